#include "maranthex/src/trader/local_trader.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "maranthex/src/datasource/topic.hpp"
#include "maranthex/src/models/runtime_config.hpp"
#include "maranthex/src/trader/common.hpp"
#include "maranthex/src/trader/decimal.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/ids.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"

namespace maranthex::trader::local_trader {

namespace asio = boost::asio;
namespace num = qz_core::utils::json::number;
using entities::order::OrderType;
using Kind = entities::order::OrderType::Kind;
using entities::Direction;
using qz_core::utils::make_error;

namespace {

// A refusal the simulated trader shares with the venues: its text, with the exchange error
// record of its kind (what a strategy sees raised from Python).
qz_core::utils::Error simulated_refusal(qz_core::domain::exchanges::common::ExchangeErrorType::Kind kind,
                                        std::string text) {
  qz_core::domain::exchanges::common::ExchangeError record(kind, text);
  return qz_core::utils::Error(std::move(text), std::move(record));
}
using RefusalKind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;

// Snapshot periods are capped (about 1,900 years) so their milliseconds cannot overflow.
constexpr std::uint64_t kMaxIntervalMinutes = 1'000'000'000;

bool is_market_kind(Kind k) { return k == Kind::Market || k == Kind::StopMarket; }

// A price put on the instrument's price step: truncated to a multiple of its tick size, or to
// its decimal places where it has none (47,249.37 on a tick of 0.5 is 47,249.0).
double on_step(const UnifiedSymbolInfo& info, double price) {
  using qz_core::utils::precision::round_with_precision;
  const double tick = info.tick_size;
  if (tick > 0.0 && std::isfinite(tick) && std::isfinite(price)) {
    auto x = decimal::cut_form(price);
    auto step = decimal::cut_form(tick);
    if (x && step && *step > 0) {
      decimal::Dec steps = boost::multiprecision::trunc(*x / *step);
      // The quotient is rounded at its last digit: a whole number of steps can come out just below.
      if (decimal::Dec up = steps + (price < 0.0 ? -1 : 1);
          boost::multiprecision::abs(up * *step) <= boost::multiprecision::abs(*x))
        steps = up;
      return round_with_precision(info.price_precision, decimal::to_f64(steps * *step));
    }
  }
  return round_with_precision(info.price_precision, price);
}

// Whether the decimal type the trader's sums go through holds `x` (finite, below 2^96).
bool representable(double x) { return qz_core::utils::precision::Decimal96::from_double(x).has_value(); }

// The refusal of a value with no meaning, as the order checks word it: "The price is invalid: ...".
std::unexpected<qz_core::utils::Error> invalid(std::string_view what, double value) {
  return std::unexpected(entities::order::invalid_value(what, value));
}

Expected<double*> balance_of(TraderState& state) {
  if (state.available_balances.empty())
    return make_error("Available balance should exist before executing limit orders");
  return &state.available_balances.back().value;
}

OrderRequest request_from(const UnifiedOrderUpdate& u) {
  OrderRequest r;
  r.currency_pair = u.symbol;
  r.side = u.side;
  r.order_type = u.order_type;
  r.time_in_force = u.time_in_force;
  r.quantity = u.size;
  r.client_order_id = ClientOrderId(u.client_order_id);
  r.price = u.price;
  r.reduce_only = u.is_reduce_only;
  r.post_only = false;
  r.hedge_mode = u.is_hedge_mode;
  return r;
}

void record_trade(std::vector<Trade>& list, OrderState& entry, const Trade& t, Publisher<Trade>& trades) {
  list.push_back(t);
  entry.trades.push_back(t);
  trades.publish(t);
}

// The open position an order of `side` closes: (quantity, entry price, closes a long).
struct Closable {
  double quantity = 0.0;
  double entry_price = 0.0;
  bool long_side = true;
};

Closable closable_for(const TraderState& state, const CurrencyPair& symbol, OrderSide side) {
  Closable out;
  out.long_side = side == OrderSide::Sell;
  auto net = state.netting(symbol);
  if (!net) return out;
  if (hedge_mode()) {
    const Trade t = net->leg(out.long_side ? 0 : 1, 0);
    out.quantity = t.quantity;
    out.entry_price = t.entry_price;
  } else if (const Trade t = net->leg(0, 0); t.side != side) {
    out.quantity = t.quantity;
    out.entry_price = t.entry_price;
  }
  return out;
}

// The symbol's position as its two legs: (long, short) quantities; in one-way mode the net
// position is one of them.
std::pair<double, double> legs(const TraderState& state, const CurrencyPair& symbol) {
  auto net = state.netting(symbol);
  if (!net) return {0.0, 0.0};
  if (hedge_mode()) return {net->leg(0, 0).quantity, net->leg(1, 0).quantity};
  const Trade t = net->leg(0, 0);
  return t.side == OrderSide::Buy ? std::pair{t.quantity, 0.0} : std::pair{0.0, t.quantity};
}

// Whether fills of this entry are bounded by the position they close.
bool bounded_by_position(const OrderState& entry) {
  if (entry.is_open()) return false;
  return hedge_mode() || entry.associated_order_param.reduce_only;
}

std::string pools_debug(const OrderPools& pools) {
  std::string out = "{";
  bool first = true;
  for (auto& [pair, pool] : pools) {
    if (!first) out += ", ";
    first = false;
    out += pair.debug() + ": {";
    bool f2 = true;
    for (auto& [id, entry] : pool) {
      if (!f2) out += ", ";
      f2 = false;
      out += "\"" + id + "\": " + entry.debug();
    }
    out += "}";
  }
  return out + "}";
}

std::string trades_debug(const std::map<CurrencyPair, std::vector<Trade>>& trades) {
  std::string out = "{";
  bool first = true;
  for (const auto& [pair, list] : trades) {
    if (!first) out += ", ";
    first = false;
    out += pair.debug() + ": " + trade::debug(list);
  }
  return out + "}";
}

std::string stops_debug(const StopOrders& stops) {
  std::string out = "{";
  bool first = true;
  for (auto& [pair, list] : stops) {
    if (!first) out += ", ";
    first = false;
    out += pair.debug() + ": [";
    bool f2 = true;
    for (const auto& [id, stop] : list) {
      if (!f2) out += ", ";
      f2 = false;
      out += stop.debug();
    }
    out += "]";
  }
  return out + "}";
}

}  // namespace

std::string PendingOrder::debug() const {
  return fmt::format("PendingOrder {{ client_order_id: \"{}\", order: {}, created_at: {}, progress: {} }}",
                     client_order_id, order.debug(), qz_core::utils::time::to_rfc3339(created_at),
                     num::debug(progress));
}

// ---- Order-pool operations -----------------------------------------------------------------

Expected<void> handle_order_pool_update(TraderState& state, OrderPool& pool, const UnifiedOrderUpdate& u,
                                        Publisher<Trade>& trades, std::optional<double> fill_price,
                                        bool bound_exit) {
  auto balance = balance_of(state);
  if (!balance) return std::unexpected(balance.error());
  double& B = **balance;
  auto md = state.market.find(u.symbol);
  if (md == state.market.end())
    return make_error("[Runtime: OrderExecution] Failed to retrieve market data due to unrecognized symbol");
  auto trade_list = state.trades.find(u.symbol);
  if (trade_list == state.trades.end())
    return make_error("[Runtime: OrderExecution] Failed to retrieve trades due to unrecognized symbol");
  const double reference = is_market_kind(u.order_type.kind) ? md->second.last_price : u.price;
  const double value = reference * u.size;

  OrderState* entry = pool.find(u.client_order_id);
  if (!entry) {
    OrderState s;
    s.associated_order_param = request_from(u);
    s.created_at = std::max(u.order_time, md->second.current_time);
    s.placed_at = s.created_at;
    bool closing = false;
    if (hedge_mode()) {
      if (u.is_reduce_only) {
        auto side = closable_for(state, u.symbol, u.side);
        if (!bound_exit && (side.quantity == 0.0 || u.size > side.quantity))
          return std::unexpected(simulated_refusal(RefusalKind::InvalidOrder,
                                                   "Invalid reduce-only order. Order may increase position size"));
        QZ_INFO(kTarget, "INSERTED STOP ORDER @: {}", num::debug(u.price));
        closing = true;
      }
    } else {
      auto net = state.netting(u.symbol);
      closing = u.is_reduce_only || (net && net->leg(0, 0).quantity != 0.0 && net->leg(0, 0).side != u.side);
    }
    if (closing) {
      s.phase = OrderPhase::CloseCreated;
    } else {
      s.phase = OrderPhase::OpenCreated;
      s.reserved = value;
      B -= value;
    }
    pool.insert_or_assign(u.client_order_id, std::move(s));
    return {};
  }

  if (entry->is_filled())
    return std::unexpected(
        simulated_refusal(RefusalKind::OrderCompleted, "Order " + u.client_order_id + " has already been filled"));
  const double inc = decimal::sub(u.filled_size, entry->filled);
  if (!(inc > 0.0)) return {};  // nothing filled since the previous update

  const auto& req = entry->associated_order_param;
  const double price = fill_price.value_or(u.price);
  const auto time = common::millis(u.updated_time);
  const double before = decimal::sub(req.quantity, entry->filled);
  // An opening entry first gives back its reservation for this quantity.
  if (entry->is_open()) {
    double release = inc >= before ? entry->reserved : entry->reserved * (inc / before);
    entry->reserved -= release;
    B += release;
  }
  // What the fill closes is decided now, against the position as it stands: in hedge mode an
  // opening entry adds to its side and a closing one reduces the other; in one-way mode any
  // fill first reduces an opposite net position and only its excess opens (a reduce-only
  // order never has an excess: its fills are bounded by the position).
  double closed = 0.0;
  Closable pos;
  if (!hedge_mode() || !entry->is_open()) {
    pos = closable_for(state, u.symbol, u.side);
    closed = std::min(inc, pos.quantity);
  }
  const double opened = bounded_by_position(*entry) ? 0.0 : decimal::sub(inc, closed);
  if (closed > 0.0) {
    double pnl = pos.long_side ? closed * (price - pos.entry_price) : closed * (pos.entry_price - price);
    B += closed * pos.entry_price + pnl;
  }
  if (opened > 0.0) B -= opened * price;
  // One fill is one trade: a one-way fill that turns the position (closes it and opens the
  // other side with its excess) is a single closing trade of the whole quantity, which netting
  // turns into the new position.
  const bool recorded = closed > 0.0 || opened > 0.0;
  if (recorded) {
    const TradeType type = closed > 0.0 ? TradeType::Close : TradeType::Open;
    record_trade(trade_list->second, *entry, Trade{decimal::add(closed, opened), u.side, price, time, type}, trades);
  }
  entry->filled = decimal::add(entry->filled, inc);
  const bool done = !(decimal::sub(req.quantity, entry->filled) > 0.0);
  const auto from = entry->phase;
  if (entry->is_open())
    entry->phase = done ? OrderPhase::OpenFilled : OrderPhase::OpenPartiallyFilled;
  else
    entry->phase = done ? OrderPhase::CloseFilled : OrderPhase::ClosePartiallyFilled;
  if (from == OrderPhase::CloseCreated && !done && recorded) {
    // A closing order's first part: the trade, then every symbol's trades.
    if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug))
      QZ_DEBUG(kTarget, "[ORDER_POOL] Updated TradeHistory -> {}", trade_list->second.back().debug());
    if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Info))
      QZ_INFO(kTarget, "[ORDER_POOL] Updated TradeHistory -> {}", trades_debug(state.trades));
  } else if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug)) {
    QZ_DEBUG(kTarget, "[ORDER_POOL] Updated TradeHistory -> {}", trade::debug(trade_list->second));
  }
  if (done) QZ_INFO(kTarget, "[ORDER_POOL] Updated {} -> {} for {}", to_string(from), to_string(entry->phase), u.client_order_id);
  // The resting order's unfilled quantity follows the pool entry (only resting limit orders that
  // are not reduce-only are active orders).
  if (req.order_type.kind == Kind::Limit && !req.reduce_only) {
    std::unique_lock lock(state.active_orders->mutex);
    if (ActiveOrder* o = state.active_orders->orders.find(u.client_order_id))
      o->update_filled_quantity(decimal::sub(req.quantity, entry->filled));
  }
  return {};
}

std::vector<std::string> remove_completed_from_order_pool(OrderPool& pool, const TraderState* state) {
  std::vector<std::string> removed;
  for (auto& [id, entry] : pool)
    if (entry.is_filled()) removed.push_back(id);
  for (auto& id : removed) {
    QZ_INFO(kTarget, "[ORDER_POOL] Removed Filled order {} from order_pool.", id);
    pool.erase(id);
    if (state) common::remove_active_order(*state, id);
  }
  return removed;
}

std::vector<PendingOrder> list_pending_orders(const OrderPool& pool) {
  std::vector<PendingOrder> out;
  for (auto& [id, entry] : pool)
    if (!entry.is_filled()) out.push_back(PendingOrder{id, entry.associated_order_param, entry.created_at, entry.filled});
  return out;
}

// ---- Construction --------------------------------------------------------------------------

LocalTrader::LocalTrader() : debug_gate_(kTarget) {}

LocalTrader::~LocalTrader() = default;

boost::asio::awaitable<Expected<std::unique_ptr<LocalTrader>>> LocalTrader::create(LocalTraderParams params,
                                                                                  SymbolInfoSource source) {
  using Result = Expected<std::unique_ptr<LocalTrader>>;
  if (params.active_order_interval == 0) co_return Result(make_error("active_order_interval must be at least 1 minute"));
  if (!source) co_return Result(make_error("No symbol information source given"));
  std::unique_ptr<LocalTrader> t(new LocalTrader());
  auto perf = statistics::Performance::create(params.candle_topics);
  if (!perf) co_return Result(std::unexpected(perf.error()));
  TraderState& st = t->state_;
  st.bot_id = qz_core::utils::ids::random_uuid();
  st.initial_capital = params.initial_capital;
  st.available_balances.push_back({params.initial_capital, params.start_date});
  for (const auto& topic : params.candle_topics) {
    auto pair = statistics::topic_symbol(topic);
    if (!pair) co_return Result(std::unexpected(pair.error()));
    if (std::find(st.symbols.begin(), st.symbols.end(), *pair) == st.symbols.end()) st.symbols.push_back(*pair);
    if (!st.market.contains(*pair)) st.market.emplace(*pair, MarketData{std::nullopt, 0.0, 0.0, params.start_date});
    auto infos = co_await source(*pair);
    if (!infos) {
      // A pair the instrument list does not hold is the topic's fault, a refused configuration.
      if (auto refused = common::unlisted_topic_pair(infos.error(), infos.error().display(), topic))
        co_return Result(std::unexpected(std::move(*refused)));
      co_return Result(std::unexpected(infos.error()));
    }
    auto found = infos->find(pair->symbol_by_exchange(Exchange::BybitLinear));
    if (found == infos->end())
      co_return Result(std::unexpected(qz_core::utils::Error(
          "Failed to find symbol info for '" + pair->base + "/" + pair->quote + "'", models::RefusedConfig{})));
    st.trades.try_emplace(*pair);
    st.symbol_info.try_emplace(*pair, found->second);
    t->stop_orders_.try_emplace(*pair);
    t->order_pools_.try_emplace(*pair);
  }
  t->performance_ = std::move(*perf);
  t->snapshot_period_ms_ =
      static_cast<std::int64_t>(std::min<std::uint64_t>(params.active_order_interval, kMaxIntervalMinutes)) * 60'000;
  t->next_snapshot_ms_ = common::millis(params.start_date) + t->snapshot_period_ms_;
  co_return Result(std::move(t));
}

// Back-tests run on market time: the snapshots fall at fixed points of the candles' own times,
// so the same inputs give the same lists at the same places of the replay.
void LocalTrader::publish_snapshot_at(const DateTime& market_time) {
  const std::int64_t now = common::millis(market_time);
  if (now < next_snapshot_ms_) return;
  next_snapshot_ms_ += ((now - next_snapshot_ms_) / snapshot_period_ms_ + 1) * snapshot_period_ms_;
  snapshots_.publish(state_.active_orders->snapshot());
  snapshots_published_->fetch_add(1);
}

std::string LocalTrader::debug() const {
  return fmt::format("LocalTrader {{ state: {}, stop_orders: {}, order_pools: {}, performance: {} }}", state_.debug(),
                     stops_debug(stop_orders_), pools_debug(order_pools_), performance_.debug());
}

// ---- Candles, balance, position ------------------------------------------------------------

boost::asio::awaitable<Expected<void>> LocalTrader::update(Exchange exchange, CurrencyPair symbol, Candle candle) {
  co_return apply_candle(exchange, symbol, market::CandleRow::from(candle));
}

Expected<void> LocalTrader::apply_candle(Exchange exchange, const CurrencyPair& symbol, market::CandleRow candle) {
  // Read once for the update and the pass over resting orders (it runs for every candle).
  const bool debug = debug_gate_.enabled(qz_core::utils::log::Level::Debug);
  SymbolEntries* e = candle_entries_of(symbol);
  if (!e) {
    // An unknown symbol: the shared update says which map lacks it.
    if (auto applied = common::update(state_, symbol, std::move(candle), false, debug); !applied)
      return std::unexpected(std::move(applied.error()));
    return make_error("[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol.");
  }
  // The simulated trader keeps every trade of a symbol (its performance record lists them).
  if (auto applied = common::update(state_, symbol, *e->market, *e->trades, std::move(candle), false, debug); !applied)
    return std::unexpected(std::move(applied.error()));
  e->volume_left = e->market->last_volume;
  e->candle_known = now_for(*e->market);
  if (e->candle_known > e->market->current_time) e->length = e->candle_known - e->market->current_time;
  auto executed = candle_pass(exchange, *e, debug);
  if (executed) publish_snapshot_at(e->market->current_time);
  return executed;
}

boost::asio::awaitable<Expected<double>> LocalTrader::get_current_available_balance(Exchange, CurrencyPair) {
  if (state_.available_balances.empty())
    co_return Expected<double>(make_error("Get current available balance must be called after `init`"));
  co_return state_.available_balances.back().value;
}

Expected<models::Position> LocalTrader::position(Exchange, CurrencyPair symbol) {
  return common::position(state_, symbol);
}

statistics::Performance LocalTrader::performance_result() const {
  statistics::Performance out = performance_;
  for (const auto& s : state_.symbols) {
    auto it = state_.trades.find(s);
    out.trades.insert_or_assign(s, it == state_.trades.end() ? std::vector<Trade>{} : it->second);
  }
  return out;
}

// ---- Subscriptions -------------------------------------------------------------------------

template <class T>
struct Publisher<T>::Core {
  struct Subscriber {
    broadcast::Sender<T> tx;
    ShutdownReceiver shutdown;  // read only to see whether it fired
  };
  StreamKind kind;
  std::mutex mutex;
  std::vector<std::shared_ptr<Subscriber>> subscribers;

  // Ends a subscription: its channel closes once read.
  void drop(const Subscriber* s) {
    std::lock_guard lock(mutex);
    std::erase_if(subscribers, [&](const auto& x) { return x.get() == s; });
  }
};

namespace {

// A shutdown signal that fired: a message, or its channel closed or lagging.
bool fired(const ShutdownReceiver& shutdown) {
  if (shutdown.surely_empty()) return false;
  auto s = shutdown.peek_stamp();
  return s || s.error().kind != broadcast::RecvErrorKind::Empty;
}

// Waits for the subscription's shutdown signal, or for the trader to go, and ends the
// subscription. A pending shutdown wins, quietly; the trader gone is told.
template <class Core, class Subscriber>
asio::awaitable<void> watch_subscription(std::shared_ptr<Core> core, std::weak_ptr<Subscriber> subscriber,
                                         ShutdownReceiver shutdown, broadcast::Receiver<std::monostate> alive) {
  for (;;) {
    co_await broadcast::wait_any(shutdown, alive);
    if (fired(shutdown)) break;
    if (auto a = alive.peek_stamp(); !a && a.error().kind == broadcast::RecvErrorKind::Empty) continue;
    switch (core->kind) {
      case StreamKind::OrderUpdates:
        QZ_WARN(kTarget, "Order update channel has been dropped");
        break;
      case StreamKind::Trades:
        QZ_WARN(kTarget, "Trades channel has been dropped");
        break;
      case StreamKind::Snapshots:
        QZ_ERROR(kTarget, "Failed to receive active order intervals from ExchangeTrader: {}",
                 broadcast::RecvError{broadcast::RecvErrorKind::Closed}.text());
        break;
    }
    break;
  }
  if (auto s = subscriber.lock()) core->drop(s.get());
}

}  // namespace

template <class T>
Publisher<T>::Publisher(StreamKind kind, std::shared_ptr<broadcast::Sequence> sequence)
    : sequence_(std::move(sequence)), core_(std::make_shared<Core>()) {
  core_->kind = kind;
  alive_ = broadcast::channel<std::monostate>(1).first;
}

template <class T>
Publisher<T>::~Publisher() {
  std::lock_guard lock(core_->mutex);
  core_->subscribers.clear();
}

template <class T>
void Publisher<T>::publish(T value) {
  std::lock_guard lock(core_->mutex);
  // Drawn under the lock, so that the stamps rise in the order the subscribers receive them.
  const std::uint64_t stamp = sequence_->draw();
  auto& subscribers = core_->subscribers;
  for (std::size_t i = 0; i < subscribers.size();) {
    auto& s = *subscribers[i];
    if (fired(s.shutdown)) {
      subscribers.erase(subscribers.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    auto sent = s.tx.send_stamped(i + 1 == subscribers.size() ? std::move(value) : value, stamp);
    if (!sent) {
      const std::string text = sent.error().text();
      switch (core_->kind) {
        case StreamKind::OrderUpdates:
          QZ_ERROR(kTarget, "Failed to forward order update to client's order update channel: {}", text);
          break;
        case StreamKind::Trades:
          QZ_ERROR(kTarget, "Failed to forward trade to client's  trade channel: {}", text);
          break;
        case StreamKind::Snapshots:
          QZ_DEBUG(kTarget, "Failed to forward market updates to client's closed treade channel: {}", text);
          ++i;
          continue;
      }
      subscribers.erase(subscribers.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

template <class T>
Subscription<T> Publisher<T>::subscribe(asio::any_io_executor ex, ShutdownReceiver shutdown, std::optional<T> first) {
  auto [tx, rx] = broadcast::channel<T>(kEventCapacity);
  if (first) (void)tx.send(std::move(*first));
  // A shutdown that has fired already leaves the channel with the first list alone.
  if (fired(shutdown)) return std::move(rx);
  auto subscriber = std::make_shared<typename Core::Subscriber>(std::move(tx), shutdown.resubscribe());
  {
    std::lock_guard lock(core_->mutex);
    core_->subscribers.push_back(subscriber);
  }
  asio::co_spawn(ex, watch_subscription(core_, std::weak_ptr(subscriber), std::move(shutdown), alive_.subscribe()),
                 asio::detached);
  return std::move(rx);
}

template class Publisher<UnifiedOrderUpdate>;
template class Publisher<Trade>;
template class Publisher<std::vector<ActiveOrder>>;

// Subscriptions are made on the subscriber's executor, so a subscriber on a single-threaded
// run context sees a subscription end on that context.
boost::asio::awaitable<Expected<Subscription<UnifiedOrderUpdate>>> LocalTrader::subscribe_order_update(
    ShutdownReceiver shutdown) {
  auto ex = co_await asio::this_coro::executor;
  co_return order_updates_.subscribe(ex, std::move(shutdown));
}

boost::asio::awaitable<Expected<Subscription<Trade>>> LocalTrader::subscribe_trades(ShutdownReceiver shutdown) {
  auto ex = co_await asio::this_coro::executor;
  co_return trades_.subscribe(ex, std::move(shutdown));
}

boost::asio::awaitable<Expected<Subscription<std::vector<ActiveOrder>>>> LocalTrader::subscribe_active_order_interval(
    ShutdownReceiver shutdown) {
  // A new subscriber starts with the current list rather than waiting up to a whole period.
  auto ex = co_await asio::this_coro::executor;
  co_return snapshots_.subscribe(ex, std::move(shutdown),
                                 std::optional<std::vector<ActiveOrder>>(state_.active_orders->snapshot()));
}

// ---- Placement and cancellation ------------------------------------------------------------

boost::asio::awaitable<Expected<OrderResponse>> LocalTrader::place_order(Exchange, OrderRequest order) {
  co_return place(std::move(order));
}

namespace {

// An exit that will not be placed after all: its opening order stops waiting for it.
struct ExitWaited {
  std::function<void()> give_up;
  ~ExitWaited() {
    if (give_up) give_up();
  }
};

}  // namespace

Expected<OrderResponse> LocalTrader::place(OrderRequest order) {
  // An exit names its opening order, which waits for it until it is placed or refused.
  std::string exit_of;
  if (order.extra_params)
    if (auto it = order.extra_params->find(kExitOfParam); it != order.extra_params->end()) exit_of = it->second;
  ExitWaited waited;
  if (!exit_of.empty())
    if (auto b = brackets_.find(exit_of);
        b != brackets_.end() && b->second.expected > 0 && b->second.symbol == order.currency_pair)
      waited.give_up = [this, exit_of] {
        if (auto it = brackets_.find(exit_of); it != brackets_.end() && it->second.expected > 0) {
          --it->second.expected;
          drop_bracket_when_done(exit_of);
        }
      };

  if (auto ok = entities::order::check_finite(order); !ok) return std::unexpected(std::move(ok.error()));
  // The trader sums quantities and prices in decimal: what it cannot hold there is no number to it.
  if (!representable(order.quantity)) return invalid("quantity", order.quantity);
  if (!representable(order.price)) return invalid("price", order.price);
  const CurrencyPair symbol = order.currency_pair;
  SymbolEntries* e = entries_of(symbol);
  auto md = state_.market.find(symbol);
  if (md == state_.market.end())
    return std::unexpected(simulated_refusal(RefusalKind::InvalidOrder, common::no_candle_topic(symbol)));
  if (!md->second.candle)
    return std::unexpected(simulated_refusal(RefusalKind::InvalidOrder, common::no_candle_yet(symbol)));
  auto info = state_.symbol_info.find(symbol);
  if (!e || info == state_.symbol_info.end())
    return make_error("Unknown symbol " + symbol.to_string() + ": initalized on startup");
  OrderPool& pool = *e->pool;

  std::string exchange_order_id = qz_core::utils::ids::random_uuid_text();
  ClientOrderId client_id = order.client_order_id ? *order.client_order_id
                                                  : ClientOrderId::construct(state_.bot_id, Exchange::BybitLinear);
  if (used_client_order_ids_.contains(client_id.value) || pool.contains(client_id.value))
    return make_error("Client order id " + client_id.debug() + " is already in use");
  order.client_order_id = client_id;

  const double given = order.quantity;
  order.quantity = qz_core::utils::precision::round_with_precision(info->second.quantity_precision, order.quantity);
  // A reduce-only order of exactly what its leg holds closes the leg whole, also a leg off the
  // symbol's step (a fill that a candle's volume cut short leaves one): cut to the step, it
  // would leave a rest that no order could close.
  if (order.reduce_only && order.quantity < given && given == closable_for(state_, symbol, order.side).quantity)
    order.quantity = given;
  order.price = on_step(info->second, order.price);

  if (!(order.quantity > 0.0)) {
    // The quantity given, the symbol's step and what the step made of it.
    const std::uint32_t places = info->second.quantity_precision;
    const std::string step = places == 0 ? "1" : "0." + std::string(places - 1, '0') + "1";
    std::string text = "Order quantity " + num::plain(given) + " is not positive at the symbol's quantity precision: " +
                       symbol.to_string() + " trades in steps of " + step;
    if (given > 0.0) text += ", which cut it to " + num::plain(order.quantity);
    return std::unexpected(
        simulated_refusal(RefusalKind::InvalidOrder, text + "; give a quantity of at least " + step));
  }
  if (!order.extra_params) return make_error("`extra_params` must be provided to place_order call");
  std::optional<double> market_price, stop_price;
  if (auto it = order.extra_params->find("market_price"); it != order.extra_params->end()) {
    auto v = market::parse_f64(it->second);
    if (!v) return std::unexpected(v.error());
    market_price = *v;
  }
  if (auto it = order.extra_params->find("stop_price"); it != order.extra_params->end()) {
    auto v = market::parse_f64(it->second);
    if (!v) return std::unexpected(v.error());
    stop_price = *v;
  }
  std::size_t exits = 0;
  if (auto it = order.extra_params->find(kExitsParam); it != order.extra_params->end()) {
    if (it->second != "1" && it->second != "2")
      return make_error("An opening order takes 1 or 2 exits, not \"" + it->second + "\"");
    exits = it->second == "1" ? 1 : 2;
  }
  Bracket* bracket = nullptr;
  if (!exit_of.empty()) {
    auto b = brackets_.find(exit_of);
    if (b == brackets_.end() || b->second.expected == 0 || b->second.symbol != symbol)
      return make_error("No order " + ClientOrderId(exit_of).debug() + " of " + symbol.to_string() +
                        " waits for its exits");
    if (!order.reduce_only || order.side == b->second.side || exits)
      return make_error("An exit of " + ClientOrderId(exit_of).debug() +
                        " is a reduce-only order on the other side of it");
    const bool stop_loss = stop_price.has_value();
    if (!(stop_loss ? b->second.stop_loss : b->second.take_profit).empty())
      return make_error(ClientOrderId(exit_of).debug() + " has its " + (stop_loss ? "stop-loss" : "take-profit") +
                        " already");
    bracket = &b->second;
  }

  const Kind kind = order.order_type.kind;
  double execution_price = 0.0;
  const double market_reference = market_price.value_or(md->second.last_price);
  if (kind == Kind::Market || kind == Kind::StopMarket)
    execution_price =
        qz_core::utils::precision::round_with_precision(info->second.price_precision, market_reference);
  else if (kind == Kind::Limit || kind == Kind::StopLimit)
    execution_price = order.price;
  else
    return make_error("Order type " + order.order_type.debug() + " is not supported by the simulated trader");
  if (stop_price.has_value() != (kind == Kind::StopMarket || kind == Kind::StopLimit))
    return make_error(stop_price ? "A \"stop_price\" needs a StopMarket or StopLimit order"
                                 : "A StopMarket or StopLimit order needs a \"stop_price\"");
  // A stop's trigger price (a stop-loss's too) is put on the price step, as an order's own
  // price is.
  if (stop_price) {
    *stop_price = on_step(info->second, *stop_price);
    if (auto ok = entities::order::check_price("stop price", *stop_price); !ok) return std::unexpected(ok.error());
    order.order_type.trigger_price = *stop_price;
  }
  // What the order trades at, at the symbol's precision, must be a price; its value a number.
  if (auto ok = entities::order::check_price("price", execution_price); !ok) return std::unexpected(ok.error());
  if (!representable(execution_price)) return invalid("price", execution_price);
  if (!representable(order.quantity * execution_price)) return invalid("quantity", order.quantity);
  if (exits && (kind != Kind::Market && kind != Kind::Limit))
    return make_error("Only a market or limit order takes exits");

  if (state_.available_balances.empty())
    return make_error("No last available_balance found, maybe `place_order` was called before `init`?");
  const double balance = state_.available_balances.back().value;

  UnifiedOrderUpdate created;
  created.symbol = symbol;
  created.order_type = order.order_type;
  created.side = order.side;
  created.time_in_force = order.time_in_force;
  created.exchange_order_id = exchange_order_id;
  created.order_time = created.updated_time = now_for(md->second);
  created.size = order.quantity;
  created.filled_size = 0.0;
  created.remain_size = order.quantity;
  created.price = execution_price;
  created.client_order_id = client_id.value;
  created.status = OrderStatus::Created;
  created.exchange = Exchange::BybitLinear;
  created.is_reduce_only = order.reduce_only;
  created.is_hedge_mode = order.hedge_mode;
  const DateTime placed_at = created.order_time;
  const OrderSide side = order.side;
  const bool reduce_only = order.reduce_only;
  const double quantity = order.quantity;

  if (!stop_price) QZ_INFO(kTarget, "[PLACE_ORDER] available_balance: {}, {}", num::plain(balance), order.debug());
  if (auto ok = common::verify_order_update(created); !ok) return std::unexpected(ok.error());
  if (auto ok = handle_order_pool_update(state_, pool, created, trades_, std::nullopt, bracket != nullptr); !ok)
    return std::unexpected(ok.error());
  used_client_order_ids_.insert(client_id.value);
  const std::string& id = client_id.value;
  if (stop_price)
    e->stops->insert_or_assign(
        id, StopOrder{client_id, std::move(order), execution_price, *stop_price, market_reference, placed_at});
  OrderState& entry = *pool.find(id);
  entry.seq = ++seq_;
  if (reduce_only) {
    // The ids of orders gone are dropped whenever the list has doubled (and when a leg closes).
    const std::size_t n = e->reduce_only.size();
    if (n >= 64 && (n & (n - 1)) == 0)
      std::erase_if(e->reduce_only, [&](const std::string& other) {
        const OrderState* o = pool.find(other);
        return !o || o->is_filled();
      });
    e->reduce_only.push_back(id);
  }
  if (exits) {
    entry.has_exits = true;
    Bracket b;
    b.symbol = symbol;
    b.side = side;
    b.expected = exits;
    brackets_.insert_or_assign(id, std::move(b));
  }
  if (bracket) {
    waited.give_up = nullptr;
    entry.exit_of = exit_of;
    --bracket->expected;
    (stop_price ? bracket->stop_loss : bracket->take_profit) = id;
  }
  book(*e, id, entry);
  order_updates_.publish(std::move(created));
  // An exit whose opening order has already left the pool covers what it filled.
  if (bracket && bracket->done) settle_exit(Exchange::BybitLinear, *e, exit_of, id);

  auto passed = order_pass(Exchange::BybitLinear, *e, id, debug_gate_.enabled(qz_core::utils::log::Level::Debug));
  if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug))
    QZ_DEBUG(kTarget, "[ORDER_POOL] {}", pools_debug(order_pools_));
  if (!passed) return std::unexpected(passed.error());
  if (!stop_price)
    QZ_INFO(kTarget, "[OPEN_TRADE] available_balance: {}, {}", num::plain(balance),
            Trade{quantity, side, execution_price, common::millis(placed_at), TradeType::Open}.debug());
  return OrderResponse{Exchange::BybitLinear, entities::order::ExchangeOrderId(std::move(exchange_order_id)),
                       std::move(client_id), nullptr};
}

boost::asio::awaitable<Expected<OrderResponse>> LocalTrader::cancel_order(Exchange, CancelOrderRequest request) {
  using Result = Expected<OrderResponse>;
  const std::string id = request.order_id.to_string();
  const std::string shown = ClientOrderId(id).debug();
  if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug))
    QZ_DEBUG(kTarget, "[ORDER_POOL] {}", pools_debug(order_pools_));
  if (!request.currency_pair) co_return Result(make_error("A cancel request needs its currency pair (compulsory)"));
  SymbolEntries* e = entries_of(*request.currency_pair);
  if (!e)
    co_return Result(std::unexpected(simulated_refusal(
        RefusalKind::InvalidOrder,
        "[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol")));
  OrderState* entry = e->pool->find(id);
  if (!entry)
    co_return Result(std::unexpected(
        simulated_refusal(RefusalKind::OrderNotFound, "Failed to find order with " + shown + " in the order pool")));
  if (entry->is_filled())
    co_return Result(std::unexpected(
        simulated_refusal(RefusalKind::OrderCompleted, "Order with " + shown + " has already been filled")));
  // A venue fills a market order at once: there is nothing left to cancel.
  if (entry->associated_order_param.order_type.kind == Kind::Market)
    co_return Result(std::unexpected(simulated_refusal(
        RefusalKind::OrderCompleted, "Order with " + shown + " is a market order: a cancel does not withdraw it")));
  // Withdrawn as the trader withdraws orders (its reservation released, a Cancelled update), from
  // the candles that begin from now on.
  withdraw_at_now(Exchange::BybitLinear, *e, id, "cancelled on request", false);
  co_return OrderResponse{Exchange::BybitLinear, entities::order::ExchangeOrderId("BACKTESTING"), ClientOrderId(id),
                          nullptr};
}

// ---- Order updates -------------------------------------------------------------------------

boost::asio::awaitable<Expected<void>> LocalTrader::handle_order_update(UnifiedOrderUpdate update) {
  co_return apply_order_update(std::move(update));
}

Expected<void> LocalTrader::apply_order_update(UnifiedOrderUpdate update) {
  if (auto ok = common::verify_order_update(update); !ok) return ok;
  SymbolEntries* e = entries_of(update.symbol);
  if (!e) return make_error("[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol");
  const std::string id = update.client_order_id;
  const OrderState* entry = e->pool->find(id);
  const bool known = entry != nullptr;
  const double filled_before = known ? entry->filled : 0.0;
  const double price = update.price;
  const double against = known ? opposite_of(*e, *entry) : 0.0;
  const auto legs_before = legs_to_watch(*e);
  if (auto ok = handle_order_pool_update(state_, *e->pool, update, trades_); !ok) return ok;
  if (!known)
    if (OrderState* registered = e->pool->find(id)) {
      // An order the update registers rests as a placed one does (a stop of it has no trigger
      // entry: nothing fires it).
      registered->seq = ++seq_;
      if (!registered->associated_order_param.order_type.is_stop()) book(*e, id, *registered);
    }
  order_updates_.publish(std::move(update));
  const bool debug = debug_gate_.enabled(qz_core::utils::log::Level::Debug);
  // What the update filled counts as a fill of the order (its exits, a leg it closed); an order
  // it completed leaves the pool.
  if (known) {
    Pass p{Exchange::BybitLinear, *e, now_for(*e->market), debug, false, {}, {}, {}, {}};
    after_fill(p, id, filled_before, price, legs_before, against);
    remove_completed(p);
  }
  if (auto ok = order_pass(Exchange::BybitLinear, *e, id, debug); !ok) return ok;
  if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug))
    QZ_DEBUG(kTarget, "[ORDER_POOL] {}", pools_debug(order_pools_));
  return {};
}

Expected<void> LocalTrader::withdraw(Exchange exchange, const CurrencyPair& symbol, const std::string& id,
                                     const std::string& reason) {
  if (SymbolEntries* e = entries_of(symbol)) withdraw_at_now(exchange, *e, id, reason, true);
  return {};
}

DateTime LocalTrader::in_progress_start(const SymbolEntries& e, const DateTime& now) const {
  const DateTime last = e.market->current_time;
  if (e.length <= DateTime::duration::zero() || now < last) return e.candle_known;
  return last + ((now - last) / e.length) * e.length;
}

void LocalTrader::withdraw_at_now(Exchange exchange, SymbolEntries& e, const std::string& id, const std::string& reason,
                                  bool market_too) {
  const OrderState* entry = e.pool->find(id);
  if (!entry || entry->is_filled()) return;
  const DateTime now = now_for(*e.market);
  // The symbol's candle in progress began before now, and while the order was in the book: it
  // still trades the order, which goes once it is applied. An order placed after it began (an
  // order trades only on prices from after it exists), or a candle beginning now, leaves no
  // candle to trade it: it goes at once.
  const DateTime began = in_progress_start(e, now);
  if (began < now && entry->created_at <= began) {
    for (auto& c : e.cancels)
      if (c.id == id) {
        c.market_too = c.market_too || market_too;
        return;  // the first cancel's moment stands
      }
    const DateTime until = e.length > DateTime::duration::zero() ? began + e.length : DateTime::max();
    e.cancels.push_back(SymbolEntries::Cancel{id, now, reason, market_too, until});
    cancels_due_ = std::min(cancels_due_, until);
    return;
  }
  withdraw_order(exchange, e, id, reason);
}

void LocalTrader::set_now(DateTime now) {
  now_ = now;
  if (now > cancels_due_) settle_missed_cancels();
}

void LocalTrader::settle_missed_cancels() {
  // A candle that had come would have been applied at its close and settled its cancels: one
  // still waiting past that close waits for a candle missing from the data.
  cancels_due_ = DateTime::max();
  for (auto& e : entries_) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < e.cancels.size(); ++i) {
      auto& c = e.cancels[i];
      if (c.until < *now_) {
        const OrderState* entry = e.pool->find(c.id);
        if (entry && !entry->is_filled() &&
            (c.market_too || entry->associated_order_param.order_type.kind != Kind::Market))
          withdraw_order(Exchange::BybitLinear, e, c.id, c.reason);
        continue;
      }
      cancels_due_ = std::min(cancels_due_, c.until);
      if (kept != i) e.cancels[kept] = std::move(c);
      ++kept;
    }
    e.cancels.resize(kept);
  }
}

void LocalTrader::settle_cancels(Exchange exchange, SymbolEntries& e, bool before) {
  const DateTime began = e.market->current_time;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < e.cancels.size(); ++i) {
    auto& c = e.cancels[i];
    const OrderState* entry = e.pool->find(c.id);
    if (entry && !entry->is_filled()) {
      if (before && began < c.at) {
        if (kept != i) e.cancels[kept] = std::move(c);
        ++kept;
        continue;
      }
      // A stop-market that fired meanwhile is a market order: its rest is not cancelled.
      if (c.market_too || entry->associated_order_param.order_type.kind != Kind::Market)
        withdraw_order(exchange, e, c.id, c.reason);
    }
  }
  e.cancels.resize(kept);
}

void LocalTrader::withdraw_order(Exchange exchange, SymbolEntries& e, const std::string& id,
                                 const std::string& reason) {
  OrderState* entry = e.pool->find(id);
  // A filled order leaves the pool with its pass: it is never told cancelled.
  if (!entry || entry->is_filled()) return;
  if (auto b = balance_of(state_)) **b += entry->reserved;
  const OrderRequest& r = entry->associated_order_param;
  UnifiedOrderUpdate u;
  u.symbol = e.symbol;
  u.order_type = r.order_type;
  u.side = r.side;
  u.time_in_force = r.time_in_force;
  u.order_time = entry->placed_at;
  u.updated_time = now_for(*e.market);
  u.size = r.quantity;
  u.filled_size = entry->filled;
  u.remain_size = decimal::sub(r.quantity, entry->filled);
  u.price = r.price;
  u.client_order_id = id;
  u.status = OrderStatus::Cancelled;
  u.exchange = exchange;
  u.is_reduce_only = r.reduce_only;
  u.is_hedge_mode = hedge_mode();
  const OrderState gone = std::move(*entry);
  e.pool->erase(id);
  QZ_INFO(kTarget, "[ORDER_POOL] Withdrew order {}: {}", id, reason);
  order_updates_.publish(std::move(u));
  forget(exchange, e, id, gone);
}

void LocalTrader::forget(Exchange exchange, SymbolEntries& e, const std::string& id, const OrderState& entry) {
  const OrderRequest& r = entry.associated_order_param;
  unbook(e, entry);
  if (r.order_type.is_stop()) e.stops->erase(id);
  // Only resting limit orders that are not reduce-only are recorded as active orders.
  if (r.order_type.kind == Kind::Limit && !r.reduce_only) common::remove_active_order(state_, id);
  if (entry.has_exits) {
    if (auto b = brackets_.find(id); b != brackets_.end()) {
      b->second.done = true;
      settle_exits(exchange, e, id);
    }
  }
  if (!entry.exit_of.empty()) {
    if (auto b = brackets_.find(entry.exit_of); b != brackets_.end()) {
      if (b->second.take_profit == id) b->second.take_profit.clear();
      if (b->second.stop_loss == id) b->second.stop_loss.clear();
      drop_bracket_when_done(entry.exit_of);
    }
  }
}

std::pair<LocalTrader::Book*, double> LocalTrader::shelf(SymbolEntries& e, const OrderState& entry) const {
  const OrderRequest& r = entry.associated_order_param;
  switch (r.order_type.kind) {
    case Kind::Market:
      return {&e.markets, 0.0};
    case Kind::Limit:
      return {r.side == OrderSide::Buy ? &e.buys : &e.sells, r.price};
    case Kind::StopMarket:
    case Kind::StopLimit: {
      // The direction it fires in, as a candle's path tests it: a stop-loss's by the position it
      // guards, any other stop's by its own trigger.
      const bool falls = entry.exit_of.empty() ? r.order_type.trigger_direction == Direction::Down
                                               : r.side == OrderSide::Sell;
      return {falls ? &e.falling : &e.rising, r.order_type.trigger_price};
    }
    default:
      return {nullptr, 0.0};
  }
}

void LocalTrader::book(SymbolEntries& e, const std::string& id, const OrderState& entry) {
  auto [book, price] = shelf(e, entry);
  if (!book || entry.seq == 0) return;
  // An exit waits outside the books while its opening order holds nothing of what it opened: no
  // candle can trade it then (`book_exits`, `unbook_exits`).
  if (!entry.exit_of.empty())
    if (auto b = brackets_.find(entry.exit_of); b != brackets_.end() && !(b->second.held() > 0.0)) return;
  if (auto it = book->find(Key{price, entry.seq}); it != book->end()) {
    // Taken out earlier in this pass (its opening order came to hold nothing, then opened more):
    // it stays.
    if (it->gone) {
      it->gone = false;
      it->gone_at = 0;
      std::erase_if(e.gone, [&](const auto& g) { return g.first == book && g.second == it; });
    }
    return;
  }
  book->insert(Booked{price, entry.seq, id, entry.created_at, leg_of(entry.associated_order_param)});
}

void LocalTrader::book_exits(SymbolEntries& e, const Bracket& b) {
  for (const std::string* id : {&b.take_profit, &b.stop_loss})
    if (!id->empty())
      if (const OrderState* exit = e.pool->find(*id)) book(e, *id, *exit);
}

void LocalTrader::unbook_exits(SymbolEntries& e, const Bracket& b) {
  for (const std::string* id : {&b.take_profit, &b.stop_loss})
    if (!id->empty())
      if (const OrderState* exit = e.pool->find(*id)) unbook(e, *exit);
}

void LocalTrader::unbook(SymbolEntries& e, const OrderState& entry) {
  auto [book, price] = shelf(e, entry);
  if (!book || entry.seq == 0) return;
  auto it = book->find(Key{price, entry.seq});
  if (it == book->end() || it->gone) return;
  if (!e.in_pass) {
    book->erase(it);
    return;
  }
  it->gone = true;
  it->gone_at = e.turn;
  e.gone.emplace_back(book, it);
}

// ---- Exits ---------------------------------------------------------------------------------

double LocalTrader::Bracket::held() const {
  const double open = decimal::sub(filled, closed);
  return lost > 0.0 ? decimal::sub(open, lost) : open;
}

double LocalTrader::Bracket::held_before(const DateTime& now) const {
  const double open = decimal::sub(now > last_fill ? filled : filled_before, closed);
  return lost > 0.0 ? decimal::sub(open, lost) : open;
}

LocalTrader::Bracket* LocalTrader::bracket_of(const OrderState& entry, const std::string& id) {
  if (entry.exit_of.empty() && !entry.has_exits) return nullptr;
  auto b = brackets_.find(entry.has_exits ? id : entry.exit_of);
  return b == brackets_.end() ? nullptr : &b->second;
}

void LocalTrader::settle_exits(Exchange exchange, SymbolEntries& e, const std::string& entry_id) {
  auto b = brackets_.find(entry_id);
  if (b == brackets_.end()) return;
  // By id: settling one may withdraw it, and the last one gone drops the bracket.
  const std::string exits[] = {b->second.take_profit, b->second.stop_loss};
  for (const auto& exit_id : exits)
    if (!exit_id.empty()) settle_exit(exchange, e, entry_id, exit_id);
  drop_bracket_when_done(entry_id);
}

void LocalTrader::settle_exit(Exchange exchange, SymbolEntries& e, const std::string& entry_id,
                              const std::string& exit_id) {
  auto b = brackets_.find(entry_id);
  OrderState* exit = e.pool->find(exit_id);
  // A filled exit leaves the pool with its pass.
  if (b == brackets_.end() || !exit || exit->is_filled()) return;
  const double filled = b->second.filled;
  const double open = b->second.held();
  const bool long_entry = b->second.side == OrderSide::Buy;
  const auto [long_qty, short_qty] = legs(state_, e.symbol);
  if (!(open > 0.0)) {
    withdraw_order(exchange, e, exit_id,
                   filled > 0.0       ? "all that its opening order " + entry_id + " opened is closed"
                   : b->second.traded ? "its opening order " + entry_id + " only reduced the opposite position"
                                      : "its opening order " + entry_id + " ended unfilled");
  } else if ((long_entry ? long_qty : short_qty) == 0.0) {
    withdraw_order(exchange, e, exit_id, "the position of its opening order " + entry_id + " is closed");
  } else if (const double cover = decimal::add(exit->filled, open); exit->associated_order_param.quantity > cover) {
    // It covers no more than what its opening order filled and the exits have not closed.
    exit->associated_order_param.quantity = cover;
    if (StopOrder* s = e.stops->find(exit_id)) s->request.quantity = cover;
  }
}

void LocalTrader::drop_bracket_when_done(const std::string& entry_id) {
  auto b = brackets_.find(entry_id);
  if (b == brackets_.end() || !b->second.done || b->second.expected != 0 || !b->second.take_profit.empty() ||
      !b->second.stop_loss.empty())
    return;
  // Without exits, what it holds is as any other order's: no longer among what the opening
  // orders with exits hold (its item in the list goes stale).
  if (Bracket& br = b->second; br.listed)
    if (SymbolEntries* e = entries_of(br.symbol)) {
      const int leg = br.side == OrderSide::Buy ? 0 : 1;
      e->held[leg] = decimal::sub(e->held[leg], br.held());
      br.listed = false;
      if (--e->holders[leg] == 0) e->held[leg] = 0.0;
    }
  brackets_.erase(b);
}

void LocalTrader::leg_closed(Exchange exchange, SymbolEntries& e, OrderSide side) {
  std::vector<std::string> closing;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < e.reduce_only.size(); ++i) {
    const OrderState* entry = e.pool->find(e.reduce_only[i]);
    if (!entry || entry->is_filled()) continue;  // gone: dropped from the list
    if (kept != i) e.reduce_only[kept] = std::move(e.reduce_only[i]);
    const std::string& id = e.reduce_only[kept++];
    if (entry->associated_order_param.side != side) continue;
    // An exit of an opening order still filling waits for what it fills next. One that has
    // filled all it was for (it leaves the pool at the end of its pass) fills nothing more: its
    // exits go with the position it opened, in its own candle as in a later one.
    if (!entry->exit_of.empty())
      if (auto b = brackets_.find(entry->exit_of); b != brackets_.end() && !b->second.done)
        if (const OrderState* opening = e.pool->find(entry->exit_of); opening && !opening->is_filled()) continue;
    closing.push_back(id);
  }
  e.reduce_only.resize(kept);
  for (const auto& id : closing) withdraw_order(exchange, e, id, "its position is closed");
}

// ---- Execution -----------------------------------------------------------------------------

boost::asio::awaitable<Expected<void>> LocalTrader::handle_order_execution(Exchange exchange, CurrencyPair symbol) {
  SymbolEntries* e = entries_of(symbol);
  if (!e)
    co_return Expected<void>(
        make_error("[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol."));
  co_return candle_pass(exchange, *e, qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug));
}

LocalTrader::SymbolEntries* LocalTrader::candle_entries_of(const CurrencyPair& symbol) {
  const std::size_t n = entry_list_.size();
  for (std::size_t k = 1, i = candle_entries_; k <= n; ++k) {
    if (++i >= n) i = 0;
    if (entry_list_[i]->symbol == symbol) {
      candle_entries_ = i;
      return entry_list_[i];
    }
  }
  SymbolEntries* e = entries_of(symbol);
  if (e) candle_entries_ = entry_list_.size() - 1;  // a symbol's first: the entries just made
  return e;
}

LocalTrader::SymbolEntries* LocalTrader::entries_of(const CurrencyPair& symbol) {
  for (auto& e : entries_)
    if (e.symbol == symbol) return &e;
  auto md = state_.market.find(symbol);
  auto trades = state_.trades.find(symbol);
  auto pool = order_pools_.find(symbol);
  auto stops = stop_orders_.find(symbol);
  if (md == state_.market.end() || trades == state_.trades.end() || pool == order_pools_.end() ||
      stops == stop_orders_.end())
    return nullptr;
  SymbolEntries& e = entries_.emplace_back();
  e.symbol = symbol;
  e.market = &md->second;
  e.trades = &trades->second;
  e.pool = &pool->second;
  e.stops = &stops->second;
  entry_list_.push_back(&e);
  return &e;
}

namespace {

// Where a fill trades: `price` held to the candle's low..high (a candle without a readable
// range leaves it as it is).
double inside(const MarketData& md, double price) {
  using datasource::rows::Column;
  if (!md.candle) return price;
  auto l = md.candle->number(Column::Low);
  auto h = md.candle->number(Column::High);
  if (l && *l && price < **l) price = **l;
  if (h && *h && price > **h) price = **h;
  return price;
}

// The candle's opening price, when it has a readable one.
std::optional<double> open_price(const MarketData& md) {
  if (!md.candle) return std::nullopt;
  auto text = md.candle->find("open");
  if (!text) return std::nullopt;
  auto v = market::parse_f64(*text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return *v;
}

}  // namespace

// The order in which a candle's paths reach two orders: by the distance travelled from the open,
// then the stops first, then in placement order, whichever leg's path reaches them.
bool LocalTrader::reached_before(const Reach& a, const Reach& b) {
  if (a.at != b.at) return a.at < b.at;
  if (a.stop != b.stop) return a.stop;
  return a.k < b.k;
}

Expected<void> LocalTrader::candle_pass(Exchange exchange, SymbolEntries& e, bool debug) {
  // Nothing rests for the symbol: the pass has nothing to do but its log lines.
  if (e.pool->empty() && e.stops->empty() && !debug) {
    e.cancels.clear();
    return {};
  }
  Pass p{exchange, e, now_for(*e.market), debug, true, {}, {}, {}, {}};
  // The pass holds the books: what leaves them meanwhile stays until it ends (its entries are
  // what the lists below point to).
  struct Held {
    SymbolEntries& e;
    explicit Held(SymbolEntries& s) : e(s) {
      e.in_pass = true;
      e.turn = 0;
    }
    ~Held() {
      e.in_pass = false;
      e.turn = std::numeric_limits<std::uint64_t>::max();
      for (const auto& [book, it] : e.gone) book->erase(it);
      e.gone.clear();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
  } held(e);
  if (debug) QZ_DEBUG(kTarget, "[STOP_ORDERS] {}", stops_debug(stop_orders_));
  // A cancel made by the time the candle began withdraws the order before it trades.
  if (!e.cancels.empty()) settle_cancels(exchange, e, true);
  const MarketData& md = *e.market;
  const auto opening = open_price(md);
  const double at_open = opening ? inside(md, *opening) : std::nan("");  // NaN: no open to fill at
  auto placed_first = [](const Booked* a, const Booked* b) { return a->seq < b->seq; };

  // The open is the first price of the path: the stops it reaches fire there (in placement
  // order), then what it fills (a market order's rest, a fired stop-market, a limit order it
  // reaches) fills, in placement order, before anything the candle reaches later.
  open_.clear();
  if (opening) {
    auto reached = [&](const Booked& b) {
      if (b.gone) return;
      const StopOrder* so = e.stops->find(b.id);
      if (!so) return;
      if (auto falls = stop_falls(p, *so); falls && (*falls ? at_open <= so->stop_price : at_open >= so->stop_price))
        open_.push_back(&b);
    };
    for (auto it = e.falling.lower_bound(Key{at_open, 0}); it != e.falling.end(); ++it) reached(*it);
    for (auto it = e.rising.begin(); it != e.rising.end() && it->price <= at_open; ++it) reached(*it);
    std::sort(open_.begin(), open_.end(), placed_first);
  }
  for (const Booked* b : open_)
    if (auto ok = fire(p, b->id, at_open); !ok) return ok;

  // The orders not yet filled that the open reaches, and the market orders, in placement order:
  // withdrawals during the pass may take out orders still to come. Limit orders the open does not
  // reach wait for the path.
  open_.clear();
  for (const auto& b : e.markets)
    if (!b.gone) open_.push_back(&b);
  if (opening) {
    for (auto it = e.buys.lower_bound(Key{at_open, 0}); it != e.buys.end(); ++it)
      if (!it->gone) open_.push_back(&*it);
    for (auto it = e.sells.begin(); it != e.sells.end() && it->price <= at_open; ++it)
      if (!it->gone) open_.push_back(&*it);
  }
  std::sort(open_.begin(), open_.end(), placed_first);
  if (debug) {
    const auto listed = list_pending_orders(*e.pool);
    std::string text = "[";
    for (std::size_t i = 0; i < listed.size(); ++i) text += (i ? ", " : "") + listed[i].debug();
    QZ_DEBUG(kTarget, "[PENDING_ORDERS] {}]", text);
    QZ_DEBUG(kTarget, "[ORDER_POOL] {}", pools_debug(order_pools_));
  }
  std::size_t fresh = 0;
  for (const Booked* b : open_) {
    e.turn = b->seq;
    const OrderState* entry = e.pool->find(b->id);
    if (!entry || entry->is_filled()) continue;
    const OrderRequest& r = entry->associated_order_param;
    if (r.order_type.kind == Kind::Market) {
      auto f = std::find_if(p.fired.begin(), p.fired.end(), [&](const auto& x) { return x.first == b->id; });
      if (f != p.fired.end()) {
        if (auto ok = take(p, b->id, f->second); !ok) return ok;
      } else if (p.after(entry->created_at)) {
        // What an earlier candle's volume left of it, or one placed before the candle began.
        if (auto ok = take(p, b->id, opening ? at_open : inside(md, r.price)); !ok) return ok;
      }
    } else if (p.after(entry->created_at)) {
      if (auto ok = take(p, b->id, at_open); !ok) return ok;
    }
    // A stop-loss the fill of its order at the open leaves past its trigger fires there at once,
    // before the orders whose turn comes later take the open's volume.
    if (opening && p.fresh.size() > fresh)
      if (auto ok = fresh_stop_losses(p, fresh, at_open, nullptr, 0, 0, false); !ok) return ok;
  }
  e.turn = std::numeric_limits<std::uint64_t>::max();
  const bool buys_left = left_for_the_path(p, e.buys, true, opening ? std::optional(at_open) : std::nullopt);
  const bool sells_left = left_for_the_path(p, e.sells, false, opening ? std::optional(at_open) : std::nullopt);
  withdraw_stopped(p);

  // Then the path: to one extreme, then to the other. A candle without an open starts at the
  // extreme opposite the first: what lies beyond it is reached at once.
  if (buys_left || sells_left || !e.stops->empty()) {
    using datasource::rows::Column;
    auto low = md.candle->number(Column::Low);
    auto high = md.candle->number(Column::High);
    if (!low || !*low || !high || !*high) return make_error("Received unparseable data");
    const double lo = **low, hi = **high;
    auto path = [&](bool down_first, std::uint8_t legs) {
      const double first = down_first ? lo : hi, second = down_first ? hi : lo;
      const double start = opening ? at_open : second;
      return std::array<Stretch, 2>{Stretch{start, first, 0.0, legs},
                                    Stretch{first, second, std::abs(start - first), legs}};
    };
    if (hedge_mode()) {
      // Each leg is a position of its own, on the path cautious for it: the long leg's orders on
      // the one that visits the low first, the short leg's on the one that visits the high first.
      const auto longs = path(true, kLongLeg), shorts = path(false, kShortLeg);
      const Stretch both[] = {longs[0], shorts[0], longs[1], shorts[1]};
      if (auto ok = walk(p, both); !ok) return ok;
    } else if (e.stops->empty() && buys_left != sells_left) {
      // Limit orders of one side alone: only the stretch towards their extreme reaches them, and
      // it reaches each at its own price whichever extreme comes first.
      const Stretch one[] = {path(buys_left, kBothLegs)[0]};
      if (auto ok = walk(p, one); !ok) return ok;
    } else {
      // One path for the symbol, chosen against the position now held.
      const auto [long_qty, short_qty] = legs(state_, e.symbol);
      const double net = decimal::sub(long_qty, short_qty);
      const bool down_first = net > 0.0 || (net == 0.0 && (!opening || !(at_open - lo > hi - at_open)));
      if (auto ok = walk(p, path(down_first, kBothLegs)); !ok) return ok;
    }
  }
  end_pass(p);
  // The cancels made while this candle was in progress: what it left of their orders goes.
  if (!e.cancels.empty()) settle_cancels(exchange, e, false);
  return {};
}

bool LocalTrader::left_for_the_path(const Pass& p, const Book& book, bool buys, std::optional<double> open) const {
  // Those still resting: the nearest to the open first (almost always the first one looked at).
  auto waits = [&](const Booked& b) { return !b.gone && p.after(b.created_at) && p.e.pool->find(b.id); };
  if (buys) {
    for (auto it = open ? book.lower_bound(Key{*open, 0}) : book.end(); it != book.begin();)
      if (waits(*--it)) return true;
  } else {
    for (auto it = open ? book.upper_bound(Key{*open, std::numeric_limits<std::uint64_t>::max()}) : book.begin();
         it != book.end(); ++it)
      if (waits(*it)) return true;
  }
  // Those that went during the fills at the open, after their own turn had come.
  for (const auto& [in, it] : p.e.gone)
    if (in == &book && (!open || (buys ? it->price < *open : it->price > *open)) && p.after(it->created_at) &&
        it->gone_at > it->seq)
      return true;
  return false;
}

std::optional<bool> LocalTrader::stop_falls(const Pass& p, const StopOrder& so) const {
  const std::string& id = so.client_order_id.value;
  const OrderState* entry = p.e.pool->find(id);
  if (!entry || entry->is_filled()) return std::nullopt;
  // Only a candle that began once the stop existed tests it: the range of one that began before
  // was partly traded before it, and triggering on it would look back.
  if (!p.after(so.created_at)) return std::nullopt;
  if (!entry->exit_of.empty()) {
    // A stop-loss guards what its opening order opened and still holds: a long's (a sell) fires
    // on a falling price, a short's on a rising one.
    auto b = brackets_.find(entry->exit_of);
    if (b != brackets_.end() && !(b->second.held() > 0.0)) return std::nullopt;
    return so.request.side == OrderSide::Sell;
  }
  return so.request.order_type.trigger_direction == Direction::Down;
}

Expected<void> LocalTrader::walk(Pass& p, std::span<const Stretch> path) {
  const MarketData& md = *p.e.market;
  SymbolEntries& e = p.e;
  reach_.clear();
  for (std::size_t s = 0; s < path.size(); ++s) {
    const Stretch& st = path[s];
    if (!(st.from != st.to)) continue;
    const bool down = st.down();
    const double from = st.from, to = st.to;
    const auto step = static_cast<std::uint8_t>(s);
    // Falling, the price reaches the buy limits and the falling stops down to `to`; rising, the
    // sell limits and the rising stops up to it. One the stretch begins past is reached at once.
    auto reach = [&](const Booked& b, bool stop) {
      const double at = down ? std::min(b.price, from) : std::max(b.price, from);
      reach_.push_back(Reach{at, st.distance(at), b.seq, &b, stop, step});
    };
    auto limit = [&](const Booked& b) {
      if (!b.gone && (b.leg & st.legs) && p.after(b.created_at)) reach(b, false);
    };
    auto stop = [&](const Booked& b) {
      if (b.gone || !(b.leg & st.legs)) return;
      const StopOrder* so = e.stops->find(b.id);
      if (!so) return;
      if (auto falls = stop_falls(p, *so); falls && *falls == down) reach(b, true);
    };
    if (down) {
      for (auto it = e.buys.lower_bound(Key{to, 0}); it != e.buys.end(); ++it) limit(*it);
      for (auto it = e.falling.lower_bound(Key{to, 0}); it != e.falling.end(); ++it) stop(*it);
    } else {
      for (auto it = e.sells.begin(); it != e.sells.end() && !(it->price > to); ++it) limit(*it);
      for (auto it = e.rising.begin(); it != e.rising.end() && !(it->price > to); ++it) stop(*it);
    }
  }
  if (reach_.empty()) return {};
  // In the order the paths reach them; at one distance from the open the stops first, each kind in
  // placement order.
  std::sort(reach_.begin(), reach_.end(), reached_before);
  std::size_t fresh = p.fresh.size();
  for (std::size_t i = 0; i < reach_.size(); ++i) {
    const Reach r = reach_[i];
    const double at = inside(md, r.price);
    const std::string& id = r.order->id;  // kept until the pass ends
    if (r.stop) {
      // Gone (fired, withdrawn), or no longer live (what a stop-loss covered closed meanwhile).
      if (r.order->gone) continue;
      const StopOrder* so = e.stops->find(id);
      if (!so || !stop_falls(p, *so)) continue;
      if (auto ok = fire(p, id, at); !ok) return ok;
      if (auto ok = try_fill(p, id); !ok) return ok;
      withdraw_stopped(p);
    } else {
      if (auto ok = take(p, id, at); !ok) return ok;
    }
    if (p.fresh.size() > fresh)
      if (auto ok = fresh_stop_losses(p, fresh, r.price, &path[r.s], r.s, i + 1); !ok) return ok;
  }
  return {};
}

Expected<void> LocalTrader::fresh_stop_losses(Pass& p, std::size_t& seen, double price, const Stretch* in,
                                              std::uint8_t s, std::size_t next, bool withdraw) {
  const MarketData& md = *p.e.market;
  for (; seen < p.fresh.size(); ++seen) {
    auto b = brackets_.find(p.fresh[seen]);
    if (b == brackets_.end() || b->second.stop_loss.empty()) continue;
    const std::string sl = b->second.stop_loss;
    const StopOrder* so = p.e.stops->find(sl);
    if (!so) continue;
    const auto falls = stop_falls(p, *so);
    if (!falls) continue;
    const double trigger = so->stop_price;
    if (*falls ? price <= trigger : price >= trigger) {
      // Its order filled at a price already past it: it fires there.
      if (auto ok = fire(p, sl, inside(md, price)); !ok) return ok;
      if (auto ok = try_fill(p, sl); !ok) return ok;
      if (withdraw) withdraw_stopped(p);
      continue;
    }
    // The rest of this stretch reaches it, in its place among what is still to come (after any
    // other stop reached at the same point).
    if (!in || !(leg_of(so->request) & in->legs) || *falls != in->down() ||
        (*falls ? trigger < in->to : trigger > in->to))
      continue;
    const OrderState* entry = p.e.pool->find(sl);
    const Book& book = *falls ? p.e.falling : p.e.rising;
    auto booked = entry ? book.find(Key{trigger, entry->seq}) : book.end();
    if (booked == book.end()) continue;
    const Reach r{trigger, in->distance(trigger), (std::uint64_t{1} << 63) + joined_++, &*booked, true, s};
    const auto rest = reach_.begin() + static_cast<std::ptrdiff_t>(next);
    reach_.insert(std::lower_bound(rest, reach_.end(), r, reached_before), r);
  }
  return {};
}

Expected<void> LocalTrader::order_pass(Exchange exchange, SymbolEntries& e, const std::string& id, bool debug) {
  Pass p{exchange, e, now_for(*e.market), debug, false, {}, {}, {}, {}};
  if (!e.pool->find(id)) return {};
  if (auto ok = try_fill(p, id); !ok) return ok;
  end_pass(p);
  return {};
}

Expected<void> LocalTrader::fire(Pass& p, const std::string& id, double fill_at) {
  const StopOrder* so = p.e.stops->find(id);
  if (!so) return {};
  const double stop_price = so->stop_price;
  const double execution_price = so->execution_price;
  OrderState* entry = p.e.pool->find(id);
  if (entry) unbook(p.e, *entry);
  p.e.stops->erase(id);
  if (!entry) return {};
  if (p.debug)
    QZ_DEBUG(kTarget, "[STOP_ORDER_EXECUTION] Executing stop order {}", entry->associated_order_param.debug());
  auto& req = entry->associated_order_param;
  if (req.order_type.kind == Kind::StopMarket) {
    req.order_type = OrderType::market();
    req.price = stop_price;
    p.fired.emplace_back(id, fill_at);
  } else {
    req.order_type = OrderType::limit();
  }
  entry->created_at = p.now;
  book(p.e, id, *entry);  // with the market orders, or the limit orders from the next candle on
  // The trigger itself: an update of the converted order, nothing filled by it.
  if (auto ok = fill_step(p, id, entry->filled, req.price); !ok) return ok;
  if (p.debug)
    QZ_DEBUG(kTarget, "[COMPLETE_STOP_ORDER] Completed stop orders at entry price {} and trigger price {}",
             num::plain(execution_price), num::plain(stop_price));
  // A stop-loss that fires withdraws its take-profit, and its opening order buys (or sells)
  // nothing after the stop: what it has not filled goes once the fills of the candle's price
  // before the stop are made (those at the open, or on the way to the stop).
  if (entry = p.e.pool->find(id); entry && !entry->exit_of.empty()) {
    p.stopped.emplace_back(entry->exit_of, id);
    if (const Bracket* b = bracket_of(*entry, id); b && !b->take_profit.empty() && b->take_profit != id)
      withdraw_order(p.exchange, p.e, std::string(b->take_profit),
                     "the stop-loss " + id + " of its opening order " + entry->exit_of + " fired");
  }
  return {};
}

std::optional<double> LocalTrader::fill_price(const Pass& p, const std::string& id, const OrderState& entry) const {
  const OrderRequest& r = entry.associated_order_param;
  const auto f = std::find_if(p.fired.begin(), p.fired.end(), [&](const auto& x) { return x.first == id; });
  if (f != p.fired.end()) return f->second;  // a stop-market fired in this pass, at its price
  // A market order placed when its pair's latest candle had closed: that candle's close is the
  // price of its moment. Placed later (a pair of a longer interval, or whose candle of the
  // moment is still to come), it waits for a candle that begins after it; so does a limit order.
  if (r.order_type.kind == Kind::Market && p.e.candle_known >= entry.created_at) return inside(*p.e.market, r.price);
  return std::nullopt;
}

Expected<void> LocalTrader::try_fill(Pass& p, const std::string& id) {
  const OrderState* entry = p.e.pool->find(id);
  if (!entry || entry->is_filled()) return {};
  auto price = fill_price(p, id, *entry);
  if (!price) return {};
  return take(p, id, *price);
}

Expected<void> LocalTrader::take(Pass& p, const std::string& id, double fill_at) {
  OrderState* entry = p.e.pool->find(id);
  if (!entry || entry->is_filled()) return {};
  const OrderRequest& r = entry->associated_order_param;
  if (!balance_of(state_)) return make_error("Available balance should exist before executing limit orders");
  const double remaining = decimal::sub(r.quantity, entry->filled);
  if (p.debug) QZ_DEBUG(kTarget, "[EXECUTION] remaining_qty: {}", num::debug(remaining));
  // The candle's volume is shared by every fill it makes.
  const double volume = p.e.volume_left;
  double q = std::isnan(volume) ? remaining : std::min(remaining, volume);
  if (bounded_by_position(*entry)) {
    const double closable = closable_for(state_, p.e.symbol, r.side).quantity;
    // A reduce-only order that would fill with nothing to reduce is withdrawn, as a venue cancels
    // it: it never closes a position opened later. An exit waits for what its opening order fills.
    if (!(closable > 0.0) && entry->exit_of.empty()) {
      withdraw_order(p.exchange, p.e, id, "it has no position to reduce");
      return {};
    }
    q = std::min(q, closable);
  }
  // The exits close what their opening order opened and still holds: a take-profit what it
  // holds of what was filled before this candle, a fired stop-loss all it holds.
  const Bracket* b = entry->exit_of.empty() ? nullptr : bracket_of(*entry, id);
  if (b) q = std::min(q, r.order_type.kind == Kind::Market ? b->held() : b->held_before(p.now));
  if (!(q > 0.0)) return {};
  if (b && r.order_type.kind == Kind::Market) {
    // A fired stop-loss that fills ends its trade: what its opening order has not filled goes
    // first (nothing is bought after the stop), and the stop-loss covers what it did fill.
    const std::string opening = entry->exit_of;
    withdraw_order(p.exchange, p.e, opening, "its stop-loss " + id + " fills");
    entry = p.e.pool->find(id);
    if (!entry) return {};
  }
  if (p.debug) QZ_DEBUG(kTarget, "[EXECUTION] quantitied: {}", num::debug(q));
  const double new_filled = decimal::add(entry->filled, q);
  if (!std::isnan(volume)) p.e.volume_left = decimal::sub(volume, q);
  return fill_step(p, id, new_filled, fill_at);
}

Expected<void> LocalTrader::fill_step(Pass& p, const std::string& id, double new_filled, double price) {
  OrderState* entry = p.e.pool->find(id);
  if (!entry) return make_error("Order should exist in the order pool");
  const OrderRequest& r = entry->associated_order_param;  // read before the pool changes below
  UnifiedOrderUpdate u;
  u.symbol = r.currency_pair;
  u.order_type = r.order_type;
  u.side = r.side;
  u.time_in_force = r.time_in_force;
  u.order_time = entry->placed_at;
  u.updated_time = p.now;
  u.size = r.quantity;
  u.filled_size = new_filled;
  u.remain_size = decimal::sub(r.quantity, new_filled);
  u.price = r.price;
  u.client_order_id = id;
  // As a venue tells it: a fill, the last one, or a stop's trigger (nothing filled by it).
  u.status = !(u.remain_size > 0.0)         ? OrderStatus::Filled
             : new_filled > entry->filled ? OrderStatus::PartiallyFilled
                                          : OrderStatus::Triggered;
  u.exchange = p.exchange;
  u.is_reduce_only = r.reduce_only;
  u.is_hedge_mode = hedge_mode();
  const double filled_before = entry->filled;
  const double against = opposite_of(p.e, *entry);
  const auto legs_before = legs_to_watch(p.e);
  if (auto ok = handle_order_pool_update(state_, *p.e.pool, u, trades_, price); !ok) return ok;
  order_updates_.publish(std::move(u));
  after_fill(p, id, filled_before, price, legs_before, against);
  return {};
}

std::optional<std::pair<double, double>> LocalTrader::legs_to_watch(const SymbolEntries& e) const {
  // Only a symbol with reduce-only orders has any to withdraw when a leg closes, and only one
  // with opening orders holding what they opened has any to cut.
  if (e.reduce_only.empty() && e.holders[0] == 0 && e.holders[1] == 0) return std::nullopt;
  return legs(state_, e.symbol);
}

namespace {

// The leg an opening order's fills open: 0 the long, 1 the short.
int leg_index(OrderSide side) { return side == OrderSide::Buy ? 0 : 1; }

}  // namespace

void LocalTrader::hold(SymbolEntries& e, const std::string& id, Bracket& b, double opened) {
  const int leg = leg_index(b.side);
  if (b.listed) {
    const double before = b.held();
    b.filled = decimal::add(b.filled, opened);
    held_changed(e, b, before);
    return;
  }
  // It held nothing (none of its units is older than the others' now): its place is the last,
  // and its exits enter the books.
  b.filled = decimal::add(b.filled, opened);
  b.listed = true;
  b.ticket = ++tickets_;
  e.held[leg] = decimal::add(e.held[leg], b.held());
  ++e.holders[leg];
  auto& list = e.holding[leg];
  list.push_back(SymbolEntries::Holder{id, b.ticket});
  // Stale items go whenever the list has doubled: each costs its removal once.
  if (list.size() >= 64 && list.size() > 2 * e.holders[leg])
    std::erase_if(list, [&](const SymbolEntries::Holder& h) {
      auto it = brackets_.find(h.id);
      return it == brackets_.end() || !it->second.listed || it->second.ticket != h.ticket;
    });
  book_exits(e, b);
}

void LocalTrader::held_changed(SymbolEntries& e, Bracket& b, double before) {
  if (!b.listed) return;
  const int leg = leg_index(b.side);
  const double now = b.held();
  if (now != before) e.held[leg] = decimal::sub(e.held[leg], decimal::sub(before, now));
  if (now > 0.0) return;
  // It holds nothing: it leaves its place (listed anew, last, when it opens again), and while its
  // order may still fill, its exits wait outside the books (an ended one's go: `settle_exits`).
  b.listed = false;
  if (--e.holders[leg] == 0) e.held[leg] = 0.0;
  if (!b.done) unbook_exits(e, b);
}

void LocalTrader::cut_holdings(Exchange exchange, SymbolEntries& e, std::pair<double, double> before,
                               std::pair<double, double> after) {
  std::vector<std::string> ended;
  for (int leg : {0, 1}) {
    const double was = leg ? before.second : before.first, left = leg ? after.second : after.first;
    // A leg that fell below what they hold of it keeps them no more than it has left: what other
    // orders closed is taken from the oldest first (the units of orders without exits before
    // any), and what opens on the leg later is none of theirs.
    if (!(left < was) || !(e.held[leg] > left)) continue;
    double excess = decimal::sub(e.held[leg], left);
    auto& list = e.holding[leg];
    while (excess > 0.0 && !list.empty()) {
      const SymbolEntries::Holder& first = list.front();
      auto b = brackets_.find(first.id);
      if (b == brackets_.end() || !b->second.listed || b->second.ticket != first.ticket) {
        list.pop_front();  // stale: it holds nothing, or holds from a later place
        continue;
      }
      Bracket& br = b->second;
      const double held = br.held();
      const double cut = std::min(excess, held);
      br.lost = decimal::add(br.lost, cut);
      excess = decimal::sub(excess, cut);
      held_changed(e, br, held);
      // A leg closed takes the exits with it (`leg_closed`); else those of an order that has
      // ended now cover what it still holds.
      if (br.done && left > 0.0) ended.push_back(first.id);
      if (!br.listed) list.pop_front();
    }
  }
  for (const auto& id : ended) settle_exits(exchange, e, id);
}

double LocalTrader::opposite_of(const SymbolEntries& e, const OrderState& entry) const {
  if (!entry.has_exits || hedge_mode()) return 0.0;
  return closable_for(state_, e.symbol, entry.associated_order_param.side).quantity;
}

void LocalTrader::after_fill(Pass& p, const std::string& id, double filled_before, double /*price*/,
                             std::optional<std::pair<double, double>> legs_before, double against) {
  OrderState* entry = p.e.pool->find(id);
  if (!entry) return;
  const double inc = decimal::sub(entry->filled, filled_before);
  if (!(inc > 0.0)) return;
  if (entry->has_exits) {
    if (auto b = brackets_.find(id); b != brackets_.end()) {
      // Its exits cover what it opened: in one-way mode a fill first closes the opposite position.
      Bracket& br = b->second;
      br.traded = true;
      if (const double opened = decimal::sub(inc, std::min(inc, against)); opened > 0.0) {
        if (p.now > br.last_fill) {
          br.filled_before = br.filled;
          br.last_fill = p.now;
        }
        hold(p.e, id, br, opened);
        if (p.candle && std::find(p.fresh.begin(), p.fresh.end(), id) == p.fresh.end()) p.fresh.push_back(id);
      }
    }
  }
  if (entry->is_filled()) p.completed.push_back(id);
  // An exit's fill closes part of what its opening order opened; once that order has ended,
  // the exits left cover what is still open, or go when nothing is.
  if (!entry->exit_of.empty()) {
    const std::string opening = entry->exit_of;
    if (auto b = brackets_.find(opening); b != brackets_.end()) {
      const double held = b->second.held();
      b->second.closed = decimal::add(b->second.closed, inc);
      held_changed(p.e, b->second, held);
      if (b->second.done) settle_exits(p.exchange, p.e, opening);
    }
  }
  // A leg this fill reduced is all that the opening orders with exits still hold of it; a leg it
  // closed takes its reduce-only orders with it.
  if (legs_before) {
    const auto [long_before, short_before] = *legs_before;
    const auto [long_after, short_after] = legs(state_, p.e.symbol);
    cut_holdings(p.exchange, p.e, *legs_before, {long_after, short_after});
    if (long_before > 0.0 && long_after == 0.0) leg_closed(p.exchange, p.e, OrderSide::Sell);
    if (short_before > 0.0 && short_after == 0.0) leg_closed(p.exchange, p.e, OrderSide::Buy);
  }
}

void LocalTrader::withdraw_stopped(Pass& p) {
  for (const auto& [opening, stop_loss] : p.stopped)
    withdraw_order(p.exchange, p.e, opening, "its stop-loss " + stop_loss + " fired");
  p.stopped.clear();
}

void LocalTrader::end_pass(Pass& p) {
  withdraw_stopped(p);
  remove_completed(p);
}

void LocalTrader::remove_completed(Pass& p) {
  for (const auto& id : p.completed) {
    OrderState* entry = p.e.pool->find(id);
    if (!entry || !entry->is_filled()) continue;
    QZ_INFO(kTarget, "[ORDER_POOL] Removed Filled order {} from order_pool.", id);
    const OrderState gone = std::move(*entry);
    p.e.pool->erase(id);
    forget(p.exchange, p.e, id, gone);
  }
  p.completed.clear();
}

}  // namespace maranthex::trader::local_trader
