// The back-test strategy: the strategy of a back-test run, over the simulated trader.
//
// It differs from the live strategy in `open` (take-profit and stop-loss become two reduce-only
// orders of their own), in reading prices from the simulated trader's one state, and in
// producing the run's result.
#pragma once

#include <memory>
#include <string>

#include "maranthex/src/strategy/mod.hpp"

namespace maranthex::strategy::backtest_strategy {

class BacktestStrategy final : public StatefulStrategy {
 public:
  using Params = BacktestStrategyParams;

  BacktestStrategy(Params params, std::unique_ptr<trader::StatefulTrader> trader,
                   std::shared_ptr<Notification> notification = nullptr);

  static StrategyBuilder<BacktestStrategy> builder() { return {}; }

  // BacktestStrategy { params: ..., notification: None, trader: ... }
  std::string debug() const override;

  Task<void> init() override;
  Task<void> update(Candle update, Exchange exchange, CurrencyPair symbol) override;
  Task<void> handle_order_update(UnifiedOrderUpdate update) override;
  Task<OrderResponse> market_order(OrderParams params, std::optional<double> take_profit,
                                   std::optional<double> stop_loss) override;
  Task<OrderResponse> limit_order(OrderParams params, std::optional<double> take_profit,
                                  std::optional<double> stop_loss) override;
  Task<OrderResponse> stop_order(OrderParams params) override;

  // The opening order, then (each when given, whatever became of the opening order) a
  // reduce-only limit order at the take-profit price and a reduce-only stop order triggered at
  // the stop-loss price, both on the opposite side; completes with the opening order's result.
  Task<OrderResponse> open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                           std::optional<double> limit, std::optional<double> take_profit,
                           std::optional<double> stop_loss) override;
  Task<OrderResponse> order(OrderParams params) override;
  Task<OrderResponse> cancel(std::string order_id, Exchange exchange, CurrencyPair symbol) override;
  Task<void> close(OrderSide side, Exchange exchange, CurrencyPair symbol, double quantity) override;
  // The symbol's last price in the simulated trader's state; `exchange` is not used.
  Expected<double> get_current_price(Exchange exchange, const CurrencyPair& symbol) override;
  Task<double> get_current_available_balance(Exchange exchange, CurrencyPair symbol) override;
  Expected<models::Position> position(Exchange exchange, const CurrencyPair& symbol) override;
  // The trader's performance record with the current trade list of every symbol of the run;
  // the trader's own record is left as it is.
  Expected<statistics::Performance> write_backtest_result() override;

  const trader::StatefulTrader& trader() const override { return *trader_; }
  trader::StatefulTrader& trader_mut() override { return *trader_; }

  const Params& params() const { return params_; }
  const std::shared_ptr<Notification>& notification() const { return notification_; }

 private:
  Params params_;
  std::unique_ptr<trader::StatefulTrader> trader_;
  std::shared_ptr<Notification> notification_;
};

}  // namespace maranthex::strategy::backtest_strategy

namespace maranthex::strategy {
using backtest_strategy::BacktestStrategy;
}
