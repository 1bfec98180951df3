// The Bitmart clients through the factory, against the fake Bitmart (both hosts, memo
// signatures checked on every signed request, the recorded replies): construction, placements
// with quantity and price, cancels, open orders, positions, balances, books, the venue's
// refusals with their codes, the missing memo refused before sending, BitmartSpotMargin refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/tests/bitmart/fake_bitmart.hpp"
#include "qz-exchanges/tests/client/rest_support.hpp"

namespace bitmart_clients_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
using namespace bitmart_test;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using ent::Exchange;

using rest_test::body_of;
using rest_test::exchange_error_of;
using rest_test::order;

// Futures symbols join the two parts (BTCUSDT), spot symbols put an underscore between them
// (BTC_USDT). kBtcUsd is the coin-margined contract that the inverse client serves.
const ent::CurrencyPair kBtcUsdt("BTC", "USDT");
const ent::CurrencyPair kBtcUsd("BTC", "USD");

// Builds clients through the shared fixture against a fake that knows one account. The fake
// records requests, so tests can compare what was sent as well as what came back; fake_.clear()
// empties that record, so a count that follows covers later requests alone.
class BitmartClients : public rest_test::ClientFixture<FakeBitmart> {
 protected:
  // The memo is part of what the fake checks a signature against: a client built with the same key
  // and secret and another memo gets its orders refused.
  BitmartClients() { fake_.add_account("bm-key", {"bm-secret", "bm memo"}); }

  // Returns the factory's result unchecked, for tests that expect a refusal. Passing std::nullopt
  // as the memo makes credentials without one, which is different from a wrong memo: the first is
  // refused in the client when it has to sign, the second by the fake.
  rest_test::Built construct(Exchange kind, std::optional<std::string> memo = "bm memo",
                             ent::Environment env = ent::Environment::Mainnet) {
    return construct_from(
        ent::ExchangeCredentials(kind, ent::ApiCredentials{"bm-key", "bm-secret", env, std::move(memo)}));
  }
  // For tests that need a working client: the result of construct goes through expect_client.
  // Callers still assert the pointer before using it.
  rest_test::Client build(Exchange kind, std::optional<std::string> memo = "bm memo") {
    return rest_test::expect_client(construct(kind, std::move(memo)));
  }
};

// ---- Construction --------------------------------------------------------------------------

TEST_F(BitmartClients, EachKindIsBuiltFromItsHostsListWithSizesInTheBaseAsset) {
  // Capture and Debug level come before the first build, because the listing replies checked near
  // the end are logged while a client is being constructed.
  tk::LogCapture logs;
  qz_core::utils::log::set_target_level("qz_exchanges::bitmart", qz_core::utils::log::Level::Debug);
  auto linear = build(Exchange::BitmartLinear);
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->exchange(), Exchange::BitmartLinear);
  EXPECT_EQ(linear->client_id(), "bitmart-linear_contract");
  EXPECT_EQ(tk::run(linear->base_url()), "api-cloud-v2.bitmart.com");
  // Construction reads the contract listing once. The lookups of known contracts below add no
  // request: the count is 2 after the miss, and the miss accounts for the second.
  EXPECT_EQ(fake_.futures().requests().size(), 1u);

  auto btc = tk::run(linear->unified_symbol_info(kBtcUsdt, std::nullopt)).value().at("BTCUSDT");
  EXPECT_EQ(btc.symbol, kBtcUsdt);
  EXPECT_EQ(btc.quantity_precision, 3);  // one contract of 0.001 BTC
  EXPECT_EQ(btc.price_precision, 1);
  EXPECT_EQ(btc.tick_size, 0.1);
  EXPECT_EQ(btc.min_qty, 0.001);
  EXPECT_EQ(btc.max_qty, 500.0);  // 500000 contracts
  EXPECT_EQ(btc.min_amount, 1.0);
  EXPECT_EQ(btc.max_amount, 500000.0);
  // Converts the venue's contract counts to the base asset: 500000 contracts × 0.001 give the
  // largest quantity of 500, and one contract gives the smallest, 0.001. Orders, positions and
  // books in the tests below are converted with the same factor.
  EXPECT_EQ(btc.quanto_multiplier, 0.001);
  EXPECT_EQ(btc.exchange, Exchange::BitmartLinear);
  auto all = tk::run(linear->unified_symbol_info(std::nullopt, std::nullopt)).value();
  EXPECT_EQ(all.size(), 4u);  // BTCUSDT and the three recorded contracts, not the coin-margined BTCUSD
  EXPECT_EQ(all.at("XRPUSDT").quantity_precision, 1);
  EXPECT_EQ(all.at("ADAUSDT").tick_size, 0.0001);
  EXPECT_EQ(all.at("ADAUSDT").min_qty, 1.0);
  // A symbol the client does not hold makes it fetch the listing again, once, before it gives up
  // with this error.
  auto missing = tk::run(linear->unified_symbol_info(ent::CurrencyPair("DOGE", "USDT"), std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "An error occurred while calling the exchange's rest API: Unable to find symbol info for DOGEUSDT");

  EXPECT_EQ(fake_.futures().requests().size(), 2u);  // the listing read again once, for DOGEUSDT

  // The inverse client reads the same listing under its own cache key (the linear client's entry
  // spares it nothing); a second linear client reads the cached entry. It keeps the coin-margined
  // contract alone (a linear contract is the other market's, listed: not looked for again).
  auto inverse = build(Exchange::BitmartInverse);
  ASSERT_TRUE(inverse);
  EXPECT_EQ(inverse->client_id(), "bitmart-inverse_contract");
  EXPECT_EQ(fake_.futures().requests().size(), 3u);
  ASSERT_TRUE(build(Exchange::BitmartLinear));
  EXPECT_EQ(fake_.futures().requests().size(), 3u);
  auto inverse_all = tk::run(inverse->unified_symbol_info(std::nullopt, std::nullopt)).value();
  ASSERT_EQ(inverse_all.size(), 1u);
  EXPECT_EQ(inverse_all.at("BTCUSD").symbol, kBtcUsd);
  EXPECT_EQ(inverse_all.at("BTCUSD").exchange, Exchange::BitmartInverse);
  auto usdt_on_inverse = tk::run(inverse->unified_symbol_info(kBtcUsdt, std::nullopt));
  ASSERT_FALSE(usdt_on_inverse);
  EXPECT_EQ(usdt_on_inverse.error().display(),
            "An error occurred while calling the exchange's rest API: Unable to find symbol info for BTCUSDT");

  auto spot = build(Exchange::BitmartSpot);
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->client_id(), "bitmart-spot");
  EXPECT_EQ(tk::run(spot->base_url()), "api-cloud.bitmart.com");
  EXPECT_EQ(fake_.spot().requests().size(), 1u);
  auto spot_btc = tk::run(spot->unified_symbol_info(kBtcUsdt, std::nullopt)).value().at("BTC_USDT");
  EXPECT_EQ(spot_btc.quantity_precision, 5);
  EXPECT_EQ(spot_btc.price_precision, 2);  // price_max_precision, not the size step
  EXPECT_EQ(spot_btc.tick_size, 0.01);
  EXPECT_EQ(spot_btc.min_qty, 0.00001);
  EXPECT_EQ(spot_btc.min_amount, 5.0);
  // The listing gives no largest spot size, so the field holds the largest double. A check against
  // that alone would let a quantity through whose steps a double cannot count, hence the separate
  // limit of 2^52 steps tested with the spot placements.
  EXPECT_EQ(spot_btc.max_qty, std::numeric_limits<double>::max());
  EXPECT_EQ(spot_btc.exchange, Exchange::BitmartSpot);

  // Each client logs under its own module path (the Python logger "qz_exchanges.bitmart.linear.rest.client").
  for (const char* target : {"qz_exchanges::bitmart::linear::rest::client",
                             "qz_exchanges::bitmart::inverse::rest::client",
                             "qz_exchanges::bitmart::spot::rest::client"}) {
    const auto lines = logs.messages(target, qz_core::utils::log::Level::Debug);
    ASSERT_FALSE(lines.empty()) << target;
    // front() is the first line of that module, so the listing reply has to be logged before
    // anything else at this level.
    EXPECT_TRUE(lines.front().starts_with("Raw response from [get_symbol_info]: ")) << lines.front();
  }

  // The cast gives direct access to the stored entries. It yields null for another cache type, so
  // it is asserted before use.
  auto* memory = dynamic_cast<qz_core::cache::InMemoryCache<std::string, std::string>*>(cache_.get());
  ASSERT_TRUE(memory);
  // A key holds the client id, the environment, the host and the kind of entry. Linear and inverse
  // share a host and a listing, so the client id is what keeps their entries apart.
  EXPECT_TRUE(memory->get("bitmart-linear_contract-rest_mainnet_api-cloud-v2.bitmart.com_symbol_info"));
  EXPECT_TRUE(memory->get("bitmart-inverse_contract-rest_mainnet_api-cloud-v2.bitmart.com_symbol_info"));
  EXPECT_TRUE(memory->get("bitmart-spot-rest_mainnet_api-cloud.bitmart.com_symbol_info"));
  EXPECT_EQ(fake_.refused(), 0);

  // No secret, key or memo in a debug text.
  for (const auto* c : {linear.get(), spot.get()}) {
    const auto text = c->debug();
    EXPECT_EQ(text.find("bm-secret"), std::string::npos);
    EXPECT_EQ(text.find("bm memo"), std::string::npos);
    EXPECT_EQ(text.find("bm-key"), std::string::npos);
  }
}

TEST_F(BitmartClients, TestnetAndDemoAreRefusedBeforeAnyRequest) {
  for (auto kind : {Exchange::BitmartLinear, Exchange::BitmartInverse, Exchange::BitmartSpot}) {
    for (auto env : {ent::Environment::Testnet, ent::Environment::Demo}) {
      auto r = construct(kind, "bm memo", env);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "not implemented: " + std::string(ent::environment_name(env)) +
                                         " environment is not supported on Bitmart");
    }
  }
  // A normal construction would have read the listing, so a total of 0 shows that the environment
  // is checked before that.
  EXPECT_EQ(fake_.total(), 0u);
}

TEST_F(BitmartClients, SpotMarginIsRefusedWithItsText) {
  // Memo and environment are the defaults that work for the other kinds, which leaves the kind as
  // the cause of the refusal.
  auto r = construct(Exchange::BitmartSpotMargin);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "This exchange is has no support yet");
  EXPECT_EQ(fake_.total(), 0u);
}

// ---- Orders --------------------------------------------------------------------------------

TEST_F(BitmartClients, FuturesPlacementsSendWholeContractsPriceAndTimeInForce) {
  auto linear = build(Exchange::BitmartLinear);
  ASSERT_TRUE(linear);
  struct Case {
    const char* what;
    ent::OrderType type;
    // Side and reduce_only together choose the number sent as side: buy opens a long (1) or
    // reduces a short (2), sell reduces a long (3) or opens a short (4).
    ent::OrderSide side;
    // Quantity is in BTC and is cut down to whole contracts, not rounded: 0.0123 / 0.001 = 12.3
    // gives 12, and 0.0039 gives 3. The price is cut to the 0.1 tick in the same way: 25637.27
    // becomes 25637.2, and 100.05 becomes 100, written without a trailing zero.
    double quantity, price;
    // Sent as mode: GTC is 1, FOK 2 and IOC 3. post_only turns GTC into 4, and a market order has
    // neither mode nor price in its body.
    ent::TimeInForce tif;
    bool reduce_only, post_only;
    const char* body;
  } cases[] = {
      {"limit GTC buy", ent::OrderType::limit(), ent::OrderSide::Buy, 0.0123, 25637.27, ent::TimeInForce::GTC, false,
       false,
       R"({"client_order_id":"cid1","leverage":"5","mode":1,"open_type":"cross","price":"25637.2","side":1,"size":12,)"
       R"("symbol":"BTCUSDT","type":"limit"})"},
      {"reduce-only IOC sell", ent::OrderType::limit(), ent::OrderSide::Sell, 0.5, 30000, ent::TimeInForce::IOC, true,
       false,
       R"({"client_order_id":"cid1","leverage":"5","mode":3,"open_type":"cross","price":"30000","side":3,"size":500,)"
       R"("symbol":"BTCUSDT","type":"limit"})"},
      {"post-only buy", ent::OrderType::limit(), ent::OrderSide::Buy, 0.002, 100.05, ent::TimeInForce::GTC, false,
       true,
       R"({"client_order_id":"cid1","leverage":"5","mode":4,"open_type":"cross","price":"100","side":1,"size":2,)"
       R"("symbol":"BTCUSDT","type":"limit"})"},
      {"FOK sell opening", ent::OrderType::limit(), ent::OrderSide::Sell, 0.001, 1, ent::TimeInForce::FOK, false,
       false,
       R"({"client_order_id":"cid1","leverage":"5","mode":2,"open_type":"cross","price":"1","side":4,"size":1,)"
       R"("symbol":"BTCUSDT","type":"limit"})"},
      {"reduce-only market buy", ent::OrderType::market(), ent::OrderSide::Buy, 0.0039, 0, ent::TimeInForce::GTC,
       true, false,
       R"({"client_order_id":"cid1","leverage":"5","open_type":"cross","side":2,"size":3,"symbol":"BTCUSDT",)"
       R"("type":"market"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the listing read and the previous case's requests, so that only() finds this case's
    // placement and position read.
    fake_.clear();
    auto o = order(kBtcUsdt, c.type, c.side, c.quantity, c.price);
    o.time_in_force = c.tif;
    o.reduce_only = c.reduce_only;
    o.post_only = c.post_only;
    o.client_order_id = ent::ClientOrderId("cid1");
    auto placed = tk::run(linear->unified_create_order(o));
    ASSERT_TRUE(placed) << placed.error().display();
    // Keys are sorted before the comparison, so the expected text does not depend on the order in
    // which the client writes them. Leverage 5 comes from the fake's position reply and not from
    // the order.
    EXPECT_EQ(json::serialize_sorted(body_of(only("POST", "/contract/private/submit-order"))), c.body);
    // The leverage is the position's, read first (keyed).
    EXPECT_EQ(only("GET", "/contract/private/position").query, "symbol=BTCUSDT");
    EXPECT_EQ(placed->exchange, Exchange::BitmartLinear);
    EXPECT_EQ(placed->exchange_order_id.value, "220609666322019");
    EXPECT_EQ(placed->client_order_id.value, "cid1");
    // orig keeps the data part of the venue's reply, without the envelope around it. The order id
    // in it is a text here; the next test sends it as a number.
    EXPECT_EQ(json::serialize(placed->orig), R"({"order_id":"220609666322019","price":"25637.2"})");
  }
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(BitmartClients, FuturesPlacementKeepsLargeOrderIdsAndRefusesBadOrdersBeforeSending) {
  auto inverse = build(Exchange::BitmartInverse);
  ASSERT_TRUE(inverse);
  fake_.clear();
  // The documented id beyond 2^53, as a JSON number.
  fake_.script_body("POST", "/contract/private/submit-order",
                    envelope(R"({"order_id":23456789012345678,"price":"25637.2"})"));
  auto placed = tk::run(inverse->unified_create_order(
      order(kBtcUsd, ent::OrderType::limit(), ent::OrderSide::Buy, 0.001, 25637.2)));
  ASSERT_TRUE(placed) << placed.error().display();
  // The id has to pass through as an integer. Doubles of this size are 4 apart, and
  // 23456789012345678 lies midway between two of them, so a detour through a double would change
  // it.
  EXPECT_EQ(placed->exchange_order_id.value, "23456789012345678");
  EXPECT_EQ(placed->exchange, Exchange::BitmartInverse);
  // No position of BTCUSD: the lowest leverage.
  EXPECT_EQ(body_of(only("POST", "/contract/private/submit-order")).find("leverage")->as_string(), "1");

  fake_.clear();
  // The client settles three of these from the listing it holds: 0.0004 BTC is less than one
  // contract of 0.001, the stop type is not offered, and BTCUSDT is listed but belongs to the
  // other market. DOGEUSDT is the one that costs a request.
  const std::pair<ent::OrderRequest, std::string> refused[] = {
      {order(kBtcUsd, ent::OrderType::limit(), ent::OrderSide::Buy, 0.0004, 100),
       "The quantity is invalid: 0.0004, quantity must be within: 0.001, and: 500.0"},
      {order(kBtcUsd, ent::OrderType::stop_market(ent::Direction::Up, 100), ent::OrderSide::Buy, 1, 100),
       "BitmartInverse does not support StopMarket orders"},
      {order(ent::CurrencyPair("DOGE", "USDT"), ent::OrderType::limit(), ent::OrderSide::Buy, 1, 1),
       "Unable to find symbol info for DOGEUSDT"},
      // A contract of the linear market.
      {order(kBtcUsdt, ent::OrderType::limit(), ent::OrderSide::Buy, 1, 1), "Unable to find symbol info for BTCUSDT"},
  };
  for (const auto& [o, text] : refused) {
    auto r = tk::run(inverse->unified_create_order(o));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "An error occurred while calling the exchange's rest API: " + text);
  }
  // Nothing is sent but the listing, read again once for DOGEUSDT, which the venue does not list.
  EXPECT_EQ(fake_.total(), 1u);
  EXPECT_EQ(fake_.futures().requests().back().path, "/contract/public/details");
}

// Bitmart opens a position only with a margin type and a leverage: an order whose extras give
// neither goes cross at the leverage of the position it acts on, so that it leaves that
// position's leverage as it is; a value the extras give is kept.
TEST_F(BitmartClients, FuturesPlacementsCarryAMarginTypeAndALeverage) {
  auto linear = build(Exchange::BitmartLinear);
  ASSERT_TRUE(linear);
  // A hedged account: a long at 10x and a short at 5x of BTCUSDT (and a long of LTCUSDT at 3x).
  auto positions = json::parse(data_file("contract_position.docexample.json")).value();
  auto& rows = positions.find("data")->as_array();
  // Copied, not referenced, since inserting into rows below can move its elements.
  auto long_row = rows.front();
  long_row["position_type"] = json::Value(1);
  long_row["leverage"] = json::Value("10");
  auto other = long_row;
  other["symbol"] = json::Value("LTCUSDT");
  other["leverage"] = json::Value("3");
  rows.insert(rows.begin(), other);
  rows.push_back(long_row);
  // rows refers into positions, so this text has the edits: LTCUSDT long at 3x, BTCUSDT short at
  // 5x, BTCUSDT long at 10x. A client that took the first row would send 3, and one that took the
  // first BTCUSDT row would send 5 for a long.
  const std::string hedged = json::serialize(positions);
  const std::string only_other = envelope("[" + json::serialize(other) + "]");

  struct Case {
    const char* what;
    // The leg follows from side and reduce_only: a buy that opens and a sell that reduces act on
    // the long (10), a sell that opens and a buy that reduces act on the short (5). Without a
    // position in the contract, the leverage falls back to 1.
    ent::OrderSide side;
    bool reduce_only;
    // Extra parameters win over the derived values. Giving leverage makes the position read
    // unnecessary; giving open_type alone does not, since the leverage still has to come from the
    // position.
    std::optional<ent::Params> extra;
    std::optional<std::string> positions;  // the position reply, when the client reads it
    const char* open_type;
    const char* leverage;
  } cases[] = {
      {"buy opening a long", ent::OrderSide::Buy, false, std::nullopt, hedged, "cross", "10"},
      {"sell opening a short", ent::OrderSide::Sell, false, std::nullopt, hedged, "cross", "5"},
      {"sell reducing the long", ent::OrderSide::Sell, true, std::nullopt, hedged, "cross", "10"},
      {"buy reducing the short", ent::OrderSide::Buy, true, std::nullopt, hedged, "cross", "5"},
      {"no position of the contract", ent::OrderSide::Buy, false, std::nullopt, only_other, "cross", "1"},
      {"no position at all", ent::OrderSide::Buy, false, std::nullopt, envelope("[]"), "cross", "1"},
      {"both given", ent::OrderSide::Buy, false, ent::Params{{"open_type", "isolated"}, {"leverage", "20"}},
       std::nullopt, "isolated", "20"},
      {"leverage given", ent::OrderSide::Sell, false, ent::Params{{"leverage", "7"}}, std::nullopt, "cross", "7"},
      {"margin type given", ent::OrderSide::Sell, false, ent::Params{{"open_type", "isolated"}}, hedged, "isolated",
       "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.clear();
    if (c.positions) fake_.script_body("GET", "/contract/private/position", *c.positions);
    auto o = order(kBtcUsdt, ent::OrderType::limit(), c.side, 0.01, 30000);
    o.reduce_only = c.reduce_only;
    o.extra_params = c.extra;
    auto placed = tk::run(linear->unified_create_order(o));
    ASSERT_TRUE(placed) << placed.error().display();
    auto body = body_of(only("POST", "/contract/private/submit-order"));
    EXPECT_EQ(body.find("open_type")->as_string(), c.open_type);
    EXPECT_EQ(body.find("leverage")->as_string(), c.leverage);
    // Checks the number of reads as well as the result: one where the case supplies a position
    // reply, none where the order's own leverage makes it needless.
    EXPECT_EQ(fake_.count("GET", "/contract/private/position"), c.positions ? 1u : 0u);
  }

  // A position read that fails fails the placement: nothing is submitted at a guessed leverage.
  fake_.clear();
  // The data is an empty object; the failure is in the code, the message and the HTTP status. This
  // read comes before the submission, so its failure can still stop the order.
  fake_.script_body("GET", "/contract/private/position", envelope("{}", 30016, "Service maintenance"), 503);
  auto failed =
      tk::run(linear->unified_create_order(order(kBtcUsdt, ent::OrderType::market(), ent::OrderSide::Buy, 1, 0)));
  ASSERT_FALSE(failed);
  ASSERT_TRUE(exchange_error_of(failed.error()));
  // The added sentence does not replace the typed error: the venue's code stays readable for a
  // caller that decides by code.
  EXPECT_EQ(exchange_error_of(failed.error())->code, 30016);
  // It says that the order was not placed, with the read's own words.
  EXPECT_NE(failed.error().display().find(
                "The order was not placed: the leverage of the BTCUSDT position could not be read: "),
            std::string::npos)
      << failed.error().display();
  EXPECT_NE(failed.error().display().find("Service maintenance"), std::string::npos) << failed.error().display();
  EXPECT_EQ(fake_.count("POST", "/contract/private/submit-order"), 0u);
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(BitmartClients, SpotPlacementsSendSizePriceAndTheirType) {
  auto spot = build(Exchange::BitmartSpot);
  ASSERT_TRUE(spot);
  struct Case {
    const char* what;
    ent::OrderType type;
    ent::OrderSide side;
    // Spot sizes are in BTC, not contracts, and are cut to the listing's decimals: 0.123456789 to
    // 5 places is 0.12345, and the price 30000.129 to 2 places is 30000.12. The market sell has
    // price 0, meaning none.
    double quantity, price;
    // These bodies have no mode field; the type carries it: IOC becomes ioc and post-only becomes
    // limit_maker.
    ent::TimeInForce tif;
    bool post_only;
    // A market buy names the money to spend instead of a size: 0.01 × 30000.123 = 300.00123, cut
    // to 2 places and written as 300.
    const char* body;
  } cases[] = {
      {"limit buy", ent::OrderType::limit(), ent::OrderSide::Buy, 0.123456789, 30000.129, ent::TimeInForce::GTC, false,
       R"({"price":"30000.12","side":"buy","size":"0.12345","symbol":"BTC_USDT","type":"limit"})"},
      {"IOC sell", ent::OrderType::limit(), ent::OrderSide::Sell, 0.5, 31000, ent::TimeInForce::IOC, false,
       R"({"price":"31000","side":"sell","size":"0.5","symbol":"BTC_USDT","type":"ioc"})"},
      {"post-only buy", ent::OrderType::limit(), ent::OrderSide::Buy, 0.5, 29000.5, ent::TimeInForce::GTC, true,
       R"({"price":"29000.5","side":"buy","size":"0.5","symbol":"BTC_USDT","type":"limit_maker"})"},
      {"market sell", ent::OrderType::market(), ent::OrderSide::Sell, 0.01, 0, ent::TimeInForce::GTC, false,
       R"({"side":"sell","size":"0.01","symbol":"BTC_USDT","type":"market"})"},
      {"market buy at its price", ent::OrderType::market(), ent::OrderSide::Buy, 0.01, 30000.123,
       ent::TimeInForce::GTC, false, R"({"notional":"300","side":"buy","symbol":"BTC_USDT","type":"market"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.clear();
    auto o = order(kBtcUsdt, c.type, c.side, c.quantity, c.price);
    o.time_in_force = c.tif;
    o.post_only = c.post_only;
    auto placed = tk::run(spot->unified_create_order(o));
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_EQ(json::serialize_sorted(body_of(only("POST", "/spot/v2/submit_order"))), c.body);
    EXPECT_EQ(placed->exchange_order_id.value, "1223181");
    EXPECT_EQ(placed->exchange, Exchange::BitmartSpot);
    EXPECT_EQ(json::serialize(placed->orig), R"({"order_id":"1223181"})");
  }

  // A market buy without a price is valued at the best ask of the book (31012.44).
  fake_.clear();
  auto placed =
      tk::run(spot->unified_create_order(order(kBtcUsdt, ent::OrderType::market(), ent::OrderSide::Buy, 0.01, 0)));
  ASSERT_TRUE(placed) << placed.error().display();
  auto book = only("GET", "/spot/quotation/v3/books");
  EXPECT_EQ(book.query, "limit=1&symbol=BTC_USDT");
  // 0.01 × 31012.44 = 310.1244, cut to 310.12. One level of the book is enough, hence limit=1 in
  // the request.
  EXPECT_EQ(body_of(only("POST", "/spot/v2/submit_order")).find("notional")->as_string(), "310.12");

  // Refused before sending. Bitmart's spot list names no largest order: BTC_USDT's size step of
  // 1e-5 makes the steps a double counts; a quantity outside the bounds is an InvalidOrder.
  fake_.clear();
  // The quantity lies within the bounds, so the time in force is what gets this order refused.
  auto o = order(kBtcUsdt, ent::OrderType::limit(), ent::OrderSide::Buy, 1, 1);
  o.time_in_force = ent::TimeInForce::FOK;
  // With side, type and price fixed, the quantity alone decides whether the order passes.
  const auto limit = [](double quantity) {
    return order(kBtcUsdt, ent::OrderType::limit(), ent::OrderSide::Buy, quantity, 30000);
  };
  const struct {
    ent::OrderRequest order;
    // The upper bound in the last text is 2^52 = 4503599627370496 steps × 0.00001 =
    // 45035996273.70496, and 1e15 is far above it.
    std::string error;
    // Tells two sorts of refusal apart: a quantity out of bounds is typed InvalidOrder, an
    // unsupported time in force is not.
    bool invalid_order;
  } refused[] = {
      {o, "BitmartSpot does not support FOK orders", false},
      {limit(0.000009), "The quantity is invalid: 9e-6, quantity must be at least: 1e-5", true},
      {limit(0), "The quantity is invalid: 0.0, quantity must be at least: 1e-5", true},
      {limit(1e15),
       "The quantity is invalid: 1000000000000000.0, quantity must be at most: 45035996273.70496 (2^52 steps of "
       "1e-5: the market lists no maximum)",
       true},
  };
  for (const auto& r : refused) {
    auto failed = tk::run(spot->unified_create_order(r.order));
    ASSERT_FALSE(failed) << r.error;
    EXPECT_EQ(failed.error().display(), "An error occurred while calling the exchange's rest API: " + r.error);
    const auto* e = exchange_error_of(failed.error());
    // The null check covers an error that carries no ExchangeError, which counts as not
    // InvalidOrder.
    EXPECT_EQ(e && e->error_type.kind == Kind::InvalidOrder, r.invalid_order) << r.error;
  }
  EXPECT_EQ(fake_.total(), 0u);
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(BitmartClients, CancelsNameTheOrderAndTheSymbol) {
  auto linear = build(Exchange::BitmartLinear);
  auto spot = build(Exchange::BitmartSpot);
  ASSERT_TRUE(linear && spot);
  fake_.clear();

  // The kind of id decides the field name in the body: an exchange id is sent as order_id, a
  // client id as client_order_id. The symbol goes along with either.
  ent::CancelOrderRequest by_id{kBtcUsdt, ent::ExchangeOrderId("220906179895578"), std::nullopt};
  auto cancelled = tk::run(linear->unified_cancel_order(by_id));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(json::serialize_sorted(body_of(only("POST", "/contract/private/cancel-order"))),
            R"({"order_id":"220906179895578","symbol":"BTCUSDT"})");
  EXPECT_EQ(cancelled->exchange_order_id.value, "220906179895578");
  // The futures reply has empty data, so the id in the result is the one from the request.
  EXPECT_EQ(json::serialize(cancelled->orig), "{}");

  ent::CancelOrderRequest by_client{kBtcUsdt, ent::ClientOrderId("BM123"), std::nullopt};
  auto spot_cancel = tk::run(spot->unified_cancel_order(by_client));
  ASSERT_TRUE(spot_cancel) << spot_cancel.error().display();
  EXPECT_EQ(json::serialize_sorted(body_of(only("POST", "/spot/v3/cancel_order"))),
            R"({"client_order_id":"BM123","symbol":"BTC_USDT"})");
  EXPECT_EQ(spot_cancel->client_order_id.value, "BM123");
  EXPECT_EQ(json::serialize(spot_cancel->orig), R"({"result":true})");

  // A cancel Bitmart answers with result false did not happen: the venue's refusal, an ExchangeError.
  fake_.script_body("POST", "/spot/v3/cancel_order", envelope(R"({"result":false})"));
  // by_client is the same request that succeeded before, so the scripted reply is the sole
  // difference.
  auto not_done = tk::run(spot->unified_cancel_order(by_client));
  ASSERT_FALSE(not_done);
  const auto* refused = exchange_error_of(not_done.error());
  ASSERT_TRUE(refused) << not_done.error().display();
  EXPECT_EQ(refused->error_type.kind, Kind::Unknown);
  // The refusal is found in the data and not in an error code, so there is no code to pass on.
  EXPECT_EQ(refused->code, std::nullopt);
  EXPECT_EQ(refused->message, "Bitmart did not cancel the order BM123 of BTC_USDT (result: false)");
  // The venue did answer, so the state of the order is not in doubt: it was not cancelled. A
  // caller need not treat this like a cancel whose reply was lost.
  EXPECT_FALSE(not_done.error().outcome_unknown());

  // The body names the symbol alone. The two hosts use their own symbol forms and paths for the
  // same request.
  ASSERT_TRUE(tk::run(linear->unified_cancel_all_orders({kBtcUsdt, std::nullopt})));
  EXPECT_EQ(json::serialize(body_of(only("POST", "/contract/private/cancel-orders"))), R"({"symbol":"BTCUSDT"})");
  ASSERT_TRUE(tk::run(spot->unified_cancel_all_orders({kBtcUsdt, std::nullopt})));
  EXPECT_EQ(json::serialize(body_of(only("POST", "/spot/v4/cancel_all"))), R"({"symbol":"BTC_USDT"})");

  fake_.clear();
  // An order id does not suffice: the symbol goes into the cancel body, so a missing pair is
  // refused before sending.
  auto no_pair = tk::run(linear->unified_cancel_order({std::nullopt, ent::ExchangeOrderId("1"), std::nullopt}));
  ASSERT_FALSE(no_pair);
  EXPECT_EQ(no_pair.error().display(), "An error occurred while calling the exchange's rest API: Symbol is required!");
  EXPECT_EQ(fake_.total(), 0u);
  EXPECT_EQ(fake_.refused(), 0);
}

// ---- Listings ------------------------------------------------------------------------------

TEST_F(BitmartClients, FuturesOpenOrdersInBaseUnitsWithUnconvertibleRowsLeftOut) {
  auto linear = build(Exchange::BitmartLinear);
  ASSERT_TRUE(linear);
  fake_.clear();
  auto open = tk::run(linear->unified_get_open_orders(kBtcUsdt, std::nullopt));
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_EQ(only("GET", "/contract/private/get-open-orders").query, "symbol=BTCUSDT");
  ASSERT_EQ(open->size(), 1u);
  const auto& o = open->front();
  EXPECT_EQ(o.exchange_order_id.value, "220908185908509");
  EXPECT_EQ(o.client_order_id.value, "BM123");
  EXPECT_EQ(o.symbol, "BTCUSDT");
  EXPECT_EQ(o.side, ent::OrderSide::Sell);
  EXPECT_EQ(o.is_reduce_only, true);  // side 3: sell reducing a long
  EXPECT_EQ(o.order_type, ent::OrderType::limit());
  EXPECT_EQ(o.price, 14277.0);
  EXPECT_EQ(o.quantity, 7.216);  // 7216 contracts of 0.001
  EXPECT_EQ(o.exchange, Exchange::BitmartLinear);

  // The recorded rows send their numbers as texts; a row of an unlisted contract, one with an
  // undocumented side and one that does not read are left out, each with a WARN.
  auto recorded = json::parse(data_file("contract_order_history.recorded.json")).value();
  // rows refers into recorded, so pushing to it changes the reply that is serialized below. The
  // three bad rows are copies of the good one with one field changed in each.
  auto& rows = recorded.find("data")->as_array();
  auto unlisted = rows[0];
  unlisted["symbol"] = json::Value("DOGEUSDT");
  auto odd_side = rows[0];
  odd_side["side"] = json::Value("9");
  auto unreadable = rows[0];
  // An order id may be a text or a whole number, not a fraction.
  unreadable["order_id"] = json::Value(1.5);
  rows.push_back(unlisted);
  rows.push_back(odd_side);
  rows.push_back(unreadable);
  fake_.script_body("GET", "/contract/private/get-open-orders", json::serialize(recorded));
  // Starts here so that it holds the warnings of this listing alone.
  tk::LogCapture logs;
  auto mixed = tk::run(linear->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(mixed) << mixed.error().display();
  ASSERT_EQ(mixed->size(), 1u);
  EXPECT_EQ(mixed->front().exchange_order_id.value, "231116363679831");
  EXPECT_EQ(mixed->front().quantity, 0.001);
  EXPECT_EQ(mixed->front().side, ent::OrderSide::Sell);
  EXPECT_EQ(mixed->front().is_reduce_only, false);
  EXPECT_TRUE(logs.contains("Left out a row of DOGEUSDT: Symbol DOGEUSDT not found"));
  EXPECT_TRUE(logs.contains("Unknown order side: 9"));
  // Rows count from 0: the good row is 0, followed by the unlisted one, the odd side and the
  // unreadable one as 3. A bad row costs itself and not the rest of the listing.
  EXPECT_EQ(logs.starting_with("Skipped the unreadable row 3 of a list").size(), 1u);
}

// The one contract list holds both futures markets: each kind refuses a pair of the other
// before sending, and leaves the other market's rows out of its listings (quietly: they are the
// other client's, not unreadable).
TEST_F(BitmartClients, EachFuturesKindServesOnlyItsOwnMarket) {
  auto linear = build(Exchange::BitmartLinear);
  auto inverse = build(Exchange::BitmartInverse);
  ASSERT_TRUE(linear && inverse);
  // Pairs each client with the contract that the other one serves. The pointers are plain because
  // linear and inverse own the clients to the end of the test.
  const std::pair<rc::UnifiedRestClient*, ent::CurrencyPair> cases[] = {{linear.get(), kBtcUsd},
                                                                         {inverse.get(), kBtcUsdt}};
  for (const auto& [client, other] : cases) {
    SCOPED_TRACE(ent::exchange_name(client->exchange()));
    fake_.clear();
    // The text is the same one an unlisted symbol gets, so a caller cannot tell from it whether
    // the contract belongs to the other market or is missing from the venue.
    const std::string refusal =
        "An error occurred while calling the exchange's rest API: Unable to find symbol info for " + other.symbol();
    auto placed =
        tk::run(client->unified_create_order(order(other, ent::OrderType::limit(), ent::OrderSide::Buy, 1, 1)));
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().display(), refusal);
    auto cancelled = tk::run(client->unified_cancel_order({other, ent::ExchangeOrderId("1"), std::nullopt}));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().display(), refusal);
    auto all = tk::run(client->unified_cancel_all_orders({other, std::nullopt}));
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().display(), refusal);
    auto open = tk::run(client->unified_get_open_orders(other, std::nullopt));
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().display(), refusal);
    auto positions = tk::run(client->unified_get_open_positions(other, std::nullopt));
    ASSERT_FALSE(positions);
    EXPECT_EQ(positions.error().display(), refusal);
    auto book = tk::run(client->unified_order_book_snapshot(other, std::nullopt));
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error().display(), refusal);
    // A total of 0 separates this case from an unlisted symbol: the contract is in the listing the
    // client has read, so it does not fetch it again.
    EXPECT_EQ(fake_.total(), 0u);
  }

  // Listings of every contract hold both markets' rows.
  auto orders = json::parse(data_file("contract_open_orders.docexample.json")).value();
  auto coin_order = orders.find("data")->as_array().front();
  coin_order["symbol"] = json::Value("BTCUSD");
  coin_order["order_id"] = json::Value("300000000000001");
  orders.find("data")->as_array().push_back(coin_order);
  auto positions = json::parse(data_file("contract_position.docexample.json")).value();
  auto coin_position = positions.find("data")->as_array().front();
  coin_position["symbol"] = json::Value("BTCUSD");
  positions.find("data")->as_array().push_back(coin_position);
  tk::LogCapture logs;
  // Both clients get the same two replies, scripted again on each round, and have to pick opposite
  // rows.
  for (auto* client : {linear.get(), inverse.get()}) {
    const bool coin = client == inverse.get();
    SCOPED_TRACE(ent::exchange_name(client->exchange()));
    fake_.script_body("GET", "/contract/private/get-open-orders", json::serialize(orders));
    fake_.script_body("GET", "/contract/private/position", json::serialize(positions));
    auto open = tk::run(client->unified_get_open_orders(std::nullopt, std::nullopt));
    auto held = tk::run(client->unified_get_open_positions(std::nullopt, std::nullopt));
    ASSERT_TRUE(open && held);
    ASSERT_EQ(open->size(), 1u);
    EXPECT_EQ(open->front().symbol, coin ? "BTCUSD" : "BTCUSDT");
    EXPECT_EQ(open->front().exchange, client->exchange());
    ASSERT_EQ(held->size(), 1u);
    EXPECT_EQ(held->front().symbol, coin ? kBtcUsd : kBtcUsdt);
    EXPECT_EQ(held->front().exchange, client->exchange());
  }
  // The other market's rows are dropped without a warning, unlike a row of DOGEUSDT, which the
  // listing lacks and which is logged.
  EXPECT_TRUE(logs.messages({}, qz_core::utils::log::Level::Warn).empty());
}

TEST_F(BitmartClients, SpotOpenOrdersAreASignedQueryOfTheSpotMode) {
  auto spot = build(Exchange::BitmartSpot);
  ASSERT_TRUE(spot);
  fake_.clear();
  // Extra parameters are read, not copied: limit goes out as the number 10 though it was given as
  // a text, and the unknown name is dropped.
  auto open = tk::run(spot->unified_get_open_orders(kBtcUsdt, ent::Params{{"limit", "10"}, {"ignored", "x"}}));
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_EQ(json::serialize_sorted(body_of(only("POST", "/spot/v4/query/open-orders"))),
            R"({"limit":10,"orderMode":"spot","symbol":"BTC_USDT"})");
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->front().exchange_order_id.value, "125213058731346056");
  EXPECT_EQ(open->front().price, 800.0);
  EXPECT_EQ(open->front().quantity, 0.1);
  EXPECT_EQ(open->front().side, ent::OrderSide::Buy);
  EXPECT_EQ(open->front().time_in_force, ent::TimeInForce::GTC);

  // The recorded rows carry their times as texts.
  fake_.script_body("POST", "/spot/v4/query/open-orders", data_file("spot_v4_history_orders.recorded.json"));
  // This reply holds a market sell, which shows that the order type is read from the row and not
  // assumed to be limit.
  auto recorded = tk::run(spot->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(recorded) << recorded.error().display();
  ASSERT_EQ(recorded->size(), 1u);
  EXPECT_EQ(recorded->front().order_type, ent::OrderType::market());
  EXPECT_EQ(recorded->front().side, ent::OrderSide::Sell);

  fake_.clear();
  // limit is checked before sending. 0 parses but lies outside 1 to 1000; ten does not parse, and
  // its error quotes the value.
  for (const auto& [extra, text] : {std::pair{ent::Params{{"limit", "0"}},
                                              std::string("Invalid limit request params input, only 1 to 1000 are valid!")},
                                    std::pair{ent::Params{{"limit", "ten"}},
                                              std::string(R"(Unable to parse limit value: "ten", error: invalid digit found in string)")}}) {
    auto r = tk::run(spot->unified_get_open_orders(std::nullopt, extra));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "An error occurred while calling the exchange's rest API: " + text);
  }
  EXPECT_EQ(fake_.total(), 0u);
}

TEST_F(BitmartClients, FuturesPositionsInBaseUnitsWithUnconvertibleRowsLeftOut) {
  auto linear = build(Exchange::BitmartLinear);
  auto spot = build(Exchange::BitmartSpot);
  ASSERT_TRUE(linear && spot);
  fake_.clear();
  auto positions = tk::run(linear->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().display();
  EXPECT_EQ(only("GET", "/contract/private/position").query, "");
  ASSERT_EQ(positions->size(), 1u);
  const auto& p = positions->front();
  EXPECT_EQ(p.symbol, kBtcUsdt);
  EXPECT_EQ(p.quantity, 0.899);  // 899 contracts of 0.001
  EXPECT_EQ(p.position_side, ent::PositionSide::HedgeShort);
  EXPECT_EQ(p.margin, ent::PositionMargin::Cross);
  EXPECT_EQ(p.entry_price, 20201.0);
  // Value and margin are derived: 0.899 × 20201 = 18160.699 and, at 5x, 3632.1398 of initial
  // margin. The comparison leaves room for rounding, since the order of the multiplications may
  // differ.
  EXPECT_DOUBLE_EQ(p.value, 0.899 * 20201.0);
  EXPECT_EQ(p.leverage, 5.0);
  EXPECT_DOUBLE_EQ(p.initial_margin, 0.899 * 20201.0 / 5.0);
  EXPECT_DOUBLE_EQ(p.unrealized_pnl, 1903.956643943943943944339);
  EXPECT_EQ(p.exchange, Exchange::BitmartLinear);
  ASSERT_TRUE(p.updated_time);
  EXPECT_EQ(qz_core::utils::time::to_millis(*p.updated_time), 1663814313531);

  // A row of an unlisted contract and one of an unknown margin type are left out with a WARN.
  auto reply = json::parse(data_file("contract_position.docexample.json")).value();
  auto& rows = reply.find("data")->as_array();
  auto unlisted = rows[0];
  unlisted["symbol"] = json::Value("DOGEUSDT");
  auto isolated = rows[0];
  isolated["margin_type"] = json::Value("Isolated");
  // position_type 1 turns the short of the example into a long.
  isolated["position_type"] = json::Value(1);
  auto odd = rows[0];
  odd["margin_type"] = json::Value("portfolio");
  // Changed copies replace the array, so the original row is not in the reply and the single
  // position returned has to be the isolated one.
  rows = json::Array{unlisted, isolated, odd};
  fake_.script_body("GET", "/contract/private/position", json::serialize(reply));
  tk::LogCapture logs;
  auto mixed = tk::run(linear->unified_get_open_positions(kBtcUsdt, std::nullopt));
  ASSERT_TRUE(mixed) << mixed.error().display();
  ASSERT_EQ(mixed->size(), 1u);
  EXPECT_EQ(mixed->front().margin, ent::PositionMargin::Isolated);
  EXPECT_EQ(mixed->front().position_side, ent::PositionSide::HedgeLong);
  EXPECT_TRUE(logs.contains("Symbol DOGEUSDT not found"));
  EXPECT_TRUE(logs.contains("Unknown margin type: portfolio"));

  // The spot client reports an error and not an empty list, which a caller could take for an
  // account without positions.
  auto none = tk::run(spot->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(),
            "An error occurred while calling the exchange's rest API: Rest API does not support get open positions!");
}

// A closed row is the leg its position_type names unless the account is one-way: closing one leg
// of a hedge leaves the other as it is.
TEST_F(BitmartClients, AClosedHedgeLegIsNamedByItsLeg) {
  auto linear = build(Exchange::BitmartLinear);
  ASSERT_TRUE(linear);
  struct Case {
    const char* mode;  // nullptr: the row carries no position_mode
    int type;
    // An amount of 0 marks a closed row. In hedge mode, or without a mode, it still names its leg:
    // type 2 gives HedgeShort. In one-way mode an empty position is Closed whatever its type; with
    // 5 contracts, type 2 gives OneWayShort.
    const char* amount;
    ent::PositionSide side;
  } cases[] = {
      {"hedge_mode", 1, "0", ent::PositionSide::HedgeLong},
      {"hedge_mode", 2, "0", ent::PositionSide::HedgeShort},
      {nullptr, 2, "0", ent::PositionSide::HedgeShort},
      {"one_way_mode", 1, "0", ent::PositionSide::Closed},
      {"one_way_mode", 2, "5", ent::PositionSide::OneWayShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode ? c.mode : "no mode") + " " + std::to_string(c.type) + " " + c.amount);
    auto reply = json::parse(data_file("contract_position.docexample.json")).value();
    auto& rows = reply.find("data")->as_array();
    auto row = rows[0];
    row["position_type"] = json::Value(c.type);
    row["current_amount"] = json::Value(c.amount);
    // The example row has no position_mode, so leaving the field alone makes the case without a
    // mode.
    if (c.mode) row["position_mode"] = json::Value(c.mode);
    rows = json::Array{row};
    fake_.script_body("GET", "/contract/private/position", json::serialize(reply));
    auto positions = tk::run(linear->unified_get_open_positions(kBtcUsdt, std::nullopt));
    ASSERT_TRUE(positions) << positions.error().display();
    // A closed row is reported and not filtered out, so a caller that tracks positions can learn
    // of the closing from it.
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ(positions->front().position_side, c.side);
  }
}

TEST_F(BitmartClients, BalancesOfBothWallets) {
  auto linear = build(Exchange::BitmartLinear);
  auto spot = build(Exchange::BitmartSpot);
  ASSERT_TRUE(linear && spot);
  fake_.clear();
  // The recorded futures reply sends its code as a text.
  auto futures = tk::run(linear->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(futures) << futures.error().display();
  ASSERT_EQ(futures->size(), 3u);
  EXPECT_EQ(futures->at(0).coin, "USDT");
  // Balances are amounts of the coin and are not multiplied by a contract size.
  EXPECT_EQ(futures->at(0).available_balance, 5.0);
  EXPECT_EQ(futures->at(0).wallet_balance, 5.0);
  EXPECT_EQ(futures->at(0).exchange, Exchange::BitmartLinear);
  EXPECT_EQ(only("GET", "/contract/private/assets-detail").header("x-bm-key"), "bm-key");

  auto wallet = tk::run(spot->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(wallet) << wallet.error().display();
  ASSERT_EQ(wallet->size(), 5u);
  EXPECT_EQ(wallet->at(2).coin, "USDT");
  EXPECT_EQ(wallet->at(2).available_balance, 19.62994956);
  EXPECT_EQ(wallet->at(2).wallet_balance, 19.62994956);
  EXPECT_EQ(wallet->at(2).exchange, Exchange::BitmartSpot);
  // Keyed calls carry the key alone.
  auto sent = only("GET", "/spot/v1/wallet");
  EXPECT_FALSE(sent.has_header("x-bm-sign"));
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(BitmartClients, BooksOfBothHosts) {
  auto linear = build(Exchange::BitmartLinear);
  auto spot = build(Exchange::BitmartSpot);
  ASSERT_TRUE(linear && spot);
  fake_.clear();
  auto futures = tk::run(linear->unified_order_book_snapshot(kBtcUsdt, std::nullopt));
  ASSERT_TRUE(futures) << futures.error().display();
  auto sent = only("GET", "/contract/public/depth");
  EXPECT_EQ(sent.query, "symbol=BTCUSDT");
  EXPECT_FALSE(sent.has_header("x-bm-key"));
  ASSERT_EQ(futures->bids.size(), 1u);
  EXPECT_EQ(futures->bids[0].price, 23935.4);
  EXPECT_EQ(futures->bids[0].quantity, 0.065);  // 65 contracts of 0.001
  EXPECT_EQ(futures->bids[0].action, ent::LevelAction::Update);
  EXPECT_EQ(futures->asks.size(), 1u);
  // The futures snapshot leaves update_id empty, so a caller must not count on one for ordering.
  EXPECT_FALSE(futures->update_id);
  EXPECT_EQ(qz_core::utils::time::to_millis(futures->timestamp), 1660285421287);
  EXPECT_EQ(futures->exchange, Exchange::BitmartLinear);

  // The caller's limit passes into the query; the futures request above shows that without extras
  // none is sent there.
  auto book = tk::run(spot->unified_order_book_snapshot(kBtcUsdt, ent::Params{{"limit", "7"}}));
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(only("GET", "/spot/quotation/v3/books").query, "limit=7&symbol=BTC_USDT");
  ASSERT_EQ(book->asks.size(), 1u);
  EXPECT_EQ(book->asks[0].price, 31012.44);
  // Spot levels are in the base asset already, so the quantity is taken as it is, where the
  // futures book multiplies 65 contracts by 0.001.
  EXPECT_EQ(book->asks[0].quantity, 69994.75267);
  EXPECT_EQ(book->bids[0].price, 30000.0);
  EXPECT_EQ(qz_core::utils::time::to_millis(book->timestamp), 1691672864874);
  EXPECT_EQ(book->exchange, Exchange::BitmartSpot);
}

// ---- Refusals ------------------------------------------------------------------------------

TEST_F(BitmartClients, RefusalsCarryTheVenuesCodeWhateverTheStatus) {
  auto linear = build(Exchange::BitmartLinear);
  ASSERT_TRUE(linear);
  // The same valid order is used throughout, so what differs between the cases is the scripted
  // reply. The position read before it is not scripted and succeeds.
  auto place = [&] {
    return tk::run(linear->unified_create_order(order(kBtcUsdt, ent::OrderType::limit(), ent::OrderSide::Buy, 1, 1)));
  };
  struct Case {
    std::uint16_t status;
    long code;
    const char* message;
    Kind kind;
  } cases[] = {
      {200, 40012, "Contract is not exist", Kind::Unknown},
      {400, 40035, "The order is not exist", Kind::Unknown},
      {429, 30013, "Request too many requests", Kind::RateLimit},
      // HTTP 429 is a rate limit whatever code its body carries.
      {429, 60000, "Too many requests", Kind::RateLimit},
      {503, 30016, "Service maintenance", Kind::ServiceUnavailable},
      {401, 30011, "Header X-BM-KEY over expire time", Kind::Authentication},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Both the body's code and the HTTP status can mark a refusal: 40012 arrives with status 200
    // and is an error all the same.
    fake_.script_body("POST", "/contract/private/submit-order", envelope("{}", c.code, c.message), c.status);
    auto r = place();
    ASSERT_FALSE(r);
    const auto* e = exchange_error_of(r.error());
    ASSERT_TRUE(e) << r.error().display();
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->message, c.message);
    // A refusal of kind Unknown still carries the code and the message, so it stays identifiable.
    EXPECT_EQ(e->error_type.kind, c.kind);
  }
  // A code sent as a text is read the same.
  fake_.script_body("POST", "/contract/private/submit-order",
                    R"({"code":"40012","message":"Contract is not exist","trace":"t","data":{}})");
  auto text_code = place();
  ASSERT_FALSE(text_code);
  ASSERT_TRUE(exchange_error_of(text_code.error()));
  EXPECT_EQ(exchange_error_of(text_code.error())->code, 40012);

  // The fake's own check: a memo other than the key's makes a wrong signature (401, 30005).
  auto wrong_memo = build(Exchange::BitmartLinear, "another memo");
  // A wrong memo does not show at construction: the listing is a public call, and nothing is
  // signed until the first order.
  ASSERT_TRUE(wrong_memo);
  auto r = tk::run(wrong_memo->unified_create_order(order(kBtcUsdt, ent::OrderType::limit(), ent::OrderSide::Buy, 1, 1)));
  ASSERT_FALSE(r);
  const auto* e = exchange_error_of(r.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 30005);
  EXPECT_EQ(e->message, "Header X-BM-SIGN is wrong");
  EXPECT_EQ(e->error_type.kind, Kind::Authentication);
  // Counts the refusals by the fake's own checks. The scripted ones above are not in it, and
  // neither is the position read, which carries the key without a signature.
  EXPECT_EQ(fake_.refused(), 1);
}

TEST_F(BitmartClients, SignedCallsWithoutAMemoAreRefusedBeforeSending) {
  // Clients can be built without a memo, since construction signs nothing.
  auto linear = build(Exchange::BitmartLinear, std::nullopt);
  auto spot = build(Exchange::BitmartSpot, std::nullopt);
  ASSERT_TRUE(linear && spot);
  fake_.clear();
  const std::string head = "An error occurred while calling the exchange's rest API: Unable to sign [";
  const std::string tail = ": the credentials carry no API memo (the \"api_memo\" of a Bitmart key)";
  // The check comes before the leverage read, not just before the submission: the position request
  // would otherwise show up in the total below.
  auto placed = tk::run(linear->unified_create_order(order(kBtcUsdt, ent::OrderType::limit(), ent::OrderSide::Buy, 1, 1)));
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().display(), head + "place_order] for BitmartLinear" + tail);
  auto cancelled = tk::run(linear->unified_cancel_order({kBtcUsdt, ent::ExchangeOrderId("1"), std::nullopt}));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), head + "cancel_order] for BitmartLinear" + tail);
  // A market buy without a price is refused before its book request too.
  auto market_buy =
      tk::run(spot->unified_create_order(order(kBtcUsdt, ent::OrderType::market(), ent::OrderSide::Buy, 0.01, 0)));
  ASSERT_FALSE(market_buy);
  EXPECT_EQ(market_buy.error().display(), head + "place_order] for BitmartSpot" + tail);
  // A listing, but sent as a signed POST on spot, so it needs the memo as well.
  auto open = tk::run(spot->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().display(), head + "get_open_orders] for BitmartSpot" + tail);
  EXPECT_EQ(fake_.total(), 0u);

  // Keyed and public calls need no memo.
  EXPECT_TRUE(tk::run(linear->unified_get_wallet_balance(std::nullopt, std::nullopt)));
  EXPECT_TRUE(tk::run(spot->unified_order_book_snapshot(kBtcUsdt, std::nullopt)));
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(BitmartClients, OperationsNotOfferedAreRefusedWithoutARequest) {
  auto linear = build(Exchange::BitmartLinear);
  auto spot = build(Exchange::BitmartSpot);
  ASSERT_TRUE(linear && spot);
  fake_.clear();
  const std::string head = "An error occurred while calling the exchange's rest API: ";
  // An empty request is enough, since the operation is refused whatever it contains.
  auto replace = tk::run(linear->unified_replace_order({}));
  ASSERT_FALSE(replace);
  EXPECT_EQ(replace.error().display(), head + "BitmartLinear does not support replace_order");
  auto spot_replace = tk::run(spot->unified_replace_order({}));
  ASSERT_FALSE(spot_replace);
  EXPECT_EQ(spot_replace.error().display(), head + "BitmartSpot does not support replace_order");
  auto funding = tk::run(linear->unified_funding_rate(kBtcUsdt));
  ASSERT_FALSE(funding);
  // Two wordings are in use, one for an operation that is not supported and one for an operation
  // not yet implemented. Both name the client and the operation.
  EXPECT_EQ(funding.error().display(), head + "BitmartLinear has yet to implement get_funding_rate");
  auto batch = tk::run(spot->unified_batch_create_order({}));
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().display(), head + "BitmartSpot has yet to implement place_batch_order");
  EXPECT_EQ(fake_.total(), 0u);
}

}  // namespace bitmart_clients_test
