#include "qz-exchanges/src/okx/swap/orders.hpp"

#include <fmt/format.h>

#include <cmath>

#include "qz-core/src/utils/deserializer.hpp"

namespace qz_exchanges::okx::swap {

using qz_core::utils::Error;
using qz_core::utils::Expected;
using qz_core::utils::make_error;
namespace dbg = json::debug;
namespace num = json::number;

Expected<const models::SymbolInfoResult*> instrument(const Instruments& instruments, const ent::CurrencyPair& pair,
                                                     Exchange exchange) {
  auto it = instruments.find(pair.symbol_by_exchange(exchange));
  if (it == instruments.end()) return make_error("This currency pair is invalid: " + pair.debug());
  return &it->second;
}

Expected<double> amend_contracts(const models::SymbolInfoResult& row, double quantity) {
  double count = std::trunc(quantity / row.contract_value);
  if (row.contract_multiplier != 1.0) count /= row.contract_multiplier;
  if (!(count >= row.min_size && count <= row.max_limit_size && count <= row.max_market_size))
    return make_error(
        fmt::format("The quantity is invalid: {}, one contract value is: {}, so quantity must be greater "
                    "than: {}",
                    num::debug(quantity), num::debug(row.contract_value), num::debug(row.contract_value)));
  return count;
}

Expected<double> place_contracts(const SwapRules& rules, const models::SymbolInfoResult& row,
                                 const ent::OrderRequest& order) {
  if (rules.sizing == Sizing::Multiplied) return amend_contracts(row, order.quantity);
  const double count = std::trunc(order.quantity / row.contract_value);
  if (!(count >= row.min_size && count <= row.max_limit_size))
    return make_error(fmt::format("The quantity is invalid: {}, so quantity must be greater than: {}",
                                  num::debug(count), num::debug(row.min_size)));
  using K = ent::OrderType::Kind;
  const auto kind = order.order_type.kind;
  if (kind == K::Limit || (kind == K::Market && count <= row.max_market_size)) return count;
  return make_error(
      fmt::format("The market order quantity(Cont) is invalid: {}, market order quantity must smaller "
                  "than {}",
                  num::debug(count), num::debug(row.max_market_size)));
}

namespace {

json::Value text(std::string s) { return json::Value(std::move(s)); }

void put_order_id(Body& body, const ent::OrderId& id) {
  if (id.is_client())
    body["clOrdId"] = text(id.to_string());
  else
    body["ordId"] = text(id.to_string());
}

// A stop-loss or take-profit value: a finite number on the right side of the order's price.
Expected<void> check_trigger(std::string_view which, const std::string& value, ent::OrderSide side, double price,
                             bool stop_loss) {
  auto n = qz_core::utils::deserializer::parse_float_text(value);
  bool ok = n && std::isfinite(*n);
  if (ok) {
    const bool buy = side == ent::OrderSide::Buy;
    ok = stop_loss ? (buy ? *n < price : *n > price) : (buy ? *n >= price : *n <= price);
  }
  if (!ok) return make_error(fmt::format("The {} price is invalid: {}", which, dbg::str(value)));
  return {};
}

}  // namespace

Expected<Body> place_body(const SwapRules& rules, const Instruments& instruments, const ent::OrderRequest& order) {
  Body body;
  body["instId"] = text(order.currency_pair.symbol_by_exchange(rules.exchange));
  auto row = instrument(instruments, order.currency_pair, rules.exchange);
  if (!row) return std::unexpected(std::move(row.error()));
  auto count = place_contracts(rules, **row, order);
  if (!count) return std::unexpected(std::move(count.error()));
  body["sz"] = text(num::plain(*count));
  body["tdMode"] = text("cross");
  if (order.client_order_id) {
    if (rules.check_client_order_id)
      if (auto ok = validate_client_order_id(order.client_order_id->value); !ok) return std::unexpected(ok.error());
    body["clOrdId"] = text(order.client_order_id->value);
  }
  if (order.order_type.kind == ent::OrderType::Kind::Limit) body["px"] = text(num::plain(order.price));
  body["side"] = text(ent::order::to_exchange_format(order.side, rules.exchange));
  if (order.hedge_mode) {
    const bool buy = order.side == ent::OrderSide::Buy;
    body["posSide"] = text(buy != order.reduce_only ? "long" : "short");
  }
  body["ordType"] = text(order.post_only ? "post_only" : order.order_type.to_exchange_format(rules.exchange));
  if (order.reduce_only) {
    if (rules.reduce_only == ReduceOnly::TextAlways)
      body["reduceOnly"] = text("true");
    else if (!order.hedge_mode)
      body["reduceOnly"] = json::Value(true);
  }
  if (!order.extra_params) return body;
  for (const auto& [key, value] : *order.extra_params) {
    if (key == "tgtCcy" || key == "banAmend" || key == "quickMgnType" || (key == "ccy" && rules.pass_currency)) {
      body[key] = text(value);
    } else if (key == "takeProfitTriggerType") {
      body["tpTriggerPxType"] = text(value);
    } else if (key == "stopLossTriggerType") {
      body["slTriggerPxType"] = text(value);
    } else if (key == "stopLossPrice") {
      if (auto ok = check_trigger("sl", value, order.side, order.price, true); !ok) return std::unexpected(ok.error());
      body["slTriggerPx"] = text(value);
      body["slOrdPx"] = text(value);
    } else if (key == "takeProfitPrice") {
      if (auto ok = check_trigger("tp", value, order.side, order.price, false); !ok) return std::unexpected(ok.error());
      body["tpTriggerPx"] = text(value);
      body["tpOrdPx"] = text(value);
    }
  }
  return body;
}

Expected<Body> amend_body(const SwapRules& rules, const Instruments& instruments,
                          const ent::ReplaceOrderRequest& request) {
  Body body;
  body["instId"] = text(request.currency_pair.symbol_by_exchange(rules.exchange));
  auto row = instrument(instruments, request.currency_pair, rules.exchange);
  if (!row) return std::unexpected(std::move(row.error()));
  auto count = amend_contracts(**row, request.quantity);
  if (!count) return std::unexpected(std::move(count.error()));
  body["newSz"] = text(num::plain(*count));
  put_order_id(body, request.order_id);
  body["newPx"] = text(num::plain(request.price));
  return body;
}

Expected<Body> cancel_body(const SwapRules& rules, const ent::CancelOrderRequest& request) {
  Body body;
  put_order_id(body, request.order_id);
  if (!request.currency_pair) return make_error("Currency pair is required");
  body["instId"] = text(request.currency_pair->symbol_by_exchange(rules.exchange));
  return body;
}

namespace {

std::string int_error_kind(const std::string& msg) {
  if (msg == "cannot parse integer from empty string") return "Empty";
  if (msg == "number too large to fit in target type") return "PosOverflow";
  return "InvalidDigit";
}

// "limit" must read as 0..255 and lie within 1..100; the caller's text is what is sent.
Expected<void> check_limit(const std::string& value) {
  auto n = qz_core::utils::deserializer::parse_u64(value);
  if (n && *n > 255) n = json::fail("number too large to fit in target type");
  if (!n)
    return make_error(fmt::format("Unable to parse limit value: {}, error: ParseIntError {{ kind: {} }}",
                                  dbg::str(value), int_error_kind(n.error().message)));
  if (*n < 1 || *n > 100) return make_error("Invalid limit request params input, must within 1 to 100!");
  return {};
}

}  // namespace

Expected<Query> open_orders_query(const SwapRules& rules, const std::optional<ent::CurrencyPair>& pair,
                                  const std::optional<ent::Params>& params) {
  Query query;
  if (pair) query["instId"] = pair->symbol_by_exchange(rules.exchange);
  query["instType"] = std::string(inst_type(rules.api));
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
  if (!coins) return query;
  std::string joined;
  for (std::size_t i = 0; i < coins->size(); ++i) joined += (i ? "," : "") + (*coins)[i];
  query["ccy"] = std::move(joined);
  return query;
}

}  // namespace qz_exchanges::okx::swap
