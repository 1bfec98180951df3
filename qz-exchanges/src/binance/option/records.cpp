/*
 * Turns the decoded options exchange information and position rows into unified records. The first
 * conversion builds a map keyed by the venue's symbol text, and the second looks a row's symbol up
 * in such a map, so the map has to exist first. Neither keeps state between calls, and both report
 * failure through Expected: one bad option discards the whole map, while a bad position fails only
 * its own row.
 */
#include "qz-exchanges/src/binance/option/records.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/text.hpp"

namespace qz_exchanges::binance::option::records {

using qz_core::utils::make_error;
namespace ds = qz_core::utils::deserializer;

namespace {

// The symbol's parts at "-", at most four (the fourth keeps any further "-").
std::vector<std::string_view> symbol_parts(std::string_view symbol) {
  // The parts are views into the caller's text, which must outlive them. A text without "-" gives
  // one part.
  std::vector<std::string_view> parts;
  while (parts.size() < 3) {
    auto dash = symbol.find('-');
    if (dash == std::string_view::npos) break;
    parts.push_back(symbol.substr(0, dash));
    symbol.remove_prefix(dash + 1);
  }
  parts.push_back(symbol);
  return parts;
}

}  // namespace

Expected<ent::SymbolInfoMap> into_unified(const SymbolInfoResult& info) {
  ent::SymbolInfoMap out;
  for (const auto& s : info.option_symbols) {
    const auto parts = symbol_parts(s.symbol);
    if (parts.size() < 4) return make_error("Failed to extract option info from symbol " + s.symbol);
    const auto rules = bm::futures_rules(s.filters);
    auto u = bm::futures_symbol_info(rules, ent::CurrencyPair(std::string(parts[0]), s.quote_asset),
                                     ent::Exchange::BinanceOption);
    if (!u) return std::unexpected(u.error());
    // The strike comes from the symbol's third part, 70000 in BTC-240329-70000-C, not from
    // strike_price, which stays 0 when the reply lacks it.
    auto strike = ds::parse_f64(parts[2]);
    if (!strike) return make_error(strike.error().message);
    // Checked before the cast below, which would otherwise cut a 128-bit value down to a wrong
    // date.
    if (s.expiry_date > static_cast<u128>(std::numeric_limits<std::int64_t>::max()))
      return make_error("The expiry date of " + s.symbol + " is out of the date range");
    auto delivery = bm::datetime_of(static_cast<std::uint64_t>(s.expiry_date), "expiry date");
    if (!delivery) return std::unexpected(delivery.error());
    // An option's bounds are those of its LOT_SIZE filter, for quantities and order sizes alike.
    u->max_qty = u->max_amount = rules.lot->max_qty;
    u->min_qty = u->min_amount = rules.lot->min_qty;
    // The side is compared without regard to case, and anything but "call" becomes a put.
    u->option_info = ent::market::UnifiedOptionInfo{
        .price = *strike,
        .settle_coin = s.quote_asset,
        .option_type = qz_core::utils::text::to_lower(s.side) == "call" ? ent::market::OptionType::Call
                                                                         : ent::market::OptionType::Put,
        .delivery_time = *delivery};
    // A repeated symbol replaces the earlier entry.
    out.insert_or_assign(s.symbol, std::move(*u));
  }
  return out;
}

Expected<ent::UnifiedPosition> into_unified(const PositionRisk& row, ent::Exchange exchange,
                                            const ent::SymbolInfoMap& symbols) {
  auto it = symbols.find(row.symbol);
  if (it == symbols.end()) return make_error("Symbol " + row.symbol + " not found");
  // Zero is tested first, so an empty SHORT or LONG row is still Closed. The sign decides only
  // when the row names neither side.
  ent::PositionSide side;
  if (row.quantity == 0.0) side = ent::PositionSide::Closed;
  else if (row.position_side == bm::EventPositionSide::Short) side = ent::PositionSide::HedgeShort;
  else if (row.position_side == bm::EventPositionSide::Long) side = ent::PositionSide::HedgeLong;
  else if (row.quantity > 0.0) side = ent::PositionSide::OneWayLong;
  else if (row.quantity < 0.0) side = ent::PositionSide::OneWayShort;
  else return make_error("Unable to determine position side");
  auto updated = bm::datetime_of(row.time, "position time");
  if (!updated) return std::unexpected(updated.error());
  // The direction now lives in the side alone: -2 at an entry price of 150 gives quantity 2 and
  // value 300.
  const double size = std::abs(row.quantity);
  ent::UnifiedPosition p;
  p.symbol = it->second.symbol;
  p.quantity = size;
  p.value = size * row.entry_price;
  p.entry_price = row.entry_price;
  p.unrealized_pnl = row.unrealized_profit;
  p.liquidation_price = 0.0;
  p.position_side = side;
  p.margin = ent::PositionMargin::Cross;
  p.initial_margin = size * row.entry_price;
  p.leverage = 1.0;
  p.exchange = exchange;
  p.updated_time = *updated;
  return p;
}

}  // namespace qz_exchanges::binance::option::records
