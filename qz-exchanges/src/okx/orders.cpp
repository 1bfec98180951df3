/*
 * Builds and checks the pieces of OKX requests that do not depend on one market. Body helpers
 * write into a Body owned by the caller, while the query helpers return a new Query.
 * Caller-supplied extras go through fixed lists of accepted keys, and values that need checking
 * are parsed only for the check: the text that is sent stays the caller's own.
 */
#include "qz-exchanges/src/okx/orders.hpp"

#include <fmt/format.h>

#include <cmath>

#include "qz-core/src/utils/deserializer.hpp"

namespace qz_exchanges::okx::orders {

using qz_core::utils::make_error;
namespace dbg = json::debug;

json::Value text(std::string s) { return json::Value(std::move(s)); }

Expected<const records::SymbolInfoResult*> instrument(const records::Instruments& instruments,
                                                     const std::string& instrument_id, const ent::CurrencyPair& pair) {
  auto it = instruments.find(instrument_id);
  if (it == instruments.end()) return ent::invalid_pair(pair);
  // The pointer refers into `instruments`, so it is valid only while that map and this entry live.
  return &it->second;
}

void put_order_id(Body& body, const ent::OrderId& id) {
  if (id.is_client()) body["clOrdId"] = text(id.to_string());
  else body["ordId"] = text(id.to_string());
}

Body cancel_body(const std::string& instrument_id, const ent::OrderId& id) {
  Body body;
  put_order_id(body, id);
  body["instId"] = text(instrument_id);
  return body;
}

Expected<void> put_trigger(Body& body, std::string_view key, const std::string& value, ent::OrderSide side,
                           double price, bool checked) {
  // Any key other than "stopLossPrice" is handled as a take-profit, so callers must pass only the
  // two price keys.
  const bool stop_loss = key == "stopLossPrice";
  if (checked) {
    auto n = qz_core::utils::deserializer::parse_float_text(value);
    // Text that parses to an infinity or NaN is refused here, before the comparison with the
    // order's price.
    bool ok = n && std::isfinite(*n);
    if (ok) {
      const bool buy = side == ent::OrderSide::Buy;
      // For a buy at 100, a stop-loss of 99 passes and 100 fails, while a take-profit of 100
      // passes and 99 fails; a sell mirrors this.
      ok = stop_loss ? (buy ? *n < price : *n > price) : (buy ? *n >= price : *n <= price);
    }
    if (!ok) return make_error(fmt::format("The {} price is invalid: {}", stop_loss ? "sl" : "tp", dbg::str(value)));
  }
  body[stop_loss ? "slTriggerPx" : "tpTriggerPx"] = text(value);
  // The same text serves as trigger price and as order price.
  body[stop_loss ? "slOrdPx" : "tpOrdPx"] = text(value);
  return {};
}

Expected<void> put_extras(Body& body, const ent::OrderRequest& order, std::span<const PassedExtra> passed, double price,
                          bool check_triggers) {
  if (!order.extra_params) return {};
  for (const auto& [key, value] : *order.extra_params) {
    if (key == "stopLossPrice" || key == "takeProfitPrice") {
      if (auto ok = put_trigger(body, key, value, order.side, price, check_triggers); !ok) return ok;
    } else if (key == "stopLossTriggerType") {
      body["slTriggerPxType"] = text(value);
    } else if (key == "takeProfitTriggerType") {
      body["tpTriggerPxType"] = text(value);
    } else {
      // A key outside the market's list matches nothing and is dropped without an error.
      for (const auto& p : passed)
        if (p.key == key) body[std::string(p.sent_as)] = text(value);
    }
  }
  return {};
}

namespace {

// The kind is recovered from the message text, so these strings must stay equal to the parser's
// wording; a message that matches neither is reported as InvalidDigit.
std::string int_error_kind(const std::string& msg) {
  if (msg == "cannot parse integer from empty string") return "Empty";
  if (msg == "number too large to fit in target type") return "PosOverflow";
  return "InvalidDigit";
}

// "limit" must read as 0..255 and lie within 1..100; the caller's text is what is sent.
Expected<void> check_limit(const std::string& value) {
  auto n = qz_core::utils::deserializer::parse_u64(value);
  // Values above 255 take the overflow message, so 300 fails as PosOverflow, while 200 reads as a
  // number and is refused by the range check below.
  if (n && *n > 255) n = json::fail("number too large to fit in target type");
  if (!n)
    return make_error(fmt::format("Unable to parse limit value: {}, error: ParseIntError {{ kind: {} }}",
                                  dbg::str(value), int_error_kind(n.error().message)));
  if (*n < 1 || *n > 100) return make_error("Invalid limit request params input, must within 1 to 100!");
  return {};
}

}  // namespace

Expected<Query> open_orders_query(std::string_view inst_type, const std::optional<std::string>& instrument_id,
                                  const std::optional<ent::Params>& params) {
  Query query;
  if (instrument_id) query["instId"] = *instrument_id;
  // The extras accepted below do not include "instType" or "instId", so a caller's parameters
  // cannot replace these two.
  query["instType"] = std::string(inst_type);
  if (!params) return query;
  for (const auto& [key, value] : *params) {
    if (key == "limit") {
      if (auto ok = check_limit(value); !ok) return std::unexpected(ok.error());
      query[key] = value;
    } else if (key == "uly" || key == "instFamily" || key == "ordType" || key == "state" || key == "after" ||
               key == "before") {
      query[key] = value;
    }
  }
  return query;
}

Query balance_query(const std::optional<std::vector<std::string>>& coins) {
  Query query;
  // No list means no "ccy" member at all, whereas a list that is present but empty still sets it,
  // to empty text.
  if (!coins) return query;
  std::string joined;
  for (std::size_t i = 0; i < coins->size(); ++i) joined += (i ? "," : "") + (*coins)[i];
  query["ccy"] = std::move(joined);
  return query;
}

}  // namespace qz_exchanges::okx::orders
