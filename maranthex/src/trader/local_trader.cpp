#include "maranthex/src/trader/local_trader.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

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

bool is_flat(const TraderState& state, const CurrencyPair& symbol) {
  auto net = state.netting(symbol);
  if (!net) return true;
  for (std::size_t i = 0; i < net->legs(); ++i)
    if (net->leg(i, 0).quantity != 0.0) return false;
  return true;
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

std::string stops_debug(const StopOrders& stops) {
  std::string out = "{";
  bool first = true;
  for (auto& [pair, list] : stops) {
    if (!first) out += ", ";
    first = false;
    out += pair.debug() + ": [";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i].debug();
    out += "]";
  }
  return out + "}";
}

void erase_stop(StopOrders& stops, const CurrencyPair& symbol, const std::string& id) {
  auto it = stops.find(symbol);
  if (it == stops.end()) return;
  std::erase_if(it->second, [&](const StopOrder& s) { return s.client_order_id.value == id; });
}

}  // namespace

std::string PendingOrder::debug() const {
  return fmt::format("PendingOrder {{ client_order_id: \"{}\", order: {}, created_at: {}, progress: {} }}",
                     client_order_id, order.debug(), qz_core::utils::time::to_rfc3339(created_at),
                     num::debug(progress));
}

// ---- Order-pool operations -----------------------------------------------------------------

Expected<void> handle_order_pool_update(TraderState& state, OrderPool& pool, const UnifiedOrderUpdate& u,
                                        Publisher<Trade>& trades, std::optional<double> fill_price) {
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
    bool closing = false;
    if (hedge_mode()) {
      if (u.is_reduce_only) {
        auto side = closable_for(state, u.symbol, u.side);
        if (side.quantity == 0.0 || u.size > side.quantity)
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
    B = std::max(0.0, B + closed * pos.entry_price + pnl);
  }
  if (opened > 0.0) B -= opened * price;
  // One fill is one trade: a one-way fill that turns the position (closes it and opens the
  // other side with its excess) is a single closing trade of the whole quantity, which netting
  // turns into the new position.
  if (closed > 0.0 || opened > 0.0) {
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
  if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug))
    QZ_DEBUG(kTarget, "[ORDER_POOL] Updated TradeHistory -> {}", trade::debug(trade_list->second));
  if (done) QZ_INFO(kTarget, "[ORDER_POOL] Updated {} -> {} for {}", to_string(from), to_string(entry->phase), u.client_order_id);
  // The resting order's unfilled quantity follows the pool entry.
  {
    std::unique_lock lock(state.active_orders->mutex);
    for (auto& o : state.active_orders->orders)
      if (o.client_order_id == u.client_order_id) o.update_filled_quantity(decimal::sub(req.quantity, entry->filled));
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
      // A pair the instrument list does not hold is the topic's fault: name it.
      const auto* refusal = infos.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
      if (!refusal || refusal->error_type.kind != RefusalKind::InvalidOrder)
        co_return Result(std::unexpected(infos.error()));
      co_return Result(std::unexpected(qz_core::utils::Error(
          infos.error().display() + ", the pair of candle topic " + topic, infos.error().payload())));
    }
    auto found = infos->find(pair->symbol_by_exchange(Exchange::BybitLinear));
    if (found == infos->end())
      co_return Result(make_error("Failed to find symbol info for '" + pair->base + "/" + pair->quote + "'"));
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
  if (SymbolEntries* e = entries_of(symbol)) {
    // The simulated trader keeps every trade of a symbol (its performance record lists them).
    if (auto applied = common::update(state_, symbol, *e->market, *e->trades, std::move(candle), false, debug); !applied)
      return std::unexpected(std::move(applied.error()));
    auto executed = execute(exchange, symbol, *e->market, *e->pool, *e->stops, debug);
    if (executed) publish_snapshot_at(e->market->current_time);
    return executed;
  }
  if (auto applied = common::update(state_, symbol, std::move(candle), false, debug); !applied)
    return std::unexpected(std::move(applied.error()));
  DateTime now{};
  auto executed = execute(exchange, symbol, debug, &now);
  if (executed) publish_snapshot_at(now);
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

Expected<OrderResponse> LocalTrader::place(OrderRequest order) {
  if (auto ok = entities::order::check_finite(order); !ok) return std::unexpected(std::move(ok.error()));
  const CurrencyPair symbol = order.currency_pair;
  auto md = state_.market.find(symbol);
  if (md == state_.market.end()) return make_error("Unknown symbol " + symbol.to_string() + ": initialized on startup");
  if (md->second.last_price == 0.0)
    return std::unexpected(simulated_refusal(
        RefusalKind::InvalidOrder, "No last price available: no candle of " + symbol.to_string() +
                                       " has been seen yet (a back-test places orders from its first candle on, "
                                       "not in on_init)"));
  auto info = state_.symbol_info.find(symbol);
  auto pool = order_pools_.find(symbol);
  auto stops = stop_orders_.find(symbol);
  if (info == state_.symbol_info.end() || stops == stop_orders_.end() || pool == order_pools_.end())
    return make_error("Unknown symbol " + symbol.to_string() + ": initalized on startup");

  std::string exchange_order_id = qz_core::utils::ids::random_uuid_text();
  ClientOrderId client_id = order.client_order_id ? *order.client_order_id
                                                  : ClientOrderId::construct(state_.bot_id, Exchange::BybitLinear);
  if (used_client_order_ids_.contains(client_id.value) || pool->second.contains(client_id.value))
    return make_error("Client order id " + client_id.debug() + " is already in use");
  order.client_order_id = client_id;

  order.quantity = qz_core::utils::precision::round_with_precision(info->second.quantity_precision, order.quantity);
  order.price = qz_core::utils::precision::round_with_precision(info->second.price_precision, order.price);

  if (!(order.quantity > 0.0))
    return make_error("Order quantity " + num::plain(order.quantity) +
                      " is not positive at the symbol's quantity precision");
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

  if (!stop_price) {
    QZ_INFO(kTarget, "[PLACE_ORDER] available_balance: {}, {}", num::plain(balance), order.debug());
    auto handled = apply_order_update(std::move(created));
    if (handled || pool->second.contains(client_id.value)) used_client_order_ids_.insert(client_id.value);
    if (!handled) return std::unexpected(handled.error());
    QZ_INFO(kTarget, "[OPEN_TRADE] available_balance: {}, {}", num::plain(balance),
            Trade{order.quantity, order.side, execution_price, common::millis(placed_at), TradeType::Open}.debug());
    return OrderResponse{Exchange::BybitLinear, entities::order::ExchangeOrderId(std::move(exchange_order_id)),
                         std::move(client_id), nullptr};
  }

  OrderResponse response{Exchange::BybitLinear, entities::order::ExchangeOrderId(exchange_order_id), client_id,
                         nullptr};
  stops->second.push_back(
      StopOrder{client_id, std::move(order), execution_price, *stop_price, market_reference, placed_at});
  auto handled = apply_order_update(std::move(created));
  if (!handled) {
    // Without its pool entry the stop could never execute: take it back out.
    if (auto* entry = pool->second.find(client_id.value)) {
      if (auto b = balance_of(state_)) **b += entry->reserved;
      pool->second.erase(client_id.value);
    }
    erase_stop(stop_orders_, symbol, client_id.value);
    return std::unexpected(handled.error());
  }
  used_client_order_ids_.insert(client_id.value);
  return response;
}

boost::asio::awaitable<Expected<OrderResponse>> LocalTrader::cancel_order(Exchange, CancelOrderRequest request) {
  using Result = Expected<OrderResponse>;
  const std::string id = request.order_id.to_string();
  const std::string shown = ClientOrderId(id).debug();
  if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug))
    QZ_DEBUG(kTarget, "[ORDER_POOL] {}", pools_debug(order_pools_));
  if (!request.currency_pair) co_return Result(make_error("A cancel request needs its currency pair (compulsory)"));
  auto pool = order_pools_.find(*request.currency_pair);
  if (pool == order_pools_.end())
    co_return Result(make_error("[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol"));
  OrderState* entry = pool->second.find(id);
  if (!entry)
    co_return Result(std::unexpected(
        simulated_refusal(RefusalKind::OrderNotFound, "Failed to find order with " + shown + " in the order pool")));
  if (entry->is_filled())
    co_return Result(std::unexpected(
        simulated_refusal(RefusalKind::OrderCompleted, "Order with " + shown + " has already been filled")));
  if (auto b = balance_of(state_)) **b += entry->reserved;
  pool->second.erase(id);
  erase_stop(stop_orders_, *request.currency_pair, id);
  common::remove_active_order(state_, id);
  co_return OrderResponse{Exchange::BybitLinear, entities::order::ExchangeOrderId("BACKTESTING"), ClientOrderId(id),
                          nullptr};
}

// ---- Order updates and execution -----------------------------------------------------------

boost::asio::awaitable<Expected<void>> LocalTrader::handle_order_update(UnifiedOrderUpdate update) {
  co_return apply_order_update(std::move(update));
}

Expected<void> LocalTrader::apply_order_update(UnifiedOrderUpdate update) {
  if (auto ok = common::verify_order_update(update); !ok) return ok;
  auto pool = order_pools_.find(update.symbol);
  if (pool == order_pools_.end())
    return make_error("[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol");
  if (auto ok = handle_order_pool_update(state_, pool->second, update, trades_); !ok) return ok;
  const CurrencyPair symbol = update.symbol;
  order_updates_.publish(std::move(update));
  if (auto ok = execute(Exchange::BybitLinear, symbol); !ok) return ok;
  remove_completed_from_order_pool(pool->second, &state_);
  if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug))
    QZ_DEBUG(kTarget, "[ORDER_POOL] {}", pools_debug(order_pools_));
  return {};
}

Expected<void> LocalTrader::fill_step(Exchange exchange, OrderPool& pool, const std::string& id, double new_filled,
                                      const DateTime& time, double price) {
  OrderState* entry = pool.find(id);
  if (!entry) return make_error("Order should exist in the order pool");
  const OrderRequest& r = entry->associated_order_param;  // read before the pool changes below
  UnifiedOrderUpdate u;
  u.symbol = r.currency_pair;
  u.order_type = r.order_type;
  u.side = r.side;
  u.time_in_force = r.time_in_force;
  u.order_time = u.updated_time = time;
  u.size = r.quantity;
  u.filled_size = new_filled;
  u.remain_size = decimal::sub(r.quantity, new_filled);
  u.price = r.price;
  u.client_order_id = id;
  u.status = OrderStatus::Created;
  u.exchange = exchange;
  u.is_reduce_only = r.reduce_only;
  u.is_hedge_mode = hedge_mode();
  if (auto ok = handle_order_pool_update(state_, pool, u, trades_, price); !ok) return ok;
  order_updates_.publish(std::move(u));
  return {};
}

Expected<void> LocalTrader::withdraw(Exchange exchange, const CurrencyPair& symbol, const std::string& id,
                                     const std::string& reason) {
  auto& pool = order_pools_[symbol];
  OrderState* entry = pool.find(id);
  if (!entry) return {};
  if (auto b = balance_of(state_)) **b += entry->reserved;
  const OrderRequest r = entry->associated_order_param;
  UnifiedOrderUpdate u;
  u.symbol = symbol;
  u.order_type = r.order_type;
  u.side = r.side;
  u.time_in_force = r.time_in_force;
  u.order_time = u.updated_time = now_for(state_.market[symbol]);
  u.size = r.quantity;
  u.filled_size = entry->filled;
  u.remain_size = decimal::sub(r.quantity, entry->filled);
  u.price = r.price;
  u.client_order_id = id;
  u.status = OrderStatus::Cancelled;
  u.exchange = exchange;
  u.is_reduce_only = r.reduce_only;
  u.is_hedge_mode = hedge_mode();
  pool.erase(id);
  erase_stop(stop_orders_, symbol, id);
  common::remove_active_order(state_, id);
  QZ_INFO(kTarget, "[ORDER_POOL] Withdrew order {}: {}", id, reason);
  order_updates_.publish(std::move(u));
  return {};
}

boost::asio::awaitable<Expected<void>> LocalTrader::handle_order_execution(Exchange exchange, CurrencyPair symbol) {
  co_return execute(exchange, symbol);
}

Expected<void> LocalTrader::execute(Exchange exchange, const CurrencyPair& symbol) {
  return execute(exchange, symbol, qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug));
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
  return &entries_.emplace_back(SymbolEntries{symbol, &md->second, &trades->second, &pool->second, &stops->second});
}

Expected<void> LocalTrader::execute(Exchange exchange, const CurrencyPair& symbol, bool debug, DateTime* time) {
  auto md_it = state_.market.find(symbol);
  if (md_it == state_.market.end())
    return make_error("[Runtime: OrderExecution] Unable to get market data due to unrecognized symbol");
  if (time) *time = md_it->second.current_time;
  auto pool_it = order_pools_.find(symbol);
  if (pool_it == order_pools_.end())
    return make_error("[Runtime: OrderExecution] Failed to retrieve order pool due to unrecognized symbol.");
  auto stops_it = stop_orders_.find(symbol);
  if (stops_it == stop_orders_.end())
    return make_error("[Runtime: OrderExecution] Failed to retrieve stop orders due to unrecognized symbol");
  return execute(exchange, symbol, md_it->second, pool_it->second, stops_it->second, debug);
}

Expected<void> LocalTrader::execute(Exchange exchange, const CurrencyPair& symbol, const MarketData& market,
                                    OrderPool& pool, const std::vector<StopOrder>& stop_list, bool debug) {
  {
    // Nothing rests for the symbol: the pass has nothing to do but its log lines.
    if (pool.empty() && stop_list.empty() && !debug) return {};
    const MarketData md = market;
    const DateTime now = now_for(md);
    if (debug) QZ_DEBUG(kTarget, "[STOP_ORDERS] {}", stops_debug(stop_orders_));

    using datasource::rows::Column;
    auto column = [&](Column c) -> Expected<double> {
      auto v = md.candle->number(c);
      if (!v) return make_error("failed to retrieve data from candle data");
      return std::move(*v);
    };
    // Where a fill trades: `price` held to the candle's low..high (a candle without a readable
    // range leaves it as it is), and the candle's opening price when it has one.
    auto inside = [&](double price) {
      if (!md.candle) return price;
      auto l = md.candle->number(Column::Low);
      auto h = md.candle->number(Column::High);
      if (l && *l && price < **l) price = **l;
      if (h && *h && price > **h) price = **h;
      return price;
    };
    auto open_price = [&]() -> std::optional<double> {
      if (!md.candle) return std::nullopt;
      auto text = md.candle->find("open");
      if (!text) return std::nullopt;
      auto v = market::parse_f64(*text);
      if (!v || !std::isfinite(*v)) return std::nullopt;
      return *v;
    };
    // The fill prices of the stop-markets fired in this pass, by id.
    std::vector<std::pair<std::string, double>> fired;

    // Stop step: in placement order, each stop that the candle reached or passed converts its
    // pool entry into a market or limit order.
    const std::vector<StopOrder> stops = stop_list;
    for (const auto& so : stops) {
      const std::string& id = so.client_order_id.value;
      OrderState* entry = pool.find(id);
      if (!entry) {
        erase_stop(stop_orders_, symbol, id);
        continue;
      }
      const bool immediate = !so.rising() && !so.falling();
      // A reduce-only stop guards the position it closes: a sell fires at or below its price, a
      // buy at or above, also when it was placed beyond the market (it then fires on the next
      // candle). Other stops fire when the price moves to them from where it was at placement.
      const bool rising = so.request.reduce_only ? so.request.side == OrderSide::Buy : so.rising();
      bool triggered = false;
      double fill_at = so.stop_price;
      if (immediate) {
        triggered = std::isfinite(so.stop_price);
        fill_at = inside(so.stop_price);
      } else if (md.candle) {
        // A stop placed during a candle is not triggered by that candle's range: the range was
        // traded before the stop existed, and triggering on it would look ahead. The candle
        // the stop was placed at is skipped; the next one tests it.
        if (!(now > so.created_at)) continue;
        if (rising) {
          auto h = column(Column::High);
          if (!h) return std::unexpected(h.error());
          triggered = *h >= so.stop_price;
        } else {
          auto l = column(Column::Low);
          if (!l) return std::unexpected(l.error());
          triggered = *l <= so.stop_price;
        }
        // A candle that opens past the stop fires it at its open.
        if (auto o = open_price()) fill_at = rising ? std::max(*o, so.stop_price) : std::min(*o, so.stop_price);
        fill_at = inside(fill_at);
      } else {
        triggered = rising ? md.last_price >= so.stop_price : md.last_price <= so.stop_price;
      }
      if (!triggered) continue;
      erase_stop(stop_orders_, symbol, id);
      QZ_DEBUG(kTarget, "[STOP_ORDER_EXECUTION] Executing stop order {}", entry->associated_order_param.debug());
      auto& req = entry->associated_order_param;
      if (req.order_type.kind == Kind::StopMarket) {
        req.order_type = OrderType::market();
        req.price = so.stop_price;
        fired.emplace_back(id, fill_at);
      } else {
        req.order_type = OrderType::limit();
      }
      entry->created_at = now;
      // The trigger itself: an update of the converted order, nothing filled by it.
      if (auto ok = fill_step(exchange, pool, id, entry->filled, now, req.price); !ok) return ok;
      QZ_DEBUG(kTarget, "[COMPLETE_STOP_ORDER] Completed stop orders at entry price {} and trigger price {}",
               num::plain(so.execution_price), num::plain(so.stop_price));
      if (!is_flat(state_, symbol)) {
        // Its take-profit companion (a reduce-only limit of the same size) is withdrawn.
        std::optional<std::string> companion;
        for (auto& [other_id, other] : pool) {
          const auto& o = other.associated_order_param;
          if (other_id != id && o.reduce_only && o.order_type.kind == Kind::Limit &&
              o.quantity == so.request.quantity) {
            companion = other_id;
            break;
          }
        }
        if (companion)
          if (auto ok = withdraw(exchange, symbol, *companion, "companion of triggered stop " + id); !ok) return ok;
      } else {
        // Flat: reduce-only orders cannot execute; opening orders stay.
        std::vector<std::string> ids;
        for (auto& [other_id, other] : pool)
          if (other.associated_order_param.reduce_only) ids.push_back(other_id);
        for (auto& other_id : ids)
          if (auto ok = withdraw(exchange, symbol, other_id, "reduce-only order while the position is flat"); !ok)
            return ok;
      }
    }

    // The entries not yet filled, in pool order: their ids (what goes through withdrawals of
    // other entries) with their places (which spare the search while nothing moved).
    auto& pending = pending_;
    std::size_t pending_count = 0, place = 0;
    for (auto& [id, entry] : pool) {
      if (!entry.is_filled()) {
        if (pending_count == pending.size()) pending.emplace_back();
        pending[pending_count].first.assign(id);
        pending[pending_count].second = place;
        ++pending_count;
      }
      ++place;
    }
    if (debug) {
      const auto listed = list_pending_orders(pool);
      std::string p = "[";
      for (std::size_t i = 0; i < listed.size(); ++i) p += (i ? ", " : "") + listed[i].debug();
      QZ_DEBUG(kTarget, "[PENDING_ORDERS] {}]", p);
      QZ_DEBUG(kTarget, "[ORDER_POOL] {}", pools_debug(order_pools_));
    }

    for (std::size_t k = 0; k < pending_count; ++k) {
      const std::string& pending_id = pending[k].first;
      OrderState* entry = pool.find_at(pending[k].second, pending_id);
      if (!entry || entry->is_filled()) continue;  // withdrawn during this pass
      // What the pass reads of the order (the entry itself may move when others are withdrawn).
      const struct {
        Kind kind;
        OrderSide side;
        double price;
        double quantity;
        bool reduce_only;
      } order{entry->associated_order_param.order_type.kind, entry->associated_order_param.side,
              entry->associated_order_param.price, entry->associated_order_param.quantity,
              entry->associated_order_param.reduce_only};
      const double p = order.price;
      double v = 0.0;
      double fill_at = p;
      if (order.kind == Kind::Market) {
        v = md.last_volume;
        auto f = std::find_if(fired.begin(), fired.end(), [&](const auto& x) { return x.first == pending_id; });
        if (f != fired.end()) {
          fill_at = f->second;
        } else if (md.candle && now > entry->created_at) {
          // What an earlier candle's volume left of it trades at this candle's open.
          fill_at = inside(open_price().value_or(p));
        } else {
          fill_at = inside(p);
        }
      } else if (order.kind == Kind::Limit) {
        const bool buy = order.side == OrderSide::Buy;
        if (md.candle) {
          if (buy) {
            auto l = column(Column::Low);
            if (!l) return make_error("Received unparseable data");
            if (*l > p) continue;
          } else {
            auto h = column(Column::High);
            if (!h) return make_error("Received unparseable data");
            if (*h < p) continue;
          }
          if (!(now > entry->created_at)) continue;  // never filled by the candle it was made at
          auto vol = column(Column::Volume);
          if (!vol) return make_error("Received unparseable data");
          v = *vol;
          // An order the open already crosses (marketable when placed, or gapped through)
          // fills at the open; otherwise at its own price, which the candle reached.
          const double o = open_price().value_or(p);
          fill_at = inside(buy ? std::min(o, p) : std::max(o, p));
        } else {
          if (buy ? md.last_price > p : md.last_price < p) continue;
          v = md.last_volume;
        }
      } else {
        continue;  // stop orders wait for their trigger
      }
      auto balance = balance_of(state_);
      if (!balance) return std::unexpected(balance.error());
      const double remaining = decimal::sub(order.quantity, entry->filled);
      if (debug) QZ_DEBUG(kTarget, "[EXECUTION] remaining_qty: {}", num::debug(remaining));
      double q = std::isnan(v) ? remaining : std::min(remaining, v);
      if (bounded_by_position(*entry)) q = std::min(q, closable_for(state_, symbol, order.side).quantity);
      if (!(q > 0.0)) continue;
      if (debug) QZ_DEBUG(kTarget, "[EXECUTION] quantitied: {}", num::debug(q));
      if (!hedge_mode() && entry->phase == OrderPhase::CloseCreated && order.reduce_only && order.kind == Kind::Limit &&
          !state_.trades[symbol].empty()) {
        // A take-profit starts filling: its stop-loss companion goes.
        std::optional<std::string> stop_id;
        for (auto& [other_id, other] : pool)
          if (other.associated_order_param.order_type.kind == Kind::StopMarket) {
            stop_id = other_id;
            break;
          }
        if (stop_id)
          if (auto ok = withdraw(exchange, symbol, *stop_id, "companion of filling take-profit " + pending_id);
              !ok)
            return ok;
        entry = pool.find(pending_id);
      }
      if (auto ok = fill_step(exchange, pool, pending_id, decimal::add(entry->filled, q), now, fill_at); !ok)
        return ok;
    }
    remove_completed_from_order_pool(pool, &state_);
    return {};
  }
}

}  // namespace maranthex::trader::local_trader
