// The Gate.io cross-margin client, built through the factory, against the fake Gate.io's spot
// host: the spot client's operations under its own kind, borrowing orders, and the borrowing
// information per currency.
#include <gtest/gtest.h>

#include "qz-core/src/utils/ids.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/tests/gateio/client_fixture.hpp"

namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
using ent::CurrencyPair;
using ent::Exchange;
using ent::OrderSide;
using ent::OrderType;
using rest_test::body_of;
using rest_test::order;
using Host = gateio_test::FakeGateIo::Host;

using gateio_test::kCalling;

// GoogleTest makes a new fixture object for each test, so the routes registered in this
// constructor are in place before a test body builds its first client. The margin client trades on
// the spot routes, which is why the spot set is served beside the margin currencies.
class GateIoSpotMargin : public gateio_test::ClientFixture {
 protected:
  GateIoSpotMargin() {
    fake_.serve_spot();
    fake_.serve_margin_currencies();
  }
  // The client comes from the same build() as the plain spot client, so the exchange kind is the
  // one difference between the two.
  std::unique_ptr<qz_core::domain::exchanges::rest_caller::UnifiedRestClient> margin() {
    return build(Exchange::GateIoSpotMargin);
  }
};

TEST_F(GateIoSpotMargin, TradesTheSpotPairsUnderItsOwnKind) {
  // The spot client is built first on the same fake and cache. A margin client that took over
  // spot's cached pairs would then show up below, either by its missing cache key or by the wrong
  // exchange in its symbol info.
  auto spot = build(Exchange::GateIoSpot);
  auto client = margin();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->exchange(), Exchange::GateIoSpotMargin);
  EXPECT_EQ(tk::run(client->base_url()), "api.gateio.ws");
  EXPECT_TRUE(cache_->get("gate_io_spot_margin-mainnet_api.gateio.ws_symbol_info"));
  EXPECT_TRUE(cache_->get("gate_io_spot-mainnet_api.gateio.ws_symbol_info"));
  auto btc = tk::run(client->unified_symbol_info(CurrencyPair("BTC", "USDT"), std::nullopt)).value().at("BTC_USDT");
  EXPECT_EQ(btc.exchange, Exchange::GateIoSpotMargin);

  // No extra parameters are given, so the body shows the defaults: the cross-margin account with
  // borrowing switched on. Comparing the whole body also catches a field that is added or dropped.
  auto placed = tk::run(client->unified_create_order(order(CurrencyPair("ETH", "USDT"), OrderType::limit(),
                                                           OrderSide::Sell, 0.02, 2000)));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, Exchange::GateIoSpotMargin);
  EXPECT_EQ(body_of(fake_.requests("POST", "/api/v4/spot/orders", Host::Spot).back()), *json::parse(R"(
      {"account":"cross_margin","amount":"0.02","auto_borrow":true,"currency_pair":"ETH_USDT","price":"2000",
       "side":"sell","time_in_force":"gtc","type":"limit"})"));
  auto not_borrowing = order(CurrencyPair("ETH", "USDT"), OrderType::limit(), OrderSide::Sell, 0.02, 2000);
  // Extra parameters are texts, but the venue's flag is a JSON boolean: the text "false" must
  // arrive as false, and it replaces the default true.
  not_borrowing.extra_params = ent::Params{{"auto_borrow", "false"}};
  ASSERT_TRUE(tk::run(client->unified_create_order(not_borrowing)));
  EXPECT_EQ(*body_of(fake_.requests("POST", "/api/v4/spot/orders", Host::Spot).back()).find("auto_borrow"),
            json::Value(false));

  // The live trader's generated client order id carries Gate.io's "t-".
  auto generated = order(CurrencyPair("ETH", "USDT"), OrderType::limit(), OrderSide::Sell, 0.02, 2000);
  // The id is made for the margin kind, and the prefix is already part of its own text. The text
  // sent must equal it exactly, so that an order can later be matched by the id the caller holds.
  generated.client_order_id =
      ent::ClientOrderId::construct(qz_core::utils::ids::random_uuid(), Exchange::GateIoSpotMargin);
  ASSERT_TRUE(tk::run(client->unified_create_order(generated)));
  const auto text = body_of(fake_.requests("POST", "/api/v4/spot/orders", Host::Spot).back()).find("text")->as_string();
  EXPECT_EQ(text, generated.client_order_id->to_string());
  EXPECT_TRUE(text.starts_with("t-")) << text;
  // A UUID is 36 characters with hyphens and 32 without, so neither form fits in 30 once "t-" is
  // put before it; the generated id has to be shorter.
  EXPECT_LE(text.size(), 30u);

  auto balances = tk::run(client->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().display();
  ASSERT_EQ(balances->size(), 3u);
  EXPECT_EQ(balances->front().exchange, Exchange::GateIoSpotMargin);

  // The request count is taken just before the batch call, so an unchanged total shows that the
  // unsupported operation was refused without asking the venue.
  const auto before = fake_.total();
  auto batch = tk::run(client->unified_batch_create_order({not_borrowing}));
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().display(), std::string(kCalling) + "GateIoSpotMargin has yet to implement place_batch_order");
  EXPECT_EQ(fake_.total(), before);
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(GateIoSpotMargin, BorrowingInformationPerRequestedCurrency) {
  auto client = margin();
  // Four names give two entries: "btc" differs in case and XRP yields nothing, yet neither fails
  // the call. The two request counts below show that one currency list and one account reply serve
  // the whole set.
  auto info = tk::run(client->unified_get_spot_margin_info({"ETH", "btc", "BTC", "XRP"}));
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_EQ(fake_.requests("GET", "/api/v4/margin/cross/currencies", Host::Spot).size(), 1u);
  EXPECT_EQ(fake_.requests("GET", "/api/v4/margin/cross/accounts", Host::Spot).size(), 1u);
  // In the order of Gate.io's list; codes match exactly; BTC has no account entry.
  ASSERT_EQ(info->size(), 2u);
  const auto& btc = info->at(0);
  EXPECT_EQ(btc.coin, "BTC");
  EXPECT_EQ(btc.max_borrowable, 1000000);
  EXPECT_EQ(btc.min_borrowable, 0.01);
  EXPECT_EQ(btc.hourly_interest_rate, 0.0002);
  EXPECT_TRUE(btc.is_borrowable);
  // A currency without an account entry reads as nothing borrowed and nothing held, not as a
  // missing value or an error.
  EXPECT_EQ(btc.borrowed, 0);
  EXPECT_EQ(btc.net_asset, 0);
  EXPECT_EQ(btc.exchange, Exchange::GateIoSpotMargin);
  const auto& eth = info->at(1);
  EXPECT_EQ(eth.coin, "ETH");
  // A currency closed to new borrowing is still reported, because a debt in it can be outstanding.
  EXPECT_FALSE(eth.is_borrowable);
  EXPECT_EQ(eth.borrowed, 0.075393666654);

  // A refused currency list fails the call before the account is asked.
  fake_.script_label("GET", "/api/v4/margin/cross/currencies", "FORBIDDEN", 403);
  EXPECT_FALSE(tk::run(client->unified_get_spot_margin_info({"BTC"})));
  // The one account request counted here is from the first call above; the failed call added none.
  EXPECT_EQ(fake_.requests("GET", "/api/v4/margin/cross/accounts", Host::Spot).size(), 1u);
}

}  // namespace
