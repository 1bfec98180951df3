/*
 * Turns one futures order request into the query pairs the venue takes, once it has passed the
 * contract's filters. own_value_price reads a valuation price from the order itself, while
 * order_params takes that price as an argument, so a caller can supply one from elsewhere when the
 * order has none. Each check comes before the pairs that depend on the order kind, and a failure
 * returns only the error, not a partial query.
 */
#include "qz-exchanges/src/binance/futures_orders.hpp"

#include <cmath>

#include <fmt/format.h>

#include "qz-core/src/utils/precision.hpp"

namespace qz_exchanges::binance::futures_orders {

namespace json = qz_core::utils::json;
namespace precision = qz_core::utils::precision;
using qz_core::utils::make_error;
using K = ent::OrderType::Kind;

// A finite positive price wins for every kind, Market included. Failing that, a Market order has
// no value price, which makes order_params skip the notional check. The last return hands back an
// unusable price on purpose: a price of 0 gives an order value of 0, which any positive minimum
// refuses.
std::optional<double> own_value_price(const ent::OrderRequest& order) {
  if (std::isfinite(order.price) && order.price > 0) return order.price;
  if (order.order_type.kind == K::StopMarket) return order.order_type.trigger_price;
  if (order.order_type.kind == K::Market) return std::nullopt;
  return order.price;
}

qz_core::utils::Expected<Query> order_params(const std::optional<models::FuturesRules>& rules,
                                             const ent::OrderRequest& order, std::optional<double> value_price,
                                             ent::Exchange exchange) {
  Query p;
  if (order.client_order_id) p["newClientOrderId"] = order.client_order_id->to_string();
  p["symbol"] = order.currency_pair.base + order.currency_pair.quote;
  if (!rules) return make_error("This currency pair is invalid: " + order.currency_pair.debug());
  if (!rules->price) return make_error("no min_price");
  if (!rules->market_lot) return make_error("no market_min_qty");
  if (!rules->lot) return make_error("no min_qty");
  if (!rules->min_notional) return make_error("no min_notional");

  const double q = order.quantity;
  const auto& lot = *rules->lot;
  // Both lots bound every order kind, so a limit order must fit the market lot too. The negated
  // form also refuses a NaN quantity, since its comparisons are all false.
  if (!(q <= rules->market_lot->max_qty && q >= rules->market_lot->min_qty && q >= lot.min_qty && q <= lot.max_qty))
    return make_error(fmt::format("The quantity is invalid: {}, quantity must be within: {} and: {}",
                                  json::number::debug(q), json::number::debug(lot.min_qty),
                                  json::number::debug(lot.max_qty)));
  const double rq = precision::round_with_precision(precision::get_decimal_place(lot.min_qty), q);
  const double notional = rules->min_notional->notional;
  // A value equal to the minimum passes: with a notional of 5, 0.01 at 500 is accepted and 0.01 at
  // 400 is refused.
  if (value_price && !(rq * *value_price >= notional))
    return make_error(fmt::format("The order value is invalid: {}, order value must be greater than: {}",
                                  json::number::debug(*value_price * q), json::number::debug(notional)));

  switch (order.order_type.kind) {
    case K::Market: p["quantity"] = json::number::plain(rq); break;
    case K::Limit:
      p["price"] = json::number::plain(order.price);
      p["quantity"] = json::number::plain(q);
      p["timeInForce"] =
          ent::order::to_exchange_format(order.post_only ? ent::TimeInForce::PostOnly : order.time_in_force, exchange);
      break;
    case K::StopMarket:
      // The venue closes the whole position at the trigger, whatever quantity was asked.
      p["closePosition"] = "true";
      p["stopPrice"] = json::number::plain(order.order_type.trigger_price);
      break;
    case K::StopLimit:
      p["stopPrice"] = json::number::plain(order.order_type.trigger_price);
      p["quantity"] = json::number::plain(q);
      p["price"] = json::number::plain(order.price);
      break;
    case K::LimitMaker:
    case K::BlockTrade:
    case K::BlockTradeLimit: break;
  }
  if (order.reduce_only && !order.hedge_mode) p["reduceOnly"] = "true";
  const bool buy = order.side == ent::OrderSide::Buy;
  // In hedge mode the side names the position acted on: a buy that opens and a sell that reduces
  // give LONG, a sell that opens and a buy that reduces give SHORT. This carries the reduce
  // intent, so reduceOnly is left out there.
  p["positionSide"] = !order.hedge_mode ? "BOTH" : (buy != order.reduce_only ? "LONG" : "SHORT");
  p["side"] = ent::order::to_exchange_format(order.side, exchange);
  p["type"] = order.order_type.to_exchange_format(exchange);
  // Copied last, so a listed extra key replaces a value set above; keys outside kExtraKeys are
  // dropped.
  if (order.extra_params)
    for (auto key : kExtraKeys)
      if (auto e = order.extra_params->find(std::string(key)); e != order.extra_params->end()) p[std::string(key)] = e->second;
  return p;
}

}  // namespace qz_exchanges::binance::futures_orders
