// The Binance spot client, built through the factory, against the fake venue.
#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/binance/spot/records.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/binance/fake_binance.hpp"

namespace binance_spot_client_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
namespace log = qz_core::utils::log;
using binance_test::FakeBinance;
using binance_test::order;
using binance_test::param;

// Spelled out rather than computed, so a change of the key layout makes the cache lookups below
// fail.
constexpr const char* kSpotKey = "binance-spot-rest_mainnet_api.binance.com_symbol_info";
// The prefix that the unified calls put before their errors. Errors from building a client come
// without it, as ConstructionFailures shows.
constexpr const char* kRest = "An error occurred while calling the exchange's rest API: ";

// The first build finds an empty cache, downloads the exchange information once and stores it; the
// second build must live off that stored text alone.
TEST(BinanceSpotClient, BuildsFromADownloadThenFromTheCache) {
  FakeBinance fake("the-key", "the-secret");
  fake.install_spot();
  auto cache = qz_core::cache::make_text_cache(100);
  auto client = binance_test::build_client(ent::Exchange::BinanceSpot, cache);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->exchange(), ent::Exchange::BinanceSpot);
  EXPECT_EQ(client->client_id(), "binance-spot");
  EXPECT_EQ(tk::run(client->base_url()), "api.binance.com");

  auto info = fake.requests("GET", "/api/v3/exchangeInfo");
  ASSERT_EQ(info.size(), 1u);
  // An empty query means no timestamp and no signature, and the next check finds no key header:
  // the download is a public request even for a client that has credentials.
  EXPECT_EQ(info[0].query, "");
  EXPECT_FALSE(info[0].has_header("x-mbx-apikey"));
  // The cache holds the record as the client writes it (snake_case keys), which reads back.
  auto text = cache->get(kSpotKey);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"symbol_filters\""), std::string::npos);
  EXPECT_TRUE(json::from_str<qz_exchanges::binance::spot::records::SymbolInfoResult>(*text));

  // Without a currency pair the whole table comes back, here the two recorded symbols. It is kept
  // in `all` to compare with the second client's table.
  auto all = tk::run(client->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  auto btc = tk::run(client->unified_symbol_info(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(btc);
  // The result is keyed by the venue's symbol, "BTCUSDT", not by the currency pair that was asked
  // for.
  EXPECT_EQ(btc->at("BTCUSDT").quantity_precision, 5);
  auto missing = tk::run(client->unified_symbol_info(ent::CurrencyPair("XRP", "USDT"), std::nullopt));
  ASSERT_FALSE(missing);
  // The pair is turned into the venue's symbol before the lookup, so the message names XRPUSDT. An
  // unknown pair is an error and not an empty table.
  EXPECT_EQ(missing.error().display(), std::string(kRest) + "Unable to find symbol info for XRPUSDT");

  // A second build on the same cache sends nothing and knows the same symbols.
  fake.server().clear_requests();
  auto second = binance_test::build_client(ent::Exchange::BinanceSpot, cache);
  ASSERT_TRUE(second);
  // The log was cleared just before this build, so an empty one proves that the symbols came from
  // the cache.
  EXPECT_TRUE(fake.server().requests().empty());
  EXPECT_EQ(*tk::run(second->unified_symbol_info(std::nullopt, std::nullopt)), *all);
}

// A cached text that cannot be read counts as a miss: the build downloads again and replaces the
// entry instead of failing.
TEST(BinanceSpotClient, UnreadableCachedTextIsFetchedAgainAndDemoIsRefused) {
  FakeBinance fake("k", "s");
  fake.install_spot();
  auto cache = qz_core::cache::make_text_cache(100);
  // Valid JSON but without "symbols", so it gets past the JSON parser and fails in the record
  // reader.
  ASSERT_TRUE(cache->insert(kSpotKey, R"({"timezone":"UTC"})"));
  auto client = binance_test::build_client(ent::Exchange::BinanceSpot, cache, ent::Environment::Mainnet, "k", "s");
  ASSERT_TRUE(client);
  EXPECT_EQ(fake.requests("GET", "/api/v3/exchangeInfo").size(), 1u);
  // The planted text had no "symbols", so finding the member shows that the entry was overwritten
  // by the download.
  EXPECT_NE(cache->get(kSpotKey)->find("\"symbols\""), std::string::npos);

  fake.server().clear_requests();
  // Two families are tried because the refusal is not special to spot. The cache holds a readable
  // spot entry by now, and Demo must not be served from it.
  for (auto kind : {ent::Exchange::BinanceSpot, ent::Exchange::BinanceLinear}) {
    auto demo = rest_test::construct_client(
        ent::ExchangeCredentials::from_exchange_public(kind, ent::Environment::Demo, "k", "s"), cache);
    ASSERT_FALSE(demo);
    EXPECT_EQ(demo.error().display(), "not implemented: Demo environment is not supported on Binance");
  }
  // Covers both kinds of the loop: Demo is refused before anything is sent.
  EXPECT_TRUE(fake.server().requests().empty());
}

// Three ways a build fails, and what the cache holds afterwards: a text that reads but cannot be
// used is kept, a text that does not read is not stored, and a venue error is passed on with its
// type and code.
TEST(BinanceSpotClient, ConstructionFailures) {
  FakeBinance fake("k", "s");
  auto cache = qz_core::cache::make_text_cache(100);
  // A symbol without LOT_SIZE: the text is stored, the build fails.
  fake.serve_public("GET", "/api/v3/exchangeInfo", binance_test::edited("spot/exchange_info.json", [](json::Value& v) {
    // The four members are added so that the record reads. Without them the build would fail
    // earlier, in the reader, and the missing LOT_SIZE would never be reached.
    for (auto& s : v["symbols"].as_array()) {
      s["allowTrailingStop"] = json::Value(false);
      s["cancelReplaceAllowed"] = json::Value(false);
      s["defaultSelfTradePreventionMode"] = json::Value("NONE");
      s["allowedSelfTradePreventionModes"] = json::Value(json::Array{});
      auto& f = s["filters"].as_array();
      // Removes the filter from every symbol. Each filter must have a string "filterType", since
      // the result of find is dereferenced at once.
      std::erase_if(f, [](const json::Value& x) { return x.find("filterType")->as_string() == "LOT_SIZE"; });
    }
  }));
  auto r = rest_test::construct_client(
      ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BinanceSpot, ent::Environment::Mainnet, "k", "s"),
      cache);
  ASSERT_FALSE(r);
  // The message names the member that the lot filter would have supplied, and has no kRest prefix
  // because no unified call was made.
  EXPECT_EQ(r.error().display(), "Unable to find 'minQty' in SymbolFilters");
  // The text is stored before the filters are evaluated, so a failure in that later step leaves it
  // in the cache.
  EXPECT_TRUE(cache->get(kSpotKey));

  // A reply without "symbols" is a parsing error, and nothing is stored.
  auto empty = qz_core::cache::make_text_cache(100);
  // This part needs a cache of its own: the first one now holds a readable text under the same
  // key, and the build would take that instead of this reply.
  fake.serve_public("GET", "/api/v3/exchangeInfo", R"({"timezone":"UTC","serverTime":1,"rateLimits":[],"exchangeFilters":[]})");
  auto bad = rest_test::construct_client(
      ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BinanceSpot, ent::Environment::Mainnet, "k", "s"),
      empty);
  ASSERT_FALSE(bad);
  // The two fixed parts of the message are searched for separately, so other text from the reader
  // may stand around them.
  EXPECT_NE(bad.error().display().find("Unable to parse symbol info: "), std::string::npos);
  EXPECT_NE(bad.error().display().find("missing field `symbols`"), std::string::npos);
  EXPECT_FALSE(empty->get(kSpotKey));

  // A banned IP.
  fake.reply_next("GET", "/api/v3/exchangeInfo", 418, R"({"code":-1003,"msg":"banned until 1"})");
  // The cache `empty` can be used again because the failed build stored nothing in it; this build
  // therefore has to ask the venue and meets the 418.
  auto banned = rest_test::construct_client(
      ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BinanceSpot, ent::Environment::Mainnet, "k", "s"),
      empty);
  ASSERT_FALSE(banned);
  // Status 418 becomes a rate-limit error. Its None stays empty although the venue's message says
  // "until 1"; that text is passed on unread.
  EXPECT_EQ(banned.error().display(), "Type: RateLimit(None) Message: IP banned by Binance: banned until 1 Code Some(-1003)");
}

// Gives the suite its name and fixes the exchange. The base class supplies `client`, the fake
// venue `fake` and the request count `sent` that the tests below use.
class SpotClient : public binance_test::ClientFixture<ent::Exchange::BinanceSpot> {};

// Follows one order through its result, the request on the wire and the log lines written on the
// way.
TEST_F(SpotClient, PlacesALimitOrder) {
  tk::LogCapture logs;
  // Trace on both targets lets the most detailed lines into the capture. At a higher level the
  // searches for secrets below could pass just because little was logged.
  log::set_default_level(log::Level::Trace);
  log::set_target_level("qz_exchanges", log::Level::Trace);
  log::set_target_level("qz_core", log::Level::Trace);
  auto o = order(ent::OrderType::limit(), ent::OrderSide::Buy, 0.0015, 30000);
  o.client_order_id = ent::ClientOrderId("my-1");
  auto placed = tk::run(client->unified_create_order(o));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, ent::Exchange::BinanceSpot);
  // The unified result holds the venue's id as text, while the record in `orig` keeps it as a
  // number: "1001" here, 1001 without quotes below.
  EXPECT_EQ(placed->exchange_order_id.value, "1001");
  EXPECT_EQ(placed->client_order_id.value, "my-1");
  EXPECT_EQ(placed->orig.size(), 15u);
  EXPECT_EQ(json::serialize(*placed->orig.find("order_id")), "1001");
  // The price stays a JSON string, as the quotes show, so it is not turned into a floating-point
  // number in the record.
  EXPECT_EQ(json::serialize(*placed->orig.find("price")), R"("30000")");

  auto sent_order = fake.last("POST", "/api/v3/order");
  EXPECT_EQ(binance_test::param_names(sent_order),
            (std::vector<std::string>{"newClientOrderId", "price", "quantity", "side", "symbol", "timeInForce", "timestamp",
                                      "type", "signature"}));
  // The quantity must be written in plain decimal form; the number 0.0015 arrives as exactly that
  // text.
  EXPECT_EQ(param(sent_order, "quantity"), "0.0015");
  EXPECT_EQ(param(sent_order, "timeInForce"), "GTC");

  // No signature and no secret in any log line.
  EXPECT_TRUE(logs.contains("Raw response from [place_order]"));
  const auto text = logs.all_text();
  EXPECT_EQ(text.find("signature="), std::string::npos);
  // Looks for the signature's value as well, since a line could show it without the parameter name
  // in front.
  EXPECT_EQ(text.find(binance_test::param(sent_order, "signature")), std::string::npos);
  EXPECT_EQ(text.find("the-secret"), std::string::npos);
  EXPECT_EQ(client->debug().find("the-secret"), std::string::npos);
  // Undoes the level changes made above, so that they do not carry over into later tests.
  log::reset_filter();
}

// A transport error tends to describe the request it failed on, and the target of a signed request
// contains the signature. Both the error text and the log must leave it out.
TEST_F(SpotClient, TransportFailuresShowNoSignature) {
  tk::LogCapture logs;
  log::set_default_level(log::Level::Trace);
  log::set_target_level("qz_exchanges", log::Level::Trace);
  log::set_target_level("qz_core", log::Level::Trace);
  // The venue reads the order and closes the connection without an answer: the order may have
  // been placed, so its outcome is unknown.
  fake.server().enqueue("POST", "/api/v3/order", tk::Reply::with_fault(tk::Fault::CloseAfterRequest));
  auto placed = tk::run(client->unified_create_order(order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 30000)));
  ASSERT_FALSE(placed);
  // A caller must be able to tell this from a refusal: sending the order again after an unknown
  // outcome could place it twice.
  EXPECT_NE(placed.error().display().find("unknown outcome of POST request"), std::string::npos)
      << placed.error().display();
  EXPECT_EQ(placed.error().display().find("signature"), std::string::npos) << placed.error().display();
  EXPECT_EQ(logs.all_text().find("signature="), std::string::npos);
  log::reset_filter();
}

// A market order has no price, so its value is quantity times a price from the book. For 2 BTC at
// the ask of 4.000002 that is 8.000004, above the minimum of 5, and the order is sent.
TEST_F(SpotClient, MarketOrdersAreValuedAtTheBookOrUnchecked) {
  // The value check of a market order without a price uses the best ask.
  auto placed = tk::run(client->unified_create_order(order(ent::OrderType::market(), ent::OrderSide::Buy, 2, 0)));
  ASSERT_TRUE(placed) << placed.error().display();
  // The check reads five levels of the book, not the 20 that a snapshot asks for by default, and
  // does so with an unsigned request.
  EXPECT_EQ(fake.last("GET", "/api/v3/depth").query, "limit=5&symbol=BTCUSDT");
  auto sent_order = fake.last("POST", "/api/v3/order");
  EXPECT_EQ(param(sent_order, "quantity"), "2");
  // The price read from the book serves the check alone and must not reach the venue in a market
  // order.
  EXPECT_FALSE(binance_test::has_param(sent_order, "price"));
  // At the book's ask of 4.000002, 1 BTC is worth 4.000002: below the minimum of 5.
  auto small = tk::run(client->unified_create_order(order(ent::OrderType::market(), ent::OrderSide::Buy, 1, 0)));
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().display(),
            std::string(kRest) + "The order value is invalid: 4.000002, order value must be at least: 5.0");
  // When the book cannot be read the order goes out unchecked, and the reason is logged.
  tk::LogCapture logs;
  // Fails one read of the book. This quantity of 1 was refused a moment ago, so its acceptance
  // shows that the value check was skipped.
  fake.reply_next("GET", "/api/v3/depth", 503, "busy", "text/plain");
  auto unchecked = tk::run(client->unified_create_order(order(ent::OrderType::market(), ent::OrderSide::Sell, 1, 0)));
  ASSERT_TRUE(unchecked) << unchecked.error().display();
  EXPECT_TRUE(logs.contains("is not checked: no reference price"));
  // Two of the three buy and sell attempts after the first book read succeeded count: the buy of 2
  // and the unchecked sell. The buy of 1 was stopped before it was sent.
  EXPECT_EQ(sent("POST", "/api/v3/order"), 2u);
}

// Covers both kinds of refusal: the client's own checks, which stop the order before a request is
// made, and the venue's answer, which reaches the caller with its message and code.
TEST_F(SpotClient, RefusedOrdersSendNothing) {
  // The errors are listed without the common prefix; the loop adds kRest before it compares.
  struct Case {
    ent::OrderRequest order;
    std::string error;
  } cases[] = {
      // Above MARKET_LOT_SIZE's 112.2110882: the bounds both lots leave.
      {order(ent::OrderType::limit(), ent::OrderSide::Buy, 200, 30000),
       "The quantity is invalid: 200.0, quantity must be within: 1e-5, and: 112.2110882"},
      {[] {
         // The helper takes no currency pair, so the order is built first and its pair replaced
         // inside a lambda that runs on the spot.
         auto o = order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 30000);
         o.currency_pair = ent::CurrencyPair("XRP", "USDT");
         return o;
       }(),
       "This currency pair is invalid: CurrencyPair { base: \"XRP\", quote: \"USDT\" }"},
      {[] {
         // The line break in the id is the point of this case: it must be refused by name of the
         // parameter, not escaped and sent.
         auto o = order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 30000);
         o.client_order_id = ent::ClientOrderId("bad\nid");
         return o;
       }(),
       "The query parameter \"newClientOrderId\" holds a control character"},
  };
  for (const auto& c : cases) {
    auto r = tk::run(client->unified_create_order(c.order));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), kRest + c.error);
  }
  // Counted before the next order, which does reach the venue, so zero speaks for the three cases
  // above.
  EXPECT_EQ(sent("POST", "/api/v3/order"), 0u);
  // A venue refusal arrives with its code.
  fake.fail_next("POST", "/api/v3/order", -2010, "Account has insufficient balance for requested action.");
  auto refused = tk::run(client->unified_create_order(order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 30000)));
  ASSERT_FALSE(refused);
  // A code without a type of its own is reported as Unknown, but the venue's text and the number
  // -2010 are kept.
  EXPECT_EQ(refused.error().display(), std::string(kRest) +
                                           "Type: Unknown Message: Account has insufficient balance for requested action. "
                                           "Code Some(-2010)");
}

TEST_F(SpotClient, CancelsOneOrAll) {
  ent::CancelOrderRequest cancel;
  cancel.currency_pair = ent::CurrencyPair("BTC", "USDT");
  // The type of the id decides the parameter: a client order id is sent as "origClientOrderId",
  // and "orderId" stays out.
  cancel.order_id = ent::ClientOrderId("my-1");
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->client_order_id.value, "my-1");
  // The reply holds two client ids: the one of the cancelled order, and one the venue gives to the
  // cancellation. The unified result must name the order, "my-1", while `orig` still shows the
  // other.
  EXPECT_EQ(json::serialize(*cancelled->orig.find("client_order_id")), R"("cancelMyOrder1")");
  auto sent_cancel = fake.last("DELETE", "/api/v3/order");
  EXPECT_EQ(param(sent_cancel, "origClientOrderId"), "my-1");
  EXPECT_FALSE(binance_test::has_param(sent_cancel, "orderId"));

  // Spot needs the symbol to cancel, even when the order's id is known.
  cancel.currency_pair.reset();
  auto no_pair = tk::run(client->unified_cancel_order(cancel));
  ASSERT_FALSE(no_pair);
  EXPECT_EQ(no_pair.error().display(), std::string(kRest) + "Symbol is required!");
  // Still the one request from the first cancellation: the call without a pair failed before it
  // was sent.
  EXPECT_EQ(sent("DELETE", "/api/v3/order"), 1u);

  auto all = tk::run(client->unified_cancel_all_orders({ent::CurrencyPair("BTC", "USDT"), std::nullopt}));
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(param(fake.last("DELETE", "/api/v3/openOrders"), "symbol"), "BTCUSDT");
}

TEST_F(SpotClient, OpenOrdersBalancesAndBooks) {
  // Three extra parameters with three fates: "limit" is passed on, "junk" is dropped, and "symbol"
  // loses to the pair given as an argument, so BTCUSDT is sent and not ETHUSDT.
  auto orders = tk::run(client->unified_get_open_orders(ent::CurrencyPair("BTC", "USDT"),
                                                        ent::Params{{"limit", "500"}, {"junk", "1"}, {"symbol", "ETHUSDT"}}));
  ASSERT_TRUE(orders) << orders.error().display();
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0].price, 0.1);
  EXPECT_EQ((*orders)[0].quantity, 1.0);
  EXPECT_EQ(binance_test::param_names(fake.last("GET", "/api/v3/openOrders")),
            (std::vector<std::string>{"limit", "symbol", "timestamp", "signature"}));
  EXPECT_EQ(param(fake.last("GET", "/api/v3/openOrders"), "symbol"), "BTCUSDT");
  // 0 and 1001 are refused, as are a word and an empty text, while 500 was accepted above. A bad
  // limit is an error and is not replaced by a default.
  for (const char* limit : {"0", "1001", "abc", ""}) {
    auto bad = tk::run(client->unified_get_open_orders(std::nullopt, ent::Params{{"limit", limit}}));
    ASSERT_FALSE(bad) << limit;
  }
  // The count is unchanged, so the four bad limits were caught before a request was made.
  EXPECT_EQ(sent("GET", "/api/v3/openOrders"), 1u);

  // One unreadable row (no side it could be) is left out with a WARN; the others are returned, a
  // row whose type has no name here among them (its type none).
  tk::LogCapture logs;
  auto rows = *json::parse(binance_test::data_file("spot/open_orders_response.json"));
  // A copy of the recorded row, not a reference: the changes below leave the original as it is,
  // and adding rows to the array cannot invalidate it.
  auto unnamed = rows.as_array()[0];
  unnamed["type"] = json::Value("OCO");  // no order type of the venue's
  unnamed["orderId"] = json::Value(2);
  auto bad_row = rows.as_array()[0];
  // A side that cannot be read makes the row useless, unlike an unknown type, which can be left
  // empty.
  bad_row["side"] = json::Value("SIDEWAYS");
  rows.push_back(unnamed);
  rows.push_back(bad_row);
  fake.reply_next("GET", "/api/v3/openOrders", 200, json::serialize(rows));
  auto partial = tk::run(client->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(partial) << partial.error().display();
  // Three rows went in and two come out. One bad row must not hide the caller's other open orders.
  ASSERT_EQ(partial->size(), 2u);
  EXPECT_EQ(partial->at(1).exchange_order_id.value, "2");
  // An empty type tells the caller that the order exists but its kind has no name here; guessing a
  // kind would be worse.
  EXPECT_EQ(partial->at(1).order_type, std::nullopt);
  EXPECT_TRUE(logs.contains("unknown variant `SIDEWAYS`"));

  auto balances = tk::run(client->unified_get_wallet_balance(std::vector<std::string>{"ETH"}, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().display();
  ASSERT_EQ(balances->size(), 1u);
  // The coin list does not narrow the result: ETH is asked for, and the recorded BTC row comes
  // back. Nor is the list sent, as the parameter names below show.
  EXPECT_EQ((*balances)[0].coin, "BTC");
  EXPECT_EQ(binance_test::param_names(fake.last("GET", "/sapi/v1/capital/config/getall")),
            (std::vector<std::string>{"timestamp", "signature"}));

  auto book = tk::run(client->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(book->symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ(book->bids.size(), 1u);
  // Without parameters the snapshot asks for 20 levels. A limit from the caller replaces that, as
  // the 5000 below does.
  EXPECT_EQ(fake.last("GET", "/api/v3/depth").query, "limit=20&symbol=BTCUSDT");
  auto deep = tk::run(client->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), ent::Params{{"limit", "5000"}}));
  EXPECT_TRUE(deep);
  EXPECT_EQ(fake.last("GET", "/api/v3/depth").query, "limit=5000&symbol=BTCUSDT");
  auto unknown = tk::run(client->unified_order_book_snapshot(ent::CurrencyPair("XRP", "USDT"), std::nullopt));
  ASSERT_FALSE(unknown);
  // The wording differs from that of unified_symbol_info and of order placement for the same
  // unknown pair, so a caller cannot match on one text for all of them.
  EXPECT_EQ(unknown.error().display(), std::string(kRest) + "Symbol not found");
}

TEST_F(SpotClient, OperationsSpotDoesNotOfferAreRefusedWithoutARequest) {
  // Drops the requests recorded so far, so that the check at the end speaks for the calls of this
  // test alone.
  fake.server().clear_requests();
  // Empty requests are enough because the refusal does not depend on their content. The error is
  // read directly, so these lines count on the calls failing.
  EXPECT_EQ(tk::run(client->unified_replace_order({})).error().display(),
            std::string(kRest) + "BinanceSpot does not support replace_order");
  EXPECT_EQ(tk::run(client->unified_get_open_positions(std::nullopt, std::nullopt)).error().display(),
            std::string(kRest) + "Rest API does not support get open positions!");
  EXPECT_EQ(tk::run(client->unified_funding_rate(ent::CurrencyPair("BTC", "USDT"))).error().display(),
            std::string(kRest) + "BinanceSpot has yet to implement get_funding_rate");
  EXPECT_EQ(tk::run(client->unified_batch_create_order({})).error().display(),
            std::string(kRest) + "BinanceSpot has yet to implement place_batch_order");
  EXPECT_EQ(tk::run(client->unified_batch_replace_order({})).error().display(),
            std::string(kRest) + "BinanceSpot has yet to implement replace_batch_order");
  EXPECT_EQ(tk::run(client->unified_batch_cancel_order({})).error().display(),
            std::string(kRest) + "BinanceSpot has yet to implement cancel_batch_order");
  EXPECT_EQ(tk::run(client->unified_get_spot_margin_info({})).error().display(),
            std::string(kRest) + "BinanceSpot has yet to implement get_spot_margin_info");
  // One check for all the calls above: none of them reached the venue.
  EXPECT_TRUE(fake.server().requests().empty());
}


namespace stop_orders {

using K = ent::OrderType::Kind;

// The recorded open order (a LIMIT row) as an order of the venue's type `type`: the shared
// sample holds a LIMIT row only, so the venue's other documented types are set on it. An
// untriggered stop carries "workingTime": -1.
json::Value open_row(const std::string& type, const std::string& side, const std::string& stop, std::uint64_t id) {
  // Parses the recording anew on each call, so the rows share nothing and changes to one do not
  // show in another.
  auto rows = *json::parse(binance_test::data_file("spot/open_orders_response.json"));
  json::Value row = rows.as_array()[0];
  row["type"] = json::Value(type);
  row["side"] = json::Value(side);
  row["stopPrice"] = json::Value(stop);
  row["orderId"] = json::Value(id);
  row["workingTime"] = json::Value(std::int64_t{-1});
  return row;
}

// What one open row should read as. The id ties the expectation to its row, so a changed order of
// the results would be noticed.
struct Expected {
  std::uint64_t id;
  ent::OrderType type;
};

}  // namespace stop_orders

// Takes the stop types through listing, cancelling and placing. The venue names a type, while the
// unified form has a direction and a trigger price; the side of the order is needed to convert
// between the two.
TEST_F(SpotClient, ListsCancelsAndPlacesTheVenuesStopTypes) {
  using namespace stop_orders;
  json::Array rows;
  // A stop loss triggers when the price moves against the order's side: down for a sell at 25000,
  // up for a buy at 35000. A take profit is the reverse: up for a sell at 40000, down for a buy at
  // 20000.
  rows.push_back(open_row("STOP_LOSS", "SELL", "25000.0", 1));
  rows.push_back(open_row("STOP_LOSS_LIMIT", "BUY", "35000.0", 2));
  rows.push_back(open_row("TAKE_PROFIT", "SELL", "40000.0", 3));
  rows.push_back(open_row("TAKE_PROFIT_LIMIT", "BUY", "20000.0", 4));
  // This row and the next have a stop price of "0.0", which stands for no trigger; they must not
  // be read as stop orders.
  rows.push_back(open_row("LIMIT_MAKER", "BUY", "0.0", 5));
  rows.push_back(open_row("LIMIT", "BUY", "0.0", 6));
  fake.reply_next("GET", "/api/v3/openOrders", 200, json::serialize(json::Value(std::move(rows))));
  auto open = tk::run(client->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open) << open.error().display();
  const Expected expected[] = {
      {1, ent::OrderType::stop_market(ent::Direction::Down, 25000)},
      {2, ent::OrderType::stop_limit(ent::Direction::Up, 35000)},
      {3, ent::OrderType::stop_market(ent::Direction::Up, 40000)},
      {4, ent::OrderType::stop_limit(ent::Direction::Down, 20000)},
      {5, ent::OrderType(K::LimitMaker)},
      {6, ent::OrderType::limit()},
  };
  // Must stop the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(open->size(), std::size(expected));
  for (std::size_t i = 0; i < open->size(); ++i) {
    EXPECT_EQ((*open)[i].exchange_order_id.value, std::to_string(expected[i].id));
    EXPECT_EQ((*open)[i].order_type, expected[i].type) << i;
  }

  // The venue answers a cancel of a take-profit order with 200: a cancelled order.
  auto cancelled_row = *json::parse(binance_test::data_file("spot/cancel_order_response.json"));
  // Turns the recorded cancellation into one of a stop order, which needs a trigger price next to
  // its type.
  cancelled_row["type"] = json::Value("TAKE_PROFIT_LIMIT");
  cancelled_row["stopPrice"] = json::Value("20000.0");
  fake.reply_next("DELETE", "/api/v3/order", 200, json::serialize(cancelled_row));
  ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId("4"), std::nullopt};
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->exchange_order_id.value, "4");
  // The type is written as an object with its kind as the key. Comparing just the start leaves the
  // direction and trigger inside it unchecked.
  EXPECT_TRUE(json::serialize(*cancelled->orig.find("order_type")).starts_with(R"({"StopLimit":)"));

  // Placement: the venue's type names, the trigger as "stopPrice"; a stop-market order without
  // a price is valued at its trigger.
  struct Placement {
    // A price of 0 means that none is given. `priced` says whether a "price" parameter should be
    // on the wire, which for these types goes with having a limit.
    ent::OrderType type;
    ent::OrderSide side;
    double price;
    std::string venue_type;
    bool priced;
  } placements[] = {
      {ent::OrderType::stop_market(ent::Direction::Down, 25000), ent::OrderSide::Sell, 0, "STOP_LOSS", false},
      {ent::OrderType::stop_market(ent::Direction::Up, 40000), ent::OrderSide::Sell, 0, "TAKE_PROFIT", false},
      {ent::OrderType::stop_limit(ent::Direction::Up, 35000), ent::OrderSide::Buy, 35100, "STOP_LOSS_LIMIT", true},
      {ent::OrderType::stop_limit(ent::Direction::Down, 20000), ent::OrderSide::Buy, 20100, "TAKE_PROFIT_LIMIT", true},
      {ent::OrderType(K::LimitMaker), ent::OrderSide::Buy, 30000, "LIMIT_MAKER", true},
  };
  for (const auto& p : placements) {
    // With 0.01 BTC the stop at 25000 is worth 250, well above the minimum of 5. Valued at its
    // price of 0 it would be refused.
    auto placed = tk::run(client->unified_create_order(order(p.type, p.side, 0.01, p.price)));
    ASSERT_TRUE(placed) << p.venue_type << ": " << placed.error().display();
    auto sent_order = fake.last("POST", "/api/v3/order");
    EXPECT_EQ(param(sent_order, "type"), p.venue_type);
    EXPECT_EQ(binance_test::has_param(sent_order, "price"), p.priced) << p.venue_type;
    // LIMIT_MAKER has no trigger, so "stopPrice" is checked for the stop types alone.
    if (p.type.is_stop()) {
      EXPECT_EQ(param(sent_order, "stopPrice"), json::number::plain(p.type.trigger_price)) << p.venue_type;
    }
    // The venue's reply echoes the type: a stop order's reply reads as its kind.
    EXPECT_TRUE(json::serialize(*placed->orig.find("order_type")).find(p.type.to_string()) != std::string::npos)
        << p.venue_type << ": " << json::serialize(*placed->orig.find("order_type"));
  }
}

TEST_F(SpotClient, AnAcceptedOrderWhoseReplyDoesNotReadKeepsTheVenuesIds) {
  tk::LogCapture logs;
  // A cancel the venue carried out (200) whose reply this reader cannot read whole: the order is
  // reported with the venue's ids and status, never as a failure.
  fake.reply_next("DELETE", "/api/v3/order", 200,
                  R"({"symbol":"BTCUSDT","origClientOrderId":"mine","orderId":77,"status":"CANCELED",)"
                  R"("price":"30000","origQty":"one","timeInForce":"GTC","type":"LIMIT","side":"BUY"})");
  // The id is the venue's own and matches the orderId 77 in the reply. The quantity "one" is what
  // keeps that reply from being read whole.
  ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId("77"), std::nullopt};
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->exchange_order_id.value, "77");
  // The reply has no "clientOrderId", so the name comes from "origClientOrderId"; the log line
  // below shows the absent one as an empty text.
  EXPECT_EQ(cancelled->client_order_id.value, "mine");
  EXPECT_TRUE(logs.contains("The venue answered 200 (orderId 77, symbol \"BTCUSDT\", clientOrderId \"\", "
                            "origClientOrderId \"mine\", status \"CANCELED\") but the reply does not read whole"))
      << logs.all_text();
  // A 200 without an order id is still a parsing error, naming the status and the body.
  fake.reply_next("DELETE", "/api/v3/order", 200, "<html>maintenance</html>", "text/html");
  // The body is not JSON, so there is no id to show which order was cancelled, and success cannot
  // be reported.
  auto unreadable = tk::run(client->unified_cancel_order(cancel));
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().display().find("(the venue answered 200: <html>maintenance</html>)"), std::string::npos)
      << unreadable.error().display();
}

// A reply giving the order id as its text reads whole (the number's own text names the order). A
// reply the reader cannot read whole naming the order in a state other than cancelled, or naming
// another order, fails the cancellation, told by the error alone: no WARN beside it, the reply at
// DEBUG; the error quotes the reply as the venue sent it, not the record read from its ids. So
// does a placement's naming another client order id than the one sent.
TEST_F(SpotClient, ACancellationFailureIsToldByItsErrorAlone) {
  tk::LogCapture logs;
  // The reply is logged at DEBUG in the failing cases, so this level is needed to see it in the
  // capture.
  log::set_target_level("qz_exchanges", log::Level::Debug);
  ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId("77"), std::nullopt};
  // The id goes into the text without added quotes, so a caller can pass 77 for a number or "77"
  // with its quotes for a string.
  const auto reply = [](const std::string& id, const std::string& status, const std::string& quantity) {
    return R"({"symbol":"BTCUSDT","origClientOrderId":"mine","orderId":)" + id + R"(,"status":")" + status +
           R"(","price":"30000","origQty":")" + quantity + R"(","timeInForce":"GTC","type":"LIMIT","side":"BUY"})";
  };
  fake.reply_next("DELETE", "/api/v3/order", 200, reply(R"("77")", "CANCELED", "1"));
  auto by_text = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(by_text) << by_text.error().display();
  EXPECT_EQ(by_text->exchange_order_id.value, "77");
  // The id came as a string but is kept as a number in the record, the same form as for a reply
  // that sends a number.
  EXPECT_EQ(json::serialize(*by_text->orig.find("order_id")), "77");
  EXPECT_FALSE(logs.contains("does not read whole")) << logs.all_text();
  // The first two name the right order in a state that is not cancelled; the last two are
  // cancelled but name another order than 77. Neither shows that the requested cancellation
  // happened.
  for (const auto& [id, status] : {std::pair{"77", "FILLED"}, {"77", "NEW"}, {"78", "CANCELED"}, {"0", "CANCELED"}}) {
    SCOPED_TRACE(std::string(id) + " " + status);
    // Emptied for each case, so that a line from the case before cannot satisfy or spoil the
    // checks below.
    logs.clear();
    fake.reply_next("DELETE", "/api/v3/order", 200, reply(id, status, "one"));
    auto failed = tk::run(client->unified_cancel_order(cancel));
    ASSERT_FALSE(failed);
    // The leading ": " and the full reply pin the quote to the venue's own text, including the
    // unreadable "one".
    EXPECT_NE(failed.error().display().find(": " + reply(id, status, "one")), std::string::npos)
        << failed.error().display();
    EXPECT_TRUE(logs.messages({}, log::Level::Warn).empty()) << logs.all_text();
    EXPECT_TRUE(logs.contains("but the reply does not read whole")) << logs.all_text();
  }
  auto placement = order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 30000);
  placement.client_order_id = ent::ClientOrderId("mine");
  // "mine" is the id that was sent, so the order counts as placed despite the unreadable quantity.
  // "other" belongs to a different order, so the placement fails.
  for (const char* named : {"mine", "other"}) {
    SCOPED_TRACE(named);
    logs.clear();
    fake.reply_next("POST", "/api/v3/order", 200,
                    std::string(R"({"symbol":"BTCUSDT","orderId":77,"clientOrderId":")") + named +
                        R"(","status":"NEW","price":"30000","origQty":"one","timeInForce":"GTC","type":"LIMIT",)"
                        R"("side":"BUY"})");
    auto placed = tk::run(client->unified_create_order(placement));
    EXPECT_EQ(placed.has_value(), std::string(named) == "mine");
    // A problem is told once: by a WARN when the call succeeds and the caller would not otherwise
    // learn of it, by the error when it fails.
    EXPECT_EQ(logs.messages({}, log::Level::Warn).size(), placed ? 1u : 0u) << logs.all_text();
  }
}

}  // namespace binance_spot_client_test
