// The trader interfaces and the state every trader keeps.
//
// Strategies reach a trader through `StatefulTrader` (which is a `Trader`): the simulated
// `local_trader::LocalTrader` in back-tests, the exchange trader in live runs. `HEDGE_MODE`
// is the one process-wide mode flag, written by run construction and only read afterwards.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include "maranthex/src/models/records.hpp"
#include "maranthex/src/trader/active_order.hpp"
#include "maranthex/src/trader/market/market.hpp"
#include "maranthex/src/trader/ordered_map.hpp"
#include "maranthex/src/trader/trade.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/sync/broadcast.hpp"

namespace maranthex::statistics {
class Performance;
}

namespace maranthex::trader {

namespace entities = qz_core::domain::exchanges::entities;
namespace broadcast = qz_core::utils::sync::broadcast;
using entities::CurrencyPair;
using entities::Exchange;
using entities::market::UnifiedOrderUpdate;
using entities::market::UnifiedSymbolInfo;
using entities::order::CancelOrderRequest;
using entities::order::ClientOrderId;
using entities::order::OrderRequest;
using entities::order::OrderSide;
using entities::order::OrderStatus;
using qz_core::domain::exchanges::rest_caller::OrderResponse;
using qz_core::utils::Error;
using qz_core::utils::Expected;
using DateTime = qz_core::utils::time::DateTime;
using Candle = market::Candle;

// True: hedge mode (a long and a short position side by side per symbol); false: one-way mode.
extern std::atomic<bool> HEDGE_MODE;
inline bool hedge_mode() { return HEDGE_MODE.load(std::memory_order_relaxed); }

// The resting orders strategies track, shared with the active-order snapshot task: by client
// order id, in the order they were added, so that finding or removing one costs the same
// however many rest.
struct SharedActiveOrders {
  mutable std::shared_mutex mutex;
  OrderedMap<std::string, ActiveOrder> orders;

  // Adds `order` at the end (in place of an earlier one of its id). The caller holds the lock.
  void add(ActiveOrder order) {
    std::string id = order.client_order_id;
    orders.insert_or_assign(std::move(id), std::move(order));
  }
  std::vector<ActiveOrder> snapshot() const {
    std::shared_lock lock(mutex);
    std::vector<ActiveOrder> out;
    out.reserve(orders.size());
    for (const auto& [id, order] : orders) out.push_back(order);
    return out;
  }
};

// Incrementally netted trades of one symbol (see TraderState::net).
struct NettingCache {
  trade::Netting netting{false};
  Trade last{};
};

// What each order of a live account has filled so far, as its updates tell it: an update carries
// the order's whole filled quantity and the average price of it, so a fill is what it adds to the
// one told before, at the price of that part. The same state may come twice (a push, then a
// resync's read of the order): told again, or an older state after it, it adds nothing. The last
// `kKept` orders seen are kept (ten megabytes at most).
class OrderFills {
 public:
  static constexpr std::size_t kKept = 131072;
  struct Part {
    double quantity = 0.0;
    double price = 0.0;
  };
  // What order `id` has filled since its last update, having filled `filled` in all at the
  // average `average`: nothing when none, or for an older state.
  Part add(const std::string& id, double filled, double average);

 private:
  struct Entry {
    double filled = 0.0;
    double average = 0.0;
  };
  std::map<std::string, Entry> orders_;
  std::deque<std::string> seen_;  // the ids, oldest first
};

struct TraderState {
  boost::uuids::uuid bot_id{};
  std::optional<double> initial_capital;
  std::map<CurrencyPair, UnifiedSymbolInfo> symbol_info;
  std::vector<CurrencyPair> symbols;
  // The balance after every candle: grows by one entry per candle, without moving the earlier ones.
  std::deque<statistics::ValueWithTime<double>> available_balances;
  std::map<CurrencyPair, std::vector<Trade>> trades;
  std::map<CurrencyPair, MarketData> market;
  std::shared_ptr<SharedActiveOrders> active_orders = std::make_shared<SharedActiveOrders>();
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> _tp_sl_orders;
  OrderFills order_fills;  // a live account's orders (the simulated trader keeps its own pools)

  std::string debug() const;

  // condense_trades of the symbol's trade list (absent for no trades or an unknown symbol).
  // Appending trades in time order keeps this incremental; any other change of the list is
  // detected and the list is folded again from the start.
  std::optional<std::vector<Trade>> net(const CurrencyPair& symbol) const;
  // The fold behind `net`, whose legs are net's trades (absent where net is).
  std::optional<trade::Netting> netting(const CurrencyPair& symbol) const;
  // `netting` with the symbol's trade list already found.
  std::optional<trade::Netting> netting(const CurrencyPair& symbol, const std::vector<Trade>& list) const;

 private:
  mutable std::map<CurrencyPair, NettingCache> netting_cache_;
};

// ---- Order pools ---------------------------------------------------------------------------

enum class OrderPhase : std::uint8_t {
  OpenCreated,
  OpenPartiallyFilled,
  OpenFilled,
  CloseCreated,
  ClosePartiallyFilled,
  CloseFilled,
};
std::string_view to_string(OrderPhase p);

// One order-pool entry. `filled` is the cumulative filled quantity (remaining = quantity -
// filled); `reserved` is the balance the order still holds back (opening orders reserve their
// value at registration and release it as they fill or when cancelled). An exit (take-profit or
// stop-loss) placed with an opening order names that order in `exit_of`; the opening order has
// `has_exits`. `placed_at` is the moment the order was placed (the `order_time` of its
// updates); `created_at` starts there and moves to the moment a stop order fires. `seq` is the
// order's place in the order of placement on its trader (0: none given).
struct OrderState {
  OrderPhase phase = OrderPhase::OpenCreated;
  OrderRequest associated_order_param;
  DateTime created_at{};
  DateTime placed_at{};
  std::vector<Trade> trades;
  double filled = 0.0;
  double reserved = 0.0;
  std::string exit_of;
  bool has_exits = false;
  std::uint64_t seq = 0;

  bool is_open() const {
    return phase == OrderPhase::OpenCreated || phase == OrderPhase::OpenPartiallyFilled ||
           phase == OrderPhase::OpenFilled;
  }
  bool is_filled() const { return phase == OrderPhase::OpenFilled || phase == OrderPhase::CloseFilled; }
  std::string debug() const;
};

using OrderPool = OrderedMap<std::string, OrderState>;
using OrderPools = std::map<CurrencyPair, OrderPool>;

// A stop order waiting for its trigger (`stop_price`, in the direction of its order type), with
// the market price when it was placed (`reference_price`).
struct StopOrder {
  ClientOrderId client_order_id;
  OrderRequest request;
  double execution_price = 0.0;
  double stop_price = 0.0;
  double reference_price = 0.0;
  DateTime created_at{};

  std::string debug() const;
};
// Per symbol, by client order id, in placement order.
using StopList = OrderedMap<std::string, StopOrder>;
using StopOrders = std::map<CurrencyPair, StopList>;

// ---- Interfaces ----------------------------------------------------------------------------

// The unit signal of a run's shutdown broadcast.
using Shutdown = std::monostate;
using ShutdownReceiver = broadcast::Receiver<Shutdown>;
// The capacity of the trader event channels.
inline constexpr std::size_t kEventCapacity = 65535;
template <class T>
using Subscription = broadcast::Receiver<T>;

class Trader {
 public:
  virtual ~Trader() = default;
  virtual std::string debug() const = 0;

  virtual boost::asio::awaitable<Expected<void>> update(Exchange exchange, CurrencyPair symbol, Candle candle) = 0;
  virtual boost::asio::awaitable<Expected<OrderResponse>> place_order(Exchange exchange, OrderRequest order) = 0;
  virtual boost::asio::awaitable<Expected<OrderResponse>> cancel_order(Exchange exchange,
                                                                       CancelOrderRequest request) = 0;
  virtual boost::asio::awaitable<Expected<Subscription<UnifiedOrderUpdate>>> subscribe_order_update(
      ShutdownReceiver shutdown) = 0;
  virtual boost::asio::awaitable<Expected<Subscription<Trade>>> subscribe_trades(ShutdownReceiver shutdown) = 0;
  virtual boost::asio::awaitable<Expected<Subscription<std::vector<ActiveOrder>>>> subscribe_active_order_interval(
      ShutdownReceiver shutdown) = 0;
  virtual boost::asio::awaitable<Expected<double>> get_current_available_balance(Exchange exchange,
                                                                                 CurrencyPair symbol) = 0;
  // The netted position of the symbol; an error for a symbol the trader does not know.
  virtual Expected<models::Position> position(Exchange exchange, CurrencyPair symbol) = 0;
  // Downcasting goes through dynamic_cast on the trader object (the as_any of other languages).
};

struct LocalStates {
  OrderPools& order_pools;
  StopOrders& stop_orders;
  TraderState& state;
  statistics::Performance& performance;
};

class StatefulTrader : public Trader {
 public:
  virtual const TraderState& state(const Exchange& exchange) const = 0;
  virtual TraderState& state_mut(const Exchange& exchange) = 0;
  // The order pools, stop orders, state and performance record of a simulated trader; an
  // error for a trader without them.
  virtual Expected<LocalStates> local_states() = 0;
  virtual bool is_local() const = 0;
  // Takes a resting order out of a simulated trader's pool, releasing what it reserves and
  // publishing its cancellation; an error for a trader without order pools.
  virtual Expected<void> withdraw(Exchange /*exchange*/, const CurrencyPair& /*symbol*/, const std::string& /*id*/,
                                  const std::string& /*reason*/) {
    return std::unexpected(qz_core::utils::Error("not a simulated trader"));
  }
  // `place_order` answered at once by a trader whose placement never waits (the simulated
  // one); nothing, with `order` left as it was, from a trader that must be awaited.
  virtual std::optional<Expected<OrderResponse>> place_order_now(Exchange /*exchange*/, OrderRequest& /*order*/) {
    return std::nullopt;
  }
};

}  // namespace maranthex::trader
