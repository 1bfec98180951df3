// The private stream against the loopback Bybit fake (TLS, host through MARANTHEX_ENDPOINTS,
// the test CA through SSL_CERT_FILE): login and subscription, heartbeats, pushes and odd
// frames, reconnection with its waits, failed first connections, and closing.
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "exchange/bybit/src/ws/client/private_.hpp"
#include "exchange/bybit/tests/support.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/testkit/fake_bybit_private.hpp"
#include "qz-core/testkit/testkit.hpp"

namespace bybit_test {
namespace {

namespace asio = boost::asio;
namespace pc = bybit::ws::client::private_;
namespace pm = bybit::ws::models::private_;
using qz_core::testkit::FakeBybitPrivate;
using qz_core::testkit::FakeOrder;
using qz_core::testkit::FakeWsServer;
using qz_core::testkit::LogCapture;
using qz_core::testkit::WsFrame;
using namespace std::chrono_literals;

template <class T>
T run(asio::awaitable<T> op) {
  auto fut = asio::co_spawn(qz_core::utils::runtime::executor(), std::move(op), asio::use_future);
  if (fut.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "operation did not complete";
    std::abort();
  }
  return fut.get();
}

const std::string kLogin = R"({"args":["test-key",)";
const std::string kSubscription = R"({"args":["order.linear"],"op":"subscribe"})";
const std::string kPing = R"({"op":"ping"})";

struct Venue {
  FakeWsServer srv{FakeWsServer::Options{.tls = true}};
  std::shared_ptr<FakeBybitPrivate> bybit = std::make_shared<FakeBybitPrivate>();
  std::unique_ptr<qz_core::testkit::TrustTestCa> trust;

  Venue() {
    srv.script(bybit);
    srv.start();
    trust = std::make_unique<qz_core::testkit::TrustTestCa>(
        std::map<std::string, std::string>{{"stream.bybit.com", srv.base_url()}});
  }
};

pc::StreamSettings fast() {
  pc::StreamSettings s;
  s.heartbeat = 20s;
  s.reconnect.first_wait = 50ms;
  s.reconnect.longest_wait = 120ms;
  s.reply_timeout = 2s;
  return s;
}

std::expected<std::shared_ptr<pc::PrivateStream>, bybit::ws::client::Error> open(
    pc::StreamSettings settings = fast(), pc::PrivateConnectOptions options = {"test-key", "test-secret", std::nullopt}) {
  return run(pc::PrivateStream::private_persist({pc::Topic::OrderLinear}, false, std::move(options), settings));
}

std::string op_text(const pm::Message& m);

// Polls `done` until it holds, at most ten seconds.
template <class F>
bool eventually_true(F done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool is_heartbeat(const pm::Message& m) {
  return m.operation() && std::holds_alternative<pm::Operation::Heartbeat>(m.operation()->value);
}

// The next item that holds a message other than a heartbeat answer (empty items are counted).
pm::Message next_message(pc::PrivateStream& s, int* empty = nullptr, bool heartbeats = false) {
  for (;;) {
    auto item = run(s.next());
    if (!item) throw std::runtime_error("the stream ended");
    if (!*item) {
      if (empty) ++*empty;
      continue;
    }
    if (heartbeats || !is_heartbeat(**item)) return std::move(**item);
  }
}

std::string op_text(const pm::Message& m) { return m.operation() ? m.operation()->debug() : "a push"; }

// A stream opened on the fake, past the answers to its login and subscription.
std::shared_ptr<pc::PrivateStream> opened(pc::StreamSettings settings = fast()) {
  auto s = open(settings);
  if (!s) throw std::runtime_error(s.error().display());
  next_message(**s);
  next_message(**s);
  return *s;
}

// Reads until the empty item that marks a reconnection (heartbeat answers may come first).
void until_reconnected(pc::PrivateStream& s) {
  for (;;) {
    auto item = run(s.next());
    if (!item) throw std::runtime_error("the stream ended");
    if (!*item) return;
  }
}

// Reads the stream on the pool until it ends; the count of items read.
std::future<int> drain(std::shared_ptr<pc::PrivateStream> s) {
  return asio::co_spawn(
      qz_core::utils::runtime::executor(),
      [](std::shared_ptr<pc::PrivateStream> s) -> asio::awaitable<int> {
        int n = 0;
        for (;;) {
          auto reading = s->next();
          auto item = co_await std::move(reading);
          if (!item) co_return n;
          ++n;
        }
      }(std::move(s)),
      asio::use_future);
}

TEST(PrivateStream, LogsInSubscribesAndPings) {
  Venue v;
  auto settings = fast();
  settings.heartbeat = 100ms;
  auto started = std::chrono::steady_clock::now();
  auto s = open(settings);
  ASSERT_TRUE(s) << s.error().display();
  // The answers read while confirming come first.
  EXPECT_EQ(op_text(next_message(**s)), R"(Authentication { success: true, ret_msg: "", conn_id: "fake-conn-1" })");
  EXPECT_EQ(op_text(next_message(**s)), R"(Subscription { success: true, ret_msg: "", conn_id: "fake-conn-1" })");

  ASSERT_TRUE(v.srv.wait_for([&](const FakeWsServer&) { return v.bybit->pings() >= 3; }));
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, 200ms);  // three pings: at once, then one per period
  auto texts = v.srv.texts(1);
  ASSERT_GE(texts.size(), 5u);
  EXPECT_TRUE(texts[0].starts_with(kLogin)) << texts[0];
  EXPECT_TRUE(texts[0].ends_with(R"("],"op":"auth"})")) << texts[0];
  EXPECT_EQ(texts[1], kSubscription);
  EXPECT_EQ(texts[2], kPing);
  EXPECT_EQ(texts[3], kPing);
  EXPECT_EQ(v.bybit->good_logins(), 1u);
  EXPECT_TRUE(v.bybit->problems().empty()) << v.bybit->problems()[0];
  EXPECT_EQ(v.srv.targets(), std::vector<std::string>{"/v5/private"});
  // The venue's answers to the pings reach the consumer as heartbeat replies.
  auto pong = next_message(**s, nullptr, true);
  EXPECT_TRUE(op_text(pong).starts_with("Heartbeat { args: [")) << op_text(pong);
}

TEST(PrivateStream, PushesJunkBinaryAndPingFrames) {
  Venue v;
  LogCapture logs;
  auto settings = fast();
  settings.heartbeat = 100ms;
  auto s = opened(settings);

  FakeOrder second;
  second.order_id = "order-2";
  auto bad = FakeOrder{}.json();
  bad.replace(bad.find(R"("qty":"0.010")"), 13, R"("qty":0.010)");
  v.srv.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {FakeOrder{}.json(), bad, second.json()})));
  auto m = next_message(*s);
  const auto& orders = std::get<pm::Response::Order>(m.response()->value);
  ASSERT_EQ(orders.data.size(), 2u);
  EXPECT_EQ(orders.data[1].order_id, "order-2");
  EXPECT_TRUE(logs.contains("Skipped an unreadable record of a push: record 2 of 3:")) << logs.all_text();
  EXPECT_TRUE(logs.contains("in field `qty` of Order")) << logs.all_text();

  // Junk yields an empty item and a counted WARN; a binary frame decodes like text.
  v.srv.send(WsFrame::text("not json"));
  v.srv.send(WsFrame::text(R"({"topic":"position","data":[]})"));
  v.srv.send(WsFrame::binary(FakeBybitPrivate::order_push("execution", {FakeBybitPrivate::execution_record()})));
  int empty = 0;
  auto exec = next_message(*s, &empty);
  EXPECT_EQ(empty, 2);
  EXPECT_EQ(std::get<pm::Response::Execution>(exec.response()->value).data.at(0).exec_id, "0ab1bdf7");
  auto warnings = logs.starting_with("Failed to deserialize message (skipped ");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("Failed to deserialize message (skipped 1): ")) << warnings[0];
  EXPECT_EQ(warnings[1], "Failed to deserialize message (skipped 2): " + std::string(pm::kUnmatched));

  // A ping with a payload is answered once, with its payload, by the WebSocket layer while the
  // stream is read (nothing is queued for it); the stream goes on.
  const auto pings_before = v.bybit->pings();
  v.srv.send(WsFrame::ping("abc"));
  v.srv.send(WsFrame::text(FakeBybitPrivate::order_push("order", {})));
  EXPECT_TRUE(next_message(*s).response());
  auto pongs = [](const FakeWsServer& srv) {
    std::vector<std::string> out;
    for (const auto& f : srv.frames_of(1))
      if (f.kind == WsFrame::Kind::Pong) out.push_back(f.payload);
    return out;
  };
  // Two heartbeats later anything queued for the ping would have left.
  ASSERT_TRUE(eventually_true([&] { return v.bybit->pings() >= pings_before + 2; }));
  EXPECT_EQ(pongs(v.srv), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(v.srv.upgrades(), 1u);
}

TEST(PrivateStream, ReconnectsWithAFreshLoginAndTheSameSubscription) {
  Venue v;
  LogCapture logs;
  auto s = opened();
  ASSERT_TRUE(v.srv.wait_for([](const FakeWsServer& srv) { return srv.texts(1).size() >= 3; }));
  // The next login must be made at a later millisecond so that its expiry differs.
  const auto first_expiry = parse(v.srv.texts(1)[0]).find("args")->as_array()[1].to_i64().value();
  while (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count() +
             10000 <=
         first_expiry)
    std::this_thread::yield();

  v.srv.drop(1);  // a bare TCP drop
  until_reconnected(*s);  // one empty item marks the reconnection
  EXPECT_EQ(op_text(next_message(*s)), R"(Authentication { success: true, ret_msg: "", conn_id: "fake-conn-2" })");
  auto first = v.srv.texts(1);
  auto second = v.srv.texts(2);
  ASSERT_GE(second.size(), 2u);
  EXPECT_TRUE(second[0].starts_with(kLogin));
  EXPECT_NE(second[0], first[0]);  // a fresh expiry and signature
  EXPECT_EQ(second[1], kSubscription);
  EXPECT_EQ(v.bybit->good_logins(), 2u);
  EXPECT_TRUE(v.bybit->problems().empty());
  EXPECT_TRUE(logs.contains("Connection closed"));
  const std::string url = v.srv.url("/v5/private");
  EXPECT_EQ(logs.starting_with("Reconnecting to "), std::vector<std::string>{"Reconnecting to " + url + "..."});
  EXPECT_EQ(logs.starting_with("Reconnected to "), std::vector<std::string>{"Reconnected to " + url + "..."});

  // A close frame from the venue ends the connection the same way.
  v.srv.send(WsFrame::close(1000, "bye"));
  until_reconnected(*s);
  EXPECT_TRUE(logs.contains("Connection closed (received CLOSE frame): bye (1000)")) << logs.all_text();
  EXPECT_EQ(v.srv.upgrades(), 3u);
}

TEST(PrivateStream, RetryWaitsDoubleUpToTheCapAndResetAfterAConnection) {
  Venue v;
  LogCapture logs;
  auto s = opened();

  v.srv.refuse_connections(4);
  v.srv.drop(1);
  until_reconnected(*s);
  EXPECT_EQ(logs.starting_with("Try again in "),
            (std::vector<std::string>{"Try again in 0.05 second", "Try again in 0.1 second", "Try again in 0.12 second",
                                      "Try again in 0.12 second"}));
  EXPECT_EQ(logs.starting_with("Failed to reconnect: Failed to connect: ").size(), 4u);

  // A refused login on a reconnection is one more failed attempt (an ERROR, then a wait). The
  // connection before it was dropped at once: the waits go on where they were.
  logs.clear();
  v.bybit->refuse_logins(1);
  v.srv.drop();
  until_reconnected(*s);
  EXPECT_EQ(logs.messages("bybit::ws::client::private", qz_core::utils::log::Level::Error),
            std::vector<std::string>{"Failed to reconnect: The exchange refused the login: Invalid apikey"});
  EXPECT_EQ(logs.starting_with("Try again in "), std::vector<std::string>{"Try again in 0.12 second"});
}

TEST(PrivateStream, TheWaitsStartOverAfterAConnectionThatHeld) {
  Venue v;
  LogCapture logs;
  auto settings = fast();
  settings.reconnect.held_after = 200ms;
  auto s = opened(settings);
  v.srv.refuse_connections(3);
  v.srv.drop(1);
  until_reconnected(*s);
  std::this_thread::sleep_for(300ms);  // the new connection holds
  logs.clear();
  v.srv.refuse_connections(1);
  v.srv.drop();
  until_reconnected(*s);
  EXPECT_EQ(logs.starting_with("Try again in "), std::vector<std::string>{"Try again in 0.05 second"});
}

TEST(PrivateStream, ANinetySecondOutageEndsWithOrdersFlowingAgain) {
  // 1 s is 10 ms here: seven refused attempts (1, 2, 4, ... 60 s) fit in about a second.
  Venue v;
  auto settings = fast();
  settings.reconnect.first_wait = 10ms;
  settings.reconnect.longest_wait = 600ms;
  auto s = opened(settings);
  v.srv.refuse_connections(7);
  v.srv.drop(1);
  until_reconnected(*s);
  EXPECT_EQ(v.srv.connections_accepted(), 1u + 7u + 1u);
  ASSERT_TRUE(eventually_true([&] { return v.bybit->topics(v.srv.upgrades()).contains("order.linear"); }));
  v.srv.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {FakeOrder{}.json()})));
  auto m = next_message(*s);
  while (!m.response()) m = next_message(*s);  // past the answers to the new login and subscription
  EXPECT_EQ(std::get<pm::Response::Order>(m.response()->value).data.at(0).order_id, "order-1");
}

TEST(PrivateStream, ASilentVenueIsTakenAsADropWithinTheBound) {
  Venue v;
  LogCapture logs;
  auto settings = fast();
  settings.idle_timeout = 300ms;
  auto s = opened(settings);
  v.srv.silence(1);  // open, but nothing comes back (no data, no pong)
  until_reconnected(*s);
  EXPECT_TRUE(logs.contains(
      "The private stream is silent: nothing received within 300ms (no data, no pong); the connection is dropped"))
      << logs.all_text();
  EXPECT_EQ(v.srv.upgrades(), 2u);
}

TEST(PrivateStream, AFailedFirstConnectionIsTheError) {
  struct Case {
    std::string name;
    std::function<void(Venue&)> arrange;
    pc::PrivateConnectOptions options;
    std::string error;
  };
  const pc::PrivateConnectOptions good{"test-key", "test-secret", std::nullopt};
  const std::vector<Case> cases = {
      {"upgrade refused", [](Venue& v) { v.srv.reject_upgrades(1, 403, "forbidden"); }, good,
       "Connection rejected: forbidden"},
      // A gateway's page quoting the account's credentials shows neither.
      {"upgrade refused quoting the key",
       [](Venue& v) { v.srv.reject_upgrades(1, 401, "<p>api_key=test-key&amp;secret=test%2Dsecret refused</p>"); },
       good, "Connection rejected: <p>api_key=***&amp;secret=*** refused</p>"},
      // A whole page is cut to its first 512 bytes, as a REST reply is in an error text.
      {"upgrade refused with a long page",
       [](Venue& v) { v.srv.reject_upgrades(1, 403, "<p>test-key " + std::string(2000, 'x') + "</p>"); }, good,
       "Connection rejected: <p>*** " + std::string(505, 'x') + " ... (2016 bytes)"},
      {"login refused", [](Venue& v) { v.bybit->refuse_logins(1); }, good,
       "The exchange refused the login: Invalid apikey"},
      {"bad secret", [](Venue&) {}, {"test-key", "other-secret", std::nullopt},
       "The exchange refused the login: error sign!"},
      {"subscription refused", [](Venue& v) { v.bybit->refuse_subscriptions(1); }, good,
       "The exchange refused the subscription: Invalid topic"},
      {"no answer", [](Venue& v) { v.bybit->silence_connections(1); }, good,
       "The exchange did not answer the login within 0.3s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Venue v;
    LogCapture logs;
    c.arrange(v);
    auto settings = fast();
    settings.reply_timeout = 300ms;
    auto s = open(settings, c.options);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), c.error);
    EXPECT_TRUE(v.srv.wait_for([](const FakeWsServer& srv) { return srv.open_connections() == 0; }));
    EXPECT_TRUE(logs.starting_with("Reconnecting to").empty());
    EXPECT_TRUE(logs.starting_with("Failed to reconnect").empty());
  }
  // Nothing listening at all: the error names the port tried and the setting that chose it.
  Venue v;
  const std::string port = std::to_string(v.srv.port());
  v.srv.stop();
  auto s = open();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().display().starts_with("Failed to connect: ")) << s.error().display();
  EXPECT_TRUE(s.error().display().ends_with(" (host 127.0.0.1:" + port + ", from MARANTHEX_ENDPOINTS)"))
      << s.error().display();
}

TEST(PrivateStream, AConnectionLostBeforeTheAnswersIsMadeAgainWithinTheReplyTimeOut) {
  // The venue takes the login and the subscription of the first connection without answering
  // them, and the connection drops: the opening connects again at once, with a fresh login and
  // the subscription, and the answers there end it; a refusal there, or no connection made again
  // before the reply time-out, is its failure (at the time-out, not before).
  struct Case {
    std::string name;
    std::function<void(Venue&)> then;  // what the venue does from the drop on
    std::string error;                 // empty: opened
  };
  const std::vector<Case> cases = {
      {"answered on the new connection", [](Venue&) {}, ""},
      {"login refused on the new connection", [](Venue& v) { v.bybit->refuse_logins(1); },
       "The exchange refused the login: Invalid apikey"},
      {"not connected again in time", [](Venue& v) { v.srv.refuse_connections(1000); },
       "The exchange did not answer the login within 1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Venue v;
    LogCapture logs;
    v.bybit->silence_connections(1);
    auto settings = fast();
    settings.reply_timeout = 1s;
    const auto started = std::chrono::steady_clock::now();
    auto opening = asio::co_spawn(qz_core::utils::runtime::executor(),
                                  pc::PrivateStream::private_persist({pc::Topic::OrderLinear}, false,
                                                                     {"test-key", "test-secret", std::nullopt}, settings),
                                  asio::use_future);
    ASSERT_TRUE(v.srv.wait_for([](const FakeWsServer& srv) { return srv.texts(1).size() >= 2; }));
    c.then(v);
    v.srv.drop(1);
    ASSERT_EQ(opening.wait_for(20s), std::future_status::ready);
    auto s = opening.get();
    const std::string url = v.srv.url("/v5/private");
    EXPECT_EQ(logs.starting_with("Reconnecting to "), std::vector<std::string>{"Reconnecting to " + url + "..."});
    if (c.error.empty()) {
      ASSERT_TRUE(s) << s.error().display();
      EXPECT_EQ(op_text(next_message(**s)), R"(Authentication { success: true, ret_msg: "", conn_id: "fake-conn-2" })");
      EXPECT_EQ(op_text(next_message(**s)), R"(Subscription { success: true, ret_msg: "", conn_id: "fake-conn-2" })");
      const auto second = v.srv.texts(2);
      ASSERT_GE(second.size(), 2u);
      EXPECT_TRUE(second[0].starts_with(kLogin)) << second[0];
      EXPECT_NE(second[0], v.srv.texts(1)[0]);
      EXPECT_EQ(second[1], kSubscription);
      EXPECT_EQ(v.srv.upgrades(), 2u);
      EXPECT_EQ(logs.starting_with("Reconnected to "), std::vector<std::string>{"Reconnected to " + url + "..."});
      // The stream goes on from the new connection: a push reaches it.
      v.srv.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {FakeOrder{}.json()})));
      EXPECT_EQ(std::get<pm::Response::Order>(next_message(**s).response()->value).data.at(0).order_id, "order-1");
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().display(), c.error);
      if (c.error.starts_with("The exchange did not answer"))
        EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
      EXPECT_TRUE(v.srv.wait_for([](const FakeWsServer& srv) { return srv.open_connections() == 0; }));
      EXPECT_TRUE(logs.starting_with("Reconnected to ").empty());
    }
  }
}

TEST(PrivateStream, CloseEndsTheStreamAndItsConnection) {
  Venue v;
  auto s = open();
  ASSERT_TRUE(s) << s.error().display();
  auto reading = drain(*s);
  (*s)->close();
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(run((*s)->next()));
  EXPECT_TRUE(v.srv.wait_for([](const FakeWsServer& srv) { return srv.open_connections() == 0; }));

  // Closed while waiting to reconnect: the wait is abandoned.
  Venue w;
  LogCapture logs;
  auto settings = fast();
  settings.reconnect.first_wait = 30s;
  settings.reconnect.longest_wait = 30s;
  auto t = open(settings);
  ASSERT_TRUE(t) << t.error().display();
  w.srv.refuse_connections(10);
  auto waiting = drain(*t);
  w.srv.drop();
  // (A log line is no event of the server: poll it.)
  ASSERT_TRUE(eventually_true([&] { return !logs.starting_with("Try again in 30 second").empty(); }));
  (*t)->close();
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
}

TEST(PrivateStream, DebugLogsHideTheLogin) {
  Venue v;
  LogCapture logs;
  qz_core::utils::log::set_target_level("bybit", qz_core::utils::log::Level::Debug);
  auto s = open();
  ASSERT_TRUE(s) << s.error().display();
  next_message(**s);
  auto login = v.srv.texts(1).at(0);
  auto signature = parse(login).find("args")->as_array()[2].as_string();
  auto all = logs.all_text();
  EXPECT_EQ(all.find(signature), std::string::npos);
  EXPECT_EQ(all.find("test-key"), std::string::npos);
  EXPECT_EQ(all.find("test-secret"), std::string::npos);
  EXPECT_TRUE(logs.contains(R"(Sending websocket message: Text("{\"args\":[\"***\",)")) << all;
  qz_core::utils::log::reset_filter();
}

}  // namespace
}  // namespace bybit_test
