// The Gate.io USDT- and BTC-settled futures clients, built through the factory, against a fake
// Gate.io that checks every key, time stamp and signature over the request as it arrives.
#include <gtest/gtest.h>

#include <cmath>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/src/gateio/linear/client.hpp"
#include "qz-exchanges/tests/gateio/client_fixture.hpp"

namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
using ent::CurrencyPair;
using ent::Direction;
using ent::Environment;
using ent::Exchange;
using ent::OrderSide;
using ent::OrderType;
using rest_test::body_of;
using rest_test::exchange_error_of;
using rest_test::order;
using Host = gateio_test::FakeGateIo::Host;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using GateIoClients = gateio_test::ClientFixture;

// A cache key is the product, the network, the REST host and a suffix. It is written out here
// instead of being put together by the client's code, so a changed key format makes these tests
// fail: clients sharing a stored cache would no longer find each other's entries.
constexpr const char* kLinearKey = "gate_io_linear-mainnet_fx-api.gateio.ws_symbol_info";
// The host part equals the linear key's; the product in front is what keeps the two entries apart.
constexpr const char* kInverseKey = "gate_io_inverse-mainnet_fx-api.gateio.ws_symbol_info";
using gateio_test::kCalling;

// The three pairs differ in what one contract is worth: 10 DOGE, 0.0001 BTC and, on the
// BTC-settled market, 1 USD. The sizes expected below are the quantity divided by that multiplier,
// cut to a whole number.
const CurrencyPair kDoge("DOGE", "USDT");
const CurrencyPair kBtcUsdt("BTC", "USDT");
const CurrencyPair kBtcUsd("BTC", "USD");

// ---- Construction --------------------------------------------------------------------------

TEST_F(GateIoClients, LinearConstructionDownloadsTheContractsAndCachesTheirSymbols) {
  // Building is what downloads the list, so the checks on the request and on the cache follow
  // without another call.
  auto linear = build(Exchange::GateIoLinear);
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->exchange(), Exchange::GateIoLinear);
  EXPECT_EQ(linear->client_id(), "gateio-linear_contract");
  EXPECT_EQ(tk::run(linear->base_url()), "fx-api.gateio.ws");
  // Fails when the construction asked for the list more than once, as well as when it did not ask
  // at all.
  const auto fetched = only("GET", "/api/v4/futures/usdt/contracts");
  EXPECT_EQ(fetched.query, "");
  EXPECT_EQ(fetched.header("KEY"), "main-key");
  EXPECT_EQ(fetched.header("content-type"), "application/json");
  EXPECT_EQ(fetched.header("Accept"), "application/json");
  ASSERT_TRUE(cache_->get(kLinearKey));

  // Asked without a pair, the client returns its whole map, keyed by the venue's names such as
  // DOGE_USDT.
  auto all = tk::run(linear->unified_symbol_info(std::nullopt, std::nullopt)).value();
  EXPECT_EQ(all.size(), 5u);  // the four recorded contracts (both "type" and "contract_type" in each) and BTC_USDT
  const auto& doge = all.at("DOGE_USDT");
  EXPECT_EQ(doge.symbol, kDoge);
  EXPECT_EQ(doge.quanto_multiplier, 10);
  // The precision follows from the contract's worth: a step of 10 DOGE needs no decimals, while a
  // step of 0.0001 BTC needs the four checked below.
  EXPECT_EQ(doge.quantity_precision, 0);
  EXPECT_EQ(doge.price_precision, 5);
  EXPECT_EQ(doge.min_qty, 10);  // one contract of 10 DOGE
  EXPECT_EQ(doge.max_qty, 120000000);
  EXPECT_EQ(doge.min_amount, 1);
  EXPECT_EQ(all.at("XRP_USDT").min_amount, 1);  // Gate.io lists 0: never below one contract
  EXPECT_EQ(all.at("BTC_USDT").tick_size, 0.5);
  EXPECT_EQ(all.at("BTC_USDT").quantity_precision, 4);

  // Naming a pair narrows the map to one entry; the unknown parameter changes nothing.
  auto one = tk::run(linear->unified_symbol_info(kDoge, ent::Params{{"x", "y"}})).value();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one.contains("DOGE_USDT"));
  // A pair outside the map is an error with its text, not an empty map that a caller might take
  // for an answer.
  auto missing = tk::run(linear->unified_symbol_info(CurrencyPair("XYZ", "USDT"), std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), std::string(kCalling) + "Unable to find symbol info for XYZ_USDT");
  // The debug text may end up in logs, so it must show the set-up of the client while the key and
  // the secret stay out of it.
  const auto debug = linear->debug();
  EXPECT_TRUE(debug.starts_with("Client { rest_client: ")) << debug;
  EXPECT_NE(debug.find("HeadersBuilderGateIo { api_type: LinearContract, api_key: <redacted>, recv_window: 5000"),
            std::string::npos);
  // The futures host, then the spot host the cross-margin balance is asked on.
  EXPECT_NE(debug.find(R"(, base_url: "fx-api.gateio.ws", get_cross_margin_base_url: "api.gateio.ws", client_id: )"),
            std::string::npos)
      << debug;
  // The redacted mark above does not prove that the credentials are absent elsewhere in the text,
  // so both are searched for in the whole of it.
  EXPECT_EQ(debug.find("gate-secret"), std::string::npos);
  EXPECT_EQ(debug.find("main-key"), std::string::npos);
  EXPECT_TRUE(debug.ends_with(", user_id: 10000001 }")) << debug;  // the fixed account number
  // The fake counts the requests it refuses; zero means the key, time stamp and signature of the
  // download were accepted.
  EXPECT_EQ(fake_.refused(), 0);
}

// The client's own contract records: a fresh download of the list, by name, whatever the cache
// holds; the unified map stays the construction's.
TEST_F(GateIoClients, TheNativeContractListIsAFreshDownload) {
  // The concrete client is created directly because the test calls methods of its own, such as
  // get_native_symbol_info, on it.
  qz_exchanges::client::config::RestConfigCachedWithAPI config{.api_key = "main-key", .api_secret = "gate-secret",
                                                               .cache = cache_};
  auto client = tk::run(qz_exchanges::gateio::linear::client::Client::create(config, Environment::Mainnet));
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ(client->user_id(), 10000001u);
  EXPECT_EQ(qz_exchanges::gateio::linear::client::Client::kUserId, 10000001u);

  // The new listing is a copy of a recorded contract under another name, so that each field the
  // reader wants is present and the name is the one difference.
  auto list = json::parse(gateio_test::usdt_contracts())->as_array();
  auto listed = list.front();
  listed["name"] = "NEW_USDT";
  list.push_back(std::move(listed));
  list.push_back(*json::parse(R"({"name":"BROKEN_USDT"})"));  // does not read: left out
  // Scripted after the creation, which has already had its own list: the next GET of this route
  // gets the longer one.
  fake_.script("GET", "/api/v4/futures/usdt/contracts", tk::Reply::json(json::serialize(json::Value(std::move(list)))));
  auto native = tk::run(client->get_native_symbol_info());
  ASSERT_TRUE(native) << native.error().display();
  // The five contracts of the fake and NEW_USDT make six; one row that does not read costs that
  // row and not the whole list.
  EXPECT_EQ(native->size(), 6u);
  EXPECT_EQ(native->at("NEW_USDT").name, "NEW_USDT");
  EXPECT_EQ(native->at("BTC_USDT").quanto_multiplier, 0.0001);
  EXPECT_FALSE(native->contains("BROKEN_USDT"));
  // One download by the creation and one by the native call: the second was not answered from the
  // cache.
  EXPECT_EQ(fake_.requests("GET", "/api/v4/futures/usdt/contracts").size(), 2u);
  // The unified lookup still reads the map made at creation, so a contract that the native list
  // has just shown is unknown to it.
  EXPECT_FALSE(tk::run(client->get_symbol_info(CurrencyPair("NEW", "USDT"), std::nullopt)));

  // When the download fails the call fails too; it does not fall back on contracts read earlier.
  fake_.script_label("GET", "/api/v4/futures/usdt/contracts", "SERVER_ERROR", 500);
  EXPECT_FALSE(tk::run(client->get_native_symbol_info()));
}

// A rate-limited request keeps Gate.io's label and message beside its wait.
TEST_F(GateIoClients, ARateLimitKeepsGateIosLabelAndMessage) {
  auto linear = build(Exchange::GateIoLinear);
  ASSERT_TRUE(linear);
  // The wait comes from a header and the text from the body; the error must carry both, so the
  // reply has both.
  fake_.script("GET", "/api/v4/futures/usdt/positions",
               tk::Reply{.status = 429,
                         .headers = {{"content-type", "application/json"}, {"Retry-After", "2"}},
                         .body = gateio_test::label_body("TOO_MANY_REQUESTS", "Request Rate limit Exceeded")});
  auto limited = tk::run(linear->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_FALSE(limited);
  const auto* e = exchange_error_of(limited.error());
  // Checked before the fields are read, since a failure that carries no venue error gives a null
  // pointer here.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type.kind, Kind::RateLimit);
  EXPECT_EQ(e->error_type.retry_after, std::chrono::seconds(2));
  EXPECT_EQ(e->message, "TOO_MANY_REQUESTS: Request Rate limit Exceeded");
  // The caller's error text must show the venue's words too, not just the structured error inside
  // it.
  EXPECT_NE(limited.error().display().find("Message: TOO_MANY_REQUESTS: Request Rate limit Exceeded"),
            std::string::npos)
      << limited.error().display();
  // Any other refusal keeps the venue's message beside the label too.
  fake_.script_label("GET", "/api/v4/futures/usdt/positions", "INVALID_PARAM_VALUE");
  // The scripted 429 answered one request, so this second call meets the new reply.
  auto refused = tk::run(linear->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_FALSE(refused);
  // The label and the message are joined by a colon; "refused by the fake" is the message the fake
  // puts beside a label.
  EXPECT_EQ(exchange_error_of(refused.error())->message, "INVALID_PARAM_VALUE: refused by the fake");
}

// On the BTC-settled market a quantity is a number of contracts of one USD, so the multiplier must
// be 1 although the venue lists 0: multiplying by 0 would make every size nothing.
TEST_F(GateIoClients, InverseContractsAreOneUsdEach) {
  auto inverse = build(Exchange::GateIoInverse);
  ASSERT_TRUE(inverse);
  EXPECT_EQ(inverse->client_id(), "gateio-inverse_contract");
  EXPECT_EQ(only("GET", "/api/v4/futures/btc/contracts").query, "");
  // The entry is copied into the variable: the map is a temporary that ends with this statement,
  // and a reference into it would dangle.
  auto btc = tk::run(inverse->unified_symbol_info(kBtcUsd, std::nullopt)).value().at("BTC_USD");
  EXPECT_EQ(btc.exchange, Exchange::GateIoInverse);
  EXPECT_EQ(btc.quanto_multiplier, 1.0);  // recorded as "0"
  EXPECT_EQ(btc.quantity_precision, 0);
  EXPECT_EQ(btc.price_precision, 1);
  EXPECT_EQ(btc.tick_size, 0.5);
  // With a multiplier of 1 the smallest order is one whole contract, which is also why the
  // quantity has no decimals.
  EXPECT_EQ(btc.min_qty, 1);
  EXPECT_EQ(btc.max_qty, 1000000);
  EXPECT_TRUE(cache_->get(kInverseKey));
}

// Linear and inverse use the same REST host, so a cache key made of the host alone would hand one
// product the other's contracts. The inverse client is built second, on a cache the linear one has
// already filled.
TEST_F(GateIoClients, ProductsSharingAHostKeepTheirOwnCachedSymbols) {
  for (auto env : {Environment::Mainnet, Environment::Testnet}) {
    auto linear = build(Exchange::GateIoLinear, env);
    auto inverse = build(Exchange::GateIoInverse, env);
    ASSERT_TRUE(linear && inverse);
    // Each product must miss the other's contract: a shared entry would show up here as a pair
    // that is found.
    EXPECT_FALSE(tk::run(linear->unified_symbol_info(kBtcUsd, std::nullopt)));
    EXPECT_FALSE(tk::run(inverse->unified_symbol_info(kDoge, std::nullopt)));
    EXPECT_EQ(tk::run(inverse->unified_symbol_info(std::nullopt, std::nullopt))->size(), 1u);
  }
  // The testnet entries differ from the mainnet ones in both the network and the host, so the two
  // rounds of the loop leave four entries in the one cache.
  EXPECT_TRUE(cache_->get("gate_io_linear-testnet_fx-api-testnet.gateio.ws_symbol_info"));
  EXPECT_TRUE(cache_->get("gate_io_inverse-testnet_fx-api-testnet.gateio.ws_symbol_info"));
  // The fixture signs the testnet round with the other account, and the fake accepted those
  // requests as well.
  EXPECT_EQ(fake_.refused(), 0);
}

// A stored map is preferred to a newly converted one as long as it covers the downloaded list. The
// test changes one value in the stored map and looks for it in the next client.
TEST_F(GateIoClients, ACachedMapIsUsedWhileItHoldsEveryListedContract) {
  // This client is dropped at once; it is built for the cache entry it leaves behind.
  ASSERT_TRUE(build(Exchange::GateIoLinear));
  auto cached = ent::market::read_symbol_info_map(*cache_->get(kLinearKey)).value();
  cached.at("DOGE_USDT").tick_size = 0.125;  // marks the cached map
  // Written back under the same key in the client's own format, so the next construction reads it
  // like any entry of its own.
  ASSERT_TRUE(cache_->insert(kLinearKey, ent::market::write_symbol_info_map(cached)));

  auto again = build(Exchange::GateIoLinear);
  ASSERT_TRUE(again);
  // The list has to be fetched even on a cache hit, since the stored map can only be compared with
  // what the venue lists now.
  EXPECT_EQ(fake_.requests("GET", "/api/v4/futures/usdt/contracts").size(), 2u);  // still downloaded
  // The venue's list does not have this tick size, so finding it proves that the stored map was
  // used.
  EXPECT_EQ(tk::run(again->unified_symbol_info(kDoge, std::nullopt))->at("DOGE_USDT").tick_size, 0.125);
}

// The counterpart of the test above: one missing contract is enough for the stored map to be given
// up, since orders on that contract could not be sized with it.
TEST_F(GateIoClients, ANewerListingReplacesACachedMapThatLacksAContract) {
  ASSERT_TRUE(build(Exchange::GateIoLinear));
  auto cached = ent::market::read_symbol_info_map(*cache_->get(kLinearKey)).value();
  cached.erase("TRX_USDT");  // a map stored before TRX_USDT was listed
  ASSERT_TRUE(cache_->insert(kLinearKey, ent::market::write_symbol_info_map(cached)));

  auto again = build(Exchange::GateIoLinear);
  ASSERT_TRUE(again);
  // The client itself must know the contract, whatever becomes of the cache.
  EXPECT_TRUE(tk::run(again->unified_symbol_info(CurrencyPair("TRX", "USDT"), std::nullopt)));
  // The fuller map is stored as well; otherwise each later client would meet the same outdated
  // entry.
  EXPECT_TRUE(ent::market::read_symbol_info_map(*cache_->get(kLinearKey))->contains("TRX_USDT"));
}

// A cache entry that cannot be parsed must not stop a client from being built: it is logged, the
// downloaded list is used, and the entry is overwritten.
TEST_F(GateIoClients, AnUnreadableCachedEntryIsReplaced) {
  ASSERT_TRUE(cache_->insert(kLinearKey, "[not a map"));
  // Captured from before the build, because the record is written while the client is being
  // constructed.
  tk::LogCapture logs;
  auto linear = build(Exchange::GateIoLinear);
  ASSERT_TRUE(linear);
  EXPECT_TRUE(logs.contains("does not read"));
  // The signer shows the query of every GET under its own target.
  const auto queries = logs.messages("qz_exchanges::gateio::headers_builder", qz_core::utils::log::Level::Info);
  // The list must hold something before its first element is read.
  ASSERT_FALSE(queries.empty());
  EXPECT_TRUE(queries.front().starts_with("query_string \"")) << queries.front();
  // The key now reads as a map again, so the next client does not go through this.
  EXPECT_TRUE(ent::market::read_symbol_info_map(*cache_->get(kLinearKey)));
}

// Demo is turned down for both products before any request, so a caller learns of the wrong
// environment from the text and not from a failed call.
TEST_F(GateIoClients, DemoIsRefusedBeforeAnythingIsSent) {
  for (auto kind : {Exchange::GateIoLinear, Exchange::GateIoInverse}) {
    // The test uses construct and not build, since build would count the expected failure as a
    // failure of the test.
    auto built = construct(kind, Environment::Demo);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(), "not implemented: Demo environment is not supported on GateIO");
  }
  // No other client was built in this test, so the total over all routes must be zero.
  EXPECT_EQ(fake_.total(), 0u);
  EXPECT_FALSE(cache_->get(kLinearKey));
  EXPECT_FALSE(cache_->get(kInverseKey));
}

// Every product's address on each network: the REST hosts, the stream host and path of each
// product (public and private streams share it), and the refusals.
TEST(GateIoHosts, EachProductHasItsAddressOnEachNetwork) {
  using qz_exchanges::gateio::API;
  using qz_exchanges::gateio::EndpointKind;
  // One row: a product, a network and the kind of endpoint, with the single text that is expected
  // of them.
  struct Case {
    API api;
    Environment env;
    EndpointKind kind;
    std::string_view address;  // or the refusal's text
  };
  // The spot product on the testnet has a REST host but no stream host, so the same pair of
  // product and network succeeds for one kind of endpoint and is refused for another.
  const Case cases[] = {
      {API::Spot, Environment::Mainnet, EndpointKind::Rest, "api.gateio.ws"},
      {API::LinearContract, Environment::Mainnet, EndpointKind::Rest, "fx-api.gateio.ws"},
      {API::Option, Environment::Mainnet, EndpointKind::Rest, "fx-api.gateio.ws"},
      {API::Spot, Environment::Testnet, EndpointKind::Rest, "fx-api-testnet.gateio.ws"},
      {API::InverseContract, Environment::Mainnet, EndpointKind::WebsocketPublic, "fx-ws.gateio.ws/v4/ws/btc"},
      {API::InverseContract, Environment::Testnet, EndpointKind::WebsocketPrivate,
       "fx-ws-testnet.gateio.ws/v4/ws/btc"},
      {API::LinearContract, Environment::Testnet, EndpointKind::WebsocketPublic,
       "fx-ws-testnet.gateio.ws/v4/ws/usdt"},
      {API::Spot, Environment::Mainnet, EndpointKind::WebsocketPrivate, "api.gateio.ws/ws/v4/"},
      {API::Option, Environment::Mainnet, EndpointKind::WebsocketPrivate, "op-ws.gateio.live/v4/ws"},
      {API::Option, Environment::Testnet, EndpointKind::WebsocketPublic, "op-ws-testnet.gateio.live/v4/ws/"},
      {API::Spot, Environment::Testnet, EndpointKind::WebsocketPublic,
       "not implemented: Spot websocket testnet environment is not supported on GateIO"},
      {API::Spot, Environment::Demo, EndpointKind::Rest, "not implemented: Demo environment is not supported on GateIO"},
  };
  for (const auto& c : cases) {
    const auto url = qz_exchanges::gateio::base_url(c.api, c.env, c.kind);
    // Success and refusal are folded into one string, so an address where a refusal is due fails
    // the row just as a wrong address does.
    EXPECT_EQ(url ? *url : url.error().display(), c.address) << c.address;
  }
}

// The list download is signed, which makes the construction the first check of the credentials: a
// key the venue does not know fails there and not at the first order.
TEST_F(GateIoClients, RefusedCredentialsFailTheConstruction) {
  auto unknown = construct(Exchange::GateIoLinear, Environment::Mainnet, "other-key");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().display().find("Authentication"), std::string::npos);
  // The request did reach the fake and was refused there, unlike the second case below.
  EXPECT_EQ(fake_.refused(), 1);
  // A key with a line feed never becomes a header: nothing is sent.
  auto bad = construct(Exchange::GateIoLinear, Environment::Mainnet, "main\nkey");
  ASSERT_FALSE(bad);
  // Still the one request of the unknown key; the second attempt added none.
  EXPECT_EQ(fake_.total(), 1u);
  // Neither failure may leave an entry that a later client with good credentials would read.
  EXPECT_FALSE(cache_->get(kLinearKey));
}

// ---- Placement and amendment ---------------------------------------------------------------

TEST_F(GateIoClients, AMarketOrderIsSizedInWholeContracts) {
  auto linear = build(Exchange::GateIoLinear);
  // 25 DOGE at 10 per contract is 2.5, cut to 2 contracts. Rounding up would buy 30, more than was
  // asked for.
  auto placed = tk::run(linear->unified_create_order(order(kDoge, OrderType::market(), OrderSide::Buy, 25)));
  ASSERT_TRUE(placed) << placed.error().display();
  const auto sent = only("POST", "/api/v4/futures/usdt/orders");
  // A market order is written as price "0" with "ioc", and a buy has a positive size. The exact
  // text is compared, so an extra field or another order of the fields fails as well.
  EXPECT_EQ(sent.body, R"({"contract":"DOGE_USDT","price":"0","reduce_only":false,"settle":"usdt","size":2,"tif":"ioc"})");
  EXPECT_EQ(placed->exchange, Exchange::GateIoLinear);
  // The ids are those of the fake's reply: the request above carried no client id, yet the placed
  // order has one.
  EXPECT_EQ(placed->exchange_order_id.value, "15675394");
  EXPECT_EQ(placed->client_order_id.value, "t-my-custom-id");
  EXPECT_EQ(placed->orig.find("contract")->as_string(), "DOGE_USDT");
  // In the kept reply the venue's "status" is found under "order_status", and the next check makes
  // sure it is not there under both names.
  EXPECT_EQ(placed->orig.find("order_status")->as_string(), "finished");
  EXPECT_FALSE(placed->orig.find("status"));
  EXPECT_EQ(placed->orig.find("tif")->as_string(), "GTC");
  EXPECT_EQ(fake_.refused(), 0);
}

// 0.00015 BTC at 0.0001 per contract is 1.5, cut to 1, and the sell turns it into -1. Post-only
// becomes "poc" and the client id travels as "text".
TEST_F(GateIoClients, ALimitOrderCarriesItsPriceTermsAndClientId) {
  auto linear = build(Exchange::GateIoLinear);
  auto o = order(kBtcUsdt, OrderType::limit(), OrderSide::Sell, 0.00015, 27000.5);
  o.post_only = true;
  o.reduce_only = true;
  o.client_order_id = ent::ClientOrderId("t-abc");
  auto placed = tk::run(linear->unified_create_order(o));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(only("POST", "/api/v4/futures/usdt/orders").body,
            R"({"close":false,"contract":"BTC_USDT","price":"27000.5","reduce_only":true,"settle":"usdt","size":-1,)"
            R"("text":"t-abc","tif":"poc"})");
  EXPECT_EQ(placed->client_order_id.value, "t-abc");
}

// A stop order goes to a route of its own, with the order under "initial" and its condition under
// "trigger". A trigger above the market (Up) is rule 1 and one below (Down) is rule 2; swapping
// them would reverse the condition.
TEST_F(GateIoClients, StopOrdersArePriceTriggeredOrdersWithTheirRule) {
  auto linear = build(Exchange::GateIoLinear);
  auto stop = tk::run(linear->unified_create_order(
      order(kBtcUsdt, OrderType::stop_market(Direction::Down, 26000), OrderSide::Sell, 0.5)));
  ASSERT_TRUE(stop) << stop.error().display();
  // This id was given on the price-triggered route; it is not an id among the plain orders.
  EXPECT_EQ(stop->exchange_order_id.value, "1432329");
  auto limit = order(kBtcUsdt, OrderType::stop_limit(Direction::Up, 28000), OrderSide::Buy, 0.5, 28100);
  limit.reduce_only = true;
  ASSERT_TRUE(tk::run(linear->unified_create_order(limit)));

  auto sent = fake_.requests("POST", "/api/v4/futures/usdt/price_orders");
  // Both stops use the same route, so the requests are counted first and then read by position in
  // the order they were sent.
  ASSERT_EQ(sent.size(), 2u);
  // 0.5 BTC at 0.0001 per contract is 5000, negative for the sell. The stop-market order itself
  // has price "0", and 26000 appears in the trigger alone.
  EXPECT_EQ(sent[0].body, R"({"initial":{"contract":"BTC_USDT","price":"0","size":-5000,"tif":"ioc"},)"
                          R"("trigger":{"price":"26000","price_type":2,"rule":2,"strategy_type":0}})");
  EXPECT_EQ(sent[1].body, R"({"initial":{"contract":"BTC_USDT","price":"28100","reduce_only":true,"size":5000,"tif":"ioc"},)"
                          R"("trigger":{"price":"28000","price_type":2,"rule":1,"strategy_type":0}})");
  EXPECT_TRUE(fake_.requests("POST", "/api/v4/futures/usdt/orders").empty());  // never a plain order
  auto inverse = build(Exchange::GateIoInverse);
  ASSERT_TRUE(tk::run(inverse->unified_create_order(
      order(kBtcUsd, OrderType::stop_market(Direction::Up, 90000), OrderSide::Buy, 100))));
  // The inverse client takes its own route under btc, and 100 USD at one USD per contract stays
  // 100.
  EXPECT_EQ(body_of(only("POST", "/api/v4/futures/btc/price_orders")).find("initial")->find("size")->to_i64(), 100);
}

// The reply to an order is the record to look at when it is disputed, so the test holds each kind
// of placement to a known series of records, in number, order and opening words.
TEST_F(GateIoClients, TriggerOrdersAndBatchesLogTheirFullResponse) {
  tk::LogCapture logs;
  // The level is opened on the parent target, and the records are then picked by the client's full
  // target.
  qz_core::utils::log::set_target_level("qz_exchanges::gateio", qz_core::utils::log::Level::Debug);
  auto linear = build(Exchange::GateIoLinear);
  const std::string target = "qz_exchanges::gateio::linear::rest::client";
  // One kind of placement with the records it must leave. The calls are held as functions so that
  // they run inside the loop, after the log has been cleared, and not while the table is built.
  struct Case {
    const char* what;
    std::function<bool()> place;
    std::vector<std::string> heads;  // the heads of the client's DEBUG records, in order
  };
  const std::vector<Case> cases = {
      {"trigger order",
       [&] {
         // The trigger order also logs the body it sends, which gives it one record more than a
         // batch.
         return tk::run(linear->unified_create_order(
                            order(kBtcUsdt, OrderType::stop_market(Direction::Down, 26000), OrderSide::Sell, 0.5)))
             .has_value();
       },
       {"BODY : ", "Raw response from [place_order]: ", "Full response "}},
      {"plain order",
       [&] {
         // A plain order logs its raw response and stops there.
         return tk::run(linear->unified_create_order(order(kBtcUsdt, OrderType::limit(), OrderSide::Buy, 0.5, 27000)))
             .has_value();
       },
       {"Raw response from [place_order]: "}},
      {"batch",
       [&] {
         // A batch of one order is enough, since its records are written for the reply and not for
         // each element.
         return tk::run(linear->unified_batch_create_order({order(kDoge, OrderType::market(), OrderSide::Buy, 25)}))
             .has_value();
       },
       {"Raw response from [place_batch_order]: ", "Full response "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the records of the construction and of earlier rows, which would upset the count.
    logs.clear();
    ASSERT_TRUE(c.place());
    const auto lines = logs.messages(target, qz_core::utils::log::Level::Debug);
    // The sizes must match before the loop uses the same index on both lists; the lines are
    // printed to show which record is extra or missing.
    ASSERT_EQ(lines.size(), c.heads.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.heads[i])) << lines[i];
    // The full response is the raw one's reply.
    if (lines.size() >= 2 && c.heads.back() == "Full response ") {
      // Strips each record's head and compares the rest: "Raw response from [place_order]: X"
      // loses all up to and including "]: ", three characters, and "Full response X" loses its
      // head, so X must be the same in both.
      EXPECT_EQ(lines.back().substr(c.heads.back().size()),
                lines[lines.size() - 2].substr(lines[lines.size() - 2].find("]: ") + 3));
    }
  }
}

// The quantity is a number of USD contracts: 40.9 is cut to 40, and the sell makes it -40. The
// fraction is dropped towards zero, so a sell does not grow to -41.
TEST_F(GateIoClients, AnInverseOrderCountsUsdContracts) {
  auto inverse = build(Exchange::GateIoInverse);
  auto placed = tk::run(inverse->unified_create_order(order(kBtcUsd, OrderType::limit(), OrderSide::Sell, 40.9, 50000)));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(only("POST", "/api/v4/futures/btc/orders").body,
            R"({"contract":"BTC_USD","price":"50000","reduce_only":false,"settle":"btc","size":-40,"tif":"gtc"})");
  EXPECT_EQ(placed->exchange, Exchange::GateIoInverse);
}

TEST_F(GateIoClients, AnAmendmentSendsTheNewSignedSizeAndPrice) {
  // The fake answers for an order id after it has been told of it, so this comes before the
  // amendment.
  fake_.serve_order("usdt", "15675394");
  auto linear = build(Exchange::GateIoLinear);
  ent::ReplaceOrderRequest r;
  r.currency_pair = kDoge;
  // The venue has no field for the side: it is the sign of the size. The amendment therefore needs
  // the side again, and 30 DOGE at 10 per contract becomes -3.
  r.side = OrderSide::Sell;
  r.quantity = 30;
  r.price = 0.3;
  r.order_id = ent::ExchangeOrderId("15675394");
  auto amended = tk::run(linear->unified_replace_order(r));
  ASSERT_TRUE(amended) << amended.error().display();
  // The id is part of the path, and the body holds nothing but what changes.
  EXPECT_EQ(only("PUT", "/api/v4/futures/usdt/orders/15675394").body, R"({"price":"0.3","size":-3})");
  EXPECT_EQ(amended->exchange_order_id.value, "15675394");
}

// Every refusal is made before anything is sent, with its text (a contract the list lacks is
// looked for once in the list read again).
TEST_F(GateIoClients, OrdersTheVenueWouldMisreadAreRefusedWithTheirText) {
  // Both clients are built before the counts are taken, so that their own list downloads are not
  // mistaken for requests of the orders.
  auto linear = build(Exchange::GateIoLinear);
  auto inverse = build(Exchange::GateIoInverse);
  const auto sent_before = fake_.total();
  const auto lists_before = fake_.count("GET", "/api/v4/futures/usdt/contracts");
  // The client pointers are borrowed from the two unique pointers above, which outlive the table.
  struct Case {
    rc::UnifiedRestClient* client;
    ent::OrderRequest order;
    std::string text;
  };
  // The limits are compared in the caller's units and not in contracts: 5 DOGE is below one
  // contract of 10, 0.00005 BTC below one of 0.0001, and 0.5 USD below one of 1. Cut to whole
  // contracts, each would be an order of size 0. The stop order passes through the same check as
  // the plain ones.
  const Case cases[] = {
      {linear.get(), order(CurrencyPair("XYZ", "USDT"), OrderType::market(), OrderSide::Buy, 1),
       R"(This currency pair is invalid: CurrencyPair { base: "XYZ", quote: "USDT" })"},
      {linear.get(), order(kDoge, OrderType::market(), OrderSide::Buy, 5),
       "The quantity is invalid: 5.0, quantity must be greater: 10.0"},
      {linear.get(), order(kBtcUsdt, OrderType::market(), OrderSide::Buy, 200),
       "The quantity is invalid: 200.0, quantity must be at most: 100.0"},
      {linear.get(), order(kBtcUsdt, OrderType::stop_market(Direction::Up, 1), OrderSide::Buy, 0.00005),
       "The quantity is invalid: 5e-5, quantity must be greater: 0.0001"},
      {inverse.get(), order(kBtcUsd, OrderType::market(), OrderSide::Buy, 0.5),
       "The quantity is invalid: 0.5, quantity must be greater: 1.0"},
      {linear.get(), order(kDoge, OrderType::limit(), OrderSide::Buy, 20, std::nan("")), "The price is invalid: NaN"},
      {linear.get(), order(kDoge, OrderType(OrderType::Kind::BlockTrade), OrderSide::Buy, 20),
       "Gate.io futures do not offer BlockTrade orders"},
  };
  for (const auto& c : cases) {
    auto r = tk::run(c.client->unified_create_order(c.order));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), std::string(kCalling) + c.text);
  }
  // XYZ_USDT makes the client read the list once more in case it was listed lately; the other rows
  // concern known contracts and need no request.
  EXPECT_EQ(fake_.count("GET", "/api/v4/futures/usdt/contracts"), lists_before + 1);  // for XYZ_USDT
  // The total over all routes grew by that one list as well, so no order left the client.
  EXPECT_EQ(fake_.total(), sent_before + 1);
}

// ---- Cancellation and listings -------------------------------------------------------------

TEST_F(GateIoClients, CancelsGoByExchangeOrClientIdWithoutABody) {
  // The same route takes either kind of id in its last part, so the fake is told of both.
  fake_.serve_order("usdt", "15675394");
  fake_.serve_order("usdt", "t-abc");
  auto linear = build(Exchange::GateIoLinear);
  // No pair is given here: the path needs the id alone, and the contract is read from the reply.
  ent::CancelOrderRequest by_id{std::nullopt, ent::ExchangeOrderId("15675394"), std::nullopt};
  auto cancelled = tk::run(linear->unified_cancel_order(by_id));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->exchange_order_id.value, "15675394");
  EXPECT_EQ(cancelled->orig.find("finish_as")->as_string(), "cancelled");
  const auto sent = only("DELETE", "/api/v4/futures/usdt/orders/15675394");
  // The signature covers the request as it is sent, so an empty object in the body would be a
  // different request from an empty body.
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(sent.query, "");
  // With a pair given the request is no different; the client id simply takes the place of the
  // exchange's id in the path.
  ent::CancelOrderRequest by_text{kDoge, ent::ClientOrderId("t-abc"), std::nullopt};
  ASSERT_TRUE(tk::run(linear->unified_cancel_order(by_text)));
  EXPECT_EQ(only("DELETE", "/api/v4/futures/usdt/orders/t-abc").body, "");
}

// A cancellation is one request among the orders: an id Gate.io does not know there is its
// refusal, never asked again among the price-triggered orders, whose ids are another set (the
// same number may name another order there).
TEST_F(GateIoClients, ACancellationIsOneRequestAmongTheOrders) {
  // Both routes answer for the number 1: the orders with a 404 and the price-triggered orders with
  // a successful cancellation. A client that tried the second route would thus report success here
  // and be caught.
  fake_.serve("DELETE", "/api/v4/futures/usdt/orders/1", [](const tk::RecordedRequest&) {
    return tk::Reply::json(gateio_test::label_body("ORDER_NOT_FOUND", "Order not found"), 404);
  });
  fake_.serve("DELETE", "/api/v4/futures/usdt/price_orders/1", [](const tk::RecordedRequest&) {
    return tk::Reply::json(gateio_test::data_file("futures_usdt_cancel_price_order.recorded.json"));
  });
  auto linear = build(Exchange::GateIoLinear);
  auto unknown = tk::run(linear->unified_cancel_order({kDoge, ent::ExchangeOrderId("1"), std::nullopt}));
  ASSERT_FALSE(unknown);
  // The caller must get the venue's own refusal and not an unknown outcome: the venue said plainly
  // that nothing was cancelled.
  const auto* refusal = exchange_error_of(unknown.error());
  ASSERT_TRUE(refusal) << unknown.error().display();
  EXPECT_EQ(refusal->message, "ORDER_NOT_FOUND: Order not found");
  EXPECT_EQ(fake_.requests("DELETE", "/api/v4/futures/usdt/orders/1").size(), 1u);
  // Zero requests here matter more than the error text, as a cancellation sent to this route would
  // have taken effect on another order.
  EXPECT_TRUE(fake_.requests("DELETE", "/api/v4/futures/usdt/price_orders/1").empty());
}

// A cancellation reply naming a contract listed since the client was built converts with the
// list read again (and stored for the next client); a contract the venue still does not list, a
// list that cannot be read again or a reply that does not convert is an unknown outcome, the
// cancellation sent once.
TEST_F(GateIoClients, ACancellationOfAContractListedSinceTheBuildReadsTheListAgain) {
  fake_.serve_order("usdt", "7");
  auto linear = build(Exchange::GateIoLinear);
  ASSERT_TRUE(linear);
  const std::string path = "/api/v4/futures/usdt/orders/7";
  // The reply speaks of NEW_USDT while the request names no contract at all, so the client first
  // learns of it here.
  const std::string reply =
      R"({"id":7,"contract":"NEW_USDT","size":-3,"price":"1.5","status":"finished","finish_as":"cancelled"})";
  auto listed = *json::parse(gateio_test::usdt_contracts());
  // Copied out before the push: adding to the array may move its elements, which would leave a
  // reference to the first one dangling.
  auto added = listed.as_array().front();
  added["name"] = "NEW_USDT";
  listed.as_array().push_back(std::move(added));
  const std::string contracts = "/api/v4/futures/usdt/contracts";
  const auto lists = [&] { return fake_.requests("GET", contracts).size(); };
  // Taken after the build, so the construction's own download is left out of the count.
  const std::size_t before = lists();
  const ent::CancelOrderRequest request{std::nullopt, ent::ExchangeOrderId("7"), std::nullopt};

  fake_.script_body("DELETE", path, reply);
  // Without this script the fake would serve its usual list, which lacks NEW_USDT; the second row
  // of cases relies on exactly that.
  fake_.script_body("GET", contracts, json::serialize(listed));
  auto cancelled = tk::run(linear->unified_cancel_order(request));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->exchange_order_id.value, "7");
  // One extra read of the list is enough, and the cancellation converts with it.
  EXPECT_EQ(lists(), before + 1);
  const auto cached = cache_->get(kLinearKey);
  ASSERT_TRUE(cached);
  EXPECT_NE(cached->find("NEW_USDT"), std::string::npos);

  // One way in which a cancellation that the venue answered with 200 cannot be converted; a row
  // without a list leaves the fake's usual one in place.
  struct Case {
    std::string name;
    std::string reply;
    std::optional<tk::Reply> list;
    std::string said;
  };
  // The last row names DOGE_USDT, which the client knows, so it fails for the missing size and not
  // for the contract.
  const Case cases[] = {
      {"still unlisted", reply, std::nullopt, "naming the contract NEW_USDT, which the venue does not list"},
      {"the list down", reply, tk::Reply::json(gateio_test::label_body("SERVER_ERROR", "down"), 500),
       "naming the contract NEW_USDT, which the instrument list lacks and could not be read again ("},
      {"no size", R"({"id":7,"contract":"DOGE_USDT","status":"finished","finish_as":"cancelled"})", std::nullopt,
       "with a reply that does not convert (The Gate.io order 7 has no size)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The part above stored a map with NEW_USDT. The next client would use it, since it covers the
    // whole usual list, and the reply would convert.
    cache_ = qz_core::cache::make_text_cache(100);  // a client whose list lacks the contract
    auto fresh = build(Exchange::GateIoLinear);
    ASSERT_TRUE(fresh);
    fake_.script_body("DELETE", path, c.reply);
    // Scripted after the build: the construction reads the same route and would otherwise take
    // this reply itself.
    if (c.list) fake_.script("GET", contracts, *c.list);
    const std::size_t sent = fake_.requests("DELETE", path).size();
    auto unknown = tk::run(fresh->unified_cancel_order(request));
    ASSERT_FALSE(unknown);
    // The venue accepted the request, so the order may well be gone. A plain failure would tell
    // the caller that it is still open.
    EXPECT_TRUE(unknown.error().outcome_unknown()) << unknown.error().display();
    EXPECT_NE(unknown.error().display().find("unknown outcome of cancel_order: the venue answered 200 " + c.said),
              std::string::npos)
        << unknown.error().display();
    // Not knowing the outcome is no reason to send the cancellation again.
    EXPECT_EQ(fake_.requests("DELETE", path).size(), sent + 1);
  }
}

// The placement's reply naming a contract the list lacks (not the one asked for: the venue's word
// is what counts): the list is read again and the reply converts with it; a contract the venue
// still does not list, or a list that cannot be read again, is an unknown outcome, never a plain
// failure: the order went out, once.
TEST_F(GateIoClients, APlacementReplyNamingAContractTheListLacksReadsTheListAgainOrIsAnUnknownOutcome) {
  const std::string path = "/api/v4/futures/usdt/orders";
  const std::string contracts = "/api/v4/futures/usdt/contracts";
  // The order asks for DOGE_USDT and the reply names NEW_USDT, so the contract cannot be taken
  // from the request.
  const std::string reply = R"({"id":15675394,"contract":"NEW_USDT","size":2,"price":"0","tif":"ioc",)"
                            R"("status":"finished","finish_as":"filled","text":"t-1"})";
  auto listed = *json::parse(gateio_test::usdt_contracts());
  auto added = listed.as_array().front();
  added["name"] = "NEW_USDT";
  listed.as_array().push_back(std::move(added));
  // 25 DOGE is a valid order on a listed contract; nothing before the reply can refuse it.
  const auto placing = order(kDoge, OrderType::market(), OrderSide::Buy, 25);
  // One state of the list at the moment the reply is converted, with the error it leads to.
  struct Case {
    std::string name;
    std::optional<tk::Reply> list;
    std::string said;  // empty: placed
  };
  const Case cases[] = {
      {"listed since", tk::Reply::json(json::serialize(listed)), ""},
      {"still unlisted", std::nullopt, "naming the contract NEW_USDT, which the venue does not list"},
      {"the list down", tk::Reply::json(gateio_test::label_body("SERVER_ERROR", "down"), 500),
       "naming the contract NEW_USDT, which the instrument list lacks and could not be read again ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache_ = qz_core::cache::make_text_cache(100);  // a client whose list lacks the contract
    auto linear = build(Exchange::GateIoLinear);
    ASSERT_TRUE(linear);
    fake_.script_body("POST", path, reply);
    // After the build for the same reason as in the test above: the construction must get the
    // usual list.
    if (c.list) fake_.script("GET", contracts, *c.list);
    const std::size_t sent = fake_.requests("POST", path).size();
    const std::size_t lists_before = fake_.requests("GET", contracts).size();
    auto placed = tk::run(linear->unified_create_order(placing));
    // Checked for each row before the outcomes part ways, because a second POST would be a second
    // order.
    EXPECT_EQ(fake_.requests("POST", path).size(), sent + 1);
    if (c.said.empty()) {
      ASSERT_TRUE(placed) << placed.error().display();
      // Here the reply converts, so both ids and the contract are those the venue sent.
      EXPECT_EQ(placed->exchange_order_id.value, "15675394");
      EXPECT_EQ(placed->client_order_id.value, "t-1");
      EXPECT_EQ(placed->orig.find("contract")->as_string(), "NEW_USDT");
      EXPECT_EQ(fake_.requests("GET", contracts).size(), lists_before + 1);  // read again, once
      continue;
    }
    ASSERT_FALSE(placed);
    // The caller has to look the order up before placing it again, and this flag is what tells it
    // so.
    EXPECT_TRUE(placed.error().outcome_unknown()) << placed.error().display();
    EXPECT_NE(placed.error().display().find("unknown outcome of place_order: the venue answered 200 " + c.said),
              std::string::npos)
        << placed.error().display();
  }
}

TEST_F(GateIoClients, CancelAllSendsItsParametersInTheQueryAndFailsOnAnErrorStatus) {
  auto linear = build(Exchange::GateIoLinear);
  // The "side" parameter is passed on and "limit" is dropped, while the client adds the contract
  // and the settle currency; the query has its names in alphabetical order.
  ent::CancelAllOrdersRequest all{kDoge, ent::Params{{"side", "bid"}, {"limit", "5"}}};
  ASSERT_TRUE(tk::run(linear->unified_cancel_all_orders(all)));
  const auto sent = only("DELETE", "/api/v4/futures/usdt/orders");
  EXPECT_EQ(sent.query, "contract=DOGE_USDT&settle=usdt&side=bid");
  EXPECT_EQ(sent.body, "");

  // A proxy's error page is no success, although nobody reads the reply.
  fake_.script("DELETE", "/api/v4/futures/usdt/orders",
               tk::Reply{.status = 502, .headers = {{"content-type", "text/html"}}, .body = "<html>Bad Gateway</html>"});
  // The status decides here: the page is not JSON, and a client that ignored the body could take
  // the call for done while the orders stay open.
  EXPECT_FALSE(tk::run(linear->unified_cancel_all_orders(all)));
  fake_.script_label("DELETE", "/api/v4/futures/usdt/orders", "INVALID_PARAM_VALUE");
  auto refused = tk::run(linear->unified_cancel_all_orders(all));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(exchange_error_of(refused.error()));
  // The label decides the kind of the error, so callers can tell a bad parameter from, say, a lack
  // of funds.
  EXPECT_EQ(exchange_error_of(refused.error())->error_type.kind, Kind::UnviableParameter);
}

TEST_F(GateIoClients, OpenOrdersAreListedPerContract) {
  auto linear = build(Exchange::GateIoLinear);
  // The venue lists open orders by contract, so a call without a pair is refused with a text of
  // its own.
  auto none = tk::run(linear->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), std::string(kCalling) + "Symbol is required!");

  // "limit" and "offset" go out, "foo" does not, and "status=open" is added by the client.
  auto open = tk::run(linear->unified_get_open_orders(
      kBtcUsdt, ent::Params{{"limit", "100"}, {"offset", "0"}, {"foo", "x"}}));
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_EQ(only("GET", "/api/v4/futures/usdt/orders").query, "contract=BTC_USDT&limit=100&offset=0&status=open");
  ASSERT_EQ(open->size(), 1u);
  const auto& o = open->front();
  EXPECT_EQ(o.exchange_order_id.value, "15675394");
  EXPECT_EQ(o.symbol, "BTC_USDT");
  EXPECT_EQ(o.side, OrderSide::Buy);
  EXPECT_EQ(o.order_type, OrderType::limit());
  EXPECT_EQ(o.price, 3765);
  // Compared with a tolerance, since 0.0001 has no exact binary form and the product may be off in
  // the last digit.
  EXPECT_DOUBLE_EQ(o.quantity, 0.6024);  // 6024 contracts of 0.0001 BTC

  // The BTC-settled client names its contract only; a row it cannot convert is left out.
  auto inverse = build(Exchange::GateIoInverse);
  // The inverse reply gets two rows: the documented one for BTC_USDT, which the BTC-settled list
  // lacks, and a copy of it named BTC_USD.
  auto row = *json::parse(gateio_test::data_file("futures_usdt_open_orders.docexample.json"));
  auto second = row.as_array().front();
  second["contract"] = "BTC_USD";  // the documented row, as the BTC-settled list names it
  row.push_back(second);
  fake_.script("GET", "/api/v4/futures/btc/orders", tk::Reply::json(json::serialize(row)));
  tk::LogCapture logs;
  auto btc = tk::run(inverse->unified_get_open_orders(kBtcUsd, std::nullopt));
  ASSERT_TRUE(btc) << btc.error().display();
  EXPECT_EQ(only("GET", "/api/v4/futures/btc/orders").query, "contract=BTC_USD&status=open");
  // The row for BTC_USDT is skipped and logged; the one beside it still reaches the caller.
  ASSERT_EQ(btc->size(), 1u);
  // The same 6024 contracts that were 0.6024 BTC above are 6024 here, at one USD each.
  EXPECT_EQ(btc->front().quantity, 6024);
  EXPECT_TRUE(logs.contains("is left out"));
}

TEST_F(GateIoClients, QueryValuesAreEncodedAndSignedAsSent) {
  auto linear = build(Exchange::GateIoLinear);
  // Left as it is, this value would end last_id at 5 and add a second "status" to the query;
  // encoded, it stays one value.
  ASSERT_TRUE(tk::run(linear->unified_get_open_orders(kBtcUsdt, ent::Params{{"last_id", "5&status=finished"}})));
  EXPECT_EQ(only("GET", "/api/v4/futures/usdt/orders").query, "contract=BTC_USDT&last_id=5%26status%3Dfinished&status=open");
  // The signature was accepted, so it was made over the encoded query, the same text that was
  // sent.
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(GateIoClients, PositionsConvertContractsWithTheMultiplier) {
  auto linear = build(Exchange::GateIoLinear);
  // DOGE is asked for, yet the query is empty and the position that comes back is in BTC: the pair
  // neither reaches the venue nor filters the reply.
  auto positions = tk::run(linear->unified_get_open_positions(kDoge, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().display();
  EXPECT_EQ(only("GET", "/api/v4/futures/usdt/positions").query, "");
  ASSERT_EQ(positions->size(), 1u);
  const auto& p = positions->front();
  EXPECT_EQ(p.symbol, kBtcUsdt);
  // The venue's negative size is split in two: the quantity is its absolute value, 9440 times
  // 0.0001, and the sign becomes the short side checked next.
  EXPECT_DOUBLE_EQ(p.quantity, 0.944);  // -9440 contracts of 0.0001 BTC
  EXPECT_EQ(p.position_side, ent::PositionSide::OneWayShort);
  EXPECT_EQ(p.entry_price, 3779.55);
  // The value is the converted quantity times the entry price, not the number of contracts times
  // it.
  EXPECT_DOUBLE_EQ(p.value, 0.944 * 3779.55);
  EXPECT_EQ(p.unrealized_pnl, -0.000507486844);
  EXPECT_EQ(p.cumulative_realized_pnl, 0.045543982432);
  EXPECT_EQ(p.initial_margin, 4.431548146258);
  EXPECT_EQ(p.exchange, Exchange::GateIoLinear);
}

TEST_F(GateIoClients, BalancesComeFromEachMarketsAccount) {
  auto linear = build(Exchange::GateIoLinear);
  // The list of coins is no filter: BTC is asked for and all three balances of the reply come
  // back.
  auto cross = tk::run(linear->unified_get_wallet_balance(std::vector<std::string>{"BTC"}, std::nullopt));
  ASSERT_TRUE(cross) << cross.error().display();
  // The linear client's balance is the cross-margin account, which is asked on the spot host; the
  // fixture looks at the futures host unless told otherwise.
  EXPECT_EQ(only("GET", "/api/v4/margin/cross/accounts", Host::Spot).query, "");
  ASSERT_EQ(cross->size(), 3u);
  EXPECT_EQ(cross->at(2).coin, "USDT");
  EXPECT_EQ(cross->at(2).available_balance, 0.00000062023);
  EXPECT_EQ(cross->at(2).initial_margin, 1025.0524665088);
  EXPECT_EQ(cross->at(2).margin_balance, 3381470.892007440383);
  EXPECT_EQ(cross->at(2).maintenance_margin, 205.01049330176);
  // The balance is marked as spot although a futures client returned it, in line with the account
  // it was read from.
  EXPECT_EQ(cross->at(2).exchange, Exchange::GateIoSpot);

  auto inverse = build(Exchange::GateIoInverse);
  auto futures = tk::run(inverse->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(futures) << futures.error().display();
  // The inverse client reads its futures account instead, on the futures host and with nothing in
  // the query.
  EXPECT_EQ(only("GET", "/api/v4/futures/btc/accounts").query, "");
  ASSERT_EQ(futures->size(), 1u);
  EXPECT_EQ(futures->front().coin, "BTC");
  EXPECT_EQ(futures->front().wallet_balance, 9707.803567115145);
  // The figures agree with one another: 9707.803567115145 in the wallet less 38.712189181 of
  // margin leaves 9669.091377934145.
  EXPECT_EQ(futures->front().available_balance, 9669.091377934145);
  EXPECT_EQ(futures->front().initial_margin, 38.712189181);
  EXPECT_EQ(futures->front().exchange, Exchange::GateIoInverse);
}

// ---- Market data ---------------------------------------------------------------------------

TEST_F(GateIoClients, TheOrderBookCountsBaseUnitsAndSecondsOfTheVenue) {
  auto linear = build(Exchange::GateIoLinear);
  // The caller's limit of 5 does not reach the venue: the query below has 100, along with the
  // request for the book's id.
  auto book = tk::run(linear->unified_order_book_snapshot(kBtcUsdt, ent::Params{{"limit", "5"}}));
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(only("GET", "/api/v4/futures/usdt/order_book").query, "contract=BTC_USDT&limit=100&with_id=true");
  ASSERT_EQ(book->asks.size(), 2u);
  EXPECT_EQ(book->asks[0].price, 1.52);
  EXPECT_DOUBLE_EQ(book->asks[0].quantity, 0.01);  // 100 contracts of 0.0001 BTC
  EXPECT_EQ(book->bids[1].price, 1.16);
  // Compared to the millisecond, so a conversion that kept whole seconds would lose the 121 at the
  // end and fail.
  EXPECT_EQ(book->timestamp, *qz_core::utils::time::get_datetime_from_millis(1623898993121));
  auto unknown = tk::run(linear->unified_order_book_snapshot(CurrencyPair("BTC", "XYZ"), std::nullopt));
  ASSERT_FALSE(unknown);
  // The pair is looked up before anything is asked of the venue, as its multiplier is needed to
  // convert the sizes; this text writes the pair with a slash.
  EXPECT_EQ(unknown.error().display(), std::string(kCalling) + "cannot find symbol info for symbol: BTC/XYZ");
}

TEST_F(GateIoClients, FundingRatesReadTheContract) {
  auto linear = build(Exchange::GateIoLinear);
  // The rate is read from the record of the one contract, named in the path, and not from the list
  // or a route for funding.
  auto ada = tk::run(linear->unified_funding_rate(CurrencyPair("ADA", "USDT")));
  ASSERT_TRUE(ada) << ada.error().display();
  EXPECT_EQ(only("GET", "/api/v4/futures/usdt/contracts/ADA_USDT").query, "");
  // The sign is kept: a negative rate means that shorts pay longs.
  EXPECT_EQ(ada->funding_rate, -0.000165);
  EXPECT_EQ(ada->mark_price, 0.2329);
  EXPECT_EQ(ada->index_price, 0.23292);
  EXPECT_EQ(ada->next_funding_time, *qz_core::utils::time::get_datetime_from_millis(1780300800000));
  // The inverse client offers this call too, and its result must carry its own pair and exchange.
  auto inverse = build(Exchange::GateIoInverse);
  auto btc = tk::run(inverse->unified_funding_rate(kBtcUsd));
  ASSERT_TRUE(btc) << btc.error().display();
  EXPECT_EQ(btc->funding_rate, 0.0001);
  EXPECT_EQ(btc->mark_price, 89029.86);
  EXPECT_EQ(btc->symbol, kBtcUsd);
  EXPECT_EQ(btc->exchange, Exchange::GateIoInverse);
}

// ---- Batches -------------------------------------------------------------------------------

TEST_F(GateIoClients, ABatchIsOnePostOfPlainOrders) {
  auto linear = build(Exchange::GateIoLinear);
  auto first = order(kDoge, OrderType::market(), OrderSide::Buy, 25);
  auto second = order(CurrencyPair("ADA", "USDT"), OrderType::limit(), OrderSide::Sell, 30, 0.25);
  // Set on the second order alone, so a mix-up of the two orders would show in the body and in the
  // result.
  second.client_order_id = ent::ClientOrderId("t-two");
  auto placed = tk::run(linear->unified_batch_create_order({first, second}));
  ASSERT_TRUE(placed) << placed.error().display();
  // The body is a bare array with one element for each order, in the caller's order.
  const auto body = body_of(only("POST", "/api/v4/futures/usdt/batch_orders"));
  ASSERT_EQ(body.size(), 2u);
  // An element looks like the body of a single order: 30 ADA gives size -3, and a limit order that
  // is not post-only has "gtc".
  EXPECT_EQ(json::serialize(body.as_array()[1]),
            R"({"contract":"ADA_USDT","price":"0.25","reduce_only":false,"settle":"usdt","size":-3,"text":"t-two","tif":"gtc"})");
  ASSERT_EQ(placed->size(), 2u);
  EXPECT_EQ(placed->at(1).client_order_id.value, "t-two");
  EXPECT_EQ(placed->at(1).orig.find("contract")->as_string(), "ADA_USDT");

  // A stop order cannot travel in a batch: refused before anything is sent.
  auto stop = order(kDoge, OrderType::stop_market(Direction::Down, 0.1), OrderSide::Sell, 20);
  // A valid order comes first here, so the check has to cover the whole batch before sending: one
  // stop order refuses them all, and the valid one is not placed on its own.
  auto refused = tk::run(linear->unified_batch_create_order({first, stop}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            std::string(kCalling) +
                "Gate.io takes a StopMarket order for DOGE_USDT as a price-triggered order only, never in a batch: "
                "place it on its own");
  // Still the one request of the first batch.
  EXPECT_EQ(fake_.requests("POST", "/api/v4/futures/usdt/batch_orders").size(), 1u);
}

TEST_F(GateIoClients, ABatchReplyIsReadElementByElement) {
  auto linear = build(Exchange::GateIoLinear);
  auto first = order(kDoge, OrderType::market(), OrderSide::Buy, 25);
  // The refused element of the reply has no "text", so this id can reach the result only from the
  // request.
  first.client_order_id = ent::ClientOrderId("t-one");
  auto second = order(kDoge, OrderType::market(), OrderSide::Sell, 25);
  // One refused element, one placed order on a contract listed after the client was built, and
  // one element that is no order at all.
  fake_.script("POST", "/api/v4/futures/usdt/batch_orders",
               tk::Reply::json(R"([{"succeeded":false,"label":"INSUFFICIENT_AVAILABLE","detail":"balance not enough"},)"
                               R"({"succeeded":true,"id":"777","contract":"NEW_USDT","size":-2,"text":"t-two"},)"
                               R"("garbage"])"));
  tk::LogCapture logs;
  // The reply is matched to the orders by position: the first is refused, the second placed, and
  // the third is not an object at all.
  auto placed = tk::run(linear->unified_batch_create_order({first, second, second}));
  // The call as a whole succeeds, since an error for the batch would hide that one of its orders
  // was placed.
  ASSERT_TRUE(placed) << placed.error().display();
  ASSERT_EQ(placed->size(), 3u);
  // An empty exchange id is how the result shows an order without a confirmed placement; the
  // reason is kept in its "message".
  EXPECT_EQ(placed->at(0).exchange_order_id.value, "");
  EXPECT_EQ(placed->at(0).client_order_id.value, "t-one");
  EXPECT_EQ(placed->at(0).orig.find("message")->as_string(), "INSUFFICIENT_AVAILABLE: balance not enough");
  // The contract is not in the client's list, yet the ids are kept: the order exists at the venue,
  // and without its id the caller could not cancel it.
  EXPECT_EQ(placed->at(1).exchange_order_id.value, "777");
  EXPECT_EQ(placed->at(1).client_order_id.value, "t-two");
  // An element that does not read still takes its place, so the results stay in line with the
  // orders.
  EXPECT_EQ(placed->at(2).exchange_order_id.value, "");
  EXPECT_TRUE(logs.contains("was rejected: code 0, INSUFFICIENT_AVAILABLE: balance not enough"));
  // Logged apart from a refusal, because here the order is live.
  EXPECT_TRUE(logs.contains("was placed but does not convert"));
}

// ---- Error labels --------------------------------------------------------------------------

TEST_F(GateIoClients, RefusalsCarryTheKindOfTheirLabel) {
  fake_.serve_order("usdt", "15675394");
  auto linear = build(Exchange::GateIoLinear);
  // Replaces one reply of the served order, so the request is sent as usual and then refused by
  // its label.
  fake_.script_label("DELETE", "/api/v4/futures/usdt/orders/15675394", "ORDER_FINISHED");
  auto cancelled = tk::run(linear->unified_cancel_order({std::nullopt, ent::ExchangeOrderId("15675394"), std::nullopt}));
  ASSERT_FALSE(cancelled);
  const auto* e = exchange_error_of(cancelled.error());
  ASSERT_TRUE(e);
  // The label decides the kind: a finished order is an invalid order to the caller, and the
  // message still names the label.
  EXPECT_EQ(e->error_type.kind, Kind::InvalidOrder);
  EXPECT_EQ(e->message, "ORDER_FINISHED: refused by the fake");

  fake_.script_label("POST", "/api/v4/futures/usdt/orders", "INSUFFICIENT_AVAILABLE");
  auto placed = tk::run(linear->unified_create_order(order(kDoge, OrderType::market(), OrderSide::Buy, 25)));
  ASSERT_FALSE(placed);
  // The mapping holds for placements as well, where a lack of funds has a kind of its own.
  EXPECT_EQ(exchange_error_of(placed.error())->error_type.kind, Kind::InsufficientFunds);

  // An error page that is not Gate.io's record is an error all the same.
  fake_.script("POST", "/api/v4/futures/usdt/orders",
               tk::Reply{.status = 500, .headers = {{"content-type", "text/html"}}, .body = "<html>oops</html>"});
  // The page has no label to read, so the status of 500 has to be enough to fail the call.
  EXPECT_FALSE(tk::run(linear->unified_create_order(order(kDoge, OrderType::market(), OrderSide::Buy, 25))));
}

// ---- What the BTC-settled client does not offer --------------------------------------------

TEST_F(GateIoClients, TheInverseClientRefusesWhatItDoesNotOfferWithoutSending) {
  auto inverse = build(Exchange::GateIoInverse);
  // Counted after the build, so that its list download is not taken for a request of the calls
  // below.
  const auto sent_before = fake_.total();
  // A generic lambda, as each call has its own result type. A call that succeeds gives "success",
  // which matches none of the texts.
  auto text = [](const auto& r) { return r ? std::string("success") : r.error().display(); };
  // Only the pair is set: the refusal comes before the rest of the request would matter.
  ent::ReplaceOrderRequest replace;
  replace.currency_pair = kBtcUsd;
  EXPECT_EQ(text(tk::run(inverse->unified_replace_order(replace))),
            std::string(kCalling) + "GateIoInverse does not support replace_order");
  EXPECT_EQ(text(tk::run(inverse->unified_cancel_all_orders({kBtcUsd, std::nullopt}))),
            std::string(kCalling) + "not yet implemented");
  EXPECT_EQ(text(tk::run(inverse->unified_get_open_positions(std::nullopt, std::nullopt))),
            std::string(kCalling) + "gate_io_inverse API does not support get open positions yet!");
  EXPECT_EQ(text(tk::run(inverse->unified_order_book_snapshot(kBtcUsd, std::nullopt))),
            std::string(kCalling) + "GateIoInverse does not support get_order_book_snapshot");
  // The batch calls get empty lists. Their texts speak of the operation and not of the missing
  // orders, so the operation is refused first.
  EXPECT_EQ(text(tk::run(inverse->unified_batch_create_order({}))),
            std::string(kCalling) + "GateIoInverse has yet to implement place_batch_order");
  EXPECT_EQ(text(tk::run(inverse->unified_batch_cancel_order({}))),
            std::string(kCalling) + "GateIoInverse has yet to implement cancel_batch_order");
  EXPECT_EQ(text(tk::run(inverse->unified_batch_replace_order({}))),
            std::string(kCalling) + "GateIoInverse has yet to implement replace_batch_order");
  EXPECT_EQ(text(tk::run(inverse->unified_get_spot_margin_info({}))),
            std::string(kCalling) + "GateIoInverse has yet to implement get_spot_margin_info");
  auto linear = build(Exchange::GateIoLinear);
  // The linear client places batches but does not cancel them, and it must say so under its own
  // name.
  EXPECT_EQ(text(tk::run(linear->unified_batch_cancel_order({}))),
            std::string(kCalling) + "GateIoLinear has yet to implement cancel_batch_order");
  // Not one of the refused calls reached the fake, on either client.
  EXPECT_EQ(fake_.total(), sent_before + 1);  // the linear client's contract list
}

}  // namespace
