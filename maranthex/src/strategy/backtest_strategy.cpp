#include "maranthex/src/strategy/backtest_strategy.hpp"

#include <fmt/format.h>

#include "maranthex/src/trader/local_trader.hpp"

namespace maranthex::strategy::backtest_strategy {

namespace {
using qz_core::utils::make_error;
using qz_core::domain::exchanges::entities::Direction;
}  // namespace

BacktestStrategy::BacktestStrategy(Params params, std::unique_ptr<trader::StatefulTrader> trader,
                                   std::shared_ptr<Notification> notification)
    : params_(std::move(params)), trader_(std::move(trader)), notification_(std::move(notification)) {}

std::string BacktestStrategy::debug() const {
  return fmt::format("BacktestStrategy {{ params: {}, notification: {}, trader: {} }}", params_.debug(),
                     notification_ ? "Some(Notification)" : "None", trader_ ? trader_->debug() : "None");
}

Task<void> BacktestStrategy::init() { co_return Expected<void>{}; }

Task<void> BacktestStrategy::update(Candle update, Exchange exchange, CurrencyPair symbol) {
  auto r = co_await trader_->update(exchange, std::move(symbol), std::move(update));
  co_return r;
}

Task<void> BacktestStrategy::handle_order_update(UnifiedOrderUpdate update) {
  auto* local = dynamic_cast<trader::local_trader::LocalTrader*>(trader_.get());
  if (!local) co_return make_error("BacktestStrategy must hold a LocalTrader");
  auto r = co_await local->handle_order_update(std::move(update));
  co_return r;
}

Task<OrderResponse> BacktestStrategy::market_order(OrderParams params, std::optional<double> take_profit,
                                                   std::optional<double> stop_loss) {
  auto r = co_await common::market_order(*this, std::move(params), take_profit, stop_loss);
  co_return r;
}

Task<OrderResponse> BacktestStrategy::limit_order(OrderParams params, std::optional<double> take_profit,
                                                  std::optional<double> stop_loss) {
  auto r = co_await common::limit_order(*this, std::move(params), take_profit, stop_loss);
  co_return r;
}

Task<OrderResponse> BacktestStrategy::stop_order(OrderParams params) {
  auto r = co_await common::stop_order(*this, std::move(params));
  co_return r;
}

Task<OrderResponse> BacktestStrategy::open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                                           std::optional<double> limit, std::optional<double> take_profit,
                                           std::optional<double> stop_loss) {
  OrderParams opening;
  opening.side = side;
  opening.quantity = quantity;
  opening.limit = limit;
  opening.reduce = false;
  opening.symbol = symbol;
  opening.exchange = exchange;
  auto result = co_await common::order(*this, std::move(opening));

  if (take_profit) {
    OrderParams tp;
    tp.side = common::opposite(side);
    tp.quantity = quantity;
    tp.limit = *take_profit;
    tp.reduce = true;
    tp.symbol = symbol;
    tp.exchange = exchange;
    auto dropped = co_await common::order(*this, std::move(tp));
    (void)dropped;
  }
  if (stop_loss) {
    OrderParams sl;
    sl.side = common::opposite(side);
    sl.quantity = quantity;
    StopParams stop;
    stop.trigger_price = *stop_loss;
    // The direction follows the opening side, not the exit side.
    stop.trigger_direction = side == OrderSide::Buy ? Direction::Up : Direction::Down;
    sl.stop = stop;
    sl.reduce = true;
    sl.symbol = symbol;
    sl.exchange = exchange;
    auto dropped = co_await common::order(*this, std::move(sl));
    (void)dropped;
  }
  co_return result;
}

Task<OrderResponse> BacktestStrategy::order(OrderParams params) {
  auto r = co_await common::order(*this, std::move(params));
  co_return r;
}

Task<OrderResponse> BacktestStrategy::cancel(std::string order_id, Exchange exchange, CurrencyPair symbol) {
  auto r = co_await common::cancel(*this, std::move(order_id), exchange, std::move(symbol));
  co_return r;
}

Task<void> BacktestStrategy::close(OrderSide side, Exchange exchange, CurrencyPair symbol, double quantity) {
  auto r = co_await common::close(*this, side, exchange, std::move(symbol), quantity);
  co_return r;
}

Expected<double> BacktestStrategy::get_current_price(Exchange exchange, const CurrencyPair& symbol) {
  return common::last_price(trader_->state(exchange), symbol, common::kUnknownPriceSymbol);
}

Task<double> BacktestStrategy::get_current_available_balance(Exchange exchange, CurrencyPair symbol) {
  auto r = co_await trader_->get_current_available_balance(exchange, std::move(symbol));
  co_return r;
}

Expected<models::Position> BacktestStrategy::position(Exchange exchange, const CurrencyPair& symbol) {
  return trader_->position(exchange, symbol);
}

Expected<statistics::Performance> BacktestStrategy::write_backtest_result() {
  auto parts = trader_->local_states();
  if (!parts) return make_error("BacktestStrategy must hold a LocalTrader");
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
