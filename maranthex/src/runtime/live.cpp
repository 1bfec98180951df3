#include "maranthex/src/runtime/live.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "maranthex/src/datasource/client.hpp"
#include "maranthex/src/datasource/topic.hpp"
#include "maranthex/src/runtime/engine.hpp"
#include "maranthex/src/runtime/log_err.hpp"
#include "maranthex/src/runtime/request.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/log_returned.hpp"
#include "qz-core/src/utils/sync/broadcast.hpp"
#include "qz-core/src/utils/text.hpp"
#include "qzapi/qzapi-management-exchange/src/fetch.hpp"

namespace maranthex::runtime::live {

namespace asio = boost::asio;
namespace bc = qz_core::utils::sync::broadcast;
namespace entities = qz_core::domain::exchanges::entities;
using engine::kTarget;
using qz_core::utils::Error;
using qz_core::utils::make_error;
using qz_core::utils::sync::event::Event;
using ring_buffer::RowBuffer;
using statistics::Performance;

namespace {

inline constexpr const char* kConflicting = "Conflicting environment in retrieved api keys";

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// The reader's error without the value it quotes (a key or secret may be it): the first quoted
// text of "invalid type: string \"..\", expected ..", "unknown variant `..`, expected one of
// `a`, `b`" and the like goes; field names ("missing field `a`") and the expected names stay.
std::string without_values(qz_core::utils::json::Error e) {
  std::string& m = e.message;
  const bool names_field = m.starts_with("missing field") || m.starts_with("duplicate field") ||
                           m.starts_with("unknown field");
  if (!names_field) {
    for (std::size_t i = 1; i < m.size(); ++i) {
      const char c = m[i];
      if ((c != '`' && c != '"') || m[i - 1] != ' ') continue;
      auto close = m.find(c, i + 1);
      if (close == std::string::npos) break;
      m.erase(i - 1, close - i + 2);  // the blank before the value, and the quoted value
      break;
    }
  }
  return e.display();
}

template <class T>
asio::awaitable<T> pool(asio::awaitable<T> aw) {
  co_return co_await loop_context::on_pool(std::move(aw));
}

}  // namespace

namespace {

// A refusal of the keys file: its text and the file's path ("No such file or directory (os error
// 2) (exchange-keys file /home/me/keys.json)"), marked as a refused configuration.
Error refused_keys(std::string text, const std::string& path) {
  return Error(std::move(text) + " (exchange-keys file " + path + ")", models::RefusedConfig{});
}

// The credentials of the file, of any network; `live` picks the wording of the log lines.
Expected<std::vector<ExchangeCredentials>> read_credentials(const std::string& path, bool live) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int code = errno;
    std::string os = os_error_text(code);
    // The returned error names the path too.
    if (live)
      QZ_ERROR_RETURNED(kTarget, "Failed to open exchange-keys file from provided path {}: {}", path, os);
    else
      QZ_ERROR_RETURNED(kTarget, "Failed to open exchange api-keys file from provided path {}: {}", path, os);
    return std::unexpected(refused_keys(os, path));
  }
  std::ostringstream buffer;
  buffer << file.rdbuf();
  if (file.bad()) return std::unexpected(refused_keys(os_error_text(errno), path));
  std::string text = std::move(buffer).str();
  if (!qz_core::utils::text::valid_utf8(text))
    return std::unexpected(refused_keys("stream did not contain valid UTF-8", path));

  auto read = qz_core::utils::json::from_str<std::vector<ExchangeCredentials>>(text);
  if (!read) {
    std::string reason = without_values(std::move(read.error()));
    QZ_ERROR_RETURNED(kTarget, "Failed to parse exchange api-keys from user-inputed file: {}", reason);
    return std::unexpected(refused_keys(reason, path));
  }
  return std::move(*read);
}

}  // namespace

Expected<std::vector<ExchangeCredentials>> read_keys_file(const std::string& path, bool live) {
  auto read = read_credentials(path, live);
  if (!read) return read;
  const Environment expected = live ? Environment::Mainnet : Environment::Testnet;
  for (const auto& c : *read) {
    if (c.environment() == expected) continue;
    if (live)
      QZ_ERROR(kTarget, "Provided api key for Testnet when attempting to run Live Trade.");
    else
      QZ_ERROR(kTarget, "Provided api key for Mainnet when attempting to run LiveTestnet.");
    return std::unexpected(refused_keys(kConflicting, path));
  }
  return read;
}

Expected<ExchangeCredentials> keys_file_credential(const std::string& path, entities::Exchange exchange,
                                                   Environment environment) {
  auto read = read_credentials(path, true);
  if (!read) return std::unexpected(std::move(read.error()));
  for (auto& c : *read)
    if (c.exchange() == exchange && c.environment() == environment) return std::move(c);
  return std::unexpected(refused_keys("No " + std::string(entities::exchange_name(exchange)) + " key for " +
                                          std::string(entities::environment_name(environment)) +
                                          " among the exchange keys",
                                      path));
}

asio::awaitable<Expected<std::vector<ExchangeCredentials>>> credentials(strategy::common::LiveStrategyParams params,
                                                                        std::string secret_id,
                                                                        std::string access_token, bool live) {
  if (params.exchange_keys_path) co_return read_keys_file(*params.exchange_keys_path, live);
  auto fetching = qzapi_management_exchange::fetch::fetch_exchange_credential(
      std::move(secret_id), std::move(access_token), entities::Exchange::BybitLinear,
      live ? Environment::Mainnet : Environment::Testnet, std::nullopt);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  co_return std::vector<ExchangeCredentials>{std::move(*fetched)};
}

entities::Exchange market_kind(const std::string& /*topic*/) { return entities::Exchange::BybitLinear; }

void warn_missing_keys(const std::vector<ExchangeCredentials>& credentials,
                       const std::vector<std::string>& candle_topics) {
  std::vector<entities::Exchange> warned;
  for (const auto& topic : candle_topics) {
    const entities::Exchange kind = market_kind(topic);
    const bool held = std::any_of(credentials.begin(), credentials.end(),
                                  [&](const ExchangeCredentials& c) { return c.exchange() == kind; });
    if (held || std::find(warned.begin(), warned.end(), kind) != warned.end()) continue;
    warned.push_back(kind);
    QZ_WARN(kTarget, "No {} key among the exchange keys: the market updates of candle topic {} need one and will fail",
            entities::exchange_text(kind), engine::topic_key(topic));
  }
}

RowKind row_kind(const std::string& topic, const RowMap& row) {
  if (topic.substr(0, topic.find('-')) != "candles") return RowKind::Data;
  auto confirm = row.find("confirm");
  if (confirm == row.end()) return RowKind::Data;
  return confirm->second == "false" ? RowKind::OpenCandle : RowKind::ClosedCandle;
}

// ---- The loop ----------------------------------------------------------------------------------

namespace {

// Ring buffers of the data maps handed to handlers carry ids unique in the process; the live
// ones are numbered apart from the back-test's.
std::atomic<std::uint64_t> g_live_buffer_ids{std::uint64_t{1} << 62};

struct Slot {
  RowBuffer buffer;
  std::uint64_t id = 0;
  std::uint64_t pushes = 0;
  explicit Slot(std::size_t capacity) : buffer(capacity), id(++g_live_buffer_ids) {}
};
using Buffers = std::map<std::string, Slot>;

// The outcome of the race, decided once. Waits of the branches on the trader's channels are
// registered here so that the decision wakes them (they then end).
struct Race {
  std::shared_ptr<Event> done = Event::make();
  std::shared_ptr<Event> stop;
  bool finished = false;
  bool stopped = false;
  Expected<Performance> result{Performance::placeholder()};
  std::vector<std::weak_ptr<bc::WaitState>> waits;
  std::vector<std::function<void()>> on_finish;

  bool over() {
    if (!finished && stop->is_set()) finish_stop();
    return finished;
  }
  void finish_stop() {
    if (finished) return;
    stopped = true;
    finish(Performance::placeholder());
  }
  void finish(Expected<Performance> r) {
    if (finished) return;
    finished = true;
    result = std::move(r);
    done->set();
    for (auto& w : std::exchange(waits, {}))
      if (auto s = w.lock()) s->notify();
    for (auto& f : std::exchange(on_finish, {})) f();
  }
  void fail(std::string text) { finish(make_error(std::move(text))); }
};

// The next message of `rx`, or nothing once the race is decided.
template <class T>
asio::awaitable<std::optional<std::expected<T, bc::RecvError>>> receive(Race& race, bc::Receiver<T>& rx) {
  for (;;) {
    if (race.over()) co_return std::nullopt;
    auto r = rx.try_recv();
    if (r || r.error().kind != bc::RecvErrorKind::Empty) co_return std::move(r);
    auto w = std::make_shared<bc::WaitState>();
    if (!rx.watch(w)) continue;
    if (race.waits.size() > 16) std::erase_if(race.waits, [](const auto& x) { return x.expired(); });
    race.waits.push_back(w);
    co_await bc::wait(w);
  }
}

// What a branch does with one event; an error ends the run.
template <class T>
using Handle = asio::awaitable<Expected<void>> (*)(std::shared_ptr<Race>, std::shared_ptr<LiveRun>, T);

// One event (or the channel's failure) of a trader channel: false once the run is decided. A
// closed or lagging channel ends the run with `closed` and the failure's text (logged at ERROR).
template <class T>
asio::awaitable<bool> handle_received(std::shared_ptr<Race> race, std::shared_ptr<LiveRun> run,
                                      std::expected<T, bc::RecvError> m, const char* closed, Handle<T> handle) {
  if (!m) {
    std::string text = closed + m.error().text();
    QZ_ERROR_RETURNED(kTarget, "{}", text);
    race->fail(std::move(text));
    co_return false;
  }
  auto handling = handle(race, run, std::move(*m));
  auto r = co_await std::move(handling);
  if (race->over()) co_return false;
  if (!r) {
    race->finish(std::unexpected(std::move(r.error())));
    co_return false;
  }
  co_return true;
}

// One trader channel: each event handled in turn.
template <class T>
asio::awaitable<void> event_branch(std::shared_ptr<Race> race, std::shared_ptr<LiveRun> run,
                                   trader::Subscription<T> rx, const char* closed, Handle<T> handle) {
  for (;;) {
    auto receiving = receive(*race, rx);
    auto m = co_await std::move(receiving);
    if (!m) co_return;
    auto handling = handle_received(race, run, std::move(*m), closed, handle);
    if (!co_await std::move(handling)) co_return;
  }
}

// What a channel holds already (published before the loop started), handled in order; false
// once the run is decided.
template <class T>
asio::awaitable<bool> deliver_backlog(std::shared_ptr<Race> race, std::shared_ptr<LiveRun> run,
                                      trader::Subscription<T>& rx, const char* closed, Handle<T> handle) {
  for (;;) {
    if (race->over()) co_return false;
    auto m = rx.try_recv();
    if (!m && m.error().kind == bc::RecvErrorKind::Empty) co_return true;
    auto handling = handle_received(race, run, std::move(m), closed, handle);
    if (!co_await std::move(handling)) co_return false;
  }
}

// Live runs hand the update to the strategy (and so to the trader) first; a failed request is
// logged and the update still reaches the handler.
asio::awaitable<Expected<void>> handle_order_update(std::shared_ptr<Race> race, std::shared_ptr<LiveRun> run,
                                                    entities::market::UnifiedOrderUpdate update) {
  if (run->is_live) {
    request::StrategyRequest req = request::StrategyRequest::HandleOrderUpdate{request::new_request_id(), update};
    auto handling = (*run->send)(std::move(req));
    auto handled = co_await std::move(handling);
    if (race->over()) co_return Expected<void>{};
    (void)log_err::log_err(std::move(handled));
  }
  auto call = handler::finish_watched(run->handler->on_order_update(run->send, std::move(update)), "on_order_update",
                                     engine::handler_cutoff());
  auto done = co_await std::move(call);
  co_return std::move(done.result);
}

asio::awaitable<Expected<void>> handle_trade(std::shared_ptr<Race>, std::shared_ptr<LiveRun> run, trader::Trade trade) {
  QZ_INFO(kTarget, "Received opened trade: {}", trade.debug());
  auto call = handler::finish_watched(run->handler->on_trade(run->send, trade), "on_trade", engine::handler_cutoff());
  auto done = co_await std::move(call);
  co_return std::move(done.result);
}

asio::awaitable<Expected<void>> handle_active_orders(std::shared_ptr<Race>, std::shared_ptr<LiveRun> run,
                                                     std::vector<trader::ActiveOrder> orders) {
  if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Info)) {
    std::string text = "[";
    for (std::size_t i = 0; i < orders.size(); ++i) text += (i ? ", " : "") + orders[i].debug();
    QZ_INFO(kTarget, "Received active orders: {}]", text);
  }
  auto call = handler::finish_watched(run->handler->on_active_order_interval(run->send, std::move(orders)),
                                     "on_active_order_interval", engine::handler_cutoff());
  auto done = co_await std::move(call);
  co_return std::move(done.result);
}

asio::awaitable<datasource::client::LiveItem> next_item(std::shared_ptr<datasource::client::SubscribePersistStream> s) {
  auto reading = s->next();
  co_return co_await std::move(reading);
}

using Subscribed = std::expected<std::unique_ptr<datasource::client::SubscribePersistStream>, datasource::client::Error>;

asio::awaitable<Subscribed> subscribe(std::vector<std::string> topics, std::string key, std::string secret) {
  datasource::client::DataSourceClient client;
  auto subscribing = client.subscribe_persist(std::move(key), std::move(secret), std::move(topics));
  co_return co_await std::move(subscribing);
}

std::string row_debug(const RowMap& row) {
  std::string text = "{";
  bool first = true;
  for (const auto& [k, v] : row) {
    text += (first ? "\"" : ", \"") + k + "\": \"" + v + "\"";
    first = false;
  }
  return text + "}";
}

asio::awaitable<void> data_branch(std::shared_ptr<Race> race, std::shared_ptr<LiveRun> run, std::shared_ptr<Buffers> buffers,
                                  std::shared_ptr<Event> backlog_done) {
  QZ_INFO(kTarget, "[Runtime] Initializing connection to websocket.");
  std::vector<std::string> topics = run->params.candle_topics;
  topics.insert(topics.end(), run->params.datasource_topics.begin(), run->params.datasource_topics.end());
  auto subscribing = subscribe(std::move(topics), run->params.api_key, run->params.api_secret);
  auto subscribed = co_await pool(std::move(subscribing));
  if (race->over()) co_return;
  if (!subscribed) {
    race->finish(std::unexpected(subscribed.error().boxed()));
    co_return;
  }
  std::shared_ptr<datasource::client::SubscribePersistStream> stream = std::move(*subscribed);
  // The subscription ends with the race (a read in progress then ends at once).
  race->on_finish.push_back([weak = std::weak_ptr(stream)] {
    if (auto s = weak.lock()) s->close();
  });
  const auto cutoff = engine::handler_cutoff();
  // The trader's events from before the loop go first.
  if (!backlog_done->is_set()) {
    using namespace asio::experimental::awaitable_operators;
    auto delivered = backlog_done->wait();
    auto decided = race->done->wait();
    (void)co_await (std::move(delivered) || std::move(decided));
    if (race->over()) co_return;
  }
  for (;;) {
    auto reading = next_item(stream);
    auto item = co_await pool(std::move(reading));
    if (race->over()) co_return;
    if (!item) continue;
    auto& [topic, row] = *item;
    if (topic == datasource::client::kServiceErrorTopic && row.empty()) continue;  // logged by the client
    if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug))
      QZ_DEBUG(kTarget, "{}", row_debug(row));

    const RowKind kind = row_kind(topic, row);
    const std::string key = engine::topic_key(topic);
    auto slot = buffers->find(key);
    if (kind != RowKind::OpenCandle && slot == buffers->end()) {
      QZ_WARN(kTarget, "[Runtime] No ring buffer for topic {}; its row is skipped", topic);
      continue;
    }
    if (kind == RowKind::Data) {
      slot->second.buffer.push(Row::from(row));
      handler::DataMap data{key, &slot->second.buffer, slot->second.id, ++slot->second.pushes};
      QZ_DEBUG(kTarget, "Calling on datasource: {}", topic);
      auto call = handler::finish(run->handler->on_datasource_interval(run->send, key, data, cutoff));
      auto r = co_await std::move(call);
      if (race->over()) co_return;
      if (r.timed_out) QZ_WARN(kTarget, "datasource interval callback timed out!");
      continue;
    }
    auto pair = datasource::topic::parse_topic_symbol(topic);
    if (!pair) {
      QZ_WARN(kTarget, "[Runtime] Candle topic {} names no pair ({}); its row is skipped", topic, pair.error().display());
      continue;
    }
    auto stored = kind == RowKind::ClosedCandle ? std::optional<Row>(Row::from(row)) : std::nullopt;
    auto updating = request::strategy_update(run->send, std::move(row), market_kind(topic), *pair);
    auto updated = co_await std::move(updating);
    if (race->over()) co_return;
    if (!updated) {
      race->finish(std::unexpected(std::move(updated.error())));
      co_return;
    }
    if (kind == RowKind::OpenCandle) continue;
    slot->second.buffer.push(std::move(*stored));
    handler::DataMap data{key, &slot->second.buffer, slot->second.id, ++slot->second.pushes};
    auto call = handler::finish(run->handler->on_candle_closed(run->send, key, *pair, data, cutoff));
    auto r = co_await std::move(call);
    if (race->over()) co_return;
    if (r.timed_out) QZ_WARN(kTarget, "datasource interval callback timed out!");
  }
}

constexpr const char* kOrderUpdatesClosed = "Channel for order updates from exchange had been closed unexpectedly: ";
constexpr const char* kTradesClosed = "Channel for trades from exchange has been closed unexpectedly: ";
constexpr const char* kActiveOrdersClosed = "Active order interval channel from exchange has been closed unexpectedly: ";

// The trader's three channels: first their backlog, channel by channel, then one branch each.
asio::awaitable<void> events(std::shared_ptr<Race> race, std::shared_ptr<LiveRun> run,
                             trader::Subscription<entities::market::UnifiedOrderUpdate> order_updates,
                             trader::Subscription<trader::Trade> trades,
                             trader::Subscription<std::vector<trader::ActiveOrder>> active_orders,
                             std::shared_ptr<Event> backlog_done) {
  struct Done {
    std::shared_ptr<Event> event;
    ~Done() { event->set(); }
  } done{backlog_done};
  auto delivering = deliver_backlog<entities::market::UnifiedOrderUpdate>(race, run, order_updates, kOrderUpdatesClosed,
                                                                          &handle_order_update);
  if (!co_await std::move(delivering)) co_return;
  auto delivering_trades = deliver_backlog<trader::Trade>(race, run, trades, kTradesClosed, &handle_trade);
  if (!co_await std::move(delivering_trades)) co_return;
  auto delivering_lists = deliver_backlog<std::vector<trader::ActiveOrder>>(race, run, active_orders,
                                                                            kActiveOrdersClosed, &handle_active_orders);
  if (!co_await std::move(delivering_lists)) co_return;
  backlog_done->set();
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex,
                 event_branch<entities::market::UnifiedOrderUpdate>(race, run, std::move(order_updates),
                                                                    kOrderUpdatesClosed, &handle_order_update),
                 asio::detached);
  asio::co_spawn(ex, event_branch<trader::Trade>(race, run, std::move(trades), kTradesClosed, &handle_trade),
                 asio::detached);
  asio::co_spawn(ex,
                 event_branch<std::vector<trader::ActiveOrder>>(race, run, std::move(active_orders),
                                                                kActiveOrdersClosed, &handle_active_orders),
                 asio::detached);
}

}  // namespace

asio::awaitable<Expected<Performance>> run(LiveRun run) {
  auto shared = std::make_shared<LiveRun>(std::move(run));
  LiveRun& r = *shared;
  const auto& p = r.params;
  QZ_INFO(kTarget, "[Runtime] retrieving requested {} historical data.", p.data_count);

  auto buffers = std::make_shared<Buffers>();
  for (const auto& t : p.candle_topics) buffers->insert_or_assign(engine::topic_key(t), Slot(p.data_count));
  for (const auto& t : p.datasource_topics) buffers->insert_or_assign(engine::topic_key(t), Slot(p.data_count));

  // The newest candles up to now: the first live candle follows the last history row.
  if (!p.candle_topics.empty()) {
    datasource::client::DataSourceClient client;
    auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    auto download = client.retrieve_historical_candles(p.candle_topics, p.data_count, strategy::common::DateTime(now),
                                                       p.api_key, p.api_secret);
    auto fetched = co_await engine::unless_stopped_on_pool(r.stop, std::move(download));
    if (!fetched) {
      QZ_INFO(kTarget, "Shutting down runtime...");
      co_return Performance::placeholder();
    }
    auto& history = *fetched;
    if (!history) co_return std::unexpected(std::move(history.error()));
    for (auto& [topic, rows] : *history) {
      if (rows.empty()) continue;
      auto slot = buffers->find(engine::topic_key(topic));
      if (slot == buffers->end()) {
        QZ_WARN(kTarget, "[Runtime] No ring buffer for history topic {}; its rows are skipped", topic);
        continue;
      }
      for (auto& row : rows) {
        slot->second.buffer.push(std::move(row));
        ++slot->second.pushes;
      }
    }
  }
  QZ_INFO(kTarget, "[Runtime] Successfully retrieved and inserted requested data with data count.");

  auto race = std::make_shared<Race>();
  race->stop = r.stop;
  struct EndRace {
    std::shared_ptr<Race> race;
    ~EndRace() { race->finish_stop(); }
  } end_race{race};
  if (race->over()) {
    QZ_INFO(kTarget, "Shutting down runtime...");
    co_return Performance::placeholder();
  }

  // The receivers were taken before `on_init`: what they hold (the updates and fills of orders
  // placed there, trades, active-order lists) is handled in order, each channel in turn, while
  // the data branch subscribes; its first row waits for the end of this backlog.
  auto order_updates = std::exchange(r.order_updates, {});
  auto trades = std::exchange(r.trades, {});
  auto active_orders = std::exchange(r.active_orders, {});
  auto ex = r.ctx->executor();
  auto backlog_done = Event::make();
  asio::co_spawn(ex, data_branch(race, shared, buffers, backlog_done), asio::detached);
  asio::co_spawn(ex, events(race, shared, std::move(order_updates), std::move(trades), std::move(active_orders),
                            backlog_done),
                 asio::detached);

  {
    using namespace asio::experimental::awaitable_operators;
    auto decided = race->done->wait();
    auto stopped = r.stop->wait();
    (void)co_await (std::move(decided) || std::move(stopped));
  }
  if (r.stop->is_set()) race->finish_stop();
  if (race->stopped) {
    QZ_INFO(kTarget, "Shutting down runtime...");
    co_return Performance::placeholder();
  }
  co_return std::move(race->result);
}

}  // namespace maranthex::runtime::live
