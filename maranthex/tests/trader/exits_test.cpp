// Exits bound to their opening order: what becomes of them when the opening order ends or the
// position goes, the refusal of an exit without its opening order, and the log record of a
// closing order's first part.
#include "maranthex/tests/trader/helpers.hpp"
#include "qz-core/testkit/log_capture.hpp"

namespace trader_exits_test {
namespace {

using namespace trader_test;

struct Bracket {
  std::string entry, take_profit, stop_loss;
};

struct Exits : ::testing::TestWithParam<bool> {
  void SetUp() override { trader = make_trader(10000.0, GetParam()); }
  void TearDown() override { HEDGE_MODE = false; }

  std::unique_ptr<LocalTrader> trader;

  void bar(std::int64_t minute, double low, double high, double close, double volume) {
    auto r = run(trader->update(Exchange::BybitLinear, btc(), candle(minute * 60000, low, high, close, volume)));
    ASSERT_TRUE(r) << r.error().display();
  }
  Expected<OrderResponse> place(OrderSpec o) { return run(trader->place_order(Exchange::BybitLinear, request(o))); }
  // A long of 1 (at the market, or a limit buy at `limit`) with a take-profit at 110 and a
  // stop-loss at 90, as the back-test strategy places them.
  Bracket long_bracket(std::optional<double> limit = std::nullopt) {
    OrderSpec entry{OrderSide::Buy, limit ? Kind::Limit : Kind::Market, 1, limit.value_or(0)};
    entry.extra = {{"exits", "2"}};
    Bracket b;
    b.entry = place(entry)->client_order_id.value;
    OrderSpec tp{OrderSide::Sell, Kind::Limit, 1, 110, true};
    OrderSpec sl{OrderSide::Sell, Kind::StopMarket, 1, 0, true, 90};
    tp.extra = sl.extra = {{"exit_of", b.entry}};
    b.take_profit = place(tp)->client_order_id.value;
    b.stop_loss = place(sl)->client_order_id.value;
    return b;
  }
  const OrderState* order(const std::string& id) { return trader->order_pools().at(btc()).find(id); }
  void cancel(const std::string& id) {
    CancelOrderRequest req{btc(), entities::order::OrderId(ClientOrderId(id)), std::nullopt};
    ASSERT_TRUE(run(trader->cancel_order(Exchange::BybitLinear, req)));
  }
};

TEST_P(Exits, AnOpeningOrderCancelledUnfilledTakesItsExits) {
  bar(1, 99, 101, 100, 10);
  auto [shutdown_tx, shutdown_rx] = broadcast::channel<Shutdown>(1);
  auto updates = run(trader->subscribe_order_update(std::move(shutdown_rx)));
  auto b = long_bracket(95);
  cancel(b.entry);
  EXPECT_TRUE(trader->order_pools().at(btc()).empty());
  EXPECT_TRUE(trader->stop_orders().at(btc()).empty());
  EXPECT_EQ(balance(*trader), 10000.0);
  auto got = take(*updates, 6);  // three created, the cancellation, then the exits'
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[3].client_order_id, b.entry);
  EXPECT_EQ(got[4].client_order_id, b.take_profit);
  EXPECT_EQ(got[5].client_order_id, b.stop_loss);
  for (std::size_t i = 3; i < got.size(); ++i) EXPECT_EQ(got[i].status, OrderStatus::Cancelled);
  // A candle through both exit prices fills nothing.
  bar(2, 85, 115, 100, 10);
  EXPECT_TRUE(trades(*trader).empty());
}

TEST_P(Exits, AnOpeningOrderCancelledPartlyFilledLeavesExitsForWhatFilled) {
  bar(1, 99, 101, 100, 10);
  auto b = long_bracket(95);
  bar(2, 94, 99, 96, 0.4);  // fills 0.4 of the entry at 95
  cancel(b.entry);
  ASSERT_TRUE(order(b.take_profit) && order(b.stop_loss));
  EXPECT_EQ(order(b.take_profit)->associated_order_param.quantity, 0.4);
  EXPECT_EQ(order(b.stop_loss)->associated_order_param.quantity, 0.4);
  bar(3, 100, 111, 108, 10);  // the take-profit closes the 0.4; the stop-loss goes with it
  ASSERT_EQ(trades(*trader).size(), 2u);
  EXPECT_EQ(trades(*trader)[1], (Trade{0.4, OrderSide::Sell, 110, 180000, TradeType::Close}));
  EXPECT_TRUE(trader->order_pools().at(btc()).empty());
  EXPECT_TRUE(trader->stop_orders().at(btc()).empty());
}

// A position closed by another order takes the exits of filled opening orders; the exits of an
// opening order still filling stay for what it fills next.
TEST_P(Exits, AnOpeningOrderFilledByAnUpdateLeavesThePoolAndItsExitsCloseThePosition) {
  bar(1, 99, 101, 100, 10);
  auto b = long_bracket(95);
  UnifiedOrderUpdate u;
  u.symbol = btc();
  u.order_type = OrderType::limit();
  u.side = OrderSide::Buy;
  u.size = u.filled_size = 1;
  u.remain_size = 0;
  u.price = 95;
  u.client_order_id = b.entry;
  u.status = OrderStatus::Filled;
  u.exchange = Exchange::BybitLinear;
  u.is_hedge_mode = GetParam();
  ASSERT_TRUE(run(trader->handle_order_update(u)));
  EXPECT_FALSE(order(b.entry));
  ASSERT_TRUE(order(b.take_profit) && order(b.stop_loss));
  bar(2, 100, 111, 108, 10);  // the take-profit closes the long; the stop-loss goes with it
  ASSERT_EQ(trades(*trader).size(), 2u);
  EXPECT_EQ(trades(*trader)[1].side, OrderSide::Sell);
  EXPECT_EQ(trades(*trader)[1].entry_price, 110);
  EXPECT_TRUE(trader->order_pools().at(btc()).empty());
  EXPECT_TRUE(trader->stop_orders().at(btc()).empty());
}

TEST_P(Exits, APositionClosedElsewhereTakesTheExitsOfFilledOpeningOrdersOnly) {
  bar(1, 99, 101, 100, 10);
  auto done = long_bracket();
  auto filling = long_bracket(95);
  bar(2, 94, 99, 96, 0.4);  // 0.4 of the second entry fills: long 1.4
  bar(3, 97, 101, 100, 10);
  ASSERT_TRUE(place({OrderSide::Sell, Kind::Market, 1.4, 0, true}));
  auto pos = trader->position(Exchange::BybitLinear, btc());
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->long_.quantity, 0.0);
  EXPECT_FALSE(order(done.take_profit) || order(done.stop_loss));
  ASSERT_TRUE(order(filling.take_profit) && order(filling.stop_loss));
  // The rest of the entry fills: its exits cover the new position (0.6; the 0.4 was closed),
  // and what the take-profit could not close goes with the position.
  bar(4, 94, 99, 96, 10);
  bar(5, 100, 111, 108, 10);
  EXPECT_EQ(trades(*trader).back(), (Trade{0.6, OrderSide::Sell, 110, 300000, TradeType::Close}));
  EXPECT_TRUE(trader->order_pools().at(btc()).empty());
}

// An exit names an opening order that announced it; each exit announced is awaited once,
// whether it is placed or refused.
TEST_P(Exits, AnExitNeedsItsOpeningOrder) {
  bar(1, 99, 101, 100, 10);
  OrderSpec entry{OrderSide::Buy, Kind::Limit, 1, 95};
  entry.extra = {{"exits", "2"}};
  const std::string id = place(entry)->client_order_id.value;
  const std::string waits = "No order ClientOrderId(\"" + id + "\") of BTC/USDT waits for its exits";
  const std::string wrong = "An exit of ClientOrderId(\"" + id + "\") is a reduce-only order on the other side of it";
  struct Case {
    OrderSpec order;
    std::string error;  // empty: placed
  } cases[] = {
      {{OrderSide::Sell, Kind::Limit, 1, 110, true, {}, {}, {}, {{"exit_of", "nobody"}}},
       "No order ClientOrderId(\"nobody\") of BTC/USDT waits for its exits"},
      {{OrderSide::Buy, Kind::Limit, 1, 90, false, {}, {}, {}, {{"exits", "3"}}},
       "An opening order takes 1 or 2 exits, not \"3\""},
      {{OrderSide::Buy, Kind::Limit, 1, 110, true, {}, {}, {}, {{"exit_of", id}}}, wrong},
      {{OrderSide::Sell, Kind::Limit, 1, 110, true, {}, {}, {}, {{"exit_of", id}}}, ""},
      {{OrderSide::Sell, Kind::StopMarket, 1, 0, true, 90, {}, {}, {{"exit_of", id}}}, waits},
  };
  for (const auto& c : cases) {
    auto r = place(c.order);
    EXPECT_EQ(r.has_value(), c.error.empty()) << c.error;
    if (!r) {
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
  EXPECT_EQ(trader->order_pools().at(btc()).size(), 2u);
}

// Exit prices are put on the price step (two places for BTC/USDT, truncated), as an order's own
// price is: a stop-loss asked at 89.996 stops at 89.99, so a low of 89.995 does not fire it.
TEST_P(Exits, ExitPricesAreOnThePriceStep) {
  bar(1, 99, 101, 100, 10);
  OrderSpec entry{OrderSide::Buy, Kind::Market, 1};
  entry.extra = {{"exits", "2"}};
  const std::string id = place(entry)->client_order_id.value;
  OrderSpec tp{OrderSide::Sell, Kind::Limit, 1, 110.009, true};
  OrderSpec sl{OrderSide::Sell, Kind::StopMarket, 1, 0, true, 89.996};
  tp.extra = sl.extra = {{"exit_of", id}};
  const std::string take_profit = place(tp)->client_order_id.value;
  ASSERT_TRUE(place(sl));
  EXPECT_EQ(order(take_profit)->associated_order_param.price, 110.0);
  ASSERT_EQ(trader->stop_orders().at(btc()).size(), 1u);
  EXPECT_EQ(trader->stop_orders().at(btc()).begin()->second.stop_price, 89.99);
  bar(2, 89.995, 101, 100, 10);
  EXPECT_EQ(trades(*trader).size(), 1u);
  bar(3, 85, 95, 90, 10);  // opens at 90, above the stop: it fills at 89.99
  ASSERT_EQ(trades(*trader).size(), 2u);
  EXPECT_EQ(trades(*trader)[1], (Trade{1, OrderSide::Sell, 89.99, 180000, TradeType::Close}));
}

// A second exit of one kind would leave the first bound to nothing: it is refused.
TEST_P(Exits, AnOpeningOrderTakesOneExitOfEachKind) {
  bar(1, 99, 101, 100, 10);
  OrderSpec entry{OrderSide::Buy, Kind::Limit, 1, 95};
  entry.extra = {{"exits", "2"}};
  const std::string id = place(entry)->client_order_id.value;
  OrderSpec tp{OrderSide::Sell, Kind::Limit, 1, 110, true};
  tp.extra = {{"exit_of", id}};
  ASSERT_TRUE(place(tp));
  auto again = place(tp);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "ClientOrderId(\"" + id + "\") has its take-profit already");
  EXPECT_EQ(trader->order_pools().at(btc()).size(), 2u);
}

// Many small fills of other orders that leave the entries with exits holding more than their
// leg has each take from the oldest entry, whose exits shrink to what it still holds; the others
// keep all they bought. (What such a fill costs among thousands of entries: bench_resting_orders.)
TEST_P(Exits, SmallCutsTakeFromTheOldestEntryAlone) {
  bar(1, 99, 101, 100, 1e9);
  std::vector<Bracket> placed;
  for (int i = 0; i < 5; ++i) placed.push_back(long_bracket());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(place({OrderSide::Sell, Kind::Market, 0.001, 0, true}));
  EXPECT_EQ(order(placed[0].stop_loss)->associated_order_param.quantity, 0.9);
  EXPECT_EQ(order(placed[0].take_profit)->associated_order_param.quantity, 0.9);
  for (std::size_t i = 1; i < placed.size(); ++i) {
    EXPECT_EQ(order(placed[i].stop_loss)->associated_order_param.quantity, 1.0);
    EXPECT_EQ(order(placed[i].take_profit)->associated_order_param.quantity, 1.0);
  }
  // A candle through every take-profit sells 0.9 and 4 x 1.
  bar(2, 100, 111, 108, 1e9);
  auto pos = trader->position(Exchange::BybitLinear, btc());
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->long_.quantity, 0.0);
  EXPECT_TRUE(trader->order_pools().at(btc()).empty());
}

// The exits of an entry that holds nothing of what it opened, while it may fill more, trade
// nothing wherever their prices lie, and cover what it buys next. Limit buys of 1 (at 50, 50.01,
// ...), each with its take-profit 30 higher and its stop-loss at 10, buy 0.5 each on a thin candle
// of their own; a candle through every take-profit closes what they bought; quiet candles at
// 99..101 (above every take-profit) then fill nothing; the entries buy their rest, and their
// take-profits sell it on the next candle. (What such exits cost a candle: bench_resting_orders.)
TEST_P(Exits, TheExitsOfAnEntryHoldingNothingWaitForWhatItBuysNext) {
  std::int64_t minute = 1;
  bar(minute++, 99, 101, 100, 10);
  constexpr int kEntries = 20;
  for (int i = 0; i < kEntries; ++i) {
    const double price = (5000 + i) / 100.0;
    OrderSpec entry{OrderSide::Buy, Kind::Limit, 1, price};
    entry.extra = {{"exits", "2"}};
    const std::string id = place(entry)->client_order_id.value;
    OrderSpec tp{OrderSide::Sell, Kind::Limit, 1, price + 30, true};
    OrderSpec sl{OrderSide::Sell, Kind::StopMarket, 1, 0, true, 10};
    tp.extra = sl.extra = {{"exit_of", id}};
    ASSERT_TRUE(place(tp) && place(sl));
    bar(minute++, price, price + 1, price + 0.5, 0.5);  // this entry alone buys 0.5
  }
  bar(minute++, 79, 100.5, 100, 1e9);  // every take-profit sells its 0.5 at the open
  auto pos = trader->position(Exchange::BybitLinear, btc());
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->long_.quantity, 0.0);
  for (int i = 0; i < 5; ++i) bar(minute++, 99, 101, 100, 10);
  EXPECT_EQ(trades(*trader).size(), 2u * kEntries);  // nothing more filled
  EXPECT_EQ(trader->order_pools().at(btc()).size(), 3u * kEntries);
  bar(minute++, 45, 71, 70, 1e9);  // the entries buy their rest
  pos = trader->position(Exchange::BybitLinear, btc());
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->long_.quantity, 0.5 * kEntries);
  bar(minute++, 99, 101, 100, 1e9);  // their take-profits sell it at the open
  pos = trader->position(Exchange::BybitLinear, btc());
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->long_.quantity, 0.0);
  EXPECT_TRUE(trader->order_pools().at(btc()).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, Exits, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Hedge" : "OneWay"; });

// A closing order's first part is told at INFO with every symbol's trades; an opening order's
// part, and a closing order's later parts, only at DEBUG.
TEST(ClosingOrderLog, FirstPartOfAClosingOrderIsLoggedAtInfo) {
  auto trader = make_trader();
  ASSERT_TRUE(run(trader->update(Exchange::BybitLinear, btc(), candle(60000, 99, 101, 100, 0.5))));
  qz_core::testkit::LogCapture logs;
  ASSERT_TRUE(run(trader->place_order(Exchange::BybitLinear, request({OrderSide::Buy, Kind::Market, 1}))));
  EXPECT_TRUE(logs.starting_with("[ORDER_POOL] Updated TradeHistory -> ").empty());
  ASSERT_TRUE(run(trader->update(Exchange::BybitLinear, btc(), candle(120000, 99, 101, 100, 10))));
  ASSERT_TRUE(run(trader->update(Exchange::BybitLinear, btc(), candle(180000, 99, 101, 100, 0.25))));
  ASSERT_TRUE(run(trader->place_order(Exchange::BybitLinear, request({OrderSide::Sell, Kind::Market, 1, 0, true}))));
  ASSERT_TRUE(run(trader->update(Exchange::BybitLinear, btc(), candle(240000, 99, 101, 100, 0.25))));
  // Every symbol's trades as they stood: the two parts of the buy and the first of the sell.
  const std::vector<Trade> then(trades(*trader).begin(), trades(*trader).begin() + 3);
  EXPECT_EQ(then.back(), (Trade{0.25, OrderSide::Sell, 100, 180000, TradeType::Close}));
  EXPECT_EQ(logs.starting_with("[ORDER_POOL] Updated TradeHistory -> "),
            std::vector<std::string>{"[ORDER_POOL] Updated TradeHistory -> {" + btc().debug() + ": " +
                                     trade::debug(then) + "}"});
}

}  // namespace
}  // namespace trader_exits_test
