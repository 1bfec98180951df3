// The open position of a run's summary against the trader's own netting of the same fills: a rest
// of a lot the trader holds, however small beside the lot, is open in the summary too.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "maranthex/src/models/summary.hpp"
#include "maranthex/src/trader/decimal.hpp"
#include "maranthex/src/trader/trade.hpp"

namespace summary_position_test {
namespace {

using maranthex::models::OpenLegs;
using maranthex::models::OpenedTrade;
using maranthex::models::Performance;
using maranthex::trader::Trade;
using maranthex::trader::TradeType;
using Side = maranthex::models::OrderSide;
using TraderSide = qz_core::domain::exchanges::entities::order::OrderSide;
constexpr auto Buy = Side::Buy;
constexpr auto Sell = Side::Sell;

struct Fill {
  double quantity;
  Side side;
  // Stays false in the one-way cases, where a fill on the opposite side is what reduces the
  // position. In hedge mode it separates a buy that closes a short from a buy that opens a long.
  bool closes = false;
};

struct PositionCase {
  // Used as the gtest parameter name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  bool hedge;
  std::vector<Fill> fills;
};

// The open legs of the trader's netting of `fills` (absent when both are empty).
std::optional<OpenLegs> traders_position(const PositionCase& c) {
  std::vector<Trade> trades;
  // Fills are stamped 1, 2, 3 and so on, here and in the test body, so both sides see the same
  // order.
  std::int64_t t = 0;
  for (const auto& f : c.fills)
    trades.push_back(Trade{f.quantity, f.side == Buy ? TraderSide::Buy : TraderSide::Sell, 100.0, ++t,
                           f.closes ? TradeType::Close : TradeType::Open});
  const auto net = maranthex::trader::trade::condense_trades(trades, c.hedge);
  if (!net) return std::nullopt;
  OpenLegs legs;
  // With hedging the result is indexed as the long leg first and the short leg second.
  if (c.hedge) {
    legs = OpenLegs{(*net)[0].quantity, (*net)[1].quantity};
  } else {
    // One-way netting is read from a single trade whose side picks the leg: the conditional yields
    // a reference to that member, and the other keeps its default.
    const Trade& n = (*net)[0];
    (n.side == TraderSide::Buy ? legs.long_quantity : legs.short_quantity) = n.quantity;
  }
  // Compared with exact zero, not a tolerance, so a rest as small as 5e-324 still counts as a
  // position.
  if (legs.long_quantity == 0 && legs.short_quantity == 0) return std::nullopt;
  return legs;
}

// A long of `lot` closed by `count` sells of eight places (a fixed pseudo-random walk), then, when
// `whole`, by the rest as the trader holds it.
std::vector<Fill> eight_place_closes(double lot, int count, std::uint64_t seed, bool whole) {
  std::vector<Fill> out{{lot, Buy}};
  double left = lot;
  for (int i = 0; i < count; ++i) {
    // Unsigned overflow wraps by definition, so a given seed yields the same fills on each run.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 24 bits give a fraction in [0, 1), and dividing by `count` keeps each sell below
    // 1/count of what is left. With a lot of 12345.6789 and 40 closes, the first sell is under
    // 308.642, so the loop alone cannot flatten the position.
    const double share = static_cast<double>(seed >> 40) / static_cast<double>(1ULL << 24) / count;
    const double q = std::floor(left * share * 1e8) / 1e8;
    if (q <= 0) continue;
    out.push_back({q, Sell});
    // The rest is tracked with the trader's decimal subtraction, because a plain double
    // subtraction could drift from what the trader holds and the final sell would then not match
    // it.
    left = maranthex::trader::decimal::sub(left, q);
  }
  if (whole && left > 0) out.push_back({left, Sell});
  return out;
}

class SummaryPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(SummaryPosition, IsTheTradersNettedPosition) {
  const auto& c = GetParam();
  Performance p;
  p.hedge_mode = c.hedge;
  std::int64_t t = 0;
  for (const auto& f : c.fills) p.trades["BTCUSDT"].push_back(OpenedTrade{f.quantity, f.side, 100.0, ++t, f.closes});
  const auto summary = maranthex::models::summarise(p);
  const auto held = traders_position(c);
  const auto it = summary.open_position.find("BTCUSDT");
  // A flat position must have no entry at all, not an entry of zeros. This has to be an ASSERT: it
  // stops the test before `it` is dereferenced at end().
  ASSERT_EQ(it != summary.open_position.end(), held.has_value())
      << (held ? std::to_string(held->long_quantity) + " / " + std::to_string(held->short_quantity) : "flat");
  if (held) {
    // Exact equality is intended, since a tolerance would hide the tiny rests these cases are
    // about.
    EXPECT_EQ(it->second.long_quantity, held->long_quantity);
    EXPECT_EQ(it->second.short_quantity, held->short_quantity);
  }
}

// The cases carry no expected numbers; those come from `traders_position` at run time. Several sit
// at the limits of a double: 0.1 + 0.2 is 0.30000000000000004 and not 0.3, and 5e-324 is the
// smallest positive value.
INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryPosition,
    ::testing::Values(
        PositionCase{"MillionClosedInTwo", false, {{1'000'000, Buy}, {999'999.9999, Sell}, {0.0001, Sell}}},
        PositionCase{"MillionClosedButForATenThousandth", false, {{1'000'000, Buy}, {999'999.9999, Sell}}},
        PositionCase{"TenThousandClosedButFor2em12", false, {{10'000, Buy}, {9'999.999999999998, Sell}}},
        PositionCase{"OneClosedButFor1em16", false, {{1, Buy}, {0.9999999999999999, Sell}}},
        PositionCase{"FloatSumClosedByItsDecimal", false, {{0.1 + 0.2, Buy}, {0.3, Sell}}},
        PositionCase{"DecimalsClosedByTheirFloatSum", false, {{0.1, Buy}, {0.2, Buy}, {0.1 + 0.2, Sell}}},
        PositionCase{"TinyLot", false, {{1e-8, Buy}}},
        PositionCase{"SmallestFloat", false, {{5e-324, Sell}}},
        PositionCase{"SmallestFloatClosed", false, {{5e-324, Buy}, {5e-324, Sell}}},
        PositionCase{"HugeLotClosedInHalves", false, {{1e300, Buy}, {5e299, Sell}, {5e299, Sell}}},
        PositionCase{"ManyEightPlaceClosesLeavingARest", false, eight_place_closes(12'345.6789, 40, 7, false)},
        PositionCase{"ManyEightPlaceClosesToTheEnd", false, eight_place_closes(12'345.6789, 40, 11, true)},
        PositionCase{"LargeLotManyEightPlaceCloses", false, eight_place_closes(9'876'543.21, 60, 3, true)},
        PositionCase{"HedgeMillionClosedInTwo", true,
                     {{1'000'000, Buy}, {999'999.9999, Sell, true}, {0.0001, Sell, true}}},
        PositionCase{"HedgeShortClosedButFor2em12", true,
                     {{10'000, Sell}, {1, Buy}, {9'999.999999999998, Buy, true}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace summary_position_test
