// The Bybit copy-trading client, built through the factory, against the fake Bybit.
#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit_markets.hpp"

namespace {

namespace tk = qz_core::testkit;
using namespace bybit_test;
using Open = CopyTradeVenue::OpenOrder;

// The first test reads the cache under this literal, so it must equal the key that build_client
// stores the contract list under. It starts with "bybit-v3", the same text the built client
// reports as its client_id.
constexpr const char* kCacheKey = "bybit-v3-rest_api.bybit.com_symbol_info";
const std::string kList = "/contract/v3/private/copytrading/order/list";
const std::string kClose = "/contract/v3/private/copytrading/order/close";
const std::string kCreate = "/contract/v3/private/copytrading/order/create";
const std::string kCancel = "/contract/v3/private/copytrading/order/cancel";

// The key pair repeats the one the fixture gives to its FakeBybit. Change both together, because
// TearDown expects the fake to have counted no bad signature.
ent::ExchangeCredentials creds() {
  return ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BybitCopyTrade, ent::Environment::Mainnet,
                                                        "ct-key", "ct-secret");
}

// Gives a market order for BTC/USDT that already carries a price of 20000, so a test changes only
// the field it is about. The order is returned by value, and edits in one test or case do not
// reach another.
ent::OrderRequest buy(double qty) {
  ent::OrderRequest o;
  o.currency_pair = ent::CurrencyPair("BTC", "USDT");
  o.side = ent::OrderSide::Buy;
  o.order_type = ent::OrderType::market();
  o.quantity = qty;
  o.price = 20000;
  return o;
}

// GoogleTest makes a new fixture object for each test, so the cache starts empty and the build in
// SetUp has to download the contract list. The tests then run against a client whose contract
// limits come from that reply.
class CopyTrade : public ::testing::Test {
 protected:
  void SetUp() override {
    client = build_client(creds(), cache);
    ASSERT_TRUE(client);
    // Drops what the build itself sent. Without this, request counts and sequences in the tests
    // would include the contract list download, and the checks for "nothing was sent" would fail.
    fake.server().clear_requests();
  }
  // Runs after each test of the fixture, so tests check the signing of their requests without
  // saying so. It covers only the fixture's own fake.
  void TearDown() override { EXPECT_EQ(fake.bad_signatures(), 0); }

  // Members are built from top to bottom and destroyed in reverse. The fake must therefore stand
  // before the venue that is built from it, and the client goes away before the cache and the fake
  // it was used with.
  FakeBybit fake{"ct-key", "ct-secret"};
  CopyTradeVenue venue{fake};
  qz_core::cache::SharedTextCache cache = qz_core::cache::make_text_cache(100);
  std::unique_ptr<rc::UnifiedRestClient> client;
};

TEST_F(CopyTrade, BuiltFromADownloadThenFromTheCache) {
  EXPECT_EQ(client->exchange(), ent::Exchange::BybitCopyTrade);
  EXPECT_EQ(client->client_id(), "bybit-v3");
  auto cached = cache->get(kCacheKey);
  ASSERT_TRUE(cached);
  // The cached text opens with the result's own "list", without the retCode and retMsg envelope,
  // so what is stored is the contract list written anew and not the raw reply.
  EXPECT_TRUE(cached->starts_with(R"({"list":[{"symbol":"BTCUSDT","baseCurrency":"BTC")"));

  // A second build on the same cache must leave the fake's request log empty. Its contracts can
  // then only have come from the cached text, which the following lookups read back.
  auto second = build_client(creds(), cache);
  ASSERT_TRUE(second);
  EXPECT_TRUE(fake.server().requests().empty());
  auto all = tk::run(second->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  // Contract rows are labelled BybitLinear although the client itself reports BybitCopyTrade. Code
  // that compares the two exchanges must expect this difference.
  EXPECT_EQ(all->at("BTCUSDT").exchange, ent::Exchange::BybitLinear);
  EXPECT_EQ(error_text(tk::run(second->unified_symbol_info(ent::CurrencyPair("XRP", "USDT"), std::nullopt))),
            kCallPrefix + "Unable to find symbol info for XRPUSDT");
}

TEST_F(CopyTrade, FirstBuildSendsOneSignedListRequest) {
  // The fixture has already cleared its own download, so this test needs another fake and an empty
  // cache to see the request of a first build. The new key pair must again match between the fake
  // and the credentials.
  FakeBybit other("k2", "s2");
  CopyTradeVenue v(other);
  auto c = build_client(ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BybitCopyTrade,
                                                                       ent::Environment::Testnet, "k2", "s2"),
                        qz_core::cache::make_text_cache(10));
  ASSERT_TRUE(c);
  auto reqs = other.server().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/contract/v3/public/copytrading/symbol/list");
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[0].header("x-bapi-recv-window"), "15000");
  // TearDown looks at the fixture's fake and not at this local one, so its signature count has to
  // be checked here.
  EXPECT_EQ(other.bad_signatures(), 0);
}

TEST_F(CopyTrade, RefusedOperationsSendNothing) {
  // Refusals carry the exchange name after the common prefix and come in two wordings: "does not
  // support" and "has yet to implement". The texts are compared whole, so moving an operation from
  // one group to the other breaks this test.
  const std::string p = kCallPrefix + "BybitCopyTrade ";
  EXPECT_EQ(error_text(tk::run(client->unified_cancel_all_orders({ent::CurrencyPair("BTC", "USDT"), std::nullopt}))),
            p + "has yet to implement cancel_all_orders");
  EXPECT_EQ(error_text(tk::run(client->unified_replace_order({}))), p + "does not support replace_order");
  EXPECT_EQ(error_text(tk::run(client->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt))),
            p + "does not support get_order_book_snapshot");
  EXPECT_EQ(error_text(tk::run(client->unified_funding_rate(ent::CurrencyPair("BTC", "USDT")))),
            p + "has yet to implement get_funding_rate");
  EXPECT_EQ(error_text(tk::run(client->unified_batch_create_order({}))), p + "has yet to implement place_batch_order");
  EXPECT_EQ(error_text(tk::run(client->unified_batch_replace_order({}))),
            p + "has yet to implement replace_batch_order");
  EXPECT_EQ(error_text(tk::run(client->unified_batch_cancel_order({}))), p + "has yet to implement cancel_batch_order");
  EXPECT_EQ(error_text(tk::run(client->unified_get_spot_margin_info({}))),
            p + "has yet to implement get_spot_margin_info");
  // Checked once after the whole series, so a request sent by any of the refused calls above makes
  // it fail.
  EXPECT_TRUE(fake.server().requests().empty());
}

TEST_F(CopyTrade, PlacementWithoutFilledOrdersSendsTheTruncatedQuantity) {
  // The quantity step is 0.001, so 0.12345 goes out as "0.123": it is cut down, not rounded to a
  // longer form. The stop loss "05.50" is read as a number and written back as "5.5", while
  // Referer and closeOnTrigger pass through as given.
  auto order = buy(0.12345);
  order.order_type = ent::OrderType::limit();
  order.price = 100;
  order.client_order_id = ent::ClientOrderId("c1");
  order.extra_params = ent::Params{{"stopLoss", "05.50"}, {"Referer", "broker"}, {"closeOnTrigger", "x"}};
  auto placed = tk::run(client->unified_create_order(order));
  ASSERT_TRUE(placed) << error_text(placed);
  EXPECT_EQ(placed->exchange, ent::Exchange::BybitCopyTrade);
  EXPECT_EQ(placed->exchange_order_id.value, "ct-created-1");
  EXPECT_EQ(placed->client_order_id.value, "c1");
  EXPECT_EQ(json::serialize(placed->orig), R"({"orderId":"ct-created-1","orderLinkId":"c1"})");
  // Placement asks for the pair's open orders even when there turns out to be nothing to close.
  // The list request must come first, since its answer decides the quantity of the create request.
  EXPECT_EQ(request_sequence(fake), (std::vector<std::string>{"GET " + kList, "POST " + kCreate}));
  EXPECT_EQ(fake.requests("GET", kList)[0].query, "symbol=BTCUSDT");
  auto create = fake.requests("POST", kCreate)[0];
  EXPECT_EQ(create.body,
            R"({"Referer":"broker","closeOnTrigger":"x","orderLinkId":"c1","orderType":"Limit","price":"100",)"
            R"("qty":"0.123","side":"Buy","stopLoss":"5.5","symbol":"BTCUSDT"})");
  // The extra parameter Referer stays a field of the body and does not turn into an HTTP header.
  EXPECT_EQ(create.header("referer"), "");
}

// Closed quantity equal to, greater than and smaller than the request; only filled opening
// orders of the pair on the opposite side are closed.
TEST_F(CopyTrade, PlacementClosesFilledOppositeOrdersFirst) {
  // The quantity to create is the request less what the closes cover: in "two closes", 1 - 0.25 -
  // 0.5 leaves "0.25". In the last case 1 - 0.9995 leaves 0.0005, which the 0.001 step cuts to
  // 0.0, below the minimum, so the call fails before s1 is closed. The status matches in any
  // letter case but as a whole word: "openorderfilled" counts and "OpenOrderFilledx" does not.
  struct Case {
    const char* name;
    double request;
    std::vector<Open> open;
    std::vector<std::string> closed;
    std::vector<std::string> sequence;
    const char* qty;    // the created order's qty, or nullptr
    const char* error;  // or nullptr
  } cases[] = {
      {"equal", 1, {{"s1", "BTCUSDT", "Sell", 1, "OpenOrderFilled"}}, {"s1"}, {"GET " + kList, "POST " + kClose}, nullptr,
       nullptr},
      {"smaller", 1.5, {{"s1", "BTCUSDT", "Sell", 1, "openorderfilled"}}, {"s1"},
       {"GET " + kList, "POST " + kClose, "POST " + kCreate}, "0.5", nullptr},
      {"two closes", 1, {{"s1", "BTCUSDT", "Sell", 0.25, "OpenOrderFilled"}, {"s2", "BTCUSDT", "Sell", 0.5, "OpenOrderFilled"}},
       {"s1", "s2"}, {"GET " + kList, "POST " + kClose, "POST " + kClose, "POST " + kCreate}, "0.25", nullptr},
      {"left alone",
       0.3,
       {{"b1", "BTCUSDT", "Buy", 1, "OpenOrderFilled"},
        {"s1", "BTCUSDT", "Sell", 1, "OpenOrderUntriggered"},
        {"s2", "BTCUSDT", "Sell", 1, "OpenOrderFilledx"}},
       {},
       {"GET " + kList, "POST " + kCreate},
       "0.3",
       nullptr},
      {"greater", 1, {{"s1", "BTCUSDT", "Sell", 2, "OpenOrderFilled"}}, {}, {"GET " + kList}, nullptr,
       "Closed position qty is larger than input quantity so invalid qty, input_qty: 1.0, closed_position_qty:2.0"},
      {"remainder below the minimum", 1, {{"s1", "BTCUSDT", "Sell", 0.9995, "OpenOrderFilled"}}, {}, {"GET " + kList},
       nullptr, "The quantity left to place after closing 0.9995 is invalid: 0.0, it must be at least: 0.001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.server().clear_requests();
    venue.set_open_orders(c.open);
    // The venue keeps its list of closed ids across the cases, so the size is noted first and only
    // the ids added by this case are compared, in the order they were closed.
    auto before = venue.closed().size();
    auto r = tk::run(client->unified_create_order(buy(c.request)));
    auto closed = venue.closed();
    EXPECT_EQ(std::vector<std::string>(closed.begin() + before, closed.end()), c.closed);
    EXPECT_EQ(request_sequence(fake), c.sequence);
    // A close names the parent order and the pair.
    if (!c.closed.empty()) {
      EXPECT_EQ(fake.requests("POST", kClose).back().body,
                R"({"parentOrderId":")" + c.closed.back() + R"(","symbol":"BTCUSDT"})");
    }
    // Error cases stop here because there is no order to inspect. The checks above have already
    // shown that they closed nothing and sent only the list request.
    if (c.error) {
      EXPECT_EQ(error_text(r), kCallPrefix + c.error);
      continue;
    }
    ASSERT_TRUE(r) << error_text(r);
    if (c.qty) {
      auto body = json::parse(fake.requests("POST", kCreate).back().body);
      EXPECT_EQ(body_text(*body, "qty"), c.qty);
      EXPECT_EQ(body_text(*body, "side"), "Buy");
    } else {
      // With neither qty nor error, the closes used up the whole request and no create was sent.
      // The caller still gets a success, with "ClosePosition" in place of both ids and an empty
      // original record.
      EXPECT_EQ(r->exchange_order_id.value, "ClosePosition");
      EXPECT_EQ(r->client_order_id.value, "ClosePosition");
      EXPECT_EQ(json::serialize(r->orig), R"({"orderId":"","orderLinkId":""})");
    }
  }
}

TEST_F(CopyTrade, AFailedCloseNamesTheOrdersAlreadyClosed) {
  // The two sells add up to 1 against a request for 2, so the plan is valid and would go on to
  // create an order. The venue accepts s1 and then refuses s2, which leaves the work half done.
  venue.set_open_orders({{"s1", "BTCUSDT", "Sell", 0.5, "OpenOrderFilled"}, {"s2", "BTCUSDT", "Sell", 0.5, "OpenOrderFilled"}});
  venue.fail_close("s2", 30037, "order already closed");
  auto r = tk::run(client->unified_create_order(buy(2)));
  ASSERT_FALSE(r);
  EXPECT_EQ(venue.closed(), std::vector<std::string>{"s1"});
  // s1 is already closed when the call fails, and the error text is where the caller learns it.
  // The added words must not hide the exchange's own message or its code 30037, which is still
  // found through exchange_error_of.
  EXPECT_NE(error_text(r).find("Closed orders [\"s1\"] before the failure"), std::string::npos) << error_text(r);
  EXPECT_NE(error_text(r).find("order already closed"), std::string::npos) << error_text(r);
  ASSERT_TRUE(exchange_error_of(r.error()));
  EXPECT_EQ(exchange_error_of(r.error())->code, 30037);
  EXPECT_TRUE(fake.requests("POST", kCreate).empty());
}

TEST_F(CopyTrade, NothingIsClosedWhenValidationFails) {
  // A filled opposite order of 1 is waiting and the requests of 2 are larger, so a close would
  // follow if validation let them through. That gives the empty lists at the end their meaning.
  venue.set_open_orders({{"s1", "BTCUSDT", "Sell", 1, "OpenOrderFilled"}});
  auto hedge = buy(2);
  hedge.hedge_mode = true;
  auto unknown = buy(2);
  unknown.currency_pair = ent::CurrencyPair("XRP", "USDT");
  auto bad_stop = buy(2);
  bad_stop.extra_params = ent::Params{{"takeProfit", "abc"}};
  // The quantity has been checked against the contract limits, so an extra parameter named "qty"
  // is refused. Letting it overwrite the field would send 50 instead of the checked 2.
  auto override_qty = buy(2);
  override_qty.extra_params = ent::Params{{"qty", "50"}};
  auto too_much = buy(1000);
  // Comparisons with NaN are false, so a range test written as "below the minimum or above the
  // maximum" would let it pass. This case keeps the check in a form that refuses it.
  auto not_a_number = buy(std::nan(""));
  struct Case {
    ent::OrderRequest order;
    const char* error;
  } cases[] = {
      {hedge, "Currently copy trade not support hedge mode"},
      {unknown, "This currency pair is invalid: CurrencyPair { base: \"XRP\", quote: \"USDT\" }"},
      {bad_stop, "Unable to parse takeProfit value: \"abc\", error: ParseFloatError { kind: Invalid }"},
      {override_qty, "The extra parameter \"qty\" cannot replace the checked order"},
      {too_much, "The quantity is invalid: 1000.0, quantity must be within: 0.001, and: 100.0"},
      {not_a_number, "The quantity is invalid: NaN, quantity must be within: 0.001, and: 100.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_text(tk::run(client->unified_create_order(c.order))), kCallPrefix + c.error);
  }
  EXPECT_TRUE(venue.closed().empty());
  EXPECT_TRUE(fake.requests("POST", kClose).empty());
  EXPECT_TRUE(fake.requests("POST", kCreate).empty());
}

TEST_F(CopyTrade, AnAcceptedOrderWithoutItsLinkIdIsASuccess) {
  tk::LogCapture logs;
  // The reply has an orderId but no orderLinkId, which the plain record reader treats as an error.
  // The exchange has accepted the order by then, so reporting a failure could lead a caller to
  // place it twice. The client returns an empty client id and logs the order id instead.
  venue.set_create_reply(R"({"retCode":0,"retMsg":"OK","result":{"orderId":"ct-77"},"retExtInfo":{},"time":1})");
  auto r = tk::run(client->unified_create_order(buy(1)));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->exchange_order_id.value, "ct-77");
  EXPECT_EQ(r->client_order_id.value, "");
  EXPECT_TRUE(logs.contains("ct-77"));
}

TEST_F(CopyTrade, CancelOpenOrdersPositionsAndBalance) {
  ent::CancelOrderRequest cancel;
  cancel.currency_pair = ent::CurrencyPair("BTC", "USDT");
  cancel.order_id = ent::ClientOrderId("c1");
  // This parameter must not reach the exchange: the expected body holds just the link id and the
  // symbol.
  cancel.extra_params = ent::Params{{"orderFilter", "x"}};
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled) << error_text(cancelled);
  EXPECT_EQ(cancelled->client_order_id.value, "c1");
  EXPECT_EQ(fake.requests("POST", kCancel)[0].body, R"({"orderLinkId":"c1","symbol":"BTCUSDT"})");
  // Without a pair the cancel is refused before sending, so the number of cancel requests stays at
  // one.
  cancel.currency_pair.reset();
  EXPECT_EQ(error_text(tk::run(client->unified_cancel_order(cancel))), kCallPrefix + "Symbol is required!");
  EXPECT_EQ(fake.requests("POST", kCancel).size(), 1u);

  venue.set_open_orders({{"s1", "BTCUSDT", "Sell", 1, "OpenOrderFilled"}, {"e1", "ETHUSDT", "Buy", 2, "New"}});
  // The extra parameter is dropped here too, and no pair means no symbol filter, so the query is
  // empty and orders of both contracts come back.
  auto orders = tk::run(client->unified_get_open_orders(std::nullopt, ent::Params{{"x", "y"}}));
  ASSERT_TRUE(orders) << error_text(orders);
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[1].exchange_order_id.value, "e1");
  EXPECT_EQ((*orders)[1].exchange, ent::Exchange::BybitLinear);
  EXPECT_EQ(fake.requests("GET", kList).back().query, "");

  // The pair goes out as a query filter, but the client does not filter the reply again. The
  // recorded list also holds an ETHUSDT position, hence two results.
  auto positions = tk::run(client->unified_get_open_positions(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(positions) << error_text(positions);
  ASSERT_EQ(positions->size(), 2u);
  EXPECT_EQ((*positions)[0].position_side, ent::PositionSide::HedgeShort);
  EXPECT_EQ(fake.requests("GET", "/contract/v3/private/copytrading/position/list")[0].query, "symbol=BTCUSDT");

  // A position of a contract the list does not know is left out with a WARN.
  {
    tk::LogCapture logs;
    std::string text = data_file("copytrade_position_list.json");
    // 19 is the length of the text being replaced, including the space after the colon. If the
    // data file were spaced differently, find would give npos and replace would throw
    // std::out_of_range.
    text.replace(text.find(R"("symbol": "ETHUSDT")"), 19, R"("symbol": "XRPUSDT")");
    fake.serve("GET", "/contract/v3/private/copytrading/position/list",
               [text](const tk::RecordedRequest&) { return tk::Reply::json(text); });
    auto known = tk::run(client->unified_get_open_positions(std::nullopt, std::nullopt));
    ASSERT_TRUE(known) << error_text(known);
    EXPECT_EQ(known->size(), 1u);
    EXPECT_TRUE(logs.contains("Skipped the position of XRPUSDT"));
  }

  // The requested coin BTC neither reaches the query nor narrows the result: the single USDT
  // wallet is returned.
  auto balance = tk::run(client->unified_get_wallet_balance(std::vector<std::string>{"BTC"}, std::nullopt));
  ASSERT_TRUE(balance) << error_text(balance);
  ASSERT_EQ(balance->size(), 1u);
  EXPECT_EQ((*balance)[0].coin, "USDT");
  EXPECT_EQ(fake.requests("GET", "/contract/v3/private/copytrading/wallet/balance")[0].query, "");
}

}  // namespace
