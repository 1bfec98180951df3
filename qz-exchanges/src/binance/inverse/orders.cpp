/*
 * Checks one COIN-M order against its contract's lot bounds and writes its query pairs. Unlike the
 * order's price, which is copied unchecked, the quantity decides whether the order is accepted,
 * and it is sent unrounded. The function keeps no state and returns either the whole query or an
 * error.
 */
#include "qz-exchanges/src/binance/inverse/orders.hpp"

#include <algorithm>

#include "qz-core/src/client/rest/order_checks.hpp"

namespace qz_exchanges::binance::inverse::orders {

namespace json = qz_core::utils::json;
using qz_core::utils::make_error;

qz_core::utils::Expected<Query> order_params(const std::optional<binance::records::FuturesRules>& rules,
                                             const ent::OrderRequest& order) {
  constexpr auto exchange = ent::Exchange::BinanceInverse;
  Query p;
  p["symbol"] = order.currency_pair.symbol_by_exchange(exchange);
  if (order.client_order_id) p["newClientOrderId"] = order.client_order_id->to_string();
  if (!rules) return ent::invalid_pair(order.currency_pair);
  if (!rules->price) return make_error("no min_price");
  if (!rules->lot) return make_error("no min_qty");
  if (!rules->market_lot) return make_error("no market_min_qty");

  const double q = order.quantity;
  // Both lots bound every order: the refusal names the bounds the two leave.
  const double least = std::max(rules->lot->min_qty, rules->market_lot->min_qty);
  const double most = std::min(rules->lot->max_qty, rules->market_lot->max_qty);
  // The range is where the two lots overlap: with 1 to 1000 and 5 to 200 it is 5 to 200, so even a
  // limit order of 500 is refused. A NaN quantity fails as well.
  if (!(q >= least && q <= most))
    return std::unexpected(qz_core::client::rest::order_checks::invalid_within("order cont value", q, least, most));
  p["quantity"] = json::number::plain(q);
  if (order.order_type.kind == ent::OrderType::Kind::Limit) {
    p["price"] = json::number::plain(order.price);
    // post_only takes precedence over the order's own time_in_force.
    p["timeInForce"] =
        ent::order::to_exchange_format(order.post_only ? ent::TimeInForce::PostOnly : order.time_in_force, exchange);
  }
  p["side"] = ent::order::to_exchange_format(order.side, exchange);
  p["type"] = order.order_type.to_exchange_format(exchange);
  if (order.reduce_only) p["reduceOnly"] = "true";
  // Runs last, so a listed extra key overrides a pair written above, and unlisted keys are
  // ignored.
  if (order.extra_params)
    for (auto key : contract::orders::kExtraKeys)
      if (auto e = order.extra_params->find(std::string(key)); e != order.extra_params->end()) p[std::string(key)] = e->second;
  return p;
}

}  // namespace qz_exchanges::binance::inverse::orders
