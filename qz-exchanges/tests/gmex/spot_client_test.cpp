// The GMEX spot client through the factory against the fake GMEX: construction (cache miss and
// hit, the market list and its unreadable rows, refused lists, environments), placements and
// their amounts, cancellations, open orders, the venue's refusals under HTTP 200 and the
// operations GMEX spot does not offer.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/tests/client/rest_support.hpp"
#include "qz-exchanges/tests/gmex/fake_gmex.hpp"
#include "qz-exchanges/tests/venue/operations.hpp"

namespace gmex_test {
namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace json = qz_core::utils::json;
using ent::Environment;
using ent::Exchange;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using qz_core::domain::exchanges::common::ExchangeError;

// The keys are spelled out in full because the tests look them up in the cache directly. The host
// is part of the key, which keeps the market lists of the two networks apart.
constexpr const char* kMainnetKey = "gmex-spot-rest_api-trade.gmex.io_symbol_info";
constexpr const char* kTestnetKey = "gmex-spot-rest_api-trade.testnet.gmex.io_symbol_info";
// Failed calls show this text before their own message, so the tests compare with the prefix and
// the message joined. Failures of the construction come without it.
constexpr const char* kPrefix = rest_test::kCallFailed;

using rest_test::exchange_error_of;

ent::OrderRequest order(std::string base, std::string quote, ent::OrderType type, ent::OrderSide side, double quantity,
                        double price) {
  return rest_test::order(ent::CurrencyPair(std::move(base), std::move(quote)), type, side, quantity, price);
}

// The account known to the fake is "gmex-key". Tests that need another environment or a wrong key
// pass it to construct(), while the fake keeps expecting this one.
class GmexSpot : public rest_test::ClientFixture<FakeGmex> {
 protected:
  GmexSpot() : ClientFixture("gmex-key") {}

  // Hands back the unchecked result, for the tests in which building must fail; build() is the
  // short form for those that need a working client.
  rest_test::Built construct(Environment env = Environment::Mainnet, std::string key = "gmex-key") {
    return construct_from(
        ent::ExchangeCredentials(Exchange::GmexSpot, ent::ApiCredentialsWithKeyOnly{std::move(key), env}));
  }
  rest_test::Client build() { return rest_test::expect_client(construct()); }
  std::size_t sent(const char* method, const char* path) { return fake_.count(method, path); }
  // Gives a null value when nothing was posted to the path, since back() on an empty list would be
  // undefined. A body that is there must be valid JSON, as the parse result is dereferenced
  // unchecked.
  json::Value last_body(const char* path) {
    auto requests = fake_.requests("POST", path);
    return requests.empty() ? json::Value() : *json::parse(requests.back().body);
  }
};

// ---- Construction --------------------------------------------------------------------------

TEST_F(GmexSpot, LoadsTheMarketListOnceWithTheKeyAndServesItFromTheCache) {
  auto client = build();
  ASSERT_TRUE(client);
  auto lists = fake_.server().requests("GET", kMarketList);
  // The count has to stop the test here, because the lines below index the first request.
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].target, kMarketList);
  EXPECT_EQ(lists[0].header("api-key"), "gmex-key");
  EXPECT_EQ(lists[0].header("content-type"), "application/json");
  ASSERT_TRUE(cache_->get(kMainnetKey));

  // The second construction finds the list in the cache, so the request count stays at 1.
  auto again = build();
  ASSERT_TRUE(again);
  EXPECT_EQ(sent("GET", kMarketList), 1u);

  EXPECT_EQ(client->client_id(), "gmex-spot");
  EXPECT_EQ(client->exchange(), Exchange::GmexSpot);
  EXPECT_EQ(tk::run(client->base_url()), "api-trade.gmex.io");
  // The debug text must leave out the account's key, as such text easily ends up in logs.
  EXPECT_EQ(client->debug().find("gmex-key"), std::string::npos);

  // The first client read the list from the venue and the second from the cache. The same checks
  // on both show that nothing is lost or altered on the way through the cache.
  for (auto* c : {client.get(), again.get()}) {
    auto all = tk::run(c->unified_symbol_info(std::nullopt, std::nullopt));
    ASSERT_TRUE(all);
    // The first entry's markets; the one named without "/" and the one without min_qty are
    // left out, and the second entry (ETH/BTC) is not read.
    ASSERT_EQ(all->size(), 3u);
    const auto& btc = all->at("BTC/USDT");
    EXPECT_EQ(btc.symbol, ent::CurrencyPair("BTC", "USDT"));
    // The precisions agree with the steps: 0.0001 has four decimal places and 0.1 has one.
    EXPECT_EQ(btc.quantity_precision, 4);
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_EQ(btc.min_qty, 0.0001);
    EXPECT_EQ(btc.tick_size, 0.1);
    // The smallest order value is the last price times the smallest quantity, here 42100 x 0.0001
    // = 4.21.
    EXPECT_DOUBLE_EQ(btc.min_amount, 42100 * 0.0001);
    // The market list gives no largest quantity, so the biggest double stands for "no limit
    // given". The placement tests show the bound that holds in its place.
    EXPECT_EQ(btc.max_qty, std::numeric_limits<double>::max());
    EXPECT_EQ(btc.exchange, Exchange::GmexSpot);
    const auto& eth = all->at("ETH/USDT");
    EXPECT_EQ(eth.quantity_precision, 3);
    EXPECT_EQ(eth.price_precision, 2);
    EXPECT_DOUBLE_EQ(eth.min_amount, 2.25);
    EXPECT_EQ(all->at("XRP/USDT").min_amount, 0);  // a blank last price reads as absent
  }

  auto one = tk::run(client->unified_symbol_info(ent::CurrencyPair("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  // ETH/BTC stands in the list's second entry, which is not read. Asking for one pair that is not
  // known is an error, not an empty map.
  auto missing = tk::run(client->unified_symbol_info(ent::CurrencyPair("ETH", "BTC"), std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), std::string(kPrefix) + "Unable to find symbol info for ETH/BTC");
}

TEST_F(GmexSpot, EnvironmentsPickTheirHostAndCacheKeyAndDemoIsRefusedBeforeAnyRequest) {
  // The demo environment fails while the client is being built, before the market list is asked
  // for, so the request count stays at zero.
  auto demo = construct(Environment::Demo);
  ASSERT_FALSE(demo);
  EXPECT_EQ(demo.error().display(), "not yet implemented");
  EXPECT_EQ(sent("GET", kMarketList), 0u);

  // The fake answers for both hosts with the same list, so the list itself cannot tell the
  // networks apart; the base URL and the cache key do.
  auto testnet = construct(Environment::Testnet);
  ASSERT_TRUE(testnet) << testnet.error().display();
  EXPECT_EQ(tk::run((*testnet)->base_url()), "api-trade.testnet.gmex.io");
  EXPECT_TRUE(cache_->get(kTestnetKey));
  // Nothing may be stored under the main network's key, or a later mainnet client would start from
  // the test network's markets.
  EXPECT_FALSE(cache_->get(kMainnetKey));
}

TEST_F(GmexSpot, ARefusedOrEmptyMarketListFailsTheConstructionAndIsNotCached) {
  // The cases fail with different details, so each row brings its own check. An ASSERT inside such
  // a function leaves that function alone, and the loop goes on.
  struct Case {
    std::string name;
    tk::Reply reply;
    std::function<void(const qz_core::utils::Error&)> check;
  };
  const Case cases[] = {
      {"code other than 0 under HTTP 200", tk::Reply::json(R"({"code":500,"message":"system busy","data":[]})"),
       [](const qz_core::utils::Error& e) {
         const auto* x = e.payload_as<ExchangeError>();
         ASSERT_TRUE(x);
         // The code comes from the reply's envelope: the HTTP status was 200 and says nothing of
         // the failure.
         EXPECT_EQ(x->code, 500);
         EXPECT_EQ(x->message, "system busy");
       }},
      {"no entry in data", tk::Reply::json(R"({"code":0,"message":"success","data":[]})"),
       [](const qz_core::utils::Error& e) {
         const auto* x = e.payload_as<ExchangeError>();
         ASSERT_TRUE(x);
         // Here the envelope reports success, so the error is the client's own: a list without an
         // entry leaves it no market to trade.
         EXPECT_EQ(x->error_type.kind, Kind::ParsingError);
         EXPECT_EQ(x->message, "Unable to parse symbol info: the reply lists no market");
       }},
      {"unmapped error status", tk::Reply::with_status(500, "<html>oops</html>"),
       [](const qz_core::utils::Error& e) { EXPECT_TRUE(e.payload_as<ExchangeError>()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The queued reply is used up by one request and comes before the fake's normal route, so the
    // construction that follows gets exactly this case's answer.
    fake_.server().enqueue("GET", kMarketList, c.reply);
    auto built = construct();
    ASSERT_FALSE(built);
    c.check(built.error());
    // This matters for the loop as well: had a failed list been stored, the next construction
    // would read it from the cache and leave its own queued reply unused.
    EXPECT_FALSE(cache_->get(kMainnetKey));
  }
}

TEST_F(GmexSpot, AWrongKeyIsAnAuthenticationError) {
  // The fixture registered "gmex-key" with the fake, so this key is answered with HTTP 401 on the
  // market list, the first request a construction makes.
  auto built = construct(Environment::Mainnet, "other-key");
  ASSERT_FALSE(built);
  const auto* e = built.error().payload_as<ExchangeError>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type.kind, Kind::Authentication);
  // A count of one shows that the request was not repeated after the refusal.
  EXPECT_EQ(fake_.bad_keys(), 1);
}

// ---- Placements ----------------------------------------------------------------------------

TEST_F(GmexSpot, APlacementSendsTheMarketsAmountAndReturnsTheVenuesAndTheSentIds) {
  auto client = build();
  ASSERT_TRUE(client);
  // The quantity has more places than the market allows. ETH/USDT counts in steps of 0.001, so
  // 0.12345 is cut to 0.123 in the body below.
  auto request = order("ETH", "USDT", ent::OrderType::limit(), ent::OrderSide::Sell, 0.12345, 2250.5);
  request.client_order_id = ent::ClientOrderId("cid-1");
  auto placed = tk::run(client->unified_create_order(request));
  ASSERT_TRUE(placed) << placed.error().display();
  auto sent_orders = fake_.server().requests("POST", kPlace);
  ASSERT_EQ(sent_orders.size(), 1u);
  EXPECT_EQ(sent_orders[0].header("api-key"), "gmex-key");
  // The body is compared as text, which fixes the order of the fields too. The limit price fills
  // both price fields, the cut quantity fills both "amount" and "total", and the type is a number
  // while the prices and amounts are texts.
  EXPECT_EQ(sent_orders[0].body,
            R"({"trigger_price":"2250.5","entrust_price":"2250.5","amount":"0.123","direction":"sell",)"
            R"("total":"0.123","symbol":"ETH/USDT","type":1,"client_order_id":"cid-1"})");
  // The recorded reply names the order by a text id; its large integers stay exact.
  EXPECT_EQ(placed->exchange_order_id.to_string(), "01CY1X0RRRK6G77QTMVDFB5FE7");
  // The fake puts the client order id it received into its reply, so this id has gone to the venue
  // and back.
  EXPECT_EQ(placed->client_order_id.to_string(), "cid-1");
  EXPECT_EQ(placed->exchange, Exchange::GmexSpot);
  ASSERT_TRUE(placed->orig.find("data"));
  // 9223372036854775807 is 2^63 - 1. A double is exact for whole numbers up to 2^53, so reading
  // this field as a double would change its last digits; the number's own text is compared
  // instead.
  EXPECT_EQ(placed->orig.find("data")->find("Until")->number_text(), "9223372036854775807");
  EXPECT_EQ(placed->orig.find("code")->number_text(), "0");

  // Without a client order id one is made, sent and returned.
  auto fresh = tk::run(
      client->unified_create_order(order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.5, 42000)));
  ASSERT_TRUE(fresh);
  const auto body = last_body(kPlace);
  EXPECT_FALSE(fresh->client_order_id.to_string().empty());
  // The id returned must be the one that was sent, or the caller could not find the order by it
  // later.
  EXPECT_EQ(body.find("client_order_id")->as_string(), fresh->client_order_id.to_string());
}

// The venue's reply names the order it placed under its client order id ("COrdId"): another id,
// "", one that is no id, or none at all is no word on the order sent under the caller's id (an
// unknown outcome, sent once). A placement the caller gave no id is named by the reply's order id,
// under the id made for it where the reply has none.
TEST_F(GmexSpot, APlacementAnsweredUnderAnotherClientOrderIdHasAnUnknownOutcome) {
  auto client = build();
  ASSERT_TRUE(client);
  auto request = order("ETH", "USDT", ent::OrderType::limit(), ent::OrderSide::Sell, 0.12345, 2250.5);
  request.client_order_id = ent::ClientOrderId("cid-1");
  const auto recorded = *json::parse(data_file("rest_OrderNew.vendordoc.json"));
  auto unnamed = recorded;
  // Takes "COrdId" out of the recorded reply altogether, which gives the loop a base for both an
  // absent id and a wrong one.
  std::erase_if(unnamed["data"].as_object(), [](const auto& member) { return member.first == "COrdId"; });
  // These are JSON texts, quotes included. "none" is not JSON but a marker: it leaves the field
  // out, while "null" puts it there with a null value.
  for (const std::string other : {R"("cid-2")", R"("")", "null", "none"}) {
    SCOPED_TRACE(other);
    auto reply = unnamed;
    if (other != "none") reply["data"]["COrdId"] = *json::parse(other);
    // The scripted reply stands in for the fake's normal route, which would copy the sent id into
    // its answer and so could not produce a mismatch.
    fake_.script_body("POST", kPlace, json::serialize(reply));
    const auto before = sent("POST", kPlace);
    auto misnamed = tk::run(client->unified_create_order(request));
    ASSERT_FALSE(misnamed);
    EXPECT_TRUE(misnamed.error().outcome_unknown()) << misnamed.error().display();
    EXPECT_NE(misnamed.error().display().find("unknown outcome of place_order: the venue answered with the client "
                                              "order id "),
              std::string::npos)
        << misnamed.error().display();
    // The order may already stand at the venue, so sending it again could place it twice. One more
    // request than before shows that it was not repeated.
    EXPECT_EQ(sent("POST", kPlace), before + 1);
  }
  // Without an id from the caller there is nothing the reply could contradict, so the same unnamed
  // reply now counts as a placement.
  request.client_order_id.reset();
  fake_.script_body("POST", kPlace, json::serialize(unnamed));
  auto placed = tk::run(client->unified_create_order(request));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange_order_id.value, "01CY1X0RRRK6G77QTMVDFB5FE7");
  // The expected id is read from the body just sent, since the client made it up and the test
  // cannot know it beforehand.
  EXPECT_EQ(placed->client_order_id.to_string(), last_body(kPlace).find("client_order_id")->as_string());
}

TEST_F(GmexSpot, AmountsTypesAndDirectionsOfEachOrderKind) {
  auto client = build();
  ASSERT_TRUE(client);
  struct Case {
    std::string name;
    ent::OrderRequest request;
    std::string amount;
    int type;
    std::string direction;
  };
  // The shared order helper takes no post-only flag, so this request is prepared apart from the
  // table.
  auto post_only = order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.5, 42000);
  post_only.post_only = true;
  // The first two rows give 2 x 10.5 = 21 and 0.5 x 3 = 1.5, cut to 1 because XRP/USDT has whole
  // steps. The market sell sends its quantity instead, 2.7 cut to 2, and goes through with a price
  // of 0. A quantity exactly at the minimum is accepted.
  const Case cases[] = {
      // a market buy spends quantity x price, truncated to min_qty's places, with no minimum
      {"market buy", order("BTC", "USDT", ent::OrderType::market(), ent::OrderSide::Buy, 2, 10.5), "21", 2, "buy"},
      {"market buy below min_qty", order("XRP", "USDT", ent::OrderType::market(), ent::OrderSide::Buy, 0.5, 3), "1", 2,
       "buy"},
      {"market sell", order("XRP", "USDT", ent::OrderType::market(), ent::OrderSide::Sell, 2.7, 0), "2", 2, "sell"},
      {"limit at min_qty", order("ETH", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.001, 2000), "0.001", 1,
       "buy"},
      {"post-only limit", post_only, "0.5", 4, "buy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tk::run(client->unified_create_order(c.request)));
    const auto body = last_body(kPlace);
    EXPECT_EQ(body.find("amount")->as_string(), c.amount);
    // Both fields carry the same text for every kind of order here, also where the amount is a
    // value in the quote currency.
    EXPECT_EQ(body.find("total")->as_string(), c.amount);
    // The venue's type numbers seen here are 1 for limit, 2 for market and 4 for a post-only
    // limit. That last one is still a limit order in the request, with the flag set.
    EXPECT_EQ(body.find("type")->number_text(), std::to_string(c.type));
    EXPECT_EQ(body.find("direction")->as_string(), c.direction);
  }
}

TEST_F(GmexSpot, PlacementsTheClientCannotSendAreRefusedBeforeSending) {
  auto client = build();
  ASSERT_TRUE(client);
  struct Case {
    std::string name;
    ent::OrderRequest request;
    std::string message;
    bool invalid_order = true;  // an InvalidOrder, as the venue's own refusal would be
  };
  // GMEX lists no largest order: BTC/USDT's min_qty 0.0001 makes the steps a double counts.
  const std::string most = "at most: 450359962737.0496 (2^52 steps of 0.0001: the market lists no maximum)";
  // The bound is 2^52 = 4503599627370496 steps times 0.0001, which is 450359962737.0496. The
  // quantity 1e15 lies beyond it; the market buy of 1e15 at a price of 5 is refused by its value,
  // 5e15, against the same bound.
  const auto btc = [](ent::OrderType type, ent::OrderSide side, double quantity, double price) {
    return order("BTC", "USDT", type, side, quantity, price);
  };
  const auto buy = ent::OrderSide::Buy;
  // NaN compares false with every number, so a check written as "less than the minimum" would let
  // it through; here it has to end in the same refusal as a small quantity, as does infinity. A
  // market sell is held to min_qty, while a market buy is judged by its value: 1e-12 x 5 = 5e-12
  // is below one unit of 0.0001 and would be cut to nothing.
  const Case cases[] = {
      {"unknown pair", order("DOT", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 1, 5),
       "This currency pair is invalid: CurrencyPair { base: \"DOT\", quote: \"USDT\" }"},
      {"below min_qty", order("ETH", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.0009, 2000),
       "The quantity is invalid: 0.0009, limit quantity must be larger than: 0.001"},
      {"market sell below min_qty", order("XRP", "USDT", ent::OrderType::market(), ent::OrderSide::Sell, 0.5, 1),
       "The quantity is invalid: 0.5, limit quantity must be larger than: 1.0"},
      {"stop order", order("BTC", "USDT", ent::OrderType::stop_market(ent::Direction::Up, 1), ent::OrderSide::Buy, 1, 5),
       "not implemented: unimplemented order type in gmex spot", false},
      {"limit maker", order("BTC", "USDT", ent::OrderType(ent::OrderType::Kind::LimitMaker), ent::OrderSide::Buy, 1, 5),
       "not implemented: unimplemented order type in gmex spot", false},
      {"NaN price", order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 1, std::nan("")),
       "The price is invalid: NaN"},
      {"NaN quantity", order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, std::nan(""), 5),
       "The quantity is invalid: NaN, limit quantity must be larger than: 0.0001"},
      {"infinite quantity",
       order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, std::numeric_limits<double>::infinity(), 5),
       "The quantity is invalid: inf, limit quantity must be larger than: 0.0001"},
      {"beyond what a double counts", btc(ent::OrderType::limit(), buy, 1e15, 5),
       "The quantity is invalid: 1000000000000000.0, quantity must be " + most},
      // A market buy sends its value: more than nothing, at least one unit of min_qty's places.
      {"market buy of nothing", btc(ent::OrderType::market(), buy, 0, 5),
       "The quantity is invalid: 0.0, quantity must be greater than: 0.0"},
      {"market buy of less", btc(ent::OrderType::market(), buy, -1, 5),
       "The quantity is invalid: -1.0, quantity must be greater than: 0.0"},
      {"market buy worth less than a unit", btc(ent::OrderType::market(), buy, 1e-12, 5),
       "The order value is invalid: 5e-12, order value must be at least: 0.0001"},
      {"market buy beyond what a double counts", btc(ent::OrderType::market(), buy, 1e15, 5),
       "The order value is invalid: 5000000000000000.0, order value must be " + most},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = tk::run(client->unified_create_order(c.request));
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().display(), kPrefix + c.message);
    const auto* e = exchange_error_of(placed.error());
    // The unimplemented order types may carry no exchange error, so the pointer is tested before
    // it is read, and the outcome is compared with what the row expects.
    EXPECT_EQ(e && e->error_type.kind == Kind::InvalidOrder, c.invalid_order);
  }
  // Checked once after the loop, so a request sent by any of the cases would be seen.
  EXPECT_EQ(sent("POST", kPlace), 0u);
}

TEST_F(GmexSpot, ARefusalUnderHttp200IsAFailureWithTheVenuesCodeAndMessage) {
  auto client = build();
  ASSERT_TRUE(client);
  // The envelope's code decides: a code other than 0 is a failure even though the HTTP status says
  // success, and the venue's own code and message reach the caller unchanged.
  fake_.server().enqueue("POST", kPlace,
                         tk::Reply::json(R"({"code":1003,"message":"insufficient balance","data":null})"));
  auto placed = tk::run(
      client->unified_create_order(order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.5, 42000)));
  ASSERT_FALSE(placed);
  const auto* e = exchange_error_of(placed.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1003);
  EXPECT_EQ(e->message, "insufficient balance");

  fake_.server().enqueue("POST", kCancel, tk::Reply::json(R"({"code":404,"message":"order not found","data":null})"));
  // A cancellation by client order id needs neither the pair nor extra parameters, unlike one by
  // exchange order id.
  ent::CancelOrderRequest cancel{std::nullopt, ent::ClientOrderId("cid-9"), std::nullopt};
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_FALSE(cancelled);
  ASSERT_TRUE(exchange_error_of(cancelled.error()));
  // This 404 is the code in the reply's envelope; the HTTP status of the queued reply is 200.
  EXPECT_EQ(exchange_error_of(cancelled.error())->code, 404);
}

TEST_F(GmexSpot, APlacementReplyThatNamesNoOrderIdIsAnUnknownOutcome) {
  auto client = build();
  ASSERT_TRUE(client);
  // The venue took the request and said nothing of the order: it may have been placed.
  // An id of 0, below 0 or blank names no order either.
  for (const char* body : {"{}", R"({"code":0})", R"({"code":0,"data":{}})", R"({"code":0,"data":null})",
                           R"({"code":0,"data":{"id":""}})", R"({"code":0,"data":{"id":0}})",
                           R"({"code":0,"data":{"id":"0"}})", R"({"code":0,"data":{"OrdId":0}})",
                           R"({"code":0,"data":{"id":"  "}})", R"({"code":0,"data":{"id":-1}})"}) {
    SCOPED_TRACE(body);
    // Clearing the fake starts the request count afresh, which is why the check at the end of each
    // round expects exactly 1.
    fake_.clear();
    fake_.server().enqueue("POST", kPlace, tk::Reply::json(body));
    auto placed = tk::run(
        client->unified_create_order(order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.5, 42000)));
    ASSERT_FALSE(placed);
    const auto* e = exchange_error_of(placed.error());
    ASSERT_TRUE(e) << placed.error().display();
    EXPECT_EQ(e->error_type.kind, Kind::UnknownOutcome);
    // The code 0 in some of these replies means success, so it must not be passed on as the code
    // of an error.
    EXPECT_EQ(e->code, std::nullopt);
    // The start and end checks meet at the braces of the reply, so the message has to quote the
    // body the venue sent. That leaves whoever looks into the order something to go by.
    EXPECT_TRUE(e->message.starts_with("unknown outcome of place_order: the venue answered without an order id: {"))
        << e->message;
    EXPECT_TRUE(e->message.ends_with("}; the order may have been placed: check open orders")) << e->message;
    // A repeat could place a second order, so an unclear answer is reported and not retried.
    EXPECT_EQ(sent("POST", kPlace), 1u);
  }
}

// ---- Cancellations -------------------------------------------------------------------------

TEST_F(GmexSpot, ACancellationReplyWithoutItsCodeAndTheOrderIsAnUnknownOutcome) {
  auto client = build();
  ASSERT_TRUE(client);
  // The venue's cancellation reply is code 0 with the order; anything else it answers under 200
  // does not say the order was cancelled.
  for (const char* body : {"{}", R"({"data":{"OrdId":"01CY1X0RRRK6G77QTMVDFB5FE7","Status":4}})", R"({"code":0})",
                           R"({"code":0,"data":null})", R"({"code":0,"data":{}})", R"({"code":0,"data":{"OrdId":""}})"}) {
    SCOPED_TRACE(body);
    fake_.clear();
    fake_.server().enqueue("POST", kCancel, tk::Reply::json(body));
    ent::CancelOrderRequest cancel{std::nullopt, ent::ClientOrderId("cid-9"), std::nullopt};
    auto cancelled = tk::run(client->unified_cancel_order(cancel));
    ASSERT_FALSE(cancelled);
    const auto* e = exchange_error_of(cancelled.error());
    ASSERT_TRUE(e) << cancelled.error().display();
    EXPECT_EQ(e->error_type.kind, Kind::UnknownOutcome);
    // The message is compared in full: it quotes the reply, and it tells the caller to look at the
    // open orders instead of taking the order as cancelled or as still working.
    EXPECT_EQ(e->message, std::string("unknown outcome of cancel_order: the venue answered 200 without its code 0 "
                                      "and the order: ") +
                              body + "; the order may have been cancelled: check open orders");
    EXPECT_EQ(sent("POST", kCancel), 1u);
  }
}


TEST_F(GmexSpot, CancellationsByClientOrExchangeOrderId) {
  auto client = build();
  ASSERT_TRUE(client);
  // By client order id: done on the order's record under that id ("COrdId"); the documented
  // record without it names the order by its id alone, no word on the client id asked for.
  auto named = *json::parse(data_file("rest_OrderDel.vendordoc.json"));
  // The documented record has no client order id, so it is added here to make the reply that
  // confirms a cancellation by "cid-9".
  named["data"]["COrdId"] = json::Value("cid-9");
  fake_.server().enqueue("POST", kCancel, tk::Reply::json(json::serialize(named)));
  ent::CancelOrderRequest by_client{std::nullopt, ent::ClientOrderId("cid-9"), std::nullopt};
  auto cancelled = tk::run(client->unified_cancel_order(by_client));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  // The body holds the client order id alone; no pair or side goes with it.
  EXPECT_EQ(fake_.server().requests("POST", kCancel).back().body, R"({"client_order_id":"cid-9"})");
  EXPECT_EQ(cancelled->exchange_order_id.to_string(), "01CY1X0RRRK6G77QTMVDFB5FE7");
  EXPECT_EQ(cancelled->client_order_id.to_string(), "cid-9");
  EXPECT_EQ(cancelled->orig.find("data")->find("Status")->number_text(), "4");
  // A record under a different client order id speaks of some other order, so it cannot confirm
  // that "cid-9" was cancelled.
  named["data"]["COrdId"] = json::Value("cid-8");
  fake_.server().enqueue("POST", kCancel, tk::Reply::json(json::serialize(named)));
  auto another = tk::run(client->unified_cancel_order(by_client));
  ASSERT_FALSE(another);
  EXPECT_TRUE(another.error().outcome_unknown()) << another.error().display();
  // Nothing is queued for this call, so the fake's normal route answers with the documented
  // record, which has no client order id.
  auto unnamed = tk::run(client->unified_cancel_order(by_client));
  ASSERT_FALSE(unnamed);
  EXPECT_TRUE(unnamed.error().outcome_unknown()) << unnamed.error().display();

  struct Case {
    std::string side;
    std::string body;
  };
  // The side becomes a number, 1 for buy and 2 for sell, and is read without regard to letter
  // case, as "SELL" and "Buy" show.
  const Case cases[] = {
      {"SELL", R"({"entrust_id":"01CY1X0RRRK6G77QTMVDFB5FE7","entrust_type":2,"symbol":"BTC/USDT"})"},
      {"Buy", R"({"entrust_id":"01CY1X0RRRK6G77QTMVDFB5FE7","entrust_type":1,"symbol":"BTC/USDT"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    // The fake's documented reply is enough to confirm this cancellation, because it names the
    // order by the very exchange order id that was asked for.
    ent::CancelOrderRequest by_exchange{ent::CurrencyPair("BTC", "USDT"),
                                        ent::ExchangeOrderId("01CY1X0RRRK6G77QTMVDFB5FE7"),
                                        ent::Params{{"side", c.side}}};
    auto r = tk::run(client->unified_cancel_order(by_exchange));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(fake_.server().requests("POST", kCancel).back().body, c.body);
    EXPECT_EQ(r->exchange_order_id.to_string(), "01CY1X0RRRK6G77QTMVDFB5FE7");
  }
}

// The documented reply is the order closed (Status 4) without an error (ErrTxt "NOERROR"): an
// order still working (1, 2), an error text or a record without them leaves the outcome open.
TEST_F(GmexSpot, ACancellationIsDoneOnlyOnTheOrderClosedWithoutAnError) {
  auto client = build();
  ASSERT_TRUE(client);
  const ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USDT"),
                                       ent::ExchangeOrderId("01CY1X0RRRK6G77QTMVDFB5FE7"),
                                       ent::Params{{"side", "buy"}}};
  // Each row changes the documented record in one respect, so a failure points at the field that
  // caused it. The state is the wording expected in the error, and a null pointer marks the row
  // that must succeed.
  struct Case {
    const char* what;
    std::function<void(json::Value&)> edit;
    const char* state;  // nullptr: done
  };
  const Case cases[] = {
      {"documented", [](json::Value&) {}, nullptr},
      {"Status 1", [](json::Value& d) { d["Status"] = json::Value(1); }, "Status 1, ErrTxt \"NOERROR\""},
      {"Status 2", [](json::Value& d) { d["Status"] = json::Value(2); }, "Status 2, ErrTxt \"NOERROR\""},
      {"an error text", [](json::Value& d) { d["ErrTxt"] = json::Value("OrderNotFound"); },
       "Status 4, ErrTxt \"OrderNotFound\""},
      {"no Status",
       [](json::Value& d) {
         // The object is rebuilt from its other members to drop "Status", because an absent field
         // and one with another value are reported differently.
         json::Object kept;
         for (auto& [k, v] : d.as_object())
           if (k != "Status") kept.emplace_back(k, v);
         d = json::Value(std::move(kept));
       },
       "no Status, ErrTxt \"NOERROR\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is parsed anew for each case, so one row's change does not carry over into the
    // next.
    auto reply = *json::parse(data_file("rest_OrderDel.vendordoc.json"));
    c.edit(reply["data"]);
    fake_.server().enqueue("POST", kCancel, tk::Reply::json(json::serialize(reply)));
    const auto before = sent("POST", kCancel);
    auto r = tk::run(client->unified_cancel_order(cancel));
    // The request went out once in every case, successful or not: an unclear answer does not lead
    // to a second cancellation.
    EXPECT_EQ(sent("POST", kCancel), before + 1);
    if (!c.state) {
      ASSERT_TRUE(r) << r.error().display();
      // The documented record ends its round here; the checks below read an error, which a
      // successful result does not have.
      continue;
    }
    ASSERT_FALSE(r);
    const auto* e = exchange_error_of(r.error());
    ASSERT_TRUE(e) << r.error().display();
    EXPECT_EQ(e->error_type.kind, Kind::UnknownOutcome);
    // The message names the order and the state that was read, then quotes the reply. For Status
    // 1, for example, it reads: with Status 1, ErrTxt "NOERROR", not as cancelled.
    EXPECT_TRUE(e->message.starts_with(std::string("unknown outcome of cancel_order: the venue answered the order "
                                                   "01CY1X0RRRK6G77QTMVDFB5FE7 with ") +
                                       c.state + ", not as cancelled: {\"code\":0,\"data\":{"))
        << e->message;
    EXPECT_TRUE(e->message.ends_with("; the order may have been cancelled: check open orders")) << e->message;
  }
}

TEST_F(GmexSpot, ACancellationByExchangeOrderIdWithoutSideOrPairIsRefusedBeforeSendingAsAnInvalidOrder) {
  auto client = build();
  ASSERT_TRUE(client);
  const std::string no_side =
      "A cancellation by exchange order id needs the extra parameter \"side\" (buy or sell)";
  struct Case {
    std::string name;
    ent::CancelOrderRequest request;
    std::string message;
  };
  // Missing extras and extras without a side get the same message, while a side that is there but
  // is neither buy nor sell gets its own. The last row gives a proper side, so the missing pair is
  // what stops it.
  const Case cases[] = {
      {"no extras", {ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId("7"), std::nullopt}, no_side},
      {"no side", {ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId("7"), ent::Params{{"x", "y"}}}, no_side},
      {"blank side",
       {ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId("7"), ent::Params{{"side", ""}}},
       "The extra parameter \"side\" must be buy or sell: "},
      {"no pair",
       {std::nullopt, ent::ExchangeOrderId("7"), ent::Params{{"side", "buy"}}},
       "A cancellation by exchange order id needs the currency pair: 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = tk::run(client->unified_cancel_order(c.request));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), kPrefix + c.message);
    // Refused as the venue would refuse it: an invalid order.
    const auto* e = exchange_error_of(r.error());
    ASSERT_TRUE(e) << r.error().display();
    EXPECT_EQ(e->error_type.kind, Kind::InvalidOrder);
  }
  // The cancellations ended in the client, so the venue's path saw no request from any row.
  EXPECT_EQ(sent("POST", kCancel), 0u);
}

// ---- Open orders ---------------------------------------------------------------------------

TEST_F(GmexSpot, OpenOrdersKeepTextIdsAndLeaveOutRowsThatDoNotReadOrConvert) {
  auto client = build();
  ASSERT_TRUE(client);
  // The extra parameter is there to show that it is not passed on: the query checked below holds
  // the symbol alone.
  auto orders = tk::run(client->unified_get_open_orders(ent::CurrencyPair("BTC", "USDT"), ent::Params{{"a", "b"}}));
  ASSERT_TRUE(orders) << orders.error().display();
  auto requests = fake_.server().requests("GET", kOpenOrders);
  ASSERT_EQ(requests.size(), 1u);
  // The slash of the pair goes into the query as it is, without percent-encoding.
  EXPECT_EQ(requests[0].query, "symbol=BTC/USDT");
  // Of the last two, the one without a side (0) is left out; the price that does not read ("abc")
  // only describes the order and reads as unknown.
  ASSERT_EQ(orders->size(), 4u);
  const auto& first = (*orders)[0];
  EXPECT_EQ(first.exchange_order_id.to_string(), "123456789");
  EXPECT_EQ(first.client_order_id.to_string(), "my-order-1");
  EXPECT_EQ(first.symbol, "BTC/USDT");
  EXPECT_EQ(first.side, ent::OrderSide::Buy);
  EXPECT_EQ(first.order_type, ent::OrderType::limit());
  EXPECT_EQ(first.price, 42000.5);
  EXPECT_EQ(first.quantity, 0.25);
  // The row gives no word on time in force or reduce-only, and both stay unset instead of being
  // filled with a default.
  EXPECT_FALSE(first.time_in_force);
  EXPECT_FALSE(first.is_reduce_only);
  const auto& second = (*orders)[1];
  EXPECT_EQ(second.exchange_order_id.to_string(), "01CY1X0RRRDP8FWFA3AFCWR76M");
  EXPECT_EQ(second.side, ent::OrderSide::Sell);
  EXPECT_EQ(second.order_type, ent::OrderType::market());
  EXPECT_EQ(second.quantity, 1.5);
  // The venue's number for a post-only limit order reads back as a plain limit order.
  EXPECT_EQ((*orders)[2].order_type, ent::OrderType::limit());  // type 4
  // An order placed without a client order id is kept, with an empty text in that place.
  EXPECT_EQ((*orders)[2].client_order_id.to_string(), "");
  EXPECT_EQ((*orders)[3].exchange_order_id.to_string(), "123456793");
  // The unreadable price shows as 0.0 here, so a zero price on a listed order can mean "unknown".
  // The order itself stays in the list, since it is still open at the venue.
  EXPECT_EQ((*orders)[3].price, 0.0);

  // Without a pair the request carries no query, and the call succeeds in the same way.
  ASSERT_TRUE(tk::run(client->unified_get_open_orders(std::nullopt, std::nullopt)));
  EXPECT_EQ(fake_.server().requests("GET", kOpenOrders).back().query, "");
}

// ---- What GMEX spot does not offer ---------------------------------------------------------

TEST_F(GmexSpot, OperationsGmexSpotDoesNotOfferAreRefusedWithoutARequest) {
  auto client = build();
  ASSERT_TRUE(client);
  // Building the client already fetched the market list. Dropping that request first lets the last
  // check ask for an empty record.
  fake_.server().clear_requests();
  for (const char* operation :
       {"replace_order", "cancel_all_orders", "place_batch_order", "replace_batch_order", "cancel_batch_order",
        "get_open_positions", "get_account_balance", "get_order_book_snapshot", "get_funding_rate",
        "get_spot_margin_info"}) {
    SCOPED_TRACE(operation);
    // The operation is called by its name, and the same name must appear in the message, so the
    // caller can tell which one is not offered.
    EXPECT_EQ(venue_test::operation_error(*client, operation),
              kPrefix + std::string("GmexSpot has yet to implement ") + operation);
  }
  // No operation in the list may reach the venue; each is refused inside the client.
  EXPECT_TRUE(fake_.server().requests().empty());
}

}  // namespace
}  // namespace gmex_test
