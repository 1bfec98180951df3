// The long-lived stream policy of the generic WebSocket client against the loopback fake:
// attempts without end on a capped doubling back-off (durations scaled down: a wait of 10 ms
// stands for 1 s, so a "90-second outage" takes about a second), the waits reset only by a
// connection that held, a silent peer taken as a drop, the login and the subscriptions checked
// again on every reconnection, and a release that ends every task whatever the peer does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>

#include "qz-core/src/client/ws/reconnect_policy.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-core/tests/client/ws_support.hpp"

namespace {

using namespace ws_test;
using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::reconnect_policy::Backoff;
using qz_core::client::ws::reconnect_policy::ReconnectPolicy;
using qz_core::testkit::LogCapture;
using Level = qz_core::utils::log::Level;

constexpr std::string_view kStreamTarget = "qz_core::client::ws::reconnecting_stream";
constexpr std::string_view kClientTarget = "qz_core::client::ws::exchange_client";

// 1 s → 10 ms: the production schedule's shape at a hundredth of its length.
ReconnectPolicy scaled() {
  return ReconnectPolicy{.first_wait = 10ms, .longest_wait = 600ms, .held_after = 300ms, .first_connect_attempts = 3};
}

TEST(ReconnectPolicy, DoublesFromOneSecondUpToAMinuteWithoutEndAndStartsOverAfterAConnectionThatHeld) {
  const ReconnectPolicy p;
  auto waits = p.waits();
  std::vector<std::chrono::nanoseconds> got;
  for (int i = 0; i < 10; ++i) got.push_back(*waits());
  EXPECT_EQ(got, (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s, 60s}));
  auto first = p.first_waits();
  EXPECT_EQ(first(), std::optional<std::chrono::nanoseconds>(1s));
  EXPECT_EQ(first(), std::optional<std::chrono::nanoseconds>(2s));
  EXPECT_EQ(first(), std::nullopt);  // three attempts in all

  Backoff b(p);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(b.next(), 1s);
  EXPECT_EQ(b.next(), 2s);
  b.connected(t0);
  b.lost(t0 + 5s);  // dropped soon after: the waits go on growing
  EXPECT_EQ(b.next(), 4s);
  b.connected(t0);
  b.lost(t0 + 31s);  // it held
  EXPECT_EQ(b.next(), 1s);
}

// "auth" → the venue's answer for that connection ("ok" or a refusal), "sub:<topic>" →
// "ok:<topic>" or a refusal, as scripted per connection number.
class ScriptedVenue {
 public:
  explicit ScriptedVenue(FakeWsServer& srv) : srv_(srv) {
    srv.on_frame([this](WsSession& s, const WsFrame& f) {
      if (f.kind != WsFrame::Kind::Text) return;
      std::lock_guard lock(mu_);
      if (f.payload == "auth") {
        const bool refuse = refuse_logins_.contains(s.number());
        s.send(WsFrame::text(refuse ? "login:no Invalid apikey" : "login:ok"));
      } else if (f.payload.starts_with("sub:")) {
        const std::string topic = f.payload.substr(4);
        const bool refuse = refuse_subscriptions_.contains(s.number());
        s.send(WsFrame::text((refuse ? "no:" : "ok:") + topic));
      }
    });
  }
  // The server answers through this object: it stops first.
  ~ScriptedVenue() { srv_.stop(); }
  ScriptedVenue(const ScriptedVenue&) = delete;
  ScriptedVenue& operator=(const ScriptedVenue&) = delete;

  void refuse_login_on(std::size_t connection) {
    std::lock_guard lock(mu_);
    refuse_logins_.insert(connection);
  }
  void refuse_subscription_on(std::size_t connection) {
    std::lock_guard lock(mu_);
    refuse_subscriptions_.insert(connection);
  }

 private:
  FakeWsServer& srv_;
  std::mutex mu_;
  std::set<std::size_t> refuse_logins_;
  std::set<std::size_t> refuse_subscriptions_;
};

class LoginBuilder final : public MessageBuilder {
 public:
  explicit LoginBuilder(std::string url) : url_(std::move(url)) {}
  asio::awaitable<std::string> build_endpoint() const override { co_return url_; }
  Frame build_auth() const override { return Frame::text("auth"); }
  Frame build_subscription(SubscriptionMessage m) const override {
    ++built_;
    return Frame::text("sub:" + m.topic);
  }
  Frame build_unsubscription(SubscriptionMessage m) const override { return Frame::text("unsub:" + m.topic); }
  bool verify_subscription(SubscriptionMessage, Frame) const override { return true; }
  bool verify_unsubscription(SubscriptionMessage, Frame) const override { return true; }
  ReplyVerdict subscription_verdict(const SubscriptionMessage& m, const Frame& reply, bool) const override {
    if (reply.payload == "ok:" + m.topic) return ReplyVerdict::confirmed();
    if (reply.payload == "no:" + m.topic) return ReplyVerdict::refused("Invalid topic");
    return ReplyVerdict::unrelated();
  }
  Frame build_heartbeat() const override { return Frame::text("hb"); }
  bool expects_login_reply() const override { return true; }
  ReplyVerdict login_verdict(const Frame& reply) const override {
    if (reply.payload == "login:ok") return ReplyVerdict::confirmed();
    if (reply.payload.starts_with("login:no ")) return ReplyVerdict::refused(reply.payload.substr(9));
    return ReplyVerdict::unrelated();
  }
  // "push:<n>" is data of a subscription; every other frame is an answer.
  bool is_push(const Frame& frame) const override { return frame.payload.starts_with("push:"); }
  // How many subscription frames were built (a call builds its frame just before queueing it).
  int built() const { return built_; }

 private:
  std::string url_;
  mutable std::atomic<int> built_{0};
};

class LongLived : public ::testing::Test {
 protected:
  void SetUp() override { server_.start(); }
  void TearDown() override { EXPECT_TRUE(no_task_left()) << ExchangeClient::running_tasks() << " tasks left"; }

  ExchangeClientConfig long_lived(std::shared_ptr<const MessageBuilder> b) {
    auto c = config(std::move(b));
    c.reconnect_options = ReconnectOptions::long_lived(scaled());
    c.subscription_config = RetryConfig{2, 20ms, 2s};
    return c;
  }
  FakeWsServer server_;
};

TEST_F(LongLived, AnOutageLongerThanTheShortScheduleEndsWithTheStreamFlowingAgain) {
  LogCapture logs;
  confirm_subscriptions(server_);
  auto client = connect(long_lived(std::make_shared<TestBuilder>(server_.url())));
  auto rx = client.incoming();
  ASSERT_TRUE(run(client.subscribe({topic("position")})).has_value());
  // A "90-second outage" at the scaled waits: 10, 20, 40, 80, 160, 320, 600, 600 ms: eight
  // failed attempts, more than the five the short schedule allows.
  server_.refuse_connections(8);
  server_.drop();
  ASSERT_TRUE(server_.wait_for([](const FakeWsServer& s) { return s.texts(2).size() >= 2; }, 20s));
  EXPECT_EQ(server_.texts(2), (std::vector<std::string>{"auth", "sub:position"}));
  EXPECT_EQ(server_.connections_accepted(), 1u + 8u + 1u);
  auto errors = logs.messages(kStreamTarget, Level::Error);
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                          [](const std::string& m) { return m.starts_with("[test] Connection attempt #"); }),
            8);
  EXPECT_TRUE(eventually([&] { return logs.contains("[test] Connection re-established"); })) << logs.all_text();
  EXPECT_FALSE(logs.contains("Giving up"));
  server_.send(WsFrame::text("after"), 2);
  std::optional<Frame> f;
  do f = next_frame(rx);
  while (f && f->payload.starts_with("ok:"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, "after");
}

TEST_F(LongLived, EachFailedConnectionAttemptIsOneErrorNamingWhereItWent) {
  LogCapture logs;
  confirm_subscriptions(server_);
  auto client = connect(long_lived(std::make_shared<TestBuilder>(server_.url())));
  ASSERT_TRUE(run(client.subscribe({topic("position")})).has_value());
  const auto port = server_.port();
  server_.stop();  // nothing listens on the port: each attempt fails to connect
  ASSERT_TRUE(eventually([&] { return logs.contains("[test] Connection attempt #3 failed"); }, 20s));
  server_.start(port);
  ASSERT_TRUE(eventually([&] { return logs.contains("[test] Connection re-established"); }, 20s));
  std::vector<std::string> errors;
  for (const auto& r : logs.records())
    if (r.level == Level::Error && r.message.find("Disconnect occurred") == std::string::npos)
      errors.push_back(r.message);
  ASSERT_GE(errors.size(), 3u);
  for (std::size_t n = 0; n < errors.size(); ++n) {
    EXPECT_TRUE(errors[n].starts_with("[test] Connection attempt #" + std::to_string(n + 1) + " failed: "))
        << errors[n];
    EXPECT_NE(errors[n].find("127.0.0.1:" + std::to_string(port)), std::string::npos) << errors[n];
  }
  client.close();
}

TEST_F(LongLived, AConnectionDroppedAtOnceDoesNotResetTheWaits) {
  LogCapture logs;
  qz_core::utils::log::set_target_level(kStreamTarget, Level::Debug);
  // From the second on, every connection is dropped as soon as it has logged in: with a fresh
  // schedule per loss every wait would be the first one (10 ms); the waits keep doubling.
  server_.on_frame([](WsSession& s, const WsFrame& f) {
    if (s.number() >= 2 && f == WsFrame::text("auth")) s.drop();
  });
  auto client = connect(long_lived(std::make_shared<TestBuilder>(server_.url())));
  ASSERT_TRUE(server_.wait_for([](const FakeWsServer& s) { return !s.texts(1).empty(); }));
  server_.drop(1);
  ASSERT_TRUE(eventually([&] { return logs.contains("[test] Will perform reconnect attempt #1 in 80ms."); }, 10s))
      << logs.all_text();
}

// A venue that drops every connection soon after it came up (well before `held_after`): a
// connection that passed its login and subscription checks and delivered a push proved itself,
// and its loss starts the waits from the first again; one that delivered only an answer (a
// "pong") did not, and the waits go on doubling from where they were.
TEST_F(LongLived, AConnectionThatDeliveredAPushStartsTheWaitsOverHoweverSoonItDrops) {
  LogCapture logs;
  qz_core::utils::log::set_target_level(kStreamTarget, Level::Debug);
  ScriptedVenue venue(server_);
  auto cfg = long_lived(std::make_shared<LoginBuilder>(server_.url()));
  auto policy = scaled();
  policy.held_after = 60s;  // no connection here holds by its time alone, however slow the machine
  cfg.reconnect_options = ReconnectOptions::long_lived(policy);
  auto client = connect(std::move(cfg));
  auto rx = client.incoming();
  ASSERT_TRUE(run(client.subscribe({topic("position")})).has_value());
  // Connections 1 to 3 push, 4 to 6 only answer; each is dropped once the client has read that.
  for (std::size_t n = 1; n <= 6; ++n) {
    ASSERT_TRUE(server_.wait_for([n](const FakeWsServer& s) {
      const auto texts = s.texts(n);
      return std::find(texts.begin(), texts.end(), "sub:position") != texts.end();
    }, 10s)) << n;
    const std::string said = n <= 3 ? "push:" + std::to_string(n) : "pong";
    ASSERT_TRUE(server_.send(WsFrame::text(said), n)) << n;
    std::optional<Frame> f;
    do f = next_frame(rx);
    while (f && f->payload != said);
    ASSERT_TRUE(f) << n;
    ASSERT_TRUE(server_.drop(n)) << n;
  }
  ASSERT_TRUE(server_.wait_for([](const FakeWsServer& s) { return s.texts(7).size() >= 2; }, 10s));
  std::vector<std::string> waits;
  for (const auto& r : logs.records()) {
    const std::string head = "[test] Will perform reconnect attempt #";
    if (r.message.starts_with(head)) waits.push_back(r.message.substr(head.size()));
  }
  EXPECT_EQ(waits, (std::vector<std::string>{"1 in 10ms.", "1 in 10ms.", "1 in 10ms.", "1 in 20ms.", "1 in 40ms.",
                                             "1 in 80ms."}))
      << logs.all_text();
  client.close();
}

TEST_F(LongLived, ASilentPeerIsTakenAsADropWithinTheBound) {
  LogCapture logs;
  confirm_subscriptions(server_);
  auto cfg = long_lived(std::make_shared<TestBuilder>(server_.url()));
  cfg.idle_timeout = 300ms;
  auto client = connect(std::move(cfg));
  auto rx = client.incoming();
  ASSERT_TRUE(run(client.subscribe({topic("order")})).has_value());
  // The peer keeps the TCP connection but sends nothing and answers no ping.
  server_.silence(1);
  ASSERT_TRUE(server_.wait_for([](const FakeWsServer& s) { return s.texts(2).size() >= 2; }, 10s)) << logs.all_text();
  EXPECT_TRUE(logs.contains("[test] The websocket stream is silent: nothing received within 300ms (no data, no pong); "
                            "reconnecting"))
      << logs.all_text();
  EXPECT_EQ(logs.messages(kClientTarget, Level::Warn).size(), 1u);
  server_.send(WsFrame::text("back"), 2);
  std::optional<Frame> f;
  do f = next_frame(rx);
  while (f && f->payload.starts_with("ok:"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, "back");
}

TEST_F(LongLived, APeerThatAnswersPingsIsNotSilent) {
  confirm_subscriptions(server_);
  auto cfg = long_lived(std::make_shared<TestBuilder>(server_.url()));
  cfg.idle_timeout = 200ms;
  auto client = connect(std::move(cfg));
  ASSERT_TRUE(server_.wait_for([](const FakeWsServer& s) { return !s.texts(1).empty(); }));
  // Only pongs come back for a while (no data at all): the connection holds.
  ASSERT_TRUE(server_.wait_for([](const FakeWsServer& s) {
    auto f = s.frames_of(1);
    return std::count_if(f.begin(), f.end(), [](const WsFrame& x) { return x.kind == WsFrame::Kind::Ping; }) >= 4;
  }));
  EXPECT_EQ(server_.upgrades(), 1u);
}

TEST_F(LongLived, ARefusalOrACloseOnReconnectionIsAnErrorNamingItAndABackOffNeverSilence) {
  struct Case {
    const char* what;
    std::function<void(ScriptedVenue&, FakeWsServer&)> refuse;  // what connection 2 meets
    std::string attempt_error;
  };
  const std::vector<Case> cases = {
      {"login", [](ScriptedVenue& v, FakeWsServer&) { v.refuse_login_on(2); }, "Login(\"Invalid apikey\")"},
      {"subscription", [](ScriptedVenue& v, FakeWsServer&) { v.refuse_subscription_on(2); },
       "SubscriptionRefused(\"position\", \"Invalid topic\")"},
      // Not a refusal: the venue's close frame, named by its code and reason.
      {"close",
       [](ScriptedVenue&, FakeWsServer& s) { s.close_at("sub:position", 1, WsFrame::close(1011, "try later")); },
       "Closed(\"closed by the venue: 1011 try later\")"},
      {"close without a code", [](ScriptedVenue&, FakeWsServer& s) { s.close_at("sub:position", 1, WsFrame::close()); },
       "Closed(\"closed by the venue: no code\")"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    FakeWsServer srv;
    ScriptedVenue venue(srv);
    srv.start();
    auto cfg = long_lived(std::make_shared<LoginBuilder>(srv.url()));
    auto client = connect(std::move(cfg));
    ASSERT_TRUE(run(client.subscribe({topic("position")})).has_value()) << c.what;
    c.refuse(venue, srv);
    srv.drop();
    // Connection 2 is refused; connection 3 logs in and subscribes again.
    ASSERT_TRUE(srv.wait_for([](const FakeWsServer& s) { return s.texts(3).size() >= 2; })) << c.what;
    EXPECT_EQ(srv.texts(3), (std::vector<std::string>{"auth", "sub:position"})) << c.what;
    EXPECT_TRUE(logs.contains("[test] Connection attempt #1 failed: " + c.attempt_error)) << logs.all_text();
    EXPECT_TRUE(eventually([&] { return srv.open_connections() == 1; })) << c.what;  // the refused one is closed
    client.close();
    EXPECT_TRUE(no_task_left()) << c.what;
  }
}

// `subscribe` of one topic under way, its outcome to come.
std::future<std::expected<void, ExchangeClientError>> subscribing(const ExchangeClient& client, std::string t) {
  return asio::co_spawn(qz_core::utils::runtime::executor(), client.subscribe({topic(std::move(t))}),
                        asio::use_future);
}

// A subscription whose call still waits for the venue's answer when the connection is lost: the
// next connection's attempt sends it again (once: a frame the call queued before is not sent on
// that connection too), and the call ends as the venue answers there. Two ways to lose it: the
// venue closes the connection at the subscription frame, or the connection is lost before the
// frame is written (the call queues it during the outage).
TEST_F(LongLived, ASubscriptionWaitingWhenItsConnectionIsLostIsSentOnceOnTheNextConnectionAndConfirmedThere) {
  for (const bool closed_at_the_frame : {true, false}) {
    SCOPED_TRACE(closed_at_the_frame ? "closed at the frame" : "lost before the frame");
    FakeWsServer srv;
    ScriptedVenue venue(srv);
    srv.start();
    auto builder = std::make_shared<LoginBuilder>(srv.url());
    auto client = connect(long_lived(builder));
    ASSERT_TRUE(srv.wait_for([](const FakeWsServer& s) { return !s.texts(1).empty(); }));
    std::future<std::expected<void, ExchangeClientError>> call;
    if (closed_at_the_frame) {
      srv.close_at("sub:position");
      call = subscribing(client, "position");
    } else {
      LogCapture logs;
      srv.refuse_connections(1000);
      srv.drop(1);
      ASSERT_TRUE(eventually([&] { return logs.contains("[test] Connection attempt #1 failed"); }));
      call = subscribing(client, "position");
      ASSERT_TRUE(eventually([&] { return builder->built() >= 1; }));  // its frame is queued now
      srv.refuse_connections(0);
    }
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
    auto r = call.get();
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(client.subscriptions(), std::vector<SubscriptionMessage>{topic("position")});
    EXPECT_EQ(srv.upgrades(), 2u);
    // A later frame of the writer shows whether the first one was sent on connection 2 again.
    ASSERT_TRUE(run(client.subscribe({topic("order")})).has_value());
    EXPECT_EQ(srv.texts(2), (std::vector<std::string>{"auth", "sub:position", "sub:order"}));
    client.close();
  }
}

// The call's one deadline runs on across the reconnection: a refusal there ends it with the
// venue's words (the new connection stays: the refusal is the call's, not the attempt's), and a
// connection made only after the deadline carries no subscription of the call.
TEST_F(LongLived, ASubscriptionWaitingAcrossAReconnectionEndsWithTheNewConnectionsRefusalOrAtItsDeadline) {
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused on the reconnection" : "no connection before the deadline");
    FakeWsServer srv;
    ScriptedVenue venue(srv);
    srv.start();
    auto client = connect(long_lived(std::make_shared<LoginBuilder>(srv.url())));
    srv.close_at("sub:position");
    if (refused) venue.refuse_subscription_on(2);
    else srv.refuse_connections(1000);
    auto r = run(client.subscribe({topic("position")}));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(client.subscriptions().empty());
    if (refused) {
      EXPECT_EQ(r.error().kind(), ExchangeClientError::Kind::SubscriptionRefused) << r.error().display();
      EXPECT_EQ(r.error().display(), "The venue refused topic 'position': Invalid topic");
      EXPECT_EQ(srv.upgrades(), 2u);
      EXPECT_TRUE(eventually([&] { return srv.open_connections() == 1; }));
      EXPECT_EQ(srv.texts(2), (std::vector<std::string>{"auth", "sub:position"}));
    } else {
      EXPECT_EQ(r.error().display(), "Timeout after 2s when subscribing to 'position'");
      srv.refuse_connections(0);
      ASSERT_TRUE(run(client.subscribe({topic("order")})).has_value());
      EXPECT_EQ(srv.texts(2), (std::vector<std::string>{"auth", "sub:order"}));
    }
    client.close();
  }
}

TEST_F(LongLived, ARefusedFirstLoginFailsAtOnce) {
  FakeWsServer srv;
  ScriptedVenue venue(srv);
  srv.start();
  venue.refuse_login_on(1);
  auto r = run(ExchangeClient::create(long_lived(std::make_shared<LoginBuilder>(srv.url()))));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ExchangeClientError::Kind::Login);
  EXPECT_EQ(r.error().display(), "Login failed: Invalid apikey");
  EXPECT_EQ(srv.upgrades(), 1u);
}

// A builder whose heartbeat is a big frame: a peer that stops reading soon holds up a write.
class BigHeartbeat final : public MessageBuilder {
 public:
  explicit BigHeartbeat(std::string url) : url_(std::move(url)), big_(1 << 20, 'x') {}
  asio::awaitable<std::string> build_endpoint() const override { co_return url_; }
  Frame build_auth() const override { return Frame::text("auth"); }
  Frame build_subscription(SubscriptionMessage m) const override { return Frame::text("sub:" + m.topic); }
  Frame build_unsubscription(SubscriptionMessage m) const override { return Frame::text("unsub:" + m.topic); }
  bool verify_subscription(SubscriptionMessage, Frame) const override { return true; }
  bool verify_unsubscription(SubscriptionMessage, Frame) const override { return true; }
  Frame build_heartbeat() const override { return Frame::text(big_); }

 private:
  std::string url_;
  std::string big_;
};

TEST_F(LongLived, AReleaseWithAPeerThatStoppedReadingEndsEveryTaskSoon) {
  LogCapture logs;
  qz_core::utils::log::set_target_level(kClientTarget, Level::Debug);
  auto cfg = long_lived(std::make_shared<BigHeartbeat>(server_.url()));
  cfg.heartbeat_config = HeartbeatConfig{RetryConfig{5, 10ms, 1s}, 5ms};
  auto client = connect(std::move(cfg));
  ASSERT_TRUE(server_.wait_for([](const FakeWsServer& s) { return !s.texts(1).empty(); }));
  // The peer stops reading: the heartbeats back up in the socket buffers and a write hangs.
  server_.pause_reading(true, 1);
  ASSERT_TRUE(eventually([&] { return logs.contains("[test] The writer is behind: this heartbeat is skipped"); }, 20s));
  const auto released = std::chrono::steady_clock::now();
  client.close();
  ASSERT_TRUE(eventually([] { return ExchangeClient::running_tasks() == 0; }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - released, 2s);
  // How the hung write ends (the close time-out, the closing handshake, or the task cancelled with
  // its connection) depends on where the writer is when the release comes, which the machine's load
  // decides; the bound on the release above is what holds in every case.
}

}  // namespace
