#include "maranthex/src/runtime/live.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "maranthex/src/datasource/client.hpp"
#include "maranthex/src/datasource/topic.hpp"
#include "maranthex/src/runtime/engine.hpp"
#include "maranthex/src/runtime/live_candles.hpp"
#include "maranthex/src/runtime/log_err.hpp"
#include "maranthex/src/runtime/request.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/log_returned.hpp"
#include "qz-core/src/utils/runtime.hpp"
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
    // The run's error says so too.
    if (live)
      QZ_ERROR_RETURNED(kTarget, "Provided api key for Testnet when attempting to run Live Trade.");
    else
      QZ_ERROR_RETURNED(kTarget, "Provided api key for Mainnet when attempting to run LiveTestnet.");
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
  if (!fetched) {
    // The run's own words where the address is missing: it names the keys file that does without.
    if (std::getenv("MANAGEMENT_API_URL") == nullptr)
      co_return std::unexpected(std::move(fetched.error())
                                    .context("`MANAGEMENT_API_URL` must be defined in the environment for a live run "
                                             "without `exchange_keys=` (the run then fetches its credential from "
                                             "the management service; `exchange_keys=` names an exchange-keys file "
                                             "instead)"));
    co_return std::unexpected(std::move(fetched.error()));
  }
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
  // Set once what the race's end closes is closed (the run's end awaits them).
  std::vector<std::shared_ptr<Event>> closing;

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

// The stream's next item and the moment it came (by the run's clock): when the connection's
// reader read it (it may have waited for the run since), else now.
struct NextItem {
  datasource::client::LiveItem item;
  std::int64_t came = 0;
};
asio::awaitable<NextItem> next_item(std::shared_ptr<datasource::client::SubscribePersistStream> s) {
  auto reading = s->next();
  auto item = co_await std::move(reading);
  const std::int64_t now = live_candles::now_ms();
  const auto read = item ? s->read_at(s->connections()) : std::nullopt;
  co_return NextItem{std::move(item), read ? std::min(*read, now) : now};
}

using Subscribed = std::expected<std::unique_ptr<datasource::client::SubscribePersistStream>, datasource::client::Error>;

asio::awaitable<Subscribed> subscribe(std::vector<std::string> topics, std::string key, std::string secret,
                                      datasource::client::StreamOptions options) {
  datasource::client::DataSourceClient client;
  auto subscribing = client.subscribe_persist(std::move(key), std::move(secret), std::move(topics), options);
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

// A live stream's settings (the tests' shorter bounds).
std::mutex g_stream_mu;
datasource::client::StreamOptions g_stream_options;

// The settings of a run's stream: its idle bound no longer than the shortest candle interval.
datasource::client::StreamOptions stream_options(const std::vector<std::string>& candle_topics) {
  datasource::client::StreamOptions options;
  {
    std::lock_guard lock(g_stream_mu);
    options = g_stream_options;
  }
  // Each connection dated by the run's clock.
  options.clock = [] { return live_candles::now_ms(); };
  for (const auto& topic : candle_topics) {
    auto interval = datasource::topic::parse_topic_interval(topic);
    if (!interval) continue;
    const std::chrono::milliseconds length(datasource::topic::interval_millis(*interval));
    if (length.count() > 0) options.idle_timeout = std::min<std::chrono::nanoseconds>(options.idle_timeout, length);
  }
  return options;
}

// The candles of one topic from `count` back to `start`, paged, and no further back than `reach`
// (the coroutine owns what the download counts into).
asio::awaitable<Expected<datasource::client::TopicRows>> candles_back_to(std::string topic, std::uint64_t count,
                                                                         std::int64_t start, std::int64_t reach,
                                                                         std::string key, std::string secret) {
  datasource::client::CandleTally tally(topic, 0);
  datasource::client::DataSourceClient client;
  auto download = client.retrieve_candle_piece(topic, count, strategy::common::DateTime(std::chrono::milliseconds(start)),
                                               std::move(key), std::move(secret), reach, tally);
  auto rows = co_await std::move(download);
  tally.finish();
  co_return rows;
}

// How long a live run's history request may go without a reply before it is cut (the tests'
// shorter bound).
std::atomic<std::int64_t> g_look_bound{10'000};

// `work`, unless it has no outcome within `bound`: then none, and the work is cancelled.
template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> work, std::chrono::milliseconds bound) {
  auto ex = co_await asio::this_coro::executor;
  auto cut = Event::make();
  auto timer = std::make_shared<asio::steady_timer>(ex, bound);
  timer->async_wait([cut](boost::system::error_code ec) {
    if (!ec) cut->set();
  });
  auto got = co_await engine::unless_stopped_on_pool(cut, std::move(work));
  timer->cancel();
  co_return got;
}

// "2.5", "40": whole seconds, or tenths below ten.
std::string seconds_text(std::int64_t ms) {
  const std::int64_t tenths = (std::abs(ms) + 50) / 100;
  std::string text = (ms < 0 ? "-" : "") + std::to_string(tenths >= 100 ? (tenths + 5) / 10 : tenths / 10);
  if (tenths < 100 && tenths % 10) text += "." + std::to_string(tenths % 10);
  return text;
}

// "3 candles", "1 candle".
std::string candles_text(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " candle" : " candles"); }

// The candle stream of a run: where its closed candles go, in order, and how the candles it
// missed, holds back or owes are fetched.
struct CandleFeed {
  std::shared_ptr<Race> race;
  std::shared_ptr<LiveRun> run;
  std::shared_ptr<Buffers> buffers;
  std::shared_ptr<live_candles::HandedCandles> handed;
  std::optional<std::chrono::nanoseconds> cutoff;
  std::shared_ptr<datasource::client::SubscribePersistStream> stream;

  // What history gave a topic since the stream last brought a row, for the line that says the
  // stream is back.
  struct Tally {
    std::int64_t since = 0;  // the first candle awaited then
    std::uint64_t candles = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::uint64_t missing = 0;
    std::optional<std::string> error;
  };
  std::map<std::string, Tally> tallies{};
  // A reconnection whose line waits for the stream's first row, when the stream came back, and
  // the first live candle due that the stream did not bring (the earliest, before the
  // reconnections since).
  bool back_pending = false;
  std::int64_t reconnected_at = 0;
  std::optional<live_candles::HandedCandles::Missing> missing{};
  // The topics whose live candles came again after they were overdue, with the first one's start.
  std::vector<std::pair<std::string, std::int64_t>> flowing{};
  // The connection the loop has taken up (its number: the first is 1), and the one dropped last
  // for bringing no candle.
  std::uint64_t connection = 1;
  std::uint64_t dropped = 0;
  // How far off their close the live candles arrive (named once, when it shows).
  live_candles::ClockOffset offset{};
  // How late after their close the live candles were last said to come (none: not said), and
  // whether one came on time (within the tolerance) before.
  std::optional<std::int64_t> lateness_said{};
  bool on_time_seen = false;
  // The start of the last candle of each topic named as not to be had.
  std::map<std::string, std::int64_t> named_missing{};
  // The rows flagged closed before their close by the service's clock as known, by topic and
  // start, and when each came: they tell the clock once they stand.
  std::map<std::pair<std::string, std::int64_t>, std::int64_t> pending{};
  // Rows that came after their close, later than the service's clock says, with other values than
  // history's closed version, which was handed over: their closed version names the lateness.
  std::set<std::pair<std::string, std::int64_t>> late_looked{};
  static constexpr std::size_t kPendingKept = 256;
  // The topics whose last history request was cut for want of a reply (named once until one comes).
  std::set<std::string> cut_looks{};
  // Each topic's last history request answered: the last candle handed over when it was made,
  // and when the reply came (by the run's clock).
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> asked{};
  // How soon after a reply the candles another topic's candle finds owed are not asked again of
  // history, the topic's last candle unchanged (the rows that waited behind a handler at a
  // reconnection would ask one page once each).
  static constexpr std::int64_t kAskedAgain = 1'000;

  // Whether the page of `topic` from its last candle handed over was answered just before `now`.
  bool just_asked(const std::string& topic, std::int64_t now) const {
    auto it = asked.find(topic);
    const auto last = handed->last(topic);
    return it != asked.end() && last && it->second.first == *last && now >= it->second.second &&
           now - it->second.second < kAskedAgain;
  }

  // Hands a closed candle over: the market update, its ring buffer, `on_candle_closed`. False
  // once the run is decided.
  asio::awaitable<bool> hand_over(const std::string& topic, const entities::CurrencyPair& pair, std::int64_t start,
                                  RowMap row, bool live) {
    const std::string key = engine::topic_key(topic);
    auto slot = buffers->find(key);
    if (slot == buffers->end()) co_return true;  // not a topic of the run (its rows are skipped)
    Row stored = Row::from(row);
    auto updating = request::strategy_update(run->send, std::move(row), market_kind(topic), pair);
    auto updated = co_await std::move(updating);
    if (race->over()) co_return false;
    if (!updated) {
      race->finish(std::unexpected(std::move(updated.error())));
      co_return false;
    }
    if (handed->handed(topic, start, stored, live_candles::now_ms(), live)) flowing.emplace_back(topic, start);
    if (missing && !missing->handed && missing->topic == topic && start >= missing->start)
      missing->handed = live_candles::now_ms();
    slot->second.buffer.push(std::move(stored));
    handler::DataMap data{key, &slot->second.buffer, slot->second.id, ++slot->second.pushes};
    auto call = handler::finish(run->handler->on_candle_closed(run->send, key, pair, data, cutoff));
    auto r = co_await std::move(call);
    if (race->over()) co_return false;
    if (r.timed_out) QZ_WARN(kTarget, "datasource interval callback timed out!");
    co_return true;
  }

  // A stretch of a topic to fetch from history: after the last candle handed over and before
  // `before` (none: up to the latest one closed by now). Without `name_tail` the candles at its
  // end that history does not have yet are not named (they are still owed).
  struct Gap {
    std::string topic;
    std::optional<std::int64_t> before;
    bool name_tail = true;
  };
  // A candle of `topic` closing at `close` handed over right after a fill.
  struct Ahead {
    std::string topic;
    std::int64_t close = 0;
  };
  // What a fill gave one topic.
  struct Filled {
    std::uint64_t candles = 0;  // handed over, or held until their close
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<live_candles::Span> missing;
    std::optional<std::string> error;  // the history request failed
  };
  using Fills = std::map<std::string, Filled>;

  // The candles other topics owe that close before those of `gaps` (and before `ahead`) join
  // them: the stream sends candles in close order, so it left those out.
  void add_owed(std::vector<Gap>& gaps, const std::optional<Ahead>& ahead, std::int64_t now) const {
    std::vector<Ahead> reach;  // the last candle each gap can bring
    for (const auto& gap : gaps) {
      const auto last = handed->last(gap.topic);
      const auto interval = handed->interval(gap.topic);
      if (!last || !interval) continue;
      const std::int64_t until = gap.before ? *gap.before - 1 : now - *interval;
      if (until > *last) reach.push_back(Ahead{gap.topic, *last + (until - *last) / *interval * *interval + *interval});
    }
    if (ahead) reach.push_back(*ahead);
    for (const auto& r : reach)
      for (const auto& [other, start] : handed->owed_before(r.topic, r.close)) {
        // (One looked for beside the feed comes with that look, and one whose last request was cut
        // with the next such look: a history that hangs holds back no other topic's candle.)
        if (looking(other) || cut_looks.contains(other)) continue;
        auto it = std::find_if(gaps.begin(), gaps.end(), [&](const Gap& g) { return g.topic == other; });
        if (it == gaps.end() && just_asked(other, now)) continue;
        if (it == gaps.end()) gaps.push_back(Gap{other, start + 1, false});
        else if (it->before && *it->before <= start) it->before = start + 1;
      }
  }

  // What one gap's request to the history service brought: its topic's rows up to `until` (the
  // candle closing last before it), or the request's failure (none: cut for want of a reply).
  struct Got {
    Gap gap;
    std::int64_t until = 0;
    std::int64_t interval = 0;
    entities::CurrencyPair pair;
    std::optional<Expected<datasource::client::TopicRows>> rows;
  };

  // Asks the history service for the gaps, in pages, with what other topics owe before them (and
  // before `ahead`); none once the run is decided (or `until_set`, when given, is set: the request
  // under way is then cancelled).
  asio::awaitable<std::optional<std::vector<Got>>> download(std::vector<Gap> gaps, std::optional<Ahead> ahead,
                                                            std::shared_ptr<Event> until_set = nullptr) {
    if (!until_set) until_set = run->stop;
    std::vector<Got> out;
    const std::int64_t now = live_candles::now_ms();
    add_owed(gaps, ahead, now);
    for (const auto& gap : gaps) {
      const auto last = handed->last(gap.topic);
      const auto interval = handed->interval(gap.topic);
      auto pair = datasource::topic::parse_topic_symbol(gap.topic);
      if (!last || !interval || !pair) continue;
      // Up to the candle before `before`, or the latest one that has closed by now.
      const std::int64_t until = gap.before ? *gap.before - 1 : now - *interval;
      if (until <= *last) continue;
      const auto wanted = static_cast<std::uint64_t>((until - *last) / *interval);
      if (wanted == 0) continue;
      const auto& p = run->params;
      // And the last one handed over: with it the first page tells that none is missing before
      // them (a look for one candle is one request). A request with no reply within the bound is
      // cut (named once for its topic until a reply comes): what it was for is looked for again as
      // after a failed one.
      const std::chrono::milliseconds bound(g_look_bound.load());
      auto asking = within(candles_back_to(gap.topic, wanted + 1, until, *last, p.api_key, p.api_secret), bound);
      auto got = co_await engine::unless_stopped_on_pool(until_set, std::move(asking));
      if (!got || race->over()) co_return std::nullopt;
      if (!*got) {
        if (cut_looks.insert(gap.topic).second)
          QZ_WARN(kTarget,
                  "[Runtime] The history request for the candles of {} from {} to {} had no reply within {} s; it is "
                  "cut, and made again later",
                  gap.topic, live_candles::time_text(*last + *interval),
                  live_candles::time_text(*last + static_cast<std::int64_t>(wanted) * *interval),
                  seconds_text(bound.count()));
      } else {
        cut_looks.erase(gap.topic);
        asked.insert_or_assign(gap.topic, std::pair{*last, live_candles::now_ms()});
      }
      out.push_back(Got{gap, until, *interval, std::move(*pair), std::move(*got)});
    }
    co_return out;
  }

  // Hands over what the requests brought, merged by close time (at the same close the shorter
  // interval first), as a back-test replays them, after the last candle of each topic handed over
  // by now; from the first whose close lies ahead by the run's clock on (a service whose clock runs
  // ahead has them), they are held until their close. False once the run is decided.
  asio::awaitable<bool> hand(std::vector<Got> gots, Fills& out) {
    std::vector<engine::ReplayTopic> fetched;
    std::vector<entities::CurrencyPair> pairs;
    for (auto& g : gots) {
      const auto last = handed->last(g.gap.topic);
      if (!last) continue;
      Filled& f = out[g.gap.topic];
      std::vector<Row> rows;
      if (!g.rows) {
        f.error = "no reply within " + seconds_text(g_look_bound.load()) + " s";
      } else if (*g.rows) {
        for (auto& [_, list] : **g.rows)
          for (auto& row : list)
            if (live_candles::closed_by(row, g.interval, g.until + g.interval)) rows.push_back(std::move(row));
      } else {
        f.error = datasource::client::service_text(g.rows->error());
      }
      auto filling =
          live_candles::fill_between(*last, g.gap.name_tail ? g.gap.before : std::nullopt, g.interval, std::move(rows));
      f.missing = std::move(filling.missing);
      fetched.push_back(engine::ReplayTopic{g.gap.topic, live_candles::as_closed(filling.rows),
                                            static_cast<std::uint64_t>(g.interval)});
      pairs.push_back(std::move(g.pair));
    }
    if (fetched.empty()) co_return true;
    auto merged = engine::merge_rows(std::move(fetched));
    if (!merged) co_return true;  // rows without a start were left out already
    bool holding = false;
    for (std::size_t i = 0; i < merged->rows.size(); ++i) {
      const auto t = merged->topic(i);
      const std::string& topic = merged->topics[t];
      auto& row = merged->rows[i];
      const std::int64_t start = **row.start();
      holding = holding || start + handed->interval(topic).value_or(0) > live_candles::now_ms();
      // Filled (counted as such) whether handed over now or held until its close.
      Filled& f = out[topic];
      if (f.candles++ == 0) f.first = start;
      f.last = start;
      if (holding) {
        handed->hold_filled(topic, start, row.to_map());
        continue;
      }
      auto handing = hand_over(topic, pairs[t], start, row.to_map(), false);
      if (!co_await std::move(handing)) co_return false;
    }
    co_return true;
  }

  // Fetches the gaps from the history service (with what other topics owe before them and before
  // `ahead`) and hands their candles over (see `download`, `hand`). False once the run is decided.
  asio::awaitable<bool> fill(std::vector<Gap> gaps, Fills& out, std::optional<Ahead> ahead = std::nullopt) {
    auto downloading = download(std::move(gaps), std::move(ahead));
    auto got = co_await std::move(downloading);
    if (!got) co_return false;
    auto handing = hand(std::move(*got), out);
    co_return co_await std::move(handing);
  }

  // A look in history made beside the feed (for candles overdue or sought): its requests, what
  // they brought once done, and the topics sought among them.
  struct Look {
    std::vector<std::string> topics;
    std::vector<std::string> sought;
    std::optional<std::vector<Got>> got;
    bool done = false;
    std::shared_ptr<Event> finished = Event::make();
    // A look for a held candle (`settle`): that candle, and what of its topic came meanwhile, in
    // the order it came (held candles let go, rows of the stream as read), which waits for it.
    std::optional<live_candles::HandedCandles::Held> held;
    struct Waiting {
      std::optional<live_candles::HandedCandles::Held> held;
      RowMap row;
      std::optional<std::int64_t> came;
      bool live = true;
      bool settled = false;
    };
    std::vector<Waiting> waiting;
  };
  std::vector<std::shared_ptr<Look>> looks{};
  // The feed itself, for the looks beside it (set where it is made).
  std::weak_ptr<CandleFeed> self{};
  // Rung when a look is done (a new one once the loop has heard it).
  std::shared_ptr<std::shared_ptr<Event>> bell = std::make_shared<std::shared_ptr<Event>>(Event::make());

  // Whether a look beside the feed is under way for `topic`.
  bool looking(const std::string& topic) const {
    return std::any_of(looks.begin(), looks.end(), [&](const auto& l) {
      return !l->done && std::ranges::find(l->topics, topic) != l->topics.end();
    });
  }

  // The look for a held candle of `topic` under way, if any.
  std::shared_ptr<Look> held_look(const std::string& topic) const {
    for (const auto& l : looks)
      if (l->held && l->held->topic == topic) return l;
    return nullptr;
  }

  // Makes the look for `gaps` beside the feed: the loop hands its candles over once it is done
  // (`take_looks`), the stream's rows taken meanwhile. `held`: the held candle it is for.
  void start_look(std::vector<Gap> gaps, std::vector<std::string> sought, asio::any_io_executor ex,
                  std::optional<live_candles::HandedCandles::Held> held = std::nullopt) {
    auto look = std::make_shared<Look>();
    for (const auto& g : gaps) look->topics.push_back(g.topic);
    look->sought = std::move(sought);
    look->held = std::move(held);
    looks.push_back(look);
    // It ends with the run, whatever ends it (its request cancelled), and keeps the feed it
    // reports to until then: the loop may have left it.
    auto downloading = download(std::move(gaps), std::nullopt, race->done);
    auto run_look = [](asio::awaitable<std::optional<std::vector<Got>>> work, std::shared_ptr<Look> l,
                       std::shared_ptr<std::shared_ptr<Event>> b,
                       std::shared_ptr<CandleFeed> keep) -> asio::awaitable<void> {
      (void)keep;
      // Done however it ends.
      struct Done {
        std::shared_ptr<Look> l;
        std::shared_ptr<std::shared_ptr<Event>> b;
        ~Done() {
          l->done = true;
          l->finished->set();
          (*b)->set();
        }
      } done{l, b};
      l->got = co_await std::move(work);
    };
    asio::co_spawn(ex, run_look(std::move(downloading), look, bell, self.lock()), asio::detached);
  }

  // Hands over what the looks done brought, in the order they were made; those of `only` (when
  // given) alone. False once the run is decided.
  asio::awaitable<bool> take_looks(const std::vector<std::shared_ptr<Look>>* only = nullptr) {
    if ((*bell)->is_set()) *bell = Event::make();
    // (From the first again after each: what one hands over may take others.)
    for (std::size_t i = 0; i < looks.size();) {
      auto look = looks[i];
      if (!look->done || (only && std::ranges::find(*only, look) == only->end())) {
        ++i;
        continue;
      }
      looks.erase(looks.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;
      if (!look->got) co_return false;
      Fills fills;
      auto handing = hand(std::move(*look->got), fills);
      if (!co_await std::move(handing)) co_return false;
      if (!look->held) {
        count(fills, false);
        if (!handed->in_outage()) name_quiet(fills, look->sought);
        continue;
      }
      // A held candle's look: the candle as it stands now, then what of its topic waited for it.
      const std::string topic = look->held->topic;
      count(fills, true);
      name_quiet(fills, {topic});
      auto settling = looked(std::move(*look->held), fills);
      if (!co_await std::move(settling)) co_return false;
      for (auto& w : look->waiting) {
        if (auto later = held_look(topic)) {
          later->waiting.push_back(std::move(w));
          continue;
        }
        if (w.held) {
          std::vector<live_candles::HandedCandles::Held> one;
          one.push_back(std::move(*w.held));
          auto again = settle(std::move(one));
          if (!co_await std::move(again)) co_return false;
          continue;
        }
        auto pair = datasource::topic::parse_topic_symbol(topic);
        if (!pair) continue;
        auto taking = closed(topic, *pair, std::move(w.row), true, w.came, w.live, w.settled);
        if (!co_await std::move(taking)) co_return false;
      }
    }
    // One done and left (not among `only`) is taken at the loop's next turn: what of its topic
    // waits for it must not wait for another look.
    if (std::ranges::any_of(looks, [](const auto& l) { return l->done; })) (*bell)->set();
    co_return true;
  }

  // Before a candle of `topic` closing at `close` is handed over: the looks under way for other
  // topics' candles that close before it are waited for (`kOrderWait` at most) and their candles
  // handed over first, so that the candles of all topics keep their close order while history
  // answers; one that has not answered by then holds back nothing. False once the run is decided.
  asio::awaitable<bool> looks_before(const std::string& topic, std::int64_t close) {
    std::vector<std::shared_ptr<Look>> before;
    for (const auto& look : looks)
      for (const auto& other : look->topics) {
        if (other == topic) continue;
        const auto owed = handed->owed(other);
        const auto interval = handed->interval(other);
        if (owed && interval && *owed + *interval <= close) {
          before.push_back(look);
          break;
        }
      }
    if (before.empty()) co_return true;
    using namespace asio::experimental::awaitable_operators;
    auto waited = Event::make();
    auto timer = std::make_shared<asio::steady_timer>(qz_core::utils::runtime::executor(),
                                                      std::chrono::milliseconds(kOrderWait));
    auto* ctx = run->ctx;
    timer->async_wait([ctx, waited](boost::system::error_code ec) {
      if (!ec) ctx->post([waited] { waited->set(); });
    });
    for (const auto& look : before) {
      if (look->done || waited->is_set()) continue;
      (void)co_await (look->finished->wait() || waited->wait() || race->done->wait());
      if (race->over()) break;
    }
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    if (race->over()) co_return false;
    auto taking = take_looks(&before);
    co_return co_await std::move(taking);
  }
  static constexpr std::int64_t kOrderWait = 1'000;

  // Counts a fill into the tallies, and names in a WARN the candles it found missing (those of a
  // failed history request only with `name_missing_on_error`).
  void count(const Fills& fills, bool name_missing_on_error) {
    for (const auto& [topic, f] : fills) {
      Tally& t = tally(topic);
      if (f.candles) {
        if (t.candles == 0) t.first = f.first;
        t.candles += f.candles;
        t.last = f.last;
      }
      if (f.error) t.error = f.error;
      // Candles named already (found again by a fill from before them, the candles after them
      // held until their close) are not named or counted again.
      auto named = named_missing.find(topic);
      if (!f.missing || (named != named_missing.end() && f.missing->last <= named->second)) continue;
      t.missing += f.missing->candles;
      if (f.error && !name_missing_on_error) continue;
      named_missing.insert_or_assign(topic, f.missing->last);
      warn_missing(topic, *f.missing,
                   f.error ? "the history request failed: " + *f.error
                           : std::string("the history service does not have them"));
    }
  }

  // The topics (but those of `except`) whose candles a fill gave have come only from history for
  // two of their intervals while the stream brings other topics' live: each named once in a WARN.
  void name_quiet(const Fills& fills, const std::vector<std::string>& except) {
    for (const auto& [topic, f] : fills) {
      if (std::ranges::find(except, topic) != except.end() || f.candles == 0 || !handed->from_history_only(topic))
        continue;
      const auto live = handed->last_live(topic);
      QZ_WARN(kTarget,
              "[Runtime] No live candle of {} after the one of {}: its candles come from history until the stream "
              "brings them again",
              topic, live ? live_candles::time_text(*live) : std::string("?"));
    }
  }

  Tally& tally(const std::string& topic) {
    auto it = tallies.find(topic);
    if (it != tallies.end()) return it->second;
    Tally t;
    t.since = handed->owed(topic).value_or(0);
    return tallies.emplace(topic, t).first->second;
  }

  // After a reconnection: the candles each topic missed, up to now; the line that says the
  // stream is back waits for its first row. False once the run is decided.
  asio::awaitable<bool> resync() {
    const std::int64_t now = live_candles::now_ms();
    reconnected_at = now;
    std::vector<Gap> gaps;
    for (const auto& topic : handed->continued()) {
      tally(topic);
      // (One looked for beside the feed comes with that look; the next look brings the rest.)
      if (!looking(topic)) gaps.push_back(Gap{topic, std::nullopt});
    }
    Fills fills;
    auto filling = fill(std::move(gaps), fills);
    if (!co_await std::move(filling)) co_return false;
    // Live candles were missing from the first one due that the stream did not bring (its close,
    // and as much later as the service's clock runs behind) until history gave it.
    if (auto first = handed->first_missing(now); first && (!missing || first->due < missing->due)) missing = first;
    // The next live candles are awaited from when the connection was made (the first it owes,
    // whatever history gave since); those the service sent before then that history has not got
    // yet are sought there shortly after their close (those closed by now were looked for just
    // now: again after the first wait).
    const std::int64_t taken = live_candles::now_ms();
    handed->awaiting(std::min(stream->made_at(connection).value_or(taken), taken));
    for (const auto& topic : handed->sought(taken)) handed->sought_for(topic, taken);
    count(fills, false);
    back_pending = true;
    co_return true;
  }

  // The text of what history gave each topic while the stream was away, and what it still owes
  // of the candles that were due then.
  std::string filled_text() const {
    std::string text;
    const std::int64_t now = live_candles::now_ms();
    for (const auto& [topic, t] : tallies) {
      text += text.empty() ? "" : "; ";
      text += topic + ": ";
      // After the candles that came, held until their close or not.
      const auto given = handed->given(topic);
      const auto interval = handed->interval(topic);
      const auto owed = given && interval ? std::optional(*given + *interval) : std::nullopt;
      const bool still_owed = owed && handed->still_owed(topic, reconnected_at, now);
      if (t.candles)
        text += candles_text(t.candles) + " from " + live_candles::time_text(t.first) + " to " +
                live_candles::time_text(t.last);
      else if (t.error)
        text += "none (the history request failed: " + *t.error + ")";
      else if (still_owed)
        text += "none yet";
      else if (t.missing == 0)
        text += "none missed since " + live_candles::time_text(t.since);
      else
        text += "none";
      if (t.missing) text += ", " + std::to_string(t.missing) + " missed";
      if (still_owed) text += ", still owed from " + live_candles::time_text(*owed);
    }
    return text.empty() ? "no candle topic" : text;
  }

  // The line that the stream is back: how long live candles were missing (from the first one due
  // that the stream did not bring until it was handed over, or so far), or that none was due, its
  // failed attempts and what history gave or still owes.
  void say_back() {
    back_pending = false;
    const auto outage = stream->outage();
    const std::string attempts = std::to_string(outage.failed_attempts) +
                                 (outage.failed_attempts == 1 ? " failed attempt" : " failed attempts");
    if (missing)
      // Until the first one missing comes, they are missing so far.
      QZ_WARN(kTarget, "[Runtime] The candle stream is back; live candles {} missing for {}{} ({}); filled from history: {}",
              missing->handed ? "were" : "have been",
              qz_core::utils::json::debug::duration(std::chrono::milliseconds(
                  std::max<std::int64_t>(missing->handed.value_or(live_candles::now_ms()) - missing->due, 0))),
              missing->handed ? "" : " so far", attempts, filled_text());
    else if (std::any_of(tallies.begin(), tallies.end(), [](const auto& t) { return t.second.candles > 0; }))
      // Candles closed meanwhile, each handed over from history before the stream was due to
      // bring it.
      QZ_WARN(kTarget,
              "[Runtime] The candle stream is back; the candles that closed meanwhile came from history before they "
              "were due live ({}); filled from history: {}",
              attempts, filled_text());
    else
      QZ_WARN(kTarget,
              "[Runtime] The candle stream is back before any live candle was due ({}); filled from history: {}",
              attempts, filled_text());
    missing.reset();
    handed->stream_back();
    flowing.clear();
  }

  // After a row of the stream was handled (whatever its kind): the line that the stream is back
  // (its first row after a reconnection but an open candle's: a feed that lags sends those long
  // before the candles it owes), or one per topic whose live candles come again.
  void row_handled(bool open = false) {
    if (back_pending && open) return;
    if (back_pending) say_back();
    for (const auto& [topic, start] : flowing)
      QZ_WARN(kTarget, "[Runtime] Live candles of {} come again, from the one of {}", topic,
              live_candles::time_text(start));
    flowing.clear();
    tallies.clear();
  }

  static void warn_missing(const std::string& topic, const live_candles::Span& span, const std::string& why) {
    QZ_WARN(kTarget, "[Runtime] {} of {} from {} to {} could not be had ({}); the run goes on without them",
            candles_text(span.candles), topic, live_candles::time_text(span.first), live_candles::time_text(span.last),
            why);
  }

  // A closed candle the stream brought at `now` (read as it came: one that waited behind others
  // tells nothing of the clock): how far off its close it came, named once when the candles keep
  // coming off by about the same offset. The stream's first version of the last candle handed
  // over, which history gave first (a feed behind its history), tells it too. A row flagged
  // closed before its close by the service's clock as known may be one still forming: it tells
  // the clock only once it stands (`stood`, `stand_before`), or when it completes a row of
  // arrivals that agree (the service's clock ahead, as the candles before it showed).
  void note_arrival(const std::string& topic, const live_candles::HandedCandles::Check& check, std::int64_t now) {
    using Verdict = live_candles::HandedCandles::Verdict;
    const auto interval = handed->interval(topic);
    const bool first_word = check.verdict == Verdict::Repeat && check.start == check.last && !check.streamed_at;
    if (!interval || (check.verdict != Verdict::Take && check.verdict != Verdict::Fill &&
                      check.verdict != Verdict::Ahead && check.verdict != Verdict::Early &&
                      check.verdict != Verdict::Future && !first_word))
      return;
    stand_before(topic, check.start);
    const std::int64_t close = check.start + *interval;
    if (check.verdict == Verdict::Early && !offset.completes(close, now)) {
      pending.insert_or_assign({topic, check.start}, now);
      offset.noted(close, now);
      handed->clock_offset(offset.known(), offset.latest(), offset.latest_at(), offset.lag(), offset.seen());
      if (pending.size() > kPendingKept) pending.erase(pending.begin());
      return;
    }
    pending.erase({topic, check.start});
    count_arrival(topic, check.start, close, now);
  }

  // Counts the arrival of the candle of `topic` at `start` (closing at `close`, come at `came`)
  // for the service's clock.
  void count_arrival(const std::string& topic, std::int64_t start, std::int64_t close, std::int64_t came,
                     bool stood = false) {
    // Candles that come late are named as they come (`name_lateness`).
    if (auto off = offset.arrived(close, came, topic, start, stood); off && (*off > 0 || !lateness_said))
      QZ_WARN(kTarget, "[Runtime] Clock skew: {}", live_candles::offset_text(*off));
    handed->clock_offset(offset.known(), offset.latest(), offset.latest_at(), offset.lag(), offset.seen());
  }

  // The candle of `topic` at `start` came again flagged closed with other values than the version
  // that came before: that version tells nothing of the service's clock.
  void contradicted(const std::string& topic, std::int64_t start) {
    pending.erase({topic, start});
    if (!offset.counts(topic, start)) return;
    offset.retract(topic, start);
    handed->clock_offset(offset.known(), offset.latest(), offset.latest_at(), offset.lag(), offset.seen());
  }

  // Whether the candle of `topic` held at `start` is a closed version held until its close whose
  // arrival came on time by the service's clock as known: a version with other values revises it.
  bool revises_held(const std::string& topic, std::int64_t start) const {
    if (!handed->holds_closed(topic, start)) return false;
    const auto was = offset.offset_of(topic, start);
    const auto known = offset.known();
    return was && known && std::abs(*was - *known) <= live_candles::kClockTolerance;
  }

  // A row held as flagged closed before its close whose closed version history gave (`same`:
  // with its values): then it stood, and its arrival tells the clock.
  void stood(const std::string& topic, std::int64_t start, bool same) {
    auto it = pending.find({topic, start});
    if (!same) {
      contradicted(topic, start);
      return;
    }
    if (it == pending.end()) return;
    const std::int64_t came = it->second;
    pending.erase(it);
    if (const auto interval = handed->interval(topic)) count_arrival(topic, start, start + *interval, came, true);
  }

  // A candle of `topic` at `start` came from the stream: the rows of its topic flagged closed
  // before their close and handed over as they came, before it, stood (no other version of them
  // came first).
  void stand_before(const std::string& topic, std::int64_t start) {
    const auto interval = handed->interval(topic);
    const auto last = handed->last(topic);
    if (!interval || !last) return;
    for (auto it = pending.lower_bound({topic, std::numeric_limits<std::int64_t>::min()});
         it != pending.end() && it->first.first == topic && it->first.second < start;) {
      if (it->first.second > *last) {
        ++it;
        continue;
      }
      const std::int64_t at = it->first.second;
      const std::int64_t came = it->second;
      it = pending.erase(it);
      count_arrival(topic, at, at + *interval, came);
    }
  }

  // A live candle of `topic` at `start` came `late` ms after its close, after history gave it:
  // counted as the feed's lag when it was looked for as overdue, named when it lags more than
  // twice as much as before.
  void name_lag(const std::string& topic, std::int64_t start, std::int64_t late, std::int64_t now) {
    if (handed->lagging(topic, start, late, now))
      QZ_WARN(kTarget,
              "[Runtime] The data service's feed lags: the candle of {} at {} came {} s after its close, after "
              "history gave it; while candles come that late, those overdue come from history meanwhile and the "
              "stream is not taken for a silent one",
              topic, live_candles::time_text(start), seconds_text(late));
  }

  // A candle of the stream about to be handed over as it came at `arrived` (read the moment it
  // came): how long after its close it came, said before it is handed over when that is more than
  // the tolerance and more than twice what was said last (a feed that comes on time again and
  // lags once more is not named again, unless further behind).
  void name_lateness(const std::string& topic, std::int64_t start, std::int64_t arrived) {
    const auto interval = handed->interval(topic);
    if (!interval) return;
    const std::int64_t late = arrived - (start + *interval);
    if (late <= live_candles::kClockTolerance) {
      on_time_seen = true;
      return;
    }
    if (lateness_said && late <= 2 * *lateness_said) return;
    const std::int64_t seconds = (late + 500) / 1000;
    if (on_time_seen || lateness_said)
      QZ_WARN(kTarget,
              "[Runtime] The data service's candles come about {} s after their close by this machine's clock since "
              "the one of {} at {} (its feed lags, or its clock went behind); each is handed over as it comes",
              seconds, topic, live_candles::time_text(start));
    else
      QZ_WARN(kTarget,
              "[Runtime] The data service's candles come about {} s after their close by this machine's clock (its "
              "clock runs behind, or its feed lags); each is handed over as it comes",
              seconds);
    lateness_said = late;
  }

  // Held candles that are due: one that came shortly before its close, at its close, as it came
  // (the stream said it closed; the service's clock runs ahead); one that came long before and
  // whose closed version the stream has not brought (by the tolerance past its close by the
  // service's clock, or before a later candle of its topic), looked for in history: its closed
  // version from history (the candle came, early); without it the held one, with a WARN that its
  // values were sent before its close (a closed version that comes later is named as what the
  // values handed over were not). False once the run is decided.
  asio::awaitable<bool> settle(std::vector<live_candles::HandedCandles::Held> held) {
    for (auto& h : held) {
      auto pair = datasource::topic::parse_topic_symbol(h.topic);
      if (!pair) continue;
      const auto last = handed->last(h.topic);
      if (last && *last >= h.start) continue;
      // After a look of its topic under way: it waits for that look.
      if (auto look = held_look(h.topic)) {
        Look::Waiting w;
        w.held = std::move(h);
        look->waiting.push_back(std::move(w));
        continue;
      }
      if (h.at_close) {
        auto handing = closed(h.topic, *pair, std::move(h.row), false, std::nullopt, h.live, true);
        if (!co_await std::move(handing)) co_return false;
        continue;
      }
      // Looked for beside the feed: the other topics' rows are taken meanwhile, those of its own
      // wait for it (`take_looks`, then `looked`).
      std::vector<Gap> gaps;
      gaps.push_back(Gap{h.topic, h.start + 1, false});
      auto ex = co_await asio::this_coro::executor;
      start_look(std::move(gaps), std::vector<std::string>{}, ex, std::move(h));
    }
    co_return true;
  }

  // A held candle once its look in history is done (`fills`: what it gave): handed over from
  // history, held again, or handed over as it came (see `settle`). False once the run is decided.
  asio::awaitable<bool> looked(live_candles::HandedCandles::Held h, Fills& fills) {
    auto pair = datasource::topic::parse_topic_symbol(h.topic);
    if (!pair) co_return true;
    const auto handed_over = [&] {
      const auto last = handed->last(h.topic);
      return last && *last >= h.start;
    };
    if (handed_over()) {
      QZ_DEBUG(kTarget, "[Runtime] The candle of {} at {} came flagged closed before its close; its closed version "
                        "came from history", h.topic, live_candles::time_text(h.start));
      // With the values the stream sent, it was closed when it came: that tells the clock.
      const bool same = handed->same_as_handed(h.topic, h.start, h.row);
      if (h.live && h.late && h.lead) {
        // Come later than the service's clock says: a closed candle come late is named so; a row
        // still forming, delayed, is named by its closed version when the stream brings that.
        if (same)
          name_lateness(h.topic, h.start, h.start + *handed->interval(h.topic) - *h.lead);
        else
          late_looked.insert({h.topic, h.start});
        if (late_looked.size() > kPendingKept) late_looked.erase(late_looked.begin());
      }
      if (h.live) stood(h.topic, h.start, same);
      if (handed->came_live(h.topic, live_candles::now_ms())) flowing.emplace_back(h.topic, h.start);
      co_return true;
    }
    if (h.first_look) {
      // Not in history yet (or the request failed): held for its closed version as before, looked
      // for again after a wait.
      handed->rehold(std::move(h), live_candles::now_ms());
      co_return true;
    }
    const auto& f = fills[h.topic];
    const std::string why =
        f.error ? "the history request failed: " + *f.error : std::string("the history service does not have it");
    // Its values are said to be those sent before its close only where the service's clock
    // tells so; one that came after its close, later than the service's candles come, is not
    // called a forming one (its lateness says nothing of when it was sent).
    if (h.late && h.lead && *h.lead < 0)
      QZ_WARN(kTarget,
              "[Runtime] The candle of {} at {} came {} s after its close, later than the data service's candles "
              "come, and no other version of it came ({}); it is handed over as the stream sent it",
              h.topic, live_candles::time_text(h.start), seconds_text(-*h.lead), why);
    else if (h.sent_before)
      QZ_WARN(kTarget,
              "[Runtime] The candle of {} at {} came flagged closed before its close and its closed version did "
              "not come ({}); it is handed over with the values sent {} s before its close",
              h.topic, live_candles::time_text(h.start), why, seconds_text(*h.sent_before));
    else if (h.lead && !h.late)
      QZ_WARN(kTarget,
              "[Runtime] The candle of {} at {} came flagged closed {} s before its close by this machine's clock "
              "and no other version of it came ({}); it is handed over as the stream sent it (the data service's "
              "clock is not known yet)",
              h.topic, live_candles::time_text(h.start), seconds_text(*h.lead), why);
    else
      QZ_WARN(kTarget,
              "[Runtime] The candle of {} at {} came flagged closed before its close and its closed version did not "
              "come ({}); it is handed over with the values sent before its close",
              h.topic, live_candles::time_text(h.start), why);
    // As it came: its close has passed, its look is done (judged again, it would be held again).
    auto handing = closed(h.topic, *pair, std::move(h.row), false, std::nullopt, true, true);
    if (!co_await std::move(handing)) co_return false;
    co_return true;
  }

  // A closed candle of the stream (`arrived`: as it came, at `came` when it was read the moment it
  // came; else held before, `live` false for one from history): handed over once, in time order,
  // after the candles missing before it (its topic's and those other topics owe that close
  // first); held while its close lies ahead. What the clock has brought (a held candle of another
  // topic that closed meanwhile) goes first. `settled`: a held candle let go to be handed over as
  // it came (see `HandedCandles::closed`). False once the run is decided.
  asio::awaitable<bool> closed(const std::string& topic, const entities::CurrencyPair& pair, RowMap row,
                               bool arrived = true, std::optional<std::int64_t> came = std::nullopt,
                               bool live = true, bool settled = false) {
    using Verdict = live_candles::HandedCandles::Verdict;
    if (arrived && tick_due(came)) {
      auto ticking = tick(came);
      if (!co_await std::move(ticking)) co_return false;
    }
    // A candle of a topic whose held candle is looked for in history waits for that look, in the
    // order it came (the topic's candles keep their close order; the other topics' go on).
    if (auto look = held_look(topic)) {
      look->waiting.push_back(Look::Waiting{std::nullopt, std::move(row), came, live, settled});
      co_return true;
    }
    const std::int64_t now = live_candles::now_ms();
    // A row of the stream is judged by the moment it was read, however long it waited for the run
    // since (a row flagged closed before its time stays so; one read on time is not late).
    const std::int64_t judged = arrived && came ? std::min(*came, now) : now;
    auto check = handed->closed(topic, row, judged, settled);
    if (arrived && check.verdict != Verdict::Unreadable && handed->earlier_than_held(topic, check.start, row)) {
      // A version of before the one held (less traded, within its range) that comes late: the one
      // held stands, and this one says nothing of the service's clock.
      QZ_DEBUG(kTarget,
               "[Runtime] The candle of {} at {} came flagged closed again with values of before the version held; "
               "this version is dropped",
               topic, live_candles::time_text(check.start));
      co_return true;
    }
    if (arrived) {
      const auto same = handed->held_same(topic, check.start, row);
      if (same && !*same && revises_held(topic, check.start)) {
        // A closed version held until its close, which came on time by the service's clock as
        // known, sent again with other values: a revision. It takes the held one's place, and says
        // nothing of that clock (the arrival that stood stays), on every topic alike.
        QZ_DEBUG(kTarget,
                 "[Runtime] The candle of {} at {} came flagged closed again with other values before its close; "
                 "this version is held in place of the one held",
                 topic, live_candles::time_text(check.start));
        handed->hold(topic, check.start, std::move(row), true);
        co_return true;
      }
      // A version with other values than the one held of its start: that one was not closed
      // (unless this one is the premature one, which a closed version held does not give way to).
      if (same && !*same && !(check.verdict == Verdict::Early && handed->holds_closed(topic, check.start)))
        contradicted(topic, check.start);
      if (came) {
        // What it tells of the service's clock counts for it too.
        note_arrival(topic, check, *came);
        check = handed->closed(topic, row, judged, settled);
      }
    }
    if (const auto interval = handed->interval(topic);
        (check.verdict == Verdict::Take || check.verdict == Verdict::Fill) && interval && !looks.empty()) {
      // The candles of the looks under way that close before it go first (judged again after
      // them: a look may have brought this very candle).
      auto waiting = looks_before(topic, check.start + *interval);
      if (!co_await std::move(waiting)) co_return false;
      check = handed->closed(topic, row, judged, settled);
    }
    if (check.verdict == Verdict::Take || check.verdict == Verdict::Fill) {
      // What was held back before it goes first: its closed version will not come now.
      auto before = handed->held_before(topic, check.start);
      if (!before.empty()) {
        auto settling = settle(std::move(before));
        if (!co_await std::move(settling)) co_return false;
        if (auto look = held_look(topic)) {
          // Their look is made beside the feed: this one waits for it.
          look->waiting.push_back(Look::Waiting{std::nullopt, std::move(row), came, live, settled});
          co_return true;
        }
        check = handed->closed(topic, row, judged, settled);
      }
    }
    switch (check.verdict) {
      case Verdict::Unreadable:
        QZ_WARN(kTarget, "[Runtime] A closed candle of {} has no readable start ({}); it is skipped", topic,
                check.reason);
        co_return true;
      case Verdict::Repeat:
        QZ_DEBUG(kTarget, "[Runtime] The candle of {} at {} was handed over already; the repeat is dropped", topic,
                 live_candles::time_text(check.start));
        // The stream brings a candle history gave first: after history gave it for being overdue,
        // the feed lags (said once, again when it lags more than twice as much), whether the candles
        // after it came first or not; the last one, its live candles come.
        if (const auto interval = handed->interval(topic); arrived && came && !check.streamed_at && interval)
          name_lag(topic, check.start, *came - (check.start + *interval), now);
        if (arrived && check.start == check.last) {
          // The closed version of a row that came after its close, later than the service's clock
          // says, still forming (history gave the candle): the candles come that late.
          if (came && late_looked.erase({topic, check.start})) name_lateness(topic, check.start, *came);
          if (handed->came_live(topic, now)) flowing.emplace_back(topic, check.start);
        }
        co_return true;
      case Verdict::Stale:
        if (check.streamed_at && handed->earlier_than_handed(topic, check.start, row)) {
          // A version of before its close (less traded, within the range handed over) that comes
          // late: the values handed over stand, and it says nothing of the service's clock.
          QZ_DEBUG(kTarget,
                   "[Runtime] The candle of {} at {} came flagged closed again {} s after the version handed over, "
                   "with values of before its close; this version is dropped",
                   topic, live_candles::time_text(check.start), seconds_text(now - *check.streamed_at));
          co_return true;
        }
        if (check.streamed_at) {
          QZ_WARN(kTarget,
                  "[Runtime] The candle of {} at {} came flagged closed again {} s after the version handed over, with "
                  "other values: the values handed over were not its final ones; this version is dropped",
                  topic, live_candles::time_text(check.start), seconds_text(now - *check.streamed_at));
          // The version handed over tells nothing of the service's clock; this one does. Unless that
          // version came on time by the clock as known: this one revises a closed candle after its
          // close, which says nothing of the clock, and the arrival that stood stays.
          if (const auto was = offset.offset_of(topic, check.start), known = offset.known();
              was && known && std::abs(*was - *known) <= live_candles::kClockTolerance)
            co_return true;
          if (arrived) contradicted(topic, check.start);
          if (const auto interval = handed->interval(topic); arrived && came && interval)
            count_arrival(topic, check.start, check.start + *interval, *came);
          co_return true;
        }
        if (check.filled_at)
          QZ_WARN(kTarget,
                  "[Runtime] The candle of {} at {} came flagged closed again {} s after the version handed over "
                  "from history, with other values: the values handed over were not its final ones; this version "
                  "is dropped",
                  topic, live_candles::time_text(check.start), seconds_text(now - *check.filled_at));
        else
          QZ_WARN(kTarget,
                  "[Runtime] A candle of {} at {} is not after the last one handed over ({}) and is not the one "
                  "handed over at its start; it is dropped",
                  topic, live_candles::time_text(check.start), live_candles::time_text(check.last));
        // A version of a candle history gave for being overdue (one flagged closed before its
        // close, delayed): the feed lags as much as it came late, as for a repeat.
        if (const auto interval = handed->interval(topic); arrived && came && interval)
          name_lag(topic, check.start, *came - (check.start + *interval), now);
        co_return true;
      case Verdict::Future:
        QZ_WARN(kTarget, "[Runtime] A candle of {} at {} starts after the present ({}); it is dropped", topic,
                live_candles::time_text(check.start), live_candles::time_text(now));
        co_return true;
      case Verdict::Ahead:
        QZ_DEBUG(kTarget,
                 "[Runtime] The candle of {} at {} came flagged closed shortly before its close by this machine's "
                 "clock; it is held until then",
                 topic, live_candles::time_text(check.start));
        handed->hold(topic, check.start, std::move(row), true);
        co_return true;
      case Verdict::Early:
        QZ_DEBUG(kTarget,
                 "[Runtime] The candle of {} at {} came flagged closed before its close; it is held for its closed "
                 "version",
                 topic, live_candles::time_text(check.start));
        handed->hold(topic, check.start, std::move(row), false, arrived ? std::optional(judged) : std::nullopt);
        co_return true;
      case Verdict::Fill:
      case Verdict::Take: {
        if (arrived && came && live) name_lateness(topic, check.start, *came);
        std::vector<Gap> gaps;
        if (check.verdict == Verdict::Fill) gaps.push_back(Gap{topic, check.start});
        std::optional<Ahead> ahead;
        if (auto interval = handed->interval(topic)) ahead = Ahead{topic, check.start + *interval};
        Fills fills;
        auto filling = fill(std::move(gaps), fills, std::move(ahead));
        if (!co_await std::move(filling)) co_return false;
        count(fills, true);
        name_quiet(fills, {topic});
        break;
      }
    }
    auto handing = hand_over(topic, pair, check.start, std::move(row), live);
    co_return co_await std::move(handing);
  }

  // What the clock brings: the held candles whose closed version did not come, the candles
  // overdue (named once, fetched from history) and, while every topic's live candles are overdue,
  // a new connection. Each deadline it meets is moved on. `before`: when the first row the reader
  // has read and the run not taken yet was read; what fell due after then waits for that row (it
  // may be the closed version awaited, or the candle called overdue). False once the run is
  // decided.
  asio::awaitable<bool> tick(std::optional<std::int64_t> before = std::nullopt) {
    observe();
    const std::int64_t now = live_candles::now_ms();
    const std::int64_t at = before ? std::min(now, *before) : now;
    if (auto due = handed->held_due(at); !due.empty()) {
      auto settling = settle(std::move(due));
      if (!co_await std::move(settling)) co_return false;
    }
    // The connection the loop has taken up mute (a new one that has brought no row by the time
    // its first live candle is overdue; an established one whose live candles are all overdue, or
    // that has brought nothing since a candle now overdue was due): it is dropped for a new one
    // (after the stream's waits when it brought nothing), once per connection, unless a row comes
    // meanwhile; one the stream has lost already is being replaced.
    const bool silent = handed->in_outage();
    const std::uint64_t rows = handed->rows();
    // (Rows read and waiting for the run are none of a mute stream: the run is behind it.)
    const bool quiet = live_due() && handed->mute(now, stream->connected()) && stream->waiting(connection) == 0;
    const bool all_quiet = quiet && handed->all_overdue(now, stream->connected());
    std::vector<Gap> gaps;
    for (const auto& topic : handed->overdue(at)) {
      const bool again = looking(topic);  // its look under way brings it
      if (handed->looked_for(topic, now)) {
        const auto owed = handed->owed(topic);
        QZ_WARN(kTarget,
                "[Runtime] The candle of {} at {} is overdue (the last one handed over is of {}); it is fetched from "
                "history, as are the next ones until the stream brings them again",
                topic, owed ? live_candles::time_text(*owed) : "?",
                live_candles::time_text(handed->last(topic).value_or(0)));
      }
      tally(topic);
      if (!again) gaps.push_back(Gap{topic, std::nullopt});
    }
    // The candles sought in history (the stream down, or sent before it came back), quietly: the
    // outage is named already, and the line that the stream is back tells what history gave. The
    // stream did not leave them out: their topics are not named quiet for them.
    std::vector<std::string> sought;
    for (const auto& topic : handed->sought(at)) {
      auto before = handed->sought_before(topic);
      handed->sought_for(topic, now);
      tally(topic);
      if (looking(topic)) continue;
      gaps.push_back(Gap{topic, before, false});
      sought.push_back(topic);
    }
    // Looked for beside the feed: the stream's rows are taken meanwhile.
    if (!gaps.empty()) start_look(std::move(gaps), std::move(sought), co_await asio::this_coro::executor);
    // A row that came while history was asked ends that.
    observe();
    if (quiet && live_due() && handed->rows() == rows && handed->in_outage() == silent &&
        stream->waiting(connection) == 0) {
      dropped = connection;
      // A new connection that has brought nothing is not back: the line that says so waits for one
      // that brings a row.
      if (stream->reconnect(connection))
        QZ_WARN(kTarget, "{}",
                silent      ? "[Runtime] The candle stream's new connection has brought no row when a live candle was "
                              "due; it is reconnected"
                : all_quiet ? "[Runtime] No topic has brought a live candle when due while the stream stayed connected; "
                              "it is reconnected"
                            : "[Runtime] The candle stream has brought nothing since a live candle was due while it "
                              "stayed connected; it is reconnected");
    }
    co_return true;
  }

  // Takes in whether the stream is down (its candles are then sought in history), or brings rows
  // again.
  void observe() { handed->outage(stream->down(), live_candles::now_ms()); }

  // Whether a row of `topic` that carries no "confirm" is one of the run's candles (the service
  // flags no close): its topic's candles are sought in history from now on, said once a run.
  bool unflagged(const std::string& topic, const RowMap& row) {
    const auto& topics = run->params.candle_topics;
    if (std::find(topics.begin(), topics.end(), topic) == topics.end()) return false;
    std::optional<std::int64_t> start;
    if (auto text = row.find("start"); text != row.end())
      if (auto read = datasource::rows::parse_i64(text->second)) start = *read;
    if (handed->unflagged(topic, start, live_candles::now_ms()))
      QZ_WARN(kTarget,
              "[Runtime] The data service's candles carry no confirm column ({}): none is taken as closed from the "
              "stream; each candle is handed over from history shortly after its close, and the stream's rows "
              "update the trader's market only",
              topic);
    return true;
  }

  // When `tick` has something to do (a connection already dropped for its silence is not dropped
  // again).
  std::optional<std::int64_t> next_deadline() const {
    return handed->next_deadline(live_due(), stream->connected());
  }
  // Whether the live candles of the connection taken up are watched (it was not dropped already,
  // and no later one is waiting to be taken up).
  bool live_due() const { return connection != dropped && stream->connections() == connection; }

  // Whether `tick` has something to do now, before the row read at `before` (if any): what falls
  // due after that moment waits for the row.
  bool tick_due(std::optional<std::int64_t> before = std::nullopt) const {
    auto deadline = next_deadline();
    return deadline && *deadline <= live_candles::now_ms() && (!before || *deadline <= *before);
  }

  // How long to wait for the next row before `tick` is due: at most a second, so that a stream
  // that went down meanwhile is noticed.
  std::chrono::milliseconds until_tick() const {
    // The tests' clock moves only when they set it: looked at often.
    if (live_candles::clock_is_set()) return std::chrono::milliseconds(10);
    std::int64_t wait = kLookAgain;
    if (auto deadline = next_deadline()) wait = std::min(wait, *deadline - live_candles::now_ms());
    return std::chrono::milliseconds(std::max<std::int64_t>(wait, 0));
  }
  static constexpr std::int64_t kLookAgain = 1'000;
  // How long the loop waits for a row the reader has read to reach it before it ticks anyway.
  static constexpr std::int64_t kOnItsWay = 1'000;
};

// One item of the stream read ahead, into the run's context, with the moment it came: when the
// connection's reader read it, whether or not it waited for the run since (the reader reads on
// while the run is busy, so that moment is when the stream brought it).
struct Reading {
  std::optional<datasource::client::LiveItem> item;
  std::int64_t came = 0;
  std::shared_ptr<Event> ready = Event::make();

  std::optional<std::int64_t> arrival() const { return came; }
};

// (A row, as it comes, counts for `handed` as a sign that the connection is alive.)
std::shared_ptr<Reading> read_next(asio::any_io_executor ex,
                                   std::shared_ptr<datasource::client::SubscribePersistStream> stream,
                                   std::shared_ptr<live_candles::HandedCandles> handed) {
  auto reading = std::make_shared<Reading>();
  auto read = [](std::shared_ptr<datasource::client::SubscribePersistStream> s, std::shared_ptr<Reading> r,
                 std::shared_ptr<live_candles::HandedCandles> h) -> asio::awaitable<void> {
    auto next = next_item(std::move(s));
    auto got = co_await pool(std::move(next));
    if (got.item) h->row_came(got.came);
    r->item = std::move(got.item);
    r->came = got.came;
    r->ready->set();
  };
  asio::co_spawn(ex, read(std::move(stream), reading, std::move(handed)), asio::detached);
  return reading;
}

// Waits for `reading`, the end of the race, `bell` (a look in history done) or `wait`, whichever
// comes first.
asio::awaitable<void> wait_for_row(loop_context::LoopContext* ctx, const Reading& reading, const Race& race,
                                   std::optional<std::chrono::milliseconds> wait, std::shared_ptr<Event> bell) {
  using namespace asio::experimental::awaitable_operators;
  if (!wait) {
    (void)co_await (reading.ready->wait() || race.done->wait() || bell->wait());
    co_return;
  }
  auto tick = Event::make();
  auto timer = std::make_shared<asio::steady_timer>(qz_core::utils::runtime::executor(), *wait);
  timer->async_wait([ctx, tick](boost::system::error_code ec) {
    if (!ec) ctx->post([tick] { tick->set(); });
  });
  (void)co_await (reading.ready->wait() || race.done->wait() || tick->wait() || bell->wait());
  asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

// The error that ends a run whose first subscription the service refused: it names the topics
// the service's text names, as subscribed or by their bare name (all of them when it names none).
Error refused_subscription(const std::vector<std::string>& topics, const std::string& text) {
  std::string named;
  for (const auto& t : topics) {
    const std::string bare = engine::topic_key(t);
    if (text.find(bare.empty() ? t : bare) != std::string::npos) named += (named.empty() ? "" : ", ") + t;
  }
  if (named.empty())
    for (const auto& t : topics) named += (named.empty() ? "" : ", ") + t;
  return Error("The data service refused the subscription to " + named + ": " + text, models::StreamFailure{});
}

asio::awaitable<void> data_branch(std::shared_ptr<Race> race, std::shared_ptr<LiveRun> run,
                                  std::shared_ptr<Buffers> buffers, std::shared_ptr<live_candles::HandedCandles> handed,
                                  std::shared_ptr<Event> backlog_done) {
  QZ_INFO(kTarget, "[Runtime] Initializing connection to websocket.");
  std::vector<std::string> topics = run->params.candle_topics;
  topics.insert(topics.end(), run->params.datasource_topics.begin(), run->params.datasource_topics.end());
  auto subscribing = subscribe(topics, run->params.api_key, run->params.api_secret,
                               stream_options(run->params.candle_topics));
  auto subscribed = co_await pool(std::move(subscribing));
  if (race->over()) co_return;
  if (!subscribed) {
    std::string named;
    for (const auto& t : topics) named += (named.empty() ? "" : ", ") + t;
    race->finish(std::unexpected(Error("The stream of " + named + " could not be had from the data service: " +
                                           subscribed.error().display(),
                                       models::StreamFailure{})));
    co_return;
  }
  std::shared_ptr<datasource::client::SubscribePersistStream> stream = std::move(*subscribed);
  const std::int64_t subscribed_at = live_candles::now_ms();
  handed->awaiting(std::min(stream->made_at(stream->connections()).value_or(subscribed_at), subscribed_at));
  // The subscription ends with the race: its connection closed with the closing handshake, which
  // the run's end awaits (a read in progress ends at once).
  auto closed = Event::make();
  race->closing.push_back(closed);
  auto ex = co_await asio::this_coro::executor;
  race->on_finish.push_back([stream, closed, ex] {
    auto finishing = [](std::shared_ptr<datasource::client::SubscribePersistStream> s,
                        std::shared_ptr<Event> done) -> asio::awaitable<void> {
      // The run's end waits for it: set however the closing ends.
      struct Closed {
        std::shared_ptr<Event> done;
        ~Closed() { done->set(); }
      } closed{std::move(done)};
      auto closing = [](std::shared_ptr<datasource::client::SubscribePersistStream> s) -> asio::awaitable<bool> {
        co_await s->finish();
        co_return true;
      };
      (void)co_await pool(closing(std::move(s)));
    };
    asio::co_spawn(ex, finishing(stream, closed), asio::detached);
  });
  // (Shared with the looks in history made beside the loop, which may outlast it.)
  auto feed_kept = std::make_shared<CandleFeed>(race, run, buffers, handed, engine::handler_cutoff(), stream);
  feed_kept->self = feed_kept;
  CandleFeed& feed = *feed_kept;
  feed.connection = stream->connections();
  // The trader's events from before the loop go first.
  if (!backlog_done->is_set()) {
    using namespace asio::experimental::awaitable_operators;
    auto delivered = backlog_done->wait();
    auto decided = race->done->wait();
    (void)co_await (std::move(delivered) || std::move(decided));
    if (race->over()) co_return;
  }
  auto reading = read_next(ex, stream, handed);
  // Whether the loop has just ticked without a row to take: a deadline still due then (the rows
  // waiting for the run keep a stream whose candles look overdue from being reconnected) is no
  // reason to tick again before the row comes or a moment passes.
  bool ticked = false;
  // When the first row the reader has read and the loop not taken yet was read (none: none has
  // come, or the next item is a new connection).
  const auto unread_at = [&]() -> std::optional<std::int64_t> {
    if (reading->ready->is_set())
      return reading->item && *reading->item ? std::optional(reading->came) : std::nullopt;
    return stream->next_read_at(feed.connection);
  };
  for (;;) {
    // What the looks in history made beside the feed brought goes as they end; what the clock
    // brought before the next row was read, first; then that row (dated as it was read, however
    // long it waited for the run), or the clock again.
    if ((*feed.bell)->is_set()) {
      auto taking = feed.take_looks();
      if (!co_await std::move(taking)) co_return;
    }
    feed.observe();
    if (!reading->ready->is_set() && unread_at() && !feed.tick_due(unread_at())) {
      // A row read already is on its way: it goes before what fell due since it was read.
      auto waiting =
          wait_for_row(run->ctx, *reading, *race, std::chrono::milliseconds(CandleFeed::kOnItsWay), *feed.bell);
      co_await std::move(waiting);
      if (race->over()) co_return;
    }
    if (!reading->ready->is_set() && (ticked || !feed.tick_due(unread_at()))) {
      auto wait = feed.until_tick();
      if (ticked) wait = std::max(wait, std::chrono::milliseconds(10));
      auto waiting = wait_for_row(run->ctx, *reading, *race, wait, *feed.bell);
      co_await std::move(waiting);
    }
    ticked = false;
    if (race->over()) co_return;
    if (const auto before = unread_at(); !reading->ready->is_set() || feed.tick_due(before)) {
      auto ticking = feed.tick(before);
      if (!co_await std::move(ticking)) co_return;
      ticked = true;
      if (!reading->ready->is_set()) continue;
    }
    auto item = std::move(*reading->item);
    ticked = false;
    const std::optional<std::int64_t> came = reading->arrival();
    reading = read_next(ex, stream, handed);
    if (!item) {
      // A new connection: what the stream missed meanwhile comes from history first.
      if (stream->connections() == feed.connection) continue;
      feed.connection = stream->connections();
      auto resyncing = feed.resync();
      if (!co_await std::move(resyncing)) co_return;
      continue;
    }
    auto& [topic, row] = *item;
    if (topic == datasource::client::kServiceErrorTopic && row.empty()) {
      // The answer to the first subscription (logged by the client): the run cannot follow its
      // topics.
      if (auto refusal = stream->refusal()) {
        race->finish(std::unexpected(refused_subscription(topics, *refusal)));
        co_return;
      }
      continue;
    }
    if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug))
      QZ_DEBUG(kTarget, "{}", row_debug(row));

    RowKind kind = row_kind(topic, row);
    const bool open = kind == RowKind::OpenCandle;
    // A row of a candle topic without "confirm": the service flags no close; each candle comes
    // from history shortly after its close, and the row updates the market as an open one does.
    if (kind == RowKind::Data && feed.unflagged(topic, row)) kind = RowKind::OpenCandle;
    const std::string key = engine::topic_key(topic);
    auto slot = buffers->find(key);
    if (kind != RowKind::OpenCandle && slot == buffers->end()) {
      QZ_WARN(kTarget, "[Runtime] No ring buffer for topic {}; its row is skipped", topic);
      feed.row_handled();
      continue;
    }
    if (kind == RowKind::Data) {
      slot->second.buffer.push(Row::from(row));
      handler::DataMap data{key, &slot->second.buffer, slot->second.id, ++slot->second.pushes};
      QZ_DEBUG(kTarget, "Calling on datasource: {}", topic);
      auto call = handler::finish(run->handler->on_datasource_interval(run->send, key, data, feed.cutoff));
      auto r = co_await std::move(call);
      if (race->over()) co_return;
      if (r.timed_out) QZ_WARN(kTarget, "datasource interval callback timed out!");
      feed.row_handled();
      continue;
    }
    auto pair = datasource::topic::parse_topic_symbol(topic);
    if (!pair) {
      QZ_WARN(kTarget, "[Runtime] Candle topic {} names no pair ({}); its row is skipped", topic, pair.error().display());
      feed.row_handled();
      continue;
    }
    if (kind == RowKind::OpenCandle) {
      if (!handed->open_counts(topic, row)) {
        QZ_DEBUG(kTarget, "[Runtime] An open candle of {} not after the last one handed over is dropped", topic);
        feed.row_handled(open);
        continue;
      }
      auto updating = request::strategy_update(run->send, std::move(row), market_kind(topic), *pair);
      auto updated = co_await std::move(updating);
      if (race->over()) co_return;
      if (!updated) {
        race->finish(std::unexpected(std::move(updated.error())));
        co_return;
      }
      feed.row_handled(open);
      continue;
    }
    auto handing = feed.closed(topic, *pair, std::move(row), true, came);
    if (!co_await std::move(handing)) co_return;
    feed.row_handled();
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

void set_history_look_bound(std::chrono::milliseconds bound) { g_look_bound = bound.count(); }

void set_stream_options(datasource::client::StreamOptions options) {
  std::lock_guard lock(g_stream_mu);
  g_stream_options = options;
}

asio::awaitable<Expected<Performance>> run(LiveRun run) {
  auto shared = std::make_shared<LiveRun>(std::move(run));
  LiveRun& r = *shared;
  const auto& p = r.params;
  QZ_INFO(kTarget, "[Runtime] retrieving requested {} historical data.", p.data_count);

  auto buffers = std::make_shared<Buffers>();
  auto handed = std::make_shared<live_candles::HandedCandles>(p.candle_topics);
  for (const auto& t : p.candle_topics) buffers->insert_or_assign(engine::topic_key(t), Slot(p.data_count));
  for (const auto& t : p.datasource_topics) buffers->insert_or_assign(engine::topic_key(t), Slot(p.data_count));

  // The newest candles up to now (those closed by now): the live candles continue them. Topic
  // by topic, so that a failure names the topic the service refused.
  const std::chrono::sys_time<std::chrono::milliseconds> now{std::chrono::milliseconds(live_candles::now_ms())};
  for (const auto& candle_topic : p.candle_topics) {
    datasource::client::DataSourceClient client;
    auto download = client.retrieve_historical_candles({candle_topic}, p.data_count, strategy::common::DateTime(now),
                                                       p.api_key, p.api_secret);
    auto fetched = co_await engine::unless_stopped_on_pool(r.stop, std::move(download));
    if (!fetched) {
      QZ_INFO(kTarget, "Shutting down runtime...");
      co_return Performance::placeholder();
    }
    auto& history = *fetched;
    if (!history) co_return std::unexpected(engine::download_failure(candle_topic, history.error()));
    for (auto& [topic, rows] : *history) {
      if (rows.empty()) continue;
      auto slot = buffers->find(engine::topic_key(topic));
      if (slot == buffers->end()) {
        QZ_WARN(kTarget, "[Runtime] No ring buffer for history topic {}; its rows are skipped", topic);
        continue;
      }
      const auto interval = handed->interval(topic);
      // With the columns of the stream's closed candles.
      for (auto& row : live_candles::as_closed(rows)) {
        if (interval && !live_candles::closed_by(row, *interval, now.time_since_epoch().count())) {
          // Closed by the service's clock, not yet by this one: the service's clock runs ahead at
          // least that much (the stream's first connection comes after that close). It comes from
          // history (or the stream) after its close.
          if (const auto start = row.start(); start && *start)
            handed->history_ahead(**start + *interval - now.time_since_epoch().count());
          continue;
        }
        handed->loaded(topic, row);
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
  asio::co_spawn(ex, data_branch(race, shared, buffers, handed, backlog_done), asio::detached);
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
  // The data connection's closing handshake (bounded by its close time-out).
  for (const auto& closed : race->closing) (void)co_await closed->wait();
  if (race->stopped) {
    QZ_INFO(kTarget, "Shutting down runtime...");
    co_return Performance::placeholder();
  }
  co_return std::move(race->result);
}

}  // namespace maranthex::runtime::live
