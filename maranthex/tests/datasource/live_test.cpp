// The live subscription against the local service: rows, close frames, reconnection with
// back-off, error frames, handshake rejections and the end of the background tasks.
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "maranthex/src/datasource/client.hpp"
#include "maranthex/tests/datasource/service_fixture.hpp"
#include "qz-core/src/client/ws/transport.hpp"

namespace datasource_live_test {

using namespace maranthex::datasource::client;
using datasource_test::LocalService;
using datasource_test::LogCapture;
using datasource_test::run;
using Level = qz_core::utils::log::Level;
namespace json = qz_core::utils::json;

const std::string kBtc = "candles-1m-BTC/USD-bybit";
// The first bundled BTC/USD candle, 2021-12-31 23:01 UTC.
const std::string kFirstStart = "1640991660000";
// Reconnection waits of 20 ms doubling to 1.2 s.
StreamOptions fast() {
  StreamOptions o;
  o.policy.first_wait = std::chrono::milliseconds(20);
  o.policy.longest_wait = std::chrono::milliseconds(1200);
  return o;
}
const StreamOptions kFast = fast();

// Holds a port while its service is away, so that no other service (tests run side by side)
// can take it: every connection is accepted and dropped at once, and the client's attempts fail
// as against a missing service.
class PortHolder {
 public:
  explicit PortHolder(int port) : acceptor_(io_) {
    namespace ip = boost::asio::ip;
    const ip::tcp::endpoint at(ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor_.open(at.protocol());
    acceptor_.set_option(ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~PortHolder() { release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  // Frees the port for the service's return.
  void release() {
    if (!thread_.joinable()) return;
    boost::asio::post(io_, [this] { acceptor_.close(); });
    thread_.join();
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;  // closed
      s.close();
      accept();
    });
  }
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

class DatasourceLive : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("DATASOURCE_RESTFUL_HOST");
    unsetenv("DATASOURCE_WS_URL");
  }
  std::unique_ptr<SubscribePersistStream> subscribe(std::vector<std::string> topics, std::string key = "key",
                                                    std::string secret = "secret") {
    auto s = run(DataSourceClient{}.subscribe_persist(key, secret, std::move(topics), kFast));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().display());
    return s ? std::move(*s) : nullptr;
  }
  static LiveItem next(SubscribePersistStream& s) { return run(s.next()); }
  // The next item that carries a row.
  static std::pair<std::string, Row> next_row(SubscribePersistStream& s) {
    for (;;) {
      auto item = next(s);
      if (item) return *item;
    }
  }
  // The service's stats once `pred` holds on them (background work), or the last ones read.
  template <class Pred>
  static json::Value wait_stats(const LocalService& svc, Pred pred) {
    json::Value st;
    datasource_test::eventually([&] {
      st = svc.stats();
      return pred(st);
    });
    return st;
  }
};

TEST_F(DatasourceLive, StreamsRowsAsALiveFeed) {
  LogCapture logs;
  LocalService svc({"--ws-interval", "0.005", "--ws-ping-every", "2"});
  svc.use();
  auto s = subscribe({kBtc});
  ASSERT_TRUE(s);
  auto [t1, open] = next_row(*s);
  auto [t2, closed] = next_row(*s);
  EXPECT_EQ(t1, kBtc);
  EXPECT_EQ(t2, kBtc);
  EXPECT_EQ(open.at("start"), kFirstStart);
  EXPECT_EQ(open.at("confirm"), "false");
  EXPECT_EQ(open.at("open"), open.at("close"));
  EXPECT_EQ(closed.at("start"), kFirstStart);
  EXPECT_EQ(closed.at("confirm"), "true");
  for (const char* k : {"open", "high", "low", "close", "volume"}) EXPECT_TRUE(closed.contains(k)) << k;
  auto third = next_row(*s);
  EXPECT_EQ(std::stoll(third.second.at("start")) - std::stoll(kFirstStart), 60'000);
  for (int i = 0; i < 3; ++i) next_row(*s);

  auto st = wait_stats(svc, [](const json::Value& v) { return v.find("pongs")->size() > 0; });
  auto subs = st.find("subscriptions")->as_array();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].find("api_key")->as_string(), "key");
  EXPECT_EQ(json::serialize(*subs[0].find("topics")), "[\"" + kBtc + "\"]");
  EXPECT_GT(st.find("pongs")->size(), 0u);  // pings are answered
  EXPECT_EQ(logs.count(Level::Info, "Connected to DataSource server successfully"), 1);
  EXPECT_GT(logs.count(Level::Debug, "Received ping"), 0);
}

TEST_F(DatasourceLive, CloseFrameLeadsToReconnectionWithTheSameSubscription) {
  LogCapture logs;
  LocalService svc({"--ws-interval", "0.005", "--ws-no-partials", "--ws-close-after", "3"});
  svc.use();
  auto s = subscribe({kBtc, "candles-5m-XRP/USDT-bybit"}, "k1", "s1");
  ASSERT_TRUE(s);
  std::vector<std::string> starts;
  for (int i = 0; i < 3; ++i) {
    auto item = next(*s);
    ASSERT_TRUE(item.has_value()) << i;
    starts.push_back(item->second.at("start"));
  }
  // The close frame: one absent item marks the new connection, then its rows.
  EXPECT_FALSE(next(*s).has_value());
  auto again = next(*s);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->second.at("start"), starts.front());

  auto st = svc.stats();
  EXPECT_EQ(st.find("connections")->to_i64(), 2);
  auto subs = st.find("subscriptions")->as_array();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0], subs[1]);
  EXPECT_EQ(subs[1].find("api_key")->as_string(), "k1");
  EXPECT_EQ(logs.count(Level::Warn, "Received close frame"), 1);
  EXPECT_EQ(logs.count(Level::Debug, "[DataSourceClient] Disconnected, attempting reconnection."), 1);
  EXPECT_EQ(logs.count(Level::Debug, "[DataSourceClient] Successfully reconnected."), 1);
  EXPECT_EQ(logs.count(Level::Info, "Connected to DataSource server successfully"), 2);
  // The first connection's sender task has ended.
  EXPECT_TRUE(logs.wait_for(Level::Debug, "Websocket msg forwarder has exited"));
}

TEST_F(DatasourceLive, ReconnectsAfterTheServiceReturnsAndLogsEveryFailedAttempt) {
  LogCapture logs;
  int port = 0;
  std::unique_ptr<SubscribePersistStream> s;
  {
    LocalService first({"--ws-interval", "0.005", "--ws-no-partials"});
    first.use();
    port = first.port();
    s = subscribe({kBtc});
    ASSERT_TRUE(s);
    ASSERT_TRUE(next(*s).has_value());
  }  // the service is gone
  PortHolder away(port);
  // Rows the first connection delivered before it ended come first, then the reconnection mark.
  auto until_mark = [](SubscribePersistStream& stream) -> boost::asio::awaitable<void> {
    for (;;) {
      auto step = stream.next();
      auto item = co_await std::move(step);
      if (!item) co_return;
    }
  };
  auto pending = boost::asio::co_spawn(qz_core::utils::runtime::executor(), until_mark(*s), boost::asio::use_future);
  // Several attempts fail meanwhile (at once, then after waits of 20, 40, 80 ms ...), each one
  // logged at ERROR with the host it tried.
  ASSERT_TRUE(datasource_test::eventually([&] { return s->failed_attempts() >= 3; })) << s->failed_attempts();
  away.release();
  LocalService second({"--ws-interval", "0.005", "--ws-no-partials"}, port);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(s->connections(), 2u);
  EXPECT_GE(logs.count(Level::Error, "[DataSourceClient] Reconnection attempt #1 failed: Failed to connect: "), 1);
  EXPECT_GE(logs.count(Level::Error, "[DataSourceClient] Reconnection attempt #3 failed: Failed to connect: "), 1);
  auto row = next(*s);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->second.at("start"), kFirstStart);
  // The outage ends with the first row of the new connection.
  const auto outage = s->last_outage();
  EXPECT_GE(outage.failed_attempts, 3u);
  EXPECT_EQ(outage.failed_attempts, s->failed_attempts());
  EXPECT_GE(outage.lasted, std::chrono::milliseconds(20 + 40));
  auto subs = second.stats().find("subscriptions")->as_array();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(json::serialize(*subs[0].find("topics")), "[\"" + kBtc + "\"]");
}

TEST_F(DatasourceLive, AConnectionThatDeliveredRowsStartsTheWaitsOver) {
  // Every connection ends after one candle. Waits of an hour, never reset by how long a
  // connection lasted: only the rows each one delivered make every reconnection immediate.
  LocalService svc({"--ws-interval", "0.005", "--ws-no-partials", "--ws-close-after", "1"});
  svc.use();
  StreamOptions slow;
  slow.policy.first_wait = std::chrono::hours(1);
  slow.policy.longest_wait = std::chrono::hours(1);
  slow.policy.held_after = std::chrono::hours(1);
  auto s = run(DataSourceClient{}.subscribe_persist("key", "secret", {kBtc}, slow));
  ASSERT_TRUE(s.has_value());
  auto rows_until = [](SubscribePersistStream& stream, int connections) -> boost::asio::awaitable<int> {
    int rows = 0;
    while (stream.connections() < static_cast<std::uint64_t>(connections) || rows == 0) {
      auto step = stream.next();
      if (co_await std::move(step)) ++rows;
    }
    co_return rows;
  };
  auto reading = boost::asio::co_spawn(qz_core::utils::runtime::executor(), rows_until(**s, 4), boost::asio::use_future);
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_GE((*s)->connections(), 4u);
  EXPECT_EQ((*s)->failed_attempts(), 0u);
}

TEST_F(DatasourceLive, ServiceErrorFrameIsLoggedAtErrorAndYieldsInvalidTopic) {
  LogCapture logs;
  LocalService svc({"--ws-interval", "0.005", "--api-key", "right"});
  svc.use();
  struct Case {
    const char* key;
    const char* topic;
    const char* logged;
  };
  const Case cases[] = {
      {"right", "candles-1m-ETH/USD-bybit", "DataSource server error: Unknown topic: candles-1m-ETH/USD-bybit"},
      {"wrong", "candles-1m-BTC/USD-bybit", "DataSource server error: Invalid api key or secret"},
  };
  for (const auto& c : cases) {
    auto s = subscribe({c.topic}, c.key);
    ASSERT_TRUE(s);
    auto item = next(*s);
    ASSERT_TRUE(item.has_value()) << c.topic;
    EXPECT_EQ(item->first, "invalid_topic");
    EXPECT_TRUE(item->second.empty());
    EXPECT_EQ(logs.count(Level::Error, c.logged), 1) << c.logged;
    // The answer to the first subscription is kept for the caller.
    ASSERT_TRUE(s->refusal().has_value());
    EXPECT_TRUE(("DataSource server error: " + *s->refusal()).starts_with(c.logged)) << *s->refusal();
  }
}

TEST_F(DatasourceLive, HandshakeFailuresAreReportedOnTheFirstConnection) {
  LogCapture logs;
  LocalService svc;
  const std::string base = "127.0.0.1:" + std::to_string(svc.port());
  struct Case {
    std::string url;
    Error::Kind kind;
    std::string display;  // exact for rejections, a prefix for failures
  };
  const std::vector<Case> cases = {
      {"ws://" + base + "/ws/reject/403", Error::Kind::ConnectRejected,
       "Connection rejected: [Code: 403 Forbidden] rejected by request (host " + base + ", from DATASOURCE_WS_URL)"},
      {"ws://" + base + "/elsewhere", Error::Kind::ConnectRejected,
       "Connection rejected: [Code: 404 Not Found] no websocket endpoint at /elsewhere (host " + base +
           ", from DATASOURCE_WS_URL)"},
      {"", Error::Kind::ConnectFailed, "Failed to connect: "},
      {"http://" + base + "/ws", Error::Kind::ConnectFailed, "Failed to connect: "},
      {"ws://127.0.0.1:1/ws", Error::Kind::ConnectFailed, "Failed to connect: "},
      {"wss://" + base + "/ws", Error::Kind::ConnectFailed, "Failed to connect: "},  // TLS against plain
  };
  for (const auto& c : cases) {
    setenv("DATASOURCE_WS_URL", c.url.c_str(), 1);
    auto s = run(DataSourceClient{}.subscribe_persist("key", "secret", {kBtc}, kFast));
    ASSERT_FALSE(s.has_value()) << c.url;
    EXPECT_EQ(s.error().kind, c.kind) << c.url << ": " << s.error().display();
    if (c.kind == Error::Kind::ConnectRejected) {
      EXPECT_EQ(s.error().display(), c.display);
    } else {
      EXPECT_TRUE(s.error().display().starts_with(c.display)) << s.error().display();
    }
  }
  // A failure to connect names the host and port tried and the setting that chose them (as the
  // refused handshakes above do).
  setenv("DATASOURCE_WS_URL", "ws://127.0.0.1:1/ws", 1);
  auto refused = run(DataSourceClient{}.subscribe_persist("key", "secret", {kBtc}, kFast));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().display().ends_with(" (host 127.0.0.1:1, from DATASOURCE_WS_URL)"))
      << refused.error().display();
  EXPECT_EQ(logs.count(Level::Info, "Connected to DataSource server successfully"), 0);
  EXPECT_EQ(svc.stats().find("subscriptions")->size(), 0u);
}

TEST_F(DatasourceLive, QueuedMessagesAreSentAndTheTasksEndWithTheirOwner) {
  LogCapture logs;
  LocalService svc({"--ws-interval", "0.005"});
  const std::string sub = DataSourceClient::create_subscription_message({kBtc}, "key", "secret");
  auto conn = run(DataSourceClient::websocket_conn(svc.ws(), sub));
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  auto first = run(conn->stream->next());
  ASSERT_TRUE(first.has_value() && first->has_value());
  // A message queued on the sending handle reaches the service after the subscription.
  auto sent = run(conn->sender->send_text(DataSourceClient::create_subscription_message({"x"}, "key2", "s")));
  ASSERT_TRUE(sent.has_value());
  auto st = wait_stats(svc, [](const json::Value& v) { return v.find("subscriptions")->size() >= 2; });
  auto subs = st.find("subscriptions")->as_array();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].find("api_key")->as_string(), "key");
  EXPECT_EQ(subs[1].find("api_key")->as_string(), "key2");
  EXPECT_TRUE(logs.wait_for(Level::Debug, "sent msg"));

  // Dropping the reader stops the sender task; later sends fail.
  conn->stream.reset();
  EXPECT_TRUE(logs.wait_for(Level::Debug, "Websocket msg forwarder has exited"));
  auto late = run(conn->sender->send_text("late"));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, Error::Kind::SendWSMessage);
  EXPECT_EQ(logs.count(Level::Error, "Websocket sender exited unexpectedly"), 0);
}

TEST_F(DatasourceLive, DroppingTheStreamClosesItsConnection) {
  LogCapture logs;
  LocalService svc({"--ws-interval", "0.005"});
  svc.use();
  auto s = subscribe({kBtc});
  ASSERT_TRUE(s);
  ASSERT_TRUE(next(*s).has_value());
  s.reset();
  EXPECT_TRUE(logs.wait_for(Level::Debug, "Websocket msg forwarder has exited"));
  EXPECT_EQ(logs.count(Level::Debug, "[DataSourceClient] Disconnected, attempting reconnection."), 0);
}

// A connection whose reads end as a script says: at once (the peer's doing), or only once its
// owner has shut it down (as a socket closed under a pending read does, whichever way it ends).
class ScriptedTransport final : public qz_core::client::ws::transport::Transport,
                                public std::enable_shared_from_this<ScriptedTransport> {
 public:
  using Frame = qz_core::client::ws::transport::Frame;
  using SocketError = qz_core::client::ws::transport::SocketError;
  using Outcome = std::expected<Frame, SocketError>;

  ScriptedTransport(Outcome end, bool after_shutdown)
      : strand_(boost::asio::make_strand(qz_core::utils::runtime::executor())),
        shut_timer_(strand_, boost::asio::steady_timer::time_point::max()),
        end_(std::move(end)),
        after_shutdown_(after_shutdown) {}

  boost::asio::awaitable<Outcome> read() override {
    auto self = shared_from_this();
    co_await boost::asio::post(strand_, boost::asio::use_awaitable);
    if (after_shutdown_ && !shut_)
      co_await shut_timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return end_;
  }
  boost::asio::awaitable<std::expected<void, SocketError>> write(Frame) override {
    co_return std::expected<void, SocketError>{};
  }
  boost::asio::awaitable<std::expected<void, SocketError>> close() override {
    co_return std::expected<void, SocketError>{};
  }
  void shutdown() override {
    boost::asio::post(strand_, [self = shared_from_this()] {
      self->shut_ = true;
      self->shut_timer_.cancel();
    });
  }
  boost::asio::any_io_executor executor() override { return strand_; }
  void on_control(std::function<void(qz_core::client::ws::transport::Control, std::string_view)>) override {}

 private:
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::steady_timer shut_timer_;
  bool shut_ = false;  // on the strand
  Outcome end_;
  bool after_shutdown_;
};

// A connection its owner closes reports no failure, however the socket reports the close (the
// sender task's exit is the one WARN); the same ends coming from the peer are still reported, each
// at WARN (the stream reconnects; a failed attempt is the ERROR).
TEST_F(DatasourceLive, ACloseTheOwnerAskedForIsNotReportedAsAFailure) {
  using SocketError = ScriptedTransport::SocketError;
  using Frame = ScriptedTransport::Frame;
  using K = SocketError::Kind;
  struct Case {
    ScriptedTransport::Outcome end;
    bool by_owner;
    std::vector<std::pair<Level, std::string>> reported;  // the records at WARN and ERROR
  };
  const std::vector<Case> cases{
      {std::unexpected(SocketError::end_of_stream()), true, {}},
      {std::unexpected(SocketError{K::AlreadyClosed, "Operation canceled", 0, {}}), true, {}},
      {std::unexpected(SocketError::io("Bad file descriptor")), true, {}},
      {Frame::close(1000), true, {}},
      {std::unexpected(SocketError::end_of_stream()), false, {{Level::Warn, "Connection unexpectedly closed"}}},
      {std::unexpected(SocketError::io("Connection reset by peer")),
       false,
       {{Level::Warn, "Connection closed: Connection reset by peer"}}},
      {std::unexpected(SocketError::silent("1s")),
       false,
       {{Level::Warn, "The DataSource stream is silent: nothing received within 1s (no data, no pong); reconnecting"}}},
      {Frame::close(1001), false, {{Level::Warn, "Received close frame"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    LogCapture logs;
    std::weak_ptr<ScriptedTransport> watched;
    {
      auto t = std::make_shared<ScriptedTransport>(c.end, c.by_owner);
      watched = t;
      auto conn = run(DataSourceClient::websocket_conn(t, "{}"));
      ASSERT_TRUE(conn.has_value());
      if (c.by_owner) conn->stream->shutdown();
      // The stream ends either way; its tasks end with it and let the connection go.
      EXPECT_FALSE(run(conn->stream->next()).has_value());
    }
    ASSERT_TRUE(datasource_test::eventually([&] { return watched.expired(); }));
    std::vector<std::pair<Level, std::string>> reported;
    for (const auto& r : logs.records())
      if (r.level <= Level::Warn) reported.emplace_back(r.level, r.message);  // Error is the lowest value
    EXPECT_EQ(reported, c.reported);
  }
}

// The same through the self-reconnecting stream the live loop holds, against the service, with
// the close landing wherever the reader happens to be; `finish` closes with the closing
// handshake (the service sees a close frame), `close` drops the connection.
TEST_F(DatasourceLive, ClosingTheLiveStreamReportsNoFailure) {
  LocalService svc({"--ws-interval", "0.002"});
  svc.use();
  std::int64_t handshakes = 0;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    LogCapture logs;
    auto s = subscribe({kBtc});
    ASSERT_TRUE(s);
    for (int k = 0; k <= i % 3; ++k) next_row(*s);
    const bool graceful = i % 2 == 0;
    if (graceful) {
      run(s->finish());
      ++handshakes;
      EXPECT_FALSE(next(*s).has_value());  // ended: no reconnection follows
    } else {
      s->close();
    }
    ASSERT_TRUE(logs.wait_for(Level::Debug, "Websocket msg forwarder has exited"));
    s.reset();
    for (const auto& r : logs.records())
      if (r.level <= Level::Warn) ADD_FAILURE() << r.message;
    auto st = wait_stats(svc, [&](const json::Value& v) { return v.find("closes")->to_i64() >= handshakes; });
    EXPECT_EQ(st.find("closes")->to_i64(), handshakes);
  }
  EXPECT_EQ(svc.stats().find("connections")->to_i64(), 10);
}

// The live loop races the stream against its other work; a lost race must neither end the
// connection nor drop or repeat rows.
TEST_F(DatasourceLive, CancelledWaitsKeepTheConnection) {
  LocalService svc({"--ws-interval", "0.01", "--ws-no-partials"});
  svc.use();
  auto s = subscribe({kBtc});
  ASSERT_TRUE(s);
  auto race = [](SubscribePersistStream& stream) -> boost::asio::awaitable<std::vector<std::string>> {
    using namespace boost::asio::experimental::awaitable_operators;
    std::vector<std::string> starts;
    auto ex = co_await boost::asio::this_coro::executor;
    for (int i = 0; i < 100; ++i) {
      boost::asio::steady_timer t(ex, std::chrono::milliseconds(3));
      auto r = co_await (stream.next() || t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
      if (r.index() == 0 && std::get<0>(r)) starts.push_back(std::get<0>(r)->second.at("start"));
    }
    co_return starts;
  };
  next_row(*s);  // rows are flowing
  // The two branches of `||` share the coroutine's executor: a strand, so they never run at once.
  auto raced = boost::asio::co_spawn(boost::asio::make_strand(qz_core::utils::runtime::executor()), race(*s),
                                     boost::asio::use_future);
  ASSERT_EQ(raced.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto starts = raced.get();
  ASSERT_FALSE(starts.empty());
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_LT(std::stoll(starts[i - 1]), std::stoll(starts[i]));
  auto after = next(*s);
  ASSERT_TRUE(after.has_value());
  EXPECT_GT(std::stoll(after->second.at("start")), std::stoll(starts.back()));
  EXPECT_EQ(svc.stats().find("connections")->to_i64(), 1);
}

}  // namespace datasource_live_test
