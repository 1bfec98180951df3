// The OKX linear and inverse swap clients, built through the factory, against a fake OKX that
// checks every signature, passphrase and demo-trading flag.
#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/src/okx/inverse/client.hpp"
#include "qz-exchanges/src/okx/linear/client.hpp"
#include "qz-exchanges/tests/okx/client_fixture.hpp"

namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
using ent::Environment;
using ent::Exchange;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;

// The key names the environment and the host but neither swap kind, which is what lets the linear
// and the inverse client find the same entry. The demo test below looks under the same text with
// "demo" in place of "mainnet". A change to the key's format has to be made in both places.
constexpr const char* kMainnetKey = "okx-swap-rest_mainnet_www.okx.com_symbol_info";

using rest_test::exchange_error_of;
using rest_test::order;
using OkxClients = okx_test::ClientFixture;
using rest_test::body_of;

// ---- Construction --------------------------------------------------------------------------

TEST_F(OkxClients, ConstructionDownloadsOnceAndBothSwapsShareTheCachedList) {
  auto linear = build(Exchange::OkxLinear);
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->exchange(), Exchange::OkxLinear);
  EXPECT_EQ(linear->client_id(), "okx-linear_contract");
  EXPECT_EQ(tk::run(linear->base_url()), "www.okx.com");
  // Read before the inverse client exists, so the request seen here belongs to the linear
  // construction alone.
  auto fetched = only("GET", "/api/v5/public/instruments");
  EXPECT_EQ(fetched.query, "instType=SWAP");
  // The demo flag is sent on mainnet too, as "0", rather than being left out.
  EXPECT_EQ(fetched.header("x-simulated-trading"), "0");
  // The next line dereferences the cached text, so a missing entry has to end the test here.
  ASSERT_TRUE(cache_->get(kMainnetKey));
  // What is cached is not the venue's reply: the venue wraps its rows in code, msg and data, while
  // the cached text uses ret_code, ret_msg and result. Just the opening is compared, so the check
  // does not depend on how the instruments are written.
  EXPECT_TRUE(cache_->get(kMainnetKey)->starts_with(R"({"ret_code":"0","ret_msg":"","result":[)"));

  auto inverse = build(Exchange::OkxInverse);
  ASSERT_TRUE(inverse);
  EXPECT_EQ(inverse->client_id(), "okx-inverse_contract");
  EXPECT_EQ(fake_.requests("GET", "/api/v5/public/instruments").size(), 1u);  // read from the cache

  // A lookup by pair returns a map keyed by the instrument id, so the entry is read under
  // "BTC-USDT-SWAP" and its symbol is then checked to be the pair asked for.
  auto btc = tk::run(linear->unified_symbol_info(ent::CurrencyPair("BTC", "USDT"), std::nullopt)).value();
  ASSERT_EQ(btc.count("BTC-USDT-SWAP"), 1u);
  EXPECT_EQ(btc.at("BTC-USDT-SWAP").symbol, ent::CurrencyPair("BTC", "USDT"));
  // Two decimals fit the lot of 0.01 contract; the same lot expressed in BTC, 0.0001, would need
  // four.
  EXPECT_EQ(btc.at("BTC-USDT-SWAP").quantity_precision, 2);
  auto inv = tk::run(inverse->unified_symbol_info(ent::CurrencyPair("BTC", "USD"), std::nullopt)).value();
  EXPECT_EQ(inv.at("BTC-USD-SWAP").symbol, ent::CurrencyPair("BTC", "USD"));
  EXPECT_EQ(inv.at("BTC-USD-SWAP").max_qty, 300);  // 30000 contracts / 100 USD
  // Without a pair the whole list comes back. It holds three swaps, linear and inverse together,
  // and the linear client also gets three in the unreadable-cache test below, so neither kind
  // filters it.
  EXPECT_EQ(tk::run(inverse->unified_symbol_info(std::nullopt, std::nullopt))->size(), 3u);
  // A pair that the list lacks gives an error naming the instrument id derived from it, not an
  // empty map.
  auto missing = tk::run(linear->unified_symbol_info(ent::CurrencyPair("XRP", "USDT"), std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "An error occurred while calling the exchange's rest API: Unable to find symbol info for XRP-USDT-SWAP");
  // A count of zero means that the fake accepted the signature, passphrase and demo flag of what
  // was sent in this test.
  EXPECT_EQ(fake_.refused(), 0);
}

// The mainnet client is built first on purpose: its list is then already cached, and the demo
// client must still download its own instead of taking that one.
TEST_F(OkxClients, DemoTradingHasItsOwnListAndFlag) {
  ASSERT_TRUE(build(Exchange::OkxLinear));
  auto demo = build(Exchange::OkxInverse, Environment::Demo);
  ASSERT_TRUE(demo);
  auto sent = fake_.requests("GET", "/api/v5/public/instruments");
  // Index 1 is read next, so the size is asserted. Entry 0 is the mainnet download and entry 1 the
  // demo one, in the order of the builds.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("x-simulated-trading"), "1");
  EXPECT_EQ(sent[1].header("ok-access-passphrase"), "demo phrase");
  // The demo list is stored under its own key, which keeps instruments of one environment from
  // being served to clients of the other.
  EXPECT_TRUE(cache_->get("okx-swap-rest_demo_www.okx.com_symbol_info"));
  EXPECT_EQ(fake_.refused(), 0);
}

// The credentials are those of the valid mainnet account, so the environment is the one thing that
// can cause the refusal. Both kinds are tried because each is built as its own client.
TEST_F(OkxClients, TestnetIsRefusedBeforeAnyRequest) {
  for (auto kind : {Exchange::OkxLinear, Exchange::OkxInverse}) {
    auto r = construct_from(ent::ExchangeCredentials(
        kind, ent::ApiCredentialsWithPassphrase{"main-key", "okx-secret", "pass phrase", Environment::Testnet}));
    ASSERT_FALSE(r);
    // The text starts with "not implemented" and lacks the REST prefix that failed calls carry
    // elsewhere in these tests: this failure is not reported as a failed exchange call.
    EXPECT_EQ(r.error().display(), "not implemented: Testnet is not supported on OKX");
  }
  // The whole server log is checked, not one route, so even the instrument download must not have
  // started.
  EXPECT_TRUE(fake_.server().requests().empty());
}

TEST_F(OkxClients, AnUnreadableCachedListIsFetchedAgain) {
  // The text is cut off inside the first record, so the key exists but its value cannot be parsed.
  // It has to be planted before the client is built, since the cache is read during construction.
  cache_->insert(kMainnetKey, R"({"ret_code":"0","result":[{"instrument_id":"X")");
  auto client = build(Exchange::OkxLinear);
  ASSERT_TRUE(client);
  // One download shows that the bad entry counted as a miss. Without that fallback, an entry
  // damaged once would block construction for as long as it stayed in the cache.
  EXPECT_EQ(fake_.requests("GET", "/api/v5/public/instruments").size(), 1u);
  // Three instruments show that the client works from the fetched list and not from a remainder of
  // the broken text.
  EXPECT_EQ(tk::run(client->unified_symbol_info(std::nullopt, std::nullopt))->size(), 3u);
}

TEST_F(OkxClients, AFailedDownloadFailsConstruction) {
  // A scripted body answers the next request on its route in place of the recorded reply, and is
  // then used up.
  fake_.script_body("GET", "/api/v5/public/instruments", R"({"code":"50011","msg":"Too Many Requests","data":[]})");
  // construct() hands back the raw result, so the error can be examined; build() goes on to turn
  // that result into a client.
  auto r = construct(Exchange::OkxLinear);
  ASSERT_FALSE(r);
  // The typed exchange error must survive the way through the factory, so that a caller can tell a
  // rate limit, which may pass, from a lasting failure without reading the text.
  const auto* e = r.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type.kind, Kind::RateLimit);
  // A refused download must leave no entry behind, or the next construction would find it in the
  // cache and skip the download.
  EXPECT_FALSE(cache_->get(kMainnetKey));
}

// ---- Orders --------------------------------------------------------------------------------

TEST_F(OkxClients, PlaceOrders) {
  // The linear client covers a limit order with its optional fields set, the inverse one a plain
  // market order. Between them they show which body fields depend on the request.
  auto linear = build(Exchange::OkxLinear);
  auto inverse = build(Exchange::OkxInverse);
  ASSERT_TRUE(linear && inverse);

  auto limit = order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::limit(), ent::OrderSide::Buy, 0.5, 100);
  limit.hedge_mode = true;
  // The recorded reply's client id: the venue answers under the one sent.
  limit.client_order_id = ent::ClientOrderId("6b9ad766b55dBCDE63969a1144bfb943");
  // The prices travel as text in the extra parameters, not as numbers, and are checked by the
  // client: the refusal test below passes one that is not a number.
  limit.extra_params = ent::Params{{"stopLossPrice", "90"}, {"takeProfitPrice", "120"}};
  auto placed = tk::run(linear->unified_create_order(limit));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, Exchange::OkxLinear);
  EXPECT_EQ(placed->exchange_order_id.value, "2896576259728695296");
  EXPECT_EQ(placed->client_order_id.value, "6b9ad766b55dBCDE63969a1144bfb943");
  // The stored original is the order's record under the client's own field names, so ordId appears
  // as order_id and sMsg as s_msg, without the envelope around it.
  EXPECT_EQ(json::serialize(placed->orig),
            R"({"order_id":"2896576259728695296","order_link_id":"6b9ad766b55dBCDE63969a1144bfb943","s_code":"0",)"
            R"("s_msg":"Order placed","tag":"6b9ad766b55dBCDE"})");
  auto sent = only("POST", "/api/v5/trade/order");
  // The quantity of 0.5 BTC at 0.01 BTC a contract becomes sz 50. Hedge mode with a buy gives
  // posSide "long", and each protective price fills both its trigger and its order price. The
  // whole text is compared, so the alphabetical order of the keys and the quoting of the numbers
  // count as well.
  EXPECT_EQ(sent.body, R"({"clOrdId":"6b9ad766b55dBCDE63969a1144bfb943","instId":"BTC-USDT-SWAP","ordType":"limit",)"
                       R"("posSide":"long","px":"100",)"
                       R"("side":"buy","slOrdPx":"90","slTriggerPx":"90","sz":"50","tdMode":"cross","tpOrdPx":"120",)"
                       R"("tpTriggerPx":"120"})");

  // Without this the linear order would still be in the log and the lookup below would find two
  // requests on the route.
  fake_.server().clear_requests();
  // At 100 USD a contract, 250 USD is 2.5 contracts and is rounded down to sz 2. The price of
  // 27000 is given but must not reach the body, since a market order sends no px. With hedge mode
  // left alone there is no posSide either.
  auto market = order(ent::CurrencyPair("BTC", "USD"), ent::OrderType::market(), ent::OrderSide::Sell, 250, 27000);
  market.reduce_only = true;
  ASSERT_TRUE(tk::run(inverse->unified_create_order(market)));
  EXPECT_EQ(
      only("POST", "/api/v5/trade/order").body,
      R"({"instId":"BTC-USD-SWAP","ordType":"market","reduceOnly":"true","side":"sell","sz":"2","tdMode":"cross"})");
  EXPECT_EQ(fake_.refused(), 0);
}

// Each request below breaks one rule and is valid otherwise, so the expected text identifies the
// check that stopped it. A new case should keep to this, or the order of the client's checks will
// decide which error appears.
TEST_F(OkxClients, RefusedPlacementsSendNothing) {
  auto linear = build(Exchange::OkxLinear);
  auto inverse = build(Exchange::OkxInverse);
  ASSERT_TRUE(linear && inverse);
  auto small = order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::limit(), ent::OrderSide::Buy, 0.00005, 100);
  auto below_one = order(ent::CurrencyPair("BTC", "USD"), ent::OrderType::limit(), ent::OrderSide::Buy, 99, 100);
  // The quantity is ten whole contracts, so the order type alone is at fault.
  auto stop = order(ent::CurrencyPair("BTC", "USD"), ent::OrderType::stop_market(ent::Direction::Up, 30000),
                    ent::OrderSide::Buy, 1000, 100);
  // 3000100 USD is 30001 contracts, one above the limit.
  auto beyond_market =
      order(ent::CurrencyPair("BTC", "USD"), ent::OrderType::market(), ent::OrderSide::Buy, 3000100, 100);
  // The quantity is valid here too; the dash in the id below is what breaks the rule of letters
  // and digits.
  auto bad_id = order(ent::CurrencyPair("BTC", "USD"), ent::OrderType::limit(), ent::OrderSide::Buy, 1000, 100);
  bad_id.client_order_id = ent::ClientOrderId("with-dash");
  auto bad_sl = order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::limit(), ent::OrderSide::Buy, 1, 100);
  bad_sl.extra_params = ent::Params{{"stopLossPrice", "abc"}};
  // DOGE-USDT is missing from the instrument list, so no contract value exists to convert the
  // quantity with.
  auto unknown = order(ent::CurrencyPair("DOGE", "USDT"), ent::OrderType::limit(), ent::OrderSide::Buy, 1, 1);
  // The client pointers are borrowed from the two clients built above, which must stay alive until
  // the loop ends.
  struct Case {
    rc::UnifiedRestClient* client;
    ent::OrderRequest request;
    const char* error;
  };
  const Case cases[] = {
      // The quantity as given and the bound in its unit: one lot of 0.01 contract of 0.01 BTC; one contract of
      // 100 USD.
      {linear.get(), small,
       "The quantity is invalid: 5e-5, one contract value is: 0.01, so quantity must be greater than: 0.0001"},
      {inverse.get(), below_one,
       "The quantity is invalid: 99.0, one contract value is: 100.0, so quantity must be greater than: 100.0"},
      {inverse.get(), stop, "OkxInverse takes market and limit orders only, not StopMarket"},
      // A market order above maxMktSz (30000 contracts of 100 USD).
      {inverse.get(), beyond_market,
       "The quantity is invalid: 3000100.0, one contract value is: 100.0, so market order quantity must be at most: "
       "3000000.0"},
      {inverse.get(), bad_id,
       "ClientOrderId can only exists a combination of case-sensitive alphanumerics, all numbers, or all letters of "
       "up to 32 characters."},
      {linear.get(), bad_sl, "The sl price is invalid: \"abc\""},
      {linear.get(), unknown, "This currency pair is invalid: CurrencyPair { base: \"DOGE\", quote: \"USDT\" }"},
  };
  for (const auto& c : cases) {
    // Each request goes through the single and the batch call, so both paths have to apply the
    // same checks with the same wording.
    auto r = tk::run(c.client->unified_create_order(c.request));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().display(), std::string("An error occurred while calling the exchange's rest API: ") + c.error);
    auto batch = tk::run(c.client->unified_batch_create_order({c.request}));
    ASSERT_FALSE(batch) << c.error;
    // exchange_error() gives the inner error, whose text lacks the REST prefix that display() on
    // the outer error puts in front. That is why the two comparisons differ.
    EXPECT_EQ(batch.error().exchange_error()->display(), c.error);
  }
  // Checked after the loop, so one request from any case on either route fails the test.
  EXPECT_TRUE(fake_.requests("POST", "/api/v5/trade/order").empty());
  EXPECT_TRUE(fake_.requests("POST", "/api/v5/trade/batch-orders").empty());
}

// The swaps count in each instrument's lot, as the listing the venue sends gives it: ETH-USDT-SWAP
// is 0.1 ETH a contract in lots of 0.01 contract, BTC-USDT-SWAP 0.01 BTC in lots of 0.01,
// BTC-USD-SWAP 100 USD in whole contracts. A quantity is rounded down to a lot (never to a whole
// contract); one below a lot is an InvalidOrder and nothing is sent. The placement and the
// amendment report the quantity that went out (the contracts sent, in the unified unit).
TEST_F(OkxClients, PlacementsAndAmendmentsCountInTheInstrumentsLot) {
  auto linear = build(Exchange::OkxLinear);
  auto inverse = build(Exchange::OkxInverse);
  ASSERT_TRUE(linear && inverse);
  // The market clients themselves, whose results carry the quantity.
  const qz_exchanges::client::config::RestConfigCachedWithAPI config{
      .api_key = "main-key", .api_secret = "okx-secret", .api_passphrase = "pass phrase", .cache = cache_};
  // The configuration repeats the fixture's mainnet account, which the fake knows, and passes the
  // shared cache, so these clients count with the same instrument list as the two built through
  // the factory.
  auto native_linear = tk::run(qz_exchanges::okx::linear::client::Client::create(config, Environment::Mainnet));
  auto native_inverse = tk::run(qz_exchanges::okx::inverse::client::Client::create(config, Environment::Mainnet));
  ASSERT_TRUE(native_linear && native_inverse);
  const ent::CurrencyPair eth("ETH", "USDT"), btc("BTC", "USDT"), btc_usd("BTC", "USD");
  // The contracts are kept as text because that is how they go out. The reported quantity has a
  // meaning just where contracts are given; refused rows leave it at 0.
  struct Case {
    rc::UnifiedRestClient* client;
    ent::CurrencyPair pair;
    double quantity;
    const char* contracts;  // nullptr: refused
    double reported = 0;
  };
  // Traced: 0.3599 ETH at 0.1 is 3.599 contracts, cut to 3.59, which is 0.359 ETH. 0.00019 BTC at
  // 0.01 is 0.019 contract, cut to one lot of 0.01, or 0.0001 BTC. 0.0009 ETH is 0.009 contract,
  // less than a lot, so it is refused. The row of 0.35 guards against plain double division: 0.35
  // / 0.1 lies just under 3.5, and cutting that to a lot would send 3.49.
  const Case cases[] = {
      {linear.get(), eth, 0.35, "3.5", 0.35},       {linear.get(), eth, 1.23, "12.3", 1.23},
      {linear.get(), eth, 0.3599, "3.59", 0.359},      {linear.get(), eth, 0.0009, nullptr},
      {linear.get(), btc, 0.019, "1.9", 0.019},     {linear.get(), btc, 0.00019, "0.01", 0.0001},
      {linear.get(), btc, 0.00005, nullptr},        {inverse.get(), btc_usd, 250, "2", 200},
      {inverse.get(), btc_usd, 99, nullptr},
  };
  for (const auto& c : cases) {
    // The log is emptied in each round so that the lookups below see the requests of this row and
    // not those of earlier ones.
    fake_.server().clear_requests();
    auto placed = tk::run(c.client->unified_create_order(
        order(c.pair, ent::OrderType::limit(), ent::OrderSide::Buy, c.quantity, 100)));
    // The inverse client refuses a single amendment whatever its quantity, as the cancel and amend
    // test shows, so its rows cover placement alone.
    const bool amendable = c.client == linear.get();
    ent::ReplaceOrderRequest amend;
    amend.currency_pair = c.pair;
    amend.order_id = ent::ExchangeOrderId("12344");
    amend.price = 101.5;
    amend.quantity = c.quantity;
    // There are two levels here: the optional tells whether an amendment was tried, and the value
    // inside it whether it succeeded. The checks below therefore test amended first and *amended
    // after it.
    auto amended = amendable ? std::optional(tk::run(c.client->unified_replace_order(amend))) : std::nullopt;
    // The amendment was already tried above with the same quantity, so a refused row proves both
    // calls: each must fail as InvalidOrder and leave its route untouched.
    if (!c.contracts) {
      ASSERT_FALSE(placed) << c.quantity;
      const auto* e = exchange_error_of(placed.error());
      ASSERT_TRUE(e) << placed.error().display();
      EXPECT_EQ(e->error_type.kind, Kind::InvalidOrder) << c.quantity;
      if (amended) {
        ASSERT_FALSE(*amended) << c.quantity;
        EXPECT_EQ(exchange_error_of(amended->error())->error_type.kind, Kind::InvalidOrder) << c.quantity;
      }
      EXPECT_TRUE(fake_.requests("POST", "/api/v5/trade/order").empty()) << c.quantity;
      EXPECT_TRUE(fake_.requests("POST", "/api/v5/trade/amend-order").empty()) << c.quantity;
      continue;
    }
    ASSERT_TRUE(placed) << c.quantity << ": " << placed.error().display();
    // sz is read as a string and compared as text, so "3.5" must not go out as "3.50" or with the
    // tail of a binary fraction.
    EXPECT_EQ(body_of(only("POST", "/api/v5/trade/order")).find("sz")->as_string(), c.contracts) << c.quantity;
    if (amended) {
      ASSERT_TRUE(*amended) << c.quantity << ": " << amended->error().display();
      EXPECT_EQ(body_of(only("POST", "/api/v5/trade/amend-order")).find("newSz")->as_string(), c.contracts)
          << c.quantity;
    }
    // The cast gives both arms of the conditional the common base type; the linear and the inverse
    // client are different types and would not combine without it. The result is a reference, so
    // place_order runs on the client itself.
    const qz_exchanges::okx::market::Client& native =
        amendable ? static_cast<const qz_exchanges::okx::market::Client&>(*native_linear) : *native_inverse;
    // This sends the order a second time. It has to follow the lookups above, which expect a
    // single request on the route; the log is emptied again at the start of the next row.
    auto sent =
        tk::run(native.place_order(order(c.pair, ent::OrderType::limit(), ent::OrderSide::Buy, c.quantity, 100)));
    ASSERT_TRUE(sent) << c.quantity << ": " << sent.error().display();
    // The doubles are compared exactly, so converting the contracts back must give 0.359 itself
    // and not a neighbouring value. A caller can then keep its books with what was sent instead of
    // what it asked for.
    EXPECT_EQ(sent->quantity, c.reported) << c.quantity;
    if (amendable) {
      auto resized = tk::run(native_linear->replace_order(amend));
      ASSERT_TRUE(resized) << c.quantity << ": " << resized.error().display();
      EXPECT_EQ(resized->quantity, c.reported) << c.quantity;
    }
  }
  EXPECT_EQ(fake_.refused(), 0);
}

// One valid order is sent again and again while the venue's answer changes, so each difference in
// the error comes from the scripted body.
TEST_F(OkxClients, OkxRefusalsKeepTheirCodes) {
  auto linear = build(Exchange::OkxLinear);
  ASSERT_TRUE(linear);
  const auto request = order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::limit(), ent::OrderSide::Buy, 1, 100);
  // The code is optional because an answer can be unusable without the venue having refused
  // anything; the last row expects none.
  struct Case {
    std::string body;
    Kind kind;
    std::optional<std::int64_t> code;
    const char* message;
  };
  // Where the order has its own verdict, that one wins: the envelope says code 1, yet the error
  // carries 51008 and the order's message, which is what makes InsufficientFunds possible. The
  // last row must not look like a refusal, because a caller that simply tried again could place
  // the order twice.
  const Case cases[] = {
      {R"({"code":"50011","msg":"Too Many Requests","data":[]})", Kind::RateLimit, 50011, "Too Many Requests"},
      {R"({"code":"50100","msg":"API frozen","data":[]})", Kind::Authentication, 50100, "API frozen"},
      {R"({"code":"51000","msg":"Parameter sz error","data":[]})", Kind::InvalidOrder, 51000, "Parameter sz error"},
      {R"({"code":"52916","msg":"Insufficient","data":[]})", Kind::InsufficientFunds, 52916, "Insufficient"},
      // A refused single order: code 1 and the order's own verdict.
      {R"({"code":"1","msg":"All operations failed","data":[{"ordId":"","clOrdId":"","tag":"","sCode":"51008",)"
       R"("sMsg":"Order failed. Insufficient USDT balance in account."}]})",
       Kind::InsufficientFunds, 51008, "Order failed. Insufficient USDT balance in account."},
      // An accepted envelope without the record an order needs: the order may have been placed.
      {R"({"code":"0","msg":"","data":[]})", Kind::UnknownOutcome, std::nullopt,
       "unknown outcome of place_order: the venue answered code 0 without a record of the order; the order may "
       "have been placed: check open orders"},
  };
  for (const auto& c : cases) {
    // One body is scripted for each call, so the next row does not meet the answer of this one.
    fake_.script_body("POST", "/api/v5/trade/order", c.body);
    auto r = tk::run(linear->unified_create_order(request));
    ASSERT_FALSE(r) << c.body;
    const auto* e = exchange_error_of(r.error());
    ASSERT_TRUE(e) << r.error().display();
    EXPECT_EQ(e->error_type.kind, c.kind) << c.body;
    EXPECT_EQ(e->code, c.code) << c.body;
    // The message is the venue's own text, without the prefix that display() adds.
    EXPECT_EQ(e->message, c.message) << c.body;
  }
}

TEST_F(OkxClients, CancelAndAmend) {
  auto linear = build(Exchange::OkxLinear);
  auto inverse = build(Exchange::OkxInverse);
  ASSERT_TRUE(linear && inverse);

  // The order is named by its client id, so the request carries clOrdId and no ordId. The exchange
  // id checked below can therefore come from the reply alone.
  ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USD"), ent::ClientOrderId("oktswap6"), std::nullopt};
  auto cancelled = tk::run(inverse->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->exchange, Exchange::OkxInverse);
  EXPECT_EQ(cancelled->exchange_order_id.value, "12345689");
  EXPECT_EQ(json::serialize(cancelled->orig),
            R"({"code":"0","msg":"","order_id":"12345689","order_link_id":"oktswap6"})");
  auto sent = only("POST", "/api/v5/trade/cancel-order");
  EXPECT_EQ(sent.body, R"({"clOrdId":"oktswap6","instId":"BTC-USD-SWAP"})");
  EXPECT_EQ(sent.target, "/api/v5/trade/cancel-order");
  // A mainnet cancel is not flagged as demo trading.
  EXPECT_EQ(sent.header("x-simulated-trading"), "0");
  // The instrument id is made from the pair, so a cancel without one is an error even though the
  // order id is still given.
  cancel.currency_pair.reset();
  EXPECT_EQ(tk::run(inverse->unified_cancel_order(cancel)).error().display(),
            "An error occurred while calling the exchange's rest API: Currency pair is required");

  ent::ReplaceOrderRequest amend;
  amend.currency_pair = ent::CurrencyPair("BTC", "USDT");
  amend.order_id = ent::ExchangeOrderId("12344");
  // 0.2 BTC at 0.01 BTC a contract is the newSz of 20 expected below. An amendment converts its
  // quantity as a placement does.
  amend.quantity = 0.2;
  amend.price = 101.5;
  auto amended = tk::run(linear->unified_replace_order(amend));
  ASSERT_TRUE(amended) << amended.error().display();
  EXPECT_EQ(amended->exchange_order_id.value, "12344");
  EXPECT_EQ(json::serialize(amended->orig),
            R"({"order_id":"12344","order_link_id":"","request_id":"b12344","s_code":"0","s_msg":""})");
  // This order is named by its exchange id, so ordId is sent and no clOrdId.
  EXPECT_EQ(only("POST", "/api/v5/trade/amend-order").body,
            R"({"instId":"BTC-USDT-SWAP","newPx":"101.5","newSz":"20","ordId":"12344"})");

  // The inverse client gets the request just accepted by the linear one, with the pair changed,
  // and refuses it because it does not offer the call. Its batch amendment does work, as the next
  // test shows.
  amend.currency_pair = ent::CurrencyPair("BTC", "USD");
  EXPECT_EQ(tk::run(inverse->unified_replace_order(amend)).error().display(),
            "An error occurred while calling the exchange's rest API: OkxInverse does not support replace_order");
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(OkxClients, BatchesReportEveryElement) {
  // The capture starts before the clients are built, so the search for the key further down covers
  // their construction too.
  tk::LogCapture logs;
  auto linear = build(Exchange::OkxLinear);
  auto inverse = build(Exchange::OkxInverse);
  ASSERT_TRUE(linear && inverse);

  // A partly refused batch: the accepted order and the refused one, not a whole failure. The
  // refusal quotes the request's key: kept in the record read, withheld in the record's WARN.
  fake_.script_body("POST", "/api/v5/trade/batch-orders",
                    R"({"code":"2","msg":"Batch operation partially succeeded","data":[)"
                    R"({"ordId":"101","clOrdId":"a1","tag":"","sCode":"0","sMsg":""},)"
                    R"({"ordId":"","clOrdId":"b2","tag":"","sCode":"51008",)"
                    R"x("sMsg":"Insufficient balance (main-key)"}]})x");
  // 300 USD at 100 USD a contract is the sz of 3 expected in the body.
  auto a = order(ent::CurrencyPair("BTC", "USD"), ent::OrderType::limit(), ent::OrderSide::Buy, 300, 27000);
  a.client_order_id = ent::ClientOrderId("a1");
  // The second order is a copy that differs in its client id alone, so the id shows which result
  // belongs to which order.
  auto b = a;
  b.client_order_id = ent::ClientOrderId("b2");
  auto placed = tk::run(inverse->unified_batch_create_order({a, b}));
  // The call succeeds although the envelope's code is 2: a caller has to look at each element to
  // learn what became of it.
  ASSERT_TRUE(placed) << placed.error().display();
  ASSERT_EQ(placed->size(), 2u);
  EXPECT_EQ((*placed)[0].exchange_order_id.value, "101");
  // The refused order has no exchange id but keeps its client id and its place in the list. Its
  // s_code tells it from the accepted one.
  EXPECT_EQ((*placed)[1].exchange_order_id.value, "");
  EXPECT_EQ((*placed)[1].client_order_id.value, "b2");
  EXPECT_EQ(json::serialize((*placed)[1].orig), R"({"order_id":"","order_link_id":"b2","s_code":"51008",)"
                                                 R"x("s_msg":"Insufficient balance (main-key)","tag":""})x");
  // The entry number counts from zero, so entry 1 is the second order. The blank before b2 follows
  // the empty exchange id.
  EXPECT_TRUE(logs.contains("[place_batch_order] entry 1 ( b2) was rejected: code 51008, Insufficient balance (***)"))
      << logs.all_text();
  // The same key stands in plain text in the record checked just above, so the masking must apply
  // to the log alone.
  EXPECT_FALSE(logs.contains("main-key")) << logs.all_text();
  // The batch body is a bare array with one object per order, in the order of the requests.
  auto body = body_of(only("POST", "/api/v5/trade/batch-orders"));
  ASSERT_TRUE(body.is_array());
  EXPECT_EQ(body.as_array().size(), 2u);
  EXPECT_EQ(json::serialize(body.as_array()[1]),
            R"({"clOrdId":"b2","instId":"BTC-USD-SWAP","ordType":"limit","px":"27000","side":"buy","sz":"3",)"
            R"("tdMode":"cross"})");

  // A cancel batch that failed as a whole (code 1): every element comes back with its verdict.
  fake_.script_body("POST", "/api/v5/trade/cancel-batch-orders",
                    okx_test::data_file("error_code1_sCode51000_ordId.json"));
  // One cancel fits the scripted file, whose failure is reported for one order.
  std::vector<ent::CancelOrderRequest> cancels{
      {ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId("x"), std::nullopt}};
  auto cancelled = tk::run(linear->unified_batch_cancel_order(cancels));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  ASSERT_EQ(cancelled->size(), 1u);
  // The code is 51000, the order's own verdict, and not the 1 of the envelope.
  EXPECT_EQ(json::serialize((*cancelled)[0].orig),
            R"({"code":"51000","msg":"Parameter ordId error","order_id":"","order_link_id":""})");
  // The recorded replies.
  cancels.push_back({ent::CurrencyPair("BTC", "USDT"), ent::ClientOrderId("oktswap7"), std::nullopt});
  // The scripted failure was used up by the call before, so this one gets the fake's recorded
  // answer, which reports two orders.
  auto recorded = tk::run(linear->unified_batch_cancel_order(cancels));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->size(), 2u);
  // One amendment is sent, and 2500 USD at 100 USD a contract gives its newSz of 25. The results
  // follow the records of the reply, so the second recorded order can be read although one was
  // requested.
  std::vector<ent::ReplaceOrderRequest> amends(1);
  amends[0].currency_pair = ent::CurrencyPair("BTC", "USD");
  amends[0].order_id = ent::ExchangeOrderId("12345689");
  amends[0].quantity = 2500;
  amends[0].price = 27000;
  auto amended = tk::run(inverse->unified_batch_replace_order(amends));
  ASSERT_TRUE(amended);
  EXPECT_EQ((*amended)[1].exchange_order_id.value, "12344");
  EXPECT_EQ(json::serialize(body_of(only("POST", "/api/v5/trade/amend-batch-orders"))),
            R"([{"instId":"BTC-USD-SWAP","newPx":"27000","newSz":"25","ordId":"12345689"}])");
  // One bad request stops the whole batch before anything is sent.
  cancels.push_back({std::nullopt, ent::ExchangeOrderId("y"), std::nullopt});
  EXPECT_EQ(tk::run(linear->unified_batch_cancel_order(cancels)).error().display(),
            "An error occurred while calling the exchange's rest API: Currency pair is required");
  // The two earlier batches account for both requests. The third added none although its first two
  // elements were valid, so the checks run over the whole batch before it is sent.
  EXPECT_EQ(fake_.requests("POST", "/api/v5/trade/cancel-batch-orders").size(), 2u);
  EXPECT_EQ(fake_.refused(), 0);
}

// ---- Account and market data ---------------------------------------------------------------

TEST_F(OkxClients, OpenOrdersAndBalance) {
  auto linear = build(Exchange::OkxLinear);
  auto inverse = build(Exchange::OkxInverse);
  ASSERT_TRUE(linear && inverse);

  // OKX states a swap order's size in contracts: it is listed in the unified unit, contracts x
  // ctVal (0.1 ETH a contract; 100 USD for the inverse swap), the other swap market's orders (OKX
  // lists both to either kind) in theirs. The listing is read again first for an instrument it
  // lacks: one listed since is counted with it (ADA-USDT-SWAP, 10 ADA a contract); a row of one
  // the list still lacks is left out with a WARN.
  const auto pending = [](std::vector<std::pair<const char*, const char*>> rows) {
    auto reply = *json::parse(okx_test::data_file("orders_pending.json"));
    auto& data = reply.find("data")->as_array();
    // This must be a copy: clear() on the next line destroys the element, and a reference to it
    // would dangle.
    const json::Value recorded = data[0];
    data.clear();
    for (const auto& [id, size] : rows) {
      data.push_back(recorded);
      *data.back().find("instId") = id;
      *data.back().find("sz") = size;
    }
    return json::serialize(reply);
  };
  auto listed_since = *json::parse(okx_test::data_file("instruments_swap.json"));
  auto& instruments = listed_since.find("data")->as_array();
  instruments.push_back(instruments[1]);  // ETH-USDT-SWAP's row as ADA's
  *instruments.back().find("instId") = "ADA-USDT-SWAP";
  *instruments.back().find("ctValCcy") = "ADA";
  *instruments.back().find("ctVal") = "10";
  // Scripted after both clients are built. Had it come earlier, construction would have taken this
  // list, ADA would be known from the start and the second reading would not be tested.
  fake_.script_body("GET", "/api/v5/public/instruments", json::serialize(listed_since));
  fake_.script_body("GET", "/api/v5/trade/orders-pending",
                    pending({{"ETH-USDT-SWAP", "3.5"}, {"ADA-USDT-SWAP", "50"}, {"XRP-USDT-SWAP", "2"},
                             {"BTC-USD-SWAP", "5"}}));
  // The count is taken just before the call, so the difference below leaves the download of the
  // construction out.
  const auto lists_read = fake_.requests("GET", "/api/v5/public/instruments").size();
  tk::LogCapture logs;
  auto orders = tk::run(linear->unified_get_open_orders(ent::CurrencyPair("ETH", "USDT"),
                                                        ent::Params{{"state", "live"}, {"limit", "100"}}));
  ASSERT_TRUE(orders) << orders.error().display();
  // Two rows, ADA and XRP, are unknown at first, yet the list is read once more and not once for
  // each.
  EXPECT_EQ(fake_.requests("GET", "/api/v5/public/instruments").size(), lists_read + 1);
  // Four rows came in and XRP is dropped, so the rows after it move up: BTC-USD-SWAP is at index
  // 2. The call still succeeds.
  ASSERT_EQ(orders->size(), 3u);
  EXPECT_EQ((*orders)[1].symbol, "ADA-USDT-SWAP");
  // 50 contracts of 10 ADA.
  EXPECT_EQ((*orders)[1].quantity, 500);
  EXPECT_EQ((*orders)[2].symbol, "BTC-USD-SWAP");
  // 5 contracts of 100 USD, converted by the linear client, so each row uses the contract value of
  // its own instrument and not that of the client's kind.
  EXPECT_EQ((*orders)[2].quantity, 500);
  const auto& o = (*orders)[0];
  EXPECT_EQ(o.exchange_order_id.value, "645348448086081536");
  EXPECT_EQ(o.symbol, "ETH-USDT-SWAP");
  EXPECT_EQ(o.order_type->kind, ent::OrderType::Kind::LimitMaker);
  EXPECT_EQ(o.time_in_force, ent::TimeInForce::PostOnly);
  EXPECT_EQ(o.price, 0.2);
  // 3.5 contracts of 0.1 ETH.
  EXPECT_EQ(o.quantity, 0.35);
  EXPECT_EQ(o.is_reduce_only, false);
  // The caller's limit and state are merged with the client's own instId and instType, in
  // alphabetical order.
  EXPECT_EQ(fake_.requests("GET", "/api/v5/trade/orders-pending").front().query,
            "instId=ETH-USDT-SWAP&instType=SWAP&limit=100&state=live");
  // The full list of warnings is compared, so ADA, which the second reading found, must not be
  // warned about, and XRP is reported once.
  EXPECT_EQ(logs.messages("qz_exchanges::okx::linear::rest::client", qz_core::utils::log::Level::Warn),
            std::vector<std::string>{"[get_open_orders] Left out the order 645348448086081536 of XRP-USDT-SWAP: the "
                                     "instrument list, read again, lacks it"});
  // The same conversion is checked from the inverse client, with a linear row among its own: 5 x
  // 100 USD and 3.5 x 0.1 ETH.
  fake_.script_body("GET", "/api/v5/trade/orders-pending", pending({{"BTC-USD-SWAP", "5"}, {"ETH-USDT-SWAP", "3.5"}}));
  auto inv = tk::run(inverse->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(inv);
  ASSERT_EQ(inv->size(), 2u);
  EXPECT_EQ((*inv)[0].quantity, 500);
  EXPECT_FALSE((*inv)[0].is_reduce_only);
  EXPECT_EQ((*inv)[1].quantity, 0.35);
  // 101 is the first value above the permitted range.
  EXPECT_EQ(tk::run(linear->unified_get_open_orders(std::nullopt, ent::Params{{"limit", "101"}})).error().display(),
            "An error occurred while calling the exchange's rest API: Invalid limit request params input, must within "
            "1 to 100!");
  fake_.script_body("GET", "/api/v5/trade/orders-pending", okx_test::data_file("orders_pending_empty.json"));
  // No orders is a success with an empty list. For the funding rate and the order book, tested
  // below, empty data is an error.
  EXPECT_TRUE(tk::run(linear->unified_get_open_orders(std::nullopt, std::nullopt))->empty());

  fake_.server().clear_requests();
  // Coins are given in both ways: the list names USDT and BTC, the extra parameters ETH. The query
  // checked below shows that the list wins and that the two are not merged.
  auto balances = tk::run(
      inverse->unified_get_wallet_balance(std::vector<std::string>{"USDT", "BTC"}, ent::Params{{"ccy", "ETH"}}));
  ASSERT_TRUE(balances) << balances.error().display();
  // Two coins were asked for and the reply has one: a coin missing from it is not filled in with a
  // zero balance.
  ASSERT_EQ(balances->size(), 1u);
  EXPECT_EQ((*balances)[0].coin, "USDT");
  EXPECT_EQ((*balances)[0].exchange, Exchange::OkxInverse);
  EXPECT_EQ((*balances)[0].wallet_balance, 94.42612990333333);
  EXPECT_EQ(only("GET", "/api/v5/account/balance").query, "ccy=USDT,BTC");
  fake_.server().clear_requests();
  ASSERT_TRUE(tk::run(linear->unified_get_wallet_balance(std::nullopt, std::nullopt)));
  // The target is the bare path, so asking for all coins adds neither an empty ccy nor a lone
  // question mark.
  EXPECT_EQ(only("GET", "/api/v5/account/balance").target, "/api/v5/account/balance");
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(OkxClients, OrderBookAndFundingRate) {
  auto linear = build(Exchange::OkxLinear);
  auto inverse = build(Exchange::OkxInverse);
  ASSERT_TRUE(linear && inverse);

  auto book = tk::run(linear->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(book->symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ(book->asks.size(), 3u);
  EXPECT_EQ(book->bids[0].price, 41006.7);
  // No depth is given in the call, and the request asks for 25 levels.
  EXPECT_EQ(only("GET", "/api/v5/market/books").query, "instId=BTC-USDT-SWAP&sz=25");
  EXPECT_EQ(
      tk::run(inverse->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USD"), std::nullopt)).error().display(),
      "An error occurred while calling the exchange's rest API: OkxInverse does not support "
      "get_order_book_snapshot");

  // One call joins two replies: the rate and its time come from the funding-rate route, the mark
  // price from the mark-price route. Both requests are checked below.
  auto rate = tk::run(linear->unified_funding_rate(ent::CurrencyPair("BTC", "USDT")));
  ASSERT_TRUE(rate) << rate.error().display();
  EXPECT_EQ(rate->symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ(rate->mark_price, 84660.1);
  EXPECT_EQ(rate->funding_rate, 0.0000792386885340);
  EXPECT_EQ(qz_core::utils::time::to_millis(rate->next_funding_time), 1703088000000);
  EXPECT_EQ(rate->exchange, Exchange::OkxLinear);
  EXPECT_EQ(only("GET", "/api/v5/public/funding-rate").query, "instId=BTC-USDT-SWAP");
  EXPECT_EQ(only("GET", "/api/v5/public/mark-price").query, "instId=BTC-USDT-SWAP&instType=SWAP");

  // Inverse: the symbol comes from the client's map (settle currency / contract-value currency).
  fake_.script_body("GET", "/api/v5/public/funding-rate",
                    R"({"code":"0","msg":"","data":[{"instType":"SWAP","instId":"BTC-USD-SWAP","fundingRate":"0.0001",)"
                    R"("fundingTime":"1703088000000","nextFundingTime":"1703116800000"}]})");
  // Just the funding reply is scripted here; the mark price comes from the fake's usual answer.
  auto inv = tk::run(inverse->unified_funding_rate(ent::CurrencyPair("BTC", "USD")));
  ASSERT_TRUE(inv) << inv.error().display();
  EXPECT_EQ(inv->symbol, ent::CurrencyPair("BTC", "USD"));
  EXPECT_EQ(inv->exchange, Exchange::OkxInverse);

  // Empty data where a record is needed; a failed funding request sends no mark-price request.
  fake_.server().clear_requests();
  fake_.script_body("GET", "/api/v5/public/funding-rate", R"({"code":"0","msg":"","data":[]})");
  auto empty = tk::run(linear->unified_funding_rate(ent::CurrencyPair("BTC", "USDT")));
  ASSERT_FALSE(empty);
  // An accepted reply with no rows must end in this error, since reading a first record would run
  // past the end of the data.
  EXPECT_EQ(exchange_error_of(empty.error())->message, "Unable to parse funding rate: the reply holds no record");
  fake_.script_body("GET", "/api/v5/public/funding-rate", R"({"code":"50011","msg":"","data":[]})");
  EXPECT_EQ(exchange_error_of(tk::run(linear->unified_funding_rate(ent::CurrencyPair("BTC", "USDT"))).error())
                ->error_type.kind,
            Kind::RateLimit);
  // This covers both failures, the empty reply and the rate limit: the funding reply has to be
  // usable before the second request is made.
  EXPECT_TRUE(fake_.requests("GET", "/api/v5/public/mark-price").empty());
  fake_.script_body("GET", "/api/v5/market/books", R"({"code":"0","msg":"","data":[]})");
  EXPECT_EQ(exchange_error_of(
                tk::run(linear->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt)).error())
                ->message,
            "Unable to parse ob_data: the reply holds no record");
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(OkxClients, OperationsOkxDoesNotOffer) {
  tk::LogCapture logs;
  auto linear = build(Exchange::OkxLinear);
  auto inverse = build(Exchange::OkxInverse);
  ASSERT_TRUE(linear && inverse);
  // Building the clients downloads the instrument list and may log. Both records are emptied so
  // that the checks below concern the unsupported calls alone.
  fake_.server().clear_requests();
  logs.clear();
  // Unsupported calls come back as ordinary exchange errors with the usual prefix, so a caller
  // handles them like other failures. The texts after the prefix differ between operations and are
  // compared in full.
  const std::string prefix = "An error occurred while calling the exchange's rest API: ";
  EXPECT_EQ(
      tk::run(linear->unified_cancel_all_orders({ent::CurrencyPair("BTC", "USDT"), std::nullopt})).error().display(),
      prefix + "OKX has no [cancel_all_orders]");
  // The refusal is its one account: nothing is logged above DEBUG.
  for (const auto& r : logs.records())
    EXPECT_GT(r.level, qz_core::utils::log::Level::Info) << r.target << ": " << r.message;
  EXPECT_EQ(tk::run(linear->unified_get_open_positions(std::nullopt, std::nullopt)).error().display(),
            prefix + "okx_linear API does not support get open positions yet!");
  EXPECT_EQ(tk::run(inverse->unified_get_open_positions(std::nullopt, std::nullopt)).error().display(),
            prefix + "okx_inverse API does not support get open positions yet!");
  EXPECT_EQ(tk::run(linear->unified_get_spot_margin_info({"BTC"})).error().display(),
            prefix + "OkxLinear has yet to implement get_spot_margin_info");
  EXPECT_EQ(tk::run(inverse->unified_get_spot_margin_info({"BTC"})).error().display(),
            prefix + "OkxInverse has yet to implement get_spot_margin_info");
  // All calls above were answered inside the client: the server saw no request on any route.
  EXPECT_TRUE(fake_.server().requests().empty());
}

TEST_F(OkxClients, DebugTextsShowNoSecret) {
  auto linear = build(Exchange::OkxLinear);
  ASSERT_TRUE(linear);
  // The debug text covers the client with its nested parts, the REST client among them, which is
  // where credentials could slip in.
  const auto text = linear->debug();
  EXPECT_TRUE(text.starts_with("Client { rest_client: ")) << text.substr(0, 200);
  // This keeps the search for secrets meaningful: the text must really contain the inner state,
  // here an instrument of the shared list, and not be a stub in which nothing could be found.
  EXPECT_NE(text.find("SymbolInfoResult { instrument_type: \"SWAP\", instrument_id: \"BTC-USD-SWAP\""),
            std::string::npos);
  // The API key counts as secret too, along with the signing secret and the passphrase.
  for (const char* secret : {"main-key", "okx-secret", "pass phrase"}) EXPECT_EQ(text.find(secret), std::string::npos);
}

// ---- Open orders across pages ----------------------------------------------------------------

TEST_F(OkxClients, OpenOrdersFollowEveryPage) {
  auto linear = build(Exchange::OkxLinear);
  ASSERT_TRUE(linear);
  // The recorded order under other ids (on a listed swap): two full pages of two (limit 2), then a
  // short one.
  auto page = [](std::vector<std::string> ids) {
    auto reply = *json::parse(okx_test::data_file("orders_pending.json"));
    auto& rows = reply.find("data")->as_array();
    // Copied before the rows are cleared, for the same reason as in the open-orders test.
    json::Value recorded = rows[0];
    *recorded.find("instId") = "ETH-USDT-SWAP";
    rows.clear();
    for (const auto& id : ids) {
      rows.push_back(recorded);
      *rows.back().find("ordId") = id;
    }
    return json::serialize(reply);
  };
  // Scripted bodies on one route are used in the order in which they were added, so these three
  // are the first, second and third page.
  fake_.script_body("GET", "/api/v5/trade/orders-pending", page({"9", "8"}));
  fake_.script_body("GET", "/api/v5/trade/orders-pending", page({"7", "6"}));
  fake_.script_body("GET", "/api/v5/trade/orders-pending", page({"5"}));
  fake_.server().clear_requests();
  auto orders = tk::run(linear->unified_get_open_orders(std::nullopt, ent::Params{{"limit", "2"}}));
  ASSERT_TRUE(orders) << orders.error().display();
  std::vector<std::string> ids;
  for (const auto& o : *orders) ids.push_back(o.exchange_order_id.value);
  // The pages are joined in the order received, with no id lost or repeated where they meet.
  EXPECT_EQ(ids, (std::vector<std::string>{"9", "8", "7", "6", "5"}));
  auto sent = fake_.requests("GET", "/api/v5/trade/orders-pending");
  ASSERT_EQ(sent.size(), 3u);
  // The first request has no cursor. Each later one passes the last id of the page before it as
  // "after": 8 from {9, 8}, then 6 from {7, 6}. The third page has one row, fewer than the limit
  // of 2, and that ends the reading without a fourth request.
  EXPECT_EQ(sent[0].query, "instType=SWAP&limit=2");
  EXPECT_EQ(sent[1].query, "after=8&instType=SWAP&limit=2");
  EXPECT_EQ(sent[2].query, "after=6&instType=SWAP&limit=2");

  // A caller's window ("before") is one page, as asked.
  fake_.script_body("GET", "/api/v5/trade/orders-pending", page({"4", "3"}));
  fake_.server().clear_requests();
  auto window = tk::run(linear->unified_get_open_orders(std::nullopt, ent::Params{{"limit", "2"}, {"before", "2"}}));
  ASSERT_TRUE(window) << window.error().display();
  EXPECT_EQ(window->size(), 2u);
  EXPECT_EQ(fake_.requests("GET", "/api/v5/trade/orders-pending").size(), 1u);
}

}  // namespace
