#include "maranthex/src/strategy/backtest_strategy.hpp"

#include <fmt/format.h>

namespace maranthex::strategy::backtest_strategy {

namespace {
using qz_core::utils::make_error;
using qz_core::domain::exchanges::entities::Direction;

constexpr const char* kNotLocal = "BacktestStrategy must hold a LocalTrader";
}  // namespace

std::string BacktestStrategy::debug() const {
  return fmt::format("BacktestStrategy {{ params: {}, notification: {}, trader: {} }}", params_.debug(),
                     notification_debug(), trader_debug());
}

Task<void> BacktestStrategy::handle_order_update(UnifiedOrderUpdate update) {
  auto r = co_await local_order_update(std::move(update), kNotLocal);
  co_return r;
}

namespace {

// The opening order, then each exit order given (whatever became of the opening order).
Task<OrderResponse> open_with_exits(BacktestStrategy& s, OrderParams opening, std::optional<double> take_profit,
                                    std::optional<double> stop_loss) {
  const OrderSide side = opening.side;
  auto result = co_await common::order(s, opening);

  // Both exit orders: the opening quantity on the opposite side, reduce-only.
  OrderParams exit = std::move(opening);
  exit.side = common::opposite(side);
  exit.limit = std::nullopt;
  exit.reduce = true;
  if (take_profit) {
    OrderParams tp = exit;
    tp.limit = *take_profit;
    auto dropped = co_await common::order(s, std::move(tp));
    (void)dropped;
  }
  if (stop_loss) {
    OrderParams sl = exit;
    StopParams stop;
    stop.trigger_price = *stop_loss;
    // The direction follows the opening side, not the exit side.
    stop.trigger_direction = side == OrderSide::Buy ? Direction::Up : Direction::Down;
    sl.stop = stop;
    auto dropped = co_await common::order(s, std::move(sl));
    (void)dropped;
  }
  co_return result;
}

}  // namespace

Task<OrderResponse> BacktestStrategy::open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                                           std::optional<double> limit, std::optional<double> take_profit,
                                           std::optional<double> stop_loss) {
  OrderParams opening;
  opening.side = side;
  opening.quantity = quantity;
  opening.limit = limit;
  opening.reduce = false;
  opening.symbol = std::move(symbol);
  opening.exchange = exchange;
  // The exit orders follow the opening one whatever becomes of it: their prices are checked
  // with it, before anything is placed.
  if (auto ok = common::check_values(opening, take_profit, stop_loss); !ok)
    return common::refused(std::move(ok.error()));
  // Without exit orders the opening order's task is the answer itself.
  if (!take_profit && !stop_loss) return common::order(*this, std::move(opening));
  return open_with_exits(*this, std::move(opening), take_profit, stop_loss);
}

Expected<double> BacktestStrategy::get_current_price(Exchange exchange, const CurrencyPair& symbol) {
  return common::last_price(trader_->state(exchange), symbol, common::kUnknownPriceSymbol);
}

Expected<statistics::Performance> BacktestStrategy::write_backtest_result() {
  auto parts = trader_->local_states();
  if (!parts) return make_error(kNotLocal);
  statistics::Performance result;
  result.trades = parts->performance.trades;
  for (const auto& symbol : parts->state.symbols) {
    auto it = parts->state.trades.find(symbol);
    if (it == parts->state.trades.end()) return make_error("init on startup");
    result.trades.insert_or_assign(symbol, it->second);
  }
  return result;
}

}  // namespace maranthex::strategy::backtest_strategy
