// The venue-neutral position listener with a venue shaped like a listen-key stream (no login
// frame, the key in the URL, no subscription; unified positions from a unifier of its own, as
// a venue that reads them over REST on each push would give), the whole state it delivers
// after a reconnection (closes included, failed and slow reads, bursts), the bounds of its
// channels, and the instrument map's refresh rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
using Side = ent::PositionSide;
using Level = qz_core::utils::log::Level;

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
  std::string slot(const Row& r) const { return r; }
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

// A listener of the account updates on `ws`'s listen-key stream, on a connection of its own.
std::unique_ptr<pl::Listener<AccountUpdates, RestUnifier>> listen_key_listener(qz_core::testkit::FakeWsServer& ws,
                                                                               RestUnifier unify) {
  auto opened = run(conn::Connection::open({.client_id = "listen-key",
                                            .builder = std::make_shared<ListenKeyBuilder>(ws.url("/ws/the-listen-key")),
                                            .endpoint = {},
                                            .settings = {},
                                            .reconnect_options = ws_test::fast_retries()}));
  EXPECT_TRUE(opened) << opened.error().display();
  if (!opened) return nullptr;
  return std::make_unique<pl::Listener<AccountUpdates, RestUnifier>>(AccountUpdates{}, std::move(*opened),
                                                                     ws.url("/ws/the-listen-key"), std::move(unify));
}

TEST(PositionListenerSeams, AListenKeyStreamNeedsNoLoginAndNoSubscription) {
  qz_core::testkit::FakeWsServer ws;
  ws.start();
  RestUnifier unify;
  auto listener = listen_key_listener(ws, unify);
  ASSERT_TRUE(listener);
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

TEST(PositionListenerSeams, TheListenerMayGoBeforeItsUnifiedListenIsAwaited) {
  qz_core::testkit::FakeWsServer ws;
  ws.start();
  auto listener = listen_key_listener(ws, RestUnifier{});
  ASSERT_TRUE(listener);
  auto listening = listener->listen_unified_positions();
  listener.reset();
  auto rx = run(std::move(listening));
  ASSERT_TRUE(rx) << rx.error().display();
  EXPECT_TRUE(eventually([&] { return !ws.targets().empty(); }));
  ASSERT_TRUE(ws.send(qz_core::testkit::WsFrame::text(R"({"e":"ACCOUNT_UPDATE","P":["BTCUSDT"]})")));
  auto got = ws_test::receive_within(*rx, 10s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((**got)[0].symbol, ent::CurrencyPair("BTC", "USDT"));
  rx->close();
  EXPECT_TRUE(eventually([] { return pl::running_tasks() == 0; }));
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

// The bases of a batch, in order.
std::vector<std::string> listener_seams_rows(const pl::PositionBatch& batch) {
  std::vector<std::string> out;
  for (const auto& p : batch) out.push_back(p.symbol.base);
  return out;
}

TEST(PositionListenerSeams, APushAndAReconnectionArrivingTogetherAreBothHandled) {
  namespace queue = qz_core::utils::sync::unbounded_queue;
  auto [push_tx, pushes] = queue::channel<pl::AnyPush>();
  auto [again_tx, reconnections] = queue::channel<std::uint64_t>();
  auto [out_tx, out] = queue::channel<pl::PositionBatch>();
  SnapshotUnifier unify;
  pl::spawn(pl::detail::convert_pushes(std::make_shared<const pl::VenueOf<AccountUpdates>>(AccountUpdates{}), "seams",
                                       std::move(pushes), std::move(reconnections), std::move(out_tx),
                                       pl::erase_unifier<AccountUpdates>(unify),
                                       pl::Limits{.receiver_cap = 256, .rest_read_interval = 0ms}),
            "test::unified");
  // The account is read once first, as the subscription is confirmed.
  auto first = ws_test::receive_within(out, 10s);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(listener_seams_rows(**first), std::vector<std::string>{"SNAP"});
  // Each round the converter waits on both channels when a push and a reconnection notice
  // arrive together: it converts the push and reads the account, whichever it takes first.
  const int rounds = 300;
  for (int i = 0; i < rounds; ++i) {
    ASSERT_TRUE(push_tx.send(pl::AnyPush(AccountUpdates::Push{{"BTCUSDT"}})));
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
  EXPECT_EQ(*unify.snapshots, rounds + 1);
  out.close();
  EXPECT_TRUE(eventually([] { return pl::running_tasks() == 0; }));
}

// ---- What a listener delivers after a reconnection ----------------------------------------

// One position as the venue states it (with the time the venue stamps its state with, if any).
struct Held {
  std::string symbol;  // "BUSDT"
  Side side;
  double qty;
  std::optional<std::int64_t> at{};
};

// Pushes {"e":"POS","full":false,"rows":[{"s":"BUSDT","side":"OneWayLong","q":2}]}: the rows of
// the positions that changed, or ("full":true) every position of the market.
struct HeldPositions {
  struct Push {
    bool full = false;
    std::vector<Held> rows;
  };
  using Row = Held;
  pl::Texts texts_{"test::positions", "test::unified", "the position stream has ended"};

  ent::Exchange exchange() const { return ent::Exchange::BybitLinear; }
  const pl::Texts& texts() const { return texts_; }
  std::vector<pl::SubscriptionMessage> subscriptions() const { return {}; }
  std::optional<Push> read(const pl::Frame& f) const {
    auto v = json::parse(f.payload);
    if (!v || !v->is_object() || !v->find("e") || v->find("e")->as_string() != "POS") return std::nullopt;
    Push p;
    p.full = v->find("full")->as_bool();
    for (const auto& r : v->find("rows")->as_array())
      p.rows.push_back(Held{r.find("s")->as_string(), *json::enum_from_text<Side>(r.find("side")->as_string()),
                            r.find("q")->to_double(), r.find("t") ? r.find("t")->to_i64() : std::nullopt});
    return p;
  }
  std::optional<pl::Stamp> stamp(const Row& r) const {
    if (!r.at) return std::nullopt;
    return pl::Stamp{.time_ms = r.at};
  }
  std::vector<Row>& rows(Push& p) const { return p.rows; }
  bool keep(const Row&) const { return true; }
  std::string slot(const Row& r) const { return r.symbol + "/" + std::string(json::enum_text(r.side)); }
  bool full_state(const Push& p) const { return p.full; }
  std::string debug(const Push& p) const { return std::to_string(p.rows.size()) + " rows"; }
};

std::string frame_of(const std::vector<Held>& rows, bool full = false) {
  json::Array list;
  for (const auto& r : rows) {
    json::Object o;
    o.emplace_back("s", json::Value(r.symbol));
    o.emplace_back("side", json::Value(std::string(json::enum_text(r.side))));
    o.emplace_back("q", json::Value(r.qty));
    if (r.at) o.emplace_back("t", json::Value(*r.at));
    list.push_back(json::Value(std::move(o)));
  }
  json::Object push;
  push.emplace_back("e", json::Value("POS"));
  push.emplace_back("full", json::Value(full));
  push.emplace_back("rows", json::Value(std::move(list)));
  return json::serialize(json::Value(std::move(push)));
}

ent::UnifiedPosition unified(const Held& h) {
  ent::UnifiedPosition p;
  p.symbol = ent::CurrencyPair(h.symbol.substr(0, h.symbol.size() - 4), "USDT");
  p.position_side = h.side;
  p.quantity = h.qty;
  p.leverage = 5;
  p.exchange = ent::Exchange::BybitLinear;
  return p;
}

// The account the venue's REST read shows, and how its next reads go.
struct Account {
  std::mutex mu;
  std::vector<Held> rows;
  int failures = 0;                 // the next reads that fail
  std::chrono::milliseconds delay{0};  // how long a read takes
  std::atomic<int> reads{0};
  std::atomic<bool> held{false};  // a read's answer waits until it is let go (its state taken before)

  void set(std::vector<Held> r) {
    std::lock_guard lock(mu);
    rows = std::move(r);
  }
  // A position changes (the row of its symbol and side replaced, or added).
  void change(const Held& row) {
    std::lock_guard lock(mu);
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const Held& h) { return h.symbol == row.symbol && h.side == row.side; });
    if (it == rows.end()) rows.push_back(row);
    else *it = row;
  }
};

// Converts the rows of a push one by one; reads the account (after a reconnection).
struct HeldUnifier {
  std::shared_ptr<Account> account;

  boost::asio::awaitable<std::optional<pl::PositionBatch>> operator()(HeldPositions::Push push) const {
    pl::PositionBatch out;
    for (const auto& r : push.rows) out.push_back(unified(r));
    if (out.empty()) co_return std::nullopt;
    co_return out;
  }
  bool has_snapshot() const { return true; }
  boost::asio::awaitable<std::optional<pl::PositionBatch>> snapshot() const {
    ++account->reads;
    std::vector<Held> rows;
    bool fails = false;
    std::chrono::milliseconds delay{};
    {
      std::lock_guard lock(account->mu);
      rows = account->rows;
      delay = account->delay;
      if (account->failures > 0) {
        --account->failures;
        fails = true;
      }
    }
    if (delay.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    if (fails) co_return std::nullopt;  // (a venue's unifier logs why)
    pl::PositionBatch out;
    for (const auto& r : rows) out.push_back(unified(r));
    co_return out;
  }
};

// The same conversions with the rows' stamps (as RowUnifier gives them).
struct StampedUnifier {
  std::shared_ptr<Account> account;

  static pl::Converted converted(const std::vector<Held>& rows) {
    pl::Converted out;
    for (const auto& r : rows) {
      out.positions.push_back(unified(r));
      out.stamps.push_back(r.at ? std::optional(pl::Stamp{.time_ms = r.at}) : std::nullopt);
    }
    return out;
  }
  boost::asio::awaitable<std::optional<pl::Converted>> operator()(HeldPositions::Push push) const {
    if (push.rows.empty()) co_return std::nullopt;
    co_return converted(push.rows);
  }
  bool has_snapshot() const { return true; }
  boost::asio::awaitable<std::optional<pl::Converted>> snapshot() const {
    ++account->reads;
    std::vector<Held> rows;
    std::chrono::milliseconds delay{};
    {
      std::lock_guard lock(account->mu);
      rows = account->rows;
      delay = account->delay;
    }
    if (delay.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    while (account->held) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 5ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return converted(rows);
  }
};

// The same venue whose pushes say nothing of their own: each asks for a read of the whole account.
struct WholeAccountUnifier : HeldUnifier {
  static constexpr bool kReadsOnPush = true;
  boost::asio::awaitable<std::optional<pl::Converted>> operator()(HeldPositions::Push) const {
    co_return pl::Converted{};
  }
};

// A listener of the held positions over a loopback stream that reconnects within milliseconds,
// its reads answered as the account stands (`lag_bound` 0: no lag to wait for; else the bound the
// listener gives the REST's lag).
template <class U>
class HeldStream {
 public:
  explicit HeldStream(std::size_t cap = 256, std::chrono::milliseconds lag_bound = 0ms) {
    ws_.start();
    const auto policy = qz_core::client::ws::reconnect_policy::ReconnectPolicy{
        .first_wait = 10ms, .longest_wait = 80ms, .held_after = 1s, .first_connect_attempts = 3};
    auto opened = run(conn::Connection::open(
        {.client_id = "held",
         .builder = std::make_shared<ListenKeyBuilder>(ws_.url("/ws/key")),
         .endpoint = {},
         .settings = {},
         .reconnect_options = qz_core::client::ws::models::ReconnectOptions::long_lived(policy)}));
    EXPECT_TRUE(opened) << opened.error().display();
    listener_ = std::make_unique<pl::Listener<HeldPositions, U>>(
        HeldPositions{}, *opened, ws_.url("/ws/key"), U{{account_}},
        pl::Limits{.receiver_cap = cap, .rest_read_interval = 0ms, .rest_lag_bound = lag_bound, .retry = policy});
  }
  ~HeldStream() {
    listener_.reset();
    EXPECT_TRUE(eventually([] { return pl::running_tasks() == 0; }));
  }

  pl::PositionReceiver listen() {
    auto rx = run(listener_->listen_unified_positions());
    EXPECT_TRUE(rx);
    EXPECT_TRUE(eventually([&] { return ws_.open_connections() == 1; }));
    return std::move(*rx);
  }
  // A listen as subscription `number` of `line`.
  pl::PositionReceiver listen(const std::shared_ptr<pl::Line>& line, std::uint64_t number) {
    auto rx = run(listener_->listen_unified_positions(line, number));
    EXPECT_TRUE(rx);
    return rx ? std::move(*rx) : pl::PositionReceiver{};
  }
  void push(const std::vector<Held>& rows, bool full = false) {
    EXPECT_TRUE(ws_.send(qz_core::testkit::WsFrame::text(frame_of(rows, full))));
  }
  // Drops the connection; true once the listener has connected again.
  bool reconnect() {
    const auto before = ws_.upgrades();
    ws_.drop();
    return eventually([&] { return ws_.upgrades() > before && ws_.open_connections() == 1; });
  }

  std::shared_ptr<Account> account_ = std::make_shared<Account>();
  qz_core::testkit::FakeWsServer ws_;
  std::unique_ptr<pl::Listener<HeldPositions, U>> listener_;
};

// "BASE:Side:qty" of every row of a batch, in order.
std::vector<std::string> rows_of(const pl::PositionBatch& batch) {
  std::vector<std::string> out;
  for (const auto& p : batch)
    out.push_back(p.symbol.base + ":" + std::string(json::enum_text(p.position_side)) + ":" +
                  json::number::plain(p.quantity));
  return out;
}

// The next batch of `rx` that has a row `wanted` (batches before it are passed over).
std::optional<pl::PositionBatch> batch_with(pl::PositionReceiver& rx,
                                            const std::function<bool(const ent::UnifiedPosition&)>& wanted,
                                            std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto got = ws_test::receive_within(rx, 100ms);
    if (got && !*got) return std::nullopt;
    if (!got) continue;
    if (std::any_of((*got)->begin(), (*got)->end(), wanted)) return std::move(**got);
  }
  return std::nullopt;
}

// The next batch of `rx` that names `symbol` (batches before it are passed over).
std::optional<pl::PositionBatch> batch_naming(pl::PositionReceiver& rx, const std::string& base,
                                              std::chrono::milliseconds limit = 10s) {
  return batch_with(rx, [&](const ent::UnifiedPosition& p) { return p.symbol.base == base; }, limit);
}

// The next batch of `rx` that holds the row `row` ("BASE:Side:qty", as rows_of writes it).
std::optional<pl::PositionBatch> batch_holding(pl::PositionReceiver& rx, const std::string& row) {
  return batch_with(rx, [&](const ent::UnifiedPosition& p) { return rows_of({p}) == std::vector<std::string>{row}; });
}

// Receives batches of `rx`, their rows appended to `seen`, until `seen` holds `row` (or 10 s have
// passed); whether it does.
bool receive_until(pl::PositionReceiver& rx, std::vector<std::string>& seen, const std::string& row) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until && std::find(seen.begin(), seen.end(), row) == seen.end()) {
    auto got = ws_test::receive_within(rx, 100ms);
    if (got && *got)
      for (const auto& r : rows_of(**got)) seen.push_back(r);
  }
  return std::find(seen.begin(), seen.end(), row) != seen.end();
}

const std::vector<Held> kBefore = {{"AUSDT", Side::OneWayLong, 1}, {"BUSDT", Side::OneWayLong, 2},
                                   {"CUSDT", Side::OneWayLong, 1}, {"EUSDT", Side::OneWayLong, 1},
                                   {"HUSDT", Side::HedgeLong, 1},  {"HUSDT", Side::HedgeShort, 1}};
// While the stream was down: A closed, B reduced, C flipped, D opened, E unchanged, H's long
// side closed.
const std::vector<Held> kAfter = {{"BUSDT", Side::OneWayLong, 1}, {"CUSDT", Side::OneWayShort, 1},
                                  {"DUSDT", Side::OneWayLong, 1}, {"EUSDT", Side::OneWayLong, 1},
                                  {"HUSDT", Side::HedgeShort, 1}};

// What the batch after the reconnection says of each position, in order.
struct Said {
  const char* what;
  std::string base;
  std::vector<std::string> rows;  // its rows in the batch, in order
};
const std::vector<Said> kSaid = {
    {"closed", "A", {"A:Closed:0"}},
    {"reduced", "B", {"B:OneWayLong:1"}},
    {"flipped", "C", {"C:Closed:0", "C:OneWayShort:1"}},
    {"new", "D", {"D:OneWayLong:1"}},
    {"unchanged", "E", {"E:OneWayLong:1"}},
    // A hedge leg closes as its leg: a row of side Closed would close the other leg too.
    {"one hedge side closed", "H", {"H:HedgeLong:0", "H:HedgeShort:1"}},
};

// Checks a whole-state batch against the table: each position's rows, and every close before
// every open row.
void expect_said(const pl::PositionBatch& batch) {
  const auto rows = rows_of(batch);
  for (const auto& s : kSaid) {
    std::vector<std::string> of;
    for (const auto& r : rows)
      if (r.starts_with(s.base + ":")) of.push_back(r);
    EXPECT_EQ(of, s.rows) << s.what;
  }
  const auto open = [](const ent::UnifiedPosition& p) { return pl::detail::is_open(p); };
  EXPECT_TRUE(std::all_of(std::find_if(batch.begin(), batch.end(), open), batch.end(), open))
      << ::testing::PrintToString(rows);
  // The closed rows keep what the position had besides its size.
  for (const auto& p : batch) EXPECT_EQ(p.leverage, 5);
}

TEST(PositionListenerResync, AReadOfTheWholeStateReportsWhatClosedMeanwhile) {
  {
    SCOPED_TRACE("row by row, read after the reconnection");
    HeldStream<HeldUnifier> stream;
    stream.account_->set(kBefore);
    auto rx = stream.listen();
    stream.push(kBefore);
    ASSERT_TRUE(batch_naming(rx, "A"));
    stream.account_->set(kAfter);  // changed while the stream was down: no push says so
    ASSERT_TRUE(stream.reconnect());
    auto batch = batch_naming(rx, "D");
    ASSERT_TRUE(batch);
    expect_said(*batch);
    // A later read repeats no close.
    ASSERT_TRUE(stream.reconnect());
    batch = batch_naming(rx, "D");
    ASSERT_TRUE(batch);
    EXPECT_EQ(rows_of(*batch), (std::vector<std::string>{"B:OneWayLong:1", "C:OneWayShort:1", "D:OneWayLong:1",
                                                         "E:OneWayLong:1", "H:HedgeShort:1"}));
  }
  {
    SCOPED_TRACE("a snapshot push");
    HeldStream<HeldUnifier> stream;
    auto rx = stream.listen();
    stream.push(kBefore);
    ASSERT_TRUE(batch_naming(rx, "A"));
    stream.push(kAfter, true);
    auto batch = batch_naming(rx, "D");
    ASSERT_TRUE(batch);
    expect_said(*batch);
    stream.push({}, true);  // nothing open any more
    batch = batch_naming(rx, "B");
    ASSERT_TRUE(batch);
    EXPECT_EQ(rows_of(*batch), (std::vector<std::string>{"B:Closed:0", "C:Closed:0", "D:Closed:0", "E:Closed:0",
                                                         "H:HedgeShort:0"}));
  }
  {
    SCOPED_TRACE("every answer a read of the whole account");
    HeldStream<WholeAccountUnifier> stream;
    stream.account_->set(kBefore);
    auto rx = stream.listen();
    stream.push({{"AUSDT", Side::OneWayLong, 1}});
    ASSERT_TRUE(batch_naming(rx, "H"));
    stream.account_->set(kAfter);
    stream.push({{"BUSDT", Side::OneWayLong, 1}});
    auto batch = batch_naming(rx, "D");
    ASSERT_TRUE(batch);
    expect_said(*batch);
  }
}

TEST(PositionListenerResync, AFailedReadIsMadeAgainOnTheBackOffWhilePushesFlow) {
  qz_core::testkit::LogCapture logs;
  HeldStream<HeldUnifier> stream;
  stream.account_->set(kBefore);
  auto rx = stream.listen();
  stream.push(kBefore);
  ASSERT_TRUE(batch_naming(rx, "A"));
  {
    std::lock_guard lock(stream.account_->mu);
    stream.account_->rows = kAfter;
    stream.account_->failures = 1000;  // the venue is back from maintenance, its REST is not yet
  }
  const int before = stream.account_->reads;
  ASSERT_TRUE(stream.reconnect());
  ASSERT_TRUE(eventually([&] { return stream.account_->reads >= before + 3; }));
  // Pushes are delivered meanwhile (after the batches of the first connection: its read and the
  // push, which may come as one batch or two, both naming E).
  stream.push({{"EUSDT", Side::OneWayLong, 4}});
  auto pushed = batch_holding(rx, "E:OneWayLong:4");
  ASSERT_TRUE(pushed);
  EXPECT_EQ(rows_of(*pushed), std::vector<std::string>{"E:OneWayLong:4"});
  {
    std::lock_guard lock(stream.account_->mu);
    stream.account_->failures = 0;
  }
  auto batch = batch_naming(rx, "D");
  ASSERT_TRUE(batch);
  expect_said(*batch);
  EXPECT_TRUE(logs.contains("[held]: The current positions are read again in 10ms"));
  EXPECT_TRUE(logs.contains("[held]: Reading the current positions again"));
  // One failure: read again once.
  {
    std::lock_guard lock(stream.account_->mu);
    stream.account_->failures = 1;
  }
  const int reads = stream.account_->reads;
  ASSERT_TRUE(stream.reconnect());
  ASSERT_TRUE(batch_naming(rx, "D"));
  EXPECT_EQ(stream.account_->reads, reads + 2);
}

TEST(PositionListenerResync, ASlowReadAndABurstDuringItKeepEveryPositionsLastState) {
  qz_core::testkit::LogCapture logs;
  HeldStream<HeldUnifier> stream(4);  // four pushes, four batches at most wait unread
  stream.account_->set(kBefore);
  auto rx = stream.listen();
  stream.push(kBefore);
  ASSERT_TRUE(batch_naming(rx, "A"));
  {
    std::lock_guard lock(stream.account_->mu);
    stream.account_->rows = kAfter;
    stream.account_->delay = 500ms;
  }
  ASSERT_TRUE(stream.reconnect());
  // While the read takes its time (and nobody reads the batches): one contract's burst, one
  // change of another contract in its middle, each made at the venue as it is pushed (pushes
  // without a stamp that come during a read are left to a read made again).
  for (int i = 1; i <= 60; ++i) {
    stream.account_->change({"BUSDT", Side::OneWayLong, static_cast<double>(i)});
    stream.push({{"BUSDT", Side::OneWayLong, static_cast<double>(i)}});
    if (i == 30) {
      stream.account_->change({"DUSDT", Side::OneWayLong, 7});
      stream.push({{"DUSDT", Side::OneWayLong, 7}});
    }
  }
  std::map<std::string, std::string> last;  // each position's last row
  bool closed_a = false;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until && !(closed_a && last["B:OneWayLong"] == "B:OneWayLong:60")) {
    auto got = ws_test::receive_within(rx, 100ms);
    if (got && !*got) break;
    if (!got) continue;
    for (const auto& r : rows_of(**got)) {
      last[r.substr(0, r.find(':', 2))] = r;
      closed_a = closed_a || r == "A:Closed:0";
    }
  }
  EXPECT_TRUE(closed_a);
  EXPECT_EQ(last["B:OneWayLong"], "B:OneWayLong:60");
  EXPECT_EQ(last["D:OneWayLong"], "D:OneWayLong:7");
  EXPECT_EQ(last["E:OneWayLong"], "E:OneWayLong:1");
  // The converter was busy, nobody failed to read the raw channel.
  EXPECT_FALSE(logs.contains("Nobody reads the position responses"));
}

TEST(PositionListenerResync, ARawReceiverNobodyReadsKeepsEachPositionsLastState) {
  qz_core::testkit::LogCapture logs;
  HeldStream<HeldUnifier> stream(4);  // told once its pushes start to fold
  auto raw = run(stream.listener_->listen_positions());
  ASSERT_TRUE(raw);
  ASSERT_TRUE(eventually([&] { return stream.ws_.open_connections() == 1; }));
  for (int i = 1; i <= 60; ++i) {
    stream.push({{"BUSDT", Side::OneWayLong, static_cast<double>(i)}});
    if (i == 30) stream.push({{"DUSDT", Side::OneWayLong, 7}});
  }
  // Every push has been handled (each is logged before it is queued).
  ASSERT_TRUE(eventually([&] { return logs.messages("test::positions", Level::Info).size() >= 61; }));
  EXPECT_EQ(raw->size(), 4u);
  std::map<std::string, double> last;
  while (auto got = raw->try_recv())
    for (const auto& r : got->rows) last[r.symbol] = r.qty;
  EXPECT_EQ(last["BUSDT"], 60);
  EXPECT_EQ(last["DUSDT"], 7);
  EXPECT_EQ(logs.messages("test::positions", Level::Warn).size(), 1u);
}

TEST(PositionListenerResync, PushesWaitingWhenTheReconnectionIsTakenGoBeforeTheRead) {
  // A push of the old connection still waits when the reconnection's notice is taken: its state
  // is older than the read's, so it is delivered first and the read has the last word.
  namespace queue = qz_core::utils::sync::unbounded_queue;
  auto [push_tx, pushes] = queue::channel<pl::AnyPush>();
  auto [again_tx, reconnections] = queue::channel<std::uint64_t>();
  auto [out_tx, out] = queue::channel<pl::PositionBatch>();
  HeldUnifier unify{std::make_shared<Account>()};
  unify.account->set({{"BUSDT", Side::OneWayLong, 7}});
  ASSERT_TRUE(push_tx.send(pl::AnyPush(HeldPositions::Push{false, {{"BUSDT", Side::OneWayLong, 5}}})));
  ASSERT_TRUE(again_tx.send(2));
  pl::spawn(pl::detail::convert_pushes(std::make_shared<const pl::VenueOf<HeldPositions>>(HeldPositions{}), "order",
                                       std::move(pushes), std::move(reconnections), std::move(out_tx),
                                       pl::erase_unifier<HeldPositions>(unify),
                                       pl::Limits{.receiver_cap = 256, .rest_read_interval = 0ms}),
            "test::unified");
  std::vector<std::string> seen;
  while (seen.size() < 2) {
    auto got = ws_test::receive_within(out, 10s);
    ASSERT_TRUE(got && *got);
    for (const auto& r : rows_of(**got)) seen.push_back(r);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"B:OneWayLong:5", "B:OneWayLong:7"}));
  out.close();
  EXPECT_TRUE(eventually([] { return pl::running_tasks() == 0; }));
}

// A newer row replaces the queued row of the same position only: a hedge leg by its leg, a
// one-way position by its symbol (long, short or closed); a whole state folds as changes do.
TEST(PositionListenerResync, AFoldReplacesAQueuedRowOnlyByANewerRowOfTheSamePosition) {
  const auto p = [](const std::string& base, Side side, double q) { return unified(Held{base + "USDT", side, q}); };
  struct Case {
    const char* what;
    pl::PositionBatch queued;
    pl::PositionBatch newest;
    std::vector<std::string> folded;
  };
  const std::vector<Case> cases = {
      {"a whole state that no longer names a closed leg keeps its close",
       {p("X", Side::HedgeLong, 0), p("F", Side::OneWayLong, 9)},
       {p("X", Side::HedgeShort, 2), p("F", Side::OneWayLong, 10)},
       {"X:HedgeLong:0", "X:HedgeShort:2", "F:OneWayLong:10"}},
      {"a leg replaced by the same leg", {p("X", Side::HedgeLong, 3), p("X", Side::HedgeShort, 2)},
       {p("X", Side::HedgeLong, 0)}, {"X:HedgeShort:2", "X:HedgeLong:0"}},
      {"a one-way position that turned short", {p("X", Side::OneWayLong, 3)}, {p("X", Side::OneWayShort, 2)},
       {"X:OneWayShort:2"}},
      {"a one-way position closed", {p("X", Side::OneWayShort, 2)}, {p("X", Side::Closed, 0)}, {"X:Closed:0"}},
      {"a one-way position opened again", {p("X", Side::Closed, 0)}, {p("X", Side::OneWayLong, 1)},
       {"X:OneWayLong:1"}},
      {"a closed leg beside a one-way row of its symbol", {p("X", Side::HedgeLong, 0)}, {p("X", Side::OneWayLong, 1)},
       {"X:HedgeLong:0", "X:OneWayLong:1"}},
      // A's close and K's last state stay (a whole state that does not name K left its row out);
      // C is named again, so its state is the newer batch's.
      {"positions the newer batch does not name",
       {p("A", Side::Closed, 0), p("B", Side::OneWayLong, 1), p("C", Side::Closed, 0), p("K", Side::OneWayLong, 3)},
       {p("B", Side::OneWayLong, 2), p("C", Side::OneWayLong, 1)},
       {"A:Closed:0", "K:OneWayLong:3", "B:OneWayLong:2", "C:OneWayLong:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::deque<pl::PositionBatch> queued{c.queued};
    pl::PositionBatch newest = c.newest;
    EXPECT_GE(pl::detail::fold_positions(queued, std::move(newest)), 1u);
    EXPECT_EQ(rows_of(queued.back()), c.folded);
  }
}

// The positions a reader keeps from the batches, as the README says: a row with a quantity sets
// its position (a hedge leg by its leg, a one-way position by its symbol whatever its side); a
// hedge leg of 0 closes that leg, a one-way row of 0 or a Closed row the symbol's one-way
// position. "BASE:Side" -> quantity.
struct ReaderBook {
  std::map<std::string, double> open;
  void apply(const pl::PositionBatch& batch) {
    for (const auto& p : batch) {
      const bool leg = p.position_side == Side::HedgeLong || p.position_side == Side::HedgeShort;
      const std::string base = p.symbol.base + ":";
      if (!leg) {
        open.erase(base + "OneWayLong");
        open.erase(base + "OneWayShort");
      }
      const std::string key = base + std::string(json::enum_text(p.position_side));
      if (p.quantity != 0 && p.position_side != Side::Closed) open[key] = p.quantity;
      else open.erase(key);
    }
  }
  static std::map<std::string, double> of(const std::vector<Held>& rows) {
    std::map<std::string, double> out;
    for (const auto& r : rows)
      if (r.qty != 0 && r.side != Side::Closed)
        out[r.symbol.substr(0, r.symbol.size() - 4) + ":" + std::string(json::enum_text(r.side))] = r.qty;
    return out;
  }
};

// A reader four batches behind while another contract (F) floods the stream: X changes by a
// push, then (`whole_state`) the whole state is read, after a reconnection or, by a venue that
// answers every push with a read of the account, on the next push. Once it reads again, the
// reader's book is the venue's, and it was told when the folding started.
template <class U>
void fold_case(bool hedge, bool whole_state) {
  qz_core::testkit::LogCapture logs;
  HeldStream<U> stream(4);
  std::vector<Held> account =
      hedge ? std::vector<Held>{{"XUSDT", Side::HedgeLong, 3}, {"XUSDT", Side::HedgeShort, 2}}
            : std::vector<Held>{{"XUSDT", Side::OneWayLong, 3}};
  // What the venue pushes when X changes: the long leg closed, or the position turned short.
  const Held change = hedge ? Held{"XUSDT", Side::HedgeLong, 0} : Held{"XUSDT", Side::OneWayShort, 2};
  const auto venue_sets = [&](const Held& row) {
    std::erase_if(account, [&](const Held& h) {
      const bool leg = h.side == Side::HedgeLong || h.side == Side::HedgeShort;
      return h.symbol == row.symbol && (!leg || h.side == row.side);
    });
    if (row.qty != 0) account.push_back(row);
    stream.account_->set(account);
  };
  stream.account_->set(account);
  auto rx = stream.listen();
  ReaderBook book;
  // Reads until the book holds `base` (or 10 s have passed).
  const auto read_until = [&](const std::string& base) {
    const auto holds = [&] {
      return std::any_of(book.open.begin(), book.open.end(), [&](const auto& e) { return e.first.starts_with(base); });
    };
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!holds() && std::chrono::steady_clock::now() < until) {
      auto got = ws_test::receive_within(rx, 100ms);
      if (got && *got) book.apply(**got);
    }
  };
  read_until("X:");
  ASSERT_EQ(book.open, ReaderBook::of(account));
  // Nobody reads: each push a batch until four wait; from then on they fold, and the reader is
  // told so.
  const std::string told = "[held]: Nobody reads the positions";
  int f = 0;
  const auto push_f = [&] {
    venue_sets({"FUSDT", Side::OneWayLong, static_cast<double>(++f)});
    stream.push({{"FUSDT", Side::OneWayLong, static_cast<double>(f)}});
  };
  while (!logs.contains(told)) {
    ASSERT_LT(f, 100);
    const auto waiting = rx.size();
    push_f();
    ASSERT_TRUE(eventually([&] { return rx.size() > waiting || logs.contains(told); }));
  }
  venue_sets(change);
  const int reads = stream.account_->reads;
  stream.push({change});
  if (whole_state) {
    if constexpr (pl::detail::reads_on_push<U>) {
      // The change's push is answered by a read, then the next push by another.
      ASSERT_TRUE(eventually([&] { return stream.account_->reads > reads; }));
      push_f();
      ASSERT_TRUE(eventually([&] { return stream.account_->reads > reads + 1; }));
    } else {
      ASSERT_TRUE(stream.reconnect());
      ASSERT_TRUE(eventually([&] { return stream.account_->reads > reads; }));
    }
  }
  // The last word, after everything before it.
  venue_sets({"ZUSDT", Side::OneWayLong, 1});
  stream.push({{"ZUSDT", Side::OneWayLong, 1}});
  read_until("Z:");
  EXPECT_EQ(book.open, ReaderBook::of(account));
  EXPECT_EQ(logs.starting_with(told).size(), 1u);
}

TEST(PositionListenerResync, AReaderBehindKeepsTheVenuesPositionsWhateverFoldsItsBatches) {
  for (const bool hedge : {true, false}) {
    SCOPED_TRACE(hedge ? "hedge mode" : "one-way");
    {
      SCOPED_TRACE("folded pushes");
      fold_case<HeldUnifier>(hedge, false);
    }
    {
      SCOPED_TRACE("a whole state read after a reconnection");
      fold_case<HeldUnifier>(hedge, true);
    }
    {
      SCOPED_TRACE("every push answered by a read of the account");
      fold_case<WholeAccountUnifier>(hedge, true);
    }
  }
}

TEST(PositionListenerResync, AWholeStateClosesNoPositionWhoseRowItsConversionLeftOut) {
  const auto p = [](const std::string& base, Side side, double q) { return unified(Held{base + "USDT", side, q}); };
  struct Case {
    const char* what;
    pl::Converted state;
    std::vector<std::string> rows;  // the batch delivered
  };
  const std::vector<Case> cases = {
      {"every row read", {.positions = {p("B", Side::OneWayLong, 1)}}, {"A:Closed:0", "K:Closed:0", "B:OneWayLong:1"}},
      {"K's row left out",
       {.positions = {p("B", Side::OneWayLong, 1)}, .kept = {ent::CurrencyPair("K", "USDT")}},
       {"A:Closed:0", "B:OneWayLong:1"}},
      {"a row naming no symbol left out",
       {.positions = {p("B", Side::OneWayLong, 1)}, .keeps_all = true},
       {"B:OneWayLong:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pl::detail::PositionBook book;
    book.changes({p("A", Side::OneWayLong, 1), p("K", Side::OneWayLong, 3)});
    EXPECT_EQ(rows_of(book.full_state(c.state)), c.rows);
    if (c.state.kept.empty() && !c.state.keeps_all) continue;
    // What was left out kept its last state: a later whole state without it closes it.
    const auto later = rows_of(book.full_state(pl::Converted{}));
    EXPECT_NE(std::find(later.begin(), later.end(), "K:Closed:0"), later.end()) << ::testing::PrintToString(later);
  }
}

// A receiver is told once per run of folds, when it starts, however fast it reads meanwhile; a
// run ends once the channel is half empty again.
TEST(PositionListenerResync, AReceiverIsToldWhenItsBatchesStartToFold) {
  constexpr std::size_t kCap = 256;
  struct Case {
    const char* what;
    std::vector<std::size_t> folded;  // per send: the rows dropped (0: it fit)
    std::vector<std::size_t> queued;  // per send: what waits after it
    int told;
  };
  const std::vector<Case> cases = {
      {"nothing folded", {0, 0, 0}, {255, 256, 200}, 0},
      {"one run of folds", {1, 1, 1, 0, 1}, {256, 256, 256, 200, 256}, 1},
      {"two runs, the channel half empty between them", {1, 1, 0, 1}, {256, 256, 128, 256}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pl::detail::ReadWatch watch;
    int told = 0;
    for (std::size_t i = 0; i < c.folded.size(); ++i) {
      const bool said = watch.after_send(c.folded[i], c.queued[i], kCap);
      if (said) {
        EXPECT_GT(c.folded[i], 0u);
        EXPECT_TRUE(i == 0 || c.folded[i - 1] == 0) << i;  // the first fold of a run
        ++told;
      }
    }
    EXPECT_EQ(told, c.told);
  }
}

// The pushes go on while a read is under way: each one received then is delivered at once, also
// one without a stamp; the read's row older than what they handed meanwhile is left out. A push
// the venue stamped before a state handed never follows it: older than its position's state
// handed or, for a position never named, than the read's latest row (a row left out counts).
TEST(PositionListenerResync, APushStampedBeforeAReadsStateNeverFollowsIt) {
  qz_core::testkit::LogCapture logs;
  HeldStream<StampedUnifier> stream;
  stream.account_->set({{"BUSDT", Side::OneWayLong, 1, 100}});
  auto rx = stream.listen();
  ASSERT_TRUE(batch_naming(rx, "B"));
  stream.account_->set({{"BUSDT", Side::OneWayLong, 5, 500}});
  stream.account_->held = true;
  const int reads = stream.account_->reads;
  ASSERT_TRUE(stream.reconnect());
  ASSERT_TRUE(eventually([&] { return stream.account_->reads > reads; }));  // the read is under way
  stream.push({{"BUSDT", Side::OneWayLong, 4, 400}});  // sent before the read's state
  stream.account_->change({"BUSDT", Side::OneWayLong, 6, 600});
  stream.push({{"BUSDT", Side::OneWayLong, 6, 600}});  // after it
  stream.account_->change({"CUSDT", Side::OneWayLong, 1});
  stream.push({{"CUSDT", Side::OneWayLong, 1}});  // no stamp
  std::vector<std::string> seen;
  const auto read_until = [&](const std::string& row) { return receive_until(rx, seen, row); };
  // All three while the read is still held at the venue.
  ASSERT_TRUE(read_until("C:OneWayLong:1")) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"B:OneWayLong:4", "B:OneWayLong:6", "C:OneWayLong:1"}));
  const auto answered = [&] {
    std::size_t n = 0;
    for (const auto& m : logs.messages("test::unified", Level::Debug))
      if (m.find("Read the current positions (") != std::string::npos) ++n;
    return n;
  };
  const auto before = answered();
  stream.account_->held = false;
  // Later pushes, once the read's answer is taken: B older than its state handed, D (never
  // named) older than the read's latest row (B's at 500, itself left out); then newer ones.
  ASSERT_TRUE(eventually([&] { return answered() > before; }));
  stream.push({{"BUSDT", Side::OneWayLong, 3, 300}});
  stream.push({{"DUSDT", Side::OneWayLong, 2, 200}});
  stream.push({{"DUSDT", Side::OneWayLong, 9, 900}});
  stream.push({{"BUSDT", Side::OneWayLong, 8, 800}});
  ASSERT_TRUE(read_until("B:OneWayLong:8")) << ::testing::PrintToString(seen);
  std::vector<std::string> b, d;
  for (const auto& r : seen) {
    if (r.starts_with("B:")) b.push_back(r);
    if (r.starts_with("D:")) d.push_back(r);
  }
  b.erase(std::unique(b.begin(), b.end()), b.end());  // (a read may restate a state handed)
  EXPECT_EQ(b, (std::vector<std::string>{"B:OneWayLong:4", "B:OneWayLong:6", "B:OneWayLong:8"}));
  EXPECT_EQ(d, std::vector<std::string>{"D:OneWayLong:9"});
}

// What was handed stays the floor whatever the reads say later. A position a read closed (delivered
// open before it): a later push of it, stamped after its last state handed yet perhaps before the
// read (its own moment unknown), is held back and the state read again, which settles it: still
// closed as the push said, nothing; reopened since, its state with the read; still closed while
// the push said open once the REST's lag bound has passed since the push, the push is left out (a
// WARNING says so). A read behind the stream (its row older than the push handed) is left out,
// the second such read as the first.
TEST(PositionListenerResync, AStateHandedIsNeverFollowedByAnOlderOneWhateverTheReadsSayLater) {
  qz_core::testkit::LogCapture logs;
  HeldStream<StampedUnifier> stream;
  stream.account_->set({{"BUSDT", Side::OneWayLong, 1, 100}, {"CUSDT", Side::OneWayLong, 1, 50}});
  auto rx = stream.listen();
  std::vector<std::string> seen;
  const auto read_until = [&](const std::string& row) { return receive_until(rx, seen, row); };
  // The states handed of a position, in order (a read that restates the last one, as one made
  // again meanwhile may, counts once).
  const auto of = [&seen](const std::string& base) {
    std::vector<std::string> out;
    for (const auto& r : seen)
      if (r.starts_with(base + ":") && (out.empty() || out.back() != r)) out.push_back(r);
    return out;
  };
  ASSERT_TRUE(read_until("B:OneWayLong:1"));
  // B goes to 4 and closes while the stream is down; the read after the reconnection finds it
  // closed, and the two pushes come after the read's state.
  stream.account_->set({{"CUSDT", Side::OneWayLong, 1, 50}});
  ASSERT_TRUE(stream.reconnect());
  ASSERT_TRUE(read_until("B:Closed:0")) << ::testing::PrintToString(seen);
  const int reads = stream.account_->reads;
  // (The reads they ask for answer once both have reached the listener.)
  stream.account_->held = true;
  const auto taken = logs.messages("test::positions", Level::Info).size();
  stream.push({{"BUSDT", Side::OneWayLong, 4, 400}});
  stream.push({{"BUSDT", Side::Closed, 0, 450}});
  ASSERT_TRUE(eventually([&] { return logs.messages("test::positions", Level::Info).size() >= taken + 2; }));
  stream.account_->held = false;
  stream.push({{"CUSDT", Side::OneWayLong, 2, 460}});
  ASSERT_TRUE(read_until("C:OneWayLong:2")) << ::testing::PrintToString(seen);
  ASSERT_TRUE(eventually([&] { return stream.account_->reads > reads; })) << "read again";
  EXPECT_TRUE(logs.contains("[held]: Reading the current positions again: a push of a position the last read "
                            "closed cannot be placed after it"));
  // B reopens: its push is left out too, and comes with the read made again for it.
  stream.account_->change({"BUSDT", Side::OneWayLong, 2, 700});
  stream.push({{"BUSDT", Side::OneWayLong, 2, 700}});
  ASSERT_TRUE(read_until("B:OneWayLong:2")) << ::testing::PrintToString(seen);
  EXPECT_EQ(of("B"), (std::vector<std::string>{"B:OneWayLong:1", "B:Closed:0", "B:OneWayLong:2"}));
  // B at 5 by a push; the venue's read lags behind, still at 2: twice left out.
  stream.push({{"BUSDT", Side::OneWayLong, 5, 800}});
  ASSERT_TRUE(read_until("B:OneWayLong:5")) << ::testing::PrintToString(seen);
  for (int n = 0; n < 2; ++n) {
    const int before = stream.account_->reads;
    ASSERT_TRUE(stream.reconnect());
    ASSERT_TRUE(eventually([&] { return stream.account_->reads > before; }));
    stream.push({{"CUSDT", Side::OneWayLong, 3.0 + n, 900 + n}});  // taken after the read's answer
    ASSERT_TRUE(read_until("C:OneWayLong:" + std::to_string(3 + n))) << ::testing::PrintToString(seen);
  }
  EXPECT_EQ(of("B"), (std::vector<std::string>{"B:OneWayLong:1", "B:Closed:0", "B:OneWayLong:2", "B:OneWayLong:5"}));
  // B closes while the stream is down; it reopens by a push the venue's read does not show: a
  // read that still lacks B once the REST's lag bound has passed since the push (at once here)
  // says it is closed, and the push is left out, told by a WARNING. The read that shows B hands it.
  stream.account_->set({{"CUSDT", Side::OneWayLong, 9, 1000}});
  ASSERT_TRUE(stream.reconnect());
  ASSERT_TRUE(read_until("C:OneWayLong:9")) << ::testing::PrintToString(seen);
  stream.push({{"BUSDT", Side::OneWayLong, 7, 1100}});
  ASSERT_TRUE(eventually([&] { return logs.contains("[held]: The current positions read still lack B/USDT"); }));
  EXPECT_EQ(of("B").back(), "B:Closed:0");
  stream.account_->change({"BUSDT", Side::OneWayLong, 7, 1100});
  ASSERT_TRUE(stream.reconnect());
  ASSERT_TRUE(read_until("B:OneWayLong:7")) << ::testing::PrintToString(seen);
  const auto b = of("B");
  EXPECT_EQ(std::vector<std::string>(b.end() - 3, b.end()),
            (std::vector<std::string>{"B:OneWayLong:5", "B:Closed:0", "B:OneWayLong:7"}));
}

// With a bound on the REST's lag (3 s here, far longer than the loopback takes): a read's silence
// about X (its only row Y's, stamped long before) says nothing until the read was sent the bound
// after X's last push, then it stands, told by one WARNING naming X, whether the stream reconnected
// or the subscription was made again meanwhile (the wait is counted from X's push, not from the
// stream). A read whose row of X is older than the push handed is read again until it shows the
// push's state, and its row never follows that state.
TEST(PositionListenerResync, AReadsWordOfAPositionWaitsForTheLagBoundAfterItsPush) {
  enum class Away : std::uint8_t { Reconnected, SubscribedAgain };
  struct Case {
    const char* what;
    Away away;
    bool closed;  // X closed at the venue without a push (else its REST row lags the push a while)
  };
  for (const Case& c : {Case{"closed, reconnected", Away::Reconnected, true},
                        Case{"closed, subscribed again", Away::SubscribedAgain, true},
                        Case{"a read behind the push", Away::Reconnected, false}}) {
    SCOPED_TRACE(c.what);
    qz_core::testkit::LogCapture logs;
    HeldStream<StampedUnifier> stream(256, 3s);
    stream.account_->set({{"YUSDT", Side::OneWayLong, 1, 10}, {"XUSDT", Side::OneWayLong, 1, 100}});
    auto line = std::make_shared<pl::Line>();
    auto rx = stream.listen(line, 1);
    line->admit(1);
    std::vector<std::string> seen;
    ASSERT_TRUE(receive_until(rx, seen, "X:OneWayLong:1")) << ::testing::PrintToString(seen);
    if (c.closed) stream.account_->change({"XUSDT", Side::OneWayLong, 2, 200});
    stream.push({{"XUSDT", Side::OneWayLong, 2, 200}});
    ASSERT_TRUE(receive_until(rx, seen, "X:OneWayLong:2")) << ::testing::PrintToString(seen);
    const std::size_t pushed = seen.size();
    if (c.closed) stream.account_->set({{"YUSDT", Side::OneWayLong, 1, 10}});  // no push says so
    const int reads = stream.account_->reads;
    if (c.away == Away::SubscribedAgain) {
      auto again = stream.listen(line, 2);
      line->admit(2);
      rx = std::move(again);
    } else {
      ASSERT_TRUE(stream.reconnect());
    }
    ASSERT_TRUE(eventually([&] { return stream.account_->reads > reads; }));
    if (!c.closed) {
      ASSERT_TRUE(eventually([&] { return stream.account_->reads > reads + 1; })) << "read again";
      stream.account_->change({"XUSDT", Side::OneWayLong, 2, 200});  // the REST has caught up
      ASSERT_TRUE(eventually([&] { return stream.account_->reads > reads + 3; }));
      const std::vector<std::string> after(seen.begin() + static_cast<std::ptrdiff_t>(pushed), seen.end());
      for (const auto& r : after) EXPECT_NE(r, "X:OneWayLong:1") << ::testing::PrintToString(seen);
      EXPECT_FALSE(logs.contains("still")) << "within the bound";
      continue;
    }
    ASSERT_TRUE(receive_until(rx, seen, "X:Closed:0")) << ::testing::PrintToString(seen);
    // The read after the return came first, without closing X.
    const auto y = std::find(seen.begin() + static_cast<std::ptrdiff_t>(pushed), seen.end(), "Y:OneWayLong:1");
    EXPECT_LT(y, std::find(seen.begin(), seen.end(), "X:Closed:0")) << ::testing::PrintToString(seen);
    EXPECT_EQ(logs.starting_with("[held]: The current positions read still lack X/USDT").size(), 1u);
  }
}

// A subscription made again on one line: its stream waits until admitted (the one before
// delivers meanwhile); once admitted, the one before stops and its batches not yet taken come
// first on the new receiver, in order, then the new stream's read, which tells the close of a
// position the one before delivered open. The old receiver ends. A stream of a subscription never
// admitted stops with its receiver and leaves the one that stands as it is.
TEST(PositionListenerResync, ASubscriptionMadeAgainTakesOverWithWhatWasUnread) {
  HeldStream<HeldUnifier> stream;
  auto line = std::make_shared<pl::Line>();
  stream.account_->set({{"AUSDT", Side::OneWayLong, 1}, {"BUSDT", Side::OneWayLong, 2}});
  auto first = stream.listen(line, 1);
  EXPECT_FALSE(ws_test::receive_within(first, 200ms)) << "not admitted yet: nothing is read";
  line->admit(1);
  auto read = batch_naming(first, "A");
  ASSERT_TRUE(read);
  EXPECT_EQ(rows_of(*read), (std::vector<std::string>{"A:OneWayLong:1", "B:OneWayLong:2"}));
  // Unread: B at 3 and 4; A closes at the venue without a push.
  for (double q : {3.0, 4.0}) {
    stream.account_->change({"BUSDT", Side::OneWayLong, q});
    stream.push({{"BUSDT", Side::OneWayLong, q}});
  }
  stream.account_->set({{"BUSDT", Side::OneWayLong, 4}});
  ASSERT_TRUE(eventually([&] { return first.size() == 2; }));
  auto second = stream.listen(line, 2);
  stream.account_->set({{"BUSDT", Side::OneWayLong, 5}});
  stream.push({{"BUSDT", Side::OneWayLong, 5}});
  ASSERT_TRUE(eventually([&] { return first.size() == 3; })) << "the stream that stands still delivers";
  EXPECT_EQ(second.size(), 0u);
  line->admit(2);
  std::vector<std::vector<std::string>> batches;
  while (batches.size() < 4) {
    auto got = ws_test::receive_within(second, 10s);
    ASSERT_TRUE(got && *got);
    batches.push_back(rows_of(**got));
  }
  EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"B:OneWayLong:3"},
                                                           {"B:OneWayLong:4"},
                                                           {"B:OneWayLong:5"},
                                                           {"A:Closed:0", "B:OneWayLong:5"}}));
  auto ended = ws_test::receive_within(first, 10s);
  EXPECT_TRUE(ended && !*ended) << "the old receiver ends";
  // A third subscription whose call is given up before it is admitted.
  {
    auto third = stream.listen(line, 3);
    third.close();
  }
  stream.account_->set({{"BUSDT", Side::OneWayLong, 6}});
  stream.push({{"BUSDT", Side::OneWayLong, 6}});
  auto later = ws_test::receive_within(second, 10s);
  ASSERT_TRUE(later && *later);
  EXPECT_EQ(rows_of(**later), std::vector<std::string>{"B:OneWayLong:6"});
}

// The map's refresh runs apart from its callers: asking never waits, one refresh looks for every
// symbol asked for before it started, a symbol that refresh does not bring is not listed by the
// venue yet (asked again, it is looked for by the next refresh, and named no more: Unlisted),
// and refreshes are at least the interval apart. (No retry window here: see the next test.)
TEST(InstrumentMap, ARefreshLooksForTheSymbolsAskedBeforeItAndRunsApartFromItsCallers) {
  struct Lists {
    std::atomic<int> calls{0};
    std::mutex mu;
    std::vector<ent::SymbolInfoMap> replies;  // one per call; the last one again after them
  };
  auto lists = std::make_shared<Lists>();
  lists->replies = {ent::SymbolInfoMap{{"NEWUSDT", ent::UnifiedSymbolInfo{}}},
                    ent::SymbolInfoMap{{"NEWUSDT", ent::UnifiedSymbolInfo{}}, {"LATEUSDT", ent::UnifiedSymbolInfo{}}}};
  const auto refresh = [lists]() -> boost::asio::awaitable<qz_core::utils::Expected<ent::SymbolInfoMap>> {
    const int n = lists->calls++;
    std::lock_guard lock(lists->mu);
    co_return lists->replies[std::min<std::size_t>(n, lists->replies.size() - 1)];
  };
  using im::Absence;
  {
    SCOPED_TRACE("one refresh for three symbols; one listed late is found by the next");
    im::InstrumentMap map({}, refresh, "test", "name", 0ms, 0ms);
    EXPECT_EQ(map.ask("NEWUSDT"), Absence::New);
    EXPECT_EQ(map.ask("GONEUSDT"), Absence::New);
    EXPECT_EQ(map.ask("LATEUSDT"), Absence::New);
    EXPECT_EQ(map.ask("NEWUSDT"), Absence::Awaited);
    map.fetch_asked();
    map.fetch_asked();  // one under way: nothing more
    EXPECT_TRUE(run(map.listed({"GONEUSDT", "NEWUSDT"})));
    EXPECT_EQ(map.ask("NEWUSDT"), Absence::Listed);
    EXPECT_EQ(map.refreshes(), 1u);
    EXPECT_EQ(lists->calls.load(), 1);
    // Nothing asked again: no refresh.
    map.fetch_asked();
    EXPECT_EQ(map.refreshes(), 1u);
    // The venue lists LATEUSDT since: asked again, it is looked for by the next refresh (and the
    // symbol the venue never lists with it).
    EXPECT_EQ(map.ask("LATEUSDT"), Absence::Unlisted);
    EXPECT_EQ(map.ask("GONEUSDT"), Absence::Unlisted);
    EXPECT_EQ(map.ask("LATEUSDT"), Absence::Awaited);
    map.fetch_asked();
    EXPECT_TRUE(run(map.listed({"LATEUSDT"})));
    EXPECT_EQ(map.ask("LATEUSDT"), Absence::Listed);
    EXPECT_EQ(map.refreshes(), 2u);
    EXPECT_EQ(map.ask("GONEUSDT"), Absence::Unlisted);
  }
  {
    SCOPED_TRACE("within the interval: one refresh, later");
    lists->calls = 0;
    im::InstrumentMap map({}, refresh, "test", "name", 1h, 0ms);
    EXPECT_EQ(map.ask("NEWUSDT"), Absence::New);
    EXPECT_EQ(map.ask("GONEUSDT"), Absence::New);
    map.fetch_asked();
    EXPECT_TRUE(run(map.listed({"NEWUSDT"})));
    // A new symbol and one the refresh did not bring, asked again: both wait for the next
    // refresh, an hour after the first.
    EXPECT_EQ(map.ask("LATEUSDT"), Absence::New);
    EXPECT_EQ(map.ask("GONEUSDT"), Absence::Unlisted);
    map.fetch_asked();
    EXPECT_EQ(map.ask("LATEUSDT"), Absence::Awaited);
    EXPECT_EQ(map.ask("GONEUSDT"), Absence::Awaited);
    EXPECT_EQ(map.refreshes(), 1u);
    EXPECT_EQ(lists->calls.load(), 1);
  }
  {
    SCOPED_TRACE("a refresh that hangs: asking never waits for it");
    auto hold = std::make_shared<std::promise<void>>();
    auto released = hold->get_future().share();
    im::InstrumentMap map(
        {{"BTCUSDT", ent::UnifiedSymbolInfo{}}},
        [released]() -> boost::asio::awaitable<qz_core::utils::Expected<ent::SymbolInfoMap>> {
          auto ex = co_await boost::asio::this_coro::executor;
          boost::asio::steady_timer poll(ex);
          while (released.wait_for(0s) != std::future_status::ready) {
            poll.expires_after(5ms);
            co_await poll.async_wait(boost::asio::use_awaitable);
          }
          co_return ent::SymbolInfoMap{{"BTCUSDT", ent::UnifiedSymbolInfo{}}};
        },
        "test", "name", 0ms, 0ms);
    EXPECT_EQ(map.ask("NEWUSDT"), Absence::New);
    map.fetch_asked();
    ASSERT_TRUE(eventually([&] { return map.refreshes() == 1u; }));
    EXPECT_EQ(map.ask("NEWUSDT"), Absence::Awaited);
    EXPECT_TRUE(map.current()->contains("BTCUSDT"));
    hold->set_value();
    EXPECT_TRUE(eventually([&] { return map.ask("NEWUSDT") == Absence::Unlisted; }));
  }
}

// A contract the venue lists a little after its first row is found: every refresh within the
// retry window looks for it, the interval apart, until one brings it, and no WARN names it; one
// no refresh of the window brings is then not listed (no refresh is left due), named in one WARN
// however often a later row asks for it and it is given up again. Refreshes that fail are made
// again, the interval after the first failure, twice that after the second, and so on.
TEST(InstrumentMap, AContractIsLookedForThroughItsRetryWindowAndFailedRefreshesBackOff) {
  struct Lists {
    std::mutex mu;
    std::vector<std::chrono::steady_clock::time_point> starts;
    int listed_from = 1 << 30;  // the call (from 0) whose list holds LATEUSDT
    bool down = false;
  };
  auto lists = std::make_shared<Lists>();
  const auto refresh = [lists]() -> boost::asio::awaitable<qz_core::utils::Expected<ent::SymbolInfoMap>> {
    std::lock_guard lock(lists->mu);
    const int n = static_cast<int>(lists->starts.size());
    lists->starts.push_back(std::chrono::steady_clock::now());
    if (lists->down) co_return qz_core::utils::make_error("Server error 503");
    ent::SymbolInfoMap map;
    if (n >= lists->listed_from) map.emplace("LATEUSDT", ent::UnifiedSymbolInfo{});
    co_return map;
  };
  const auto calls = [&lists] {
    std::lock_guard lock(lists->mu);
    return lists->starts.size();
  };
  using im::Absence;
  {
    SCOPED_TRACE("listed by the third refresh");
    qz_core::testkit::LogCapture logs;
    lists->listed_from = 2;
    im::InstrumentMap map({}, refresh, "test", "name", 20ms, 1h);
    EXPECT_EQ(map.ask("LATEUSDT"), Absence::New);
    map.fetch_asked();
    EXPECT_TRUE(run(map.listed({"LATEUSDT"})));
    EXPECT_EQ(map.ask("LATEUSDT"), Absence::Listed);
    EXPECT_EQ(calls(), 3u);
    EXPECT_EQ(logs.messages("test", Level::Warn), std::vector<std::string>{}) << logs.all_text();
    std::lock_guard lock(lists->mu);
    for (std::size_t i = 1; i < lists->starts.size(); ++i)
      EXPECT_GE(4 * (lists->starts[i] - lists->starts[i - 1]), 3 * 20ms);
  }
  {
    SCOPED_TRACE("never listed: looked for through the window, then left to a later row");
    qz_core::testkit::LogCapture logs;
    lists->starts.clear();
    lists->listed_from = 1 << 30;
    im::InstrumentMap map({}, refresh, "test", "name", 10ms, 100ms);
    EXPECT_EQ(map.ask("GONEUSDT"), Absence::New);
    map.fetch_asked();
    ASSERT_TRUE(eventually([&] { return map.ask("GONEUSDT") == Absence::Unlisted; }));
    EXPECT_TRUE(eventually([] { return im::running_refreshes() == 0; }));  // none due
    EXPECT_GE(calls(), 2u);
    EXPECT_EQ(map.ask("GONEUSDT"), Absence::Awaited);  // asked again: the next refresh looks
    const std::vector<std::string> given_up = {
        "[name]: The venue does not list GONEUSDT: its rows stay left out (a later row asks again)"};
    EXPECT_EQ(logs.messages("test", Level::Warn), given_up) << logs.all_text();
    // Looked for through a window again and given up again: not named again.
    map.fetch_asked();
    ASSERT_TRUE(eventually([&] { return map.ask("GONEUSDT") == Absence::Unlisted; }));
    EXPECT_TRUE(eventually([] { return im::running_refreshes() == 0; }));
    EXPECT_EQ(logs.messages("test", Level::Warn), given_up) << logs.all_text();
  }
  {
    SCOPED_TRACE("failures back off");
    qz_core::testkit::LogCapture logs;
    lists->starts.clear();
    lists->down = true;
    im::InstrumentMap map({}, refresh, "test", "name", 10ms, 1h);
    EXPECT_EQ(map.ask("NEWUSDT"), Absence::New);
    map.fetch_asked();
    ASSERT_TRUE(eventually([&] { return calls() >= 5u; }));
    std::lock_guard lock(lists->mu);
    // Each wait at least three quarters of its due (the refresh takes its time as it starts).
    for (std::size_t i = 1; i < 5; ++i)
      EXPECT_GE(4 * (lists->starts[i] - lists->starts[i - 1]), 3 * 10ms * (1 << (i - 1))) << i;
    EXPECT_TRUE(logs.contains("[name]: Failed to refresh the instrument list: Server error 503")) << logs.all_text();
  }
}

// A refresh ends with its map: one under way is cancelled (its fetch ends at once, with the
// failure a cancelled request gives) and tells nothing, neither at WARN nor at ERROR; one due
// later ends without fetching. (The one WARN: the first map's refresh that gave NEWUSDT up.)
TEST(InstrumentMap, ARefreshEndsWithItsMapAndTellsNothingAfterIt) {
  qz_core::testkit::LogCapture logs;
  struct Fetch {
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
  };
  auto fetch = std::make_shared<Fetch>();
  // The first list at once, the next ones never (until cancelled).
  const auto hanging = [fetch]() -> boost::asio::awaitable<qz_core::utils::Expected<ent::SymbolInfoMap>> {
    if (fetch->started++ == 0) {
      ++fetch->ended;
      co_return ent::SymbolInfoMap{};
    }
    boost::asio::steady_timer reply(co_await boost::asio::this_coro::executor, 1h);
    auto [ec] = co_await reply.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    ++fetch->ended;
    co_return qz_core::utils::make_error("Connection refused: " + ec.message());
  };
  ASSERT_TRUE(eventually([] { return im::running_refreshes() == 0; }));
  {
    SCOPED_TRACE("due an hour after the first");
    auto map = std::make_unique<im::InstrumentMap>(ent::SymbolInfoMap{}, hanging, "test", "name", 1h, 0ms);
    EXPECT_EQ(map->ask("NEWUSDT"), im::Absence::New);
    map->fetch_asked();
    ASSERT_TRUE(eventually([&] { return fetch->ended.load() == 1 && im::running_refreshes() == 0; }));
    EXPECT_EQ(map->ask("NEWUSDT"), im::Absence::Unlisted);
    map->fetch_asked();
    EXPECT_EQ(im::running_refreshes(), 1u);
    map.reset();
    EXPECT_TRUE(eventually([] { return im::running_refreshes() == 0; }));
    EXPECT_EQ(fetch->started.load(), 1);
  }
  {
    SCOPED_TRACE("under way");
    auto map = std::make_unique<im::InstrumentMap>(ent::SymbolInfoMap{}, hanging, "test", "name", 0ms, 0ms);
    EXPECT_EQ(map->ask("NEWUSDT"), im::Absence::New);
    map->fetch_asked();
    ASSERT_TRUE(eventually([&] { return fetch->started.load() == 2; }));
    map.reset();
    EXPECT_TRUE(eventually([&] { return fetch->ended.load() == 2 && im::running_refreshes() == 0; }));
  }
  std::vector<std::string> told;
  for (const auto& r : logs.records())
    if (r.level <= Level::Warn) told.push_back(r.message);
  EXPECT_EQ(told, std::vector<std::string>{
                      "[name]: The venue does not list NEWUSDT: its rows stay left out (a later row asks again)"})
      << logs.all_text();
}

}  // namespace
