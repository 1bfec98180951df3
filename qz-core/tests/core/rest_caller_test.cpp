/*
 * Checks the adapter that puts one asynchronous client interface over connectors with differing
 * methods. Small fake connectors return fixed replies, the adapter turns those into unified
 * results with the venue's reply as JSON, and run() drives each call to its end on a private
 * io_context. The main rules under test are how failures are worded and wrapped, how absent
 * operations are refused, and when a reply counts as success. A reply that does not name the order
 * concerned becomes an error with an unknown outcome, since the venue may have acted all the same.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"

namespace asio = boost::asio;
namespace json = qz_core::utils::json;
using namespace qz_core::domain::exchanges;
using namespace qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;
using rest_caller::UnifiedRestClientError;

namespace {

// The connector's own reply type. Unified orders carry it in orig, and the adapter hands it on as
// JSON, so callers of the client do not see this type.
struct VenueReply {
  std::string order_id;
  int code = 0;
};

}  // namespace

// Tells the JSON code the field names of VenueReply. A specialization must be declared before its
// first use, so it stands ahead of the connectors, and it cannot be placed inside the unnamed
// namespace, which is why that is closed and opened again around it.
template <>
struct json::RecordInfo<VenueReply> {
  static constexpr std::string_view type_name = "VenueReply";
  // Maps order_id to the key "orderId". The order of this list does not decide the order of the
  // output: the tests expect "code" before "orderId".
  static constexpr auto fields = std::make_tuple(field("orderId", &VenueReply::order_id), field("code", &VenueReply::code));
};

namespace {

// A connector with a few operations and the rest reported as not implemented.
class FakeConnector {
 public:
  using Order = UnifiedOrder<VenueReply>;

  asio::awaitable<std::string> base_url() const { co_return "https://api.example"; }
  std::string client_id() const { return "fake"; }
  Exchange exchange() const { return Exchange::BybitLinear; }
  std::string debug() const { return "FakeConnector"; }

  // Echoes the client order id of the request, because the adapter accepts a placement only under
  // the id that was asked for. Without one in the request it answers "c".
  asio::awaitable<Expected<Order>> place_order(OrderRequest r) {
    Order o;
    o.exchange_order_id = ExchangeOrderId("1001");
    o.client_order_id = r.client_order_id.value_or(ClientOrderId("c"));
    o.exchange = Exchange::BybitLinear;
    o.orig = VenueReply{"1001", 0};
    co_return o;
  }
  // Fails with an ExchangeError boxed into the general Error type. The adapter test later takes
  // the same object out again and reads its code.
  asio::awaitable<Expected<Order>> cancel_order(CancelOrderRequest) {
    co_return std::unexpected(common::ExchangeError(common::ExchangeErrorType::Kind::OrderNotFound, "gone", 110001).boxed());
  }
  asio::awaitable<Expected<void>> cancel_all_orders(CancelAllOrdersRequest) { co_return Expected<void>{}; }
  asio::awaitable<Expected<std::vector<Order>>> get_open_orders(std::optional<CurrencyPair>, std::optional<Params>) {
    // One order has just a price and the other just a quantity, so the test can see that the value
    // left out reaches the caller as 0.0.
    Order a;
    a.exchange_order_id = ExchangeOrderId("1");
    a.price = 10.5;
    Order b;
    b.exchange_order_id = ExchangeOrderId("2");
    b.quantity = 3.0;
    co_return std::vector<Order>{a, b};
  }
  asio::awaitable<Expected<std::vector<UnifiedPosition>>> get_open_positions(std::optional<CurrencyPair>,
                                                                           std::optional<Params>) {
    co_return std::vector<UnifiedPosition>{};
  }
  asio::awaitable<Expected<std::vector<UnifiedBalance>>> get_account_balance(std::optional<std::vector<std::string>>,
                                                                           std::optional<Params>) {
    co_return std::vector<UnifiedBalance>{UnifiedBalance{Exchange::BybitLinear, "USDT", 10, 5, {}, {}, {}}};
  }
  asio::awaitable<Expected<SymbolInfoMap>> get_symbol_info(std::optional<CurrencyPair>, std::optional<Params>) {
    co_return SymbolInfoMap{};
  }
  // Refusals come in two kinds: unsupported() for what the venue does not offer and missing() for
  // what the connector has not implemented. The texts differ, and the tests check both.
  asio::awaitable<Expected<Order>> replace_order(ReplaceOrderRequest) { co_return unsupported("replace_order"); }
  asio::awaitable<Expected<UnifiedOrderBook>> get_order_book_snapshot(CurrencyPair, std::optional<Params>) {
    co_return unsupported("get_order_book_snapshot");
  }
  asio::awaitable<Expected<UnifiedFundingRate>> get_funding_rate(CurrencyPair) { co_return missing("get_funding_rate"); }
  asio::awaitable<Expected<std::vector<Order>>> place_batch_order(std::vector<OrderRequest> rs) {
    std::vector<Order> out;
    // Places the orders one after another. The call to value() would throw on a failed placement,
    // but place_order of this class has no failing path.
    for (auto& r : rs) out.push_back((co_await place_order(r)).value());
    co_return out;
  }
  asio::awaitable<Expected<std::vector<Order>>> cancel_batch_order(std::vector<CancelOrderRequest>) {
    co_return missing("cancel_batch_order");
  }
  asio::awaitable<Expected<std::vector<Order>>> replace_batch_order(std::vector<ReplaceOrderRequest>) {
    co_return missing("replace_batch_order");
  }
  asio::awaitable<Expected<std::vector<UnifiedSpotMarginInfo>>> get_spot_margin_info(std::vector<std::string>) {
    co_return missing("get_spot_margin_info");
  }

 private:
  // The operation name goes into the error text as given, so it has to match the method's name for
  // the expected messages to hold.
  std::unexpected<qz_core::utils::Error> missing(std::string_view op) const {
    return std::unexpected(traits::not_implemented(exchange(), op));
  }
  std::unexpected<qz_core::utils::Error> unsupported(std::string_view op) const {
    return std::unexpected(traits::not_supported(exchange(), op));
  }
};

template <class T>
T run(asio::awaitable<T> task) {
  // co_spawn only queues the coroutine; io.run() executes it on this thread and returns once no
  // work is left. By then the future is ready, and get() returns the result or rethrows what the
  // coroutine threw. Calling get() before run() would wait for ever.
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

}  // namespace

TEST(UnifiedRestClient, AdapterConvertsResultsAndWrapsFailures) {
  // Held through the interface type, so the calls below go the way a caller that does not know the
  // connector would go.
  std::shared_ptr<rest_caller::UnifiedRestClient> client =
      std::make_shared<rest_caller::UnifiedRestClientAdapter<FakeConnector>>(std::make_shared<FakeConnector>());
  EXPECT_EQ(client->exchange(), Exchange::BybitLinear);
  EXPECT_EQ(run(client->base_url()), "https://api.example");

  OrderRequest req;
  req.client_order_id = ClientOrderId("mine");
  auto placed = run(client->unified_create_order(req));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->exchange_order_id.to_string(), "1001");
  // The id travels from the request through the connector and back, which shows that the adapter
  // passes the request on.
  EXPECT_EQ(placed->client_order_id.to_string(), "mine");
  // By now orig is a JSON value and no longer a VenueReply.
  EXPECT_EQ(json::serialize(placed->orig), R"({"code":0,"orderId":"1001"})");

  EXPECT_TRUE(run(client->unified_cancel_all_orders(CancelAllOrdersRequest{CurrencyPair("BTC", "USDT"), {}})));

  auto open = run(client->unified_get_open_orders(std::nullopt, std::nullopt));
  // An ASSERT, as the lines below dereference the result and index its two orders.
  ASSERT_TRUE(open);
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].price, 10.5);
  EXPECT_EQ((*open)[0].quantity, 0.0);
  EXPECT_EQ((*open)[1].price, 0.0);
  EXPECT_EQ((*open)[1].quantity, 3.0);

  // The same request twice, which shows that the batch keeps one result for each request even when
  // the client order ids are equal.
  auto batch = run(client->unified_batch_create_order({req, req}));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 2u);

  auto margin = run(client->unified_get_spot_margin_info({"BTC"}));
  ASSERT_FALSE(margin);
  // A refusal by the connector itself is of kind Exchange, like a refusal by the venue, and so
  // carries the same prefix in its text.
  EXPECT_EQ(margin.error().kind(), UnifiedRestClientError::Kind::Exchange);
  EXPECT_EQ(margin.error().display(),
            "An error occurred while calling the exchange's rest API: BybitLinear has yet to implement "
            "get_spot_margin_info");
  EXPECT_EQ(run(client->unified_order_book_snapshot(CurrencyPair("BTC", "USDT"), std::nullopt)).error().display(),
            "An error occurred while calling the exchange's rest API: BybitLinear does not support "
            "get_order_book_snapshot");

  auto cancelled = run(client->unified_cancel_order(CancelOrderRequest{}));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(),
            "An error occurred while calling the exchange's rest API: Type: OrderNotFound Message: gone Code Some(110001)");
  // The ExchangeError stays reachable through the held error.
  ASSERT_NE(cancelled.error().exchange_error(), nullptr);
  // The typed error lets a caller decide by kind or code, here 110001, and not by searching the
  // display text.
  const auto* carried = cancelled.error().exchange_error()->payload_as<common::ExchangeError>();
  ASSERT_NE(carried, nullptr);
  EXPECT_EQ(carried->code, 110001);
}

namespace {

// A market client with two operations: everything else is found missing at compile time.
class PartialClient {
 public:
  // Operations the venue does not offer. One listed here is refused with "does not support"; one
  // that is neither listed nor implemented gets "has yet to implement".
  static constexpr std::array kUnsupported{rest_caller::Operation::ReplaceOrder};

  // A plain string, where FakeConnector returns an awaitable: the adapter takes either form, and
  // its own base_url is awaited in both cases.
  std::string base_url() const { return "api.partial.example"; }
  std::string client_id() const { return "partial"; }
  Exchange exchange() const { return Exchange::OkxLinear; }
  std::string debug() const { return "PartialClient"; }

  asio::awaitable<Expected<SymbolInfoMap>> get_symbol_info(std::optional<CurrencyPair>, std::optional<Params>) const {
    co_return SymbolInfoMap{{"BTC-USDT-SWAP", UnifiedSymbolInfo{}}};
  }
  // Names order 7 whatever was asked, so a test that wants success has to cancel order 7.
  asio::awaitable<Expected<UnifiedOrder<VenueReply>>> cancel_order(CancelOrderRequest) const {
    UnifiedOrder<VenueReply> o;
    o.exchange_order_id = ExchangeOrderId("7");
    o.orig = VenueReply{"7", 0};
    co_return o;
  }
};

}  // namespace

namespace qz_test_venue {
// A venue's own JSON form of its reply record in unified results.
struct Ack {
  std::string id;
};
// A free function in the namespace of Ack, where argument-dependent lookup can find it. Ack has no
// RecordInfo, so its JSON form comes from here: id 9 becomes the string "ack 9".
inline json::Value to_value(const Ack& a) { return json::Value("ack " + a.id); }

// An aggregate that the tests fill with braces, so the order of its data members counts:
// AckClient{"9", "c-1"} sets the order id first and the client order id second.
struct AckClient {
  std::string base_url() const { return "h"; }
  std::string client_id() const { return "ack"; }
  Exchange exchange() const { return Exchange::BinanceSpot; }
  std::string debug() const { return "AckClient"; }
  std::string id = "9";  // the order id the venue answers with
  std::string client;    // and the client order id
  // Ignores the request and answers with the two configured ids. That lets a test make the reply
  // agree or disagree with what was asked.
  asio::awaitable<Expected<UnifiedOrder<Ack>>> place_order(OrderRequest) const {
    UnifiedOrder<Ack> o;
    o.exchange_order_id = ExchangeOrderId(id);
    o.client_order_id = ClientOrderId(client);
    o.orig = Ack{id};
    co_return o;
  }
  asio::awaitable<Expected<UnifiedOrder<Ack>>> cancel_order(CancelOrderRequest) const {
    UnifiedOrder<Ack> o;
    o.exchange_order_id = ExchangeOrderId(id);
    o.client_order_id = ClientOrderId(client);
    o.orig = Ack{id};
    co_return o;
  }
};
// A venue whose cancellation reply carries the order's state.
struct StatedAck {
  std::string id;
  // A kind for the adapter to decide by, and the venue's wording, which ends up in error messages.
  CancelState state;
};
inline json::Value to_value(const StatedAck& a) { return json::Value("order " + a.id + " " + a.state.status); }
// The hook through which the adapter learns the order's state. Ack has no such function, and for
// it a cancellation reply that names the right order is enough.
inline CancelState cancel_state(const StatedAck& a) { return a.state; }

struct StatedClient {
  std::string base_url() const { return "h"; }
  std::string client_id() const { return "stated"; }
  Exchange exchange() const { return Exchange::BinanceSpot; }
  std::string debug() const { return "StatedClient"; }
  std::string id = "9";
  CancelState state;
  // Sets no client order id, so the tests with this client ask by exchange order id.
  asio::awaitable<Expected<UnifiedOrder<StatedAck>>> cancel_order(CancelOrderRequest) const {
    UnifiedOrder<StatedAck> o;
    o.exchange_order_id = ExchangeOrderId(id);
    o.orig = StatedAck{id, state};
    co_return o;
  }
};
}  // namespace qz_test_venue

TEST(UnifiedRestClient, AdapterRefusesWhatAClientLacks) {
  // adapt() takes the result of building a client, which may be a failure, and gives back the
  // wrapped client or that failure.
  auto client = rest_caller::adapt(Expected<PartialClient>(PartialClient{}));
  ASSERT_TRUE(client);
  // The first star opens the Expected and the second one the pointer to the client.
  auto& c = **client;
  EXPECT_EQ(run(c.base_url()), "api.partial.example");
  EXPECT_EQ(c.client_id(), "partial");
  EXPECT_EQ(run(c.unified_symbol_info(std::nullopt, std::nullopt))->count("BTC-USDT-SWAP"), 1u);
  // The id asked for is the one PartialClient answers with; a different id would make this an
  // unknown outcome.
  EXPECT_EQ(json::serialize(run(c.unified_cancel_order({std::nullopt, ExchangeOrderId("7"), std::nullopt}))->orig),
            R"({"code":0,"orderId":"7"})");

  const std::string prefix = "An error occurred while calling the exchange's rest API: ";
  // replace_order is listed in kUnsupported and the operations below are not, which explains the
  // change of wording. The texts use the connector's method names, such as place_order, and not
  // the names of the unified calls.
  EXPECT_EQ(run(c.unified_replace_order({})).error().display(), prefix + "OkxLinear does not support replace_order");
  EXPECT_EQ(run(c.unified_create_order({})).error().display(), prefix + "OkxLinear has yet to implement place_order");
  EXPECT_EQ(run(c.unified_cancel_all_orders({})).error().display(),
            prefix + "OkxLinear has yet to implement cancel_all_orders");
  EXPECT_EQ(run(c.unified_get_open_orders(std::nullopt, std::nullopt)).error().display(),
            prefix + "OkxLinear has yet to implement get_open_orders");
  EXPECT_EQ(run(c.unified_funding_rate(CurrencyPair("BTC", "USDT"))).error().display(),
            prefix + "OkxLinear has yet to implement get_funding_rate");
  EXPECT_EQ(run(c.unified_batch_cancel_order({})).error().display(),
            prefix + "OkxLinear has yet to implement cancel_batch_order");

  // A client that could not be built is passed through with its own text. The REST prefix is
  // absent, as no call was made.
  auto failed = rest_caller::adapt(Expected<PartialClient>(std::unexpected(qz_core::utils::Error("no host"))));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "no host");
}

TEST(UnifiedRestClient, AVenueMayWriteItsReplyRecordItself) {
  auto client = rest_caller::adapt(Expected<qz_test_venue::AckClient>(qz_test_venue::AckClient{}));
  auto placed = run((*client)->unified_create_order({}));
  ASSERT_TRUE(placed);
  // The inner quotes belong to the result: to_value returned a string, and it is serialized as
  // one.
  EXPECT_EQ(json::serialize(placed->orig), R"("ack 9")");
}

// A placement acknowledged without an id that names an order may have been placed all the same.
TEST(UnifiedRestClient, APlacementAnsweredWithoutAnOrderIdHasAnUnknownOutcome) {
  // Texts that name no order: empty, blank, zero, a negative number, and zero with spaces around
  // it.
  for (const char* id : {"", "  ", "0", "-1", " 0 "}) {
    SCOPED_TRACE(id);
    auto client = rest_caller::adapt(Expected<qz_test_venue::AckClient>(qz_test_venue::AckClient{id, {}}));
    auto placed = run((*client)->unified_create_order({}));
    ASSERT_FALSE(placed);
    // The flag tells a caller that this is not a plain failure: sending the order again could
    // place it twice, so open orders have to be looked at first.
    EXPECT_TRUE(placed.error().outcome_unknown());
    const auto* e = placed.error().exchange_error()->payload_as<qz_core::domain::exchanges::common::ExchangeError>();
    ASSERT_TRUE(e);
    // The venue's raw reply is part of the message, so whoever checks the order can see what was
    // answered.
    EXPECT_EQ(e->message, "unknown outcome of place_order: the venue answered without an order id: \"ack " +
                              std::string(id) + "\"; the order may have been placed: check open orders");
  }
  // Counterparts that must pass: an id may contain zeros, as "a-0" and "00x" do, so long as the
  // text as a whole is not zero. It reaches the caller unchanged.
  for (const char* id : {"9", "1852454420", "a-0", "00x"}) {
    auto client = rest_caller::adapt(Expected<qz_test_venue::AckClient>(qz_test_venue::AckClient{id, {}}));
    auto placed = run((*client)->unified_create_order({}));
    ASSERT_TRUE(placed) << id;
    EXPECT_EQ(placed->exchange_order_id.value, id);
  }
}

// A cancellation is done only on a reply naming the order asked for, by the kind of id the
// request used: another order, a blank id or 0 leave its fate unknown.
TEST(UnifiedRestClient, ACancellationAnsweredWithoutTheOrderAskedForHasAnUnknownOutcome) {
  struct Case {
    // Holds either an exchange order id or a client order id, and the kind decides which field of
    // the reply is compared.
    OrderId asked;
    const char* id;
    const char* client;
    bool done;
  };
  // Equality alone is not enough: asked for "0" and answered "0" still fails, because 0 names no
  // order. The texts are compared as they stand, so " 9" does not match "9". When asked by client
  // id, an empty exchange id is accepted, but "0" or a blank is not.
  const Case cases[] = {
      {ExchangeOrderId("9"), "9", "", true},
      {ExchangeOrderId("9"), "9", "other", true},
      {ClientOrderId("c-1"), "", "c-1", true},
      {ClientOrderId("c-1"), "9", "c-1", true},
      {ExchangeOrderId("9"), "10", "", false},
      {ExchangeOrderId("9"), "", "9", false},  // the id under the other kind names nothing
      {ExchangeOrderId("9"), " 9", "", false},
      {ExchangeOrderId("0"), "0", "", false},
      {ExchangeOrderId(""), "", "", false},
      {ClientOrderId("c-1"), "c-1", "", false},
      {ClientOrderId("c-1"), "9", "c-2", false},
      {ClientOrderId(" "), "9", " ", false},
      // The client id asked for beside an exchange id that names no order: no order named.
      {ClientOrderId("c-1"), "0", "c-1", false},
      {ClientOrderId("c-1"), " ", "c-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked.debug() + " answered " + c.id + " / " + c.client);
    auto client = rest_caller::adapt(Expected<qz_test_venue::AckClient>(qz_test_venue::AckClient{c.id, c.client}));
    auto cancelled = run((*client)->unified_cancel_order({std::nullopt, c.asked, std::nullopt}));
    // Has to come before the branch: below, the result is read as a value or as an error depending
    // on c.done.
    ASSERT_EQ(cancelled.has_value(), c.done);
    if (c.done) {
      EXPECT_EQ(cancelled->exchange_order_id.value, c.id);
      continue;
    }
    EXPECT_TRUE(cancelled.error().outcome_unknown());
    const auto* e =
        cancelled.error().exchange_error()->payload_as<qz_core::domain::exchanges::common::ExchangeError>();
    ASSERT_TRUE(e);
    // The message gives the id that was asked for and then the raw reply, so the two can be
    // compared.
    EXPECT_EQ(e->message, "unknown outcome of cancel_order: the venue answered without naming the order " +
                              c.asked.to_string() + ": \"ack " + c.id +
                              "\"; the order may have been cancelled: check open orders");
  }
}

// A placement asked under a client order id is done only under that id: another one, or "", is
// no word on the order asked for.
TEST(UnifiedRestClient, APlacementAnsweredUnderAnotherClientOrderIdHasAnUnknownOutcome) {
  struct Case {
    // Without a client order id in the request there is nothing to compare, so an empty one or one
    // made by the venue is accepted.
    std::optional<ClientOrderId> asked;
    const char* answered;
    bool done;
  };
  // The comparison is exact and respects case: "C-1" does not answer for "c-1".
  const Case cases[] = {
      {ClientOrderId("c-1"), "c-1", true},  {std::nullopt, "", true},           {std::nullopt, "venue-made", true},
      {ClientOrderId("c-1"), "c-2", false}, {ClientOrderId("c-1"), "", false}, {ClientOrderId("c-1"), "C-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.asked ? c.asked->value : "(none)") + " answered " + c.answered);
    // The exchange order id is a good one in all rows, so the client order id alone decides the
    // outcome.
    auto client = rest_caller::adapt(Expected<qz_test_venue::AckClient>(qz_test_venue::AckClient{"9", c.answered}));
    OrderRequest request;
    request.client_order_id = c.asked;
    auto placed = run((*client)->unified_create_order(request));
    ASSERT_EQ(placed.has_value(), c.done);
    if (c.done) continue;
    EXPECT_TRUE(placed.error().outcome_unknown());
    const auto* e = placed.error().exchange_error()->payload_as<qz_core::domain::exchanges::common::ExchangeError>();
    ASSERT_TRUE(e);
    // "c-1" can be written out here because each failing row asks for that id; a new failing row
    // with another id would need it taken from c.asked.
    EXPECT_EQ(e->message, "unknown outcome of place_order: the venue answered with the client order id \"" +
                              std::string(c.answered) + "\" for \"c-1\": \"ack 9\"; the order may have been placed: "
                              "check open orders");
  }
}

// Where the venue's cancellation reply carries the order's state, the cancellation is done only on
// the venue's cancelled state: filled is its refusal (OrderCompleted), any other state unknown.
TEST(UnifiedRestClient, ACancellationIsDoneOnlyOnTheOrdersCancelledState) {
  using K = CancelState::Kind;
  struct Case {
    CancelState state;
    const char* id;  // the order the reply names
    // No value means that the cancellation is expected to succeed.
    std::optional<common::ExchangeErrorType::Kind> failure;
    // A null pointer leaves the text unchecked, so that the row tests just the kind of error.
    const char* message;
  };
  // The name is checked before the state: a filled order 10 is no answer about order 9, so the
  // last row is an unknown outcome and not OrderCompleted. The messages hold the reply as JSON,
  // which escapes the quotes of the status once, and the C++ literal escapes them again.
  const Case cases[] = {
      {{K::Cancelled, "status \"CANCELED\""}, "9", std::nullopt, ""},
      {{K::Filled, "status \"FILLED\""},
       "9",
       common::ExchangeErrorType::Kind::OrderCompleted,
       "cancel_order: the order 9 was not cancelled: the venue answered it with status \"FILLED\": "
       "\"order 9 status \\\"FILLED\\\"\""},
      {{K::Other, "status \"NEW\""},
       "9",
       common::ExchangeErrorType::Kind::UnknownOutcome,
       "unknown outcome of cancel_order: the venue answered the order 9 with status \"NEW\", not as cancelled: "
       "\"order 9 status \\\"NEW\\\"\"; the order may have been cancelled: check open orders"},
      // Another order's state says nothing of this one.
      {{K::Filled, "status \"FILLED\""}, "10", common::ExchangeErrorType::Kind::UnknownOutcome, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.status + " of " + c.id);
    auto client =
        rest_caller::adapt(Expected<qz_test_venue::StatedClient>(qz_test_venue::StatedClient{c.id, c.state}));
    // Asks for order 9 in all rows; the id in the row is what the venue answers with.
    auto cancelled = run((*client)->unified_cancel_order({std::nullopt, ExchangeOrderId("9"), std::nullopt}));
    ASSERT_EQ(cancelled.has_value(), !c.failure);
    if (!c.failure) continue;
    const auto* e =
        cancelled.error().exchange_error()->payload_as<qz_core::domain::exchanges::common::ExchangeError>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_type.kind, *c.failure);
    if (c.message) { EXPECT_EQ(e->message, c.message); }
  }
}

TEST(UnifiedRestClientError, TextForms) {
  // Display gives a sentence for people, while debug names the kind and shows the error held
  // inside.
  auto serde = UnifiedRestClientError::serde(json::Error{"expected value"});
  EXPECT_EQ(serde.kind(), UnifiedRestClientError::Kind::SerDe);
  EXPECT_EQ(serde.display(), "An error occurred while parsing the response from the exchange's rest API: expected value");
  EXPECT_EQ(serde.debug(), R"(SerDe(Error("expected value")))");
  auto ex = UnifiedRestClientError::exchange(qz_core::utils::Error("boom"));
  EXPECT_EQ(ex.debug(), "Exchange(boom)");
  // The cause appears twice because chain() appends the held error to a display text that already
  // ends with it.
  EXPECT_EQ(ex.boxed().chain(), "An error occurred while calling the exchange's rest API: boom: boom");
}
