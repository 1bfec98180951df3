// What the back-test and the live strategy have in common: both own the trader (and,
// optionally, a notifier) and pass every request they answer alike to the shared bodies in
// `common`. Each strategy adds its parameters and the operations it answers its own way.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "maranthex/src/strategy/mod.hpp"

namespace maranthex::strategy {

class StrategyBase : public StatefulStrategy {
 public:
  Task<void> init() override;
  Task<void> update(Candle update, Exchange exchange, CurrencyPair symbol) override;
  Task<OrderResponse> market_order(OrderParams params, std::optional<double> take_profit,
                                   std::optional<double> stop_loss) override;
  Task<OrderResponse> limit_order(OrderParams params, std::optional<double> take_profit,
                                  std::optional<double> stop_loss) override;
  Task<OrderResponse> stop_order(OrderParams params) override;

  Task<OrderResponse> order(OrderParams params) override;
  Task<OrderResponse> cancel(std::string order_id, Exchange exchange, CurrencyPair symbol) override;
  Task<void> close(OrderSide side, Exchange exchange, CurrencyPair symbol, double quantity) override;
  Task<double> get_current_available_balance(Exchange exchange, CurrencyPair symbol) override;
  Expected<models::Position> position(Exchange exchange, const CurrencyPair& symbol) override;

  const trader::StatefulTrader& trader() const override { return *trader_; }
  trader::StatefulTrader& trader_mut() override { return *trader_; }

  const std::shared_ptr<Notification>& notification() const { return notification_; }

 protected:
  StrategyBase(std::unique_ptr<trader::StatefulTrader> trader, std::shared_ptr<Notification> notification);

  // The simulated trader's own handling of an order update; `not_local` is the error for any
  // other trader.
  Task<void> local_order_update(UnifiedOrderUpdate update, const char* not_local);

  // The debug texts of the owned parts: "Some(Notification)" or "None", the trader's own text
  // or "None".
  std::string notification_debug() const;
  std::string trader_debug() const;

  std::unique_ptr<trader::StatefulTrader> trader_;
  std::shared_ptr<Notification> notification_;
};

// The shared base with the strategy's own parameters; `S` is the strategy itself (its builder
// builds an S).
template <class S, class P>
class ParamsStrategy : public StrategyBase {
 public:
  using Params = P;

  ParamsStrategy(Params params, std::unique_ptr<trader::StatefulTrader> trader,
                 std::shared_ptr<Notification> notification = nullptr)
      : StrategyBase(std::move(trader), std::move(notification)), params_(std::move(params)) {}

  static StrategyBuilder<S> builder() { return {}; }

  const Params& params() const { return params_; }

 protected:
  Params params_;
};

}  // namespace maranthex::strategy
