// The Bybit option client, built through the factory, against the fake Bybit.
#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit_markets.hpp"

namespace bybit_option_client_test {

namespace tk = qz_core::testkit;
using namespace bybit_test;

// Same shape as other cache keys: API name, host, then "symbol_info". It must match what the
// client builder writes, or the cache check in the first test finds nothing.
constexpr const char* kCacheKey = "bybit-option_v5-rest_api.bybit.com_symbol_info";
// 2025-06-30 08:00 UTC and 2026-06-26 08:00 UTC, the expiries of the recorded instruments.
constexpr const char* kJun30 = "1751270400000";
// Used for the ETH put in the batch test; it appears in that option's symbol as 26JUN26.
constexpr const char* kJun26 = "1782460800000";

// Key and secret must equal those the fixture gives its fake venue, which recomputes each
// signature from them and answers 10004 on a mismatch.
ent::ExchangeCredentials creds() {
  return ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BybitOption, ent::Environment::Mainnet, "op-key",
                                                        "op-secret");
}

// The BTC 100000 call of 30 June 2025.
ent::Params btc_call(ent::Params more = {}) {
  // insert leaves a key that is already present alone, so a value passed in `more` wins over the
  // default for that key.
  more.insert({{"option_delivery_date", kJun30}, {"option_price", "100000"}, {"option_type", "Call"}});
  return more;
}

// Gives each test a fake venue, an empty cache and a client built against them. The instrument
// list is the one route served from the start; a test adds the others it needs before calling the
// client.
class Option : public ::testing::Test {
 protected:
  void SetUp() override {
    // This route has to exist before the client is built, because building with an empty cache
    // downloads the instrument list.
    fake.serve_file("GET", "/v5/market/instruments-info", "option_instruments.json");
    client = build_client(creds(), cache);
    ASSERT_TRUE(client);
    // Drops the download made while building, so that request counts and indexes in the tests
    // start from zero.
    fake.server().clear_requests();
  }
  // Runs after each test, so a request with a wrong key, signature or receive window fails the
  // test even where the body never looks at the reply.
  void TearDown() override { EXPECT_EQ(fake.bad_signatures(), 0); }

  ent::OrderRequest order(double qty, ent::OrderType type = ent::OrderType::limit()) const {
    ent::OrderRequest o;
    o.currency_pair = ent::CurrencyPair("BTC", "USDT");
    o.side = ent::OrderSide::Buy;
    o.order_type = type;
    o.quantity = qty;
    // The price is set for market orders too, which lets the tests see that the client leaves it
    // out of what it sends.
    o.price = 1250.5;
    o.extra_params = btc_call();
    return o;
  }

  // Members are destroyed in reverse order: the client goes first, then the cache, and the fake
  // server last, so the client never outlives the server it talks to.
  FakeBybit fake{"op-key", "op-secret"};
  qz_core::cache::SharedTextCache cache = qz_core::cache::make_text_cache(100);
  std::unique_ptr<rc::UnifiedRestClient> client;
};

TEST_F(Option, BuiltFromADownloadThenFromTheCache) {
  EXPECT_EQ(client->exchange(), ent::Exchange::BybitOption);
  EXPECT_EQ(client->client_id(), "bybit-option_v5");
  // The client from SetUp has filled the cache by now; without this entry the next build would
  // download again.
  ASSERT_TRUE(cache->get(kCacheKey));
  auto second = build_client(creds(), cache);
  ASSERT_TRUE(second);
  // No request since SetUp cleared the record: the second client took its instruments from the
  // shared cache.
  EXPECT_TRUE(fake.server().requests().empty());
  // The quote "X" is arbitrary. Expiry, strike and type from the parameters pick the option, and
  // the result is keyed by the venue's symbol.
  auto one = tk::run(second->unified_symbol_info(ent::CurrencyPair("BTC", "X"), btc_call()));
  ASSERT_TRUE(one) << error_text(one);
  ASSERT_EQ(one->count("BTC-30JUN25-100000-C"), 1u);
  EXPECT_EQ(one->at("BTC-30JUN25-100000-C").option_info->price, 100000);
  // Without parameters the expiry, strike and type are blank but their hyphens stay, so BTC
  // becomes "BTC---", which matches no instrument.
  EXPECT_EQ(error_text(tk::run(second->unified_symbol_info(ent::CurrencyPair("BTC", "USDT"), std::nullopt))),
            kCallPrefix + "Unable to find symbol info for BTC---");
  // Leaving out the pair returns the whole list, here the two recorded instruments.
  EXPECT_EQ(tk::run(second->unified_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
}

TEST_F(Option, PlacesAmendsAndCancels) {
  serve_create_echo(fake);
  fake.serve_file("POST", "/v5/order/amend", "order_amend.json");
  fake.serve_file("POST", "/v5/order/cancel", "order_cancel.json");
  fake.serve_file("POST", "/v5/order/cancel-all", "order_cancel_all.json");

  // The quantity is cut down to the 0.01 step, not rounded to the nearest: 1.239 is sent as 1.23,
  // where rounding would give 1.24 and buy more than was asked.
  auto o = order(1.239);
  o.client_order_id = ent::ClientOrderId("op-1");
  o.post_only = true;
  // In hedge mode a buy goes out with positionIdx "1"; the batch test shows "0" when the mode is
  // off.
  o.hedge_mode = true;
  // Extras are converted by key: mmp becomes a JSON boolean, triggerDirection a number, and
  // takeProfit a plain decimal string, so "1e3" turns into "1000". Referer passes through as text.
  o.extra_params = btc_call({{"mmp", "true"}, {"takeProfit", "1e3"}, {"triggerDirection", "2"}, {"Referer", "b"}});
  auto placed = tk::run(client->unified_create_order(o));
  ASSERT_TRUE(placed) << error_text(placed);
  EXPECT_EQ(placed->exchange, ent::Exchange::BybitOption);
  // The body is compared as exact text, with its keys in byte order, which puts the capital R of
  // Referer first. The option's own parameters are sent along with the symbol made from them.
  EXPECT_EQ(fake.requests("POST", "/v5/order/create")[0].body,
            R"({"Referer":"b","category":"option","mmp":true,"option_delivery_date":"1751270400000",)"
            R"("option_price":"100000","option_type":"Call","orderLinkId":"op-1","orderType":"Limit",)"
            R"("positionIdx":"1","price":"1250.5","qty":"1.23","reduceOnly":false,"side":"Buy",)"
            R"("symbol":"BTC-30JUN25-100000-C","takeProfit":"1000","timeInForce":"PostOnly","triggerDirection":2})");

  auto market = order(5, ent::OrderType::market());
  // A market order goes out as IOC even when the caller asks for FOK.
  market.time_in_force = ent::TimeInForce::FOK;
  ASSERT_TRUE(tk::run(client->unified_create_order(market)));
  auto body = json::parse(fake.requests("POST", "/v5/order/create")[1].body).value();
  EXPECT_EQ(body_text(body, "timeInForce"), "IOC");
  EXPECT_EQ(body.find("price"), nullptr);

  ent::ReplaceOrderRequest amend;
  amend.currency_pair = ent::CurrencyPair("BTC", "USDT");
  amend.quantity = 2.5;
  // Zero is a value here, not a sign for "unset": the amendment carries "price":"0".
  amend.price = 0;
  amend.order_id = ent::ExchangeOrderId("1321003749386327552");
  // An amendment passes on settleCoin but drops mmp and the option parameters, which serve just to
  // form the symbol.
  amend.extra_params = btc_call({{"settleCoin", "USDC"}, {"mmp", "true"}});
  ASSERT_TRUE(tk::run(client->unified_replace_order(amend)));
  EXPECT_EQ(fake.requests("POST", "/v5/order/amend")[0].body,
            R"({"category":"option","orderId":"1321003749386327552","price":"0","qty":"2.5","settleCoin":"USDC",)"
            R"("symbol":"BTC-30JUN25-100000-C"})");

  // By the client id the recorded reply names.
  ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USDT"), ent::ClientOrderId("spot-test-postonly"),
                                 btc_call({{"x", "y"}})};
  // The type of the id selects the field: a client id is sent as orderLinkId, an exchange id as
  // orderId. The unknown extra "x" is not forwarded.
  ASSERT_TRUE(tk::run(client->unified_cancel_order(cancel)));
  EXPECT_EQ(fake.requests("POST", "/v5/order/cancel")[0].body,
            R"({"category":"option","orderLinkId":"spot-test-postonly","symbol":"BTC-30JUN25-100000-C"})");
  // No option is named, so the symbol has empty parts, "ETH---", and baseCoin is forwarded beside
  // it.
  ASSERT_TRUE(tk::run(client->unified_cancel_all_orders({ent::CurrencyPair("ETH", "USDT"), ent::Params{{"baseCoin", "ETH"}}})));
  EXPECT_EQ(fake.requests("POST", "/v5/order/cancel-all")[0].body, R"({"baseCoin":"ETH","category":"option","symbol":"ETH---"})");
}

TEST_F(Option, RefusedOrdersSendNothing) {
  auto unknown = order(1);
  // With no parameters the symbol is "BTC---". The error shows what follows its first hyphen as
  // the quote, "--", and not the caller's USDT.
  unknown.extra_params.reset();
  auto bad_date = order(1);
  bad_date.extra_params = btc_call({{"option_delivery_date", "30JUN25"}});
  (*bad_date.extra_params)["option_delivery_date"] = "30JUN25";
  // Below the instrument's minimum of 0.01, so it is refused with the allowed range instead of
  // being cut to zero.
  auto small = order(0.001);
  auto bad_direction = order(1);
  bad_direction.extra_params = btc_call({{"triggerDirection", "3"}});
  // The boolean is case-sensitive: "true" is accepted in the placement test, "TRUE" is not.
  auto bad_mmp = order(1);
  bad_mmp.extra_params = btc_call({{"mmp", "TRUE"}});
  struct Case {
    ent::OrderRequest order;
    const char* error;
  } cases[] = {
      {unknown, "This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"--\" }"},
      {bad_date, "Invalid option_delivery_date value: \"30JUN25\", expected milliseconds since the epoch"},
      {small, "The quantity is invalid: 0.001, quantity must be within: 0.01, and: 1500.0"},
      {bad_direction, "Unable to parse triggerDirection value: 3, error: \"value must be 1 or 2\""},
      {bad_mmp, "Unable to parse mmp value: \"TRUE\", error: ParseBoolError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text(tk::run(client->unified_create_order(c.order))), kCallPrefix + c.error);
  }
  ent::ReplaceOrderRequest amend;
  amend.currency_pair = ent::CurrencyPair("BTC", "USDT");
  amend.quantity = 1;
  // An amendment that names no option reports the caller's own pair, so the quote reads "USDT"
  // here where a placement shows "--".
  EXPECT_EQ(error_text(tk::run(client->unified_replace_order(amend))),
            kCallPrefix + "This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"USDT\" }");
  // Empty braces leave out the currency pair, and the check for it comes before anything is sent.
  EXPECT_EQ(error_text(tk::run(client->unified_cancel_order({}))), kCallPrefix + "Symbol is required!");
  // Nothing is sent but one read of the instrument list, for the option it lacks ("BTC---").
  const auto sent = fake.server().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method + " " + sent[0].path, "GET /v5/market/instruments-info");
}

TEST_F(Option, OpenOrdersFollowEveryCursor) {
  // The first page is served for an empty cursor and the second for "option-orders-2". Any other
  // cursor gets a 404, so the client has to repeat the venue's value exactly.
  fake.serve_pages("/v5/order/realtime", {{"", "option_orders_page1.json"}, {"option-orders-2", "option_orders_page2.json"}});
  // The limit is checked as a number but sent as the caller wrote it, so "05" appears unchanged in
  // both queries.
  auto orders = tk::run(client->unified_get_open_orders(std::nullopt, ent::Params{{"limit", "05"}, {"openOnly", "0"}}));
  ASSERT_TRUE(orders) << error_text(orders);
  ASSERT_EQ(orders->size(), 3u);
  EXPECT_EQ((*orders)[0].symbol, "BTC-30JUN25-100000-C");
  EXPECT_EQ((*orders)[0].exchange, ent::Exchange::BybitOption);
  EXPECT_EQ((*orders)[2].exchange_order_id.value, "open-order-3");
  auto pages = fake.requests("GET", "/v5/order/realtime");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].query, "category=option&limit=05&openOnly=0");
  // The second request repeats the filters of the first and adds the cursor in its sorted place,
  // between category and limit.
  EXPECT_EQ(pages[1].query, "category=option&cursor=option-orders-2&limit=05&openOnly=0");

  // Parsing comes before the range check: 300 doesn't fit the integer type and gives an overflow
  // error, while 0 parses and then fails the range of 1 to 50.
  struct Case {
    ent::Params extra;
    const char* error;
  } cases[] = {
      {{{"limit", "0"}}, "Invalid limit request params input, must within 1 to 50!"},
      {{{"limit", "300"}}, "Unable to parse limit value: \"300\", error: ParseIntError { kind: PosOverflow }"},
      {{{"limit", "abc"}}, "Unable to parse limit value: \"abc\", error: ParseIntError { kind: InvalidDigit }"},
      {{{"openOnly", "3"}}, "Invalid openOnly request params input, only 0,1,2 are valid!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text(tk::run(client->unified_get_open_orders(std::nullopt, c.extra))), kCallPrefix + c.error);
  }
  // Still the two pages read above: none of the refused listings reached the venue.
  EXPECT_EQ(fake.requests("GET", "/v5/order/realtime").size(), 2u);
}

TEST_F(Option, PositionsAndBalance) {
  fake.serve_file("GET", "/v5/position/list", "option_positions.json");
  fake.serve_file("GET", "/v5/account/wallet-balance", "wallet_balance.json");
  // The caller's category "linear" is overridden by "option", so an option client can't be steered
  // to another market. The cursor passes through, and the option parameters appear just as the
  // symbol.
  auto positions = tk::run(client->unified_get_open_positions(ent::CurrencyPair("BTC", "USDT"), btc_call({{"cursor", "c"}, {"category", "linear"}})));
  ASSERT_TRUE(positions) << error_text(positions);
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ((*positions)[0].exchange, ent::Exchange::BybitOption);
  EXPECT_EQ((*positions)[0].quantity, 1.5);
  EXPECT_EQ(fake.requests("GET", "/v5/position/list")[0].query, "category=option&cursor=c&symbol=BTC-30JUN25-100000-C");

  // The account_type parameter goes out as accountType, and the coins are joined by a comma that
  // is not percent-encoded.
  auto balance = tk::run(client->unified_get_wallet_balance(std::vector<std::string>{"BTC", "ETH"},
                                                            ent::Params{{"account_type", "UNIFIED"}}));
  ASSERT_TRUE(balance) << error_text(balance);
  EXPECT_EQ((*balance)[0].exchange, ent::Exchange::BybitOption);
  EXPECT_EQ(fake.requests("GET", "/v5/account/wallet-balance")[0].query, "accountType=UNIFIED&coin=BTC,ETH");
  // Account types are matched with regard to case, so "unified" is refused.
  EXPECT_EQ(error_text(tk::run(client->unified_get_wallet_balance(std::nullopt, ent::Params{{"account_type", "unified"}}))),
            kCallPrefix + "Invalid account type, only UNIFIED or CONTRACT are valid!");
}

// The symbol a position hands back (the coin, and the option's parameters as its quote) names
// that option in a listing; parameters name it whatever the quote; a symbol and parameters that
// name no option are refused, nothing sent (never "BTC---").
TEST_F(Option, AListingNamesTheOptionOfAPositionsSymbolAndRefusesASymbolNamingNone) {
  fake.serve_file("GET", "/v5/position/list", "option_positions.json");
  fake.serve_pages("/v5/order/realtime", {{"", "option_orders_page1.json"}, {"option-orders-2", "option_orders_page2.json"}});
  const std::string refused = "This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: ";
  // A case with an empty `sent` expects a refusal. Then `quote` holds the end of the error text,
  // closing brace included, which is added to the common start in `refused`.
  struct Case {
    const char* name;
    ent::CurrencyPair pair;
    std::optional<ent::Params> extra;
    std::string sent;  // the symbol asked for; empty: refused (the error names the quote)
    std::string quote = {};
  } cases[] = {
      {"a position's symbol", ent::CurrencyPair("BTC", "30JUN25-100000-C"), std::nullopt, "BTC-30JUN25-100000-C"},
      {"parameters", ent::CurrencyPair("BTC", "USDT"), btc_call(), "BTC-30JUN25-100000-C"},
      {"parameters over the quote", ent::CurrencyPair("BTC", "30JUN25-90000-P"), btc_call(), "BTC-30JUN25-100000-C"},
      {"no option", ent::CurrencyPair("BTC", "USDT"), std::nullopt, "", "\"USDT\" }"},
      {"no option, other parameters", ent::CurrencyPair("BTC", "USDT"), ent::Params{{"limit", "5"}}, "", "\"USDT\" }"},
      {"half an option", ent::CurrencyPair("BTC", "30JUN25-C"), std::nullopt, "", "\"30JUN25-C\" }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is cleared for each case, since the counts below must cover one positions call
    // and one orders call.
    fake.server().clear_requests();
    auto positions = tk::run(client->unified_get_open_positions(c.pair, c.extra));
    auto orders = tk::run(client->unified_get_open_orders(c.pair, c.extra));
    if (c.sent.empty()) {
      EXPECT_EQ(error_text(positions), kCallPrefix + refused + c.quote);
      EXPECT_EQ(error_text(orders), kCallPrefix + refused + c.quote);
      // Even the instrument list isn't read again, unlike for a placement that names no option.
      EXPECT_TRUE(fake.server().requests().empty());
      continue;
    }
    ASSERT_TRUE(positions) << error_text(positions);
    ASSERT_TRUE(orders) << error_text(orders);
    const auto listed = fake.requests("GET", "/v5/position/list");
    const auto pages = fake.requests("GET", "/v5/order/realtime");
    ASSERT_EQ(listed.size(), 1u);
    // Positions take one request, but open orders follow the cursor over two pages, so the check
    // asks for at least one and reads the symbol from the first.
    ASSERT_FALSE(pages.empty());
    EXPECT_NE(listed[0].query.find("symbol=" + c.sent), std::string::npos) << listed[0].query;
    EXPECT_NE(pages[0].query.find("symbol=" + c.sent), std::string::npos) << pages[0].query;
  }
}

TEST_F(Option, Batches) {
  serve_batch_echo(fake, "/v5/order/create-batch", true);
  serve_batch_echo(fake, "/v5/order/amend-batch", false);
  serve_batch_echo(fake, "/v5/order/cancel-batch", false);
  auto a = order(1.239, ent::OrderType::market());
  a.client_order_id = ent::ClientOrderId("a");
  auto b = order(2);
  b.currency_pair = ent::CurrencyPair("ETH", "USDT");
  b.side = ent::OrderSide::Sell;
  b.client_order_id = ent::ClientOrderId("b");
  // The type may be given as a word or a letter. "Call" in the other order and "P" here are sent
  // as written, while the symbol ends in the single letter C or P.
  b.extra_params = ent::Params{{"option_delivery_date", kJun26}, {"option_price", "16000"}, {"option_type", "P"}};
  auto created = tk::run(client->unified_batch_create_order({a, b}));
  ASSERT_TRUE(created) << error_text(created);
  ASSERT_EQ(created->size(), 2u);
  // The fake makes "id-b" from the link id "b", so finding it at index 1 shows that results keep
  // the order of the requests.
  EXPECT_EQ((*created)[1].exchange_order_id.value, "id-b");
  EXPECT_EQ(json::serialize((*created)[1].orig),
            R"({"category":"option","createAt":"1700000000000","orderId":"id-b","orderLinkId":"b","symbol":"ETH-26JUN26-16000-P"})");
  // Both entries follow the single-order rules: 1.239 is cut to 1.23, and the market order has IOC
  // and no price. The category stands once, outside the array.
  EXPECT_EQ(fake.requests("POST", "/v5/order/create-batch")[0].body,
            R"({"category":"option","request":[)"
            R"({"option_delivery_date":"1751270400000","option_price":"100000","option_type":"Call","orderLinkId":"a",)"
            R"("orderType":"Market","positionIdx":"0","qty":"1.23","reduceOnly":false,"side":"Buy",)"
            R"("symbol":"BTC-30JUN25-100000-C","timeInForce":"IOC"},)"
            R"({"option_delivery_date":"1782460800000","option_price":"16000","option_type":"P","orderLinkId":"b",)"
            R"("orderType":"Limit","positionIdx":"0","price":"1250.5","qty":"2","reduceOnly":false,"side":"Sell",)"
            R"("symbol":"ETH-26JUN26-16000-P","timeInForce":"GTC"}]})");

  ent::ReplaceOrderRequest amend;
  amend.currency_pair = ent::CurrencyPair("BTC", "USDT");
  amend.quantity = 3;
  amend.price = 0;
  amend.order_id = ent::ClientOrderId("a");
  amend.extra_params = btc_call();
  ASSERT_TRUE(tk::run(client->unified_batch_replace_order({amend})));
  EXPECT_EQ(fake.requests("POST", "/v5/order/amend-batch")[0].body,
            R"({"category":"option","request":[{"orderLinkId":"a","price":"0","qty":"3","symbol":"BTC-30JUN25-100000-C"}]})");

  // Without parameters this cancellation goes out under "BTC---"; the order id is what tells the
  // order apart.
  ent::CancelOrderRequest c1{ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId("9"), std::nullopt};
  ent::CancelOrderRequest c2{std::nullopt, ent::ExchangeOrderId("10"), std::nullopt};
  // One entry without a pair refuses the whole batch, so the valid c1 isn't cancelled either. The
  // count of one below belongs to the second call alone.
  EXPECT_EQ(error_text(tk::run(client->unified_batch_cancel_order({c1, c2}))), kCallPrefix + "Symbol is required!");
  auto cancelled = tk::run(client->unified_batch_cancel_order({c1}));
  ASSERT_TRUE(cancelled) << error_text(cancelled);
  EXPECT_EQ(fake.requests("POST", "/v5/order/cancel-batch").size(), 1u);
  EXPECT_EQ(fake.requests("POST", "/v5/order/cancel-batch")[0].body,
            R"({"category":"option","request":[{"orderId":"9","symbol":"BTC---"}]})");
  // An empty batch is a success with an empty result, not an error.
  EXPECT_TRUE(tk::run(client->unified_batch_create_order({}))->empty());
}

TEST_F(Option, RefusedMarketDataAndAnAcceptedOrderWithoutItsLinkId) {
  // Two wordings are kept apart: the order book is "not supported", while funding rate and spot
  // margin info are "yet to implement". All three are refused without a request.
  EXPECT_EQ(error_text(tk::run(client->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt))),
            kCallPrefix + "BybitOption does not support get_order_book_snapshot");
  EXPECT_EQ(error_text(tk::run(client->unified_funding_rate(ent::CurrencyPair("BTC", "USDT")))),
            kCallPrefix + "BybitOption has yet to implement get_funding_rate");
  EXPECT_EQ(error_text(tk::run(client->unified_get_spot_margin_info({"BTC"}))),
            kCallPrefix + "BybitOption has yet to implement get_spot_margin_info");
  EXPECT_TRUE(fake.server().requests().empty());

  // Capturing starts before the order is placed, since the line looked for at the end is written
  // during that call.
  tk::LogCapture logs;
  fake.serve("POST", "/v5/order/create", [](const tk::RecordedRequest&) {
    return tk::Reply::json(R"({"retCode":0,"retMsg":"OK","result":{"orderId":"op-9"},"retExtInfo":{},"time":1})");
  });
  // The reply has an order id but no orderLinkId. The venue has accepted the order, so reporting a
  // failure could lead a caller to place it twice; the call succeeds and the order id also reaches
  // the log.
  auto placed = tk::run(client->unified_create_order(order(1)));
  ASSERT_TRUE(placed) << error_text(placed);
  EXPECT_EQ(placed->exchange_order_id.value, "op-9");
  EXPECT_TRUE(logs.contains("op-9"));
}

}  // namespace bybit_option_client_test
