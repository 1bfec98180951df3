// The engine of one run: construction (back-test), the run start with its watcher tasks, the
// history load, the back-test data preparation and the replay with the delivery of the trader's
// events.
//
// Everything here runs on the run's LoopContext (see loop_context.hpp); downloads and the
// construction of the trader run on the shared pool and come back.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "maranthex/src/runtime/config.hpp"
#include "maranthex/src/runtime/handler.hpp"
#include "maranthex/src/runtime/loop_context.hpp"
#include "maranthex/src/runtime/request.hpp"
#include "maranthex/src/runtime/request_fn.hpp"
#include "maranthex/src/trader/local_trader.hpp"
#include "maranthex/src/trader/performance.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/sync/event.hpp"

namespace maranthex::runtime::engine {

inline constexpr const char* kTarget = "maranthex::runtime";

using qz_core::utils::Expected;
using statistics::Performance;
using Row = ring_buffer::Row;

// The cut-off of on_candle_closed and on_datasource_interval calls (60 seconds unless a test
// shortens it).
std::chrono::nanoseconds handler_cutoff();
void set_handler_cutoff(std::chrono::nanoseconds cutoff);
// The back-test window is downloaded and played in pieces of this many candles of its shortest
// interval (32,000 unless a test makes them smaller).
void set_window_piece(std::uint64_t candles);


// The checks that make the configuration conversion refuse what a run cannot use: a back-test
// window that ends before it starts, a candle topic whose interval does not parse, a data topic
// whose interval is no code of the data service or whose "interval" key is written in another
// case. Each names the topic as the user wrote it.
Expected<void> check_config(const RuntimeConfig& config);

// The key of a live topic: the text without its last "|"-separated part.
std::string topic_key(const std::string& topic);

// The error that ends a run whose download of `topic` from the data service failed with `e`,
// of the class of what it carries (the service unreachable or down, a rate limit, refused
// credentials, a reply that does not read; a topic the service does not serve, 404, a refused
// configuration; another error body, an exchange error of no kind). Its text names the topic
// ("The data service refused the history of <topic>: ...", "The history of <topic> could not be
// had from the data service: ...") and gives the service's text, the reply's status and the host
// (not the error body's debug form).
qz_core::utils::Error download_failure(const std::string& topic, const qz_core::utils::Error& e);

// Number of candles asked for the window [start_ms, end_ms] of intervals of `interval_ms`:
// ceil((end - start) / interval) saturated to 64 bits, plus one; at least 1.
std::uint64_t candle_count(std::int64_t start_ms, std::int64_t end_ms, double interval_ms);

// The start of a candle topic's last candle that had closed when the back-test window begins
// (a candle closes one interval after it starts): the window's start less one interval, in
// whole seconds as the service is asked. The topic's history is the `data_count` candles up to
// it; its replay goes on from the candle after it.
std::int64_t history_boundary(const strategy::common::BacktestStrategyParams& params, const std::string& topic);

// The moment a row becomes known: its start plus `length_ms` (a candle's interval: it closes
// then; a data row covering a stated length; 0 for a row known at its start), held at 2^64 - 1.
inline std::uint64_t known_at(std::uint64_t start, std::uint64_t length_ms) {
  constexpr auto kLast = std::numeric_limits<std::uint64_t>::max();
  return start > kLast - length_ms ? kLast : start + length_ms;
}

// The rows of one topic for the merge, with the length its rows cover.
struct ReplayTopic {
  std::string topic;
  std::vector<Row> rows;
  std::uint64_t length_ms = 0;
};

// The rows of the replay in the order they became known, and the topic of each: its index in
// `topics` (with one topic the list of indices stays empty: the rows need no more room than
// their handles).
struct ReplayList {
  std::vector<std::string> topics;
  std::vector<std::uint64_t> lengths;  // per topic
  std::vector<Row> rows;
  std::vector<std::uint32_t> topic_of;
  std::uint32_t topic(std::size_t i) const { return topic_of.empty() ? 0 : topic_of[i]; }
};
// Merges the rows of the topics (in the given order) into one list ordered by the moment each
// became known (`known_at`: the numeric value of "start" plus its topic's length), stable:
// equal moments put the shorter length first, then keep the gathering order (the topics as
// given, each topic's rows as given). Fails for a row without "start" ("Start time not present
// in data.") or with one that is not an unsigned decimal integer ("Received NaN time in data").
Expected<ReplayList> merge_rows(std::vector<ReplayTopic> topics);

namespace detail {
// True when `done` is set before `stop` is (or both are).
boost::asio::awaitable<bool> done_first(std::shared_ptr<qz_core::utils::sync::event::Event> done,
                                        std::shared_ptr<qz_core::utils::sync::event::Event> stop);

// The outcome of work spawned apart, kept for the coroutine that awaits it.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  std::shared_ptr<qz_core::utils::sync::event::Event> done = qz_core::utils::sync::event::Event::make();

  void set(std::exception_ptr e, T v) {
    if (e) error = e;
    else value.emplace(std::move(v));
    done->set();
  }
  std::optional<T> take() {
    if (error) std::rethrow_exception(error);
    return std::move(value);
  }
};
}  // namespace detail

// Awaits `work` unless `stop` is set first: then nothing, and the work goes on by itself with
// its outcome dropped (a handler's coroutine runs to its end; downloads use
// `unless_stopped_on_pool`, which cancels them).
// So a Ctrl-C ends a run whatever the run waits for.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_stopped(std::shared_ptr<qz_core::utils::sync::event::Event> stop,
                                                        boost::asio::awaitable<T> work) {
  auto st = std::make_shared<detail::Outcome<T>>();
  auto ex = co_await boost::asio::this_coro::executor;
  // Work stopped before it is awaited still runs (a handler whose coroutine has begun, the stop
  // given from within it, runs to its end).
  boost::asio::co_spawn(ex, std::move(work), [st](std::exception_ptr e, T v) { st->set(e, std::move(v)); });
  if (stop->is_set()) co_return std::nullopt;
  if (!co_await detail::done_first(st->done, std::move(stop))) co_return std::nullopt;
  co_return st->take();
}

// Runs `work` on a strand of the shared pool unless `stop` is set first: then nothing is
// returned at once, and the work is cancelled (a download drops the request in flight and ends)
// with its outcome dropped. Used for downloads, which end cleanly when cancelled; a stopped run
// leaves nothing fetching behind it.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_stopped_on_pool(
    std::shared_ptr<qz_core::utils::sync::event::Event> stop, boost::asio::awaitable<T> work) {
  if (stop->is_set()) co_return std::nullopt;
  // `finished` and `signal` are touched on the strand only, where the work runs: a cancellation
  // reaches the work only while it has not handed over its outcome.
  struct State : detail::Outcome<T> {
    boost::asio::cancellation_signal signal;
    bool finished = false;
  };
  auto st = std::make_shared<State>();
  auto ex = co_await boost::asio::this_coro::executor;
  auto strand = boost::asio::make_strand(qz_core::utils::runtime::executor());
  boost::asio::co_spawn(strand, std::move(work),
                        boost::asio::bind_cancellation_slot(st->signal.slot(), [st, ex](std::exception_ptr e, T v) {
                          st->finished = true;
                          boost::asio::post(ex, [st, e, v = std::move(v)]() mutable { st->set(e, std::move(v)); });
                        }));
  // Left here (a stop, or the caller itself cancelled or gone): the work is cancelled.
  struct Leave {
    std::shared_ptr<State> st;
    decltype(strand) on;
    bool armed = true;
    ~Leave() {
      if (!armed) return;
      boost::asio::dispatch(on, [st = std::move(st)] {
        if (!st->finished) st->signal.emit(boost::asio::cancellation_type::terminal);
      });
    }
  } leave{st, strand};
  if (!co_await detail::done_first(st->done, std::move(stop))) co_return std::nullopt;
  leave.armed = false;
  co_return st->take();
}

// The run's own state shared with its tasks.
struct Parts;

class Runtime {
 public:
  // Builds the run on `ctx` (the caller runs on it).
  static boost::asio::awaitable<Expected<std::unique_ptr<Runtime>>> create(
      RuntimeConfig config, std::shared_ptr<handler::RuntimeHandler> handler, loop_context::LoopContext* ctx);

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the run to its end: the back-test's performance record, an empty one when stopped by
  // SIGINT, the shutdown broadcast or `stop`, or the run's error.
  boost::asio::awaitable<Expected<Performance>> start();
  // Stops the run under way as SIGINT does, without counting as one (`interrupted` stays false):
  // what the run waits for ends at once (a handler's coroutine runs on by itself). Call on the
  // run's context thread at any moment, also from a handler the run is calling; nothing without
  // a run under way.
  void stop();
  // Whether `start` has been called on this run (a back-test's trader and strategy are then
  // spent), and whether the last one was stopped by SIGINT.
  bool started() const { return started_; }
  bool interrupted() const { return interrupted_; }

  std::shared_ptr<handler::RuntimeHandler> handler_ptr() const { return handler_; }
  const request_fn::SendRequest& send_strategy_request() const { return send_; }
  const RuntimeConfig& config() const { return config_; }

 private:
  Runtime() = default;

  RuntimeConfig config_;
  std::shared_ptr<handler::RuntimeHandler> handler_;
  request_fn::SendRequest send_;
  // The run's own end of the request channel, never read: a request that finds the task stopped
  // while the run is there fails without the WARN of a request with nowhere to go.
  std::shared_ptr<const void> unread_requests_;
  loop_context::LoopContext* ctx_ = nullptr;
  std::shared_ptr<Parts> parts_;
  bool started_ = false;
  bool interrupted_ = false;
  // The stop signal of the run under way (none between runs).
  std::shared_ptr<qz_core::utils::sync::event::Event> stop_;
};

}  // namespace maranthex::runtime::engine
