/*
 * Converts Gate.io option contracts and positions into the unified types. The two conversions
 * depend on each other: a contract becomes a symbol entry, and a position later looks up that
 * entry by contract name to turn its contract count into underlying units. Both return an error
 * instead of a partly filled result.
 */
#include "qz-exchanges/src/gateio/option/records.hpp"

#include <cmath>
#include <limits>

#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::gateio::option::records {

using qz_core::utils::make_error;

Expected<ent::UnifiedSymbolInfo> into_unified(const Contract& c, Exchange exchange) {
  // Splits at the first underscore, so "BTC_USDT" gives BTC and USDT.
  const auto split = c.underlying.find('_');
  if (split == std::string::npos) return make_error("Invalid symbol: " + c.underlying);
  // Written as a negated comparison so that NaN is refused along with zero and negative
  // multipliers.
  if (!(c.multiplier > 0) || !std::isfinite(c.multiplier) || !std::isfinite(c.order_price_round))
    return make_error("The option " + c.name + " has no positive multiplier or finite price step");
  const double seconds = c.expiration_time;
  // The negated test also catches NaN. The upper bound is compared in seconds because the next
  // step multiplies by 1000: 1637913600 becomes 1637913600000 milliseconds.
  if (!(seconds >= 0) || seconds > static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1000))
    return make_error("The option " + c.name + " has an expiration out of range");
  auto delivery = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(seconds * 1000));
  if (!delivery) return make_error("The option " + c.name + " has an expiration out of range");
  namespace precision = qz_core::utils::precision;
  ent::UnifiedSymbolInfo info;
  info.symbol = ent::CurrencyPair(c.underlying.substr(0, split), c.underlying.substr(split + 1));
  // One contract is the smallest step in quantity, so the multiplier's decimals set the quantity
  // precision.
  info.quantity_precision = static_cast<std::uint8_t>(precision::get_decimal_place(c.multiplier));
  info.price_precision = static_cast<std::uint8_t>(precision::get_decimal_place(c.order_price_round));
  info.option_info = ent::UnifiedOptionInfo{.price = c.strike_price,
                                            .settle_coin = "USDT",
                                            .option_type = c.is_call ? ent::OptionType::Call : ent::OptionType::Put,
                                            .delivery_time = *delivery};
  info.exchange = exchange;
  info.tick_size = c.order_price_round;
  // Quantities are in underlying units and amounts in contracts: a maximum of 1000 contracts at
  // multiplier 0.01 gives max_qty 10 and max_amount 1000.
  info.max_qty = qz_core::utils::precision::contract_quantity(static_cast<double>(c.order_size_max), c.multiplier);
  info.min_qty = qz_core::utils::precision::contract_quantity(static_cast<double>(c.order_size_min), c.multiplier);
  info.max_amount = static_cast<double>(c.order_size_max);
  info.min_amount = static_cast<double>(c.order_size_min);
  info.quanto_multiplier = c.multiplier;
  return info;
}

Expected<ent::UnifiedPosition> into_unified(const Position& p, const ent::SymbolInfoMap& symbols, Exchange exchange) {
  // Without the entry there is no multiplier, so the position fails rather than reporting
  // contracts as units.
  auto it = symbols.find(p.contract);
  if (it == symbols.end())
    return make_error("Cannot find symbol info for " + p.contract + " in exchange " + ent::to_string(exchange));
  const auto split = p.contract.find('_');
  if (split == std::string::npos) return make_error("Invalid symbol: " + p.contract);
  ent::UnifiedPosition out;
  out.symbol = ent::CurrencyPair(p.contract.substr(0, split), p.contract.substr(split + 1));
  // The sign is dropped here and survives only in position_side. A size of -3 at multiplier 0.01
  // and entry price 50 gives quantity 0.03, value 1.5 and a short side.
  out.quantity = std::abs(qz_core::utils::precision::contract_quantity(p.size, gateio::records::multiplier_of(it->second)));
  // A missing entry price reads as 0, which makes the value below 0 as well.
  out.entry_price = p.entry_price.value_or(0.0);
  out.value = out.quantity * out.entry_price;
  out.cumulative_realized_pnl = p.realised_pnl.value_or(0.0);
  out.unrealized_pnl = p.unrealised_pnl.value_or(0.0);
  out.liquidation_price = p.close_order ? p.close_order->price.value_or(0.0) : 0.0;
  // A size of exactly 0 is reported as closed, neither long nor short.
  out.position_side = p.size > 0   ? ent::PositionSide::OneWayLong
                      : p.size < 0 ? ent::PositionSide::OneWayShort
                                   : ent::PositionSide::Closed;  // closed, as on every venue
  out.leverage = 1.0;
  out.exchange = exchange;
  return out;
}

}  // namespace qz_exchanges::gateio::option::records
