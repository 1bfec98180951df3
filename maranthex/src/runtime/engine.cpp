#include "maranthex/src/runtime/engine.hpp"

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "maranthex/src/datasource/client.hpp"
#include "maranthex/src/datasource/topic.hpp"
#include "maranthex/src/runtime/live.hpp"
#include "maranthex/src/runtime/request_task.hpp"
#include "maranthex/src/strategy/live_strategy.hpp"
#include "maranthex/src/trader/exchange_trader.hpp"
#include "qz-core/src/cache/cache.hpp"
#include "maranthex/src/strategy/backtest_strategy.hpp"
#include "maranthex/src/trader/decimal.hpp"
#include "maranthex/src/trader/local_trader.hpp"
#include "maranthex/src/trader/mod.hpp"
#include "maranthex/src/trader/symbol_source.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/log_returned.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/src/utils/sync/event.hpp"

namespace maranthex::runtime::engine {

namespace asio = boost::asio;
using qz_core::utils::sync::event::Event;
using loop_context::LoopContext;
using loop_context::on_pool;
using qz_core::utils::Error;
using qz_core::utils::make_error;
using ring_buffer::RowBuffer;
namespace entities = qz_core::domain::exchanges::entities;
namespace bc = qz_core::utils::sync::broadcast;

namespace {

std::atomic<std::int64_t> g_cutoff_ns{std::chrono::nanoseconds(std::chrono::seconds(60)).count()};
// Candles of the shortest interval in a piece of a back-test window.
std::atomic<std::uint64_t> g_piece_candles{32'000};


std::int64_t millis_of(const strategy::common::DateTime& t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

template <class T>
asio::awaitable<T> pool(asio::awaitable<T> aw) {
  co_return co_await on_pool(std::move(aw));
}

}  // namespace

std::chrono::nanoseconds handler_cutoff() { return std::chrono::nanoseconds(g_cutoff_ns.load()); }
void set_handler_cutoff(std::chrono::nanoseconds cutoff) { g_cutoff_ns.store(cutoff.count()); }
void set_window_piece(std::uint64_t candles) { g_piece_candles.store(candles); }


namespace detail {

asio::awaitable<bool> done_first(std::shared_ptr<Event> done, std::shared_ptr<Event> stop) {
  using namespace asio::experimental::awaitable_operators;
  if (!done->is_set() && !stop->is_set()) (void)co_await (done->wait() || stop->wait());
  co_return done->is_set();
}

}  // namespace detail

Expected<void> check_config(const RuntimeConfig& config) {
  // Every run reads its candle topics' intervals (a live run's history and its stream's idle
  // bound too): one that does not read is refused here, naming the intervals.
  auto intervals = [](const std::vector<std::string>& topics) -> Expected<void> {
    for (const auto& t : topics) {
      const std::string written = datasource::topic::written_topic(t);
      // The configuration's own check, again: a topic set on it after it was made has not passed it.
      if (auto form = maranthex::models::check_candle_topic(written); !form) return make_error(form.error());
      // A blank copied along with the topic (a space or a line end after it) passes the form, but
      // the rows would reach the handlers under a topic no strategy compares equal to its own.
      if (auto blank = maranthex::models::topic_blank(written))
        return make_error("Invalid candle topic " + maranthex::models::quoted_topic(written) + ": it " + *blank +
                          "; " + maranthex::models::candle_topic_form(maranthex::models::without_blanks(written)));
      // The configuration takes the first word in any case; the data service and the replay know
      // only "candles" (a back-test would hand "Candles-..." rows out as data, trading on none).
      if (const auto word = written.substr(0, written.find('-')); word != "candles")
        return make_error("Invalid candle topic " + written + ": its first word \"" + word +
                          "\" is read only in lower case; " +
                          maranthex::models::candle_topic_form("candles" + written.substr(word.size())));
      auto i = datasource::topic::parse_topic_interval(t);
      if (!i)
        return make_error("Invalid candle topic " + datasource::topic::written_topic(t) + ": " + i.error().chain());
    }
    return {};
  };
  // The replay and the live feed tell a candle topic by its first word: a data topic that begins
  // with "candles" would be replayed as candles (or refused as one at the start).
  auto data = [](const std::vector<std::string>& topics) -> Expected<void> {
    for (const auto& t : topics) {
      const std::string written = datasource::topic::written_topic(t);
      if (written.substr(0, written.find('-')) == "candles")
        return make_error("Invalid datasource topic " + written +
                          ": a topic whose first word is \"candles\" is read as a candle topic; give a candle "
                          "topic among candle_topics (" +
                          maranthex::models::candle_topic_form(std::string(written.substr(0, written.find('|')))) +
                          "), and a data topic another first word");
    }
    return {};
  };
  if (const auto* live = std::get_if<LiveConfig>(&config.mode)) {
    if (auto ok = data(live->params.datasource_topics); !ok) return ok;
    return intervals(live->params.candle_topics);
  }
  if (const auto* live = std::get_if<LiveTestnetConfig>(&config.mode)) {
    if (auto ok = data(live->params.datasource_topics); !ok) return ok;
    return intervals(live->params.candle_topics);
  }
  if (const auto* bt = std::get_if<BacktestConfig>(&config.mode)) {
    if (bt->params.end_date < bt->params.start_date)
      return make_error("The back-test end time lies before its start time");
    if (auto ok = intervals(bt->params.candle_topics); !ok) return ok;
    if (auto ok = data(bt->params.datasource_topics); !ok) return ok;
    // A data row's length decides when the replay hands it out: a length that does not read
    // would hand an hourly row out at its start, an hour early.
    for (const auto& t : bt->params.datasource_topics)
      if (auto length = datasource::topic::data_interval(t); !length) return std::unexpected(length.error());
  }
  return {};
}

std::string topic_key(const std::string& topic) {
  auto pos = topic.rfind('|');
  if (pos == std::string::npos) return std::string();
  return topic.substr(0, pos);
}

Error download_failure(const std::string& topic, const Error& e) {
  using qz_core::domain::exchanges::common::ExchangeError;
  using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
  Error user = datasource::client::for_user(e);
  const auto* refusal = e.payload_as<datasource::client::DatasourceError>();
  const auto* kind = e.payload_as<ExchangeError>();
  const bool refused =
      refusal || (kind && (kind->error_type == Kind::RateLimit || kind->error_type == Kind::Authentication));
  if (!refused) {
    std::string text = "The history of " + topic + " could not be had from the data service: " + user.display();
    // A reply too large for the limit is the topic's to change, not the service's to mend.
    if (e.payload_as<datasource::client::ReplyTooLarge>()) return Error(std::move(text), models::RefusedConfig{});
    return std::move(user).context(std::move(text));
  }
  std::string text = "The data service refused the history of " + topic + ": " + user.display();
  if (refusal && refusal->status == 404) return Error(std::move(text), models::RefusedConfig{});
  // An error body under a status that tells no kind (a 400, or one sent with a success status).
  if (refusal) return Error(std::move(text), ExchangeError(Kind::Unknown, refusal->error));
  return std::move(user).context(std::move(text));
}

std::uint64_t candle_count(std::int64_t start_ms, std::int64_t end_ms, double interval_ms) {
  double q = std::ceil(static_cast<double>(end_ms - start_ms) / interval_ms);
  std::int64_t n;
  if (std::isnan(q)) n = 0;
  else if (q >= 9.2233720368547758e18) n = std::numeric_limits<std::int64_t>::max();
  else if (q <= -9.2233720368547758e18) n = std::numeric_limits<std::int64_t>::min();
  else n = static_cast<std::int64_t>(q);
  if (n < 0) return 1;  // the configuration refuses such windows; never ask for a negative count
  if (n == std::numeric_limits<std::int64_t>::max()) return static_cast<std::uint64_t>(n);
  return static_cast<std::uint64_t>(n) + 1;
}

std::int64_t history_boundary(const strategy::common::BacktestStrategyParams& p, const std::string& topic) {
  auto interval = datasource::topic::parse_topic_interval(topic);
  const std::int64_t length = interval ? datasource::topic::interval_millis(*interval) : 0;  // refused at connect
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min() / 1'000'000;  // stays a date-time
  const std::int64_t at = std::max(millis_of(p.start_date), lowest + length) - length;
  return at >= 0 ? at / 1000 * 1000 : -((-at + 999) / 1000) * 1000;
}

// The most topics whose rows are merged as runs rather than sorted.
constexpr std::size_t kMergedRuns = 48;

Expected<ReplayList> merge_rows(std::vector<ReplayTopic> topics) {
  // Sort (moment, length, position) keys, then move each row once into its place.
  struct Key {
    std::uint64_t moment;
    std::uint64_t length;
    std::uint32_t topic;
    std::uint32_t row;
  };
  std::size_t total = 0;
  for (auto& t : topics) total += t.rows.size();
  ReplayList out;
  for (const auto& t : topics) out.lengths.push_back(t.length_ms);
  if (topics.size() == 1) {
    // One topic whose rows come in order (as a download gives them): nothing to sort, and the
    // list takes the rows as they are.
    auto& rows = topics.front().rows;
    std::uint64_t previous = 0;
    bool in_order = true;
    for (const auto& r : rows) {
      auto start = r.order_start();
      if (!start || *start < previous) {
        in_order = false;
        break;
      }
      previous = *start;
    }
    if (in_order) {
      out.rows = std::move(rows);
      out.topics.push_back(std::move(topics.front().topic));
      return out;
    }
  }
  std::vector<Key> keys;
  keys.reserve(total);
  // Where each topic's keys begin, and whether every topic's rows come in order.
  std::vector<std::size_t> begins;
  begins.reserve(topics.size() + 1);
  bool runs = true;
  for (std::uint32_t ti = 0; ti < topics.size(); ++ti) {
    begins.push_back(keys.size());
    auto& rows = topics[ti].rows;
    for (std::uint32_t ri = 0; ri < rows.size(); ++ri) {
      auto start = rows[ri].order_start();
      if (!start) {
        if (rows[ri].reading(datasource::rows::Column::Start) == datasource::rows::Reading::Missing)
          return make_error("Start time not present in data.");
        return make_error("Received NaN time in data");
      }
      const std::uint64_t moment = known_at(*start, topics[ti].length_ms);
      runs = runs && (ri == 0 || keys.back().moment <= moment);
      keys.push_back(Key{moment, topics[ti].length_ms, ti, ri});
    }
  }
  begins.push_back(keys.size());
  out.rows.reserve(total);
  if (topics.size() > 1) out.topic_of.reserve(total);
  auto take = [&](const Key& k) {
    out.rows.push_back(std::move(topics[k.topic].rows[k.row]));
    if (topics.size() > 1) out.topic_of.push_back(k.topic);
  };
  if (runs && topics.size() <= kMergedRuns) {
    // Every topic in order (as downloads give them): the rows are taken group by group, each
    // step finding the first (moment, length) among the topics' next rows and taking every row
    // of it, topic by topic in their order. That is the order a stable sort of the keys gives,
    // and rows of one moment across many topics cost one pass over the topics between them
    // (topics whose moments never meet cost a pass per row: beyond a few dozen, the sort).
    std::vector<std::size_t> head(begins.begin(), begins.end() - 1);
    for (;;) {
      const Key* first = nullptr;
      for (std::uint32_t ti = 0; ti < topics.size(); ++ti) {
        if (head[ti] == begins[ti + 1]) continue;
        const Key& k = keys[head[ti]];
        if (!first || k.moment < first->moment || (k.moment == first->moment && k.length < first->length))
          first = &k;
      }
      if (!first) break;
      const std::uint64_t moment = first->moment, length = first->length;
      for (std::uint32_t ti = 0; ti < topics.size(); ++ti)
        while (head[ti] < begins[ti + 1] && keys[head[ti]].moment == moment && keys[head[ti]].length == length)
          take(keys[head[ti]++]);
    }
  } else {
    // Keys are generated in gathering order, so a stable sort keeps the remaining ties in that
    // order.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      return a.moment != b.moment ? a.moment < b.moment : a.length < b.length;
    });
    for (const auto& k : keys) take(k);
  }
  out.topics.reserve(topics.size());
  for (auto& t : topics) out.topics.push_back(std::move(t.topic));
  return out;
}


// ---- The run's parts ------------------------------------------------------------------------------

struct Parts {
  LoopContext* ctx = nullptr;
  trader::ShutdownReceiver shutdown_rx;
  // The trader's subscriptions, kept open; each start subscribes receivers of its own.
  bc::KeepAlive<entities::market::UnifiedOrderUpdate> order_update_rx;
  bc::KeepAlive<trader::Trade> trade_rx;
  bc::KeepAlive<std::vector<trader::ActiveOrder>> active_order_rx;
  // The stamps of the trader's order updates and trades: how many it has published.
  std::shared_ptr<const bc::Sequence> published;
  // How many active-order lists the trader has published (each at a point of market time).
  std::shared_ptr<const std::atomic<std::uint64_t>> snapshots;
  // The simulated trader, owned by the strategy of the strategy-request task, and whether the
  // task still holds it: the replay applies its candles to it directly while the task waits.
  trader::local_trader::LocalTrader* local = nullptr;
  std::shared_ptr<const request_task::TaskState> task;
  // Stops a live trader's streams and snapshot tasks. The strategy task owns the trader and
  // ends only once every request handle is gone (a handle the strategy kept, say in a stored
  // exception's traceback, keeps it waiting), so the Runtime stops that work itself when it
  // is dropped.
  std::function<void()> stop_trader;
};

namespace {

trader::local_trader::LocalTraderParams trader_params(const strategy::common::BacktestStrategyParams& p) {
  trader::local_trader::LocalTraderParams out;
  out.candle_topics = p.candle_topics;
  out.initial_capital = p.initial_capital;
  out.active_order_interval = p.active_order_interval;
  out.start_date = p.start_date;
  return out;
}

}  // namespace

// The trader's three subscriptions, in order, into the run's parts.
asio::awaitable<Expected<bool>> subscribe_all(trader::StatefulTrader* t, trader::ShutdownReceiver ou_shutdown,
                                              trader::ShutdownReceiver tr_shutdown,
                                              trader::ShutdownReceiver ao_shutdown, Parts* parts) {
  auto ou = co_await t->subscribe_order_update(std::move(ou_shutdown));
  if (!ou) co_return std::unexpected(std::move(ou.error()));
  auto tr = co_await t->subscribe_trades(std::move(tr_shutdown));
  if (!tr) co_return std::unexpected(std::move(tr.error()));
  auto ao = co_await t->subscribe_active_order_interval(std::move(ao_shutdown));
  if (!ao) co_return std::unexpected(std::move(ao.error()));
  parts->order_update_rx = std::move(*ou).into_keep_alive();
  parts->trade_rx = std::move(*tr).into_keep_alive();
  parts->active_order_rx = std::move(*ao).into_keep_alive();
  co_return true;
}

// The live branch of the construction: credentials, the exchange trader and its three
// subscriptions (on the pool, where the trader's tasks run), the live strategy.
asio::awaitable<Expected<std::unique_ptr<strategy::StatefulStrategy>>> create_live(
    const RuntimeConfig& config, trader::ShutdownReceiver ou_shutdown,
    trader::ShutdownReceiver tr_shutdown, trader::ShutdownReceiver ao_shutdown, Parts& parts) {
  const bool live = std::holds_alternative<LiveConfig>(config.mode);
  strategy::common::LiveStrategyParams params;
  std::string secret_id, access_token;
  if (const auto* l = std::get_if<LiveConfig>(&config.mode)) {
    params = l->params;
    secret_id = l->secret_id;
    access_token = l->access_token;
  } else {
    const auto& t = std::get<LiveTestnetConfig>(config.mode);
    params = t.params;
    secret_id = t.secret_id;
    access_token = t.access_token;
  }
  trader::HEDGE_MODE.store(params.hedge_mode);
  auto fetching = live::credentials(params, std::move(secret_id), std::move(access_token), live);
  auto creds = co_await pool(std::move(fetching));
  if (!creds) co_return std::unexpected(std::move(creds.error()));
  live::warn_missing_keys(*creds, params.candle_topics);

  namespace xt = trader::exchange_trader;
  xt::ExchangeTraderParams tp{params.candle_topics, params.datasource_topics, params.active_order_interval};
  auto cache = qz_core::cache::make_text_cache(1000);
  auto creation = xt::ExchangeTrader::create(std::move(*creds), std::move(tp), cache);
  auto built = co_await pool(std::move(creation));
  if (!built) co_return std::unexpected(std::move(built.error()));
  std::unique_ptr<xt::ExchangeTrader> exchange = std::move(*built);
  parts.stop_trader = exchange->stopper();
  auto subscribing = subscribe_all(exchange.get(), std::move(ou_shutdown), std::move(tr_shutdown),
                                   std::move(ao_shutdown), &parts);
  auto subscribed = co_await pool(std::move(subscribing));
  if (!subscribed) co_return std::unexpected(std::move(subscribed.error()));
  std::unique_ptr<trader::StatefulTrader> t = std::move(exchange);
  co_return std::make_unique<strategy::live_strategy::LiveStrategy>(
      strategy::live_strategy::LiveStrategy::builder().params(params).trader(std::move(t)).build());
}

Runtime::~Runtime() {
  if (parts_ && parts_->stop_trader) parts_->stop_trader();
}

asio::awaitable<Expected<std::unique_ptr<Runtime>>> Runtime::create(RuntimeConfig config,
                                                                    std::shared_ptr<handler::RuntimeHandler> handler,
                                                                    LoopContext* ctx) {
  auto ex = ctx->executor();
  auto channels = request::RuntimeChannels::create(ex);
  auto [shutdown_tx, shutdown_rx] = bc::channel<trader::Shutdown>(1);
  auto ou_shutdown = shutdown_tx.subscribe();
  auto tr_shutdown = shutdown_tx.subscribe();
  auto ao_shutdown = shutdown_tx.subscribe();

  auto parts = std::make_shared<Parts>();
  parts->ctx = ctx;
  std::unique_ptr<strategy::StatefulStrategy> strategy;

  if (auto* bt = std::get_if<BacktestConfig>(&config.mode)) {
    auto params = bt->params;
    auto creation = trader::local_trader::LocalTrader::create(trader_params(params),
                                                              trader::local_trader::bybit_linear_symbol_source());
    auto built = co_await pool(std::move(creation));
    if (!built) co_return std::unexpected(std::move(built.error()));
    std::unique_ptr<trader::local_trader::LocalTrader> local = std::move(*built);
    trader::HEDGE_MODE.store(params.hedge_mode);
    // Subscribed from the run's own context: the forwarders run here, beside the strategy
    // task that publishes the events, so each event is passed on in step with its cause.
    auto subscribing = subscribe_all(local.get(), std::move(ou_shutdown), std::move(tr_shutdown),
                                     std::move(ao_shutdown), parts.get());
    auto subscribed = co_await std::move(subscribing);
    if (!subscribed) co_return std::unexpected(std::move(subscribed.error()));
    parts->published = local->event_sequence();
    parts->snapshots = local->snapshots_published();
    parts->local = local.get();
    std::unique_ptr<trader::StatefulTrader> t = std::move(local);
    strategy = std::make_unique<strategy::backtest_strategy::BacktestStrategy>(
        strategy::backtest_strategy::BacktestStrategy::builder().params(params).trader(std::move(t)).build());
  } else if (auto* paper = std::get_if<PaperConfig>(&config.mode)) {
    trader::HEDGE_MODE.store(paper->params.hedge_mode);
    co_return make_error("Backtest must have start_date");
  } else {
    auto built = co_await create_live(config, std::move(ou_shutdown), std::move(tr_shutdown),
                                      std::move(ao_shutdown), *parts);
    if (!built) co_return std::unexpected(std::move(built.error()));
    strategy = std::move(*built);
  }

  auto init = co_await strategy->init();
  if (!init) co_return std::unexpected(std::move(init.error()));

  parts->task = request_task::spawn_strategy_request_task(
      ex, std::move(channels.strategy_req_rx), std::move(strategy),
      [tx = std::move(shutdown_tx)]() mutable { (void)tx.send(trader::Shutdown{}); });
  QZ_INFO(kTarget, "Spawned an async task for handling strategy requests");

  if (parts->local) {
    // The simulated trader's operations never wait: a request made on this context while the
    // task waits for its next one is handled right away, as the task would handle it.
    channels.send_strategy_request->set_direct(
        [ctx, task = parts->task](request::StrategyRequest& req) -> std::optional<loop_context::Now<request::StrategyResponse>> {
          if (!ctx->in_drive() || !task->holds_strategy || !task->strategy) return std::nullopt;
          return ctx->run_now(request_task::handle_strategy_request(*task->strategy, std::move(req)));
        });
  }

  parts->shutdown_rx = std::move(shutdown_rx);
  std::unique_ptr<Runtime> rt(new Runtime());
  rt->config_ = std::move(config);
  rt->handler_ = std::move(handler);
  rt->unread_requests_ = channels.send_strategy_request->hold_unread();
  rt->send_ = std::move(channels.send_strategy_request);
  rt->ctx_ = ctx;
  rt->parts_ = std::move(parts);
  co_return rt;
}

// ---- Watchers ---------------------------------------------------------------------------------------

namespace {

// The SIGINT handler that was in place before the first of the runs now under way took the
// signal: runs may overlap and end in any order, so the handler is put back when the last one
// ends, never one that another run installed.
struct SigintHooks {
  std::mutex mutex;
  int runs = 0;
  struct sigaction before {};
};

SigintHooks& sigint_hooks() {
  static auto* hooks = new SigintHooks();  // kept to the process's end
  return *hooks;
}

struct Watch {
  LoopContext* ctx = nullptr;
  std::shared_ptr<Event> loop_stop = Event::make();  // the loop stop signal
  std::shared_ptr<Event> hb_stop = Event::make();    // the heartbeat stop signal
  std::shared_ptr<Event> sigint = Event::make();     // SIGINT arrived
  std::shared_ptr<Event> ended = Event::make();      // `start` returned
  std::shared_ptr<asio::signal_set> signals;
  bool hooked = false;

  // Listens for SIGINT, keeping the handler that was installed before.
  void hook() {
    auto& hooks = sigint_hooks();
    std::lock_guard lock(hooks.mutex);
    if (hooks.runs++ == 0) ::sigaction(SIGINT, nullptr, &hooks.before);
    signals = std::make_shared<asio::signal_set>(qz_core::utils::runtime::executor());
    boost::system::error_code ec;
    signals->add(SIGINT, ec);
    hooked = true;
    auto c = ctx;
    auto ev = sigint;
    // A failure to listen counts as the signal.
    signals->async_wait([c, ev](boost::system::error_code e, int) {
      if (e == asio::error::operation_aborted) return;
      c->post([ev] { ev->set(); });
    });
  }

  // Stops listening; the last run to end puts the previous handler back.
  void unhook() {
    if (!hooked) return;
    hooked = false;
    auto& hooks = sigint_hooks();
    std::lock_guard lock(hooks.mutex);
    boost::system::error_code ec;
    signals->cancel(ec);
    signals->clear(ec);
    if (--hooks.runs == 0) ::sigaction(SIGINT, &hooks.before, nullptr);
  }
};

asio::awaitable<void> sigint_task(std::shared_ptr<Watch> w, std::shared_ptr<Parts> parts) {
  using namespace asio::experimental::awaitable_operators;
  bool by_signal = false;
  for (;;) {
    if (w->ended->is_set()) co_return;
    if (w->sigint->is_set()) {
      by_signal = true;
      break;
    }
    auto r = parts->shutdown_rx.try_recv();
    if (r || r.error().kind != bc::RecvErrorKind::Empty) break;  // a value, closed or lagged: all count
    auto seen = Event::make();
    auto ws = std::make_shared<bc::WaitState>();
    if (!parts->shutdown_rx.watch(ws)) continue;
    auto ctx = w->ctx;
    ws->set([ctx, seen] { ctx->post([seen] { seen->set(); }); });
    (void)co_await (seen->wait() || w->sigint->wait() || w->ended->wait());
  }
  if (by_signal) QZ_INFO(kTarget, "Received SIGINT, shutting down...");
  w->loop_stop->set();
  w->hb_stop->set();
}

asio::awaitable<void> heartbeat_task(std::shared_ptr<Watch> w) {
  using namespace asio::experimental::awaitable_operators;
  auto ctx = w->ctx;
  for (;;) {
    if (w->hb_stop->is_set() || w->ended->is_set()) break;
    QZ_INFO(kTarget, "[HEARTBEAT] Runtime is alive");
    auto tick = Event::make();
    auto timer = std::make_shared<asio::steady_timer>(qz_core::utils::runtime::executor(), std::chrono::seconds(3600));
    timer->async_wait([ctx, tick](boost::system::error_code ec) {
      if (!ec) ctx->post([tick] { tick->set(); });
    });
    (void)co_await (tick->wait() || w->hb_stop->wait() || w->ended->wait());
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
  QZ_INFO(kTarget, "Shutting down heartbeat task...");  // the run is over, however it ended
}

// ---- The back-test select -----------------------------------------------------------------------------

enum class Branch { Stop, Replay, OrderUpdates, Trades, ActiveOrders };

// The outcome of the replay with its event delivery, raced by `start` against the stop signal.
// Once it is decided, `start` returns without waiting for the replay, which stops at its next
// step: nothing further is called, and a handler call in progress is left to finish (its
// outcome is discarded), as is a request in progress; a download in progress is cancelled.
struct Select {
  std::shared_ptr<Event> done = Event::make();
  std::shared_ptr<Event> stop;
  bool finished = false;
  Branch branch = Branch::Stop;
  Expected<Performance> result{Performance::placeholder()};
  std::shared_ptr<bc::WaitState> waiting;  // the replay's wait for a trader event, if any

  bool over() {
    if (finished) return true;
    if (stop->is_set()) finish(Branch::Stop, Performance::placeholder());
    return finished;
  }
  void finish(Branch b, Expected<Performance> r) {
    if (finished) return;
    finished = true;
    branch = b;
    result = std::move(r);
    done->set();
    if (auto w = std::exchange(waiting, nullptr)) w->notify();
  }
};

// ---- Trader events ---------------------------------------------------------------------------------
//
// The events reach their handlers at fixed points of the replay, one handler call at a time:
// after a candle's update (so the fills of candle k are seen before `on_candle_closed` for
// candle k) and after each handler call (so what a handler's requests caused is seen before the
// next row). Order updates and trades carry the stamps of their publication and are delivered
// in that order; the delivery is complete when every published one has been delivered (the
// stamps issued against the stamps delivered). Active-order lists are published by the candle
// updates at points of market time and delivered after the order updates and trades; their
// delivery is complete when as many have been delivered as the trader has published.

template <class T>
struct EventStream {
  bc::Receiver<T> rx;
  Branch branch;
  const char* received;  // the INFO line of a received event
  const char* closed;    // the ERROR line and failure text of a failed receive
  const char* handler;   // the handler the events go to
};

struct Events {
  EventStream<entities::market::UnifiedOrderUpdate> order_updates;
  EventStream<trader::Trade> trades;
  EventStream<std::vector<trader::ActiveOrder>> active_orders;
  std::shared_ptr<const bc::Sequence> published;
  std::uint64_t next = 0;  // the stamp delivered next; earlier ones were published before the loop
  std::shared_ptr<const std::atomic<std::uint64_t>> snapshots;  // lists published (none: as they come)
  std::uint64_t snapshots_delivered = 0;                        // counted as `snapshots` counts

  bool snapshot_on_its_way() const { return snapshots && snapshots_delivered < snapshots->load(); }
};

// A failed receive (closed or lagging) ends the select with the stream's failure.
template <class T>
void stream_failed(Select& sel, const EventStream<T>& s, const bc::RecvError& e) {
  std::string text = std::string(s.closed) + e.text();
  QZ_ERROR_RETURNED(kTarget, "{}", text);
  sel.finish(s.branch, make_error(std::move(text)));
}

void log_received(const char* prefix, const entities::market::UnifiedOrderUpdate& u) {
  QZ_INFO(kTarget, "{}{}", prefix, u.debug());
}
void log_received(const char* prefix, const trader::Trade& t) { QZ_INFO(kTarget, "{}{}", prefix, t.debug()); }
void log_received(const char* prefix, const std::vector<trader::ActiveOrder>& orders) {
  if (!qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Info)) return;
  std::string text = "[";
  for (std::size_t i = 0; i < orders.size(); ++i) text += (i ? ", " : "") + orders[i].debug();
  QZ_INFO(kTarget, "{}{}]", prefix, text);
}

handler::Call call_event_handler(handler::RuntimeHandler& h, const request_fn::SendRequest& send,
                                 entities::market::UnifiedOrderUpdate u) {
  return h.on_order_update(send, std::move(u));
}
handler::Call call_event_handler(handler::RuntimeHandler& h, const request_fn::SendRequest& send,
                                 const trader::Trade& t) {
  return h.on_trade(send, t);
}
handler::Call call_event_handler(handler::RuntimeHandler& h, const request_fn::SendRequest& send,
                                 std::vector<trader::ActiveOrder> orders) {
  return h.on_active_order_interval(send, std::move(orders));
}

// Takes the next event of `s` and awaits its handler; false when the select has ended.
template <class T>
asio::awaitable<bool> deliver_one(Select& sel, EventStream<T>& s, handler::RuntimeHandler& h,
                                  const request_fn::SendRequest& send) {
  auto m = s.rx.try_recv();
  if (!m) {
    stream_failed(sel, s, m.error());
    co_return false;
  }
  log_received(s.received, *m);
  auto call = call_event_handler(h, send, std::move(*m));
  handler::TimedResult r;
  if (call.done) {
    r = std::move(*call.done);
  } else {
    // No cut-off for these handlers; one that runs long is named.
    auto watched = handler::finish_watched(std::move(call), s.handler, handler_cutoff());
    r = co_await std::move(watched);
  }
  if (sel.over()) co_return false;
  if (!r.result) {
    sel.finish(s.branch, std::unexpected(std::move(r.result.error())));
    co_return false;
  }
  co_return true;
}

// Nothing to deliver: every published order update and trade is delivered and no snapshot
// waits (checked without a coroutine, as it holds for most rows).
bool quiet(Events& ev) {
  if (ev.next != ev.published->issued() || ev.snapshot_on_its_way()) return false;
  if (ev.order_updates.rx.surely_empty() && ev.trades.rx.surely_empty() && ev.active_orders.rx.surely_empty())
    return true;
  auto ou = ev.order_updates.rx.peek_stamp();
  auto tr = ev.trades.rx.peek_stamp();
  auto ao = ev.active_orders.rx.peek_stamp();
  auto empty = [](const auto& r) { return !r && r.error().kind == bc::RecvErrorKind::Empty; };
  return empty(ou) && empty(tr) && empty(ao);
}

// Delivers the trader events published so far (and those their handlers cause); false when
// the select has ended.
asio::awaitable<bool> deliver_events(Select& sel, Events& ev, handler::RuntimeHandler& h,
                                     const request_fn::SendRequest& send) {
  for (;;) {
    if (sel.over()) co_return false;
    auto ou = ev.order_updates.rx.peek_stamp();
    if (!ou && ou.error().kind != bc::RecvErrorKind::Empty) {
      stream_failed(sel, ev.order_updates, ou.error());
      co_return false;
    }
    auto tr = ev.trades.rx.peek_stamp();
    if (!tr && tr.error().kind != bc::RecvErrorKind::Empty) {
      stream_failed(sel, ev.trades, tr.error());
      co_return false;
    }
    // Published before the loop's receivers existed: never delivered.
    if (ou && *ou < ev.next) {
      (void)ev.order_updates.rx.try_recv();
      continue;
    }
    if (tr && *tr < ev.next) {
      (void)ev.trades.rx.try_recv();
      continue;
    }
    if (ou && *ou == ev.next) {
      ++ev.next;
      auto delivery = deliver_one(sel, ev.order_updates, h, send);
      if (!co_await std::move(delivery)) co_return false;
      continue;
    }
    if (tr && *tr == ev.next) {
      ++ev.next;
      auto delivery = deliver_one(sel, ev.trades, h, send);
      if (!co_await std::move(delivery)) co_return false;
      continue;
    }
    if (ev.next < ev.published->issued()) {
      // The next one is still on its way through its forwarder.
      auto w = std::make_shared<bc::WaitState>();
      if (!ev.order_updates.rx.watch(w) || !ev.trades.rx.watch(w)) continue;
      sel.waiting = w;
      auto woken = bc::wait(w);
      co_await std::move(woken);
      if (sel.waiting == w) sel.waiting = nullptr;
      continue;
    }
    auto snapshot = ev.active_orders.rx.peek_stamp();
    if (snapshot) {
      ++ev.snapshots_delivered;
      auto delivery = deliver_one(sel, ev.active_orders, h, send);
      if (!co_await std::move(delivery)) co_return false;
      continue;
    }
    if (snapshot.error().kind != bc::RecvErrorKind::Empty) {
      stream_failed(sel, ev.active_orders, snapshot.error());
      co_return false;
    }
    if (ev.snapshot_on_its_way()) {
      auto w = std::make_shared<bc::WaitState>();
      if (!ev.active_orders.rx.watch(w)) continue;
      sel.waiting = w;
      auto woken = bc::wait(w);
      co_await std::move(woken);
      if (sel.waiting == w) sel.waiting = nullptr;
      continue;
    }
    co_return true;
  }
}

using TopicRows = datasource::client::TopicRows;

// A back-test's failed download of `topic`: what a live run's start says of the same failure,
// naming the topic, of the same class (`download_failure`).
Error backtest_download_failure(const std::string& topic, const Error& e) { return download_failure(topic, e); }

asio::awaitable<Error> download_failed(std::string topic, Error e, request_fn::SendRequest send) {
  Error failure = backtest_download_failure(topic, e);
  QZ_ERROR_RETURNED(kTarget, "Failed to retrieve {} data: {}", topic, failure.display());
  (void)co_await request::shutdown(std::move(send));
  co_return failure;
}

// What a topic replays of its downloaded rows: those starting from `from_ms` to `to_ms`, both
// included (epoch milliseconds).
struct Span {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;

  bool holds(std::uint64_t t) const {
    if (to_ms < 0 || t > static_cast<std::uint64_t>(to_ms)) return false;
    return from_ms <= 0 || t >= static_cast<std::uint64_t>(from_ms);
  }
};

// What a topic's downloads gave: whether a reply named it, and whether a row of it fell within
// the window.
struct TopicSeen {
  bool named = false;
  bool kept = false;
  std::uint64_t rows = 0;  // the rows of it kept within the window
};

// Appends to `into` the topic's downloaded rows that fall in `span` (a row without a readable
// start stays, for the merge to refuse).
void keep_rows(std::vector<Row>& into, const std::string& topic, TopicRows rows, const Span& span, TopicSeen& seen) {
  auto it = rows.find(topic);
  if (it == rows.end()) return;
  seen.named = true;
  for (auto& r : it->second) {
    auto start = r.order_start();
    if (start && !span.holds(*start)) continue;
    seen.kept = seen.kept || start.has_value();
    seen.rows += start.has_value();
    into.push_back(std::move(r));
  }
}

// A topic without a row in the window is named in a WARN and replays nothing.
void warn_unseen(const std::string& topic, const TopicSeen& seen, const strategy::common::BacktestStrategyParams& p) {
  if (!seen.named) QZ_WARN(kTarget, "No rows were returned for {}", topic);
  if (!seen.kept)
    QZ_WARN(kTarget, "No row of {} falls within the back-test window {} to {}: nothing of it is replayed", topic,
            qz_core::utils::time::to_rfc3339(p.start_date), qz_core::utils::time::to_rfc3339(p.end_date));
}

std::string replay_debug(const ReplayList& list) {
  std::string text = "[";
  bool first = true;
  for (std::size_t k = 0; k < list.rows.size(); ++k) {
    const Row& row = list.rows[k];
    if (!first) text += ", ";
    first = false;
    text += "(\"" + list.topics[list.topic(k)] + "\", {";
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) text += ", ";
      text += "\"";
      text += row.name(i);
      text += "\": \"";
      text += row.text(i);
      text += "\"";
    }
    text += "})";
  }
  return text + "]";
}

// The length a candle topic's rows cover (its interval), 0 when it does not read (the
// configuration refuses such topics).
std::uint64_t candle_length(const std::string& topic) {
  auto interval = datasource::topic::parse_topic_interval(topic);
  return interval ? static_cast<std::uint64_t>(datasource::topic::interval_millis(*interval)) : 0;
}

// ---- The window, piece by piece -------------------------------------------------------------------
//
// A long window is downloaded in pieces of time, oldest first, and the replay plays each piece
// while the next one comes. A piece holds the candles of every candle topic that start within
// its span; the rows known once a piece is in (those whose moment is at most the piece's end plus
// the shortest candle interval: every candle before it has started by the piece's end) are merged
// and played, the others wait for the next piece. So the rows come in exactly the order one
// merge of the whole window gives. Data topics are downloaded whole, before the first piece is
// played. A window is cut only where its topics are distinct and no two candle topics are of one
// pair (which of a pair's topics trades depends on which have rows anywhere in the window).


struct Window {
  strategy::common::BacktestStrategyParams p;
  // The replay's topics (the candle topics, then the data topics, each once), with their lengths.
  std::vector<std::string> topics;
  std::vector<std::uint64_t> lengths;
  std::size_t candle_topics = 0;
  // Where the pieces meet (epoch ms, whole seconds, ascending): piece c holds the candles
  // starting after cuts[c - 1] (the history's boundary for the first) through cuts[c] (the
  // window's end for the last).
  std::vector<std::int64_t> cuts;
  std::uint64_t shortest = 0;  // the shortest candle interval (ms)
  std::vector<std::unique_ptr<datasource::client::CandleTally>> tallies;  // per candle topic
  std::vector<TopicSeen> seen;                                            // per topic
  // Per candle topic, the close of its latest sound candle taken so far (a faulty one moves no
  // price); none before one comes.
  std::vector<std::optional<std::uint64_t>> closes;

  std::size_t pieces() const { return cuts.size() + 1; }
  bool last(std::size_t c) const { return c + 1 == pieces(); }
  std::int64_t lower(std::size_t c, std::size_t topic) const {
    return c == 0 ? history_boundary(p, topics[topic]) : cuts[c - 1];
  }
  std::int64_t upper(std::size_t c) const { return last(c) ? millis_of(p.end_date) : cuts[c]; }
};

std::shared_ptr<Window> plan_window(const strategy::common::BacktestStrategyParams& p) {
  auto w = std::make_shared<Window>();
  w->p = p;
  bool distinct = true;
  auto add = [&](const std::string& topic, std::uint64_t length) {
    if (std::find(w->topics.begin(), w->topics.end(), topic) != w->topics.end()) {
      distinct = false;
      return;
    }
    w->topics.push_back(topic);
    w->lengths.push_back(length);
  };
  for (const auto& t : p.candle_topics) add(t, candle_length(t));
  w->candle_topics = w->topics.size();
  for (const auto& t : p.datasource_topics) {
    const auto length = datasource::topic::data_interval(t);  // refused at connect when it does not read
    add(t, length && *length ? static_cast<std::uint64_t>(std::max<std::int64_t>(**length, 0)) : 0);
  }
  w->seen.resize(w->topics.size());
  w->closes.resize(w->candle_topics);

  std::vector<entities::CurrencyPair> pairs;
  bool one_per_pair = true;
  for (std::size_t i = 0; i < w->candle_topics; ++i) {
    auto pair = datasource::topic::parse_topic_symbol(w->topics[i]);
    if (!pair) continue;
    one_per_pair = one_per_pair && std::find(pairs.begin(), pairs.end(), *pair) == pairs.end();
    pairs.push_back(*pair);
    if (w->lengths[i] > 0) w->shortest = w->shortest ? std::min(w->shortest, w->lengths[i]) : w->lengths[i];
  }
  const std::int64_t start_ms = millis_of(p.start_date);
  const std::int64_t end_ms = millis_of(p.end_date);
  if (distinct && one_per_pair && w->shortest > 0 && end_ms > start_ms) {
    const double step = static_cast<double>(std::max<std::uint64_t>(g_piece_candles.load(), 1)) *
                        static_cast<double>(w->shortest);
    // Whole seconds, as the service is asked; the last piece is at least half a piece long.
    for (double at = static_cast<double>(start_ms) + step; at < static_cast<double>(end_ms) - step / 2; at += step)
      w->cuts.push_back(static_cast<std::int64_t>(at) / 1000 * 1000);
  }
  return w;
}

struct PieceFailure {
  std::string topic;
  Error error;
};
// Per candle topic of the window, the rows of a piece.
using PieceRows = std::expected<std::vector<TopicRows>, PieceFailure>;

// The candles of piece `c` of every candle topic (run on the pool).
asio::awaitable<PieceRows> fetch_piece(std::shared_ptr<Window> w, std::size_t c) {
  datasource::client::DataSourceClient client;
  std::vector<TopicRows> out;
  const std::int64_t upper = w->upper(c);
  for (std::size_t i = 0; i < w->candle_topics; ++i) {
    const std::string& topic = w->topics[i];
    const double len = static_cast<double>(w->lengths[i]);
    const std::int64_t reach = w->lower(c, i);
    // As many candles as the span holds (for the first piece, from the window's start); the
    // pages go on until a row at or before `reach` is held.
    const std::uint64_t count = candle_count(c == 0 ? millis_of(w->p.start_date) : reach, upper, len);
    const auto start = w->last(c) ? w->p.end_date : strategy::common::DateTime(std::chrono::milliseconds(upper));
    auto rows = co_await client.retrieve_candle_piece(topic, count, start, w->p.api_key, w->p.api_secret, reach,
                                                      *w->tallies[i]);
    if (!rows) co_return std::unexpected(PieceFailure{topic, std::move(rows.error())});
    out.push_back(std::move(*rows));
  }
  co_return out;
}

// A piece asked for now and taken later (the next piece while the replay plays the one before);
// a run decided meanwhile cancels its download.
struct PieceAhead {
  std::shared_ptr<detail::Outcome<std::optional<PieceRows>>> outcome;
};

asio::awaitable<PieceAhead> ask_piece(std::shared_ptr<Window> w, std::size_t c, std::shared_ptr<Event> over) {
  PieceAhead ahead{std::make_shared<detail::Outcome<std::optional<PieceRows>>>()};
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, unless_stopped_on_pool(over, fetch_piece(std::move(w), c)),
                 [st = ahead.outcome](std::exception_ptr e, std::optional<PieceRows> rows) {
                   st->set(e, std::move(rows));
                 });
  co_return ahead;
}

// The piece's rows, or nothing once the run is decided.
asio::awaitable<std::optional<PieceRows>> take_piece(PieceAhead ahead, std::shared_ptr<Event> over) {
  if (!co_await detail::done_first(ahead.outcome->done, std::move(over))) co_return std::nullopt;
  auto rows = ahead.outcome->take();
  if (!rows) co_return std::nullopt;  // stopped
  co_return std::move(*rows);
}

// The rows downloaded and not yet played, per topic of the window, in time order.
class Waiting {
 public:
  explicit Waiting(const Window& w) : candle_topics_(w.candle_topics) {
    for (std::size_t i = 0; i < w.topics.size(); ++i) rows_.push_back(ReplayTopic{w.topics[i], {}, w.lengths[i]});
  }
  std::vector<Row>& of(std::size_t topic) { return rows_[topic].rows; }

  // The candles known by `horizon` and the data rows known by `data_horizon` (all with none),
  // merged into the order they became known; the others wait. Each topic's rows must run in time
  // order.
  Expected<ReplayList> merge(std::optional<std::uint64_t> horizon, std::optional<std::uint64_t> data_horizon) {
    std::vector<ReplayTopic> now;
    now.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      auto& t = rows_[i];
      const auto& until = i < candle_topics_ ? horizon : data_horizon;
      ReplayTopic part{t.topic, {}, t.length_ms};
      std::size_t n = t.rows.size();
      if (until) {
        n = 0;
        while (n < t.rows.size()) {
          auto start = t.rows[n].order_start();
          if (start && known_at(*start, t.length_ms) > *until) break;
          ++n;
        }
      }
      if (n == t.rows.size()) {
        part.rows = std::move(t.rows);
        t.rows.clear();
      } else {
        part.rows.assign(std::make_move_iterator(t.rows.begin()), std::make_move_iterator(t.rows.begin() + n));
        t.rows.erase(t.rows.begin(), t.rows.begin() + n);
      }
      now.push_back(std::move(part));
    }
    return merge_rows(std::move(now));
  }

 private:
  std::size_t candle_topics_ = 0;  // the topics before it are candle topics
  std::vector<ReplayTopic> rows_;
};

// Takes piece `c` into `waiting`: its candles within the piece's span, noting each topic's
// latest sound close.
void take_piece_rows(Window& w, std::size_t c, std::vector<TopicRows> rows, Waiting& waiting) {
  for (std::size_t i = 0; i < w.candle_topics; ++i) {
    auto& into = waiting.of(i);
    const std::size_t before = into.size();
    keep_rows(into, w.topics[i], std::move(rows[i]), Span{w.lower(c, i) + 1, w.upper(c)}, w.seen[i]);
    for (std::size_t k = into.size(); k-- > before;) {
      const auto start = into[k].order_start();
      if (!start || into[k].candle_fault() != datasource::rows::CandleFault::Sound) continue;
      w.closes[i] = std::max(w.closes[i].value_or(0), known_at(*start, w.lengths[i]));
      break;
    }
  }
}

std::vector<bool> trading_topics(const ReplayList& list);
void drop_rows_past_last_close(ReplayList& list, const std::vector<bool>& trades, const Window& w);

// The end of the candles' download: the WARNs of what it met, per candle topic.
void finish_candles(Window& w) {
  for (std::size_t i = 0; i < w.candle_topics; ++i) {
    w.tallies[i]->finish();
    warn_unseen(w.topics[i], w.seen[i], w.p);
  }
}

// The rows to play once piece `c` is in: with the last, all that wait, less those that would come
// after the replay's last candle. A data row known after every candle taken so far waits for a
// later piece to bring a candle as late: the last one may bring none.
Expected<ReplayList> playable(Window& w, std::size_t c, Waiting& waiting) {
  std::optional<std::uint64_t> horizon, data_horizon;
  if (!w.last(c)) {
    horizon = known_at(static_cast<std::uint64_t>(std::max<std::int64_t>(w.cuts[c], 0)), w.shortest);
    std::uint64_t latest = 0;
    for (const auto& close : w.closes) latest = std::max(latest, close.value_or(0));
    data_horizon = std::min(*horizon, latest);
  }
  auto list = waiting.merge(horizon, data_horizon);
  if (list && w.last(c)) drop_rows_past_last_close(*list, trading_topics(*list), w);
  if (list && qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug)) {
    std::string text = replay_debug(*list);
    QZ_DEBUG(kTarget, "[Runtime] Processed backtest data: {}", text);
  }
  return list;
}

// The window's first piece and its data topics, downloaded; the rows of the first piece to play.
// Once `over` is set (the replay's outcome is decided), a download in progress is cancelled and
// the preparation ends with an error nobody reads.
asio::awaitable<Expected<ReplayList>> prepare(std::shared_ptr<Window> w, Waiting& waiting, request_fn::SendRequest send,
                                              std::shared_ptr<Event> over) {
  const auto& p = w->p;
  datasource::client::DataSourceClient client;
  QZ_INFO(kTarget, "Retrieving Candle data");
  const std::int64_t start_ms = millis_of(p.start_date);
  const std::int64_t end_ms = millis_of(p.end_date);
  for (std::size_t i = 0; i < w->candle_topics; ++i) {
    const auto& topic = w->topics[i];
    auto interval = datasource::topic::parse_topic_interval(topic);
    if (!interval) co_return std::unexpected(co_await download_failed(topic, interval.error(), send));
    const double len = static_cast<double>(datasource::topic::interval_millis(*interval));
    w->tallies.push_back(
        std::make_unique<datasource::client::CandleTally>(topic, candle_count(start_ms, end_ms, len)));
  }
  auto first = co_await unless_stopped_on_pool(over, fetch_piece(w, 0));
  if (!first) co_return make_error("the run was stopped");
  if (!*first) co_return std::unexpected(co_await download_failed(first->error().topic, first->error().error, send));
  take_piece_rows(*w, 0, std::move(**first), waiting);
  if (w->last(0)) finish_candles(*w);
  QZ_INFO(kTarget, "Retrieving DataSource data");
  const std::int64_t now_ms = millis_of(std::chrono::system_clock::now());
  for (std::size_t i = w->candle_topics; i < w->topics.size(); ++i) {
    const auto& topic = w->topics[i];
    // A row known at its end (an `interval=` topic) plays once it is known within the window, as
    // a candle does: the row that began less than an interval before the window is asked for too.
    // A windowed series is asked for through the row starting at the window's end (the service's
    // end_time is exclusive), so the rows at the window's edges are those a plain series gives.
    const auto known_after = static_cast<std::int64_t>(w->lengths[i]);
    const std::int64_t from_ms = known_after > 0 ? start_ms - known_after + 1 : start_ms;
    // A windowed series is asked for over the run's window, whatever window its topic carries (the
    // configuration writes its own when it is made; a window set on it later, or a topic given it
    // later, holds all the same). A window reaching past the present is asked for up to a page of
    // rows past it (a service whose clock runs ahead of this machine's has rows there), not the
    // years of empty pages to its end.
    std::string asked = topic;  // a plain series is asked for as written
    if (known_after > 0 && datasource::topic::is_windowed_path(datasource::topic::data_topic_path(topic))) {
      constexpr std::int64_t kPageRows = 500;  // the download's page
      const std::int64_t through = std::min(end_ms, now_ms + kPageRows * known_after);
      asked = datasource::topic::page_topic(topic, from_ms,
                                            through < std::numeric_limits<std::int64_t>::max() ? through + 1 : through);
    }
    std::vector<std::string> one{asked};
    auto fetched = co_await unless_stopped_on_pool(over, client.retrieve_historical_data(std::move(one), p.api_key,
                                                                                      p.api_secret));
    if (!fetched) co_return make_error("the run was stopped");
    auto& r = *fetched;
    if (!r) co_return std::unexpected(co_await download_failed(topic, r.error(), send));
    keep_rows(waiting.of(i), asked, std::move(*r), Span{from_ms, end_ms}, w->seen[i]);
    datasource::rows::in_start_order(waiting.of(i));
    // A row sent twice is kept once, on either path; rows of one start that differ are all kept.
    const std::size_t twice = datasource::client::keep_distinct_rows(waiting.of(i), topic);
    w->seen[i].rows -= std::min<std::uint64_t>(w->seen[i].rows, twice);
    warn_unseen(topic, w->seen[i], p);
  }
  if (w->last(0)) QZ_INFO(kTarget, "[Runtime] Successfully retrieved backtest data");
  co_return playable(*w, 0, waiting);
}

// ---- Candles that cannot have traded ---------------------------------------------------------------
//
// A candle reaches neither the trader nor a handler (nor a ring buffer) unless its prices are
// numbers above zero with the open and close within low..high, and its volume is a number at
// or above zero. The first candle of a topic with each fault is named in a WARN; the end of the
// run gives the count of each.

using datasource::rows::CandleFault;
constexpr std::size_t kFaults = 5;  // the faults of `CandleFault` but `Sound`, by their value less one
constexpr std::array<const char*, kFaults> kFaultNames = {
    "a price or volume missing or not a number", "a price at or below zero", "its high below its low",
    "its open or close outside its low..high", "a negative volume"};

// The values a check reads: open, high, low, close, volume.
constexpr std::array<std::string_view, 5> kCandleColumns = {"open", "high", "low", "close", "volume"};

std::optional<double> candle_value(const Row& row, std::size_t i) {
  using datasource::rows::Column;
  static constexpr std::array<Column, 5> kColumns = {Column::Open, Column::High, Column::Low, Column::Close,
                                                     Column::Volume};
  if (row.reading(kColumns[i]) != datasource::rows::Reading::Ok) return std::nullopt;
  const double v = row.value(kColumns[i]);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// What a faulty candle's fault is, in words naming the column and its text.
std::string fault_words(const Row& row, CandleFault fault) {
  auto text = [&](std::size_t i) { return std::string(row.find(kCandleColumns[i]).value_or("")); };
  const auto low = candle_value(row, 2).value_or(0), high = candle_value(row, 1).value_or(0);
  switch (fault) {
    case CandleFault::Unreadable:
      for (std::size_t i = 0; i < kCandleColumns.size(); ++i)
        if (!candle_value(row, i)) {
          auto t = row.find(kCandleColumns[i]);
          return t ? "its " + std::string(kCandleColumns[i]) + " \"" + std::string(*t) + "\" is not a number"
                   : "it has no " + std::string(kCandleColumns[i]);
        }
      break;
    case CandleFault::NotPositive:
      for (std::size_t i = 0; i < 4; ++i)
        if (!(candle_value(row, i).value_or(0) > 0))
          return "its " + std::string(kCandleColumns[i]) + " " + text(i) + " is not above zero";
      break;
    case CandleFault::HighBelowLow:
      return "its high " + text(1) + " lies below its low " + text(2);
    case CandleFault::OutsideRange:
      for (std::size_t i : {std::size_t{0}, std::size_t{3}})
        if (const double v = candle_value(row, i).value_or(0); v < low || v > high)
          return "its " + std::string(kCandleColumns[i]) + " " + text(i) + " lies outside its low..high " + text(2) +
                 ".." + text(1);
      break;
    case CandleFault::NegativeVolume:
      return "its volume " + text(4) + " is negative";
    case CandleFault::Sound:
      break;
  }
  return "it cannot have traded";
}

// The faulty candles skipped per topic and fault.
class CandleFaults {
 public:
  // True when the candle may be replayed; a faulty one is counted (the first of its fault in
  // its topic named in a WARN).
  bool admit(const std::string& topic, const Row& row) {
    const CandleFault fault = row.candle_fault();  // judged when its block was read
    if (fault == CandleFault::Sound) [[likely]]
      return true;
    const std::size_t f = static_cast<std::size_t>(fault) - 1;
    auto& counts = counts_[topic];
    if (counts[f]++ == 0) {
      QZ_WARN(kTarget,
              "Skipping the candle of {} starting {}: {}; the trader and the handlers never see it (later candles of "
              "this topic with {} are skipped without a warning and counted at the end of the run)",
              topic, row.find("start").value_or("?"), fault_words(row, fault), kFaultNames[f]);
    }
    return false;
  }
  // One WARN per topic and fault with the count of candles skipped.
  void report() const {
    for (const auto& [topic, counts] : counts_)
      for (std::size_t f = 0; f < kFaults; ++f)
        if (counts[f])
          QZ_WARN(kTarget, "Skipped {} candle{} of {} with {}", counts[f], counts[f] == 1 ? "" : "s", topic,
                  kFaultNames[f]);
  }

 private:
  std::map<std::string, std::array<std::uint64_t, kFaults>> counts_;
};

std::atomic<std::uint64_t> g_buffer_ids{0};
// How long the replay runs rows before the driving (asyncio) loop gets its turn.
constexpr auto kReplayTurn = std::chrono::milliseconds(2);

struct TopicSlot {
  bool candle = false;
  bool trades = false;  // its candles reach the trader
  std::uint64_t length = 0;
  RowBuffer* buffer = nullptr;
  std::uint64_t buffer_id = 0;
  std::uint64_t pushes = 0;
  entities::CurrencyPair pair;
  std::string key;  // data rows: the topic key handed to the handler
};

// The pair of each candle topic of the list (nothing for a data topic).
std::vector<std::optional<entities::CurrencyPair>> candle_pairs(const ReplayList& list) {
  std::vector<std::optional<entities::CurrencyPair>> pairs(list.topics.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& topic = list.topics[i];
    if (topic.substr(0, topic.find('-')) != "candles") continue;
    if (auto pair = datasource::topic::parse_topic_symbol(topic)) pairs[i] = *pair;
  }
  return pairs;
}

// Which candle topics' candles reach the trader: of the topics of one pair with rows to replay,
// the one of the shortest interval (the first listed of equal ones). A longer candle of the
// same pair covers what the shorter ones traded already: applied again, it would fill resting
// orders on that trading a second time, at prices from before they were placed.
std::vector<bool> trading_topics(const ReplayList& list) {
  const std::size_t n = list.topics.size();
  std::vector<bool> has_rows(n, n == 1 && !list.rows.empty());
  if (n > 1)
    for (auto t : list.topic_of) has_rows[t] = true;
  const auto pairs = candle_pairs(list);
  std::vector<bool> out(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (!pairs[i]) continue;
    out[i] = true;
    for (std::size_t j = 0; j < n && out[i]; ++j) {
      if (j == i || !pairs[j] || !has_rows[j] || !(*pairs[j] == *pairs[i])) continue;
      if (list.lengths[j] < list.lengths[i] || (list.lengths[j] == list.lengths[i] && j < i)) out[i] = false;
    }
  }
  return out;
}

// A row is replayed only if the trader holds a price as late as the moment it becomes known. A
// longer candle of a pair whose trading topic has run out of candles would meet a trader that
// holds no price after the trading topic's last close (the window's last hour closes up to an
// hour after its last minute): such candles are left out of the replay, with one INFO line per
// topic, or, where the trading topic ends before the window's end (its last candle closes by
// then, so its data ran out early and more than the hour in progress is left out), one WARN per
// pair naming them all. A longer candle closing by that last close is replayed as usual. A data
// row is replayed only if it becomes known by the close of the replay's last candle (the latest
// of the trading topics' last closes): a later one, such as the hour in progress at the window's
// end, is left out with one INFO line per topic. A run without a candle to replay has no such
// close and keeps every data row. `w` gives each candle topic's last close over the whole window.
void drop_rows_past_last_close(ReplayList& list, const std::vector<bool>& trades, const Window& w) {
  const std::size_t n = list.topics.size();
  const auto pairs = candle_pairs(list);
  // The moment each trading topic's last sound candle closes, and the topic closing last.
  std::vector<std::optional<std::uint64_t>> last_close(n);
  std::size_t last = n;
  for (std::size_t j = 0; j < std::min(n, w.candle_topics); ++j) {
    if (!trades[j] || !w.closes[j]) continue;
    last_close[j] = w.closes[j];
    if (last == n || *last_close[j] > *last_close[last]) last = j;
  }
  // Per topic, the moment after which its rows are left out, and the trading topic that sets it.
  std::vector<std::optional<std::uint64_t>> until(n);
  std::vector<std::size_t> trading_of(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= w.candle_topics) {
      if (last < n) {
        until[i] = last_close[last];
        trading_of[i] = last;
      }
      continue;
    }
    if (!pairs[i] || trades[i]) continue;
    for (std::size_t j = 0; j < n; ++j)
      if (trades[j] && pairs[j] && *pairs[j] == *pairs[i] && last_close[j]) {
        until[i] = last_close[j];
        trading_of[i] = j;
      }
  }
  std::optional<std::uint64_t> earliest;
  for (const auto& u : until)
    if (u) earliest = std::min(earliest.value_or(*u), *u);
  if (!earliest) return;
  auto moment = [&](std::size_t k) {
    return known_at(list.rows[k].order_start().value_or(0), list.lengths[list.topic(k)]);
  };
  // The list runs in the order its rows become known: only its tail lies past a bound.
  std::size_t kept = list.rows.size();
  while (kept > 0 && moment(kept - 1) > *earliest) --kept;
  std::vector<std::uint64_t> dropped(n, 0);
  for (std::size_t k = kept; k < list.rows.size(); ++k) {
    const auto t = list.topic(k);
    if (until[t] && moment(k) > *until[t]) {
      ++dropped[t];
      continue;
    }
    if (kept != k) {
      list.rows[kept] = std::move(list.rows[k]);
      if (!list.topic_of.empty()) list.topic_of[kept] = list.topic_of[k];
    }
    ++kept;
  }
  list.rows.resize(kept);
  if (!list.topic_of.empty()) list.topic_of.resize(kept);
  auto time_text = [](std::uint64_t ms) {
    return qz_core::utils::time::to_rfc3339(
        strategy::common::DateTime(std::chrono::milliseconds(static_cast<std::int64_t>(ms))));
  };
  const std::int64_t end_ms = millis_of(w.p.end_date);
  // The topics as the user wrote them, without what the configuration added.
  auto named = [&](std::size_t i) { return datasource::topic::written_topic(list.topics[i]); };
  for (std::size_t j = 0; j < n; ++j) {
    if (!trades[j] || !last_close[j]) continue;
    const bool early = end_ms >= 0 && *last_close[j] <= static_cast<std::uint64_t>(end_ms);
    std::string left_out;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < w.candle_topics; ++i) {
      if (trading_of[i] != j || !dropped[i]) continue;
      if (!early) {
        QZ_INFO(kTarget,
                "{} candle{} of {} close{} after {}, the close of the last candle of {}, and {} not replayed: the "
                "simulated trader has no later price of {}/{}",
                dropped[i], dropped[i] == 1 ? "" : "s", named(i), dropped[i] == 1 ? "s" : "",
                time_text(*until[i]), named(j), dropped[i] == 1 ? "is" : "are", pairs[i]->base,
                pairs[i]->quote);
        continue;
      }
      if (!left_out.empty()) left_out += " and ";
      left_out += fmt::format("{} candle{} of {}", dropped[i], dropped[i] == 1 ? "" : "s", named(i));
      total += dropped[i];
    }
    if (early && total)
      QZ_WARN(kTarget,
              "{} ends before the window's end ({}): its last candle closes at {}, so {} closing after it {} not "
              "replayed: the simulated trader has no later price of {}/{}",
              named(j), time_text(static_cast<std::uint64_t>(end_ms)), time_text(*last_close[j]), left_out,
              total == 1 ? "is" : "are", pairs[j]->base, pairs[j]->quote);
  }
  for (std::size_t i = w.candle_topics; i < n; ++i) {
    if (!dropped[i]) continue;
    // A topic none of whose rows is replayed is told as one without a row in the window is.
    if (dropped[i] >= w.seen[i].rows)
      QZ_WARN(kTarget,
              "No row of {} becomes known by {}, the close of the last candle of {}: nothing of it is replayed "
              "({} row{} left out)",
              named(i), time_text(*until[i]), named(trading_of[i]), dropped[i], dropped[i] == 1 ? "" : "s");
    else
      QZ_INFO(kTarget,
              "{} row{} of {} become{} known after {}, the close of the last candle of {}, and {} not replayed: the "
              "simulated trader has no later price",
              dropped[i], dropped[i] == 1 ? "" : "s", named(i), dropped[i] == 1 ? "s" : "",
              time_text(*until[i]), named(trading_of[i]), dropped[i] == 1 ? "is" : "are");
  }
}

// The orders still open when a back-test ends, named in one INFO line.
void log_open_orders(const trader::OrderPools& pools) {
  if (!qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Info)) return;
  namespace num = qz_core::utils::json::number;
  std::string text;
  std::size_t count = 0;
  for (const auto& [symbol, pool] : pools)
    for (const auto& [id, entry] : pool) {
      if (entry.is_filled()) continue;
      const auto& r = entry.associated_order_param;
      text +=
          fmt::format("{}{} ({} {} {} {}", count++ ? ", " : "", id, symbol.to_string(), r.order_type.to_string(),
                      entities::order::to_string(r.side), num::plain(trader::decimal::sub(r.quantity, entry.filled)));
      if (r.order_type.is_stop()) text += " at " + num::plain(r.order_type.trigger_price);
      else if (r.order_type.kind == entities::order::OrderType::Kind::Limit) text += " at " + num::plain(r.price);
      text += ")";
    }
  if (count)
    QZ_INFO(kTarget, "{} order{} still open at the end of the back-test: {}", count, count == 1 ? " is" : "s are",
            text);
}

// The numbers of the rows to replay are parsed on the pool a block ahead of the replay: as the
// replay enters a block of a topic, the topic's next block is parsed there (one task per
// block), so the loop finds its numbers read, and only the blocks being replayed and the next
// of each topic hold them. (A topic's first block in the list is parsed where it is first
// read.) The pool parses only while it has no piece of the window to download: a parse beside
// a download slows the download, which the replay would then wait for (a long window of one
// pair is bound by its download). Meanwhile the blocks are parsed where they are first read,
// on the loop thread.
class ParseAhead {
 public:
  void reset(const ReplayList& list) {
    starts_ = datasource::rows::block_starts(list.rows, list.topic_of);
    next_ = 0;
  }
  // The replay is at row `k` of the list; `pool_free()`: whether the pool has no download in hand.
  template <class PoolFree>
  void at(std::size_t k, PoolFree&& pool_free) {
    if (next_ == starts_.size() || starts_[next_].at > k) return;
    auto& entered = starts_[next_++];
    entered.row = Row();  // the block is the list's to keep from here
    const std::size_t ahead = entered.next_in_lane;
    if (ahead != datasource::rows::kNoBlock && pool_free())
      asio::post(qz_core::utils::runtime::executor(), [row = std::move(starts_[ahead].row)] { row.parse_block(); });
  }

 private:
  std::vector<datasource::rows::BlockStart> starts_;
  std::size_t next_ = 0;
};

asio::awaitable<void> replay(std::shared_ptr<Select> sel, strategy::common::BacktestStrategyParams params,
                             std::shared_ptr<std::map<std::string, RowBuffer>> buffers,
                             std::shared_ptr<handler::RuntimeHandler> handler, request_fn::SendRequest send,
                             Events events, std::shared_ptr<Parts> parts, std::shared_ptr<CandleFaults> faults) {
  auto window = plan_window(params);
  Waiting waiting(*window);
  auto prepared = co_await prepare(window, waiting, send, sel->done);
  if (sel->over()) co_return;
  if (!prepared) {
    sel->finish(Branch::Replay, std::unexpected(std::move(prepared.error())));
    co_return;
  }
  ReplayList list = std::move(*prepared);
  // Cut windows have one candle topic per pair: every candle topic trades, whatever its rows.
  const std::vector<bool> trades = trading_topics(list);
  ParseAhead parse_ahead;
  parse_ahead.reset(list);
  std::size_t piece = 0;
  std::optional<PieceAhead> ahead;
  if (!window->last(piece)) ahead = co_await ask_piece(window, piece + 1, sel->done);

  // One slot per topic: its kind, ring buffer and pair, resolved when its first row comes.
  std::vector<std::optional<TopicSlot>> slots(list.topics.size());
  auto slot_of = [&](std::uint32_t index) -> Expected<TopicSlot*> {
    auto& slot = slots[index];
    if (slot) return &*slot;
    const std::string& topic = list.topics[index];
    TopicSlot s;
    auto dash = topic.find('-');
    s.candle = topic.substr(0, dash) == "candles";
    s.length = list.lengths[index];
    if (s.candle) {
      auto pair = datasource::topic::parse_topic_symbol(topic);
      if (!pair) return std::unexpected(pair.error());
      s.pair = *pair;
      s.key = topic;
      s.trades = trades[index];
    } else {
      s.key = topic_key(topic);
    }
    // Rows go into the buffer of their full topic (data rows too; the handler gets the key).
    auto b = buffers->find(topic);
    if (b == buffers->end()) b = buffers->emplace(topic, RowBuffer(params.data_count)).first;
    s.buffer = &b->second;
    s.buffer_id = ++g_buffer_ids;
    slot.emplace(std::move(s));
    return &*slot;
  };
  // The candle reaches the trader the way the strategy-request task would hand it over. While
  // the task (on this same single-threaded context) holds the strategy and has no request in
  // hand, it is waiting for the next one: the candle is then applied right here, as the task
  // would apply an Update request taken at this moment, without the round trip through the
  // queue. Otherwise it goes through the queue behind the requests already there.
  auto holds = [&] { return parts->local && parts->task && parts->task->holds_strategy; };
  auto direct = [&] { return holds() && send->unanswered() == 0; };
  auto apply_here = [&](const TopicSlot& s, Row& row) {
    try {
      (void)parts->local->apply_candle(entities::Exchange::BybitLinear, s.pair, std::move(row));
    } catch (const std::exception&) {
      // As a request: a failed update is answered, and the replay goes on.
    }
  };
  auto set_now = [&](std::uint64_t moment) {
    parts->local->set_now(strategy::common::DateTime(std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(moment, std::numeric_limits<std::int64_t>::max())))));
  };
  // Every candle that closes at a moment reaches the trader before any handler of that moment
  // runs (the handlers keep their order): so a cancel or an order made in one of them meets the
  // trader with every pair's candle of its moment applied. `moment_end` ends the rows of the
  // moment in hand; `early` says of each of them whether its candle went ahead (or was refused).
  enum class Early : std::uint8_t { No, Applied, Refused };
  std::size_t moment_begin = 0, moment_end = 0;
  // The moment of the row that ended the last moment's rows, read there (the next begins with it).
  std::size_t next_moment_at = 0;
  std::uint64_t next_moment = 0;
  std::vector<Early> early;

  auto cutoff = handler_cutoff();
  // The level filter is read once per replay rather than once per candle.
  const bool debug = qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug);
  // A row may complete without waiting for anything. Before each row, whatever else became
  // ready on this context (a stop, the cancellation of `start`, a trader event, a timer) runs,
  // with what it posts in turn, until nothing new comes; and after a while of rows the driving
  // (asyncio) loop gets its turn.
  LoopContext* ctx = parts->ctx;
  std::uint64_t seen_posts = ~std::uint64_t{0};
  auto turn_began = std::chrono::steady_clock::now();
  std::uint32_t rows_in_turn = 0;
  for (std::size_t k = 0;;) {
    if (k == list.rows.size()) {
      // The next piece: its rows known by now are played next, and the one after it is asked for.
      if (!ahead) break;
      auto rows = co_await take_piece(std::move(*ahead), sel->done);
      ahead.reset();
      if (!rows || sel->over()) co_return;
      if (!*rows) {
        auto failed = co_await download_failed(rows->error().topic, rows->error().error, send);
        sel->finish(Branch::Replay, std::unexpected(std::move(failed)));
        co_return;
      }
      ++piece;
      take_piece_rows(*window, piece, std::move(**rows), waiting);
      if (window->last(piece)) {
        finish_candles(*window);
        QZ_INFO(kTarget, "[Runtime] Successfully retrieved backtest data");
      } else {
        ahead = co_await ask_piece(window, piece + 1, sel->done);
      }
      auto next = playable(*window, piece, waiting);
      if (!next) {
        sel->finish(Branch::Replay, std::unexpected(std::move(next.error())));
        co_return;
      }
      list = std::move(*next);
      parse_ahead.reset(list);
      k = 0;
      moment_begin = moment_end = next_moment_at = 0;
      continue;  // (a piece may bring nothing known yet)
    }
    const std::uint32_t topic_index = list.topic(k);
    const std::size_t at = k;
    parse_ahead.at(k, [&] { return !ahead || ahead->outcome->done->is_set(); });
    Row& row = list.rows[k++];
    if ((++rows_in_turn & 15) == 0 && std::chrono::steady_clock::now() - turn_began > kReplayTurn) {
      ctx->end_drive_soon();
      seen_posts = ~std::uint64_t{0};
      turn_began = std::chrono::steady_clock::now();
      rows_in_turn = 0;
    }
    while (ctx->posts() != seen_posts) {
      const std::uint64_t before = ctx->posts();
      co_await loop_context::yield_to(ctx);
      seen_posts = before + 1;  // everything posted before this yield has run
    }
    if (sel->over()) co_return;
    auto slot = slot_of(topic_index);
    if (!slot) {
      sel->finish(Branch::Replay, std::unexpected(std::move(slot.error())));
      co_return;
    }
    TopicSlot* s = *slot;
    const std::string& topic = list.topics[topic_index];
    if (at >= moment_end && list.topics.size() > 1) {
      // The rows of this row's moment (the merge keeps them together): the candles of the
      // trading topics among them reach the trader now, in their order.
      auto moment_of = [&](std::size_t j) {
        return known_at(list.rows[j].order_start().value_or(0), list.lengths[list.topic(j)]);
      };
      const std::uint64_t moment = at > 0 && at == next_moment_at ? next_moment : moment_of(at);
      moment_begin = at;
      moment_end = at + 1;
      while (moment_end < list.rows.size()) {
        next_moment = moment_of(moment_end);
        if (next_moment != moment) break;
        ++moment_end;
      }
      next_moment_at = moment_end;
      early.assign(moment_end - moment_begin, Early::No);
      for (std::size_t j = at; j < moment_end && moment_end - moment_begin > 1; ++j) {
        auto other = slot_of(list.topic(j));
        if (!other) {
          sel->finish(Branch::Replay, std::unexpected(std::move(other.error())));
          co_return;
        }
        TopicSlot* o = *other;
        if (!o->candle || !o->trades) continue;
        Row& candle = list.rows[j];
        if (!faults->admit(list.topics[list.topic(j)], candle)) {
          early[j - moment_begin] = Early::Refused;
          candle = Row();
          continue;
        }
        early[j - moment_begin] = Early::Applied;
        if (holds()) set_now(moment);
        o->buffer->push(candle);
        if (direct()) {
          apply_here(*o, candle);
        } else {
          auto update = request::strategy_update(send, candle.to_map(), entities::Exchange::BybitLinear, o->pair);
          auto up = co_await std::move(update);
          if (sel->over()) co_return;
          if (!up) {
            sel->finish(Branch::Replay, std::unexpected(std::move(up.error())));
            co_return;
          }
        }
        candle = Row();
      }
    }
    const Early went = at >= moment_begin && at < moment_end ? early[at - moment_begin] : Early::No;
    if (went == Early::Refused) continue;
    if (s->candle && went == Early::No && !faults->admit(topic, row)) {
      row = Row();
      continue;
    }
    // The row's moment: what is placed or filled from here until the next row is stamped with it.
    if (went == Early::No && holds()) {
      auto start = row.start();  // read with its block; the merge saw a sound start
      set_now(known_at(start && *start ? static_cast<std::uint64_t>(**start) : 0, s->length));
    }
    handler::TimedResult r;
    if (s->candle) {
      if (went == Early::No) s->buffer->push(row);
      handler::DataMap data{s->key, s->buffer, s->buffer_id, ++s->pushes};
      if (!s->trades || went == Early::Applied) {
        // Another topic of the pair brings its trading to the trader, or the candle went ahead.
      } else if (direct()) {
        apply_here(*s, row);
      } else {
        auto update = request::strategy_update(send, row.to_map(), entities::Exchange::BybitLinear, s->pair);
        auto up = co_await std::move(update);
        if (sel->over()) co_return;
        if (!up) {
          sel->finish(Branch::Replay, std::unexpected(std::move(up.error())));
          co_return;
        }
      }
      row = Row();
      if (debug) QZ_DEBUG(kTarget, "[Runtime] Received candle changes. Updated market state");
      // What the candle filled reaches its handlers before the candle's own handler.
      if (!quiet(events)) {
        auto delivery = deliver_events(*sel, events, *handler, send);
        if (!co_await std::move(delivery)) co_return;
      }
      auto call = handler->on_candle_closed(send, topic, s->pair, data, cutoff);
      if (call.done) {
        r = std::move(*call.done);
      } else {
        auto rest = std::move(call.rest);
        r = co_await std::move(rest);
      }
    } else {
      s->buffer->push(std::move(row));
      handler::DataMap data{s->key, s->buffer, s->buffer_id, ++s->pushes};
      auto call = handler->on_datasource_interval(send, s->key, data, cutoff);
      auto finished = handler::finish(std::move(call));
      r = co_await std::move(finished);
    }
    if (sel->over()) co_return;
    if (r.timed_out) QZ_WARN(kTarget, "datasource interval callback timed out!");
    // What the handler's requests caused reaches its handlers before the next row.
    if (!quiet(events)) {
      auto delivery = deliver_events(*sel, events, *handler, send);
      if (!co_await std::move(delivery)) co_return;
    }
  }
  auto last_delivery = deliver_events(*sel, events, *handler, send);
  if (!co_await std::move(last_delivery)) co_return;

  auto complete_call = handler::finish(handler->on_backtest_complete(send));
  auto complete = co_await std::move(complete_call);
  if (sel->over()) co_return;
  if (!complete.result) {
    sel->finish(Branch::Replay, std::unexpected(std::move(complete.result.error())));
    co_return;
  }
  if (holds()) log_open_orders(parts->local->order_pools());
  request::StrategyRequest result_request = request::StrategyRequest::WriteBacktestResult{request::new_request_id()};
  auto result_call = (*send)(std::move(result_request));
  auto res = co_await std::move(result_call);
  if (sel->over()) co_return;
  if (!res) {
    sel->finish(Branch::Replay, std::unexpected(std::move(res.error())));
    co_return;
  }
  auto* wr = std::get_if<request::StrategyResponse::WriteBacktestResult>(&res->value);
  if (!wr) {
    sel->finish(Branch::Replay, make_error("unexpected response to WriteBacktestResult"));
    co_return;
  }
  if (!wr->result) {
    sel->finish(Branch::Replay, make_error(wr->result.error()));
    co_return;
  }
  sel->finish(Branch::Replay, std::move(*wr->result));
}

}  // namespace

// ---- The run start ------------------------------------------------------------------------------------

void Runtime::stop() {
  if (!stop_) return;
  auto stopping = stop_;  // (setting it may end the run, which lets go of it)
  stopping->set();
}

asio::awaitable<Expected<Performance>> Runtime::start() {
  auto mode = config_.runtime_mode();
  started_ = true;
  interrupted_ = false;
  QZ_INFO(kTarget, "Starting {} Runtime...", models::mode_name(mode));
  // However the run ends, it reports how often each handler failed.
  handler_->run_started();
  struct Report {
    std::shared_ptr<handler::RuntimeHandler> handler;
    ~Report() { handler->run_ended(); }
  } report{handler_};
  auto w = std::make_shared<Watch>();
  w->ctx = ctx_;
  w->hook();
  stop_ = w->loop_stop;
  struct End {
    std::shared_ptr<Watch> w;
    std::shared_ptr<Event>* stop;
    ~End() {
      stop->reset();
      w->ended->set();
      w->unhook();
    }
  } end{w, &stop_};
  // Once the run is over, its trader's streams stop and it places no more orders (a handle the
  // strategy kept would otherwise place orders whose fills nobody reports).
  struct StopTrader {
    std::function<void()> stop;
    ~StopTrader() {
      if (stop) stop();
    }
  } stop_trader{parts_->stop_trader};
  asio::co_spawn(ctx_->executor(), sigint_task(w, parts_), asio::detached);
  asio::co_spawn(ctx_->executor(), heartbeat_task(w), asio::detached);

  auto* bt = std::get_if<BacktestConfig>(&config_.mode);
  // A live run takes its receivers before `on_init`: the updates and fills of orders placed
  // there wait in them until the live loop hands them on.
  std::optional<live::LiveRun> live_run;
  if (!bt) {
    live_run.emplace();
    live_run->order_updates = parts_->order_update_rx.subscribe();
    live_run->trades = parts_->trade_rx.subscribe();
    live_run->active_orders = parts_->active_order_rx.subscribe();
  }

  // A stop while `on_init` or the history download is awaited ends the run at once, as it
  // would at the start of the loop.
  // A stop by Ctrl-C is noted for the caller, who tells Python.
  auto shut_down = [this, bt, w] {
    if (bt) QZ_WARN(kTarget, "Shutting down runtime...");
    else QZ_INFO(kTarget, "Shutting down runtime...");
    interrupted_ = w->sigint->is_set();
    return Performance::placeholder();
  };
  auto init_call = unless_stopped(w->loop_stop, handler::finish(handler_->on_init(send_)));
  auto init = co_await std::move(init_call);
  if (!init) co_return shut_down();
  if (!init->result) co_return std::unexpected(std::move(init->result.error()));

  if (!bt) {
    live::LiveRun run = std::move(*live_run);
    run.ctx = ctx_;
    if (const auto* l = std::get_if<LiveConfig>(&config_.mode)) run.params = l->params;
    else if (const auto* t = std::get_if<LiveTestnetConfig>(&config_.mode)) run.params = t->params;
    else if (const auto* paper = std::get_if<PaperConfig>(&config_.mode)) run.params = paper->params;
    run.is_live = !std::holds_alternative<PaperConfig>(config_.mode);
    run.handler = handler_;
    run.send = send_;
    run.stop = w->loop_stop;
    auto running = live::run(std::move(run));
    co_return co_await std::move(running);
  }
  auto params = bt->params;

  auto buffers = std::make_shared<std::map<std::string, RowBuffer>>();
  for (const auto& t : params.candle_topics) buffers->insert_or_assign(t, RowBuffer(params.data_count));
  for (const auto& t : params.datasource_topics) buffers->insert_or_assign(t, RowBuffer(params.data_count));

  // The faulty candles of the history and the replay, counted at the end of the run.
  auto faults = std::make_shared<CandleFaults>();
  struct ReportFaults {
    std::shared_ptr<CandleFaults> faults;
    ~ReportFaults() { faults->report(); }
  } report_faults{faults};

  // The history of each candle topic: its candles that had closed when the window begins. The
  // replay goes on from the candle after the last of them.
  datasource::client::DataSourceClient client;
  for (const auto& topic : params.candle_topics) {
    std::vector<std::string> one{topic};
    const strategy::common::DateTime boundary{std::chrono::milliseconds(history_boundary(params, topic))};
    auto download = client.retrieve_historical_candles(std::move(one), params.data_count, boundary, params.api_key,
                                                       params.api_secret);
    auto fetched = co_await unless_stopped_on_pool(w->loop_stop, std::move(download));
    if (!fetched) co_return shut_down();
    auto& history = *fetched;
    if (!history) {
      Error failure = backtest_download_failure(topic, history.error());
      QZ_ERROR_RETURNED(kTarget, "Failed to fetch historical candles: {}", failure.display());
      auto stop = request::shutdown(send_);
      (void)co_await std::move(stop);
      co_return std::unexpected(std::move(failure));
    }
    for (auto& [name, rows] : *history) {
      auto it = buffers->find(name);
      if (it == buffers->end()) continue;
      for (auto& row : rows)
        if (faults->admit(name, row)) it->second.push(std::move(row));
    }
  }
  QZ_INFO(kTarget, "[Runtime] Inserted retrieved requested data count");

  auto sel = std::make_shared<Select>();
  sel->stop = w->loop_stop;
  // However `start` ends (also when its awaitable is cancelled), the replay ends with it.
  struct EndSelect {
    std::shared_ptr<Select> sel;
    ~EndSelect() { sel->finish(Branch::Stop, Performance::placeholder()); }
  } end_select{sel};

  // Fresh receivers see only what is published from now on: the count of published events is
  // read after they exist, and anything stamped before it is dropped.
  Events events{
      {parts_->order_update_rx.subscribe(), Branch::OrderUpdates, "Received order update: ",
       "Channel for order updates from exchange had been closed unexpectedly: ", "on_order_update"},
      {parts_->trade_rx.subscribe(), Branch::Trades, "Received trade ",
       "Channel for trades from exchange has been closed unexpectedly: ", "on_trade"},
      {parts_->active_order_rx.subscribe(), Branch::ActiveOrders, "Received active orders: ",
       "Active order interval channel from exchange has been closed unexpectedly: ", "on_active_order_interval"},
      parts_->published,
      0,
      parts_->snapshots,
      0};
  events.next = events.published->issued();
  if (events.snapshots) events.snapshots_delivered = events.snapshots->load();
  asio::co_spawn(ctx_->executor(), replay(sel, params, buffers, handler_, send_, std::move(events), parts_, faults),
                 asio::detached);

  // The stop signal is the first branch: it wins whenever it is given.
  {
    using namespace asio::experimental::awaitable_operators;
    auto replay_done = sel->done->wait();
    auto stopped = w->loop_stop->wait();
    (void)co_await (std::move(replay_done) || std::move(stopped));
  }
  if (w->loop_stop->is_set()) sel->finish(Branch::Stop, Performance::placeholder());
  if (sel->branch == Branch::Stop) co_return shut_down();
  if (sel->branch == Branch::Replay) {
    auto stop = request::shutdown(send_);
    (void)co_await std::move(stop);
  }
  co_return std::move(sel->result);
}

}  // namespace maranthex::runtime::engine
