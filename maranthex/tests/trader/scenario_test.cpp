// Drives the simulated trader through candles and orders and checks, after every step, the
// balance, the netted position, the recorded trades and the resting orders against figures
// computed by hand.
#include <limits>
#include <variant>

#include "maranthex/tests/trader/helpers.hpp"

namespace trader_test {
namespace {

struct CandleStep {
  std::int64_t start;
  double low, high, close, volume;
  double open;  // NaN: the close
};
struct PlaceStep {
  OrderSpec order;
};
struct CancelStep {
  std::string id;
};

struct Expect {
  double balance;
  double long_qty, long_price, short_qty, short_price;
  std::size_t trades;
  std::size_t pool;
};

struct Step {
  std::variant<CandleStep, PlaceStep, CancelStep> action;
  Expect expect;
  std::string error = {};  // a failing step: text the error must contain
};

struct Scenario {
  std::string name;
  bool hedge;
  std::vector<Step> steps;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

CandleStep C(std::int64_t s, double l, double h, double c, double v,
             double o = std::numeric_limits<double>::quiet_NaN()) {
  return {s, l, h, c, v, o};
}
PlaceStep P(OrderSpec o) { return {std::move(o)}; }
OrderSpec buy(Kind k, double q, double p = 0) { return OrderSpec{OrderSide::Buy, k, q, p}; }
OrderSpec sell(Kind k, double q, double p = 0) { return OrderSpec{OrderSide::Sell, k, q, p}; }
OrderSpec ro(OrderSpec o) {
  o.reduce_only = true;
  return o;
}
OrderSpec stop(OrderSpec o, double s) {
  o.stop_price = s;
  return o;
}
OrderSpec id(OrderSpec o, std::string cid) {
  o.client_order_id = std::move(cid);
  return o;
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"OneWayMarketOpenAndClose",
       false,
       {
           {C(60000, 95, 105, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(buy(Kind::Market, 2)), {9800, 2, 100, 0, 0, 1, 0}},
           {C(120000, 105, 112, 110, 10), {9800, 2, 100, 0, 0, 1, 0}},
           // closing 2 at 110 credits 2 x 100 + 2 x (110 - 100)
           {P(sell(Kind::Market, 2)), {10020, 0, 100, 0, 0, 2, 0}},
       }},
      {"OneWayPartialFillsUnderVolume",
       false,
       {
           {C(60000, 99, 101, 100, 1.5), {10000, 0, 0, 0, 0, 0, 0}},
           // 400 reserved; each fill releases its share and takes its value; what a candle's
           // volume leaves trades at the next candles' open
           {P(buy(Kind::Market, 4)), {9600, 1.5, 100, 0, 0, 1, 1}},
           {C(120000, 100, 102, 101, 1.5, 100), {9600, 3, 100, 0, 0, 2, 1}},
           {C(180000, 100, 102, 101, 5, 100), {9600, 4, 100, 0, 0, 3, 0}},
           {C(240000, 100, 112, 110, 2.5), {9600, 4, 100, 0, 0, 3, 0}},
           // a partly filled close credits only its own quantity: 2.5 x 110
           {P(ro(sell(Kind::Market, 4))), {9875, 1.5, 100, 0, 0, 4, 1}},
           {C(300000, 100, 112, 110, 10), {10040, 0, 100, 0, 0, 5, 0}},
       }},
      {"OneWayOppositeOrderLargerThanThePositionIsOneTrade",
       false,
       {
           {C(60000, 95, 105, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(buy(Kind::Market, 1)), {9900, 1, 100, 0, 0, 1, 0}},
           {C(120000, 105, 112, 110, 10), {9900, 1, 100, 0, 0, 1, 0}},
           // one closing trade of 3: closing 1 credits 100 + 10, the other 2 open short at 110
           {P(sell(Kind::Market, 3)), {9790, 0, 0, 2, 110, 2, 0}},
       }},
      {"StopIsNotTriggeredByTheCandleItWasPlacedAt",
       false,
       {
           {C(60000, 90, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(buy(Kind::Market, 1)), {9900, 1, 100, 0, 0, 1, 0}},
           // the candle's low of 90 was traded before the stop existed: it stays
           {P(stop(ro(sell(Kind::StopMarket, 1)), 95)), {9900, 1, 100, 0, 0, 1, 1}},
           {C(120000, 96, 101, 97, 10), {9900, 1, 100, 0, 0, 1, 1}},
           {C(180000, 94, 98, 95, 10), {9995, 0, 100, 0, 0, 2, 0}},
       }},
      {"OneWayLimitFillsAtItsPrice",
       false,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(buy(Kind::Limit, 1, 98.5)), {9901.5, 0, 0, 0, 0, 0, 1}},
           {C(120000, 99, 101, 100, 10), {9901.5, 0, 0, 0, 0, 0, 1}},
           {C(180000, 98, 100, 99, 10), {9901.5, 1, 98.5, 0, 0, 1, 0}},
           // a marketable sell limit below the market closes at the next candle's open (97):
           // 98.5 + (97 - 98.5) comes back
           {P(sell(Kind::Limit, 1, 90)), {9901.5, 1, 98.5, 0, 0, 1, 1}},
           {C(240000, 95, 100, 97, 10), {9998.5, 0, 98.5, 0, 0, 2, 0}},
       }},
      {"OneWayRestingBuyClosesALaterShort",
       false,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(buy(Kind::Limit, 1, 95)), {9905, 0, 0, 0, 0, 0, 1}},
           {P(sell(Kind::Market, 1)), {9805, 0, 0, 1, 100, 1, 1}},
           // the resting buy now closes the short: its 95 comes back and the close credits
           // 100 + (100 - 95)
           {C(120000, 94, 99, 96, 10), {10005, 0, 0, 0, 100, 2, 0}},
       }},
      {"OneWayStopLossThroughAGap",
       false,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(buy(Kind::Market, 1)), {9900, 1, 100, 0, 0, 1, 0}},
           {P(stop(ro(sell(Kind::StopMarket, 1)), 95)), {9900, 1, 100, 0, 0, 1, 1}},
           {C(120000, 96, 101, 97, 10), {9900, 1, 100, 0, 0, 1, 1}},
           // the candle opens below the stop (at 92, low 90, high 94): it fires at the open
           {C(180000, 90, 94, 92, 10), {9992, 0, 100, 0, 0, 2, 0}},
       }},
      {"OneWayShortStopThroughARisingGap",
       false,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(sell(Kind::Market, 1)), {9900, 0, 0, 1, 100, 1, 0}},
           {P(stop(ro(buy(Kind::StopMarket, 1)), 105)), {9900, 0, 0, 1, 100, 1, 1}},
           // opens above the stop (at 109, low 108): it fires at the open, closing the short at 109
           {C(120000, 108, 110, 109, 10), {9991, 0, 0, 0, 100, 2, 0}},
       }},
      {"OneWayTakeProfitWithdrawsItsStopLoss",
       false,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(buy(Kind::Market, 1)), {9900, 1, 100, 0, 0, 1, 0}},
           {P(ro(sell(Kind::Limit, 1, 110))), {9900, 1, 100, 0, 0, 1, 1}},
           {P(stop(ro(sell(Kind::StopMarket, 1)), 95)), {9900, 1, 100, 0, 0, 1, 2}},
           {C(120000, 100, 112, 111, 10, 100), {10010, 0, 100, 0, 0, 2, 0}},
           {C(180000, 90, 94, 92, 10), {10010, 0, 100, 0, 0, 2, 0}},
       }},
      {"StopWhileFlatWithdrawsNothingElse",
       false,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(buy(Kind::Limit, 1, 90)), {9910, 0, 0, 0, 0, 0, 1}},
           {P(ro(sell(Kind::Limit, 1, 120))), {9910, 0, 0, 0, 0, 0, 2}},
           {P(stop(buy(Kind::StopMarket, 1), 105)), {9810, 0, 0, 0, 0, 0, 3}},
           // the stop fires while flat and withdraws nothing: the buy limit at 90 and the
           // reduce-only sell (which now has a position to close) stay; the entry fills at 105
           // (100 reserved released, 105 taken)
           {C(120000, 99, 106, 105.5, 10, 100), {9805, 1, 105, 0, 0, 1, 2}},
       }},
      {"OneWayReduceOnlyStopFiredWithNothingToReduceIsWithdrawn",
       false,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(stop(ro(sell(Kind::StopMarket, 1)), 98)), {10000, 0, 0, 0, 0, 0, 1}},
           // flat when it fires at 98: withdrawn, it sells nothing
           {C(120000, 97, 100.5, 99, 10, 100), {10000, 0, 0, 0, 0, 0, 0}},
           {P(buy(Kind::Market, 1)), {9901, 1, 99, 0, 0, 1, 0}},
           // nor does it close the long opened after it fired, at this candle's open
           {C(180000, 99.5, 100.6, 100, 10, 100), {9901, 1, 99, 0, 0, 1, 0}},
       }},
      {"StopLimitFillsAfterItsTrigger",
       false,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(stop(buy(Kind::StopLimit, 1, 104), 103)), {9896, 0, 0, 0, 0, 0, 1}},
           {C(120000, 101, 103.5, 103, 10), {9896, 0, 0, 0, 0, 0, 1}},
           {C(180000, 102, 105, 104, 10), {9896, 1, 104, 0, 0, 1, 0}},
       }},
      {"HedgeLongAndShort",
       true,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(buy(Kind::Market, 2)), {9800, 2, 100, 0, 0, 1, 0}},
           {P(sell(Kind::Market, 1)), {9700, 2, 100, 1, 100, 2, 0}},
           {C(120000, 105, 112, 110, 10), {9700, 2, 100, 1, 100, 2, 0}},
           {P(ro(sell(Kind::Market, 1))), {9810, 1, 100, 1, 100, 3, 0}},
           {P(ro(buy(Kind::Market, 3))),
            {9810, 1, 100, 1, 100, 3, 0},
            "Invalid reduce-only order. Order may increase position size"},
           {P(ro(buy(Kind::Market, 1))), {9900, 1, 100, 0, 100, 4, 0}},
       }},
      {"HedgeStopLossOnLong",
       true,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(buy(Kind::Market, 1)), {9900, 1, 100, 0, 0, 1, 0}},
           {P(stop(ro(sell(Kind::StopMarket, 1)), 95)), {9900, 1, 100, 0, 0, 1, 1}},
           {C(120000, 93, 99, 94, 10, 99), {9995, 0, 100, 0, 0, 2, 0}},
       }},
      {"HedgeLongLegOnItsOwnPathBesideAShort",
       true,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(sell(Kind::Market, 2)), {9800, 0, 0, 2, 100, 1, 0}},
           {P(buy(Kind::Market, 1)), {9700, 1, 100, 2, 100, 2, 0}},
           {P(ro(sell(Kind::Limit, 1, 103))), {9700, 1, 100, 2, 100, 2, 1}},
           {P(stop(ro(sell(Kind::StopMarket, 1)), 98)), {9700, 1, 100, 2, 100, 2, 2}},
           // the long leg sees the low first, the short leg aside: its stop at 98 sells it (100 +
           // (98 - 100) comes back) and the take-profit goes with the leg
           {C(120000, 97, 104, 100, 10, 100), {9798, 0, 100, 2, 100, 3, 0}},
       }},
      {"HedgePartialCloseNeverPassesThePosition",
       true,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(buy(Kind::Market, 1)), {9900, 1, 100, 0, 0, 1, 0}},
           {C(120000, 100, 111, 110, 0.4), {9900, 1, 100, 0, 0, 1, 0}},
           {P(ro(sell(Kind::Market, 1))), {9944, 0.6, 100, 0, 0, 2, 1}},
           {C(180000, 100, 111, 110, 10), {10010, 0, 100, 0, 0, 3, 0}},
       }},
      {"CancelReleasesAndRefusesReuse",
       false,
       {
           {C(60000, 99, 101, 100, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(id(buy(Kind::Limit, 2, 95), "c1")), {9810, 0, 0, 0, 0, 0, 1}},
           {CancelStep{"c1"}, {10000, 0, 0, 0, 0, 0, 0}},
           {CancelStep{"c1"},
            {10000, 0, 0, 0, 0, 0, 0},
            "Failed to find order with ClientOrderId(\"c1\") in the order pool"},
           {P(id(stop(buy(Kind::StopMarket, 1), 110), "s1")), {9900, 0, 0, 0, 0, 0, 1}},
           {CancelStep{"s1"}, {10000, 0, 0, 0, 0, 0, 0}},
           {C(120000, 99, 120, 115, 10), {10000, 0, 0, 0, 0, 0, 0}},
           {P(id(buy(Kind::Limit, 1, 95), "c1")), {10000, 0, 0, 0, 0, 0, 0}, "already in use"},
           // 0.0004 is 0 at three decimal places: refused, naming the quantity and the step; nothing
           // recorded
           {P(buy(Kind::Market, 0.0004)),
            {10000, 0, 0, 0, 0, 0, 0},
            "Order quantity 0.0004 is not positive at the symbol's quantity precision: BTC/USDT trades in steps of "
            "0.001, which cut it to 0; give a quantity of at least 0.001"},
       }},
  };
  return all;
}

// A plain order against a one-way position, larger than it: one trade, which netting turns
// into the opposite position.
TEST(OneWayTurn, IsOneClosingTradeOfTheWholeQuantity) {
  auto trader = make_trader(10000.0, false);
  ASSERT_TRUE(run(trader->update(Exchange::BybitLinear, btc(), candle(60000, 95, 105, 100, 10))));
  ASSERT_TRUE(run(trader->place_order(Exchange::BybitLinear, request({OrderSide::Buy, Kind::Market, 1}))));
  ASSERT_TRUE(run(trader->update(Exchange::BybitLinear, btc(), candle(120000, 105, 112, 110, 10))));
  ASSERT_TRUE(run(trader->place_order(Exchange::BybitLinear, request({OrderSide::Sell, Kind::Market, 3}))));
  EXPECT_EQ(trades(*trader), (std::vector<Trade>{{1, OrderSide::Buy, 100, 60000, TradeType::Open},
                                                 {3, OrderSide::Sell, 110, 120000, TradeType::Close}}));
}

class TraderScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(TraderScenario, MatchesHandComputedFigures) {
  const Scenario& sc = GetParam();
  auto trader = make_trader(10000.0, sc.hedge);
  for (std::size_t i = 0; i < sc.steps.size(); ++i) {
    const Step& step = sc.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    std::optional<Error> error;
    if (auto* c = std::get_if<CandleStep>(&step.action)) {
      Candle bar = candle(c->start, c->low, c->high, c->close, c->volume);
      if (!std::isnan(c->open)) bar["open"] = qz_core::utils::json::number::plain(c->open);
      auto r = run(trader->update(Exchange::BybitLinear, btc(), bar));
      if (!r) error = r.error();
    } else if (auto* p = std::get_if<PlaceStep>(&step.action)) {
      auto r = run(trader->place_order(Exchange::BybitLinear, request(p->order)));
      if (!r) error = r.error();
    } else {
      const auto& id = std::get<CancelStep>(step.action).id;
      CancelOrderRequest req{btc(), entities::order::OrderId(ClientOrderId(id)), std::nullopt};
      auto r = run(trader->cancel_order(Exchange::BybitLinear, req));
      if (!r) error = r.error();
      else EXPECT_EQ(r->exchange_order_id.value, "BACKTESTING");
    }
    if (step.error.empty()) {
      EXPECT_FALSE(error) << error->display();
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(error->display().find(step.error), std::string::npos) << error->display();
    }
    const Expect& e = step.expect;
    EXPECT_DOUBLE_EQ(balance(*trader), e.balance);
    auto pos = trader->position(Exchange::BybitLinear, btc());
    ASSERT_TRUE(pos);
    EXPECT_DOUBLE_EQ(pos->long_.quantity, e.long_qty);
    EXPECT_DOUBLE_EQ(pos->long_.avg_price, e.long_price);
    EXPECT_DOUBLE_EQ(pos->short_.quantity, e.short_qty);
    EXPECT_DOUBLE_EQ(pos->short_.avg_price, e.short_price);
    EXPECT_EQ(trades(*trader).size(), e.trades);
    EXPECT_EQ(trader->order_pools().at(btc()).size(), e.pool);
    for (const auto& t : trades(*trader)) EXPECT_GT(t.quantity, 0.0) << t.debug();
  }
  // The performance record holds exactly the trades of the run.
  auto perf = trader->performance_result();
  ASSERT_EQ(perf.trades.size(), 1u);
  EXPECT_EQ(perf.trades.at(btc()), trades(*trader));
  // Every stop that fired or was withdrawn has left the stop list.
  std::size_t live_stops = 0;
  for (auto& [pid, entry] : trader->order_pools().at(btc()))
    if (entry.associated_order_param.order_type.is_stop()) ++live_stops;
  EXPECT_EQ(trader->stop_orders().at(btc()).size(), live_stops);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TraderScenario, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace trader_test
