// The position streams of every venue under faults, through the factory's listeners on the
// loopback fakes (Bybit, OKX and Binance at once, one fixture): a venue's close frame, outages,
// a silent peer, logins refused on a reconnection, an expired listen key, push and ping floods,
// receivers nobody reads and a release while the peer has stopped reading. Waits are scaled
// down where the production policy would make a test slow (1 s becomes 10 ms: a "90-second"
// outage then lasts about a second); the 2-second outage runs on the production policy.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator statistics (GCC ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/fake_bybit_private.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-exchanges/src/binance/hosts.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/binance/fake_binance.hpp"
#include "qz-exchanges/tests/binance/fake_binance_user_data.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"
#include "qz-exchanges/tests/okx/fake_okx.hpp"
#include "qz-exchanges/tests/okx/fake_okx_private.hpp"
#include "qz-exchanges/tests/ws/listener_support.hpp"

namespace {

namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
namespace ent = qz_core::domain::exchanges::entities;
namespace pl = qz_exchanges::ws::position_listener;
using namespace std::chrono_literals;
using qz_core::client::ws::models::ReconnectOptions;
using qz_core::client::ws::reconnect_policy::ReconnectPolicy;
using qz_core::domain::exchanges::position_aggregator::PositionBatch;
using qz_core::domain::exchanges::position_aggregator::PositionReceiver;
using qz_exchanges::client::ws_config::WsConnectionSettings;
using ws_test::eventually;
using ws_test::run;
using Level = qz_core::utils::log::Level;

const std::string kKey = "faults-key";
const std::string kSecret = "faults-secret";
const std::string kPassphrase = "faults pass phrase";

// 1 s → 10 ms.
ReconnectOptions scaled() {
  return ReconnectOptions::long_lived(
      ReconnectPolicy{.first_wait = 10ms, .longest_wait = 600ms, .held_after = 300ms, .first_connect_attempts = 3});
}

// An OKX position row (the recorded push row) of an instrument with a position.
std::string okx_row(const std::string& inst_id, const std::string& pos) {
  static const json::Value recorded =
      json::parse(okx_test::data_file("ws_positions_push.json"))->find("data")->as_array()[0];
  json::Value r = recorded;
  okx_test::stamp_now(r);
  r["instId"] = json::Value(inst_id);
  r["instType"] = json::Value("SWAP");
  r["posSide"] = json::Value("net");
  r["pos"] = json::Value(pos);
  r["availPos"] = json::Value(pos);
  return json::serialize(r);
}

// The resident set of the process, in bytes.
// The memory the process holds: its resident size, or under AddressSanitizer the heap bytes in
// use (the sanitizer keeps freed blocks in quarantine, so the resident size grows by design).
std::size_t memory_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// The three venues' fakes, REST and stream, and what a test needs of each.
class VenueStreams : public listener_test::StreamFixture {
 protected:
  struct Venue {
    const char* name;
    ent::Exchange kind;
    tk::FakeWsServer* ws;
    std::function<std::size_t()> push;      // a position push to every open stream of the account
    std::function<void(double)> positions;  // the BTC position the venue's REST read shows from now on
    std::string client_id;
    double contract = 1;  // the unified quantity of one unit of the venue's position
  };

  VenueStreams()
      : bybit_(std::make_shared<tk::FakeBybitPrivate>(
            tk::FakeBybitPrivate::Options{kKey, kSecret, tk::FakeBybitPrivate::Expiry::Quoted})),
        okx_(std::make_shared<tk::OkxPrivateScript>(kKey, kSecret, kPassphrase)),
        binance_(std::make_shared<tk::BinanceUserDataScript>()) {
    for (auto* ws : {&bybit_ws_, &okx_ws_, &binance_ws_}) {
      ws->start();
    }
    bybit_ws_.script(bybit_);
    okx_ws_.script(okx_);
    binance_ws_.script(binance_);

    bybit_rest_.serve("GET", "/v5/market/instruments-info", [](const tk::RecordedRequest& r) {
      return tk::Reply::json(
          bybit_test::data_file("recorded/http_get_instruments_" + tk::query_value(r, "category") + ".json"));
    });
    bybit_rest_.serve("GET", "/v5/position/list", [this](const tk::RecordedRequest& r) {
      auto v = *json::parse(bybit_test::data_file("recorded/http_get_positions.json"));
      auto& list = (*v.find("result"))["list"].as_array();
      list.resize(1);  // BTCUSDT
      list[0]["size"] = json::Value(json::number::plain(btc_.load()));
      list[0]["updatedTime"] = json::Value(std::to_string(btc_at_.load()));
      list[0]["seq"] = json::Value(btc_at_.load());
      if (tk::query_value(r, "settleCoin") != "USDT") list.clear();
      return tk::Reply::json(json::serialize(v));
    });

    okx_rest_.add_account(kKey, {kSecret, kPassphrase, false});
    okx_rest_.serve_instruments();
    okx_rest_.serve("GET", "/api/v5/account/positions", [this](const tk::RecordedRequest&) {
      // The recorded reply names an instrument the recorded instrument list lacks: BTC instead.
      auto v = *json::parse(okx_test::data_file("account_positions_linear_swap.json"));
      auto& row = (*v.find("data")).as_array()[0];
      row["instId"] = json::Value("BTC-USDT-SWAP");
      row["posSide"] = json::Value("net");
      row["pos"] = json::Value(json::number::plain(btc_.load()));
      row["uTime"] = json::Value(std::to_string(btc_at_.load()));
      return tk::Reply::json(json::serialize(v));
    });

    binance_rest_.install(ent::Exchange::BinanceLinear);
    binance_rest_.serve_listen_keys([this] { return binance_->issue_key(); });
    binance_rest_.serve_signed("GET", "/fapi/v2/positionRisk", [this](const tk::RecordedRequest&) {
      ++binance_reads_;
      auto v = *json::parse(binance_test::data_file("usdm/position_risk.json"));
      v.as_array()[0]["positionAmt"] = json::Value(json::number::plain(btc_.load()));
      v.as_array()[0]["updateTime"] = json::Value(btc_at_.load());
      return tk::Reply::json(json::serialize(v));
    });

    namespace bn = qz_exchanges::binance;
    trust_ = std::make_unique<tk::TrustTestCa>(std::map<std::string, std::string>{
        {"api.bybit.com", bybit_rest_.server().base_url()},
        {"stream.bybit.com", bybit_ws_.base_url()},
        {"www.okx.com", okx_rest_.server().base_url()},
        {"ws.okx.com", okx_ws_.base_url()},
        {std::string(bn::kLinearRestHost), binance_rest_.server().base_url()},
        {std::string(bn::kLinearStreamHost), binance_ws_.base_url()}});

    venues_ = {
        {"Bybit", ent::Exchange::BybitLinear, &bybit_ws_,
         [this] {
           return bybit_->push(bybit_ws_, "position",
                               bybit_test::rows({bybit_test::position_row("BTCUSDT", std::string("linear"))}));
         },
         [this](double q) { set_btc(q); }, "bybit-linear_v5-websocket-private"},
        {"OKX", ent::Exchange::OkxLinear, &okx_ws_,
         [this] { return okx_->push(okx_ws_, "positions", "SWAP", "[" + okx_row("BTC-USDT-SWAP", "2") + "]"); },
         [this](double q) { set_btc(q); }, "okx-linear_contract-websocket-private", 0.01},
        {"Binance", ent::Exchange::BinanceLinear, &binance_ws_,
         [this] { return binance_->push(binance_ws_, binance_test::data_file("user_data/account_update.json")); },
         [this](double q) { set_btc(q); }, "binance-linear_contract-websocket-private"},
    };
  }

  ent::ExchangeCredentials credentials(const Venue& v) const {
    if (v.kind == ent::Exchange::OkxLinear)
      return ent::ExchangeCredentials(
          v.kind, ent::ApiCredentialsWithPassphrase{kKey, kSecret, kPassphrase, ent::Environment::Mainnet});
    return ent::ExchangeCredentials::from_exchange_public(v.kind, ent::Environment::Mainnet, kKey, kSecret);
  }
  // The listener, once the venue's server holds its stream open: without a login (Binance) the
  // client's handshake may complete before the server has counted the connection, and a frame
  // sent or a drop made before then would miss it.
  std::unique_ptr<pl::UnifiedPositionListener> open(const Venue& v, WsConnectionSettings s,
                                                    std::optional<ReconnectOptions> options = scaled()) {
    const auto before = v.ws->upgrades();
    auto r = options ? build_result(credentials(v), s, std::move(*options)) : build_default(credentials(v), s);
    EXPECT_TRUE(r) << v.name << ": " << (r ? "" : r.error().display());
    if (!r) return nullptr;
    EXPECT_TRUE(v.ws->wait_for(
        [before](const tk::FakeWsServer& w) { return w.upgrades() > before && w.open_connections() >= 1; }))
        << v.name;
    return std::move(*r);
  }
  static WsConnectionSettings settings() {
    auto s = WsConnectionSettings::listener();
    s.rest_read_interval = 0ms;
    return s;
  }

  // Pushes until a batch arrives (the stream may still be reconnecting), at most `limit`.
  static std::optional<PositionBatch> delivered(const Venue& v, PositionReceiver& rx,
                                                std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      v.push();
      auto got = ws_test::receive_within(rx, 100ms);
      if (got && *got) return std::move(**got);
      if (got && !*got) return std::nullopt;  // the stream has ended
    }
    return std::nullopt;
  }
  // The next batch that holds the BTC position with quantity `q`, at most `limit`.
  static bool holds_btc(PositionReceiver& rx, double q, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto got = ws_test::receive_within(rx, 100ms);
      if (got && !*got) return false;
      if (!got) continue;
      for (const auto& p : **got)
        if (p.symbol.base == "BTC" && std::abs(std::abs(p.quantity) - q) < 1e-9) return true;
    }
    return false;
  }

  // The BTC position the venue's REST reads show, stamped as the venue stamps a row: when it
  // last changed (a push made since is stamped later, a change made since later again).
  void set_btc(double q) {
    btc_ = q;
    btc_at_ = tk::venue_clock_ms();
  }
  std::atomic<double> btc_{0.5};
  std::atomic<std::int64_t> btc_at_{tk::venue_clock_ms()};
  std::atomic<int> binance_reads_{0};
  bybit_test::FakeBybit bybit_rest_{kKey, kSecret};
  okx_test::FakeOkx okx_rest_;
  binance_test::FakeBinance binance_rest_{kKey, kSecret};
  tk::FakeWsServer bybit_ws_{{.tls = true}};
  tk::FakeWsServer okx_ws_{{.tls = true}};
  tk::FakeWsServer binance_ws_{{.tls = true}};
  std::shared_ptr<tk::FakeBybitPrivate> bybit_;
  std::shared_ptr<tk::OkxPrivateScript> okx_;
  std::shared_ptr<tk::BinanceUserDataScript> binance_;
  std::unique_ptr<tk::TrustTestCa> trust_;
  std::vector<Venue> venues_;
};

TEST_F(VenueStreams, AVenuesCloseFrameIsADropAndUpdatesFlowAgain) {
  for (const auto& v : venues_) {
    tk::LogCapture logs;
    auto listener = open(v, settings());
    ASSERT_TRUE(listener);
    auto rx = run(listener->listen_unified_positions());
    ASSERT_TRUE(rx) << v.name;
    ASSERT_TRUE(delivered(v, *rx)) << v.name;
    const auto before = v.ws->upgrades();
    // Maintenance or a daily connection limit: the venue says "going away".
    ASSERT_TRUE(v.ws->send(tk::WsFrame::close(1001, "going away")));
    ASSERT_TRUE(eventually([&] { return v.ws->upgrades() > before; })) << v.name;
    EXPECT_TRUE(delivered(v, *rx)) << v.name;
    EXPECT_TRUE(logs.contains("[" + v.client_id + "] The venue closed the websocket connection (1001 going away)"))
        << v.name;
    EXPECT_FALSE(logs.contains("[" + v.client_id + "]: Websocket stream closed successfully")) << v.name;
  }
}

TEST_F(VenueStreams, AnOutageOfTwoSecondsOnTheProductionPolicyEndsWithUpdatesFlowingAgain) {
  for (const auto& v : venues_) {
    tk::LogCapture logs;
    auto listener = open(v, settings(), std::nullopt);  // the factory's default: long-lived
    ASSERT_TRUE(listener);
    auto rx = run(listener->listen_unified_positions());
    ASSERT_TRUE(rx) << v.name;
    ASSERT_TRUE(delivered(v, *rx)) << v.name;
    v.ws->refuse_connections(1000);
    ASSERT_TRUE(v.ws->drop()) << v.name;
    std::this_thread::sleep_for(2s);  // the outage itself
    v.ws->refuse_connections(0);
    EXPECT_TRUE(eventually([&] { return logs.contains("[" + v.client_id + "] Connection re-established"); }, 20s))
        << v.name;
    while (rx->try_recv()) {
    }  // what came before: the first read and its pushes
    EXPECT_TRUE(delivered(v, *rx, 20s)) << v.name;
  }
}

TEST_F(VenueStreams, ANinetySecondOutageEndsWithUpdatesFlowingAgain) {
  // At the scaled waits (10 ms for 1 s) the attempts of a 90-second outage fit in 0.9 s: more
  // failed attempts than the short schedule's five. The outage lasts until six have failed,
  // however long each attempt takes on a busy machine.
  for (const auto& v : venues_) {
    tk::LogCapture logs;
    auto listener = open(v, settings());
    ASSERT_TRUE(listener);
    auto rx = run(listener->listen_unified_positions());
    ASSERT_TRUE(rx) << v.name;
    ASSERT_TRUE(delivered(v, *rx)) << v.name;
    const auto failed_attempts = [&] {
      auto errors = logs.messages("qz_core::client::ws::reconnecting_stream", Level::Error);
      return std::count_if(errors.begin(), errors.end(), [&](const std::string& m) {
        return m.starts_with("[" + v.client_id + "] Connection attempt #");
      });
    };
    v.ws->refuse_connections(1000);
    ASSERT_TRUE(v.ws->drop()) << v.name;
    ASSERT_TRUE(eventually([&] { return failed_attempts() >= 6; }, 30s)) << v.name;
    v.ws->refuse_connections(0);
    EXPECT_TRUE(delivered(v, *rx)) << v.name;
  }
}

TEST_F(VenueStreams, ASilentPeerIsReconnectedWithinTheBound) {
  for (const auto& v : venues_) {
    tk::LogCapture logs;
    auto s = settings();
    s.idle_timeout = 400ms;
    auto listener = open(v, s);
    ASSERT_TRUE(listener);
    auto rx = run(listener->listen_unified_positions());
    ASSERT_TRUE(rx) << v.name;
    ASSERT_TRUE(delivered(v, *rx)) << v.name;
    const auto before = v.ws->upgrades();
    ASSERT_TRUE(v.ws->silence());  // open, but nothing comes back: no data, no pong
    ASSERT_TRUE(eventually([&] { return v.ws->upgrades() > before; }, 5s)) << v.name;
    EXPECT_TRUE(logs.contains("[" + v.client_id + "] The websocket stream is silent")) << v.name;
    EXPECT_TRUE(delivered(v, *rx)) << v.name;
  }
}

TEST_F(VenueStreams, ALoginRefusedOnAReconnectionIsLoggedAndRetried) {
  struct Case {
    const Venue* venue;
    std::function<void()> refuse;
    std::function<void()> accept;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {&venues_[0], [this] { bybit_->refuse_logins(2, "Invalid apikey"); }, [] {}, "Login(\"Invalid apikey\")"},
      {&venues_[1], [this] { okx_->refuse_logins(true, "Login failed."); },
       [this] { okx_->refuse_logins(false); }, "Login(\"Login failed. (code 60009)\")"},
  };
  for (const auto& c : cases) {
    const Venue& v = *c.venue;
    tk::LogCapture logs;
    auto listener = open(v, settings());
    ASSERT_TRUE(listener);
    auto rx = run(listener->listen_unified_positions());
    ASSERT_TRUE(rx) << v.name;
    ASSERT_TRUE(delivered(v, *rx)) << v.name;
    c.refuse();
    ASSERT_TRUE(v.ws->drop()) << v.name;
    ASSERT_TRUE(eventually([&] {
      return logs.contains("[" + v.client_id + "] Connection attempt #2 failed: " + c.refusal);
    })) << v.name << "\n" << logs.all_text();
    c.accept();
    EXPECT_TRUE(delivered(v, *rx)) << v.name;
  }
}

TEST_F(VenueStreams, AnExpiredListenKeyIsReplaced) {
  const Venue& v = venues_[2];
  tk::LogCapture logs;
  qz_core::utils::log::set_target_level("qz_core::client::ws", Level::Debug);  // every frame received
  auto listener = open(v, settings());
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  ASSERT_TRUE(delivered(v, *rx));
  const auto first = binance_->accepted_keys().at(0);
  // The key expired despite its renewal: the venue says so on the stream and stops it.
  binance_->revoke(first);
  auto expired = *json::parse(binance_test::data_file("user_data/listen_key_expired.json"));
  expired["listenKey"] = json::Value(first);
  ASSERT_TRUE(binance_ws_.send(tk::WsFrame::text(json::serialize(expired))));
  ASSERT_TRUE(eventually([&] { return binance_->accepted_keys().size() == 2; }));
  EXPECT_NE(binance_->accepted_keys().at(1), first);
  EXPECT_TRUE(delivered(v, *rx));
  EXPECT_TRUE(logs.contains("The venue ended the websocket stream: the listen key has expired (listenKeyExpired)"));
  EXPECT_TRUE(logs.contains("\"listenKey\":\"***\""));  // the expiry push, as its DEBUG line shows it
  EXPECT_EQ(logs.all_text().find(first), std::string::npos);  // the key shows nowhere
}

TEST_F(VenueStreams, APushFloodMakesAtMostOneRestReadPerInterval) {
  const Venue& v = venues_[2];
  auto s = settings();
  s.rest_read_interval = 200ms;
  auto listener = open(v, s);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  ASSERT_TRUE(delivered(v, *rx));
  const int before = binance_reads_;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 400; ++i) ASSERT_EQ(v.push(), 1u);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The reads the flood caused, once the last one has been delivered.
  set_btc(7);
  v.push();
  ASSERT_TRUE(holds_btc(*rx, 7));
  const auto reads = binance_reads_ - before;
  const auto cap = 2 + (std::chrono::steady_clock::now() - start) / 200ms;
  EXPECT_LE(reads, cap) << reads << " reads for 401 pushes over "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
  EXPECT_GE(reads, 1);
}

TEST_F(VenueStreams, APositionChangedDuringAnOutageIsDeliveredAfterTheReconnection) {
  for (const auto& v : venues_) {
    set_btc(0.5);
    auto listener = open(v, settings());
    ASSERT_TRUE(listener);
    auto rx = run(listener->listen_unified_positions());
    ASSERT_TRUE(rx) << v.name;
    ASSERT_TRUE(delivered(v, *rx)) << v.name;
    ASSERT_TRUE(delivered(v, *rx)) << v.name;  // a push handed too: the read after the outage is newer
    // Changed as the stream goes down (no push will say so), before the reconnection can read.
    v.positions(3.25);
    v.ws->refuse_connections(2);
    ASSERT_TRUE(v.ws->drop()) << v.name;
    EXPECT_TRUE(holds_btc(*rx, 3.25 * v.contract)) << v.name;
  }
}

TEST_F(VenueStreams, AReleaseWithAPeerThatStoppedReadingEndsEveryTaskWithinTwoSeconds) {
  for (const auto& v : venues_) {
    auto listener = open(v, WsConnectionSettings::listener());
    ASSERT_TRUE(listener);
    auto rx = run(listener->listen_unified_positions());
    ASSERT_TRUE(rx) << v.name;
    ASSERT_TRUE(delivered(v, *rx)) << v.name;
    ASSERT_TRUE(v.ws->pause_reading(true));
    const auto released = std::chrono::steady_clock::now();
    listener.reset();
    rx->close();
    ASSERT_TRUE(tasks_end(10s)) << v.name;
    EXPECT_LT(std::chrono::steady_clock::now() - released, 2s) << v.name;
  }
}

TEST_F(VenueStreams, AnUnreadReceiverKeepsTheNewestPositionPerSymbolAndSide) {
  const Venue& v = venues_[0];
  tk::LogCapture logs;
  qz_core::utils::log::set_target_level("qz_core::client::ws", Level::Debug);  // every frame received
  auto s = settings();
  s.receiver_cap = 4;
  auto listener = open(v, s);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  ASSERT_TRUE(delivered(v, *rx));
  const auto target = std::string("qz_exchanges::bybit::linear::ws::private::unified_position_listener");
  // Nobody reads while the venue pushes fifty changes of one position: the receiver never holds
  // more than its cap.
  std::size_t most = 0;
  for (int i = 1; i <= 50; ++i) {
    auto row = *json::parse(bybit_test::position_row("BTCUSDT", std::string("linear")));
    row["size"] = json::Value(std::to_string(i));
    ASSERT_EQ(bybit_->push(bybit_ws_, "position", "[" + json::serialize(row) + "]"), 1u);
    most = std::max(most, rx->size());
  }
  ASSERT_TRUE(eventually([&] { return logs.contains("Nobody reads the positions"); }));
  // Reading starts once the stream has taken the last push: what is converted while the receiver
  // is read goes out as batches of its own.
  ASSERT_TRUE(eventually([&] { return logs.contains(R"("size":"50")"); }));
  // The converter may still be converting the last pushes taken: it gets a moment to catch up,
  // so that a loaded machine does not turn each of them into a batch of its own.
  ASSERT_TRUE(eventually([&] { return rx->size() >= 4; }));
  std::this_thread::sleep_for(300ms);
  // Nothing has been read: one run of drops, one WARN rather than one per drop.
  EXPECT_EQ(logs.messages(target, Level::Warn).size(), 1u);
  // The newest state comes last, in a handful of batches rather than fifty.
  double last = 0;
  int batches = 0;
  while (auto got = ws_test::receive_within(*rx, 2s)) {
    if (!*got) break;
    ++batches;
    most = std::max(most, rx->size());
    for (const auto& p : **got) last = std::abs(p.quantity);
    if (last == 50) break;
  }
  EXPECT_EQ(last, 50);
  EXPECT_LE(most, 4u);
  // Slower builds still convert pushes while the receiver is read, so the count is bounded by
  // the pushes rather than by the cap there.
  EXPECT_LT(batches, tk::kSanitized ? 50 : 20);
  // A later run of drops can start only once a read has made room: at most one more WARN per
  // batch read.
  EXPECT_LE(logs.messages(target, Level::Warn).size(), 1u + batches);
}

// One contract's position pushed flat out, one change of another contract in the middle of it,
// nobody reading meanwhile: what the venue said last of each contract is delivered (the listener
// folds the pushes by position as the connection reads them, before any bound of the
// connection's own, here scaled down to 32 KiB).
TEST_F(VenueStreams, AFloodOfOneContractLosesNoChangeOfAnother) {
  struct Flood {
    const Venue* venue;
    std::function<std::size_t(const std::string& base, int size)> push;  // one row
  };
  const std::vector<Flood> floods = {
      {&venues_[0],
       [this](const std::string& base, int size) {
         auto row = *json::parse(bybit_test::position_row(base + "USDT", std::string("linear")));
         row["size"] = json::Value(std::to_string(size));
         return bybit_->push(bybit_ws_, "position", "[" + json::serialize(row) + "]");
       }},
      {&venues_[1],
       [this](const std::string& base, int size) {
         return okx_->push(okx_ws_, "positions", "SWAP",
                           "[" + okx_row(base + "-USDT-SWAP", std::to_string(size)) + "]");
       }},
  };
  const int pushes = tk::kSanitized ? 1000 : 4000;
  for (const auto& f : floods) {
    const Venue& v = *f.venue;
    SCOPED_TRACE(v.name);
    auto s = settings();
    s.receiver_cap = 4;
    s.incoming_bytes = 32 * 1024;
    auto listener = open(v, s);
    ASSERT_TRUE(listener);
    auto unified = run(listener->listen_unified_positions());
    ASSERT_TRUE(unified);
    ASSERT_TRUE(delivered(v, *unified));
    for (int i = 1; i <= pushes; ++i) {
      ASSERT_EQ(f.push("BTC", i), 1u);
      if (i == pushes / 2) {
        ASSERT_EQ(f.push("ETH", 7), 1u);
      }
    }
    std::map<std::string, double> last;
    std::map<std::string, std::vector<double>> seen;
    const auto read_until = [&](const std::function<bool()>& done) {
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (std::chrono::steady_clock::now() < until && !done()) {
        auto got = ws_test::receive_within(*unified, 100ms);
        if (got && !*got) break;
        if (!got) continue;
        for (const auto& p : **got) {
          last[p.symbol.base] = std::abs(p.quantity);
          seen[p.symbol.base].push_back(std::abs(p.quantity));
        }
      }
    };
    // The end of the flood: ETH's change came before it, and no later state of ETH may stand for it.
    read_until([&] { return last["BTC"] == pushes * v.contract; });
    EXPECT_EQ(last["BTC"], pushes * v.contract);
    ASSERT_EQ(f.push("ETH", 8), 1u);
    read_until([&] { return seen["ETH"].size() >= 2; });
    // ETH's change in the middle of the flood was said, then its next one (7 and 8 contracts).
    ASSERT_EQ(seen["ETH"].size(), 2u);
    EXPECT_DOUBLE_EQ(seen["ETH"][0] / seen["ETH"][1], 7.0 / 8.0);
    EXPECT_EQ(dynamic_cast<pl::ListenerBase&>(*listener).connection().client().incoming_bytes(), 0u);
  }
}

// A listener nobody listens to yet holds what it reads up to its byte bound; once listened to,
// the frames its stream takes are not held at all.
TEST_F(VenueStreams, WhatAConnectionHoldsUnreadIsBoundedInBytes) {
  const Venue& v = venues_[0];
  tk::LogCapture logs;
  auto s = settings();
  s.incoming_bytes = 64 * 1024;
  auto listener = open(v, s);
  ASSERT_TRUE(listener);
  const auto& client = dynamic_cast<pl::ListenerBase&>(*listener).connection().client();
  const std::string big(16 * 1024, 'x');
  const auto flood = [&](int n) {
    const auto conn = v.ws->upgrades();
    for (int i = 0; i < n; ++i) ASSERT_TRUE(v.ws->send(tk::WsFrame::text(R"({"unread":")" + big + R"("})")));
    // Its pong says that every frame before the ping has been read.
    ASSERT_TRUE(v.ws->send(tk::WsFrame::ping("read?")));
    ASSERT_TRUE(v.ws->wait_for([conn](const tk::FakeWsServer& w) {
      auto f = w.frames_of(conn);
      return std::any_of(f.begin(), f.end(), [](const tk::WsFrame& x) { return x.kind == tk::WsFrame::Kind::Pong; });
    }));
  };
  flood(200);  // 3.2 MB
  EXPECT_GT(client.incoming_bytes(), 0u);
  EXPECT_LE(client.incoming_bytes(), s.incoming_bytes);
  EXPECT_EQ(logs.starting_with("[" + v.client_id + "] The websocket messages are not taken").size(), 1u);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  ASSERT_TRUE(delivered(v, *rx));
  v.ws->clear_frames();
  flood(200);
  EXPECT_EQ(client.incoming_bytes(), 0u);
}

// "Nobody reads the positions" is said when the receiver's batches start to fold, as its text
// says, whether the user reads nothing or reads more slowly than the venue pushes; the last state
// comes all the same.
TEST_F(VenueStreams, NobodyReadsIsSaidWhenTheBatchesStartToFold) {
  const Venue& v = venues_[0];
  const auto target = std::string("qz_exchanges::bybit::linear::ws::private::unified_position_listener");
  for (const bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "a batch read now and then" : "nothing read");
    tk::LogCapture logs;
    auto s = settings();
    s.receiver_cap = 4;
    auto listener = open(v, s);
    ASSERT_TRUE(listener);
    auto rx = run(listener->listen_unified_positions());
    ASSERT_TRUE(rx);
    ASSERT_TRUE(delivered(v, *rx));
    const int pushes = 200;
    for (int i = 1; i <= pushes; ++i) {
      auto row = *json::parse(bybit_test::position_row("BTCUSDT", std::string("linear")));
      row["size"] = json::Value(std::to_string(i));
      ASSERT_EQ(bybit_->push(bybit_ws_, "position", "[" + json::serialize(row) + "]"), 1u);
      if (reading && i % 20 == 0) {
        ASSERT_TRUE(ws_test::receive_within(*rx, 10s));
      }
    }
    EXPECT_TRUE(eventually([&] { return logs.contains("Nobody reads the positions"); }));
    const std::string told = "[" + v.client_id + "]: Nobody reads the positions";
    // Until the batches are read, the folding goes on as one run: told once.
    if (!reading) {
      EXPECT_EQ(logs.starting_with(told).size(), 1u);
    }
    double last = 0;
    while (last != pushes) {
      auto got = ws_test::receive_within(*rx, 10s);
      ASSERT_TRUE(got && *got);
      for (const auto& p : **got) last = std::abs(p.quantity);
    }
    // (Once read, the receiver may fill again with what the stream still converts: a new run.)
    EXPECT_GE(logs.starting_with(told).size(), 1u);
    EXPECT_EQ(logs.messages(target, Level::Warn).size(), logs.starting_with(told).size());
  }
}

TEST_F(VenueStreams, AListenerNotYetListenedToAnswersPingsAndSeesACloseFrame) {
  for (const auto& v : venues_) {
    tk::LogCapture logs;
    auto listener = open(v, settings());
    ASSERT_TRUE(listener);
    const auto conn = v.ws->upgrades();
    // Frames nobody takes (no listen yet), then pings.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(v.ws->send(tk::WsFrame::text(R"({"unread":)" + std::to_string(i) + "}")));
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(v.ws->send(tk::WsFrame::ping("p")));
    EXPECT_TRUE(v.ws->wait_for([conn](const tk::FakeWsServer& s) {
      auto f = s.frames_of(conn);
      const auto pong = [](const tk::WsFrame& x) { return x.kind == tk::WsFrame::Kind::Pong; };
      return std::count_if(f.begin(), f.end(), pong) >= 30;
    })) << v.name;
    ASSERT_TRUE(v.ws->send(tk::WsFrame::close(1001, "going away")));
    EXPECT_TRUE(eventually([&] { return v.ws->upgrades() > conn; })) << v.name;
    // Listened to later, it delivers.
    auto rx = run(listener->listen_unified_positions());
    ASSERT_TRUE(rx) << v.name;
    EXPECT_TRUE(delivered(v, *rx)) << v.name;
  }
}

TEST_F(VenueStreams, APingFloodLeavesMemoryFlatAndALaterPushIsDeliveredAtOnce) {
  const Venue& v = venues_[0];
  auto listener = open(v, settings());
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  ASSERT_TRUE(delivered(v, *rx));
  const auto before = memory_in_use();
  // A smaller flood in the sanitizer build, whose pongs cost many times as much to write.
  const int flood = tk::kSanitized ? 5000 : 50000;
  for (int i = 0; i < flood; ++i) ASSERT_TRUE(bybit_ws_.send(tk::WsFrame::ping("flood")));
  ASSERT_EQ(v.push(), 1u);
  auto got = ws_test::receive_within(*rx, 10s);
  ASSERT_TRUE(got && *got);
  EXPECT_LT(memory_in_use(), before + 16 * 1024 * 1024) << "grew by " << (memory_in_use() - before);
}

}  // namespace
