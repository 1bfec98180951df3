/*
 * Answers the operations in which a live run differs and leaves the rest to the base class. Order
 * updates are routed by the trader's concrete type, found at run time, while opening and price
 * lookups go to the shared bodies with this strategy as their argument. A request for a back-test
 * result gets a fixed error.
 */
#include "maranthex/src/strategy/live_strategy.hpp"

#include <fmt/format.h>

#include "maranthex/src/trader/exchange_trader.hpp"

namespace maranthex::strategy::live_strategy {

std::string LiveStrategy::debug() const {
  return fmt::format("LiveStrategy {{ params: {}, trader: {}, notification: {} }}", params_.debug(), trader_debug(),
                     notification_debug());
}

Task<void> LiveStrategy::handle_order_update(UnifiedOrderUpdate update) {
  if (auto* exchange = dynamic_cast<trader::exchange_trader::ExchangeTrader*>(trader_.get())) {
    auto r = co_await exchange->handle_order_update(std::move(update));
    co_return r;
  }
  // Reached when the first cast fails; the base then tries the simulated trader and answers with
  // kDowncastFailed if that cast fails too.
  auto r = co_await local_order_update(std::move(update), kDowncastFailed);
  co_return r;
}

Task<OrderResponse> LiveStrategy::open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                                       std::optional<double> limit, std::optional<double> take_profit,
                                       std::optional<double> stop_loss) {
  auto r = co_await common::open(*this, exchange, std::move(symbol), side, quantity, limit, take_profit, stop_loss);
  co_return r;
}

Expected<double> LiveStrategy::get_current_price(Exchange exchange, const CurrencyPair& symbol) {
  return common::get_current_price(*this, exchange, symbol);
}

Expected<statistics::Performance> LiveStrategy::write_backtest_result() {
  return qz_core::utils::make_error(kNoBacktestResult);
}

}  // namespace maranthex::strategy::live_strategy
