// The channels under the WebSocket client: the bounded broadcast (its sender never waits; what
// nobody has taken waits in it, the oldest dropped beyond the bound) and the unbounded queue.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "qz-core/src/utils/sync/async_mutex.hpp"
#include "qz-core/src/utils/sync/bounded_broadcast.hpp"
#include "qz-core/src/utils/sync/unbounded_queue.hpp"
#include "qz-core/tests/client/ws_support.hpp"

namespace {

namespace asio = boost::asio;
namespace bb = qz_core::utils::sync::bounded_broadcast;
namespace uq = qz_core::utils::sync::unbounded_queue;
using ws_test::run;
using namespace std::chrono_literals;

// What a receiver holds now, in order.
std::vector<int> drain(bb::Receiver<int>& rx) {
  std::vector<int> out;
  while (auto v = rx.try_recv()) out.push_back(*v);
  return out;
}

TEST(BoundedBroadcast, ValuesSentWhileNobodyListensAreHeldForTheFirstReceiver) {
  auto [tx, idle] = bb::channel<int>(3);
  // Nobody listens: the sends return at once, the oldest go once three are held.
  for (int v = 1; v <= 5; ++v) EXPECT_EQ(tx.send(v).value(), v > 3 ? 1u : 0u) << v;
  EXPECT_EQ(tx.len(), 3u);
  auto first = idle.activate();
  auto second = idle.activate();  // sees what is sent from now on only
  EXPECT_EQ(tx.send(6).value(), 1u);  // `first` has taken nothing yet: still three at most
  EXPECT_EQ(drain(first), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(drain(second), (std::vector<int>{6}));
  EXPECT_EQ(tx.len(), 0u);
}

TEST(BoundedBroadcast, AReceiverThatStopsTakingLosesTheOldestAndHoldsUpNobody) {
  auto [tx, idle] = bb::channel<int>(2);
  auto fast = idle.activate();
  auto slow = idle.activate();
  std::vector<int> fast_got;
  for (int v = 1; v <= 5; ++v) {
    // `slow` has taken nothing: from the third value on, each send drops its oldest.
    EXPECT_EQ(tx.send(v).value(), v > 2 ? 1u : 0u) << v;
    fast_got.push_back(run(fast.recv()).value());
  }
  EXPECT_EQ(fast_got, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(drain(slow), (std::vector<int>{4, 5}));
  // A receiver given up holds no room: the other one alone bounds the channel.
  ASSERT_TRUE(tx.send(6));
  slow.reset();
  EXPECT_EQ(tx.send(7).value(), 0u);
  EXPECT_EQ(drain(fast), (std::vector<int>{6, 7}));
}

TEST(BoundedBroadcast, AWaitingReceiverIsWokenAndClosingLetsReceiversDrainFirst) {
  {
    auto [tx, idle] = bb::channel<int>(8);
    auto rx = idle.activate();
    auto waiting = asio::co_spawn(qz_core::utils::runtime::executor(), rx.recv(), asio::use_future);
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    ASSERT_TRUE(tx.send(1));
    EXPECT_EQ(waiting.get().value(), 1);
    ASSERT_TRUE(tx.send(2));
    tx.reset();  // the sender is gone
    EXPECT_EQ(run(rx.recv()).value(), 2);
    EXPECT_EQ(run(rx.recv()).error(), bb::RecvError::Closed);
  }
  {
    auto [tx, idle] = bb::channel<int>(8);
    auto rx = idle.activate();
    ASSERT_TRUE(tx.send(1));
    idle.close();
    auto refused = tx.send(2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().value, 2);
    EXPECT_EQ(run(rx.recv()).value(), 1);
    EXPECT_EQ(run(rx.recv()).error(), bb::RecvError::Closed);
  }
  {
    auto [tx, idle] = bb::channel<int>(8);
    ASSERT_TRUE(tx.send(4));  // held for a receiver that never comes
    idle.reset();             // no handle of any kind left
    auto r = tx.send(5);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().value, 5);
    EXPECT_EQ(tx.len(), 0u);  // nothing is kept for nobody
  }
}

TEST(UnboundedQueue, OrderEndAndRefusal) {
  auto [tx, rx] = uq::channel<std::string>();
  auto tx2 = tx;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE((i % 2 ? tx : tx2).send(std::to_string(i)).has_value());
  EXPECT_FALSE(rx.ready() == false);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(run(rx.recv()).value(), std::to_string(i));
  tx.reset();
  tx2.reset();
  EXPECT_TRUE(rx.ready());
  EXPECT_EQ(run(rx.recv()).error(), uq::RecvError::Closed);

  auto [tx3, rx3] = uq::channel<std::string>();
  rx3.close();
  auto refused = tx3.send("item");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().value, "item");
  EXPECT_EQ(refused.error().text(), "sending on a closed channel");
}

// An item given back goes first again, ahead of what came meanwhile, and wakes a receive that
// waits; once the receiver is closed it is dropped.
TEST(UnboundedQueue, AnItemGivenBackIsTakenFirstAgain) {
  auto [tx, rx] = uq::channel<int>();
  ASSERT_TRUE(tx.send(1).has_value());
  auto one = rx.try_recv();
  ASSERT_EQ(one, 1);
  ASSERT_TRUE(tx.send(2).has_value());
  rx.put_back(*one);
  EXPECT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);

  auto waiter = asio::co_spawn(qz_core::utils::runtime::executor(), rx.wait_ready(), asio::use_future);
  EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
  rx.put_back(3);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(run(rx.recv()).value(), 3);

  rx.close();
  rx.put_back(4);
  EXPECT_EQ(rx.size(), 0u);
}

TEST(UnboundedQueue, WaitingForAnItemTakesNothing) {
  auto [tx, rx] = uq::channel<int>();
  auto waiter = asio::co_spawn(qz_core::utils::runtime::executor(), rx.wait_ready(), asio::use_future);
  EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
  ASSERT_TRUE(tx.send(3).has_value());
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(rx.size(), 1u);
  EXPECT_EQ(rx.try_recv(), 3);
}

}  // namespace

namespace {

TEST(UnboundedQueue, ASenderWaitsUntilTheReceiverIsGone) {
  auto [tx, rx] = uq::channel<int>();
  auto waiting = asio::co_spawn(qz_core::utils::runtime::executor(), tx.closed(), asio::use_future);
  ASSERT_TRUE(tx.send(1));  // sends wake the wait, which goes on waiting
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  rx.close();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(run(tx.closed()));  // at once, once gone
}

asio::awaitable<void> receive_one(uq::Receiver<int> rx, std::atomic<bool>* started) {
  started->store(true);
  (void)co_await rx.recv();  // parks: nothing comes
}

asio::awaitable<void> hold(uq::Sender<int> /*tx*/) { co_return; }

// A pool shut down with a receiver parked on a queue and the queue's last sender in a coroutine
// still queued on the same strand: destroying that coroutine wakes the parked one, which the
// shut-down strand destroys on the spot, its receiver with it. The queue's lock must not be held
// then (it was: the shutdown hung at exit).
TEST(UnboundedQueue, AShutDownDestroyingBothEndsCoroutinesDoesNotDeadlock) {
  auto pool = std::make_unique<asio::thread_pool>(1);
  std::atomic<bool> started{false};
  {
    // Gone before the pool: a strand refers to its pool's strand service.
    auto strand = asio::make_strand(pool->get_executor());
    auto [tx, rx] = uq::channel<int>();
    asio::co_spawn(strand, receive_one(std::move(rx), &started), asio::detached);
    for (int i = 0; i < 500 && !started.load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(started.load());
    pool->stop();
    pool->join();  // after the handler that parked the receiver
    asio::co_spawn(strand, hold(std::move(tx)), asio::detached);  // queued, never run
  }
  auto ended = std::make_shared<std::promise<void>>();
  auto done = ended->get_future();
  // On a thread of its own: a deadlock fails the test rather than hanging it.
  std::thread([pool = std::move(pool), ended]() mutable {
    pool.reset();
    ended->set_value();
  }).detach();
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST(AsyncMutex, OneHolderAtATimeAndTheGuardReleases) {
  namespace am = qz_core::utils::sync::async_mutex;
  auto mutex = std::make_shared<am::AsyncMutex>();
  auto first = run(mutex->lock());
  ASSERT_TRUE(first.owns());
  auto second = asio::co_spawn(qz_core::utils::runtime::executor(), mutex->lock(), asio::use_future);
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  first.unlock();
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  auto held = second.get();
  EXPECT_TRUE(held.owns());
  auto third = asio::co_spawn(qz_core::utils::runtime::executor(), mutex->lock(), asio::use_future);
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
  { auto gone = std::move(held); }  // a guard that goes releases
  ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(third.get().owns());
}

}  // namespace
