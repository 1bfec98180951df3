// The KuCoin spot and spot-margin clients through the factory, against the fake KuCoin
// (signatures checked on every request, recorded replies): construction and cache entries,
// placement on the spot and margin routes, cancels, open orders across pages, balances, book,
// batches, margin information and refusals, for KucoinSpot and KucoinSpotMargin.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/kucoin/client_fixture.hpp"

namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
using ent::Exchange;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using rest_test::body_of;
using kucoin_test::data_file;
using rest_test::exchange_error_of;
using kucoin_test::orders_page;
using kucoin_test::ok_body;
using qz_core::testkit::query_value;

// Builds a good-till-cancelled sell order, so each test spells out just what it varies. A market
// order still gets a price here (the callers pass 0), and the client must leave it out of the
// body. No client order id is set; a test that needs a known one assigns it afterwards.
ent::OrderRequest spot_order(ent::CurrencyPair pair, ent::OrderType type, double quantity, double price,
                             std::optional<ent::Params> extra = std::nullopt) {
  ent::OrderRequest o;
  o.currency_pair = std::move(pair);
  o.order_type = type;
  o.side = ent::OrderSide::Sell;
  o.time_in_force = ent::TimeInForce::GTC;
  o.quantity = quantity;
  o.price = price;
  o.extra_params = std::move(extra);
  return o;
}

// The recorded order row with another id and client order id.
std::string spot_row(const std::string& id) {
  // The parse result and the lookups are dereferenced unchecked, so the recorded file must hold a
  // readable, non-empty "items" list. The row is a copy, and the edits below touch neither the
  // file nor the next call's row.
  auto doc = *json::parse(data_file("spot_closed_orders.recorded.json"));
  json::Value row = doc.find("data")->find("items")->as_array()[0];
  row["id"] = json::Value(id);
  row["clientOid"] = json::Value("cid-" + id);
  // The source file lists closed orders, so the row is marked active to pass for an open one.
  row["isActive"] = json::Value(true);
  return json::serialize(row);
}

class KucoinSpotClients : public kucoin_test::ClientFixture {
 protected:
  // GoogleTest builds a new fixture object for each test, so the recorded replies are in place
  // before a test body starts. A test then overrides single routes with its own replies.
  KucoinSpotClients() { fake_.serve_spot_recorded(); }
};

// Builds both kinds side by side to show that they share a host and a client id but neither
// symbols nor cache entries.
TEST_F(KucoinSpotClients, EachTwinKeepsItsOwnSymbolsAndKind) {
  auto spot = build(Exchange::KucoinSpot);
  auto margin = build(Exchange::KucoinSpotMargin);
  ASSERT_TRUE(spot && margin);
  EXPECT_EQ(spot->client_id(), "kucoin-spot");
  // Both twins answer with the same client id, so it cannot tell them apart; only the exchange
  // kind does.
  EXPECT_EQ(margin->client_id(), "kucoin-spot");
  EXPECT_EQ(tk::run(spot->base_url()), "api.kucoin.com");

  auto spot_map = tk::run(spot->unified_symbol_info(std::nullopt, std::nullopt));
  auto margin_map = tk::run(margin->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(spot_map && margin_map);
  ASSERT_EQ(spot_map->size(), 3u);  // BTC-USDT, ETH-USDT, ADA-USDT
  const auto& btc = spot_map->at("BTC-USDT");
  EXPECT_EQ(btc.symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ(btc.exchange, Exchange::KucoinSpot);
  EXPECT_EQ(btc.quantity_precision, 8);  // baseIncrement 0.00000001
  EXPECT_EQ(btc.price_precision, 1);     // priceIncrement 0.1
  // The minimum quantity has 5 decimals while quantity_precision is 8. The two are separate
  // limits, and order sizes are cut by the minimum's decimals, as the placement test shows.
  EXPECT_DOUBLE_EQ(btc.min_qty, 0.00001);
  EXPECT_DOUBLE_EQ(btc.max_qty, 10000000000.0);
  EXPECT_DOUBLE_EQ(btc.min_amount, 0.1);
  // The margin twin built second never reports the spot kind: each kind has its own entry.
  EXPECT_EQ(margin_map->at("BTC-USDT").exchange, Exchange::KucoinSpotMargin);
  // The key joins the kind, the environment and the host. Dropping the kind from it would let the
  // twin built second read symbols stamped with the other's exchange.
  EXPECT_TRUE(cache_->get("kucoin_spot-rest_mainnet_api.kucoin.com_symbol_info"));
  EXPECT_TRUE(cache_->get("kucoin_spot_margin-rest_mainnet_api.kucoin.com_symbol_info"));
  // Two clients and two full lookups cost two fetches in all, one for each kind.
  EXPECT_EQ(fake_.count("GET", "/api/v2/symbols"), 2u);
  // A second spot client finds the cached entry, so the fetch count below stays at 2.
  ASSERT_TRUE(build(Exchange::KucoinSpot));
  EXPECT_EQ(fake_.count("GET", "/api/v2/symbols"), 2u);

  auto one = tk::run(margin->unified_symbol_info(ent::CurrencyPair("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->begin()->first, "ETH-USDT");
  // The pair is BTC-USDT turned round: base and quote are not interchangeable, and the lookup
  // fails instead of returning an empty map. The message joins the two names without a dash.
  auto missing = tk::run(spot->unified_symbol_info(ent::CurrencyPair("USDT", "BTC"), std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "An error occurred while calling the exchange's rest API: Unable to find symbol info for USDTBTC");

  // The sandbox: its own host and cache entry.
  auto sandbox = build(Exchange::KucoinSpot, ent::Environment::Testnet);
  ASSERT_TRUE(sandbox);
  EXPECT_EQ(tk::run(sandbox->base_url()), "openapi-sandbox.kucoin.com");
  // The environment and the sandbox host are both in the key, so mainnet symbols are not reused
  // for the sandbox.
  EXPECT_TRUE(cache_->get("kucoin_spot-rest_testnet_openapi-sandbox.kucoin.com_symbol_info"));
  // A count of 0 means the fake turned down no request in this test, signatures included.
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(KucoinSpotClients, PlacesOnTheSpotAndMarginRoutes) {
  auto spot = build(Exchange::KucoinSpot);
  auto margin = build(Exchange::KucoinSpotMargin);
  ASSERT_TRUE(spot && margin);
  // One order, the client that places it and what its body must look like. The client pointer does
  // not own: spot and margin above must outlive the table.
  struct Case {
    const char* name;
    rc::UnifiedRestClient* client;
    ent::OrderRequest order;
    std::string path;
    // Members the body must hold (as JSON text), and members it must not.
    std::vector<std::pair<std::string, std::string>> sent;
    std::vector<std::string> absent;
  };
  // The quantity has more decimals than the symbol allows, to show the cut: ETH-USDT's minimum is
  // 0.0001, so 0.123456 keeps 4 decimals and goes out as "0.1234", where rounding to nearest would
  // give "0.1235". Of the extras, "funds" is the one that must be dropped.
  auto limit = spot_order(ent::CurrencyPair("ETH", "USDT"), ent::OrderType::limit(), 0.123456, 2500.5,
                          ent::Params{{"stp", "CN"}, {"hidden", "true"}, {"tradeType", "TRADE"}, {"funds", "9"}});
  limit.client_order_id = ent::ClientOrderId("my-id");
  auto post_only = spot_order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::limit(), 0.5, 60000);
  // The helper has already set GTC, so this case proves that post only removes a time in force
  // that is present.
  post_only.post_only = true;
  // The values are JSON text, so quotes matter: the "hidden" extra arrives as the string "true"
  // and must leave as a boolean, while size and price stay strings. For a spot client, giving
  // auto_borrow picks the margin route even when its value is "false". The margin client overrides
  // that same "false" with true, and the margin route drops tradeType whatever it says.
  std::vector<Case> cases = {
      {"spot limit: size at the minimum size's decimals, the price as given, known extras only", spot.get(), limit,
       "/api/v1/orders",
       {{"symbol", R"("ETH-USDT")"}, {"clientOid", R"("my-id")"}, {"size", R"("0.1234")"}, {"price", R"("2500.5")"},
        {"timeInForce", R"("GTC")"}, {"side", R"("sell")"}, {"type", R"("limit")"}, {"stp", R"("CN")"},
        {"hidden", "true"}, {"tradeType", R"("TRADE")"}},
       {"funds", "postOnly", "autoBorrow"}},
      {"spot market: no price", spot.get(), spot_order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::market(), 1, 0),
       "/api/v1/orders",
       {{"type", R"("market")"}, {"size", R"("1")"}},
       {"price"}},
      {"post only instead of a time in force", spot.get(), post_only, "/api/v1/orders", {{"postOnly", "true"}},
       {"timeInForce"}},
      {"spot with auto_borrow goes to the margin route", spot.get(),
       spot_order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::market(), 1, 0,
                  ent::Params{{"auto_borrow", "false"}, {"auto_repay", "true"}, {"tradeType", "TRADE"}}),
       "/api/v1/margin/order",
       {{"autoBorrow", "false"}, {"autoRepay", "true"}},
       {"tradeType"}},
      {"spot margin always borrows", margin.get(),
       spot_order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::market(), 1, 0,
                  ent::Params{{"auto_borrow", "false"}, {"tradeType", "MARGIN_TRADE"}}),
       "/api/v1/margin/order",
       {{"autoBorrow", "true"}},
       {"tradeType"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases post to the same path, so the check is on the increase rather than on a total.
    const auto before = fake_.count("POST", c.path);
    auto placed = tk::run(c.client->unified_create_order(c.order));
    ASSERT_TRUE(placed) << placed.error().display();
    // Exactly one more request on the expected path: an order sent twice, or sent to the other
    // route, fails here. It also guarantees that the last request read below belongs to this case.
    ASSERT_EQ(fake_.count("POST", c.path), before + 1);
    const auto body = body_of(last("POST", c.path));
    for (const auto& [key, text] : c.sent) {
      const auto* m = body.find(key);
      ASSERT_TRUE(m) << key;
      // Comparing serialized text checks the type with the value: the boolean true and the string
      // "true" differ here.
      EXPECT_EQ(json::serialize(*m), text) << key;
    }
    for (const auto& key : c.absent) EXPECT_FALSE(body.find(key)) << key;
    // The client order id sent is the one returned (a UUID when the order has none).
    EXPECT_EQ(placed->client_order_id.to_string(), body.find("clientOid")->as_string());
    // The exchange follows the client and not the route, so a spot order sent to the margin route
    // is still reported as KucoinSpot.
    EXPECT_EQ(placed->exchange, c.client->exchange());
    EXPECT_FALSE(placed->exchange_order_id.to_string().empty());
  }
  EXPECT_EQ(fake_.refused(), 0);
}

// Goes from refusals made locally, through errors in KuCoin's replies, to operations that the
// clients do not offer. The order matters, because the zero request counts hold only until the
// first scripted reply is used.
TEST_F(KucoinSpotClients, RefusalsBeforeSendingAndKucoinsOwn) {
  auto spot = build(Exchange::KucoinSpot);
  auto margin = build(Exchange::KucoinSpotMargin);
  ASSERT_TRUE(spot && margin);
  const ent::CurrencyPair btc("BTC", "USDT");
  struct Case {
    ent::OrderRequest order;
    std::string message;
  };
  // The quantity cases sit on either side of the BTC-USDT limits, 0.00001 and 10000000000: 1e-6 is
  // too small and 2e10 too large. NaN compares false with every number, so a plain "less than the
  // minimum" test would let it through; it must be refused with the minimum's message. The last
  // three show that a known extra with a bad value is an error and is not dropped like an unknown
  // one.
  std::vector<Case> cases = {
      {spot_order(ent::CurrencyPair("DOGE", "EUR"), ent::OrderType::market(), 1, 0),
       R"(This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "EUR" })"},
      {spot_order(btc, ent::OrderType::market(), 0.000001, 0),
       "The quantity is invalid: 1e-6, quantity must be greater: 1e-5"},
      {spot_order(btc, ent::OrderType::market(), std::nan(""), 0),
       "The quantity is invalid: NaN, quantity must be greater: 1e-5"},
      {spot_order(btc, ent::OrderType::market(), 2e10, 0),
       "The quantity is invalid: 20000000000.0, quantity must be at most: 10000000000.0"},
      {spot_order(btc, ent::OrderType::market(), 1, 0, ent::Params{{"hidden", "TRUE"}}),
       R"(Unable to parse hidden value: "TRUE", error: ParseBoolError)"},
      {spot_order(btc, ent::OrderType::market(), 1, 0, ent::Params{{"tradeType", "FUTURES"}}),
       "Either TRADE OR MARGIN_TRADE, Default is TRADE."},
      {spot_order(btc, ent::OrderType::market(), 1, 0, ent::Params{{"stp", "XX"}}), R"(stp must be CN, CO, CB or DC, not "XX")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto placed = tk::run(spot->unified_create_order(c.order));
    ASSERT_FALSE(placed);
    // The full text is compared, prefix included, so a change in wording or number format such as
    // 1e-6 breaks this test.
    EXPECT_EQ(placed.error().display(), "An error occurred while calling the exchange's rest API: " + c.message);
  }
  // A stop order is not placed at once without its trigger.
  auto stop = tk::run(margin->unified_create_order(
      spot_order(btc, ent::OrderType::stop_market(ent::order::Direction::Up, 70000), 1, 0)));
  ASSERT_FALSE(stop);
  EXPECT_NE(stop.error().display().find("KuCoin spot places market and limit orders"), std::string::npos);
  // These counts must be read before the scripted replies below, whose orders do reach both
  // routes.
  EXPECT_EQ(fake_.count("POST", "/api/v1/orders"), 0u);
  EXPECT_EQ(fake_.count("POST", "/api/v1/margin/order"), 0u);

  // KuCoin's refusal and a 403 on either twin.
  fake_.script_body("POST", "/api/v1/orders", R"({"code":"200001","msg":"Order size below the minimum"})");
  auto refused = tk::run(spot->unified_create_order(spot_order(btc, ent::OrderType::market(), 1, 0)));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(exchange_error_of(refused.error()));
  // The kind comes from the code and message in KuCoin's body, which the client must read before
  // it looks for an order id.
  EXPECT_EQ(exchange_error_of(refused.error())->error_type.kind, Kind::InvalidOrder);
  fake_.script_body("POST", "/api/v1/margin/order", "<html>forbidden</html>", 403);
  auto limited = tk::run(margin->unified_create_order(spot_order(btc, ent::OrderType::market(), 1, 0)));
  ASSERT_FALSE(limited);
  ASSERT_TRUE(exchange_error_of(limited.error()));
  // The body is HTML and holds no KuCoin code, so the status has to decide: a 403 counts as a rate
  // limit and not as a bad key.
  EXPECT_EQ(exchange_error_of(limited.error())->error_type.kind, Kind::RateLimit);

  // Operations KuCoin spot does not offer.
  auto replace = tk::run(spot->unified_replace_order(ent::ReplaceOrderRequest{}));
  // An operation that is not offered comes back as an error value with a message, so callers
  // handle it like any other failure.
  ASSERT_FALSE(replace);
  EXPECT_EQ(replace.error().display(),
            "An error occurred while calling the exchange's rest API: KucoinSpot does not support replace_order");
  auto positions = tk::run(margin->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_FALSE(positions);
  EXPECT_EQ(positions.error().display(),
            "An error occurred while calling the exchange's rest API: Rest API does not support get open positions!");
  auto funding = tk::run(spot->unified_funding_rate(btc));
  ASSERT_FALSE(funding);
  EXPECT_EQ(funding.error().display(),
            "An error occurred while calling the exchange's rest API: KucoinSpot has yet to implement get_funding_rate");
  // The margin twin answers this same call in a later test; the refusal belongs to the spot kind
  // alone.
  auto info = tk::run(spot->unified_get_spot_margin_info({"BTC"}));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().display(), "An error occurred while calling the exchange's rest API: KucoinSpot has yet to "
                                    "implement get_spot_margin_info");
  // The batch is empty, yet the message is about the missing operation and not about the missing
  // orders: on the margin twin, support is settled before the contents are looked at.
  auto batch = tk::run(margin->unified_batch_create_order({}));
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().display(), "An error occurred while calling the exchange's rest API: KucoinSpotMargin has "
                                     "yet to implement place_batch_order");
}

// The type of id held in the OrderId picks the route: an exchange id goes under orders, a client
// id under order/client-order. Cancelling a pair uses the orders route with a query and no id.
TEST_F(KucoinSpotClients, CancelsByExchangeIdClientIdAndPair) {
  auto spot = build(Exchange::KucoinSpot);
  auto margin = build(Exchange::KucoinSpotMargin);
  ASSERT_TRUE(spot && margin);
  fake_.serve_file("DELETE", "/api/v1/orders/5bd6e9286d99522a52e458de", "spot_cancel_order.docexample.json");
  // The slash in "my/id" must be sent as %2F; left as it is, it would split the path and name
  // another resource. This route answers with a single id, where the other one answers with a
  // list.
  fake_.serve_body("DELETE", "/api/v1/order/client-order/my%2Fid",
                   ok_body(R"({"cancelledOrderId":"5bd6e9286d99522a52e458de","clientOid":"my/id"})"));

  auto by_id = tk::run(spot->unified_cancel_order(
      ent::CancelOrderRequest{ent::CurrencyPair("BTC", "USDT"), ent::OrderId(ent::ExchangeOrderId("5bd6e9286d99522a52e458de")), {}}));
  ASSERT_TRUE(by_id) << by_id.error().display();
  EXPECT_EQ(by_id->exchange_order_id.to_string(), "5bd6e9286d99522a52e458de");
  EXPECT_EQ(by_id->exchange, Exchange::KucoinSpot);
  // The venue's reply stays available in orig, with its member names in snake case:
  // cancelledOrderIds becomes cancelled_order_ids.
  const auto* ids = by_id->orig.find("cancelled_order_ids");
  ASSERT_TRUE(ids && ids->is_array());

  auto by_client = tk::run(margin->unified_cancel_order(
      ent::CancelOrderRequest{ent::CurrencyPair("BTC", "USDT"), ent::OrderId(ent::ClientOrderId("my/id")), {}}));
  ASSERT_TRUE(by_client) << by_client.error().display();
  EXPECT_EQ(by_client->exchange_order_id.to_string(), "5bd6e9286d99522a52e458de");
  // The caller gets the id as it was given, without the escape used in the path.
  EXPECT_EQ(by_client->client_order_id.to_string(), "my/id");
  EXPECT_EQ(by_client->exchange, Exchange::KucoinSpotMargin);
  EXPECT_EQ(last("DELETE", "/api/v1/order/client-order/my%2Fid").target, "/api/v1/order/client-order/my%2Fid");

  // A reply that names no cancelled order is not the venue's word that it cancelled.
  fake_.serve_body("DELETE", "/api/v1/orders/gone", ok_body(R"({"cancelledOrderIds":[]})"));
  auto empty = tk::run(spot->unified_cancel_order(
      ent::CancelOrderRequest{ent::CurrencyPair("BTC", "USDT"), ent::OrderId(ent::ExchangeOrderId("gone")), {}}));
  ASSERT_FALSE(empty);
  ASSERT_TRUE(exchange_error_of(empty.error()));
  // The outcome is reported as unknown, so a caller can tell it from a refusal and knows the order
  // may still be open.
  EXPECT_EQ(exchange_error_of(empty.error())->error_type.kind, Kind::UnknownOutcome);

  // Cancel all: the pair's symbol and the trade type the extra parameters name, else the market's
  // (spot margin's orders are cancelled only under "MARGIN_TRADE": KuCoin's default is spot); an
  // unreadable reply with an error status fails.
  struct CancelAll {
    const char* what;
    // A plain pointer to the client type; spot and margin keep ownership.
    decltype(spot.get()) client;
    std::optional<ent::Params> extra;
    std::string trade_type;  // "": none sent
  };
  const ent::Params isolated{{"tradeType", "MARGIN_ISOLATED_TRADE"}};
  // Covers both defaults and both overrides. Without its default, a margin cancel-all would
  // succeed while leaving the margin orders open.
  for (const auto& c : {CancelAll{"spot", spot.get(), std::nullopt, ""},
                        CancelAll{"spot margin", margin.get(), std::nullopt, "MARGIN_TRADE"},
                        CancelAll{"spot, margin asked", spot.get(), ent::Params{{"tradeType", "MARGIN_TRADE"}},
                                  "MARGIN_TRADE"},
                        CancelAll{"spot margin, isolated asked", margin.get(), isolated, "MARGIN_ISOLATED_TRADE"}}) {
    ASSERT_TRUE(tk::run(
        c.client->unified_cancel_all_orders(ent::CancelAllOrdersRequest{ent::CurrencyPair("BTC", "USDT"), c.extra})))
        << c.what;
    const auto query = last("DELETE", "/api/v1/orders").query;
    EXPECT_EQ(query_value(query, "symbol"), "BTC-USDT") << c.what;
    // query_value gives an empty string for a name that is not in the query, which is how the
    // first case checks that nothing was sent.
    EXPECT_EQ(query_value(query, "tradeType"), c.trade_type) << c.what;
  }
  fake_.script_body("DELETE", "/api/v1/orders", "<html>bad gateway</html>", 502);
  EXPECT_FALSE(
      tk::run(margin->unified_cancel_all_orders(ent::CancelAllOrdersRequest{ent::CurrencyPair("BTC", "USDT"), {}})));
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(KucoinSpotClients, OpenOrdersFollowEveryPage) {
  auto margin = build(Exchange::KucoinSpotMargin);
  ASSERT_TRUE(margin);
  // The two replies are used in the order they are scripted, as page 1 of 2 and page 2 of 2. Row
  // "b" is on both, as happens when the list shifts between two requests.
  fake_.script_body("GET", "/api/v1/orders", orders_page(1, 2, {spot_row("a"), spot_row("b")}));
  fake_.script_body("GET", "/api/v1/orders", orders_page(2, 2, {spot_row("b"), spot_row("c")}));
  // Only "side" may pass from these extras. "Side" differs in case and is dropped, while
  // "pageSize" and "status" are set by the client itself: a caller's "done" would otherwise list
  // closed orders as open.
  auto orders = tk::run(margin->unified_get_open_orders(
      ent::CurrencyPair("LTC", "USDT"), ent::Params{{"side", "buy"}, {"Side", "x"}, {"pageSize", "5"}, {"status", "done"}}));
  ASSERT_TRUE(orders) << orders.error().display();
  ASSERT_EQ(orders->size(), 3u);  // "b" sent on both pages is one order
  EXPECT_EQ((*orders)[0].exchange_order_id.to_string(), "a");
  // Four rows give three orders, kept in the order first seen: a, b, c.
  EXPECT_EQ((*orders)[2].client_order_id.to_string(), "cid-c");
  EXPECT_EQ((*orders)[0].symbol, "LTC-USDT");
  EXPECT_EQ((*orders)[0].exchange, Exchange::KucoinSpotMargin);
  EXPECT_DOUBLE_EQ((*orders)[0].quantity, 0.1);
  EXPECT_EQ((*orders)[0].order_type, ent::OrderType::market());

  const auto pages = fake_.requests("GET", "/api/v1/orders");
  // Two requests and no third: the page total in the reply ends the loop. The check also guards
  // the index below.
  ASSERT_EQ(pages.size(), 2u);
  // The second page's query is inspected because the filters must be repeated on each page, or
  // later pages would list other orders.
  const auto q = pages[1].query;
  EXPECT_EQ(query_value(q, "symbol"), "LTC-USDT");
  EXPECT_EQ(query_value(q, "status"), "active");
  EXPECT_EQ(query_value(q, "side"), "buy");
  EXPECT_EQ(query_value(q, "currentPage"), "2");
  EXPECT_EQ(query_value(q, "pageSize"), "100");
  EXPECT_EQ(query_value(q, "Side"), "");

  // One unreadable row is left out; the rest of the page is kept.
  fake_.script_body("GET", "/api/v1/orders", orders_page(1, 1, {spot_row("d"), R"({"id":"e"})"}));
  // Row "e" has an id and nothing else, so it cannot be read as an order. The call still succeeds
  // with "d", so a short list is no proof that the venue sent no more rows.
  auto partial = tk::run(margin->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(partial);
  ASSERT_EQ(partial->size(), 1u);
  EXPECT_EQ(partial->front().exchange_order_id.to_string(), "d");
}

// Each twin lists the orders of its own trade type: KuCoin lists spot orders unless asked for
// margin ones, so the margin client asks "MARGIN_TRADE" (a caller's "tradeType" wins).
TEST_F(KucoinSpotClients, EachTwinListsTheOrdersOfItsTradeType) {
  auto spot = build(Exchange::KucoinSpot);
  auto margin = build(Exchange::KucoinSpotMargin);
  ASSERT_TRUE(spot && margin);
  struct Case {
    rc::UnifiedRestClient* client;
    std::optional<ent::Params> extra;
    std::string sent;  // "tradeType"
    std::vector<std::string> ids;
  };
  // The fake answers by trade type, so the ids show which list was really read. In the last case
  // nothing matches, and that is a success with an empty list, not an error.
  const std::vector<Case> cases = {
      {spot.get(), std::nullopt, "", {"65ba3fc497c9e300079f2003"}},
      {margin.get(), std::nullopt, "MARGIN_TRADE", {"margin-1"}},
      {margin.get(), ent::Params{{"tradeType", "TRADE"}}, "TRADE", {"65ba3fc497c9e300079f2003"}},
      {spot.get(), ent::Params{{"tradeType", "MARGIN_ISOLATED_TRADE"}}, "MARGIN_ISOLATED_TRADE", {}},
  };
  for (const auto& c : cases) {
    auto orders = tk::run(c.client->unified_get_open_orders(std::nullopt, c.extra));
    ASSERT_TRUE(orders) << orders.error().display();
    EXPECT_EQ(query_value(last("GET", "/api/v1/orders").query, "tradeType"), c.sent);
    std::vector<std::string> ids;
    for (const auto& o : *orders) ids.push_back(o.exchange_order_id.to_string());
    // Whole lists are compared, so an extra order from the other trade type fails as well as a
    // missing one.
    EXPECT_EQ(ids, c.ids) << c.sent;
  }
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(KucoinSpotClients, BalancesBookAndMarginInformation) {
  auto spot = build(Exchange::KucoinSpot);
  auto margin = build(Exchange::KucoinSpotMargin);
  ASSERT_TRUE(spot && margin);

  // No coin list means all coins, fetched with one request. Compare the empty list further down,
  // which means none.
  auto all = tk::run(spot->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(all) << all.error().display();
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0].coin, "USDT");
  EXPECT_DOUBLE_EQ((*all)[0].wallet_balance, 40.12618754);
  EXPECT_EQ((*all)[0].exchange, Exchange::KucoinSpot);
  // The account type keeps the twins apart on this shared route: "trade" for spot, "margin" for
  // spot margin.
  EXPECT_EQ(query_value(last("GET", "/api/v1/accounts").query, "type"), "trade");

  auto two = tk::run(margin->unified_get_wallet_balance(std::vector<std::string>{"USDT", "LTC"}, std::nullopt));
  ASSERT_TRUE(two);
  const auto asked = fake_.requests("GET", "/api/v1/accounts");
  // One request for all coins above, then one for each of the two named coins: 1 + 2 = 3. Index 0
  // is therefore the spot client's request.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(query_value(asked[1].query, "currency"), "USDT");
  EXPECT_EQ(query_value(asked[2].query, "currency"), "LTC");
  EXPECT_EQ(query_value(asked[2].query, "type"), "margin");
  EXPECT_EQ(two->front().exchange, Exchange::KucoinSpotMargin);
  // An empty coin list gives an empty result without a request, so the count stays at 3.
  EXPECT_TRUE(tk::run(spot->unified_get_wallet_balance(std::vector<std::string>{}, std::nullopt))->empty());
  EXPECT_EQ(fake_.count("GET", "/api/v1/accounts"), 3u);

  auto book = tk::run(margin->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), ent::Params{{"depth", "5"}}));
  ASSERT_TRUE(book) << book.error().display();
  // The whole query is compared, which shows that the "depth" extra was dropped.
  EXPECT_EQ(last("GET", "/api/v3/market/orderbook/level2").query, "symbol=BTC-USDT");
  EXPECT_EQ(book->update_id, 11149534850u);
  ASSERT_EQ(book->bids.size(), 2u);
  EXPECT_DOUBLE_EQ(book->bids[0].price, 67539.7);
  EXPECT_DOUBLE_EQ(book->bids[0].quantity, 1.1829567);
  EXPECT_EQ(book->exchange, Exchange::KucoinSpotMargin);
  // The reply is well formed but its data is null. It must end as a parsing error, because an
  // empty book would look like a market without orders.
  fake_.script_body("GET", "/api/v3/market/orderbook/level2", ok_body("null"));
  auto unreadable = tk::run(spot->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_FALSE(unreadable);
  ASSERT_TRUE(exchange_error_of(unreadable.error()));
  EXPECT_EQ(exchange_error_of(unreadable.error())->error_type.kind, Kind::ParsingError);

  // Margin information: the account rows of the assets asked, with the lending market's rate.
  fake_.serve_body("GET", "/api/v3/project/list",
                   ok_body(R"([{"currency":"USDT","purchaseEnable":true,"redeemEnable":true,"increment":"1",)"
                           R"("minPurchaseSize":"10","minInterestRate":"0.004","maxInterestRate":"0.02",)"
                           R"("interestIncrement":"0.0001","maxPurchaseSize":"20000000",)"
                           R"("marketInterestRate":"0.876","autoPurchaseEnable":false}])"));
  auto info = tk::run(margin->unified_get_spot_margin_info({"USDT", "btc", "KCS"}));
  ASSERT_TRUE(info) << info.error().display();
  ASSERT_EQ(info->size(), 2u);  // "btc" is not in the account
  EXPECT_EQ((*info)[0].coin, "USDT");
  // The market rate is divided by the hours in a year: 0.876 / (365 * 24) = 0.876 / 8760 = 0.0001.
  // The division need not be exact in floating point, hence the tolerance.
  EXPECT_NEAR((*info)[0].hourly_interest_rate, 0.0001, 1e-12);
  EXPECT_FALSE((*info)[0].is_borrowable);  // maxBorrowSize "0"
  EXPECT_EQ((*info)[1].coin, "KCS");
  // KCS has no row in the lending reply above. It keeps its place in the result with a rate of 0
  // and does not fail the call.
  EXPECT_DOUBLE_EQ((*info)[1].hourly_interest_rate, 0.0);
  EXPECT_EQ((*info)[1].exchange, Exchange::KucoinSpotMargin);
  // What the account owes in an asset is its liability.
  fake_.script_body("GET", "/api/v1/margin/account",
                    ok_body(R"({"debtRatio":"0.1","accounts":[{"currency":"USDT","totalBalance":"10",)"
                            R"("availableBalance":"8","holdBalance":"2","liability":"2.5","maxBorrowSize":"40"}]})"));
  // The scripted account reply replaces the recorded one for this call, while the lending list
  // served above answers again. The liability of 2.5 becomes the borrowed amount, and a
  // maxBorrowSize of 40, being above 0, makes the asset borrowable.
  auto owing = tk::run(margin->unified_get_spot_margin_info({"USDT"}));
  ASSERT_TRUE(owing);
  ASSERT_EQ(owing->size(), 1u);
  EXPECT_DOUBLE_EQ(owing->front().borrowed, 2.5);
  EXPECT_DOUBLE_EQ(owing->front().max_borrowable, 40.0);
  EXPECT_TRUE(owing->front().is_borrowable);
  // Two replies feed the result, and an error in the lending one fails the whole call: no rows
  // come back with a made-up rate.
  fake_.script_body("GET", "/api/v3/project/list", R"({"code":"400003","msg":"KC-API-KEY not exists"})");
  auto failed = tk::run(margin->unified_get_spot_margin_info({"USDT"}));
  ASSERT_FALSE(failed);
  ASSERT_TRUE(exchange_error_of(failed.error()));
  EXPECT_EQ(exchange_error_of(failed.error())->error_type.kind, Kind::Authentication);
  EXPECT_EQ(fake_.refused(), 0);
}

// Places a batch that partly succeeds, checks the body sent, then checks the batches that must be
// refused before a request is made.
TEST_F(KucoinSpotClients, BatchesOfOneSymbol) {
  auto spot = build(Exchange::KucoinSpot);
  ASSERT_TRUE(spot);
  // KuCoin's reply: the list inside {"data": [...]}, one order placed and one refused.
  fake_.serve_body(
      "POST", "/api/v1/orders/multi",
      ok_body(R"({"data":[{"symbol":"ETH-USDT","type":"limit","side":"sell","price":"2500","size":"0.5",)"
              R"("funds":null,"stp":"","stop":"","stopPrice":null,"timeInForce":"GTC","cancelAfter":0,)"
              R"("postOnly":false,"hidden":false,"iceberge":false,"iceberg":false,"visibleSize":null,)"
              R"("channel":"API","id":"611a6a309281bc000674d3c0","status":"success","failMsg":null,"clientOid":"one"},)"
              R"({"symbol":"ETH-USDT","type":"limit","side":"sell","price":"2600","size":"0.5","status":"fail",)"
              R"("failMsg":"Balance insufficient","clientOid":"two"}]})"));
  // The client order ids match the "clientOid" values in the served reply, so each result can be
  // traced to its order.
  auto one = spot_order(ent::CurrencyPair("ETH", "USDT"), ent::OrderType::limit(), 0.5, 2500);
  one.client_order_id = ent::ClientOrderId("one");
  auto two = spot_order(ent::CurrencyPair("ETH", "USDT"), ent::OrderType::limit(), 0.5, 2600);
  two.client_order_id = ent::ClientOrderId("two");
  auto placed = tk::run(spot->unified_batch_create_order({one, two}));
  // The call as a whole succeeds although the second order was refused, so callers must look at
  // each entry.
  ASSERT_TRUE(placed) << placed.error().display();
  ASSERT_EQ(placed->size(), 2u);
  EXPECT_EQ((*placed)[0].exchange_order_id.to_string(), "611a6a309281bc000674d3c0");
  // The refused row has no "id" in the reply. It is still returned, in its place, and is known by
  // its client order id.
  EXPECT_EQ((*placed)[1].client_order_id.to_string(), "two");
  // KuCoin's reason for the refusal is found in orig, as fail_msg.
  EXPECT_EQ((*placed)[1].orig.find("fail_msg")->as_string(), "Balance insufficient");
  const auto body = body_of(last("POST", "/api/v1/orders/multi"));
  EXPECT_EQ(body.find("symbol")->as_string(), "ETH-USDT");
  const auto& list = body.find("orderList")->as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].find("clientOid")->as_string(), "two");
  EXPECT_EQ(list[1].find("price")->as_string(), "2600");
  // The symbol is sent once, beside the list, and not in the entries. That is why a batch can hold
  // one pair only.
  EXPECT_FALSE(list[1].find("symbol"));

  // Refused before any request: an empty batch, several pairs, one bad order.
  struct Case {
    std::vector<ent::OrderRequest> orders;
    std::string message;
  };
  auto other = spot_order(ent::CurrencyPair("BTC", "USDT"), ent::OrderType::limit(), 0.5, 60000);
  // The quantity 0.00001 would meet the BTC-USDT minimum but is below ETH-USDT's 0.0001, so the
  // limit must come from the order's own pair.
  auto small = spot_order(ent::CurrencyPair("ETH", "USDT"), ent::OrderType::limit(), 0.00001, 2500);
  std::vector<Case> cases = {
      {{}, "A batch of orders needs at least one order"},
      {{one, other}, "A KuCoin batch places orders of one symbol: ETH-USDT and BTC-USDT are in one batch"},
      {{one, small}, "The quantity is invalid: 1e-5, quantity must be greater: 0.0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto refused = tk::run(spot->unified_batch_create_order(c.orders));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "An error occurred while calling the exchange's rest API: " + c.message);
  }
  // Still the one request from the first batch: {one, small} holds a valid order too, yet nothing
  // of it was sent.
  EXPECT_EQ(fake_.count("POST", "/api/v1/orders/multi"), 1u);
  // Placing batches does not imply cancelling them: the same spot client refuses this operation.
  auto cancel = tk::run(spot->unified_batch_cancel_order({}));
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error().display(), "An error occurred while calling the exchange's rest API: KucoinSpot has yet to "
                                      "implement cancel_batch_order");
}

}  // namespace
