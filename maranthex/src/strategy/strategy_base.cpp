/*
 * Holds the trader and the optional notifier and answers the requests that need no strategy
 * parameters. Candles, balance and position go straight to the trader, while orders, cancels and
 * closes go to the shared bodies, which receive this object and come back through its interface.
 * Errors from either path are returned unchanged.
 */
#include "maranthex/src/strategy/strategy_base.hpp"

#include "maranthex/src/trader/local_trader.hpp"

namespace maranthex::strategy {

// Takes sole ownership of the trader, which must not be null: apart from the debug text and the
// order-update cast, the methods dereference it unchecked. A null notifier is fine.
StrategyBase::StrategyBase(std::unique_ptr<trader::StatefulTrader> trader,
                           std::shared_ptr<Notification> notification)
    : trader_(std::move(trader)), notification_(std::move(notification)) {}

std::string StrategyBase::notification_debug() const { return notification_ ? "Some(Notification)" : "None"; }

std::string StrategyBase::trader_debug() const { return trader_ ? trader_->debug() : "None"; }

// Completes with success without touching the trader, so nothing may rely on it for setup.
Task<void> StrategyBase::init() { co_return Expected<void>{}; }

Task<void> StrategyBase::update(Candle update, Exchange exchange, CurrencyPair symbol) {
  auto r = co_await trader_->update(exchange, std::move(symbol), std::move(update));
  co_return r;
}

Task<void> StrategyBase::local_order_update(UnifiedOrderUpdate update, const char* not_local) {
  auto* local = dynamic_cast<trader::local_trader::LocalTrader*>(trader_.get());
  // The cast yields null for any other trader type, and the caller's own text becomes the error,
  // so each strategy can word its refusal.
  if (!local) co_return qz_core::utils::make_error(not_local);
  auto r = co_await local->handle_order_update(std::move(update));
  co_return r;
}

Task<OrderResponse> StrategyBase::market_order(OrderParams params, std::optional<double> take_profit,
                                               std::optional<double> stop_loss) {
  // The shared body takes the strategy by reference, so this object must outlive the returned
  // task; the parameters are moved in.
  return common::market_order(*this, std::move(params), take_profit, stop_loss);
}

Task<OrderResponse> StrategyBase::limit_order(OrderParams params, std::optional<double> take_profit,
                                              std::optional<double> stop_loss) {
  return common::limit_order(*this, std::move(params), take_profit, stop_loss);
}

Task<OrderResponse> StrategyBase::stop_order(OrderParams params) {
  return common::stop_order(*this, std::move(params));
}

Task<OrderResponse> StrategyBase::order(OrderParams params) { return common::order(*this, std::move(params)); }

Task<OrderResponse> StrategyBase::cancel(std::string order_id, Exchange exchange, CurrencyPair symbol) {
  return common::cancel(*this, std::move(order_id), exchange, std::move(symbol));
}

Task<void> StrategyBase::close(OrderSide side, Exchange exchange, CurrencyPair symbol, double quantity) {
  return common::close(*this, side, exchange, std::move(symbol), quantity);
}

Task<double> StrategyBase::get_current_available_balance(Exchange exchange, CurrencyPair symbol) {
  auto r = co_await trader_->get_current_available_balance(exchange, std::move(symbol));
  co_return r;
}

// Answers directly, with no task to await, unlike the balance request above.
Expected<models::Position> StrategyBase::position(Exchange exchange, const CurrencyPair& symbol) {
  return trader_->position(exchange, symbol);
}

}  // namespace maranthex::strategy
