// The spot clients' reading of the recorded V5 replies and the collateral conversion.
#include <gtest/gtest.h>

#include "qz-exchanges/src/bybit/spot/rest/models.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"

namespace {

namespace bm = qz_exchanges::bybit::models;
namespace sm = qz_exchanges::bybit::spot::rest::models;
namespace ent = qz_core::domain::exchanges::entities;

TEST(BybitSpotCollateral, AskedAssetsInTheAskedOrder) {
  auto reply = bm::read_response<bm::CollateralInfoList>(bybit_test::data_file("collateral_info.json"));
  ASSERT_TRUE(reply) << reply.error().message;
  std::vector<std::string> missing;
  auto got = sm::select_assets(reply->result, {"ETH", "XYZ", "BTC", "btc", "BTC"}, ent::Exchange::BybitSpotMargin,
                               &missing);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].coin, "ETH");
  EXPECT_FALSE(got[0].is_borrowable);
  EXPECT_EQ(got[1], got[2]);
  EXPECT_EQ(got[1].coin, "BTC");
  EXPECT_EQ(got[1].max_borrowable, 3);
  EXPECT_EQ(got[1].net_asset, 3);
  EXPECT_EQ(got[1].min_borrowable, 0);
  EXPECT_EQ(got[1].borrowed, 0);
  EXPECT_EQ(got[1].hourly_interest_rate, 0.00000147);
  EXPECT_TRUE(got[1].is_borrowable);
  EXPECT_EQ(got[1].exchange, ent::Exchange::BybitSpotMargin);
  EXPECT_EQ(missing, (std::vector<std::string>{"XYZ", "btc"}));
  EXPECT_TRUE(sm::select_assets(reply->result, {}, ent::Exchange::BybitSpotMargin, nullptr).empty());
}

}  // namespace
