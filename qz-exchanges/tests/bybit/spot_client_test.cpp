// The twin Bybit spot and spot-margin clients, built through the factory, against the fake Bybit.
#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"
#include "qz-exchanges/src/bybit/spot/twin.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit_markets.hpp"

namespace bybit_spot_client_test {

namespace tk = qz_core::testkit;
using namespace bybit_test;

// The entry under which the instrument list is cached. It names the spot client and the host, and
// the margin twin fills the same entry.
constexpr const char* kCacheKey = "bybit-spot_v5-rest_api.bybit.com_symbol_info";
constexpr auto kSpot = ent::Exchange::BybitSpot;
constexpr auto kMargin = ent::Exchange::BybitSpotMargin;

// Credentials matching the key and secret the fakes are given. The environment is Mainnet because
// both twins refuse Demo.
ent::ExchangeCredentials creds(ent::Exchange kind) {
  return ent::ExchangeCredentials::from_exchange_public(kind, ent::Environment::Mainnet, "sp-key", "sp-secret");
}

// A limit order whose values make the client's changes visible: the quantity 0.12345 goes out as
// "0.123", and the true reduce_only and hedge_mode flags go out as reduceOnly "false" and
// positionIdx "0". Tests alter the extra parameters or overwrite single members.
ent::OrderRequest limit_buy(std::optional<ent::Params> extra = std::nullopt) {
  ent::OrderRequest o;
  o.currency_pair = ent::CurrencyPair("BTC", "USDT");
  o.side = ent::OrderSide::Buy;
  o.order_type = ent::OrderType::limit();
  o.quantity = 0.12345;
  o.price = 20000.5;
  o.reduce_only = true;
  o.hedge_mode = true;
  o.client_order_id = ent::ClientOrderId("s-1");
  o.extra_params = std::move(extra);
  return o;
}

// Gives each test both twins, one fake venue and one cache. The fake is declared before the
// clients, so it is destroyed after them.
class Spot : public ::testing::Test {
 protected:
  // The instrument list has to be served before the clients are built, because building fetches
  // it.
  void SetUp() override {
    fake.serve_file("GET", "/v5/market/instruments-info", "spot_instruments.json");
    serve_create_echo(fake);
    fake.serve_file("POST", "/v5/order/cancel", "order_cancel.json");
    fake.serve_file("POST", "/v5/order/cancel-all", "order_cancel_all.json");
    spot = build_client(creds(kSpot), cache);
    margin = build_client(creds(kMargin), cache);
    ASSERT_TRUE(spot && margin);
    // Forgets the request made while building, so each test counts only what it caused itself.
    fake.server().clear_requests();
  }
  // Checks the signatures of the requests after every test in this fixture, including tests that
  // never look at a signature.
  void TearDown() override { EXPECT_EQ(fake.bad_signatures(), 0); }

  // Picks the client for a table row. Anything other than kSpot gives the margin twin.
  rc::UnifiedRestClient& twin(ent::Exchange kind) { return kind == kSpot ? *spot : *margin; }

  // Key, secret and receive window must agree with what the clients sign and send, or TearDown
  // reports bad signatures.
  FakeBybit fake{"sp-key", "sp-secret", "5000"};
  qz_core::cache::SharedTextCache cache = qz_core::cache::make_text_cache(100);
  std::unique_ptr<rc::UnifiedRestClient> spot, margin;
};

// Builds the margin twin first and the spot twin second on one cache. The request count then shows
// whether the second build used the stored list.
TEST(SpotBuild, TwinsShareOneCachedListAndRefuseDemo) {
  FakeBybit fake("sp-key", "sp-secret", "5000");
  fake.serve_file("GET", "/v5/market/instruments-info", "spot_instruments.json");
  auto cache = qz_core::cache::make_text_cache(10);
  auto margin = build_client(creds(kMargin), cache);
  ASSERT_TRUE(margin);
  auto first = fake.requests("GET", "/v5/market/instruments-info");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].query, "category=spot");
  EXPECT_EQ(first[0].header("x-bapi-recv-window"), "5000");
  ASSERT_TRUE(cache->get(kCacheKey));
  auto spot = build_client(creds(kSpot), cache);
  ASSERT_TRUE(spot);
  // Still one request in total, so the spot twin was built from the cache entry the margin twin
  // had written.
  EXPECT_EQ(fake.server().requests().size(), 1u);
  // Both twins report the same client id. Only exchange() tells them apart, so code that has to
  // distinguish them cannot use the id.
  EXPECT_EQ(spot->client_id(), "bybit-spot_v5");
  EXPECT_EQ(margin->client_id(), "bybit-spot_v5");
  EXPECT_EQ(spot->exchange(), kSpot);
  EXPECT_EQ(margin->exchange(), kMargin);
  auto info = tk::run(margin->unified_symbol_info(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(info) << error_text(info);
  // Instruments are labelled as spot even when the margin twin hands them out, which follows from
  // the shared list.
  EXPECT_EQ(info->at("BTCUSDT").exchange, kSpot);
  EXPECT_EQ(info->at("BTCUSDT").quantity_precision, 4);

  for (auto kind : {kSpot, kMargin}) {
    // Uses the construction call that returns an error, since here the refusal itself is what is
    // examined. It must come before any network traffic, which the count after the loop confirms.
    auto demo = rest_test::construct_client(
        ent::ExchangeCredentials::from_exchange_public(kind, ent::Environment::Demo, "k", "s"), cache);
    ASSERT_FALSE(demo);
    EXPECT_EQ(demo.error().display(), "not implemented: Demo environment is not supported on Bybit");
  }
  EXPECT_EQ(fake.server().requests().size(), 1u);
}

// One request of the instrument list: the pair's symbol and the extra parameters it passes
// on, in key order; a limit outside 1 to 50 sends nothing.
TEST(SpotBuild, InstrumentRequestTakesThePairAndItsExtras) {
  FakeBybit fake("sp-key", "sp-secret", "5000");
  fake.serve_file("GET", "/v5/market/instruments-info", "spot_instruments.json");
  qz_exchanges::client::config::RestConfigCachedWithAPI config{
      .api_key = "sp-key", .api_secret = "sp-secret", .cache = qz_core::cache::make_text_cache(10)};
  // Connects without building a whole client, so the list request can be called and examined
  // alone.
  auto connection =
      qz_exchanges::venue::connect(qz_exchanges::bybit::market::kBybit, qz_exchanges::bybit::spot::twin::kSpot.market,
                                   config, ent::Environment::Mainnet);
  ASSERT_TRUE(connection) << connection.error().display();
  const auto btc = ent::CurrencyPair("BTC", "USDT");
  // The third member has two uses: the exact query for an accepted request, or the whole error
  // text for a refused one. Parsing comes before the range check, so 51 is reported as out of
  // range while 256, one above the largest 8-bit unsigned value, is reported as an overflow. "+1"
  // parses to 1 but is sent as typed, with the plus sign encoded as %2B.
  struct Case {
    std::optional<ent::CurrencyPair> pair;
    std::optional<ent::Params> extra;
    std::string query;  // or the error
    bool refused = true;
  } cases[] = {
      {std::nullopt, std::nullopt, "category=spot", false},
      {btc, ent::Params{{"status", "Trading"}, {"limit", "50"}, {"cursor", "c2"}, {"baseCoin", "BTC"}},
       "baseCoin=BTC&category=spot&cursor=c2&limit=50&symbol=BTCUSDT", false},
      {std::nullopt, ent::Params{{"limit", "+1"}}, "category=spot&limit=%2B1", false},
      {btc, ent::Params{{"limit", "0"}}, "Invalid limit request params input, must within 1 to 50!"},
      {btc, ent::Params{{"limit", "51"}}, "Invalid limit request params input, must within 1 to 50!"},
      {btc, ent::Params{{"limit", "256"}},
       R"(Unable to parse limit value: "256", error: ParseIntError { kind: PosOverflow })"},
      {btc, ent::Params{{"limit", "ten"}},
       R"(Unable to parse limit value: "ten", error: ParseIntError { kind: InvalidDigit })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Each row starts from an empty request log, so an earlier row's request cannot satisfy a
    // later check.
    fake.server().clear_requests();
    auto page = tk::run(qz_exchanges::bybit::spot::twin::get_symbol_info(connection->endpoint, c.pair, c.extra));
    auto sent = fake.requests("GET", "/v5/market/instruments-info");
    if (c.refused) {
      ASSERT_FALSE(page);
      EXPECT_EQ(page.error().display(), c.query);
      // A wrong limit must be caught before sending, not by the venue.
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_EQ(page->list.size(), 2u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, c.query);
  }
}

// What the twins do differently with one placement.
TEST_F(Spot, TwinTable) {
  // The members common to every accepted row of the table. Both twins send them with the same
  // values.
  const std::string base =
      R"("category":"spot","orderLinkId":"s-1","orderType":"Limit","positionIdx":"0","price":"20000.5",)"
      R"("qty":"0.123","reduceOnly":"false","side":"Buy","symbol":"BTCUSDT","timeInForce":"GTC")";
  // Without extras the spot twin omits isLeverage, and the margin twin sends 1. The spot twin
  // turns auto_borrow "true" into 1 and auto_repay "false" into 0, and moves Referer to the
  // header. The margin twin passes all three into the body as they are and keeps isLeverage at 1,
  // unless the caller gives isLeverage itself, which then stays text. Flags and directions are
  // converted: "true" becomes true, and "+2" becomes 2.
  struct Case {
    ent::Exchange kind;
    std::optional<ent::Params> extra;
    std::string body;     // the body's members besides `base`, in key order, or the error
    const char* referer;  // the Referer header
  } cases[] = {
      {kSpot, std::nullopt, "", ""},
      {kMargin, std::nullopt, R"("isLeverage":1)", ""},
      {kSpot, ent::Params{{"auto_borrow", "true"}, {"Referer", "brk"}}, R"("isLeverage":1)", "brk"},
      {kMargin, ent::Params{{"auto_borrow", "true"}, {"Referer", "brk"}},
       R"("Referer":"brk","auto_borrow":"true","isLeverage":1)", ""},
      {kSpot, ent::Params{{"auto_repay", "false"}}, R"("isLeverage":0)", ""},
      {kMargin, ent::Params{{"auto_repay", "false"}}, R"("auto_repay":"false","isLeverage":1)", ""},
      {kMargin, ent::Params{{"isLeverage", "0"}}, R"("isLeverage":"0")", ""},
      {kSpot, ent::Params{{"auto_borrow", "yes"}}, "Unable to parse isLeverage value: \"yes\", error: ParseBoolError",
       nullptr},
      {kMargin, ent::Params{{"closeOnTrigger", "true"}, {"mmp", "false"}, {"triggerDirection", "+2"}},
       R"("closeOnTrigger":true,"isLeverage":1,"mmp":false,"triggerDirection":2)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ent::exchange_name(c.kind)) + " " + c.body);
    fake.server().clear_requests();
    auto r = tk::run(twin(c.kind).unified_create_order(limit_buy(c.extra)));
    // A null referer marks the rows that expect an error. An empty string would mean that the
    // order is sent with an empty header.
    if (!c.referer) {
      EXPECT_EQ(error_text(r), kCallPrefix + c.body);
      EXPECT_TRUE(fake.server().requests().empty());
      continue;
    }
    ASSERT_TRUE(r) << error_text(r);
    // The reply names the twin that placed the order, unlike the instrument rows, which say spot
    // for both.
    EXPECT_EQ(r->exchange, c.kind);
    auto sent = fake.requests("POST", "/v5/order/create");
    ASSERT_EQ(sent.size(), 1u);
    // Joins the row's members to the common ones and serializes them in sorted key order. The sent
    // body is compared as text, so the key order and the difference between 1 and "1" both count.
    auto expected = json::parse("{" + base + (c.body.empty() ? "" : "," + c.body) + "}").value();
    EXPECT_EQ(sent[0].body, json::serialize_sorted(expected));
    EXPECT_EQ(sent[0].header("referer"), c.referer);
  }
}

TEST_F(Spot, QuantityRules) {
  // A market buy is sent as an amount of quote currency: 0.5 at 20000.5 gives "10000.25". A sell
  // keeps its base quantity. The market limits are applied to that amount for buys, so 0.0001 at
  // 20000 is 2, below the minimum of 10, and an infinite price exceeds the maximum. The upper
  // limit for limit orders is inclusive: 100 passes and 100.5 does not. The error quotes the
  // caller's quantity, not the converted amount.
  struct Case {
    ent::OrderType type;
    ent::OrderSide side;
    double quantity;
    double price;
    const char* qty;  // or the error
  } cases[] = {
      {ent::OrderType::market(), ent::OrderSide::Buy, 0.5, 20000.5, "10000.25"},
      {ent::OrderType::market(), ent::OrderSide::Sell, 0.5, 20000.5, "0.5"},
      {ent::OrderType::limit(), ent::OrderSide::Buy, 100, 1, "100"},
      {ent::OrderType::market(), ent::OrderSide::Buy, 0.0001, 20000,
       "The quantity is invalid: 0.0001, limit quantity must be within: 0.001, and: 100.0 or market quantity must be "
       "within: 10.0, and: 1000000.0 "},
      {ent::OrderType::market(), ent::OrderSide::Buy, 0.5, std::numeric_limits<double>::infinity(),
       "The quantity is invalid: 0.5, limit quantity must be within: 0.001, and: 100.0 or market quantity must be "
       "within: 10.0, and: 1000000.0 "},
      {ent::OrderType::limit(), ent::OrderSide::Sell, 100.5, 1,
       "The quantity is invalid: 100.5, limit quantity must be within: 0.001, and: 100.0 or market quantity must be "
       "within: 10.0, and: 1000000.0 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qty);
    fake.server().clear_requests();
    auto o = limit_buy();
    o.order_type = c.type;
    o.side = c.side;
    o.quantity = c.quantity;
    o.price = c.price;
    auto r = tk::run(spot->unified_create_order(o));
    // The expected text itself decides the branch: the error messages begin with "The", the
    // quantities with a digit.
    if (std::string_view(c.qty).starts_with("The")) {
      EXPECT_EQ(error_text(r), kCallPrefix + c.qty);
      EXPECT_TRUE(fake.server().requests().empty());
      continue;
    }
    ASSERT_TRUE(r) << error_text(r);
    auto body = json::parse(fake.requests("POST", "/v5/order/create")[0].body).value();
    EXPECT_EQ(body_text(body, "qty"), c.qty);
    // The request's price serves a market buy for the conversion only. Neither it nor a time in
    // force may appear in the body.
    if (c.type == ent::OrderType::market()) {
      EXPECT_EQ(body.find("price"), nullptr);
      EXPECT_EQ(body.find("timeInForce"), nullptr);
    }
  }
  // A pair missing from the instrument list is refused by name, here through the margin twin.
  auto unknown = limit_buy();
  unknown.currency_pair = ent::CurrencyPair("XRP", "USDT");
  EXPECT_EQ(error_text(tk::run(margin->unified_create_order(unknown))),
            kCallPrefix + "This currency pair is invalid: CurrencyPair { base: \"XRP\", quote: \"USDT\" }");
}

// A replacement is a cancellation followed by a new placement, so a failure in between can leave
// the caller with no order. The test goes through the points where it can stop: before the
// cancellation, after an unclear cancellation, and after a refused placement.
TEST_F(Spot, ReplaceCancelsThenPlaces) {
  ent::ReplaceOrderRequest replace;
  replace.currency_pair = ent::CurrencyPair("BTC", "USDT");
  replace.side = ent::OrderSide::Sell;
  replace.quantity = 0.5;
  replace.price = 21000;
  replace.order_id = ent::ExchangeOrderId("1321003749386327552");  // the order the recorded cancellation names
  // The new id and the type travel as extra parameters. The type is matched regardless of case, so
  // "MARKET" is sent as "Market".
  replace.extra_params = ent::Params{{"new_client_order_id", "new-1"}, {"order_type", "MARKET"}};
  auto r = tk::run(spot->unified_replace_order(replace));
  ASSERT_TRUE(r) << error_text(r);
  // The order of the two requests matters: placing first could leave both orders open at the same
  // time.
  EXPECT_EQ(request_sequence(fake), (std::vector<std::string>{"POST /v5/order/cancel", "POST /v5/order/create"}));
  EXPECT_EQ(fake.requests("POST", "/v5/order/cancel")[0].body,
            R"({"category":"spot","orderId":"1321003749386327552","symbol":"BTCUSDT"})");
  // The new id becomes orderLinkId, and both extras also stay in the body under their own names.
  // The price of 21000 is left out because the type is market.
  EXPECT_EQ(fake.requests("POST", "/v5/order/create")[0].body,
            R"({"category":"spot","new_client_order_id":"new-1","orderLinkId":"new-1","orderType":"Market",)"
            R"("order_type":"MARKET","positionIdx":"0","qty":"0.5","reduceOnly":"false","side":"Sell","symbol":"BTCUSDT"})");

  // Nothing is cancelled for a replacement that could not be placed.
  fake.server().clear_requests();
  // Both faults, a missing new id and a quantity of 1000 above the maximum of 100, can be found
  // without the venue. They are reported while the old order is still untouched.
  auto no_id = replace;
  no_id.extra_params = ent::Params{{"order_type", "limit"}};
  EXPECT_EQ(error_text(tk::run(spot->unified_replace_order(no_id))), kCallPrefix + "new_client_order_id is required!");
  auto too_big = replace;
  too_big.quantity = 1000;
  EXPECT_NE(error_text(tk::run(spot->unified_replace_order(too_big))).find("The quantity is invalid: 1000.0"),
            std::string::npos);
  // One check covers both refusals, as the log was cleared before the first of them.
  EXPECT_TRUE(fake.server().requests().empty());

  // The new order goes only once the cancellation's reply names the old one.
  auto other = replace;
  other.order_id = ent::ExchangeOrderId("old-1");
  // The recorded reply names a different order than old-1, so the client cannot tell whether the
  // old order is gone. It reports the outcome as unknown and does not place the new one, which
  // might otherwise stand beside the old.
  auto unnamed = tk::run(spot->unified_replace_order(other));
  ASSERT_FALSE(unnamed);
  EXPECT_TRUE(unnamed.error().outcome_unknown()) << error_text(unnamed);
  EXPECT_EQ(request_sequence(fake), (std::vector<std::string>{"POST /v5/order/cancel"}));
  fake.server().clear_requests();

  // A placement the venue refuses after the cancellation says so.
  fake.serve("POST", "/v5/order/create", [](const tk::RecordedRequest&) {
    return tk::Reply::json(error_reply(170131, "Insufficient balance."));
  });
  auto refused = tk::run(margin->unified_replace_order(replace));
  ASSERT_FALSE(refused);
  // The message tells the caller that the old order no longer exists, then gives the venue's
  // reason.
  EXPECT_EQ(error_text(refused), kCallPrefix +
                                     "Order Exchange(ExchangeOrderId(\"1321003749386327552\")) was cancelled and not "
                                     "replaced: Type: InsufficientFunds Message: Insufficient balance. Code Some(170131)");
  // The venue's code must stay readable from the wrapped error, so that callers need not parse the
  // message.
  ASSERT_TRUE(exchange_error_of(refused.error()));
  EXPECT_EQ(exchange_error_of(refused.error())->code, 170131);
  EXPECT_EQ(request_sequence(fake), (std::vector<std::string>{"POST /v5/order/cancel", "POST /v5/order/create"}));
}

// Cancellations forward selected parameters only, and both twins need a pair to cancel a single
// order.
TEST_F(Spot, CancelAndCancelAll) {
  ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USDT"), ent::ClientOrderId("spot-test-postonly"),
                                 ent::Params{{"orderFilter", "StopOrder"}, {"Referer", "brk"}}};
  auto r = tk::run(margin->unified_cancel_order(cancel));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->exchange, kMargin);
  // The order filter goes into the body, but Referer appears neither there nor in the header. In a
  // placement the margin twin does copy it into the body.
  auto sent = fake.requests("POST", "/v5/order/cancel")[0];
  EXPECT_EQ(sent.body,
            R"({"category":"spot","orderFilter":"StopOrder","orderLinkId":"spot-test-postonly","symbol":"BTCUSDT"})");
  EXPECT_EQ(sent.header("referer"), "");
  // Clearing the pair makes the request incomplete, and it is refused with an error naming the
  // symbol.
  cancel.currency_pair.reset();
  EXPECT_EQ(error_text(tk::run(spot->unified_cancel_order(cancel))), kCallPrefix + "Symbol is required!");

  // The base coin, settle coin and filter reach the venue. The limit is dropped, as the expected
  // body shows.
  ASSERT_TRUE(tk::run(spot->unified_cancel_all_orders(
      {ent::CurrencyPair("BTC", "USDT"),
       ent::Params{{"baseCoin", "BTC"}, {"settleCoin", "USDT"}, {"orderFilter", "Order"}, {"limit", "5"}}})));
  EXPECT_EQ(fake.requests("POST", "/v5/order/cancel-all")[0].body,
            R"({"baseCoin":"BTC","category":"spot","orderFilter":"Order","settleCoin":"USDT","symbol":"BTCUSDT"})");
}

// Runs the account reads through both twins, then the book through spot and the margin information
// through margin, since each of these two is supported by one twin only.
TEST_F(Spot, OpenOrdersBalanceBookAndCollateral) {
  // Pages are chosen by the cursor: the request without one gets the first page, and the cursor
  // spot-orders-2 gets the second.
  fake.serve_pages("/v5/order/realtime", {{"", "spot_orders_page1.json"}, {"spot-orders-2", "spot_orders_page2.json"}});
  fake.serve_file("GET", "/v5/account/wallet-balance", "recorded/http_get_wallet_balance_spot_short.json");
  fake.serve_file("GET", "/v5/market/orderbook", "orderbook.json");
  fake.serve_file("GET", "/v5/account/collateral-info", "collateral_info.json");

  for (auto kind : {kSpot, kMargin}) {
    SCOPED_TRACE(ent::exchange_name(kind));
    auto orders = tk::run(twin(kind).unified_get_open_orders(ent::CurrencyPair("ETH", "USDT"), ent::Params{{"limit", "2"}}));
    ASSERT_TRUE(orders) << error_text(orders);
    // Three orders with a limit of 2 means the client followed the cursor. The limit sets the page
    // size and does not cap the result.
    ASSERT_EQ(orders->size(), 3u);
    EXPECT_EQ((*orders)[2].exchange_order_id.value, "open-order-3");
    // Open orders are labelled as spot for both twins, while the balance rows below carry the twin
    // that asked.
    EXPECT_EQ((*orders)[0].exchange, kSpot);
    auto balance = tk::run(twin(kind).unified_get_wallet_balance(std::nullopt, ent::Params{{"account_type", "UNIFIED"}}));
    ASSERT_TRUE(balance) << error_text(balance);
    ASSERT_EQ(balance->size(), 2u);
    EXPECT_EQ((*balance)[1].coin, "USDT");
    EXPECT_EQ((*balance)[1].exchange, kind);
  }
  auto pages = fake.requests("GET", "/v5/order/realtime");
  // Two pages for each of the two twins. The second request belongs to the spot twin and repeats
  // the limit and symbol next to the cursor.
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[1].query, "category=spot&cursor=spot-orders-2&limit=2&symbol=ETHUSDT");

  // The limit given here has no effect: the query checked below lacks it, and all three bids of
  // the reply are returned.
  auto book = tk::run(spot->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), ent::Params{{"limit", "1"}}));
  ASSERT_TRUE(book) << error_text(book);
  EXPECT_EQ(book->bids.size(), 3u);
  EXPECT_EQ(fake.requests("GET", "/v5/market/orderbook")[0].query, "category=spot&symbol=BTCUSDT");

  // The capture has to exist before the call, or the warning about the unknown asset would be
  // missed.
  tk::LogCapture logs;
  auto info = tk::run(margin->unified_get_spot_margin_info({"BTC", "XYZ"}));
  ASSERT_TRUE(info) << error_text(info);
  // An asset the venue does not list is logged and left out. The call still succeeds, so a caller
  // must match rows by coin and not by position in its own list.
  ASSERT_EQ(info->size(), 1u);
  EXPECT_EQ((*info)[0].coin, "BTC");
  EXPECT_TRUE(logs.contains("Cant find this asset: XYZ in spot margin info"));
  // The request names no asset. The client fetches the full list and picks the wanted coins
  // itself.
  EXPECT_EQ(fake.requests("GET", "/v5/account/collateral-info")[0].query, "");
}

// Operations a twin lacks must return an error and not an empty success, which a caller could take
// for "no positions" or "nothing to cancel".
TEST_F(Spot, RefusedOperations) {
  // The calls differ in arguments and result types, so each row wraps its own and reduces it to
  // the error text. The generic lambdas take the client by reference through the std::function
  // signature.
  struct Case {
    ent::Exchange kind;
    std::function<std::string(rc::UnifiedRestClient&)> call;
    std::string error;
  } cases[] = {
      {kSpot, [](auto& c) { return error_text(tk::run(c.unified_get_open_positions(std::nullopt, std::nullopt))); },
       "Rest API does not support get open positions!"},
      {kMargin, [](auto& c) { return error_text(tk::run(c.unified_get_open_positions(std::nullopt, std::nullopt))); },
       "Rest API does not support get open positions!"},
      {kSpot, [](auto& c) { return error_text(tk::run(c.unified_funding_rate(ent::CurrencyPair("BTC", "USDT")))); },
       "BybitSpot has yet to implement get_funding_rate"},
      {kMargin, [](auto& c) { return error_text(tk::run(c.unified_batch_create_order({}))); },
       "BybitSpotMargin has yet to implement place_batch_order"},
      {kSpot, [](auto& c) { return error_text(tk::run(c.unified_batch_replace_order({}))); },
       "BybitSpot has yet to implement replace_batch_order"},
      {kMargin, [](auto& c) { return error_text(tk::run(c.unified_batch_cancel_order({}))); },
       "BybitSpotMargin has yet to implement cancel_batch_order"},
      {kMargin,
       [](auto& c) { return error_text(tk::run(c.unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt))); },
       "BybitSpotMargin does not support get_order_book_snapshot"},
      {kSpot, [](auto& c) { return error_text(tk::run(c.unified_get_spot_margin_info({"BTC"}))); },
       "BybitSpot has yet to implement get_spot_margin_info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(c.call(twin(c.kind)), kCallPrefix + c.error);
  }
  // Checked once after all rows: no refused operation may reach the venue.
  EXPECT_TRUE(fake.server().requests().empty());
}

}  // namespace bybit_spot_client_test

namespace bybit_spot_client_test {

// Query values reach the venue percent-encoded, and the signature covers the encoded text.
TEST_F(Spot, QueryValuesAreEncodedAndSigned) {
  // This file is the last page in the paging test, so one request is enough here.
  fake.serve_file("GET", "/v5/order/realtime", "spot_orders_page2.json");
  auto r = tk::run(spot->unified_get_open_orders(ent::CurrencyPair("BTC", "USDT"),
                                                 ent::Params{{"cursor", "a&b=c d"}, {"orderLinkId", "x/y"}}));
  ASSERT_TRUE(r) << error_text(r);
  // In the cursor, the ampersand, equals sign and space become %26, %3D and %20, so they cannot be
  // taken for query separators. The slash in orderLinkId stays as it is. The parameters are sent
  // in key order, whatever order the caller used.
  EXPECT_EQ(fake.requests("GET", "/v5/order/realtime")[0].query,
            "category=spot&cursor=a%26b%3Dc%20d&orderLinkId=x/y&symbol=BTCUSDT");
}

}  // namespace bybit_spot_client_test
