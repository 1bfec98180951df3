// The back-test strategy: the strategy of a back-test run, over the simulated trader.
//
// It differs from the live strategy in `open` (take-profit and stop-loss become two reduce-only
// orders of their own), in reading prices from the simulated trader's one state, and in
// producing the run's result.
#pragma once

#include <optional>
#include <string>

#include "maranthex/src/strategy/strategy_base.hpp"

namespace maranthex::strategy::backtest_strategy {

class BacktestStrategy final : public ParamsStrategy<BacktestStrategy, BacktestStrategyParams> {
 public:
  using ParamsStrategy::ParamsStrategy;

  // BacktestStrategy { params: ..., notification: None, trader: ... }
  std::string debug() const override;

  // The simulated trader's own handling; an error when the trader is not the simulated one.
  Task<void> handle_order_update(UnifiedOrderUpdate update) override;

  // The opening order, then (each when given, once the opening order is placed) a reduce-only
  // limit order at the take-profit price and a reduce-only stop order triggered at the
  // stop-loss price, both on the opposite side and bound to the opening order (the simulated
  // trader's exits); completes with the opening order's result, or fails with the opening
  // order's error, or with an exit's (after taking back what was placed).
  Task<OrderResponse> open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                           std::optional<double> limit, std::optional<double> take_profit,
                           std::optional<double> stop_loss) override;
  // The symbol's last price in the simulated trader's state; `exchange` is not used.
  Expected<double> get_current_price(Exchange exchange, const CurrencyPair& symbol) override;
  // The trader's performance record with the current trade list of every symbol of the run;
  // the trader's own record is left as it is.
  Expected<statistics::Performance> write_backtest_result() override;
};

}  // namespace maranthex::strategy::backtest_strategy

namespace maranthex::strategy {
using backtest_strategy::BacktestStrategy;
}
