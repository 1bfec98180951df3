// The MEXC clients through the factory against the fake MEXC: construction (cache miss and
// hit, a refused list not cached, Testnet and Demo refused), every operation with its request
// and reply, and the venue's refusals with their codes and messages.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/client/rest_support.hpp"
#include "qz-exchanges/tests/mexc/fake_mexc.hpp"

namespace mexc_clients_test {

using namespace mexc_test;

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
using ent::Environment;
using ent::Exchange;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using qz_core::domain::exchanges::common::ExchangeError;

// The key names the venue's contract API, the environment and the host, but neither futures kind,
// so the linear and inverse clients find the same entry. The tests look these keys up directly:
// the entry must be there after a good construction and absent after a refused one. If the
// factory's key format changes, these strings must change with it, or the checks for an absent
// entry would pass without proving anything.
constexpr const char* kContractKey = "mexc-contract-rest_mainnet_api.mexc.com_symbol_info";
constexpr const char* kSpotKey = "mexc-spot-rest_mainnet_api.mexc.com_symbol_info";

using rest_test::exchange_error_of;

// The quantity is in the unit of the client that gets the request: coin for linear and spot,
// contracts for inverse. So 0.0015 BTC to the linear client becomes 15 contracts, while 3 to the
// inverse client stays 3.
ent::OrderRequest order(std::string base, std::string quote, ent::OrderType type, ent::OrderSide side, double quantity,
                        double price) {
  return rest_test::order(ent::CurrencyPair(std::move(base), std::move(quote)), type, side, quantity, price);
}

// The kind of id decides the request. On the futures clients an ExchangeOrderId goes to the cancel
// route and a ClientOrderId to cancel_with_external. The default pair suits the linear and spot
// clients; the inverse client refuses it, so a test of that client has to name its own pair.
ent::CancelOrderRequest cancel(ent::OrderId id, std::string base = "BTC", std::string quote = "USDT") {
  ent::CancelOrderRequest r;
  r.currency_pair = ent::CurrencyPair(std::move(base), std::move(quote));
  r.order_id = std::move(id);
  return r;
}

// Tests build clients through the factory and then inspect what the fake recorded. The clients of
// one test share cache_, so the first construction fetches the symbol list and a later one with
// the same cache key does not. GoogleTest makes a new fixture object for each test, which is why
// exact request counts can be asserted.
class MexcClients : public rest_test::ClientFixture<FakeMexc> {
 protected:
  // The key and secret are the ones construct uses by default, so requests of an ordinary client
  // pass the fake's signature check. The routes are installed before the first client exists
  // because construction already asks for the symbol list.
  MexcClients() : ClientFixture("mexc-key", "mexc-secret") {
    fake_.install_contract();
    fake_.install_spot();
  }

  // Gives back the result unopened, for tests that expect a refusal or pass another secret. A
  // wrong secret does not fail here: it shows at the first signed call, such as the wallet
  // balance.
  rest_test::Built construct(Exchange kind, Environment env = Environment::Mainnet,
                             std::string secret = "mexc-secret") {
    return construct_from(ent::ExchangeCredentials(kind, ent::ApiCredentials{"mexc-key", std::move(secret), env}));
  }
  // For tests that need a working client. Callers still check the result with ASSERT_TRUE before
  // they use it, so that a failed construction ends the test instead of dereferencing nothing.
  rest_test::Client build(Exchange kind) { return rest_test::expect_client(construct(kind)); }
  // The one request of a route since the last clear.
  tk::RecordedRequest only(tk::FakeServer& server, const std::string& method, const std::string& path) {
    // Requests to other routes don't count, so the list fetch during construction is no hindrance.
    // A test that calls the same route again has to call clear_requests first, or read the first
    // request before it sends the second.
    return rest_test::only_of(server.requests(method, path), method, path);
  }
};

// ---- Construction --------------------------------------------------------------------------

TEST_F(MexcClients, LinearAndInverseShareOneContractListFetchedOnce) {
  // The order matters for the count below: the first construction fetches and stores the list, and
  // the second must be served from the cache although it is of another kind.
  auto linear = build(Exchange::MexcLinear);
  auto inverse = build(Exchange::MexcInverse);
  ASSERT_TRUE(linear && inverse);
  EXPECT_EQ(fake_.contract().request_count("GET", "/api/v1/contract/detail"), 1u);
  ASSERT_TRUE(cache_->get(kContractKey));
  EXPECT_TRUE(build(Exchange::MexcLinear));
  EXPECT_EQ(fake_.contract().request_count("GET", "/api/v1/contract/detail"), 1u);
  // The contract list is a public route, so the API key must not travel with it.
  EXPECT_EQ(fake_.key_on_public(), 0);

  // Debug text may end up in logs, so neither credential may appear in it. The signing key is
  // shown by its algorithm alone, and the last check pins that form.
  for (const auto* c : {linear.get(), inverse.get()}) {
    EXPECT_EQ(c->debug().find("mexc-secret"), std::string::npos);
    EXPECT_EQ(c->debug().find("mexc-key"), std::string::npos);
    EXPECT_NE(c->debug().find(", rkey: Key { algorithm: SHA256 }, symbol_info: "), std::string::npos) << c->debug();
  }
  // The ids stay distinct although both clients share the host and the cached list.
  EXPECT_EQ(linear->client_id(), "mexc-linear_contract");
  EXPECT_EQ(inverse->client_id(), "mexc-inverse_contract");
  EXPECT_EQ(tk::run(linear->base_url()), "api.mexc.com");
  EXPECT_EQ(tk::run(inverse->base_url()), "api.mexc.com");

  // The one list holds both markets; each kind lists its own contracts only.
  auto l = tk::run(linear->unified_symbol_info(std::nullopt, std::nullopt));
  auto i = tk::run(inverse->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(l && i);
  EXPECT_EQ(l->size(), 2u);
  EXPECT_TRUE(l->contains("BTC_USDT") && l->contains("ETH_USDT"));
  ASSERT_EQ(i->size(), 1u);
  const auto& li = l->at("BTC_USDT");
  const auto& ii = i->at("BTC_USD");
  EXPECT_EQ(li.exchange, Exchange::MexcLinear);
  // Linear sizes are in coin. One contract is 0.0001 BTC, so the smallest quantity is 0.0001 and
  // the precision is its 4 decimals. Inverse sizes below are plain contracts, from 1 to 500000,
  // with the 100 USD worth of each kept in quanto_multiplier.
  EXPECT_EQ(li.min_qty, 0.0001);
  EXPECT_EQ(li.tick_size, 0.5);
  EXPECT_EQ(li.quantity_precision, 4);
  EXPECT_EQ(li.min_amount, 1);
  EXPECT_FALSE(li.quanto_multiplier);
  EXPECT_EQ(ii.symbol, ent::CurrencyPair("BTC", "USD"));
  EXPECT_EQ(ii.exchange, Exchange::MexcInverse);
  EXPECT_EQ(ii.min_qty, 1);
  EXPECT_EQ(ii.max_qty, 500000);
  EXPECT_EQ(ii.quanto_multiplier, 100);
  const std::string head = "An error occurred while calling the exchange's rest API: ";
  // BTC_EUR is in neither market. The two lookups after it name pairs that the shared list does
  // hold, but for the other kind, and they must fail with the same text as an unknown pair.
  auto missing = tk::run(linear->unified_symbol_info(ent::CurrencyPair("BTC", "EUR"), std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), head + "Unable to find symbol info for BTC_EUR");
  auto coin_settled = tk::run(linear->unified_symbol_info(ent::CurrencyPair("BTC", "USD"), std::nullopt));
  ASSERT_FALSE(coin_settled);
  EXPECT_EQ(coin_settled.error().display(), head + "Unable to find symbol info for BTC_USD");
  auto usdt_settled = tk::run(inverse->unified_symbol_info(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_FALSE(usdt_settled);
  EXPECT_EQ(usdt_settled.error().display(), head + "Unable to find symbol info for BTC_USDT");
}

// Covers rows whose numbers are JSON strings: they must come out as ordinary numeric fields, such
// as a min_qty of 10 for TRX_USDT.
TEST_F(MexcClients, TheRecordedContractRowsWithNumbersAsTextConstructAClient) {
  // A queued reply is served once, ahead of the installed route. It has to be queued before the
  // build, since construction is what asks for the list.
  fake_.contract().enqueue("GET", "/api/v1/contract/detail", tk::Reply::json(recorded_contract_list()));
  auto linear = build(Exchange::MexcLinear);
  ASSERT_TRUE(linear);
  auto all = tk::run(linear->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->at("TRX_USDT").min_qty, 10);
  EXPECT_EQ(all->at("BTC_USDT").tick_size, 0.1);
  EXPECT_EQ(all->at("LTC_USDT").symbol, ent::CurrencyPair("LTC", "USDT"));
  // The recorded rows are all USDT-settled: the inverse client built on the same entry lists none.
  auto inverse = build(Exchange::MexcInverse);
  ASSERT_TRUE(inverse);
  auto none = tk::run(inverse->unified_symbol_info(std::nullopt, std::nullopt));
  // A listing without contracts of the client's kind is an empty success. Only a request for one
  // named pair that is not listed is an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(fake_.contract().request_count("GET", "/api/v1/contract/detail"), 1u);
}

// Both refusals arrive as readable JSON, so the failure has to come from reading the envelope and
// not from a parse error. A refusal stored under the shared key would also spoil later
// constructions of the other futures kind.
TEST_F(MexcClients, ARefusedContractListFailsConstructionAndIsNotCached) {
  fake_.contract().enqueue("GET", "/api/v1/contract/detail",
                           tk::Reply::json(data_file("contract_error_envelope.vendordoc.json")));
  auto refused = construct(Exchange::MexcLinear);
  ASSERT_FALSE(refused);
  // The construction error carries the venue's error as its payload, so the code and message can
  // be read as fields and not only out of the display text.
  const auto* e = refused.error().payload_as<ExchangeError>();
  ASSERT_TRUE(e) << refused.error().display();
  EXPECT_EQ(e->code, 500);
  EXPECT_EQ(e->message, "System internal error!");
  EXPECT_FALSE(cache_->get(kContractKey));
  // A list whose envelope says success false (with code 0) is refused as well.
  fake_.contract().enqueue("GET", "/api/v1/contract/detail",
                           tk::Reply::json(R"({"success":false,"code":0,"message":"","data":[]})"));
  // Code 0 alone would look like success here, so the success flag has to be read too. The inverse
  // kind is used this time, which tries the same cache key from the other client.
  EXPECT_FALSE(construct(Exchange::MexcInverse));
  EXPECT_FALSE(cache_->get(kContractKey));
  EXPECT_TRUE(build(Exchange::MexcInverse));
  // Two refused fetches and one good one make 3. Had either refusal been cached, a later
  // construction would not have asked again and the count would be lower.
  EXPECT_EQ(fake_.contract().request_count("GET", "/api/v1/contract/detail"), 3u);
}

// The environment must be checked before the cache or the network is touched. After all six
// combinations of kind and environment the fake has recorded nothing on either server.
TEST_F(MexcClients, TestnetAndDemoAreRefusedBeforeAnyRequest) {
  for (auto kind : {Exchange::MexcLinear, Exchange::MexcInverse, Exchange::MexcSpot}) {
    for (auto [env, name] : {std::pair{Environment::Testnet, "Testnet"}, std::pair{Environment::Demo, "Demo"}}) {
      auto r = construct(kind, env);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), std::string("not implemented: ") + name + " environment is not supported on MEXC");
    }
  }
  EXPECT_TRUE(fake_.contract().requests().empty());
  EXPECT_TRUE(fake_.spot().requests().empty());
  EXPECT_EQ(cache_->get(kContractKey), std::nullopt);
}

// The listener comes from a static factory function that takes credentials and the cache, so no
// REST client is built first. Spot and futures are refused with different texts: spot has no
// positions to listen to, while for linear the listener is just not supported.
TEST_F(MexcClients, PositionListenersAreRefusedWithTheFactoryTexts) {
  auto listener = [&](Exchange kind) {
    ent::ExchangeCredentials creds(kind, ent::ApiCredentials{"mexc-key", "mexc-secret", Environment::Mainnet});
    return tk::run(qz_exchanges::client::Client::unified_position_listener(std::move(creds), cache_));
  };
  auto linear = listener(Exchange::MexcLinear);
  auto spot = listener(Exchange::MexcSpot);
  ASSERT_FALSE(linear);
  ASSERT_FALSE(spot);
  EXPECT_EQ(linear.error().display(), "Unknown: This exchange is has no support yet");
  EXPECT_EQ(spot.error().display(), "Unknown: Spot market does not support position listener");
}

// ---- Futures orders ------------------------------------------------------------------------

TEST_F(MexcClients, LinearPlacementSendsContractsInASignedJsonBody) {
  auto linear = build(Exchange::MexcLinear);
  ASSERT_TRUE(linear);
  // In coin: 0.0015 BTC divided by 0.0001 BTC per contract gives the "vol" of 15 in the body
  // below.
  auto limit = order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.0015, 30000.5);
  // The quotation mark has to be escaped in the JSON body, yet come back unescaped in the result.
  // The reply holds only an order id and a time, as orig shows, so the client order id of the
  // result is taken from the request.
  limit.client_order_id = ent::ClientOrderId("my\"order");
  auto placed = tk::run(linear->unified_create_order(limit));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, Exchange::MexcLinear);
  EXPECT_EQ(placed->exchange_order_id.value, "739113577038255616");
  EXPECT_EQ(placed->client_order_id.value, "my\"order");
  EXPECT_EQ(json::serialize(placed->orig), R"({"order_id":"739113577038255616","ts":1761888808839})");
  auto sent = only(fake_.contract(), "POST", "/api/v1/private/order/submit");
  // The body is compared as text, so the order of the fields and the way numbers are written are
  // part of the check. "vol" is a whole number of contracts and "price" stays a JSON number. The
  // request sets no openType; 2 is what is sent then.
  EXPECT_EQ(
      sent.body,
      R"({"symbol":"BTC_USDT","price":30000.5,"vol":15,"side":1,"type":1,"openType":2,"externalOid":"my\"order"})");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  // The contracts round down to the listing's volume unit (1 contract of 0.0001 BTC): 15.9 are 15.
  fake_.contract().clear_requests();
  // 0.00159 BTC is 15.9 contracts. Rounding to the nearest would send 16, which is more than the
  // caller asked for.
  ASSERT_TRUE(tk::run(linear->unified_create_order(
      order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.00159, 30000.5))));
  EXPECT_NE(only(fake_.contract(), "POST", "/api/v1/private/order/submit").body.find(R"("vol":15,)"),
            std::string::npos);
  EXPECT_EQ(fake_.bad_signatures(), 0);
}

// The order id in this reply is a bare number above 2^53, where a double can no longer hold every
// integer. It has to be carried as digits from the reply to the result, or some ids would change
// on the way.
TEST_F(MexcClients, InversePlacementCountsContractsAndReadsABareLargeOrderId) {
  auto inverse = build(Exchange::MexcInverse);
  ASSERT_TRUE(inverse);
  fake_.contract().enqueue("POST", "/api/v1/private/order/submit",
                           tk::Reply::json(data_file("contract_order_submit.vendordoc.json")));
  // The quantity is already in contracts, so 3 is sent as 3 without conversion. A market order may
  // have the price 0, which the body repeats; a limit order with that price is refused.
  auto close = order("BTC", "USD", ent::OrderType::market(), ent::OrderSide::Sell, 3, 0);
  // Turns the sell into side 4. The open-order test reads the same number back as a reduce-only
  // sell, so the two directions of the mapping have to stay in step.
  close.reduce_only = true;
  // Both values are given as text. "isolated" is turned into openType 1 and "20" into the JSON
  // number 20. Leverage has to be there, because an isolated order without it is refused before
  // sending.
  close.extra_params = ent::Params{{"openType", "isolated"}, {"leverage", "20"}};
  auto placed = tk::run(inverse->unified_create_order(close));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, Exchange::MexcInverse);
  EXPECT_EQ(placed->exchange_order_id.value, "102057569836905984");
  EXPECT_EQ(only(fake_.contract(), "POST", "/api/v1/private/order/submit").body,
            R"({"symbol":"BTC_USD","price":0,"vol":3,"side":4,"type":5,"openType":1,"leverage":20})");
}

// Each case breaks one rule of the client's own checks, and the message says which. Numbers in the
// texts keep a fixed form, such as 5e-5 for 0.00005 and 0.0 for zero, so a change of number
// formatting shows up here as well.
TEST_F(MexcClients, RefusedFuturesPlacementsSendNothing) {
  auto linear = build(Exchange::MexcLinear);
  ASSERT_TRUE(linear);
  // Quantity and price are acceptable, so the missing leverage is the only reason left for a
  // refusal. openType is given as the number 1 here, where the inverse placement test gives it by
  // name.
  auto isolated = order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 1, 100);
  isolated.extra_params = ent::Params{{"openType", "1"}};
  struct Case {
    ent::OrderRequest request;
    std::string message;
  };
  const Case cases[] = {
      {order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.00005, 100),
       "The quantity is invalid: 5e-5, quantity must be within: 0.0001, and: 100.0"},
      {order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.001, 0), "The price is invalid: 0.0"},
      {order("DOGE", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 1, 1),
       "This currency pair is invalid: CurrencyPair { base: \"DOGE\", quote: \"USDT\" }"},
      {order("BTC", "USDT", ent::OrderType::stop_market(ent::Direction::Up, 31000), ent::OrderSide::Buy, 1, 100),
       "MexcLinear does not take StopMarket orders"},
      {isolated, "An isolated order (openType 1) needs the extra parameter leverage"},
  };
  for (const auto& c : cases) {
    auto r = tk::run(linear->unified_create_order(c.request));
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().display(), "An error occurred while calling the exchange's rest API: " + c.message);
  }
  // Counts this one route, since the server has already recorded the list fetch of the
  // construction and its request log is not empty.
  EXPECT_EQ(fake_.contract().request_count("POST", "/api/v1/private/order/submit"), 0u);
}

// The kind is this library's reading of the venue's code, while the code and message are passed on
// unchanged. A code without a kind of its own, such as 9999, becomes Unknown and still keeps both.
TEST_F(MexcClients, FuturesRefusalsCarryTheVenueCodeAndMessage) {
  auto linear = build(Exchange::MexcLinear);
  ASSERT_TRUE(linear);
  struct Case {
    int code;
    std::string message;
    Kind kind;
  };
  const Case cases[] = {{2005, "Balance insufficient", Kind::InsufficientFunds},
                        {510, "Requests are too frequent", Kind::RateLimit},
                        {1001, "Contract does not exist", Kind::InvalidOrder},
                        {600, "Parameter error", Kind::UnviableParameter},
                        {9999, "Abnormal", Kind::Unknown}};
  // Valid by the client's own checks: 0.001 BTC is 10 contracts and the price is positive.
  // Otherwise the order would be refused locally and the queued reply would never be read.
  const auto limit = order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.001, 100);
  for (const auto& c : cases) {
    // One reply is queued for the one request of each round, so no refusal is left over for the
    // next case.
    fake_.contract().enqueue("POST", "/api/v1/private/order/submit",
                             tk::Reply::json(contract_error(c.code, c.message)));
    auto r = tk::run(linear->unified_create_order(limit));
    ASSERT_FALSE(r);
    const auto* e = exchange_error_of(r.error());
    ASSERT_TRUE(e) << r.error().display();
    EXPECT_EQ(e->error_type.kind, c.kind) << c.code;
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->message, c.message);
  }
  // A wrong secret: the venue's signature refusal.
  auto wrong = construct(Exchange::MexcLinear, Environment::Mainnet, "not-the-secret");
  // Construction needs no signature, so a wrong secret is first noticed by the signed balance
  // call. The variable holds the whole result, hence the extra dereference to reach the client.
  ASSERT_TRUE(wrong);
  auto r = tk::run((*wrong)->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_FALSE(r);
  const auto* e = exchange_error_of(r.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type.kind, Kind::Authentication);
  EXPECT_EQ(e->code, 602);
  EXPECT_EQ(e->message, "Signature verification failed!");
}

// A cancellation counts as done only if the reply says so for this very order. The results fall in
// three groups: done, refused by the venue with a code, and unknown outcome, where the order may
// or may not still be open.
TEST_F(MexcClients, FuturesCancellations) {
  auto linear = build(Exchange::MexcLinear);
  ASSERT_TRUE(linear);
  // By exchange order id the body is an array holding the bare number, without the symbol. The
  // reply is an array too, and the entry has to be matched to the order asked for.
  auto done = tk::run(linear->unified_cancel_order(cancel(ent::ExchangeOrderId("108886241042563584"))));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->exchange_order_id.value, "108886241042563584");
  EXPECT_EQ(json::serialize(done->orig),
            R"({"error_code":0,"error_msg":"success","external_oid":null,"order_id":"108886241042563584",)"
            R"("symbol":"BTC_USDT"})");
  EXPECT_EQ(only(fake_.contract(), "POST", "/api/v1/private/order/cancel").body, "[108886241042563584]");

  // The entry's own verdict is the cancellation's.
  for (auto [id, kind, code, message] :
       {std::tuple{"101716841474621953", Kind::OrderNotFound, 2040, "order not exist"},
        std::tuple{"108885377779302912", Kind::OrderCompleted, 2041, "order state cannot be cancelled"}}) {
    // The request as a whole is accepted here and the refusal sits in the order's entry. Reading
    // only the envelope would report these orders as cancelled.
    auto r = tk::run(linear->unified_cancel_order(cancel(ent::ExchangeOrderId(id))));
    ASSERT_FALSE(r);
    const auto* e = exchange_error_of(r.error());
    ASSERT_TRUE(e) << r.error().display();
    EXPECT_EQ(e->error_type.kind, kind);
    EXPECT_EQ(e->code, code);
    EXPECT_EQ(e->message, message);
  }

  // A reply without an entry for the order says nothing of it: it may have been cancelled.
  auto unnamed = tk::run(linear->unified_cancel_order(cancel(ent::ExchangeOrderId("555"))));
  ASSERT_FALSE(unnamed);
  const auto* open = exchange_error_of(unnamed.error());
  ASSERT_TRUE(open) << unnamed.error().display();
  // An ordinary refusal would tell the caller that the order is still open, which this reply does
  // not say. The message therefore names the order and asks for a check of the open orders.
  EXPECT_EQ(open->error_type.kind, Kind::UnknownOutcome);
  EXPECT_EQ(open->message,
            "unknown outcome of cancel_order: the venue answered with no entry for order 555; the order may have "
            "been cancelled: check open orders");

  // Only the documented success: the envelope's "success": true, the entry's errorCode 0.
  for (const char* body : {R"({"success":true,"code":0,"data":[{"orderId":108886241042563584}]})",
                           R"({"success":true,"code":0,"data":[{"orderId":108886241042563584,"errorCode":null}]})",
                           R"({"code":0,"data":[{"orderId":108886241042563584,"errorCode":0}]})"}) {
    SCOPED_TRACE(body);
    fake_.contract().enqueue("POST", "/api/v1/private/order/cancel", tk::Reply::json(body));
    auto r = tk::run(linear->unified_cancel_order(cancel(ent::ExchangeOrderId("108886241042563584"))));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().outcome_unknown()) << r.error().display();
  }

  auto by_client = tk::run(linear->unified_cancel_order(cancel(ent::ClientOrderId("c-1"))));
  ASSERT_TRUE(by_client) << by_client.error().display();
  EXPECT_EQ(by_client->client_order_id.value, "c-1");
  // Read before the loop below, which sends more requests to this route and would leave more than
  // one to choose from. Unlike the array of the other route, this body is an object that names the
  // symbol.
  EXPECT_EQ(only(fake_.contract(), "POST", "/api/v1/private/order/cancel_with_external").body,
            R"({"symbol":"BTC_USDT","externalOid":"c-1"})");
  // By client order id, an entry the reply gives must be the order's, with errorCode 0 (another code
  // is the venue's refusal of it).
  struct External {
    const char* body;
    std::optional<Kind> kind;  // none: done
  };
  // Only the first entry names c-1 with errorCode 0 and nothing against it. An entry that has no
  // client order id, names c-2, lacks errorCode or gives orderId 0 leaves the outcome unknown.
  // Code 2041 is a clear refusal and keeps its own kind, and the last reply has neither a success
  // flag nor an entry.
  const External external[] = {
      {R"({"success":true,"code":0,"data":{"externalOid":"c-1","errorCode":0,"errorMsg":"success"}})", std::nullopt},
      {R"({"success":true,"code":0,"data":[{"orderId":1,"errorCode":0}]})", Kind::UnknownOutcome},
      {R"({"success":true,"code":0,"data":{"externalOid":"c-2","errorCode":0}})", Kind::UnknownOutcome},
      {R"({"success":true,"code":0,"data":{"externalOid":"c-1"}})", Kind::UnknownOutcome},
      {R"({"success":true,"code":0,"data":{"externalOid":"c-1","orderId":0,"errorCode":0}})", Kind::UnknownOutcome},
      {R"({"success":true,"code":0,"data":{"externalOid":"c-1","errorCode":2041,"errorMsg":"order state cannot be )"
       R"(cancelled"}})",
       Kind::OrderCompleted},
      {R"({"code":0})", Kind::UnknownOutcome},
  };
  for (const auto& c : external) {
    SCOPED_TRACE(c.body);
    fake_.contract().enqueue("POST", "/api/v1/private/order/cancel_with_external", tk::Reply::json(c.body));
    auto r = tk::run(linear->unified_cancel_order(cancel(ent::ClientOrderId("c-1"))));
    // Both sides are booleans: success is expected exactly when the case names no kind. The rounds
    // that succeed then skip the checks of the error.
    ASSERT_EQ(r.has_value(), !c.kind) << (r ? "done" : r.error().display());
    if (!c.kind) continue;
    const auto* e = exchange_error_of(r.error());
    ASSERT_TRUE(e) << r.error().display();
    EXPECT_EQ(e->error_type.kind, *c.kind);
  }

  // The pair is required even with an exchange order id, although the request body for such an id
  // would not contain the symbol.
  ent::CancelOrderRequest no_pair;
  no_pair.order_id = ent::ExchangeOrderId("1");
  auto refused = tk::run(linear->unified_cancel_order(no_pair));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "An error occurred while calling the exchange's rest API: Symbol is required!");
  EXPECT_EQ(fake_.bad_signatures(), 0);
}

// This operation gives back no list of orders, so the error is the caller's only sign that orders
// may be left. A refusal inside a readable envelope and a bare HTTP failure must both come through
// as errors.
TEST_F(MexcClients, CancelAllFailsOnARefusalOrAnErrorStatus) {
  auto inverse = build(Exchange::MexcInverse);
  ASSERT_TRUE(inverse);
  ent::CancelAllOrdersRequest all{ent::CurrencyPair("BTC", "USD"), std::nullopt};
  ASSERT_TRUE(tk::run(inverse->unified_cancel_all_orders(all)));
  // Checked right after the first call, while the route has just one request.
  EXPECT_EQ(only(fake_.contract(), "POST", "/api/v1/private/order/cancel_all").body, R"({"symbol":"BTC_USD"})");

  fake_.contract().enqueue("POST", "/api/v1/private/order/cancel_all",
                           tk::Reply::json(contract_error(1001, "Contract does not exist")));
  auto refused = tk::run(inverse->unified_cancel_all_orders(all));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(exchange_error_of(refused.error()));
  EXPECT_EQ(exchange_error_of(refused.error())->code, 1001);

  // The body is HTML, so there is no envelope to read a code from. The status alone has to make
  // the call fail, and the test asks for no more than that.
  fake_.contract().enqueue("POST", "/api/v1/private/order/cancel_all",
                           tk::Reply::with_status(502, "<html>Bad Gateway</html>"));
  EXPECT_FALSE(tk::run(inverse->unified_cancel_all_orders(all)));
}

// The documented open-order reply is a template (success false, every field zero); the fake
// answers with its row filled in as an open order would be, in a success envelope.
std::string open_order(const std::string& id, int side, int type, double vol, const std::string& external) {
  // Starting from the documented row keeps every field that the parser may look for; only the
  // fields the tests depend on are overwritten below.
  auto doc = *json::parse(data_file("contract_open_orders.vendordoc.json"));
  json::Value row = doc["data"].as_array().front();
  // Writes the id as an unquoted number with exactly these digits. Ids here go up to 18 digits,
  // and passing them through a double could alter them.
  row["orderId"] = json::Value(json::NumberText{id});
  row["symbol"] = json::Value("BTC_USDT");
  row["price"] = json::Value(30000.5);
  // In contracts, as the venue counts. The linear client turns 15 into 0.0015 BTC, the inverse
  // client leaves the number as it is.
  row["vol"] = json::Value(vol);
  row["side"] = json::Value(side);
  row["orderType"] = json::Value(type);
  row["state"] = json::Value(2);
  row["externalOid"] = json::Value(external);
  return json::serialize(row);
}

// Covers the paging, the conversion of contracts and the reading of side and type codes in one
// listing. The order of the rows is kept across pages, which is why the checks can go by index: 0
// to 99 from the first page, 100 and 101 from the second.
TEST_F(MexcClients, OpenOrdersWalkEveryPageAndCountContracts) {
  auto linear = build(Exchange::MexcLinear);
  ASSERT_TRUE(linear);
  fake_.contract_private("GET", "/api/v1/private/order/list/open_orders/BTC_USDT", [](const tk::RecordedRequest& r) {
    std::string rows;
    // The first page has 99 + 1 = 100 rows, as many as page_size asks for, so there may be more
    // and a second page is fetched. That one has 2 rows, fewer than 100, and ends the walk.
    if (tk::query_value(r, "page_num") == "1") {
      for (int i = 0; i < 99; ++i) rows += open_order(std::to_string(200000000000000000 + i), 1, 1, 2, "") + ",";
      rows += open_order("101716841474621953", 4, 3, 15, "close-1");
    } else if (tk::query_value(r, "page_num") == "2") {
      rows = open_order("9", 3, 2, 1, "") + "," + open_order("10", 1, 7, 1, "");
    }
    return tk::Reply::json(R"({"success":true,"code":0,"data":[)" + rows + "]}");
  });
  // Has to exist before the call, since the test is also about a log line that must not appear.
  tk::LogCapture logs;
  auto orders = tk::run(linear->unified_get_open_orders(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(orders) << orders.error().display();
  // The row of an order type without a name here is kept, its type and time in force unknown.
  ASSERT_EQ(orders->size(), 102u);
  EXPECT_FALSE(logs.contains("Skipping the open order"));
  EXPECT_EQ((*orders)[101].exchange_order_id.value, "10");
  EXPECT_EQ((*orders)[101].order_type, std::nullopt);
  EXPECT_EQ((*orders)[101].time_in_force, std::nullopt);
  // Side 4 is read as a reduce-only sell and type 3 as immediate-or-cancel. The 15 contracts of
  // 0.0001 BTC come back as 0.0015 BTC, the unit in which the order would have been placed.
  const auto& close = (*orders)[99];
  EXPECT_EQ(close.exchange_order_id.value, "101716841474621953");
  EXPECT_EQ(close.client_order_id.value, "close-1");
  EXPECT_EQ(close.side, ent::OrderSide::Sell);
  EXPECT_EQ(close.is_reduce_only, true);
  EXPECT_EQ(close.time_in_force, ent::TimeInForce::IOC);
  EXPECT_DOUBLE_EQ(close.quantity, 0.0015);
  EXPECT_EQ(close.price, 30000.5);
  EXPECT_EQ((*orders)[100].order_type->kind, ent::OrderType::Kind::LimitMaker);
  auto pages = fake_.contract().requests("GET", "/api/v1/private/order/list/open_orders/BTC_USDT");
  // Exactly two requests: stopping after one would lose the last 2 rows, and a third would ask for
  // a page past the short one.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].query, "page_num=1&page_size=100");
  EXPECT_EQ(pages[1].query, "page_num=2&page_size=100");
  EXPECT_EQ(fake_.bad_signatures(), 0);
}

// Each futures kind serves its own market's contracts: a pair of the other market is refused
// before anything is sent, and the other market's rows of a listing are left out (quietly:
// they are the other client's, not unreadable).
TEST_F(MexcClients, EachFuturesKindServesOnlyItsOwnMarket) {
  auto linear = build(Exchange::MexcLinear);
  auto inverse = build(Exchange::MexcInverse);
  ASSERT_TRUE(linear && inverse);
  struct Case {
    // Borrowed from the two clients built above, which live until the end of the test.
    rc::UnifiedRestClient* client;
    ent::CurrencyPair other;  // a contract of the other market
  };
  const Case cases[] = {{linear.get(), ent::CurrencyPair("BTC", "USD")},
                        {inverse.get(), ent::CurrencyPair("BTC", "USDT")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(ent::exchange_name(c.client->exchange()));
    // Drops the list fetch of the construction and whatever the previous round left, so that the
    // emptiness check at the end of the round speaks for this client's calls alone.
    fake_.contract().clear_requests();
    const std::string head = "An error occurred while calling the exchange's rest API: ";
    const std::string invalid = head + "This currency pair is invalid: " + c.other.debug();
    auto placed = tk::run(c.client->unified_create_order(
        order(c.other.base, c.other.quote, ent::OrderType::limit(), ent::OrderSide::Buy, 1, 100)));
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().display(), invalid);
    auto cancelled =
        tk::run(c.client->unified_cancel_order(cancel(ent::ExchangeOrderId("1"), c.other.base, c.other.quote)));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().display(), invalid);
    auto all = tk::run(c.client->unified_cancel_all_orders({c.other, std::nullopt}));
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().display(), invalid);
    auto open = tk::run(c.client->unified_get_open_orders(c.other, std::nullopt));
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().display(), invalid);
    auto positions = tk::run(c.client->unified_get_open_positions(c.other, std::nullopt));
    ASSERT_FALSE(positions);
    EXPECT_EQ(positions.error().display(), invalid);
    auto book = tk::run(c.client->unified_order_book_snapshot(c.other, std::nullopt));
    ASSERT_FALSE(book);
    // The order book refuses a foreign pair with a text of its own, where the other operations say
    // that the currency pair is invalid.
    EXPECT_EQ(book.error().display(), head + "Symbol not found");
    EXPECT_TRUE(fake_.contract().requests().empty());
  }

  // One listing of every open order holds both markets' orders.
  fake_.contract_private("GET", "/api/v1/private/order/list/open_orders", [](const tk::RecordedRequest&) {
    // The helper always writes BTC_USDT, so the row is parsed again and given the symbol of the
    // inverse contract.
    auto usd = *json::parse(open_order("11", 3, 1, 4, "inverse-1"));
    usd["symbol"] = json::Value("BTC_USD");
    return tk::Reply::json(R"({"success":true,"code":0,"data":[)" + open_order("10", 1, 1, 20, "linear-1") + "," +
                           json::serialize(usd) + "]}");
  });
  tk::LogCapture logs;
  auto linear_orders = tk::run(linear->unified_get_open_orders(std::nullopt, std::nullopt));
  auto inverse_orders = tk::run(inverse->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(linear_orders && inverse_orders);
  ASSERT_EQ(linear_orders->size(), 1u);
  EXPECT_EQ(linear_orders->front().client_order_id.value, "linear-1");
  EXPECT_DOUBLE_EQ(linear_orders->front().quantity, 0.002);  // 20 contracts of 0.0001 BTC
  ASSERT_EQ(inverse_orders->size(), 1u);
  EXPECT_EQ(inverse_orders->front().client_order_id.value, "inverse-1");
  EXPECT_EQ(inverse_orders->front().quantity, 4);  // contracts
  EXPECT_EQ(inverse_orders->front().exchange, Exchange::MexcInverse);
  EXPECT_TRUE(logs.starting_with("Skipping").empty());
  EXPECT_EQ(fake_.bad_signatures(), 0);
}

// The linear client reports quantities in coin and the inverse client in contracts, and positions
// and order books must agree on that. Each route is also checked for the query it gets.
TEST_F(MexcClients, PositionsBalancesAndBook) {
  auto linear = build(Exchange::MexcLinear);
  auto inverse = build(Exchange::MexcInverse);
  ASSERT_TRUE(linear && inverse);

  // The venue lists the positions of both markets; each client reports its own.
  auto positions = tk::run(linear->unified_get_open_positions(ent::CurrencyPair("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(positions) << positions.error().display();
  ASSERT_EQ(positions->size(), 1u);
  const auto& p = positions->front();
  EXPECT_EQ(p.symbol, ent::CurrencyPair("ETH", "USDT"));
  // The value follows from the quantity in coin and the entry price: 0.001 x 1217.3 = 1.2173. The
  // venue's own figure is in contracts, so an unconverted quantity would make both checks fail.
  EXPECT_DOUBLE_EQ(p.quantity, 0.001);
  EXPECT_DOUBLE_EQ(p.value, 1.2173);
  EXPECT_EQ(p.entry_price, 1217.3);
  EXPECT_EQ(p.liquidation_price, 1211.2);
  EXPECT_EQ(p.position_side, ent::PositionSide::HedgeLong);
  EXPECT_EQ(p.margin, ent::PositionMargin::Isolated);
  EXPECT_EQ(p.leverage, 100);
  EXPECT_EQ(p.initial_margin, 0.1290338);
  EXPECT_EQ(p.cumulative_realized_pnl, -0.0073);
  EXPECT_EQ(p.exchange, Exchange::MexcLinear);
  ASSERT_TRUE(p.updated_time);
  EXPECT_EQ(qz_core::utils::time::to_millis(*p.updated_time), 1609991676000);
  // The pair is sent to the venue as a filter as well. This is read before the calls below, which
  // use the same route without a pair.
  EXPECT_EQ(only(fake_.contract(), "GET", "/api/v1/private/position/open_positions").query, "symbol=ETH_USDT");
  auto inverse_positions = tk::run(inverse->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(inverse_positions);
  ASSERT_EQ(inverse_positions->size(), 1u);
  const auto& short_usd = inverse_positions->front();
  EXPECT_EQ(short_usd.symbol, ent::CurrencyPair("BTC", "USD"));
  EXPECT_EQ(short_usd.quantity, 7);   // contracts
  EXPECT_EQ(short_usd.value, 700);    // of 100 USD each
  EXPECT_EQ(short_usd.position_side, ent::PositionSide::HedgeShort);
  EXPECT_EQ(short_usd.margin, ent::PositionMargin::Cross);
  EXPECT_EQ(short_usd.exchange, Exchange::MexcInverse);
  auto all_linear = tk::run(linear->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(all_linear);
  ASSERT_EQ(all_linear->size(), 1u);
  EXPECT_EQ(all_linear->front().symbol, ent::CurrencyPair("ETH", "USDT"));

  // The raw balance reply is logged at INFO.
  tk::LogCapture logs;
  auto balances = tk::run(linear->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().display();
  const auto info = logs.messages("qz_exchanges::mexc::linear::rest::client", qz_core::utils::log::Level::Info);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_TRUE(info.front().starts_with("Raw response from [get_account_balance]: ")) << info.front();
  ASSERT_EQ(balances->size(), 3u);
  EXPECT_EQ((*balances)[2].coin, "USDT");
  EXPECT_EQ((*balances)[2].wallet_balance, 0.03176562);
  EXPECT_EQ((*balances)[2].available_balance, 0.03176562);

  auto book = tk::run(linear->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(book) << book.error().display();
  // Without a limit in the parameters the client asks for 20 levels; the inverse call below passes
  // "5" and that is what is sent.
  EXPECT_EQ(only(fake_.contract(), "GET", "/api/v1/contract/depth/BTC_USDT").query, "limit=20");
  ASSERT_EQ(book->asks.size(), 2u);
  EXPECT_EQ(book->asks[0].price, 3968.5);
  EXPECT_DOUBLE_EQ(book->asks[0].quantity, 0.0121);  // 121 contracts of 0.0001 BTC
  EXPECT_EQ(book->bids[1].price, 3968);
  EXPECT_EQ(book->update_id, 1u);
  EXPECT_EQ(qz_core::utils::time::to_millis(book->timestamp), 1587442022003);
  auto contracts =
      tk::run(inverse->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USD"), ent::Params{{"limit", "5"}}));
  ASSERT_TRUE(contracts) << contracts.error().display();
  EXPECT_EQ(only(fake_.contract(), "GET", "/api/v1/contract/depth/BTC_USD").query, "limit=5");
  // The same 121 as in the linear book, but left in contracts here instead of becoming 0.0121.
  EXPECT_EQ(contracts->asks[0].quantity, 121);
  EXPECT_EQ(contracts->exchange, Exchange::MexcInverse);
  EXPECT_EQ(fake_.bad_signatures(), 0);
  EXPECT_EQ(fake_.key_on_public(), 0);
}

// The refusal is about the operation, before the arguments are looked at. The replace request is
// empty and the funding rate is asked of the inverse client for a USDT pair, yet neither error
// mentions a symbol or a pair.
TEST_F(MexcClients, OperationsTheContractInterfaceLacksAreRefused) {
  auto linear = build(Exchange::MexcLinear);
  auto inverse = build(Exchange::MexcInverse);
  ASSERT_TRUE(linear && inverse);
  auto replace = tk::run(linear->unified_replace_order(ent::ReplaceOrderRequest{}));
  ASSERT_FALSE(replace);
  EXPECT_EQ(replace.error().display(),
            "An error occurred while calling the exchange's rest API: MexcLinear does not support replace_order");
  auto funding = tk::run(inverse->unified_funding_rate(ent::CurrencyPair("BTC", "USDT")));
  ASSERT_FALSE(funding);
  EXPECT_EQ(
      funding.error().display(),
      "An error occurred while calling the exchange's rest API: MexcInverse has yet to implement get_funding_rate");
}

// ---- Spot ----------------------------------------------------------------------------------

TEST_F(MexcClients, SpotConstructionReadsTheExchangeInformationOnce) {
  // Spot has a cache entry and a server of its own, separate from the contract list of the futures
  // kinds. The second build below has to be served from that entry.
  auto spot = build(Exchange::MexcSpot);
  ASSERT_TRUE(spot);
  EXPECT_TRUE(build(Exchange::MexcSpot));
  EXPECT_EQ(fake_.spot().request_count("GET", "/api/v3/exchangeInfo"), 1u);
  EXPECT_TRUE(cache_->get(kSpotKey));
  EXPECT_EQ(spot->client_id(), "mexc-spot");
  EXPECT_EQ(spot->debug().find("mexc-secret"), std::string::npos);
  EXPECT_EQ(spot->debug().find("mexc-key"), std::string::npos);
  EXPECT_EQ(tk::run(spot->base_url()), "api.mexc.com");
  auto info = tk::run(spot->unified_symbol_info(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(info) << info.error().display();
  // Spot symbols have no underscore, so the map key is BTCUSDT where the futures clients use
  // BTC_USDT.
  const auto& btc = info->at("BTCUSDT");
  // The smallest step of 0.000001 and the 6 decimals below belong together; placement cuts
  // quantities to that many decimals.
  EXPECT_EQ(btc.min_qty, 0.000001);
  EXPECT_EQ(btc.quantity_precision, 6);
  EXPECT_EQ(btc.price_precision, 2);
  // This is the bound for market orders. Limit orders have a higher one, 2000000, which the test
  // of the bounds relies on.
  EXPECT_EQ(btc.max_amount, 200000);
  EXPECT_EQ(btc.exchange, Exchange::MexcSpot);
}

// Spot refusals come with an HTTP error status and a JSON body. The status must not hide the body,
// because the venue's code and message are in it. As with the contract list, the second
// construction has to ask again, which makes 2 fetches.
TEST_F(MexcClients, ARefusedSpotListingFailsConstructionAndIsNotCached) {
  fake_.spot().enqueue("GET", "/api/v3/exchangeInfo", tk::Reply::json(spot_error(700003, "Timestamp error"), 400));
  auto refused = construct(Exchange::MexcSpot);
  ASSERT_FALSE(refused);
  const auto* e = refused.error().payload_as<ExchangeError>();
  ASSERT_TRUE(e) << refused.error().display();
  EXPECT_EQ(e->code, 700003);
  EXPECT_EQ(e->message, "Timestamp error");
  EXPECT_FALSE(cache_->get(kSpotKey));
  EXPECT_TRUE(build(Exchange::MexcSpot));
  EXPECT_TRUE(cache_->get(kSpotKey));
  EXPECT_EQ(fake_.spot().request_count("GET", "/api/v3/exchangeInfo"), 2u);
}

// All parameters go into the query and the body stays empty. They are sorted by name with the
// signature at the end, so "timestamp" falls between "symbol" and "type". Its value comes from the
// clock, and the checks therefore compare what stands before and after it.
TEST_F(MexcClients, SpotPlacementsAreSignedBinanceStyleUnderTheMexcKeyHeader) {
  auto spot = build(Exchange::MexcSpot);
  ASSERT_TRUE(spot);
  // The quantity has 7 decimals and the listing allows 6, so 0.0012345 is cut to 0.001234 and not
  // rounded up.
  auto limit = order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.0012345, 50000);
  // Sent as they are, these characters would split the query into extra parameters. They must be
  // percent-encoded in the request and reach the venue as one value.
  limit.client_order_id = ent::ClientOrderId("a&b=c");
  auto placed = tk::run(spot->unified_create_order(limit));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, Exchange::MexcSpot);
  EXPECT_EQ(placed->exchange_order_id.value, "C02__545584045430513665029");
  EXPECT_EQ(placed->client_order_id.value, "a&b=c");
  // The fake's reply describes another order and has no client order id. The "a&b=c" in the result
  // can therefore only come from the request.
  EXPECT_EQ(json::serialize(placed->orig),
            R"({"client_order_id":null,"order_id":"C02__545584045430513665029","order_type":"IMMEDIATE_OR_CANCEL",)"
            R"("orig_quantity":"0.5","price":"2","side":"BUY","symbol":"ADAUSDT","transact_time":1745859608758})");
  auto sent = only(fake_.spot(), "POST", "/api/v3/order");
  EXPECT_EQ(tk::query_value(sent, "newClientOrderId"), "a&b=c");
  EXPECT_TRUE(
      sent.query.starts_with("newClientOrderId=a%26b%3Dc&price=50000&quantity=0.001234&side=BUY&"
                             "symbol=BTCUSDT&timestamp="))
      << sent.query;
  EXPECT_EQ(tk::query_value(sent, "type"), "LIMIT");
  EXPECT_EQ(sent.header("x-mexc-apikey"), "mexc-key");
  EXPECT_TRUE(sent.body.empty());

  struct Case {
    ent::OrderRequest request;
    std::string query_tail;  // the pairs after "timestamp"
    std::string head;        // the pairs before it
  };
  // Spot has no separate field for the time in force in these requests: immediate-or-cancel and
  // post-only are both expressed through "type", as IMMEDIATE_OR_CANCEL and LIMIT_MAKER.
  auto ioc = order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Sell, 0.002, 60000);
  ioc.time_in_force = ent::TimeInForce::IOC;
  auto maker = order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.002, 60000);
  maker.post_only = true;
  const Case cases[] = {
      // A market buy is placed by value: 0.001 x 60000 in "quoteOrderQty", no "quantity".
      {order("BTC", "USDT", ent::OrderType::market(), ent::OrderSide::Buy, 0.001, 60000), "type=MARKET",
       "quoteOrderQty=60&side=BUY&symbol=BTCUSDT"},
      {order("BTC", "USDT", ent::OrderType::market(), ent::OrderSide::Sell, 0.001, 60000), "type=MARKET",
       "quantity=0.001&side=SELL&symbol=BTCUSDT"},
      {ioc, "type=IMMEDIATE_OR_CANCEL", "price=60000&quantity=0.002&side=SELL&symbol=BTCUSDT"},
      {maker, "type=LIMIT_MAKER", "price=60000&quantity=0.002&side=BUY&symbol=BTCUSDT"},
  };
  for (const auto& c : cases) {
    // Each round looks for a single order request, so the one of the round before has to go first.
    fake_.spot().clear_requests();
    ASSERT_TRUE(tk::run(spot->unified_create_order(c.request))) << c.head;
    auto q = only(fake_.spot(), "POST", "/api/v3/order").query;
    // The two checks together pin the whole query except for the values of the timestamp and the
    // signature. Nothing else may stand between the pairs before "timestamp" and that name.
    EXPECT_TRUE(q.starts_with(c.head + "&timestamp=")) << q;
    EXPECT_NE(q.find("&" + c.query_tail + "&signature="), std::string::npos) << q;
  }
  EXPECT_EQ(fake_.bad_signatures(), 0);
}

// Orders outside the listing's bounds are refused by the client and never sent. Where the venue
// itself would refuse the order, the error has the kind InvalidOrder, so callers can treat both
// sources alike.
TEST_F(MexcClients, SpotOrdersAreHeldToTheBoundsOfTheirKind) {
  // ATLASUSDT listed with a step of "0" (none of its own, as BROCKUSDT is): two decimals.
  auto info = *json::parse(recorded_exchange_info());
  // The listing is changed before the client is built, because it is read once during
  // construction. Without a step to go by, the smallest quantity comes from the 2 decimals, which
  // gives the 0.01 in the refusal below.
  for (auto& row : info["symbols"].as_array())
    if (row.find("symbol")->as_string() == "ATLASUSDT") row["baseSizePrecision"] = json::Value("0");
  fake_.spot_public("/api/v3/exchangeInfo", json::serialize(info));
  auto spot = build(Exchange::MexcSpot);
  ASSERT_TRUE(spot);
  // BTCUSDT: limit orders up to 2000000 USDT, market orders up to 200000 USDT.
  auto big_limit = order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 5, 100000);
  EXPECT_TRUE(tk::run(spot->unified_create_order(big_limit)));
  struct Case {
    ent::OrderRequest request;
    std::string message;
    bool invalid_order = false;  // an InvalidOrder, as the venue's own refusal of it would be
  };
  // NaN needs a check of its own, since it compares false with every number and would slip past a
  // test such as "price not above 0". The last case is an order type that the client doesn't take
  // at all; for it only the text is checked.
  const Case cases[] = {
      {order("BTC", "USDT", ent::OrderType::market(), ent::OrderSide::Buy, 5, 100000),
       "The order value is invalid: 500000.0, order value must be within: 1.0, and: 200000.0", true},
      {order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.0000001, 100000),
       "The quantity is invalid: 1e-7, quantity must be within: 1e-6", true},
      // Less than one unit of the last decimal would be cut to nothing.
      {order("ATLAS", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.009, 100),
       "The quantity is invalid: 0.009, quantity must be within: 0.01", true},
      {order("BTC", "USDT", ent::OrderType::limit(), ent::OrderSide::Buy, 0.001, std::nan("")),
       "The price is invalid: NaN", true},
      {order("BTC", "USDT", ent::OrderType::stop_limit(ent::Direction::Up, 1), ent::OrderSide::Buy, 1, 1),
       "MexcSpot does not take StopLimit orders"},
  };
  for (const auto& c : cases) {
    auto r = tk::run(spot->unified_create_order(c.request));
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().display(), "An error occurred while calling the exchange's rest API: " + c.message);
    if (!c.invalid_order) continue;
    const auto* e = exchange_error_of(r.error());
    ASSERT_TRUE(e) << c.message;
    EXPECT_EQ(e->error_type.kind, Kind::InvalidOrder) << c.message;
  }
  // The one request is the large limit order at the top; none of the refused orders reached the
  // server.
  EXPECT_EQ(fake_.spot().request_count("POST", "/api/v3/order"), 1u);
}

// Walks through the remaining spot operations on one client. Request counts build up along the
// way, so the checks that expect a single request depend on the order of the calls.
TEST_F(MexcClients, SpotCancellationsListingsBalancesAndBook) {
  auto spot = build(Exchange::MexcSpot);
  ASSERT_TRUE(spot);
  auto cancelled = tk::run(spot->unified_cancel_order(cancel(ent::ClientOrderId("myOrder1"))));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->exchange_order_id.value, "4");
  EXPECT_EQ(cancelled->client_order_id.value, "myOrder1");
  auto sent = only(fake_.spot(), "DELETE", "/api/v3/order");
  EXPECT_EQ(tk::query_value(sent, "origClientOrderId"), "myOrder1");
  EXPECT_EQ(tk::query_value(sent, "symbol"), "BTCUSDT");

  ent::CancelAllOrdersRequest all{ent::CurrencyPair("BTC", "USDT"), std::nullopt};
  EXPECT_TRUE(tk::run(spot->unified_cancel_all_orders(all)));
  // A plain-text body with status 500 has no code to report, and failing is enough. The next reply
  // has status 400 with a JSON error, and there the venue's code must come through.
  fake_.spot().enqueue("DELETE", "/api/v3/openOrders", tk::Reply::with_status(500, "oops"));
  EXPECT_FALSE(tk::run(spot->unified_cancel_all_orders(all)));
  fake_.spot().enqueue("DELETE", "/api/v3/openOrders", tk::Reply::json(spot_error(-1121, "Invalid symbol."), 400));
  auto refused_all = tk::run(spot->unified_cancel_all_orders(all));
  ASSERT_FALSE(refused_all);
  ASSERT_TRUE(exchange_error_of(refused_all.error()));
  EXPECT_EQ(exchange_error_of(refused_all.error())->code, -1121);

  auto orders = tk::run(spot->unified_get_open_orders(ent::CurrencyPair("ATLAS", "USDT"), std::nullopt));
  ASSERT_TRUE(orders) << orders.error().display();
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0].exchange_order_id.value, "C02__385413065019117569043");
  EXPECT_EQ((*orders)[0].client_order_id.value, "");
  EXPECT_EQ((*orders)[0].order_type->kind, ent::OrderType::Kind::Market);
  EXPECT_EQ((*orders)[0].side, ent::OrderSide::Sell);
  EXPECT_EQ((*orders)[0].quantity, 1220);
  EXPECT_EQ(tk::query_value(only(fake_.spot(), "GET", "/api/v3/openOrders"), "symbol"), "ATLASUSDT");
  // Spot needs a pair for this listing, whereas the futures clients accept none and list every
  // order of their market.
  auto no_symbol = tk::run(spot->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_FALSE(no_symbol);
  EXPECT_EQ(no_symbol.error().display(),
            "An error occurred while calling the exchange's rest API: Symbol is required!");
  auto bad_limit =
      tk::run(spot->unified_get_open_orders(ent::CurrencyPair("ATLAS", "USDT"), ent::Params{{"limit", "0"}}));
  ASSERT_FALSE(bad_limit);
  // Still the one request of the successful listing: the call without a pair and the one with the
  // limit 0 were both refused before sending.
  EXPECT_EQ(fake_.spot().request_count("GET", "/api/v3/openOrders"), 1u);

  auto balances = tk::run(spot->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().display();
  ASSERT_EQ(balances->size(), 2u);
  EXPECT_EQ((*balances)[0].coin, "NBNTEST");
  // The wallet balance is the total. It exceeds the available balance by 33, the part that is held
  // and can't be used at the moment.
  EXPECT_EQ((*balances)[0].wallet_balance, 1111111);
  EXPECT_EQ((*balances)[0].available_balance, 1111078);

  auto book = tk::run(spot->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(only(fake_.spot(), "GET", "/api/v3/depth").query, "limit=20&symbol=BTCUSDT");
  EXPECT_EQ(book->update_id, 1112416u);
  EXPECT_EQ(book->bids[0].price, 15);
  EXPECT_EQ(book->bids[0].quantity, 49999);
  EXPECT_EQ(book->exchange, Exchange::MexcSpot);

  // Spot accounts have balances but no positions, so this is an error and not an empty list, which
  // would read as "no open positions".
  auto positions = tk::run(spot->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_FALSE(positions);
  EXPECT_EQ(positions.error().display(),
            "An error occurred while calling the exchange's rest API: Rest API does not support get open positions!");
  EXPECT_EQ(fake_.bad_signatures(), 0);
  EXPECT_EQ(fake_.key_on_public(), 0);
}

// Each code arrives as the reply to a cancellation, even those that speak of a position or a
// minimum volume. The kind thus follows from the code, whatever operation was under way. A
// timestamp outside the window counts as an authentication failure.
TEST_F(MexcClients, SpotRefusalsCarryTheVenueCodeAndMessage) {
  auto spot = build(Exchange::MexcSpot);
  ASSERT_TRUE(spot);
  struct Case {
    int code;
    std::string msg;
    Kind kind;
  };
  const Case cases[] = {{30004, "Insufficient position", Kind::InsufficientFunds},
                        {-2011, "Unknown order sent.", Kind::OrderNotFound},
                        {700003, "Timestamp for this request is outside of the recvWindow.", Kind::Authentication},
                        {30002, "The minimum transaction volume cannot be less than:5USDT", Kind::InvalidOrder},
                        {-1121, "Invalid symbol.", Kind::InvalidOrder}};
  for (const auto& c : cases) {
    fake_.spot().enqueue("DELETE", "/api/v3/order", tk::Reply::json(spot_error(c.code, c.msg), 400));
    auto r = tk::run(spot->unified_cancel_order(cancel(ent::ExchangeOrderId("4"))));
    ASSERT_FALSE(r);
    const auto* e = exchange_error_of(r.error());
    ASSERT_TRUE(e) << r.error().display();
    EXPECT_EQ(e->error_type.kind, c.kind) << c.code;
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->message, c.msg);
  }
  // The symbol list is public, so this client is built without trouble and fails at the first
  // signed call. Spot reports a bad signature as 700002 where the contract API uses 602; both
  // become the kind Authentication.
  auto wrong = construct(Exchange::MexcSpot, Environment::Mainnet, "not-the-secret");
  ASSERT_TRUE(wrong);
  auto r = tk::run((*wrong)->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_FALSE(r);
  ASSERT_TRUE(exchange_error_of(r.error()));
  EXPECT_EQ(exchange_error_of(r.error())->code, 700002);
  EXPECT_EQ(exchange_error_of(r.error())->error_type.kind, Kind::Authentication);
}

}  // namespace mexc_clients_test
