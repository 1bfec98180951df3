/*
 * Turns one spot order request into the query pairs of a placement, or refuses it before anything
 * is sent. The client first asks whether the order needs a reference price, reads the book if so,
 * and passes the price in; nothing here does I/O or keeps state. The symbol's filters are reduced
 * to rules, the quantity and order value are checked against them, and only then are the pairs
 * that depend on the order's kind written.
 */
#include "qz-exchanges/src/binance/spot/orders.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/text.hpp"

namespace qz_exchanges::binance::spot::orders {

namespace json = qz_core::utils::json;
namespace precision = qz_core::utils::precision;
namespace checks = qz_core::client::rest::order_checks;
using qz_core::utils::make_error;

bool needs_reference_price(const ent::OrderRequest& order) {
  // NaN, infinity, zero and a negative price all count as no price. A market order with a usable
  // price keeps it for the value check, without a book read.
  return order.order_type.kind == ent::OrderType::Kind::Market && !(std::isfinite(order.price) && order.price > 0);
}

std::string type_text(const ent::OrderType& type, ent::OrderSide side) {
  using K = ent::OrderType::Kind;
  if (type.kind == K::LimitMaker) return "LIMIT_MAKER";
  if (!type.is_stop()) return qz_core::utils::text::to_upper(type.to_string());
  // A stop-loss buys when the price rises and sells when it falls; a take-profit the other way.
  const bool stop_loss = (side == ent::OrderSide::Buy) == (type.trigger_direction == ent::Direction::Up);
  // Selling on a falling trigger gives false == false, so STOP_LOSS; buying on a falling one gives
  // true == false, so TAKE_PROFIT. records::unified_type applies the inverse mapping to replies,
  // so change both together.
  const std::string base = stop_loss ? "STOP_LOSS" : "TAKE_PROFIT";
  return type.kind == K::StopLimit ? base + "_LIMIT" : base;
}

qz_core::utils::Expected<Query> order_query(const SymbolMap& symbols, const ent::OrderRequest& order,
                                            std::optional<double> value_price) {
  Query q;
  if (order.client_order_id) q["newClientOrderId"] = order.client_order_id->to_string();
  q["symbol"] = order.currency_pair.base + order.currency_pair.quote;

  auto it = symbols.find(order.currency_pair.symbol());
  if (it == symbols.end()) return ent::invalid_pair(order.currency_pair);
  const auto rules = records::order_rules(it->second.symbol_filters);
  // These rules are dereferenced below, so each must be known to exist first.
  if (!rules.market_lot) return make_error("no market_min_qty");
  if (!rules.price) return make_error("no min_price");
  if (!rules.lot) return make_error("no min_qty");
  if (!rules.notional) return make_error("no min_notional");

  const double qty = order.quantity;
  // Both lots bound every order (the refusal names the bounds the two leave), and the value
  // (quantity x price) the minimum notional.
  const checks::LotSize lot{std::max(rules.lot->min_qty, rules.market_lot->min_qty),
                            std::min(rules.lot->max_qty, rules.market_lot->max_qty),
                            static_cast<std::uint32_t>(precision::get_decimal_place(rules.lot->min_qty))};
  auto sent = checks::quantity(lot, qty);
  if (!sent) return std::unexpected(std::move(sent.error()));
  // The value of the quantity sent (truncated to the lot's decimals).
  const double least = rules.notional->min_notional;
  // Written as a negated >= so that a NaN value is refused too. With a minimum of 10, a price of
  // 20000 and 0.0004 sent, the value is 8 and the order is refused.
  if (value_price && !(*value_price * *sent >= least))
    return std::unexpected(checks::invalid("order value", *value_price * *sent, "at least", least));
  auto quantity = checks::quantity_text(lot, qty);
  if (!quantity) return std::unexpected(std::move(quantity.error()));
  q["quantity"] = std::move(*quantity);
  q["side"] = qz_core::utils::text::to_upper(ent::order::to_string(order.side));
  q["type"] = type_text(order.order_type, order.side);
  using K = ent::OrderType::Kind;
  switch (order.order_type.kind) {
    case K::Limit:
    case K::StopLimit:
      // The request's own price is sent; value_price serves the check above and never reaches the
      // query.
      q["price"] = json::number::plain(order.price);
      q["timeInForce"] = ent::order::to_string(order.time_in_force);
      break;
    case K::LimitMaker: q["price"] = json::number::plain(order.price); break;
    default: break;
  }
  if (order.order_type.is_stop()) q["stopPrice"] = json::number::plain(order.order_type.trigger_price);
  // Copied last, so an extra "stopPrice" replaces the trigger price written just above.
  if (order.extra_params)
    for (auto key : kExtraKeys)
      if (auto e = order.extra_params->find(std::string(key)); e != order.extra_params->end()) q[std::string(key)] = e->second;
  return q;
}

}  // namespace qz_exchanges::binance::spot::orders
