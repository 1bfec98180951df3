#include "maranthex/src/strategy/live_strategy.hpp"

#include <fmt/format.h>

#include "maranthex/src/trader/local_trader.hpp"

namespace maranthex::strategy::live_strategy {

namespace {
using qz_core::utils::make_error;
}  // namespace

LiveStrategy::LiveStrategy(Params params, std::unique_ptr<trader::StatefulTrader> trader,
                           std::shared_ptr<Notification> notification)
    : params_(std::move(params)), trader_(std::move(trader)), notification_(std::move(notification)) {}

std::string LiveStrategy::debug() const {
  return fmt::format("LiveStrategy {{ params: {}, trader: {}, notification: {} }}", params_.debug(),
                     trader_ ? trader_->debug() : "None", notification_ ? "Some(Notification)" : "None");
}

Task<void> LiveStrategy::init() { co_return Expected<void>{}; }

Task<void> LiveStrategy::update(Candle update, Exchange exchange, CurrencyPair symbol) {
  auto r = co_await trader_->update(exchange, std::move(symbol), std::move(update));
  co_return r;
}

Task<void> LiveStrategy::handle_order_update(UnifiedOrderUpdate update) {
  if (auto* local = dynamic_cast<trader::local_trader::LocalTrader*>(trader_.get())) {
    auto r = co_await local->handle_order_update(std::move(update));
    co_return r;
  }
  co_return make_error(kDowncastFailed);
}

Task<OrderResponse> LiveStrategy::market_order(OrderParams params, std::optional<double> take_profit,
                                               std::optional<double> stop_loss) {
  auto r = co_await common::market_order(*this, std::move(params), take_profit, stop_loss);
  co_return r;
}

Task<OrderResponse> LiveStrategy::limit_order(OrderParams params, std::optional<double> take_profit,
                                              std::optional<double> stop_loss) {
  auto r = co_await common::limit_order(*this, std::move(params), take_profit, stop_loss);
  co_return r;
}

Task<OrderResponse> LiveStrategy::stop_order(OrderParams params) {
  auto r = co_await common::stop_order(*this, std::move(params));
  co_return r;
}

Task<OrderResponse> LiveStrategy::open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                                       std::optional<double> limit, std::optional<double> take_profit,
                                       std::optional<double> stop_loss) {
  auto r = co_await common::open(*this, exchange, std::move(symbol), side, quantity, limit, take_profit, stop_loss);
  co_return r;
}

Task<OrderResponse> LiveStrategy::order(OrderParams params) {
  auto r = co_await common::order(*this, std::move(params));
  co_return r;
}

Task<OrderResponse> LiveStrategy::cancel(std::string order_id, Exchange exchange, CurrencyPair symbol) {
  auto r = co_await common::cancel(*this, std::move(order_id), exchange, std::move(symbol));
  co_return r;
}

Task<void> LiveStrategy::close(OrderSide side, Exchange exchange, CurrencyPair symbol, double quantity) {
  auto r = co_await common::close(*this, side, exchange, std::move(symbol), quantity);
  co_return r;
}

Expected<double> LiveStrategy::get_current_price(Exchange exchange, const CurrencyPair& symbol) {
  return common::get_current_price(*this, exchange, symbol);
}

Task<double> LiveStrategy::get_current_available_balance(Exchange exchange, CurrencyPair symbol) {
  auto r = co_await trader_->get_current_available_balance(exchange, std::move(symbol));
  co_return r;
}

Expected<models::Position> LiveStrategy::position(Exchange exchange, const CurrencyPair& symbol) {
  return trader_->position(exchange, symbol);
}

Expected<statistics::Performance> LiveStrategy::write_backtest_result() { return make_error(kNoBacktestResult); }

}  // namespace maranthex::strategy::live_strategy
