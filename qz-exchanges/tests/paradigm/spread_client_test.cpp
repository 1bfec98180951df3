// The Paradigm futures-spread REST client through the factory against the fake Paradigm:
// construction over every strategy page (and its stops), signed orders with their bodies and
// refusals, replacement, cancellations that read their reply, open orders over every page, the
// order book and the operations the venue does not offer.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/tests/client/rest_support.hpp"
#include "qz-exchanges/tests/paradigm/fake_paradigm.hpp"
#include "qz-exchanges/tests/venue/operations.hpp"

namespace paradigm_test {
namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace json = qz_core::utils::json;
using ent::Environment;
using ent::Exchange;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using qz_core::domain::exchanges::common::ExchangeError;
using Level = qz_core::utils::log::Level;

// The client and the fake take the secret in two forms: the fixture's constructor hands the fake
// kSecretBytes, while construct() puts the text kSecret into the credentials. Change one and the
// other has to follow, or the signatures the fake recomputes no longer match and the
// bad_signatures() checks fail.
constexpr const char* kKey = "pdgm-key";
constexpr const char* kSecretBytes = "paradigm-secret-bytes!";
constexpr const char* kSecret = "cGUwJIYbS71st3FhxpH0HGN3dVFcPB==";
// This has to be the exact key the client stores its strategy list under. The paging test expects
// it to be absent after a refused list, and that check would pass for the wrong reason if the key
// drifted; the presence check in the first test guards against this.
constexpr const char* kCacheKey = "api.fs.prod.paradigm.co_strategies";
// A plain char pointer, so it needs a std::string on one side of a +. Joining it to a literal
// takes an explicit std::string(kPrefix), while kPrefix + c.message works because message is
// already a string.
constexpr const char* kPrefix = rest_test::kCallFailed;
constexpr auto kKind = Exchange::ParadigmFutureSpreadDashboard;

using rest_test::exchange_error_of;

// With the extras left out, the order names BTC-PERP_DBT; passing std::nullopt gives an order with
// no extra parameters at all, which the "no strategy" case relies on. The client order id and time
// in force stay unset, so a test that needs them sets them on the returned request.
ent::OrderRequest spread_order(ent::OrderType type, ent::OrderSide side, double quantity, double price,
                               std::optional<ent::Params> extras = ent::Params{{"strategy_name", "BTC-PERP_DBT"}}) {
  ent::OrderRequest o;
  o.currency_pair = ent::CurrencyPair("BTC", "USD");
  o.order_type = type;
  o.side = side;
  o.quantity = quantity;
  o.price = price;
  o.extra_params = std::move(extras);
  return o;
}

// Each test gets its own fixture, and so its own fake venue and cache, but all clients constructed
// within one test share them. That is why a second build() in a test can be answered from the
// cache, and why tests clear the request log or replace cache_ before counting again.
class ParadigmSpread : public rest_test::ClientFixture<FakeParadigm> {
 protected:
  ParadigmSpread() : ClientFixture(kKey, kSecretBytes) {}

  // Returns the factory's result with its error, for tests that expect construction to fail;
  // build() is the shortcut for tests that need a working client. The secret comes before the key
  // in the parameters, the reverse of their order in ApiCredentials, and since both are strings a
  // swap would compile.
  rest_test::Built construct(Environment env = Environment::Mainnet, std::string secret = kSecret,
                             std::string key = kKey) {
    return construct_from(ent::ExchangeCredentials(kKind, ent::ApiCredentials{std::move(key), std::move(secret), env}));
  }
  rest_test::Client build() { return rest_test::expect_client(construct()); }
  // Counts by path without the query, so the request for a second page, which carries a cursor,
  // counts along with the first.
  std::size_t sent(const char* method, const std::string& path) { return fake_.count(method, path); }
  tk::RecordedRequest last(const char* method, const std::string& path) { return fake_.last(method, path); }
};

// ---- Construction --------------------------------------------------------------------------

TEST_F(ParadigmSpread, LoadsEveryStrategyPageSignedAndServesTheListFromTheCache) {
  auto client = build();
  ASSERT_TRUE(client);
  auto pages = fake_.server().requests("GET", kStrategies);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].target, kStrategies);
  // The cursor holds a slash and a plus, characters with a meaning of their own in URLs. Getting
  // the same text back from the query shows that the client escaped the cursor rather than pasting
  // it in raw.
  EXPECT_EQ(tk::query_value(pages[1], "cursor"), "c1/a+b");
  EXPECT_EQ(pages[0].header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(fake_.bad_signatures(), 0);
  ASSERT_TRUE(cache_->get(kCacheKey));

  // The second construction must succeed while the count of strategy requests stays at the two
  // made by the first, so its list can only have come from the cache.
  auto again = build();
  ASSERT_TRUE(again);
  EXPECT_EQ(sent("GET", kStrategies), 2u);

  EXPECT_EQ(client->client_id(), "paradigm-future_spread_dashboard");
  EXPECT_EQ(client->exchange(), kKind);
  EXPECT_EQ(tk::run(client->base_url()), "api.fs.prod.paradigm.co");
  // The debug text may end up in logs, so neither the key nor the secret may appear in it.
  EXPECT_EQ(client->debug().find(kKey), std::string::npos);
  EXPECT_EQ(client->debug().find(kSecret), std::string::npos);

  // One client read its strategies from the venue's pages and the other from the cached text.
  // Running the same checks on both shows that caching loses no field checked here, precisions and
  // minimums included.
  for (auto* c : {client.get(), again.get()}) {
    // Whatever pair is asked, every strategy; the one without legs and the unreadable one are
    // left out.
    auto all = tk::run(c->unified_symbol_info(ent::CurrencyPair("NO", "PAIR"), std::nullopt));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    const auto& btc = all->at("BTC-PERP_DBT");
    EXPECT_EQ(btc.symbol, ent::CurrencyPair("BTC", "USD"));
    EXPECT_EQ(btc.price_precision, 1);
    EXPECT_EQ(btc.quantity_precision, 3);
    EXPECT_EQ(btc.tick_size, 0.5);
    // This minimum is not the floor for orders: the refusal test below sends 0.001 of this same
    // strategy and expects it to be accepted.
    EXPECT_EQ(btc.min_qty, 25);
    EXPECT_EQ(btc.min_amount, 1);
    EXPECT_EQ(btc.exchange, kKind);
    const auto& eth = all->at("ETH-29MAR24_DBT");  // the short size keys; the first leg's pair
    EXPECT_EQ(eth.symbol, ent::CurrencyPair("ETH", "USD"));
    EXPECT_EQ(eth.price_precision, 2);
    EXPECT_EQ(eth.quantity_precision, 0);
    EXPECT_EQ(eth.min_qty, 100);
    EXPECT_EQ(all->at("SOL-PERP_DBT").tick_size, 0.001);
  }
}

TEST_F(ParadigmSpread, StrategyPagingStopsOnARepeatedCursorAndRefusesAnEndlessList) {
  // The first request carries no cursor and is told "same"; the second asks for "same" and is told
  // "same" again. The client stops there, after two requests, and treats the list as finished, so
  // construction succeeds even with no strategies in it.
  fake_.serve("GET", kStrategies, [](const tk::RecordedRequest&) {
    return tk::Reply::json(R"({"results":[],"next":"same"})");
  });
  auto repeated = construct();
  ASSERT_TRUE(repeated) << repeated.error().display();
  EXPECT_EQ(sent("GET", kStrategies), 2u);

  // The construction above succeeded, and a list it stored could answer the next one without any
  // request. A new cache forces a real read, and clearing the log lets the count below start from
  // zero.
  cache_ = qz_core::cache::make_text_cache(100);
  fake_.server().clear_requests();
  // The count sits behind a shared pointer so that copies of the handler advance the same number,
  // and it is atomic because the handler need not run on the test's thread. The cursors become c1,
  // c2, c3 and so on, never repeating, so only the page limit can end the loop.
  auto n = std::make_shared<std::atomic<int>>(0);
  fake_.serve("GET", kStrategies, [n](const tk::RecordedRequest&) {
    return tk::Reply::json(R"({"results":[],"next":"c)" + std::to_string(++*n) + R"("})");
  });
  auto endless = construct();
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().display(), "Strategies exceed 100 pages; refusing a partial list");
  EXPECT_EQ(sent("GET", kStrategies), 100u);
  // A partial list left in the cache would be taken as complete by the next construction, so the
  // refusal must leave nothing behind.
  EXPECT_FALSE(cache_->get(kCacheKey));
}

TEST_F(ParadigmSpread, ConstructionsThatCannotSignOrReachTheVenueFail) {
  // An empty message means that the error's kind is checked instead of its text. The requests
  // field tells the refusals made before any traffic (0) from the one the venue itself gives (1).
  struct Case {
    std::string name;
    Environment env;
    std::string secret;
    std::string key;
    std::string message;
    std::size_t requests;
  };
  // The stray-bits secret differs from the good one only in its last letter, R for Q. Before "=="
  // a Base64 letter carries two bits of data and four that must be zero; Q is 010000 and R is
  // 010001, so R sets an unused bit. A lenient decoder would accept both, and this case requires
  // the strict reading.
  const Case cases[] = {
      {"demo", Environment::Demo, kSecret, kKey, "not implemented: Paradigm has no Demo environment", 0},
      {"secret not Base64", Environment::Mainnet, "not base64!", kKey, "The Paradigm API secret is not valid Base64",
       0},
      {"secret with stray bits", Environment::Mainnet, "cGJfDNIwA88eb6ThhvU0JGD8dOJeCN==", kKey,
       "The Paradigm API secret is not valid Base64", 0},
      {"wrong key", Environment::Mainnet, kSecret, "other", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that the count belongs to that case alone. The cache is shared by
    // the cases, and the wrong-key case can expect one request only because none of the
    // constructions before it stored a list.
    fake_.server().clear_requests();
    auto built = construct(c.env, c.secret, c.key);
    ASSERT_FALSE(built);
    if (!c.message.empty()) {
      EXPECT_EQ(built.error().display(), c.message);
    } else {
      const auto* e = built.error().payload_as<ExchangeError>();
      ASSERT_TRUE(e);
      EXPECT_EQ(e->error_type.kind, Kind::Authentication);
    }
    EXPECT_EQ(sent("GET", kStrategies), c.requests);
  }
}

// ---- Placements ----------------------------------------------------------------------------

TEST_F(ParadigmSpread, APlacementSendsTheStrategyAndLabelSignedAndReturnsBothIds) {
  auto client = build();
  ASSERT_TRUE(client);
  // The caller gives a strategy name, and the client turns it into the venue's id from the list
  // loaded at construction: BTC-PERP_DBT goes out as fs_1Xv3t2Rq.
  auto request = spread_order(ent::OrderType::limit(), ent::OrderSide::Buy, 1.5, 100,
                              ent::Params{{"strategy_name", "BTC-PERP_DBT"}, {"account_name", "ParadigmTestOne"}});
  request.client_order_id = ent::ClientOrderId("cid-1");
  auto placed = tk::run(client->unified_create_order(request));
  ASSERT_TRUE(placed) << placed.error().display();
  // Compared as whole text, so key order and number format count too. Amount and price travel as
  // strings, and the whole price 100 is written "100", not "100.0". No time in force was set,
  // which gives GOOD_TILL_CANCELED, and the client order id becomes the label.
  EXPECT_EQ(last("POST", kOrders).body,
            R"({"account_name":"ParadigmTestOne","amount_decimal":"1.5","label":"cid-1","post_only":false,)"
            R"("price":"100","side":"BUY","strategy_id":"fs_1Xv3t2Rq","time_in_force":"GOOD_TILL_CANCELED",)"
            R"("type":"LIMIT"})");
  EXPECT_EQ(fake_.bad_signatures(), 0);
  EXPECT_EQ(placed->exchange_order_id.to_string(), "o_2aX9");
  EXPECT_EQ(placed->client_order_id.to_string(), "cid-1");
  EXPECT_EQ(placed->orig.find("state")->as_string(), "OPEN");

  struct Case {
    std::string name;
    ent::OrderRequest request;
    std::string type;
    std::string tif;
  };
  auto ioc = spread_order(ent::OrderType::market(), ent::OrderSide::Sell, 2, 0);
  ioc.time_in_force = ent::TimeInForce::IOC;
  auto post_only = spread_order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 99.5);
  // Post-only is not a time in force at this venue: it is sent as GOOD_TILL_CANCELED, with the
  // post_only flag carrying the meaning.
  post_only.time_in_force = ent::TimeInForce::PostOnly;
  post_only.post_only = true;
  const Case cases[] = {{"market IOC", ioc, "MARKET", "IMMEDIATE_OR_CANCEL"},
                        {"post-only", post_only, "LIMIT", "GOOD_TILL_CANCELED"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tk::run(client->unified_create_order(c.request)));
    auto body = *json::parse(last("POST", kOrders).body);
    EXPECT_EQ(body.find("type")->as_string(), c.type);
    EXPECT_EQ(body.find("time_in_force")->as_string(), c.tif);
    EXPECT_EQ(body.find("post_only")->as_bool(), c.request.post_only);
    // These requests set neither a client order id nor an account name, and the keys must then be
    // absent, not sent empty.
    EXPECT_FALSE(body.find("label"));
    EXPECT_FALSE(body.find("account_name"));
  }
}

TEST_F(ParadigmSpread, OrdersTheVenueDoesNotTakeAreRefusedBeforeSending) {
  // Beside the listed strategies, one whose smallest order is "0": no usable minimum or step.
  auto page = *json::parse(data_file("strategies_page2.constructed.json"));
  // A copy of a listed strategy, so the new one has every field the client reads and differs only
  // in id, name and minimum. The second page must hold at least one result for front() to be
  // valid.
  json::Value zero = page.find("results")->as_array().front();
  zero["id"] = json::Value("fs_6Zero");
  zero["name"] = json::Value("ZERO_DBT");
  zero["min_order_size_decimal"] = json::Value("0");
  page["results"].push_back(std::move(zero));
  // Installed before build(), because strategies are read at construction; a later change would
  // not reach this client. Page one is served unchanged, and its cursor leads to the page with the
  // added strategy. The handler keeps the page as text of its own.
  fake_.serve("GET", kStrategies, [page = json::serialize(page)](const tk::RecordedRequest& r) {
    if (tk::query_value(r, "cursor").empty()) return tk::Reply::json(data_file("strategies_page1.constructed.json"));
    return tk::Reply::json(page);
  });
  auto client = build();
  ASSERT_TRUE(client);
  auto fok = spread_order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 100);
  fok.time_in_force = ent::TimeInForce::FOK;
  const auto on = [](std::string strategy, double quantity) {
    return spread_order(ent::OrderType::limit(), ent::OrderSide::Buy, quantity, 100,
                        ent::Params{{"strategy_name", std::move(strategy)}});
  };
  const auto amount = [&on](double quantity) { return on("BTC-PERP_DBT", quantity); };
  // Paradigm names no maximum: the client's bound, 10^12 of a strategy's unit, is told as such;
  // the smallest order is the strategy's min_order_size (BTC-PERP_DBT: 0.001), not the block size
  // its symbol information gives as the smallest quantity.
  const std::string least = ", quantity must be at least the strategy's min_order_size: ";
  // The tail of a refusal above the bound, the same for each strategy tried here, whereas the tail
  // in "least" is completed with the strategy's own minimum.
  const std::string most =
      ", quantity must be at most: 1000000000000.0 (Paradigm names no maximum: the client sends no more)";
  struct Case {
    std::string name;
    ent::OrderRequest request;
    std::string message;
    bool invalid_order = true;  // an InvalidOrder, as the venue's own refusal would be
  };
  // Each request is valid but for the point its name gives. Names match by exact case, so
  // "btc-perp_dbt" is unknown. Where a minimum exists it is inclusive: 0.0005 is refused against
  // 0.001, and 0.001 itself goes through further down. Where the minimum is "0", the limit is
  // exclusive: 0 is refused and 0.0003 is sent.
  const Case cases[] = {
      {"no strategy", spread_order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 100, std::nullopt),
       "An order needs the extra parameter \"strategy_name\"", false},
      {"unknown strategy", on("btc-perp_dbt", 1), "Unable to find strategy_id for strategy_name: btc-perp_dbt"},
      {"stop order",
       spread_order(ent::OrderType::stop_market(ent::Direction::Up, 1), ent::OrderSide::Buy, 1, 100),
       "Paradigm takes LIMIT and MARKET orders only, not StopMarket", false},
      {"block trade", spread_order(ent::OrderType(ent::OrderType::Kind::BlockTrade), ent::OrderSide::Buy, 1, 100),
       "Paradigm takes LIMIT and MARKET orders only, not BlockTrade", false},
      {"fill or kill", fok, "Paradigm takes GOOD_TILL_CANCELED and IMMEDIATE_OR_CANCEL only, not FOK", false},
      {"NaN price", spread_order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, std::nan("")),
       "The price is invalid: NaN"},
      {"infinite quantity", amount(INFINITY), "The quantity is invalid: inf"},
      {"no quantity", amount(0), "The quantity is invalid: 0.0" + least + "0.001"},
      {"negative quantity", amount(-1), "The quantity is invalid: -1.0" + least + "0.001"},
      {"below the smallest order", amount(0.0005), "The quantity is invalid: 0.0005" + least + "0.001"},
      {"beyond the client's bound", amount(1e15), "The quantity is invalid: 1000000000000000.0" + most},
      // A step of 1 counts 1e15 exactly: the bound holds whatever the step.
      {"beyond the bound on a step of 1", on("ETH-29MAR24_DBT", 1e15),
       "The quantity is invalid: 1000000000000000.0" + most},
      {"nothing on a strategy without a minimum", on("ZERO_DBT", 0),
       "The quantity is invalid: 0.0, quantity must be greater than: 0.0"},
      {"less than nothing there", on("ZERO_DBT", -1e-12),
       "The quantity is invalid: -1e-12, quantity must be greater than: 0.0"},
      {"beyond the bound there", on("ZERO_DBT", 1e300), "The quantity is invalid: 1e300" + most},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = tk::run(client->unified_create_order(c.request));
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().display(), kPrefix + c.message);
    // Cases marked false are requests the client cannot express to the venue, such as a stop order
    // or a missing strategy; only their text is checked, not an error kind.
    if (!c.invalid_order) continue;
    const auto* e = exchange_error_of(placed.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_type.kind, Kind::InvalidOrder);
  }
  // Has to stand before the loop below, which does send orders. It covers all the refused cases at
  // once.
  EXPECT_EQ(sent("POST", kOrders), 0u);
  // The smallest order and the bound go out as given, and any amount above nothing where the
  // strategy names no minimum.
  for (const auto& [strategy, quantity] : {std::pair<std::string, double>{"BTC-PERP_DBT", 0.001},
                                           {"BTC-PERP_DBT", 1e12},
                                           {"ETH-29MAR24_DBT", 1e12},
                                           {"ZERO_DBT", 0.0003}}) {
    ASSERT_TRUE(tk::run(client->unified_create_order(on(strategy, quantity)))) << strategy << " " << quantity;
    // The expected text comes from the plain number format, so a large or small amount must not go
    // out in exponent form. The parsed body is a temporary, so it is read and compared within one
    // statement.
    EXPECT_EQ(json::parse(last("POST", kOrders).body)->find("amount_decimal")->as_string(),
              json::number::plain(quantity));
  }
}

TEST_F(ParadigmSpread, RefusalsAreFailuresWithTheVenuesCodeAndMessage) {
  auto client = build();
  ASSERT_TRUE(client);
  struct Case {
    std::string name;
    tk::Reply reply;
    Kind kind;
    std::optional<std::int64_t> code;
    std::string message;
  };
  // The two 403 replies must give different kinds, Authentication for code 1002 and OrderCompleted
  // for 4003, so the status alone cannot decide. A code with no kind of its own, 3101, still keeps
  // its number and message. The 500 body is not JSON, so there is no code and the message is built
  // from the status and the raw text.
  const Case cases[] = {
      {"400", tk::Reply::json(data_file("refusal_400.constructed.json"), 400), Kind::Unknown, 3101,
       "Invalid amount_decimal: below the strategy's minimum order size"},
      {"403", tk::Reply::json(R"({"code":1002,"message":"Request signature verification failed","data":{}})", 403),
       Kind::Authentication, 1002, "Request signature verification failed"},
      {"403 taken", tk::Reply::json(R"({"code":4003,"message":"Order already taken","data":{}})", 403),
       Kind::OrderCompleted, 4003, "Order already taken"},
      {"500 without a record", tk::Reply::with_status(500, "upstream failure"), Kind::ServiceUnavailable,
       std::nullopt, "Server error 500: upstream failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued just before the placement it is meant for, so each case meets its own reply.
    fake_.server().enqueue("POST", kOrders, c.reply);
    auto placed = tk::run(client->unified_create_order(spread_order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 100)));
    ASSERT_FALSE(placed);
    const auto* e = exchange_error_of(placed.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_type.kind, c.kind);
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->message, c.message);
  }
}

// ---- Replacement and cancellations ---------------------------------------------------------

TEST_F(ParadigmSpread, AReplacementSendsAmountPriceAndTypeAndReturnsTheReplysIds) {
  auto client = build();
  ASSERT_TRUE(client);
  fake_.serve("POST", "/v1/fs/orders/o_2aX9/replace",
              FakeParadigm::reply(data_file("order_created.constructed.json"), 201));
  ent::ReplaceOrderRequest replace;
  replace.order_id = ent::ExchangeOrderId("o_2aX9");
  replace.quantity = 2;
  replace.price = 101;
  replace.order_type = ent::OrderType::limit();
  // Extra parameters are accepted but have no effect on a replacement: the body below holds only
  // amount, price and type, as the order id in the path already names the order.
  replace.extra_params = ent::Params{{"strategy_name", "ignored"}};
  auto replaced = tk::run(client->unified_replace_order(replace));
  ASSERT_TRUE(replaced) << replaced.error().display();
  EXPECT_EQ(last("POST", "/v1/fs/orders/o_2aX9/replace").body,
            R"({"amount_decimal":"2","price":"101","type":"LIMIT"})");
  EXPECT_EQ(replaced->exchange_order_id.to_string(), "o_2aX9");
  // The request named only the exchange id, so this client id can only have come from the reply.
  EXPECT_EQ(replaced->client_order_id.to_string(), "cid-1");

  struct Case {
    std::string name;
    ent::ReplaceOrderRequest request;
    std::string message;
  };
  // Each bad request is a copy of the one that just succeeded with a single field changed, so its
  // refusal can be put down to that field.
  auto by_client = replace;
  by_client.order_id = ent::ClientOrderId("cid-1");
  auto untyped = replace;
  untyped.order_type.reset();
  auto stop = replace;
  stop.order_type = ent::OrderType::stop_limit(ent::Direction::Down, 90);
  auto nothing = replace;  // an amendment names no strategy: more than nothing, up to the client's bound
  nothing.quantity = 0;
  auto negative = replace;
  negative.quantity = -1;
  auto beyond = replace;
  beyond.quantity = 1e15;
  const Case cases[] = {
      {"client order id", by_client, "Client order id is not allowed! cid-1"},
      {"no type", untyped, "Order type is required!"},
      {"stop type", stop, "Paradigm takes LIMIT and MARKET orders only, not StopLimit"},
      {"no quantity", nothing, "The quantity is invalid: 0.0, quantity must be greater than: 0.0"},
      {"negative quantity", negative, "The quantity is invalid: -1.0, quantity must be greater than: 0.0"},
      {"beyond the bound", beyond,
       "The quantity is invalid: 1000000000000000.0, quantity must be at most: 1000000000000.0 (Paradigm names no "
       "maximum: the client sends no more)"}};
  // Drops the requests of the construction and of the successful replacement, so that the empty
  // log at the end speaks for the refused cases only.
  fake_.server().clear_requests();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = tk::run(client->unified_replace_order(c.request));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), kPrefix + c.message);
  }
  EXPECT_TRUE(fake_.server().requests().empty());
}

TEST_F(ParadigmSpread, CancellationsReadTheirReply) {
  auto client = build();
  ASSERT_TRUE(client);
  // A 204 has no body to take ids from, so the result is filled from the request: exchange id o_1,
  // an empty client id, and an orig built from those two.
  fake_.serve("DELETE", "/v1/fs/orders/o_1", FakeParadigm::reply("", 204));
  // The order id asked for is "o/9". Its slash must be escaped as %2F, or it would split the path
  // into one more segment and miss this route.
  fake_.serve("DELETE", "/v1/fs/orders/o%2F9",
              FakeParadigm::reply(R"({"code":4004,"message":"Order not found","data":{}})", 404));
  auto cancelled = tk::run(client->unified_cancel_order({std::nullopt, ent::ExchangeOrderId("o_1"), std::nullopt}));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(last("DELETE", "/v1/fs/orders/o_1").body, "");
  EXPECT_EQ(cancelled->exchange_order_id.to_string(), "o_1");
  EXPECT_EQ(cancelled->client_order_id.to_string(), "");
  EXPECT_EQ(json::serialize(cancelled->orig), R"({"orderId":"o_1","orderLinkId":""})");

  auto unknown = tk::run(client->unified_cancel_order({std::nullopt, ent::ExchangeOrderId("o/9"), std::nullopt}));
  ASSERT_FALSE(unknown);
  ASSERT_TRUE(exchange_error_of(unknown.error()));
  EXPECT_EQ(exchange_error_of(unknown.error())->error_type.kind, Kind::OrderNotFound);
  EXPECT_EQ(exchange_error_of(unknown.error())->code, 4004);

  auto by_client = tk::run(client->unified_cancel_order({std::nullopt, ent::ClientOrderId("cid-1"), std::nullopt}));
  ASSERT_FALSE(by_client);
  EXPECT_EQ(by_client.error().display(), std::string(kPrefix) + "Client order id is not allowed! cid-1");

  // Paradigm's cancel-all takes no strategy: every order of the desk goes, whatever the pair,
  // and the call says so.
  {
    // Captures the log within this block only, so the refused cancel-all further down is outside
    // the comparison. The warning is compared as a full list, which means exactly one must be
    // logged.
    tk::LogCapture logs;
    ASSERT_TRUE(tk::run(client->unified_cancel_all_orders({ent::CurrencyPair("BTC", "USD"), std::nullopt})));
    // The target equals the bare path: the pair given by the caller is not sent, not even as a
    // query.
    EXPECT_EQ(last("DELETE", kOrders).target, kOrders);
    EXPECT_EQ(logs.messages("qz_exchanges::paradigm::future_spread_dashboard::rest::client", Level::Warn),
              std::vector<std::string>{"cancel_all_orders cancels every open order of the desk (every strategy and "
                                       "account), not only those of BTC/USD"});
  }
  fake_.server().enqueue("DELETE", kOrders,
                         tk::Reply::json(R"({"code":1002,"message":"Request signature verification failed"})", 403));
  auto refused = tk::run(client->unified_cancel_all_orders({ent::CurrencyPair("BTC", "USD"), std::nullopt}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(exchange_error_of(refused.error())->error_type.kind, Kind::Authentication);
  // The 403 above was scripted by the test; the signatures the client sent were all accepted by
  // the fake.
  EXPECT_EQ(fake_.bad_signatures(), 0);
}

// ---- Listings ------------------------------------------------------------------------------

TEST_F(ParadigmSpread, OpenOrdersFollowEveryPageAndLeaveOutRowsThatDoNotReadOrConvert) {
  auto client = build();
  ASSERT_TRUE(client);
  // Neither the pair X/Y nor the extra parameter narrows the listing: the first request has an
  // empty query, the second only the cursor, and orders come back although none could belong to
  // that pair.
  auto orders = tk::run(client->unified_get_open_orders(ent::CurrencyPair("X", "Y"), ent::Params{{"a", "b"}}));
  ASSERT_TRUE(orders) << orders.error().display();
  auto pages = fake_.server().requests("GET", kOrders);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].query, "");
  EXPECT_EQ(pages[1].query, "cursor=o-c1");
  ASSERT_EQ(orders->size(), 3u);
  const auto& first = (*orders)[0];
  EXPECT_EQ(first.exchange_order_id.to_string(), "o_1");
  EXPECT_EQ(first.client_order_id.to_string(), "my-1");
  EXPECT_EQ(first.side, ent::OrderSide::Buy);
  EXPECT_EQ(first.order_type, ent::OrderType::limit());
  EXPECT_EQ(first.time_in_force, ent::TimeInForce::GTC);
  EXPECT_EQ(first.price, 42000.5);
  EXPECT_EQ(first.quantity, 30);
  // The symbol is left empty rather than filled with the pair the caller asked for, which would be
  // a wrong label here.
  EXPECT_FALSE(first.symbol);
  const auto& second = (*orders)[1];
  EXPECT_EQ(second.exchange_order_id.to_string(), "o_2");
  EXPECT_EQ(second.client_order_id.to_string(), "");
  EXPECT_EQ(second.side, ent::OrderSide::Sell);
  EXPECT_EQ(second.order_type, ent::OrderType::market());
  EXPECT_EQ(second.time_in_force, ent::TimeInForce::IOC);
  // A type without a name here ("STOP") only describes the order: it is kept, its type none.
  const auto& third = (*orders)[2];
  EXPECT_EQ(third.exchange_order_id.to_string(), "o_3");
  EXPECT_EQ(third.order_type, std::nullopt);
}

TEST_F(ParadigmSpread, TheOrderBookOfAStrategyById) {
  auto client = build();
  ASSERT_TRUE(client);
  // The strategy id is part of the path, so the route has to be set for this one id before the
  // snapshot is asked for.
  fake_.serve("GET", "/v1/fs/strategies/fs_1Xv3t2Rq/order-book",
              FakeParadigm::reply(data_file("order_book.constructed.json")));
  const ent::CurrencyPair pair("BTC", "USD");
  auto book = tk::run(client->unified_order_book_snapshot(pair, ent::Params{{"strategy_id", "fs_1Xv3t2Rq"}}));
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(last("GET", "/v1/fs/strategies/fs_1Xv3t2Rq/order-book").target, "/v1/fs/strategies/fs_1Xv3t2Rq/order-book");
  EXPECT_EQ(book->update_id, 42u);
  EXPECT_EQ(book->symbol, pair);
  EXPECT_EQ(book->exchange, kKind);
  ASSERT_EQ(book->bids.size(), 2u);
  EXPECT_EQ(book->bids[0], (ent::Level{41999.5, 25, ent::LevelAction::Add}));
  EXPECT_EQ(book->bids[1], (ent::Level{41999, 50, ent::LevelAction::Update}));
  ASSERT_EQ(book->asks.size(), 1u);
  // A level marked as removed stays in the list with its action; leaving it out of a book is up to
  // whoever applies the snapshot.
  EXPECT_EQ(book->asks[0].action, ent::LevelAction::Remove);

  // Unlike placements, the order book does not look up an id from a strategy name: a name alone is
  // refused just as no parameters are.
  for (auto extras : {std::optional<ent::Params>{}, std::optional(ent::Params{{"strategy_name", "BTC-PERP_DBT"}})}) {
    auto missing = tk::run(client->unified_order_book_snapshot(pair, extras));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), std::string(kPrefix) + "strategy_id is required!");
  }
}

TEST_F(ParadigmSpread, OperationsTheVenueDoesNotOfferAreRefusedWithoutARequest) {
  auto client = build();
  ASSERT_TRUE(client);
  // Construction has already read the strategies, so the log is emptied first; otherwise the final
  // check for no requests could not hold.
  fake_.server().clear_requests();
  const std::string yet = std::string(kPrefix) + "ParadigmFutureSpreadDashboard has yet to implement ";
  // Two wordings are expected: positions and balance answer a bare "not implemented", while the
  // others name the exchange and the operation. Both carry the usual call-failed prefix.
  const std::pair<const char*, std::string> cases[] = {
      {"get_open_positions", std::string(kPrefix) + "not implemented"},
      {"get_account_balance", std::string(kPrefix) + "not implemented"},
      {"get_funding_rate", yet + "get_funding_rate"},
      {"get_spot_margin_info", yet + "get_spot_margin_info"},
      {"place_batch_order", yet + "place_batch_order"},
      {"replace_batch_order", yet + "replace_batch_order"},
      {"cancel_batch_order", yet + "cancel_batch_order"},
  };
  for (const auto& [operation, message] : cases) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(venue_test::operation_error(*client, operation), message);
  }
  EXPECT_TRUE(fake_.server().requests().empty());
}

}  // namespace
}  // namespace paradigm_test
