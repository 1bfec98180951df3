// The generic exchange WebSocket client against the loopback fake: first connection and its
// retries, login and resubscription on every connection, fan-out, pings, close frames,
// subscriptions with confirmation, heartbeats, the end of every task with its client, and
// what its log lines and errors may show.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/tests/client/ws_support.hpp"

namespace client_ws_exchange_client_test {

using namespace ws_test;
using Kind = ExchangeClientError::Kind;
using qz_core::testkit::LogCapture;
using Level = qz_core::utils::log::Level;
namespace qlog = qz_core::utils::log;

constexpr std::string_view kClientTarget = "qz_core::client::ws::exchange_client";
constexpr std::string_view kStreamTarget = "qz_core::client::ws::reconnecting_stream";

void debug_logs() { qlog::set_target_level("qz_core::client::ws", Level::Debug); }

// Whether the client logged `text` at `level`.
bool logged_at(const LogCapture& logs, const std::string& text, Level level) {
  const auto m = logs.messages(kClientTarget, level);
  return std::find(m.begin(), m.end(), text) != m.end();
}

// The pongs a fake server has received on connection `n`.
std::size_t pongs_on(const FakeWsServer& s, std::size_t n) {
  auto f = s.frames_of(n);
  return static_cast<std::size_t>(
      std::count_if(f.begin(), f.end(), [](const WsFrame& x) { return x.kind == WsFrame::Kind::Pong; }));
}

class WsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    confirm_subscriptions(server_);
    server_.start();
  }
  void TearDown() override { EXPECT_TRUE(no_task_left()) << ExchangeClient::running_tasks() << " tasks left"; }

  std::shared_ptr<TestBuilder> builder(std::string path = "/ws", int reject = 0) {
    return std::make_shared<TestBuilder>(server_.url(path), reject);
  }
  // Waits until connection `n` has received `count` frames.
  bool frames_on(std::size_t n, std::size_t count) {
    return server_.wait_for([&](const FakeWsServer& s) { return s.frames_of(n).size() >= count; });
  }
  // The server's number of the connection made after it had counted `before`, once it holds that
  // connection open and has read its first frame (the client's handshake may complete before the
  // server counts the connection); 0 if it never does.
  std::size_t opened_after(std::size_t before) {
    const bool open = server_.wait_for(
        [before](const FakeWsServer& s) { return s.upgrades() > before && !s.frames_of(before + 1).empty(); });
    return open ? before + 1 : 0;
  }
  FakeWsServer server_;
};

TEST_F(WsClient, FirstConnectionTriesOncePerWaitThenFailsWithoutStartingATask) {
  LogCapture logs;
  debug_logs();
  struct Case {
    const char* name;
    std::function<void(ExchangeClientConfig&)> adjust;
    std::size_t attempts;
  };
  const std::vector<Case> cases = {
      {"five waits", [](ExchangeClientConfig&) {}, 6},
      {"fail fast", [](ExchangeClientConfig& c) { c.reconnect_options.fail_fast_on_first_connect = true; }, 1},
      {"no waits", [](ExchangeClientConfig& c) { c.reconnect_options = fast_retries(0); }, 1},
  };
  for (const auto& c : cases) {
    logs.clear();
    server_.refuse_connections(100);
    const auto before = server_.connections_accepted();
    auto cfg = config(builder());
    c.adjust(cfg);
    auto failed = std::make_shared<std::atomic<int>>(0);
    auto connected = std::make_shared<std::atomic<int>>(0);
    cfg.reconnect_options.on_connect_fail = [failed] { ++*failed; };
    cfg.reconnect_options.on_connect = [connected] { ++*connected; };
    auto r = run(ExchangeClient::create(std::move(cfg)));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), Kind::Websocket) << c.name;
    EXPECT_TRUE(r.error().display().starts_with("Websocket error: ")) << r.error().display();
    ASSERT_NE(r.error().socket_error(), nullptr);
    EXPECT_TRUE(r.error().socket_error()->is_disconnect()) << r.error().debug();
    EXPECT_EQ(server_.connections_accepted() - before, c.attempts) << c.name;
    EXPECT_EQ(*failed, static_cast<int>(c.attempts)) << c.name;
    EXPECT_EQ(*connected, 0) << c.name;
    EXPECT_EQ(ExchangeClient::running_tasks(), 0u) << c.name;
    EXPECT_TRUE(logs.messages(kClientTarget, Level::Info).empty()) << c.name;  // nothing was sent
  }
  // The wrapper's account of the last case ("no waits") and of the first one.
  EXPECT_EQ(logs.messages(kStreamTarget).back(),
            "[test] No more re-connect retries remaining. Never able to establish initial connection.");
  server_.refuse_connections(100);
  logs.clear();
  auto r = run(ExchangeClient::create(config(builder())));
  ASSERT_FALSE(r.has_value());
  auto lines = logs.messages(kStreamTarget);
  ASSERT_EQ(lines.size(), 5u * 3 + 2);
  // The failure is the call's error, which names it: every line of the attempts is a detail.
  EXPECT_EQ(logs.messages(kStreamTarget, Level::Debug), lines);
  for (int n = 1; n <= 5; ++n) {
    EXPECT_TRUE(lines[(n - 1) * 3].starts_with("[test] Connection failed due to: Io(")) << lines[(n - 1) * 3];
    EXPECT_EQ(lines[(n - 1) * 3 + 1],
              "[test] Will re-perform initial connect attempt #" + std::to_string(n) + " in 2ms.");
    EXPECT_EQ(lines[(n - 1) * 3 + 2], "[test] Attempting reconnect #" + std::to_string(n) + " now.");
  }
  EXPECT_TRUE(lines[15].starts_with("[test] Connection failed due to: ")) << lines[15];
  server_.refuse_connections(0);
}

TEST_F(WsClient, UpgradeAnsweredWithAStatusIsTheHttpKind) {
  server_.reject_upgrades(1, 403, "go away");
  auto cfg = config(builder());
  cfg.reconnect_options.fail_fast_on_first_connect = true;
  auto r = run(ExchangeClient::create(std::move(cfg)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Websocket error: HTTP error: 403 Forbidden");
  EXPECT_EQ(r.error().debug(), "Websocket(Http { status: 403, body: \"go away\" })");
  EXPECT_FALSE(r.error().socket_error()->is_disconnect());
}

TEST_F(WsClient, EveryConnectionStartsWithTheLoginThenOneSubscriptionPerRecordedTopic) {
  LogCapture logs;
  auto cfg = config(builder("/v5/private"));
  cfg.subscription_config.timeout = 500ms;
  auto client = connect(std::move(cfg));
  ASSERT_TRUE(run(client.subscribe({topic("order"), topic("position")})).has_value());
  // A subscription that timed out is not recorded and not re-sent.
  auto cfg_silent = run(client.subscribe({topic("silent-wallet")}));
  ASSERT_FALSE(cfg_silent.has_value());
  ASSERT_TRUE(frames_on(1, 4));
  auto first = server_.texts(1);
  EXPECT_EQ(first.front(), "auth");

  server_.drop();  // TCP gone, no close frame
  ASSERT_TRUE(server_.wait_for([](const FakeWsServer& s) { return s.texts(2).size() >= 3; }));
  auto second = server_.texts(2);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], "auth");
  EXPECT_EQ(std::multiset<std::string>(second.begin() + 1, second.end()),
            (std::multiset<std::string>{"sub:order", "sub:position"}));
  EXPECT_EQ(server_.targets(), (std::vector<std::string>{"/v5/private", "/v5/private"}));
  ASSERT_TRUE(eventually([&] { return logs.messages(kStreamTarget).size() >= 2; }));
  auto stream_lines = logs.messages(kStreamTarget);
  EXPECT_EQ(stream_lines[0], "[test] Disconnect occurred");
  EXPECT_EQ(stream_lines[1], "[test] Connection re-established");
  EXPECT_EQ(logs.starting_with("[test] (establish) Sent a subscription message: SubscriptionMessage { topic: ").size(),
            2u);
  // The client still works on the new connection (after the venue's replies to the
  // re-subscriptions).
  auto rx = client.incoming();
  server_.send(WsFrame::text("after"));
  std::optional<Frame> f;
  do f = next_frame(rx);
  while (f && f->payload.starts_with("ok:"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, "after");
}

TEST_F(WsClient, AReplyToTheLoginIsHeldForTheFirstReader) {
  server_.on_open([](WsSession& s) { s.send(WsFrame::text("welcome")); });
  auto client = connect(config(builder()));
  ASSERT_TRUE(frames_on(1, 1));
  auto rx = client.incoming();  // activated well after the reply arrived
  auto f = next_frame(rx);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, "welcome");
}

TEST_F(WsClient, OnceTheScheduleIsUsedUpTheReaderEndsAndWritesFailWithExhaustion) {
  LogCapture logs;
  auto cfg = config(builder());
  cfg.subscription_config.timeout = 100ms;
  auto client = connect(std::move(cfg));
  auto rx = client.incoming();
  ASSERT_TRUE(frames_on(1, 1));
  server_.refuse_connections(100);
  server_.drop();
  // The reader has ended: the receivers see the channel closed.
  auto end = run(rx.recv());
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), qz_core::utils::sync::bounded_broadcast::RecvError::Closed);
  EXPECT_EQ(server_.connections_accepted(), 1u + 5u);
  EXPECT_TRUE(logs.contains("No more re-connect retries remaining. Giving up."));
  // A frame queued now reaches the writer, whose write fails; the subscription times out.
  auto cfg_timeout = run(client.subscribe({topic("order")}));
  ASSERT_FALSE(cfg_timeout.has_value());
  EXPECT_EQ(cfg_timeout.error().kind(), Kind::SubscriptionTimeout);
  EXPECT_TRUE(eventually([&] {
    return logs.contains("[test]: Failed to send message to the websocket stream: I/O error: Exhausted from retries");
  }));
  server_.refuse_connections(0);
}

TEST_F(WsClient, TwoReadersReceiveEveryDataFrameInOrder) {
  auto client = connect(config(builder()));
  auto a = client.incoming();
  auto b = client.incoming();
  ASSERT_TRUE(frames_on(1, 1));
  constexpr int kFrames = 300;
  for (int i = 0; i < kFrames; ++i) {
    server_.send(i % 2 ? WsFrame::binary(std::string("\x00\xff", 2) + std::to_string(i))
                       : WsFrame::text(std::to_string(i)));
  }
  for (auto* rx : {&a, &b}) {
    for (int i = 0; i < kFrames; ++i) {
      auto f = next_frame(*rx);
      ASSERT_TRUE(f) << i;
      EXPECT_EQ(f->kind, i % 2 ? Frame::Kind::Binary : Frame::Kind::Text) << i;
      EXPECT_TRUE(f->payload.ends_with(std::to_string(i))) << i;
    }
  }
}

TEST_F(WsClient, APingGetsOnePongAndAVenuesCloseFrameIsADrop) {
  LogCapture logs;
  debug_logs();
  auto cfg = config(builder());
  cfg.heartbeat_config = HeartbeatConfig{RetryConfig{5, 10ms, 1s}, 20ms};
  auto client = connect(std::move(cfg));
  auto rx = client.incoming();
  ASSERT_TRUE(frames_on(1, 1));
  server_.send(WsFrame::ping("payload"));
  ASSERT_TRUE(server_.wait_for([](const FakeWsServer& s) {
    auto f = s.frames_of(1);
    return std::count(f.begin(), f.end(), WsFrame::text("hb")) >= 3;  // well after the ping
  }));
  auto seen = server_.frames_of(1);
  EXPECT_EQ(pongs_on(server_, 1), 1u);  // the layer's own, with the ping's payload; nothing queued besides
  EXPECT_NE(std::find(seen.begin(), seen.end(), WsFrame::pong("payload")), seen.end());
  EXPECT_TRUE(logs.contains("[test] Received Ping frame"));

  // A venue's close frame (maintenance, a daily connection limit) is a drop like any other.
  server_.send(WsFrame::text("last"));
  server_.send(WsFrame::close(1001, "going away"));
  auto last = next_frame(rx);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->payload, "last");
  ASSERT_TRUE(frames_on(2, 1));
  EXPECT_EQ(server_.texts(2).front(), "auth");
  EXPECT_TRUE(logs.contains("[test] The venue closed the websocket connection (1001 going away); reconnecting"));
  EXPECT_FALSE(logs.contains("Websocket stream closed successfully"));
  server_.send(WsFrame::text("after"), 2);
  auto after = next_frame(rx);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->payload, "after");
  EXPECT_TRUE(run(client.subscribe({topic("order")})).has_value());  // the writer lives on
}

TEST_F(WsClient, APingFloodIsAnsweredOncePerPingAndDoesNotHoldUpData) {
  qlog::set_target_level("qz_core::client::ws", Level::Info);
  auto client = connect(config(builder()));
  auto rx = client.incoming();
  ASSERT_TRUE(frames_on(1, 1));
  constexpr std::size_t kPings = 20000;
  for (std::size_t i = 0; i < kPings; ++i) server_.send(WsFrame::ping(std::to_string(i)));
  server_.send(WsFrame::text("push"));
  auto pongs = [this] { return pongs_on(server_, 1); };
  // The client works through the flood at the machine's pace: the waits last while it answers.
  std::optional<Frame> push;
  ASSERT_TRUE(while_progressing([&] { return (push = next_frame(rx, 0ms)).has_value(); }, pongs));
  EXPECT_EQ(push->payload, "push");
  ASSERT_TRUE(while_progressing([&] { return pongs() >= kPings; }, pongs));
  // Anything queued for the pings would leave before a frame queued now.
  ASSERT_TRUE(run(client.subscribe({topic("marker")})).has_value());
  EXPECT_EQ(pongs(), kPings);
}

TEST_F(WsClient, TheSocketIsReadWhateverTheReadersDo) {
  // Nobody reads (a listener built but not yet listened to), or a reader that has stopped
  // taking frames: pings are still answered, and a venue's close frame or its silence is
  // noticed, while data frames wait in the client.
  struct Case {
    const char* name;
    bool stalled_reader;  // else no reader at all
    std::size_t data_frames;
  };
  const std::vector<Case> cases = {
      {"no reader", false, 200},
      {"a reader that takes nothing", true, 200},
      {"a reader 65535 frames behind", true, qz_core::client::ws::exchange_client::kIncomingCapacity + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    FakeWsServer srv;
    confirm_subscriptions(srv);
    srv.start();
    auto cfg = config(std::make_shared<TestBuilder>(srv.url()));
    cfg.idle_timeout = 400ms;
    auto client = connect(std::move(cfg));
    std::optional<IncomingReceiver> stalled;
    if (c.stalled_reader) stalled = client.incoming();
    ASSERT_TRUE(srv.wait_for([](const FakeWsServer& s) { return s.frames_of(1).size() >= 1; }));
    for (std::size_t i = 0; i < c.data_frames; ++i) srv.send(WsFrame::text("data " + std::to_string(i)));
    for (int i = 0; i < 10; ++i) srv.send(WsFrame::ping("p" + std::to_string(i)));
    // The client reads every data frame first, at the machine's pace: the wait lasts while the
    // frames it holds change.
    EXPECT_TRUE(while_progressing([&] { return pongs_on(srv, 1) >= 10; },
                                  [&] { return std::pair(client.incoming_bytes(), pongs_on(srv, 1)); }));
    // The venue's close frame is seen at once (no heartbeat write needed to find the socket gone).
    srv.send(WsFrame::close(1001, "going away"));
    EXPECT_TRUE(srv.wait_for([](const FakeWsServer& s) { return s.upgrades() >= 2; }, 20s));
    // Silence on the new connection: the idle bound ends it.
    ASSERT_TRUE(srv.wait_for([](const FakeWsServer& s) { return !s.frames_of(2).empty(); }));
    srv.silence(2);
    EXPECT_TRUE(srv.wait_for([](const FakeWsServer& s) { return s.upgrades() >= 3; }, 20s));
    EXPECT_TRUE(logs.contains("[test] The websocket stream is silent"));
    const bool overflowed = c.data_frames > qz_core::client::ws::exchange_client::kIncomingCapacity;
    EXPECT_EQ(logs.starting_with("[test] The websocket messages are not taken: 65535 wait unread").size(),
              overflowed ? 1u : 0u);
    if (stalled && overflowed) {
      // The reader that stopped has lost the oldest frames, not the newest.
      auto first = stalled->try_recv();
      ASSERT_TRUE(first);
      EXPECT_NE(first->payload, "data 0");
    }
    stalled.reset();
    client.close();
    EXPECT_TRUE(no_task_left());
  }
}

TEST_F(WsClient, FramesNobodyTakesAreBoundedInBytesAndTheirDropsAreToldOncePerRun) {
  // Frames of 16 KiB that nobody takes (no reader, or a reader that has stopped): the client
  // holds the newest of them up to its byte bound; a run of drops is one WARN when it starts and
  // one INFO with its count once a reader has caught up.
  constexpr std::size_t kFrame = 16 * 1024;
  constexpr std::size_t kBound = 256 * 1024;  // sixteen frames
  constexpr std::size_t kSent = 200;
  struct Case {
    const char* name;
    bool stalled_reader;  // else no reader at all
  };
  for (const auto& c : {Case{"no reader", false}, Case{"a reader that takes nothing", true}}) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto cfg = config(builder());
    cfg.incoming_bytes = kBound;
    const auto earlier = server_.upgrades();
    auto client = connect(std::move(cfg));
    std::optional<IncomingReceiver> rx;
    if (c.stalled_reader) rx = client.incoming();
    const std::size_t conn = opened_after(earlier);
    ASSERT_NE(conn, 0u);
    // The frames, then a ping: its pong says every frame before it has been read.
    const auto flood = [&](std::size_t from, std::size_t n) {
      for (std::size_t i = from; i < from + n; ++i) {
        std::string payload = std::to_string(i) + ":";
        payload.resize(kFrame, 'x');
        ASSERT_TRUE(server_.send(WsFrame::text(std::move(payload)), conn));
      }
      const auto before = pongs_on(server_, conn);
      ASSERT_TRUE(server_.send(WsFrame::ping("read?"), conn));
      ASSERT_TRUE(server_.wait_for([&](const FakeWsServer& s) { return pongs_on(s, conn) > before; }, 30s));
    };
    flood(0, kSent);
    EXPECT_EQ(client.incoming_bytes(), kBound);
    EXPECT_EQ(logs.starting_with("[test] The websocket messages are not taken: ").size(), 1u);
    EXPECT_TRUE(logs.starting_with("[test] The websocket messages were not taken").empty());
    // What is held is the newest frames, and nothing more.
    if (!rx) rx = client.incoming();
    std::vector<std::string> held;
    while (auto f = rx->try_recv()) held.push_back(f->payload.substr(0, f->payload.find(':')));
    ASSERT_EQ(held.size(), kBound / kFrame);
    EXPECT_EQ(held.front(), std::to_string(kSent - kBound / kFrame));
    EXPECT_EQ(held.back(), std::to_string(kSent - 1));
    // The reader has caught up: the next frame ends the run, with its count.
    flood(kSent, 1);
    EXPECT_EQ(logs.starting_with("[test] The websocket messages were not taken"),
              std::vector<std::string>{"[test] The websocket messages were not taken: " +
                                       std::to_string(kSent - kBound / kFrame) + " of them were dropped"});
    EXPECT_EQ(logs.starting_with("[test] The websocket messages are not taken: ").size(), 1u);
    rx.reset();
    client.close();
    EXPECT_TRUE(no_task_left());
  }
}

TEST_F(WsClient, ATapTakesEveryFrameAsItIsReadAndFramesItTookAreNotHeldForLaterReaders) {
  // A tap sees every data frame in order, before any bound; while no reader is active the frames
  // it took are not held (no bytes, no drops), and the connection's end is told to it once.
  struct Counting final : qz_core::client::ws::exchange_client::FrameTap {
    std::mutex mu;
    std::vector<std::string> seen;
    std::atomic<int> ends{0};
    bool take(const Frame& f) override {
      std::lock_guard lock(mu);
      seen.push_back(f.payload);
      return true;
    }
    void ended() override { ++ends; }
  };
  LogCapture logs;
  auto cfg = config(builder());
  cfg.incoming_bytes = 1024;
  const auto earlier = server_.upgrades();
  auto client = connect(std::move(cfg));
  auto tap = std::make_shared<Counting>();
  client.add_tap(tap);
  const std::size_t conn = opened_after(earlier);
  ASSERT_NE(conn, 0u);
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(server_.send(WsFrame::text(std::to_string(i) + std::string(100, '.')), conn));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(tap->mu);
    return tap->seen.size() == 500;
  }));
  {
    std::lock_guard lock(tap->mu);
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(tap->seen[i].starts_with(std::to_string(i) + ".")) << i;
  }
  EXPECT_EQ(client.incoming_bytes(), 0u);
  EXPECT_TRUE(logs.starting_with("[test] The websocket messages are not taken").empty());
  client.close();
  EXPECT_TRUE(eventually([&] { return tap->ends == 1; }));
  // A tap added once the connection has ended hears so at once.
  auto late = std::make_shared<Counting>();
  client.add_tap(late);
  EXPECT_EQ(late->ends, 1);
  EXPECT_TRUE(no_task_left());
}

TEST_F(WsClient, SubscribeRecordsOnConfirmationAndRefusesDuplicatesAndSilence) {
  LogCapture logs;
  debug_logs();
  auto cfg = config(builder());
  cfg.subscription_config.timeout = 300ms;
  auto client = connect(std::move(cfg));
  ASSERT_TRUE(run(client.subscribe({})).has_value());
  EXPECT_EQ(logs.messages(kClientTarget, Level::Debug).back(), "Finished subscription.");

  ASSERT_TRUE(run(client.subscribe({topic("order")})).has_value());
  EXPECT_EQ(client.subscriptions(), std::vector<SubscriptionMessage>{topic("order")});
  EXPECT_TRUE(logs.contains("[test]: Successfully subscribed to topic 'order'."));

  // The same message again (or twice in one list) is refused before anything is queued; the
  // same topic with other parameters is another subscription.
  const auto sent_before = server_.texts(1).size();
  auto dup = run(client.subscribe({topic("order")}));
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().display(), "Topic 'order' is already subscribed");
  auto other = topic("order");
  other.params["category"] = "linear";
  auto twice = run(client.subscribe({other, other}));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind(), Kind::TopicAlreadySubscribed);
  EXPECT_EQ(client.subscriptions().size(), 2u);
  ASSERT_TRUE(frames_on(1, sent_before + 1));
  EXPECT_EQ(server_.texts(1).size(), sent_before + 1);  // only `other`, once

  auto silent = run(client.subscribe({topic("silent")}));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().display(), "Timeout after 300ms when subscribing to 'silent'");
  EXPECT_EQ(silent.error().debug(), "SubscriptionTimeout(\"300ms\", \"silent\")");
  // The call's error is the account of the time-out: its one record is a detail, at DEBUG.
  EXPECT_EQ(logs.starting_with("[test]: Timeout when"),
            std::vector<std::string>{"[test]: Timeout when subscribing to topic 'silent'."});
  EXPECT_TRUE(logged_at(logs, "[test]: Timeout when subscribing to topic 'silent'.", Level::Debug));
  EXPECT_EQ(client.subscriptions().size(), 2u);
}

TEST_F(WsClient, UnsubscribeMirrorsSubscribe) {
  LogCapture logs;
  debug_logs();
  auto cfg = config(builder());
  cfg.subscription_config.timeout = 300ms;
  auto client = connect(std::move(cfg));
  EXPECT_FALSE(run(client.subscribe({topic("order"), topic("position"), topic("silent")})).has_value());
  ASSERT_EQ(client.subscriptions().size(), 2u);

  auto missing = run(client.unsubscribe({topic("wallet")}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "Topic 'wallet' has not been subscribed before");

  ASSERT_TRUE(run(client.unsubscribe({topic("order")})).has_value());
  EXPECT_EQ(client.subscriptions(), std::vector<SubscriptionMessage>{topic("position")});
  EXPECT_TRUE(logs.contains("[test]: Successfully unsubscribed from topic 'order'."));
  auto again = run(client.unsubscribe({topic("position"), topic("position")}));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), Kind::TopicNotFound);
  EXPECT_TRUE(client.subscriptions().empty());
  EXPECT_TRUE(eventually([&] { return logs.contains("[test] Sent unsubscription: position"); }));

  // A venue that confirms the subscription and never the unsubscription: the time-out says which.
  FakeWsServer quiet;
  quiet.on_frame([](WsSession& s, const WsFrame& f) {
    if (f.kind == WsFrame::Kind::Text && f.payload == "sub:quiet") s.send(WsFrame::text("ok:quiet"));
  });
  quiet.start();
  auto quiet_cfg = config(std::make_shared<TestBuilder>(quiet.url()));
  quiet_cfg.subscription_config.timeout = 300ms;
  auto quiet_client = connect(std::move(quiet_cfg));
  ASSERT_TRUE(run(quiet_client.subscribe({topic("quiet")})).has_value());
  auto unanswered = run(quiet_client.unsubscribe({topic("quiet")}));
  ASSERT_FALSE(unanswered.has_value());
  EXPECT_EQ(unanswered.error().kind(), Kind::UnsubscriptionTimeout);
  EXPECT_EQ(unanswered.error().display(), "Timeout after 300ms when unsubscribing from 'quiet'");
  EXPECT_TRUE(logged_at(logs, "[test]: Timeout when unsubscribing from topic 'quiet'.", Level::Debug));
}

TEST_F(WsClient, RejectedRepliesLeadToResendsUpToTheLimit) {
  LogCapture logs;
  struct Case {
    std::optional<std::uint64_t> max_resends;
    bool subscribe;
    bool succeeds;
    std::size_t frames;  // (un)subscription frames the venue receives; at least, when open-ended
  };
  const std::vector<Case> cases = {
      {0, true, true, 1},  {2, true, true, 3},  {std::nullopt, true, false, 3},
      {0, false, true, 1}, {2, false, true, 3}, {std::nullopt, false, false, 3},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.subscribe ? "subscribe" : "unsubscribe") + " max_resends=" +
                             (c.max_resends ? std::to_string(*c.max_resends) : "none");
    auto b = builder();
    auto cfg = config(b);
    cfg.subscription_config = RetryConfig{c.max_resends, 30ms, 1s};
    const auto conn = server_.upgrades() + 1;
    auto client = connect(std::move(cfg));
    ASSERT_TRUE(frames_on(conn, 1)) << what;
    if (!c.subscribe) {
      ASSERT_TRUE(run(client.subscribe({topic("order")})).has_value()) << what;
    }
    logs.clear();
    b->reject_next(1);
    auto r = c.subscribe ? run(client.subscribe({topic("order")})) : run(client.unsubscribe({topic("order")}));
    EXPECT_EQ(r.has_value(), c.succeeds) << what << ": " << (r ? "" : r.error().display());
    EXPECT_EQ(client.subscriptions().size(), c.subscribe == c.succeeds ? 1u : 0u) << what;
    const std::string frame = (c.subscribe ? "sub:" : "unsub:") + std::string("order");
    auto count = [&] {
      auto t = server_.texts(conn);
      return static_cast<std::size_t>(std::count(t.begin(), t.end(), frame));
    };
    ASSERT_TRUE(eventually([&] { return count() >= c.frames; })) << what << ": " << count();
    if (c.max_resends) {
      EXPECT_EQ(count(), c.frames) << what;
    }
    const std::string warn = c.subscribe ? "[test]: Trying to subscribe to topic 'order'."
                                         : "[test]: Trying to unsubscribe from topic 'order'.";
    auto warns = logs.messages(kClientTarget, Level::Warn);
    EXPECT_GE(static_cast<std::size_t>(std::count(warns.begin(), warns.end(), warn)), c.frames - 1) << what;
  }
}

// A builder that tells its own replies apart: "ok:<topic>" confirms, "no:<topic>:<why>"
// refuses, anything else is unrelated.
class VerdictBuilder final : public MessageBuilder {
 public:
  explicit VerdictBuilder(std::string url) : url_(std::move(url)) {}
  asio::awaitable<std::string> build_endpoint() const override { co_return url_; }
  Frame build_auth() const override { return Frame::text("auth"); }
  Frame build_subscription(SubscriptionMessage m) const override { return Frame::text("sub:" + m.topic); }
  Frame build_unsubscription(SubscriptionMessage m) const override { return Frame::text("unsub:" + m.topic); }
  bool verify_subscription(SubscriptionMessage, Frame) const override { return false; }
  bool verify_unsubscription(SubscriptionMessage, Frame) const override { return false; }
  qz_core::client::ws::messages::ReplyVerdict subscription_verdict(const SubscriptionMessage& m, const Frame& reply,
                                                                   bool) const override {
    using V = qz_core::client::ws::messages::ReplyVerdict;
    if (reply.payload == "ok:" + m.topic) return V::confirmed();
    if (reply.payload.starts_with("no:" + m.topic + ":")) return V::refused(reply.payload.substr(4 + m.topic.size()));
    return V::unrelated();
  }
  Frame build_heartbeat() const override { return Frame::text("hb"); }

 private:
  std::string url_;
};

TEST_F(WsClient, UnrelatedFramesAreNotRepliesAndARefusalEndsTheRequestAtOnce) {
  LogCapture logs;
  debug_logs();
  // Other streams' frames come before every answer; "bad" is refused.
  server_.on_frame([](WsSession& s, const WsFrame& f) {
    if (f.kind != WsFrame::Kind::Text || !f.payload.starts_with("sub:")) return;
    const std::string t = f.payload.substr(4);
    s.send(WsFrame::text("push of another stream"));
    s.send(WsFrame::text("ok:another-topic"));
    s.send(WsFrame::text(t == "bad" ? "no:bad:Invalid topic: bad" : "ok:" + t));
  });
  auto cfg = config(std::make_shared<VerdictBuilder>(server_.url()));
  cfg.subscription_config = RetryConfig{5, 1s, 30s};  // a re-send or a wait for the time-out would show
  auto client = connect(std::move(cfg));

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(client.subscribe({topic("order")})).has_value());
  auto refused = run(client.subscribe({topic("bad")}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::SubscriptionRefused);
  EXPECT_EQ(refused.error().display(), "The venue refused topic 'bad': Invalid topic: bad");
  EXPECT_EQ(refused.error().debug(), "SubscriptionRefused(\"bad\", \"Invalid topic: bad\")");
  EXPECT_EQ(client.subscriptions(), std::vector<SubscriptionMessage>{topic("order")});
  // The refusal is the call's error; its record is a detail, at DEBUG.
  EXPECT_TRUE(logged_at(logs, "[test]: The venue refused the subscription to topic 'bad': Invalid topic: bad",
                        Level::Debug));
  EXPECT_EQ(logs.starting_with("[test]: The venue refused").size(), 1u);
  auto texts = server_.texts(1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "sub:order"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "sub:bad"), 1);
}

TEST_F(WsClient, HeartbeatSendsAnEmptyPingAndTheBuildersFrameAtOnceAndEveryInterval) {
  auto cfg = config(builder());
  cfg.heartbeat_config = HeartbeatConfig{RetryConfig{5, 10ms, 1s}, 40ms};
  {
    auto client = connect(std::move(cfg));
    ASSERT_TRUE(frames_on(1, 1 + 3 * 2));
    auto f = server_.frames_of(1);
    EXPECT_EQ(f[0], WsFrame::text("auth"));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(f[1 + 2 * i], WsFrame::ping("")) << i;
      EXPECT_EQ(f[2 + 2 * i], WsFrame::text("hb")) << i;
    }
  }
  ASSERT_TRUE(no_task_left());
  // max_retries 0: the task wakes but never sends.
  auto quiet = config(builder());
  quiet.heartbeat_config = HeartbeatConfig{RetryConfig{0, 10ms, 1s}, 5ms};
  auto client = connect(std::move(quiet));
  // Twenty round trips give the heartbeat task many periods to send something.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(run(client.subscribe({topic(std::to_string(i))})).has_value());
  for (const auto& f : server_.frames_of(2))
    EXPECT_EQ(f.kind, WsFrame::Kind::Text) << "the heartbeat sent a frame";
  EXPECT_EQ(server_.texts(2).size(), 21u);
}

TEST_F(WsClient, ReleasingTheClientEndsItsTasksAndClosesTheConnection) {
  struct Case {
    const char* name;
    bool paused;  // the venue stopped reading, the writer is stuck in a write
  };
  for (const auto& c : {Case{"idle", false}, Case{"back-pressure", true}}) {
    server_.clear_frames();
    auto b = builder();
    b->set_extra(std::string(512 * 1024, 'x'));
    auto cfg = config(b);
    cfg.heartbeat_config = HeartbeatConfig{RetryConfig{5, 10ms, 1s}, 1s};
    cfg.subscription_config.timeout = 10ms;
    const auto n = server_.upgrades() + 1;
    {
      auto client = connect(std::move(cfg));
      auto rx = client.incoming();
      ASSERT_TRUE(frames_on(n, 3)) << c.name;  // auth, ping, hb
      EXPECT_EQ(ExchangeClient::running_tasks(), 3u) << c.name;
      if (c.paused) {
        ASSERT_TRUE(server_.pause_reading(true, n));
        for (int i = 0; i < 40; ++i) (void)run(client.subscribe({topic("silent" + std::to_string(i))}));
      }
    }
    EXPECT_TRUE(no_task_left()) << c.name;
    if (!c.paused) {
      ASSERT_TRUE(server_.wait_for([&](const FakeWsServer& s) { return s.open_connections() == 0; })) << c.name;
      auto f = server_.frames_of(n);
      ASSERT_FALSE(f.empty());
      EXPECT_EQ(f.back(), WsFrame::close(std::nullopt)) << c.name;  // a close frame without status
    } else {
      server_.pause_reading(false, n);
      EXPECT_TRUE(server_.wait_for([&](const FakeWsServer& s) { return s.open_connections() == 0; })) << c.name;
    }
  }
}

TEST_F(WsClient, ZeroPeriodsAreRefusedWhenTheClientIsBuilt) {
  struct Case {
    const char* name;
    std::function<void(ExchangeClientConfig&)> adjust;
  };
  const std::vector<Case> cases = {
      {"resend interval", [](ExchangeClientConfig& c) { c.subscription_config.retry_interval = 0ms; }},
      {"heartbeat interval", [](ExchangeClientConfig& c) { c.heartbeat_config = HeartbeatConfig{RetryConfig{}, 0ms}; }},
      {"heartbeat retry interval",
       [](ExchangeClientConfig& c) { c.heartbeat_config = HeartbeatConfig{RetryConfig{5, 0ms, 1s}, 1s}; }},
  };
  for (const auto& c : cases) {
    auto cfg = config(builder());
    c.adjust(cfg);
    auto r = run(ExchangeClient::create(std::move(cfg)));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), Kind::InvalidConfig) << c.name;
  }
  EXPECT_EQ(server_.connections_accepted(), 0u);
}

TEST_F(WsClient, LogsNeverShowTheSecretsOfTheUrlOrOfASubscriptionFrame) {
  LogCapture logs;
  debug_logs();
  const std::string key = "ListenKey0123456789abcdefABCDEF0123456789";
  auto b = std::make_shared<TestBuilder>(server_.url("/ws/" + key) + "?token=tok-SECRET-42&api-key=KEY-SECRET-7");
  b->set_extra("|sign=SIG-SECRET-9");
  server_.refuse_connections(1);
  auto client = connect(config(b));
  ASSERT_TRUE(run(client.subscribe({topic("order")})).has_value());
  server_.drop();
  ASSERT_TRUE(server_.wait_for([](const FakeWsServer& s) { return s.texts(2).size() >= 2; }));
  const std::string all = logs.all_text();
  for (const std::string& secret : {key, std::string("tok-SECRET-42"), std::string("KEY-SECRET-7"),
                                    std::string("SIG-SECRET-9")})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in:\n" << all;
  EXPECT_TRUE(logs.contains("/ws/***?token=***&api-key=***'"));
  EXPECT_TRUE(logs.contains("[test] (establish) Failed to connect to the websocket server at ws://127.0.0.1:"));
  EXPECT_TRUE(logs.contains("[test] Sent subscription: order"));
  EXPECT_EQ(server_.targets().front(), "/ws/" + key + "?token=tok-SECRET-42&api-key=KEY-SECRET-7");
}

TEST_F(WsClient, WssWithTheTestCaThroughTheEndpointOverride) {
  FakeWsServer tls(FakeWsServer::Options{true, nullptr});
  confirm_subscriptions(tls);
  tls.start();
  qz_core::testkit::TrustTestCa trust({{"stream.venue.test", tls.base_url()}});
  {
    auto client = connect(config(std::make_shared<TestBuilder>("wss://stream.venue.test/v5/private")));
    ASSERT_TRUE(run(client.subscribe({topic("order")})).has_value());
    EXPECT_EQ(tls.targets(), std::vector<std::string>{"/v5/private"});
    EXPECT_EQ(tls.texts(1), (std::vector<std::string>{"auth", "sub:order"}));
  }
  ASSERT_TRUE(no_task_left());
  EXPECT_TRUE(tls.wait_for([](const FakeWsServer& s) { return s.open_connections() == 0; }));
  EXPECT_EQ(tls.frames_of(1).back(), WsFrame::close(std::nullopt));
  // A foreign CA is not trusted.
  auto foreign = qz_core::testkit::TestCa::make();
  qz_core::testkit::ScopedEnv roots("SSL_CERT_FILE", foreign->ca_file());
  auto cfg = config(std::make_shared<TestBuilder>("wss://stream.venue.test/v5/private"));
  cfg.reconnect_options.fail_fast_on_first_connect = true;
  auto r = run(ExchangeClient::create(std::move(cfg)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().socket_error()->kind, qz_core::client::ws::transport::SocketError::Kind::Tls)
      << r.error().debug();
}

}  // namespace client_ws_exchange_client_test
