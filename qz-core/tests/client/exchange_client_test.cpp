// The REST client against the loopback fake venue.
#include <variant>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qz-core/src/client/rest/exchange_client.hpp"
#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/testkit/testkit.hpp"

namespace client_exchange_client_test {

using namespace qz_core::client;
using namespace qz_core::testkit;
using qz_core::client::rest::common::HTTPMethod;
using qz_core::client::rest::exchange_client::ClientOptions;
using qz_core::client::rest::exchange_client::ExchangeClient;
using qz_core::client::rest::exchange_client::RestResult;
using qz_core::domain::exchanges::common::ExchangeErrorType;
using qz_core::domain::exchanges::entities::Exchange;
using Kind = ExchangeErrorType::Kind;
using Level = qz_core::utils::log::Level;
namespace json = qz_core::utils::json;
using namespace std::chrono_literals;

constexpr const char* kVenue = "api.bybit.com";
constexpr const char* kLoopTarget = "qz_core::client::rest::exchange_client";

// A signer in the shape of the venue signers: signs the exact query and body text sent.
class RecordingSigner : public rest::headers::HeadersBuilder {
 public:
  mutable std::vector<std::string> signed_texts;
  std::string bad_value;  // when set, put into a header (to show it is refused)
  void add_headers(rest::headers::HeaderMap& h, const rest::headers::SignInput& in) const override {
    std::string text = std::string(in.query) + std::string(in.body);
    signed_texts.push_back(text);
    h.append("X-Sign", "sig(" + std::to_string(std::hash<std::string>{}(text)) + ")");
    h.append("X-Api-Key", "key-123");
    if (in.extra_headers)
      if (auto it = in.extra_headers->find("Referer"); it != in.extra_headers->end()) h.append("Referer", it->second.as_string());
    if (!bad_value.empty()) h.append("X-Bad", bad_value);
  }
  std::string debug() const override { return "RecordingSigner"; }
};

struct Fixture : ::testing::Test {
  FakeServer server;
  std::unique_ptr<TrustTestCa> trust;
  std::shared_ptr<RecordingSigner> signer = std::make_shared<RecordingSigner>();

  void SetUp() override {
    server.route("GET", "/v5/position/list", Reply::json(venue_file("bybit_get_positions.json")));
    server.route("POST", "/v5/order/create", Reply::json(R"({"retCode":0,"result":{"orderId":"1"}})"));
    server.start();
    trust = std::make_unique<TrustTestCa>(std::map<std::string, std::string>{{kVenue, server.base_url()}});
  }

  std::unique_ptr<ExchangeClient> client(ClientOptions o = {}) {
    return std::make_unique<ExchangeClient>(
        error_handler::ExchangeErrorHandler("acct-1", Exchange::BybitLinear, nullptr), signer, o);
  }
  static http::uri::Uri uri(std::string path, std::vector<std::pair<std::string, std::string>> kv = {}) {
    auto b = uri_builder::UriBuilder::from_path(path);
    for (auto& [k, v] : kv) b.add_kv(k, v);
    return *std::move(b).build_uri(kVenue, true);
  }
  // Where the calls of these tests go: the fake, through the endpoint override.
  std::string overridden() const { return " (host " + server.authority() + ", from MARANTHEX_ENDPOINTS)"; }
  RestResult get(const ExchangeClient& c, std::string path = "/v5/position/list") {
    return run(c.get(uri(path, {{"category", "linear"}}), std::nullopt, "Get positions", "get_positions"));
  }
  RestResult post(const ExchangeClient& c, std::string path = "/v5/order/create") {
    json::Value body = json::Value::object();
    body["symbol"] = "BTCUSDT";
    body["qty"] = "0.01";
    return run(c.post(uri(path), body, "Place order for BTCUSDT", "place_order",
                      rest::headers::ExtraHeaders{{"Referer", json::Value("bot-1")}}));
  }
  // The records of the attempts are at DEBUG: a capture sees them once this is called after it
  // was made.
  static void show_retries() { qz_core::utils::log::set_target_level(kLoopTarget, Level::Debug); }
  std::vector<std::string> retry_records(const LogCapture& logs) {
    std::vector<std::string> out;
    for (auto& m : logs.messages(kLoopTarget, Level::Debug))
      if (m.ends_with("retries remaining")) out.push_back(m);
    return out;
  }
};

TEST_F(Fixture, GetSucceedsThroughTheEndpointOverride) {
  auto c = client();
  LogCapture logs;
  auto r = get(*c);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->content, venue_file("bybit_get_positions.json"));
  EXPECT_EQ(r->header.get("Content-Type"), "application/json");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v5/position/list?category=linear");
  EXPECT_EQ(reqs[0].header("connection"), "keep-alive");
  EXPECT_EQ(reqs[0].header("host"), server.authority());
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(signer->signed_texts, std::vector<std::string>{"category=linear"});
  EXPECT_EQ(logs.starting_with("REQUEST: [get_positions] on acct-1, with body: , uri: /v5/position/list, request_id: ").size(), 1u);
  EXPECT_EQ(logs.starting_with("RESPONSE: [get_positions] on acct-1, status: 200, content: ").size(), 1u);
}

TEST_F(Fixture, PostSendsAndSignsTheExactBodyAndReusesTheConnection) {
  auto c = client();
  ASSERT_TRUE(post(*c));
  ASSERT_TRUE(post(*c));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"symbol":"BTCUSDT","qty":"0.01"})");
  EXPECT_EQ(signer->signed_texts[0], reqs[0].body);
  EXPECT_EQ(reqs[0].header("referer"), "bot-1");
  EXPECT_EQ(reqs[1].connection, reqs[0].connection);  // pooled keep-alive connection
}

TEST_F(Fixture, PostWithoutPayloadSendsAnEmptyBody) {
  auto c = client();
  ASSERT_TRUE(run(c->post(uri("/v5/order/create"), std::nullopt, "", "place_order")));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[0].header("content-length"), "0");
}

TEST_F(Fixture, EveryMethodGoesThroughTheOneSendRoutine) {
  for (const char* m : {"PUT", "DELETE", "PATCH"}) server.route(m, "/v1/order", Reply::json("{}"));
  auto c = client();
  std::map<std::string, std::string> payload{{"b", "2"}, {"a", "1"}};  // ordered map: key order
  ASSERT_TRUE(run(c->call(HTTPMethod::PUT, uri("/v1/order"), std::optional(payload), "", "replace_order")));
  ASSERT_TRUE(run(c->delete_(uri("/v1/order", {{"id", "7"}}), std::nullopt, "", "cancel_order")));
  ASSERT_TRUE(run(c->patch(uri("/v1/order"), json::Value::object(), "", "replace_order")));
  ASSERT_TRUE(run(c->get(uri("/v5/position/list"), json::Value("only for the signer"), "", "get_positions")));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].body, R"({"a":"1","b":"2"})");
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].query, "id=7");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[2].method, "PATCH");
  EXPECT_EQ(reqs[2].body, "{}");
  EXPECT_EQ(reqs[3].body, "");  // a GET payload reaches only the signer
  EXPECT_EQ(signer->signed_texts, (std::vector<std::string>{R"({"a":"1","b":"2"})", "id=7", "{}", ""}));
}

TEST_F(Fixture, QueryValueWithAmpersandAndEqualsArrivesAsOneValue) {
  auto c = client();
  ASSERT_TRUE(run(c->get(uri("/v5/position/list", {{"symbol", "BTC&category=spot"}}), std::nullopt, "", "get_positions")));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "symbol=BTC%26category%3Dspot");
  EXPECT_EQ(signer->signed_texts[0], reqs[0].query);
}

TEST_F(Fixture, FourTransportFailuresThenSuccess) {
  auto c = client();
  server.drop_connections(4);
  LogCapture logs;
  show_retries();
  auto r = get(*c);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(retry_records(logs), (std::vector<std::string>{
                                      "REQUEST: [get_positions] 4 retries remaining",
                                      "REQUEST: [get_positions] 3 retries remaining",
                                      "REQUEST: [get_positions] 2 retries remaining",
                                      "REQUEST: [get_positions] 1 retries remaining",
                                  }));
  EXPECT_EQ(logs.starting_with("REQUEST: [get_positions] Failed to send request: ").size(), 4u);
  // One request record per attempt, all with the same request id and start time.
  auto records = logs.starting_with("REQUEST: [get_positions] on acct-1");
  ASSERT_EQ(records.size(), 5u);
  for (auto& rec : records) EXPECT_EQ(rec, records[0]);
  EXPECT_EQ(signer->signed_texts.size(), 5u);  // signed afresh for every attempt
}

TEST_F(Fixture, FiveTransportFailuresEndInSend) {
  auto c = client();
  server.drop_connections(5);
  LogCapture logs;
  show_retries();
  auto r = get(*c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_type, Kind::Send);
  EXPECT_EQ(r.error().code, std::nullopt);
  EXPECT_TRUE(r.error().message.starts_with("Unable to send GET request, request_id: ")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(overridden())) << r.error().message;
  EXPECT_EQ(retry_records(logs).size(), 4u);
  EXPECT_TRUE(logs.starting_with("RESPONSE:").empty());
}

TEST_F(Fixture, GetTimesOutAtTheInjectedDeadline) {
  server.route("GET", "/slow", [](const RecordedRequest&) {
    Reply r = Reply::json("{}");
    r.delay = 3s;
    return r;
  });
  auto c = client({.timeout = 200ms});
  LogCapture logs;
  auto r = get(*c, "/slow");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_type, Kind::Timeout);
  EXPECT_EQ(r.error().message, "Request timed out in 200ms" + overridden());
  EXPECT_TRUE(logs.starting_with("RESPONSE:").empty());
}

TEST_F(Fixture, StalledBodyEndsAtTheDeadline) {
  server.route("GET", "/stall", Reply::with_fault(Fault::StallBody));
  auto c = client({.timeout = 300ms});
  auto r = get(*c, "/stall");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_type, Kind::Timeout);
  EXPECT_EQ(r.error().message, "Request timed out in 300ms" + overridden());
  EXPECT_EQ(server.request_count("GET", "/stall"), 1u);
}

TEST_F(Fixture, HugeBodyIsAnError) {
  server.route("GET", "/huge", Reply::with_fault(Fault::HugeBody));
  auto c = client();
  auto r = get(*c, "/huge");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_type, Kind::ParsingError);
  EXPECT_TRUE(r.error().message.starts_with("Unable to convert response body to bytes, request_id: "));
  EXPECT_NE(r.error().message.find("exceeds the limit of 16777216 bytes"), std::string::npos);
  EXPECT_EQ(server.request_count("GET", "/huge"), 1u);  // a failed body is not retried
}

// A request that can change an order whose bytes went out and whose reply was never read may
// have been carried out: it is sent once and fails with kind UnknownOutcome, saying so.
TEST_F(Fixture, OrderRequestsSentWithoutAReadReplyHaveAnUnknownOutcome) {
  auto slow = [](const RecordedRequest&) {
    Reply r = Reply::json("{}");
    r.delay = 3s;
    return r;
  };
  struct Case {
    HTTPMethod method;
    std::string verb;
    std::string operation;
    std::variant<Fault, Handler> answer;
    std::string cause;  // a part of the message naming what happened
    std::string effect;
  };
  const std::vector<Case> cases{
      {HTTPMethod::POST, "POST", "place_order", slow, "(request timed out in 300ms)",
       "; the order may have been placed: check open orders"},
      {HTTPMethod::POST, "POST", "place_order", Fault::CloseAfterRequest, "no reply came: ",
       "; the order may have been placed: check open orders"},
      {HTTPMethod::POST, "POST", "place_batch_order", Fault::StallBody, "(request timed out in 300ms)",
       "; the order may have been placed: check open orders"},
      {HTTPMethod::DELETE, "DELETE", "cancel_order", Fault::CloseAfterRequest, "no reply came: ",
       "; the order may have been cancelled: check open orders"},
      {HTTPMethod::DELETE, "DELETE", "cancel_all_orders", Fault::CloseAfterRequest, "no reply came: ",
       "; the orders may have been cancelled: check open orders"},
      {HTTPMethod::PUT, "PUT", "replace_order", slow, "(request timed out in 300ms)",
       "; the order may have been changed: check open orders"},
      {HTTPMethod::PATCH, "PATCH", "amend_order", Fault::CloseAfterRequest, "no reply came: ",
       "; the order may have been changed: check open orders"},
      {HTTPMethod::POST, "POST", "set_leverage", Fault::CloseAfterRequest, "no reply came: ",
       "; the request may have taken effect: check the account"},
  };
  auto c = client({.timeout = 300ms});
  for (const auto& k : cases) {
    SCOPED_TRACE(k.verb + " " + k.operation + " " + k.cause);
    server.clear_requests();
    if (const auto* f = std::get_if<Fault>(&k.answer)) server.enqueue(k.verb, "/v1/order", Reply::with_fault(*f));
    else server.route(k.verb, "/v1/order", std::get<Handler>(k.answer));
    LogCapture logs;
    show_retries();
    auto r = run(c->request(k.method, uri("/v1/order"), json::Value::object(), "", k.operation));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error_type, Kind::UnknownOutcome);
    EXPECT_TRUE(r.error().outcome_unknown());
    const auto& m = r.error().message;
    EXPECT_TRUE(m.starts_with("unknown outcome of " + k.verb + " request, request_id: ")) << m;
    EXPECT_NE(m.find(": the request was sent and its reply not read ("), std::string::npos) << m;
    EXPECT_NE(m.find(k.cause), std::string::npos) << m;
    EXPECT_TRUE(m.ends_with(k.effect + overridden())) << m;
    EXPECT_TRUE(r.error().display().starts_with("Type: UnknownOutcome Message: unknown outcome of ")) << r.error().display();
    EXPECT_EQ(server.request_count(k.verb, "/v1/order"), 1u);  // never sent again
    EXPECT_TRUE(retry_records(logs).empty());
    // The raised error says it all; its record is a detail, at DEBUG.
    EXPECT_TRUE(logs.messages(kLoopTarget, Level::Error).empty());
    EXPECT_EQ(logs.starting_with("REQUEST: [" + k.operation + "] unknown outcome"),
              std::vector<std::string>{"REQUEST: [" + k.operation + "] " + m});
  }
}

// A request that changes no order whatever its method (a stream's ticket: a listen key's POST)
// ends once its caller stops waiting for it (here: the loser of a race with the request's arrival
// at the venue), as a GET does; one that may change an order runs on to its deadline, its outcome
// then told to whoever takes it over.
TEST_F(Fixture, ATicketsPostEndsWithItsCallerAnOrdersRunsOn) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  using Effect = rest::exchange_client::Effect;
  server.route("POST", "/v1/listenKey", [](const RecordedRequest&) {
    Reply r = Reply::json(R"({"listenKey":"k"})");
    r.delay = 1h;  // never before the deadline
    return r;
  });
  auto c = client({.timeout = 2s});
  for (Effect effect : {Effect::NoOrderChange, Effect::ByMethod}) {
    SCOPED_TRACE(effect == Effect::ByMethod ? "by its method" : "no order change");
    server.clear_requests();
    auto outcome = std::make_shared<std::optional<RestResult>>();  // once the request ends of itself
    auto posting = [&c, outcome, effect]() -> asio::awaitable<void> {
      *outcome = co_await c->post(uri("/v1/listenKey"), std::nullopt, "Start user data stream", "login",
                                  std::nullopt, effect);
    };
    auto arrived = [this]() -> asio::awaitable<void> {
      while (server.request_count("POST", "/v1/listenKey") == 0) {
        asio::steady_timer tick(co_await asio::this_coro::executor, 5ms);
        co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
      }
    };
    auto racing = [&]() -> asio::awaitable<bool> {
      auto raced = co_await (posting() || arrived());
      co_return raced.index() == 1;
    };
    EXPECT_TRUE(run(racing()));  // the request's arrival came first
    const bool ran_on = outcome->has_value() && !**outcome &&
                        (**outcome).error().message.find("timed out in 2s") != std::string::npos;
    EXPECT_EQ(ran_on, effect == Effect::ByMethod);
  }
}

TEST_F(Fixture, GetWhoseConnectionDropsAfterTheRequestIsRetried) {
  server.enqueue("GET", "/v5/position/list", Reply::with_fault(Fault::CloseAfterRequest));
  auto c = client();
  ASSERT_TRUE(get(*c));
  EXPECT_EQ(server.request_count("GET", "/v5/position/list"), 2u);
}

TEST_F(Fixture, PostRefusedAtConnectIsRetried) {
  server.drop_connections(1);  // closed before TLS: nothing of the request left the client
  auto c = client();
  LogCapture logs;
  show_retries();
  auto r = post(*c);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(server.request_count("POST", "/v5/order/create"), 1u);
  EXPECT_EQ(retry_records(logs), std::vector<std::string>{"REQUEST: [place_order] 4 retries remaining"});
}

TEST_F(Fixture, PostToAClosedPortIsRetriedThenSend) {
  std::uint16_t port;
  {
    FakeServer gone;
    gone.start();
    port = gone.port();
  }
  TrustTestCa to_gone({{kVenue, "https://127.0.0.1:" + std::to_string(port)}});
  auto c = client();
  LogCapture logs;
  show_retries();
  auto r = post(*c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_type, Kind::Send);
  EXPECT_EQ(retry_records(logs).size(), 4u);
  // The failure and each retry's record name the port tried and the setting that chose it.
  const std::string note = " (host 127.0.0.1:" + std::to_string(port) + ", from MARANTHEX_ENDPOINTS)";
  EXPECT_TRUE(r.error().message.ends_with(": could not connect: Connection refused" + note)) << r.error().message;
  for (const auto& m : logs.messages(kLoopTarget, Level::Debug)) {
    if (m.starts_with("REQUEST: [place_order] Failed to send request: ")) {
      EXPECT_TRUE(m.ends_with(note)) << m;
    }
  }
}

TEST_F(Fixture, AFailureAtAHostNotOverriddenNamesTheHostAlone) {
  std::uint16_t port;
  {
    FakeServer gone;
    gone.start();
    port = gone.port();
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  auto c = client();
  auto r = run(c->get(*uri_builder::UriBuilder::from_path("/v5/position/list").build_uri(host, false), std::nullopt,
                      "Get positions", "get_positions"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.ends_with(" (host " + host + ")")) << r.error().message;
}

TEST_F(Fixture, IdleConnectionClosedByTheServerIsNotReused) {
  auto c = client();
  server.enqueue("POST", "/v5/order/create", Reply::json("{}"));
  ASSERT_TRUE(post(*c));
  EXPECT_EQ(c->http_client().idle_connections(), 1u);
  server.stop();  // closes the idle connection from the server side
  server.start(server.port());
  std::this_thread::sleep_for(50ms);  // let the close reach the client's socket
  auto r = post(*c);
  ASSERT_TRUE(r) << r.error().display();
  // One request per run of the server: the closed connection was dropped, not written to.
  EXPECT_EQ(server.request_count("POST", "/v5/order/create"), 2u);
  EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST_F(Fixture, HeaderValueWithLineBreakIsRefusedBeforeSending) {
  signer->bad_value = "x\r\nInjected: 1";
  auto c = client();
  LogCapture logs;
  auto r = get(*c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_type, Kind::Unknown);
  EXPECT_TRUE(r.error().message.starts_with("Error during creation of http GET request ")) << r.error().message;
  EXPECT_NE(r.error().message.find(": InvalidHeaderValue { name: \"x-bad\" }"), std::string::npos);
  EXPECT_EQ(r.error().message.find("Injected"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(logs.starting_with("REQUEST:").empty());
  EXPECT_EQ(signer->signed_texts.size(), 1u);  // not retried
}

TEST_F(Fixture, ErrorStatusesGoThroughTheRules) {
  server.route("GET", "/limited", Reply::with_status(429, R"({"retCode":10006})"));
  server.route("GET", "/bad", Reply::with_status(400, "oops"));
  auto c = client();
  LogCapture logs;
  qz_core::utils::log::set_target_level("qz_core::domain::exchanges::common", Level::Debug);
  auto r = get(*c, "/limited");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_type, ExchangeErrorType::rate_limit());
  EXPECT_EQ(server.request_count("GET", "/limited"), 1u);  // an error status is never retried
  // The response record comes first, then the error record, at DEBUG: the returned error is the
  // failure's account, nothing above INFO says it again.
  EXPECT_TRUE(logs.messages("qz_core::domain::exchanges::common", Level::Error).empty());
  EXPECT_TRUE(logs.messages("qz_core::domain::exchanges::common", Level::Warn).empty());
  auto msgs = logs.messages("qz_core::domain::exchanges::common");
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_TRUE(msgs[msgs.size() - 2].starts_with("RESPONSE: [get_positions] on acct-1, status: 429"));
  EXPECT_TRUE(msgs.back().starts_with("log_msg=\"Request_id: "));
  auto bad = get(*c, "/bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().error_type, Kind::Unknown);
  EXPECT_EQ(bad.error().message, "Unexpected HTTP status 400 with body: oops");
}

// A venue (or a gateway before it) that echoes the request: its target and headers, in the body
// and a header of a success and of a refusal. The reply is read as the venue sent it; the texts
// made of it (its debug and log forms, the call's error, every log line) write the request's
// credentials (the signer's key and signature headers, a signature in the query) "***", the rest
// as sent.
TEST_F(Fixture, AReplyEchoingTheRequestIsReadAsSentAndToldWithoutItsCredentials) {
  const auto echo = [](std::uint16_t status) {
    return [status](const RecordedRequest& r) {
      std::string text = r.target;
      for (const auto& [name, value] : r.headers) text += "\n" + name + ": " + value;
      Reply reply = Reply::json(text, status);
      reply.headers.emplace_back("x-echo", r.header("x-api-key"));
      return reply;
    };
  };
  server.route("GET", "/echo", echo(200));
  server.route("GET", "/refused", echo(400));
  auto c = client();
  LogCapture logs;
  const auto call = [&](std::string path) {
    return run(
        c->get(uri(path, {{"symbol", "BTCUSDT"}, {"signature", "0123abcd"}}), std::nullopt, "", "get_positions"));
  };
  auto echoed = call("/echo");
  ASSERT_TRUE(echoed) << echoed.error().display();
  const std::string sent_sign = server.requests("GET", "/echo")[0].header("x-sign");
  ASSERT_FALSE(sent_sign.empty());
  EXPECT_EQ(echoed->content.substr(0, echoed->content.find('\n')), "/echo?symbol=BTCUSDT&signature=0123abcd");
  EXPECT_NE(echoed->content.find("x-api-key: key-123\n"), std::string::npos) << echoed->content;
  EXPECT_NE(echoed->content.find("x-sign: " + sent_sign + "\n"), std::string::npos) << echoed->content;
  EXPECT_EQ(echoed->header.get("x-echo"), "key-123");
  EXPECT_NE(echoed->debug().find("/echo?symbol=BTCUSDT&signature=***\nx-sign: ***\nx-api-key: ***"), std::string::npos)
      << echoed->debug();
  auto refused = call("/refused");
  ASSERT_FALSE(refused);
  const std::string texts = echoed->debug() + echoed->log_text() + echoed->excerpt() + refused.error().display() +
                            logs.all_text();
  for (const std::string& credential : {std::string("key-123"), sent_sign, std::string("0123abcd")})
    EXPECT_EQ(texts.find(credential), std::string::npos) << credential << " in " << texts;
  EXPECT_NE(refused.error().display().find("/refused?symbol=BTCUSDT&signature=***"), std::string::npos)
      << refused.error().display();
}

TEST_F(Fixture, BodyThatIsNotUtf8) {
  server.route("GET", "/bin", Reply::json(std::string("f\xff")));
  server.route("GET", "/cut", Reply::json(std::string("a\xe2\x82")));
  auto c = client();
  auto r = get(*c, "/bin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_type, Kind::ParsingError);
  EXPECT_TRUE(r.error().message.starts_with("Unable to convert response content from utf8: b\"f\\xff\", request_id: "));
  EXPECT_TRUE(r.error().message.ends_with(": Utf8Error { valid_up_to: 1, error_len: Some(1) }"));
  auto cut = get(*c, "/cut");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.ends_with(": Utf8Error { valid_up_to: 1, error_len: None }"));
}

TEST_F(Fixture, PlainHttpIsRefused) {
  FakeServer plain(FakeServer::Options{.tls = false});
  plain.route("GET", "/v5/position/list", Reply::json("{}"));
  plain.start();
  TrustTestCa to_plain({{kVenue, plain.base_url()}});
  auto c = client();
  auto r = get(*c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_type, Kind::Send);
  EXPECT_NE(r.error().message.find("scheme is not https"), std::string::npos);
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(Fixture, ForeignCertificateIsRejected) {
  auto other = TestCa::make();
  FakeServer impostor(FakeServer::Options{.tls = true, .ca = other.get()});
  impostor.route("GET", "/v5/position/list", Reply::json("{}"));
  impostor.start();
  TrustTestCa to_impostor({{kVenue, impostor.base_url()}});
  auto c = client();
  LogCapture logs;
  show_retries();
  auto r = get(*c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_type, Kind::Send);
  EXPECT_NE(r.error().message.find(": the TLS handshake failed: "), std::string::npos);
  EXPECT_TRUE(impostor.requests().empty());
  // A refused certificate is not tried again: another attempt meets the same certificate.
  EXPECT_NE(r.error().message.find("certificate verify failed"), std::string::npos) << r.error().message;
  EXPECT_EQ(impostor.connections_accepted(), 1u);
  EXPECT_TRUE(retry_records(logs).empty());
}

// A GET of `host` (on the fake's port) from a server whose certificate `ca` made for `san`,
// by a client that trusts `ca`.
http::client::SendResult get_from(const std::string& san, const std::string& host) {
  auto ca = TestCa::make(san);
  FakeServer srv(FakeServer::Options{.tls = true, .ca = ca.get()});
  srv.route("GET", "/x", Reply::json("{}"));
  srv.start();
  http::client::HttpClient client(http::client::Options{.ca_file = ca->ca_file()});
  auto r = run(client.get("https://" + host + ":" + std::to_string(srv.port()) + "/x", 2s));
  if (!r) {
    EXPECT_TRUE(srv.requests().empty());  // refused before any request
  }
  return r;
}

TEST(HttpClient, VerifiesTheHostName) {
  // A certificate from a trusted CA, but for another name: refused before any request. A
  // certificate without alternative names is refused too: its subject's common name
  // ("localhost") is never taken for the host name.
  for (const auto& [san, host] : {std::pair{"DNS:other.example", "127.0.0.1"}, std::pair{"", "localhost"}}) {
    auto r = get_from(san, host);
    ASSERT_FALSE(r) << san;
    EXPECT_EQ(r.error().stage, http::client::TransportError::Stage::Tls);
    EXPECT_FALSE(r.error().retryable);
  }
  // A certificate for the address is accepted, and "localhost" by name (SNI).
  const std::string good = "DNS:localhost,IP:127.0.0.1,IP:::1";
  auto fine = get_from(good, "127.0.0.1");
  ASSERT_TRUE(fine) << fine.error().display();
  auto by_name = get_from(good, "localhost");
  ASSERT_TRUE(by_name) << by_name.error().display();
}

TEST_F(Fixture, UnreadableTrustStoreIsAnErrorNotAnAbort) {
  ScopedEnv bad("SSL_CERT_FILE", "/nonexistent/ca.pem");
  auto c = client();
  LogCapture logs;
  show_retries();
  EXPECT_TRUE(c->http_client().setup_error().has_value());
  auto r = get(*c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_type, Kind::Send);
  EXPECT_NE(r.error().message.find("/nonexistent/ca.pem"), std::string::npos);
  EXPECT_TRUE(retry_records(logs).empty());  // another attempt can not help
}

TEST_F(Fixture, DebugFormShowsNoSecret) {
  auto c = client();
  EXPECT_EQ(c->debug(),
            "ExchangeClient { client: Client, error_handler: ExchangeErrorHandler, headers_builder: RecordingSigner }");
}

TEST(HttpClient, ServesPlainHttpForLocalServices) {
  FakeServer plain(FakeServer::Options{.tls = false});
  plain.route("GET", "/candles", Reply::json("[1,2]"));
  plain.start();
  http::client::HttpClient client;
  auto r = run(client.get(plain.base_url() + "/candles?topic=x", 2s));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "[1,2]");
  EXPECT_EQ(plain.requests().at(0).query, "topic=x");
}

}  // namespace client_exchange_client_test
