/*
 * Turns a placement, a cancellation or a listing request into the text pairs of a Zoomex query,
 * holding no state and sending nothing. A placement first settles what the order alone can get
 * refused, then writes its own pairs, and takes the caller's extra parameters last so they can be
 * compared with the finished pairs.
 */
#include "qz-exchanges/src/zoomex/orders.hpp"

#include <algorithm>
#include <array>

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::zoomex::orders {

namespace json = qz_core::utils::json;
using qz_core::utils::make_error;
using Kind = ent::OrderType::Kind;

namespace {

// Matched by exact spelling. A key that is neither here nor one of the two compared in place() is
// dropped without an error.
constexpr std::array<std::string_view, 4> kPassedExtras = {"take_profit", "stop_loss", "tp_trigger_by",
                                                           "sl_trigger_by"};
constexpr std::array<std::string_view, 6> kListingExtras = {"page", "limit", "order", "orderId", "orderLinkId",
                                                            "order_status"};

// Decides both whether a price is sent and whether post-only is allowed, so a post-only order is
// sure to carry a price.
bool has_limit_price(Kind kind) { return kind == Kind::Limit || kind == Kind::StopLimit; }

// The post-only flag is looked at first and overrides the request's own time in force: a Limit
// order with the flag and GTC yields "PostOnly".
Expected<std::string> time_in_force(const ent::OrderRequest& order) {
  const Kind kind = order.order_type.kind;
  if (order.post_only) {
    if (!has_limit_price(kind))
      return make_error("A post-only order needs a limit price on Zoomex: " + order.order_type.debug());
    return std::string("PostOnly");
  }
  // The request's time in force is ignored for Kind::Market only; a stop order takes its text from
  // the switch.
  if (kind == Kind::Market) return std::string("ImmediateOrCancel");
  switch (order.time_in_force) {
    case ent::TimeInForce::GTC: return std::string("GoodTillCancel");
    case ent::TimeInForce::IOC: return std::string("ImmediateOrCancel");
    case ent::TimeInForce::FOK: return std::string("FillOrKill");
    case ent::TimeInForce::PostOnly: return std::string("PostOnly");
    case ent::TimeInForce::UNKNOWN: break;
  }
  return make_error("Zoomex has no time in force for " + ent::order::debug(order.time_in_force));
}

std::string position_idx(const ent::OrderRequest& order) {
  if (!order.hedge_mode) return "0";
  const bool buy = order.side == ent::OrderSide::Buy;
  // In hedge mode a reduce-only buy gives true != true, hence "2", the same index as the sell that
  // opened the position.
  return buy != order.reduce_only ? "1" : "2";
}

}  // namespace

Expected<Query> place(const ent::OrderRequest& order, std::string qty, ent::Exchange exchange) {
  const Kind kind = order.order_type.kind;
  if (kind != Kind::Market && kind != Kind::Limit && !order.order_type.is_stop())
    return make_error("Zoomex has no order type for " + order.order_type.debug());
  auto tif = time_in_force(order);
  if (!tif) return std::unexpected(std::move(tif.error()));
  Query q;
  q["symbol"] = order.currency_pair.symbol();
  q["side"] = ent::order::to_string(order.side);
  q["order_type"] = order.order_type.to_exchange_format(exchange);
  q["qty"] = std::move(qty);
  if (has_limit_price(kind)) q["price"] = json::number::plain(order.price);
  if (order.order_type.is_stop()) {
    q["trigger_price"] = json::number::plain(order.order_type.trigger_price);
    // Any direction other than Up is sent as "2".
    q["trigger_direction"] = order.order_type.trigger_direction == ent::Direction::Up ? "1" : "2";
  }
  q["time_in_force"] = std::move(*tif);
  q["reduce_only"] = order.reduce_only ? "true" : "false";
  q["close_on_trigger"] = "false";
  q["position_idx"] = position_idx(order);
  if (order.client_order_id) q["order_link_id"] = order.client_order_id->value;
  if (!order.extra_params) return q;
  for (const auto& [key, value] : *order.extra_params) {
    if (key == "reduce_only" || key == "position_idx") {
      // The texts are compared exactly: with reduce_only set, an extra "true" passes while "1" or
      // "True" is refused. Both keys were written above, so there is always a value to compare
      // with.
      if (value != q[key])
        return make_error("The extra parameter " + key + " = " + json::debug::str(value) +
                          " contradicts the order's " + key + " " + json::debug::str(q[key]));
    } else if (std::find(kPassedExtras.begin(), kPassedExtras.end(), key) != kPassedExtras.end()) {
      // None of the passed keys is written above, so an extra cannot replace a pair derived from
      // the order.
      q[key] = value;
    }
  }
  return q;
}

Expected<Query> cancel(const ent::CancelOrderRequest& request) {
  if (!request.currency_pair) return make_error("Symbol is required!");
  Query q;
  q["symbol"] = request.currency_pair->symbol();
  // A client id is preferred; otherwise the exchange id is dereferenced unchecked, which relies on
  // the order id holding one of the two.
  if (const auto* client = request.order_id.client_id()) q["order_link_id"] = client->value;
  else q["order_id"] = request.order_id.exchange_id()->value;
  return q;
}

Query open_orders(const std::optional<ent::CurrencyPair>& pair, const std::optional<ent::Params>& extra) {
  Query q;
  if (pair) q["symbol"] = pair->symbol();
  if (!extra) return q;
  // "symbol" is not a listed key, so an extra cannot change or add the pair filter.
  for (const auto& [key, value] : *extra)
    if (std::find(kListingExtras.begin(), kListingExtras.end(), key) != kListingExtras.end()) q[key] = value;
  return q;
}

}  // namespace qz_exchanges::zoomex::orders
