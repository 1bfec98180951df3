// The stream kit a venue's message builder is made of: the shared frame helpers, JSON-RPC
// replies matched by id, the builder base with its default verdict, and the endpoint asked of a
// REST call before every connection (a listen key, a token handshake whose URL carries '[' and
// ']' in its query).
#include <gtest/gtest.h>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/client/ws/endpoint_source.hpp"
#include "qz-core/src/client/ws/frames.hpp"
#include "qz-core/src/client/ws/stream_builder.hpp"
#include "qz-core/tests/client/ws_support.hpp"

namespace {

using namespace ws_test;
namespace frames = qz_core::client::ws::frames;
namespace endpoint_source = qz_core::client::ws::endpoint_source;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::stream_builder::StreamBuilder;
using qz_core::domain::exchanges::entities::Exchange;
using qz_core::testkit::LogCapture;

TEST(WsFrames, ReadTextFramesAsObjectsAndTheirMembers) {
  auto v = frames::json_object(Frame::text(R"({"op":"auth","success":true,"n":1})"));
  ASSERT_TRUE(v);
  EXPECT_EQ(frames::text_member(*v, "op"), "auth");
  EXPECT_EQ(frames::text_member(*v, "n"), "");
  EXPECT_EQ(frames::flag_member(*v, "success"), true);
  EXPECT_EQ(frames::flag_member(*v, "op"), std::nullopt);
  EXPECT_FALSE(frames::json_object(Frame::text("pong")));
  EXPECT_FALSE(frames::json_object(Frame::text("[1,2]")));
  EXPECT_FALSE(frames::json_object(Frame::binary(R"({"op":"auth"})")));
}

TEST(WsFrames, JsonRpcRepliesAreMatchedByTheirRequestsId) {
  const SubscriptionMessage trades{"trades", {"BTC", "USD"}, {{"depth", "1"}}};
  const auto id = frames::request_id(trades, true);
  EXPECT_EQ(frames::request_id(trades, true), id);  // the same request, the same id
  EXPECT_NE(frames::request_id(trades, false), id);
  EXPECT_NE(frames::request_id(SubscriptionMessage{"trades", {"BTC", "USD"}, {{"depth", "2"}}}, true), id);
  EXPECT_LT(id, std::uint64_t{1} << 53);

  EXPECT_EQ(frames::jsonrpc_request(7, "subscribe", json::Value(json::Object{{"channel", json::Value("trades")}})),
            Frame::text(R"({"id":7,"jsonrpc":"2.0","method":"subscribe","params":{"channel":"trades"}})"));
  EXPECT_EQ(frames::jsonrpc_request(1, "heartbeat", json::Value()),
            Frame::text(R"({"id":1,"jsonrpc":"2.0","method":"heartbeat"})"));

  struct Case {
    const char* what;
    std::string reply;
    ReplyVerdict verdict;
  };
  const std::string n = std::to_string(id);
  const std::vector<Case> cases = {
      {"result, numeric id", R"({"jsonrpc":"2.0","id":)" + n + R"(,"result":{"channel":"trades"}})",
       ReplyVerdict::confirmed()},
      {"result, id as text", R"({"jsonrpc":"2.0","id":")" + n + R"(","result":null})", ReplyVerdict::confirmed()},
      {"error", R"({"jsonrpc":"2.0","id":)" + n + R"(,"error":{"code":-32602,"message":"Invalid channel"}})",
       ReplyVerdict::refused("Invalid channel (code -32602)")},
      {"error without words", R"({"jsonrpc":"2.0","id":)" + n + R"(,"error":{}})",
       ReplyVerdict::refused("the venue refused the request")},
      {"another request's reply", R"({"jsonrpc":"2.0","id":1,"result":{}})", ReplyVerdict::unrelated()},
      {"a notification", R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":"trades"}})",
       ReplyVerdict::unrelated()},
      {"no JSON", "pong", ReplyVerdict::unrelated()},
  };
  for (const auto& c : cases) EXPECT_EQ(frames::jsonrpc_verdict(Frame::text(c.reply), id), c.verdict) << c.what;
}

// A builder with nothing but frames: the base answers the rest.
class PlainBuilder final : public StreamBuilder {
 public:
  explicit PlainBuilder(std::shared_ptr<const endpoint_source::EndpointSource> source)
      : StreamBuilder(std::move(source)) {}
  Frame build_subscription(SubscriptionMessage m) const override { return Frame::text("sub:" + m.topic); }
  Frame build_unsubscription(SubscriptionMessage m) const override { return Frame::text("unsub:" + m.topic); }
  Frame build_heartbeat() const override { return Frame::text("hb"); }
};

TEST(WsStreamBuilder, AnyFrameConfirmsByDefaultAndTheLoginIsTheHeartbeat) {
  PlainBuilder b(endpoint_source::fixed("wss://stream.example.com/ws"));
  EXPECT_EQ(run(b.build_endpoint()), "wss://stream.example.com/ws");
  EXPECT_EQ(b.build_auth(), Frame::text("hb"));
  EXPECT_FALSE(b.expects_login_reply());
  EXPECT_EQ(b.subscription_verdict(topic("t"), Frame::text("welcome"), true), ReplyVerdict::confirmed());
  EXPECT_TRUE(b.verify_subscription(topic("t"), Frame::text("welcome")));
  EXPECT_TRUE(b.verify_unsubscription(topic("t"), Frame::ping()));
  EXPECT_FALSE(b.ends_connection(Frame::text("anything")));
  EXPECT_EQ(b.shown(Frame::text("x")), "x");

  PlainBuilder nowhere(endpoint_source::refused(qz_core::utils::Error("no host on the demo network")));
  auto url = run(nowhere.try_build_endpoint());
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().display(), "no host on the demo network");
  EXPECT_EQ(run(nowhere.build_endpoint()), "");
}

// A venue that hands out a connection token and the stream's server over REST (the shape of a
// token handshake), and the stream itself on the WebSocket fake.
class TokenHandshake : public ::testing::Test {
 protected:
  void SetUp() override {
    rest_.start();
    ws_.start();
    confirm_subscriptions(ws_);
    trust_ = std::make_unique<tk::TrustTestCa>(std::map<std::string, std::string>{
        {"api.venue.test", rest_.base_url()}, {"push.venue.test", ws_.base_url()}});
    rest_.route("POST", "/api/v1/bullet-private", [this](const tk::RecordedRequest&) {
      const int n = ++tokens_;
      return tk::Reply::json(R"({"code":"200000","data":{"token":"secret-token-number-)" + std::to_string(n) +
                             R"(","instanceServers":[{"endpoint":"ws://push.venue.test/endpoint"}]}})");
    });
    qz_core::client::error_handler::ExchangeErrorHandler handler("venue-ws", Exchange::KucoinLinear, nullptr);
    endpoint_source::RestCall call;
    call.endpoint = {std::make_shared<const qz_core::client::rest::exchange_client::ExchangeClient>(std::move(handler),
                                                                                                    nullptr),
                     "api.venue.test", "venue::ws::message_builder", nullptr};
    call.path = "/api/v1/bullet-private";
    call.description = "Get a connection token";
    call.address = [](std::string_view body) -> qz_core::utils::Expected<std::string> {
      auto doc = json::parse(body);
      const json::Value* data = doc && doc->is_object() ? doc->find("data") : nullptr;
      const json::Value* servers = data ? data->find("instanceServers") : nullptr;
      if (!data || !servers || !servers->is_array() || servers->as_array().empty())
        return qz_core::utils::make_error("the reply names no server");
      return frames::text_member(servers->as_array().front(), "endpoint") + "?token=" +
             frames::text_member(*data, "token") + "&[connectId=0123456789abcdef]";
    };
    call.request_failure = "unable to fetch the token due to ";
    call.reply_failure = "Unable to read the token reply: ";
    source_ = endpoint_source::rest_call(std::move(call));
  }

  tk::FakeServer rest_;
  FakeWsServer ws_;
  std::unique_ptr<tk::TrustTestCa> trust_;
  std::atomic<int> tokens_{0};
  std::shared_ptr<const endpoint_source::EndpointSource> source_;
};

TEST_F(TokenHandshake, EveryAttemptAsksForAFreshTokenAndTheBracketsReachTheVenue) {
  LogCapture logs;
  auto cfg = config(std::make_shared<PlainBuilder>(source_));
  auto client = connect(std::move(cfg));
  ASSERT_TRUE(ws_.wait_for([](const FakeWsServer& s) { return s.texts(1).size() >= 1; }));
  ASSERT_TRUE(run(client.subscribe({topic("positions")})).has_value());

  ws_.drop();  // the next connection needs a new token
  ASSERT_TRUE(ws_.wait_for([](const FakeWsServer& s) { return s.texts(2).size() >= 2; }));
  EXPECT_EQ(rest_.request_count("POST", "/api/v1/bullet-private"), 2u);
  EXPECT_EQ(ws_.targets(), (std::vector<std::string>{"/endpoint?token=secret-token-number-1&[connectId=0123456789abcdef]",
                                                      "/endpoint?token=secret-token-number-2&[connectId=0123456789abcdef]"}));
  EXPECT_EQ(ws_.texts(2), (std::vector<std::string>{"hb", "sub:positions"}));
  EXPECT_EQ(logs.all_text().find("secret-token"), std::string::npos) << logs.all_text();
}

TEST_F(TokenHandshake, AFailedCallIsAFailedAttemptWithItsReasonAndNoBadUrl) {
  LogCapture logs;
  rest_.enqueue("POST", "/api/v1/bullet-private", tk::Reply::json(R"({"code":"400003","msg":"bad key"})", 401));
  rest_.enqueue("POST", "/api/v1/bullet-private", tk::Reply::json(R"({"code":"200000","data":{}})"));
  auto failed = run(source_->next());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("unable to fetch the token due to ")) << failed.error().display();
  auto unreadable = run(source_->next());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().display(), "Unable to read the token reply: the reply names no server");
  // The source gives its reasons (the REST layer logs the refusal as it does any); the client
  // that asked says what happened.
  EXPECT_TRUE(logs.messages("venue::ws::message_builder").empty()) << logs.all_text();
  logs.clear();

  // Under a client: the failed attempts follow the schedule; the third call succeeds. The first
  // connection's failed attempts are details of a call that succeeds: DEBUG records with the
  // call's words, no ERROR.
  using Level = qz_core::utils::log::Level;
  qz_core::utils::log::set_target_level("qz_core", Level::Debug);
  rest_.enqueue("POST", "/api/v1/bullet-private", tk::Reply::json("{}", 500));
  rest_.enqueue("POST", "/api/v1/bullet-private", tk::Reply::json("{}", 500));
  auto client = connect(config(std::make_shared<PlainBuilder>(source_)));
  ASSERT_TRUE(ws_.wait_for([](const FakeWsServer& s) { return s.upgrades() == 1; }));
  EXPECT_EQ(ws_.connections_accepted(), 1u);  // no attempt ever went to a bad address
  EXPECT_EQ(rest_.request_count("POST", "/api/v1/bullet-private"), 2u + 3u);
  EXPECT_TRUE(logs.messages({}, Level::Error).empty()) << logs.all_text();
  EXPECT_EQ(logs.starting_with("[test] (establish) No endpoint for the websocket connection: unable to fetch the token "
                               "due to ")
                .size(),
            2u)
      << logs.all_text();

  // A reconnection's failed attempt is one ERROR record, the wrapper's, with the call's words.
  logs.clear();
  rest_.enqueue("POST", "/api/v1/bullet-private", tk::Reply::json("{}", 500));
  ws_.drop();
  ASSERT_TRUE(ws_.wait_for([](const FakeWsServer& s) { return s.upgrades() == 2; }));
  auto errors = logs.messages({}, Level::Error);
  std::erase(errors, "[test] Disconnect occurred");  // the drop itself
  ASSERT_EQ(errors.size(), 1u) << logs.all_text();
  EXPECT_TRUE(errors[0].starts_with("[test] Connection attempt #1 failed: ")) << errors[0];
  EXPECT_NE(errors[0].find("no endpoint: unable to fetch the token due to "), std::string::npos) << errors[0];
}

}  // namespace
