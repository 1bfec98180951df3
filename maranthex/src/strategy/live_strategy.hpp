// The live strategy: the strategy of live and live-testnet runs, over the exchange trader (it
// also works over the simulated trader).
//
// Its `open` sends take-profit and stop-loss along with the opening order as the extra
// parameters "takeProfit", "stopLoss" and "tpslMode".
#pragma once

#include <optional>
#include <string>

#include "maranthex/src/strategy/strategy_base.hpp"

namespace maranthex::strategy::live_strategy {

inline constexpr const char* kDowncastFailed =
    "Failed to handle order update: unable to downcast dyn StatefulTrader to either LocalTrader or ExchangeTrader";
inline constexpr const char* kNoBacktestResult = "Backtest performance is not supported in LiveTrade";

class LiveStrategy final : public ParamsStrategy<LiveStrategy, LiveStrategyParams> {
 public:
  using ParamsStrategy::ParamsStrategy;

  // LiveStrategy { params: ..., trader: ..., notification: None }
  std::string debug() const override;

  // The exchange trader's or the simulated trader's own handling; for any other trader an error.
  Task<void> handle_order_update(UnifiedOrderUpdate update) override;

  Task<OrderResponse> open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                           std::optional<double> limit, std::optional<double> take_profit,
                           std::optional<double> stop_loss) override;
  Expected<double> get_current_price(Exchange exchange, const CurrencyPair& symbol) override;
  // Live runs have no back-test result: always the error "Backtest performance is not
  // supported in LiveTrade".
  Expected<statistics::Performance> write_backtest_result() override;
};

}  // namespace maranthex::strategy::live_strategy

namespace maranthex::strategy {
using live_strategy::LiveStrategy;
}
