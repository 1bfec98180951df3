// Binance's position streams end to end: listeners built by the factory against the loopback
// user-data stream (the BinanceUserDataScript mode of the WebSocket fake, TLS with the test CA)
// and the fake Binance REST (listen keys, instrument lists and position reads from the recorded
// replies).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/tests/binance/fake_binance_user_data.hpp"
#include "qz-core/tests/client/ws_support.hpp"
#include "qz-exchanges/src/binance/ws/positions.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/binance/fake_binance.hpp"
#include "qz-exchanges/tests/ws/listener_support.hpp"
#include "qz-exchanges/tests/ws/resync_support.hpp"

namespace {

namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
namespace ent = qz_core::domain::exchanges::entities;
namespace bn = qz_exchanges::binance;
namespace positions = qz_exchanges::binance::ws::positions;
namespace pl = qz_exchanges::ws::position_listener;
using namespace std::chrono_literals;
using binance_test::data_file;
using qz_core::client::ws::exchange_client::ExchangeClient;
using qz_core::domain::exchanges::common::WebsocketError;
using qz_core::domain::exchanges::position_aggregator::UnifiedPositionListener;
using qz_exchanges::client::Client;
using qz_exchanges::client::ws_config::WsConnectionSettings;
using ws_test::eventually;
using ws_test::run;
using Level = qz_core::utils::log::Level;

const std::string kKey = "user-data-key";
const std::string kSecret = "user-data-secret";

using listener_test::next_item;
using listener_test::symbols_of;

// The REST position read of a kind.
std::string position_path(ent::Exchange kind) {
  switch (kind) {
    case ent::Exchange::BinanceLinear:
      return "/fapi/v2/positionRisk";
    case ent::Exchange::BinanceInverse:
      return "/dapi/v1/positionRisk";
    default:
      return "/eapi/v1/position";
  }
}
std::string listen_key_path(ent::Exchange kind) {
  switch (kind) {
    case ent::Exchange::BinanceLinear:
      return "/fapi/v1/listenKey";
    case ent::Exchange::BinanceInverse:
      return "/dapi/v1/listenKey";
    default:
      return "/eapi/v1/listenKey";
  }
}

// Holds the replies of one route until it is opened (the fake's thread waits meanwhile).
class Gate {
 public:
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
};

class BinancePositionStream : public listener_test::StreamFixture {
 protected:
  BinancePositionStream() : rest_(kKey, kSecret), venue_(std::make_shared<tk::BinanceUserDataScript>()) {
    ws_.script(venue_);
    ws_.start();
    for (auto kind : {ent::Exchange::BinanceLinear, ent::Exchange::BinanceInverse, ent::Exchange::BinanceOption})
      rest_.install(kind);
    rest_.serve_listen_keys([this] {
      auto key = venue_->issue_key();
      std::lock_guard lock(keys_mu_);
      keys_.push_back(key);
      return key;
    });
    // The position reads pass the gate (open unless a test closes it).
    const std::map<std::string, std::string> replies = {{"/fapi/v2/positionRisk", data_file("usdm/position_risk.json")},
                                                        {"/dapi/v1/positionRisk", binance_test::coinm_position_risk()},
                                                        {"/eapi/v1/position", binance_test::option_positions()}};
    for (const auto& [path, body] : replies)
      rest_.serve_signed("GET", path, [this, body](const tk::RecordedRequest&) {
        gate_.pass();
        return tk::Reply::json(body);
      });
    const auto rest = rest_.server().base_url();
    std::map<std::string, std::string> hosts;
    for (auto host : {bn::kLinearRestHost, bn::kInverseRestHost, bn::kFuturesTestnetRestHost, bn::kOptionRestHost})
      hosts[std::string(host)] = rest;
    for (auto host : {bn::kLinearStreamHost, bn::kLinearTestnetStreamHost, bn::kInverseStreamHost,
                      bn::kInverseTestnetStreamHost, bn::kOptionStreamHost})
      hosts[std::string(host)] = ws_.base_url();
    trust_ = std::make_unique<tk::TrustTestCa>(hosts);
  }

  void TearDown() override {
    gate_.open();
    StreamFixture::TearDown();
  }

  static ent::Environment network_of(ent::Exchange kind) {
    // Options have no test network.
    return kind == ent::Exchange::BinanceOption ? ent::Environment::Mainnet : ent::Environment::Testnet;
  }
  static ent::ExchangeCredentials credentials(ent::Exchange kind, ent::Environment env) {
    return ent::ExchangeCredentials::from_exchange_public(kind, env, kKey, kSecret);
  }
  static WsConnectionSettings settings(std::chrono::nanoseconds renewal = 1h) {
    auto s = WsConnectionSettings::listener();
    s.listen_key_renewal = renewal;
    return s;
  }

  // The listener of a kind, once the venue holds its stream open (the client's handshake may
  // complete before the server has counted the connection, and a push before then reaches
  // nobody).
  std::unique_ptr<UnifiedPositionListener> build(ent::Exchange kind, WsConnectionSettings s = settings()) {
    const auto streams = venue_->accepted_keys().size();
    auto r = build_result(credentials(kind, network_of(kind)), std::move(s));
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    if (!r) return nullptr;
    EXPECT_TRUE(eventually([&] { return venue_->accepted_keys().size() > streams; }));
    return std::move(*r);
  }

  std::size_t posts(ent::Exchange kind) const { return rest_.requests("POST", listen_key_path(kind)).size(); }
  std::size_t reads(ent::Exchange kind) const { return rest_.requests("GET", position_path(kind)).size(); }
  std::vector<std::string> keys() {
    std::lock_guard lock(keys_mu_);
    return keys_;
  }

  Gate gate_;
  binance_test::FakeBinance rest_;
  tk::FakeWsServer ws_{{.tls = true}};
  std::shared_ptr<tk::BinanceUserDataScript> venue_;
  std::unique_ptr<tk::TrustTestCa> trust_;
  std::mutex keys_mu_;
  std::vector<std::string> keys_;
};

// The symbols of the rows the raw listener of a kind (its concrete client C, push P) delivers
// for the first position push among `frames`.
template <class C, class P>
std::vector<std::string> raw_symbols(UnifiedPositionListener& listener, tk::FakeWsServer& ws,
                                     tk::BinanceUserDataScript& venue, const std::vector<std::string>& frames) {
  auto& client = dynamic_cast<C&>(listener);
  auto raw = run(client.listen_positions());
  EXPECT_TRUE(raw);
  if (!raw) return {};
  for (const auto& f : frames) EXPECT_EQ(venue.push(ws, f), 1u);
  std::vector<std::string> out;
  auto push = next_item(*raw);
  for (auto& row : P::rows(push)) out.push_back(row.symbol);
  return out;
}

TEST_F(BinancePositionStream, EachKindDeliversThePushedRowsAndTheAccountReadOverRest) {
  tk::LogCapture logs;
  qz_core::utils::log::set_target_level("qz_core", Level::Debug);
  qz_core::utils::log::set_target_level("qz_exchanges", Level::Debug);
  // Frames that are no position push go by without an item: an event of another kind and a
  // balance-only update. (A listen-key expiry ends the connection: stream_faults_test.)
  const std::vector<std::string> futures_frames = {data_file("user_data/account_update_bnfcr.json"),
                                                   data_file("user_data/account_update.json")};
  const std::vector<std::string> option_frames = {data_file("options/ws_ACCOUNT_UPDATE.json"),
                                                  data_file("options/ws_BALANCE_POSITION_UPDATE.json")};
  struct Case {
    ent::Exchange kind;
    std::string client_id;
    std::string endpoint;  // never with the key
    std::string stream_path;
    std::vector<std::string> raw;
    std::vector<std::string> unified;  // the account's open positions, in reply order
  };
  const std::vector<Case> cases = {
      {ent::Exchange::BinanceLinear,
       "binance-linear_contract-websocket-private",
       "wss://stream.binancefuture.com/ws",
       "/ws/",
       {"BTCUSDT", "BTCUSDT", "BTCUSDT"},
       {"BTC/USDT"}},
      {ent::Exchange::BinanceInverse,
       "binance-inverse_contract-websocket-private",
       "wss://dstream.binancefuture.com/ws",
       "/ws/",
       {"BTCUSDT", "BTCUSDT", "BTCUSDT"},
       {"BTC/USD"}},
      // The first option of the reply (and above, the delivery contract BTCUSD_201225) is not
      // listed: it is left out while the list is looked at again.
      {ent::Exchange::BinanceOption,
       "binance-option-websocket-private",
       "wss://nbstream.binance.com/eoptions/ws",
       "/eoptions/ws/",
       {"BTC-251123-126000-C"},
       {"BTC/USDT"}},
  };
  for (const auto& c : cases) {
    const std::string what(ent::exchange_name(c.kind));
    SCOPED_TRACE(what);
    // The connection of the kind before is closed (its listener is gone): a push reaches this
    // kind's connection alone.
    ASSERT_TRUE(eventually([&] { return ws_.open_connections() == 0; }));
    auto listener = build(c.kind);
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->exchange(), c.kind);
    EXPECT_EQ(listener->client_id(), c.client_id);
    EXPECT_EQ(listener->base_url(), c.endpoint);
    EXPECT_EQ(listener->debug(), "Client { endpoint: " + json::debug::str(c.endpoint) + " }");
    // The stream was opened with the key of the connection's own POST, which carried the key
    // header and nothing else.
    EXPECT_EQ(posts(c.kind), 1u);
    const auto post = rest_.last("POST", listen_key_path(c.kind));
    EXPECT_EQ(post.header("x-mbx-apikey"), kKey);
    EXPECT_TRUE(post.query.empty());
    EXPECT_EQ(ws_.targets().back(), c.stream_path + keys().back());

    auto unified = run(listener->listen_unified_positions());
    ASSERT_TRUE(unified) << unified.error().display();
    const auto frames = c.kind == ent::Exchange::BinanceOption ? option_frames : futures_frames;
    std::vector<std::string> raw;
    if (c.kind == ent::Exchange::BinanceLinear)
      raw = raw_symbols<positions::LinearClient, positions::FuturesPush>(*listener, ws_, *venue_, frames);
    if (c.kind == ent::Exchange::BinanceInverse)
      raw = raw_symbols<positions::InverseClient, positions::FuturesPush>(*listener, ws_, *venue_, frames);
    if (c.kind == ent::Exchange::BinanceOption)
      raw = raw_symbols<positions::OptionClient, positions::OptionPush>(*listener, ws_, *venue_, frames);
    EXPECT_EQ(raw, c.raw);

    const auto batch = next_item(*unified);
    EXPECT_EQ(symbols_of(batch), c.unified);
    for (const auto& p : batch) EXPECT_EQ(p.exchange, c.kind);
    const auto read = rest_.last("GET", position_path(c.kind));
    EXPECT_EQ(binance_test::param_names(read), (std::vector<std::string>{"timestamp", "signature"}));
    EXPECT_TRUE(logs.contains("[" + c.client_id + "]: Received position response: ")) << what;
  }
  // Their rows wait for the instrument list (INFO), no WARN while it is looked at again.
  for (const std::string contract : {"BTC-200730-9000-C", "BTCUSD_201225"}) {
    EXPECT_TRUE(logs.contains("Waiting for the instrument list to bring " + contract + ", its rows left out "))
        << contract;
    EXPECT_FALSE(logs.contains("Failed to convert to unified position, skipping " + contract)) << contract;
  }
  // No listen key and no secret reaches a log line.
  const std::string all = logs.all_text();
  EXPECT_EQ(all.find(kSecret), std::string::npos);
  for (const auto& key : keys()) EXPECT_EQ(all.find(key), std::string::npos) << key;
  EXPECT_NE(all.find("Establishing websocket connection"), std::string::npos);  // the URL is shown, redacted
  EXPECT_NE(all.find("RESPONSE: [login]"), std::string::npos);                  // so is the POST's reply
}

TEST_F(BinancePositionStream, AfterADropANewKeyIsFetchedAndTheStreamGoesOn) {
  auto listener = build(ent::Exchange::BinanceLinear);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(ws_.wait_for([](const tk::FakeWsServer& s) { return s.upgrades() == 2 && s.open_connections() == 1; }));
  EXPECT_EQ(posts(ent::Exchange::BinanceLinear), 2u);
  // (The venue's own record changes after the server's event: poll it.)
  ASSERT_TRUE(eventually([&] { return venue_->accepted_keys().size() == 2; }));
  const auto accepted = venue_->accepted_keys();
  EXPECT_NE(accepted[0], accepted[1]);
  EXPECT_EQ(accepted, keys());
  EXPECT_EQ(listener->base_url(), "wss://stream.binancefuture.com/ws");
  ASSERT_TRUE(eventually([&] { return venue_->push(ws_, data_file("user_data/account_update.json")) == 1; }));
  EXPECT_EQ(symbols_of(next_item(*rx)), std::vector<std::string>{"BTC/USDT"});
}

TEST_F(BinancePositionStream, AKeyThatCannotBeHadIsAFailedAttemptNeverAUrl) {
  tk::LogCapture logs;
  qz_core::utils::log::set_target_level("qz_core", Level::Debug);
  struct Case {
    std::string name;
    tk::Reply reply;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"refused",
       tk::Reply::json(binance_test::error_body(-2015, "Invalid API-key, IP, or permissions for action."), 401),
       "Error while getting listen key: Type: Authentication"},
      {"no key", tk::Reply::json(R"({"expiration":1762855900452})"), "no \"listenKey\" text"},
      {"not JSON", tk::Reply::json("<html>busy</html>"), "Error while getting listen key: "},
      {"a key that would change the path", tk::Reply::json(R"({"listenKey":"../../admin?x=1"})"),
       "no \"listenKey\" text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    const auto before_upgrades = ws_.upgrades();
    rest_.server().enqueue("POST", "/fapi/v1/listenKey", c.reply);
    // The next attempt of the reconnect schedule asks again and connects.
    auto listener = build(ent::Exchange::BinanceLinear);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(ws_.wait_for([&](const tk::FakeWsServer& s) { return s.upgrades() == before_upgrades + 1; }));
    EXPECT_EQ(venue_->refused(), 0u);  // nothing but a valid key's URL was tried
    EXPECT_TRUE(logs.contains(c.logged)) << logs.all_text();
    // A failed attempt of the first connection is a detail (DEBUG) of a call that succeeds.
    const auto details = logs.messages("qz_core::client::ws::exchange_client", Level::Debug);
    EXPECT_TRUE(std::any_of(details.begin(), details.end(), [](const std::string& m) {
      return m.find("(establish) No endpoint for the websocket connection: Error while getting listen key") !=
             std::string::npos;
    })) << logs.all_text();
    EXPECT_TRUE(logs.messages({}, Level::Error).empty()) << logs.all_text();
  }

  // No key at all: the start fails once the schedule is used up; nothing else was asked for.
  const auto accepted = ws_.connections_accepted();
  const auto exchange_info = rest_.requests("GET", "/fapi/v1/exchangeInfo").size();
  for (int i = 0; i < 10; ++i) rest_.fail_next("POST", "/fapi/v1/listenKey", -1001, "Internal error", 500);
  auto failed = build_result(credentials(ent::Exchange::BinanceLinear, ent::Environment::Testnet));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), WebsocketError::Kind::WebsocketClient);
  EXPECT_EQ(ws_.connections_accepted(), accepted);
  EXPECT_EQ(rest_.requests("GET", "/fapi/v1/exchangeInfo").size(), exchange_info);
}

TEST_F(BinancePositionStream, TheKeyIsRenewedAtTheSetPeriodUntilTheListenerIsGone) {
  for (auto kind : {ent::Exchange::BinanceInverse, ent::Exchange::BinanceOption}) {
    SCOPED_TRACE(ent::exchange_name(kind));
    auto listener = build(kind, settings(20ms));
    ASSERT_TRUE(listener);
    EXPECT_TRUE(eventually([&] { return posts(kind) >= 4; }));  // the connection's, then renewals
    {
      // A listener's task keeps the renewal going while it lives.
      auto rx = run(listener->listen_unified_positions());
      ASSERT_TRUE(rx);
      listener.reset();
      const auto with_task = posts(kind);
      EXPECT_TRUE(eventually([&] { return posts(kind) >= with_task + 2; }));
    }
    EXPECT_TRUE(eventually([] { return pl::running_tasks() == 0; }));
    const auto after = posts(kind);
    std::this_thread::sleep_for(120ms);  // six periods
    EXPECT_EQ(posts(kind), after);
    EXPECT_TRUE(ws_.wait_for([](const tk::FakeWsServer& s) { return s.open_connections() == 0; }));
  }
}

TEST_F(BinancePositionStream, EachReadOfTheWholeAccountTellsWhatChangedMeanwhile) {
  auto state = std::make_shared<resync_test::State>();
  const auto positions_body = [](const tk::RecordedRequest&, const resync_test::Book& book) {
    // The venue lists every symbol, the flat ones with an amount of 0.
    const auto recorded = json::parse(data_file("usdm/position_risk.json"))->as_array().front();
    json::Array rows;
    for (const std::string base : {"BTC", "ETH", "NEWCOIN"}) {
      if (base == "NEWCOIN" && !book.contains(base)) continue;
      json::Value r = recorded;
      r["symbol"] = json::Value(base + "USDT");
      const double qty = book.contains(base) ? book.at(base) : 0.0;
      // An amount that is no number: the row does not read.
      r["positionAmt"] = json::Value(qty == resync_test::kUnconvertible ? "n/a" : json::number::plain(qty));
      r["updateTime"] = json::Value(binance_test::now_ms());  // (the read is never behind the pushes here)
      rows.push_back(std::move(r));
    }
    return json::serialize(json::Value(std::move(rows)));
  };
  rest_.serve_signed("GET", "/fapi/v2/positionRisk", resync_test::read_answer(state, positions_body));
  auto s = settings();
  s.rest_read_interval = resync_test::settings().rest_read_interval;
  s.receiver_cap = resync_test::settings().receiver_cap;
  auto built = build_result(credentials(ent::Exchange::BinanceLinear, ent::Environment::Testnet), s,
                            resync_test::back_off());
  ASSERT_TRUE(built) << built.error().display();
  // A push says what changed, stamped now; the read after it tells the rest.
  const resync_test::Venue venue{"BTC",
                                 "ETH",
                                 state.get(),
                                 [this](const resync_test::Book& book) {
                                   auto push = *json::parse(data_file("user_data/account_update.json"));
                                   json::Array rows;
                                   for (const auto& [base, qty] : book) {
                                     json::Value r = (*push.find("a")).find("P")->as_array().front();
                                     r["s"] = json::Value(base + "USDT");
                                     r["pa"] = json::Value(json::number::plain(qty));
                                     r["ps"] = json::Value("BOTH");
                                     rows.push_back(std::move(r));
                                   }
                                   push["a"]["P"] = json::Value(std::move(rows));
                                   push["T"] = push["E"] = json::Value(binance_test::now_ms());
                                   return venue_->push(ws_, json::serialize(push));
                                 },
                                 &ws_,
                                 "NEWCOIN",
                                 [this] {
                                   auto listed = *json::parse(binance_test::usdm_exchange_info());
                                   auto& contracts = listed.find("symbols")->as_array();
                                   json::Value fresh = contracts.front();
                                   fresh["symbol"] = json::Value("NEWCOINUSDT");
                                   fresh["pair"] = json::Value("NEWCOINUSDT");
                                   fresh["baseAsset"] = json::Value("NEWCOIN");
                                   contracts.push_back(std::move(fresh));
                                   rest_.serve_public("GET", "/fapi/v1/exchangeInfo", json::serialize(listed));
                                 }};
  resync_test::run_table(venue, resync_test::listen_to(**built));
}

// "Side:quantity" of each row of a batch, in order.
std::vector<std::string> binance_legs_of(const pl::PositionBatch& batch) {
  std::vector<std::string> out;
  for (const auto& p : batch)
    out.push_back(std::string(json::enum_text(p.position_side)) + ":" + json::number::plain(p.quantity));
  return out;
}

// Every push is handed as it comes, also while the read it asks for is held; the pushes that
// come while a read is out share one more read.
TEST_F(BinancePositionStream, PushesAreHandedWhileAReadIsHeldAndShareOneMoreRead) {
  tk::LogCapture logs;
  auto listener = build(ent::Exchange::BinanceLinear);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  EXPECT_EQ(symbols_of(next_item(*rx)), std::vector<std::string>{"BTC/USDT"});  // the first read
  const std::size_t before = reads(ent::Exchange::BinanceLinear);
  // The recorded push, stamped now: BTCUSDT's hedge legs (its one-way row at 0 beside them closes
  // nothing).
  auto push = *json::parse(data_file("user_data/account_update.json"));
  gate_.close();
  for (int i = 0; i < 5; ++i) {
    push["T"] = push["E"] = json::Value(binance_test::now_ms());
    ASSERT_EQ(venue_->push(ws_, json::serialize(push)), 1u);
    auto batch = next_item(*rx);
    EXPECT_EQ(binance_legs_of(batch), (std::vector<std::string>{"HedgeLong:20", "HedgeShort:10"}));
  }
  // The read the pushes ask for goes once the reads' spacing allows it, and no other while it is
  // held (one read at a time; a second would have gone a spacing later).
  ASSERT_TRUE(eventually([&] { return reads(ent::Exchange::BinanceLinear) >= before + 1; }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(reads(ent::Exchange::BinanceLinear), before + 1);
  gate_.open();
  // The held read, then the one the later pushes share.
  ASSERT_TRUE(eventually([&] { return reads(ent::Exchange::BinanceLinear) >= before + 2; }));
  EXPECT_EQ(symbols_of(next_item(*rx)), std::vector<std::string>{"BTC/USDT"});
}


// A hedge-mode account of USD-M and COIN-M: the read lists both legs (positionSide LONG and
// SHORT), a closed one with an amount of 0. Closing one leg leaves the other open: the closed
// leg is delivered as its leg at 0, by the push (beside the symbol's one-way row at 0, which the
// venue pushes too and which closes nothing) and in the read after a reconnection, and nothing
// says the other leg closed.
TEST_F(BinancePositionStream, AClosedHedgeLegIsNamedByItsLeg) {
  struct Case {
    ent::Exchange kind;
    std::string symbol;  // the contract of the legs
    std::string rows;    // the recorded read its legs are made from
  };
  const std::vector<Case> cases = {
      {ent::Exchange::BinanceLinear, "BTCUSDT", data_file("usdm/position_risk_hedge.json")},
      {ent::Exchange::BinanceInverse, "BTCUSD_PERP", binance_test::coinm_position_risk()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ent::exchange_name(c.kind));
    struct Legs {
      std::mutex mu;
      double long_amount = 3;
      double short_amount = -2;
      std::int64_t at = binance_test::now_ms();
    };
    auto legs = std::make_shared<Legs>();
    const json::Value recorded = json::parse(c.rows)->as_array().back();
    rest_.serve_signed("GET", position_path(c.kind), [legs, recorded, symbol = c.symbol](const tk::RecordedRequest&) {
      std::lock_guard lock(legs->mu);
      json::Array rows;
      for (const auto& [side, amount] : {std::pair{"LONG", legs->long_amount}, {"SHORT", legs->short_amount}}) {
        json::Value r = recorded;
        r["symbol"] = json::Value(symbol);
        r["positionSide"] = json::Value(side);
        r["positionAmt"] = json::Value(json::number::plain(amount));
        r["updateTime"] = json::Value(legs->at);
        rows.push_back(std::move(r));
      }
      return tk::Reply::json(json::serialize(json::Value(std::move(rows))));
    });
    const auto set = [&legs](double long_amount, double short_amount) {
      std::lock_guard lock(legs->mu);
      legs->long_amount = long_amount;
      legs->short_amount = short_amount;
      legs->at = binance_test::now_ms();
    };
    // The venue's push of the legs as they stand: the recorded push (its one-way row at 0, its
    // LONG and SHORT rows) of the case's contract.
    const auto push_legs = [&] {
      auto push = *json::parse(data_file("user_data/account_update.json"));
      std::lock_guard lock(legs->mu);
      for (auto& row : (*push.find("a")).find("P")->as_array()) {
        row["s"] = json::Value(c.symbol);
        const std::string side = row.find("ps")->as_string();
        if (side != "BOTH")
          row["pa"] = json::Value(json::number::plain(side == "LONG" ? legs->long_amount : legs->short_amount));
      }
      push["T"] = push["E"] = json::Value(legs->at);
      return venue_->push(ws_, json::serialize(push));
    };
    ASSERT_TRUE(eventually([&] { return ws_.open_connections() == 0; }));
    auto listener = build(c.kind);
    ASSERT_TRUE(listener);
    auto rx = run(listener->listen_unified_positions());
    ASSERT_TRUE(rx) << rx.error().display();
    EXPECT_EQ(binance_legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:3", "HedgeShort:2"}));

    set(0, -2);  // the long leg closed
    ASSERT_EQ(push_legs(), 1u);
    EXPECT_EQ(binance_legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:0", "HedgeShort:2"}));
    // The read the push asks for: the short leg as it stands.
    EXPECT_EQ(binance_legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeShort:2"}));
    set(3, -2);
    ASSERT_EQ(push_legs(), 1u);
    EXPECT_EQ(binance_legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:3", "HedgeShort:2"}));
    EXPECT_EQ(binance_legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:3", "HedgeShort:2"}));

    set(3, 0);  // the short leg closed while the stream was down
    const auto first = ws_.upgrades();
    ASSERT_TRUE(ws_.drop());
    ASSERT_TRUE(eventually([&] { return ws_.upgrades() > first; }));
    // The close comes with the first read sent the REST's lag bound (2 s) after the short leg's
    // last push: the reconnection's, or (sooner after the push) a later one; a read before that
    // keeps the leg as it was.
    std::vector<std::string> batch = binance_legs_of(next_item(*rx));
    if (batch == std::vector<std::string>{"HedgeLong:3"}) batch = binance_legs_of(next_item(*rx));
    EXPECT_EQ(batch, (std::vector<std::string>{"HedgeShort:0", "HedgeLong:3"}));
  }
}

TEST_F(BinancePositionStream, APositionInAContractListedSinceRefreshesTheSymbolMap) {
  // The list as it was when the listener was built: without ETHUSDT.
  auto listed = *json::parse(binance_test::usdm_exchange_info());
  auto& contracts = listed.find("symbols")->as_array();
  std::erase_if(contracts, [](const json::Value& c) { return c.find("symbol")->as_string() == "ETHUSDT"; });
  rest_.serve_public("GET", "/fapi/v1/exchangeInfo", json::serialize(listed));
  auto listener = build(ent::Exchange::BinanceLinear);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  EXPECT_EQ(symbols_of(next_item(*rx)), std::vector<std::string>{"BTC/USDT"});  // the first read
  // Since then ETHUSDT was listed, and the account holds a position in it.
  rest_.serve_public("GET", "/fapi/v1/exchangeInfo", binance_test::usdm_exchange_info());
  auto rows = *json::parse(data_file("usdm/position_risk.json"));
  json::Value eth = rows.as_array()[0];
  *eth.find("symbol") = "ETHUSDT";
  rows.as_array().push_back(std::move(eth));
  rest_.serve_signed("GET", "/fapi/v2/positionRisk", json::serialize(rows));
  ASSERT_EQ(venue_->push(ws_, data_file("user_data/account_update.json")), 1u);
  // The read finds ETHUSDT missing from the map: its row is left out and the list refreshed apart;
  // once the list holds it, the account is read again.
  EXPECT_EQ(symbols_of(next_item(*rx)), std::vector<std::string>{"BTC/USDT"});
  EXPECT_EQ(symbols_of(next_item(*rx)), (std::vector<std::string>{"BTC/USDT", "ETH/USDT"}));
  EXPECT_EQ(rest_.requests("GET", "/fapi/v1/exchangeInfo").size(), 2u);
  // The fresh list is cached for the next client.
  auto cached = cache_->get("binance-linear_contract-rest_testnet_testnet.binancefuture.com_symbol_info");
  ASSERT_TRUE(cached);
  EXPECT_NE(cached->find("ETHUSDT"), std::string::npos);
}

TEST_F(BinancePositionStream, AnInstrumentListThatFailsEndsTheStartAndReleasesTheStream) {
  rest_.fail_next("GET", "/eapi/v1/exchangeInfo", -1001, "Internal error; unable to process your request.", 500);
  auto r = build_result(credentials(ent::Exchange::BinanceOption, ent::Environment::Mainnet));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), WebsocketError::Kind::Unknown);
  EXPECT_NE(r.error().display().find("Internal error"), std::string::npos) << r.error().display();
  // The stream made before is closed and no renewal is left running (TearDown).
  EXPECT_TRUE(ws_.wait_for([](const tk::FakeWsServer& s) { return s.upgrades() == 1 && s.open_connections() == 0; }));
  const std::string key = "binance-option-rest_mainnet_eapi.binance.com_symbol_info";
  EXPECT_EQ(cache_->get(key), std::nullopt);  // nothing cached from the failure
  EXPECT_TRUE(build(ent::Exchange::BinanceOption));
  EXPECT_NE(cache_->get(key), std::nullopt);
}

TEST_F(BinancePositionStream, TheVenueClosesTheStreamOfAKeyItDidNotIssue) {
  namespace transport = qz_core::client::ws::transport;
  auto conn = run(transport::connect(ws_.url("/ws/" + std::string(64, 'k'))));
  ASSERT_TRUE(conn) << conn.error().display();
  auto frame = run((*conn)->read());
  ASSERT_TRUE(frame) << frame.error().display();
  EXPECT_EQ(frame->kind, transport::Frame::Kind::Close);
  EXPECT_EQ(frame->close_code, std::optional<std::uint16_t>(1008));
  EXPECT_EQ(frame->payload, "Invalid listen key");
  EXPECT_EQ(venue_->refused(), 1u);
  (*conn)->shutdown();
}

// A listen key the stream refuses (it closes the connection with 1008 at once): at the first
// connection the listener fails with the venue's code and reason, after one attempt; on a
// reconnection each refused attempt is an ERROR naming them, and the stream is back, its pushes
// delivered, once a key works.
TEST_F(BinancePositionStream, AListenKeyTheStreamRefusesIsNamedAndFailsTheFirstConnection) {
  tk::LogCapture logs;
  const std::string refusal = "the stream refused the listen key: 1008 Invalid listen key";
  auto refusing = std::make_shared<std::atomic<int>>(1000);  // the next keys handed out are unknown to the stream
  rest_.serve_listen_keys([this, refusing] {
    if (refusing->fetch_sub(1) > 0) return std::string(64, 'k');
    return venue_->issue_key();
  });
  auto refused = build_result(credentials(ent::Exchange::BinanceLinear, ent::Environment::Testnet), settings());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), WebsocketError::Kind::WebsocketClient);
  EXPECT_NE(refused.error().display().find(refusal), std::string::npos) << refused.error().display();
  EXPECT_EQ(venue_->refused(), 1u);
  // The refused connection is closed (the server may see it a moment after the start failed).
  EXPECT_TRUE(ws_.wait_for([](const tk::FakeWsServer& s) { return s.open_connections() == 0; }));

  *refusing = 0;
  auto listener = build(ent::Exchange::BinanceLinear);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx) << rx.error().display();
  EXPECT_EQ(symbols_of(next_item(*rx)), std::vector<std::string>{"BTC/USDT"});  // the first read
  const auto accepted = venue_->accepted_keys().size();
  *refusing = 2;
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(eventually([&] { return venue_->accepted_keys().size() > accepted; }, 20s));
  EXPECT_EQ(venue_->refused(), 3u);
  for (const char* attempt : {"#1", "#2"})
    EXPECT_TRUE(logs.contains(std::string("Connection attempt ") + attempt + " failed: Login(\"" + refusal + "\")"))
        << attempt;
  ASSERT_TRUE(eventually([&] { return venue_->push(ws_, data_file("user_data/account_update.json")) == 1; }));
  EXPECT_EQ(symbols_of(next_item(*rx)), std::vector<std::string>{"BTC/USDT"});
}

TEST_F(BinancePositionStream, DemoAndOptionsTestnetAreRefusedBeforeAnythingIsSent) {
  struct Case {
    ent::Exchange kind;
    ent::Environment env;
    std::string message;
  };
  const std::vector<Case> cases = {
      {ent::Exchange::BinanceLinear, ent::Environment::Demo, std::string(bn::kDemoRefusal)},
      {ent::Exchange::BinanceInverse, ent::Environment::Demo, std::string(bn::kDemoRefusal)},
      {ent::Exchange::BinanceOption, ent::Environment::Demo, std::string(bn::kDemoRefusal)},
      {ent::Exchange::BinanceOption, ent::Environment::Testnet,
       "Binance options have no test network: testnet credentials are refused"},
  };
  for (const auto& c : cases) {
    auto r = build_result(credentials(c.kind, c.env));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), WebsocketError::Kind::InitialBaseUrl);
    EXPECT_EQ(r.error().display(), "Failed to construct base url: " + c.message);
  }
  EXPECT_TRUE(rest_.server().requests().empty());
  EXPECT_EQ(ws_.connections_accepted(), 0u);
}

}  // namespace
