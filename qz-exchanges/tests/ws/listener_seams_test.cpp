// The venue-neutral position listener with a venue shaped like a listen-key stream (no login
// frame, the key in the URL, no subscription; unified positions from a unifier of its own, as
// a venue that reads them over REST on each push would give), and the instrument map's
// refresh rule.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "qz-core/tests/client/ws_support.hpp"
#include "qz-exchanges/src/ws/position_listener.hpp"

namespace {

namespace pl = qz_exchanges::ws::position_listener;
namespace conn = qz_exchanges::ws::connection;
namespace im = qz_exchanges::ws::instrument_map;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using namespace std::chrono_literals;
using ws_test::eventually;
using ws_test::run;

// Frames: none but the heartbeat; the stream's URL carries the key.
class ListenKeyBuilder final : public conn::MessageBuilder {
 public:
  explicit ListenKeyBuilder(std::string url) : url_(std::move(url)) {}
  boost::asio::awaitable<std::string> build_endpoint() const override { co_return url_; }
  pl::Frame build_auth() const override { return pl::Frame::ping(); }
  pl::Frame build_subscription(pl::SubscriptionMessage) const override { return pl::Frame::ping(); }
  pl::Frame build_unsubscription(pl::SubscriptionMessage) const override { return pl::Frame::ping(); }
  bool verify_subscription(pl::SubscriptionMessage, pl::Frame) const override { return true; }
  bool verify_unsubscription(pl::SubscriptionMessage, pl::Frame) const override { return true; }
  pl::Frame build_heartbeat() const override { return pl::Frame::ping(); }

 private:
  std::string url_;
};

// Account updates {"e":"ACCOUNT_UPDATE","P":["BTCUSDT",...]} carry the symbols whose positions
// changed.
struct AccountUpdates {
  struct Push {
    std::vector<std::string> symbols;
  };
  using Row = std::string;
  pl::Texts texts_{"test::positions", "test::unified", "the account stream has ended"};

  ent::Exchange exchange() const { return ent::Exchange::BinanceLinear; }
  const pl::Texts& texts() const { return texts_; }
  std::vector<pl::SubscriptionMessage> subscriptions() const { return {}; }
  std::optional<Push> read(const pl::Frame& f) const {
    auto v = json::parse(f.payload);
    if (!v || !v->is_object() || !v->find("e") || v->find("e")->as_string() != "ACCOUNT_UPDATE") return std::nullopt;
    Push p;
    for (const auto& s : v->find("P")->as_array()) p.symbols.push_back(s.as_string());
    return p;
  }
  std::vector<Row>& rows(Push& p) const { return p.symbols; }
  bool keep(const Row&) const { return true; }
  std::string debug(const Push& p) const { return std::to_string(p.symbols.size()) + " symbols"; }
};

// Stands in for a REST read of the account's positions on each push.
struct RestUnifier {
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  boost::asio::awaitable<std::optional<pl::PositionBatch>> operator()(AccountUpdates::Push push) const {
    ++*reads;
    pl::PositionBatch batch;
    for (const auto& s : push.symbols) {
      ent::UnifiedPosition p;
      p.symbol = ent::CurrencyPair(s.substr(0, 3), s.substr(3));
      p.exchange = ent::Exchange::BinanceLinear;
      batch.push_back(std::move(p));
    }
    co_return batch;
  }
};

TEST(PositionListenerSeams, AListenKeyStreamNeedsNoLoginAndNoSubscription) {
  qz_core::testkit::FakeWsServer ws;
  ws.start();
  auto opened = run(conn::Connection::open({.client_id = "listen-key",
                                            .builder = std::make_shared<ListenKeyBuilder>(ws.url("/ws/the-listen-key")),
                                            .settings = {},
                                            .reconnect_options = ws_test::fast_retries()}));
  ASSERT_TRUE(opened) << opened.error().display();
  RestUnifier unify;
  auto listener = std::make_unique<pl::Listener<AccountUpdates, RestUnifier>>(AccountUpdates{}, *opened,
                                                                              ws.url("/ws/the-listen-key"), unify);
  opened->reset();
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx) << rx.error().display();
  // The stream connects in the background: no login reply to wait for.
  EXPECT_TRUE(eventually([&] { return !ws.targets().empty(); }));
  EXPECT_EQ(ws.targets(), std::vector<std::string>{"/ws/the-listen-key"});

  ASSERT_TRUE(ws.send(qz_core::testkit::WsFrame::text(R"({"e":"ORDER_TRADE_UPDATE"})")));
  ASSERT_TRUE(ws.send(qz_core::testkit::WsFrame::text(R"({"e":"ACCOUNT_UPDATE","P":["BTCUSDT","ETHUSDT"]})")));
  auto got = ws_test::receive_within(*rx, 10s);
  ASSERT_TRUE(got && *got);
  auto& batch = *got;
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[1].symbol, ent::CurrencyPair("ETH", "USDT"));
  EXPECT_EQ(*unify.reads, 1);
  // The venue saw no frame of the listener: no login, no subscription (only the heartbeat's pings).
  for (const auto& f : ws.frames()) EXPECT_NE(f.frame.kind, qz_core::testkit::WsFrame::Kind::Text);

  listener.reset();
  rx->close();
  EXPECT_TRUE(eventually([] { return pl::running_tasks() == 0; }));
  ASSERT_TRUE(ws.wait_for([](const qz_core::testkit::FakeWsServer& s) { return s.open_connections() == 0; }));
}

// RestUnifier that also reads the account after a reconnection: its batch holds "SNAPUSDT".
struct SnapshotUnifier : RestUnifier {
  std::shared_ptr<std::atomic<int>> snapshots = std::make_shared<std::atomic<int>>(0);
  bool has_snapshot() const { return true; }
  boost::asio::awaitable<std::optional<pl::PositionBatch>> snapshot() const {
    ++*snapshots;
    ent::UnifiedPosition p;
    p.symbol = ent::CurrencyPair("SNAP", "USDT");
    co_return pl::PositionBatch{p};
  }
};

TEST(PositionListenerSeams, APushAndAReconnectionArrivingTogetherAreBothHandled) {
  namespace queue = qz_core::utils::sync::unbounded_queue;
  auto [push_tx, pushes] = queue::channel<AccountUpdates::Push>();
  auto [again_tx, reconnections] = queue::channel<std::uint64_t>();
  auto [out_tx, out] = queue::channel<pl::PositionBatch>();
  SnapshotUnifier unify;
  AccountUpdates venue;
  pl::spawn(pl::detail::convert_pushes<AccountUpdates, SnapshotUnifier>(
                venue.texts(), "seams", std::move(pushes), std::move(reconnections), std::move(out_tx), unify,
                pl::Limits{.receiver_cap = 256, .rest_read_interval = 0ms}),
            "test::unified");
  // Each round the converter waits on both channels when a push and a reconnection notice
  // arrive together: it converts the push and reads the account, whichever it takes first.
  const int rounds = 300;
  for (int i = 0; i < rounds; ++i) {
    ASSERT_TRUE(push_tx.send(AccountUpdates::Push{{"BTCUSDT"}}));
    ASSERT_TRUE(again_tx.send(static_cast<std::uint64_t>(i)));
    std::set<std::string> seen;
    for (int b = 0; b < 2; ++b) {
      auto got = ws_test::receive_within(out, 10s);
      ASSERT_TRUE(got && *got) << "round " << i << ": " << seen.size() << " of 2 batches";
      for (const auto& p : **got) seen.insert(p.symbol.base);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"BTC", "SNAP"})) << "round " << i;
  }
  EXPECT_EQ(*unify.reads, rounds);
  EXPECT_EQ(*unify.snapshots, rounds);
  out.close();
  EXPECT_TRUE(eventually([] { return pl::running_tasks() == 0; }));
}

TEST(InstrumentMap, RefreshesForAnUnknownSymbolAtMostOncePerInterval) {
  struct Case {
    std::chrono::milliseconds interval;
    std::size_t refreshes;  // after three unknown symbols
  };
  for (const auto& c : {Case{0ms, 3}, Case{1h, 1}}) {
    std::atomic<int> calls{0};
    im::InstrumentMap map(
        {},
        [&calls]() -> boost::asio::awaitable<qz_core::utils::Expected<ent::SymbolInfoMap>> {
          ++calls;
          co_return ent::SymbolInfoMap{{"NEWUSDT", ent::UnifiedSymbolInfo{}}};
        },
        "test", "name", c.interval);
    EXPECT_TRUE(run(map.refreshed_for("NEWUSDT"))->contains("NEWUSDT"));
    run(map.refreshed_for("OTHER1"));
    run(map.refreshed_for("OTHER2"));
    EXPECT_EQ(map.refreshes(), c.refreshes) << c.interval.count();
    EXPECT_EQ(calls.load(), static_cast<int>(c.refreshes));
    EXPECT_TRUE(map.current()->contains("NEWUSDT"));
  }
}

}  // namespace
