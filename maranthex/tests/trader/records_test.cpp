// The trader's records: active-order fill bookkeeping, candle application, the performance
// record built from candle topics.
#include "maranthex/tests/trader/helpers.hpp"

namespace trader_test {
namespace {

// The argument is the quantity still open, not the amount just filled: it replaces the order's
// quantity, and the drop is returned, so 2.5 with 1.0 remaining gives 1.5.
TEST(ActiveOrder, UpdateFilledQuantityReturnsTheDecrease) {
  struct Case {
    double quantity, remaining, filled, left;
  };
  // A remainder above the quantity isn't clamped: 2.5 to 3.0 returns -0.5. The last row needs
  // exactly 0.2, which plain double subtraction of 0.1 from 0.3 misses (0.19999999999999998).
  for (auto c : {Case{2.5, 0.0, 2.5, 0.0}, Case{2.5, 1.0, 1.5, 1.0}, Case{2.5, 3.0, -0.5, 3.0},
                 Case{0.3, 0.1, 0.2, 0.1}}) {
    ActiveOrder o{{c.quantity, std::nullopt, std::nullopt, OrderSide::Buy}, "id"};
    EXPECT_EQ(o.update_filled_quantity(c.remaining), c.filled) << c.quantity << " -> " << c.remaining;
    EXPECT_EQ(o.params.quantity, c.left);
  }
}

TEST(MarketData, ApplyUpdateReadsStartCloseAndVolume) {
  MarketData md;
  auto r = md.apply_update({{"start", "1700000000000"}, {"close", "37000.5"}, {"volume", "12"}, {"low", "1"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->last_price, 37000.5);
  EXPECT_EQ(r->last_volume, 12.0);
  EXPECT_EQ(r->current_time, at_ms(1700000000000));
  // The candle is kept whole, including "low", which sets none of the figures checked above.
  EXPECT_EQ(r->candle->size(), 4u);
  // A start before the epoch is accepted: -1 is one millisecond before 1970.
  auto neg = md.apply_update({{"start", "-1"}, {"close", "1"}, {"volume", "1"}});
  ASSERT_TRUE(neg);
  EXPECT_EQ(qz_core::utils::time::to_rfc3339(neg->current_time), "1969-12-31T23:59:59.999Z");
}

TEST(MarketData, ApplyUpdateFailures) {
  struct Case {
    Candle candle;
    std::string error;
  };
  // Each row spoils one field and leaves the others valid, so the message can be tied to that
  // field. A missing close and an unparsable one give different errors.
  for (const auto& c : std::vector<Case>{
           {{{"close", "1"}, {"volume", "1"}}, "Failed to parse start time from candle data"},
           {{{"start", "abc"}, {"close", "1"}, {"volume", "1"}}, "invalid digit found in string"},
           {{{"start", "1"}, {"close", "x"}, {"volume", "1"}}, "invalid float literal"},
           {{{"start", "1"}, {"close", "1"}, {"volume", ""}}, "cannot parse float from empty string"},
           {{{"start", "1"}, {"volume", "1"}}, "update can only have candle data"},
       }) {
    auto r = MarketData{}.apply_update(c.candle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
  }
}

TEST(Performance, OneEmptyListPerDistinctSymbol) {
  using maranthex::statistics::Performance;
  auto empty = Performance::create({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Performance::placeholder());
  // Two BTC/USDT topics differ only in interval and share one list, so three topics give two
  // entries.
  auto p = Performance::create({"bybit_linear-1m-BTC/USDT", "bybit_linear-5m-BTC/USDT", "binance_spot-1m-ETH/USDT"});
  ASSERT_TRUE(p);
  ASSERT_EQ(p->trades.size(), 2u);
  EXPECT_TRUE(p->trades.at(btc()).empty());
  EXPECT_TRUE(p->trades.at(CurrencyPair("ETH", "USDT")).empty());
  // A topic without a pair, or with a pair lacking its slash, fails the whole call.
  EXPECT_FALSE(Performance::create({"bybit_linear-1m"}));
  EXPECT_FALSE(Performance::create({"bybit_linear-1m-BTCUSDT"}));
}

}  // namespace
}  // namespace trader_test
