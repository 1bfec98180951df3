// maranthex.runtime: the classes Runtime, DataSourceResult and StrategyTrader, and the
// wrappers that call the strategy object's handlers.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <unordered_map>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bindings/python/src/bridge.hpp"
#include "bindings/python/src/describe.hpp"
#include "bindings/python/src/errors.hpp"
#include "bindings/python/src/models_common.hpp"
#include "bindings/python/src/modules.hpp"
#include "bindings/python/src/runtime_py.hpp"
#include "bindings/python/src/runtime_rows.hpp"
#include "maranthex/src/models/convert_enums.hpp"
#include "maranthex/src/models/convert_order.hpp"
#include "maranthex/src/models/convert_unified.hpp"
#include "maranthex/src/models/from_trader.hpp"
#include "maranthex/src/models/records.hpp"
#include "maranthex/src/models/runtime_config.hpp"
#include "maranthex/src/runtime/config.hpp"
#include "maranthex/src/runtime/engine.hpp"
#include "maranthex/src/runtime/handler.hpp"
#include "maranthex/src/runtime/log_err.hpp"
#include "qz-core/src/utils/log_returned.hpp"
#include "maranthex/src/runtime/loop_context.hpp"
#include "maranthex/src/runtime/request_fn.hpp"
#include "qz-core/src/utils/log.hpp"

namespace maranthex_py {

namespace {

namespace nb = nanobind;
namespace asio = boost::asio;
namespace mm = maranthex::models;
namespace eng = maranthex::runtime::engine;
namespace rf = maranthex::runtime::request_fn;
namespace hd = maranthex::runtime::handler;
namespace ent = qz_core::domain::exchanges::entities;
using bridge::PyResult;
using maranthex::runtime::loop_context::LoopContext;
using models_py::arg;
using models_py::to_py;

constexpr const char* kTarget = "maranthex::runtime";
constexpr const char* kNotConnected = "Runtime is not connected: await Runtime.connect() before this call";
constexpr const char* kWouldBlock = "operation would block";
constexpr const char* kConnectWhileRunning =
    "Failed to connect, a run is under way: Runtime.connect() replaces the strategy and the configuration "
    "only once the run has ended";

void log_error_text(const std::string& text) {
  if (qz_core::utils::log::enabled(maranthex::runtime::log_err::kTarget, qz_core::utils::log::Level::Error))
    maranthex::runtime::log_err::log_error_text(text);
}

// The record of an error the call raises next ("Exception: " and its text).
void log_raised(const std::string& text) {
  qz_core::utils::log::Returned returned;
  log_error_text("Exception: " + text);
}

// The Python exception behind a handler's failure, carried with the error to where the run's
// failure is raised (as its __cause__). Released only with the GIL held, as every error of a
// run is (on the loop's thread); elsewhere, at exit, it is left.
struct PyCause {
  std::shared_ptr<PyObject> exception;
};

qz_core::utils::Error handler_error(std::string text, nb::handle exception) {
  if (!exception.is_valid()) return qz_core::utils::Error(std::move(text));
  PyObject* held = Py_NewRef(exception.ptr());
  return qz_core::utils::Error(std::move(text), PyCause{std::shared_ptr<PyObject>(held, [](PyObject* o) {
                                 if (Py_IsInitialized() && PyGILState_Check()) Py_DECREF(o);
                               })});
}

// The exception a failed run raises: its class (by its cause) with the Python exception of a
// failed handler, if any, as its __cause__ (whose traceback shows where the strategy failed).
nb::object run_failure(const std::string& text, const qz_core::utils::Error& error) {
  nb::object exception = errors_py::exception(text, &error);
  if (const auto* cause = error.payload_as<PyCause>())
    PyException_SetCause(exception.ptr(), Py_NewRef(cause->exception.get()));
  return exception;
}

// ---- Records -----------------------------------------------------------------------------------

struct StrategyTrader {
  std::shared_ptr<const mm::RuntimeConfig> config;
  rf::SendRequest send;
  LoopContext* ctx = nullptr;
};

struct DataSourceResult {
  std::optional<std::map<mm::Interval, std::vector<mm::Candle>>> candles;
};

// The run lock: only ever try-locked, on the run's own context.
// A live run never ends by itself, so while it runs `set_param` still reaches the strategy
// (one call at a time); during a back-test `start` holds the lock for the whole run.
struct RunLock {
  bool held = false;
  bool live_running = false;
  bool setting = false;
  std::unique_ptr<eng::Runtime> engine;
};

// Contexts of Runtime objects that are gone, for reuse: a context lives as long as the process
// (work on the shared pool may still hold its executor), so it is recycled rather than made
// anew for every Runtime. Work an old run left on it just finishes there.
std::mutex g_free_mutex;
std::vector<LoopContext*>& free_contexts() {
  static auto* v = new std::vector<LoopContext*>();
  return *v;
}
// The process that made each context, named by the forks counted when it was made (touched
// with the GIL held, like the list above).
std::unordered_map<LoopContext*, std::uint64_t>& made_in() {
  static auto* m = new std::unordered_map<LoopContext*, std::uint64_t>();
  return *m;
}

// The forks that led to this process: each child counts its own fork as it begins
// (`pthread_atfork` sees every fork, Python's and any library's). Reading the count costs no
// system call, as `getpid` would on every awaited call.
std::atomic<std::uint64_t> g_forks{0};

void count_fork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

// Sets the count going, before the first context is made.
void count_forks() {
  static const bool counting = pthread_atfork(nullptr, nullptr, &count_fork) == 0;
  (void)counting;
}

}  // namespace

LoopContext* take_context() {
  std::lock_guard lock(g_free_mutex);
  auto& v = free_contexts();
  // A context of the parent of a forked process (its wake-up eventfd is the parent's too) is
  // never used here.
  std::erase_if(v, [](LoopContext* c) { return !context_of_this_process(c); });
  if (v.empty()) {
    count_forks();
    LoopContext* c = LoopContext::create();
    made_in()[c] = g_forks.load(std::memory_order_relaxed);
    return c;
  }
  LoopContext* c = v.back();
  v.pop_back();
  return c;
}

void release_context(LoopContext* ctx) {
  std::lock_guard lock(g_free_mutex);
  free_contexts().push_back(ctx);
}

std::uint64_t forks_counted() { return g_forks.load(std::memory_order_relaxed); }

bool context_of_this_process(LoopContext* ctx) {
  const std::uint64_t forks = g_forks.load(std::memory_order_relaxed);
  if (forks == 0) return true;  // no fork yet: every context is this process's
  auto it = made_in().find(ctx);
  return it == made_in().end() || it->second == forks;
}

namespace {

struct Cell {
  LoopContext* ctx = nullptr;
  std::shared_ptr<RunLock> run;
  // `connect` calls in the order made, and the one whose run the cell holds: of connects that
  // overlap, the one called last decides, whichever build ends first.
  std::uint64_t connects = 0;
  std::uint64_t connected = 0;
  ~Cell() {
    run.reset();
    release_context(ctx);
  }
};

struct PyRuntime {
  std::shared_ptr<Cell> cell;
};

// Whether the cell's run is under way (a start holds its lock).
bool running(const Cell& cell) { return cell.run && cell.run->held; }

// The outcome of `body` once every record logged so far has been handed to Python's logging:
// what a run logged (also from the pool's threads) is in the caller's handlers when its await
// returns or raises.
asio::awaitable<PyResult> with_records(asio::awaitable<PyResult> body) {
  PyResult result = co_await std::move(body);
  flush_log_bridge();
  co_return result;
}


// The monotonic clock `steady_clock` reads, at the resolution of the kernel's tick (a few
// milliseconds at most behind it): a handler's cut-off of seconds needs no finer reading, and
// this one costs a fraction of a precise one on the path of every candle.
std::chrono::steady_clock::time_point coarse_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

nb::object str_of(const std::string& s) { return nb::steal(PyUnicode_FromStringAndSize(s.data(), (Py_ssize_t)s.size())); }

PyObject* interned(const char* s) {
  PyObject* o = PyUnicode_InternFromString(s);
  return o;  // kept for the life of the process
}

// ---- The handler wrappers ------------------------------------------------------------------------

class PyHandler final : public hd::RuntimeHandler {
 public:
  PyHandler(nb::object strategy, std::shared_ptr<const mm::RuntimeConfig> config, LoopContext* ctx)
      : strategy_(std::move(strategy)), config_(std::move(config)), ctx_(ctx) {}
  ~PyHandler() override {
    // Dropped without the GIL only at process exit: leak the references then.
    if (!Py_IsInitialized() || !PyGILState_Check()) {
      strategy_.release();
      trader_.release();
      for (auto& [text, o] : topics_) o.release();
      for (auto& [text, o] : recent_topics_) o.release();
      for (auto& [id, b] : buffers_) {
        b.topic_str.release();
        b.symbol.release();
      }
    }
  }

  void run_started() override { failures_->reset(); }
  void run_ended() override {
    failures_->report(kTarget);
    // Nothing handed out is held past the run (the trader holds the run's request function).
    if (Py_IsInitialized() && PyGILState_Check()) {
      trader_ = nb::object();
      for (auto& [id, b] : buffers_) b.symbol = nb::object();
    }
  }

  hd::Call on_init(const rf::SendRequest& send) override {
    static PyObject* name = interned("on_init");
    return call(name, "on_init", {}, &send, {});
  }
  hd::Call on_order_update(const rf::SendRequest& send, hd::UnifiedOrderUpdate update) override {
    static PyObject* name = interned("on_order_update");
    // An update holding a value the Python data model has no class for is logged and skipped.
    auto converted = mm::order_update_from(std::move(update));
    if (!converted) {
      QZ_WARN(mm::kConvertTarget, "Skipping order update: {}", converted.error());
      return hd::Call{hd::TimedResult{}};
    }
    nb::object args[] = {to_py(std::move(*converted))};
    return call(name, "on_order_update", {}, &send, args);
  }
  hd::Call on_backtest_complete(const rf::SendRequest& send) override {
    static PyObject* name = interned("on_backtest_complete");
    return call(name, "on_backtest_complete", {}, &send, {});
  }
  hd::Call on_trade(const rf::SendRequest& send, const maranthex::trader::Trade& trade) override {
    static PyObject* name = interned("on_trade");
    nb::object args[] = {to_py(mm::opened_trade_from(trade))};
    return call(name, "on_trade", {}, &send, args);
  }
  hd::Call on_market_update(const rf::SendRequest& send, mm::FloatWithTime a, mm::FloatWithTime b) override {
    static PyObject* name = interned("on_market_update");
    nb::object args[] = {to_py(a), to_py(b)};
    return call(name, "on_market_update", {}, &send, args);
  }
  hd::Call on_active_order_interval(const rf::SendRequest& send,
                                    std::vector<maranthex::trader::ActiveOrder> orders) override {
    static PyObject* name = interned("on_active_order_interval");
    nb::list list;
    for (const auto& o : orders) list.append(to_py(mm::active_order_from(o)));
    nb::object args[] = {std::move(list)};
    return call(name, "on_active_order_interval", {}, &send, args);
  }
  hd::Call on_datasource_interval(const rf::SendRequest& send, const std::string& topic, const hd::DataMap& data,
                                  Cutoff cutoff) override {
    static PyObject* name = interned("on_datasource_interval");
    PerBuffer& b = per_buffer(data.buffer_id);
    nb::object key = topic_of(b, topic);
    nb::object args[] = {key, rows_py::data_map(data, b.mirror, key)};
    return call(name, "on_datasource_interval", cutoff, &send, args);
  }
  hd::Call on_candle_closed(const rf::SendRequest& send, const std::string& topic, const hd::CurrencyPair& symbol,
                            const hd::DataMap& data, Cutoff cutoff) override {
    static PyObject* name = interned("on_candle_closed");
    PerBuffer& b = per_buffer(data.buffer_id);
    nb::object key = topic_of(b, topic);
    nb::object args[] = {key, symbol_of(b, symbol),
                         rows_py::data_map(data, b.mirror, data.key == topic ? key : topic_str(data.key))};
    return call(name, "on_candle_closed", cutoff, &send, args);
  }
  hd::Call set_param(const std::string& identifier, const std::string& value) override {
    static PyObject* name = interned("set_param");
    nb::object args[] = {str_of(identifier), str_of(value)};
    return call(name, "set_param", {}, nullptr, args);
  }

 private:
  using Tally = std::shared_ptr<hd::FailureTally>;

  // Calls the method with (StrategyTrader, *args) (or *args alone without `send`) and takes the
  // first step of what it returns; the rest, if any, is awaited by the caller. `handler` is the
  // method's name as the log lines and error texts show it.
  hd::Call call(PyObject* name, const char* handler, Cutoff cutoff, const rf::SendRequest* send,
                std::span<nb::object> args) {
    nb::object coro;
    {
      PyObject* argv[8];
      std::size_t argc = 0;
      argv[argc++] = strategy_.ptr();
      nb::object trader;
      if (send) {
        trader = trader_for(*send);
        argv[argc++] = trader.ptr();
      }
      for (auto& a : args) argv[argc++] = a.ptr();
      PyObject* r = PyObject_VectorcallMethod(name, argv, argc, nullptr);
      if (!r) {
        // No such method, or the call raised before returning: the bare Python error.
        nb::python_error e;
        std::string text = bridge::error_text(e.value());
        report(*failures_, handler, text, e.value());
        return hd::Call{hd::TimedResult{std::unexpected(handler_error(std::move(text), e.value()))}};
      }
      coro = nb::steal(r);
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (cutoff) deadline = coarse_now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*cutoff);
    // Most coroutines finish in their first step: then no native coroutine is made.
    auto first = bridge::start_python(std::move(coro));
    if (first.done) return hd::Call{outcome(*failures_, handler, std::move(first.outcome))};
    return hd::Call{std::nullopt, rest(failures_, handler, std::move(first), deadline)};
  }

  asio::awaitable<hd::TimedResult> rest(Tally failures, const char* handler, bridge::FirstStep first,
                                        std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto out = co_await bridge::resume_python(ctx_, std::move(first), deadline);
    co_return outcome(*failures, handler, std::move(out));
  }

  static hd::TimedResult outcome(hd::FailureTally& failures, const char* handler, bridge::CallOutcome out) {
    if (out.ok) return hd::TimedResult{};
    if (out.timed_out) return hd::TimedResult{qz_core::utils::make_error("timed out"), true};
    // The caller stopped waiting (the run was stopped): the coroutine finishes on its own and
    // nothing failed, so nothing is logged; a coroutine interrupted at the loop's end (its task
    // cancelled) is no failure either.
    if (out.abandoned) {
      if (!out.error.empty()) QZ_DEBUG(kTarget, "{} was interrupted: {}", handler, out.error);
      return hd::TimedResult{qz_core::utils::make_error("the call was abandoned")};
    }
    report(failures, handler, out.error, out.exception);
    std::string text = std::string("An error occurred while calling Python's `") + handler + "` handler: " + out.error;
    return hd::TimedResult{std::unexpected(handler_error(std::move(text), out.exception))};
  }

  // A failed call: counted; the first of its kind (the Python error's type) of this handler in
  // this run is logged at ERROR, its traceback at DEBUG.
  static void report(hd::FailureTally& failures, const char* handler, const std::string& text, nb::handle exc) {
    const std::string_view kind = std::string_view(text).substr(0, text.find(": "));
    if (!failures.count(handler, kind)) return;
    QZ_ERROR(kTarget, "{} failed: {}", handler, text);
    if (!exc.is_valid() || !qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug)) return;
    try {
      nb::object lines = nb::module_::import_("traceback").attr("format_exception")(exc);
      QZ_DEBUG(kTarget, "{} failed: {}", handler, nb::cast<std::string>(nb::str("").attr("join")(lines)));
    } catch (nb::python_error&) {
      // No traceback to show; the ERROR line stands.
    }
  }

  // The StrategyTrader handed to a call: the one of the previous call when nothing but this
  // handler holds it any more (no handler kept it, no call still runs with it), else a new one.
  nb::object trader_for(const rf::SendRequest& send) {
    if (trader_.is_valid() && trader_send_ == send.get() && Py_REFCNT(trader_.ptr()) == 1) return trader_;
    trader_ = nb::cast(StrategyTrader{config_, send, ctx_}, nb::rv_policy::move);
    trader_send_ = send.get();
    return trader_;
  }

  // What the calls on one ring buffer (one topic of the run) reuse: the mirror of its rows, the
  // str of the topic its calls name and the Symbol handed out last. One look-up per call finds
  // them, however many topics the run interleaves.
  struct PerBuffer {
    rows_py::Mirror mirror;
    std::string topic;
    nb::object topic_str;
    nb::object symbol;
  };
  PerBuffer& per_buffer(std::uint64_t id) {
    if (!last_buffer_ || last_buffer_id_ != id) {
      if (buffers_.size() > 256 && !buffers_.contains(id)) buffers_.clear();
      last_buffer_ = &buffers_[id];  // map nodes stay where they are until cleared
      last_buffer_id_ = id;
    }
    return *last_buffer_;
  }

  // The Symbol of a candle call: likewise the one its buffer's calls handed out last when nothing
  // but this handler holds it any more and it still names the pair (a handler may have changed
  // its fields).
  nb::object symbol_of(PerBuffer& b, const hd::CurrencyPair& pair) {
    if (b.symbol.is_valid() && Py_REFCNT(b.symbol.ptr()) == 1) {
      const auto* s = nb::inst_ptr<mm::Symbol>(b.symbol);
      if (s->base == pair.base && s->quote == pair.quote) return b.symbol;
    }
    b.symbol = to_py(mm::Symbol{pair.base, pair.quote});
    return b.symbol;
  }

  // The str of the topic a call on the buffer names: the one its calls named last, while the text
  // is the same.
  nb::object topic_of(PerBuffer& b, const std::string& text) {
    if (!b.topic_str.is_valid() || b.topic != text) {
      b.topic_str = topic_str(text);
      b.topic = text;
    }
    return b.topic_str;
  }

  // The str of a topic text; the same object for the same text while it is in use.
  nb::object topic_str(std::string_view text) {
    for (const auto& [seen, o] : recent_topics_)
      if (o.is_valid() && seen == text) return o;
    nb::object o = topic_str_slow(text);
    recent_topics_[1] = std::move(recent_topics_[0]);
    recent_topics_[0] = {std::string(text), o};
    return o;
  }
  nb::object topic_str_slow(std::string_view text) {
    auto it = topics_.find(text);
    if (it != topics_.end()) return it->second;
    if (topics_.size() >= 64) topics_.clear();
    return topics_.emplace(std::string(text), str_of(std::string(text))).first->second;
  }

  nb::object strategy_;
  std::shared_ptr<const mm::RuntimeConfig> config_;
  LoopContext* ctx_;
  Tally failures_ = std::make_shared<hd::FailureTally>();
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, nb::object, TextHash, std::equal_to<>> topics_;
  // The two texts asked for last with their strs (a candle call asks for its topic and key).
  std::pair<std::string, nb::object> recent_topics_[2];
  nb::object trader_;                    // the StrategyTrader handed out last
  const void* trader_send_ = nullptr;    // the request function it sends through
  std::unordered_map<std::uint64_t, PerBuffer> buffers_;
  std::uint64_t last_buffer_id_ = 0;
  PerBuffer* last_buffer_ = nullptr;
};

// The handlers a run of `config` calls, and when: a strategy that lacks one, or whose method is
// no coroutine function, is told at `connect` (the run itself would only fail at the call).
void warn_missing_handlers(nb::handle strategy, const mm::RuntimeConfig& config) {
  struct Need {
    const char* name;
    const char* when;
    bool needed;
  };
  const Need needs[] = {
      {"on_init", "when it starts", true},
      {"on_candle_closed", "for every candle of its candle topics", !config.candle_topics.empty()},
      {"on_datasource_interval", "for every row of its data topics", !config.datasource_topics.empty()},
      {"on_order_update", "for every update of its orders", true},
      {"on_trade", "for every fill of its orders", true},
      {"on_active_order_interval", "every active_order_interval minutes", true},
      {"on_backtest_complete", "when the back-test ends", config.mode == mm::RuntimeMode::Backtest},
  };
  nb::object is_coroutine = nb::module_::import_("inspect").attr("iscoroutinefunction");
  for (const auto& n : needs) {
    if (!n.needed) continue;
    nb::object method = nb::getattr(strategy, n.name, nb::none());
    if (method.is_none()) {
      QZ_WARN(kTarget, "The strategy has no {} method, which the run calls {}: the call will fail", n.name, n.when);
    } else if (!nb::cast<bool>(is_coroutine(method))) {
      QZ_WARN(kTarget,
              "The strategy's {} is not a coroutine function (async def), which the run awaits {}: the call will "
              "fail",
              n.name, n.when);
    }
  }
}

// ---- StrategyTrader --------------------------------------------------------------------------------

// An answer naming an exchange the Python data model has no class for raises ValueError.
nb::object order_response_to_py(const qz_core::domain::exchanges::rest_caller::OrderResponse& r) {
  return to_py(models_py::ok_or_raise(mm::order_response_from(r)));
}

template <class T, class Conv>
PyResult op_result(rf::OpResult<T> r, const char* request_prefix, const char* strategy_prefix, Conv& conv) {
  if (!r)
    return PyResult::raised(errors_py::exception(
        (r.error().request_failed ? request_prefix : strategy_prefix) + r.error().text, &r.error().cause));
  if constexpr (std::is_void_v<T>) {
    return PyResult::ok(nb::none());
  } else {
    return PyResult::ok(conv(*r));
  }
}

template <class T, class Conv>
asio::awaitable<PyResult> finish_op(asio::awaitable<rf::OpResult<T>> op, const char* request_prefix,
                                    const char* strategy_prefix, Conv conv) {
  auto r = co_await std::move(op);
  co_return op_result<T>(std::move(r), request_prefix, strategy_prefix, conv);
}

// The awaitable of a StrategyTrader call: an asyncio Future of the running loop, resolved at
// once when the request was answered at once.
template <class Make, class Conv>
nb::object start_op(StrategyTrader& self, Make make, const char* request_prefix, const char* strategy_prefix,
                    Conv conv) {
  nb::object loop = bridge::running_loop();
  auto pending = make();
  using T = typename std::remove_cvref_t<decltype(*pending.now)>::value_type;
  if (!pending.now)
    return bridge::spawn(self.ctx, loop,
                         finish_op<T>(std::move(pending.rest), request_prefix, strategy_prefix, std::move(conv)));
  try {
    return bridge::resolved(loop, op_result<T>(std::move(*pending.now), request_prefix, strategy_prefix, conv));
  } catch (nb::python_error& e) {
    return bridge::resolved(loop, bridge::PyResult{nb::object(), nb::borrow(e.value())});
  }
}

mm::RuntimeConfig config_arg(nb::handle h) { return arg<mm::RuntimeConfig>(h, "_config"); }

std::string str_arg(nb::handle h, const char* name) { return arg<std::string>(h, name); }

// A connect's failure, raised or its awaitable's: the runtime holds nothing connected from then
// on (the next start raises "not connected"), unless a run is under way (never replaced) or a
// connect called later has already connected its run.
void disconnect(Cell& cell, std::uint64_t call) {
  if (running(cell) || call < cell.connected) return;
  cell.connected = call;
  cell.run.reset();
}

// The body of Runtime.connect, the `call`-th connect made on this runtime.
nb::object connect(const std::shared_ptr<Cell>& cell, std::uint64_t call, nb::handle config_obj,
                   nb::handle py_strategy) {
  mm::RuntimeConfig py_config = config_arg(config_obj);
  nb::object strategy = nb::borrow(py_strategy);
  QZ_INFO(kTarget, "Connecting to runtime with mode {}...", mm::mode_name(py_config.mode));
  auto converted = maranthex::runtime::RuntimeConfig::try_from(py_config);
  std::optional<std::string> failure;
  if (!converted) {
    failure = converted.error();
  } else if (auto ok = eng::check_config(*converted); !ok) {
    failure = ok.error().display();
  }
  if (failure) {
    std::string text = "Failed to parse config: " + *failure;
    log_raised(text);
    errors_py::raise(errors_py::config_error(text));
  }
  if (running(*cell)) {
    log_raised(kConnectWhileRunning);
    models_py::raise(PyExc_Exception, kConnectWhileRunning);
  }
  try {
    warn_missing_handlers(strategy, py_config);
  } catch (nb::python_error&) {
    // A strategy object that cannot be inspected is still run; its calls tell.
  }
  auto handler =
      std::make_shared<PyHandler>(strategy, std::make_shared<const mm::RuntimeConfig>(py_config), cell->ctx);
  QZ_DEBUG(kTarget, "Hooked the strategy to the runtime handler");
  nb::object loop = bridge::running_loop();
  // The run built replaces the one connected before, so the next start runs this strategy on this
  // configuration; a run under way is never replaced.
  auto body = [](maranthex::runtime::RuntimeConfig config, std::shared_ptr<PyHandler> handler,
                 std::shared_ptr<Cell> cell, std::uint64_t call) -> asio::awaitable<PyResult> {
    auto built = co_await eng::Runtime::create(std::move(config), handler, cell->ctx);
    if (!built) {
      std::string text = "Failed to create a runtime: " + built.error().display();
      log_raised(text);
      disconnect(*cell, call);
      co_return PyResult::raised(errors_py::exception(text, &built.error()));
    }
    if (running(*cell)) {
      log_raised(kConnectWhileRunning);
      co_return PyResult::fail(kConnectWhileRunning);
    }
    if (call < cell->connected) co_return PyResult::ok(nb::none());  // a later connect's run is in
    cell->connected = call;
    if (!cell->run) cell->run = std::make_shared<RunLock>();
    cell->run->engine = std::move(*built);
    co_return PyResult::ok(nb::none());
  };
  return bridge::spawn(cell->ctx, loop, with_records(body(std::move(*converted), std::move(handler), cell, call)));
}

}  // namespace

// ---- Registration ------------------------------------------------------------------------------------

void build_runtime(nb::module_& m) {
  nb::list all;
  m.attr("__all__") = all;

  // Runtime
  {
    auto cls = nb::class_<PyRuntime>(m, "Runtime");
    cls.def("__init__", [](PyRuntime* self) {
      auto cell = std::make_shared<Cell>();
      cell->ctx = take_context();
      new (self) PyRuntime{std::move(cell)};
    });
    cls.def(
        "connect",
        // The arguments are bound here, so that a call whose arguments are refused disconnects too.
        [](PyRuntime& self, nb::args args, nb::kwargs kwargs) -> nb::object {
          refresh_log_levels();  // also a level assigned to a logger without setLevel
          auto cell = self.cell;
          // A connect that raises leaves nothing connected (a run under way is never touched): the
          // next start is not the strategy connected before.
          const std::uint64_t call = ++cell->connects;
          try {
            static const models_py::Signature sig{"Runtime", {"_config", "py_strategy"}, 2, "Runtime.connect()"};
            auto bound = models_py::bind_args(sig, args, kwargs);
            if (bound[1].is_none())
              models_py::raise(PyExc_TypeError, "argument 'py_strategy': None is no strategy: give an object with "
                                                "the async handler methods");
            return connect(cell, call, bound[0], bound[1]);
          } catch (nb::python_error&) {
            disconnect(*cell, call);
            throw;
          }
        });
    cls.def("start", [](PyRuntime& self) -> nb::object {
      auto cell = self.cell;
      if (!cell->run) models_py::raise(PyExc_Exception, kNotConnected);
      nb::object loop = bridge::running_loop();
      // A cancellation of the start stops its run as Ctrl-C does (not counted as one), at any
      // moment: also from a handler of the run (`on_init` cancelling the task awaiting the start).
      struct Starting {
        bool stop_asked = false;
        bool holding = false;  // this start holds the run's lock
      };
      auto starting = std::make_shared<Starting>();
      auto stop = [starting, weak = std::weak_ptr<RunLock>(cell->run)] {
        starting->stop_asked = true;
        auto run = weak.lock();
        if (starting->holding && run && run->engine) run->engine->stop();
      };
      // The body holds the cell too: its context is not recycled while the run goes on.
      auto body = [](std::shared_ptr<Cell> cell, std::shared_ptr<RunLock> run,
                     std::shared_ptr<Starting> starting) -> asio::awaitable<PyResult> {
        QZ_DEBUG(kTarget, "Acquiring mutex lock on the runtime...");
        if (run->held || run->setting) {
          std::string text = std::string("Failed to acquire mutex lock, Runtime.start() is called more than once: ") +
                             kWouldBlock;
          log_raised(text);
          co_return PyResult::fail(text);
        }
        run->held = true;
        run->live_running = run->engine->config().runtime_mode() != mm::RuntimeMode::Backtest;
        struct Release {
          RunLock* r;
          ~Release() {
            r->held = false;
            r->live_running = false;
          }
        } release{run.get()};
        starting->holding = true;
        QZ_DEBUG(kTarget, "Acquired mutex lock on the runtime successfully");
        const bool backtest = run->engine->config().runtime_mode() == mm::RuntimeMode::Backtest;
        if (backtest && run->engine->started()) {
          // A back-test's trader and strategy are spent once it has run: another start runs the
          // whole back-test again, on a run built anew from the same configuration and strategy.
          auto rebuilt = co_await eng::Runtime::create(run->engine->config(), run->engine->handler_ptr(), cell->ctx);
          if (!rebuilt) {
            std::string text = "Failed to create a runtime: " + rebuilt.error().display();
            log_raised(text);
            co_return PyResult::raised(errors_py::exception(text, &rebuilt.error()));
          }
          run->engine = std::move(*rebuilt);
        }
        if (starting->stop_asked) co_return PyResult::ok(nb::none());  // cancelled: the Future reads so
        auto result = co_await run->engine->start();
        if (!result)
          co_return PyResult::raised(run_failure(
              "An error occurred while executing the runtime: " + result.error().display(), result.error()));
        // Stopped by Ctrl-C: once the run has stopped, the caller gets KeyboardInterrupt, as from
        // any Python code the Ctrl-C interrupts.
        if (backtest && run->engine->interrupted())
          co_return PyResult::raised(nb::steal(PyObject_CallNoArgs(PyExc_KeyboardInterrupt)));
        // The summary of a back-test's fills needs the run's position mode and starting capital.
        const auto& config = run->engine->config();
        std::optional<double> capital;
        if (const auto* bt = std::get_if<maranthex::runtime::BacktestConfig>(&config.mode))
          capital = bt->params.initial_capital;
        co_return PyResult::ok(to_py(mm::performance_from(*result, config.hedge_mode(), capital)));
      };
      // A cancelled start reads as cancelled once its body has unwound: the run's lock is free and
      // its teardown done when the cancellation reaches the caller (a connect may follow at once).
      return bridge::spawn_settled(cell->ctx, loop, with_records(body(cell, cell->run, starting)), std::move(stop));
    });
    cls.def(
        "set_param",
        [](PyRuntime& self, nb::handle identifier, nb::handle value) -> nb::object {
          std::string id = str_arg(identifier, "identifier");
          std::string val = str_arg(value, "value");
          auto cell = self.cell;
          if (!cell->run) models_py::raise(PyExc_Exception, kNotConnected);
          nb::object loop = bridge::running_loop();
          auto body = [](std::shared_ptr<Cell> /*cell*/, std::shared_ptr<RunLock> run, std::string id,
                         std::string val) -> asio::awaitable<PyResult> {
            QZ_DEBUG(kTarget, "Acquiring mutex lock on the runtime...");
            if (run->setting || (run->held && !run->live_running)) {
              std::string text =
                  std::string("Failed to acquire mutex lock, Runtime.set_param() is called more than once: ") + kWouldBlock;
              log_raised(text);
              co_return PyResult::fail(text);
            }
            run->setting = true;
            struct Release {
              RunLock* r;
              ~Release() { r->setting = false; }
            } release{run.get()};
            QZ_DEBUG(kTarget, "Acquired mutex lock on the runtime successfully");
            auto handler = run->engine->handler_ptr();
            auto call = hd::finish(handler->set_param(id, val));
            (void)co_await std::move(call);
            co_return PyResult::ok(nb::none());
          };
          return bridge::spawn(cell->ctx, loop, with_records(body(cell, cell->run, std::move(id), std::move(val))));
        },
        nb::arg("identifier").none(), nb::arg("value").none());
    all.append("Runtime");
  }

  // Rows: the class of a data map's rows, for isinstance checks and annotations.
  m.attr("Rows") = rows_py::rows_type();
  all.append("Rows");

  // DataSourceResult
  {
    auto cls = nb::class_<DataSourceResult>(m, "DataSourceResult");
    cls.def_static("new", [] { return DataSourceResult{}; });
    cls.def("candles", [](const DataSourceResult& self) -> nb::object {
      if (!self.candles) models_py::raise(PyExc_Exception, "No candles found");
      nb::dict out;
      for (const auto& [interval, list] : *self.candles) {
        nb::list l;
        for (const auto& c : list) l.append(to_py(c));
        out[to_py(interval)] = l;
      }
      return out;
    });
    all.append("DataSourceResult");
  }

  // StrategyTrader
  {
    auto cls = nb::class_<StrategyTrader>(m, "StrategyTrader");
    cls.def_prop_ro("config", [](const StrategyTrader& self) { return to_py(*self.config); },
                    nb::sig("def config(self, /) -> maranthex.models.RuntimeConfig"), "The run's configuration (a copy).");
    cls.def(
        "open",
        [](StrategyTrader& self, nb::handle exchange, nb::handle symbol, nb::handle side, nb::handle quantity,
           nb::handle limit, nb::handle take_profit, nb::handle stop_loss) {
          auto ex = mm::to_engine(arg<mm::Exchange>(exchange, "exchange"));
          auto sym = mm::to_currency_pair(arg<mm::Symbol>(symbol, "symbol"));
          auto sd = mm::to_engine(arg<mm::OrderSide>(side, "side"));
          double q = arg<double>(quantity, "quantity");
          auto l = arg<std::optional<double>>(limit, "limit");
          auto tp = arg<std::optional<double>>(take_profit, "take_profit");
          auto sl = arg<std::optional<double>>(stop_loss, "stop_loss");
          return start_op(
              self, [&] { return rf::open(self.send, ex, sym, sd, q, l, tp, sl); }, "Failed strategy order: ",
              "Failed strategy order: ", order_response_to_py);
        },
        nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("side").none(), nb::arg("quantity").none(),
        nb::arg("limit") = nb::none(),
        nb::arg("take_profit") = nb::none(), nb::arg("stop_loss") = nb::none());
    cls.def(
        "order",
        [](StrategyTrader& self, nb::handle params) {
          auto p = arg<mm::OrderParams>(params, "params");
          rf::StrategyOrderParams sp;
          sp.side = mm::to_engine(p.side);
          sp.quantity = p.quantity;
          sp.limit = p.limit;
          if (p.stop) sp.stop = maranthex::strategy::common::StopParams{p.stop->trigger_price, mm::to_engine(p.stop->trigger_direction)};
          sp.reduce = p.reduce;
          sp.symbol = mm::to_currency_pair(p.symbol);
          sp.exchange = mm::to_engine(p.exchange);
          sp.market_price = p.market_price;
          return start_op(
              self, [&] { return rf::order(self.send, std::move(sp)); }, "Failed strategy order: ",
              "Failed strategy order: ", order_response_to_py);
        },
        nb::arg("params").none());
    cls.def(
        "cancel",
        [](StrategyTrader& self, nb::handle exchange, nb::handle symbol, nb::handle id) {
          auto ex = mm::to_engine(arg<mm::Exchange>(exchange, "exchange"));
          auto sym = mm::to_currency_pair(arg<mm::Symbol>(symbol, "symbol"));
          auto oid = arg<std::string>(id, "id");
          return start_op(
              self, [&] { return rf::cancel(self.send, ex, sym, std::move(oid)); }, "Failed cancel order: ",
              "Failed cancel order: ", order_response_to_py);
        },
        nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("id").none());
    cls.def(
        "close",
        [](StrategyTrader& self, nb::handle exchange, nb::handle symbol, nb::handle side, nb::handle quantity) {
          auto ex = mm::to_engine(arg<mm::Exchange>(exchange, "exchange"));
          auto sym = mm::to_currency_pair(arg<mm::Symbol>(symbol, "symbol"));
          auto sd = mm::to_engine(arg<mm::OrderSide>(side, "side"));
          double q = arg<double>(quantity, "quantity");
          return start_op(
              self, [&] { return rf::close(self.send, ex, sym, sd, q); }, "Failed close order: ",
              "Failed close order: ", [](auto) { return nb::none(); });
        },
        nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("side").none(), nb::arg("quantity").none());
    cls.def(
        "get_current_available_balance",
        [](StrategyTrader& self, nb::handle exchange, nb::handle symbol) {
          auto ex = mm::to_engine(arg<mm::Exchange>(exchange, "exchange"));
          auto sym = mm::to_currency_pair(arg<mm::Symbol>(symbol, "symbol"));
          return start_op(
              self, [&] { return rf::get_current_available_balance(self.send, ex, sym); },
              "Failed getting current available balance: ", "Failed to retrieve current available balance: ",
              [](double d) { return nb::object(nb::float_(d)); });
        },
        nb::arg("exchange").none(), nb::arg("symbol").none());
    cls.def(
        "get_current_price",
        [](StrategyTrader& self, nb::handle exchange, nb::handle symbol) {
          auto ex = mm::to_engine(arg<mm::Exchange>(exchange, "exchange"));
          auto sym = mm::to_currency_pair(arg<mm::Symbol>(symbol, "symbol"));
          return start_op(
              self, [&] { return rf::get_current_price(self.send, ex, sym); }, "Failed getting current price: ",
              "Failed getting current price: ",
              [](double d) { return nb::object(nb::float_(d)); });
        },
        nb::arg("exchange").none(), nb::arg("symbol").none());
    cls.def(
        "position",
        [](StrategyTrader& self, nb::handle exchange, nb::handle symbol) {
          auto ex = mm::to_engine(arg<mm::Exchange>(exchange, "exchange"));
          auto sym = mm::to_currency_pair(arg<mm::Symbol>(symbol, "symbol"));
          return start_op(
              self, [&] { return rf::position(self.send, ex, sym); }, "Failed getting position: ",
              "Failed getting position: ", [](const mm::Position& p) { return to_py(p); });
        },
        nb::arg("exchange").none(), nb::arg("symbol").none());
    all.append("StrategyTrader");
  }

  {
    nb::object rt = m.attr("Runtime");
    describe_class(rt,
                   "Runs a strategy: a back-test on historical candles or a live run on an exchange.\n\n"
                   "Inside a running asyncio loop: `await runtime.connect(config, strategy)`, then\n"
                   "`await runtime.start()`. The strategy is any object with async handler methods\n"
                   "(on_init, on_candle_closed, on_order_update, on_trade, ...).",
                   "(self)");
    describe_method(rt, "connect", "(self, _config: RuntimeConfig, py_strategy: Any) -> Awaitable[None]",
                    "Checks the configuration and builds the run for `py_strategy`: its trader and, for live runs,\n"
                    "the exchange credentials. Another connect between runs replaces the strategy and the\n"
                    "configuration for the next start (the last connect called counts). Raises ConfigError\n"
                    "\"Failed to parse config: ...\" at once for a bad configuration, and Exception \"Failed to\n"
                    "connect, a run is under way: ...\" while a start runs; the awaitable raises \"Failed to create\n"
                    "a runtime: ...\" (a ConfigError for a refused keys file or a candle topic whose pair the venue\n"
                    "does not list, the class of an exchange's failure, else Exception). A connect that raises,\n"
                    "at once or from its awaitable, leaves nothing connected (start then raises \"Runtime is not\n"
                    "connected: ...\"); one refused while a start runs changes nothing.");
    describe_method(rt, "start", "(self) -> Awaitable[Performance]",
                    "Runs the connected strategy: a back-test until its data ends (the Performance of its trades),\n"
                    "a live run until Ctrl-C (an empty Performance). A back-test stopped by Ctrl-C raises\n"
                    "KeyboardInterrupt once it has stopped; started again, it runs the whole back-test again.\n"
                    "Raises Exception when not connected, and \"An error occurred while executing the runtime: ...\"\n"
                    "when the run fails (a handler's own exception as its __cause__).");
    describe_method(rt, "set_param", "(self, identifier: str, value: str) -> Awaitable[None]",
                    "Hands two texts to the strategy's set_param handler, also while a live run goes on. Raises\n"
                    "Exception when not connected or while a back-test runs.");
    nb::object ds = m.attr("DataSourceResult");
    describe_class(ds, "Candles per interval, as a data source returns them; made by DataSourceResult.new().");
    describe_method(ds, "new", "() -> DataSourceResult", "An empty result (its candles() raises).", true);
    describe_method(ds, "candles", "(self) -> dict[Interval, list[Candle]]",
                    "The candles per interval. Raises Exception \"No candles found\" when the result holds none.");
    nb::object st = m.attr("StrategyTrader");
    describe_class(st,
                   "The strategy's handle on its run's trader, handed to every handler (not constructible).\n\n"
                   "Each method returns an awaitable answered within 10 seconds. Quantities are in the base coin,\n"
                   "prices in the quote currency; a failure raises the maranthex.errors class of its cause\n"
                   "(InsufficientFundsError, OrderNotFoundError, ...), else Exception, with the operation's\n"
                   "prefix (\"Failed strategy order: ...\"). In live runs other handlers may run while one awaits.");
    describe_method(st, "open",
                    "(self, exchange: Exchange, symbol: Symbol, side: OrderSide, quantity: SupportsFloat, "
                    "limit: SupportsFloat | None = None, take_profit: SupportsFloat | None = None, "
                    "stop_loss: SupportsFloat | None = None) "
                    "-> Awaitable[OrderResponse]",
                    "Places an order of `quantity`: at the market, or at `limit`; `take_profit` and `stop_loss`\n"
                    "prices close the position later. Raises Exception \"Failed strategy order: ...\".");
    describe_method(st, "order", "(self, params: OrderParams) -> Awaitable[OrderResponse]",
                    "Places the order `params` describes (stop and reduce-only orders included). Raises Exception\n"
                    "\"Failed strategy order: ...\".");
    describe_method(st, "cancel", "(self, exchange: Exchange, symbol: Symbol, id: str) -> Awaitable[OrderResponse]",
                    "Cancels the order whose client order id is `id` (OrderResponse.client_order_id). Raises\n"
                    "Exception \"Failed cancel order: ...\".");
    describe_method(st, "close",
                    "(self, exchange: Exchange, symbol: Symbol, side: OrderSide, quantity: SupportsFloat) "
                    "-> Awaitable[None]",
                    "Closes `quantity` of the position's `side` leg at the market (Buy: the long leg, Sell: the\n"
                    "short one). Raises Exception \"Failed close order: ...\" when the close order fails; no\n"
                    "position to close is only logged (a WARNING naming the open leg when the other one is).");
    describe_method(st, "get_current_available_balance",
                    "(self, exchange: Exchange, symbol: Symbol) -> Awaitable[float]",
                    "The trader's available balance for `symbol`, in the quote currency. Raises Exception on\n"
                    "failure.");
    describe_method(st, "get_current_price", "(self, exchange: Exchange, symbol: Symbol) -> Awaitable[float]",
                    "The current price of `symbol` (its last candle's close), in the quote currency. Raises\n"
                    "\"Failed getting current price: ...\": InvalidOrderError for a symbol without a price (no\n"
                    "candle topic of the run names it, or its first candle has not closed yet), else Exception.");
    describe_method(st, "position", "(self, exchange: Exchange, symbol: Symbol) -> Awaitable[Position]",
                    "The strategy's position in `symbol`: its long and short legs. Raises Exception \"Failed\n"
                    "getting position: ...\".");
  }

}

void set_window_piece(std::uint64_t candles) { eng::set_window_piece(candles); }

void set_handler_cutoff_seconds(double seconds) {
  eng::set_handler_cutoff(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

}  // namespace maranthex_py
