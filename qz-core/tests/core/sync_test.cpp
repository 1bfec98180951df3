// The concurrency kit: the broadcast channel and the one-shot event.
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "qz-core/src/utils/sync/broadcast.hpp"
#include "qz-core/src/utils/sync/event.hpp"

namespace {

namespace asio = boost::asio;
namespace broadcast = qz_core::utils::sync::broadcast;
using qz_core::utils::sync::event::Event;

// Runs what is ready; the context stops whenever it runs out of work, so restart it first.
void poll(asio::io_context& io) {
  io.restart();
  io.poll();
}

// A subscriber that does not keep up is told how many messages it lost.
TEST(Broadcast, LaggingReceiverIsToldHowManyItLost) {
  auto [tx, rx] = broadcast::channel<int>(3);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.send(i));
  auto lag = rx.try_recv();
  ASSERT_FALSE(lag);
  EXPECT_EQ(lag.error().kind, broadcast::RecvErrorKind::Lagged);
  EXPECT_EQ(lag.error().skipped, 2u);
  EXPECT_EQ(*rx.try_recv(), 2);
  auto late = rx.resubscribe();
  ASSERT_TRUE(tx.send(9));
  EXPECT_EQ(*late.try_recv(), 9);
  { auto gone = std::move(tx); }
  EXPECT_EQ(*rx.try_recv(), 3);
  EXPECT_EQ(*rx.try_recv(), 4);
  EXPECT_EQ(*rx.try_recv(), 9);
  EXPECT_EQ(rx.try_recv().error().kind, broadcast::RecvErrorKind::Closed);
}

// Channels sharing one sequence stamp their messages in one publication order; a message passed
// on keeps its stamp, and the sequence counts what was published.
TEST(Broadcast, SharedSequenceStampsMessagesInPublicationOrder) {
  auto seq = std::make_shared<broadcast::Sequence>();
  auto [a_tx, a_rx] = broadcast::channel<std::string>(8, seq);
  auto [b_tx, b_keep] = broadcast::channel_kept_alive<int>(8, seq);
  ASSERT_TRUE(a_tx.send("first"));
  ASSERT_TRUE(b_tx.send(1));  // nobody subscribed yet: published all the same
  auto b_rx = b_keep.subscribe();
  ASSERT_TRUE(b_tx.send(2));
  ASSERT_TRUE(a_tx.send("third"));
  EXPECT_EQ(seq->issued(), 4u);

  EXPECT_EQ(*a_rx.peek_stamp(), 0u);
  EXPECT_EQ(*b_rx.peek_stamp(), 2u);
  auto first = a_rx.try_recv_stamped();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, "first");
  EXPECT_EQ(first->stamp, 0u);
  EXPECT_EQ(*a_rx.peek_stamp(), 3u);  // peeking takes nothing
  EXPECT_EQ(a_rx.try_recv_stamped()->stamp, 3u);
  EXPECT_EQ(a_rx.peek_stamp().error().kind, broadcast::RecvErrorKind::Empty);

  // Passed on to another channel with its stamp; that channel's own sequence is not drawn.
  auto [c_tx, c_rx] = broadcast::channel<int>(8);
  auto two = b_rx.try_recv_stamped();
  ASSERT_TRUE(two);
  ASSERT_TRUE(c_tx.send_stamped(two->value, two->stamp));
  auto relayed = c_rx.try_recv_stamped();
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->value, 2);
  EXPECT_EQ(relayed->stamp, 2u);

  // A send nobody can receive draws no stamp.
  { auto gone = std::move(a_rx); }
  EXPECT_FALSE(a_tx.send("lost"));
  EXPECT_EQ(seq->issued(), 4u);
}

TEST(Broadcast, LagAndCloseArePeekedWithoutBeingTaken) {
  auto [tx, rx] = broadcast::channel<int>(2);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(tx.send(i));
  auto lag = rx.peek_stamp();
  ASSERT_FALSE(lag);
  EXPECT_EQ(lag.error().kind, broadcast::RecvErrorKind::Lagged);
  EXPECT_EQ(rx.try_recv().error().skipped, 2u);  // the lag is reported by the receive
  EXPECT_EQ(*rx.peek_stamp(), 2u);
  { auto gone = std::move(tx); }
  EXPECT_EQ(*rx.try_recv(), 2);
  EXPECT_EQ(*rx.try_recv(), 3);
  EXPECT_EQ(rx.peek_stamp().error().kind, broadcast::RecvErrorKind::Closed);
}

// Waiting receivers resume on their own executor when a message comes, many times over (the
// wait's shared state is released exactly once each time).
TEST(Broadcast, WaitingReceiversResumeOnEachSend) {
  asio::io_context io;
  auto [tx, rx] = broadcast::channel<int>(4);
  auto [stop_tx, stop_rx] = broadcast::channel<int>(1);
  std::vector<int> got;
  bool stopped = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          co_await broadcast::wait_any(stop_rx, rx);
          if (stop_rx.try_recv()) {
            stopped = true;
            co_return;
          }
          auto m = co_await rx.recv();
          if (!m) co_return;
          got.push_back(*m);
        }
      },
      asio::detached);
  for (int i = 0; i < 200; ++i) {
    poll(io);
    ASSERT_TRUE(tx.send(i));
  }
  poll(io);
  ASSERT_TRUE(stop_tx.send(0));
  poll(io);
  EXPECT_TRUE(stopped);
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i], i);
}

// A channel that never sends, waited on beside a busy one (a forwarder's stop signal), keeps
// only a bounded list of waits however many rounds pass.
TEST(Broadcast, WaitsOnAQuietChannelDoNotPileUp) {
  asio::io_context io;
  auto [tx, rx] = broadcast::channel<int>(4);
  auto [stop_tx, stop_rx] = broadcast::channel<int>(1);
  int got = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          co_await broadcast::wait_any(stop_rx, rx);
          if (stop_rx.try_recv()) co_return;
          while (rx.try_recv()) ++got;
        }
      },
      asio::detached);
  for (int i = 0; i < 5000; ++i) {
    poll(io);
    ASSERT_TRUE(tx.send(i));
  }
  poll(io);
  EXPECT_EQ(got, 5000);
  EXPECT_LE(stop_rx.registered_waits(), 32u);
  ASSERT_TRUE(stop_tx.send(0));
  poll(io);
}

// A receiver turned into a keep-alive handle holds no messages, keeps sends succeeding and
// subscribes new receivers.
TEST(Broadcast, AReceiverTurnedIntoAKeepAliveHoldsNothing) {
  auto [tx, rx] = broadcast::channel<int>(2);
  auto keep = std::move(rx).into_keep_alive();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.send(i));
  auto late = keep.subscribe();
  ASSERT_TRUE(tx.send(7));
  ASSERT_TRUE(tx.send(8));
  ASSERT_TRUE(tx.send(9));
  auto first = late.try_recv();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, broadcast::RecvErrorKind::Lagged);  // capacity 2: only late's own
  EXPECT_EQ(*late.try_recv(), 8);
}

// A message given back with its stamp is this receiver's next one again, ahead of the buffer,
// and wakes its waits; other receivers are not affected.
TEST(Broadcast, AMessageGivenBackIsReceivedFirstAgain) {
  asio::io_context io;
  auto [tx, rx] = broadcast::channel<int>(4);
  auto other = rx.resubscribe();
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  auto one = rx.try_recv_stamped();
  ASSERT_TRUE(one);
  rx.put_back(one->value, one->stamp);
  EXPECT_FALSE(rx.surely_empty());
  EXPECT_EQ(*rx.peek_stamp(), one->stamp);
  auto again = rx.try_recv_stamped();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->value, 1);
  EXPECT_EQ(again->stamp, one->stamp);
  EXPECT_EQ(*rx.try_recv(), 2);
  EXPECT_EQ(*other.try_recv(), 1);
  EXPECT_EQ(*other.try_recv(), 2);

  std::vector<int> got;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto m = co_await rx.recv();
        if (m) got.push_back(*m);
      },
      asio::detached);
  poll(io);
  EXPECT_TRUE(got.empty());  // waits
  rx.put_back(2, again->stamp + 1);
  poll(io);
  EXPECT_EQ(got, std::vector<int>{2});
  EXPECT_EQ(other.try_recv().error().kind, broadcast::RecvErrorKind::Empty);
}

TEST(Event, WaitersResumeWhenSetAndCancelledWaitsReportIt) {
  asio::io_context io;
  auto ev = Event::make();
  std::vector<int> seen;
  auto waiter = [&](int id) -> asio::awaitable<void> {
    bool ok = co_await ev->wait();
    seen.push_back(ok ? id : -id);
  };
  asio::co_spawn(io, waiter(1), asio::detached);
  asio::co_spawn(io, waiter(2), asio::detached);
  poll(io);
  EXPECT_TRUE(seen.empty());
  ev->set();
  poll(io);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));

  // A wait on a set event completes at once.
  seen.clear();
  asio::co_spawn(io, waiter(3), asio::detached);
  poll(io);
  EXPECT_EQ(seen, (std::vector<int>{3}));

  // A cancelled wait reports false; the event stays unset for others.
  auto ev2 = Event::make();
  bool result = true;
  asio::cancellation_signal sig;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result = co_await ev2->wait(); },
      asio::bind_cancellation_slot(sig.slot(), asio::detached));
  poll(io);
  sig.emit(asio::cancellation_type::terminal);
  poll(io);
  EXPECT_FALSE(result);
  EXPECT_FALSE(ev2->is_set());
}

}  // namespace
