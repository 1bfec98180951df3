// The request plumbing on its own: a bounded queue that never drops a request, one reply slot
// per request, the wait limit, and "channel closed" once the receiving end is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "maranthex/src/runtime/request.hpp"
#include "maranthex/tests/runtime/request_test_wait.hpp"

namespace maranthex::runtime::request {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Channel = RequestChannel<int, int>;

using runtime::testing::wait;

// Runs what is ready; the context stops whenever it runs out of work, so restart it first.
void poll(asio::io_context& io) {
  io.restart();
  io.poll();
}

// Answers every request with its own value, until the queue ends; returns the arrival order.
asio::awaitable<std::vector<int>> echo(RequestReceiver<int, int>& rx) {
  std::vector<int> seen;
  for (;;) {
    auto e = co_await rx.next();
    if (!e) break;
    seen.push_back(e->request);
    e->reply.send(e->request);
  }
  co_return seen;
}

TEST(RequestQueue, ConcurrentSendersAreAllAnsweredInTheirOwnOrder) {
  asio::thread_pool pool(4);
  constexpr int kSenders = 8, kEach = 200;
  // A small queue, so senders keep running into back-pressure.
  auto ch = make_request_channel<int, int>(pool.get_executor(), 3, 10s);
  auto served = asio::co_spawn(pool, echo(ch.receiver), asio::use_future);

  std::vector<std::future<int>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(asio::co_spawn(
        pool,
        [send = ch.send, s]() -> asio::awaitable<int> {
          int wrong = 0;
          for (int i = 0; i < kEach; ++i) {
            auto r = co_await send(s * 10000 + i);
            if (!r || *r != s * 10000 + i) ++wrong;
          }
          co_return wrong;
        },
        asio::use_future));
  }
  for (auto& f : senders) EXPECT_EQ(wait(std::move(f)), 0);
  { auto gone = std::move(ch.send); }  // the last handle: the queue ends once drained
  auto seen = wait(std::move(served));

  ASSERT_EQ(seen.size(), std::size_t(kSenders * kEach));  // nothing dropped
  std::map<int, int> last;
  for (int v : seen) {
    int s = v / 10000, i = v % 10000;
    auto it = last.find(s);
    if (it != last.end()) EXPECT_EQ(i, it->second + 1) << "sender " << s << " out of order";
    else EXPECT_EQ(i, 0);
    last[s] = i;
  }
}

TEST(RequestQueue, FullQueueMakesSendersWaitInArrivalOrder) {
  asio::io_context io;
  auto ch = make_request_channel<int, int>(io.get_executor(), 2, 10s);
  std::vector<std::future<qz_core::utils::Expected<int>>> calls;
  for (int i = 0; i < 5; ++i) calls.push_back(asio::co_spawn(io, ch.send(i), asio::use_future));
  poll(io);
  EXPECT_EQ(ch.receiver.queue()->size(), 2u);
  EXPECT_EQ(ch.receiver.queue()->waiting_senders(), 3u);

  std::vector<int> seen;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 5; ++i) {
          auto e = co_await ch.receiver.next();
          seen.push_back(e->request);
          e->reply.send(e->request * 10);
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[i].get(), i * 10);
}

TEST(RequestQueue, WaitLimitGivesTheTimeoutTextAndALateAnswerIsDiscarded) {
  asio::io_context io;
  auto ch = make_request_channel<int, int>(io.get_executor(), 8, 20ms);
  auto first = asio::co_spawn(io, ch.send(1), asio::use_future);
  std::optional<Envelope<int, int>> held;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto e = co_await ch.receiver.next();  // taken, not answered in time
        held = std::move(e);
      },
      asio::detached);
  io.run();
  auto r = first.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Timeout(10 secs) waiting for strategy response: deadline has elapsed");

  ASSERT_TRUE(held);
  held->reply.send(1);  // nobody waits any more
  held.reset();

  // The next request is answered normally.
  io.restart();
  auto second = asio::co_spawn(io, ch.send(2), asio::use_future);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto e = co_await ch.receiver.next();
        e->reply.send(e->request + 40);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(second.get(), 42);
}

TEST(RequestQueue, ClosedReceiverFailsQueuedAndLaterCallsAtOnce) {
  asio::io_context io;
  auto ch = make_request_channel<int, int>(io.get_executor(), 1, 10s);
  // One request taken and dropped unanswered, one queued, one waiting for room.
  auto dropped = asio::co_spawn(io, ch.send(1), asio::use_future);
  poll(io);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto e = co_await ch.receiver.next();
        (void)e;  // goes out of scope unanswered
      },
      asio::detached);
  poll(io);
  auto queued = asio::co_spawn(io, ch.send(2), asio::use_future);
  auto waiting = asio::co_spawn(io, ch.send(3), asio::use_future);
  poll(io);
  EXPECT_EQ(ch.receiver.queue()->waiting_senders(), 1u);
  ch.receiver.close();
  auto later = asio::co_spawn(io, ch.send(4), asio::use_future);
  io.restart();
  io.run();  // returns at once: every wait has ended, no timer is left pending
  for (auto* f : {&dropped, &queued, &waiting, &later}) {
    auto r = wait(std::move(*f));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "channel closed");
  }
}

TEST(RequestQueue, ReceiverSeesTheEndOnlyAfterDrainingWhenSendersAreGone) {
  asio::io_context io;
  auto ch = make_request_channel<int, int>(io.get_executor(), 4, 10s);
  auto copy = ch.send;
  auto call = asio::co_spawn(io, copy(7), asio::use_future);
  poll(io);
  { auto a = std::move(ch.send); }
  { auto b = std::move(copy); }  // every handle gone; the call in progress keeps its share
  auto seen = asio::co_spawn(io, echo(ch.receiver), asio::use_future);
  io.run();
  EXPECT_EQ(call.get(), 7);
  EXPECT_EQ(seen.get(), std::vector<int>{7});
}

}  // namespace
}  // namespace maranthex::runtime::request

namespace maranthex::runtime::request {
namespace {

// A request answered without the queue: only when nothing else is unanswered and the receiving
// side takes it; counted as unanswered while it is handled, also when the answer comes later.
TEST(RequestQueue, DirectAnswersOnlyWhenNothingElseIsUnanswered) {
  asio::io_context io;
  auto ch = make_request_channel<int, int>(io.get_executor(), 8, 10s);
  int a = 1;
  EXPECT_FALSE(ch.send.try_now(a));  // no direct answer installed

  bool take = true;
  std::size_t seen_unanswered = 99;
  std::shared_ptr<asio::steady_timer> later;
  ch.send.set_direct([&](int& req) -> std::optional<loop_context::Now<int>> {
    seen_unanswered = ch.send.unanswered();
    if (!take) return std::nullopt;
    if (req < 0) {
      // Answered later: the work waits for a timer.
      later = std::make_shared<asio::steady_timer>(io, 5ms);
      auto rest = [](std::shared_ptr<asio::steady_timer> t, int v) -> asio::awaitable<int> {
        co_await t->async_wait(asio::use_awaitable);
        co_return -v;
      };
      return loop_context::Now<int>{std::nullopt, rest(later, req)};
    }
    return loop_context::Now<int>{std::exchange(req, 0) * 2, {}};
  });
  auto now = ch.send.try_now(a);
  ASSERT_TRUE(now && now->now);
  EXPECT_EQ(*now->now, 2);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(seen_unanswered, 1u);  // counted while handled
  EXPECT_EQ(ch.send.unanswered(), 0u);

  take = false;
  int b = 3;
  EXPECT_FALSE(ch.send.try_now(b));
  EXPECT_EQ(b, 3);
  take = true;

  // A queued request keeps everything else on the queue, in order behind it.
  auto queued = asio::co_spawn(io, ch.send(7), asio::use_future);
  io.poll();
  EXPECT_EQ(ch.send.unanswered(), 1u);
  seen_unanswered = 99;
  EXPECT_FALSE(ch.send.try_now(b));
  EXPECT_EQ(seen_unanswered, 99u);  // not even asked
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto e = co_await ch.receiver.next();
        e->reply.send(e->request + 1);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(queued.get().value(), 8);
  EXPECT_EQ(ch.send.unanswered(), 0u);

  int c = -4;
  io.restart();
  auto pending = ch.send.try_now(c);
  ASSERT_TRUE(pending && !pending->now);
  EXPECT_EQ(ch.send.unanswered(), 1u);
  auto result = asio::co_spawn(io, std::move(pending->rest), asio::use_future);
  io.run();
  EXPECT_EQ(result.get(), 4);
  EXPECT_EQ(ch.send.unanswered(), 0u);
}

}  // namespace
}  // namespace maranthex::runtime::request
