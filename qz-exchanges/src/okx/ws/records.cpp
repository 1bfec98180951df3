#include "qz-exchanges/src/okx/ws/records.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::okx::ws::records {

namespace option_symbol = qz_core::domain::exchanges::entities::option_symbol;
using qz_core::utils::make_error;

json::Result<BlankNumber> BlankNumberCodec::read(const json::Value& v) {
  auto r = qz_core::utils::deserializer::DeStrAcceptBlank<double>::read(v);
  if (!r) return std::unexpected(r.error());
  return BlankNumber{*r};
}

json::Value BlankNumberCodec::write(const BlankNumber& b) {
  return qz_core::utils::deserializer::DeStrAcceptBlank<double>::write(b.value);
}

namespace {

double lever_of(const Position& row) { return row.lever; }
double lever_of(const OptionPosition& row) { return row.lever.value.value_or(1.0); }

// A hedge leg (posSide long or short) is named by its leg whatever its size; a one-way position
// (net) is long or short by its sign and closed at 0, as on every venue.
Expected<ent::PositionSide> side_of(const std::string& pos_side, double qty) {
  if (pos_side == "long") return ent::PositionSide::HedgeLong;
  if (pos_side == "short") return ent::PositionSide::HedgeShort;
  if (qty == 0) return ent::PositionSide::Closed;
  if (pos_side == "net") return qty < 0 ? ent::PositionSide::OneWayShort : ent::PositionSide::OneWayLong;
  return make_error("invalid position side: " + pos_side);
}

Expected<ent::PositionMargin> margin_of(const std::string& mgn_mode) {
  if (mgn_mode == "isolated") return ent::PositionMargin::Isolated;
  if (mgn_mode == "cross") return ent::PositionMargin::Cross;
  return make_error("invalid trade mode: " + mgn_mode);
}

// What both families convert alike; the caller sets quantity, initial margin and the pair.
template <Family F>
Expected<std::pair<ent::UnifiedPosition, const ent::UnifiedSymbolInfo*>> common(const PositionOf<F>& row,
                                                                                ent::Exchange exchange,
                                                                                const ent::SymbolInfoMap& map) {
  auto it = map.find(row.inst_id);
  if (it == map.end())
    return make_error("Cannot find symbol info for " + row.inst_id + " in exchange " + ent::to_string(exchange));
  auto side = side_of(row.pos_side, row.pos_qty);
  if (!side) return std::unexpected(side.error());
  auto margin = margin_of(row.mgn_mode);
  if (!margin) return std::unexpected(margin.error());
  if (row.u_time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return make_error("uTime " + std::to_string(row.u_time) + " is out of range");
  auto updated = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(row.u_time));
  if (!updated) return make_error("uTime " + std::to_string(row.u_time) + " is out of range");
  ent::UnifiedPosition p;
  p.symbol = it->second.symbol;
  p.value = row.notional_usd.value_or(0.0);
  p.entry_price = row.avg_price.value_or(0.0);
  p.unrealized_pnl = row.upl.value_or(0.0);
  p.liquidation_price = row.liq_price.value.value_or(0.0);
  p.leverage = lever_of(row);
  p.position_side = *side;
  p.margin = *margin;
  p.exchange = exchange;
  p.updated_time = *updated;
  return std::pair{std::move(p), &it->second};
}

double unit(const ent::UnifiedSymbolInfo& info) { return 1.0 / std::pow(10.0, info.quantity_precision); }

}  // namespace

Expected<ent::UnifiedPosition> into_unified(const Position& row, ent::Exchange exchange,
                                            const ent::SymbolInfoMap& map) {
  auto base = common(row, exchange, map);
  if (!base) return std::unexpected(base.error());
  auto& [p, info] = *base;
  p.quantity = qz_core::utils::precision::contract_quantity(row.pos_qty, unit(*info));
  p.initial_margin = row.imr.value.value_or(0.0);
  return std::move(p);
}

Expected<ent::UnifiedPosition> into_unified(const OptionPosition& row, ent::Exchange exchange,
                                            const ent::SymbolInfoMap& map) {
  auto base = common(row, exchange, map);
  if (!base) return std::unexpected(base.error());
  auto& [p, info] = *base;
  p.quantity = std::fabs(qz_core::utils::precision::contract_quantity(row.avail_pos.value.value_or(row.pos_qty), unit(*info)));
  p.initial_margin = row.imr.value ? *row.imr.value : p.quantity * row.avg_price.value_or(0.0) / p.leverage;
  if (const auto& option = info->option_info) {
    p.symbol = ent::CurrencyPair(
        info->symbol.base,
        info->symbol.quote + "-" +
            option_symbol::expiry_text(option->delivery_time, option_symbol::ExpiryFormat::YearMonthDay) + "-" +
            json::number::plain(option->price) + "-" + (option->option_type == ent::OptionType::Call ? "C" : "P"));
  }
  return std::move(p);
}

std::string debug(const PrivateResponseArg& arg) { return json::debug::record(arg); }
std::string debug(const CloseOrderAlgo& algo) { return json::debug::record(algo); }
std::string debug(const Position& row) { return json::debug::record(row); }
std::string debug(const OptionPosition& row) { return json::debug::record(row); }

}  // namespace qz_exchanges::okx::ws::records
