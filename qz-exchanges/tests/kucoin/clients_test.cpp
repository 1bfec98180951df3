// The KuCoin futures clients through the factory, against the fake KuCoin (signatures checked on
// every request, recorded replies): construction, orders, listings, account and market data,
// refusals, for KucoinLinear and KucoinInverse.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/src/kucoin/orders.hpp"
#include "qz-exchanges/tests/kucoin/client_fixture.hpp"

namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
using ent::Exchange;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using kucoin_test::data_file;
using rest_test::exchange_error_of;
using kucoin_test::orders_page;
using kucoin_test::ok_body;
using qz_core::testkit::query_value;

// Builds a buy request with the given pair, type, quantity and price. Leverage 5 is filled in
// unless the caller passes other parameters; passing std::nullopt leaves the parameters out, which
// is how the missing-leverage refusal is produced. The client order id is not set here, so a test
// that needs one assigns it afterwards.
ent::OrderRequest order(ent::CurrencyPair pair, ent::OrderType type, double quantity, double price,
                        std::optional<ent::Params> extra = ent::Params{{"leverage", "5"}}) {
  ent::OrderRequest o;
  o.currency_pair = std::move(pair);
  o.order_type = type;
  o.side = ent::OrderSide::Buy;
  o.quantity = quantity;
  o.price = price;
  o.extra_params = std::move(extra);
  return o;
}

// One open-order row of the recorded page with another id, contract and size.
std::string order_row(const std::string& id, const std::string& symbol, double size) {
  auto doc = *json::parse(data_file("futures_orders_active.vendordoc.json"));
  // Copied by value, so the edits below touch only this row. Fields that are not overwritten keep
  // their recorded values; the price of 0.05 expected by the open-orders test comes from there.
  json::Value row = doc.find("data")->find("items")->as_array()[0];
  row["id"] = json::Value(id);
  row["symbol"] = json::Value(symbol);
  row["size"] = json::Value(size);
  // The client id is derived from the order id, so id "1" gives "cid-1" and a test can tell which
  // row an order came from.
  row["clientOid"] = json::Value("cid-" + id);
  return json::serialize(row);
}

class KucoinClients : public kucoin_test::ClientFixture {
 protected:
  // Runs after the base constructor has registered the account. GoogleTest builds a new fixture
  // object for each test, so the recorded routes are in place before a test body starts.
  KucoinClients() { fake_.serve_recorded(); }
};

// Follows the contract list from the first build through the shared cache: which contracts each
// kind keeps, how a pair is looked up, and when KuCoin is asked again. The request counts are
// cumulative, so the steps depend on their order.
TEST_F(KucoinClients, ConstructionKeepsEachMarketsContractsUnderItsOwnCacheEntry) {
  auto linear = build(Exchange::KucoinLinear);
  auto inverse = build(Exchange::KucoinInverse);
  ASSERT_TRUE(linear && inverse);
  EXPECT_EQ(linear->exchange(), Exchange::KucoinLinear);
  EXPECT_EQ(linear->client_id(), "kucoin-linear_contract");
  EXPECT_EQ(inverse->client_id(), "kucoin-inverse_contract");
  EXPECT_EQ(tk::run(linear->base_url()), "api-futures.kucoin.com");

  // With neither argument given, the whole map of the market comes back. It is keyed by KuCoin's
  // symbol, while each entry's symbol field holds the unified pair: key XBTUSDM carries BTC/USD.
  auto linear_map = tk::run(linear->unified_symbol_info(std::nullopt, std::nullopt));
  auto inverse_map = tk::run(inverse->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(linear_map && inverse_map);
  EXPECT_EQ(linear_map->size(), 2u);  // XBTUSDTM, ETHUSDTM
  EXPECT_EQ(linear_map->at("XBTUSDTM").exchange, Exchange::KucoinLinear);
  ASSERT_EQ(inverse_map->size(), 1u);  // XBTUSDM
  EXPECT_EQ(inverse_map->at("XBTUSDM").exchange, Exchange::KucoinInverse);
  EXPECT_EQ(inverse_map->at("XBTUSDM").symbol, ent::CurrencyPair("BTC", "USD"));

  // Looked up by the unified pair or by the venue's own texts.
  auto one = tk::run(linear->unified_symbol_info(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->begin()->first, "XBTUSDTM");
  EXPECT_TRUE(tk::run(inverse->unified_symbol_info(ent::CurrencyPair("XBT", "USDM"), std::nullopt)));
  // ETH/EUR is in neither market's list. The lookup reads the linear list once more before it
  // gives up, and that extra request is part of the count checked below.
  auto missing = tk::run(linear->unified_symbol_info(ent::CurrencyPair("ETH", "EUR"), std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "An error occurred while calling the exchange's rest API: Unable to find symbol info for ETHEUR");

  // Each kind has its own entry (the ETH/EUR contract was looked for in the linear list read again
  // once); a second build reads it instead of asking KuCoin.
  EXPECT_TRUE(cache_->get("kucoin_linear-rest_mainnet_api-futures.kucoin.com_symbol_info"));
  EXPECT_TRUE(cache_->get("kucoin_inverse-rest_mainnet_api-futures.kucoin.com_symbol_info"));
  // Three requests so far: one for the linear build, one for the inverse build, and one for the
  // repeated read after the ETH/EUR miss.
  EXPECT_EQ(fake_.count("GET", "/api/v1/contracts/active"), 3u);
  ASSERT_TRUE(build(Exchange::KucoinInverse));
  EXPECT_EQ(fake_.count("GET", "/api/v1/contracts/active"), 3u);

  // An unreadable entry is a miss: fetched again and replaced.
  ASSERT_TRUE(cache_->insert("kucoin_linear-rest_mainnet_api-futures.kucoin.com_symbol_info", "not json"));
  // The linear entry now holds text that does not parse, so this build has to ask KuCoin, which
  // takes the count from 3 to 4.
  ASSERT_TRUE(build(Exchange::KucoinLinear));
  EXPECT_EQ(fake_.count("GET", "/api/v1/contracts/active"), 4u);
  EXPECT_EQ(fake_.refused(), 0);
}

// Quantities are cut down to whole lots, not rounded to the nearest. With a lot of 0.001 BTC,
// 0.0025 is 2.5 lots and 2 are sent; with a lot of 0.01 ETH, 0.25 is 25 lots. For the inverse
// market the quantity already counts contracts, so 12.7 becomes 12. An exact multiple such as
// 0.003 must stay 3 and not lose a lot to floating-point error.
TEST_F(KucoinClients, PlacesWithTheUnifiedPairInWholeLotsAndKeepsTheClientOrderIdSent) {
  struct Case {
    Exchange kind;
    ent::CurrencyPair pair;
    // In the base coin for the linear market, in contracts for the inverse one.
    double quantity;
    std::string symbol;
    // The integer expected in the body's "size" field: lots for linear, contracts for inverse.
    std::int64_t size;
  };
  const Case cases[] = {
      {Exchange::KucoinLinear, {"BTC", "USDT"}, 0.0025, "XBTUSDTM", 2},
      {Exchange::KucoinLinear, {"XBT", "USDTM"}, 0.003, "XBTUSDTM", 3},  // the venue's own texts
      {Exchange::KucoinLinear, {"ETH", "USDT"}, 0.25, "ETHUSDTM", 25},
      {Exchange::KucoinInverse, {"BTC", "USD"}, 150, "XBTUSDM", 150},
      {Exchange::KucoinInverse, {"XBT", "USDM"}, 12.7, "XBTUSDM", 12},
  };
  for (const auto& c : cases) {
    auto client = build(c.kind);
    ASSERT_TRUE(client);
    auto placed = tk::run(client->unified_create_order(order(c.pair, ent::OrderType::limit(), c.quantity, 30000)));
    ASSERT_TRUE(placed) << c.symbol << ": " << placed.error().display();
    // Reads the most recent order request, so it has to come before the next case places its own.
    const auto body = *json::parse(last("POST", "/api/v1/orders").body);
    EXPECT_EQ(body.find("symbol")->as_string(), c.symbol);
    EXPECT_EQ(body.find("size")->to_i64(), c.size) << c.symbol;
    // A request without a client order id gets a UUID; the one sent is the one returned.
    const std::string sent = body.find("clientOid")->as_string();
    // The text form of a UUID is 32 hexadecimal digits and 4 hyphens, 36 characters.
    EXPECT_EQ(sent.size(), 36u);
    EXPECT_EQ(placed->client_order_id.to_string(), sent);
    EXPECT_EQ(placed->exchange, c.kind);
    // The exchange order id is taken from the result itself, so this checks that orig holds that
    // id under "order_id" and nothing else. Comparing parsed values keeps the check independent of
    // JSON formatting.
    EXPECT_EQ(placed->orig, *json::parse(R"({"order_id":")" + placed->exchange_order_id.to_string() + R"("})"));
  }
  auto client = build(Exchange::KucoinLinear);
  auto with_id = order({"BTC", "USDT"}, ent::OrderType::market(), 0.001, 0);
  // An id supplied by the caller takes the place of the generated UUID and must be sent and
  // returned unchanged.
  with_id.client_order_id = ent::ClientOrderId("my-order-1");
  auto placed = tk::run(client->unified_create_order(with_id));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->client_order_id.to_string(), "my-order-1");
  EXPECT_EQ(json::parse(last("POST", "/api/v1/orders").body)->find("clientOid")->as_string(), "my-order-1");
  EXPECT_EQ(fake_.refused(), 0);
}

// Goes through refusals from the inside out: those the client makes before any request, those
// KuCoin answers with, a failed construction, and operations that are not offered.
TEST_F(KucoinClients, RefusalsBeforeSendingAndKucoinsOwn) {
  auto linear = build(Exchange::KucoinLinear);
  auto inverse = build(Exchange::KucoinInverse);
  ASSERT_TRUE(linear && inverse);
  struct Case {
    // Does not own the client; linear and inverse above stay alive for the whole test.
    rc::UnifiedRestClient* client;
    ent::OrderRequest order;
    // Only the specific part of the message; the common prefix is added in the loop.
    std::string error;
  };
  // Each order breaks one rule. BTC/USD exists only in the inverse list, so the linear client
  // rejects the pair. 0.0005 BTC is under the one-lot minimum of 0.001, 1001 is over the maximum
  // of 1000, and half an inverse contract is under the minimum of 1, where the message speaks of
  // CONT instead of quantity. The leverage case passes std::nullopt to drop the default
  // parameters.
  const std::vector<Case> cases = {
      {linear.get(), order({"ETH", "EUR"}, ent::OrderType::market(), 1, 0),
       "This currency pair is invalid: CurrencyPair { base: \"ETH\", quote: \"EUR\" }"},
      {linear.get(), order({"BTC", "USD"}, ent::OrderType::market(), 1, 0),  // an inverse contract
       "This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"USD\" }"},
      {linear.get(), order({"BTC", "USDT"}, ent::OrderType::market(), 0.0005, 0),
       "The quantity is invalid: 0.0005, quantity must be greater: 0.001"},
      {linear.get(), order({"BTC", "USDT"}, ent::OrderType::market(), 0.001, 0, std::nullopt),
       "Leverage must be specified "},
      {linear.get(), order({"BTC", "USDT"}, ent::OrderType::market(), 1001, 0),
       "The quantity is invalid: 1001.0, quantity must be at most: 1000.0"},
      {inverse.get(), order({"BTC", "USD"}, ent::OrderType::market(), 0.5, 0),
       "The CONT amount is invalid: 0.5, CONT amount must be greater: 1.0"},
  };
  for (const auto& c : cases) {
    auto r = tk::run(c.client->unified_create_order(c.order));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().display(), "An error occurred while calling the exchange's rest API: " + c.error);
  }
  // Has to be checked before the scripted refusal below, which does reach this route. Zero shows
  // that the cases above were stopped on the client's side.
  EXPECT_EQ(fake_.count("POST", "/api/v1/orders"), 0u);

  // KuCoin's refusal under its HTTP status, mapped by its code.
  fake_.script_body("POST", "/api/v1/orders", R"({"code":"200003","msg":"Order price invalid"})", 400);
  // One whole lot with leverage set passes the client's own checks, so the request is sent and the
  // scripted reply is what fails it.
  auto refused = tk::run(linear->unified_create_order(order({"BTC", "USDT"}, ent::OrderType::market(), 0.001, 0)));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(exchange_error_of(refused.error()));
  EXPECT_EQ(exchange_error_of(refused.error())->error_type.kind, Kind::InvalidOrder);
  // KuCoin sends the code as a string; the error carries it as a number.
  EXPECT_EQ(exchange_error_of(refused.error())->code, 200003);

  // A wrong secret: the fake's signature check refuses with 401 / 400005 (a fresh cache, so the
  // construction asks KuCoin).
  cache_ = qz_core::cache::make_text_cache(100);
  // With the earlier cache, the linear contract list would have been read from its entry and the
  // wrong secret would not have come to light here. construct is used so that the failed result
  // can be examined.
  auto wrong = construct(Exchange::KucoinLinear, "another-secret");
  ASSERT_FALSE(wrong);
  const auto* e = wrong.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type.kind, Kind::Authentication);

  // Operations KuCoin's futures clients do not offer.
  for (auto* client : {linear.get(), inverse.get()}) {
    const std::string kind(ent::exchange_name(client->exchange()));
    auto replaced = tk::run(client->unified_replace_order(ent::ReplaceOrderRequest{}));
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().display(),
              "An error occurred while calling the exchange's rest API: " + kind + " does not support replace_order");
    // The list is empty, yet the call still fails: the refusal concerns the operation and not its
    // contents.
    auto batch = tk::run(client->unified_batch_create_order({}));
    ASSERT_FALSE(batch);
    EXPECT_NE(batch.error().display().find(kind + " has yet to implement place_batch_order"), std::string::npos);
    auto positions = tk::run(client->unified_get_open_positions(std::nullopt, std::nullopt));
    ASSERT_FALSE(positions);
    EXPECT_EQ(positions.error().display(), "An error occurred while calling the exchange's rest API: " +
                                               ent::to_string(client->exchange()) +
                                               " API does not support get open positions yet!");
  }
  // Only the inverse client is asked, because the linear one does return order book snapshots, as
  // BalanceBookAndFunding checks.
  auto book = tk::run(inverse->unified_order_book_snapshot({"BTC", "USD"}, std::nullopt));
  ASSERT_FALSE(book);
  EXPECT_EQ(book.error().display(),
            "An error occurred while calling the exchange's rest API: KucoinInverse does not support "
            "get_order_book_snapshot");
}

// Covers the three ways to cancel and the two ways a single cancel can fail. The failures reuse
// the order path that succeeded first, with a scripted reply taking precedence over the served
// one.
TEST_F(KucoinClients, CancelsByExchangeIdClientIdAndContract) {
  auto client = build(Exchange::KucoinLinear);
  ASSERT_TRUE(client);
  fake_.serve_cancel("235303670076489728");
  // An exchange order id is enough by itself: no pair is given, and the request below carries no
  // query.
  auto by_id = tk::run(client->unified_cancel_order(
      ent::CancelOrderRequest{std::nullopt, ent::OrderId(ent::ExchangeOrderId("235303670076489728")), std::nullopt}));
  ASSERT_TRUE(by_id) << by_id.error().display();
  EXPECT_EQ(by_id->exchange_order_id.to_string(), "235303670076489728");
  EXPECT_EQ(by_id->orig, *json::parse(R"({"cancelled_order_ids":["235303670076489728"]})"));
  EXPECT_EQ(last("DELETE", "/api/v1/orders/235303670076489728").query, "");

  fake_.serve_cancel_client("my-order-1");
  // A cancel by client order id also needs the pair, because the contract is sent in the query:
  // BTC/USDT becomes symbol=XBTUSDTM.
  auto by_client = tk::run(client->unified_cancel_order(ent::CancelOrderRequest{
      ent::CurrencyPair("BTC", "USDT"), ent::OrderId(ent::ClientOrderId("my-order-1")), std::nullopt}));
  ASSERT_TRUE(by_client) << by_client.error().display();
  EXPECT_EQ(by_client->client_order_id.to_string(), "my-order-1");
  EXPECT_EQ(last("DELETE", "/api/v1/orders/client-order/my-order-1").query, "symbol=XBTUSDTM");

  // A reply that names no cancelled order is not the venue's word that it cancelled: the order
  // may have been cancelled or not.
  fake_.script_body("DELETE", "/api/v1/orders/235303670076489728", ok_body(R"({"cancelledOrderIds":[]})"));
  // The reply reports success but its list of ids is empty. Treating it as cancelled, or as still
  // open, would be a guess, so the caller gets UnknownOutcome and is told to check the open
  // orders.
  auto none = tk::run(client->unified_cancel_order(
      ent::CancelOrderRequest{std::nullopt, ent::OrderId(ent::ExchangeOrderId("235303670076489728")), std::nullopt}));
  ASSERT_FALSE(none);
  ASSERT_TRUE(exchange_error_of(none.error()));
  EXPECT_EQ(exchange_error_of(none.error())->error_type.kind, Kind::UnknownOutcome);
  EXPECT_EQ(exchange_error_of(none.error())->message,
            "unknown outcome of cancel_order: the venue answered naming no cancelled order; the order may have been "
            "cancelled: check open orders");

  // KuCoin's "order does not exist" comes through with its code.
  fake_.script_body("DELETE", "/api/v1/orders/235303670076489728", R"({"code":"100001","msg":"order not exist"})",
                    404);
  auto gone = tk::run(client->unified_cancel_order(
      ent::CancelOrderRequest{std::nullopt, ent::OrderId(ent::ExchangeOrderId("235303670076489728")), std::nullopt}));
  ASSERT_FALSE(gone);
  EXPECT_EQ(exchange_error_of(gone.error())->code, 100001);

  // Both markets cancel through the same path without an order id, so the symbol in the query is
  // what limits the request to one contract.
  for (auto [kind, pair, symbol] : {std::tuple{Exchange::KucoinLinear, ent::CurrencyPair("BTC", "USDT"), "XBTUSDTM"},
                                    std::tuple{Exchange::KucoinInverse, ent::CurrencyPair("BTC", "USD"), "XBTUSDM"}}) {
    auto c = build(kind);
    ASSERT_TRUE(c);
    auto all = tk::run(c->unified_cancel_all_orders(ent::CancelAllOrdersRequest{pair, std::nullopt}));
    ASSERT_TRUE(all) << all.error().display();
    EXPECT_EQ(last("DELETE", "/api/v1/orders").query, std::string("symbol=") + symbol);
  }
  EXPECT_EQ(fake_.refused(), 0);
}

// Checks that the client follows the page count in the replies, merges rows by order id and
// converts each size with the lot of that row's own contract.
TEST_F(KucoinClients, OpenOrdersFollowEveryPageInUnifiedQuantities) {
  auto linear = build(Exchange::KucoinLinear);
  auto inverse = build(Exchange::KucoinInverse);
  ASSERT_TRUE(linear && inverse);
  // Scripted replies on one route are used up in order, so these three answer pages 1, 2 and 3.
  // The ETH row is there although BTC/USDT is asked for: the client keeps rows as sent, and this
  // one shows that the lot size is chosen per row.
  fake_.script_body("GET", "/api/v1/orders", orders_page(1, 3, {order_row("1", "XBTUSDTM", 5), order_row("2", "ETHUSDTM", 2)}));
  fake_.script_body("GET", "/api/v1/orders", orders_page(2, 3, {order_row("3", "XBTUSDTM", 1)}));
  fake_.script_body("GET", "/api/v1/orders", orders_page(3, 3, {order_row("3", "XBTUSDTM", 1), order_row("4", "XBTUSDTM", 7)}));
  // The extra "side" parameter is passed on as a query filter and must appear on each page
  // request, not just the first.
  auto orders = tk::run(linear->unified_get_open_orders(ent::CurrencyPair("BTC", "USDT"), ent::Params{{"side", "buy"}}));
  ASSERT_TRUE(orders) << orders.error().display();
  std::vector<std::string> ids;
  for (const auto& o : *orders) ids.push_back(o.exchange_order_id.to_string());
  // Orders keep the sequence in which they were first seen.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4"}));  // "3" moved between pages: once
  ASSERT_EQ(orders->size(), 4u);
  EXPECT_DOUBLE_EQ((*orders)[0].quantity, 0.005);  // 5 lots of 0.001 BTC
  EXPECT_DOUBLE_EQ((*orders)[1].quantity, 0.02);   // 2 lots of 0.01 ETH
  EXPECT_DOUBLE_EQ((*orders)[0].price, 0.05);
  EXPECT_EQ((*orders)[0].client_order_id.to_string(), "cid-1");
  EXPECT_EQ((*orders)[0].symbol, "XBTUSDTM");
  const auto sent = fake_.requests("GET", "/api/v1/orders");
  // Exactly three requests: the client stops at the last page the replies announce. The assertion
  // also protects the indexing below.
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // KuCoin's pages start at 1, the index at 0.
    EXPECT_EQ(query_value(sent[i].query, "currentPage"), std::to_string(i + 1));
    EXPECT_EQ(query_value(sent[i].query, "symbol"), "XBTUSDTM");
    // Added by the client; the test did not ask for it.
    EXPECT_EQ(query_value(sent[i].query, "status"), "active");
    EXPECT_EQ(query_value(sent[i].query, "side"), "buy");
  }

  // The recorded page as sent; an inverse order's quantity is its contracts.
  fake_.script_body("GET", "/api/v1/orders", orders_page(1, 1, {order_row("9", "XBTUSDM", 30)}));
  auto inverse_orders = tk::run(inverse->unified_get_open_orders(ent::CurrencyPair("BTC", "USD"), std::nullopt));
  ASSERT_TRUE(inverse_orders) << inverse_orders.error().display();
  ASSERT_EQ(inverse_orders->size(), 1u);
  // The size of 30 is not multiplied by a lot, unlike the linear orders above.
  EXPECT_DOUBLE_EQ(inverse_orders->front().quantity, 30);
  EXPECT_EQ(query_value(last("GET", "/api/v1/orders").query, "symbol"), "XBTUSDM");
  // The scripted pages are used up by now, so the route answers with the recorded page. Without a
  // pair the listing is not limited to one contract.
  auto recorded = tk::run(linear->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(recorded) << recorded.error().display();
  EXPECT_EQ(recorded->size(), 1u);

  // A listing longer than the cap fails instead of being cut.
  fake_.serve("GET", "/api/v1/orders",
              [](const tk::RecordedRequest& r) {
                // The handler echoes the page asked for and uses its number as the order id, so
                // each page brings a new order. It announces 1000 pages, well over the cap of 100,
                // so the client must give up with an error instead of returning a partial list.
                const int n = std::stoi(query_value(r.query, "currentPage"));
                return tk::Reply::json(orders_page(n, 1000, {order_row(std::to_string(n), "XBTUSDTM", 1)}));
              });
  auto endless = tk::run(linear->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_FALSE(endless);
  EXPECT_NE(endless.error().display().find("Open orders exceed 100 pages"), std::string::npos);
}

// Balances are read per coin, the book and funding per contract. The values expected below come
// from the recorded replies.
TEST_F(KucoinClients, BalanceBookAndFunding) {
  auto linear = build(Exchange::KucoinLinear);
  auto inverse = build(Exchange::KucoinInverse);
  ASSERT_TRUE(linear && inverse);

  // Without asked coins each market reads its own account: KuCoin's default (XBT) would be the
  // wrong one for the USDT-margined market. The inverse market reads each settle currency of its
  // contracts (the recorded list: XBTUSDM, settled in XBT). Bitcoin is "BTC" on the unified side,
  // "XBT" at KuCoin.
  struct Case {
    rc::UnifiedRestClient* client;
    // Not set means the market's own default coins; an empty list means no coins at all, which
    // sends no request and returns no balance.
    std::optional<std::vector<std::string>> coins;
    std::vector<std::string> sent;  // "currency" of each request
    // Unified names, so an account requested as "XBT" is reported as "BTC".
    std::vector<std::string> coins_reported;
  };
  const std::vector<Case> cases = {
      {linear.get(), std::nullopt, {"USDT"}, {"USDT"}},
      {inverse.get(), std::nullopt, {"XBT"}, {"BTC"}},
      {inverse.get(), std::vector<std::string>{"BTC"}, {"XBT"}, {"BTC"}},
      {linear.get(), std::vector<std::string>{"USDC", "USDT"}, {"USDC", "USDT"}, {"USDC", "USDT"}},
      {linear.get(), std::vector<std::string>{}, {}, {}},
  };
  for (const auto& c : cases) {
    // Requests add up over the whole test, so each case counts from here and looks only at its
    // own.
    const auto before = fake_.requests("GET", "/api/v1/account-overview").size();
    auto balance = tk::run(c.client->unified_get_wallet_balance(c.coins, std::nullopt));
    ASSERT_TRUE(balance) << balance.error().display();
    const auto sent = fake_.requests("GET", "/api/v1/account-overview");
    // Must hold before the loop below indexes into the new requests.
    ASSERT_EQ(sent.size() - before, c.sent.size());
    std::vector<std::string> reported;
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(query_value(sent[before + i].query, "currency"), c.sent[i]);
      EXPECT_EQ(query_value(sent[before + i].query, "type"), "trade");
    }
    for (const auto& b : *balance) {
      reported.push_back(b.coin);
      EXPECT_EQ(b.exchange, c.client->exchange());
    }
    // The sequence counts too: balances come back in the order in which the coins were asked for.
    EXPECT_EQ(reported, c.coins_reported);
  }
  auto usdt = tk::run(linear->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(usdt);
  EXPECT_DOUBLE_EQ(usdt->front().wallet_balance, 371.394298816);
  EXPECT_DOUBLE_EQ(usdt->front().available_balance, 290.326799096);

  auto book = tk::run(linear->unified_order_book_snapshot({"BTC", "USDT"}, std::nullopt));
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(query_value(last("GET", "/api/v1/level2/snapshot").query, "symbol"), "XBTUSDTM");
  EXPECT_EQ(book->update_id, 100u);
  ASSERT_EQ(book->bids.size(), 2u);
  EXPECT_DOUBLE_EQ(book->bids[0].price, 3200.0);
  EXPECT_DOUBLE_EQ(book->bids[0].quantity, 0.8);  // 800 lots of 0.001 BTC
  EXPECT_DOUBLE_EQ(book->asks[1].price, 6000.0);

  // The funding time is a countdown from now.
  const auto before = qz_core::utils::time::get_current_milliseconds();
  auto funding = tk::run(linear->unified_funding_rate({"BTC", "USDT"}));
  const auto after = qz_core::utils::time::get_current_milliseconds();
  ASSERT_TRUE(funding) << funding.error().display();
  EXPECT_DOUBLE_EQ(funding->funding_rate, 0.000198);
  EXPECT_EQ(funding->mark_price, 34448.19);
  const auto next = static_cast<std::uint64_t>(qz_core::utils::time::to_millis(funding->next_funding_time));
  // The recorded countdown is 11057610 ms, a little over 3 hours and 4 minutes. Added to both
  // clock readings, it gives the earliest and latest time the client can have computed.
  EXPECT_GE(next, before + 11057610);
  EXPECT_LE(next, after + 11057610);
  auto inverse_funding = tk::run(inverse->unified_funding_rate({"BTC", "USD"}));
  ASSERT_TRUE(inverse_funding) << inverse_funding.error().display();
  EXPECT_DOUBLE_EQ(inverse_funding->funding_rate, 0.000144);
  EXPECT_EQ(fake_.count("GET", "/api/v1/contracts/XBTUSDM"), 1u);

  // No rate, or no funding time: an error, never a rate of 0 or the present time.
  for (const char* blank : {R"("fundingFeeRate":"")", R"("nextFundingRateTime":null)"}) {
    // Taken anew in each pass, so that one field is blank at a time and the other keeps its
    // recorded value.
    auto contract = *kucoin_test::recorded_contract("XBTUSDTM");
    // Braces turn the fragment into a one-member object, whose only entry gives the key and the
    // value to overwrite: the first pass sets fundingFeeRate to an empty string, the second sets
    // nextFundingRateTime to null.
    auto patched = json::parse(std::string("{") + blank + "}")->as_object().front();
    contract[patched.first] = patched.second;
    fake_.script_body("GET", "/api/v1/contracts/XBTUSDTM", ok_body(json::serialize(contract)));
    auto empty = tk::run(linear->unified_funding_rate({"BTC", "USDT"}));
    ASSERT_FALSE(empty) << blank;
    EXPECT_NE(empty.error().display().find("KuCoin gives no"), std::string::npos) << empty.error().display();
  }
  EXPECT_EQ(fake_.refused(), 0);
}

}  // namespace
