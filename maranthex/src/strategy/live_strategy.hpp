// The live strategy: the strategy of live and live-testnet runs, over the exchange trader (it
// also works over the simulated trader).
//
// Its `open` sends take-profit and stop-loss along with the opening order as the extra
// parameters "takeProfit", "stopLoss" and "tpslMode".
#pragma once

#include <memory>
#include <string>

#include "maranthex/src/strategy/mod.hpp"

namespace maranthex::strategy::live_strategy {

inline constexpr const char* kDowncastFailed =
    "Failed to handle order update: unable to downcast dyn StatefulTrader to either LocalTrader or ExchangeTrader";
inline constexpr const char* kNoBacktestResult = "Backtest performance is not supported in LiveTrade";

class LiveStrategy final : public StatefulStrategy {
 public:
  using Params = LiveStrategyParams;

  LiveStrategy(Params params, std::unique_ptr<trader::StatefulTrader> trader,
               std::shared_ptr<Notification> notification = nullptr);

  static StrategyBuilder<LiveStrategy> builder() { return {}; }

  // LiveStrategy { params: ..., trader: ..., notification: None }
  std::string debug() const override;

  Task<void> init() override;
  Task<void> update(Candle update, Exchange exchange, CurrencyPair symbol) override;
  // The simulated trader's own handling; for any other trader an error.
  Task<void> handle_order_update(UnifiedOrderUpdate update) override;
  Task<OrderResponse> market_order(OrderParams params, std::optional<double> take_profit,
                                   std::optional<double> stop_loss) override;
  Task<OrderResponse> limit_order(OrderParams params, std::optional<double> take_profit,
                                  std::optional<double> stop_loss) override;
  Task<OrderResponse> stop_order(OrderParams params) override;

  Task<OrderResponse> open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                           std::optional<double> limit, std::optional<double> take_profit,
                           std::optional<double> stop_loss) override;
  Task<OrderResponse> order(OrderParams params) override;
  Task<OrderResponse> cancel(std::string order_id, Exchange exchange, CurrencyPair symbol) override;
  Task<void> close(OrderSide side, Exchange exchange, CurrencyPair symbol, double quantity) override;
  Expected<double> get_current_price(Exchange exchange, const CurrencyPair& symbol) override;
  Task<double> get_current_available_balance(Exchange exchange, CurrencyPair symbol) override;
  Expected<models::Position> position(Exchange exchange, const CurrencyPair& symbol) override;
  // Live runs have no back-test result: always the error "Backtest performance is not
  // supported in LiveTrade".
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

}  // namespace maranthex::strategy::live_strategy

namespace maranthex::strategy {
using live_strategy::LiveStrategy;
}
