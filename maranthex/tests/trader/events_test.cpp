// The three event streams: what is published, in which order, and how subscriptions end.
#include "maranthex/tests/trader/helpers.hpp"

namespace trader_test {
namespace {

struct Events : ::testing::Test {
  std::unique_ptr<LocalTrader> trader = make_trader();
  broadcast::Sender<Shutdown> shutdown_tx;
  broadcast::Receiver<Shutdown> shutdown_rx;
  Events() {
    auto [tx, rx] = broadcast::channel<Shutdown>(1);
    shutdown_tx = std::move(tx);
    shutdown_rx = std::move(rx);
  }
  void candle_at(std::int64_t t, double low, double high, double close, double volume) {
    auto r = run(trader->update(Exchange::BybitLinear, btc(), candle(t, low, high, close, volume)));
    ASSERT_TRUE(r) << r.error().display();
  }
  std::string place(OrderSpec o) {
    auto r = run(trader->place_order(Exchange::BybitLinear, request(o)));
    EXPECT_TRUE(r) << r.error().display();
    return r ? r->client_order_id.value : std::string();
  }
};

TEST_F(Events, CreatedUpdateComesBeforeItsFillAndTradesArePublished) {
  candle_at(60000, 99, 101, 100, 2);
  auto updates = run(trader->subscribe_order_update(shutdown_rx.resubscribe()));
  auto trade_rx = run(trader->subscribe_trades(shutdown_rx.resubscribe()));
  ASSERT_TRUE(updates && trade_rx);
  auto id = place({OrderSide::Buy, Kind::Market, 5});
  auto got = take(*updates, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].client_order_id, id);
  EXPECT_EQ(got[0].filled_size, 0.0);
  EXPECT_EQ(got[1].size, 5.0);
  EXPECT_EQ(got[1].filled_size, 2.0);
  EXPECT_EQ(got[1].remain_size, 3.0);
  EXPECT_EQ(got[1].updated_time, at_ms(60000));  // stamped with the candle's time
  auto t = take(*trade_rx, 1);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], (Trade{2.0, OrderSide::Buy, 100.0, 60000, TradeType::Open}));
}

// A take-profit that has closed what its opening order filled withdraws its own stop-loss; a
// stop-loss placed on its own goes once the fill has closed its position. Either way the fill
// is told first, as filled, then the cancellation.
TEST_F(Events, WithdrawnStopLossIsPublishedAsACancellation) {
  for (bool bound : {true, false}) {
    SCOPED_TRACE(bound ? "bound to the opening order" : "on its own");
    trader = make_trader();
    candle_at(60000, 99, 101, 100, 10);
    OrderSpec entry{OrderSide::Buy, Kind::Market, 1};
    if (bound) entry.extra = {{"exits", "2"}};
    auto opening = place(entry);
    auto updates = run(trader->subscribe_order_update(shutdown_rx.resubscribe()));
    ASSERT_TRUE(updates);
    OrderSpec take{OrderSide::Sell, Kind::Limit, 1, 110, true};
    OrderSpec stop{OrderSide::Sell, Kind::StopMarket, 1, 0, true, 95};
    if (bound) take.extra = stop.extra = {{"exit_of", opening}};
    auto tp = place(take);
    auto sl = place(stop);
    candle_at(120000, 100, 112, 111, 10);
    // created tp, created sl, then the filled tp and the cancelled sl
    auto got = trader_test::take(*updates, 4);
    ASSERT_EQ(got.size(), 4u);
    const auto& filled = got[2];
    const auto& cancelled = got[3];
    EXPECT_EQ(filled.client_order_id, tp);
    EXPECT_EQ(filled.status, OrderStatus::Filled);
    EXPECT_EQ(filled.remain_size, 0.0);
    EXPECT_EQ(cancelled.client_order_id, sl);
    EXPECT_EQ(cancelled.status, OrderStatus::Cancelled);
    EXPECT_TRUE(trader->stop_orders().at(btc()).empty());
    EXPECT_TRUE(trader->order_pools().at(btc()).empty());
  }
}

TEST_F(Events, LateSubscriberMissesEarlierMessagesAndShutdownClosesTheStream) {
  candle_at(60000, 99, 101, 100, 10);
  place({OrderSide::Buy, Kind::Market, 1});
  auto updates = run(trader->subscribe_order_update(shutdown_rx.resubscribe()));
  ASSERT_TRUE(updates);
  auto id = place({OrderSide::Buy, Kind::Limit, 1, 50});
  auto got = take(*updates, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].client_order_id, id);
  ASSERT_TRUE(shutdown_tx.send({}));
  // drained, then closed
  for (;;) {
    auto m = run(updates->recv());
    if (!m) {
      EXPECT_EQ(m.error().kind, broadcast::RecvErrorKind::Closed);
      break;
    }
  }
}

// Each subscription's end, by its shutdown signal or the trader's end: nothing published after
// the signal reaches it, and what it received before stays readable until the channel closes.
TEST_F(Events, ASubscriptionEndsAtItsShutdownOrWithTheTrader) {
  candle_at(60000, 99, 101, 100, 10);
  auto [stop_tx, stop_rx] = broadcast::channel<Shutdown>(1);
  auto stopped = run(trader->subscribe_trades(std::move(stop_rx)));
  auto kept = run(trader->subscribe_trades(shutdown_rx.resubscribe()));
  ASSERT_TRUE(stopped && kept);
  place({OrderSide::Buy, Kind::Market, 1});
  ASSERT_TRUE(stop_tx.send({}));
  place({OrderSide::Sell, Kind::Market, 1});  // published after the signal: not for `stopped`
  trader.reset();
  auto drain = [](Subscription<Trade>& rx) {
    std::vector<Trade> got;
    for (;;) {
      auto m = run(rx.recv());
      if (!m) {
        EXPECT_EQ(m.error().kind, broadcast::RecvErrorKind::Closed);
        return got;
      }
      got.push_back(*m);
    }
  };
  auto a = drain(*stopped);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].side, OrderSide::Buy);
  auto b = drain(*kept);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1].side, OrderSide::Sell);
}

TEST_F(Events, ActiveOrdersFollowFillsAndLeaveWhenDoneOrCancelled) {
  candle_at(60000, 99, 101, 100, 10);
  auto a = place({OrderSide::Buy, Kind::Limit, 2, 95});
  auto b = place({OrderSide::Buy, Kind::Limit, 1, 90});
  {
    auto& shared = *trader->state(Exchange::BybitLinear).active_orders;
    std::unique_lock lock(shared.mutex);
    shared.add({{2, std::nullopt, std::nullopt, OrderSide::Buy}, a});
    shared.add({{1, std::nullopt, std::nullopt, OrderSide::Buy}, b});
  }
  auto snapshots = run(trader->subscribe_active_order_interval(shutdown_rx.resubscribe()));
  ASSERT_TRUE(snapshots);
  auto first = take(*snapshots, 1);  // a subscriber starts with the current list
  ASSERT_GE(first.size(), 1u);
  EXPECT_EQ(first[0].size(), 2u);
  auto active = [&] { return trader->state(Exchange::BybitLinear).active_orders->snapshot(); };
  candle_at(120000, 94, 100, 96, 1.5);  // a fills 1.5 of 2
  ASSERT_EQ(active().size(), 2u);
  EXPECT_EQ(active()[0].params.quantity, 0.5);
  candle_at(180000, 94, 100, 96, 10);  // a is filled
  // each fill is stamped with the time of the candle that filled it, at the limit price
  ASSERT_EQ(trades(*trader).size(), 2u);
  EXPECT_EQ(trades(*trader)[0], (Trade{1.5, OrderSide::Buy, 95, 120000, TradeType::Open}));
  EXPECT_EQ(trades(*trader)[1], (Trade{0.5, OrderSide::Buy, 95, 180000, TradeType::Open}));
  ASSERT_EQ(active().size(), 1u);
  EXPECT_EQ(active()[0].client_order_id, b);
  CancelOrderRequest cancel{btc(), entities::order::OrderId(ClientOrderId(b)), std::nullopt};
  ASSERT_TRUE(run(trader->cancel_order(Exchange::BybitLinear, cancel)));
  EXPECT_TRUE(active().empty());
}

TEST_F(Events, SendsWithoutSubscribersDoNotFail) {
  candle_at(60000, 99, 101, 100, 10);
  auto r = run(trader->place_order(Exchange::BybitLinear, request({OrderSide::Buy, Kind::Market, 1})));
  EXPECT_TRUE(r);
  EXPECT_EQ(trades(*trader).size(), 1u);
}

// Snapshots follow the candles' own times: one at the first candle at or past each point
// start + k x interval (here start 0, one minute), one only when a candle skips several points.
TEST_F(Events, ActiveOrderListsArePublishedAtPointsOfMarketTime) {
  auto snapshots = run(trader->subscribe_active_order_interval(shutdown_rx.resubscribe()));
  ASSERT_TRUE(snapshots);
  ASSERT_EQ(take(*snapshots, 1).size(), 1u);  // the list the subscription starts with
  struct Case {
    std::int64_t start_ms;
    std::uint64_t published;
  };
  const Case cases[] = {
      {30'000, 0},   // before the first point
      {60'000, 1},   // on it
      {90'000, 1},   // between points
      {300'000, 2},  // past four points at once
      {330'000, 2},
      {360'000, 3},
  };
  std::uint64_t seen = 0;
  for (const auto& c : cases) {
    candle_at(c.start_ms, 99, 101, 100, 10);
    EXPECT_EQ(trader->snapshots_published()->load(), c.published) << c.start_ms;
    seen += take(*snapshots, c.published - seen).size();
    EXPECT_EQ(seen, c.published) << c.start_ms;
  }
}

TEST_F(Events, AnActiveOrderListShowsTheOrdersAfterTheCandleMatchedThem) {
  candle_at(30'000, 99, 101, 100, 10);
  auto snapshots = run(trader->subscribe_active_order_interval(shutdown_rx.resubscribe()));
  ASSERT_TRUE(snapshots);
  ASSERT_EQ(take(*snapshots, 1).size(), 1u);
  auto id = place({OrderSide::Buy, Kind::Limit, 1, 95});
  {
    auto& shared = *trader->state(Exchange::BybitLinear).active_orders;
    std::unique_lock lock(shared.mutex);
    shared.add({{1, std::nullopt, std::nullopt, OrderSide::Buy}, id});
  }
  candle_at(60'000, 96, 101, 100, 10);  // does not reach the limit
  auto resting = take(*snapshots, 1);
  ASSERT_EQ(resting.size(), 1u);
  ASSERT_EQ(resting[0].size(), 1u);
  EXPECT_EQ(resting[0][0].client_order_id, id);
  candle_at(120'000, 94, 101, 100, 10);  // fills it
  auto filled = take(*snapshots, 1);
  ASSERT_EQ(filled.size(), 1u);
  EXPECT_TRUE(filled[0].empty());
}

}  // namespace
}  // namespace trader_test
