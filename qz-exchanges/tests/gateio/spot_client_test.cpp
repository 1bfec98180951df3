// The Gate.io spot client, built through the factory, against the fake Gate.io's spot host
// (every key, time stamp and signature checked over the request as it arrives).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"
#include "qz-core/testkit/log_capture.hpp"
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
using rest_test::exchange_error_of;
using rest_test::order;
using Host = gateio_test::FakeGateIo::Host;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;

// Cache entry that holds the spot pair map. The construction test looks it up by this exact text,
// so a change to how the key is composed fails there.
constexpr const char* kSpotKey = "gate_io_spot-mainnet_api.gateio.ws_symbol_info";
using gateio_test::kCalling;
namespace rc = qz_core::domain::exchanges::rest_caller;

// Two of the three pairs the fake lists; ADA_USDT is the third. LTC_USDT and XYZ_USDT are used
// below as pairs the client does not know.
const CurrencyPair kBtc("BTC", "USDT");
const CurrencyPair kEth("ETH", "USDT");

// Serves the spot routes before a test can build a client. The order matters because building a
// client already downloads the pair list.
class GateIoSpot : public gateio_test::ClientFixture {
 protected:
  GateIoSpot() { fake_.serve_spot(); }

  std::unique_ptr<qz_core::domain::exchanges::rest_caller::UnifiedRestClient> spot() {
    return build(Exchange::GateIoSpot);
  }
  // Looks up a request on the spot host. Tests call it while the path has been requested once;
  // after a repeated call they count with fake_.requests instead.
  tk::RecordedRequest sent(const std::string& method, const std::string& path) { return only(method, path, Host::Spot); }
};

// What the spot and the cross-margin kinds do alike (one code base, two kinds): each test runs
// for both.
class GateIoSpotKinds : public GateIoSpot, public ::testing::WithParamInterface<Exchange> {
 protected:
  // The kind under test. Expected results and log texts are built from it, so an answer labelled
  // with the other kind fails.
  Exchange kind() const { return GetParam(); }
  std::unique_ptr<qz_core::domain::exchanges::rest_caller::UnifiedRestClient> client_of_kind() { return build(kind()); }
};

// The exchange name becomes the suffix of the test name. GoogleTest accepts letters, digits and
// underscores there, and the names must differ between the values.
INSTANTIATE_TEST_SUITE_P(SpotAndMargin, GateIoSpotKinds,
                         ::testing::Values(Exchange::GateIoSpot, Exchange::GateIoSpotMargin),
                         [](const auto& info) { return std::string(ent::exchange_name(info.param)); });

TEST_F(GateIoSpot, ConstructionDownloadsThePairsAndCachesTheirSymbols) {
  auto client = spot();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->exchange(), Exchange::GateIoSpot);
  EXPECT_EQ(client->client_id(), "gateio-spot");
  EXPECT_EQ(tk::run(client->base_url()), "api.gateio.ws");
  // Checked before the second client is built, while the list has been requested a single time.
  EXPECT_EQ(sent("GET", "/api/v4/spot/currency_pairs").query, "");
  ASSERT_TRUE(cache_->get(kSpotKey));

  // The recorded list sends every number as a text, precisions included.
  auto all = tk::run(client->unified_symbol_info(std::nullopt, std::nullopt)).value();
  // Checked with ASSERT, ahead of the lookups with at(), which throw on a missing pair.
  ASSERT_EQ(all.size(), 3u);
  const auto& btc = all.at("BTC_USDT");
  EXPECT_EQ(btc.symbol, kBtc);
  EXPECT_EQ(btc.exchange, Exchange::GateIoSpot);
  EXPECT_EQ(btc.quantity_precision, 6);
  EXPECT_EQ(btc.price_precision, 1);
  // The tick agrees with the price precision: one decimal gives 0.1, and the 0.0001 of ADA_USDT
  // below stands for four decimals.
  EXPECT_DOUBLE_EQ(btc.tick_size, 0.1);
  EXPECT_EQ(btc.min_qty, 0.000001);
  EXPECT_EQ(btc.min_amount, 3);
  // A contract multiplier has no meaning for a spot pair, so the field stays empty and is not set
  // to 1 or 0.
  EXPECT_FALSE(btc.quanto_multiplier);
  EXPECT_DOUBLE_EQ(all.at("ADA_USDT").tick_size, 0.0001);

  // A second client of the kind reads the cached map; the futures kinds keep their own.
  auto again = spot();
  ASSERT_TRUE(again);
  EXPECT_EQ(fake_.requests("GET", "/api/v4/spot/currency_pairs", Host::Spot).size(), 2u);
  auto linear = build(Exchange::GateIoLinear);
  // ADA_USDT is in both the spot and the linear map. If the two kinds shared a cache entry, this
  // lookup would come back labelled as spot.
  EXPECT_EQ(tk::run(linear->unified_symbol_info(std::nullopt, std::nullopt)).value().at("ADA_USDT").exchange,
            Exchange::GateIoLinear);
  EXPECT_EQ(fake_.refused(), 0);
}

// Sends one order per case and compares the body that arrives with the expected JSON. Both sides
// are parsed first, so white space does not count. The account is cross_margin in every body,
// although this is the plain spot kind.
TEST_F(GateIoSpot, OrdersCarryTheirAmountPriceAndTerms) {
  auto client = spot();
  struct Case {
    const char* name;
    ent::OrderRequest request;
    json::Value body;
  };
  // The minimum quantity of ETH_USDT is 0.001, so three decimals are kept: 0.0125 is cut to 0.012,
  // not rounded up to 0.013.
  auto limit = order(kEth, OrderType::limit(), OrderSide::Buy, 0.0125, 1000);
  limit.client_order_id = ent::ClientOrderId("t-abc123");
  // A market buy states what to spend: 0.5 ETH at 100 is sent as an amount of 50 USDT. The price
  // serves for this product and is not sent itself.
  auto market_buy = order(kEth, OrderType::market(), OrderSide::Buy, 0.5, 100);
  // A market sell states the base quantity, so 0.5 goes out unchanged. Its price is left out of
  // the body too, but still counts when the order's value is checked against the minimum.
  auto market_sell = order(kEth, OrderType::market(), OrderSide::Sell, 0.5, 100);
  // The limit-maker type and the post_only flag on a plain limit order are two ways to ask for the
  // same thing; both end up as time in force poc.
  auto maker = order(kEth, OrderType(OrderType::Kind::LimitMaker), OrderSide::Sell, 0.02, 2000.5);
  auto post_only = order(kEth, OrderType::limit(), OrderSide::Buy, 0.02, 2000);
  post_only.post_only = true;
  auto fok = order(kEth, OrderType::limit(), OrderSide::Buy, 0.02, 2000);
  fok.time_in_force = ent::TimeInForce::FOK;
  // The parameters take different paths: iceberg is passed on as text, the two auto_ flags become
  // JSON booleans whatever their letter case, and the unknown x is dropped.
  fok.extra_params = ent::Params{{"iceberg", "0.5"}, {"auto_borrow", "false"}, {"auto_repay", "TRUE"}, {"x", "y"}};
  const std::vector<Case> cases = {
      {"limit, truncated to the minimum's decimals", limit,
       *json::parse(R"({"account":"cross_margin","amount":"0.012","currency_pair":"ETH_USDT","price":"1000",
                        "side":"buy","text":"t-abc123","time_in_force":"gtc","type":"limit"})")},
      {"market buy, its value in the quote currency", market_buy,
       *json::parse(R"({"account":"cross_margin","amount":"50","currency_pair":"ETH_USDT","side":"buy",
                        "time_in_force":"ioc","type":"market"})")},
      {"market sell", market_sell,
       *json::parse(R"({"account":"cross_margin","amount":"0.5","currency_pair":"ETH_USDT","side":"sell",
                        "time_in_force":"ioc","type":"market"})")},
      {"limit maker", maker,
       *json::parse(R"({"account":"cross_margin","amount":"0.02","currency_pair":"ETH_USDT","price":"2000.5",
                        "side":"sell","time_in_force":"poc","type":"limit"})")},
      {"post only", post_only,
       *json::parse(R"({"account":"cross_margin","amount":"0.02","currency_pair":"ETH_USDT","price":"2000",
                        "side":"buy","time_in_force":"poc","type":"limit"})")},
      {"fill or kill with extras", fok,
       *json::parse(R"({"account":"cross_margin","amount":"0.02","auto_borrow":false,"auto_repay":true,
                        "currency_pair":"ETH_USDT","iceberg":"0.5","price":"2000","side":"buy",
                        "time_in_force":"fok","type":"limit"})")},
  };
  // Counts the orders sent so far. Each case must add exactly one POST, which also makes the last
  // recorded request the one that belongs to the case.
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = tk::run(client->unified_create_order(c.request));
    ASSERT_TRUE(placed) << placed.error().display();
    const auto all = fake_.requests("POST", "/api/v4/spot/orders", Host::Spot);
    ASSERT_EQ(all.size(), ++n);
    EXPECT_EQ(all.back().query, "");
    EXPECT_EQ(body_of(all.back()), c.body);
    EXPECT_EQ(placed->exchange, Exchange::GateIoSpot);
    // The id comes from the fake's reply, so it is the same for every case; orig keeps the reply's
    // own fields.
    EXPECT_EQ(placed->exchange_order_id.value, "1852454420");
    EXPECT_EQ(placed->orig.find("currency_pair")->as_string(), "ETH_USDT");
  }
  EXPECT_EQ(fake_.refused(), 0);
}

// The client checks an order against the downloaded pair limits before it sends anything. Each
// case trips one rule, and the full text is compared because it tells the caller which limit was
// missed.
TEST_P(GateIoSpotKinds, OrdersTheVenueWouldRefuseAreRefusedWithTheirText) {
  auto client = client_of_kind();
  // A trigger order type has no counterpart among the spot orders, so it is refused by name and
  // not sent as a plain market order.
  auto stop = order(kEth, OrderType::stop_market(ent::Direction::Up, 2100), OrderSide::Buy, 1, 2000);
  auto bad_flag = order(kEth, OrderType::limit(), OrderSide::Buy, 1, 2000);
  bad_flag.extra_params = ent::Params{{"auto_borrow", "maybe"}};
  struct Case {
    ent::OrderRequest request;
    std::string message;
  };
  // Limits are inclusive and quantity is checked before value. 0.0005 ETH at 2000 is worth 1 USDT
  // and misses both minimums, yet the quantity is reported. 0.001 ETH passes the quantity check
  // and fails on 0.001 * 2000 = 2 USDT. 1000 ETH is allowed as a quantity but fails at 6000 on its
  // value of 6000000. A NaN price makes every comparison false, so the value check must refuse it
  // explicitly. For ADA_USDT the cap is 2^52 * 0.01 = 45035996273704.96.
  const std::vector<Case> cases = {
      {order(kEth, OrderType::limit(), OrderSide::Buy, 0.0005, 2000),
       "The quantity is invalid: 0.0005, quantity must be greater: 0.001"},
      {order(kEth, OrderType::limit(), OrderSide::Buy, 0.001, 2000),
       "The quote amount is invalid: 2.0, quote amount must be greater: Some(3.0)"},
      {order(kEth, OrderType::market(), OrderSide::Sell, 1, 0),
       "The quote amount is invalid: 0.0, quote amount must be greater: Some(3.0)"},
      {order(CurrencyPair("XYZ", "USDT"), OrderType::limit(), OrderSide::Buy, 1, 1),
       "This currency pair is invalid: " + CurrencyPair("XYZ", "USDT").debug()},
      {order(kEth, OrderType::limit(), OrderSide::Buy, 1, std::nan("")), "The quote amount is invalid: NaN, quote amount must be greater: Some(3.0)"},
      // The largest order the pair lists (ETH_USDT: 1000 ETH, worth 5000000 USDT); a pair listing
      // no largest quantity (ADA_USDT) is held to the steps of its last amount decimal a double counts.
      {order(kEth, OrderType::limit(), OrderSide::Buy, 1e15, 2000),
       "The quantity is invalid: 1000000000000000.0, quantity must be at most: 1000.0"},
      {order(kEth, OrderType::limit(), OrderSide::Buy, 1001, 2000),
       "The quantity is invalid: 1001.0, quantity must be at most: 1000.0"},
      {order(kEth, OrderType::limit(), OrderSide::Buy, 1000, 6000),
       "The quote amount is invalid: 6000000.0, quote amount must be at most: 5000000.0"},
      {order(CurrencyPair("ADA", "USDT"), OrderType::limit(), OrderSide::Buy, 1e15, 1),
       "The quantity is invalid: 1000000000000000.0, quantity must be at most: 45035996273704.96 (2^52 steps of "
       "0.01: the market lists no maximum)"},
      {stop, "Gate.io spot orders are market, limit or limit-maker orders, not StopMarket"},
      {bad_flag, "The extra parameter auto_borrow must be true or false: maybe"},
  };
  for (const auto& c : cases) {
    auto refused = tk::run(client->unified_create_order(c.request));
    ASSERT_FALSE(refused) << c.message;
    EXPECT_EQ(refused.error().display(), kCalling + c.message);
  }
  // Checked once after the loop: none of the refused orders reached the exchange.
  EXPECT_TRUE(fake_.requests("POST", "/api/v4/spot/orders", Host::Spot).empty());
}

TEST_P(GateIoSpotKinds, CancelsSendTheirParametersInTheQueryOnly) {
  auto client = client_of_kind();
  // The same order is served under its exchange id and under its client id, since either one can
  // stand at the end of the path.
  fake_.serve_spot_order("1852454420");
  fake_.serve_spot_order("t-abc123");
  auto by_id = tk::run(client->unified_cancel_order({kBtc, ent::ExchangeOrderId("1852454420"), std::nullopt}));
  ASSERT_TRUE(by_id) << by_id.error().display();
  const auto one = sent("DELETE", "/api/v4/spot/orders/1852454420");
  // The parameters travel in the query and the body stays empty. The signature covers both parts,
  // so moving them would change the signed text as well.
  EXPECT_EQ(one.query, "account=cross_margin&currency_pair=BTC_USDT");
  EXPECT_EQ(one.body, "");
  EXPECT_EQ(by_id->exchange_order_id.value, "1852454420");
  EXPECT_EQ(by_id->client_order_id.value, "t-abc123");
  EXPECT_EQ(by_id->exchange, kind());

  ASSERT_TRUE(tk::run(client->unified_cancel_order({kBtc, ent::ClientOrderId("t-abc123"), std::nullopt})));
  // A client order id takes the place of the exchange id in the path; the query is the same for
  // both.
  EXPECT_EQ(sent("DELETE", "/api/v4/spot/orders/t-abc123").query, "account=cross_margin&currency_pair=BTC_USDT");

  // A reply that does not read is no cancelled order: what became of the order is unknown.
  fake_.script("DELETE", "/api/v4/spot/orders/1852454420", tk::Reply::json(R"({"id":"1852454420"})"));
  // The reply names the right order but lacks the other fields. The exchange may have acted on the
  // request, so the error must say that the outcome is unknown and not that the cancel failed.
  auto unread = tk::run(client->unified_cancel_order({kBtc, ent::ExchangeOrderId("1852454420"), std::nullopt}));
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().outcome_unknown()) << unread.error().display();
  // The order's record on a pair the client does not list: done, with the reply's ids and a WARN.
  fake_.script("DELETE", "/api/v4/spot/orders/t-abc123",
               tk::Reply::json(R"({"id":"9","text":"t-abc123","currency_pair":"LTC_USDT","status":"cancelled",)"
                               R"("finish_as":"cancelled"})"));
  tk::LogCapture logs;
  // The request names BTC_USDT, so it passes the client's own check; it is the reply that carries
  // the unlisted LTC_USDT. Its text equals the id asked for and its status is cancelled, which is
  // enough to report success with id 9.
  auto unlisted = tk::run(client->unified_cancel_order({kBtc, ent::ClientOrderId("t-abc123"), std::nullopt}));
  ASSERT_TRUE(unlisted) << unlisted.error().display();
  EXPECT_EQ(unlisted->exchange_order_id.value, "9");
  EXPECT_EQ(unlisted->client_order_id.value, "t-abc123");
  EXPECT_TRUE(logs.contains("was cancelled but its reply does not convert"));
  // Filled, or still open, on such a pair: not cancelled, told once, by the call's error.
  for (const std::string state :
       {R"("status":"closed","finish_as":"filled")", R"("status":"open","finish_as":"open")"}) {
    SCOPED_TRACE(state);
    fake_.script("DELETE", "/api/v4/spot/orders/t-abc123",
                 tk::Reply::json(R"({"id":"9","text":"t-abc123","currency_pair":"LTC_USDT",)" + state + "}"));
    // A fresh capture for each state, so the messages of one round cannot satisfy or spoil the
    // checks of the next.
    tk::LogCapture told;
    auto failed = tk::run(client->unified_cancel_order({kBtc, ent::ClientOrderId("t-abc123"), std::nullopt}));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(told.contains("was cancelled")) << told.all_text();
    // The caller already gets the error; a WARN as well would report the same failure twice.
    EXPECT_TRUE(told.messages({}, qz_core::utils::log::Level::Warn).empty()) << told.all_text();
  }
  // Another order's record is no word on this one.
  fake_.script("DELETE", "/api/v4/spot/orders/t-abc123", tk::Reply::json(R"({"id":"9","currency_pair":"LTC_USDT"})"));
  // This record has no text field, so nothing ties id 9 to t-abc123. The client may conclude
  // neither success nor failure.
  auto another = tk::run(client->unified_cancel_order({kBtc, ent::ClientOrderId("t-abc123"), std::nullopt}));
  ASSERT_FALSE(another);
  EXPECT_TRUE(another.error().outcome_unknown()) << another.error().display();

  // The query needs a currency pair, so a cancel without one is refused even though the order id
  // is known.
  auto no_pair = tk::run(client->unified_cancel_order({std::nullopt, ent::ExchangeOrderId("1"), std::nullopt}));
  ASSERT_FALSE(no_pair);
  EXPECT_EQ(no_pair.error().display(), std::string(kCalling) + "Symbol is required!");

  // The side filter reaches the signed query; an error page is no success.
  ent::CancelAllOrdersRequest all{kBtc, ent::Params{{"side", "buy"}, {"x", "y"}}};
  // Of the extra parameters, side is passed on and the unknown x is dropped. Losing side without
  // notice would cancel the sell orders too.
  ASSERT_TRUE(tk::run(client->unified_cancel_all_orders(all)));
  const auto every = sent("DELETE", "/api/v4/spot/orders");
  EXPECT_EQ(every.query, "account=cross_margin&currency_pair=BTC_USDT&side=buy");
  EXPECT_EQ(every.body, "");
  fake_.script("DELETE", "/api/v4/spot/orders",
               tk::Reply{.status = 502, .headers = {{"content-type", "text/html"}}, .body = "<html>Bad Gateway</html>"});
  EXPECT_FALSE(tk::run(client->unified_cancel_all_orders(all)));
  fake_.script_label("DELETE", "/api/v4/spot/orders", "INVALID_CURRENCY");
  // The label in the exchange's error body decides the error kind: INVALID_CURRENCY is mapped to
  // InvalidOrder.
  auto refused = tk::run(client->unified_cancel_all_orders(all));
  ASSERT_FALSE(refused);
  EXPECT_EQ(exchange_error_of(refused.error())->error_type.kind, Kind::InvalidOrder);
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_P(GateIoSpotKinds, AnAmendmentSendsTheNewPriceInItsBody) {
  auto client = client_of_kind();
  fake_.serve_spot_order("1852454420");
  ent::ReplaceOrderRequest amend;
  amend.currency_pair = kBtc;
  amend.order_id = ent::ExchangeOrderId("1852454420");
  amend.price = 250;
  // Set on purpose to show that it is ignored: the body compared below holds the price alone, so a
  // changed quantity does not reach the exchange through this call.
  amend.quantity = 3;  // only the price changes
  auto amended = tk::run(client->unified_replace_order(amend));
  ASSERT_TRUE(amended) << amended.error().display();
  const auto patch = sent("PATCH", "/api/v4/spot/orders/1852454420");
  // Unlike a cancel, an amendment uses both places: account and pair go in the query, the new
  // price in the body.
  EXPECT_EQ(patch.query, "account=cross_margin&currency_pair=BTC_USDT");
  EXPECT_EQ(body_of(patch), *json::parse(R"({"price":"250"})"));
  EXPECT_EQ(amended->exchange_order_id.value, "1852454420");
  EXPECT_EQ(amended->exchange, kind());
  EXPECT_EQ(amended->orig.find("price")->as_string(), "250");
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_P(GateIoSpotKinds, OpenOrdersConvertInTheBaseCurrency) {
  auto client = client_of_kind();
  // Without a pair the call is refused; it does not fall back to the open orders of all pairs.
  auto none = tk::run(client->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), std::string(kCalling) + "Symbol is required!");

  // limit and page are passed on and x is dropped, while status=open is added by the client. The
  // expected query has its names in alphabetical order.
  auto open = tk::run(client->unified_get_open_orders(kBtc, ent::Params{{"limit", "50"}, {"page", "2"}, {"x", "y"}}));
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_EQ(sent("GET", "/api/v4/spot/orders").query,
            "account=cross_margin&currency_pair=BTC_USDT&limit=50&page=2&status=open");
  ASSERT_EQ(open->size(), 2u);
  const auto& limit = open->at(0);
  EXPECT_EQ(limit.exchange_order_id.value, "1852454420");
  EXPECT_EQ(limit.client_order_id.value, "t-abc123");
  EXPECT_EQ(limit.symbol, "BTC_USDT");
  EXPECT_EQ(limit.side, OrderSide::Buy);
  EXPECT_EQ(limit.order_type, OrderType::limit());
  EXPECT_EQ(limit.price, 65000);
  EXPECT_EQ(limit.quantity, 0.001);
  EXPECT_EQ(limit.exchange, kind());
  // A market buy's amount is 5 USDT, filled at 68.02 on average.
  const auto& market = open->at(1);
  EXPECT_EQ(market.order_type, OrderType::market());
  EXPECT_EQ(market.time_in_force, ent::TimeInForce::IOC);
  // The exchange gives a market buy's amount in USDT, so it is divided by the average fill price:
  // 5 / 68.02 is about 0.0735 of the base currency. Taken as it stands, the quantity would read 5.
  EXPECT_DOUBLE_EQ(market.quantity, 5.0 / 68.02);

  // A row of an unlisted pair is left out with a WARN; the rest of the list stays.
  auto rows = json::parse(gateio_test::data_file("spot_orders_finished.recorded.json"))->as_array();
  // The added row is an order on LTC_USDT, which the pair list does not hold, so it cannot be
  // converted.
  rows.push_back(*json::parse(gateio_test::data_file("spot_cancel_order.docexample.json")));
  fake_.script("GET", "/api/v4/spot/orders", tk::Reply::json(json::serialize(json::Value(std::move(rows)))));
  tk::LogCapture logs;
  auto partial = tk::run(client->unified_get_open_orders(kBtc, std::nullopt));
  ASSERT_TRUE(partial) << partial.error().display();
  ASSERT_EQ(partial->size(), 1u);
  EXPECT_EQ(partial->front().symbol, "BTC_USDT");
  // The warning names the kind under test, so the margin client must not log as the spot one.
  EXPECT_TRUE(logs.contains("Cannot find symbol info for LTC_USDT in exchange " + ent::to_string(kind())));
}

// The whole batch travels as one JSON array, and the reply is read by position: element n of the
// result answers order n.
TEST_F(GateIoSpot, ABatchIsOnePostReadElementByElement) {
  auto client = spot();
  auto first = order(kEth, OrderType::limit(), OrderSide::Buy, 0.02, 2000);
  first.client_order_id = ent::ClientOrderId("t-one");
  // Converted as in a single order: 2 ETH at 30 becomes an amount of 60 USDT.
  auto second = order(kEth, OrderType::market(), OrderSide::Buy, 2, 30);
  auto placed = tk::run(client->unified_batch_create_order({first, second}));
  ASSERT_TRUE(placed) << placed.error().display();
  const auto post = sent("POST", "/api/v4/spot/batch_orders");
  EXPECT_EQ(body_of(post), *json::parse(R"([
      {"account":"cross_margin","amount":"0.02","currency_pair":"ETH_USDT","price":"2000","side":"buy",
       "text":"t-one","time_in_force":"gtc","type":"limit"},
      {"account":"cross_margin","amount":"60","currency_pair":"ETH_USDT","side":"buy","time_in_force":"ioc",
       "type":"market"}])"));
  ASSERT_EQ(placed->size(), 2u);
  // The client id given in the request comes back on the first element, which lets a caller match
  // results to orders.
  EXPECT_EQ(placed->at(0).client_order_id.value, "t-one");
  EXPECT_EQ(placed->at(1).exchange_order_id.value, "1852454420");

  // A refused element keeps its verdict; a placed one of an unlisted pair keeps its ids.
  auto unlisted = *json::parse(gateio_test::data_file("spot_place_order.docexample.json"));
  unlisted["currency_pair"] = "LTC_USDT";
  unlisted["id"] = "77";
  json::Array reply;
  reply.push_back(*json::parse(gateio_test::data_file("spot_place_order.docexample.json")));
  reply.push_back(*json::parse(R"({"succeeded":false,"label":"BALANCE_NOT_ENOUGH","message":"Not enough balance"})"));
  reply.push_back(std::move(unlisted));
  fake_.script("POST", "/api/v4/spot/batch_orders", tk::Reply::json(json::serialize(json::Value(std::move(reply)))));
  tk::LogCapture logs;
  // Three orders for the three scripted elements: placed, refused, and placed on an unlisted pair.
  auto mixed = tk::run(client->unified_batch_create_order({first, second, first}));
  ASSERT_TRUE(mixed) << mixed.error().display();
  ASSERT_EQ(mixed->size(), 3u);
  EXPECT_EQ(mixed->at(0).exchange_order_id.value, "1852454420");
  // An empty exchange order id marks the refused order; the call as a whole still succeeds.
  // Callers have to look at each element, where the message joins the label and the text of the
  // refusal.
  EXPECT_EQ(mixed->at(1).exchange_order_id.value, "");
  EXPECT_EQ(mixed->at(1).orig.find("message")->as_string(), "BALANCE_NOT_ENOUGH: Not enough balance");
  // The order exists at the exchange, so its id must survive even when the rest of the record
  // cannot be converted; without it the caller could not cancel the order.
  EXPECT_EQ(mixed->at(2).exchange_order_id.value, "77");
  EXPECT_TRUE(logs.contains("was rejected"));
  EXPECT_TRUE(logs.contains("was placed but does not convert"));

  // One refused order fails the batch before anything is sent.
  auto unknown = order(CurrencyPair("XYZ", "USDT"), OrderType::limit(), OrderSide::Buy, 1, 1);
  // The first order is valid, yet it is not sent either: the whole batch is checked before the
  // request is made. The count of two below stems from the two earlier batches.
  auto refused = tk::run(client->unified_batch_create_order({first, unknown}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), kCalling + std::string("This currency pair is invalid: ") + unknown.currency_pair.debug());
  EXPECT_EQ(fake_.requests("POST", "/api/v4/spot/batch_orders", Host::Spot).size(), 2u);
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(GateIoSpot, ABatchCancellationReportsEachEntry) {
  auto client = spot();
  // One entry uses an exchange id, the other a client id. Both are sent in the same id field, next
  // to the pair of their own entry.
  auto cancelled = tk::run(client->unified_batch_cancel_order(
      {{kBtc, ent::ExchangeOrderId("123"), std::nullopt}, {kEth, ent::ClientOrderId("t-two"), std::nullopt}}));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(body_of(sent("POST", "/api/v4/spot/cancel_batch_orders")), *json::parse(R"([
      {"account":"cross_margin","currency_pair":"BTC_USDT","id":"123"},
      {"account":"cross_margin","currency_pair":"ETH_USDT","id":"t-two"}])"));
  ASSERT_EQ(cancelled->size(), 2u);
  EXPECT_EQ(cancelled->at(0).exchange_order_id.value, "123");
  EXPECT_EQ(cancelled->at(1).client_order_id.value, "t-two");

  // A refused entry is no cancellation; an entry of an unlisted pair or one that does not read
  // is still reported.
  fake_.script("POST", "/api/v4/spot/cancel_batch_orders", tk::Reply::json(R"([
      {"currency_pair":"BTC_USDT","id":"123","succeeded":true,"account":""},
      {"currency_pair":"BTC_USDT","id":"456","succeeded":false,"label":"ORDER_NOT_FOUND","message":"Order not found"},
      {"currency_pair":"LTC_USDT","id":"789","succeeded":true},
      {"id":"999","succeeded":"yes"}])"));
  tk::LogCapture logs;
  // One entry is sent but four come back: the result follows the elements of the reply, not those
  // of the request.
  auto mixed = tk::run(client->unified_batch_cancel_order({{kBtc, ent::ExchangeOrderId("123"), std::nullopt}}));
  ASSERT_TRUE(mixed) << mixed.error().display();
  ASSERT_EQ(mixed->size(), 4u);
  EXPECT_EQ(mixed->at(0).exchange_order_id.value, "123");
  // For a refused entry the exchange id stays empty and the id from the reply moves to
  // client_order_id. A caller that reads a filled exchange id as cancelled is therefore not
  // misled, and can still tell which order it was.
  EXPECT_EQ(mixed->at(1).exchange_order_id.value, "");
  EXPECT_EQ(mixed->at(1).client_order_id.value, "456");
  EXPECT_EQ(mixed->at(1).orig.find("succeeded")->as_bool(), false);
  EXPECT_EQ(mixed->at(2).exchange_order_id.value, "789");
  // Here succeeded is a text, not a boolean, so the entry does not read. It is reported like a
  // refused one, with id 999 as the client order id, since a cancellation cannot be claimed from
  // it.
  EXPECT_EQ(mixed->at(3).exchange_order_id.value, "");
  EXPECT_EQ(mixed->at(3).client_order_id.value, "999");
  EXPECT_TRUE(logs.contains("ORDER_NOT_FOUND: Order not found"));
  EXPECT_TRUE(logs.contains("Cannot find symbol info for LTC_USDT in exchange gate_io_spot"));

  // The entry without a pair stops the call before the request, so the count below stays at the
  // two batches sent earlier.
  auto no_pair = tk::run(client->unified_batch_cancel_order({{std::nullopt, ent::ExchangeOrderId("1"), std::nullopt}}));
  ASSERT_FALSE(no_pair);
  EXPECT_EQ(no_pair.error().display(), std::string(kCalling) + "Symbol is required!");
  EXPECT_EQ(fake_.requests("POST", "/api/v4/spot/cancel_batch_orders", Host::Spot).size(), 2u);
}

TEST_P(GateIoSpotKinds, BalancesBookAndRefusals) {
  auto client = client_of_kind();
  // Both kinds read the cross-margin accounts, the plain spot kind included, and the request has
  // no query.
  auto balances = tk::run(client->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().display();
  EXPECT_EQ(sent("GET", "/api/v4/margin/cross/accounts").query, "");
  ASSERT_EQ(balances->size(), 3u);
  EXPECT_EQ(balances->at(2).coin, "USDT");
  EXPECT_EQ(balances->at(2).exchange, kind());
  EXPECT_EQ(balances->at(2).margin_balance, 3381470.892007440383);

  // The caller's limit of 5 is not passed on: the query asks for 100 levels. The five levels on
  // each side are simply what the fake's reply contains.
  auto book = tk::run(client->unified_order_book_snapshot(kBtc, ent::Params{{"limit", "5"}}));
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(sent("GET", "/api/v4/spot/order_book").query, "currency_pair=BTC_USDT&limit=100&with_id=true");
  EXPECT_EQ(book->update_id, 27596272445u);
  ASSERT_EQ(book->asks.size(), 5u);
  ASSERT_EQ(book->bids.size(), 5u);
  EXPECT_EQ(book->asks[0].price, 112095.9);
  EXPECT_EQ(book->asks[0].quantity, 0.509926);
  EXPECT_EQ(book->bids[4].price, 112092.3);
  // The expected time is given in milliseconds; reading it as seconds would miss by a factor of
  // 1000.
  EXPECT_EQ(book->timestamp, *qz_core::utils::time::get_datetime_from_millis(1759104757919));
  EXPECT_EQ(book->exchange, kind());
  fake_.script("GET", "/api/v4/spot/order_book", tk::Reply::json(R"({"id":1,"asks":[[1.5]],"bids":[]})"));
  // The one ask has a price but no quantity. The whole book is refused as a parsing error, since
  // leaving out a level would give a wrong picture of the market.
  auto bad = tk::run(client->unified_order_book_snapshot(kBtc, std::nullopt));
  ASSERT_FALSE(bad);
  EXPECT_EQ(exchange_error_of(bad.error())->error_type.kind, Kind::ParsingError);

  // Operations the kind does not offer: refused without a request.
  const auto before = fake_.total();
  const std::string name(ent::exchange_name(kind()));
  const bool margin = kind() == Exchange::GateIoSpotMargin;
  // The calls return different result types. gateio_test::outcome drops the value and keeps the
  // error, so that all of them fit one function type and one loop.
  struct Refusal {
    std::function<rc::UnifiedResult<void>()> call;  // the refused call, its result dropped
    std::string message;
    bool margin_only;
  };
  // The closures capture by reference and run later in the loop, so client and kind() must still
  // be alive then; both last until the end of the test. The batch calls pass empty lists, so the
  // refusal cannot depend on their content.
  const std::vector<Refusal> refusals = {
      {[&] { return gateio_test::outcome(tk::run(client->unified_get_open_positions(kBtc, std::nullopt))); },
       "Rest API does not support get open positions!", false},
      {[&] { return gateio_test::outcome(tk::run(client->unified_funding_rate(kBtc))); },
       name + " has yet to implement get_funding_rate", false},
      {[&] { return gateio_test::outcome(tk::run(client->unified_batch_replace_order({}))); },
       name + " has yet to implement replace_batch_order", false},
      {[&] { return gateio_test::outcome(tk::run(client->unified_batch_create_order({}))); },
       name + " has yet to implement place_batch_order", true},
      {[&] { return gateio_test::outcome(tk::run(client->unified_batch_cancel_order({}))); },
       name + " has yet to implement cancel_batch_order", true},
  };
  for (const auto& r : refusals) {
    // The spot kind does offer batch placing and batch cancelling, as the two batch tests show, so
    // those two rows are checked for margin alone.
    if (r.margin_only && !margin) continue;
    auto result = r.call();
    ASSERT_FALSE(result) << r.message;
    EXPECT_EQ(result.error().display(), kCalling + r.message);
  }
  EXPECT_EQ(fake_.total(), before);
}

}  // namespace
