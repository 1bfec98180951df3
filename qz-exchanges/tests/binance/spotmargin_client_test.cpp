// The Binance spot-margin client, built through the factory, against the fake venue; and its
// margin records.
#include <limits>

#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"
#include "qz-exchanges/src/binance/spotmargin/records.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/binance/fake_binance.hpp"

namespace binance_spotmargin_client_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
namespace margin = qz_exchanges::binance::spotmargin::records;
using binance_test::data_file;
using binance_test::FakeBinance;
using binance_test::has_param;
using binance_test::order;
using binance_test::param;
using binance_test::param_names;
using Names = std::vector<std::string>;

// Leads the display text of errors that come out of a client call. Tests that compare a whole
// message put it in front, so a change of wording fails them all at once; those that use `find`
// look at a fragment only. Errors from the record readers at the end are checked through
// `message`, without this prefix.
constexpr const char* kRest = "An error occurred while calling the exchange's rest API: ";

// Follows one number, the count of exchangeInfo downloads recorded by the fake, through three
// client builds. The record is not cleared in between, so every check is a running total.
TEST(BinanceSpotMarginClient, SharesTheSpotExchangeInformation) {
  FakeBinance fake("the-key", "the-secret");
  fake.install_margin();
  auto cache = qz_core::cache::make_text_cache(100);
  // The spot client of the same network fills the entry; the margin client reads it.
  ASSERT_TRUE(binance_test::build_client(ent::Exchange::BinanceSpot, cache));
  // This baseline has to be taken between the two builds: only because the count is already 1 here
  // does the same 1 after the margin build show that the margin client downloaded nothing.
  ASSERT_EQ(fake.requests("GET", "/api/v3/exchangeInfo").size(), 1u);
  auto client = binance_test::build_client(ent::Exchange::BinanceSpotMargin, cache);
  ASSERT_TRUE(client);
  EXPECT_EQ(fake.requests("GET", "/api/v3/exchangeInfo").size(), 1u);
  EXPECT_EQ(client->exchange(), ent::Exchange::BinanceSpotMargin);
  // The client id stays that of the spot client although `exchange()` answers BinanceSpotMargin,
  // so the two must not be used in place of each other.
  EXPECT_EQ(client->client_id(), "binance-spot");
  EXPECT_EQ(tk::run(client->base_url()), "api.binance.com");
  auto all = tk::run(client->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all) << all.error().display();
  ASSERT_EQ(all->size(), 2u);
  // The cached entry was filled by the spot client, so the margin client has to put its own
  // exchange on every row it hands out. Passing the shared rows through unchanged would fail here.
  for (const auto& [symbol, info] : *all) EXPECT_EQ(info.exchange, ent::Exchange::BinanceSpotMargin) << symbol;
  EXPECT_EQ(all->at("BTCUSDT").min_amount, 5);
  auto one = tk::run(client->unified_symbol_info(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->begin()->first, "BTCUSDT");
  // The lookup is case-sensitive: "btc" and "usdt" are joined as given to "btcusdt", which does
  // not match the listed "BTCUSDT". The pair is neither upper-cased nor corrected, and the caller
  // gets an error.
  EXPECT_EQ(tk::run(client->unified_symbol_info(ent::CurrencyPair("btc", "usdt"), std::nullopt)).error().display(),
            std::string(kRest) + "Unable to find symbol info for btcusdt");

  // On its own, the margin client downloads the spot exchange information (read again once above,
  // for "btcusdt").
  auto fresh = binance_test::build_client(ent::Exchange::BinanceSpotMargin, qz_core::cache::make_text_cache(10));
  ASSERT_TRUE(fresh);
  // 3 = 1 for the spot client + 1 for the second read that the "btcusdt" miss set off + 1 for this
  // client, whose separate cache starts without the entry.
  EXPECT_EQ(fake.requests("GET", "/api/v3/exchangeInfo").size(), 3u);
}

// The base supplies the `client`, `fake` and `sent` that the TEST_F bodies use. The sharing test
// above stands outside it because it has to hand one cache to two clients.
class SpotMarginClient : public binance_test::ClientFixture<ent::Exchange::BinanceSpotMargin> {};

// Runs through accepted orders, extras, a market order, local refusals and odd replies in turn.
// `fake.last` gives the latest matching request, so each check of a sent order has to come before
// the next order is placed.
TEST_F(SpotMarginClient, PlacesMarginOrders) {
  auto o = order(ent::OrderType::limit(), ent::OrderSide::Sell, 0.0015, 30000);
  o.client_order_id = ent::ClientOrderId("m-1");
  // Set although nothing of it may reach the venue: the complete list of parameter names below has
  // no entry for it.
  o.reduce_only = true;
  auto placed = tk::run(client->unified_create_order(o));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, ent::Exchange::BinanceSpotMargin);
  EXPECT_EQ(placed->client_order_id.value, "m-1");
  // The 14 entries are the fields of the order record under its own snake_case names, hence
  // "is_isolated" and not the venue's "isIsolated". ReadersAndWriters counts the same 14 on the
  // written record.
  EXPECT_EQ(placed->orig.size(), 14u);
  EXPECT_EQ(placed->orig.find("is_isolated")->as_bool(), true);
  auto sent_order = fake.last("POST", "/sapi/v1/margin/order");
  // The comparison covers order as well as content: names run alphabetically and the signature
  // closes the list. A parameter added to the client's order request has to be entered here at its
  // sorted place.
  EXPECT_EQ(param_names(sent_order), (Names{"newClientOrderId", "price", "quantity", "side", "sideEffectType", "symbol",
                                            "timeInForce", "timestamp", "type", "signature"}));
  EXPECT_EQ(param(sent_order, "sideEffectType"), "MARGIN_BUY");

  // The side effect is MARGIN_BUY unless an extra parameter names another; the margin extras go
  // out, "isIsolated" and the spot-only extras do not.
  struct Extra {
    ent::Params extra;
    const char* side_effect;
    Names sent;  // the extra names that went out
  };
  // `sent` is compared in order, so its names must be listed alphabetically: the last row gives
  // quoteOrderQty first and expects autoRepayAtCancel first. An overriding "sideEffectType" is not
  // listed there, since it replaces the default value under the same name and is checked
  // separately.
  const Extra extras[] = {
      {ent::Params{}, "MARGIN_BUY", {}},
      {ent::Params{{"sideEffectType", "AUTO_REPAY"}}, "AUTO_REPAY", {}},
      {ent::Params{{"isIsolated", "TRUE"}, {"strategyId", "7"}, {"trailingDelta", "10"}}, "MARGIN_BUY", {}},
      {ent::Params{{"quoteOrderQty", "100"}, {"autoRepayAtCancel", "false"}, {"selfTradePreventionMode", "NONE"},
                   {"icebergQty", "0.001"}, {"stopPrice", "1"}, {"newOrderRespType", "FULL"}},
       "MARGIN_BUY",
       {"autoRepayAtCancel", "icebergQty", "newOrderRespType", "quoteOrderQty", "selfTradePreventionMode", "stopPrice"}},
  };
  for (const auto& e : extras) {
    auto with = order(ent::OrderType::limit(), ent::OrderSide::Buy, 0.001, 30000);
    with.extra_params = e.extra;
    ASSERT_TRUE(tk::run(client->unified_create_order(with)));
    // Hides the fixture's `sent` function inside the loop body only; the calls to `sent(...)`
    // further down are outside this scope and still reach the function.
    auto sent = fake.last("POST", "/sapi/v1/margin/order");
    EXPECT_EQ(param(sent, "sideEffectType"), e.side_effect);
    Names extra_names;
    // Strips the nine names a plain limit order carries, so what is left came from the extras. Any
    // other name, for instance a newClientOrderId, would be counted as an extra and fail the
    // comparison.
    for (const auto& name : param_names(sent))
      if (name != "price" && name != "quantity" && name != "side" && name != "sideEffectType" && name != "symbol" &&
          name != "timeInForce" && name != "timestamp" && name != "type" && name != "signature")
        extra_names.push_back(name);
    EXPECT_EQ(extra_names, e.sent);
  }

  // A market order without a price is valued at the book's best ask before it goes out.
  auto market = tk::run(client->unified_create_order(order(ent::OrderType::market(), ent::OrderSide::Buy, 2, 0)));
  ASSERT_TRUE(market) << market.error().display();
  // The depth request is the visible trace of that valuation. It asks for 5 levels, whereas a
  // snapshot requested without a limit asks for 20, as CancelsListsAndReadsBalances shows.
  EXPECT_EQ(fake.last("GET", "/api/v3/depth").query, "limit=5&symbol=BTCUSDT");
  sent_order = fake.last("POST", "/sapi/v1/margin/order");
  EXPECT_EQ(param(sent_order, "quantity"), "2");
  EXPECT_EQ(param(sent_order, "type"), "MARKET");
  // The ask serves the valuation only. The order itself must go out without a price, even though
  // the client has just looked one up.
  EXPECT_FALSE(has_param(sent_order, "price"));

  // Refusals send nothing.
  const auto before = sent("POST", "/sapi/v1/margin/order");
  // 200 lies above the upper bound of 112.2110882 and is refused before any request. The message
  // is compared whole, so the number formats "200.0" and "1e-5" are part of what is checked.
  auto big = tk::run(client->unified_create_order(order(ent::OrderType::limit(), ent::OrderSide::Buy, 200, 30000)));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(),
            std::string(kRest) + "The quantity is invalid: 200.0, quantity must be within: 1e-5, and: 112.2110882");
  // A quantity of 1 is within the bounds, so the refusal can only come from the lower-case pair.
  auto lower = order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 30000);
  lower.currency_pair = ent::CurrencyPair("btc", "usdt");
  EXPECT_EQ(tk::run(client->unified_create_order(lower)).error().display(),
            std::string(kRest) + R"(This currency pair is invalid: CurrencyPair { base: "btc", quote: "usdt" })");
  EXPECT_EQ(sent("POST", "/sapi/v1/margin/order"), before);

  // The venue's refusal reaches the caller mapped; a reply without a field no conversion reads is
  // an order, and so is one the reader cannot read whole (with the venue's ids; the venue names
  // the order by the client id sent).
  fake.fail_next("POST", "/sapi/v1/margin/order", -2010, "Account has insufficient balance for requested action.");
  EXPECT_NE(tk::run(client->unified_create_order(o)).error().display().find("Code Some(-2010)"), std::string::npos);
  // `o` still carries the client id "m-1", and the client matches a reply to its order by that id.
  // An edited reply therefore has to be given "m-1" too, or the call would end as an unknown
  // outcome, like the misnamed replies below.
  fake.reply_next("POST", "/sapi/v1/margin/order", 200, binance_test::edited("margin/order_create.json", [](json::Value& v) {
                    json::Object kept;
                    for (auto& [k, e] : v.as_object())
                      if (k != "selfTradePreventionMode") kept.emplace_back(k, e);
                    v = json::Value(std::move(kept));
                    v["clientOrderId"] = json::Value("m-1");
                  }));
  auto partial = tk::run(client->unified_create_order(o));
  ASSERT_TRUE(partial) << partial.error().display();
  EXPECT_EQ(partial->exchange_order_id.value, "28");
  fake.reply_next("POST", "/sapi/v1/margin/order", 200, binance_test::edited("margin/order_create.json", [](json::Value& v) {
                    v["side"] = json::Value("SHORT");
                    v["clientOrderId"] = json::Value("m-1");
                  }));
  // "SHORT" is no side the reader accepts, so the full conversion fails and the ids alone are
  // returned. The venue has answered 200, and an error at this point could lead a caller to place
  // the same order twice.
  auto unreadable = tk::run(client->unified_create_order(o));
  ASSERT_TRUE(unreadable) << unreadable.error().display();
  EXPECT_EQ(unreadable->exchange_order_id.value, "28");
  EXPECT_EQ(unreadable->client_order_id.value, "m-1");
  // A reply under another client order id, or none, is no word on the order asked for.
  for (const char* other : {"m-2", ""}) {
    fake.reply_next("POST", "/sapi/v1/margin/order", 200,
                    binance_test::edited("margin/order_create.json",
                                         [other](json::Value& v) { v["clientOrderId"] = json::Value(other); }));
    auto misnamed = tk::run(client->unified_create_order(o));
    ASSERT_FALSE(misnamed) << other;
    // An unknown outcome is neither success nor refusal: the order may exist at the venue. A
    // caller must not treat it like the -2010 refusal above, which is definite.
    EXPECT_TRUE(misnamed.error().outcome_unknown()) << misnamed.error().display();
  }
}

TEST_F(SpotMarginClient, CancelsListsAndReadsBalances) {
  // The extra "x" is there to be dropped: the names checked after the DELETE hold the order id and
  // symbol plus the timestamp and signature, nothing else.
  ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId("12345"), ent::Params{{"x", "y"}}};
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  // The venue's order id as a text reads; the cancelled order's original client id is kept.
  EXPECT_EQ(cancelled->exchange_order_id.value, "12345");
  EXPECT_EQ(cancelled->client_order_id.value, "myOrder1");
  EXPECT_EQ(json::serialize(*cancelled->orig.find("order_id")), R"("12345")");
  EXPECT_EQ(param_names(fake.last("DELETE", "/sapi/v1/margin/order")), (Names{"orderId", "symbol", "timestamp", "signature"}));
  ASSERT_TRUE(tk::run(client->unified_cancel_all_orders({ent::CurrencyPair("BTC", "USDT"), std::nullopt})));
  EXPECT_EQ(param(fake.last("DELETE", "/sapi/v1/margin/openOrders"), "symbol"), "BTCUSDT");

  // The extra "limit" is not forwarded, so its unusable value "abc" can do no harm to the request;
  // the names sent are symbol, timestamp and signature only.
  auto open = tk::run(client->unified_get_open_orders(ent::CurrencyPair("BNB", "BTC"), ent::Params{{"limit", "abc"}}));
  ASSERT_TRUE(open) << open.error().display();
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].exchange, ent::Exchange::BinanceSpotMargin);
  EXPECT_EQ((*open)[0].price, 0.0047501);
  EXPECT_EQ(param_names(fake.last("GET", "/sapi/v1/margin/openOrders")), (Names{"symbol", "timestamp", "signature"}));

  auto balances = tk::run(client->unified_get_wallet_balance(std::vector<std::string>{"BTC"}, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().display();
  ASSERT_FALSE(balances->empty());
  for (const auto& b : *balances) EXPECT_EQ(b.exchange, ent::Exchange::BinanceSpotMargin);
  // The asked asset "BTC" does not appear in the request, so any narrowing to it has to happen in
  // the client after the reply has arrived.
  EXPECT_EQ(param_names(fake.last("GET", "/sapi/v1/capital/config/getall")), (Names{"timestamp", "signature"}));

  auto book = tk::run(client->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(book->exchange, ent::Exchange::BinanceSpotMargin);
  EXPECT_EQ(fake.last("GET", "/api/v3/depth").query, "limit=20&symbol=BTCUSDT");

  // Counts requests of every method and path, so a call that wrongly goes to any endpoint shows
  // up. It must be taken before the table below, because building that table is what makes the
  // calls.
  const auto before = fake.server().requests().size();
  const ent::CurrencyPair btc("BTC", "USDT");
  // Each `got` text is produced by running the call inside the initialiser; the loop afterwards
  // only compares strings. The wordings differ by operation ("does not support", "has yet to
  // implement") and are matched whole, so they cannot be merged into one message.
  const std::pair<std::string, std::string> refused[] = {
      {tk::run(client->unified_replace_order({})).error().display(), "BinanceSpotMargin does not support replace_order"},
      {tk::run(client->unified_get_open_positions(btc, std::nullopt)).error().display(),
       "Rest API does not support get open positions!"},
      {tk::run(client->unified_funding_rate(btc)).error().display(), "BinanceSpotMargin has yet to implement get_funding_rate"},
      {tk::run(client->unified_batch_create_order({})).error().display(),
       "BinanceSpotMargin has yet to implement place_batch_order"},
      {tk::run(client->unified_batch_replace_order({})).error().display(),
       "BinanceSpotMargin has yet to implement replace_batch_order"},
      {tk::run(client->unified_batch_cancel_order({})).error().display(),
       "BinanceSpotMargin has yet to implement cancel_batch_order"},
  };
  for (const auto& [got, want] : refused) EXPECT_EQ(got, std::string(kRest) + want);
  EXPECT_EQ(fake.server().requests().size(), before);
}

TEST_F(SpotMarginClient, MarginInfoJoinsThreeReplies) {
  // Has to exist before the call: an asset that is not listed leaves no row and no error, only a
  // log line, which is checked further down.
  tk::LogCapture logs;
  // Rows follow the order of the request. Of the five names asked, "btc" drops out, which leaves
  // BTC, BNB, USDC and BTC again at indexes 0 to 3.
  auto info = tk::run(client->unified_get_spot_margin_info({"BTC", "btc", "BNB", "USDC", "BTC"}));
  ASSERT_TRUE(info) << info.error().display();
  ASSERT_EQ(info->size(), 4u);  // btc is not listed
  const auto& btc = (*info)[0];
  EXPECT_EQ(btc.coin, "BTC");
  EXPECT_EQ(btc.net_asset, 0.004995);
  EXPECT_EQ(btc.hourly_interest_rate, 0.00000571);
  EXPECT_EQ(btc.min_borrowable, 0.00001);
  // The bound is the largest finite double, so every finite amount compares as within it.
  // Arithmetic on it, such as doubling, overflows to infinity.
  EXPECT_EQ(btc.max_borrowable, std::numeric_limits<double>::max());
  EXPECT_TRUE(btc.is_borrowable);
  EXPECT_EQ(btc.exchange, ent::Exchange::BinanceSpotMargin);
  EXPECT_EQ((*info)[1].borrowed, 201.66666672);  // BNB: no rate row
  EXPECT_EQ((*info)[1].hourly_interest_rate, 0);
  // Being in the asset list is what earns a row. The account and rate replies only add to it, and
  // a coin absent from them keeps zeros instead of being dropped.
  EXPECT_EQ((*info)[2].coin, "USDC");  // neither an account row nor a rate row
  EXPECT_EQ((*info)[2].net_asset, 0);
  // A name asked twice yields two complete, equal rows; duplicates are not merged.
  EXPECT_EQ((*info)[3], btc);
  EXPECT_TRUE(logs.contains("Cant find this asset: btc in spot margin info"));
  // The asset list with the key and unsigned; the other two signed; the rates of every asset asked.
  auto assets = fake.last("GET", "/sapi/v1/margin/allAssets");
  EXPECT_EQ(assets.query, "");
  EXPECT_EQ(assets.header("x-mbx-apikey"), "the-key");
  EXPECT_EQ(param_names(fake.last("GET", "/sapi/v1/margin/account")), (Names{"timestamp", "signature"}));
  auto rates = fake.last("GET", "/sapi/v1/margin/next-hourly-interest-rate");
  EXPECT_EQ(param_names(rates), (Names{"assets", "isIsolated", "timestamp", "signature"}));
  // The names go out exactly as asked, duplicate and unlisted "btc" included: the asset list
  // filters the rows of the result, not this request.
  EXPECT_EQ(param(rates, "assets"), "BTC,btc,BNB,USDC,BTC");
  EXPECT_EQ(param(rates, "isIsolated"), "FALSE");

  // Any of the three failing fails the call with its error, and what follows is not asked.
  fake.server().clear_requests();
  fake.fail_next("GET", "/sapi/v1/margin/account", -1002, "You are not authorized to execute this request.");
  auto failed = tk::run(client->unified_get_spot_margin_info({"BTC"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            std::string(kRest) + "Type: Unknown Message: You are not authorized to execute this request. Code Some(-1002)");
  EXPECT_TRUE(fake.requests("GET", "/sapi/v1/margin/next-hourly-interest-rate").empty());
  // A plain-text body still gives a classified error, so here the HTTP status decides. Each staged
  // reply serves one request only, which is why the account request succeeds again in this call.
  fake.reply_next("GET", "/sapi/v1/margin/next-hourly-interest-rate", 503, "busy", "text/plain");
  auto busy = tk::run(client->unified_get_spot_margin_info({"BTC"}));
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().display().find("ServiceUnavailable"), std::string::npos);
  fake.reply_next("GET", "/sapi/v1/margin/allAssets", 418, R"({"code":-1003,"msg":"banned"})");
  auto banned = tk::run(client->unified_get_spot_margin_info({"BTC"}));
  ASSERT_FALSE(banned);
  EXPECT_EQ(banned.error().display(), std::string(kRest) + "Type: RateLimit(None) Message: banned Code Some(-1003)");
  // A 200 whose body lacks required fields fails the whole call. This differs from placing an
  // order, where an unreadable reply still yields the ids: a query has changed nothing at the
  // venue and can simply be repeated.
  fake.reply_next("GET", "/sapi/v1/margin/account", 200, R"({"borrowEnabled":true})");
  auto unreadable = tk::run(client->unified_get_spot_margin_info({"BTC"}));
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().display().find("Unable to parse collaterral info: "), std::string::npos);

  // No asset asked: the three requests all the same, no row.
  auto none = tk::run(client->unified_get_spot_margin_info({}));
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(param(fake.last("GET", "/sapi/v1/margin/next-hourly-interest-rate"), "assets"), "");
}

// Exercises the margin records directly, with no client or fake venue: recorded replies are read,
// written, read back and then spoiled one field at a time to show what each reader refuses.
TEST(BinanceSpotMarginRecords, ReadersAndWriters) {
  const auto created = json::from_str<margin::CreateOrderResult>(data_file("margin/order_create.json"));
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_TRUE(created->is_isolated);
  // The writer uses snake_case names such as "orig_quantity", while the venue sends camelCase.
  // Reading the written text back into an equal record shows that the order reader takes both
  // spellings.
  auto written = json::sort_keys(json::write(*created));
  EXPECT_EQ(written.size(), 14u);
  EXPECT_EQ(json::serialize(*written.find("orig_quantity")), R"("10")");
  EXPECT_EQ(*json::from_str<margin::CreateOrderResult>(json::serialize(written)), *created);

  struct Case {
    std::string text;
    const char* error;
  };
  auto with = [](const char* file, const std::function<void(json::Value&)>& edit) { return binance_test::edited(file, edit); };
  // The sample already holds "orderId" 28, so adding "order_id" 28 names one field twice and is
  // refused even though the values agree. "+28" is refused for its sign, and the text "true" does
  // not stand in for a boolean.
  const Case creates[] = {
      {with("margin/order_create.json", [](json::Value& v) { v["orderId"] = json::Value("+28"); }),
       "invalid order id text"},
      {with("margin/order_create.json", [](json::Value& v) { v["order_id"] = json::Value(28); }), "duplicate field `order_id`"},
      {with("margin/order_create.json", [](json::Value& v) { v["isIsolated"] = json::Value("true"); }), "invalid type"},
      {"{}", "missing field `symbol`"},
  };
  for (const auto& c : creates) {
    auto r = json::from_str<margin::CreateOrderResult>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }

  // A cancellation's order id reads as a number or a text and is written as a text.
  const auto cancelled = json::from_str<margin::CancelOrderResult>(binance_test::margin_order_cancel());
  ASSERT_TRUE(cancelled) << cancelled.error().message;
  EXPECT_EQ(json::serialize(*json::sort_keys(json::write(*cancelled)).find("order_id")), R"("4")");
  // One field fewer than the 14 of a created order; a field added to the record changes this
  // count.
  EXPECT_EQ(json::write(*cancelled).size(), 13u);
  EXPECT_EQ(*json::from_str<margin::CancelOrderResult>(json::to_string(*cancelled)), *cancelled);
  EXPECT_EQ(margin::into_unified(*cancelled).client_order_id.value, "myOrder1");

  // An open order's id is a number, or the number's own text; every one of its 18 fields is required.
  auto rows = json::from_str<std::vector<margin::GetOrderResult>>(data_file("margin/openOrders.json"));
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ((*rows)[0].iceberg_quantity, "0.00000000");
  auto id_text = json::from_str<std::vector<margin::GetOrderResult>>(
      with("margin/openOrders.json", [](json::Value& v) { v.as_array()[0]["orderId"] = json::Value("211842552"); }));
  ASSERT_TRUE(id_text) << id_text.error().message;
  // Whole-record equality shows that the id given as text ends up as the same number, leaving no
  // trace of how it was sent.
  EXPECT_EQ(*id_text, *rows);
  // The leading zero makes the text differ from the way the number 211842552 is written, so it is
  // refused and not silently normalised.
  EXPECT_FALSE(json::from_str<std::vector<margin::GetOrderResult>>(
      with("margin/openOrders.json", [](json::Value& v) { v.as_array()[0]["orderId"] = json::Value("0211842552"); })));
  auto no_working = json::from_str<std::vector<margin::GetOrderResult>>(with("margin/openOrders.json", [](json::Value& v) {
    json::Object kept;
    for (auto& [k, e] : v.as_array()[0].as_object())
      if (k != "isWorking") kept.emplace_back(k, e);
    v.as_array()[0] = json::Value(std::move(kept));
  }));
  // "isWorking" is read by no conversion: a row without it reads.
  ASSERT_TRUE(no_working) << no_working.error().message;
  // A missing "isWorking" becomes false, so a false value does not tell whether the venue sent it.
  EXPECT_FALSE((*no_working)[0].is_working);

  // Margin information: camelCase keys only, amounts as decimal texts.
  auto account = json::from_str<margin::MarginAccountInfo>(data_file("margin/account.json"));
  ASSERT_TRUE(account) << account.error().message;
  EXPECT_EQ(account->user_assets.size(), 4u);
  // The reader takes amounts as texts only, so even a plain JSON 0 is refused.
  auto numeric = json::from_str<std::vector<margin::MarginAssetInfo>>(
      with("margin/allAssets.json", [](json::Value& v) { v.as_array()[0]["userMinBorrow"] = json::Value(0); }));
  ASSERT_FALSE(numeric);
  EXPECT_NE(numeric.error().message.find("invalid type"), std::string::npos);
  // A snake_case key is not one of the record's: skipped.
  EXPECT_TRUE(json::from_str<std::vector<margin::MarginAssetInfo>>(
      with("margin/allAssets.json", [](json::Value& v) { v.as_array()[0]["asset_name"] = json::Value("x"); })));
  // Unlike "isWorking" on an open order, this flag has no default: leaving it out refuses the
  // whole account.
  auto no_transfer = json::from_str<margin::MarginAccountInfo>(with("margin/account.json", [](json::Value& v) {
    json::Object kept;
    for (auto& [k, e] : v.as_object())
      if (k != "transferEnabled") kept.emplace_back(k, e);
    v = json::Value(std::move(kept));
  }));
  ASSERT_FALSE(no_transfer);
  EXPECT_NE(no_transfer.error().message.find("missing field `transferEnabled`"), std::string::npos);
  // The rate record can also be read from an array by position, asset first and rate second; an
  // array that stops after the asset is refused.
  auto pair = json::from_str<margin::HourlyInterestRate>(R"(["BTC","0.1"])");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->next_hourly_interest_rate, 0.1);
  EXPECT_FALSE(json::from_str<margin::HourlyInterestRate>(R"(["BTC"])"));
}


TEST_F(SpotMarginClient, ListsAndCancelsTheVenuesStopTypes) {
  // The recorded margin order as rows of the venue's stop types (the sample holds a LIMIT row
  // only); one row as an older reply without "selfTradePreventionMode", an untriggered stop with
  // "workingTime": -1.
  auto rows = *json::parse(data_file("margin/openOrders.json"));
  const json::Value recorded = rows.as_array()[0];
  json::Array sent;
  const std::pair<const char*, const char*> types[] = {
      {"STOP_LOSS", "SELL"}, {"STOP_LOSS_LIMIT", "SELL"}, {"TAKE_PROFIT", "BUY"}, {"TAKE_PROFIT_LIMIT", "SELL"}};
  std::uint64_t id = 0;
  for (const auto& [type, side] : types) {
    // A fresh copy for each type, so the edits of one row do not carry over into the next and
    // `recorded` stays as it was.
    json::Value row = recorded;
    row["type"] = json::Value(type);
    row["side"] = json::Value(side);
    row["stopPrice"] = json::Value("0.0040");
    // Incremented before use, giving the four rows the distinct ids 1 to 4.
    row["orderId"] = json::Value(++id);
    row["workingTime"] = json::Value(std::int64_t{-1});
    sent.push_back(std::move(row));
  }
  // Has to run before `sent` is moved into the reply on the next statement. Index 0 is the
  // STOP_LOSS row.
  std::erase_if(sent[0].as_object(), [](const auto& m) { return m.first == "selfTradePreventionMode"; });
  fake.reply_next("GET", "/sapi/v1/margin/openOrders", 200, json::serialize(json::Value(std::move(sent))));
  auto open = tk::run(client->unified_get_open_orders(ent::CurrencyPair("BNB", "BTC"), std::nullopt));
  ASSERT_TRUE(open) << open.error().display();
  ASSERT_EQ(open->size(), 4u);
  // The trigger direction comes from type and side together. A stop loss that sells fires on a
  // falling price (Down), a take profit that buys also waits for a fall (Down), and a take profit
  // that sells waits for a rise (Up). The "_LIMIT" types become stop_limit, the others
  // stop_market, and "0.0040" reads as 0.004.
  EXPECT_EQ((*open)[0].order_type, ent::OrderType::stop_market(ent::Direction::Down, 0.004));
  EXPECT_EQ((*open)[1].order_type, ent::OrderType::stop_limit(ent::Direction::Down, 0.004));
  EXPECT_EQ((*open)[2].order_type, ent::OrderType::stop_market(ent::Direction::Down, 0.004));
  EXPECT_EQ((*open)[3].order_type, ent::OrderType::stop_limit(ent::Direction::Up, 0.004));

  // A cancel of one, answered 200, is a cancelled order.
  auto cancelled_row = *json::parse(binance_test::margin_order_cancel());
  cancelled_row["type"] = json::Value("STOP_LOSS_LIMIT");
  fake.reply_next("DELETE", "/sapi/v1/margin/order", 200, json::serialize(cancelled_row));
  ent::CancelOrderRequest cancel{ent::CurrencyPair("BNB", "BTC"), ent::ExchangeOrderId("4"), std::nullopt};
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  // The order type is written as an object keyed by its variant name. Only that key is compared,
  // not the trigger inside it.
  EXPECT_TRUE(json::serialize(*cancelled->orig.find("order_type")).starts_with(R"({"StopLimit":)"));

  // Placing one sends the venue's type and trigger.
  auto placed = tk::run(
      client->unified_create_order(order(ent::OrderType::stop_limit(ent::Direction::Down, 25000), ent::OrderSide::Sell, 0.01, 24900)));
  ASSERT_TRUE(placed) << placed.error().display();
  auto sent_order = fake.last("POST", "/sapi/v1/margin/order");
  // The mapping in reverse: a sell with a Down trigger and a limit price becomes STOP_LOSS_LIMIT.
  // The trigger 25000 travels as "stopPrice", taken from the order type and not from an extra
  // parameter.
  EXPECT_EQ(param(sent_order, "type"), "STOP_LOSS_LIMIT");
  EXPECT_EQ(param(sent_order, "stopPrice"), "25000");
  EXPECT_EQ(param(sent_order, "sideEffectType"), "MARGIN_BUY");
}

}  // namespace binance_spotmargin_client_test
