#include <random>

#include <gtest/gtest.h>

#include "maranthex/src/models/summary.hpp"

namespace m = maranthex::models;

namespace {

using m::OrderSide;

m::OpenedTrade fill(OrderSide side, double quantity, double price, std::int64_t time, bool closes = false) {
  return m::OpenedTrade{quantity, side, price, time, closes};
}
constexpr auto Buy = OrderSide::Buy;
constexpr auto Sell = OrderSide::Sell;

TEST(PerformanceSummary, MatchesFillsFirstInFirstOut) {
  struct Case {
    const char* name;
    bool hedge;
    std::vector<m::OpenedTrade> fills;
    double pnl;
    std::size_t trades, wins;
    double drawdown;
    m::OpenLegs open;
  } cases[] = {
      {"a long round trip", false, {fill(Buy, 1, 100, 1), fill(Sell, 1, 110, 2)}, 10, 1, 1, 0, {}},
      {"a short round trip at a loss", false, {fill(Sell, 2, 100, 1), fill(Buy, 2, 105, 2)}, -10, 1, 0, 10, {}},
      // The first lot closes first: 1 @ 100 and half of 1 @ 120 against 130.
      {"partial closes, oldest lot first", false,
       {fill(Buy, 1, 100, 1), fill(Buy, 1, 120, 2), fill(Sell, 1.5, 130, 3)}, 30 + 5, 1, 1, 0, {0.5, 0}},
      // Long 1 closed at 90 (-10), the remaining 2 open short at 90, closed at 80 (+20).
      {"a flip opens the rest on the other side", false,
       {fill(Buy, 1, 100, 1), fill(Sell, 3, 90, 2), fill(Buy, 2, 80, 3)}, 10, 2, 1, 10, {}},
      // Hedge: a plain sell opens a short leg beside the long one; closing fills reduce the
      // opposite leg.
      {"hedge legs are matched apart", true,
       {fill(Buy, 1, 100, 1), fill(Sell, 1, 101, 2), fill(Sell, 1, 104, 3, true), fill(Buy, 1, 99, 4, true)}, 6, 2, 2,
       0, {}},
      {"a hedge leg left open", true, {fill(Buy, 1, 100, 1), fill(Sell, 0.4, 90, 2, true)}, -4, 0, 0, 4, {0.6, 0}},
      {"no fills", false, {}, 0, 0, 0, 0, {}},
      // Break-even trips made exactly 0 (sums of floats give +2.8e-16 and -4.3e-16): no win;
      // the first is followed by a losing trip.
      {"a break-even trip is no win", false,
       {fill(Buy, 0.05, 104.1, 1), fill(Sell, 0.03, 104.0, 2), fill(Sell, 0.02, 104.25, 3), fill(Buy, 1, 100, 4),
        fill(Sell, 1, 99, 5)},
       -1, 2, 0, 1, {}},
      {"a break-even hedge short leg is no win", true,
       {fill(Sell, 0.05, 104.1, 1), fill(Buy, 0.03, 104.2, 2, true), fill(Buy, 0.02, 103.95, 3, true)}, 0, 1, 0,
       0.003, {}},
      // Each float is the decimal it prints as (4239.529, not 4239.529000000001): a short and a
      // long that break even at prices of four and five places made 0, no win.
      {"break-even trips near 4240 are no win", false,
       {fill(Sell, 2, 4239.529, 1), fill(Buy, 1, 4239.5289, 2), fill(Buy, 1, 4239.5291, 3), fill(Buy, 2, 4239.59294, 4),
        fill(Sell, 1, 4239.59293, 5), fill(Sell, 1, 4239.59295, 6)},
       0, 2, 0, 0.00011, {}},
      // The ends of a float's range are decimals too: no trip vanishes as a zero quantity.
      {"a trip of 1e-30 counts", false, {fill(Buy, 1e-30, 100, 1), fill(Sell, 1e-30, 110, 2)}, 1e-29, 1, 1, 0, {}},
      {"the smallest float at a price of 1e300", false, {fill(Buy, 5e-324, 1e300, 1), fill(Sell, 5e-324, 1.5e300, 2)},
       2.5e-24, 1, 1, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m::Performance p;
    p.hedge_mode = c.hedge;
    p.initial_capital = 1000;
    p.trades["BTCUSDT"] = c.fills;
    auto s = m::summarise(p);
    EXPECT_DOUBLE_EQ(s.realised_pnl, c.pnl);
    EXPECT_EQ(s.trades, c.trades);
    EXPECT_EQ(s.wins, c.wins);
    EXPECT_DOUBLE_EQ(s.max_drawdown, c.drawdown);
    EXPECT_EQ(s.fills, c.fills.size());
    EXPECT_DOUBLE_EQ(*s.final_equity, 1000 + c.pnl);
    if (c.open == m::OpenLegs{}) {
      EXPECT_TRUE(s.open_position.empty());
    } else {
      ASSERT_EQ(s.open_position.count("BTCUSDT"), 1u);
      EXPECT_DOUBLE_EQ(s.open_position.at("BTCUSDT").long_quantity, c.open.long_quantity);
      EXPECT_DOUBLE_EQ(s.open_position.at("BTCUSDT").short_quantity, c.open.short_quantity);
    }
    if (c.trades == 0) EXPECT_FALSE(s.win_rate.has_value());
    else EXPECT_DOUBLE_EQ(*s.win_rate, static_cast<double>(c.wins) / static_cast<double>(c.trades));
  }
}

TEST(PerformanceSummary, DrawdownFollowsTheFillsOfAllSymbolsInTimeOrder) {
  m::Performance p;
  // ETH loses 30 at t=3 between BTC's gains at t=2 (+10) and t=5 (+50): peak 10, low -20.
  p.trades["BTCUSDT"] = {fill(Buy, 1, 100, 1), fill(Sell, 1, 110, 2), fill(Buy, 1, 100, 4), fill(Sell, 1, 150, 5)};
  p.trades["ETHUSDT"] = {fill(Buy, 1, 100, 1), fill(Sell, 1, 70, 3)};
  auto s = m::summarise(p);
  EXPECT_DOUBLE_EQ(s.realised_pnl, 30);
  EXPECT_DOUBLE_EQ(s.max_drawdown, 30);
  EXPECT_EQ(s.trades, 3u);
  EXPECT_EQ(s.final_equity, std::nullopt);  // the capital is not known
  EXPECT_EQ(m::summary_text(s),
            "Performance: 6 fills, 3 closed round trips (2 won, 66.7%)\n"
            "  realised PnL   +30.00\n"
            "  max drawdown   30.00\n"
            "  open position  none");
  p.trades["BTCUSDT"].push_back(fill(Sell, 0.25, 150, 6));
  p.initial_capital = 100;
  EXPECT_EQ(m::summary_text(m::summarise(p)),
            "Performance: 7 fills, 3 closed round trips (2 won, 66.7%)\n"
            "  realised PnL   +30.00\n"
            "  max drawdown   30.00\n"
            "  final equity   130.00\n"
            "  open position  BTCUSDT short 0.25");
}

// The summary sums in 64-bit integers, in 128-bit ones or in decimals, by what the fills' values
// need; the three agree to the last bit. The same random fills are summed with values that fit
// 64-bit integers, with a quantity of 1000 beside one of 21 places (128-bit), and each again with
// a fill of 5e-324 on another symbol (decimals: no integer scales it).
TEST(PerformanceSummary, IntegerAndDecimalSumsAgree) {
  struct Values {
    std::vector<double> quantities, prices;
  } cases[] = {
      {{0.001, 0.05, 0.03, 0.02, 3, 0.00082304}, {104.1, 104.0, 104.25, 4239.529, 0.00012345, 65000.5, 99.99}},
      {{1000, 1.2345678901234567e-5, 0.05, 0.03, 3}, {104.1, 104.0, 104.25, 4239.5289, 99.99}},
  };
  for (const auto& values : cases) {
    for (bool hedge : {false, true}) {
      std::mt19937_64 random(hedge ? 7 : 11);
      auto pick = [&](const std::vector<double>& xs) { return xs[random() % xs.size()]; };
      m::Performance p;
      p.hedge_mode = hedge;
      p.initial_capital = 100000.25;
      for (std::int64_t t = 0; t < 400; ++t)
        p.trades["BTCUSDT"].push_back(fill(random() % 2 ? Buy : Sell, pick(values.quantities), pick(values.prices),
                                           t / 3, hedge && random() % 2));
      m::Performance decimals = p;
      decimals.trades["XYZ"].push_back(fill(Buy, 5e-324, 1.0, 1000));
      const auto a = m::summarise(p), b = m::summarise(decimals);
      SCOPED_TRACE(::testing::Message() << "hedge " << hedge << ", quantities from " << values.quantities.front());
      ASSERT_GT(a.trades, 20u);
      EXPECT_EQ(a.realised_pnl, b.realised_pnl);
      EXPECT_EQ(a.max_drawdown, b.max_drawdown);
      EXPECT_EQ(a.final_equity, b.final_equity);
      EXPECT_EQ(a.trades, b.trades);
      EXPECT_EQ(a.wins, b.wins);
      EXPECT_EQ(a.fills + 1, b.fills);
      auto open = b.open_position;
      EXPECT_EQ(open.at("XYZ"), (m::OpenLegs{5e-324, 0}));
      open.erase("XYZ");
      EXPECT_EQ(a.open_position, open);
    }
  }
}

}  // namespace
