#include "maranthex/src/models/records.hpp"

namespace maranthex::models {

namespace json = qz_core::utils::json;
using json::Value;

namespace {

template <class E>
Value ev(E e) {
  return Value(std::string(json::enum_text(e)));
}
Value dt(const DateTime& t) { return Value(rfc3339(t)); }
template <class T, class F>
Value opt(const std::optional<T>& o, F&& f) {
  return o ? f(*o) : Value();
}
Value num(double d) { return Value(d); }

// Builds an object from (key, value) pairs in order.
struct Obj {
  json::Object o;
  Obj& add(const char* k, Value v) {
    o.emplace_back(k, std::move(v));
    return *this;
  }
  Value done() { return Value(std::move(o)); }
};

Value symbol_value(const Symbol& s) { return Obj{}.add("base", s.base).add("quote", s.quote).done(); }
Value level_value(const Level& l) { return Obj{}.add("price", num(l.price)).add("quantity", num(l.quantity)).done(); }
Value levels(const std::vector<Level>& ls) {
  json::Array a;
  for (const auto& l : ls) a.push_back(level_value(l));
  return Value(std::move(a));
}
Value opened_trade_value(const OpenedTrade& t) {
  return Obj{}
      .add("quantity", f64_text(t.quantity))
      .add("side", ev(t.side))
      .add("price", f64_text(t.entry_price))
      .add("time", Value(t.entry_time))
      .done();
}
Value position_data_value(const PositionData& p) {
  return Obj{}.add("quantity", num(p.quantity)).add("avgPrice", num(p.avg_price)).done();
}

}  // namespace

std::string f64_text(double d) { return json::number::plain(d); }

Json to_value(const Symbol& r) { return symbol_value(r); }

Json to_value(const Candle& r) {
  return Obj{}
      .add("startTime", dt(r.start_time))
      .add("endTime", dt(r.end_time))
      .add("open", num(r.open))
      .add("high", num(r.high))
      .add("low", num(r.low))
      .add("close", num(r.close))
      .add("volume", num(r.volume))
      .add("tradeCount", opt(r.trade_count, [](std::uint64_t c) { return Value(c); }))
      .add("isClosed", r.is_closed)
      .add("symbol", symbol_value(r.symbol))
      .add("exchange", ev(r.exchange))
      .add("interval", ev(r.interval))
      .done();
}

Json to_value(const Trade& r) {
  auto ts = nanoseconds_text(r.timestamp);
  if (!ts) return std::unexpected(ts.error());
  return Obj{}
      .add("id", r.id)
      .add("price", num(r.price))
      .add("quantity", num(r.quantity))
      .add("side", ev(r.side))
      .add("orderType", opt(r.order_type, [](OrderType t) { return ev(t); }))
      .add("symbol", symbol_value(r.symbol))
      .add("exchange", ev(r.exchange))
      .add("timestamp", *ts)
      .done();
}

Json to_value(const Level& r) { return level_value(r); }

Json to_value(const LocalOrderBookUpdate& r) {
  return Obj{}
      .add("bestBid", num(r.best_bid))
      .add("bids", levels(r.bids))
      .add("bestAsk", num(r.best_ask))
      .add("asks", levels(r.asks))
      .add("spread", num(r.spread))
      .add("depth", Value(r.depth))
      .add("exchange", ev(r.exchange))
      .done();
}

Json to_value(const FloatWithTime& r) {
  auto ts = nanoseconds_text(r.timestamp);
  if (!ts) return std::unexpected(ts.error());
  return Obj{}.add("value", f64_text(r.value)).add("timestamp", *ts).done();
}

Json to_value(const ExchangeConfig& r) {
  return Obj{}.add("exchange", ev(r.exchange)).add("environment", ev(r.environment)).done();
}

Json to_value(const OrderBookSubscriptionParams& r) {
  return Obj{}
      .add("depth", Value(r.depth))
      .add("speed", opt(r.speed, [](std::uint64_t s) { return Value(s); }))
      .add("extraParams", opt(r.extra_params,
                              [](const std::map<std::string, std::string>& m) {
                                json::Object o;
                                for (const auto& [k, v] : m) o.emplace_back(k, Value(v));
                                return Value(std::move(o));
                              }))
      .done();
}

Json to_value(const OrderSize& r) { return Obj{}.add("unit", ev(r.unit)).add("value", num(r.value)).done(); }

Json to_value(const OrderParams& r) {
  return Obj{}
      .add("side", ev(r.side))
      .add("quantity", num(r.quantity))
      .add("limit", opt(r.limit, num))
      .add("stop", opt(r.stop,
                       [](const StopParams& s) {
                         return Obj{}
                             .add("triggerPrice", num(s.trigger_price))
                             .add("triggerDirection", ev(s.trigger_direction))
                             .done();
                       }))
      .add("reduce", r.reduce)
      .add("symbol", symbol_value(r.symbol))
      .add("exchange", ev(r.exchange))
      .add("marketPrice", opt(r.market_price, num))
      .done();
}

Json to_value(const OpenedTrade& r) { return opened_trade_value(r); }

Json to_value(const Performance& r) {
  json::Object trades;
  for (const auto& [key, list] : r.trades) {
    json::Array a;
    for (const auto& t : list) a.push_back(opened_trade_value(t));
    trades.emplace_back(key, Value(std::move(a)));
  }
  return Obj{}.add("trades", Value(std::move(trades))).done();
}

Json to_value(const ActiveOrder& r) {
  const auto& p = r.params;
  return Obj{}
      .add("params", Obj{}
                         .add("quantity", num(p.quantity))
                         .add("takeProfit", opt(p.take_profit, num))
                         .add("stopLoss", opt(p.stop_loss, num))
                         .add("side", ev(p.side))
                         .done())
      .add("clientOrderId", r.client_order_id)
      .done();
}

Json to_value(const OrderResponse& r) {
  return Obj{}
      .add("exchange", ev(r.exchange))
      .add("exchangeOrderId", r.exchange_order_id)
      .add("clientOrderId", r.client_order_id)
      .done();
}

Json to_value(const OrderUpdate& r) {
  return Obj{}
      .add("symbol", symbol_value(r.symbol))
      .add("orderType", ev(r.order_type))
      .add("side", ev(r.side))
      .add("timeInForce", ev(r.time_in_force))
      .add("exchangeOrderId", r.exchange_order_id)
      .add("orderTime", dt(r.order_time))
      .add("updatedTime", dt(r.updated_time))
      .add("size", num(r.size))
      .add("filledSize", num(r.filled_size))
      .add("remainSize", num(r.remain_size))
      .add("price", num(r.price))
      .add("clientOrderId", r.client_order_id)
      .add("status", ev(r.status))
      .add("exchange", ev(r.exchange))
      .add("isReduceOnly", r.is_reduce_only)
      .add("isHedgeMode", r.is_hedge_mode)
      .done();
}

Json to_value(const Order& r) {
  return Obj{}
      .add("exchangeOrderId", r.exchange_order_id)
      .add("clientOrderId", r.client_order_id)
      .add("symbol", opt(r.symbol, [](const std::string& s) { return Value(s); }))
      .add("timeInForce", opt(r.time_in_force, [](TimeInForce t) { return ev(t); }))
      .add("side", opt(r.side, [](OrderSide s) { return ev(s); }))
      .add("orderType", opt(r.order_type, [](OrderType t) { return ev(t); }))
      .add("exchange", ev(r.exchange))
      .add("price", num(r.price))
      .add("quantity", num(r.quantity))
      .add("isReduceOnly", opt(r.is_reduce_only, [](bool b) { return Value(b); }))
      .done();
}

Json to_value(const PositionData& r) { return position_data_value(r); }

Json to_value(const Position& r) {
  return Obj{}.add("long", position_data_value(r.long_)).add("short", position_data_value(r.short_)).done();
}

Json to_value(const ExchangePosition& r) {
  return Obj{}
      .add("symbol", symbol_value(r.symbol))
      .add("quantity", num(r.quantity))
      .add("value", num(r.value))
      .add("entryPrice", num(r.entry_price))
      .add("cumulativeRealizedPnl", opt(r.cumulative_realized_pnl, num))
      .add("unrealizedPnl", num(r.unrealized_pnl))
      .add("liquidationPrice", num(r.liquidation_price))
      .add("positionSide", ev(r.position_side))
      .add("margin", opt(r.margin, [](PositionMargin m) { return ev(m); }))
      .add("initialMargin", num(r.initial_margin))
      .add("leverage", num(r.leverage))
      .add("exchange", ev(r.exchange))
      .done();
}

Json to_value(const Balance& r) {
  return Obj{}
      .add("exchange", ev(r.exchange))
      .add("coin", r.coin)
      .add("walletBalance", num(r.wallet_balance))
      .add("availableBalance", num(r.available_balance))
      .add("initialMargin", opt(r.initial_margin, num))
      .add("marginBalance", opt(r.margin_balance, num))
      .add("maintenanceMargin", opt(r.maintenance_margin, num))
      .done();
}

}  // namespace maranthex::models
