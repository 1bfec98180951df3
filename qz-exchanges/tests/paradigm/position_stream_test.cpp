// Paradigm's JSON-RPC stream through the factory against a loopback WebSocket fake (TLS with the
// test CA) that answers the heartbeat request with the recorded reply: the connection, its
// heartbeat login and periodic heartbeats, the key kept out of every text, the closed position
// channel, refusals, and the end of everything with the listener. The builder's replies are
// matched by id (recorded frames).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/tests/client/ws_support.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/src/paradigm/hosts.hpp"
#include "qz-exchanges/src/paradigm/ws/message_builder.hpp"
#include "qz-exchanges/tests/paradigm/fake_paradigm.hpp"

namespace paradigm_position_stream_test {
namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace mb = qz_exchanges::paradigm::ws::message_builder;
using namespace std::chrono_literals;
using qz_core::client::ws::exchange_client::ExchangeClient;
using qz_core::client::ws::exchange_client::HeartbeatConfig;
using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::domain::exchanges::common::WebsocketError;
using qz_exchanges::client::ws_config::WsConnectionSettings;
using ws_test::eventually;
using ws_test::run;
using WsFrame = qz_core::testkit::WsFrame;

// The blank, "&" and "=" would break a query string if sent raw: "&" would cut the key to "pdgm
// key" and start a second parameter "x=1". The encoded form below turns them into %20, %26 and
// %3D, which lets the tests check both the escaping and the masking of the key.
const std::string kKey = "pdgm key&x=1";
const std::string kEncodedKey = "pdgm%20key%26x%3D1";
// Compared with sent frames byte for byte, so the order of the members and the lack of spaces
// matter as much as the values.
constexpr const char* kHeartbeat = R"({"id":1,"jsonrpc":"2.0","method":"heartbeat"})";

std::string recorded(const std::string& name) { return paradigm_test::data_file(name); }

// Each test gets its own fake server, set up before any client exists. Tests change the settings
// or heartbeat_reply_ first and then call listen(), which runs the whole construction, login
// included, and hands back either a listener or the error.
class ParadigmStream : public ::testing::Test {
 protected:
  ParadigmStream() {
    // The handler reads heartbeat_reply_ anew for each frame, so a test that sets another reply
    // before listen() changes the answer to the login. It is installed before start(), so that
    // even the first login finds it in place.
    ws_.on_frame([this](qz_core::testkit::WsSession& s, const WsFrame& f) {
      // Pongs, close frames and other texts get no answer. The method name is searched for in
      // quotes, without parsing the JSON.
      if (f.kind != WsFrame::Kind::Text || f.payload.find("\"heartbeat\"") == std::string::npos) return;
      s.send(WsFrame::text(heartbeat_reply_));
    });
    ws_.start();
    // Only the production host is led to the loopback server.
    trust_ = std::make_unique<qz_core::testkit::TrustTestCa>(std::map<std::string, std::string>{
        {"ws.api.fs.prod.paradigm.co", ws_.base_url()}});
  }
  ~ParadigmStream() override {
    // The listener is a local of the test body, so it is gone by the time this runs. Its tasks may
    // still be winding down, hence the wait. running_tasks() is static and not tied to one client,
    // so a task left over here would also spoil the count in later tests.
    EXPECT_TRUE(eventually([] { return ExchangeClient::running_tasks() == 0; }));
  }

  // The secret has to be valid Base64 (it decodes to "paradigm"). Errors are returned unchecked,
  // because some tests expect the construction to fail.
  auto listen(ent::Environment env = ent::Environment::Mainnet, WsConnectionSettings settings = {}) {
    ent::ExchangeCredentials creds(ent::Exchange::ParadigmFutureSpreadDashboard,
                                   ent::ApiCredentials{kKey, "cGFyYWRpZ20=", env});
    return run(qz_exchanges::client::Client::unified_position_listener(std::move(creds), cache_, settings,
                                                                       std::nullopt, ws_test::fast_retries(2)));
  }
  // The login counts too, since it is the same text as a periodic heartbeat: three means the login
  // and two periods.
  std::size_t heartbeats() const {
    std::size_t n = 0;
    for (const auto& t : ws_.texts()) n += t == kHeartbeat;
    return n;
  }

  // Declared before ws_, so it is destroyed after it: the server's handler reads this string.
  std::string heartbeat_reply_ = recorded("ws_jsonrpc_heartbeat_reply.recorded.json");
  qz_core::testkit::FakeWsServer ws_{{.tls = true}};
  std::unique_ptr<qz_core::testkit::TrustTestCa> trust_;
  qz_core::cache::SharedTextCache cache_ = qz_core::cache::make_text_cache(10);
};

TEST_F(ParadigmStream, ConnectsWithItsHeartbeatKeepsTheKeyOutOfTextsAndEndsWithItsOwner) {
  qz_core::testkit::LogCapture logs;
  WsConnectionSettings settings = WsConnectionSettings::listener();
  // A period of 20ms lets several heartbeats pass within the test. The 1s timeout is far longer
  // than a loopback reply should need.
  settings.heartbeat = HeartbeatConfig{{.max_retries = 3, .retry_interval = 10ms, .timeout = 1s}, 20ms};
  auto listener = listen(ent::Environment::Mainnet, settings);
  ASSERT_TRUE(listener) << listener.error().display();
  // Exactly one connection was opened, and the index below needs at least one.
  ASSERT_EQ(ws_.targets().size(), 1u);
  EXPECT_EQ(ws_.targets()[0], "/v1/fs?api-key=" + kEncodedKey + "&cancel_on_disconnect=false");
  // The login (the heartbeat request) is answered; then a heartbeat every period.
  EXPECT_TRUE(ws_.wait_for([this](const auto&) { return heartbeats() >= 3; }));

  EXPECT_EQ((*listener)->client_id(), "paradigm-future_spread_dashboard-websocket-private");
  EXPECT_EQ((*listener)->exchange(), ent::Exchange::ParadigmFutureSpreadDashboard);
  // Both query values are masked, even the harmless "false", while the parameter names stay
  // readable.
  EXPECT_EQ((*listener)->base_url(), "wss://ws.api.fs.prod.paradigm.co/v1/fs?api-key=***&cancel_on_disconnect=***");
  EXPECT_EQ((*listener)->debug(),
            "Client { endpoint: \"wss://ws.api.fs.prod.paradigm.co/v1/fs?api-key=***&cancel_on_disconnect=***\" }");

  // The second round shows that a repeated call succeeds as well and again yields a closed
  // channel, instead of an error or a recv() that waits forever.
  for (int i = 0; i < 2; ++i) {
    auto rx = run((*listener)->listen_unified_positions());
    ASSERT_TRUE(rx);
    EXPECT_FALSE(run(rx->recv()));  // already closed
  }
  EXPECT_EQ(ws_.texts().size(), heartbeats());  // nothing but heartbeats was sent

  // Dropping the owner is the only stop signal; no close or stop method is called first.
  listener->reset();
  EXPECT_TRUE(eventually([this] { return ws_.open_connections() == 0 && ExchangeClient::running_tasks() == 0; }));
  // An empty log would let the two searches below pass without proving anything. They look for the
  // key in both its encoded and its raw form.
  EXPECT_FALSE(logs.all_text().empty());
  EXPECT_EQ(logs.all_text().find(kEncodedKey), std::string::npos);
  EXPECT_EQ(logs.all_text().find(kKey), std::string::npos);
}

TEST_F(ParadigmStream, TheConnectionIsReadWhileNobodyListens) {
  // The listener offers no positions, so nobody takes the frames Paradigm sends; the connection
  // is read all the same: pings are answered, a close frame and a silent peer are noticed at
  // once (the heartbeat, an hour apart, writes nothing that could find the socket gone).
  qz_core::testkit::LogCapture logs;
  WsConnectionSettings settings = WsConnectionSettings::listener();
  settings.heartbeat = HeartbeatConfig{{.max_retries = 3, .retry_interval = 10ms, .timeout = 1s}, 1h};
  // This limit must be far below the heartbeat period of an hour, so that silence is noticed by
  // the reader and not by a failed write.
  settings.idle_timeout = 600ms;
  auto listener = listen(ent::Environment::Mainnet, settings);
  ASSERT_TRUE(listener) << listener.error().display();
  // The unread replies go out ahead of the pings: a reader that stalled on them would never reach
  // the pings, and the pongs awaited below would not come.
  for (int i = 0; i < 10; ++i) ws_.send(WsFrame::text(heartbeat_reply_));  // replies nobody takes
  for (int i = 0; i < 10; ++i) ws_.send(WsFrame::ping("p" + std::to_string(i)));
  EXPECT_TRUE(ws_.wait_for([](const qz_core::testkit::FakeWsServer& s) {
    // Connections are numbered from 1 in the order they were made; 2 is the one made after the
    // close frame.
    auto f = s.frames_of(1);
    return std::count_if(f.begin(), f.end(), [](const WsFrame& x) { return x.kind == WsFrame::Kind::Pong; }) >= 10;
  }));
  ws_.send(WsFrame::close(1001, "going away"));
  // A second upgrade proves that the client reconnected by itself after the close frame.
  EXPECT_TRUE(ws_.wait_for([](const qz_core::testkit::FakeWsServer& s) { return s.upgrades() >= 2; }));
  EXPECT_TRUE(logs.contains("The venue closed the websocket connection (1001 going away)"));
  // Muting the server before the new connection has sent its login would test an unanswered login
  // instead of an idle stream.
  ASSERT_TRUE(ws_.wait_for([](const qz_core::testkit::FakeWsServer& s) { return !s.texts(2).empty(); }));
  ws_.silence(2);
  EXPECT_TRUE(ws_.wait_for([](const qz_core::testkit::FakeWsServer& s) { return s.upgrades() >= 3; }));
  EXPECT_TRUE(logs.contains("The websocket stream is silent"));
  listener->reset();
}

TEST_F(ParadigmStream, ARefusedHeartbeatARejectedUpgradeOrDemoFailTheConstruction) {
  // The id is still 1, so the reply is matched to the login and its error refuses it. With another
  // id it would not count as the answer.
  heartbeat_reply_ = R"({"id":1,"jsonrpc":"2.0","error":{"code":-32001,"message":"Invalid API key"}})";
  auto refused = listen();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), WebsocketError::Kind::WebsocketClient);
  EXPECT_NE(refused.error().display().find("Invalid API key"), std::string::npos) << refused.error().display();

  // Ten rejections outnumber the retries that listen() allows with fast_retries(2), so no attempt
  // gets through.
  ws_.reject_upgrades(10, 403, "forbidden");
  auto rejected = listen();
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().kind(), WebsocketError::Kind::WebsocketClient);

  // The unchanged count shows that Demo fails while its address is being chosen, before anything
  // reaches the server.
  const auto before = ws_.connections_accepted();
  auto demo = listen(ent::Environment::Demo);
  ASSERT_FALSE(demo);
  EXPECT_EQ(demo.error().kind(), WebsocketError::Kind::InitialBaseUrl);
  EXPECT_EQ(ws_.connections_accepted(), before);
}

TEST(ParadigmStreamBuilder, RepliesAreMatchedByTheirId) {
  const mb::MessageBuilderFutureSpreadDashboard builder("wss://h/v1/fs?api-key=k&cancel_on_disconnect=false");
  // Login and heartbeat are one and the same request, so a single reply id serves both.
  EXPECT_EQ(builder.build_auth(), builder.build_heartbeat());
  EXPECT_EQ(builder.build_heartbeat().payload, kHeartbeat);
  // The recorded heartbeat reply has no "result": it confirms the login.
  EXPECT_EQ(builder.login_verdict(WsFrame::text(recorded("ws_jsonrpc_heartbeat_reply.recorded.json"))).kind,
            ReplyVerdict::Kind::Confirmed);

  const SubscriptionMessage rfqs{"rfqs", {}, {}};
  // The id is derived from the channel name, so the test can compute it without reading it from
  // the sent message.
  const auto id = mb::subscription_id("rfqs");
  auto sub = qz_core::utils::json::parse(builder.build_subscription(rfqs).payload);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->find("id")->to_i64(), id);
  EXPECT_EQ(sub->find("method")->as_string(), "subscribe");
  EXPECT_EQ(sub->find("params")->find("channel")->as_string(), "rfqs");
  // `rest` is pasted in as raw JSON members: 7 and "result":[] give
  // {"id":7,"jsonrpc":"2.0","result":[]}.
  const auto with_id = [](std::int64_t n, const std::string& rest) {
    return WsFrame::text(R"({"id":)" + std::to_string(n) + R"(,"jsonrpc":"2.0",)" + rest + "}");
  };
  // `subscribe` tells which request the verdict is about: true for the subscription, false for the
  // unsubscription, whose id is one higher.
  struct Case {
    std::string name;
    WsFrame reply;
    bool subscribe;
    ReplyVerdict::Kind kind;
  };
  const Case cases[] = {
      // the recorded reply answers a request of id 0: not ours
      {"recorded result of another id", WsFrame::text(recorded("ws_jsonrpc_subscribe_result.recorded.json")), true,
       ReplyVerdict::Kind::Unrelated},
      {"our id with a result", with_id(id, R"("result":["rfqs"])"), true, ReplyVerdict::Kind::Confirmed},
      {"our id with an error", with_id(id, R"("error":{"code":-1,"message":"no such channel"})"), true,
       ReplyVerdict::Kind::Refused},
      {"the heartbeat reply", WsFrame::text(recorded("ws_jsonrpc_heartbeat_reply.recorded.json")), true,
       ReplyVerdict::Kind::Unrelated},
      {"the unsubscription's id", with_id(id + 1, R"("result":["rfqs"])"), false, ReplyVerdict::Kind::Confirmed},
      {"not JSON", WsFrame::text("pong"), true, ReplyVerdict::Kind::Unrelated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(builder.subscription_verdict(rfqs, c.reply, c.subscribe).kind, c.kind);
  }
  // The refusal carries the venue's own message, and an error without a "code" is still a refusal.
  EXPECT_EQ(builder.subscription_verdict(rfqs, with_id(id, R"("error":{"message":"no such channel"})"), true).message,
            "no such channel");
  // Were two ids equal, the reply to one request would settle the other, for example a heartbeat
  // reply confirming a subscription.
  EXPECT_NE(mb::subscription_id("rfqs"), mb::subscription_id("bbo"));
  EXPECT_NE(mb::subscription_id("rfqs"), mb::kHeartbeatId);
}

}  // namespace
}  // namespace paradigm_position_stream_test
