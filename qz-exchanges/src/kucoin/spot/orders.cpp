/*
 * Turns unified order requests into the bodies, queries and paths of KuCoin's spot interface,
 * without sending anything itself. A single order passes through size_text for its quantity,
 * order_body for its fields and add_extras for the optional ones; a batch repeats this per order
 * and wraps the entries under one symbol. The route decides which fields and extras are allowed.
 * The first refusal is returned as an error and the unfinished body is dropped.
 */
#include "qz-exchanges/src/kucoin/spot/orders.hpp"

#include <cmath>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/utils/precision.hpp"

namespace qz_exchanges::kucoin::spot::orders {

using qz_core::domain::exchanges::common::invalid_order;

namespace json = qz_core::utils::json;
using qz_core::utils::make_error;

namespace {

// Accepts exactly "true" and "false"; "True", "1" and empty text are refused with the key named in
// the message.
Expected<bool> spot_flag(std::string_view key, const std::string& value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return make_error("Unable to parse " + std::string(key) + " value: " + json::debug::str(value) +
                    ", error: ParseBoolError");
}

// The extra parameters a route takes, into the body; the first refused value ends it.
Expected<void> add_extras(Body& body, const ent::Params& extra, Route route) {
  // Keys without a matching branch are ignored, not refused. That includes "tradeType" on the
  // margin route and "auto_borrow" or "auto_repay" on any other route.
  for (const auto& [key, value] : extra) {
    if (key == "stp") {
      if (value != "CN" && value != "CO" && value != "CB" && value != "DC")
        return make_error("stp must be CN, CO, CB or DC, not " + json::debug::str(value));
      body["stp"] = json::Value(value);
    } else if (key == "remark" || key == "cancelAfter" || key == "visibleSize") {
      // Passed on as text without a check of the value, while the flags below become JSON
      // booleans.
      body[key] = json::Value(value);
    } else if (key == "hidden" || key == "iceberg") {
      auto flag = spot_flag(key, value);
      if (!flag) return std::unexpected(std::move(flag.error()));
      body[key] = json::Value(*flag);
    } else if (key == "tradeType" && route != Route::Margin) {
      if (value != "TRADE" && value != "MARGIN_TRADE")
        return make_error("Either TRADE OR MARGIN_TRADE, Default is TRADE.");
      body["tradeType"] = json::Value(value);
    } else if ((key == "auto_borrow" || key == "auto_repay") && route == Route::Margin) {
      auto flag = spot_flag(key, value);
      if (!flag) return std::unexpected(std::move(flag.error()));
      body[key == "auto_borrow" ? "autoBorrow" : "autoRepay"] = json::Value(*flag);
    }
  }
  return {};
}

}  // namespace

// This text is also the key of the symbol map, so lookups and requests have to build it here. The
// case of base and quote is kept as it is.
std::string symbol_of(const ent::CurrencyPair& pair) { return pair.base + "-" + pair.quote; }

// The returned pointer refers to an entry of the caller's map and is valid only as long as that
// entry exists.
Expected<const SymbolInfoResult*> find_symbol(const Symbols& symbols, const ent::CurrencyPair& pair) {
  auto it = symbols.find(symbol_of(pair));
  if (it == symbols.end()) return ent::invalid_pair(pair);
  return &it->second;
}

Expected<std::string> size_text(const SymbolInfoResult& symbol, double quantity) {
  // Written as a negation so that NaN is refused too: every comparison with NaN is false, so a
  // plain "less than" would let it through.
  if (!(quantity >= symbol.base_min_size))
    return std::unexpected(invalid_order("The quantity is invalid: " + json::number::debug(quantity) +
                                         ", quantity must be greater: " + json::number::debug(symbol.base_min_size)));
  if (quantity > symbol.base_max_size)
    return std::unexpected(invalid_order("The quantity is invalid: " + json::number::debug(quantity) +
                                         ", quantity must be at most: " + json::number::debug(symbol.base_max_size)));
  const auto decimals = qz_core::utils::precision::get_decimal_place(symbol.base_min_size);
  return json::number::plain(qz_core::utils::precision::round_with_precision(decimals, quantity));
}

// Only the presence of a key counts, not its value: "auto_borrow" set to "false" still selects the
// margin route.
bool asks_margin(const ent::OrderRequest& order) {
  return order.extra_params && (order.extra_params->contains("auto_borrow") || order.extra_params->contains("auto_repay"));
}

Expected<Body> order_body(const ent::OrderRequest& order, const SymbolInfoResult& symbol, const std::string& client_oid,
                          Route route, bool always_borrow) {
  using Kind = ent::OrderType::Kind;
  const auto type = order.order_type.kind;
  if (type != Kind::Market && type != Kind::Limit)
    return make_error("KuCoin spot places market and limit orders; " + order.order_type.debug() +
                      " is not one of them");
  auto size = size_text(symbol, order.quantity);
  if (!size) return std::unexpected(std::move(size.error()));
  // Used only to pick the wire spelling of side, type and time in force, and it is the same for
  // margin orders.
  const ent::Exchange kind = ent::Exchange::KucoinSpot;
  Body body;
  // A batch states its symbol once beside the order list, so its entries leave it out.
  if (route != Route::Batch) body["symbol"] = json::Value(symbol.symbol);
  body["clientOid"] = json::Value(client_oid);
  body["size"] = json::Value(*size);
  if (type == Kind::Limit) body["price"] = json::Value(json::number::plain(order.price));
  const auto tif = order.time_in_force;
  // Post-only takes precedence: an order with the post_only flag and IOC is sent with postOnly and
  // no timeInForce. One of the two fields is always set, never both.
  if (order.post_only || tif == ent::TimeInForce::PostOnly) {
    body["postOnly"] = json::Value(true);
  } else {
    // IOC and FOK keep their own name; any other value that gets here is sent as GTC.
    const bool named = tif == ent::TimeInForce::IOC || tif == ent::TimeInForce::FOK;
    body["timeInForce"] = json::Value(named ? ent::order::to_exchange_format(tif, kind) : std::string("GTC"));
  }
  body["side"] = json::Value(ent::order::to_exchange_format(order.side, kind));
  body["type"] = json::Value(order.order_type.to_exchange_format(kind));
  if (order.extra_params) {
    // On the margin route an unreadable "auto_borrow" refuses the order even when always_borrow is
    // set, because the extras are read before that override.
    auto added = add_extras(body, *order.extra_params, route);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  // The spot-margin client always borrows, whatever "auto_borrow" says.
  if (route == Route::Margin && always_borrow) body["autoBorrow"] = json::Value(true);
  return body;
}

Expected<Body> batch_body(const std::vector<ent::OrderRequest>& orders, const Symbols& symbols,
                          const std::vector<std::string>& client_oids) {
  // Has to come first, since front() on an empty vector is undefined.
  if (orders.empty()) return make_error("A batch of orders needs at least one order");
  const std::string symbol = symbol_of(orders.front().currency_pair);
  json::Array entries;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const auto& order = orders[i];
    // Each order is compared with the first one, so BTC-USDT followed by ETH-USDT is refused at
    // the second entry.
    if (symbol_of(order.currency_pair) != symbol)
      return make_error("A KuCoin batch places orders of one symbol: " + symbol + " and " +
                        symbol_of(order.currency_pair) + " are in one batch");
    auto row = find_symbol(symbols, order.currency_pair);
    if (!row) return std::unexpected(std::move(row.error()));
    // Needs at least as many ids as orders; at() throws on a shorter list instead of reading past
    // its end.
    auto entry = order_body(order, **row, client_oids.at(i), Route::Batch, false);
    if (!entry) return std::unexpected(std::move(entry.error()));
    entries.push_back(kit::body_value(*entry));
  }
  Body body;
  body["symbol"] = json::Value(symbol);
  body["orderList"] = json::Value(std::move(entries));
  return body;
}

Query open_orders_query(const std::optional<ent::CurrencyPair>& pair, const std::optional<ent::Params>& extra) {
  // The status is fixed: it is not among the keys copied from the extras, and neither is "symbol",
  // which comes from the pair alone.
  Query query{{"status", "active"}};
  if (pair) query["symbol"] = symbol_of(*pair);
  if (extra) {
    for (const char* key : {"side", "type", "startAt", "endAt", "tradeType"})
      if (auto it = extra->find(key); it != extra->end()) query[key] = it->second;
  }
  return query;
}

std::string cancel_path(const ent::OrderId& id) {
  // Encoded because a client order id is free text: a slash in it would otherwise split the path
  // into further segments.
  const auto segment = qz_core::client::uri_builder::encode_path_segment(id.to_string());
  if (id.is_client()) return "/api/v1/order/client-order/" + segment;
  return "/api/v1/orders/" + segment;
}

}  // namespace qz_exchanges::kucoin::spot::orders
