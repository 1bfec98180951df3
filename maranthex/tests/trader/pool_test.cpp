// Order-pool operations on their own: registration and reservation per mode, fill increments,
// listing and removal.
#include "maranthex/tests/trader/helpers.hpp"

namespace trader_test {
namespace {

using local_trader::handle_order_pool_update;
using local_trader::list_pending_orders;
using local_trader::remove_completed_from_order_pool;

// Drives the pool functions directly on a bare state, without a trader, so a test controls
// position, price and balance itself.
struct PoolFixture : ::testing::Test {
  TraderState state;
  OrderPool pool;
  local_trader::Publisher<Trade> tx{local_trader::StreamKind::Trades, std::make_shared<broadcast::Sequence>()};
  // Held as a member so that the sending end lives on after SetUp, as long as the subscription
  // that listens to it.
  broadcast::Sender<Shutdown> shutdown;
  Subscription<Trade> rx;

  void SetUp() override {
    auto [s, r] = broadcast::channel<Shutdown>(1);
    shutdown = std::move(s);
    rx = tx.subscribe(qz_core::utils::runtime::executor(), std::move(r));
    // The starting balance that the expected values below are counted from.
    state.available_balances.push_back({1000.0, at_ms(0)});
    // 100 is the last price, at which market orders are valued, and 60000 the time that
    // registration stamps on an order.
    state.market[btc()] = MarketData{std::nullopt, 100.0, 10.0, at_ms(60000)};
    // Creates an empty entry: a symbol without one is unknown to the state, which differs from
    // having no trades.
    state.trades[btc()];
  }
  void TearDown() override { HEDGE_MODE = false; }

  // `filled` is the cumulative filled size, not the latest fill. The update's time of 120000
  // differs from the market's 60000, so tests can tell which of the two was used.
  UnifiedOrderUpdate update(std::string id, OrderSide side, Kind kind, double size, double price, bool ro,
                            double filled = 0) {
    UnifiedOrderUpdate u;
    u.symbol = btc();
    u.order_type = OrderType(kind);
    u.side = side;
    u.size = size;
    u.filled_size = filled;
    u.remain_size = size - filled;
    u.price = price;
    u.client_order_id = std::move(id);
    u.is_reduce_only = ro;
    u.updated_time = at_ms(120000);
    return u;
  }
};

// An opening order has its value taken from the balance at registration, while a closing one takes
// nothing. In one-way mode an order against the position counts as closing even without the
// reduce-only flag; in hedge mode the flag decides.
TEST_F(PoolFixture, RegistrationReservesOpeningOrdersInBothModes) {
  struct Case {
    bool hedge;
    std::vector<Trade> position;
    OrderSide side;
    Kind kind;
    double price;
    bool reduce_only;
    OrderPhase phase;
    double balance;
  };
  // All orders are for 3: at the last price of 100 the balance falls from 1000 to 700, and at a
  // limit of 99 to 703. The one-way sale of 3 against a long of 2 is a close as a whole, its
  // excess of 1 reserving nothing.
  const std::vector<Case> cases = {
      // market orders are valued at the last price, limits at their own
      {false, {}, OrderSide::Buy, Kind::Market, 0, false, OrderPhase::OpenCreated, 700},
      {false, {}, OrderSide::Buy, Kind::Limit, 99, false, OrderPhase::OpenCreated, 703},
      {false, {}, OrderSide::Sell, Kind::Market, 0, true, OrderPhase::CloseCreated, 1000},
      {false, {Trade{2, OrderSide::Buy, 90, 1, TradeType::Open}}, OrderSide::Sell, Kind::Market, 0, false,
       OrderPhase::CloseCreated, 1000},
      {false, {Trade{2, OrderSide::Buy, 90, 1, TradeType::Open}}, OrderSide::Buy, Kind::Market, 0, false,
       OrderPhase::OpenCreated, 700},
      {true, {}, OrderSide::Sell, Kind::Market, 0, false, OrderPhase::OpenCreated, 700},
      {true, {Trade{3, OrderSide::Buy, 90, 1, TradeType::Open}}, OrderSide::Sell, Kind::Market, 0, true,
       OrderPhase::CloseCreated, 1000},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    HEDGE_MODE = c.hedge;
    // Balance, position and pool are all reset, since each case counts from 1000 and reuses the id
    // "o"; an id already in the pool would be taken as an update of that order.
    state.available_balances.back().value = 1000.0;
    state.trades[btc()] = c.position;
    pool.clear();
    auto r = handle_order_pool_update(state, pool, update("o", c.side, c.kind, 3, c.price, c.reduce_only), tx);
    ASSERT_TRUE(r) << i;
    ASSERT_TRUE(pool.find("o")) << i;
    EXPECT_EQ(pool.find("o")->phase, c.phase) << i;
    // The creation time is the market's, not the update's 120000.
    EXPECT_EQ(pool.find("o")->created_at, at_ms(60000)) << i;
    EXPECT_DOUBLE_EQ(state.available_balances.back().value, c.balance) << i;
  }
}

// A sale of 2.5 is tried against no long at all and against a long of 2, which it exceeds by 0.5.
// One-way mode is laxer: it registers a reduce-only order even without a position.
TEST_F(PoolFixture, HedgeReduceOnlyLargerThanItsSideIsRefused) {
  HEDGE_MODE = true;
  for (auto trades : {std::vector<Trade>{}, std::vector<Trade>{Trade{2, OrderSide::Buy, 90, 1, TradeType::Open}}}) {
    state.trades[btc()] = trades;
    auto r = handle_order_pool_update(state, pool, update("o", OrderSide::Sell, Kind::Market, 2.5, 0, true), tx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Invalid reduce-only order. Order may increase position size");
    // The refusal has to come before anything is stored or reserved.
    EXPECT_TRUE(pool.empty());
    EXPECT_EQ(state.available_balances.back().value, 1000.0);
  }
}

// The first update with an unknown id registers the order, and later ones with the same id are
// read as progress on it. The recorded trade is the difference from the previous cumulative size.
TEST_F(PoolFixture, FillsRecordTheirIncrementsAndReleaseTheirShare) {
  // Reserves 5 at 100, which halves the balance of 1000.
  ASSERT_TRUE(handle_order_pool_update(state, pool, update("o", OrderSide::Buy, Kind::Limit, 5, 100, false), tx));
  EXPECT_EQ(state.available_balances.back().value, 500.0);
  // cumulative filled sizes 2, 2 (no news), 4.5, 5
  for (double filled : {2.0, 2.0, 4.5, 5.0})
    ASSERT_TRUE(handle_order_pool_update(state, pool, update("o", OrderSide::Buy, Kind::Limit, 5, 100, false, filled), tx));
  std::vector<double> quantities;
  for (const auto& t : state.trades[btc()]) quantities.push_back(t.quantity);
  // Steps of 2, 0, 2.5 and 0.5; the repeated size of 2 must not add an empty trade.
  EXPECT_EQ(quantities, (std::vector<double>{2.0, 2.5, 0.5}));
  EXPECT_EQ(pool.find("o")->trades.size(), 3u);
  EXPECT_EQ(pool.find("o")->phase, OrderPhase::OpenFilled);
  // Unchanged since registration: the fills are at the limit price, so what each one releases from
  // the reservation equals what it costs.
  EXPECT_DOUBLE_EQ(state.available_balances.back().value, 500.0);
  // every recorded trade was published, stamped with the update's time
  for (double q : quantities) {
    // Read without waiting, so the trades must already have been published, and in the order they
    // were recorded.
    auto t = rx.try_recv();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->quantity, q);
    EXPECT_EQ(t->entry_time, 120000);
  }
  // A filled order stays in the pool until this separate call, which hands back the ids it
  // removed.
  EXPECT_EQ(remove_completed_from_order_pool(pool), std::vector<std::string>{"o"});
  EXPECT_TRUE(pool.empty());
}

// A long closed at 100 returns 90 + 10 per unit, and two closed at 80 return 180 - 20 = 160. A
// short mirrors this: one bought back at 80 also returns 90 + 10 = 100, not the 80 it trades at.
TEST_F(PoolFixture, ClosingCreditIsTheClosedQuantitysValuePlusItsProfit) {
  struct Case {
    OrderSide position_side;
    double exit, quantity, balance;
  };
  // position of 4 at 90; balance 1000 before the close
  for (auto c : {Case{OrderSide::Buy, 100, 1, 1100}, Case{OrderSide::Buy, 80, 2, 1160},
                 Case{OrderSide::Sell, 80, 1, 1100}, Case{OrderSide::Sell, 100, 2, 1160}}) {
    pool.clear();
    state.available_balances.back().value = 1000.0;
    state.trades[btc()] = {Trade{4, c.position_side, 90, 1, TradeType::Open}};
    OrderSide close_side = c.position_side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
    // Registers the close with nothing filled, which leaves the balance at 1000; the next update
    // brings the fill that is credited.
    ASSERT_TRUE(handle_order_pool_update(state, pool, update("c", close_side, Kind::Limit, 4, c.exit, true), tx));
    ASSERT_TRUE(handle_order_pool_update(state, pool, update("c", close_side, Kind::Limit, 4, c.exit, true, c.quantity), tx));
    EXPECT_DOUBLE_EQ(state.available_balances.back().value, c.balance);
    // One or two of the order's 4 are filled, so it stays open.
    EXPECT_EQ(pool.find("c")->phase, OrderPhase::ClosePartiallyFilled);
    EXPECT_EQ(state.trades[btc()].back().trade_type, TradeType::Close);
  }
}

// Both orders are still in the pool when it is listed, so leaving out the filled "b" is the
// listing's own doing and not that of an earlier removal.
TEST_F(PoolFixture, PendingOrdersCarryTheirFilledQuantity) {
  ASSERT_TRUE(handle_order_pool_update(state, pool, update("a", OrderSide::Buy, Kind::Limit, 5, 100, false), tx));
  ASSERT_TRUE(handle_order_pool_update(state, pool, update("b", OrderSide::Buy, Kind::Limit, 1, 100, false), tx));
  ASSERT_TRUE(handle_order_pool_update(state, pool, update("a", OrderSide::Buy, Kind::Limit, 5, 100, false, 2), tx));
  ASSERT_TRUE(handle_order_pool_update(state, pool, update("b", OrderSide::Buy, Kind::Limit, 1, 100, false, 1), tx));
  auto pending = list_pending_orders(pool);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].client_order_id, "a");
  // The quantity stays the full 5 as ordered; the 2 already filled are reported beside it and not
  // subtracted.
  EXPECT_EQ(pending[0].order.quantity, 5.0);
  EXPECT_EQ(pending[0].progress, 2.0);
}

}  // namespace
}  // namespace trader_test
