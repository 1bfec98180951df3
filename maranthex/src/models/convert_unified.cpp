#include "maranthex/src/models/convert_unified.hpp"

namespace maranthex::models {

DateTime from_engine_time(std::chrono::sys_time<std::chrono::nanoseconds> t) { return DateTime::from_sys(t); }

PositionSide from_engine(engine::position::PositionSide s) {
  using S = engine::position::PositionSide;
  switch (s) {
    case S::Closed: return PositionSide::Closed;
    case S::OneWayLong: return PositionSide::OneWayLong;
    case S::OneWayShort: return PositionSide::OneWayShort;
    case S::HedgeLong: return PositionSide::HedgeLong;
    case S::HedgeShort: return PositionSide::HedgeShort;
  }
  return PositionSide::Closed;
}

PositionMargin from_engine(engine::position::PositionMargin m) {
  return m == engine::position::PositionMargin::Cross ? PositionMargin::Cross : PositionMargin::Isolated;
}

Converted<OrderResponse> order_response_from(qz_core::domain::exchanges::rest_caller::OrderResponse r) {
  auto ex = from_engine(r.exchange);
  if (!ex) return std::unexpected(ex.error());
  return OrderResponse{*ex, std::move(r.exchange_order_id.value), std::move(r.client_order_id.value)};
}

Converted<OrderUpdate> order_update_from(engine::market::UnifiedOrderUpdate u) {
  auto tif = from_engine(u.time_in_force);
  if (!tif) return std::unexpected(tif.error());
  auto status = from_engine(u.status);
  if (!status) return std::unexpected(status.error());
  auto ex = from_engine(u.exchange);
  if (!ex) return std::unexpected(ex.error());
  OrderUpdate r;
  r.symbol = Symbol{std::move(u.symbol.base), std::move(u.symbol.quote)};
  r.order_type = from_engine(u.order_type);
  r.side = from_engine(u.side);
  r.time_in_force = is_post_only(u.order_type) ? TimeInForce::PostOnly : *tif;
  r.exchange_order_id = std::move(u.exchange_order_id);
  r.order_time = from_engine_time(u.order_time);
  r.updated_time = from_engine_time(u.updated_time);
  r.size = u.size;
  r.filled_size = u.filled_size;
  r.remain_size = u.remain_size;
  r.price = u.price;
  r.client_order_id = std::move(u.client_order_id);
  r.status = *status;
  r.exchange = *ex;
  r.is_reduce_only = u.is_reduce_only;
  r.is_hedge_mode = u.is_hedge_mode;
  return r;
}

Converted<ExchangePosition> exchange_position_from(engine::position::UnifiedPosition p) {
  auto ex = from_engine(p.exchange);
  if (!ex) return std::unexpected(ex.error());
  ExchangePosition r;
  r.symbol = Symbol{std::move(p.symbol.base), std::move(p.symbol.quote)};
  r.quantity = p.quantity;
  r.value = p.value;
  r.entry_price = p.entry_price;
  r.cumulative_realized_pnl = p.cumulative_realized_pnl;
  r.unrealized_pnl = p.unrealized_pnl;
  r.liquidation_price = p.liquidation_price;
  r.position_side = from_engine(p.position_side);
  if (p.margin) r.margin = from_engine(*p.margin);
  r.initial_margin = p.initial_margin;
  r.leverage = p.leverage;
  r.exchange = *ex;
  return r;
}

Converted<Balance> balance_from(engine::balance::UnifiedBalance b) {
  auto ex = from_engine(b.exchange);
  if (!ex) return std::unexpected(ex.error());
  return Balance{*ex,
                 std::move(b.coin),
                 b.wallet_balance,
                 b.available_balance,
                 b.initial_margin,
                 b.margin_balance,
                 b.maintenance_margin};
}

}  // namespace maranthex::models
