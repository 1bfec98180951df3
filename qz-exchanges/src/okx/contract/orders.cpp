/*
 * Converts order quantities into OKX contract counts and builds the JSON bodies that place and
 * amend swap orders. Both builders find the instrument's row, turn the quantity into contracts,
 * hold the count to the row's bounds and write it as text. A numeric field the row lacks is read
 * as NaN, and the bound checks are phrased so that NaN fails them: an incomplete row leads to a
 * refusal, not to an unchecked order. Markets sized with a multiplier share one sizing path for
 * placing and amending.
 */
#include "qz-exchanges/src/okx/contract/orders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/precision.hpp"

namespace qz_exchanges::okx::contract {

using orders::text;
using qz_core::domain::exchanges::common::invalid_order;
namespace num = json::number;

namespace {

// Every ordered comparison with NaN is false, so a check must be written as `!(count <= largest)`;
// turned into `count > largest` it would let a missing bound pass.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The contracts of `quantity` on the row's instrument, ctVal x `multiplier` each, in whole lots of
// its lotSz. A row without a lot counts whole contracts of ctVal, then divides by the multiplier.
double lots_of(const records::SymbolInfoResult& row, double quantity, double multiplier) {
  namespace precision = qz_core::utils::precision;
  const double value = row.contract_value.value_or(kNaN);
  // With ctVal 0.1, multiplier 1 and lotSz 0.01, a quantity of 0.05 is 0.5 contract, or 50 lots. A
  // lot of zero is treated like a missing one.
  if (row.lot_size && *row.lot_size > 0)
    return precision::lot_count(quantity, multiplier == 1.0 ? value : precision::contract_quantity(value, multiplier),
                                *row.lot_size);
  double count = precision::contract_count(quantity, value);
  // The division follows the whole-contract count, so the result can be a fraction: 5 with a
  // multiplier of 2 gives 2.5.
  if (multiplier != 1.0) count /= multiplier;
  return count;
}

// The refusal of a count outside the instrument's bounds, told in the unit of the quantity given
// (`per_contract` of it a contract): "The quantity is invalid: 0.0009, one contract value is: 0.1,
// so quantity must be greater than: 0.001" below the smallest count (minSz, or one lot where that
// is more: 0.01 contract of 0.1 ETH), "... must be at most: 2000.0" above `largest`.
qz_core::utils::Error out_of_bounds(const records::SymbolInfoResult& row, double quantity, double per_contract,
                                    double count, double largest) {
  namespace precision = qz_core::utils::precision;
  const auto head = fmt::format("The quantity is invalid: {}, one contract value is: {}, so quantity must be ",
                                num::debug(quantity), num::debug(row.contract_value.value_or(kNaN)));
  // False when `largest` is NaN, in which case the refusal is told with the lower bound.
  if (count > largest)
    return invalid_order(head + "at most: " + num::debug(precision::contract_quantity(largest, per_contract)));
  // std::max returns its first argument when that is NaN, so a missing minSz stays NaN whatever
  // the lot. With minSz and lotSz both 0.01 and 0.1 per contract, the bound told is 0.001.
  const double smallest = std::max(row.min_size.value_or(kNaN), row.lot_size.value_or(0.0));
  return invalid_order(head + "greater than: " + num::debug(precision::contract_quantity(smallest, per_contract)));
}

}  // namespace

std::optional<double> contract_size(const Rules& rules, const records::SymbolInfoResult& row) {
  // A swap of the other market (whose orders OKX lists to either kind) in its own market's unit.
  const Rules& own = row.contract_type == "linear"    ? kLinearRules
                     : row.contract_type == "inverse" ? kInverseRules
                                                      : rules;
  const double value = row.contract_value.value_or(kNaN);
  // The row's multiplier counts only under Multiplied sizing; other markets use 1 even if the row
  // states one.
  const double multiplier = own.sizing == Sizing::Multiplied ? row.contract_multiplier.value_or(kNaN) : 1.0;
  // Zero, negative, infinite and NaN values all end here, so a returned size is built from
  // positive finite factors.
  if (!(value > 0 && multiplier > 0 && std::isfinite(value) && std::isfinite(multiplier))) return std::nullopt;
  return multiplier == 1.0 ? value : qz_core::utils::precision::contract_quantity(value, multiplier);
}

// Applies the row's multiplier without looking at any Rules. place_contracts also sends the new
// orders of Multiplied markets through here.
Expected<double> amend_contracts(const records::SymbolInfoResult& row, double quantity) {
  const double multiplier = row.contract_multiplier.value_or(kNaN);
  const double count = lots_of(row, quantity, multiplier);
  // Both maxima bound every order type (a missing one refuses every count).
  const double limit = row.max_limit_size.value_or(kNaN), market = row.max_market_size.value_or(kNaN);
  // The NaN tests are needed because std::min(100, NaN) returns 100, which would drop a missing
  // market maximum unnoticed.
  const double largest = std::isnan(limit) || std::isnan(market) ? kNaN : std::min(limit, market);
  // `count > 0` is tested separately because a minSz of 0 would otherwise admit an empty order.
  if (!(count > 0 && count >= row.min_size.value_or(kNaN) && count <= largest)) {
    const double value = row.contract_value.value_or(kNaN);
    const double per_contract =
        multiplier == 1.0 ? value : qz_core::utils::precision::contract_quantity(value, multiplier);
    return std::unexpected(out_of_bounds(row, quantity, per_contract, count, largest));
  }
  return count;
}

Expected<double> place_contracts(const Rules& rules, const records::SymbolInfoResult& row,
                                 const ent::OrderRequest& order) {
  // This path does not look at the order's kind; both maxima bound all of them.
  if (rules.sizing == Sizing::Multiplied) return amend_contracts(row, order.quantity);
  const double count = lots_of(row, order.quantity, 1.0);
  // The limit maximum is applied to every kind first, and the market maximum further down to
  // market orders alone.
  const double largest = row.max_limit_size.value_or(kNaN);
  if (!(count > 0 && count >= row.min_size.value_or(kNaN) && count <= largest))
    return std::unexpected(out_of_bounds(row, order.quantity, row.contract_value.value_or(kNaN), count, largest));
  using K = ent::OrderType::Kind;
  const auto kind = order.order_type.kind;
  const double max_market = row.max_market_size.value_or(kNaN);
  // With maxLmtSz 1000 and maxMktSz 200, a count of 500 passes as a limit order and is refused as
  // a market order. A missing maxMktSz refuses market orders only.
  if (kind == K::Limit || (kind == K::Market && count <= max_market)) return count;
  if (kind != K::Market)
    return std::unexpected(invalid_order(fmt::format("{} takes market and limit orders only, not {}",
                                                     ent::exchange_name(rules.market.exchange),
                                                     ent::order::order_type_kind_name(kind))));
  // A market order above maxMktSz, told as a limit order's bound is.
  const double value = row.contract_value.value_or(kNaN);
  // The bound is converted back to the caller's unit: 200 contracts of 0.1 are told as 20.
  return std::unexpected(invalid_order(fmt::format(
      "The quantity is invalid: {}, one contract value is: {}, so market order quantity must be at most: {}",
      num::debug(order.quantity), num::debug(value),
      num::debug(qz_core::utils::precision::contract_quantity(max_market, value)))));
}

Expected<Body> place_body(const Rules& rules, const Instruments& instruments, const ent::OrderRequest& order) {
  Body body;
  // The same id names the instrument in the body and finds its row, so the size is computed for
  // the instrument that is sent.
  const auto id = order.currency_pair.symbol_by_exchange(rules.market.exchange);
  body["instId"] = text(id);
  auto row = orders::instrument(instruments, id, order.currency_pair);
  if (!row) return std::unexpected(std::move(row.error()));
  auto count = place_contracts(rules, **row, order);
  if (!count) return std::unexpected(std::move(count.error()));
  // `sz` is the contract count, not the order's quantity.
  body["sz"] = text(num::plain(*count));
  body["tdMode"] = text("cross");
  if (order.client_order_id) {
    // Only markets whose rules ask for it have the client id checked, and a bad id refuses the
    // order.
    if (rules.check_client_order_id)
      if (auto ok = validate_client_order_id(order.client_order_id->value); !ok) return std::unexpected(ok.error());
    body["clOrdId"] = text(order.client_order_id->value);
  }
  if (order.order_type.kind == ent::OrderType::Kind::Limit) body["px"] = text(num::plain(order.price));
  body["side"] = text(ent::order::to_exchange_format(order.side, rules.market.exchange));
  if (order.hedge_mode) {
    const bool buy = order.side == ent::OrderSide::Buy;
    // The position side follows from side and intent: buy to open and sell to reduce give "long",
    // sell to open and buy to reduce give "short".
    body["posSide"] = text(buy != order.reduce_only ? "long" : "short");
  }
  // The post_only flag takes precedence over the order's own type.
  body["ordType"] = text(order.post_only ? "post_only" : order.order_type.to_exchange_format(rules.market.exchange));
  if (order.reduce_only) {
    // TextAlways markets get the text "true" in hedge mode too. The others get a JSON boolean, and
    // only outside hedge mode, where no posSide tells which position is being closed.
    if (rules.reduce_only == ReduceOnly::TextAlways) body["reduceOnly"] = text("true");
    else if (!order.hedge_mode) body["reduceOnly"] = json::Value(true);
  }
  // The extras go in after the base fields and can still refuse the order.
  if (auto ok = orders::put_extras(body, order, rules.extras, order.price, true); !ok)
    return std::unexpected(ok.error());
  return body;
}

Expected<Body> amend_body(const Rules& rules, const Instruments& instruments,
                          const ent::ReplaceOrderRequest& request) {
  Body body;
  const auto id = request.currency_pair.symbol_by_exchange(rules.market.exchange);
  body["instId"] = text(id);
  auto row = orders::instrument(instruments, id, request.currency_pair);
  if (!row) return std::unexpected(std::move(row.error()));
  // The rules serve only to name the instrument here; the sizing is the multiplier one for every
  // market.
  auto count = amend_contracts(**row, request.quantity);
  if (!count) return std::unexpected(std::move(count.error()));
  body["newSz"] = text(num::plain(*count));
  orders::put_order_id(body, request.order_id);
  // Size and price are both written unconditionally, so the request must carry the intended value
  // of each even when only one changes.
  body["newPx"] = text(num::plain(request.price));
  return body;
}

}  // namespace qz_exchanges::okx::contract
