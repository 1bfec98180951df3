// The spot and option instrument steps and the collateral conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qz-exchanges/src/bybit/spot/records.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"

namespace {

namespace bm = qz_exchanges::bybit::records;
namespace sm = qz_exchanges::bybit::spot::records;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using SpotInstrumentsPage = bm::Response<bm::PageOf<bm::GetSpotSymbolResult>::type>;

// Results follow the order of the request, and a name is matched exactly as written. Of the five
// names asked, ETH and the two BTC entries are found, while XYZ and lowercase btc land in the
// missing list in the order they were asked.
TEST(BybitSpotCollateral, AskedAssetsInTheAskedOrder) {
  auto reply = json::from_str<bm::Response<bm::CollateralInfoList>>(bybit_test::data_file("collateral_info.json"));
  ASSERT_TRUE(reply) << reply.error().message;
  std::vector<std::string> missing;
  auto got = sm::select_assets(reply->result, {"ETH", "XYZ", "BTC", "btc", "BTC"}, ent::Exchange::BybitSpotMargin,
                               &missing);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].coin, "ETH");
  EXPECT_FALSE(got[0].is_borrowable);
  // A name asked twice yields two equal entries, so duplicates are not merged. The size assertion
  // above has to stop the test first, or these indexes could run past the end.
  EXPECT_EQ(got[1], got[2]);
  EXPECT_EQ(got[1].coin, "BTC");
  EXPECT_EQ(got[1].max_borrowable, 3);
  EXPECT_EQ(got[1].net_asset, 3);
  EXPECT_EQ(got[1].min_borrowable, 0);
  EXPECT_EQ(got[1].borrowed, 0);
  // EXPECT_EQ compares doubles exactly, so the rate must arrive as the very double the literal
  // gives; any rounding on the way would fail here.
  EXPECT_EQ(got[1].hourly_interest_rate, 0.00000147);
  EXPECT_TRUE(got[1].is_borrowable);
  EXPECT_EQ(got[1].exchange, ent::Exchange::BybitSpotMargin);
  EXPECT_EQ(missing, (std::vector<std::string>{"XYZ", "btc"}));
  EXPECT_TRUE(sm::select_assets(reply->result, {}, ent::Exchange::BybitSpotMargin, nullptr).empty());
}

}  // namespace

namespace {

// A tick or lot size without a decimal form fails the instrument list instead of giving a
// precision of 0.
TEST(BybitSpotOptionInstruments, StepsWithoutADecimalFormAreErrors) {
  auto spot = json::from_str<SpotInstrumentsPage>(bybit_test::data_file("spot_instruments.json"));
  ASSERT_TRUE(spot);
  // Each row spoils one field and keeps the other usable, so the error can only come from the
  // spoiled one: 0.1 goes with an infinite base precision, 0.0001 with a NaN or 1e30 tick.
  struct Case {
    double base_precision;
    double tick_size;
    const char* error;
  } cases[] = {
      {std::numeric_limits<double>::infinity(), 0.1,
       "Unable to count the decimal places of basePrecision inf of BTCUSDT"},
      {0.0001, std::nan(""), "Unable to count the decimal places of tickSize NaN of BTCUSDT"},
      {0.0001, 1e30, "Unable to count the decimal places of tickSize 1e30 of BTCUSDT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // A fresh copy of the parsed list for each case keeps one case's bad values out of the next.
    bm::GetSpotSymbolResult list{"spot", spot->result.list};
    list.list[0].lot_size_filter.base_precision = c.base_precision;
    list.list[0].price_filter.tick_size = c.tick_size;
    auto r = bm::into_unified(list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
  }
  auto option = json::from_str<bm::Response<bm::PageOf<bm::GetOptionSymbolResult>::type>>(
      bybit_test::data_file("option_instruments.json"));
  ASSERT_TRUE(option);
  bm::GetOptionSymbolResult list{"option", option->result.list};
  // The second row is spoiled and the first left as parsed, so the error shows that checking goes
  // on past the first instrument and names the one at fault.
  list.list[1].price_filter.tick_size = std::numeric_limits<double>::infinity();
  EXPECT_EQ(bm::into_unified(list).error().display(),
            "Unable to count the decimal places of tickSize inf of ETH-26JUN26-16000-P");
}

}  // namespace
