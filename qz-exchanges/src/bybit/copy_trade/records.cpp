#include "qz-exchanges/src/bybit/copy_trade/records.hpp"

#include <cctype>
#include <limits>

#include <fmt/format.h>


namespace qz_exchanges::bybit::copy_trade::records {

using qz_core::utils::make_error;
namespace dbg = json::debug;
namespace num = json::number;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

template <class T>
std::string opt_debug(const std::optional<T>& v, auto&& inner) {
  return dbg::opt(v, inner);
}

}  // namespace

// ---- Debug texts ---------------------------------------------------------------------------

std::string GetLinearLeverageFilter::debug() const {
  return fmt::format("GetLinearLeverageFilter {{ min_leverage: {}, max_leverage: {} }}", num::debug(min_leverage),
                     num::debug(max_leverage));
}

std::string GetLinearLotSizeFilter::debug() const {
  return fmt::format("GetLinearLotSizeFilter {{ max_order_qty: {}, min_order_qty: {}, qty_step: {} }}",
                     num::debug(max_order_qty), num::debug(min_order_qty), num::debug(qty_step));
}

std::string GetFuturesSymbolData::debug() const {
  return fmt::format(
      "GetFuturesSymbolData {{ symbol: {}, base_currency: {}, quote_currency: {}, price_scale: {}, taker_fee: {}, "
      "maker_fee: {}, leverage_filter: {}, price_filter: {}, lot_size_filter: {}, funding_interval: {} }}",
      dbg::str(symbol), dbg::str(base_currency), dbg::str(quote_currency), num::debug(price_scale),
      dbg::str(taker_fee), dbg::str(maker_fee), leverage_filter.debug(), price_filter.debug(),
      lot_size_filter.debug(), dbg::str(funding_interval));
}

std::string debug(const CloseOrderResult& r) {
  return fmt::format("CloseOrderResult {{ order_id: {}, order_link_id: {} }}", dbg::str(r.order_id),
                     dbg::str(r.order_link_id));
}

std::string debug(const ent::UnifiedOrder<CloseOrderResult>& o) {
  auto text = [](const std::string& s) { return dbg::str(s); };
  auto number = [](double d) { return num::debug(d); };
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  auto tif = [](ent::TimeInForce t) { return std::string(json::enum_name(t)); };
  auto side = [](ent::OrderSide s) { return std::string(json::enum_name(s)); };
  auto type = [](const ent::OrderType& t) { return t.debug(); };
  return fmt::format(
      "UnifiedOrder {{ exchange_order_id: {}, client_order_id: {}, symbol: {}, time_in_force: {}, side: {}, "
      "order_type: {}, exchange: {}, price: {}, quantity: {}, is_reduce_only: {}, orig: {} }}",
      o.exchange_order_id.debug(), o.client_order_id.debug(), opt_debug(o.symbol, text),
      opt_debug(o.time_in_force, tif), opt_debug(o.side, side), opt_debug(o.order_type, type),
      ent::debug(o.exchange), opt_debug(o.price, number), opt_debug(o.quantity, number),
      opt_debug(o.is_reduce_only, flag), debug(o.orig));
}

// ---- Conversions ---------------------------------------------------------------------------

bool is_open_order_filled(const GetOrderData& row) {
  return lower(row.copy_trade_order_status) == lower(kOpenOrderFilled);
}

Expected<ent::SymbolInfoMap> into_unified(const GetFuturesSymbolResult& r) {
  ent::SymbolInfoMap out;
  out.reserve(r.list.size());
  for (const auto& row : r.list) {
    auto qp = v5::decimal_places(row.lot_size_filter.min_order_qty, "minOrderQty", row.symbol);
    if (!qp) return std::unexpected(qp.error());
    auto pp = v5::decimal_places(row.price_filter.tick_size, "tickSize", row.symbol);
    if (!pp) return std::unexpected(pp.error());
    ent::UnifiedSymbolInfo info;
    info.symbol = ent::CurrencyPair(row.base_currency, row.quote_currency);
    info.quantity_precision = *qp;
    info.price_precision = *pp;
    info.exchange = ent::Exchange::BybitLinear;
    info.tick_size = row.price_filter.tick_size;
    info.max_qty = row.lot_size_filter.max_order_qty;
    info.min_qty = row.lot_size_filter.min_order_qty;
    info.max_amount = std::numeric_limits<double>::max();
    info.min_amount = 1.0;
    out.insert_or_assign(row.symbol, std::move(info));
  }
  return out;
}


ent::UnifiedOrder<CloseOrderResult> into_unified(const Response<CloseOrderResult>& reply,
                                                 const ent::CurrencyPair& pair, ent::Exchange exchange) {
  auto o = v5::ids_into_unified(reply.result, exchange);
  o.symbol = pair.symbol("/");
  return o;
}

ent::UnifiedOrder<CreateOrderResult> close_position_report(ent::Exchange exchange) {
  ent::UnifiedOrder<CreateOrderResult> o;
  o.exchange_order_id = ent::ExchangeOrderId("ClosePosition");
  o.client_order_id = ent::ClientOrderId("ClosePosition");
  o.exchange = exchange;
  return o;
}

std::vector<ent::UnifiedOrder<GetOrderData>> into_unified(const GetOrderResult& r) {
  std::vector<ent::UnifiedOrder<GetOrderData>> out;
  out.reserve(r.list.size());
  for (std::size_t i = 0; i < r.list.size(); ++i) {
    const auto& row = r.list[i];
    const auto side = lower(row.side);
    ent::UnifiedOrder<GetOrderData> o;
    if (side == "buy") o.side = ent::OrderSide::Buy;
    else if (side == "sell") o.side = ent::OrderSide::Sell;
    else {
      json::detail::warn_skipped_row(i, json::Error{"Unknown order side: " + dbg::str(row.side)});
      continue;
    }
    o.exchange_order_id = ent::ExchangeOrderId(row.order_id);
    o.client_order_id = ent::ClientOrderId(row.order_link_id);
    o.symbol = row.symbol;
    o.time_in_force = row.time_in_force;
    o.exchange = ent::Exchange::BybitLinear;
    o.price = row.price;
    o.quantity = row.leaves_qty ? *row.leaves_qty : row.qty;
    o.orig = row;
    out.push_back(std::move(o));
  }
  return out;
}

namespace {
Expected<ent::PositionSide> position_side(std::uint64_t index, const std::string& side) {
  using PS = ent::PositionSide;
  if (side == "None") return PS::Closed;
  if (side == "Buy" || side == "Sell") {
    const bool buy = side == "Buy";
    if (index == 0) return buy ? PS::OneWayLong : PS::OneWayShort;
    if (index == 1 || index == 2) return buy ? PS::HedgeLong : PS::HedgeShort;
  }
  return make_error(fmt::format("invalid position index: {}", index));
}
}  // namespace

Expected<ent::UnifiedPosition> into_unified(const PositionInfo& row, ent::Exchange exchange,
                                            const ent::SymbolInfoMap& symbols) {
  auto side = position_side(row.position_index, row.side);
  if (!side) return std::unexpected(side.error());
  const double leverage = row.leverage.value_or(1.0);
  auto it = symbols.find(row.symbol);
  if (it == symbols.end()) return make_error("cannot find symbol info for symbol: " + row.symbol);
  auto updated = v5::datetime_of_millis(row.updated_time);
  if (!updated) return std::unexpected(updated.error());
  ent::UnifiedPosition p;
  p.symbol = it->second.symbol;
  p.quantity = row.size;
  p.value = row.position_value;
  p.entry_price = row.entry_price;
  p.cumulative_realized_pnl = row.cum_realised_pnl;
  p.unrealized_pnl = 0.0;
  p.liquidation_price = row.liquidation_price.value_or(0.0);
  p.position_side = *side;
  p.margin = row.is_isolated ? ent::PositionMargin::Isolated : ent::PositionMargin::Cross;
  p.initial_margin = row.size * row.entry_price / leverage;
  p.leverage = leverage;
  p.exchange = exchange;
  p.updated_time = *updated;
  return p;
}

std::vector<ent::UnifiedBalance> into_unified(const GetBalanceResult& r, ent::Exchange exchange) {
  ent::UnifiedBalance b;
  b.exchange = exchange;
  b.coin = r.coin;
  b.wallet_balance = r.wallet_balance.value_or(0.0);
  b.available_balance = r.available_balance;
  return {std::move(b)};
}

}  // namespace qz_exchanges::bybit::copy_trade::records

namespace qz_core::utils::json {

namespace {
// The second spellings of the copy-trading position keys.
constexpr std::pair<std::string_view, std::string_view> kPositionSpellings[] = {
    {"positionIdx", "positionIndex"}, {"liqPrice", "liquidationPrice"}, {"bustPrice", "bankruptcyPrice"}};
}  // namespace

Result<ctm::PositionInfo> Codec<ctm::PositionInfo>::read(const Value& v) {
  auto r = Codec<ctm::PositionInfoFields>::read(detail::with_first_spellings(v, kPositionSpellings));
  if (!r) return std::unexpected(r.error());
  return ctm::PositionInfo{std::move(*r)};
}

}  // namespace qz_core::utils::json
