// The channels under the WebSocket client: the waiting broadcast (lossless, waits for room and
// for a receiver) and the unbounded queue.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "qz-core/src/utils/sync/async_mutex.hpp"
#include "qz-core/src/utils/sync/unbounded_queue.hpp"
#include "qz-core/src/utils/sync/waiting_broadcast.hpp"
#include "qz-core/tests/client/ws_support.hpp"

namespace {

namespace asio = boost::asio;
namespace wb = qz_core::utils::sync::waiting_broadcast;
namespace uq = qz_core::utils::sync::unbounded_queue;
using ws_test::run;
using namespace std::chrono_literals;

// A send started on the pool; `done()` once it has completed.
struct PendingSend {
  std::future<bool> result;
  bool done() { return result.wait_for(0ms) == std::future_status::ready; }
  bool settled(std::chrono::milliseconds limit = 5s) { return result.wait_for(limit) == std::future_status::ready; }
};

PendingSend start_send(wb::Sender<int>& tx, int v) {
  auto op = [](wb::Sender<int>& s, int value) -> asio::awaitable<bool> {
    auto r = co_await s.send(value);
    co_return r.has_value();
  };
  return {asio::co_spawn(qz_core::utils::runtime::executor(), op(tx, v), asio::use_future)};
}

TEST(WaitingBroadcast, ASendWaitsForTheFirstReceiverWhichThenGetsTheValue) {
  auto [tx, idle] = wb::channel<int>(4);
  auto pending = start_send(tx, 7);
  EXPECT_FALSE(pending.settled(50ms));  // nobody listens yet
  auto rx = idle.activate();
  ASSERT_TRUE(pending.settled());
  EXPECT_TRUE(pending.result.get());
  EXPECT_EQ(run(rx.recv()).value(), 7);
}

TEST(WaitingBroadcast, NothingIsDroppedTheSenderWaitsForTheSlowestReceiver) {
  auto [tx, idle] = wb::channel<int>(2);
  auto fast = idle.activate();
  auto slow = idle.activate();
  ASSERT_TRUE(start_send(tx, 1).result.get());
  ASSERT_TRUE(start_send(tx, 2).result.get());
  EXPECT_EQ(tx.len(), 2u);
  EXPECT_EQ(run(fast.recv()).value(), 1);
  EXPECT_EQ(run(fast.recv()).value(), 2);
  auto third = start_send(tx, 3);
  EXPECT_FALSE(third.settled(50ms));  // `slow` still holds both
  EXPECT_EQ(run(slow.recv()).value(), 1);
  ASSERT_TRUE(third.settled());
  EXPECT_EQ(run(slow.recv()).value(), 2);
  EXPECT_EQ(run(slow.recv()).value(), 3);
  EXPECT_EQ(run(fast.recv()).value(), 3);
  // A receiver given up frees what it held.
  ASSERT_TRUE(start_send(tx, 4).result.get());
  ASSERT_TRUE(start_send(tx, 5).result.get());
  auto sixth = start_send(tx, 6);
  EXPECT_FALSE(sixth.settled(50ms));
  slow.reset();
  EXPECT_EQ(run(fast.recv()).value(), 4);
  ASSERT_TRUE(sixth.settled());
}

TEST(WaitingBroadcast, ClosingEndsSendsAndReceiversDrainFirst) {
  {
    auto [tx, idle] = wb::channel<int>(8);
    auto rx = idle.activate();
    ASSERT_TRUE(start_send(tx, 1).result.get());
    tx.reset();  // the sender is gone
    EXPECT_EQ(run(rx.recv()).value(), 1);
    EXPECT_EQ(run(rx.recv()).error(), wb::RecvError::Closed);
  }
  {
    auto [tx, idle] = wb::channel<int>(8);
    auto waiting = start_send(tx, 1);  // no active receiver
    EXPECT_FALSE(waiting.settled(50ms));
    idle.close();
    ASSERT_TRUE(waiting.settled());
    EXPECT_FALSE(waiting.result.get());
  }
  {
    auto [tx, idle] = wb::channel<int>(8);
    idle.reset();  // no handle of any kind left
    auto r = run(tx.send(5));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().value, 5);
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
