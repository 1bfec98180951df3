// Where the simulated trader's fills trade: one case per fill rule (market, limit, stop,
// take-profit and stop-loss, one-way and hedge), each fill checked against the candle that
// made it.
#include <cmath>
#include <limits>

#include "maranthex/tests/trader/helpers.hpp"

namespace trader_fill_price_test {
namespace {

using namespace trader_test;

struct Bar {
  double open, low, high, close, volume = 10;
};

Candle bar(std::int64_t start, const Bar& b) {
  auto f = [](double v) { return qz_core::utils::json::number::plain(v); };
  return Candle{{"start", std::to_string(start)}, {"open", f(b.open)},   {"high", f(b.high)},
                {"low", f(b.low)},                {"close", f(b.close)}, {"volume", f(b.volume)}};
}

struct Fill {
  std::int64_t at;  // the start of the candle that filled it
  double price;
  double quantity;
  bool operator==(const Fill&) const = default;
};
void PrintTo(const Fill& f, std::ostream* os) { *os << "(" << f.at << ", " << f.price << ", " << f.quantity << ")"; }

enum class Held { Flat, Long, Short };

struct Case {
  std::string name;
  bool hedge;
  Held held;             // a position of 1 opened at 100 on the first candle
  OrderSpec order;       // placed on the first candle (low 99, high 101, close 100)
  std::vector<Bar> next;  // the candles that follow, a minute apart
  std::vector<Fill> fills;
  double first_volume = 10;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr std::int64_t kT0 = 60000;
constexpr std::int64_t kT1 = 120000;
constexpr std::int64_t kT2 = 180000;

OrderSpec market(OrderSide side) { return {side, Kind::Market, 1}; }
OrderSpec limit(OrderSide side, double price, bool reduce = false) { return {side, Kind::Limit, 1, price, reduce}; }
OrderSpec stop(OrderSide side, double at, bool reduce = false) {
  OrderSpec o{side, Kind::StopMarket, 1, 0, reduce};
  o.stop_price = at;
  return o;
}
OrderSpec priced(OrderSpec o, std::string market_price) {
  o.market_price = std::move(market_price);
  return o;
}

constexpr auto Buy = OrderSide::Buy;
constexpr auto Sell = OrderSide::Sell;

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Market orders fill when placed, at the last close, within the candle.
      {"MarketFillsAtTheLastClose", false, Held::Flat, market(Buy), {}, {{kT0, 100, 1}}},
      {"MarketPriceBeyondTheCandleIsHeldToIt", false, Held::Flat, priced(market(Buy), "150"), {}, {{kT0, 101, 1}}},
      {"MarketRestFillsAtTheNextOpen", false, Held::Flat, market(Buy),
       {{102, 101, 104, 103}}, {{kT0, 100, 0.4}, {kT1, 102, 0.6}}, 0.4},
      // Limit orders never fill on the candle they were placed at.
      {"RestingBuyWaitsForItsPrice", false, Held::Flat, limit(Buy, 98),
       {{100, 98.5, 101, 99}, {99, 97.5, 99.5, 98}}, {{kT2, 98, 1}}},
      {"RestingBuyGappedThroughFillsAtTheOpen", false, Held::Flat, limit(Buy, 98), {{96, 95, 97, 96}}, {{kT1, 96, 1}}},
      {"BuyAboveTheMarketFillsAtTheNextOpen", false, Held::Flat, limit(Buy, 105),
       {{100.5, 100, 102, 101}}, {{kT1, 100.5, 1}}},
      {"BuyAboveTheMarketFillsAtItsPriceBelowAHigherOpen", false, Held::Flat, limit(Buy, 105),
       {{106, 104, 107, 106}}, {{kT1, 105, 1}}},
      {"BuyAboveACandleThatNeverReachesItDoesNotFill", false, Held::Flat, limit(Buy, 105),
       {{106, 105.5, 107, 106}}, {}},
      {"RestingSellFillsAtItsPrice", false, Held::Flat, limit(Sell, 102), {{100, 99, 103, 102}}, {{kT1, 102, 1}}},
      {"SellBelowTheMarketFillsAtTheNextOpen", false, Held::Flat, limit(Sell, 95),
       {{99.5, 99, 100, 99.5}}, {{kT1, 99.5, 1}}},
      // Take-profits: reduce-only limits.
      {"TakeProfitAboveALongFillsAtItsPrice", false, Held::Long, limit(Sell, 102, true),
       {{100, 99, 103, 102}}, {{kT1, 102, 1}}},
      {"TakeProfitBelowALongFillsAtTheNextOpen", false, Held::Long, limit(Sell, 95, true),
       {{99.5, 99, 100, 99.5}}, {{kT1, 99.5, 1}}},
      {"HedgeTakeProfitBelowAShortFillsAtItsPrice", true, Held::Short, limit(Buy, 98, true),
       {{100, 97, 101, 98}}, {{kT1, 98, 1}}},
      {"HedgeTakeProfitAboveAShortFillsAtTheNextOpen", true, Held::Short, limit(Buy, 103, true),
       {{100.5, 100, 101, 100.5}}, {{kT1, 100.5, 1}}},
      // Stop-losses: reduce-only stops guard their position's side.
      {"StopLossBelowALongFiresAtItsPrice", false, Held::Long, stop(Sell, 97, true),
       {{99, 96, 100, 97}}, {{kT1, 97, 1}}},
      {"StopLossGappedThroughFiresAtTheOpen", false, Held::Long, stop(Sell, 97, true),
       {{95, 94, 96, 95}}, {{kT1, 95, 1}}},
      {"StopLossAboveALongFiresAtTheNextOpen", false, Held::Long, stop(Sell, 103, true),
       {{100.5, 100, 101, 100.5}}, {{kT1, 100.5, 1}}},
      {"HedgeStopLossAboveAShortFiresAtItsPrice", true, Held::Short, stop(Buy, 103, true),
       {{100, 99, 104, 103}}, {{kT1, 103, 1}}},
      {"HedgeStopLossBelowAShortFiresAtTheNextOpen", true, Held::Short, stop(Buy, 97, true),
       {{99.5, 99, 100, 99.5}}, {{kT1, 99.5, 1}}},
      {"HedgeStopLossBelowALongWaitsForItsPrice", true, Held::Long, stop(Sell, 97, true),
       {{100, 98, 101, 99}, {98.5, 96.5, 99, 97}}, {{kT2, 97, 1}}},
      // Entry stops fire when the price moves to them from where it was.
      {"BuyStopAboveTheMarketFiresAtItsPrice", false, Held::Flat, stop(Buy, 103),
       {{100, 99, 104, 103}}, {{kT1, 103, 1}}},
      {"BuyStopGappedFiresAtTheOpen", false, Held::Flat, stop(Buy, 103), {{105, 104, 106, 105}}, {{kT1, 105, 1}}},
      {"SellStopBelowTheMarketFiresAtItsPrice", false, Held::Flat, stop(Sell, 97),
       {{100, 96, 100, 97}}, {{kT1, 97, 1}}},
      // Where the price was when it was placed decides nothing: a buy stop at the last close
      // fires at the next open that reaches it, a sell stop above the market (Down) at the next
      // open, a buy stop below it (Up) likewise.
      {"StopAtTheLastCloseFiresOnTheNextCandle", false, Held::Flat, stop(Buy, 100),
       {{99.5, 99, 100.5, 100}}, {{kT1, 100, 1}}},
      {"FallingStopAboveTheMarketFiresAtTheNextOpen", false, Held::Flat, stop(Sell, 102),
       {{100.5, 100, 101, 100.5}}, {{kT1, 100.5, 1}}},
      {"RisingStopBelowTheMarketFiresAtTheNextOpen", false, Held::Flat, stop(Buy, 98),
       {{99.5, 99, 100, 99.5}}, {{kT1, 99.5, 1}}},
      {"StopLimitFillsAsALimitAfterItsTrigger", false, Held::Flat,
       [] {
         OrderSpec o{Buy, Kind::StopLimit, 1, 104};
         o.stop_price = 103;
         return o;
       }(),
       {{100, 99, 103.5, 103}, {105, 103, 106, 105}}, {{kT2, 104, 1}}},
  };
  return all;
}

class FillPrice : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { HEDGE_MODE = false; }
};

TEST_P(FillPrice, TradesInsideTheCandleThatFilledIt) {
  const Case& c = GetParam();
  auto trader = make_trader(10000.0, c.hedge);
  std::map<std::int64_t, Bar> bars;
  auto apply = [&](std::int64_t at, const Bar& b) {
    bars[at] = b;
    ASSERT_TRUE(run(trader->update(Exchange::BybitLinear, btc(), bar(at, b))));
  };
  apply(kT0, Bar{100, 99, 101, 100, c.first_volume});
  if (c.held != Held::Flat) {
    auto opened = run(trader->place_order(Exchange::BybitLinear, request(market(c.held == Held::Long ? Buy : Sell))));
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_EQ(trades(*trader).size(), 1u);
  }
  const std::size_t before = trades(*trader).size();
  auto placed = run(trader->place_order(Exchange::BybitLinear, request(c.order)));
  ASSERT_TRUE(placed) << placed.error().display();
  for (std::size_t i = 0; i < c.next.size(); ++i) apply(kT1 + static_cast<std::int64_t>(i) * 60000, c.next[i]);

  std::vector<Fill> got;
  for (std::size_t i = before; i < trades(*trader).size(); ++i) {
    const auto& t = trades(*trader)[i];
    got.push_back({t.entry_time, t.entry_price, t.quantity});
  }
  EXPECT_EQ(got, c.fills);
  for (const auto& t : trades(*trader)) {
    ASSERT_TRUE(bars.contains(t.entry_time)) << t.debug();
    const Bar& b = bars[t.entry_time];
    EXPECT_GE(t.entry_price, b.low) << t.debug();
    EXPECT_LE(t.entry_price, b.high) << t.debug();
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, FillPrice, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// A candle without an opening price still keeps every fill inside its range.
TEST(FillPriceWithoutOpen, MarketableLimitFillsAtTheCandlesEdge) {
  auto trader = make_trader();
  ASSERT_TRUE(run(trader->update(Exchange::BybitLinear, btc(), candle(kT0, 99, 101, 100, 10))));
  ASSERT_TRUE(run(trader->place_order(Exchange::BybitLinear, request(limit(Buy, 105)))));
  Candle no_open = candle(kT1, 100, 102, 101, 10);
  no_open.erase("open");
  ASSERT_TRUE(run(trader->update(Exchange::BybitLinear, btc(), no_open)));
  ASSERT_EQ(trades(*trader).size(), 1u);
  EXPECT_EQ(trades(*trader)[0].entry_price, 102);
}

}  // namespace
}  // namespace trader_fill_price_test
