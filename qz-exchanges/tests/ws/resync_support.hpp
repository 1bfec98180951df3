// The table every venue's unified position listener passes across reconnections: the first read
// of the whole state once subscribed (a position never pushed, closed during the first outage),
// what the read of the whole state delivers (a position reduced, flipped, closed, opened or
// unchanged while the stream was down), a read that fails and is made again on the back-off, a
// slow read with a burst of one contract's pushes during it (another contract's change in its
// middle), a contract listed since the listener was built, and a row the read cannot convert.
//
// A venue's stream test serves its position read from a `resync_test::State`, gives its push as
// a function, builds its listener with `settings()` and `back_off()` and calls `run_table` with
// the listen call. Its push and its read write the quantity `kUnconvertible` as a row its
// conversion refuses.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/position_aggregator.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-core/tests/client/ws_support.hpp"
#include "qz-exchanges/src/client/ws_config.hpp"

namespace resync_test {

using namespace std::chrono_literals;
using qz_core::domain::exchanges::position_aggregator::PositionBatch;
using qz_core::domain::exchanges::position_aggregator::PositionReceiver;

// Positions by unified base ("BTC"), in the venue's units; negative: short (one-way mode).
using Book = std::map<std::string, double>;
// A position whose row the venue writes so that the listener cannot convert it.
inline constexpr double kUnconvertible = 777777;

// What the venue's position read shows and how its next reads go.
class State {
 public:
  void set(Book book) {
    std::lock_guard lock(mu_);
    book_ = std::move(book);
  }
  // The venue's positions change: these are merged into what the read shows (0: closed).
  void change(const Book& changes) {
    std::lock_guard lock(mu_);
    for (const auto& [base, qty] : changes) {
      if (qty == 0) book_.erase(base);
      else book_[base] = qty;
    }
  }
  void fail_next(int n) {
    std::lock_guard lock(mu_);
    failures_ = n;
  }
  void set_delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    delay_ = d;
  }
  // One read: the body `body_of` makes of the positions, or nothing when it fails; `delay` is how
  // long it takes. The body is made while no change can come, so the rows it stamps now show
  // every change pushed before them and none pushed after.
  std::optional<std::string> read(std::chrono::milliseconds& delay,
                                  const std::function<std::string(const Book&)>& body_of) {
    ++reads_;
    std::lock_guard lock(mu_);
    delay = delay_;
    if (failures_ > 0) {
      --failures_;
      return std::nullopt;
    }
    return body_of(book_);
  }
  // The reply of a failed read: a venue back from maintenance before its REST interface.
  static qz_core::testkit::Reply unavailable() {
    return qz_core::testkit::Reply::with_status(503, "<html><body>503 Service Temporarily Unavailable</body></html>");
  }
  std::size_t reads() const { return reads_; }

 private:
  std::mutex mu_;
  Book book_;
  int failures_ = 0;
  std::chrono::milliseconds delay_{0};
  std::atomic<std::size_t> reads_{0};
};

// The venue's position read as a route's answer, served from `state`: the body `body_of` makes of
// the request and the positions the read shows, or the unavailable page when the read fails;
// either after the read's delay.
inline qz_core::testkit::Handler read_answer(
    std::shared_ptr<State> state,
    std::function<std::string(const qz_core::testkit::RecordedRequest&, const Book&)> body_of) {
  return [state = std::move(state), body_of = std::move(body_of)](const qz_core::testkit::RecordedRequest& r) {
    std::chrono::milliseconds delay{};
    const auto body = state->read(delay, [&](const Book& book) { return body_of(r, book); });
    auto reply = body ? qz_core::testkit::Reply::json(*body) : State::unavailable();
    reply.delay = delay;
    return reply;
  };
}

// A venue's part of the table.
struct Venue {
  std::string first;   // two contracts of the market, by unified base
  std::string second;
  State* state;        // what the venue's position read serves
  // Sends a push of these positions to the venue's open streams; the streams it reached.
  std::function<std::size_t(const Book&)> send;
  qz_core::testkit::FakeWsServer* ws;
  std::string listed;          // a contract the venue lists only once `list` is called
  std::function<void()> list;  // the venue's instrument list holds `listed` from now on
};

// The listener's settings: REST reads as often as they come, four pushes or batches unread at most.
inline qz_exchanges::client::ws_config::WsConnectionSettings settings() {
  auto s = qz_exchanges::client::ws_config::WsConnectionSettings::listener();
  s.rest_read_interval = 0ms;
  s.receiver_cap = 4;
  s.instrument_retry_for = 0ms;  // one refresh looks for a contract (the retries: listener_seams_test)
  return s;
}
// The long-lived policy scaled down (1 s becomes 10 ms).
inline qz_core::client::ws::models::ReconnectOptions back_off() {
  using qz_core::client::ws::reconnect_policy::ReconnectPolicy;
  return qz_core::client::ws::models::ReconnectOptions::long_lived(
      ReconnectPolicy{.first_wait = 10ms, .longest_wait = 100ms, .held_after = 1s, .first_connect_attempts = 3});
}

// "Side:units" of each row of `base` in a batch, in order.
inline std::vector<std::string> rows_of(const PositionBatch& batch, const std::string& base, double unit) {
  namespace json = qz_core::utils::json;
  std::vector<std::string> out;
  for (const auto& p : batch)
    if (p.symbol.base == base)
      out.push_back(std::string(json::enum_text(p.position_side)) + ":" +
                    json::number::plain(std::round(std::abs(p.quantity) / unit * 1e6) / 1e6));
  return out;
}

// The next batch that names `base`, within `limit`.
inline std::optional<PositionBatch> batch_naming(PositionReceiver& rx, const std::string& base,
                                                 std::chrono::milliseconds limit = 15s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto got = ws_test::receive_within(rx, 100ms);
    if (got && !*got) return std::nullopt;  // the stream has ended
    if (!got) continue;
    for (const auto& p : **got)
      if (p.symbol.base == base) return std::move(**got);
  }
  return std::nullopt;
}

// The venue's positions change and it pushes them (until a stream is there to take the push).
inline bool change(const Venue& v, const Book& changes) {
  v.state->change(changes);
  return ws_test::eventually([&] { return v.send(changes) > 0; }, 15s);
}

// Drops the stream's connection; true once the listener has connected again.
inline bool reconnect(const Venue& v) {
  const auto before = v.ws->upgrades();
  v.ws->drop();
  return ws_test::eventually([&] { return v.ws->upgrades() > before && v.ws->open_connections() >= 1; }, 15s);
}

// The unified quantity of one venue unit of each contract of `book` (open at 2 units), from the
// batches of `rx`.
inline std::map<std::string, double> units_of(PositionReceiver& rx, const Book& book) {
  std::map<std::string, double> unit;
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (unit.size() < book.size() && std::chrono::steady_clock::now() < until) {
    auto got = ws_test::receive_within(rx, 100ms);
    if (got && !*got) break;  // the stream has ended
    if (!got) continue;
    for (const auto& p : **got)
      if (book.contains(p.symbol.base) && p.quantity != 0) unit[p.symbol.base] = std::abs(p.quantity) / 2;
  }
  return unit;
}

// The listen call the table starts with: `listener`'s unified positions.
inline std::function<PositionReceiver()> listen_to(
    const qz_core::domain::exchanges::position_aggregator::UnifiedPositionListener& listener) {
  return [&listener] {
    auto rx = ws_test::run(listener.listen_unified_positions());
    EXPECT_TRUE(rx) << rx.error().display();
    return rx ? std::move(*rx) : PositionReceiver{};
  };
}

inline void run_table(const Venue& v, const std::function<PositionReceiver()>& listen) {
  // A position open before the subscription and never pushed: the first read delivers it, and
  // its close during the first outage is told.
  v.state->set({{v.first, 2}});
  PositionReceiver rx = listen();
  auto unit = units_of(rx, {{v.first, 2}});
  ASSERT_GT(unit[v.first], 0) << "the first read delivers what is open";
  {
    SCOPED_TRACE("closed during the first outage");
    v.state->set({});
    ASSERT_TRUE(reconnect(v));
    auto batch = batch_naming(rx, v.first);
    ASSERT_TRUE(batch);
    EXPECT_EQ(rows_of(*batch, v.first, unit[v.first]), std::vector<std::string>{"Closed:0"});
  }
  // Both contracts open.
  v.state->set({{v.first, 2}, {v.second, 2}});
  ASSERT_TRUE(change(v, {{v.first, 2}, {v.second, 2}}));
  unit = units_of(rx, {{v.first, 2}, {v.second, 2}});
  ASSERT_GT(unit[v.first], 0);
  ASSERT_GT(unit[v.second], 0);

  struct Step {
    const char* what;
    Book rest;                       // what the read shows after the outage
    std::vector<std::string> rows;   // what the batch after the reconnection says of the position
  };
  const std::vector<Step> steps = {
      {"reduced", {{v.first, 1}}, {"OneWayLong:1"}},
      {"flipped", {{v.first, -1}}, {"Closed:0", "OneWayShort:1"}},
      {"closed", {}, {"Closed:0"}},
      {"new", {{v.first, 2}}, {"OneWayLong:2"}},
      {"unchanged", {{v.first, 2}}, {"OneWayLong:2"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    v.state->set(s.rest);  // changed while the stream was down: no push says so
    ASSERT_TRUE(reconnect(v));
    auto batch = batch_naming(rx, v.first);
    ASSERT_TRUE(batch);
    EXPECT_EQ(rows_of(*batch, v.first, unit[v.first]), s.rows);
  }
  {
    SCOPED_TRACE("a read that fails twice");
    v.state->set({{v.first, 3}});
    v.state->fail_next(2);
    const auto reads = v.state->reads();
    ASSERT_TRUE(reconnect(v));
    auto batch = batch_naming(rx, v.first);
    ASSERT_TRUE(batch);
    EXPECT_EQ(rows_of(*batch, v.first, unit[v.first]), std::vector<std::string>{"OneWayLong:3"});
    EXPECT_GE(v.state->reads(), reads + 3);
  }
  {
    SCOPED_TRACE("a slow read and a burst of pushes during it");
    qz_core::testkit::LogCapture logs;
    v.state->set({{v.first, 3}, {v.second, 1}});
    v.state->set_delay(500ms);
    ASSERT_TRUE(reconnect(v));
    for (int i = 1; i <= 40; ++i) {
      ASSERT_TRUE(change(v, {{v.first, i}}));
      if (i == 20) {
        ASSERT_TRUE(change(v, {{v.second, 4}}));
      }
    }
    std::map<std::string, std::string> last;  // each contract's last row
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until &&
           !(last[v.first] == "OneWayLong:40" && last[v.second] == "OneWayLong:4")) {
      auto got = ws_test::receive_within(rx, 100ms);
      if (got && !*got) break;
      if (!got) continue;
      for (const auto& base : {v.first, v.second}) {
        auto rows = rows_of(**got, base, unit[base]);
        if (!rows.empty()) last[base] = rows.back();
      }
    }
    EXPECT_EQ(last[v.first], "OneWayLong:40");
    EXPECT_EQ(last[v.second], "OneWayLong:4");  // not dropped for the other contract's burst
    EXPECT_FALSE(logs.contains("Nobody reads the position responses"));
    v.state->set_delay(0ms);
  }
  {
    SCOPED_TRACE("a contract listed since the listener was built, its position opened by a push");
    v.list();
    v.state->set({{v.first, 3}, {v.listed, 2}});
    ASSERT_TRUE(change(v, {{v.listed, 2}}));
    auto pushed = units_of(rx, {{v.listed, 2}});
    ASSERT_GT(pushed[v.listed], 0) << "the push of a contract listed since is delivered";
    unit[v.listed] = pushed[v.listed];
    // An outage: the read still shows it open, and says so.
    ASSERT_TRUE(reconnect(v));
    auto batch = batch_naming(rx, v.listed);
    ASSERT_TRUE(batch);
    EXPECT_EQ(rows_of(*batch, v.listed, unit[v.listed]), std::vector<std::string>{"OneWayLong:2"});
  }
  {
    SCOPED_TRACE("a row the read cannot convert");
    qz_core::testkit::LogCapture logs;
    v.state->set({{v.first, kUnconvertible}, {v.second, 5}});
    ASSERT_TRUE(reconnect(v));
    auto batch = batch_naming(rx, v.second);
    ASSERT_TRUE(batch);
    EXPECT_EQ(rows_of(*batch, v.second, unit[v.second]), std::vector<std::string>{"OneWayLong:5"});
    // The position keeps its last state: no close of it.
    EXPECT_TRUE(rows_of(*batch, v.first, unit[v.first]).empty())
        << ::testing::PrintToString(rows_of(*batch, v.first, 1));
    EXPECT_TRUE(logs.contains("Failed to convert to unified position, skipping")) << logs.all_text();
    // Once readable again it is read as it stands.
    v.state->set({{v.first, 4}, {v.second, 5}});
    ASSERT_TRUE(reconnect(v));
    batch = batch_naming(rx, v.first);
    ASSERT_TRUE(batch);
    EXPECT_EQ(rows_of(*batch, v.first, unit[v.first]), std::vector<std::string>{"OneWayLong:4"});
  }
}

}  // namespace resync_test
