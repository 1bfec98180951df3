#include "qz-exchanges/src/binance/spot/orders.hpp"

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
  return order.order_type.kind == ent::OrderType::Kind::Market && !(std::isfinite(order.price) && order.price > 0);
}

qz_core::utils::Expected<Query> order_query(const SymbolMap& symbols, const ent::OrderRequest& order,
                                            std::optional<double> value_price) {
  Query q;
  if (order.client_order_id) q["newClientOrderId"] = order.client_order_id->to_string();
  q["symbol"] = order.currency_pair.base + order.currency_pair.quote;

  auto it = symbols.find(order.currency_pair.symbol());
  if (it == symbols.end()) return make_error("This currency pair is invalid: " + order.currency_pair.debug());
  const auto rules = records::order_rules(it->second.symbol_filters);
  if (!rules.market_lot) return make_error("no market_min_qty");
  if (!rules.price) return make_error("no min_price");
  if (!rules.lot) return make_error("no min_qty");
  if (!rules.notional) return make_error("no min_notional");

  const double qty = order.quantity;
  const checks::LotSize lot{rules.lot->min_qty, rules.lot->max_qty,
                            static_cast<std::uint32_t>(precision::get_decimal_place(rules.lot->min_qty))};
  // The market lot and the minimum value are refused with the lot's words.
  const bool value_ok = !value_price || *value_price * qty >= rules.notional->min_notional;
  if (!(qty <= rules.market_lot->max_qty && qty >= rules.market_lot->min_qty && value_ok))
    return std::unexpected(checks::invalid_quantity(lot, qty));
  auto quantity = checks::quantity_text(lot, qty);
  if (!quantity) return std::unexpected(std::move(quantity.error()));
  q["quantity"] = std::move(*quantity);
  q["side"] = qz_core::utils::text::to_upper(ent::order::to_string(order.side));
  q["type"] = qz_core::utils::text::to_upper(order.order_type.to_string());
  if (order.order_type.kind == ent::OrderType::Kind::Limit) {
    q["price"] = json::number::plain(order.price);
    q["timeInForce"] = ent::order::to_string(order.time_in_force);
  }
  if (order.extra_params)
    for (auto key : kExtraKeys)
      if (auto e = order.extra_params->find(std::string(key)); e != order.extra_params->end()) q[std::string(key)] = e->second;
  return q;
}

}  // namespace qz_exchanges::binance::spot::orders
