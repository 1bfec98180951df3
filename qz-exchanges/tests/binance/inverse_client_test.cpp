// The Binance COIN-M futures client, built through the factory, against the fake venue.
#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"
#include "qz-exchanges/src/binance/inverse/records.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/binance/fake_binance.hpp"

namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
using binance_test::FakeBinance;
using binance_test::has_param;
using binance_test::param;
using binance_test::param_names;
using Names = std::vector<std::string>;

// Stands before the error texts of the unified calls below. The Demo refusal at construction is
// compared without it.
constexpr const char* kRest = "An error occurred while calling the exchange's rest API: ";
// The text holds the client id, the environment and the host, so two markets that share the
// test-network host still get separate cache entries.
constexpr const char* kTestnetKey = "binance-inverse_contract-rest_testnet_testnet.binancefuture.com_symbol_info";

// An order for BTC/USD (the perpetual BTCUSD_PERP), `contracts` in size.
ent::OrderRequest coin_order(ent::OrderType type, ent::OrderSide side, double contracts, double price) {
  auto o = binance_test::order(type, side, contracts, price);
  // Replaces the pair set by the shared helper. The client turns BTC/USD into BTCUSD_PERP when it
  // sends the order.
  o.currency_pair = ent::CurrencyPair("BTC", "USD");
  return o;
}

// Both markets are installed because the end of the test builds a USD-M client on the same cache
// and must not be given the COIN-M entry.
TEST(BinanceInverseClient, BuildsFromADownloadThenFromTheCache) {
  FakeBinance fake("the-key", "the-secret");
  fake.install_coinm();
  fake.install_usdm();
  auto cache = qz_core::cache::make_text_cache(100);
  auto client = binance_test::build_client(ent::Exchange::BinanceInverse, cache, ent::Environment::Testnet);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->exchange(), ent::Exchange::BinanceInverse);
  EXPECT_EQ(client->client_id(), "binance-inverse_contract");
  EXPECT_EQ(tk::run(client->base_url()), "testnet.binancefuture.com");
  auto info = fake.requests("GET", "/dapi/v1/exchangeInfo");
  // Building asks for the symbols exactly once, with an empty query and no API-key header.
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].query, "");
  EXPECT_FALSE(info[0].has_header("x-mbx-apikey"));
  auto text = cache->get(kTestnetKey);
  ASSERT_TRUE(text);
  // The cache holds the record's own serialized form with snake_case keys, not the raw reply, and
  // that text must parse back as the same record type.
  EXPECT_NE(text->find("\"contract_size\":100"), std::string::npos);
  EXPECT_TRUE(json::from_str<qz_exchanges::binance::inverse::records::SymbolInfoResult>(*text));

  // Contracts are counted in contracts: the order-size bounds are the lot bounds; the contract
  // size is the quanto multiplier. A pair is asked by its plain text.
  auto all = tk::run(client->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all) << all.error().display();
  // Without a pair the map is keyed by contract symbol, so the delivery contract and the
  // perpetual, both BTC/USD, stay apart.
  EXPECT_EQ(all->size(), 2u);
  const auto& perp = all->at("BTCUSD_PERP");
  EXPECT_EQ(perp.symbol, ent::CurrencyPair("BTC", "USD"));
  EXPECT_EQ(perp.exchange, ent::Exchange::BinanceInverse);
  EXPECT_EQ(perp.quanto_multiplier, 100.0);
  // The bounds stay 1 and 100000 contracts. Scaled by the contract size of 100 they would read 100
  // and 10000000.
  EXPECT_EQ(perp.min_amount, 1.0);
  EXPECT_EQ(perp.max_amount, 100000.0);
  EXPECT_EQ(perp.price_precision, 1);
  auto one = tk::run(client->unified_symbol_info(ent::CurrencyPair("BTC", "USD"), std::nullopt));
  ASSERT_TRUE(one) << one.error().display();
  ASSERT_EQ(one->size(), 1u);
  // Asked by pair, the single entry is keyed "BTCUSD", without the "_PERP" suffix seen in the full
  // list, so a caller can't use one key for both forms.
  EXPECT_EQ(one->begin()->first, "BTCUSD");
  auto missing = tk::run(client->unified_symbol_info(ent::CurrencyPair("ETH", "USD"), std::nullopt));
  // A pair that is not listed is an error, not an empty map.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), std::string(kRest) + "Unable to find symbol info for ETHUSD");

  // A second COIN-M build reads the cache; USD-M on the same test-network host has its own key.
  fake.server().clear_requests();
  ASSERT_TRUE(binance_test::build_client(ent::Exchange::BinanceInverse, cache, ent::Environment::Testnet));
  // The recorded requests were cleared just before this build, so an empty list means the symbols
  // came from the cache.
  EXPECT_TRUE(fake.server().requests().empty());
  ASSERT_TRUE(binance_test::build_client(ent::Exchange::BinanceLinear, cache, ent::Environment::Testnet));
  // The USD-M build has to miss the cache and download from its own path. With a shared key it
  // would have been handed COIN-M records.
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/exchangeInfo").size(), 1u);
  EXPECT_TRUE(fake.requests("GET", "/dapi/v1/exchangeInfo").empty());
}

TEST(BinanceInverseClient, ConstructionFailures) {
  FakeBinance fake("the-key", "the-secret");
  // A filter kind the COIN-M reply does not have fails the reply; nothing is cached.
  fake.serve_public("GET", "/dapi/v1/exchangeInfo", binance_test::edited("coinm/exchangeInfo.json", [](json::Value& v) {
                      // The filter is added to the first contract only: one entry that can't be
                      // read is enough to fail the whole reply.
                      v["symbols"].as_array()[0]["filters"].push_back(
                          *json::parse(R"({"filterType":"MIN_NOTIONAL","notional":"5"})"));
                    }));
  auto cache = qz_core::cache::make_text_cache(10);
  auto r = rest_test::construct_client(
      ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BinanceInverse, ent::Environment::Mainnet, "k", "s"),
      cache);
  ASSERT_FALSE(r);
  // The message is matched in two parts, so it must carry both the client's own prefix and the
  // name of the filter kind that failed.
  EXPECT_NE(r.error().display().find("Unable to parse symbol info: "), std::string::npos);
  EXPECT_NE(r.error().display().find("MIN_NOTIONAL"), std::string::npos);
  // This client is built for Mainnet, so the Mainnet key is looked up. An entry here would let a
  // later build start from a reply that failed to parse.
  EXPECT_FALSE(cache->get("binance-inverse_contract-rest_mainnet_dapi.binance.com_symbol_info"));

  auto demo = rest_test::construct_client(
      ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BinanceInverse, ent::Environment::Demo, "k", "s"),
      cache);
  ASSERT_FALSE(demo);
  EXPECT_EQ(demo.error().display(), "not implemented: Demo environment is not supported on Binance");
}

// The tests below use the fixture's client, its fake venue and sent(), whose value they compare
// before and after a call to show that nothing went out.
class InverseClient : public binance_test::ClientFixture<ent::Exchange::BinanceInverse> {};

TEST_F(InverseClient, PlacesOrdersInContracts) {
  // A post-only limit order: GTX, the perpetual's symbol, the size as given.
  auto o = coin_order(ent::OrderType::limit(), ent::OrderSide::Buy, 2, 9000.5);
  // The order sets no time in force, yet GTX is expected below: post_only alone decides it. The
  // hedge_mode flag leaves no trace in the request.
  o.post_only = true;
  o.hedge_mode = true;
  o.client_order_id = ent::ClientOrderId("c-1");
  // Of these extras only newOrderRespType gets through. The positionSide and the caller's
  // timestamp are absent from the logged parameters, and the timestamp sent later is added by the
  // client.
  o.extra_params = ent::Params{{"newOrderRespType", "RESULT"}, {"positionSide", "LONG"}, {"timestamp", "1"}};
  // The capture has to exist before the call whose log lines it checks.
  tk::LogCapture logs;
  auto placed = tk::run(client->unified_create_order(o));
  ASSERT_TRUE(placed) << placed.error().display();
  // The placement is shown before its time stamp and signature are added.
  EXPECT_EQ(logs.messages("qz_exchanges::binance::inverse::rest::client", qz_core::utils::log::Level::Info),
            std::vector<std::string>{R"(Create order for {"newClientOrderId": "c-1", "newOrderRespType": "RESULT", )"
                                     R"("price": "9000.5", "quantity": "2", "side": "BUY", "symbol": "BTCUSD_PERP", )"
                                     R"("timeInForce": "GTX", "type": "LIMIT"})"});
  EXPECT_EQ(placed->exchange, ent::Exchange::BinanceInverse);
  EXPECT_EQ(placed->client_order_id.value, "c-1");
  // All 22 fields of the venue's record are kept in orig, so a value that no conversion reads,
  // such as "pair", still reaches the caller.
  EXPECT_EQ(placed->orig.size(), 22u);
  EXPECT_EQ(placed->orig.find("pair")->as_string(), "BTCUSD");
  auto sent_order = fake.last("POST", "/dapi/v1/order");
  // The names are compared as a list, so their order counts too: the parameters sorted by name,
  // then the signature last, since it is computed over those before it.
  EXPECT_EQ(param_names(sent_order), (Names{"newClientOrderId", "newOrderRespType", "price", "quantity", "side",
                                            "symbol", "timeInForce", "timestamp", "type", "signature"}));
  EXPECT_EQ(param(sent_order, "symbol"), "BTCUSD_PERP");
  EXPECT_EQ(param(sent_order, "timeInForce"), "GTX");
  EXPECT_EQ(param(sent_order, "quantity"), "2");
  EXPECT_EQ(param(sent_order, "price"), "9000.5");

  // A market order: no price, no time in force, no book request (nothing is valued).
  auto m = coin_order(ent::OrderType::market(), ent::OrderSide::Sell, 3, 9000);
  m.reduce_only = true;
  auto market = tk::run(client->unified_create_order(m));
  ASSERT_TRUE(market) << market.error().display();
  sent_order = fake.last("POST", "/dapi/v1/order");
  // The price of 9000 given above is left out without an error, while reduce_only becomes the
  // reduceOnly parameter.
  EXPECT_EQ(param_names(sent_order),
            (Names{"quantity", "reduceOnly", "side", "symbol", "timestamp", "type", "signature"}));
  EXPECT_TRUE(fake.requests("GET", "/dapi/v1/depth").empty());

  // Refusals send nothing: a size outside the lot bounds (the message names LOT_SIZE), an
  // unknown pair, a size that is not a number.
  const auto before = sent("POST", "/dapi/v1/order");
  struct Refusal {
    ent::OrderRequest order;
    std::string error;
  };
  auto eth = coin_order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 100);
  eth.currency_pair = ent::CurrencyPair("ETH", "USD");
  // The size 0.5 lies below the minimum of 1.0 and 200000 above the maximum of 100000. NaN needs a
  // case of its own: comparisons such as "less than the minimum" are false for it, so a check
  // built only on those would let it pass.
  const Refusal refusals[] = {
      {coin_order(ent::OrderType::limit(), ent::OrderSide::Buy, 0.5, 9000),
       "The order cont value is invalid: 0.5, order cont value must be within: 1.0, and: 100000.0"},
      {coin_order(ent::OrderType::market(), ent::OrderSide::Buy, 200000, 0),
       "The order cont value is invalid: 200000.0, order cont value must be within: 1.0, and: 100000.0"},
      {coin_order(ent::OrderType::limit(), ent::OrderSide::Buy, std::nan(""), 9000),
       "The order cont value is invalid: NaN, order cont value must be within: 1.0, and: 100000.0"},
      {eth, "This currency pair is invalid: CurrencyPair { base: \"ETH\", quote: \"USD\" }"},
  };
  for (const auto& r : refusals) {
    auto refused = tk::run(client->unified_create_order(r.order));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), std::string(kRest) + r.error);
  }
  EXPECT_EQ(sent("POST", "/dapi/v1/order"), before);

  // The venue's refusal reaches the caller mapped.
  fake.fail_next("POST", "/dapi/v1/order", -1111, "Precision is over the maximum defined for this asset.");
  // A size of 1 passes the client's own checks, so the request goes out and meets the failure
  // armed above. Code -1111 comes back as the InvalidOrder type with the venue's message and code
  // kept.
  auto venue = tk::run(client->unified_create_order(coin_order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 9000)));
  ASSERT_FALSE(venue);
  EXPECT_EQ(venue.error().display(),
            std::string(kRest) + "Type: InvalidOrder Message: Precision is over the maximum defined for this asset. Code Some(-1111)");
}

TEST_F(InverseClient, CancelsListsAndModifies) {
  ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USD"), ent::ClientOrderId("myOrder1"), std::nullopt};
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->client_order_id.value, "myOrder1");
  // Read as a string: the average price of a cancellation keeps the venue's text "0.0" and is not
  // turned into a number.
  EXPECT_EQ(cancelled->orig.find("average_price")->as_string(), "0.0");
  auto sent_cancel = fake.last("DELETE", "/dapi/v1/order");
  // The client order id travels as origClientOrderId, and no orderId goes with it.
  EXPECT_EQ(param_names(sent_cancel), (Names{"origClientOrderId", "symbol", "timestamp", "signature"}));
  EXPECT_EQ(param(sent_cancel, "symbol"), "BTCUSD_PERP");
  // An exchange order id does not make up for a missing pair, because the request needs a symbol.
  auto no_pair = tk::run(client->unified_cancel_order({std::nullopt, ent::ExchangeOrderId("1"), std::nullopt}));
  ASSERT_FALSE(no_pair);
  EXPECT_EQ(no_pair.error().display(), std::string(kRest) + "Symbol is required!");

  // The venue confirms with {"code":200,...}: a success; another code is an error.
  ASSERT_TRUE(tk::run(client->unified_cancel_all_orders({ent::CurrencyPair("BTC", "USD"), std::nullopt})));
  // The pair is sent as the perpetual's symbol, so a delivery contract of the same pair is not
  // named.
  EXPECT_EQ(param(fake.last("DELETE", "/dapi/v1/allOpenOrders"), "symbol"), "BTCUSD_PERP");
  fake.fail_next("DELETE", "/dapi/v1/allOpenOrders", -1121, "Invalid symbol.");
  EXPECT_FALSE(tk::run(client->unified_cancel_all_orders({ent::CurrencyPair("BTC", "USD"), std::nullopt})));

  // Open orders: the extra parameters filter them ("limit" 1 to 1000, its text as given).
  auto open = tk::run(client->unified_get_open_orders(
      ent::CurrencyPair("BTC", "USD"), ent::Params{{"limit", "+7"}, {"orderLinkId", "x"}, {"symbol", "ETHUSD"}}));
  ASSERT_TRUE(open) << open.error().display();
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].exchange_order_id.value, "1917641");
  EXPECT_EQ((*open)[0].price, 9000);  // the average price is 0: the order's price
  auto sent_open = fake.last("GET", "/dapi/v1/openOrders");
  // The unknown extra orderLinkId is passed on here, unlike the positionSide that a placement
  // drops.
  EXPECT_EQ(param_names(sent_open), (Names{"limit", "orderLinkId", "symbol", "timestamp", "signature"}));
  // "+7" is accepted as a number from 1 to 1000, yet the caller's text is sent and not a rewritten
  // "7".
  EXPECT_EQ(param(sent_open, "limit"), "+7");
  // The pair argument wins over the "symbol" given among the extra parameters.
  EXPECT_EQ(param(sent_open, "symbol"), "BTCUSD_PERP");
  const auto before = sent("GET", "/dapi/v1/openOrders");
  // The values 0 and 1001 sit just outside the inclusive range. "abc" already fails when it is
  // parsed and so gets another message. The check applies without a pair as well.
  for (auto [limit, error] : {std::pair{"0", "Invalid limit request params input, only 1 to 1000 are valid!"},
                              std::pair{"1001", "Invalid limit request params input, only 1 to 1000 are valid!"},
                              std::pair{"abc", "Unable to parse limit value: \"abc\", error: invalid digit found in string"}}) {
    auto refused = tk::run(client->unified_get_open_orders(std::nullopt, ent::Params{{"limit", limit}}));
    ASSERT_FALSE(refused) << limit;
    EXPECT_EQ(refused.error().display(), std::string(kRest) + error);
  }
  EXPECT_EQ(sent("GET", "/dapi/v1/openOrders"), before);

  ent::ReplaceOrderRequest replace;
  replace.currency_pair = ent::CurrencyPair("BTC", "USD");
  replace.side = ent::OrderSide::Sell;
  replace.quantity = 4;
  replace.price = 9100;
  replace.order_type = ent::OrderType::market();
  replace.order_id = ent::ExchangeOrderId("22542179");
  replace.client_order_id = ent::ClientOrderId("testOrder");
  auto replaced = tk::run(client->unified_replace_order(replace));
  ASSERT_TRUE(replaced) << replaced.error().display();
  // The record of a modification writes 21 fields, one fewer than the 22 of a placement.
  EXPECT_EQ(replaced->orig.size(), 21u);
  EXPECT_EQ(replaced->client_order_id.value, "testOrder");
  // The client order id wins over the order id; the price goes whatever the order type.
  auto sent_replace = fake.last("PUT", "/dapi/v1/order");
  EXPECT_EQ(param_names(sent_replace),
            (Names{"origClientOrderId", "price", "quantity", "side", "symbol", "timestamp", "signature"}));
  EXPECT_EQ(param(sent_replace, "price"), "9100");
}

TEST_F(InverseClient, PositionsBalancesAndFunding) {
  // By pair and margin asset; the recorded rows of a contract the client does not list are left
  // out with a WARN naming them, the others kept.
  tk::LogCapture logs;
  auto positions = tk::run(client->unified_get_open_positions(ent::CurrencyPair("BTC", "USD"),
                                                              ent::Params{{"margin_asset", "BTC"}}));
  ASSERT_TRUE(positions) << positions.error().display();
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ((*positions)[0].symbol, ent::CurrencyPair("BTC", "USD"));
  EXPECT_EQ((*positions)[0].position_side, ent::PositionSide::HedgeLong);
  EXPECT_EQ((*positions)[0].leverage, 125);
  EXPECT_EQ((*positions)[0].exchange, ent::Exchange::BinanceInverse);
  // A row is skipped when its symbol is missing from the client's list. The warning is the only
  // sign of that, as the call itself still succeeds.
  EXPECT_TRUE(logs.contains("Skipping the position row of BTCUSD_201225: Symbol BTCUSD_201225 not found"));
  auto sent_positions = fake.last("GET", "/dapi/v1/positionRisk");
  EXPECT_EQ(param_names(sent_positions), (Names{"margin_asset", "pair", "timestamp", "signature"}));
  // Positions are asked by the pair text "BTCUSD", where orders use the contract symbol
  // "BTCUSD_PERP".
  EXPECT_EQ(param(sent_positions, "pair"), "BTCUSD");

  // A pair alone does not narrow the query; a pair with parameters but no margin asset is
  // refused before sending.
  ASSERT_TRUE(tk::run(client->unified_get_open_positions(ent::CurrencyPair("BTC", "USD"), std::nullopt)));
  EXPECT_EQ(param_names(fake.last("GET", "/dapi/v1/positionRisk")), (Names{"timestamp", "signature"}));
  const auto before = sent("GET", "/dapi/v1/positionRisk");
  // Empty parameters are not the same as none: std::nullopt, just above, asks for all positions,
  // while an empty Params is refused for lack of a margin asset.
  auto refused = tk::run(client->unified_get_open_positions(ent::CurrencyPair("BTC", "USD"), ent::Params{}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            std::string(kRest) + "The positions of BTC/USD are asked by margin asset: the extra parameter "
                                 "\"margin_asset\" is missing");
  EXPECT_EQ(sent("GET", "/dapi/v1/positionRisk"), before);

  auto balances = tk::run(client->unified_get_wallet_balance(std::vector<std::string>{"ETH"}, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().display();
  ASSERT_EQ(balances->size(), 1u);
  // The coin filter "ETH" does not narrow anything: the BTC balance comes back, and the query
  // below holds no asset.
  EXPECT_EQ((*balances)[0].coin, "BTC");
  EXPECT_EQ((*balances)[0].wallet_balance, 0.00241969);
  EXPECT_EQ(param_names(fake.last("GET", "/dapi/v1/account")), (Names{"timestamp", "signature"}));

  // Funding: the perpetual's row, unsigned.
  auto funding = tk::run(client->unified_funding_rate(ent::CurrencyPair("BTC", "USD")));
  ASSERT_TRUE(funding) << funding.error().display();
  EXPECT_EQ(funding->funding_rate, 0.00071003);
  EXPECT_EQ(funding->mark_price, 11029.69574559);
  EXPECT_EQ(funding->next_funding_time, qz_core::utils::time::get_datetime_from_millis(1596096000000));
  EXPECT_EQ(fake.last("GET", "/dapi/v1/premiumIndex").query, "symbol=BTCUSD_PERP");
  // An empty reply, or one whose only row is another contract's (a delivery contract's, with
  // empty rates), is an error.
  for (std::string reply : {std::string("[]"), binance_test::edited("coinm/premiumIndex.json", [](json::Value& v) {
                              // Keeps only the second recorded row, the delivery contract's.
                              json::Array rows{v.as_array()[1]};
                              v = json::Value(std::move(rows));
                            })}) {
    // Armed on each pass, before the call that is to read it.
    fake.reply_next("GET", "/dapi/v1/premiumIndex", 200, reply);
    auto none = tk::run(client->unified_funding_rate(ent::CurrencyPair("BTC", "USD")));
    ASSERT_FALSE(none) << reply;
    // A reply with a foreign row ends in the same error as an empty one, so the row must be picked
    // by its symbol and not simply taken as the first.
    EXPECT_EQ(none.error().display(), std::string(kRest) + "The venue gave no funding rate for BTCUSD_PERP");
  }

  // What this market does not offer is refused without a request.
  auto book = tk::run(client->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USD"), std::nullopt));
  ASSERT_FALSE(book);
  // The two refusals differ in wording: "does not support" for the order book, "has yet to
  // implement" for the margin information. The full texts are compared to keep them apart.
  EXPECT_EQ(book.error().display(), std::string(kRest) + "BinanceInverse does not support get_order_book_snapshot");
  EXPECT_EQ(tk::run(client->unified_get_spot_margin_info({"BTC"})).error().display(),
            std::string(kRest) + "BinanceInverse has yet to implement get_spot_margin_info");
  EXPECT_TRUE(fake.requests("GET", "/dapi/v1/depth").empty());
}

TEST_F(InverseClient, BatchesReadEachElement) {
  tk::LogCapture logs;
  auto first = coin_order(ent::OrderType::limit(), ent::OrderSide::Buy, 2, 1.5);
  first.client_order_id = ent::ClientOrderId("ok-1");
  auto second = coin_order(ent::OrderType::limit(), ent::OrderSide::Sell, 1, 9500);
  second.client_order_id = ent::ClientOrderId("reject-2");
  auto placed = tk::run(client->unified_batch_create_order({first, second}));
  // The call succeeds although the venue rejects one element, so a caller has to look at each
  // result and not only at the call.
  ASSERT_TRUE(placed) << placed.error().display();
  ASSERT_EQ(placed->size(), 2u);
  EXPECT_FALSE((*placed)[0].exchange_order_id.value.empty());
  // An empty exchange order id marks the rejected element. The venue's error object holds only a
  // code and a message, so the client order id checked next has to come from the request.
  EXPECT_TRUE((*placed)[1].exchange_order_id.value.empty());
  EXPECT_EQ((*placed)[1].client_order_id.value, "reject-2");
  EXPECT_EQ(json::serialize((*placed)[1].orig), R"({"code":-2022,"msg":"ReduceOnly Order is rejected."})");
  EXPECT_TRUE(logs.contains("was rejected: code -2022"));
  auto sent_batch = fake.last("POST", "/dapi/v1/batchOrders");
  // The whole list travels as one JSON text in a single parameter, with one timestamp and one
  // signature for the request.
  EXPECT_EQ(param_names(sent_batch), (Names{"batchOrders", "timestamp", "signature"}));
  auto objects = json::parse(param(sent_batch, "batchOrders"));
  ASSERT_TRUE(objects);
  // Numbers are written as texts and the keys stand in name order. The time stamp and signature
  // belong to the request, so no element carries them.
  EXPECT_EQ(json::serialize(objects->as_array()[0]),
            R"({"newClientOrderId":"ok-1","price":"1.5","quantity":"2","side":"BUY","symbol":"BTCUSD_PERP",)"
            R"("timeInForce":"GTC","type":"LIMIT"})");
  // One refused order refuses the batch before anything is sent.
  const auto before = sent("POST", "/dapi/v1/batchOrders");
  // A size of 0.1 is below the minimum of 1 contract. The valid first order is held back with it.
  auto too_small = coin_order(ent::OrderType::limit(), ent::OrderSide::Buy, 0.1, 9000);
  EXPECT_FALSE(tk::run(client->unified_batch_create_order({first, too_small})));
  EXPECT_EQ(sent("POST", "/dapi/v1/batchOrders"), before);

  // Cancellation by client ids; an empty list and a list of two kinds are refused.
  qz_core::utils::log::set_target_level("qz_exchanges::binance", qz_core::utils::log::Level::Debug);
  ent::CancelOrderRequest a{ent::CurrencyPair("BTC", "USD"), ent::ClientOrderId("abc"), std::nullopt};
  auto cancelled = tk::run(client->unified_batch_cancel_order({a}));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  // The ids are sorted by kind into two lists, and here only the one for client order ids is
  // filled.
  EXPECT_TRUE(logs.contains(R"(order_req_arr_clientorderid: ["abc"], order_req_arr_orderid: [])"));
  ASSERT_EQ(cancelled->size(), 1u);
  EXPECT_EQ((*cancelled)[0].client_order_id.value, "abc");
  auto sent_cancel = fake.last("DELETE", "/dapi/v1/batchOrders");
  EXPECT_EQ(param_names(sent_cancel), (Names{"origClientOrderIdList", "symbol", "timestamp", "signature"}));
  EXPECT_EQ(param(sent_cancel, "symbol"), "BTCUSD_PERP");
  // Checked on the raw query, because the JSON list must be percent-encoded: [ as %5B, the quote
  // as %22 and ] as %5D.
  EXPECT_NE(sent_cancel.query.find("origClientOrderIdList=%5B%22abc%22%5D"), std::string::npos);
  auto empty = tk::run(client->unified_batch_cancel_order({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), std::string(kRest) + "A batch cancel needs at least one order");
  ent::CancelOrderRequest b{ent::CurrencyPair("BTC", "USD"), ent::ExchangeOrderId("12"), std::nullopt};
  EXPECT_FALSE(tk::run(client->unified_batch_cancel_order({a, b})));
  // Still the one DELETE of the accepted batch: neither the empty list nor the mixed one reached
  // the venue.
  EXPECT_EQ(sent("DELETE", "/dapi/v1/batchOrders"), 1u);

  // No side is set here, and the request below still carries "BUY": the default side is sent, so a
  // caller replacing a sell order has to set it.
  ent::ReplaceOrderRequest r;
  r.currency_pair = ent::CurrencyPair("BTC", "USD");
  r.quantity = 3;
  r.price = 9010;
  r.order_id = ent::ExchangeOrderId("22542179");
  auto replaced = tk::run(client->unified_batch_replace_order({r}));
  ASSERT_TRUE(replaced) << replaced.error().display();
  ASSERT_EQ(replaced->size(), 1u);
  EXPECT_EQ((*replaced)[0].exchange_order_id.value, "22542179");
  auto modify = json::parse(param(fake.last("PUT", "/dapi/v1/batchOrders"), "batchOrders"));
  ASSERT_TRUE(modify);
  // With no client order id given, the exchange order id is sent, as text and not as a number.
  EXPECT_EQ(json::serialize(*modify),
            R"([{"orderId":"22542179","price":"9010","quantity":"3","side":"BUY","symbol":"BTCUSD_PERP"}])");
}

}  // namespace
