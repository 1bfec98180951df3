// Conversions of the traders' own records (trade, active order, back-test performance) into
// the data model's records. They are templates over the trader's record types so that this
// component does not depend on the trader, which depends on it; the trader records need the
// fields named below, with the engine's order side.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "maranthex/src/models/convert_enums.hpp"
#include "maranthex/src/models/records.hpp"

namespace maranthex::models {

namespace detail {
inline std::int64_t as_millis(std::int64_t ms) { return ms; }
inline std::int64_t as_millis(const DateTime& t) { return t.millis(); }
template <class Rep, class Period>
std::int64_t as_millis(std::chrono::duration<Rep, Period> d) {
  return std::chrono::floor<std::chrono::milliseconds>(d).count();
}
template <class Clock, class Dur>
std::int64_t as_millis(std::chrono::time_point<Clock, Dur> t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
template <class Trade>
bool closes(const Trade& t) {
  using Type = std::remove_cvref_t<decltype(t.trade_type)>;
  if constexpr (requires { Type::Close; }) return t.trade_type == Type::Close;
  return false;
}
}  // namespace detail

// A trade: quantity, side, entry price, entry time (epoch milliseconds) and whether it closed
// (its trade type Close).
template <class EngineTrade>
OpenedTrade opened_trade_from(const EngineTrade& t) {
  return OpenedTrade{t.quantity, from_engine(t.side), t.entry_price, detail::as_millis(t.entry_time),
                     detail::closes(t)};
}

template <class EngineParams>
ActiveOrderParams active_order_params_from(const EngineParams& p) {
  return ActiveOrderParams{p.quantity, p.take_profit, p.stop_loss, from_engine(p.side)};
}

template <class EngineActiveOrder>
ActiveOrder active_order_from(const EngineActiveOrder& o) {
  return ActiveOrder{active_order_params_from(o.params), std::string(o.client_order_id)};
}

template <class EngineActiveOrder>
std::vector<ActiveOrder> active_orders_from(const std::vector<EngineActiveOrder>& list) {
  std::vector<ActiveOrder> out;
  out.reserve(list.size());
  for (const auto& o : list) out.push_back(active_order_from(o));
  return out;
}

// The back-test result: per pair (key: base text followed by quote text) its trades in
// recorded order; a later pair with the same key replaces an earlier one. The run's position
// mode and starting capital go with it for its summary.
template <class EnginePerformance>
Performance performance_from(const EnginePerformance& p, bool hedge_mode = false,
                             std::optional<double> initial_capital = std::nullopt) {
  Performance out;
  out.hedge_mode = hedge_mode;
  out.initial_capital = initial_capital;
  for (const auto& [pair, trades] : p.trades) {
    std::vector<OpenedTrade> list;
    list.reserve(trades.size());
    for (const auto& t : trades) list.push_back(opened_trade_from(t));
    out.trades.insert_or_assign(pair.base + pair.quote, std::move(list));
  }
  return out;
}

}  // namespace maranthex::models
