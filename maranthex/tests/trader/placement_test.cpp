// Order placement and cancellation: normalisation to the instrument's precision, the
// identifiers, the refusals, and stop registration.
#include <cmath>
#include <limits>

#include "maranthex/tests/trader/helpers.hpp"

namespace trader_test {
namespace {

// Each test gets a fresh one-way trader, and TearDown undoes a change of the global mode so that
// it cannot leak into the next test.
struct Placement : ::testing::Test {
  void TearDown() override { HEDGE_MODE = false; }
  std::unique_ptr<LocalTrader> trader = make_trader();
  // Gives the symbol a last price, without which orders are refused. The range is one either side
  // of the close and the volume 10. A failed ASSERT here leaves this helper but not the calling
  // test.
  void candle_at(std::int64_t t, double close) {
    ASSERT_TRUE(run(trader->update(Exchange::BybitLinear, btc(), candle(t, close - 1, close + 1, close, 10))));
  }
};

// Both inputs would differ under rounding: 1.23456 would give 1.235 and 100.129 would give 100.13,
// where cutting off gives 1.234 and 100.12.
TEST_F(Placement, LimitOrderIsTruncatedToThePrecisions) {
  candle_at(60000, 100);
  auto [shutdown_tx, shutdown_rx] = broadcast::channel<Shutdown>(1);
  // Subscribed before the order is placed, so that its creation update is among the messages taken
  // below.
  auto rx = run(trader->subscribe_order_update(std::move(shutdown_rx)));
  ASSERT_TRUE(rx);
  auto r = run(trader->place_order(Exchange::BybitLinear, request({OrderSide::Buy, Kind::Limit, 1.23456, 100.129})));
  ASSERT_TRUE(r) << r.error().display();
  auto updates = take(*rx, 1);
  ASSERT_GE(updates.size(), 1u);
  const auto& u = updates[0];
  // Compared exactly, so truncation has to yield the very double that the literal 1.234 denotes,
  // without a trailing error from scaling.
  EXPECT_EQ(u.size, 1.234);
  EXPECT_EQ(u.filled_size, 0.0);
  EXPECT_EQ(u.remain_size, 1.234);
  EXPECT_EQ(u.price, 100.12);
  // The limit of 100.12 lies above the last price of 100, yet the first update still reports a
  // created order with nothing filled.
  EXPECT_EQ(u.status, OrderStatus::Created);
  EXPECT_EQ(u.exchange, Exchange::BybitLinear);
  EXPECT_EQ(u.client_order_id, r->client_order_id.value);
  EXPECT_EQ(r->exchange, Exchange::BybitLinear);
  EXPECT_TRUE(r->orig.is_null());
  // a generated id starts with the last 8 characters of the trader's bot id
  auto bot = boost::uuids::to_string(trader->state(Exchange::BybitLinear).bot_id);
  EXPECT_EQ(r->client_order_id.value.substr(0, 8), bot.substr(bot.size() - 8));
}

// Either source of the price is cut to two decimals: 101.355 is recorded as 101.35, and the last
// close of 100.456 as 100.45.
TEST_F(Placement, MarketPriceComesFromTheExtraParameterOrTheLastPrice) {
  candle_at(60000, 100.456);
  // The order's own price stays 0, which a market order may have; a limit order at 0 is refused.
  auto with = request({OrderSide::Buy, Kind::Market, 1});
  (*with.extra_params)["market_price"] = "101.355";
  ASSERT_TRUE(run(trader->place_order(Exchange::BybitLinear, with)));
  auto without = request({OrderSide::Buy, Kind::Market, 1});
  ASSERT_TRUE(run(trader->place_order(Exchange::BybitLinear, without)));
  const auto& t = trades(*trader);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].entry_price, 101.35);
  EXPECT_EQ(t[1].entry_price, 100.45);
}

// The order of the two halves matters: the first needs a trader that has seen no candle, the
// second one with a price, so that a refusal there comes from the changed field.
TEST_F(Placement, Refusals) {
  // before the symbol's first candle there is no price
  for (auto kind : {Kind::Market, Kind::Limit}) {
    // The price of 90 is valid, so the missing candle is the sole reason to refuse the limit order
    // as well.
    auto early = run(trader->place_order(Exchange::BybitLinear, request({OrderSide::Buy, kind, 1, 90})));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().display(),
              "No candle of BTC/USDT has closed yet: the symbol has no price before its first candle");
  }
  candle_at(60000, 100);
  struct Case {
    // Spoils an otherwise acceptable market order to buy 1.
    std::function<void(OrderRequest&)> change;
    std::string error;
  };
  // The messages tell apart text that is no number ("abc", empty) from text that parses but is
  // unusable: "-1e999" overflows to -inf and is reported as an invalid price. Finite values can be
  // refused too, such as a quantity of 1e308.
  const std::vector<Case> cases = {
      {[](OrderRequest& r) { r.extra_params.reset(); }, "`extra_params` must be provided to place_order call"},
      {[](OrderRequest& r) { (*r.extra_params)["market_price"] = "abc"; }, "invalid float literal"},
      {[](OrderRequest& r) { (*r.extra_params)["stop_price"] = ""; }, "cannot parse float from empty string"},
      // values that are no finite numbers
      {[](OrderRequest& r) { r.quantity = std::numeric_limits<double>::infinity(); }, "The quantity is invalid: inf"},
      {[](OrderRequest& r) { r.price = std::nan(""); }, "The price is invalid: NaN"},
      {[](OrderRequest& r) { (*r.extra_params)["stop_price"] = "inf"; }, "The stop price is invalid: inf"},
      {[](OrderRequest& r) { (*r.extra_params)["market_price"] = "-1e999"; }, "The market price is invalid: -inf"},
      {[](OrderRequest& r) {
         // The text is a valid 105 while the order type's trigger is NaN, so checking the text
         // alone would let this order through.
         r.order_type = OrderType::stop_market(entities::Direction::Up, std::nan(""));
         (*r.extra_params)["stop_price"] = "105";
       },
       "The stop price is invalid: NaN"},
      // prices at or below zero, per field, and quantities without a value the trader can hold
      {[](OrderRequest& r) { r.order_type = OrderType::limit(); r.price = -100; }, "The price is invalid: -100.0"},
      {[](OrderRequest& r) { r.order_type = OrderType::limit(); r.price = 0; }, "The price is invalid: 0.0"},
      // 0.004 is 0 at the symbol's two decimal places
      {[](OrderRequest& r) { r.order_type = OrderType::limit(); r.price = 0.004; }, "The price is invalid: 0.0"},
      {[](OrderRequest& r) {
         r.order_type = OrderType::stop_market(entities::Direction::Up, 0);
         (*r.extra_params)["stop_price"] = "0";
       },
       "The stop price is invalid: 0.0"},
      {[](OrderRequest& r) { (*r.extra_params)["market_price"] = "-5"; }, "The market price is invalid: -5.0"},
      {[](OrderRequest& r) { (*r.extra_params)["takeProfit"] = "0"; }, "The tp price is invalid: 0.0"},
      {[](OrderRequest& r) { (*r.extra_params)["stopLoss"] = "-1"; }, "The sl price is invalid: -1.0"},
      {[](OrderRequest& r) { r.quantity = 1e308; }, "The quantity is invalid: 1e308"},
      {[](OrderRequest& r) { r.order_type = OrderType::limit(); r.quantity = 1e20; r.price = 1e10; },
       "The quantity is invalid: 1e20"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one change does not carry over to the next.
    auto req = request({OrderSide::Buy, Kind::Market, 1});
    c.change(req);
    auto r = run(trader->place_order(Exchange::BybitLinear, req));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
  }
  // Checked once after all the refusals: none of them may have left a trade or a reservation
  // behind, hence the exact comparison with the starting capital.
  EXPECT_TRUE(trades(*trader).empty());
  EXPECT_EQ(balance(*trader), 10000.0);
}

// Ids stay taken for the life of the order's history, not just while the order sits in the pool.
TEST_F(Placement, KeepsAGivenClientOrderIdAndRefusesItsReuse) {
  candle_at(60000, 100);
  // A market order fills at once at the last price of 100, which is what empties the pool below.
  auto r = run(trader->place_order(Exchange::BybitLinear, request({OrderSide::Buy, Kind::Market, 1, 0, false, {}, "mine"})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->client_order_id.value, "mine");
  // filled and gone from the pool, yet still not reusable
  EXPECT_TRUE(trader->order_pools().at(btc()).empty());
  // A valid limit order apart from its id, so the reuse is what gets it refused.
  auto again = run(trader->place_order(Exchange::BybitLinear, request({OrderSide::Buy, Kind::Limit, 1, 90, false, {}, "mine"})));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Client order id ClientOrderId(\"mine\") is already in use");
  EXPECT_EQ(trades(*trader).size(), 1u);
}

// The error of the registration has to reach the caller of place_order, and the half-placed order
// must be gone from both the stops and the pool.
TEST_F(Placement, FailedStopRegistrationFailsThePlacement) {
  // Set after the fixture has built its trader, because make_trader puts the mode back to one-way,
  // and before request() reads it.
  HEDGE_MODE = true;
  candle_at(60000, 100);
  // a reduce-only stop without a position to reduce
  auto r = run(trader->place_order(Exchange::BybitLinear, request({OrderSide::Sell, Kind::StopMarket, 1, 0, true, 95})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Invalid reduce-only order. Order may increase position size");
  EXPECT_TRUE(trader->stop_orders().at(btc()).empty());
  EXPECT_TRUE(trader->order_pools().at(btc()).empty());
}

// A filled order normally leaves the pool on its own, as the reuse test shows, so this state is
// put there by hand.
TEST_F(Placement, CancellingAFilledOrderStillInThePoolIsRefused) {
  candle_at(60000, 100);
  auto& st = trader->state_mut(Exchange::BybitLinear);
  auto states = trader->local_states();
  ASSERT_TRUE(states);
  OrderState filled;
  filled.phase = OrderPhase::OpenFilled;
  // The pool's key is the client order id, the same text the cancel request names below.
  states->order_pools[btc()].insert_or_assign("done", filled);
  CancelOrderRequest req{btc(), entities::order::OrderId(ClientOrderId("done")), std::nullopt};
  auto r = run(trader->cancel_order(Exchange::BybitLinear, req));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Order with ClientOrderId(\"done\") has already been filled");
  (void)st;
}

// Stops fired by one candle fill in the order its path reaches them, whatever the order they were
// placed in, and a replay gives identical trades and balances.
TEST_F(Placement, SimultaneousStopsFollowPlacementOrderAndReplayIdentically) {
  // Each replay builds its own trader, so no order, trade or balance is carried from one run to
  // the next.
  auto replay = [] {
    auto t = make_trader();
    EXPECT_TRUE(run(t->update(Exchange::BybitLinear, btc(), candle(60000, 99, 101, 100, 10))));
    // Deliberately out of price order, and all above the last price of 100, so none is reached
    // before the next candle.
    for (double stop : {106.0, 103.0, 105.0, 104.0})
      EXPECT_TRUE(run(t->place_order(Exchange::BybitLinear, request({OrderSide::Buy, Kind::StopMarket, 1, 0, false, stop}))));
    // The helper would open the candle at its close of 106; opening at 100 makes the price climb
    // through 103, 104, 105 and 106 in turn.
    Candle rising = candle(120000, 100, 107, 106, 0.5);
    rising["open"] = "100";
    EXPECT_TRUE(run(t->update(Exchange::BybitLinear, btc(), rising)));
    // Opens at 106 with a volume of 10, enough for the 3.5 still unfilled.
    EXPECT_TRUE(run(t->update(Exchange::BybitLinear, btc(), candle(180000, 100, 107, 106, 10))));
    std::vector<std::pair<double, double>> out;
    for (const auto& tr : trades(*t)) out.emplace_back(tr.entry_price, tr.quantity);
    return std::pair(out, balance(*t));
  };
  auto first = replay();
  // volume 0.5 on the trigger candle, shared by its fills: the rising price reaches 103 first,
  // which fills half at its stop; what is left of all four fills at the next candle's open, in
  // placement order
  EXPECT_EQ(first.first,
            (std::vector<std::pair<double, double>>{{103, 0.5}, {106, 1}, {106, 0.5}, {106, 1}, {106, 1}}));
  // Buys are paid in full: 51.5 for the half at 103 and 371 for 3.5 at 106 leave 9577.5.
  EXPECT_DOUBLE_EQ(first.second, 10000 - 103 * 0.5 - 106 * 3.5);
  // Trades and balance are compared exactly, so even a different order of summing that shifts the
  // last digit would show.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(replay(), first);
}

}  // namespace
}  // namespace trader_test
