// The Bybit linear and inverse clients, built through the factory, against a fake Bybit that
// checks every signature.
#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/bybit/linear/client.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"
#include "qz-exchanges/tests/client/rest_support.hpp"

namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using bybit_test::FakeBybit;
using rest_test::exchange_error_of;
// For tests that need a working client. Those that expect construction to fail call
// rest_test::construct_client instead, which hands back the error.
constexpr auto build = &rest_test::build_client;

// Written out by hand and not taken from the client's code, so a change in how the key is formed
// shows up here as a failure. The tests use it to look into the shared cache directly and to plant
// a bad entry.
constexpr const char* kLinearKey = "bybit-linear_v5-rest_api.bybit.com_symbol_info";

// Maps the cursor of a request to the page it gets: no cursor brings the first page,
// "instruments-page-2" the second. Has to run before a client is built, since building one already
// downloads the list.
void serve_linear_instruments(FakeBybit& fake) {
  fake.serve_pages("/v5/market/instruments-info",
                   {{"", "instruments_linear_page1.json"}, {"instruments-page-2", "instruments_linear_page2.json"}});
}

// A body that doesn't parse fails the test but doesn't end it; the caller then gets an empty value
// to go on with.
json::Value body_of(const tk::RecordedRequest& r) {
  auto v = json::parse(r.body);
  EXPECT_TRUE(v) << r.body;
  return v ? *v : json::Value();
}

// Reads a field for comparison. A missing one comes back as "<absent>", which sets it apart from
// an empty text. Texts lose their quotes and other values keep their JSON spelling, so the text
// "2" and the number 2 look alike here; where the type matters, compare the whole body.
std::string str(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  if (!m) return "<absent>";
  return m->is_string() ? m->as_string() : json::serialize(*m);
}

}  // namespace

// The same cache is given to two clients one after the other. The first fills it while being
// built, the second must live off it without a single request.
TEST(FakeBybit, KeylessLinearServesSymbolInfoThroughTheSharedCache) {
  FakeBybit fake("", "");
  serve_linear_instruments(fake);
  auto cache = qz_core::cache::make_text_cache(100);

  auto client = build(ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BybitLinear, ent::Environment::Mainnet),
                      cache);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->exchange(), ent::Exchange::BybitLinear);
  EXPECT_EQ(client->client_id(), "bybit-linear_v5");
  EXPECT_EQ(tk::run(client->base_url()), "api.bybit.com");

  // Both pages of the instrument list were fetched; the first with category=linear alone.
  auto pages = fake.requests("GET", "/v5/market/instruments-info");
  // No symbol call has been made yet, so both requests come from building the client. They are
  // counted here because a lookup for a pair the list lacks, as further down, can make the client
  // read the list again.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].query, "category=linear");
  EXPECT_EQ(pages[1].query, "category=linear&cursor=instruments-page-2");
  EXPECT_EQ(fake.bad_signatures(), 0);

  // No pair asks for the whole list, here the three instruments of both pages together.
  auto all = tk::run(client->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  auto btc = tk::run(client->unified_symbol_info(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(btc);
  ASSERT_EQ(btc->count("BTCUSDT"), 1u);
  // These two precisions shape the orders in the tests below: with three decimals a quantity of
  // 0.0123456 is sent as 0.012.
  EXPECT_EQ(btc->at("BTCUSDT").quantity_precision, 3);
  EXPECT_EQ(btc->at("BTCUSDT").price_precision, 1);
  auto missing = tk::run(client->unified_symbol_info(ent::CurrencyPair("XRP", "USDT"), std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "An error occurred while calling the exchange's rest API: Unable to find symbol info for XRPUSDT");

  // The whole list is cached; a second client of the same kind and network sends nothing.
  auto cached = cache->get(kLinearKey);
  ASSERT_TRUE(cached);
  EXPECT_NE(cached->find("\"SOLUSDT\""), std::string::npos);
  // Forgets what the first client sent, so that the empty request list below speaks for the second
  // client alone.
  fake.server().clear_requests();
  auto second = build(ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BybitLinear, ent::Environment::Mainnet),
                      cache);
  ASSERT_TRUE(second);
  EXPECT_TRUE(fake.server().requests().empty());
  EXPECT_EQ(tk::run(second->unified_symbol_info(std::nullopt, std::nullopt))->size(), 3u);
}

// An instrument listed since the client was built: looked up in the list read again (both pages),
// which the client keeps and the shared cache too, so a client built after it lists it without a
// download.
TEST(FakeBybit, AnInstrumentListedSinceIsFoundInTheListReadAgainWhichTheCacheKeeps) {
  FakeBybit fake("", "");
  serve_linear_instruments(fake);
  auto cache = qz_core::cache::make_text_cache(100);
  const auto credentials =
      ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BybitLinear, ent::Environment::Mainnet);
  auto client = build(credentials, cache);
  ASSERT_TRUE(client);
  // The venue lists XRPUSDT since: its second page carries a row more.
  auto page = json::parse(bybit_test::data_file("instruments_linear_page2.json")).value();
  // This is a reference into the page, so the row added through it is in the text serialized
  // below. The first row is copied and renamed, which gives the new instrument valid filters
  // without a data file of its own.
  auto& rows = page["result"]["list"].as_array();
  auto xrp = rows.front();
  xrp["symbol"] = json::Value("XRPUSDT");
  rows.push_back(xrp);
  const std::string first = bybit_test::data_file("instruments_linear_page1.json"), second = json::serialize(page);
  // Replaces the pages served so far. The handler holds its own copies of both texts and picks by
  // cursor: an empty one gets the first page, any other the second.
  fake.serve("GET", "/v5/market/instruments-info", [first, second](const tk::RecordedRequest& r) {
    return tk::Reply::json(tk::query_value(r, "cursor").empty() ? first : second);
  });
  // Drops the download made while building the client, so that the count of two below is the
  // second read alone.
  fake.server().clear_requests();

  auto xrp_info = tk::run(client->unified_symbol_info(ent::CurrencyPair("XRP", "USDT"), std::nullopt));
  ASSERT_TRUE(xrp_info) << xrp_info.error().display();
  EXPECT_EQ(xrp_info->count("XRPUSDT"), 1u);
  EXPECT_EQ(fake.requests("GET", "/v5/market/instruments-info").size(), 2u);  // one read: both pages
  // The three instruments known before plus XRPUSDT. The client took over the list it read again
  // as a whole, not just the row it was asked for.
  EXPECT_EQ(tk::run(client->unified_symbol_info(std::nullopt, std::nullopt))->size(), 4u);
  EXPECT_NE(cache->get(kLinearKey)->find("\"XRPUSDT\""), std::string::npos);

  // From here on, a request would mean that the later client did not take its list from the cache.
  fake.server().clear_requests();
  auto later = build(credentials, cache);
  ASSERT_TRUE(later);
  EXPECT_TRUE(tk::run(later->unified_symbol_info(ent::CurrencyPair("XRP", "USDT"), std::nullopt)));
  EXPECT_TRUE(fake.server().requests().empty());
}

TEST(FakeBybit, UnreadableCachedListIsFetchedAgainAndOverwritten) {
  FakeBybit fake("", "");
  serve_linear_instruments(fake);
  auto cache = qz_core::cache::make_text_cache(100);
  // The text is valid JSON but no readable list, as the symbol is a number. It has to be planted
  // before the client is built, which is when the cache is consulted. Such an entry must count as
  // a miss: taking it for an error would block construction for as long as the entry lives.
  ASSERT_TRUE(cache->insert(kLinearKey, "{\"category\":\"linear\",\"list\":[{\"symbol\":1}]}"));
  auto client = build(ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BybitLinear, ent::Environment::Mainnet),
                      cache);
  ASSERT_TRUE(client);
  EXPECT_EQ(fake.requests("GET", "/v5/market/instruments-info").size(), 2u);
  auto text = cache->get(kLinearKey);
  ASSERT_TRUE(text);
  // The entry planted above would fail this read, so passing it shows that the fresh list took its
  // place.
  EXPECT_TRUE(json::from_str<qz_exchanges::bybit::records::GetFuturesSymbolResult>(*text));
}

// The refusal must come before the client touches anything shared. The key and secret are given so
// that missing credentials can't be the reason for the error, and both contract kinds are tried
// because each has its own row in the factory.
TEST(FakeBybit, DemoCredentialsFailBeforeAnyRequestOrCacheAccess) {
  FakeBybit fake("k", "s");
  serve_linear_instruments(fake);
  auto cache = qz_core::cache::make_text_cache(100);
  for (auto kind : {ent::Exchange::BybitLinear, ent::Exchange::BybitInverse}) {
    auto r = rest_test::construct_client(
        ent::ExchangeCredentials::from_exchange_public(kind, ent::Environment::Demo, "k", "s"), cache);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "not implemented: Demo environment is not supported on Bybit");
  }
  EXPECT_TRUE(fake.server().requests().empty());
  // The cast reaches size(), which tells that no entry was written under any key, not just under
  // the one this test could guess.
  auto* memory = dynamic_cast<qz_core::cache::InMemoryCache<std::string, std::string>*>(cache.get());
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->size(), 0u);
}

// A kind the factory has no client for comes back as an error value the caller can show.
TEST(FakeBybit, FactoryRowsWithoutConnectorsAreErrorValues) {
  auto cache = qz_core::cache::make_text_cache(10);
  auto bitmart = rest_test::construct_client(
      ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BitmartSpotMargin, ent::Environment::Mainnet), cache);
  ASSERT_FALSE(bitmart);
  EXPECT_EQ(bitmart.error().display(), "This exchange is has no support yet");
  // Every other kind has its venue's connector now (each tested in its venue's folder).
}

// Base of the tests that need a client with keys. Each test gets its own fake, client and empty
// cache, so nothing cached or recorded carries over from one test to another.
class KeyedLinear : public ::testing::Test {
 protected:
  void SetUp() override {
    // The instruments must be served first: the client reads them while it is being built. If the
    // build fails, the ASSERT below keeps the test body from running on a null client.
    serve_linear_instruments(fake);
    client = build(ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BybitLinear, ent::Environment::Mainnet,
                                                                  "the-key", "the-secret"),
                   qz_core::cache::make_text_cache(100));
    ASSERT_TRUE(client);
  }
  // Holds for each test of the fixture: one wrongly signed request fails it, even where the reply
  // itself was not looked at.
  void TearDown() override { EXPECT_EQ(fake.bad_signatures(), 0); }

  // The open orders of a listing served page by page, asked for with limit 2.
  rc::UnifiedResult<std::vector<ent::UnifiedGetOrder>> open_orders(std::map<std::string, std::string> pages) {
    // Keyed by cursor like the instrument pages. The limit of 2 equals the number of orders on the
    // first page, so that page counts as full and the client asks for more.
    fake.serve_pages("/v5/order/realtime", std::move(pages));
    return tk::run(client->unified_get_open_orders(std::nullopt, ent::Params{{"limit", "2"}}));
  }

  // Key and secret have to match those given to the client in SetUp, or each signature would be
  // refused. The fake is declared before the client and so destroyed after it: the client never
  // outlives the server it talks to.
  FakeBybit fake{"the-key", "the-secret"};
  std::unique_ptr<rc::UnifiedRestClient> client;
};

TEST_F(KeyedLinear, PlacesAmendsAndCancelsAnOrder) {
  tk::LogCapture logs;
  // Opens the log to its finest level so that the raw replies are captured too. The search for the
  // secret at the end is only worth something if these lines were written.
  qz_core::utils::log::set_default_level(qz_core::utils::log::Level::Trace);
  qz_core::utils::log::set_target_level("qz_exchanges", qz_core::utils::log::Level::Trace);
  qz_core::utils::log::set_target_level("qz_core", qz_core::utils::log::Level::Trace);
  fake.serve_file("POST", "/v5/order/create", "order_create.json");
  fake.serve_file("POST", "/v5/order/amend", "order_amend.json");
  fake.serve_file("POST", "/v5/order/cancel", "order_cancel.json");

  ent::OrderRequest order;
  order.currency_pair = ent::CurrencyPair("BTC", "USDT");
  order.side = ent::OrderSide::Sell;
  order.order_type = ent::OrderType::limit();
  // Finer than the three decimals BTCUSDT allows. It is sent as 0.012, not refused.
  order.quantity = 0.0123456;
  order.price = 30000;
  order.post_only = true;
  // With hedge mode on, the Sell side goes out as positionIdx "2"; post_only above becomes the
  // time in force PostOnly.
  order.hedge_mode = true;
  order.client_order_id = ent::ClientOrderId("spot-test-postonly");
  // The extra parameters part ways: Referer becomes a request header and must not show up in the
  // body, while stopLoss goes into the body beside the order's own fields.
  order.extra_params = ent::Params{{"Referer", "broker-7"}, {"stopLoss", "31000.5"}};
  auto placed = tk::run(client->unified_create_order(order));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, ent::Exchange::BybitLinear);
  EXPECT_EQ(placed->exchange_order_id.value, "1321003749386327552");
  EXPECT_EQ(placed->client_order_id.value, "spot-test-postonly");
  EXPECT_EQ(json::serialize(placed->orig), R"({"orderId":"1321003749386327552","orderLinkId":"spot-test-postonly"})");

  auto create = fake.requests("POST", "/v5/order/create");
  ASSERT_EQ(create.size(), 1u);
  // Compared as text, so the order of the keys counts: they are sorted by name. Prices and
  // quantities are texts, without trailing zeros or exponent, while reduceOnly stays a JSON
  // boolean.
  EXPECT_EQ(create[0].body,
            R"({"category":"linear","orderLinkId":"spot-test-postonly","orderType":"Limit","positionIdx":"2",)"
            R"("price":"30000","qty":"0.012","reduceOnly":false,"side":"Sell","stopLoss":"31000.5",)"
            R"("symbol":"BTCUSDT","timeInForce":"PostOnly"})");
  EXPECT_EQ(create[0].header("referer"), "broker-7");

  ent::ReplaceOrderRequest amend;
  amend.currency_pair = ent::CurrencyPair("BTC", "USDT");
  // Shows that digits are cut off and not rounded: 0.0567 goes out as 0.056, where rounding would
  // give 0.057. An order thus never grows beyond what was asked for.
  amend.quantity = 0.0567;
  amend.price = 30100.5;
  amend.order_id = ent::ExchangeOrderId("1321003749386327552");
  auto amended = tk::run(client->unified_replace_order(amend));
  ASSERT_TRUE(amended) << amended.error().display();
  EXPECT_EQ(amended->exchange_order_id.value, "1321003749386327552");
  EXPECT_EQ(fake.requests("POST", "/v5/order/amend")[0].body,
            R"({"category":"linear","orderId":"1321003749386327552","price":"30100.5","qty":"0.056","symbol":"BTCUSDT"})");

  ent::CancelOrderRequest cancel;
  cancel.currency_pair = ent::CurrencyPair("BTC", "USDT");
  // The type of the id picks the field: a ClientOrderId is sent as orderLinkId, an
  // ExchangeOrderId, as in the amend above, as orderId. Only the one given is sent.
  cancel.order_id = ent::ClientOrderId("spot-test-postonly");
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->client_order_id.value, "spot-test-postonly");
  EXPECT_EQ(fake.requests("POST", "/v5/order/cancel")[0].body,
            R"({"category":"linear","orderLinkId":"spot-test-postonly","symbol":"BTCUSDT"})");

  // A refused order sends nothing.
  order.quantity = 0.0001;
  auto refused = tk::run(client->unified_create_order(order));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "An error occurred while calling the exchange's rest API: The quantity is invalid: 0.0001, quantity must "
            "be within: 0.001, and: 100.0");
  // Still the one request of the first placement: the refusal came from the client's own check
  // against the instrument's limits.
  EXPECT_EQ(fake.requests("POST", "/v5/order/create").size(), 1u);

  // The secret shows nowhere: not in a log line, not in the client's debug text.
  EXPECT_TRUE(logs.contains("Raw response from [place_order]"));
  EXPECT_EQ(logs.all_text().find("the-secret"), std::string::npos);
  EXPECT_EQ(client->debug().find("the-secret"), std::string::npos);
  // Puts the log levels back, so that the tests after this one don't run at Trace.
  qz_core::utils::log::reset_filter();
}

TEST_F(KeyedLinear, ListsOpenOrdersAcrossPages) {
  auto orders = open_orders({{"", "orders_realtime_page1.json"}, {"orders-page-2", "orders_realtime_page2.json"}});
  ASSERT_TRUE(orders) << orders.error().display();
  ASSERT_EQ(orders->size(), 3u);
  EXPECT_EQ((*orders)[0].exchange_order_id.value, "open-order-1");
  // The third order is the only one of the second page, so the pages are joined in the order they
  // were read.
  EXPECT_EQ((*orders)[2].exchange_order_id.value, "open-order-3");
  EXPECT_EQ((*orders)[2].price, 27000.5);
  EXPECT_EQ((*orders)[2].is_reduce_only, true);
  auto reqs = fake.requests("GET", "/v5/order/realtime");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].query, "category=linear&limit=2");
  // The cursor of the first reply is added to the same query, and the limit is repeated with it.
  // The parameters are sorted by name, which puts the cursor between category and limit.
  EXPECT_EQ(reqs[1].query, "category=linear&cursor=orders-page-2&limit=2");
}

TEST_F(KeyedLinear, OpenOrderPagingStopsOnARepeatedCursor) {
  // A venue that keeps answering full pages with the same cursor: the listing ends there (and
  // the orders the second page repeats are returned once).
  auto orders = open_orders({{"", "orders_realtime_page1.json"}, {"orders-page-2", "orders_realtime_page1.json"}});
  ASSERT_TRUE(orders) << orders.error().display();
  // Both replies hold the same two orders, so four rows were read and two are returned.
  EXPECT_EQ(orders->size(), 2u);
  // The first reply hands out orders-page-2 and the second, asked for with it, hands it out again.
  // A third request would bring the same page once more, so it is not sent.
  EXPECT_EQ(fake.requests("GET", "/v5/order/realtime").size(), 2u);
}

TEST_F(KeyedLinear, OpenOrderPagingPastItsCapIsAnError) {
  // A venue that never stops handing out fresh cursors on full pages.
  const std::string page = bybit_test::data_file("orders_realtime_page1.json");
  // The handler is a copied function object, so the count sits behind a shared pointer that its
  // copies have in common. It is atomic because the server may answer on another thread than the
  // test's.
  auto counter = std::make_shared<std::atomic<int>>(0);
  fake.serve("GET", "/v5/order/realtime", [page, counter](const tk::RecordedRequest&) {
    std::string body = page;
    const std::string from = "orders-page-2";
    // Each reply gets a cursor not seen before: cursor-1, cursor-2 and so on. The check for a
    // repeated cursor therefore never ends the listing, though the orders on the pages are the
    // same each time, and only the cap is left to stop it.
    body.replace(body.find(from), from.size(), "cursor-" + std::to_string(++*counter));
    return tk::Reply::json(body);
  });
  auto orders = tk::run(client->unified_get_open_orders(std::nullopt, ent::Params{{"limit", "2"}}));
  ASSERT_FALSE(orders);
  EXPECT_NE(orders.error().display().find("Open orders exceed 100 pages"), std::string::npos)
      << orders.error().display();
  // The cap is reached after exactly 100 requests. The result is an error and not the orders read
  // so far, since a cut list could pass for the complete one.
  EXPECT_EQ(fake.requests("GET", "/v5/order/realtime").size(), 100u);
}

TEST_F(KeyedLinear, ReadsPositionsWalletBalanceOrderBookAndFundingRate) {
  fake.serve_pages("/v5/position/list", {{"", "positions_page1.json"}, {"positions-page-2", "positions_page2.json"}});
  fake.serve_file("GET", "/v5/account/wallet-balance", "wallet_balance.json");
  fake.serve_file("GET", "/v5/market/orderbook", "orderbook.json");
  fake.serve_file("GET", "/v5/market/tickers", "tickers_linear.json");

  auto positions = tk::run(client->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().display();
  // The closed position counts too: the client hands it on, marked Closed, and leaves it to the
  // caller to drop it.
  ASSERT_EQ(positions->size(), 3u);
  EXPECT_EQ((*positions)[0].symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ((*positions)[0].position_side, ent::PositionSide::OneWayLong);
  // The margin is worked out as 0.5 * 50000 / 10 = 2500. As it comes from floating point
  // arithmetic, the comparison allows for the last few bits.
  EXPECT_DOUBLE_EQ((*positions)[0].initial_margin, 0.5 * 50000 / 10);
  EXPECT_EQ((*positions)[1].position_side, ent::PositionSide::OneWayShort);
  EXPECT_EQ((*positions)[2].position_side, ent::PositionSide::Closed);
  EXPECT_EQ((*positions)[2].liquidation_price, 0.0);

  // The fake answers with the same file whatever coins are asked for, so three balances come back
  // for two coins: the client passes on what the venue sends and doesn't filter it again.
  auto balance = tk::run(client->unified_get_wallet_balance(std::vector<std::string>{"USDT", "BTC"},
                                                            ent::Params{{"account_type", "UNIFIED"}}));
  ASSERT_TRUE(balance) << balance.error().display();
  ASSERT_EQ(balance->size(), 3u);
  EXPECT_EQ((*balance)[1].coin, "USDT");
  EXPECT_DOUBLE_EQ((*balance)[1].wallet_balance, 1000.5);
  // account_type is renamed to the venue's accountType, and the coins are joined with a plain
  // comma.
  EXPECT_EQ(fake.requests("GET", "/v5/account/wallet-balance")[0].query, "accountType=UNIFIED&coin=USDT,BTC");
  // There is no default account type: without one the call is an error, not a guess.
  auto no_type = tk::run(client->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_FALSE(no_type);
  EXPECT_EQ(no_type.error().display(), "An error occurred while calling the exchange's rest API: Account type is required!");

  auto book = tk::run(client->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(book) << book.error().display();
  ASSERT_EQ(book->bids.size(), 3u);
  EXPECT_EQ(book->bids[0].price, 27450.5);
  EXPECT_EQ(book->asks[2].quantity, 0.5);
  EXPECT_EQ(book->update_id, 1234567u);
  // No depth was given, so none is sent and the venue's own default applies.
  EXPECT_EQ(fake.requests("GET", "/v5/market/orderbook")[0].query, "category=linear&symbol=BTCUSDT");

  auto funding = tk::run(client->unified_funding_rate(ent::CurrencyPair("BTC", "USDT")));
  ASSERT_TRUE(funding) << funding.error().display();
  EXPECT_DOUBLE_EQ(funding->funding_rate, -0.000212);
  EXPECT_EQ(funding->mark_price, 17217.33);
  EXPECT_EQ(qz_core::utils::time::to_millis(funding->next_funding_time), 1673280000000);
}

// The venue answers a batch as a whole and reports on each entry separately. One refused entry
// must not turn the call into an error, or the caller would lose the id of the order that was
// placed.
TEST_F(KeyedLinear, BatchWithOneRejectedEntryReturnsBothAndWarns) {
  tk::LogCapture logs;
  fake.serve_file("POST", "/v5/order/create-batch", "order_create_batch_one_rejected.json");
  ent::OrderRequest a;
  a.currency_pair = ent::CurrencyPair("BTC", "USDT");
  a.order_type = ent::OrderType::market();
  a.quantity = 0.0123456;
  a.client_order_id = ent::ClientOrderId("batch-1");
  // Starts as a copy of the first order, so what isn't set again below is the same in both.
  ent::OrderRequest b = a;
  b.currency_pair = ent::CurrencyPair("ETH", "USDT");
  // Falling to 2500 is sent as triggerDirection 2; the inverse test further down has the rising
  // case, sent as 1.
  b.order_type = ent::OrderType::stop_limit(ent::Direction::Down, 2500);
  b.price = 2490;
  b.quantity = 500;
  b.client_order_id = ent::ClientOrderId("batch-2");
  auto r = tk::run(client->unified_batch_create_order({a, b}));
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].exchange_order_id.value, "b7a3f1c2-0001");
  // An empty exchange id marks the refused entry. The client order id is still there, so the
  // caller can tell which of its orders it was.
  EXPECT_EQ((*r)[1].exchange_order_id.value, "");
  EXPECT_EQ((*r)[1].client_order_id.value, "batch-2");
  // The reason for the refusal travels in the original reply of the entry: code and msg stand
  // beside the order's own fields.
  EXPECT_EQ(json::serialize((*r)[1].orig),
            R"({"category":"linear","code":110007,"createAt":"","msg":"ab not enough for new order",)"
            R"("orderId":"","orderLinkId":"batch-2","symbol":"ETHUSDT"})");
  EXPECT_TRUE(logs.contains("ab not enough for new order"));

  // The category is given once for the whole batch and must not be repeated in the entries.
  auto sent = body_of(fake.requests("POST", "/v5/order/create-batch")[0]);
  EXPECT_EQ(str(sent, "category"), "linear");
  const auto& entries = sent.find("request")->as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(str(entries[0], "qty"), "0.012");
  // A market order goes out as IOC and carries no price field at all, not an empty or zero one.
  EXPECT_EQ(str(entries[0], "timeInForce"), "IOC");
  EXPECT_EQ(str(entries[0], "price"), "<absent>");
  EXPECT_EQ(str(entries[0], "category"), "<absent>");
  EXPECT_EQ(str(entries[1], "orderType"), "Limit");
  EXPECT_EQ(str(entries[1], "triggerPrice"), "2500");
  EXPECT_EQ(str(entries[1], "triggerDirection"), "2");
}

TEST_F(KeyedLinear, BatchAmendAndCancelBodies) {
  // The reply has two lists that belong together by position: result.list holds the orders,
  // retExtInfo.list the code and message of each. The client has to join them entry by entry.
  fake.serve("POST", "/v5/order/amend-batch", [](const tk::RecordedRequest&) {
    return tk::Reply::json(R"({"retCode":0,"retMsg":"OK","result":{"list":[{"category":"linear","symbol":"BTCUSDT",)"
                           R"("orderId":"1","orderLinkId":"x"}]},"retExtInfo":{"list":[{"code":0,"msg":"OK"}]},"time":1})");
  });
  fake.serve("POST", "/v5/order/cancel-batch", [](const tk::RecordedRequest&) {
    return tk::Reply::json(R"({"retCode":0,"retMsg":"OK","result":{"list":[{"category":"linear","symbol":"BTCUSDT",)"
                           R"("orderId":"","orderLinkId":"x"}]},"retExtInfo":{"list":[{"code":110001,"msg":"order not exists"}]},"time":1})");
  });
  ent::ReplaceOrderRequest amend;
  amend.currency_pair = ent::CurrencyPair("BTC", "USDT");
  // Within the allowed decimals, so the numbers must come out as written, 12.9 and 0.1, with no
  // digits gained from their binary form.
  amend.quantity = 12.9;
  amend.price = 0.1;
  amend.order_id = ent::ClientOrderId("x");
  // As with a single order, Referer doesn't belong in the body; the expected text below has no
  // trace of it.
  amend.extra_params = ent::Params{{"Referer", "b"}};
  auto amended = tk::run(client->unified_batch_replace_order({amend}));
  ASSERT_TRUE(amended) << amended.error().display();
  ASSERT_EQ(amended->size(), 1u);
  EXPECT_EQ(fake.requests("POST", "/v5/order/amend-batch")[0].body,
            R"({"category":"linear","request":[{"orderLinkId":"x","price":"0.1","qty":"12.9","symbol":"BTCUSDT"}]})");

  ent::CancelOrderRequest cancel;
  cancel.currency_pair = ent::CurrencyPair("BTC", "USDT");
  cancel.order_id = ent::ClientOrderId("x");
  auto cancelled = tk::run(client->unified_batch_cancel_order({cancel}));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  // The refused cancel is returned as an entry and not as an error. Its code and msg, sent in the
  // second list of the reply, now sit among the fields of the first.
  EXPECT_EQ(json::serialize((*cancelled)[0].orig),
            R"({"category":"linear","code":110001,"msg":"order not exists","orderId":"","orderLinkId":"x","symbol":"BTCUSDT"})");
  EXPECT_EQ(fake.requests("POST", "/v5/order/cancel-batch")[0].body,
            R"({"category":"linear","request":[{"orderLinkId":"x","symbol":"BTCUSDT"}]})");

  // Without a pair there is no symbol to send. One such entry refuses the batch before anything
  // goes out, which the unchanged count of one request confirms.
  cancel.currency_pair.reset();
  auto refused = tk::run(client->unified_batch_cancel_order({cancel}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "An error occurred while calling the exchange's rest API: Symbol is required!");
  EXPECT_EQ(fake.requests("POST", "/v5/order/cancel-batch").size(), 1u);
}

TEST_F(KeyedLinear, RateLimitRepliesMapWithAndWithoutTheResetHeader) {
  const std::string body = R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"retExtInfo":{},"time":1})";
  // BTCUSDT: a 10006 with the reset header; SOLUSDT: an HTTP 429 with it; ETHUSDT: no header.
  fake.serve("GET", "/v5/market/tickers", [&](const tk::RecordedRequest& r) {
    const auto symbol = tk::query_value(r, "symbol");
    auto reply = symbol == "SOLUSDT" ? tk::Reply::with_status(429, "Too Many Requests") : tk::Reply::json(body);
    if (symbol != "ETHUSDT") {
      // The header carries a point in time in milliseconds since the epoch, not a duration. The
      // client has to subtract its own clock to get the wait, so the test sets the reset 30
      // seconds ahead of now.
      const auto reset = std::chrono::duration_cast<std::chrono::milliseconds>(
                             (std::chrono::system_clock::now() + std::chrono::seconds(30)).time_since_epoch())
                             .count();
      reply.headers.emplace_back("X-Bapi-Limit-Reset-Timestamp", std::to_string(reset));
    }
    return reply;
  });
  for (const char* base : {"BTC", "SOL"}) {
    auto with = tk::run(client->unified_funding_rate(ent::CurrencyPair(base, "USDT")));
    ASSERT_FALSE(with);
    // Points into the error held by the result, so it may be used only while that result lives.
    const auto* e = exchange_error_of(with.error());
    ASSERT_TRUE(e) << with.error().display();
    EXPECT_EQ(e->error_type.kind, Kind::RateLimit) << base;
    ASSERT_TRUE(e->error_type.retry_after) << base;
    // About 30 seconds are expected. Asking for more than 10 leaves a slow machine some 20 seconds
    // between reply and check.
    EXPECT_GT(*e->error_type.retry_after, std::chrono::seconds(10));
  }

  auto without = tk::run(client->unified_funding_rate(ent::CurrencyPair("ETH", "USDT")));
  ASSERT_FALSE(without);
  const auto* u = exchange_error_of(without.error());
  ASSERT_TRUE(u) << without.error().display();
  EXPECT_EQ(u->error_type.kind, Kind::RateLimit);
  // Without the header the wait is unknown and stays absent. A zero here would tell the caller to
  // try again at once.
  EXPECT_EQ(u->error_type.retry_after, std::nullopt);
  EXPECT_EQ(u->code, 10006);
  EXPECT_EQ(u->message, "Too many visits!");
}

// Replies in their recorded form, which leave out or blank some fields the hand-made pages fill
// in. It builds its own client because the instrument list differs from the fixture's, and so
// checks the signatures itself at the end.
TEST(FakeBybit, RecordedRepliesThroughTheLinearClient) {
  FakeBybit fake("the-key", "the-secret");
  fake.serve_file("GET", "/v5/market/instruments-info", "recorded/http_get_instruments_linear.json");
  fake.serve_file("GET", "/v5/order/realtime", "recorded/http_get_orders_realtime.json");
  fake.serve_file("GET", "/v5/position/list", "recorded/http_get_positions.json");
  fake.serve_file("GET", "/v5/account/wallet-balance", "recorded/http_get_wallet_balance.json");
  fake.serve_file("GET", "/v5/market/orderbook", "recorded/http_get_orderbook.json");
  auto cache = qz_core::cache::make_text_cache(10);
  auto client = build(ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BybitLinear,
                                                                     ent::Environment::Mainnet, "the-key", "the-secret"),
                      cache);
  ASSERT_TRUE(client);
  // The instrument reply names no category and a null cursor: the list is the client's market.
  EXPECT_EQ(tk::run(client->unified_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
  // The reply named no category, so the client filled in its own before caching the list. A later
  // client reading the entry finds it complete.
  EXPECT_NE(cache->get(kLinearKey)->find(R"("category":"linear")"), std::string::npos);

  auto orders = tk::run(client->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders) << orders.error().display();
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[0].exchange, ent::Exchange::BybitLinear);

  // SOLUSDT is not in the instrument list: that position is left out with a WARN.
  tk::LogCapture logs;
  auto positions = tk::run(client->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().display();
  EXPECT_EQ(positions->size(), 2u);
  EXPECT_TRUE(logs.contains("Skipped the position of SOLUSDT"));

  auto balance = tk::run(client->unified_get_wallet_balance(std::nullopt, ent::Params{{"account_type", "UNIFIED"}}));
  ASSERT_TRUE(balance) << balance.error().display();
  EXPECT_EQ(balance->size(), 3u);
  auto book = tk::run(client->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(fake.bad_signatures(), 0);
}

TEST_F(KeyedLinear, AnUnreadableRowIsLeftOutOfTheList) {
  // This page has a single order, which makes the effect plain: with its row left out the list is
  // empty.
  std::string page = bybit_test::data_file("orders_realtime_page2.json");
  // The first row's quantity becomes a text the reader refuses.
  const std::string qty = R"("qty": ")";
  // Replacing zero characters inserts the words right behind the opening quote of the first
  // quantity, so a value of "1" would become "not a number 1". The search text must match the data
  // file's spacing exactly.
  page.replace(page.find(qty) + qty.size(), 0, "not a number ");
  fake.serve("GET", "/v5/order/realtime", [page](const tk::RecordedRequest&) { return tk::Reply::json(page); });
  tk::LogCapture logs;
  auto orders = tk::run(client->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders) << orders.error().display();
  // The call still succeeds: a row that can't be read costs that row and a warning, not the whole
  // list.
  EXPECT_EQ(orders->size(), 0u);
  EXPECT_TRUE(logs.contains("Skipped the unreadable row 0 of a list")) << logs.all_text();
}

// Takes the inverse client through the calls it offers, then through those it refuses. It is built
// for Testnet, and the category in its requests as well as the exchange in its results must be the
// inverse one.
TEST(FakeBybit, KeyedInverseClient) {
  FakeBybit fake("inv-key", "inv-secret");
  fake.serve_file("GET", "/v5/market/instruments-info", "instruments_inverse.json");
  fake.serve_file("POST", "/v5/order/create", "order_create.json");
  fake.serve_file("POST", "/v5/order/cancel", "order_cancel.json");
  fake.serve_pages("/v5/order/realtime", {{"", "orders_realtime_inverse_page1.json"},
                                          {"inverse-orders-2", "orders_realtime_inverse_page2.json"}});
  fake.serve_file("GET", "/v5/position/list", "positions_inverse.json");
  fake.serve_file("GET", "/v5/account/wallet-balance", "wallet_balance.json");
  fake.serve_file("GET", "/v5/market/tickers", "tickers_inverse.json");

  auto client = build(ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BybitInverse,
                                                                     ent::Environment::Testnet, "inv-key", "inv-secret"),
                      qz_core::cache::make_text_cache(100));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->client_id(), "bybit-inverse_v5");
  EXPECT_EQ(fake.requests("GET", "/v5/market/instruments-info")[0].query, "category=inverse");

  ent::OrderRequest order;
  order.currency_pair = ent::CurrencyPair("BTC", "USD");
  order.side = ent::OrderSide::Buy;
  // The trigger at 31000 and the limit price of 31050 are separate fields in the body. Rising to
  // the trigger is sent as direction 1.
  order.order_type = ent::OrderType::stop_limit(ent::Direction::Up, 31000);
  order.quantity = 12;
  order.price = 31050;
  order.post_only = true;
  order.hedge_mode = true;
  auto placed = tk::run(client->unified_create_order(order));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, ent::Exchange::BybitInverse);
  // No client order id was set, so orderLinkId is missing and not empty. positionIdx and the
  // prices are texts, but triggerDirection is a JSON number, which only a comparison of the whole
  // text shows.
  EXPECT_EQ(fake.requests("POST", "/v5/order/create")[0].body,
            R"({"category":"inverse","orderType":"Limit","positionIdx":"0","price":"31050","qty":"12",)"
            R"("reduceOnly":false,"side":"Buy","symbol":"BTCUSD","timeInForce":"GTC","triggerDirection":1,)"
            R"("triggerPrice":"31000"})");

  ent::CancelOrderRequest cancel;
  cancel.currency_pair = ent::CurrencyPair("BTC", "USD");
  cancel.order_id = ent::ExchangeOrderId("1321003749386327552");
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->exchange, ent::Exchange::BybitInverse);

  auto orders = tk::run(client->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders) << orders.error().display();
  // Three orders from two pages, this time without a limit in the call.
  EXPECT_EQ(orders->size(), 3u);
  EXPECT_EQ((*orders)[0].exchange, ent::Exchange::BybitInverse);

  auto positions = tk::run(client->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().display();
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ((*positions)[0].exchange, ent::Exchange::BybitInverse);
  EXPECT_EQ((*positions)[0].symbol, ent::CurrencyPair("BTC", "USD"));

  auto balance = tk::run(client->unified_get_wallet_balance(std::nullopt, ent::Params{{"account_type", "CONTRACT"}}));
  ASSERT_TRUE(balance) << balance.error().display();
  // The balance file is the same one the linear test reads, so the exchange in the result comes
  // from the client and not from the reply.
  EXPECT_EQ((*balance)[0].exchange, ent::Exchange::BybitInverse);

  auto funding = tk::run(client->unified_funding_rate(ent::CurrencyPair("BTC", "USD")));
  ASSERT_TRUE(funding) << funding.error().display();
  EXPECT_EQ(funding->exchange, ent::Exchange::BybitInverse);

  // Operations the inverse client does not offer fail at once, without a request.
  fake.server().clear_requests();
  // Two wordings follow: "does not support" and "has yet to implement". Callers see them as they
  // are, so both are matched to the letter.
  const std::string prefix = "An error occurred while calling the exchange's rest API: ";
  // An empty request is enough, because the operation is refused before its fields are looked at;
  // otherwise the error would be about the missing symbol.
  EXPECT_EQ(tk::run(client->unified_replace_order({})).error().display(),
            prefix + "BybitInverse does not support replace_order");
  EXPECT_EQ(tk::run(client->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USD"), std::nullopt)).error().display(),
            prefix + "BybitInverse does not support get_order_book_snapshot");
  EXPECT_EQ(tk::run(client->unified_batch_create_order({})).error().display(),
            prefix + "BybitInverse has yet to implement place_batch_order");
  EXPECT_EQ(tk::run(client->unified_batch_replace_order({})).error().display(),
            prefix + "BybitInverse has yet to implement replace_batch_order");
  EXPECT_EQ(tk::run(client->unified_batch_cancel_order({})).error().display(),
            prefix + "BybitInverse has yet to implement cancel_batch_order");
  EXPECT_EQ(tk::run(client->unified_get_spot_margin_info({})).error().display(),
            prefix + "BybitInverse has yet to implement get_spot_margin_info");
  EXPECT_TRUE(fake.server().requests().empty());
  EXPECT_EQ(fake.bad_signatures(), 0);
}

// A client with keys signs even the instrument download, so a wrong secret shows while the client
// is being built, not at the first order. The count of one also tells that the refused request is
// not tried again.
TEST(FakeBybit, RefusesAWrongSignature) {
  FakeBybit fake("the-key", "the-secret");
  serve_linear_instruments(fake);
  auto r = rest_test::construct_client(
      ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BybitLinear, ent::Environment::Mainnet, "the-key",
                                                     "another-secret"),
      qz_core::cache::make_text_cache(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(fake.bad_signatures(), 1);
  EXPECT_NE(r.error().display().find("error sign!"), std::string::npos) << r.error().display();
}

// A placement the venue accepted whose reply does not read whole names the order: it is reported
// with the ids it has, and a WARN, where they carry the client order id sent; without it (none,
// "") no reply names the order sent, and the call's unknown outcome alone tells it (no WARN).
TEST_F(KeyedLinear, AnAcceptedPlacementWhoseReplyDoesNotReadGoesOnOnlyUnderTheClientIdSent) {
  fake.serve_file("POST", "/v5/order/create", "order_create.json");
  auto order =
      rest_test::order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::limit(), ent::OrderSide::Buy, 0.01, 30000);
  order.client_order_id = ent::ClientOrderId("mine");
  // retCode 0 says the venue took the order, while the text "soon" in place of a number for the
  // time makes the reply as a whole unreadable. The result part is the only thing that varies
  // between the cases.
  const auto accepted = [](const std::string& result) {
    return R"({"retCode":0,"retMsg":"OK","result":)" + result + R"(,"retExtInfo":{},"time":"soon"})";
  };
  {
    // The capture lives in its own block and ends with it, so the warning expected here can't
    // reach the check for no warnings below.
    tk::LogCapture logs;
    fake.script_body("POST", "/v5/order/create", accepted(R"({"orderId":"7","orderLinkId":"mine"})"));
    auto placed = tk::run(client->unified_create_order(order));
    ASSERT_TRUE(placed) << placed.error().display();
    // Both ids are picked out of the unreadable reply. Reporting failure here could lead a caller
    // to place the same order twice.
    EXPECT_EQ(placed->exchange_order_id.value, "7");
    EXPECT_EQ(placed->client_order_id.value, "mine");
    EXPECT_TRUE(logs.contains("[place_order] The order was accepted but its reply does not read")) << logs.all_text();
  }
  // The two ways a reply can lack the client order id: the field is missing, or it is empty. The
  // exchange id "7" alone doesn't prove that the reply belongs to the order sent.
  for (const std::string result : {R"({"orderId":"7"})", R"({"orderId":"7","orderLinkId":""})"}) {
    SCOPED_TRACE(result);
    tk::LogCapture logs;
    fake.script_body("POST", "/v5/order/create", accepted(result));
    auto unknown = tk::run(client->unified_create_order(order));
    ASSERT_FALSE(unknown);
    // The error is marked as having an unknown outcome, which differs from a refusal: the order
    // may stand at the venue, and the caller has to find out before placing it again.
    EXPECT_TRUE(unknown.error().outcome_unknown()) << unknown.error().display();
    EXPECT_TRUE(logs.messages({}, qz_core::utils::log::Level::Warn).empty()) << logs.all_text();
  }
}
