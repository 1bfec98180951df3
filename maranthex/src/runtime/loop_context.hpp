// The run's own single-threaded execution context, driven by the thread of a Python event loop.
//
// Everything of a run that touches the strategy's handlers (the run start, the back-test replay
// with its delivery of trader events, the trader's event forwarders, the strategy-request task
// and the bodies of the awaitable methods)
// runs as Asio coroutines on one `LoopContext`. The context owns no thread: the thread that
// runs the asyncio event loop polls it (`drive`), so a handler whose awaits all complete at
// once costs no thread hand-off at all. Work posted from any other thread (a download that
// finished on the shared pool, a trader event, a timer) wakes the loop through an eventfd that
// the loop watches; a post from inside `drive` costs nothing beyond the queue.
//
// Long blocking or I/O work (downloads, trader construction) runs on the shared pool through
// `on_pool`, whose completion comes back here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "qz-core/src/utils/sync/event.hpp"
#include "qz-core/src/utils/runtime.hpp"

namespace maranthex::runtime::loop_context {

namespace asio = boost::asio;

class LoopContext;

// The outcome of work started at once: `now` when it finished before the start returned, else
// awaiting `rest` finishes it.
template <class T>
struct Now {
  std::optional<T> now;
  asio::awaitable<T> rest;
};

// The executor of a LoopContext: posts into its queue and wakes the driving loop when the
// post comes from outside a `drive` on the driving thread.
class LoopExecutor {
 public:
  LoopExecutor() = default;
  explicit LoopExecutor(LoopContext* c) : ctx_(c) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept;
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  LoopExecutor require(asio::execution::blocking_t::never_t) const { return *this; }

  template <class F>
  void execute(F&& f) const;

  friend bool operator==(const LoopExecutor& a, const LoopExecutor& b) noexcept { return a.ctx_ == b.ctx_; }
  friend bool operator!=(const LoopExecutor& a, const LoopExecutor& b) noexcept { return a.ctx_ != b.ctx_; }

 private:
  LoopContext* ctx_ = nullptr;
};

class LoopContext {
 public:
  // Contexts live until the process ends (work on the pool may still hold their executor).
  static LoopContext* create();

  LoopContext(const LoopContext&) = delete;
  LoopContext& operator=(const LoopContext&) = delete;

  asio::io_context& io() { return io_; }
  // Where I/O objects made with this context's executor (timers, as a rule) are registered.
  // Kept apart from the work queue so that polling the queue never polls a reactor; it is
  // polled once per drive (and by the loop's tick while work is in flight).
  asio::io_context& timers() { return timers_; }
  asio::any_io_executor executor() { return asio::any_io_executor(LoopExecutor(this)); }

  // The eventfd that becomes readable when work was posted from outside the driving thread.
  int wake_fd() const { return fd_; }

  bool in_drive() const;

  // Runs ready work until none is left or `budget` has passed. Returns true when work was
  // still ready at the end (the caller should drive again soon). Call on the driving thread.
  bool drive(std::chrono::microseconds budget);

  // Runs `f` as if inside a drive (its posts do not wake the loop), then drives. For callbacks
  // that run on the driving thread between drives (an asyncio Task's done-callback): the work
  // they release runs at once instead of after another turn of the event loop.
  template <class F>
  bool run_then_drive(F&& f, std::chrono::microseconds budget) {
    {
      Driving d(this);
      std::forward<F>(f)();
    }
    return drive(budget);
  }

  // Wakes the driving loop (writes the eventfd once until the next drive consumes it).
  void wake();
  // Posts `f` and wakes the loop as needed.
  template <class F>
  void post(F&& f) {
    posts_.fetch_add(1, std::memory_order_relaxed);
    asio::post(io_, std::forward<F>(f));
    notify();
  }
  // How many posts were made so far (from any thread). A coroutine that runs long without
  // waiting compares it with what it saw before to tell whether other work became ready.
  std::uint64_t posts() const { return posts_.load(std::memory_order_relaxed); }
  // Makes the drive in progress return after the work it is running now (as if its budget were
  // spent), so the driving loop gets its turn; the caller posts what it continues with.
  void end_drive_soon() { end_drive_ = true; }
  void notify() {
    if (in_drive()) return;
    wake();
  }

  // Number of awaitables of the bridge in flight on this context (drives a slow safety tick
  // that lets timers created on this context expire while the loop is otherwise idle).
  std::atomic<int> pending{0};

  // Runs `aw` at once, on the driving thread, on an executor of its own: work that waits for
  // nothing is done when this returns (`now`). Work that does wait goes on, its completions run
  // by the following drives, and `rest` yields its result. An exception of the work is thrown
  // from here, or from `rest`.
  template <class T>
  Now<T> run_now(asio::awaitable<T> aw);

 private:
  LoopContext();
  // Marks the calling thread as driving this context for its lifetime.
  struct Driving {
    explicit Driving(LoopContext* c);
    ~Driving();
    LoopContext* outer;
  };
  void poll_inline();

  asio::io_context io_{1};
  asio::io_context timers_{1};
  asio::io_context inline_{1};  // run_now's executor
  std::size_t inline_pending_ = 0;
  int fd_ = -1;
  std::atomic<bool> wake_pending_{false};
  std::atomic<std::uint64_t> posts_{0};
  bool end_drive_ = false;  // touched by the driving thread only
};

template <class F>
void LoopExecutor::execute(F&& f) const {
  ctx_->post(std::forward<F>(f));
}

template <class T>
Now<T> LoopContext::run_now(asio::awaitable<T> aw) {
  struct State {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    std::shared_ptr<qz_core::utils::sync::event::Event> finished = qz_core::utils::sync::event::Event::make();
  };
  auto st = std::make_shared<State>();
  ++inline_pending_;
  asio::co_spawn(inline_, std::move(aw), [this, st](std::exception_ptr e, T v) {
    st->error = e;
    if (!e) st->value.emplace(std::move(v));
    st->done = true;
    --inline_pending_;
    st->finished->set();
  });
  poll_inline();
  if (st->done) {
    if (st->error) std::rethrow_exception(st->error);
    return Now<T>{std::move(st->value), {}};
  }
  auto rest = [](std::shared_ptr<State> st) -> asio::awaitable<T> {
    if (!st->done) (void)co_await st->finished->wait();
    if (st->error) std::rethrow_exception(st->error);
    co_return std::move(*st->value);
  };
  return Now<T>{std::nullopt, rest(std::move(st))};
}

// A body started on a context by `spawn_cancellable`, which its starter may cancel at any moment:
// before it first ran, while it waits, in the very drive that ends it, or after it ended. Every
// call is made on the context's driving thread.
class Spawned {
 public:
  Spawned() = default;

  // Cancels the body (terminal cancellation: its wait under way, or else its next one, ends with
  // operation_aborted; one that has not started yet does not start, and ends so) unless it has
  // ended. A cancellation never reaches a body that is done, nor co_spawn's own steps before and
  // after it (its first dispatch, its post after a body that never waited), where it would be
  // thrown out of the drive rather than end the body. A body that spawns coroutines bound to its
  // cancellation on this context (the branches of an `||` race) must not be cancelled so while it
  // runs: a branch spawned but not run yet would take the cancellation in those same steps of its
  // own, thrown out of the drive, and the race would never end. Such a body (a run) is ended by a
  // stop of its own instead (see `bridge::spawn_settled`).
  void cancel() {
    if (!state_ || state_->ended) return;
    if (!state_->started) {
      state_->cancelled_first = true;
      return;
    }
    state_->signal.emit(asio::cancellation_type::terminal);
  }
  bool ended() const { return !state_ || state_->ended; }
  // Whether the body has begun to run (a cancellation before that keeps it from ever running).
  bool started() const { return state_ && state_->started; }

  struct State {
    asio::cancellation_signal signal;
    bool started = false;
    bool cancelled_first = false;  // before it started
    bool ended = false;
  };

 private:
  template <class T, class OnEnd, class Wanted>
  friend Spawned spawn_cancellable(LoopContext* ctx, asio::awaitable<T> body, OnEnd on_end, Wanted wanted);
  std::shared_ptr<State> state_;
};

namespace detail {

// Runs the body and hands its outcome on in the body's own last step, so no turn of the context
// (and no cancellation) comes between the two. A body its starter no longer wants when its turn
// comes (`wanted()` false) ends as one cancelled before it started.
template <class T, class OnEnd, class Wanted>
asio::awaitable<void> run_to_end(std::shared_ptr<Spawned::State> st, asio::awaitable<T> body, OnEnd on_end,
                                 Wanted wanted) {
  std::exception_ptr error;
  std::optional<T> value;
  st->started = true;
  if (st->cancelled_first || !wanted()) {
    error = std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
  } else {
    try {
      T v = co_await std::move(body);
      value.emplace(std::move(v));
    } catch (...) {
      error = std::current_exception();
    }
  }
  st->ended = true;
  on_end(error, value ? std::move(*value) : T());
  co_return;
}

// The completion of `run_to_end`; it holds the state, and so the signal, until the coroutine is
// gone. It names its cancellation slot itself rather than through `bind_cancellation_slot`: with
// an executor of its own (a binder forwards the wrapped handler's), co_spawn would forward an
// emission by posting it to that executor with a plain pointer to its forwarder, which lives in
// the signal, and a body that ended before that post ran would have freed the signal with it.
// Without one, co_spawn forwards the emission at once.
struct SpawnedEnd {
  std::shared_ptr<Spawned::State> st;
  using cancellation_slot_type = asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept { return st->signal.slot(); }
  // The body's failures went to `on_end`: one here is `on_end`'s own, thrown from the drive.
  void operator()(std::exception_ptr e) const {
    if (e) std::rethrow_exception(e);
  }
};

}  // namespace detail

// Starts `body` on `ctx`; `on_end(error, value)` is called once, on the driving thread, in the
// step that ends the body (`value` default-made when it failed). The returned handle cancels it.
// `wanted()`, asked on the driving thread as the body's turn comes, tells whether it is still to
// run: one no longer wanted (its caller gave up on it meanwhile) ends as if cancelled then.
template <class T, class OnEnd, class Wanted>
Spawned spawn_cancellable(LoopContext* ctx, asio::awaitable<T> body, OnEnd on_end, Wanted wanted) {
  Spawned out;
  out.state_ = std::make_shared<Spawned::State>();
  asio::co_spawn(ctx->executor(),
                 detail::run_to_end(out.state_, std::move(body), std::move(on_end), std::move(wanted)),
                 detail::SpawnedEnd{out.state_});
  return out;
}

template <class T, class OnEnd>
Spawned spawn_cancellable(LoopContext* ctx, asio::awaitable<T> body, OnEnd on_end) {
  return spawn_cancellable(ctx, std::move(body), std::move(on_end), [] { return true; });
}

// Resumes the awaiting coroutine (which runs on `ctx`) through one post to `ctx`: the work
// queued before it runs first.
inline asio::awaitable<void> yield_to(LoopContext* ctx) {
  // The handler is wrapped so that the post runs it as it is, rather than dispatching it to its
  // executor (which would post it a second time).
  auto initiate = [ctx](auto handler) { ctx->post([h = std::move(handler)]() mutable { std::move(h)(); }); };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate, asio::use_awaitable);
}

// What a cancellation of the caller of `on_pool` does to the work it runs on the pool.
enum class PoolCancel : std::uint8_t {
  // Nothing: the work goes on (code there may not expect a cancellation).
  Left,
  // The work is cancelled too, at its wait under way or its next one: an exchange call cancelled
  // before its request left (waiting for the instrument list read again, say) never sends it.
  PassedOn,
};

// The outcome of pool work whose caller stopped waiting for it (see `on_pool`): its failure, or
// else its value.
template <class T>
using Unclaimed = std::move_only_function<void(std::exception_ptr, T)>;

// Runs `aw` on the shared pool and resumes the caller on its own executor with the result. A
// cancelled caller stops waiting at once (operation_aborted); the work is cancelled too or not as
// `cancel` says, and its outcome goes to `unclaimed` once it ends (dropped without one).
// `unclaimed` is called once, on the pool's thread or the caller's executor, whichever holds the
// outcome when the other side learns of it.
template <class T>
asio::awaitable<T> on_pool(asio::awaitable<T> aw, PoolCancel cancel = PoolCancel::Left,
                           std::type_identity_t<Unclaimed<T>> unclaimed = {}) {
  struct State {
    std::mutex mutex;  // `left` and `unclaimed`, between the pool's thread and the caller's
    bool left = false;  // the caller stopped waiting
    Unclaimed<T> unclaimed;
    std::optional<T> value;
    std::exception_ptr error;
    std::shared_ptr<qz_core::utils::sync::event::Event> done = qz_core::utils::sync::event::Event::make();

    // The handler of the outcome, once: the caller's `unclaimed` when it left, else none.
    Unclaimed<T> unclaimed_if_left() {
      std::lock_guard lock(mutex);
      return left ? std::exchange(unclaimed, nullptr) : nullptr;
    }
  };
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<State>();
  st->unclaimed = std::move(unclaimed);
  auto done = [st, ex](std::exception_ptr e, T v) mutable {
    if (auto left = st->unclaimed_if_left()) return left(e, std::move(v));
    asio::post(ex, [st, e, v = std::move(v)]() mutable {
      if (auto left = st->unclaimed_if_left()) return left(e, std::move(v));
      st->error = e;
      st->value.emplace(std::move(v));
      st->done->set();
    });
  };
  // The caller left: what came as its wait ended goes to `unclaimed`.
  auto leave = [st] {
    Unclaimed<T> left;
    {
      std::lock_guard lock(st->mutex);
      st->left = true;
      if (st->value) left = std::exchange(st->unclaimed, nullptr);
    }
    if (left) left(st->error, std::move(*st->value));
  };
  if (cancel == PoolCancel::Left) {
    asio::co_spawn(qz_core::utils::runtime::executor(), std::move(aw), std::move(done));
    if (!co_await st->done->wait()) {
      leave();
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  } else {
    // The work runs on a strand of the pool, where the cancellation passed on to it is emitted. The
    // signal lives while the work runs (its completion holds it) and while the emission is on its way.
    auto strand = asio::make_strand(qz_core::utils::runtime::executor());
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto holding = [done = std::move(done), signal](std::exception_ptr e, T v) mutable { done(e, std::move(v)); };
    asio::co_spawn(strand, std::move(aw), asio::bind_cancellation_slot(signal->slot(), std::move(holding)));
    if (!co_await st->done->wait()) {
      leave();
      asio::dispatch(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
  if (st->error) std::rethrow_exception(st->error);
  co_return std::move(*st->value);
}

}  // namespace maranthex::runtime::loop_context
