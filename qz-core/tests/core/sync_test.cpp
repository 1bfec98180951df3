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
