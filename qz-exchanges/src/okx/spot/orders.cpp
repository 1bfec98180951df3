/*
 * Turns one order request into the JSON object that places it on OKX spot or spot margin. The
 * instrument row is looked up first, since its limits decide the quantity, and the size fields
 * then depend on side, order type and the margin flag. The first failed check returns its error
 * and no body.
 */
#include "qz-exchanges/src/okx/spot/orders.hpp"

#include <limits>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/utils/precision.hpp"

namespace qz_exchanges::okx::spot {

using qz_core::domain::exchanges::common::invalid_order;

namespace num = qz_core::utils::json::number;
namespace precision = qz_core::utils::precision;
using okx::orders::text;

Expected<market::Body> place_body(const Rules& rules, const records::Instruments& instruments,
                                  const ent::OrderRequest& order, double price) {
  const auto exchange = rules.market.exchange;
  const auto id = order.currency_pair.symbol_by_exchange(exchange);
  auto row = okx::orders::instrument(instruments, id, order.currency_pair);
  if (!row) return std::unexpected(std::move(row.error()));
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // A limit the instrument row lacks is passed on as NaN. The minimum also sets the decimals: with
  // 0.001, a quantity of 0.12345 is cut to 0.123.
  const double min_size = (*row)->min_size.value_or(kNaN);
  const auto decimals = precision::get_decimal_place(min_size);
  auto quantity = qz_core::client::rest::order_checks::quantity(
      {.min_qty = min_size, .max_qty = (*row)->max_limit_size.value_or(kNaN), .decimals = decimals}, order.quantity);
  if (!quantity) return std::unexpected(std::move(quantity.error()));
  market::Body body;
  const bool buy = order.side == ent::OrderSide::Buy;
  if (order.order_type.kind == ent::OrderType::Kind::Market && buy) {
    const double value = *quantity * price;
    // Written as a negated comparison so that a NaN value is refused too. A quantity of 0.5 at
    // price 3 is worth 1.5 and passes; at price 1.5 it is worth 0.75 and is refused.
    if (!(value >= 1.0))
      return std::unexpected(
          invalid_order("The quantity is invalid: " + num::debug(order.quantity) +
                        ", in market order the quantity multiply market price must be more than 1.0"));
    // For that order of 0.5 at 3, margin sends the value 1.5 as "sz", while spot sends 0.5 and
    // marks it as base currency.
    if (rules.margin) {
      body["sz"] = text(num::plain(precision::round_with_precision(decimals, value)));
    } else {
      body["sz"] = text(num::plain(*quantity));
      body["tgtCcy"] = text("base_ccy");
    }
  } else {
    body["sz"] = text(num::plain(*quantity));
  }
  body["instId"] = text(id);
  if (order.client_order_id) {
    if (auto ok = validate_client_order_id(order.client_order_id->value); !ok) return std::unexpected(ok.error());
    body["clOrdId"] = text(order.client_order_id->value);
  }
  body["tdMode"] = text("cross");
  if (rules.margin) {
    body["ccy"] = text(buy ? order.currency_pair.quote : order.currency_pair.base);
    body["quickMgnType"] = text(ent::order::to_exchange_format(ent::SpotMarginType::AutoBorrow, exchange));
  }
  body["side"] = text(ent::order::to_exchange_format(order.side, exchange));
  // post_only replaces the type text only. "px" depends on the order kind, so a post-only limit
  // order still carries its price.
  body["ordType"] = text(order.post_only ? "post_only" : order.order_type.to_exchange_format(exchange));
  if (order.order_type.kind == ent::OrderType::Kind::Limit) body["px"] = text(num::plain(order.price));
  if (auto ok = okx::orders::put_extras(body, order, rules.extras, price, false); !ok)
    return std::unexpected(ok.error());
  return body;
}

}  // namespace qz_exchanges::okx::spot
