#include "maranthex/src/models/records.hpp"

namespace maranthex::models {

namespace json = qz_core::utils::json;
using json::Value;

namespace {

// ---- The JSON value of one field, chosen by the field's type -------------------------------

// Texts, booleans and numbers as themselves.
Value val(Value v) { return v; }
template <json::DeclaredEnum E>
Value val(E e) {
  return Value(std::string(json::enum_text(e)));
}
Value val(const DateTime& t) { return Value(rfc3339(t)); }
Value val(const Symbol& s);
Value val(const Level& l);
Value val(const StopParams& s);
Value val(const OpenedTrade& t);
Value val(const ActiveOrderParams& p);
Value val(const PositionData& p);
template <class T>
Value val(const std::optional<T>& o);
template <class T>
Value val(const std::vector<T>& xs);
template <class T>
Value val(const std::map<std::string, T>& m);

// Absent as null.
template <class T>
Value val(const std::optional<T>& o) {
  return o ? val(*o) : Value();
}
template <class T>
Value val(const std::vector<T>& xs) {
  json::Array a;
  for (const auto& x : xs) a.push_back(val(x));
  return Value(std::move(a));
}
template <class T>
Value val(const std::map<std::string, T>& m) {
  json::Object o;
  for (const auto& [k, x] : m) o.emplace_back(k, val(x));
  return Value(std::move(o));
}

// Builds an object from (key, field) pairs in order.
struct Obj {
  json::Object o;
  template <class T>
  Obj& add(const char* k, const T& field) {
    o.emplace_back(k, val(field));
    return *this;
  }
  Value done() { return Value(std::move(o)); }
};

Value val(const Symbol& s) { return Obj{}.add("base", s.base).add("quote", s.quote).done(); }
Value val(const Level& l) { return Obj{}.add("price", l.price).add("quantity", l.quantity).done(); }
Value val(const StopParams& s) {
  return Obj{}.add("triggerPrice", s.trigger_price).add("triggerDirection", s.trigger_direction).done();
}
Value val(const OpenedTrade& t) {
  return Obj{}
      .add("quantity", f64_text(t.quantity))
      .add("side", t.side)
      .add("price", f64_text(t.entry_price))
      .add("time", t.entry_time)
      .done();
}
Value val(const ActiveOrderParams& p) {
  return Obj{}
      .add("quantity", p.quantity)
      .add("takeProfit", p.take_profit)
      .add("stopLoss", p.stop_loss)
      .add("side", p.side)
      .done();
}
Value val(const PositionData& p) { return Obj{}.add("quantity", p.quantity).add("avgPrice", p.avg_price).done(); }

}  // namespace

std::string f64_text(double d) { return json::number::plain(d); }

Json to_value(const Symbol& r) { return val(r); }

Json to_value(const Candle& r) {
  return Obj{}
      .add("startTime", r.start_time)
      .add("endTime", r.end_time)
      .add("open", r.open)
      .add("high", r.high)
      .add("low", r.low)
      .add("close", r.close)
      .add("volume", r.volume)
      .add("tradeCount", r.trade_count)
      .add("isClosed", r.is_closed)
      .add("symbol", r.symbol)
      .add("exchange", r.exchange)
      .add("interval", r.interval)
      .done();
}

Json to_value(const Trade& r) {
  auto ts = nanoseconds_text(r.timestamp);
  if (!ts) return std::unexpected(ts.error());
  return Obj{}
      .add("id", r.id)
      .add("price", r.price)
      .add("quantity", r.quantity)
      .add("side", r.side)
      .add("orderType", r.order_type)
      .add("symbol", r.symbol)
      .add("exchange", r.exchange)
      .add("timestamp", *ts)
      .done();
}

Json to_value(const Level& r) { return val(r); }

Json to_value(const LocalOrderBookUpdate& r) {
  return Obj{}
      .add("bestBid", r.best_bid)
      .add("bids", r.bids)
      .add("bestAsk", r.best_ask)
      .add("asks", r.asks)
      .add("spread", r.spread)
      .add("depth", r.depth)
      .add("exchange", r.exchange)
      .done();
}

Json to_value(const FloatWithTime& r) {
  auto ts = nanoseconds_text(r.timestamp);
  if (!ts) return std::unexpected(ts.error());
  return Obj{}.add("value", f64_text(r.value)).add("timestamp", *ts).done();
}

Json to_value(const ExchangeConfig& r) {
  return Obj{}.add("exchange", r.exchange).add("environment", r.environment).done();
}

Json to_value(const OrderBookSubscriptionParams& r) {
  return Obj{}.add("depth", r.depth).add("speed", r.speed).add("extraParams", r.extra_params).done();
}

Json to_value(const OrderSize& r) { return Obj{}.add("unit", r.unit).add("value", r.value).done(); }

Json to_value(const OrderParams& r) {
  return Obj{}
      .add("side", r.side)
      .add("quantity", r.quantity)
      .add("limit", r.limit)
      .add("stop", r.stop)
      .add("reduce", r.reduce)
      .add("symbol", r.symbol)
      .add("exchange", r.exchange)
      .add("marketPrice", r.market_price)
      .done();
}

Json to_value(const OpenedTrade& r) { return val(r); }

Json to_value(const Performance& r) { return Obj{}.add("trades", r.trades).done(); }

Json to_value(const ActiveOrder& r) {
  return Obj{}.add("params", r.params).add("clientOrderId", r.client_order_id).done();
}

Json to_value(const OrderResponse& r) {
  return Obj{}
      .add("exchange", r.exchange)
      .add("exchangeOrderId", r.exchange_order_id)
      .add("clientOrderId", r.client_order_id)
      .done();
}

Json to_value(const OrderUpdate& r) {
  return Obj{}
      .add("symbol", r.symbol)
      .add("orderType", r.order_type)
      .add("side", r.side)
      .add("timeInForce", r.time_in_force)
      .add("exchangeOrderId", r.exchange_order_id)
      .add("orderTime", r.order_time)
      .add("updatedTime", r.updated_time)
      .add("size", r.size)
      .add("filledSize", r.filled_size)
      .add("remainSize", r.remain_size)
      .add("price", r.price)
      .add("clientOrderId", r.client_order_id)
      .add("status", r.status)
      .add("exchange", r.exchange)
      .add("isReduceOnly", r.is_reduce_only)
      .add("isHedgeMode", r.is_hedge_mode)
      .done();
}

Json to_value(const Order& r) {
  return Obj{}
      .add("exchangeOrderId", r.exchange_order_id)
      .add("clientOrderId", r.client_order_id)
      .add("symbol", r.symbol)
      .add("timeInForce", r.time_in_force)
      .add("side", r.side)
      .add("orderType", r.order_type)
      .add("exchange", r.exchange)
      .add("price", r.price)
      .add("quantity", r.quantity)
      .add("isReduceOnly", r.is_reduce_only)
      .done();
}

Json to_value(const PositionData& r) { return val(r); }

Json to_value(const Position& r) { return Obj{}.add("long", r.long_).add("short", r.short_).done(); }

Json to_value(const ExchangePosition& r) {
  return Obj{}
      .add("symbol", r.symbol)
      .add("quantity", r.quantity)
      .add("value", r.value)
      .add("entryPrice", r.entry_price)
      .add("cumulativeRealizedPnl", r.cumulative_realized_pnl)
      .add("unrealizedPnl", r.unrealized_pnl)
      .add("liquidationPrice", r.liquidation_price)
      .add("positionSide", r.position_side)
      .add("margin", r.margin)
      .add("initialMargin", r.initial_margin)
      .add("leverage", r.leverage)
      .add("exchange", r.exchange)
      .done();
}

Json to_value(const Balance& r) {
  return Obj{}
      .add("exchange", r.exchange)
      .add("coin", r.coin)
      .add("walletBalance", r.wallet_balance)
      .add("availableBalance", r.available_balance)
      .add("initialMargin", r.initial_margin)
      .add("marginBalance", r.margin_balance)
      .add("maintenanceMargin", r.maintenance_margin)
      .done();
}

}  // namespace maranthex::models
