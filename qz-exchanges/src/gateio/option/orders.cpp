/*
 * Turns a caller's pair, extras and order into what the options endpoints expect: a contract name,
 * a JSON body or a query. contract_name comes first, since its result feeds the other three
 * builders. These are plain functions without shared state or network access, and a bad input
 * comes back as an error before a request exists. Sizing, price text and time in force are
 * delegated to the futures helpers in gateio::orders.
 */
#include "qz-exchanges/src/gateio/option/orders.hpp"

#include <algorithm>
#include <cctype>

#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"
#include "qz-core/src/utils/text.hpp"

namespace qz_exchanges::gateio::option::orders {

using qz_core::utils::make_error;
using Kind = ent::OrderType::Kind;

Expected<std::string> contract_name(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra) {
  auto parts = ent::option_symbol::read_parts(extra, ent::Exchange::GateIoOption);
  if (!parts) return std::unexpected(std::move(parts.error()));
  std::string letter;
  if (extra)
    if (auto it = extra->find("option_type"); it != extra->end()) {
      // Lower-casing makes "CALL", "Call" and "c" all yield C, while the error below quotes the
      // text as the caller wrote it. Without the extra, the letter stays empty and no error is
      // raised.
      const auto t = qz_core::utils::text::to_lower(it->second);
      if (t == "c" || t == "call") letter = "C";
      else if (t == "p" || t == "put") letter = "P";
      else return make_error("The option type is invalid: " + it->second + ", expected call or put");
    }
  return gateio::orders::contract_text(pair) + "-" + parts->expiry + "-" + parts->strike + "-" + letter;
}

namespace {

// The limit of 30 counts the "t-" prefix, leaving 28 characters for the rest. The lambda takes
// unsigned char because isalnum is undefined for negative char values.
bool valid_text(const std::string& t) {
  if (!t.starts_with("t-") || t.size() > 30) return false;
  return std::all_of(t.begin() + 2, t.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == '.' || c == '-';
  });
}

}  // namespace

Expected<Body> place_body(const ent::OrderRequest& order, const std::string& name, const records::Contract& contract) {
  const auto kind = order.order_type.kind;
  if (kind != Kind::Market && kind != Kind::Limit && kind != Kind::LimitMaker)
    return make_error("Gate.io options orders are market, limit or limit-maker orders, not " +
                      order.order_type.to_string());
  const bool market = kind == Kind::Market;
  // Only a plain limit order is refused for FOK; for market, post-only and limit-maker orders the
  // time in force given by the caller is not checked here.
  if (!market && !order.post_only && kind != Kind::LimitMaker && order.time_in_force == ent::TimeInForce::FOK)
    return make_error("Gate.io options take gtc, ioc or poc orders, not FOK");
  if (order.client_order_id && !valid_text(order.client_order_id->to_string()))
    return make_error("The client order id is invalid: " + order.client_order_id->to_string() +
                      ", expected \"t-\" and at most 28 of 0-9 A-Z a-z _ . -");
  // The futures sizing: whole contracts of the multiplier within the contract's bounds.
  records::Contract bounds = contract;
  // signed_count works on the futures contract record, so the option's name, multiplier and bounds
  // are copied into one. With a multiplier of 0.01, selling 0.057 gives 5 whole contracts, sent as
  // -5, provided the bounds allow 5.
  gateio::records::Contract sizing;
  sizing.name = name;
  sizing.quanto_multiplier = bounds.multiplier;
  sizing.order_size_min = static_cast<double>(bounds.order_size_min);
  sizing.order_size_max = static_cast<double>(bounds.order_size_max);
  const gateio::orders::Terms terms{.settle = "", .quantity_floor = true};
  auto size = gateio::orders::signed_count(sizing, order.quantity, order.side, terms);
  if (!size) return std::unexpected(std::move(size.error()));
  // Stays "0" for a market order, whose order.price is never read; other kinds must supply a price
  // that price_text accepts.
  std::string price = "0";
  if (!market) {
    auto text = gateio::orders::price_text(order.price);
    if (!text) return std::unexpected(std::move(text.error()));
    price = std::move(*text);
  }
  Body body;
  body["contract"] = name;
  body["size"] = *size;
  body["price"] = std::move(price);
  body["tif"] = std::string(gateio::orders::tif_of(order));
  body["reduce_only"] = order.reduce_only;
  // "close" is written only alongside a true reduce_only, whereas "reduce_only" itself is always
  // present.
  if (order.reduce_only) body["close"] = false;
  if (order.client_order_id) body["text"] = order.client_order_id->to_string();
  return body;
}

namespace {

// Copies only the listed keys, so other extras, such as the option parts used for the name, never
// leak into the query. A listed key would overwrite an existing entry; neither caller lists
// "contract" or "status", so those stay fixed.
Query with_extras(Query query, const std::optional<ent::Params>& extra, std::initializer_list<const char*> keys) {
  if (extra)
    for (const char* key : keys)
      if (auto it = extra->find(key); it != extra->end()) query[key] = it->second;
  return query;
}

}  // namespace

Query cancel_all_query(const std::string& name, const std::optional<ent::Params>& extra) {
  return with_extras(Query{{"contract", name}}, extra, {"side", "underlying"});
}

Query open_orders_query(const std::string& name, const std::optional<ent::Params>& extra) {
  // The paging and time extras pass through as the caller's text, without a range check here.
  return with_extras(Query{{"contract", name}, {"status", "open"}}, extra, {"to", "from", "limit", "offset", "underlying"});
}

}  // namespace qz_exchanges::gateio::option::orders
