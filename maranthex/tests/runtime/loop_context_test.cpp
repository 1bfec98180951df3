// A body started on the run's context with `spawn_cancellable`, cancelled at every moment around
// its end: before it first ran, while it waits, in the very drive that ends it (its wake-up
// queued before the cancellation, and after it), and after it ended. Its outcome is handed on
// once, and a cancellation never reaches a body that is done: the handle's state may be the last
// thing holding the signal, and a new body started in the same drive reuses freed memory at once
// (run under AddressSanitizer by scripts/sanitize.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "maranthex/src/runtime/loop_context.hpp"
#include "qz-core/src/utils/sync/event.hpp"

namespace maranthex::runtime::loop_context {
namespace {

using qz_core::utils::sync::event::Event;
using namespace std::chrono_literals;

constexpr int kCancelled = -1;

// Waits for `ev`, then returns `value` (kCancelled when the wait was cancelled). (The wait is a
// named local: GCC 12 may destroy a temporary made inside a `co_await` expression twice.)
asio::awaitable<int> wait_then(std::shared_ptr<Event> ev, int value) {
  auto waiting = ev->wait();
  const bool set = co_await std::move(waiting);
  if (!set) co_return kCancelled;
  co_return value;
}

// Runs what is ready on `ctx` until nothing is.
void drive_all(LoopContext* ctx) {
  while (ctx->drive(1s)) {
  }
}

struct Outcome {
  int calls = 0;
  int value = 0;
  bool aborted = false;  // ended by operation_aborted (cancelled before its first wait)
};

// One call: the handle lives in state that only the body's end and the caller hold, as a
// Future's does; the outcome is noted when it ends.
struct Call {
  Spawned body;
  std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
};

std::shared_ptr<Call> start(LoopContext* ctx, std::shared_ptr<Event> ev, int value) {
  auto call = std::make_shared<Call>();
  call->body = spawn_cancellable(ctx, wait_then(std::move(ev), value),
                                 [outcome = call->outcome](std::exception_ptr e, int v) {
                                   ++outcome->calls;
                                   outcome->value = v;
                                   if (e) {
                                     try {
                                       std::rethrow_exception(e);
                                     } catch (const boost::system::system_error& err) {
                                       outcome->aborted = err.code() == asio::error::operation_aborted;
                                     }
                                   }
                                 });
  return call;
}

LoopContext* context() {
  static LoopContext* ctx = LoopContext::create();  // contexts live until exit
  return ctx;
}

TEST(SpawnCancellable, CancelledBeforeItFirstRan) {
  auto* ctx = context();
  auto ev = Event::make();
  auto call = start(ctx, ev, 7);
  call->body.cancel();
  drive_all(ctx);
  EXPECT_EQ(call->outcome->calls, 1);
  EXPECT_TRUE(call->outcome->aborted);
  EXPECT_TRUE(call->body.ended());
}

// A body its starter gave up on before its turn came (a Future cancelled before the loop ran it,
// the cancellation's own callback not run yet) never runs, and ends as one cancelled then.
TEST(SpawnCancellable, NoLongerWantedWhenItsTurnComesItNeverRuns) {
  auto* ctx = context();
  auto ran = std::make_shared<bool>(false);
  auto body = [](std::shared_ptr<bool> ran) -> asio::awaitable<int> {
    *ran = true;
    co_return 7;
  };
  auto wanted = std::make_shared<bool>(true);
  auto outcome = std::make_shared<Outcome>();
  Spawned spawned = spawn_cancellable(
      ctx, body(ran),
      [outcome](std::exception_ptr e, int v) {
        ++outcome->calls;
        outcome->value = v;
        outcome->aborted = e != nullptr;
      },
      [wanted] { return *wanted; });
  *wanted = false;
  drive_all(ctx);
  EXPECT_FALSE(*ran);
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_TRUE(outcome->aborted);
  EXPECT_TRUE(spawned.ended());
}

TEST(SpawnCancellable, CancelledWhileItWaits) {
  auto* ctx = context();
  auto ev = Event::make();
  auto call = start(ctx, ev, 7);
  drive_all(ctx);
  EXPECT_FALSE(call->body.ended());
  call->body.cancel();
  drive_all(ctx);
  EXPECT_EQ(call->outcome->calls, 1);
  EXPECT_EQ(call->outcome->value, kCancelled);
  ev->set();  // nothing waits any more
  drive_all(ctx);
  EXPECT_EQ(call->outcome->calls, 1);
}

TEST(SpawnCancellable, CancelledAfterItEndedReachesNothing) {
  auto* ctx = context();
  auto ev = Event::make();
  auto call = start(ctx, ev, 7);
  drive_all(ctx);
  ev->set();
  drive_all(ctx);
  ASSERT_TRUE(call->body.ended());
  call->body.cancel();
  drive_all(ctx);
  EXPECT_EQ(call->outcome->calls, 1);
  EXPECT_EQ(call->outcome->value, 7);
}

// The body's wake-up and the cancellation queued for the same drive, in both orders, with the
// caller's reference dropped as soon as the cancellation is queued and a new call started right
// after it (as a reader whose wait timed out calls again at once).
TEST(SpawnCancellable, CancelledInTheDriveThatEndsIt) {
  auto* ctx = context();
  for (int i = 0; i < 2000; ++i) {
    const bool woken_first = i % 2 == 0;
    auto ev = Event::make();
    auto call = start(ctx, ev, i);
    auto outcome = call->outcome;
    drive_all(ctx);
    auto cancel = [call = std::move(call)] { call->body.cancel(); };
    if (woken_first) ev->set();  // the body's resumption is queued first
    ctx->post(std::move(cancel));
    if (!woken_first) ev->set();
    auto next_ev = Event::make();
    std::shared_ptr<Call> next;
    ctx->post([&] { next = start(ctx, next_ev, -2); });
    drive_all(ctx);
    ASSERT_EQ(outcome->calls, 1) << i;
    // The wake-up came first: the value. The cancellation first: it found the event set already
    // (the waiter taken out by the set) and the body resumed with its value all the same.
    EXPECT_EQ(outcome->value, i) << i;
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->body.ended()) << i;  // the next call was not cancelled by the old one's
    next_ev->set();
    drive_all(ctx);
    EXPECT_EQ(next->outcome->value, -2);
  }
}

// A cancellation that finds the body still waiting, queued in the same drive as its wake-up
// from another event: the body sees one or the other, once.
TEST(SpawnCancellable, ACancellationAndAWakeUpInOneDriveEndTheBodyOnce) {
  auto* ctx = context();
  std::vector<std::shared_ptr<Call>> calls;
  std::vector<std::shared_ptr<Event>> events;
  for (int i = 0; i < 200; ++i) {
    events.push_back(Event::make());
    calls.push_back(start(ctx, events.back(), i));
  }
  drive_all(ctx);
  for (int i = 0; i < 200; ++i) {
    if (i % 3 != 1) ctx->post([c = calls[i]] { c->body.cancel(); });
    if (i % 3 != 0) events[i]->set();
  }
  drive_all(ctx);
  for (int i = 0; i < 200; ++i) {
    const auto& o = *calls[i]->outcome;
    ASSERT_EQ(o.calls, 1) << i;
    if (i % 3 == 0) {
      EXPECT_EQ(o.value, kCancelled) << i;
    } else if (i % 3 == 1) {
      EXPECT_EQ(o.value, i) << i;
    } else {
      EXPECT_TRUE(o.value == i || o.value == kCancelled) << i;
    }
  }
}

}  // namespace
}  // namespace maranthex::runtime::loop_context
