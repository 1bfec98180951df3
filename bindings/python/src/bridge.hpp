// The asyncio bridge.
//
// Native -> Python: `spawn` turns a native body into an asyncio Future of the running loop. The
// body runs as a coroutine on the run's LoopContext, which the loop's own thread drives, so a
// body resolves its Future on the loop thread directly, in the step that ends it; cancelling the
// Future from Python cancels the body (terminal cancellation at its next cancellable wait), at
// any moment: a cancellation that comes once the body has ended reaches nothing, and a result
// the body had taken from a source when its Future was cancelled goes back to that source
// (`PyResult::give_back`).
//
// Python -> native: `await_python` awaits a Python coroutine from a native coroutine. It steps
// the coroutine with send(None) on the loop thread; a coroutine that finishes at once costs no
// task and no hand-off. A coroutine that waits on the Future of one of this context's own
// bodies (a StrategyTrader call) is resumed natively when that body finishes. Anything else it
// waits on hands the coroutine over to an asyncio Task, whose end resumes the native side.
//
// All of this runs holding the GIL on the loop thread; worker threads never take the GIL.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nanobind/nanobind.h>

#include "maranthex/src/runtime/loop_context.hpp"

namespace maranthex_py::bridge {

namespace nb = nanobind;
namespace asio = boost::asio;
using maranthex::runtime::loop_context::LoopContext;

// The running asyncio loop of the calling thread; raises RuntimeError("no running event loop")
// when there is none.
nb::object running_loop();

// Makes `loop` drive `ctx` (watching its wake fd) from the calling thread.
void attach(LoopContext* ctx, nb::handle loop);

// The loop that drives `ctx` (None before the first attach).
nb::object attached_loop(LoopContext* ctx);

// A plain Python `Exception` with the given message.
nb::object make_exception(std::string_view text);

// The text of a Python exception: its type's qualified name, ": " and str() of it.
std::string error_text(nb::handle exc);

// The outcome of a body: a result object, or an exception object to raise.
struct PyResult {
  nb::object value;
  nb::object exception;
  // For a result taken from a source (a stream's next update): gives what it holds back to the
  // source when the Future was cancelled before the result could be set (called in the body's
  // last step), or, for a `returnable` spawn, when the task awaiting the Future was cancelled
  // after the result was set and before it resumed (called in that task's step), so the next
  // call returns it. Called on the loop thread; it should hold its source weakly (a Future may
  // outlive its source's owner).
  std::move_only_function<void()> give_back;
  static PyResult ok(nb::object v) { return {std::move(v), nb::object()}; }
  static PyResult fail(std::string_view text) { return {nb::object(), make_exception(text)}; }
  // An outcome raising `exception` (an exception object).
  static PyResult raised(nb::object exception) { return {nb::object(), std::move(exception)}; }
};

// Returns a Future of `loop` resolved with `body`'s outcome; the body starts on `ctx`. With
// `returnable` (a body whose result may carry a `give_back`), a result that reached the Future but
// not the task awaiting it (cancelled before it resumed) is given back too. A Future cancelled
// before its body began to run keeps it from running at all (an order cancelled at once is never
// sent). A result whose Future belongs to a loop that has closed meanwhile is given back, never set.
nb::object spawn(LoopContext* ctx, nb::handle loop, asio::awaitable<PyResult> body, bool returnable = false);
// As `spawn`, for a body whose end matters to what the caller does next (a run's teardown): a
// cancellation of its Future asks the body to end through `stop` (called on the loop's thread, at
// any moment: also from a handler the body is running), and the Future reads as cancelled once
// the body has ended, as an asyncio Task's does; `cancel()` returns True meanwhile. The body gets
// no cancellation of its waits: one whose waits run `||` races on the context (a run) could not
// take it at every moment. A cancellation before the body began to run keeps it from running.
nb::object spawn_settled(LoopContext* ctx, nb::handle loop, asio::awaitable<PyResult> body,
                         std::function<void()> stop);
// How many results were given back to their source so far (`PyResult::give_back`).
std::uint64_t results_given_back();
// Returns a Future of `loop` already resolved with `outcome`.
nb::object resolved(nb::handle loop, PyResult outcome);

struct CallOutcome {
  bool ok = true;
  std::string error;       // the Python error's text when !ok
  bool timed_out = false;  // the cut-off fired first; the coroutine goes on, its end discarded
  bool abandoned = false;  // the caller stopped waiting; the coroutine goes on, its end discarded
  nb::object exception{};  // the Python exception behind `error`, when there is one (its traceback)
};

// The first step of awaiting a Python awaitable, taken synchronously: most handler coroutines
// end here (`done`), and then no native coroutine is needed at all.
struct FirstStep {
  bool done = false;
  CallOutcome outcome;  // when done
  nb::object it;        // the iterator being stepped
  nb::object yielded;   // what it yielded, when not done
};
FirstStep start_python(nb::object awaitable);
// Continues after a first step that did not finish.
asio::awaitable<CallOutcome> resume_python(LoopContext* ctx, FirstStep first,
                                           std::optional<std::chrono::steady_clock::time_point> deadline);

// Awaits `awaitable` (a coroutine, or any object with __await__) on `ctx`, cut off after
// `cutoff` when given. Must run on `ctx` holding the GIL. Cancelling the awaiting coroutine, or
// the cut-off, leaves the Python coroutine running to its end as an asyncio Task.
asio::awaitable<CallOutcome> await_python(LoopContext* ctx, nb::object awaitable,
                                          std::optional<std::chrono::nanoseconds> cutoff);

}  // namespace maranthex_py::bridge
