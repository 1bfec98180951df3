#include "qz-exchanges/src/binance/inverse/orders.hpp"

#include <fmt/format.h>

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
  const auto& lot = *rules->lot;
  const auto& market = *rules->market_lot;
  if (!(q >= market.min_qty && q <= market.max_qty && q >= lot.min_qty && q <= lot.max_qty))
    return make_error(fmt::format("The order cont value is invalid: {}, order cont value must be within: {}, and: {}",
                                  json::number::debug(q), json::number::debug(lot.min_qty),
                                  json::number::debug(lot.max_qty)));
  p["quantity"] = json::number::plain(q);
  if (order.order_type.kind == ent::OrderType::Kind::Limit) {
    p["price"] = json::number::plain(order.price);
    p["timeInForce"] =
        ent::order::to_exchange_format(order.post_only ? ent::TimeInForce::PostOnly : order.time_in_force, exchange);
  }
  p["side"] = ent::order::to_exchange_format(order.side, exchange);
  p["type"] = order.order_type.to_exchange_format(exchange);
  if (order.reduce_only) p["reduceOnly"] = "true";
  if (order.extra_params)
    for (auto key : contract::orders::kExtraKeys)
      if (auto e = order.extra_params->find(std::string(key)); e != order.extra_params->end()) p[std::string(key)] = e->second;
  return p;
}

}  // namespace qz_exchanges::binance::inverse::orders
