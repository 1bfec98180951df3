// The Zoomex linear and inverse clients, built through the factory, against a fake Zoomex
// that recomputes every query signature.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/tests/client/rest_support.hpp"
#include "qz-exchanges/tests/zoomex/fake_zoomex.hpp"

namespace zoomex_clients_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace json = qz_core::utils::json;
using namespace zoomex_test;
using ent::Environment;
using ent::Exchange;
using qz_core::domain::exchanges::common::ExchangeError;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;

// Each test builds linear or inverse clients through the fixture, runs their unified calls to
// completion against a fake exchange, then compares the decoded result or error text with the
// requests the fake recorded. The fixture's fake server, its request log and scripted replies, and
// the symbol cache are shared by the clients of one test, so the order of calls matters. A reply
// is scripted before the call it answers, and the log is cleared where a later check must see just
// its own traffic. The linear client reads the instrument list while it is being built and the
// inverse one does not, which explains most request counts here. A zero refusal count at the end
// of a test shows that the signatures sent were accepted.
constexpr const char* kLinearKey = "zoomex-linear_contract-rest_mainnet_openapi.zoomex.com_symbol_info";

using rest_test::exchange_error_of;
using rest_test::order;

// The query pairs of a request without the signing ones, in the order sent.
std::map<std::string, std::string> params_of(const tk::RecordedRequest& r) {
  // The map sorts by name and keeps the last value of a repeated name, so comparing two of them
  // says nothing about the order on the wire. Order is checked on the raw query text in the open
  // orders test.
  std::map<std::string, std::string> out;
  // Values stay as they were sent, percent-encoding included: a client id with a space is compared
  // as "zx%201...", not in decoded form. The four dropped names vary per call or belong to
  // signing, so tests that care about them read the raw query.
  for (const auto& [k, v] : tk::query_pairs(r.query))
    if (k != "api_key" && k != "timestamp" && k != "recv_window" && k != "sign") out[k] = v;
  return out;
}

// GoogleTest creates a new fixture object for each test, so an account, script or request added in
// one test does not reach another.
class ZoomexClients : public rest_test::ClientFixture<FakeZoomex> {
 protected:
  // The account must exist before a signed call is made, since the fake looks the secret up by key
  // to recompute the signature. The defaults of construct() match this pair.
  ZoomexClients() { fake_.add_account("zx-key", {"zx-secret"}); }

  // Returns the factory's result unopened, so a test can inspect a construction failure or pass
  // other credentials. Tests that expect a working client go through build() instead.
  rest_test::Built construct(Exchange kind, Environment env = Environment::Mainnet, std::string key = "zx-key",
                             std::string secret = "zx-secret") {
    return construct_from(ent::ExchangeCredentials::from_exchange_public(kind, env, std::move(key), std::move(secret)));
  }
  // Unwraps the result of construct() through expect_client; the callers still assert the pointer
  // before using it, because a failed expectation alone would not stop the test.
  rest_test::Client build(Exchange kind) { return rest_test::expect_client(construct(kind)); }
};

// ---- Construction --------------------------------------------------------------------------

TEST_F(ZoomexClients, LinearLoadsTheListOnceAndTheInverseSendsNothing) {
  // Building the client is what triggers the list request checked below; no unified call has been
  // made yet.
  auto linear = build(Exchange::ZoomexLinear);
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->exchange(), Exchange::ZoomexLinear);
  EXPECT_EQ(linear->client_id(), "zoomex-linear_contract");
  EXPECT_EQ(tk::run(linear->base_url()), "openapi.zoomex.com");
  EXPECT_EQ(only("GET", kSymbols).target, kSymbols);  // unsigned: no query at all
  // The entry holds the instrument list as JSON text, and the key joins the client id, the
  // environment, the host and the kind of data.
  ASSERT_TRUE(cache_->get(kLinearKey));
  EXPECT_TRUE(cache_->get(kLinearKey)->starts_with(R"([{"name":"BTCUSDT","status":"Trading",)"));

  // A second client reads the cached list.
  auto again = build(Exchange::ZoomexLinear);
  ASSERT_TRUE(again);
  // The count is still one after two constructions, so the second client took its instruments from
  // the entry the first one stored.
  EXPECT_EQ(fake_.requests("GET", kSymbols).size(), 1u);
  // With no pair given the whole list comes back, keyed by the exchange's joined symbol name such
  // as BTCUSDT.
  auto all = tk::run(again->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  const auto& btc = all->at("BTCUSDT");
  EXPECT_EQ(btc.symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ(btc.quantity_precision, 3);
  // The price precision is a count of decimals and agrees with the tick: a step of 0.5 needs one
  // decimal.
  EXPECT_EQ(btc.price_precision, 1);
  EXPECT_EQ(btc.tick_size, 0.5);
  EXPECT_EQ(btc.min_amount, 1);
  EXPECT_EQ(btc.exchange, Exchange::ZoomexLinear);
  auto one = tk::run(again->unified_symbol_info(ent::CurrencyPair("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->at("ETHUSDT").price_precision, 2);
  // A pair missing from the cached list makes the client fetch the list again before it gives up,
  // so a newly listed instrument can be found. That second fetch is counted further down.
  auto missing = tk::run(again->unified_symbol_info(ent::CurrencyPair("XRP", "USDT"), std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "An error occurred while calling the exchange's rest API: Unable to find symbol info for XRPUSDT");

  auto inverse = build(Exchange::ZoomexInverse);
  ASSERT_TRUE(inverse);
  EXPECT_EQ(inverse->client_id(), "zoomex-inverse_contract");
  EXPECT_EQ(inverse->exchange(), Exchange::ZoomexInverse);
  EXPECT_EQ(fake_.server().requests().size(), 2u);  // the list, and once again for XRPUSDT
  // The debug text may end up in logs, so neither client may print its secret there.
  EXPECT_EQ(linear->debug().find("zx-secret"), std::string::npos);
  EXPECT_EQ(inverse->debug().find("zx-secret"), std::string::npos);
  EXPECT_EQ(fake_.refused(), 0);
}

// An inverse client built without a key or secret signs with the placeholders: its public calls
// work, and Zoomex answers its private ones as for any key it does not know.
TEST_F(ZoomexClients, AnInverseClientWithoutKeysSignsWithThePlaceholders) {
  // Empty credentials must not make construction fail, because public data needs no account.
  auto keyless = construct(Exchange::ZoomexInverse, Environment::Mainnet, "", "");
  ASSERT_TRUE(keyless) << keyless.error().display();
  EXPECT_TRUE(tk::run((*keyless)->unified_symbol_info(std::nullopt, std::nullopt)));
  // The call is signed and sent all the same; the refusal comes from the fake, which has no
  // account under the placeholder key at this point.
  auto refused = tk::run((*keyless)->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(exchange_error_of(refused.error()));
  EXPECT_EQ(exchange_error_of(refused.error())->code, 10003);
  auto sent = only("GET", kWallet);
  // The raw value shows a space encoded as %20, not as a plus sign. The signed text has to use the
  // same encoding as the query.
  EXPECT_EQ(tk::raw_query_value(sent.query, "api_key"), "MISSING%20API%20KEY");
  // Signed under the placeholder secret: an account of that key and secret is served.
  fake_.add_account("MISSING API KEY", {"MISSING API SECRET"});
  // The same client object succeeds once the account exists, which pins both the placeholder
  // secret and the fact that the earlier refusal left no lasting state in the client.
  EXPECT_TRUE(tk::run((*keyless)->unified_get_wallet_balance(std::nullopt, std::nullopt)));
  // The one refusal is the first balance call; the second, made after the account was added,
  // passed.
  EXPECT_EQ(fake_.refused(), 1);
}

// The inverse client asks the exchange anew for each symbol query: two calls give two list
// requests, and construction adds none.
TEST_F(ZoomexClients, InverseSymbolInfoIsWhatItFetched) {
  auto inverse = build(Exchange::ZoomexInverse);
  ASSERT_TRUE(inverse);
  auto btc = tk::run(inverse->unified_symbol_info(ent::CurrencyPair("BTC", "USD"), std::nullopt));
  ASSERT_TRUE(btc) << btc.error().display();
  ASSERT_EQ(btc->size(), 1u);
  EXPECT_EQ(btc->at("BTCUSD").exchange, Exchange::ZoomexInverse);
  // Inverse quantities are whole contracts, hence no decimals.
  EXPECT_EQ(btc->at("BTCUSD").quantity_precision, 0);
  EXPECT_EQ(tk::run(inverse->unified_symbol_info(std::nullopt, std::nullopt))->size(), 3u);
  EXPECT_EQ(fake_.requests("GET", kSymbols).size(), 2u);
  EXPECT_FALSE(cache_->get(kLinearKey));  // the inverse client never touches the cache
}

// The environment is checked while the client is being built, so an unsupported one costs no
// request and leaves no cache entry, for the inverse client as well as for the linear one.
TEST_F(ZoomexClients, EnvironmentsWithoutAHostAreRefusedBeforeAnything) {
  for (auto kind : {Exchange::ZoomexLinear, Exchange::ZoomexInverse}) {
    auto r = construct(kind, Environment::Demo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "not implemented: Demo environment is not supported on Zoomex");
  }
  EXPECT_TRUE(fake_.server().requests().empty());
  // The key is spelled as a demo entry would be, with the mainnet host, to show that no list was
  // stored under the demo name either.
  EXPECT_FALSE(cache_->get("zoomex-linear_contract-rest_demo_openapi.zoomex.com_symbol_info"));

  // Testnet has its own host and its own cache entry.
  ASSERT_TRUE(construct(Exchange::ZoomexLinear, Environment::Testnet));
  // Both the environment and the host differ from the mainnet key, so a testnet list cannot be
  // served to a mainnet client from the shared cache.
  EXPECT_TRUE(cache_->get("zoomex-linear_contract-rest_testnet_openapi-testnet.zoomex.com_symbol_info"));
}

// The linear client cannot exist without its instrument list, so an error envelope on that request
// becomes the construction error, with the exchange's code and text kept.
TEST_F(ZoomexClients, AFailedListFailsTheLinearConstruction) {
  fake_.script_body("GET", kSymbols, R"({"ret_code":10016,"ret_msg":"service unavailable","result":null})");
  auto r = construct(Exchange::ZoomexLinear);
  ASSERT_FALSE(r);
  const auto* e = r.error().payload_as<ExchangeError>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type.kind, Kind::Unknown);
  EXPECT_EQ(e->code, 10016);
  EXPECT_EQ(e->message, "service unavailable");
  // A failed answer must not be stored: a later construction would find the entry, skip the
  // request and work from a bad list.
  EXPECT_FALSE(cache_->get(kLinearKey));
}

// ---- Placements ----------------------------------------------------------------------------

TEST_F(ZoomexClients, PlaceSendsEveryParameterSignedInTheQuery) {
  auto linear = build(Exchange::ZoomexLinear);
  auto inverse = build(Exchange::ZoomexInverse);
  ASSERT_TRUE(linear && inverse);

  // The quantity has more decimals than BTCUSDT allows. With a quantity precision of 3, 0.12345
  // goes out as 0.123, which the expected parameters below confirm.
  auto limit = order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::limit(), ent::OrderSide::Buy, 0.12345, 30000.5);
  limit.client_order_id = ent::ClientOrderId("zx-1");
  // Extra parameters are filtered: take_profit is passed on, while leverage is dropped and must be
  // missing from the full comparison below.
  limit.extra_params = ent::Params{{"take_profit", "31000"}, {"leverage", "5"}};
  auto placed = tk::run(linear->unified_create_order(limit));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, Exchange::ZoomexLinear);
  EXPECT_EQ(placed->exchange_order_id.value, "e3f7662b-8b84-4b93-a2e6-2b3a8c6d6b1a");
  EXPECT_EQ(placed->client_order_id.value, "zx-1");
  EXPECT_EQ(placed->orig.find("qty")->as_string(), "0.123");
  EXPECT_EQ(placed->orig.find("user_id")->as_string(), "533285");
  EXPECT_EQ(placed->orig.find("cumulative_executed_quantity")->as_string(), "0");
  // The kept original reply preserves JSON types: the position index stays a number while the
  // quantity is text.
  EXPECT_TRUE(placed->orig.find("position_idx")->is_number());
  auto sent = only("POST", kLinearCreate);
  // Everything travels in the query even though this is a POST, so the signature covers all of the
  // parameters and the body is empty.
  EXPECT_TRUE(sent.body.empty());
  // Comparing the whole map, not single names, also proves that nothing else was sent. An unwanted
  // extra pair would fail here.
  EXPECT_EQ(params_of(sent), (std::map<std::string, std::string>{{"close_on_trigger", "false"},
                                                                 {"order_link_id", "zx-1"},
                                                                 {"order_type", "Limit"},
                                                                 {"position_idx", "0"},
                                                                 {"price", "30000.5"},
                                                                 {"qty", "0.123"},
                                                                 {"reduce_only", "false"},
                                                                 {"side", "Buy"},
                                                                 {"symbol", "BTCUSDT"},
                                                                 {"take_profit", "31000"},
                                                                 {"time_in_force", "GoodTillCancel"}}));
  // Checked on the raw query because params_of() strips this name.
  EXPECT_EQ(tk::raw_query_value(sent.query, "recv_window"), "1500");

  // The inverse market sends the same parameters, its quantity checked against the instrument
  // list it reads at its first placement (whole contracts from 1 to 1000000).
  auto sell = order(ent::CurrencyPair("BTC", "USD"), ent::OrderType::limit(), ent::OrderSide::Sell, 100, 27000);
  // Post-only has no parameter of its own: it turns the time in force into PostOnly, where the
  // plain limit order above got GoodTillCancel.
  sell.post_only = true;
  auto inv = tk::run(inverse->unified_create_order(sell));
  ASSERT_TRUE(inv) << inv.error().display();
  EXPECT_EQ(inv->exchange, Exchange::ZoomexInverse);
  // No client id was given, so the order_link_id pair is left out of the request instead of being
  // sent empty, and the result holds an empty id.
  EXPECT_EQ(inv->client_order_id.value, "");
  EXPECT_EQ(inv->orig.find("leaves_quantity")->as_string(), "100");
  EXPECT_EQ(inv->orig.find("reduce_only"), nullptr);  // the inverse reply has none
  auto inv_sent = only("POST", kInverseCreate);
  EXPECT_EQ(params_of(inv_sent), (std::map<std::string, std::string>{{"close_on_trigger", "false"},
                                                                     {"order_type", "Limit"},
                                                                     {"position_idx", "0"},
                                                                     {"price", "27000"},
                                                                     {"qty", "100"},
                                                                     {"reduce_only", "false"},
                                                                     {"side", "Sell"},
                                                                     {"symbol", "BTCUSD"},
                                                                     {"time_in_force", "PostOnly"}}));
  EXPECT_EQ(fake_.refused(), 0);
}

// The table covers how order type, side, reduce-only and hedge mode combine. A downward trigger is
// sent as direction 2 and an upward one as 1. The position index is 0 outside hedge mode; in hedge
// mode a buy that opens gets 1, and a reduce-only buy gets 2, since it closes the short side.
TEST_F(ZoomexClients, StopAndReduceOnlyOrdersKeepTheirTerms) {
  auto linear = build(Exchange::ZoomexLinear);
  auto inverse = build(Exchange::ZoomexInverse);
  ASSERT_TRUE(linear && inverse);
  // One order to place and what its query must look like. Only the named pairs are checked, so a
  // case lists just the terms it is about.
  struct Case {
    Exchange kind;
    ent::OrderType type;
    ent::OrderSide side;
    bool reduce_only;
    bool hedge;
    std::map<std::string, std::string> expected;  // the pairs that must be sent as given
    // Names that must not appear at all. Every order below is built with a price of 31500, so a
    // market type has to drop it, not merely leave it unset.
    std::vector<std::string> absent;
  } cases[] = {
      {Exchange::ZoomexLinear, ent::OrderType::stop_market(ent::Direction::Down, 29000.5), ent::OrderSide::Sell, true,
       false,
       {{"order_type", "Market"}, {"trigger_price", "29000.5"}, {"trigger_direction", "2"}, {"reduce_only", "true"},
        {"time_in_force", "GoodTillCancel"}, {"position_idx", "0"}},
       {"price"}},
      {Exchange::ZoomexLinear, ent::OrderType::stop_limit(ent::Direction::Up, 31000), ent::OrderSide::Buy, false, true,
       {{"order_type", "Limit"}, {"trigger_price", "31000"}, {"trigger_direction", "1"}, {"price", "31500"},
        {"position_idx", "1"}},
       {}},
      {Exchange::ZoomexLinear, ent::OrderType::market(), ent::OrderSide::Buy, true, true,
       {{"order_type", "Market"}, {"reduce_only", "true"}, {"position_idx", "2"}, {"time_in_force", "ImmediateOrCancel"}},
       {"price", "trigger_price"}},
      {Exchange::ZoomexInverse, ent::OrderType::stop_market(ent::Direction::Up, 30000), ent::OrderSide::Buy, true, false,
       {{"order_type", "Market"}, {"trigger_price", "30000"}, {"trigger_direction", "1"}, {"reduce_only", "true"},
        {"qty", "5"}},
       {"price"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.debug());
    // Without this, the placements of earlier cases would still be in the log, and the single
    // create request looked up below could not be told apart from them.
    fake_.server().clear_requests();
    const bool lin = c.kind == Exchange::ZoomexLinear;
    // 0.5 BTC on the linear market, 5 contracts of 1 USD on the inverse one.
    auto o = order(lin ? ent::CurrencyPair("BTC", "USDT") : ent::CurrencyPair("BTC", "USD"), c.type, c.side,
                   lin ? 0.5 : 5, 31500);
    o.reduce_only = c.reduce_only;
    o.hedge_mode = c.hedge;
    auto placed = tk::run((lin ? linear : inverse)->unified_create_order(o));
    ASSERT_TRUE(placed) << placed.error().display();
    auto params = params_of(only("POST", lin ? kLinearCreate : kInverseCreate));
    // Indexing inserts an empty value for a name that was not sent, so a missing pair shows as a
    // mismatch with "". The insertion cannot disturb the absence check that follows, because no
    // case lists a name in both places.
    for (const auto& [k, v] : c.expected) EXPECT_EQ(params[k], v) << k;
    // Counting does not insert, unlike indexing, so this really tells whether the pair was sent.
    for (const auto& k : c.absent) EXPECT_EQ(params.count(k), 0u) << k;
  }
  EXPECT_EQ(fake_.refused(), 0);
}

// Each refusal must come from the client's own checks. The exact texts are compared, and at the
// end the fake must have seen no placement on either market.
TEST_F(ZoomexClients, PlacementsZoomexCannotCarryAreRefusedUnsent) {
  auto linear = build(Exchange::ZoomexLinear);
  auto inverse = build(Exchange::ZoomexInverse);
  ASSERT_TRUE(linear && inverse);
  auto btc = [](ent::OrderType t) {
    return order(ent::CurrencyPair("BTC", "USDT"), t, ent::OrderSide::Buy, 0.5, 30000);
  };
  // Post-only asks to rest in the book, which a market order cannot do, so the two terms exclude
  // each other.
  auto post_only_market = btc(ent::OrderType::market());
  post_only_market.post_only = true;
  auto unknown_tif = btc(ent::OrderType::limit());
  unknown_tif.time_in_force = ent::TimeInForce::UNKNOWN;
  auto contradiction = btc(ent::OrderType::limit());
  // The order itself says reduce_only false, so this extra value would silently turn an opening
  // order into a closing one if either side simply won.
  contradiction.extra_params = ent::Params{{"reduce_only", "true"}};
  auto agreeing = btc(ent::OrderType::limit());
  // These values equal what the order already yields, false and position index 0, so there is no
  // conflict. It is sent at the very end, after the check that nothing was placed.
  agreeing.extra_params = ent::Params{{"reduce_only", "false"}, {"position_idx", "0"}};
  struct Case {
    ent::OrderRequest request;
    std::string message;
  } cases[] = {
      {order(ent::CurrencyPair("XRP", "USDT"), ent::OrderType::limit(), ent::OrderSide::Buy, 1, 1),
       "This currency pair is invalid: CurrencyPair { base: \"XRP\", quote: \"USDT\" }"},
      {btc(ent::OrderType::limit()), ""},  // placeholder replaced below
      {post_only_market, "A post-only order needs a limit price on Zoomex: Market"},
      {unknown_tif, "Zoomex has no time in force for UNKNOWN"},
      {btc(ent::OrderType(ent::OrderType::Kind::LimitMaker)), "Zoomex has no order type for LimitMaker"},
      {contradiction,
       "The extra parameter reduce_only = \"true\" contradicts the order's reduce_only \"false\""},
  };
  // The request is filled in here because the table entry was built from the shared 0.5 BTC order:
  // 500 lies above the BTCUSDT maximum of 100, and the message names both bounds.
  cases[1].request.quantity = 500;
  cases[1].message = "The quantity is invalid: 500.0, quantity must be within: 0.001, and: 100.0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The XRPUSDT case makes the linear client read its list a second time; the other cases find
    // BTCUSDT in the list it already holds.
    auto r = tk::run(linear->unified_create_order(c.request));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "An error occurred while calling the exchange's rest API: " + c.message);
  }
  // The rule on post-only orders holds on the inverse market too; just the refusal is checked
  // here, not its text.
  auto inv = tk::run(inverse->unified_create_order(post_only_market));
  ASSERT_FALSE(inv);
  // The inverse market's quantities are held to its instrument's bounds too (BTCUSD: whole
  // contracts from 1 to 1000000), InvalidOrders before anything is sent.
  const std::string within = ", quantity must be within: 1.0, and: 1000000.0";
  // Values on both sides of the range 1 to 1000000, plus NaN. NaN needs its own case because each
  // ordered comparison with it is false, so a check for "below minimum or above maximum" would let
  // it through. The texts also pin the number format, such as 0.0 and 1e-12.
  const std::pair<double, std::string> inverse_quantities[] = {
      {0, "The quantity is invalid: 0.0" + within},
      {-1, "The quantity is invalid: -1.0" + within},
      {1e-12, "The quantity is invalid: 1e-12" + within},
      {0.5, "The quantity is invalid: 0.5" + within},
      {1e15, "The quantity is invalid: 1000000000000000.0" + within},
      {std::nan(""), "The quantity is invalid: NaN" + within},
  };
  for (const auto& [quantity, message] : inverse_quantities) {
    SCOPED_TRACE(message);
    auto refused = tk::run(inverse->unified_create_order(
        order(ent::CurrencyPair("BTC", "USD"), ent::OrderType::limit(), ent::OrderSide::Buy, quantity, 27000)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "An error occurred while calling the exchange's rest API: " + message);
    // The kind matters to callers apart from the text: InvalidOrder says the request itself was
    // wrong, unlike an unknown outcome, after which an order may exist.
    ASSERT_TRUE(exchange_error_of(refused.error()));
    EXPECT_EQ(exchange_error_of(refused.error())->error_type.kind, Kind::InvalidOrder);
  }
  // The linear client's list, once again for XRPUSDT, and the inverse client's once.
  EXPECT_EQ(fake_.requests("GET", kSymbols).size(), 3u);
  // These checks have to come before the agreeing order below, which does reach the linear create
  // path.
  EXPECT_TRUE(fake_.requests("POST", kLinearCreate).empty());
  EXPECT_TRUE(fake_.requests("POST", kInverseCreate).empty());
  // An extra parameter that agrees with the request is accepted.
  EXPECT_TRUE(tk::run(linear->unified_create_order(agreeing)));
}

// ---- Cancel, open orders, balances ---------------------------------------------------------

// A reply that gives the order's link id names the order by it: another one, or "", is no word on
// the order asked for by its client id.
TEST_F(ZoomexClients, ACancellationByClientIdIsDoneOnlyUnderTheLinkIdTheReplyGives) {
  auto client = build(Exchange::ZoomexLinear);
  ASSERT_TRUE(client);
  // The request holds no exchange id, so the link id in the reply is the one thing that can
  // confirm the right order was cancelled.
  ent::CancelOrderRequest by_client{ent::CurrencyPair("BTC", "USDT"), ent::OrderId(ent::ClientOrderId("zx-1")), {}};
  for (auto [link, done] : {std::pair{"zx-1", true}, std::pair{"zx-2", false}, std::pair{"", false}}) {
    SCOPED_TRACE(link);
    // The reply reports success and carries an order id in all three cases; just the link id
    // changes, so it alone decides the result.
    fake_.script_body("POST", kLinearCancel,
                      R"({"ret_code":0,"ret_msg":"OK","ext_code":"","ext_info":"","result":{"order_id":"e3f7",)"
                      R"("order_link_id":")" +
                          std::string(link) + R"("},"time_now":"1684738541.002"})");
    auto r = tk::run(client->unified_cancel_order(by_client));
    ASSERT_EQ(r.has_value(), done) << (r ? "done" : r.error().display());
    // The exchange did accept the request, so this is reported as an unknown outcome and not as a
    // plain failure: the caller must not conclude that the order is still open.
    if (!done) { EXPECT_TRUE(r.error().outcome_unknown()) << r.error().display(); }
  }
}

TEST_F(ZoomexClients, CancelNamesTheOrderByEitherId) {
  for (auto kind : {Exchange::ZoomexLinear, Exchange::ZoomexInverse}) {
    SCOPED_TRACE(ent::exchange_name(kind));
    // Both kinds share one fake, so the requests of the previous round are removed before the next
    // client is built.
    fake_.server().clear_requests();
    auto client = build(kind);
    ASSERT_TRUE(client);
    const char* path = kind == Exchange::ZoomexLinear ? kLinearCancel : kInverseCancel;
    // The inverse client gets the BTCUSDT pair as well; a cancellation passes the symbol on as
    // given, as the expected parameters show for both kinds.
    ent::CancelOrderRequest by_client{ent::CurrencyPair("BTC", "USDT"), ent::OrderId(ent::ClientOrderId("zx-1")), {}};
    auto cancelled = tk::run(client->unified_cancel_order(by_client));
    ASSERT_TRUE(cancelled) << cancelled.error().display();
    EXPECT_EQ(cancelled->exchange, kind);
    // The reply names the order by its id alone: the client id is the one asked for.
    EXPECT_EQ(cancelled->exchange_order_id.value, "e3f7662b-8b84-4b93-a2e6-2b3a8c6d6b1a");
    EXPECT_EQ(cancelled->client_order_id.value, "zx-1");
    // The kept original is the exchange's reply alone. The client id filled in from the request
    // appears in the result but is not written into it.
    EXPECT_EQ(json::serialize(cancelled->orig), R"({"order_id":"e3f7662b-8b84-4b93-a2e6-2b3a8c6d6b1a"})");
    EXPECT_EQ(params_of(only("POST", path)),
              (std::map<std::string, std::string>{{"order_link_id", "zx-1"}, {"symbol", "BTCUSDT"}}));

    fake_.server().clear_requests();
    // With an exchange id the order_id pair replaces order_link_id; just one of the two is sent.
    ent::CancelOrderRequest by_id{ent::CurrencyPair("BTC", "USDT"),
                                  ent::OrderId(ent::ExchangeOrderId("e3f7662b-8b84-4b93-a2e6-2b3a8c6d6b1a")), {}};
    ASSERT_TRUE(tk::run(client->unified_cancel_order(by_id)));
    EXPECT_EQ(params_of(only("POST", path)),
              (std::map<std::string, std::string>{{"order_id", "e3f7662b-8b84-4b93-a2e6-2b3a8c6d6b1a"},
                                                  {"symbol", "BTCUSDT"}}));
    // Another order's id is no word on this one.
    ent::CancelOrderRequest other{ent::CurrencyPair("BTC", "USDT"), ent::OrderId(ent::ExchangeOrderId("42")), {}};
    // The fake answers with its usual order id, which is not 42, so the cancellation cannot be
    // confirmed even though the envelope reports success.
    auto unnamed = tk::run(client->unified_cancel_order(other));
    ASSERT_FALSE(unnamed);
    EXPECT_TRUE(unnamed.error().outcome_unknown()) << unnamed.error().display();

    // A client id with reserved characters travels percent-encoded (no pair of its own: "&sign="
    // stays inside the value; "/" is legal in a query), signed as sent.
    fake_.server().clear_requests();
    // The last two bytes are the UTF-8 form of an accented e, so multi-byte text is covered too.
    // Each byte is encoded on its own, giving %C3%A9.
    ent::CancelOrderRequest odd{ent::CurrencyPair("BTC", "USDT"), ent::OrderId(ent::ClientOrderId("zx 1&sign=x/\xc3\xa9")),
                                {}};
    ASSERT_TRUE(tk::run(client->unified_cancel_order(odd)));
    // Read from the raw pairs: the space became %20, the ampersand %26 and the equals sign %3D,
    // while the slash stayed. Left unencoded, "&sign=" would have split the value and added a
    // second signature pair.
    EXPECT_EQ(params_of(only("POST", path))["order_link_id"], "zx%201%26sign%3Dx/%C3%A9");

    fake_.server().clear_requests();
    // The symbol is mandatory for a cancellation, so a request without a pair is refused locally,
    // and the log cleared just above must stay empty.
    ent::CancelOrderRequest no_pair{std::nullopt, ent::OrderId(ent::ExchangeOrderId("42")), {}};
    auto refused = tk::run(client->unified_cancel_order(no_pair));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "An error occurred while calling the exchange's rest API: Symbol is required!");
    EXPECT_TRUE(fake_.server().requests().empty());
  }
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(ZoomexClients, OpenOrdersAndBalances) {
  auto linear = build(Exchange::ZoomexLinear);
  auto inverse = build(Exchange::ZoomexInverse);
  ASSERT_TRUE(linear && inverse);

  // Of the four extra parameters, limit and page are passed on; foo and orderid are unknown names
  // and are dropped without an error.
  auto open = tk::run(linear->unified_get_open_orders(
      ent::CurrencyPair("BTC", "USDT"), ent::Params{{"limit", "50"}, {"page", "2"}, {"foo", "1"}, {"orderid", "x"}}));
  ASSERT_TRUE(open) << open.error().display();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].exchange_order_id.value, "e3f7662b-8b84-4b93-a2e6-2b3a8c6d6b1a");
  EXPECT_EQ((*open)[0].price, 30000.5);
  EXPECT_EQ((*open)[0].is_reduce_only, false);
  EXPECT_EQ((*open)[1].side, ent::OrderSide::Sell);
  EXPECT_EQ((*open)[1].time_in_force, ent::TimeInForce::IOC);
  // This row gives its quantity as text where the field may also be a number; both forms have to
  // decode to the same double.
  EXPECT_EQ((*open)[1].quantity, 0.5);  // sent as a text
  EXPECT_EQ((*open)[1].is_reduce_only, true);
  EXPECT_EQ((*open)[1].exchange, Exchange::ZoomexLinear);
  auto listed = only("GET", kLinearList);
  EXPECT_EQ(params_of(listed), (std::map<std::string, std::string>{{"limit", "50"}, {"page", "2"}, {"symbol", "BTCUSDT"}}));
  // Signed text in key order: api_key, limit, page, recv_window, symbol, timestamp, then sign.
  EXPECT_TRUE(listed.query.starts_with("api_key=zx-key&limit=50&page=2&recv_window=1500&symbol=BTCUSDT&timestamp="));

  // Without a pair the inverse client asks for all orders: no symbol is sent, and the parameter
  // map is empty once the signing names are removed.
  auto inv_open = tk::run(inverse->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(inv_open) << inv_open.error().display();
  ASSERT_EQ(inv_open->size(), 1u);
  EXPECT_EQ((*inv_open)[0].client_order_id.value, "inv-7");
  EXPECT_EQ((*inv_open)[0].time_in_force, ent::TimeInForce::PostOnly);
  // The inverse row does not carry the flag, so the result is "not known" instead of false, which
  // would claim something the exchange did not say.
  EXPECT_EQ((*inv_open)[0].is_reduce_only, std::nullopt);
  EXPECT_EQ((*inv_open)[0].exchange, Exchange::ZoomexInverse);
  EXPECT_TRUE(params_of(only("GET", kInverseList)).empty());

  // An empty data array is a valid answer and must give an empty list, not an error. The rate
  // limit fields beside the result are ignored on success.
  fake_.script_body("GET", kLinearList, R"({"ret_code":0,"ret_msg":"OK","result":{"data":[]},"rate_limit_status":1,)"
                                        R"("rate_limit":100,"rate_limit_reset_ms":1684738542000})");
  auto none = tk::run(linear->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  for (auto* client : {linear.get(), inverse.get()}) {
    fake_.server().clear_requests();
    // Asking for BTC still yields both coins: the list is neither sent nor applied to the reply,
    // so a caller that wants one coin must filter the result itself.
    auto balances = tk::run(client->unified_get_wallet_balance(std::vector<std::string>{"BTC"}, std::nullopt));
    ASSERT_TRUE(balances) << balances.error().display();
    ASSERT_EQ(balances->size(), 2u);
    EXPECT_EQ((*balances)[0].coin, "BTC");
    EXPECT_EQ((*balances)[0].wallet_balance, 1000);
    EXPECT_EQ((*balances)[0].available_balance, 999.99987471);
    EXPECT_EQ((*balances)[1].coin, "USDT");
    EXPECT_EQ((*balances)[1].exchange, client->exchange());
    // A coin row without an initial margin leaves the field unset, so callers can tell a missing
    // figure from a zero.
    EXPECT_FALSE((*balances)[1].initial_margin);
    EXPECT_TRUE(params_of(only("GET", kWallet)).empty());  // the coin list is not sent
  }
  EXPECT_EQ(fake_.refused(), 0);
}

// ---- Errors --------------------------------------------------------------------------------

TEST_F(ZoomexClients, ErrorEnvelopesAndTheRateLimitWithItsWait) {
  auto linear = build(Exchange::ZoomexLinear);
  auto inverse = build(Exchange::ZoomexInverse);
  ASSERT_TRUE(linear && inverse);
  // The reset is an absolute time in epoch milliseconds, set 30 seconds ahead, because the client
  // has to turn it into a wait relative to its own clock.
  const auto reset = std::chrono::duration_cast<std::chrono::milliseconds>(
                         (std::chrono::system_clock::now() + std::chrono::seconds(30)).time_since_epoch())
                         .count();
  for (auto* client : {linear.get(), inverse.get()}) {
    SCOPED_TRACE(ent::exchange_name(client->exchange()));
    // Both clients read the same wallet path, so each round scripts the refusals again for its own
    // calls.
    fake_.script_body("GET", kWallet, refusal_body(10006, "Too many visits!", reset));
    auto limited = tk::run(client->unified_get_wallet_balance(std::nullopt, std::nullopt));
    ASSERT_FALSE(limited);
    const auto* e = exchange_error_of(limited.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_type.kind, Kind::RateLimit);
    ASSERT_TRUE(e->error_type.retry_after);
    // The wait shrinks as the test runs: if 50 ms pass before the reply is read, 29.95 s remain.
    // The range allows for a slow machine, and the upper bound catches a wait longer than the
    // exchange asked for.
    EXPECT_GT(*e->error_type.retry_after, std::chrono::seconds(20));
    EXPECT_LE(*e->error_type.retry_after, std::chrono::seconds(30));
    EXPECT_EQ(e->code, 10006);
    EXPECT_EQ(e->message, "Too many visits!");

    // The same refusal under HTTP 429 keeps its text and its wait too.
    fake_.script("GET", kWallet, tk::Reply::json(refusal_body(10006, "Too many visits!", reset), 429));
    auto status = tk::run(client->unified_get_wallet_balance(std::nullopt, std::nullopt));
    ASSERT_FALSE(status);
    e = exchange_error_of(status.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_type.kind, Kind::RateLimit);
    EXPECT_TRUE(e->error_type.retry_after);
    EXPECT_EQ(e->code, 10006);
    EXPECT_EQ(e->message, "Too many visits!");

    // A reset already past: no wait.
    fake_.script_body("GET", kWallet, refusal_body(10006, "Too many visits!", 1000));
    auto past = tk::run(client->unified_get_wallet_balance(std::nullopt, std::nullopt));
    ASSERT_FALSE(past);
    // An optional without a value does not equal zero, so this also proves that the wait is
    // present: retry at once, not "no wait known".
    EXPECT_EQ(exchange_error_of(past.error())->error_type.retry_after, std::chrono::nanoseconds(0));

    // Any other code is the venue's code and message.
    fake_.script_body("GET", kWallet, refusal_body(30031, "insufficient available balance"));
    auto refused = tk::run(client->unified_get_wallet_balance(std::nullopt, std::nullopt));
    ASSERT_FALSE(refused);
    e = exchange_error_of(refused.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_type.kind, Kind::Unknown);
    EXPECT_EQ(e->code, 30031);
    EXPECT_EQ(e->message, "insufficient available balance");
  }

  // A placement reply that passes the check but lacks its result: Zoomex took the request and
  // may have placed the order. A reply of the newer V3 interface.
  const std::string unread = "unknown outcome of place_order: the venue answered 200 with a reply that does not "
                             "read (Unable to parse order: ";
  // The envelope says success but has no result. Reporting a plain parsing error would invite a
  // retry and possibly a second order, so the kind is UnknownOutcome and the text tells the caller
  // to check the open orders.
  fake_.script_body("POST", kLinearCreate, R"({"ret_code":0,"ret_msg":"OK","rate_limit_reset_ms":1})");
  auto no_result = tk::run(linear->unified_create_order(
      order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::limit(), ent::OrderSide::Buy, 0.5, 30000)));
  ASSERT_FALSE(no_result);
  const auto* e = exchange_error_of(no_result.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type.kind, Kind::UnknownOutcome);
  EXPECT_TRUE(e->message.starts_with(unread)) << e->message;
  EXPECT_TRUE(e->message.ends_with("; the order may have been placed: check open orders")) << e->message;
  EXPECT_NE(e->message.find("missing field `result`"), std::string::npos) << e->message;

  // Zoomex placed the order but its row does not read whole (a side and a position index this
  // client does not know): the order comes back with the ids Zoomex sent, and a WARN says so.
  // Without an order id the reply is unreadable: an unknown outcome.
  qz_core::testkit::LogCapture capture;
  // The log capture above has to be in place before the call, as the warning is written while the
  // reply is being decoded. The order id is readable here, so the call succeeds despite the two
  // bad fields.
  fake_.script_body("POST", kLinearCreate,
                    R"({"ret_code":0,"ret_msg":"OK","result":{"order_id":"zx-order-9","order_link_id":"zx-9",)"
                    R"("symbol":"BTCUSDT","side":"Sideways","order_status":"Created","position_idx":"x"}})");
  auto kept = tk::run(linear->unified_create_order(
      order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::limit(), ent::OrderSide::Buy, 0.5, 30000)));
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->exchange_order_id.value, "zx-order-9");
  EXPECT_EQ(kept->client_order_id.value, "zx-9");
  // The side and the position index are left out of the kept original because they could not be
  // read; the readable fields remain, with their names in sorted order.
  EXPECT_EQ(json::serialize(kept->orig),
            R"({"order_id":"zx-order-9","order_link_id":"zx-9","order_status":"Created","symbol":"BTCUSDT"})");
  EXPECT_TRUE(capture.contains("Zoomex placed order \"zx-order-9\""));
  EXPECT_TRUE(capture.contains("unknown variant `Sideways`"));
  // The same unreadable side, but with no order id: there is nothing by which the caller could
  // follow the order, so the result falls back to an unknown outcome.
  fake_.script_body("POST", kLinearCreate, R"({"ret_code":0,"ret_msg":"OK","result":{"side":"Sideways"}})");
  auto no_id = tk::run(linear->unified_create_order(
      order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::limit(), ent::OrderSide::Buy, 0.5, 30000)));
  ASSERT_FALSE(no_id);
  e = exchange_error_of(no_id.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type.kind, Kind::UnknownOutcome);
  EXPECT_TRUE(e->message.starts_with(unread)) << e->message;

  // A balance query changes nothing at the exchange, so a reply of the wrong shape is a
  // ParsingError here and not an unknown outcome as it is for a placement.
  fake_.script_body("GET", kWallet, data_file("v3_account_wallet_balance.vendordoc.json"));
  auto v3 = tk::run(inverse->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_FALSE(v3);
  e = exchange_error_of(v3.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type.kind, Kind::ParsingError);
  EXPECT_TRUE(e->message.starts_with("Unable to parse response.content: ")) << e->message;
  EXPECT_NE(e->message.find("missing field `ret_code`"), std::string::npos) << e->message;
}

// The fake's own checks bite: a wrong secret fails the signature, an unknown key the key check,
// and each comes back as Zoomex's code and message.
TEST_F(ZoomexClients, AWrongSecretOrKeyGetsZoomexsRefusal) {
  // A set of credentials and the refusal it must draw. The first has a known key with a wrong
  // secret, the second a correct secret under a key the fake does not know.
  struct Case {
    const char* key;
    const char* secret;
    std::int64_t code;
    const char* message;
  } cases[] = {{"zx-key", "not-the-secret", 10004, "error sign!"}, {"unknown", "zx-secret", 10003, "Invalid api_key"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Construction succeeds with bad credentials, since the inverse client sends nothing at that
    // point; the refusal appears at the first signed call.
    auto client = construct(Exchange::ZoomexInverse, Environment::Mainnet, c.key, c.secret);
    ASSERT_TRUE(client);
    auto r = tk::run((*client)->unified_get_wallet_balance(std::nullopt, std::nullopt));
    ASSERT_FALSE(r);
    const auto* e = exchange_error_of(r.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_type.kind, Kind::Unknown);
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->message, c.message);
  }
  // One refusal per case, so neither client repeated its request after being refused.
  EXPECT_EQ(fake_.refused(), 2);
}

TEST_F(ZoomexClients, OperationsZoomexDoesNotOfferSendNothing) {
  auto linear = build(Exchange::ZoomexLinear);
  auto inverse = build(Exchange::ZoomexInverse);
  ASSERT_TRUE(linear && inverse);
  // Building the linear client has already fetched the instrument list, so the log must be emptied
  // for the final check that nothing was sent.
  fake_.server().clear_requests();
  const std::string prefix = "An error occurred while calling the exchange's rest API: ";
  const ent::CurrencyPair pair("BTC", "USDT");
  EXPECT_EQ(tk::run(linear->unified_get_open_positions(pair, std::nullopt)).error().display(),
            prefix + "zoomex_linear API does not support get open positions yet!");
  EXPECT_EQ(tk::run(inverse->unified_get_open_positions(pair, std::nullopt)).error().display(),
            prefix + "zoomex_inverse API does not support get open positions yet!");
  // The two clients word this refusal differently, "not implemented" against "not yet
  // implemented", so the texts cannot be shared.
  EXPECT_EQ(tk::run(linear->unified_cancel_all_orders({pair, std::nullopt})).error().display(),
            prefix + "not implemented");
  EXPECT_EQ(tk::run(inverse->unified_cancel_all_orders({pair, std::nullopt})).error().display(),
            prefix + "not yet implemented");
  // The linear client names its kind by its display text, the inverse one by its debug text.
  const auto refusal = [](auto task) {
    // The lambda is generic because each operation returns a different result type; it reduces
    // them all to text. The task is moved in because running it consumes it. An unexpected success
    // gives "(no refusal)", which matches no expected message and so fails with a readable text.
    auto r = tk::run(std::move(task));
    return r ? std::string("(no refusal)") : r.error().display();
  };
  using Call = std::function<std::string(rc::UnifiedRestClient&)>;
  // One operation with the text each client must give. The calls take the client as a parameter,
  // so a single entry serves both; they refer to the pair and the helper above by reference and
  // are run within this test.
  const struct {
    Call call;
    const char* linear;
    const char* inverse;
  } cases[] = {
      {[&](rc::UnifiedRestClient& c) { return refusal(c.unified_replace_order({})); },
       "zoomex_linear does not support replace_order", "ZoomexInverse does not support replace_order"},
      {[&](rc::UnifiedRestClient& c) { return refusal(c.unified_order_book_snapshot(pair, std::nullopt)); },
       "zoomex_linear does not support get_order_book_snapshot",
       "ZoomexInverse does not support get_order_book_snapshot"},
      {[&](rc::UnifiedRestClient& c) { return refusal(c.unified_funding_rate(pair)); },
       "zoomex_linear has yet to implement get_funding_rate", "ZoomexInverse has yet to implement get_funding_rate"},
      {[&](rc::UnifiedRestClient& c) { return refusal(c.unified_batch_create_order({})); },
       "zoomex_linear has yet to implement place_batch_order",
       "ZoomexInverse has yet to implement place_batch_order"},
      {[&](rc::UnifiedRestClient& c) { return refusal(c.unified_batch_cancel_order({})); },
       "zoomex_linear has yet to implement cancel_batch_order",
       "ZoomexInverse has yet to implement cancel_batch_order"},
      {[&](rc::UnifiedRestClient& c) { return refusal(c.unified_batch_replace_order({})); },
       "zoomex_linear has yet to implement replace_batch_order",
       "ZoomexInverse has yet to implement replace_batch_order"},
      {[&](rc::UnifiedRestClient& c) { return refusal(c.unified_get_spot_margin_info({})); },
       "zoomex_linear has yet to implement get_spot_margin_info",
       "ZoomexInverse has yet to implement get_spot_margin_info"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(*linear), prefix + c.linear);
    EXPECT_EQ(c.call(*inverse), prefix + c.inverse);
  }
  // Covers every call above, including the positions and cancel-all ones: an operation that is not
  // offered has to be refused before any request is made.
  EXPECT_TRUE(fake_.server().requests().empty());
}

}  // namespace zoomex_clients_test
