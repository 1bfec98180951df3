// The strategy interface and the bodies both strategies share.
//
// A run owns one strategy: `backtest_strategy::BacktestStrategy` over the simulated trader in
// back-tests, `live_strategy::LiveStrategy` over the exchange trader in live runs. The runtime
// reaches it only through `StatefulStrategy`, from the strategy-request task, one operation at
// a time (awaits included), so the layer takes no locks of its own.
//
// Every order a strategy places goes through `market_order`, `limit_order` or `stop_order`,
// which check the `OrderParams`, build one `OrderRequest` with an extra-parameter map (never
// absent) and hand it to the trader's `place_order`.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "maranthex/src/models/records.hpp"
#include "maranthex/src/strategy/common.hpp"
#include "maranthex/src/trader/mod.hpp"
#include "maranthex/src/trader/performance.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/error.hpp"

namespace maranthex::strategy {

using common::BacktestStrategyParams;
using common::LiveStrategyParams;
using common::OrderParams;
using common::StopParams;
using qz_core::domain::exchanges::entities::CurrencyPair;
using qz_core::domain::exchanges::entities::Exchange;
using qz_core::domain::exchanges::entities::OrderSide;
using qz_core::domain::exchanges::entities::market::UnifiedOrderUpdate;
using qz_core::domain::exchanges::rest_caller::OrderResponse;
using qz_core::utils::Error;
using qz_core::utils::Expected;
template <class T>
using Task = boost::asio::awaitable<Expected<T>>;
// One candle row: column name to text.
using Candle = std::map<std::string, std::string>;

// A notifier a strategy may hold; nothing in the system implements one, so the strategies are
// always built without.
class Notification {
 public:
  virtual ~Notification() = default;
};

class StatefulStrategy {
 public:
  virtual ~StatefulStrategy() = default;
  virtual std::string debug() const = 0;

  // ---- primitives
  // Completes with success at once; called once by the runtime after the build.
  virtual Task<void> init() = 0;
  // Hands one candle row to the trader.
  virtual Task<void> update(Candle update, Exchange exchange, CurrencyPair symbol) = 0;
  virtual Task<void> handle_order_update(UnifiedOrderUpdate update) = 0;
  virtual Task<OrderResponse> market_order(OrderParams params, std::optional<double> take_profit,
                                           std::optional<double> stop_loss) = 0;
  virtual Task<OrderResponse> limit_order(OrderParams params, std::optional<double> take_profit,
                                          std::optional<double> stop_loss) = 0;
  virtual Task<OrderResponse> stop_order(OrderParams params) = 0;

  // ---- requests of a running strategy
  virtual Task<OrderResponse> open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                                   std::optional<double> limit, std::optional<double> take_profit,
                                   std::optional<double> stop_loss) = 0;
  virtual Task<OrderResponse> order(OrderParams params) = 0;
  virtual Task<OrderResponse> cancel(std::string order_id, Exchange exchange, CurrencyPair symbol) = 0;
  // Closes `quantity` of the position with a reduce-only market order on the side opposite to
  // `side`. No position is logged and answered with success; a failed close order is an error.
  virtual Task<void> close(OrderSide side, Exchange exchange, CurrencyPair symbol, double quantity) = 0;
  // The last price of the symbol; an error for a symbol the trader holds no market data for.
  virtual Expected<double> get_current_price(Exchange exchange, const CurrencyPair& symbol) = 0;
  virtual Task<double> get_current_available_balance(Exchange exchange, CurrencyPair symbol) = 0;
  virtual Expected<models::Position> position(Exchange exchange, const CurrencyPair& symbol) = 0;
  virtual Expected<statistics::Performance> write_backtest_result() = 0;

  // ---- the owned trader
  virtual const trader::StatefulTrader& trader() const = 0;
  virtual trader::StatefulTrader& trader_mut() = 0;
};

// ---- Typed-state builder -----------------------------------------------------------------------
//
//   auto s = BacktestStrategy::builder().params(p).trader(std::move(t)).build();
//
// `build` exists only once parameters and trader are set; it checks nothing and cannot fail.

struct NoParams {};
struct NoNotification {};
struct NoTrader {};
template <class P>
struct SetParams {
  P value;
};
struct SetNotification {
  std::shared_ptr<Notification> value;
};
using SetTrader = std::unique_ptr<trader::StatefulTrader>;

template <class S, class P = NoParams, class N = NoNotification, class T = NoTrader>
class StrategyBuilder {
 public:
  StrategyBuilder() = default;
  StrategyBuilder(P p, N n, T t) : p_(std::move(p)), n_(std::move(n)), t_(std::move(t)) {}

  auto params(typename S::Params value) &&
    requires std::is_same_v<P, NoParams>
  {
    using Next = SetParams<typename S::Params>;
    return StrategyBuilder<S, Next, N, T>(Next{std::move(value)}, std::move(n_), std::move(t_));
  }
  auto notification(std::shared_ptr<Notification> value) &&
    requires std::is_same_v<N, NoNotification>
  {
    return StrategyBuilder<S, P, SetNotification, T>(std::move(p_), SetNotification{std::move(value)},
                                                     std::move(t_));
  }
  auto trader(std::unique_ptr<trader::StatefulTrader> value) &&
    requires std::is_same_v<T, NoTrader>
  {
    return StrategyBuilder<S, P, N, SetTrader>(std::move(p_), std::move(n_), std::move(value));
  }
  S build() &&
    requires(!std::is_same_v<P, NoParams> && !std::is_same_v<T, NoTrader>)
  {
    std::shared_ptr<Notification> n;
    if constexpr (std::is_same_v<N, SetNotification>) n = std::move(n_.value);
    return S(std::move(p_.value), std::move(t_), std::move(n));
  }

 private:
  P p_{};
  N n_{};
  T t_{};
};

}  // namespace maranthex::strategy

// ---- The bodies both strategies share ------------------------------------------------------------
//
// Each receives the strategy itself and reaches its trader only through `trader`/`trader_mut`
// and the other operations only through the interface (`close` places its order through the
// strategy's own `market_order`).
namespace maranthex::strategy::common {

using strategy::Candle;
using strategy::StatefulStrategy;
using strategy::Task;
using qz_core::domain::exchanges::rest_caller::OrderResponse;

// Error texts of the layer.
inline constexpr const char* kLimitNotNoneMarket = "Limit price must be None for market orders";
inline constexpr const char* kStopNotNoneMarket = "Stop price must be None for market orders";
inline constexpr const char* kLimitRequired = "Limit price must be specified for limit orders";
inline constexpr const char* kStopNotNoneLimit = "Stop price must be None for limit orders";
inline constexpr const char* kStopRequired = "Stop params must be specified for stop orders";
inline constexpr const char* kNoPosition = "Attempted call to strategy.close() with no position to close.";
inline constexpr const char* kUnknownOrderPool =
    "[Runtime: StrategyOrder] Failed to retrieve order pool due to unrecognized symbol";

// The extra parameters of market and limit orders: "market_price", then "takeProfit" /
// "stopLoss" with one "tpslMode" = "Partial" when either is given. Prices are written as the
// shortest decimal text without an exponent ("25000", "0.0000001").
std::map<std::string, std::string> order_extra_params(const OrderParams& params, std::optional<double> take_profit,
                                                      std::optional<double> stop_loss);

// Refuses an order, before anything is placed, whose quantity, limit, stop trigger, market
// price, take-profit or stop-loss is no finite number, whose prices are at or below zero, or
// whose quantity has no finite value at one of its prices ("The quantity is invalid: inf", "The
// tp price is invalid: NaN", "The price is invalid: -100.0", ...: `entities::order::check_finite`,
// `check_price`). Every order of the layer goes through it.
Expected<void> check_values(const OrderParams& params, std::optional<double> take_profit,
                            std::optional<double> stop_loss);

// `more` extra parameters go into the request besides the kind's own (the simulated trader's
// binding of exits to their opening order).
using ExtraParams = std::map<std::string, std::string>;
Task<OrderResponse> market_order(StatefulStrategy& s, OrderParams params, std::optional<double> take_profit,
                                 std::optional<double> stop_loss, ExtraParams more = {});
Task<OrderResponse> limit_order(StatefulStrategy& s, OrderParams params, std::optional<double> take_profit,
                                std::optional<double> stop_loss, ExtraParams more = {});
Task<OrderResponse> stop_order(StatefulStrategy& s, OrderParams params, ExtraParams more = {});
// Places one order of the kind its record names; a resting limit order that is not
// reduce-only is recorded in the trader state's active-order list.
Task<OrderResponse> order(StatefulStrategy& s, OrderParams params, ExtraParams more = {});
// A task that completes with `error` at once.
Task<OrderResponse> refused(Error error);
// Opens with take-profit and stop-loss sent along with the opening order.
Task<OrderResponse> open(StatefulStrategy& s, Exchange exchange, CurrencyPair symbol, OrderSide side,
                         double quantity, std::optional<double> limit, std::optional<double> take_profit,
                         std::optional<double> stop_loss);
// Cancels by client order id.
Task<OrderResponse> cancel(StatefulStrategy& s, std::string order_id, Exchange exchange, CurrencyPair symbol);
Task<void> close(StatefulStrategy& s, OrderSide side, Exchange exchange, CurrencyPair symbol, double quantity);
// The symbol's last price in the trader's state for `exchange`.
Expected<double> get_current_price(StatefulStrategy& s, Exchange exchange, const CurrencyPair& symbol);

// The last price of the symbol in a trader state. A symbol the state has no market of
// (`trader::common::no_candle_topic`) and one before its first candle
// (`trader::common::no_candle_yet`) have none: an invalid order's refusal.
Expected<double> last_price(const trader::TraderState& state, const CurrencyPair& symbol);

}  // namespace maranthex::strategy::common
