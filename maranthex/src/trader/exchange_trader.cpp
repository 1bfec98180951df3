#include "maranthex/src/trader/exchange_trader.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "maranthex/src/models/runtime_config.hpp"
#include "maranthex/src/trader/common.hpp"
#include "maranthex/src/trader/performance.hpp"
#include "qz-core/src/utils/ids.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/src/utils/sync/wait_list.hpp"
#include "qz-exchanges/src/bybit/order_rows.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/src/ws/position_listener.hpp"

#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/time.hpp"

namespace maranthex::trader::exchange_trader {

namespace wm = bybit::ws::models;
namespace num = qz_core::utils::json::number;
using entities::order::OrderType;
using entities::order::TimeInForce;
using Kind = entities::order::OrderType::Kind;
using qz_core::utils::make_error;
using qz_core::utils::precision::round_with_precision;

bool is_bybit(Exchange exchange) { return entities::kinds::kind(exchange).venue == "Bybit"; }

// ---- Orders --------------------------------------------------------------------------------

Expected<OrderRequest> complete_order(OrderRequest order, Exchange exchange, const TraderState& state) {
  auto info = state.symbol_info.find(order.currency_pair);
  if (info == state.symbol_info.end()) return make_error(kNoSymbolInfo);
  if (state.available_balances.empty()) return make_error(kNoBalance);
  if (!order.client_order_id) order.client_order_id = ClientOrderId::construct(state.bot_id, exchange);
  order.quantity = round_with_precision(info->second.quantity_precision, order.quantity);
  order.price = round_with_precision(info->second.price_precision, order.price);
  if (order.order_type.is_stop())
    order.order_type.trigger_price = round_with_precision(info->second.price_precision, order.order_type.trigger_price);
  if (!order.extra_params) order.extra_params.emplace();
  if (is_bybit(exchange)) {
    const char* code = std::getenv(kBrokerCodeVar);
    (*order.extra_params)["Referer"] = code ? std::string(code) : std::string();
  }
  return order;
}

// ---- Balances ------------------------------------------------------------------------------

Expected<BalanceQuery> balance_query(Exchange exchange, const CurrencyPair& symbol) {
  using Market = entities::kinds::Market;
  const auto& kind = entities::kinds::kind(exchange);
  const bool spot_or_futures = entities::kinds::known(exchange) && (kind.market == Market::Spot ||
                                                                    kind.market == Market::Linear ||
                                                                    kind.market == Market::Inverse);
  if (!spot_or_futures) {
    return make_error(
        fmt::format("Invalid exchange {} (cannot be inverse and spot/linear at the same time)", exchange));
  }
  BalanceQuery query{kind.market == Market::Inverse ? symbol.base : symbol.quote, std::nullopt};
  if (!kind.balance_account.empty()) query.params = Params{{"account_type", std::string(kind.balance_account)}};
  return query;
}

// ---- Order stream --------------------------------------------------------------------------

std::optional<bybit::ws::models::private_::Topic> order_topic(Exchange exchange) {
  using bybit::ws::models::private_::Topic;
  const auto category = entities::kinds::kind(exchange).order_stream;
  if (category.empty()) return std::nullopt;
  const std::string text = "order." + std::string(category);
  for (auto topic : {Topic::OrderSpot, Topic::OrderLinear, Topic::OrderInverse, Topic::OrderOption})
    if (bybit::ws::models::private_::topic_text(topic) == text) return topic;
  return std::nullopt;
}

std::optional<Exchange> category_exchange(std::string_view category) {
  if (category.empty()) return std::nullopt;
  for (const auto& kind : entities::kinds::kRows)
    if (kind.order_stream == category) return kind.exchange;
  return std::nullopt;
}

namespace {

OrderStatus unified_status(wm::OrderStatus s) {
  switch (s) {
    case wm::OrderStatus::Created:
    case wm::OrderStatus::New: return OrderStatus::Created;
    case wm::OrderStatus::Rejected: return OrderStatus::Rejected;
    case wm::OrderStatus::PartiallyFilled: return OrderStatus::PartiallyFilled;
    case wm::OrderStatus::PartiallyFilledCancelled: return OrderStatus::PartiallyFilledCancelled;
    case wm::OrderStatus::Filled: return OrderStatus::Filled;
    case wm::OrderStatus::Cancelled: return OrderStatus::Cancelled;
    case wm::OrderStatus::Untriggered: return OrderStatus::Untriggered;
    case wm::OrderStatus::Triggered: return OrderStatus::Triggered;
    case wm::OrderStatus::Deactivated: return OrderStatus::Deactivated;
    case wm::OrderStatus::Active: return OrderStatus::Active;
  }
  return OrderStatus::UselessStatus;
}

TimeInForce unified_time_in_force(wm::TimeInForce t) {
  switch (t) {
    case wm::TimeInForce::GTC: return TimeInForce::GTC;
    case wm::TimeInForce::IOC: return TimeInForce::IOC;
    case wm::TimeInForce::FOK: return TimeInForce::FOK;
    case wm::TimeInForce::PostOnly: return TimeInForce::PostOnly;
  }
  return TimeInForce::UNKNOWN;
}

Expected<DateTime> datetime_of(std::uint64_t ms, std::string_view field) {
  std::optional<DateTime> t;
  if (ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    t = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(ms));
  if (!t) return make_error(fmt::format("{} {} is out of range", field, ms));
  return *t;
}

// The price an order's update carries: the average fill price once there is one, else the order's.
double update_price(const PrivateOrder& order) {
  const double avg = order.avg_price.value_or(0.0);
  return avg > 0.0 ? avg : order.price.value_or(0.0);
}

}  // namespace

Expected<UnifiedOrderUpdate> convert_order_to_order_update(const PrivateOrder& order, const SymbolInfoMap& instruments) {
  auto fail = [&order](std::string why) {
    return make_error(fmt::format("Order {} ({} {}) cannot be converted: {}", order.order_id, order.category,
                                  order.symbol, why));
  };
  auto exchange = category_exchange(order.category);
  if (!exchange) return fail("unknown category");
  auto info = instruments.find(order.symbol);
  if (info == instruments.end()) return fail(fmt::format("no instrument {} on {}", order.symbol, *exchange));
  if (order.order_type == wm::OrderType::UNKNOWN) return fail("order type UNKNOWN");
  if (order.position_idx > 2) return fail(fmt::format("positionIdx {}", order.position_idx));

  UnifiedOrderUpdate u;
  if (*exchange == Exchange::BybitOption) {
    const auto& option = info->second.option_info;
    if (!option) return fail("the instrument has no option information");
    const auto expiry = entities::option_symbol::expiry_text(option->delivery_time,
                                                             entities::option_symbol::ExpiryFormat::DayMonthYear);
    u.symbol = CurrencyPair(info->second.symbol.base,
                            fmt::format("{}-{}-{}", expiry, num::plain(option->price),
                                        option->option_type == entities::OptionType::Call ? "C" : "P"));
  } else {
    u.symbol = info->second.symbol;
  }

  u.price = update_price(order);
  u.order_type = order.order_type == wm::OrderType::Market ? OrderType::market() : OrderType::limit();
  u.side = order.side == wm::OrderSide::Buy ? OrderSide::Buy : OrderSide::Sell;
  u.time_in_force = unified_time_in_force(order.time_in_force);
  u.exchange_order_id = order.order_id;
  auto created = datetime_of(order.created_time, "createdTime");
  if (!created) return fail(created.error().display());
  u.order_time = *created;
  if (order.updated_time) {
    auto updated = datetime_of(*order.updated_time, "updatedTime");
    if (!updated) return fail(updated.error().display());
    u.updated_time = *updated;
  } else {
    u.updated_time = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }

  double size = order.qty;
  if (*exchange == Exchange::BybitSpot && order.order_type == wm::OrderType::Market &&
      order.side == wm::OrderSide::Buy) {
    // A spot market buy is sized in the quote coin: turn it into base coin at the fill price.
    if (!(u.price > 0.0) || !std::isfinite(u.price)) return fail("a spot market buy without a price");
    size = round_with_precision(info->second.quantity_precision, order.qty / u.price);
  }
  u.size = size;
  u.filled_size = order.cum_exec_qty;
  u.remain_size = size - order.cum_exec_qty;
  u.client_order_id = order.order_link_id;
  u.status = unified_status(order.order_status);
  u.exchange = *exchange;
  u.is_reduce_only = order.reduce_only;
  u.is_hedge_mode = order.position_idx != 0;
  return u;
}

// ---- Instrument lists ----------------------------------------------------------------------

boost::asio::awaitable<Expected<std::shared_ptr<const SymbolInfoMap>>> InstrumentLists::fetch(Exchange exchange) {
  using Result = Expected<std::shared_ptr<const SymbolInfoMap>>;
  auto client = clients_->find(exchange);
  if (client == clients_->end())
    co_return Result(make_error(fmt::format("No rest client for {} to look its instruments up", exchange)));
  auto asking = client->second->unified_symbol_info(std::nullopt, std::nullopt);
  auto fetched = co_await std::move(asking);
  if (!fetched) co_return Result(std::unexpected(fetched.error().boxed()));
  auto list = std::make_shared<const SymbolInfoMap>(std::move(*fetched));
  // A list another lookup kept meanwhile stays (it may hold what a later ask added).
  std::lock_guard lock(mutex_);
  co_return Result(lists_.try_emplace(exchange, std::move(list)).first->second);
}

std::shared_ptr<const SymbolInfoMap> InstrumentLists::kept(Exchange exchange) const {
  std::lock_guard lock(mutex_);
  auto it = lists_.find(exchange);
  return it == lists_.end() ? nullptr : it->second;
}

boost::asio::awaitable<Expected<std::shared_ptr<const SymbolInfoMap>>> InstrumentLists::list(Exchange exchange) {
  using Result = Expected<std::shared_ptr<const SymbolInfoMap>>;
  if (auto list = kept(exchange)) co_return Result(std::move(list));
  auto fetching = fetch(exchange);
  co_return co_await std::move(fetching);
}

std::shared_ptr<const SymbolInfoMap> InstrumentLists::merged(Exchange exchange,
                                                             const std::shared_ptr<const SymbolInfoMap>& kept,
                                                             SymbolInfoMap found) {
  std::lock_guard lock(mutex_);
  auto& current = lists_[exchange];
  auto list = std::make_shared<SymbolInfoMap>(current ? *current : *kept);
  for (auto& [name, info] : found) list->insert_or_assign(name, std::move(info));
  current = list;
  return list;
}

boost::asio::awaitable<Expected<std::shared_ptr<const SymbolInfoMap>>> InstrumentLists::lookup(Exchange exchange,
                                                                                              std::string symbol) {
  using Result = Expected<std::shared_ptr<const SymbolInfoMap>>;
  auto listing = list(exchange);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::move(listed);
  std::shared_ptr<const SymbolInfoMap> kept = std::move(*listed);
  if (kept->contains(symbol)) co_return Result(std::move(kept));
  // Asked of the client by its text (a pair whose base is the whole text), which reads the
  // client's instrument list again where it lacks the symbol (one listed since), or answers with
  // the read of the last second; what it brings is added to the kept list. A list that could not
  // be read again fails the lookup with that read's failure.
  auto client = clients_->find(exchange);
  auto asking = client->second->unified_symbol_info(CurrencyPair(symbol, ""), std::nullopt);
  auto found = co_await std::move(asking);
  if (!found) {
    const auto* held = found.error().exchange_error();
    const auto* why = held ? held->payload_as<qz_core::domain::exchanges::common::ExchangeError>() : nullptr;
    if (!why) co_return Result(std::move(kept));
    if (why->error_type.kind != qz_core::domain::exchanges::common::ExchangeErrorType::Kind::InvalidOrder)
      co_return Result(std::unexpected(found.error().boxed()));
    // Not found by its text: the venue does not list it, or the kind cannot name an instrument by
    // its text alone (an option, which it names by a pair and its option parameters). The
    // client's list as it stands now is taken: the read that ask made (or a placement's) brought
    // what the venue lists now. Nothing is downloaded for it.
    auto whole = client->second->unified_symbol_info(std::nullopt, std::nullopt);
    auto now = co_await std::move(whole);
    if (!now) co_return Result(std::move(kept));
    co_return Result(merged(exchange, kept, std::move(*now)));
  }
  co_return Result(merged(exchange, kept, std::move(*found)));
}

// ---- A placement's refusal -----------------------------------------------------------------

qz_core::domain::exchanges::rest_caller::UnifiedRestClientError told_unlisted(
    qz_core::domain::exchanges::rest_caller::UnifiedRestClientError error) {
  namespace common = qz_core::domain::exchanges::common;
  const auto* held = error.exchange_error();
  const auto* record = held ? held->payload_as<common::ExchangeError>() : nullptr;
  if (!record || record->error_type.kind != common::ExchangeErrorType::Kind::InvalidOrder) return error;
  const std::string refusal = record->message;
  constexpr std::string_view kUnlisted[] = {"This currency pair is invalid: ", "Unable to find symbol info for ",
                                             "Unable to find strategy_id for strategy_name: "};
  if (std::none_of(std::begin(kUnlisted), std::end(kUnlisted),
                   [&](std::string_view prefix) { return refusal.starts_with(prefix); }))
    return error;
  const std::string told = refusal + std::string(kUnlistedNote);
  qz_core::utils::Error inner = *held;
  inner.edit_messages([&](const std::string& m) {
    return m.ends_with(refusal) ? m.substr(0, m.size() - refusal.size()) + told : m;
  });
  std::any_cast<common::ExchangeError>(&inner.payload())->message = told;
  return qz_core::domain::exchanges::rest_caller::UnifiedRestClientError::exchange(std::move(inner));
}

// ---- The trader: construction --------------------------------------------------------------

namespace {

namespace asio = boost::asio;
namespace pc = bybit::ws::client::private_;
namespace pm = bybit::ws::models::private_;

constexpr std::size_t kCacheCapacity = 1000;
constexpr double kStartingBalance = 10000.0;

// The record of an error the call returns next, whose text it is: the returned error (raised
// to Python) is the failure's account, the record a detail at DEBUG.
void log_err(const std::string& text) { QZ_DEBUG("maranthex::utils", "{}", text); }

// One snapshot task: publishes the kind's active orders every period, the first at once.
struct SnapshotTask : std::enable_shared_from_this<SnapshotTask> {
  explicit SnapshotTask(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
  void stop() {
    stopped = true;
    asio::post(strand, [self = shared_from_this()] { self->timer.cancel(); });
  }
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::atomic<bool> stopped{false};
};

asio::awaitable<void> snapshot_loop(std::shared_ptr<SnapshotTask> task, std::shared_ptr<SharedActiveOrders> orders,
                                    std::chrono::nanoseconds period, broadcast::Sender<std::vector<ActiveOrder>> tx) {
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    task->timer.expires_at(due);
    if (task->stopped) co_return;
    boost::system::error_code ec;
    co_await task->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (task->stopped) co_return;
    if (!tx.send(orders->snapshot())) QZ_DEBUG(kTarget, "Failed to forward active order");
    due += period;
  }
}

// The kind a candle topic names ("bybit_linear-1m-BTC/USDT" names BybitLinear).
std::optional<Exchange> topic_exchange(const std::string& topic) {
  auto dash = topic.find('-');
  return entities::exchange_from_spelling(std::string_view(topic).substr(0, dash));
}

}  // namespace

// What ends with the trader: its private streams, the openings of streams under way and its
// snapshot tasks.
struct ExchangeTrader::Tasks {
  using Key = std::tuple<Exchange, std::string, entities::Environment>;  // a credential: kind, key, environment
  // A stream being opened for a credential, as a task of its own that every subscription wanting
  // the stream waits for (one never opens a second stream, whose updates would all come twice).
  // The subscription that started it, cancelled before it ends, gives it up, and so does the last
  // one waiting for it: the opening is cancelled, and the subscriptions still waiting, or made
  // later, open the stream anew (never taking the failure of an opening given up).
  struct Opening {
    bool done = false;
    std::optional<qz_core::utils::Error> failure;  // why the stream could not be opened
    std::size_t waiting = 0;                       // the subscriptions waiting for it
    bool given_up = false;                         // its subscriber left, or the trader stopped
    std::shared_ptr<asio::cancellation_signal> signal = std::make_shared<asio::cancellation_signal>();
    asio::strand<asio::any_io_executor> strand = asio::make_strand(qz_core::utils::runtime::executor());
  };

  std::mutex mutex;
  // Running streams by credential.
  std::map<Key, std::shared_ptr<pc::PrivateStream>> streams;
  std::map<Key, std::shared_ptr<Opening>> opening;
  qz_core::utils::sync::wait_list::WaitList waits;  // the subscriptions waiting on an opening, under `mutex`
  std::vector<std::shared_ptr<SnapshotTask>> snapshots;
  // The channels of the position streams, closed by the stop (their streams end with them).
  std::vector<PositionCloser> position_channels;
  // The halts of the order streams' tasks (`halt`), made by the stop after their streams close.
  std::vector<std::function<void()>> order_halts;
  bool stopped = false;  // a stream opened after the stop is closed at once

  // Ends the opening of `key` (with `failure` when it could not open the stream; none when the
  // stream stands or the opening was given up) and wakes whoever waits on it.
  void settle(const Key& key, const std::shared_ptr<Opening>& round, std::optional<qz_core::utils::Error> failure) {
    qz_core::utils::sync::wait_list::Woken woken;  // resumed after the lock
    std::lock_guard lock(mutex);
    if (round->done) return;
    round->done = true;
    round->failure = std::move(failure);
    if (auto it = opening.find(key); it != opening.end() && it->second == round) opening.erase(it);
    waits.wake_all(woken);
  }

  // Gives the opening up (mutex held): the subscriptions waiting for it look again at once (and
  // open the stream anew), and the opening is cancelled on its strand (whatever it opens still is
  // closed at once).
  void give_up(const Key& key, const std::shared_ptr<Opening>& round, qz_core::utils::sync::wait_list::Woken& woken) {
    if (round->done || round->given_up) return;
    round->given_up = true;
    if (auto it = opening.find(key); it != opening.end() && it->second == round) opening.erase(it);
    asio::post(round->strand, [signal = round->signal] { signal->emit(asio::cancellation_type::terminal); });
    waits.wake_all(woken);
  }

  void stop() {
    ClosedAfter position_streams;                   // closed after the lock
    qz_core::utils::sync::wait_list::Woken woken;  // resumed after the lock
    std::lock_guard lock(mutex);
    stopped = true;
    for (auto& [key, stream] : streams) stream->close();
    for (auto& halt : order_halts) halt();
    for (auto& [key, round] : std::map<Key, std::shared_ptr<Opening>>(opening)) give_up(key, round, woken);
    for (auto& task : snapshots) task->stop();
    position_streams.channels = std::exchange(position_channels, {});
  }
  // Position streams' channels to close once the lock is released (their ends wake readers).
  struct ClosedAfter {
    std::vector<PositionCloser> channels;
    ~ClosedAfter() {
      for (auto& channel : channels) channel.close();
    }
  };
  // Keeps a position stream's channel for the stop (at once closed after it); false once stopped.
  bool keep_position_channel(PositionCloser channel) {
    ClosedAfter late;
    std::lock_guard lock(mutex);
    if (stopped) {
      late.channels.push_back(std::move(channel));
      return false;
    }
    std::erase_if(position_channels, [](const PositionCloser& c) { return !c.open(); });
    position_channels.push_back(std::move(channel));
    return true;
  }
  bool ended() {
    std::lock_guard lock(mutex);
    return stopped;
  }
};

namespace {
std::atomic<std::int64_t> g_snapshot_minute_ns{std::chrono::nanoseconds(std::chrono::minutes(1)).count()};
const qz_exchanges::client::ws_config::WsConnectionSettings kListener =
    qz_exchanges::client::ws_config::WsConnectionSettings::listener();
std::atomic<std::size_t> g_receiver_cap{kListener.receiver_cap};
std::atomic<std::int64_t> g_rest_read_interval_ns{kListener.rest_read_interval.count()};
std::atomic<std::int64_t> g_refresh_interval_ns{kListener.instrument_refresh_interval.count()};
std::atomic<std::int64_t> g_retry_for_ns{kListener.instrument_retry_for.count()};
std::atomic<std::int64_t> g_lookup_every_ns{LookupRetry{}.every.count()};
std::atomic<int> g_lookup_times{LookupRetry{}.times};
}  // namespace

LookupRetry order_lookup_retry() {
  return LookupRetry{std::chrono::nanoseconds(g_lookup_every_ns.load()), g_lookup_times.load()};
}
void set_order_lookup_retry(LookupRetry retry) {
  g_lookup_every_ns.store(retry.every.count());
  g_lookup_times.store(retry.times);
}

std::chrono::nanoseconds snapshot_minute() { return std::chrono::nanoseconds(g_snapshot_minute_ns.load()); }
void set_snapshot_minute(std::chrono::nanoseconds length) { g_snapshot_minute_ns.store(length.count()); }

qz_exchanges::client::ws_config::WsConnectionSettings position_settings() {
  auto settings = qz_exchanges::client::ws_config::WsConnectionSettings::listener();
  settings.receiver_cap = g_receiver_cap.load();
  settings.rest_read_interval = std::chrono::nanoseconds(g_rest_read_interval_ns.load());
  settings.instrument_refresh_interval = std::chrono::nanoseconds(g_refresh_interval_ns.load());
  settings.instrument_retry_for = std::chrono::nanoseconds(g_retry_for_ns.load());
  return settings;
}
void set_position_pace(std::size_t receiver_cap, std::chrono::nanoseconds rest_read_interval,
                       std::chrono::nanoseconds instrument_refresh_interval,
                       std::chrono::nanoseconds instrument_retry_for) {
  g_receiver_cap.store(receiver_cap);
  g_rest_read_interval_ns.store(rest_read_interval.count());
  g_refresh_interval_ns.store(instrument_refresh_interval.count());
  g_retry_for_ns.store(instrument_retry_for.count());
}

RestClientFactory venue_rest_clients() {
  return [](ExchangeCredentials credentials, SharedTextCache cache) {
    return qz_exchanges::client::Client::unified_rest_client(std::move(credentials), std::move(cache));
  };
}

boost::asio::awaitable<Expected<std::unique_ptr<ExchangeTrader>>> ExchangeTrader::create(
    std::vector<ExchangeCredentials> credentials, ExchangeTraderParams params, std::optional<SharedTextCache> cache,
    ExchangeTraderOptions options) {
  using Result = Expected<std::unique_ptr<ExchangeTrader>>;
  std::unique_ptr<ExchangeTrader> t(new ExchangeTrader());
  t->cache_ = cache && *cache ? *cache : qz_core::cache::make_text_cache(kCacheCapacity);
  t->options_ = std::move(options);
  if (!t->options_.rest_clients) t->options_.rest_clients = venue_rest_clients();

  auto clients = std::make_shared<RestClients>();
  std::vector<Exchange> kinds;
  for (const auto& credential : credentials) {
    auto building = t->options_.rest_clients(credential, t->cache_);
    auto built = co_await std::move(building);
    if (!built) {
      const std::string text = "Failed creating an exchange rest client: " + built.error().display();
      log_err(text);
      co_return Result(std::unexpected(qz_core::utils::Error(text, built.error().payload())));
    }
    clients->insert_or_assign(credential.exchange(), std::move(*built));
    if (std::find(kinds.begin(), kinds.end(), credential.exchange()) == kinds.end())
      kinds.push_back(credential.exchange());
  }
  t->rest_ = clients;

  // A topic's pair belongs to the kind the topic names when the trader has that kind, and to
  // every kind otherwise.
  struct TopicPair {
    CurrencyPair pair;
    std::optional<Exchange> owner;
    const std::string* topic;
  };
  std::vector<TopicPair> pairs;
  for (const auto& topic : params.candle_topics) {
    auto pair = statistics::topic_symbol(topic);
    if (!pair) co_return Result(make_error("input validation occurs in PyO3 level"));
    auto kind = topic_exchange(topic);
    if (kind && std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) kind.reset();
    pairs.push_back({std::move(*pair), kind, &topic});
  }

  for (Exchange kind : kinds) {
    TraderState state;
    state.bot_id = qz_core::utils::ids::random_uuid();
    const DateTime now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    RestClient& client = *clients->at(kind);
    for (const auto& [pair, owner, topic] : pairs) {
      if (owner && *owner != kind) continue;
      if (std::find(state.symbols.begin(), state.symbols.end(), pair) == state.symbols.end())
        state.symbols.push_back(pair);
      state.market.try_emplace(pair, MarketData{std::nullopt, 0.0, 0.0, now});
      state.trades.try_emplace(pair);
      auto asking = client.unified_symbol_info(pair, std::nullopt);
      auto infos = co_await std::move(asking);
      if (!infos) {
        auto cause = infos.error().boxed();
        // A pair the venue does not list is the topic's fault, a refused configuration.
        if (auto refused = common::unlisted_topic_pair(cause, infos.error().display(), *topic))
          co_return Result(std::unexpected(std::move(*refused)));
        co_return Result(std::unexpected(
            qz_core::utils::Error("Failed to retrieve symbol info for " + pair.to_string() + ": " +
                                      infos.error().display(),
                                  cause.payload())));
      }
      auto found = infos->find(pair.symbol_by_exchange(kind));
      if (found == infos->end()) co_return Result(make_error("Failed to retrieve symbol info for " + pair.to_string()));
      state.symbol_info.try_emplace(pair, found->second);
    }
    state.initial_capital.reset();
    state.available_balances.push_back({kStartingBalance, now});
    t->states_.insert_or_assign(kind, std::move(state));
  }

  t->credentials_ = std::move(credentials);
  t->candle_topics_ = std::move(params.candle_topics);
  t->datasource_topics_ = std::move(params.datasource_topics);
  std::tie(t->order_update_tx_, t->order_update_keep_) =
      broadcast::channel_kept_alive<UnifiedOrderUpdate>(kEventCapacity, t->order_update_stamps_);
  std::tie(t->trade_tx_, t->trade_keep_) = broadcast::channel_kept_alive<Trade>(kEventCapacity);
  // The trader's own sender keeps the snapshot channel open for its subscribers as long as it
  // lives, with or without snapshot tasks.
  std::tie(t->active_order_tx_, t->active_order_keep_) =
      broadcast::channel_kept_alive<std::vector<ActiveOrder>>(kEventCapacity);
  t->instruments_ = std::make_shared<InstrumentLists>(t->rest_);
  t->tasks_ = std::make_shared<Tasks>();

  t->snapshots_running_ = params.active_order_interval > 0;
  if (t->snapshots_running_) {
    const auto period = snapshot_minute() * static_cast<std::int64_t>(params.active_order_interval);
    for (auto& [kind, state] : t->states_) {
      auto task = std::make_shared<SnapshotTask>(qz_core::utils::runtime::executor());
      t->tasks_->snapshots.push_back(task);
      asio::co_spawn(task->strand, snapshot_loop(task, state.active_orders, period, t->active_order_tx_), asio::detached);
    }
  }
  co_return Result(std::move(t));
}

ExchangeTrader::~ExchangeTrader() {
  if (tasks_) tasks_->stop();
}

std::function<void()> ExchangeTrader::stopper() const {
  return [tasks = std::weak_ptr<Tasks>(tasks_)] {
    if (auto t = tasks.lock()) t->stop();
  };
}

std::string ExchangeTrader::debug() const {
  std::string rest = "{";
  bool first = true;
  for (const auto& [kind, client] : *rest_) {
    rest += (first ? "" : ", ") + entities::debug(kind) + ": " + client->debug();
    first = false;
  }
  rest += "}";
  std::string creds = "[";
  for (std::size_t i = 0; i < credentials_.size(); ++i) creds += (i ? ", " : "") + credentials_[i].debug();
  creds += "]";
  return fmt::format(R"(ExchangeTrader {{ rest: {}, credential: {}, cache: "Arc<Box<dyn Cache<String, String>>>", state: "TraderState" }})",
                     rest, creds);
}

TraderState* ExchangeTrader::state_of(Exchange exchange) {
  auto it = states_.find(exchange);
  return it == states_.end() ? nullptr : &it->second;
}

RestClient* ExchangeTrader::client_of(Exchange exchange) const {
  auto it = rest_->find(exchange);
  return it == rest_->end() ? nullptr : it->second.get();
}

const TraderState& ExchangeTrader::state(const Exchange& exchange) const {
  auto it = states_.find(exchange);
  return it == states_.end() ? detached_ : it->second;
}

TraderState& ExchangeTrader::state_mut(const Exchange& exchange) {
  if (auto* s = state_of(exchange)) return *s;
  QZ_WARN(kTarget, "{}: the trader holds no state for {}", kNoState, exchange);
  detached_ = TraderState{};
  return detached_;
}

// ---- Market update, orders, balance, position ----------------------------------------------

boost::asio::awaitable<Expected<void>> ExchangeTrader::update(Exchange exchange, CurrencyPair symbol, Candle candle) {
  auto* state = state_of(exchange);
  if (!state) co_return Expected<void>(make_error(kNoState));
  auto applied = common::update(*state, symbol, std::move(candle), true);
  if (!applied) co_return Expected<void>(std::unexpected(std::move(applied.error())));
  co_return Expected<void>{};
}

boost::asio::awaitable<Expected<OrderResponse>> ExchangeTrader::place_order(Exchange exchange, OrderRequest order) {
  using Result = Expected<OrderResponse>;
  if (tasks_ && tasks_->ended()) co_return Result(make_error(kRunEnded));
  if (auto ok = entities::order::check_finite(order); !ok) co_return Result(std::unexpected(std::move(ok.error())));
  const auto* state = state_of(exchange);
  if (!state) co_return Result(make_error(kNoState));
  auto completed = complete_order(std::move(order), exchange, *state);
  if (!completed) co_return Result(std::unexpected(std::move(completed.error())));
  const bool stop = completed->order_type.is_stop();
  auto clients = rest_;
  RestClient* client = client_of(exchange);
  if (!client) co_return Result(make_error(stop ? kNoClientStop : kNoClient));
  auto sending = client->unified_create_order(*completed);
  auto sent = co_await std::move(sending);
  if (!sent) {
    auto error = told_unlisted(std::move(sent.error()));
    log_err(error.display());
    co_return Result(std::unexpected(error.boxed()));
  }
  if (!stop) QZ_DEBUG(kTarget, "[PLACE_ORDER] place order response: {}", sent->debug());
  co_return Result(std::move(*sent));
}

boost::asio::awaitable<Expected<OrderResponse>> ExchangeTrader::cancel_order(Exchange exchange,
                                                                             CancelOrderRequest request) {
  using Result = Expected<OrderResponse>;
  auto clients = rest_;
  RestClient* client = client_of(exchange);
  if (!client) co_return Result(make_error(kNoClient));
  auto cancelling = client->unified_cancel_order(std::move(request));
  auto cancelled = co_await std::move(cancelling);
  if (!cancelled) {
    log_err(cancelled.error().display());
    co_return Result(std::unexpected(cancelled.error().boxed()));
  }
  co_return Result(OrderResponse{exchange, cancelled->exchange_order_id, cancelled->client_order_id,
                                 qz_core::utils::json::Value()});
}

boost::asio::awaitable<Expected<double>> ExchangeTrader::get_current_available_balance(Exchange exchange,
                                                                                       CurrencyPair symbol) {
  using Result = Expected<double>;
  auto query = balance_query(exchange, symbol);
  if (!query) co_return Result(std::unexpected(std::move(query.error())));
  auto clients = rest_;  // kept while the query waits
  auto it = clients->find(exchange);
  if (it == clients->end()) co_return Result(make_error(kNoState));
  auto asking = it->second->unified_get_wallet_balance(std::vector<std::string>{query->coin}, query->params);
  auto balances = co_await std::move(asking);
  if (!balances) co_return Result(std::unexpected(balances.error().boxed()));
  for (const auto& b : *balances)
    if (b.coin == query->coin) co_return Result(b.available_balance);
  co_return Result(make_error("Failed to fetch " + query->coin + " balance"));
}

Expected<models::Position> ExchangeTrader::position(Exchange exchange, CurrencyPair symbol) {
  const auto* state = state_of(exchange);
  if (!state) return make_error(kNoState);
  return common::position(*state, symbol);
}

boost::asio::awaitable<Expected<void>> ExchangeTrader::handle_order_update(
    UnifiedOrderUpdate update, std::optional<LocalStates> /*local*/,
    std::optional<broadcast::Sender<UnifiedOrderUpdate>> order_updates) {
  if (auto checked = common::verify_order_update(update); !checked) co_return checked;
  auto* state = state_of(update.exchange);
  if (!state) co_return Expected<void>(make_error(kNoState));
  if (auto applied = common::handle_order_update(*state, update, trade_tx_); !applied) co_return applied;
  if (order_updates) {
    if (auto sent = order_updates->send(std::move(update)); !sent)
      co_return Expected<void>(make_error(sent.error().text()));
  }
  co_return Expected<void>();
}

// ---- Account queries -----------------------------------------------------------------------

namespace {
template <class T>
Expected<T> logged(qz_core::domain::exchanges::rest_caller::UnifiedResult<T>&& r) {
  if (r) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
  }
  log_err(r.error().display());
  return std::unexpected(r.error().boxed());
}
}  // namespace

// Runs `call` on the client of `exchange` (kept alive while it waits) and logs a failure.
template <class T, class Call>
boost::asio::awaitable<Expected<T>> ExchangeTrader::through_client(Exchange exchange, Call call) const {
  auto clients = rest_;
  RestClient* client = client_of(exchange);
  if (!client) co_return Expected<T>(make_error(kNoClient));
  auto asking = call(*client);
  auto answer = co_await std::move(asking);
  co_return logged(std::move(answer));
}

boost::asio::awaitable<Expected<void>> ExchangeTrader::cancel_all_orders(Exchange exchange,
                                                                        CancelAllOrdersRequest request) {
  auto call = [request = std::move(request)](RestClient& c) mutable {
    return c.unified_cancel_all_orders(std::move(request));
  };
  auto asking = through_client<void>(exchange, std::move(call));
  co_return co_await std::move(asking);
}

boost::asio::awaitable<Expected<std::vector<UnifiedGetOrder>>> ExchangeTrader::get_open_orders(
    Exchange exchange, std::optional<CurrencyPair> symbol, std::optional<Params> extra_params) {
  auto call = [symbol = std::move(symbol), params = std::move(extra_params)](RestClient& c) mutable {
    return c.unified_get_open_orders(std::move(symbol), std::move(params));
  };
  auto asking = through_client<std::vector<UnifiedGetOrder>>(exchange, std::move(call));
  co_return co_await std::move(asking);
}

boost::asio::awaitable<Expected<std::vector<UnifiedPosition>>> ExchangeTrader::get_open_positions(
    Exchange exchange, std::optional<CurrencyPair> symbol, std::optional<Params> extra_params) {
  auto call = [symbol = std::move(symbol), params = std::move(extra_params)](RestClient& c) mutable {
    return c.unified_get_open_positions(std::move(symbol), std::move(params));
  };
  auto asking = through_client<std::vector<UnifiedPosition>>(exchange, std::move(call));
  co_return co_await std::move(asking);
}

// ---- Subscriptions -------------------------------------------------------------------------

namespace {

enum class Feed : std::uint8_t { OrderUpdates, Trades, Snapshots };

// Copies the trader's events of one feed into a subscriber's channel. Order updates ignore the
// shutdown signal; every feed ends when its subscriber is gone (DEBUG), when the trader is gone
// (its channel closes) or when the subscriber falls too far behind (ERROR).
template <class T>
asio::awaitable<void> forward(std::optional<ShutdownReceiver> shutdown, broadcast::Receiver<T> rx,
                              broadcast::Sender<T> tx, Feed feed) {
  for (;;) {
    if (shutdown) {
      co_await broadcast::wait_any(*shutdown, rx);
      if (auto s = shutdown->try_recv(); s || s.error().kind != broadcast::RecvErrorKind::Empty) co_return;
    } else {
      co_await broadcast::wait_any(rx);
    }
    auto item = rx.try_recv_stamped();
    if (!item) {
      if (item.error().kind == broadcast::RecvErrorKind::Empty) continue;
      if (item.error().kind == broadcast::RecvErrorKind::Closed) {
        QZ_DEBUG(kTarget, "The trader's channel closed; the forwarder ends");
        co_return;
      }
      switch (feed) {
        case Feed::OrderUpdates:
          QZ_ERROR(kTarget, "Failed to receive order update from ExchangeTrader: {}", item.error().text());
          break;
        case Feed::Trades:
          QZ_ERROR(kTarget, "Failed to received opened trade from ExchangeTrader: {}", item.error().text());
          break;
        case Feed::Snapshots:
          QZ_ERROR(kTarget, "Failed to receive active order intervals from ExchangeTrader: {}", item.error().text());
          break;
      }
      co_return;
    }
    // A send fails only once the subscriber's receiver is gone (a dropped Trader, a subscription
    // replaced or cancelled): the feed's normal end, told at DEBUG.
    // Order updates keep the stamps of the trader's channel, so that a subscriber whose feed is
    // replaced by a later subscription's can tell the updates both feeds carry.
    auto sent = feed == Feed::OrderUpdates ? tx.send_stamped(std::move(item->value), item->stamp)
                                           : tx.send(std::move(item->value));
    if (!sent) {
      switch (feed) {
        case Feed::OrderUpdates:
          QZ_DEBUG(kTarget, "Failed to forward order update to client's order update channel: {}", sent.error().text());
          break;
        case Feed::Trades:
          QZ_DEBUG(kTarget, "Failed to forward opened trade to client's opened trade channel: {}", sent.error().text());
          break;
        case Feed::Snapshots:
          QZ_DEBUG(kTarget, "Failed to forward active orders to client's active order channel: {}", sent.error().text());
          break;
      }
      co_return;
    }
  }
}

template <class T>
Subscription<T> start_forwarder(asio::any_io_executor ex, std::optional<ShutdownReceiver> shutdown,
                                broadcast::Receiver<T> source, Feed feed, std::vector<T> first = {}) {
  auto [tx, rx] = broadcast::channel<T>(kEventCapacity);
  for (auto& item : first) (void)tx.send(std::move(item));
  asio::co_spawn(ex, forward<T>(std::move(shutdown), std::move(source), std::move(tx), feed), asio::detached);
  return std::move(rx);
}

// What the order stream last delivered of one order: the resync after a reconnection asks the
// venue about the orders still open here; a state older than it, or telling it again (the same,
// stamped no later), is never delivered.
struct DeliveredOrder {
  pm::Order record;  // the state delivered last
  // The latest "updatedTime" of the states of it delivered (one the venue sent unstamped keeps the
  // stamp before it).
  std::optional<std::uint64_t> updated;
  bool by_resync = false;  // delivered from the venue's listing rather than a push
  // When it was delivered (or told again): a read sent before then may not show it yet.
  std::chrono::steady_clock::time_point at{};
  // When its first state was delivered: a listing sent after then that lacks it shows it ended (or
  // lags), whatever was pushed of it since.
  std::chrono::steady_clock::time_point first{};
};

bool final_status(wm::OrderStatus s) {
  switch (s) {
    case wm::OrderStatus::Rejected:
    case wm::OrderStatus::PartiallyFilledCancelled:
    case wm::OrderStatus::Filled:
    case wm::OrderStatus::Cancelled:
    case wm::OrderStatus::Deactivated: return true;
    default: return false;
  }
}

// Whether `record` is older than a state of its order (`status`, `filled`, stamped `updated`): a
// final state never yields to one not final, and a final record follows any state not final,
// whatever the stamps (a cancellation the venue stamps just before the partial fill it follows);
// else by the venue's stamps where both carry one and they differ, else by progress (less filled).
bool older_than(const pm::Order& record, wm::OrderStatus status, double filled, std::optional<std::uint64_t> updated) {
  if (const bool final = final_status(record.order_status); final != final_status(status)) return !final;
  const std::optional<std::uint64_t> stamp = record.updated_time;
  if (stamp && updated && *stamp != *updated) return *stamp < *updated;
  return record.cum_exec_qty < filled;
}

// Whether two records of one order tell the trader the same: they agree in every field its update
// is made of (`convert_order_to_order_update`), the venue's stamp aside.
bool same_state(const pm::Order& a, const pm::Order& b) {
  return a.order_status == b.order_status && a.cum_exec_qty == b.cum_exec_qty && a.qty == b.qty &&
         update_price(a) == update_price(b) && a.order_type == b.order_type && a.side == b.side &&
         a.time_in_force == b.time_in_force && a.created_time == b.created_time &&
         a.order_link_id == b.order_link_id && a.reduce_only == b.reduce_only &&
         (a.position_idx != 0) == (b.position_idx != 0) && a.symbol == b.symbol && a.category == b.category;
}

// A record skipped for want of its symbol (its lookup failed, or the list did not show it in
// time): the last one of its order, kept until a state of that order is delivered.
struct SkippedOrder {
  pm::Order record;
  std::string_view source;  // "pushed", "resynced", "listed"
  bool by_resync = false;
  std::uint64_t at = 0;  // when it was skipped, in skips: the oldest is forgotten first
  bool read_failed = false;  // a read of its state by id failed (told once)
};

// The most orders kept skipped at once; past it the oldest is forgotten (WARN).
constexpr std::size_t kSkippedKept = 256;
// The most orders whose final state is kept once delivered (an older state of one is dropped);
// past it the oldest is forgotten.
constexpr std::size_t kFinishedKept = 4096;

// The stream's side of one credential: its order states and how to reach the venue's listing.
struct OrderFollow {
  ExchangeCredentials credential;
  std::vector<std::string> symbols;  // the venue symbols the trader follows for the kind
  // By venue order id: the orders delivered open, and until the next resync those it delivered
  // final.
  std::map<std::string, DeliveredOrder> delivered;
  // By venue order id: the orders none of whose states could be delivered yet, their symbol
  // missing from the list (a read that failed or lagged). The resync after a reconnection asks the
  // venue about them, and so does the stream once a later list read shows their symbol (a push's
  // lookup, or its own reads of the list again for them: `recall`).
  std::map<std::string, SkippedOrder> skipped{};
  std::uint64_t skips = 0;
  // By venue order id: the last `kFinishedKept` orders delivered final and no longer followed,
  // their final state (`finished_order`: their ids, oldest first).
  std::map<std::string, DeliveredOrder> finished{};
  std::deque<std::string> finished_order{};

  // The state of order `id` delivered last, where it is kept (open, or among the finished).
  const DeliveredOrder* last_delivered(const std::string& id) const {
    if (auto it = delivered.find(id); it != delivered.end()) return &it->second;
    if (auto it = finished.find(id); it != finished.end()) return &it->second;
    return nullptr;
  }
  // Whether `record` tells the state of its order delivered last again: the same state
  // (`same_state`) stamped no later than the latest stamp delivered, or a final state again. A
  // state the venue stamps later is a new one even where nothing its update carries changed (an
  // amend of a stop's trigger, or of a partly filled order's price, the update showing the
  // average fill price).
  bool tells_again(const pm::Order& record) const {
    const DeliveredOrder* last = last_delivered(record.order_id);
    if (!last || !same_state(last->record, record)) return false;
    const bool later = record.updated_time && last->updated && *record.updated_time > *last->updated;
    return !later || final_status(record.order_status);
  }
  // The state delivered last of `record`'s order where `record` is older than it (`older_than`,
  // with the latest stamp delivered). None where `record` may follow what was delivered.
  const DeliveredOrder* newer_delivered(const pm::Order& record) const {
    const DeliveredOrder* last = last_delivered(record.order_id);
    return last && older_than(record, last->record.order_status, last->record.cum_exec_qty, last->updated) ? last
                                                                                                          : nullptr;
  }
  void remember(const pm::Order& record, bool by_resync) {
    skipped.erase(record.order_id);
    std::optional<std::uint64_t> updated = record.updated_time;
    if (const DeliveredOrder* last = last_delivered(record.order_id);
        last && last->updated && (!updated || *updated < *last->updated))
      updated = last->updated;
    const auto now = std::chrono::steady_clock::now();
    const DeliveredOrder* before = last_delivered(record.order_id);
    DeliveredOrder state{record, updated, by_resync, now, before ? before->first : now};
    // A final state delivered by a push ends the order here (only its state is kept, among the
    // finished ones); one delivered by the resync is followed until the next resync, so that the
    // push of the same state on the new session is not delivered twice.
    if (final_status(record.order_status) && !by_resync) {
      delivered.erase(record.order_id);
      finish(record.order_id, std::move(state));
      return;
    }
    // (Its id leaves the finished ones' order too: a stale entry would forget it early once it
    // finishes again.)
    if (finished.erase(record.order_id) > 0) std::erase(finished_order, record.order_id);
    delivered.insert_or_assign(record.order_id, std::move(state));
  }
  // Keeps the final state of an order no longer followed, forgetting the oldest past the bound.
  void finish(const std::string& id, DeliveredOrder state) {
    if (finished.insert_or_assign(id, std::move(state)).second) finished_order.push_back(id);
    while (finished_order.size() > kFinishedKept) {
      finished.erase(finished_order.front());
      finished_order.pop_front();
    }
  }
  // A record skipped for want of its symbol: its order is asked about again later (the newer
  // state kept, where one of it was skipped before).
  void skip(const pm::Order& record, std::string_view source, bool by_resync) {
    if (auto it = skipped.find(record.order_id);
        it != skipped.end() && older_than(record, it->second.record.order_status, it->second.record.cum_exec_qty,
                                          it->second.record.updated_time))
      return;
    skipped.insert_or_assign(record.order_id, SkippedOrder{record, source, by_resync, ++skips});
    if (skipped.size() <= kSkippedKept) return;
    auto oldest = std::min_element(skipped.begin(), skipped.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    QZ_WARN(kTarget, "Order {} ({}) is not asked about any more: {} orders wait for their symbol to be listed",
            oldest->first, oldest->second.record.symbol, kSkippedKept + 1);
    skipped.erase(oldest);
  }
  bool skipped_on(const std::string& symbol) const {
    return std::any_of(skipped.begin(), skipped.end(),
                       [&](const auto& entry) { return entry.second.record.symbol == symbol; });
  }
};

// A record of the stream (pushed, or read by the resync) on its way to the trader's channel.
struct Pending {
  pm::Order record;
  std::string_view source;  // "pushed", "resynced"
  bool by_resync = false;
  std::chrono::steady_clock::time_point since{};  // when it came to wait for its symbol
};

using SymbolKey = std::pair<Exchange, std::string>;  // a record's kind and venue symbol text
using LookedUp = Expected<std::shared_ptr<const SymbolInfoMap>>;

// The longest pause between two reads of the list for the symbols of skipped orders.
constexpr std::chrono::seconds kRecallLongest{60};

// The stream's reads of the list again for the symbols of its skipped orders (`recall`): one
// task at most, running while any order is skipped.
struct Recall {
  bool running = false;
  bool skipped = false;  // an order was skipped while a round was under way: the pause starts anew
  std::chrono::nanoseconds pause{};
  std::chrono::steady_clock::time_point next{};  // when the next round starts
  std::shared_ptr<asio::steady_timer> timer;     // the wait for it (on the stream's strand)
};

// A symbol whose orders the last resync could not read: read again on its own back-off while the
// stream stays up, the other symbols' states delivered meanwhile.
struct DueSymbol {
  std::chrono::nanoseconds pause{};
  std::chrono::steady_clock::time_point next{};  // when it is read again
  int refused = 0;  // the reads the venue refused calling the symbol invalid (`symbol_refused`)
};

// The resyncs of the stream's orders (`resync`): one at a time, the reader's after a reconnection
// or, while the stream stays up after one where a symbol's read failed, its task's
// (`resync_again`), which reads again only the symbols due.
struct Resync {
  bool under_way = false;  // a resync reads the venue
  bool running = false;    // the task runs
  std::map<std::string, DueSymbol> due;  // the symbols whose last read failed
  // The symbols the venue kept calling invalid: given up (WARN), not read again while the stream
  // stays up, but read again at each reconnection (their orders still followed) until a read is
  // answered.
  std::set<std::string> given_up;
  // The symbols of the last reconnection's round not read yet: read first by the next one where
  // that one is cut off (a drop while it reads).
  std::set<std::string> owed;
  std::shared_ptr<asio::steady_timer> timer;     // the task's wait for it (on the stream's strand)
  std::shared_ptr<asio::steady_timer> ended;     // the reader's wait for the task's resync under way
  std::weak_ptr<asio::cancellation_signal> task;  // the task's signal (`spawn`): a reconnection cuts its resync off
  // The task of the last reconnection's resync (`resync_reconnected`), cut off by the next
  // reconnection.
  std::weak_ptr<asio::cancellation_signal> reconnection;
  // When the task reads again: the earliest due symbol's time.
  std::chrono::steady_clock::time_point next() const {
    auto at = std::chrono::steady_clock::time_point::max();
    for (const auto& [symbol, d] : due) at = std::min(at, d.next);
    return at;
  }
};

// A read of the venue's orders waiting for its turn (`read_orders`), woken when it is given one.
struct ReadTurn {
  explicit ReadTurn(const asio::any_io_executor& ex) : woken(ex) {}
  bool granted = false;
  asio::steady_timer woken;
};

// The reads waiting for their turn, by rank and then arrival: the lowest goes next. A resync
// ranks its symbols in the order it reads them (`next_rank` on), so that each symbol's reads go
// before those of the symbols after it and the symbols finish in turn; the other reads (the
// catch-up of skipped orders) rank 0 and go first.
struct ReadTurns {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<ReadTurn>> waiting;
  std::uint64_t arrivals = 0;
  std::uint64_t next_rank = 1;
  bool pacing = false;  // the task handing the turns out (`pace_reads`) runs
};

// One credential's order stream: what its reader and the lookups it tries again share. They run
// on one strand, so none of this is locked.
struct OrderStream {
  std::shared_ptr<pc::PrivateStream> stream;
  broadcast::Sender<UnifiedOrderUpdate> tx;
  std::shared_ptr<InstrumentLists> instruments;
  OrderFollow follow;
  LookupRetry retry;
  asio::any_io_executor strand;  // the reader's and the lookups'
  // The records of each symbol whose lookup is under way, in the order they came: the later
  // records of the symbol wait behind the first.
  std::map<SymbolKey, std::deque<Pending>> waiting;
  // The symbols whose skipped orders are being asked about (`catch_up`).
  std::set<std::string> catching_up{};
  Recall recall{};
  Resync resync{};
  // The cancellation signals of the stream's tasks (`spawn`), emitted by its halt (`halt`).
  std::vector<std::weak_ptr<asio::cancellation_signal>> tasks{};
  bool halted = false;
  // When the stream's next read of the venue's orders may go, and the reads waiting for it
  // (`read_orders`).
  std::chrono::steady_clock::time_point read_at{};
  ReadTurns turns{};
};

// Starts `task` on the stream's strand (called there), with a cancellation signal of its own that
// the stream's halt emits: a read under way is cut off with it (a GET ends with its caller, see
// `http::client::Request::changes_orders`; the stream only reads), and so is any wait. None starts
// once the stream is halted. Returns the task's signal (null when it did not start).
template <class T>
std::shared_ptr<asio::cancellation_signal> spawn(OrderStream& s, asio::awaitable<T> task) {
  if (s.halted) return nullptr;
  auto signal = std::make_shared<asio::cancellation_signal>();
  std::erase_if(s.tasks, [](const std::weak_ptr<asio::cancellation_signal>& t) { return t.expired(); });
  s.tasks.push_back(signal);
  asio::co_spawn(s.strand, std::move(task),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr, auto&&...) {}));
  return signal;
}

// Ends every task of the stream at once (on its strand), once its stream is closed: their reads and
// waits under way are cut off, and the stream's hold on the trader's channel ends with the last of
// them, so that a listen waiting raises at once.
void halt(OrderStream& s) {
  if (std::exchange(s.halted, true)) return;
  for (const auto& task : std::exchange(s.tasks, {}))
    if (auto signal = task.lock()) signal->emit(asio::cancellation_type::terminal);
}

// Whether the task whose cancellation state this is was cut off (`halt`, or a reconnection's
// resync: `resync`): `cut_off(co_await asio::this_coro::cancellation_state)`.
bool cut_off(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

enum class Delivery : std::uint8_t {
  Sent,
  Skipped,  // left out for want of its symbol, or it could not be converted (WARN)
  Waiting,  // waits for its symbol
  Older,    // older than the state of its order delivered last: dropped (DEBUG)
  Told,     // the state of its order delivered last, stamped no later: not delivered again
};

// Converts one record with its kind's list (or tells why the list could not be had) and sends it
// on the trader's channel; a record that cannot be converted is left out with a WARN (Skipped).
// A record older than the state of its order delivered last (a push sent before the venue
// answered a read of the order, a listing that lags a push) is dropped (Older): no order steps
// back. One telling that state again (the push of a state a read delivered, a listing showing a
// pushed state, a push the venue sent twice: `tells_again`) is not delivered (Told); one the venue
// stamps later is a new state, delivered. A record
// older than the one skipped of its order (a read answered with the venue's state from before the
// push skipped) gives way to that one.
Delivery send_update(OrderStream& s, const Pending& p, const LookedUp& list) {
  if (auto it = s.follow.skipped.find(p.record.order_id);
      it != s.follow.skipped.end() && older_than(p.record, it->second.record.order_status,
                                                 it->second.record.cum_exec_qty, it->second.record.updated_time)) {
    const SkippedOrder& skipped = it->second;
    return send_update(s, Pending{skipped.record, skipped.source, skipped.by_resync, p.since}, list);
  }
  if (const DeliveredOrder* newer = s.follow.newer_delivered(p.record)) {
    namespace json = qz_core::utils::json;
    QZ_DEBUG(kTarget, "Dropped {} order {} ({}, {} filled): older than its state delivered ({}, {} filled)", p.source,
             p.record.order_id, json::enum_text(p.record.order_status), p.record.cum_exec_qty,
             json::enum_text(newer->record.order_status), newer->record.cum_exec_qty);
    return Delivery::Older;
  }
  if (const DeliveredOrder* last = s.follow.last_delivered(p.record.order_id); last && s.follow.tells_again(p.record)) {
    // A push of the state the resync delivered takes it over: a final one ends the order here.
    s.follow.remember(p.record, p.by_resync && last->by_resync);
    return Delivery::Told;
  }
  if (!list) {
    QZ_WARN(kTarget, "Skipped {} order {}: {}", p.source, p.record.order_id, list.error().display());
    return Delivery::Skipped;
  }
  auto update = convert_order_to_order_update(p.record, **list);
  if (!update) {
    QZ_WARN(kTarget, "Skipped {} order: {}", p.source, update.error().display());
    return Delivery::Skipped;
  }
  // The trader's channel is kept open while the trader lives: a send fails only once it is gone
  // (its stream not closed yet), told at DEBUG.
  if (auto sent = s.tx.send(std::move(*update)); !sent)
    QZ_DEBUG(kTarget, "Failed to forward order to order_update channel: {}", sent.error().text());
  s.follow.remember(p.record, p.by_resync);
  // A pushed state of a symbol given up: the venue knows it again, a later resync reads it.
  if (!p.by_resync) s.resync.given_up.erase(p.record.symbol);
  return Delivery::Sent;
}

// One lookup of a waiting symbol, run as a task of its own on the stream's strand, so that the
// records waiting for it can be given up at their time while a list read hangs: the waiting task
// waits on `woken` until the answer comes or its time is up.
struct Asked {
  explicit Asked(const asio::any_io_executor& ex) : woken(ex) {}
  std::optional<LookedUp> answer;
  asio::steady_timer woken;
};

asio::awaitable<void> ask(std::shared_ptr<InstrumentLists> instruments, SymbolKey key, std::shared_ptr<Asked> asked) {
  auto looking = instruments->lookup(key.first, key.second);
  asked->answer = co_await std::move(looking);
  asked->woken.cancel();
}

void catch_up_skipped(const std::shared_ptr<OrderStream>& s, const SymbolKey& key);
void recall_skipped(const std::shared_ptr<OrderStream>& s);

// Looks the symbol of the records waiting under `key` up, at once and then `retry.every` after
// each answer, until its list holds it: then delivers them, in order. A record that has waited
// `retry.bound()` is skipped with a WARN (the last answer's, or that the list did not answer in
// time); the records behind it wait on. Ends, delivering nothing more, once the stream is closed.
asio::awaitable<void> look_up_again(std::shared_ptr<OrderStream> s, SymbolKey key) {
  using Clock = std::chrono::steady_clock;
  const auto bound = s->retry.bound();
  asio::steady_timer pause(s->strand);
  std::shared_ptr<Asked> asked;  // the lookup under way
  std::optional<LookedUp> last;  // the last answer
  for (;;) {
    auto it = s->waiting.find(key);
    if (it == s->waiting.end()) co_return;
    auto& queue = it->second;
    if (s->stream->closed()) {
      s->waiting.erase(it);
      co_return;
    }
    const auto now = Clock::now();
    while (!queue.empty() && now - queue.front().since >= bound) {
      const Pending& p = queue.front();
      Delivery sent = Delivery::Skipped;
      if (last) {
        sent = send_update(*s, p, *last);
      } else {
        QZ_WARN(kTarget, "Skipped {} order {}: {}'s instrument list did not answer for {} within {} ms", p.source,
                p.record.order_id, key.first, key.second,
                std::chrono::duration_cast<std::chrono::milliseconds>(bound).count());
      }
      // Not forgotten: the list is read again for its symbol (`recall`), and the resync after a
      // reconnection asks about it too; either brings the order's state.
      if (sent == Delivery::Skipped) {
        s->follow.skip(p.record, p.source, p.by_resync);
        recall_skipped(s);
      }
      queue.pop_front();
    }
    if (queue.empty()) {
      s->waiting.erase(it);
      co_return;
    }
    const auto until = queue.front().since + bound;
    if (!asked) {
      asked = std::make_shared<Asked>(s->strand);
      spawn(*s, ask(s->instruments, key, asked));
    }
    if (!asked->answer) {
      asked->woken.expires_at(until);
      co_await asked->woken.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (!asked->answer) continue;  // the first record's time is up; the lookup goes on
    last = std::move(*asked->answer);
    asked.reset();
    if (*last && (**last)->contains(key.second)) {
      auto node = s->waiting.extract(key);
      if (node.empty() || s->stream->closed()) co_return;
      for (const auto& p : node.mapped()) send_update(*s, p, *last);
      catch_up_skipped(s, key);
      co_return;
    }
    pause.expires_at(std::min(Clock::now() + s->retry.every, until));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Delivers one record at once where its kind's kept list holds its symbol: converted and sent on
// the trader's channel (a record that cannot be converted is left out with a WARN). A record
// whose symbol the kept list lacks (the venue listed it since, or lists it a little after it
// pushes its orders) waits while its symbol is looked up (`look_up_again`), as do the later
// records of a symbol already waiting; the reader goes on with the next record meanwhile.
Delivery deliver(const std::shared_ptr<OrderStream>& s, const pm::Order& record, std::string_view source,
                 bool by_resync) {
  auto kind = category_exchange(record.category);
  if (!kind) {
    QZ_WARN(kTarget, "Skipped {} order {}: unknown category \"{}\"", source, record.order_id, record.category);
    return Delivery::Skipped;
  }
  Pending pending{record, source, by_resync, std::chrono::steady_clock::now()};
  auto key = std::make_pair(*kind, record.symbol);
  if (auto it = s->waiting.find(key); it != s->waiting.end()) {
    it->second.push_back(std::move(pending));
    return Delivery::Waiting;
  }
  if (auto list = s->instruments->kept(*kind); list && list->contains(record.symbol)) {
    const Delivery sent = send_update(*s, pending, LookedUp(std::move(list)));
    if (sent == Delivery::Sent) catch_up_skipped(s, key);
    return sent;
  }
  QZ_DEBUG(kTarget, "The {} order {} names {}, which {}'s instrument list lacks for now: looking it up", source,
           record.order_id, record.symbol, *kind);
  s->waiting[key].push_back(std::move(pending));
  spawn(*s, look_up_again(s, std::move(key)));
  return Delivery::Waiting;
}

// A row of the venue's order listing as a stream record: the listing writes null where the
// stream writes a blank.
Expected<pm::Order> listed_record(qz_core::utils::json::Value row) {
  if (row.kind() != qz_core::utils::json::Kind::Object) return make_error("a listed order is no JSON object");
  for (auto& [key, value] : row.as_object())
    if (value.is_null()) value = qz_core::utils::json::Value(std::string());
  auto record = qz_core::utils::json::read<pm::Order>(row);
  if (!record) return make_error(record.error().display());
  return std::move(*record);
}

// The least time between two of the stream's reads of the venue's orders, whatever makes them (a
// resync, the catch-up of skipped orders): ten a second at most, well within the venue's limit on
// order reads.
constexpr std::chrono::milliseconds kOrderReadGap{100};

// Hands the waiting reads their turns, one per `kOrderReadGap`, the lowest rank first, while any
// waits (a task of the stream's).
asio::awaitable<void> pace_reads(std::shared_ptr<OrderStream> s) {
  using Clock = std::chrono::steady_clock;
  ReadTurns& turns = s->turns;
  struct Ends {
    ReadTurns& t;
    ~Ends() { t.pacing = false; }
  } ends{turns};
  asio::steady_timer pause(s->strand);
  while (!turns.waiting.empty() && !s->stream->closed()) {
    const auto now = Clock::now();
    if (now < s->read_at) {
      pause.expires_at(s->read_at);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      if (cut_off(co_await asio::this_coro::cancellation_state)) co_return;
      continue;
    }
    auto next = turns.waiting.extract(turns.waiting.begin());
    s->read_at = now + kOrderReadGap;
    next.mapped()->granted = true;
    next.mapped()->woken.cancel();
  }
}

// Reads the venue's orders (`order_rows::realtime`, the query given) at the stream's pace: a read
// goes `kOrderReadGap` after the one before at the earliest, the waiting reads in the order of
// their `rank` (`ReadTurns`). `sent`, where given, is set to when the read went. A wait cut off
// (the stream's halt, a reconnection's resync) fails the read unsent: the caller looks at the
// stream and its own state.
asio::awaitable<Expected<std::vector<qz_core::utils::json::Value>>> read_orders(
    std::shared_ptr<OrderStream> s, std::map<std::string, std::string> query, std::uint64_t rank = 0,
    std::chrono::steady_clock::time_point* sent = nullptr) {
  using Clock = std::chrono::steady_clock;
  ReadTurns& turns = s->turns;
  const auto now = Clock::now();
  if (turns.waiting.empty() && now >= s->read_at) {
    s->read_at = now + kOrderReadGap;
  } else {
    const auto unsent = [] { return make_error("the read of the orders was cut off before it was sent"); };
    auto turn = std::make_shared<ReadTurn>(s->strand);
    turn->woken.expires_at(Clock::time_point::max());
    const auto key = std::make_pair(rank, ++turns.arrivals);
    turns.waiting.emplace(key, turn);
    // (The task may start at once, here: the turn waits for it already.)
    if (!turns.pacing) {
      turns.pacing = true;
      if (!spawn(*s, pace_reads(s))) {
        turns.pacing = false;
        turns.waiting.erase(key);
        co_return unsent();
      }
    }
    if (!turn->granted) co_await turn->woken.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!turn->granted) turns.waiting.erase(key);
    if (!turn->granted || s->stream->closed() || cut_off(co_await asio::this_coro::cancellation_state))
      co_return unsent();
  }
  if (sent) *sent = Clock::now();
  auto reading = qz_exchanges::bybit::order_rows::realtime(s->follow.credential, std::move(query));
  co_return co_await std::move(reading);
}

// Once a list read shows the symbol of orders skipped for want of it: delivers the state of each
// (its last state skipped where that was final, since nothing follows it; else the venue's, or
// the skipped state where the venue's is older than it: `send_update`), unless one of its states
// was delivered meanwhile. One read of the symbol's open orders answers for the orders still open;
// only one it no longer lists (finished since) is read by its id. A read that fails leaves its
// orders and those behind them skipped, to be asked about again (`recall`; WARN, the first time
// an order's read fails); an order the venue no longer knows is forgotten (WARN), as is one whose
// state cannot be converted (WARN) or is older than one delivered. False when a read failed.
asio::awaitable<bool> catch_up(std::shared_ptr<OrderStream> s, SymbolKey key) {
  struct Done {
    OrderStream* s;
    std::string symbol;
    ~Done() { s->catching_up.erase(symbol); }
  } done{s.get(), key.second};
  OrderFollow& follow = s->follow;
  std::vector<std::pair<std::string, SkippedOrder>> orders;
  for (const auto& [id, order] : follow.skipped)
    if (order.record.symbol == key.second) orders.emplace_back(id, order);
  // Delivers an order's state; one that is neither sent nor waiting is not asked about again.
  const auto settle = [&](const std::string& id, const pm::Order& record, std::string_view source, bool by_resync) {
    const Delivery delivered = deliver(s, record, source, by_resync);
    if (delivered == Delivery::Skipped || delivered == Delivery::Older) follow.skipped.erase(id);
  };
  // A failed read of these orders: WARN for those whose read had not failed before.
  const auto failed = [&](const std::vector<std::string>& ids, const qz_core::utils::Error& why) {
    std::vector<std::string> first;
    for (const auto& id : ids)
      if (auto it = follow.skipped.find(id); it != follow.skipped.end() && !std::exchange(it->second.read_failed, true))
        first.push_back(id);
    std::string named;
    for (const auto& id : first) named += (named.empty() ? "" : ", ") + id;
    if (!first.empty())
      QZ_WARN(kTarget, "Failed to read {}'s {} {} once {} was listed (asked again later): {}", key.first,
              first.size() == 1 ? "order" : "orders", named, key.second, why.display());
    else
      QZ_DEBUG(kTarget, "Failed to read {}'s orders of {} again: {}", key.first, key.second, why.display());
  };
  std::vector<std::string> open;
  for (const auto& [id, order] : orders) {
    if (s->stream->closed()) co_return true;
    if (!follow.skipped.contains(id)) continue;
    if (final_status(order.record.order_status)) settle(id, order.record, order.source, order.by_resync);
    else open.push_back(id);
  }
  if (open.empty()) co_return true;
  std::map<std::string, pm::Order> listed;
  {
    auto reading = read_orders(s, {{"symbol", key.second}});
    auto rows = co_await std::move(reading);
    if (s->stream->closed()) co_return true;
    if (!rows) {
      failed(open, rows.error());
      co_return false;
    }
    for (auto& row : *rows) {
      auto record = listed_record(std::move(row));
      if (!record) {
        QZ_WARN(kTarget, "Skipped listed order: {}", record.error().display());
        continue;
      }
      std::string id = record->order_id;
      listed.insert_or_assign(std::move(id), std::move(*record));
    }
  }
  for (const auto& id : open) {
    if (s->stream->closed()) co_return true;
    if (!follow.skipped.contains(id)) continue;  // a push of it was delivered meanwhile
    if (auto it = listed.find(id); it != listed.end()) {
      settle(id, it->second, "listed", true);
      continue;
    }
    // Not open any more: its last state is read by its id.
    auto reading = read_orders(s, {{"symbol", key.second}, {"orderId", id}});
    auto rows = co_await std::move(reading);
    if (s->stream->closed()) co_return true;
    if (!rows) {
      failed({id}, rows.error());
      co_return false;
    }
    std::optional<pm::Order> state;
    for (auto& row : *rows) {
      auto record = listed_record(std::move(row));
      if (!record) {
        QZ_WARN(kTarget, "Skipped listed order: {}", record.error().display());
        continue;
      }
      if (record->order_id == id) state = std::move(*record);
    }
    if (!follow.skipped.contains(id)) continue;  // a push of it was delivered meanwhile
    if (!state) {
      follow.skipped.erase(id);
      QZ_WARN(kTarget, "Order {} is no longer listed by the venue; it is not followed any more", id);
      continue;
    }
    settle(id, *state, "listed", true);
  }
  co_return true;
}

// Starts `catch_up` for the symbol of `key` when orders of it were skipped and none is under way.
void catch_up_skipped(const std::shared_ptr<OrderStream>& s, const SymbolKey& key) {
  if (s->catching_up.contains(key.second) || !s->follow.skipped_on(key.second)) return;
  s->catching_up.insert(key.second);
  spawn(*s, catch_up(s, key));
}

// While any order is skipped for want of its symbol: looks the symbols of the skipped orders up
// again (those a lookup or a catch-up is not under way for), a round `retry.every` after an order
// was skipped and then after each round, the pause doubling (to `kRecallLongest`) after a round
// where a lookup failed or did not find its symbol, or a read of an order failed; each symbol
// found has its orders caught up (`catch_up`). A lookup is the kind's list read that placements
// and the stream's pushes share (one a second at most). Ends once no order is skipped, or the
// stream is closed (its reader wakes the pause then).
asio::awaitable<void> recall(std::shared_ptr<OrderStream> s) {
  using Clock = std::chrono::steady_clock;
  Recall& r = s->recall;
  for (;;) {
    if (s->stream->closed() || s->follow.skipped.empty()) {
      r.running = false;
      co_return;
    }
    if (Clock::now() < r.next) {
      r.timer->expires_at(r.next);
      co_await r.timer->async_wait(asio::as_tuple(asio::use_awaitable));
      continue;  // its time, or an order skipped since (sooner), or the stream closed
    }
    r.skipped = false;
    std::set<SymbolKey> keys;
    for (const auto& [id, order] : s->follow.skipped)
      if (auto kind = category_exchange(order.record.category)) keys.emplace(*kind, order.record.symbol);
    bool missed = false;
    for (const auto& key : keys) {
      if (s->stream->closed()) break;
      if (s->waiting.contains(key) || s->catching_up.contains(key.second)) continue;
      auto looking = s->instruments->lookup(key.first, key.second);
      auto list = co_await std::move(looking);
      if (!list || !(*list)->contains(key.second)) {
        QZ_DEBUG(kTarget, "{} is still not to be had for its skipped orders: {}", key.second,
                 list ? std::string("the instrument list lacks it") : list.error().display());
        missed = true;
        continue;
      }
      if (s->stream->closed() || !s->catching_up.insert(key.second).second) continue;
      auto catching = catch_up(s, key);
      if (!co_await std::move(catching)) missed = true;
    }
    r.pause = missed && !r.skipped ? std::min<std::chrono::nanoseconds>(r.pause * 2, kRecallLongest)
                                   : std::max<std::chrono::nanoseconds>(s->retry.every, std::chrono::milliseconds(1));
    r.next = Clock::now() + r.pause;
  }
}

// An order was skipped for want of its symbol: the list is read again for it `retry.every` from
// now (sooner than a round already due later), by the stream's one `recall` task.
void recall_skipped(const std::shared_ptr<OrderStream>& s) {
  Recall& r = s->recall;
  r.skipped = true;
  r.pause = std::max<std::chrono::nanoseconds>(s->retry.every, std::chrono::milliseconds(1));
  const auto next = std::chrono::steady_clock::now() + r.pause;
  if (r.running) {
    if (next < r.next) {
      r.next = next;
      r.timer->cancel();
    }
    return;
  }
  r.running = true;
  r.next = next;
  if (!r.timer) r.timer = std::make_shared<asio::steady_timer>(s->strand);
  spawn(*s, recall(s));
}

// Whether the venue refused a read of a symbol's orders calling the symbol invalid (Bybit's
// params error 10001 naming the symbol: a contract delisted, an option expired while its order
// was open here): it answers so every time.
bool symbol_refused(const qz_core::utils::Error& error) {
  const auto* why = error.payload_as<qz_core::domain::exchanges::common::ExchangeError>();
  if (!why || why->code != 10001) return false;
  std::string text = why->message;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("symbol") != std::string::npos;
}

// What one resync round did: the states it sent or queued behind their symbol's lookup, the ids
// the listings held, and the symbols whose reads failed (in the order read).
struct ResyncRound {
  std::size_t sent = 0;
  std::size_t queued = 0;
  std::set<std::string> whole;  // the symbols read and delivered
  std::set<std::string> listed;
  std::vector<std::pair<std::string, qz_core::utils::Error>> failed;
  bool cut = false;  // the stream closed, or the round was cut off (`resync`)
};

void count(ResyncRound& round, Delivery delivery) {
  if (delivery == Delivery::Sent) ++round.sent;
  else if (delivery == Delivery::Waiting) ++round.queued;
}

// One symbol's part of a resync, its reads ranked `rank` (`read_orders`): reads the venue's open
// orders of `symbol` and, by id, each order of it open here, waiting for its lookup or skipped that
// the listing does not hold (but for those first told after the listing was sent: an order the new
// session pushed, newer than what it shows; one known before it is read by id even where a push of
// it came since, which may be older than the end the listing shows), then delivers
// each state that tells something new (a record of a symbol still waiting queues behind that
// symbol's records, so its states come in order and once; a skipped order's state waits for its
// symbol as a push does). A failed read delivers nothing of the symbol: its failure is kept in
// `round` and the symbol is read again later (`resync_orders`). Delivers nothing either once the
// stream is closed or the round is cut off.
asio::awaitable<void> resync_symbol(std::shared_ptr<OrderStream> s, std::string symbol,
                                    std::shared_ptr<ResyncRound> shared, std::uint64_t rank) {
  using Clock = std::chrono::steady_clock;
  ResyncRound& round = *shared;
  namespace json = qz_core::utils::json;
  OrderFollow& follow = s->follow;
  std::vector<json::Value> rows;
  std::set<std::string> listed;
  std::optional<qz_core::utils::Error> failure;
  Clock::time_point sent{};  // when the last read went
  auto read = [&](std::map<std::string, std::string> query) -> asio::awaitable<bool> {
    auto reading = read_orders(s, std::move(query), rank, &sent);
    auto got = co_await std::move(reading);
    if (s->stream->closed() || cut_off(co_await asio::this_coro::cancellation_state)) {
      round.cut = true;
      co_return false;
    }
    if (!got) {
      failure = std::move(got.error());
      co_return false;
    }
    for (auto& row : *got) {
      if (const json::Value* id = row.find("orderId"); id && id->is_string()) listed.insert(id->as_string());
      rows.push_back(std::move(row));
    }
    co_return true;
  };
  const auto failed = [&] {
    if (failure) round.failed.emplace_back(symbol, std::move(*failure));
  };
  {
    auto listing = read({{"symbol", symbol}});
    if (!co_await std::move(listing)) co_return failed();
  }
  const Clock::time_point listing_sent = sent;
  std::vector<std::string> missing;
  for (const auto& [id, order] : follow.delivered)
    if (order.record.symbol == symbol && !listed.contains(id) && !final_status(order.record.order_status) &&
        order.first < listing_sent)
      missing.push_back(id);
  std::set<std::string> waiting;
  for (const auto& [key, queue] : s->waiting)
    if (key.second == symbol)
      for (const auto& p : queue)
        if (p.since < listing_sent) waiting.insert(p.record.order_id);
  for (const auto& id : waiting)
    if (!listed.contains(id) && !follow.delivered.contains(id)) missing.push_back(id);
  for (const auto& [id, order] : follow.skipped)
    if (order.record.symbol == symbol && !listed.contains(id) && !follow.delivered.contains(id) &&
        !waiting.contains(id) && !final_status(order.record.order_status))
      missing.push_back(id);
  for (const auto& id : missing) {
    auto asking = read({{"symbol", symbol}, {"orderId", id}});
    if (!co_await std::move(asking)) co_return failed();
    if (listed.contains(id)) continue;
    // The venue no longer knows the order: there is nothing more to learn about it (unless a state
    // of it came since the listing was sent: the venue knows it then, its reads lagging).
    const auto it = follow.delivered.find(id);
    const bool known = it != follow.delivered.end() && it->second.at >= listing_sent;
    if (!known && (follow.delivered.erase(id) + follow.skipped.erase(id)) > 0)
      QZ_WARN(kTarget, "Order {} is no longer listed by the venue; it is not followed any more", id);
  }
  round.listed.insert(listed.begin(), listed.end());
  for (auto& row : rows) {
    auto record = listed_record(std::move(row));
    if (!record) {
      QZ_WARN(kTarget, "Skipped resynced order: {}", record.error().display());
      continue;
    }
    if (follow.tells_again(*record)) continue;
    count(round, deliver(s, *record, "resynced", true));
  }
  round.whole.insert(symbol);
}

// Ranks `symbols` for their reads, in their order (`ReadTurns`).
std::map<std::string, std::uint64_t> rank_symbols(OrderStream& s, const std::vector<std::string>& symbols) {
  std::map<std::string, std::uint64_t> ranks;
  for (const auto& symbol : symbols) ranks.emplace(symbol, s.turns.next_rank++);
  return ranks;
}

// The symbols of a resync round still to read, and the tasks reading them (`resync_symbols`).
struct ResyncWorkers {
  explicit ResyncWorkers(const asio::any_io_executor& ex) : woken(ex) {}
  std::deque<std::pair<std::string, std::uint64_t>> symbols;  // with their ranks
  std::size_t running = 0;
  asio::steady_timer woken;  // the round's wait for its tasks, woken as each ends
  std::vector<std::shared_ptr<asio::cancellation_signal>> tasks;
};

// One task of a round: resyncs the round's symbols one after another until none is left, the
// round is cut off or the stream closed.
asio::awaitable<void> resync_worker(std::shared_ptr<OrderStream> s, std::shared_ptr<ResyncRound> round,
                                    std::shared_ptr<ResyncWorkers> workers) {
  struct Leaves {
    ResyncWorkers& w;
    ~Leaves() {
      --w.running;
      w.woken.cancel();
    }
  } leaves{*workers};
  while (!workers->symbols.empty() && !round->cut && !s->stream->closed()) {
    auto [symbol, rank] = std::move(workers->symbols.front());
    workers->symbols.pop_front();
    const std::string read = symbol;
    auto resyncing = resync_symbol(s, std::move(symbol), round, rank);
    co_await std::move(resyncing);
    // Read (whole, or failed): the next reconnection's round no longer owes it first.
    if (!round->cut && !s->stream->closed()) s->resync.owed.erase(read);
  }
}

// Resyncs `symbols` side by side, a task each, each standing alone: a read that hangs or fails,
// however many do, holds back no other symbol's states. Their reads go at the stream's pace, a
// symbol's before those of the symbols after it (`rank_symbols`, `read_orders`), so that the
// symbols finish one after another, the first soon, rather than all near the end. Cut off, it
// cuts its tasks off (they deliver nothing more) and ends at once.
asio::awaitable<void> resync_symbols(std::shared_ptr<OrderStream> s, std::vector<std::string> symbols,
                                     std::shared_ptr<ResyncRound> round) {
  auto workers = std::make_shared<ResyncWorkers>(s->strand);
  const auto ranks = rank_symbols(*s, symbols);
  for (const auto& symbol : symbols) workers->symbols.emplace_back(symbol, ranks.at(symbol));
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    auto task = spawn(*s, resync_worker(s, round, workers));
    if (!task) break;  // the stream is halted
    ++workers->running;
    workers->tasks.push_back(std::move(task));
  }
  while (workers->running > 0) {
    workers->woken.expires_at(std::chrono::steady_clock::time_point::max());
    co_await workers->woken.async_wait(asio::as_tuple(asio::use_awaitable));
    if (cut_off(co_await asio::this_coro::cancellation_state)) {
      round->cut = true;
      for (const auto& task : workers->tasks) task->emit(asio::cancellation_type::terminal);
      co_return;
    }
  }
}

// Gives up the symbol the venue keeps calling invalid while the stream stays up: told with one
// WARN that names its orders, it is not read again until the next reconnection (`Resync::given_up`),
// whose round reads it (its orders still followed), and each one after while it is refused.
void give_up_symbol(OrderStream& s, const std::string& symbol, int refusals, const qz_core::utils::Error& why) {
  OrderFollow& follow = s.follow;
  std::vector<std::string> ids;
  for (const auto& [id, order] : follow.delivered)
    if (order.record.symbol == symbol && !final_status(order.record.order_status)) ids.push_back(id);
  for (const auto& [id, order] : follow.skipped)
    if (order.record.symbol == symbol) ids.push_back(id);
  std::string named;
  for (const auto& id : ids) named += (named.empty() ? "" : ", ") + id;
  QZ_WARN(kTarget,
          "Gave up resyncing {}'s orders of {} until the next reconnection: the venue refused to list them {} times, "
          "calling the symbol invalid ({}); read again at each reconnection: {}",
          follow.credential.exchange(), symbol, refusals, why.display(), named.empty() ? "no open order" : named);
  s.resync.given_up.insert(symbol);
  s.resync.due.erase(symbol);
}

// A resync round: reads from the venue the orders of each symbol the stream follows (those the
// trader follows, those of the orders open here, of the records waiting for their symbol's lookup
// and of the orders skipped for want of their symbol; `again`: only the symbols due again by now),
// each symbol on its own (`resync_symbol`), so that one whose read fails holds back no other's
// states; then delivers the skipped orders whose last state was final, which need no read. A
// symbol whose read failed is read again on its own back-off (`Resync::due`): a second after the
// reconnection's failed read, then doubling to `kRecallLongest` (WARN at the reconnection's round,
// DEBUG after); one the venue calls invalid (`symbol_refused`) is read again `retry.times` times
// on that back-off, then given up (`give_up_symbol`). Ends, delivering nothing more, once the
// stream is closed or the round is cut off.
asio::awaitable<void> resync_orders(std::shared_ptr<OrderStream> s, bool again) {
  using Clock = std::chrono::steady_clock;
  OrderFollow& follow = s->follow;
  Resync& r = s->resync;
  // The orders the last resync delivered final are no longer followed (their states are kept
  // among the finished ones).
  for (auto it = follow.delivered.begin(); it != follow.delivered.end();) {
    if (it->second.by_resync && final_status(it->second.record.order_status)) {
      follow.finish(it->first, std::move(it->second));
      it = follow.delivered.erase(it);
    } else {
      ++it;
    }
  }
  std::set<std::string> symbols;
  if (again) {
    const auto now = Clock::now();
    for (const auto& [symbol, d] : r.due)
      if (d.next <= now) symbols.insert(symbol);
  } else {
    symbols.insert(follow.symbols.begin(), follow.symbols.end());
    for (const auto& [id, order] : follow.delivered) symbols.insert(order.record.symbol);
    for (const auto& [key, queue] : s->waiting) symbols.insert(key.second);
    for (const auto& [id, order] : follow.skipped)
      if (!final_status(order.record.order_status)) symbols.insert(order.record.symbol);
  }
  // The symbols a reconnection's round cut off did not read first (what was missed since the
  // drop before waits longest), then the others; among each, those read whole before first, those
  // whose reads failed or that are given up last.
  std::vector<std::string> order;
  for (const bool owed : {true, false}) {
    for (const auto& symbol : symbols)
      if (r.owed.contains(symbol) == owed && !r.due.contains(symbol) && !r.given_up.contains(symbol))
        order.push_back(symbol);
    for (const auto& symbol : symbols)
      if (r.owed.contains(symbol) == owed && (r.due.contains(symbol) || r.given_up.contains(symbol)))
        order.push_back(symbol);
  }
  if (!again) r.owed = symbols;
  auto shared = std::make_shared<ResyncRound>();
  ResyncRound& round = *shared;
  {
    auto resyncing = resync_symbols(s, std::move(order), shared);
    co_await std::move(resyncing);
  }
  if (round.cut || s->stream->closed()) co_return;
  for (const auto& symbol : round.whole) {
    r.due.erase(symbol);
    r.given_up.erase(symbol);
  }
  // The skipped orders whose last state was final: delivered as they were skipped.
  std::vector<SkippedOrder> ended;
  for (const auto& [id, order] : follow.skipped)
    if (final_status(order.record.order_status) && !round.listed.contains(id)) ended.push_back(order);
  for (const auto& order : ended)
    if (follow.skipped.contains(order.record.order_id))
      count(round, deliver(s, order.record, order.source, order.by_resync));

  const auto first = std::max<std::chrono::nanoseconds>(s->retry.every, std::chrono::milliseconds(1));
  std::string told;  // the failures told at WARN (the reconnection's, but for refused symbols)
  for (auto& [symbol, why] : round.failed) {
    const bool refused = symbol_refused(why);
    if (refused && r.given_up.contains(symbol)) {
      // Given up before: read again at the next reconnection.
      QZ_DEBUG(kTarget, "{}'s orders of {} are still refused (read again at the next reconnection): {}",
               follow.credential.exchange(), symbol, why.display());
      continue;
    }
    auto [it, fresh] = r.due.try_emplace(symbol);
    DueSymbol& d = it->second;
    d.pause = fresh || (!again && !refused) ? first : std::min<std::chrono::nanoseconds>(d.pause * 2, kRecallLongest);
    d.next = Clock::now() + d.pause;
    if (refused) {
      if (++d.refused > std::max(s->retry.times, 0)) {
        give_up_symbol(*s, symbol, d.refused, why);
        continue;
      }
      QZ_DEBUG(kTarget, "Failed to resync {}'s orders of {}: the venue calls the symbol invalid (read again in {} ms): {}",
               follow.credential.exchange(), symbol,
               std::chrono::duration_cast<std::chrono::milliseconds>(d.pause).count(), why.display());
    } else if (again) {
      QZ_DEBUG(kTarget, "Failed to resync {}'s orders of {} again: {}", follow.credential.exchange(), symbol,
               why.display());
    } else {
      told += fmt::format("{}{}: {}", told.empty() ? "" : "; ", symbol, why.display());
    }
  }
  if (!told.empty())
    QZ_WARN(kTarget, "Failed to resync {}'s orders after the reconnection (made again while the stream stays up): {}",
            follow.credential.exchange(), told);
  if (round.whole.empty() && !round.failed.empty()) co_return;
  const std::string but =
      round.failed.empty() ? std::string() : fmt::format(" (but for {} symbol(s) read again later)", round.failed.size());
  if (round.queued)
    QZ_INFO(kTarget, "Resynced {}'s orders after the reconnection{}: {} update(s), {} waiting for their symbol",
            follow.credential.exchange(), but, round.sent, round.queued);
  else
    QZ_INFO(kTarget, "Resynced {}'s orders after the reconnection{}: {} update(s)", follow.credential.exchange(), but,
            round.sent);
}

asio::awaitable<void> resync_again(std::shared_ptr<OrderStream> s);

// Resyncs the stream's orders (`resync_orders`) once the resync under way, if any, has ended. The
// symbols whose reads failed are read again while the stream stays up, by the stream's one
// `resync_again` task, each at its time. A reconnection's resync does not wait behind the task's
// under way, whose read may hang (and would tell older states than its own): that one is cut off,
// delivering nothing more, and its task ends (started anew where symbols are still due).
asio::awaitable<void> resync(std::shared_ptr<OrderStream> s, bool again) {
  Resync& r = s->resync;
  if (!again && r.under_way)
    if (auto task = r.task.lock()) task->emit(asio::cancellation_type::terminal);
  while (r.under_way) {
    // (Set to expire never once: waiting again cancels no other wait.)
    if (!r.ended)
      r.ended = std::make_shared<asio::steady_timer>(s->strand, std::chrono::steady_clock::time_point::max());
    co_await r.ended->async_wait(asio::as_tuple(asio::use_awaitable));
    if (cut_off(co_await asio::this_coro::cancellation_state)) co_return;  // a later reconnection's cut it off
  }
  if (s->stream->closed()) co_return;
  r.under_way = true;
  {
    // However it ends (cut off too), the resync waiting for this one goes on.
    struct Ended {
      Resync& r;
      ~Ended() {
        r.under_way = false;
        if (r.ended) r.ended->cancel();
      }
    } ended{r};
    auto resyncing = resync_orders(s, again);
    co_await std::move(resyncing);
  }
  if (cut_off(co_await asio::this_coro::cancellation_state)) co_return;  // the one after it decides
  if (s->stream->closed()) co_return;
  if (r.running) {
    r.timer->cancel();  // the task follows: it waits for the new time, or ends
  } else if (!r.due.empty()) {
    r.running = true;
    if (!r.timer) r.timer = std::make_shared<asio::steady_timer>(s->strand);
    r.task = spawn(*s, resync_again(s));
  }
}

// While the stream stays up with symbols due again: resyncs them at their time. Ends once none is
// due (read whole, by its own resync or the reader's after a reconnection, or given up) or the
// stream is closed (its reader wakes the pause then), or its resync was cut off (`resync`).
asio::awaitable<void> resync_again(std::shared_ptr<OrderStream> s) {
  using Clock = std::chrono::steady_clock;
  Resync& r = s->resync;
  struct Ends {
    Resync& r;
    ~Ends() { r.running = false; }
  } ends{r};
  for (;;) {
    if (s->stream->closed() || r.due.empty() || cut_off(co_await asio::this_coro::cancellation_state)) co_return;
    if (r.under_way || Clock::now() < r.next()) {
      // The reader's resync under way wakes it as it ends.
      r.timer->expires_at(r.under_way ? Clock::time_point::max() : r.next());
      co_await r.timer->async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto resyncing = resync(s, true);
    co_await std::move(resyncing);
  }
}

// The task of a reconnection's resync (`resync`).
asio::awaitable<void> reconnection_resync(std::shared_ptr<OrderStream> s) {
  auto resyncing = resync(s, false);
  co_await std::move(resyncing);
}

// After a reconnection: resyncs the stream's orders in a task of its own, the previous
// reconnection's cut off (this one reads its symbols again, those that one had not read first).
// The reader does not wait for it: the new session's pushes are delivered as they come, while
// the resync's reads run, and its states are merged with them by the venue's stamps (a state
// older than one delivered, or telling it again, is not delivered: `send_update`).
void resync_reconnected(const std::shared_ptr<OrderStream>& s) {
  Resync& r = s->resync;
  if (auto before = r.reconnection.lock()) before->emit(asio::cancellation_type::terminal);
  r.reconnection = spawn(*s, reconnection_resync(s));
}

// Reads one private stream until it is closed: each pushed order becomes an update on the
// trader's channel; a record that cannot be converted is left out with a WARN. After each
// reconnection the orders are resynced from the venue's listing. Runs on the strand of its
// stream's lookups.
asio::awaitable<void> order_stream_task(std::shared_ptr<OrderStream> s) {
  {
    // The kind's list, kept before the first push: the records of a listed symbol go out at once.
    auto listing = s->instruments->list(s->follow.credential.exchange());
    (void)co_await std::move(listing);
  }
  std::uint64_t reconnections = s->stream->reconnections();
  for (;;) {
    auto reading = s->stream->next();
    auto item = co_await std::move(reading);
    if (!item) {
      // Closed: the stream's other tasks end too (their reads and waits cut off).
      halt(*s);
      co_return;
    }
    if (!*item) {
      // Reconnected, logged in and subscribed again: what was pushed in between is lost. (Else a
      // frame without a message.)
      if (const auto made = s->stream->reconnections(); made != reconnections) {
        reconnections = made;
        resync_reconnected(s);
      }
      continue;
    }
    const pm::Message& message = **item;
    if (const auto* op = message.operation()) {
      if (!std::holds_alternative<pm::Operation::Heartbeat>(op->value))
        QZ_DEBUG(kTarget, "Received operation websocket response: {}", op->debug());
      continue;
    }
    const auto* orders = std::get_if<pm::Response::Order>(&message.response()->value);
    if (!orders) continue;  // executions are not followed
    for (const auto& record : orders->data) deliver(s, record, "pushed", false);
  }
}

}  // namespace

namespace {

// Opens the order stream of one credential as the task of `round` (see `Tasks::Opening`): once
// open, the stream feeds the trader's channel, unless the opening was given up meanwhile (then
// it is closed at once). However it ends (opened, failed, cancelled, dropped with the pool), the
// subscriptions waiting on it learn it.
asio::awaitable<void> open_order_stream(std::shared_ptr<ExchangeTrader::Tasks> tasks, ExchangeTrader::Tasks::Key key,
                                        std::shared_ptr<ExchangeTrader::Tasks::Opening> round,
                                        ExchangeCredentials credential, bybit::ws::models::private_::Topic topic,
                                        bybit::ws::client::private_::StreamSettings settings,
                                        std::shared_ptr<OrderStream> stream) {
  struct Settle {
    std::shared_ptr<ExchangeTrader::Tasks> tasks;
    ExchangeTrader::Tasks::Key key;
    std::shared_ptr<ExchangeTrader::Tasks::Opening> round;
    std::optional<qz_core::utils::Error> failure;
    ~Settle() { tasks->settle(key, round, std::move(failure)); }
  } settle{tasks, key, round, std::nullopt};
  const Exchange kind = credential.exchange();
  const auto environment = credential.environment();
  auto opening = pc::PrivateStream::private_persist(
      {topic}, environment == entities::Environment::Testnet,
      pc::PrivateConnectOptions{credential.api_key(), credential.api_secret(), std::nullopt}, settings);
  auto opened = co_await std::move(opening);
  // A stream that could not be opened (its host unreachable, the login or the subscription
  // refused) is a stream failure, whoever subscribed: a Trader or a live run's construction.
  // An opening given up fails for no one: the subscriptions still waiting (on a stop) look again.
  if (!opened) {
    std::lock_guard lock(tasks->mutex);
    if (!round->given_up) settle.failure = qz_core::utils::Error(opened.error().display(), models::StreamFailure{});
    co_return;
  }
  {
    std::lock_guard lock(tasks->mutex);
    if (round->given_up) {
      // Nobody waits for it any more: the next subscription opens its own.
      (*opened)->close();
      co_return;
    }
    tasks->streams.emplace(key, *opened);
    stream->stream = *opened;
    // The stop halts the stream's tasks once it has closed the stream (the reader's resync and
    // the lookups it started hold the trader's channel: their reads and waits are cut off).
    tasks->order_halts.push_back([weak = std::weak_ptr<OrderStream>(stream)] {
      if (auto s = weak.lock()) asio::post(s->strand, [s] { halt(*s); });
    });
    if (tasks->stopped) {
      (*opened)->close();
      tasks->order_halts.back()();
    }
  }
  QZ_INFO(kTarget, "Subscribed to {}({})'s private order updates", kind, environment);
  auto strand = stream->strand;
  asio::dispatch(strand, [stream = std::move(stream)] { spawn(*stream, order_stream_task(stream)); });
}

constexpr const char* kStreamsStopped = "The trader has stopped: it opens no more streams";

}  // namespace

boost::asio::awaitable<Expected<Subscription<UnifiedOrderUpdate>>> ExchangeTrader::subscribe_order_update(
    ShutdownReceiver) {
  using Result = Expected<Subscription<UnifiedOrderUpdate>>;
  using Opening = Tasks::Opening;
  auto ex = co_await asio::this_coro::executor;
  auto tasks = tasks_;
  // The subscriber's receiver is made before any stream opens: the updates pushed as the venue
  // answers the subscription (the stream's reader starts before the waiting calls resume) are
  // the subscriber's too.
  auto source = order_update_keep_.subscribe();
  for (const auto& credential : credentials_) {
    const Exchange kind = credential.exchange();
    auto topic = order_topic(kind);
    if (!topic)
      co_return Result(qz_core::domain::exchanges::traits::make_unsupported(
          fmt::format("{} is not supported at the moment", kind)));
    const auto environment = credential.environment();
    if (environment == entities::Environment::Demo)
      co_return Result(make_error(fmt::format(
          "{} demo credentials cannot follow orders: Bybit's private order stream has no demo host", kind)));
    auto key = std::make_tuple(kind, credential.api_key(), environment);
    // The stream of the credential: one running already feeds the channel; else this call waits
    // for its opening, started by the first call that found none (its failure is this one's too;
    // one given up on the way leaves the opening to the calls still waiting, anew).
    for (;;) {
      std::shared_ptr<Opening> round;
      bool start = false;
      {
        std::lock_guard lock(tasks->mutex);
        if (tasks->streams.contains(key)) break;
        if (tasks->stopped)
          co_return Result(std::unexpected(qz_core::utils::Error(kStreamsStopped, models::StreamFailure{})));
        if (auto it = tasks->opening.find(key); it != tasks->opening.end()) {
          round = it->second;
        } else {
          round = std::make_shared<Opening>();
          tasks->opening.emplace(key, round);
          start = true;
        }
        ++round->waiting;
      }
      if (start) {
        OrderFollow follow{credential, {}, {}};
        if (const auto* state = state_of(kind))
          for (const auto& pair : state->symbols) follow.symbols.push_back(pair.symbol_by_exchange(kind));
        auto stream = std::make_shared<OrderStream>(
            OrderStream{nullptr, order_update_tx_, instruments_, std::move(follow), options_.order_lookup,
                        asio::make_strand(qz_core::utils::runtime::executor()), {}});
        asio::co_spawn(round->strand,
                       open_order_stream(tasks, key, round, credential, *topic, options_.stream, std::move(stream)),
                       asio::bind_cancellation_slot(round->signal->slot(), [signal = round->signal](std::exception_ptr) {}));
      }
      // Stops waiting however this call ends. The opening is given up when the call that started
      // it ends first (cancelled), or the last call waiting for it does: the calls still waiting
      // then start anew at once, rather than wait for an opening nobody asked for any more.
      struct Waiting {
        std::shared_ptr<Tasks> tasks;
        Tasks::Key key;
        std::shared_ptr<Opening> round;
        bool started;
        ~Waiting() {
          qz_core::utils::sync::wait_list::Woken woken;  // resumed after the lock
          std::lock_guard lock(tasks->mutex);
          if (--round->waiting == 0 || started) tasks->give_up(key, round, woken);
        }
      } waiting{tasks, key, round, start};
      // (A wake-up may come from another opening's end: the round is looked at again.)
      for (bool ended = false; !ended;) {
        auto parking = tasks->waits.park(tasks->mutex, tasks, [&round] { return round->done || round->given_up; });
        if (!co_await std::move(parking))
          co_return Result(std::unexpected(qz_core::utils::Error("the subscription was cancelled", models::StreamFailure{})));
        std::lock_guard lock(tasks->mutex);
        ended = round->done || round->given_up;
        if (ended && round->failure && !round->given_up) co_return Result(std::unexpected(*round->failure));
      }
    }
  }
  co_return Result(start_forwarder<UnifiedOrderUpdate>(ex, std::nullopt, std::move(source), Feed::OrderUpdates));
}

boost::asio::awaitable<Expected<Subscription<Trade>>> ExchangeTrader::subscribe_trades(ShutdownReceiver shutdown) {
  auto ex = co_await asio::this_coro::executor;
  co_return start_forwarder<Trade>(ex, std::move(shutdown), trade_keep_.subscribe(), Feed::Trades);
}

boost::asio::awaitable<Expected<Subscription<std::vector<ActiveOrder>>>> ExchangeTrader::subscribe_active_order_interval(
    ShutdownReceiver shutdown) {
  // With snapshots running, a subscriber starts with the current lists rather than waiting up
  // to a whole period.
  auto ex = co_await asio::this_coro::executor;
  std::vector<std::vector<ActiveOrder>> current;
  if (snapshots_running_)
    for (const auto& [kind, state] : states_) current.push_back(state.active_orders->snapshot());
  co_return start_forwarder<std::vector<ActiveOrder>>(ex, std::move(shutdown), active_order_keep_.subscribe(),
                                                      Feed::Snapshots, std::move(current));
}

// ---- Position streams ----------------------------------------------------------------------

struct PositionLines::State {
  std::mutex mutex;
  std::vector<std::shared_ptr<qz_exchanges::ws::position_listener::Line>> lines;  // by credential
  std::vector<std::pair<std::uint64_t, PositionCloser>> unlined;
  std::uint64_t admitted = 0;
};

PositionLines::PositionLines() : state_(std::make_unique<State>()) {}

PositionLines::~PositionLines() = default;

void PositionLines::admit(std::uint64_t subscription) {
  std::vector<std::shared_ptr<qz_exchanges::ws::position_listener::Line>> lines;
  std::vector<PositionCloser> closing;
  {
    std::lock_guard lock(state_->mutex);
    if (subscription <= state_->admitted) return;
    state_->admitted = subscription;
    lines = state_->lines;
    std::erase_if(state_->unlined, [&](auto& entry) {
      if (entry.first >= subscription) return false;
      closing.push_back(std::move(entry.second));
      return true;
    });
  }
  for (auto& line : lines) line->admit(subscription);
  for (auto& channel : closing) channel.close();
}

std::shared_ptr<qz_exchanges::ws::position_listener::Line> PositionLines::line(std::size_t credential) {
  std::lock_guard lock(state_->mutex);
  auto& lines = state_->lines;
  while (lines.size() <= credential) lines.push_back(std::make_shared<qz_exchanges::ws::position_listener::Line>());
  return lines[credential];
}

void PositionLines::add_unlined(std::uint64_t subscription, PositionCloser channel) {
  std::lock_guard lock(state_->mutex);
  if (subscription < state_->admitted) {
    channel.close();  // a later subscription stands already
    return;
  }
  std::erase_if(state_->unlined, [](const auto& entry) { return !entry.second.open(); });
  state_->unlined.emplace_back(subscription, std::move(channel));
}

boost::asio::awaitable<Expected<std::vector<PositionReceiver>>> ExchangeTrader::subscribe_position_update(
    std::shared_ptr<PositionLines> lines, std::uint64_t subscription) {
  using Result = Expected<std::vector<PositionReceiver>>;
  if (tasks_->ended()) co_return Result(make_error(kStreamsStopped));
  std::vector<PositionReceiver> receivers;
  const std::vector<ExchangeCredentials> credentials = credentials_;
  for (std::size_t i = 0; i < credentials.size(); ++i) {
    const auto& credential = credentials[i];
    // Long-lived: a drop, a venue's close or a silent peer is followed by attempts without end.
    auto building = qz_exchanges::client::Client::unified_position_listener(
        credential, cache_, options_.positions, std::nullopt,
        qz_core::client::ws::models::ReconnectOptions::long_lived(options_.position_reconnect));
    auto listener = co_await std::move(building);
    if (!listener) {
      const std::string text = "Failed creating a position listener: " + listener.error().display();
      log_err(text);
      co_return Result(std::unexpected(qz_core::utils::Error(text, listener.error().carried().payload())));
    }
    QZ_INFO(kTarget, "Subscribed to {}({})'s private position updates", credential.exchange(), credential.environment());
    // On the reader's line where the listener keeps one (every venue's but Paradigm's).
    const auto* lined = lines ? dynamic_cast<const qz_exchanges::ws::position_listener::ListenerBase*>(listener->get())
                              : nullptr;
    auto listening = lined ? lined->listen_unified_positions(lines->line(i), subscription)
                           : (*listener)->listen_unified_positions();
    auto receiver = co_await std::move(listening);
    if (!receiver) {
      const std::string text = "Failed creating a position listener channel: " + receiver.error().display();
      log_err(text);
      co_return Result(make_error(text));
    }
    if (lines && !lined) lines->add_unlined(subscription, receiver->closer());
    tasks_->keep_position_channel(receiver->closer());
    receivers.push_back(std::move(*receiver));
  }
  co_return Result(std::move(receivers));
}

}  // namespace maranthex::trader::exchange_trader
