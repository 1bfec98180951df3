// Bybit's private position streams end to end: listeners built by the factory against the
// loopback private stream (the FakeBybitPrivate mode of the WebSocket fake, TLS with the test
// CA) and the fake Bybit REST for the instrument lists (recorded replies).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <future>
#include <map>
#include <mutex>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/fake_bybit_private.hpp"
#include "qz-core/tests/client/ws_support.hpp"
#include "qz-exchanges/tests/ws/listener_support.hpp"
#include "qz-exchanges/src/bybit/ws/positions.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"
#include "qz-exchanges/tests/ws/listener_support.hpp"
#include "qz-exchanges/tests/ws/resync_support.hpp"

namespace {

namespace asio = boost::asio;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
namespace ent = qz_core::domain::exchanges::entities;
namespace positions = qz_exchanges::bybit::ws::positions;
namespace pl = qz_exchanges::ws::position_listener;
namespace uq = qz_core::utils::sync::unbounded_queue;
using namespace std::chrono_literals;
using qz_core::client::ws::exchange_client::ExchangeClient;
using qz_core::domain::exchanges::common::WebsocketError;
using qz_core::domain::exchanges::position_aggregator::PositionBatch;
using qz_core::domain::exchanges::position_aggregator::UnifiedPositionListener;
using qz_exchanges::client::Client;
using qz_exchanges::client::ws_config::WsConnectionSettings;
using listener_test::next_item;
using listener_test::next_of;
using listener_test::symbols_of;
using ws_test::eventually;
using ws_test::run;
using Level = qz_core::utils::log::Level;

const std::string kKey = "stream-key";
const std::string kSecret = "stream-secret";

std::string row(const std::string& symbol, std::optional<std::string> category) {
  return bybit_test::position_row(symbol, std::move(category));
}
using bybit_test::rows;

// The linear instrument list with one more instrument (a copy of the first under `symbol`,
// a USDT pair).
std::string linear_list_with(const std::string& symbol) {
  auto v = *json::parse(bybit_test::data_file("recorded/http_get_instruments_linear.json"));
  auto& list = (*v.find("result"))["list"].as_array();
  json::Value extra = list.front();
  extra["symbol"] = json::Value(symbol);
  extra["baseCoin"] = json::Value(symbol.substr(0, symbol.size() - 4));
  list.push_back(std::move(extra));
  return json::serialize(v);
}

std::vector<std::string> symbols_of(const positions::BybitPositions::Push& push) {
  std::vector<std::string> out;
  for (const auto& r : push.data) out.push_back(r.symbol);
  return out;
}

class BybitPositionStream : public listener_test::StreamFixture {
 protected:
  BybitPositionStream() : rest_(kKey, kSecret), venue_(std::make_shared<tk::FakeBybitPrivate>(
                                    tk::FakeBybitPrivate::Options{kKey, kSecret, tk::FakeBybitPrivate::Expiry::Quoted})) {
    ws_.script(venue_);
    ws_.start();
    instruments_ = {{"linear", bybit_test::data_file("recorded/http_get_instruments_linear.json")},
                    {"inverse", bybit_test::data_file("recorded/http_get_instruments_inverse.json")},
                    {"option", bybit_test::data_file("recorded/http_get_instruments_option.json")}};
    // No position is open (the first read after a subscription finds none).
    rest_.serve("GET", "/v5/position/list", [](const tk::RecordedRequest&) {
      return tk::Reply::json(R"({"retCode":0,"retMsg":"OK","result":{"list":[],"nextPageCursor":"","category":""},)"
                             R"("retExtInfo":{},"time":1700000000000})");
    });
    rest_.serve("GET", "/v5/market/instruments-info", [this](const tk::RecordedRequest& r) {
      std::lock_guard lock(mu_);
      ++lists_answered_[tk::query_value(r, "category")];
      auto it = instruments_.find(tk::query_value(r, "category"));
      if (it == instruments_.end()) return tk::Reply::json(R"({"retCode":10001,"retMsg":"bad category","result":{}})");
      auto reply = tk::Reply::json(it->second);
      reply.delay = list_delay_;
      return reply;
    });
    const auto rest = rest_.server().base_url();
    trust_ = std::make_unique<tk::TrustTestCa>(std::map<std::string, std::string>{{"api.bybit.com", rest},
                                                                                  {"api-testnet.bybit.com", rest},
                                                                                  {"stream.bybit.com", ws_.base_url()},
                                                                                  {"stream-testnet.bybit.com", ws_.base_url()}});
  }

  static ent::ExchangeCredentials credentials(ent::Exchange kind, ent::Environment env = ent::Environment::Testnet,
                                              std::string secret = kSecret) {
    return ent::ExchangeCredentials::from_exchange_public(kind, env, kKey, std::move(secret));
  }

  std::unique_ptr<UnifiedPositionListener> build(ent::Exchange kind) {
    auto r = build_result(credentials(kind));
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? std::move(*r) : nullptr;
  }
  static positions::Client& client_of(UnifiedPositionListener& l) { return dynamic_cast<positions::Client&>(l); }

  std::size_t instrument_requests(const std::string& category) {
    auto all = rest_.requests("GET", "/v5/market/instruments-info");
    return std::count_if(all.begin(), all.end(),
                         [&](const auto& r) { return tk::query_value(r, "category") == category; });
  }
  // The list requests of a category whose answer is made (the server counts a request before its
  // route reads the list: a list changed after the count may still be the answer).
  std::size_t lists_answered(const std::string& category) {
    std::lock_guard lock(mu_);
    return lists_answered_[category];
  }
  // The op of every text frame a connection sent, in order ("auth", "subscribe:position", ...).
  std::vector<std::string> ops(std::size_t connection) {
    std::vector<std::string> out;
    for (const auto& t : ws_.texts(connection)) {
      auto v = json::parse(t);
      if (!v || !v->find("op")) continue;
      std::string op = v->find("op")->as_string();
      if (op == "ping") continue;
      if (const auto* args = v->find("args"); op != "auth" && args && args->is_array() && !args->as_array().empty())
        op += ":" + args->as_array()[0].as_string();
      out.push_back(op);
    }
    return out;
  }
  // (The venue's own record changes after the server's events: poll it.)
  bool subscribed(std::size_t connection) {
    return eventually([&] { return venue_->topics(connection).contains("position"); });
  }

  std::mutex mu_;
  std::map<std::string, std::string> instruments_;  // the venue's lists by category
  std::map<std::string, std::size_t> lists_answered_;  // (under mu_)
  std::chrono::milliseconds list_delay_{0};         // how long the venue takes to send a list (under mu_)
  bybit_test::FakeBybit rest_;
  tk::FakeWsServer ws_{{.tls = true}};
  std::shared_ptr<tk::FakeBybitPrivate> venue_;
  std::unique_ptr<tk::TrustTestCa> trust_;
};

// One push of every market's rows, stamped now.
std::string mixed() {
  return rows({row("ETHUSDT", "linear"), row("BTCUSD", "inverse"), row("BTCUSDT", std::nullopt),
               row("ETH-26JUN26-16000-P", "option")});
}

TEST_F(BybitPositionStream, EachMarketDeliversItsOwnRowsRawAndUnified) {
  tk::LogCapture logs;
  qz_core::utils::log::set_target_level("qz_core", Level::Debug);
  qz_core::utils::log::set_target_level("qz_exchanges", Level::Debug);
  struct Case {
    ent::Exchange kind;
    std::string client_id;
    std::vector<std::string> raw;
    std::vector<std::string> unified;
  };
  const std::vector<Case> cases = {
      {ent::Exchange::BybitLinear, "bybit-linear_v5-websocket-private", {"ETHUSDT", "BTCUSDT"}, {"ETH/USDT", "BTC/USDT"}},
      {ent::Exchange::BybitInverse, "bybit-inverse_v5-websocket-private", {"BTCUSD"}, {"BTC/USD"}},
      // The option's quote is rebuilt from the instrument's delivery time (the recorded list
      // gives 28 May 2026 for ETH-26JUN26-16000-P).
      {ent::Exchange::BybitOption, "bybit-option_v5-websocket-private", {"ETH-26JUN26-16000-P"}, {"ETH/28MAY26-16000-P"}},
  };
  for (const auto& c : cases) {
    const std::string what(ent::exchange_name(c.kind));
    auto listener = build(c.kind);
    ASSERT_TRUE(listener) << what;
    const auto conn = ws_.upgrades();
    EXPECT_EQ(listener->exchange(), c.kind);
    EXPECT_EQ(listener->client_id(), c.client_id);
    EXPECT_EQ(listener->base_url(), "wss://stream-testnet.bybit.com/v5/private");
    EXPECT_EQ(listener->debug(), "Client { endpoint: \"wss://stream-testnet.bybit.com/v5/private\" }");

    auto raw = run(client_of(*listener).listen_positions());
    ASSERT_TRUE(raw) << what << ": " << raw.error().display();
    auto unified = run(listener->listen_unified_positions());
    ASSERT_TRUE(unified) << what << ": " << unified.error().display();
    // The read once subscribed (nothing open) is answered: the push is a change made after it.
    ASSERT_TRUE(listener_test::read_taken(logs, c.client_id)) << what;
    ASSERT_EQ(venue_->push(ws_, "position", mixed()), 1u);

    const auto push = next_item(*raw);
    EXPECT_EQ(symbols_of(push), c.raw) << what;
    EXPECT_EQ(push.topic, "position");
    const auto batch = next_item(*unified);
    EXPECT_EQ(symbols_of(batch), c.unified) << what;
    for (const auto& p : batch) {
      EXPECT_EQ(p.exchange, c.kind) << what;
      EXPECT_EQ(p.quantity, 0.01) << what;
      EXPECT_EQ(p.position_side, ent::PositionSide::OneWayShort) << what;
    }
    // One login, then one subscription for both listeners.
    EXPECT_EQ(ops(conn), (std::vector<std::string>{"auth", "subscribe:position"})) << what;
    EXPECT_TRUE(logs.contains("[" + c.client_id + "]: Received position response: PrivateWsResponse { id: ")) << what;
  }
  // Each market's list was loaded once through the REST construction; a second client of a
  // market finds it in the shared cache.
  for (const char* category : {"linear", "inverse", "option"}) EXPECT_EQ(instrument_requests(category), 1u) << category;
  EXPECT_TRUE(build(ent::Exchange::BybitLinear));
  EXPECT_EQ(instrument_requests("linear"), 1u);
  // Neither the secret nor the login's signed text reaches a log line.
  EXPECT_EQ(logs.all_text().find(kSecret), std::string::npos);
  EXPECT_EQ(logs.all_text().find("\"args\":[\"" + kKey), std::string::npos);
  EXPECT_NE(logs.all_text().find("\"op\":\"auth\",\"success\":true"), std::string::npos);  // the reply is shown
}

TEST_F(BybitPositionStream, AStreamOutOfReachOrAnInstrumentListThatFailsEndsTheStart) {
  ws_.refuse_connections(100);
  auto unreachable = build_result(credentials(ent::Exchange::BybitLinear));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), WebsocketError::Kind::WebsocketClient);
  EXPECT_TRUE(unreachable.error().display().starts_with("Websocket client: Websocket error: ")) << unreachable.error().display();
  EXPECT_EQ(instrument_requests("linear"), 0u);  // nothing is fetched without a stream

  ws_.refuse_connections(0);
  {
    std::lock_guard lock(mu_);
    instruments_.erase("inverse");  // the venue answers with an error
  }
  auto no_list = build_result(credentials(ent::Exchange::BybitInverse));
  ASSERT_FALSE(no_list);
  EXPECT_EQ(no_list.error().kind(), WebsocketError::Kind::Unknown);
  EXPECT_TRUE(no_list.error().display().starts_with("Unknown: ")) << no_list.error().display();
  EXPECT_NE(no_list.error().display().find("bad category"), std::string::npos) << no_list.error().display();
  // The connection made before is released.
  EXPECT_TRUE(ws_.wait_for([](const tk::FakeWsServer& s) { return s.upgrades() == 1 && s.open_connections() == 0; }));
}

TEST_F(BybitPositionStream, AfterADropTheListenerLogsInAgainResubscribesAndKeepsDelivering) {
  auto listener = build(ent::Exchange::BybitInverse);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  const auto first = ws_.upgrades();
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(ws_.wait_for([&](const tk::FakeWsServer& s) { return s.upgrades() == first + 1; }));
  ASSERT_TRUE(subscribed(first + 1));
  EXPECT_EQ(ops(first + 1), (std::vector<std::string>{"auth", "subscribe:position"}));
  EXPECT_EQ(venue_->good_logins(), 2u);
  EXPECT_TRUE(venue_->problems().empty());
  ASSERT_EQ(venue_->push(ws_, "position", mixed()), 1u);
  EXPECT_EQ(symbols_of(next_item(*rx)), (std::vector<std::string>{"BTC/USD"}));
}

// A linear position row ("BTC" -> BTCUSDT) of `qty` (negative: short, 0: closed) in one-way mode.
json::Value linear_row(json::Value r, const std::string& base, double qty) {
  bybit_test::stamp_now(r);
  r["symbol"] = json::Value(base + "USDT");
  r["size"] = json::Value(json::number::plain(std::abs(qty)));
  r["side"] = json::Value(qty > 0 ? "Buy" : qty < 0 ? "Sell" : "");
  // A position index the venue does not document: the row does not convert.
  r["positionIdx"] = json::Value(qty == resync_test::kUnconvertible ? 7 : 0);
  return r;
}

// The linear position read's body: the recorded reply with a row per position of `book` (the
// USDT-settled ones).
std::string linear_positions(const tk::RecordedRequest& r, const resync_test::Book& book) {
  auto v = *json::parse(bybit_test::data_file("recorded/http_get_positions.json"));
  auto& list = (*v.find("result"))["list"].as_array();
  const json::Value recorded = list.front();
  list.clear();
  if (tk::query_value(r, "settleCoin") == "USDT")
    for (const auto& [base, qty] : book) list.push_back(linear_row(recorded, base, qty));
  return json::serialize(v);
}

TEST_F(BybitPositionStream, EachReadOfTheWholeStateTellsWhatChangedWhileTheStreamWasDown) {
  auto state = std::make_shared<resync_test::State>();
  rest_.serve("GET", "/v5/position/list", resync_test::read_answer(state, linear_positions));
  auto built = build_result(credentials(ent::Exchange::BybitLinear), resync_test::settings(), resync_test::back_off());
  ASSERT_TRUE(built) << built.error().display();
  const resync_test::Venue venue{"BTC",
                                 "ETH",
                                 state.get(),
                                 [this](const resync_test::Book& book) {
                                   json::Array rows;
                                   for (const auto& [base, qty] : book)
                                     rows.push_back(linear_row(*json::parse(row("BTCUSDT", "linear")), base, qty));
                                   return venue_->push(ws_, "position", json::serialize(json::Value(std::move(rows))));
                                 },
                                 &ws_,
                                 "NEWCOIN",
                                 [this] {
                                   std::lock_guard lock(mu_);
                                   instruments_["linear"] = linear_list_with("NEWCOINUSDT");
                                 }};
  resync_test::run_table(venue, resync_test::listen_to(**built));
}

// A hedge-mode leg of BTCUSDT, as Bybit writes it: the buy leg is positionIdx 1, the sell leg 2;
// a closed leg has size "0" and no side.
json::Value hedge_leg(json::Value r, int idx, double qty) {
  bybit_test::stamp_now(r);
  r["symbol"] = json::Value("BTCUSDT");
  r["positionIdx"] = json::Value(idx);
  r["size"] = json::Value(json::number::plain(qty));
  r["side"] = json::Value(qty == 0 ? "" : idx == 1 ? "Buy" : "Sell");
  return r;
}

// "Side:quantity" of each row of a batch, in order.
std::vector<std::string> sides_of(const PositionBatch& batch) {
  std::vector<std::string> out;
  for (const auto& p : batch)
    out.push_back(std::string(json::enum_text(p.position_side)) + ":" + json::number::plain(p.quantity));
  return out;
}

// Closing one leg of a hedge position leaves the other open: the closed leg's row names its leg
// (quantity 0), in a push and in a read of the whole state, and nothing closes the other leg.
TEST_F(BybitPositionStream, AClosedHedgeLegIsNamedByItsLegInPushesAndReads) {
  struct Legs {
    std::mutex mu;
    std::vector<std::pair<int, double>> listed = {{1, 3}, {2, 2}};  // what the venue's read lists
  };
  auto legs = std::make_shared<Legs>();
  rest_.serve("GET", "/v5/position/list", [legs](const tk::RecordedRequest& r) {
    auto v = *json::parse(bybit_test::data_file("recorded/http_get_positions.json"));
    auto& list = (*v.find("result"))["list"].as_array();
    const json::Value recorded = list.front();
    list.clear();
    std::lock_guard lock(legs->mu);
    if (tk::query_value(r, "settleCoin") == "USDT")
      for (const auto& [idx, qty] : legs->listed) list.push_back(hedge_leg(recorded, idx, qty));
    return tk::Reply::json(json::serialize(v));
  });
  auto listener = build(ent::Exchange::BybitLinear);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  EXPECT_EQ(sides_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:3", "HedgeShort:2"}));

  // The sell leg is closed: the push names it, the buy leg is not said to close.
  {
    std::lock_guard lock(legs->mu);
    legs->listed = {{1, 3}, {2, 0}};
  }
  const auto closed = hedge_leg(*json::parse(row("BTCUSDT", "linear")), 2, 0);
  ASSERT_EQ(venue_->push(ws_, "position", json::serialize(json::Value(json::Array{closed}))), 1u);
  EXPECT_EQ(sides_of(next_item(*rx)), std::vector<std::string>{"HedgeShort:0"});

  // The read after a reconnection lists both legs, the closed one at 0: the buy leg stays open.
  const auto first = ws_.upgrades();
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(eventually([&] { return ws_.upgrades() > first; }));
  EXPECT_EQ(sides_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:3", "HedgeShort:0"}));

  // The sell leg opens again, then closes while the stream is down, and the read leaves it out:
  // it closes as its leg, the buy leg stays open.
  const auto reopened = hedge_leg(*json::parse(row("BTCUSDT", "linear")), 2, 2);
  ASSERT_EQ(venue_->push(ws_, "position", json::serialize(json::Value(json::Array{reopened}))), 1u);
  EXPECT_EQ(sides_of(next_item(*rx)), std::vector<std::string>{"HedgeShort:2"});
  {
    std::lock_guard lock(legs->mu);
    legs->listed = {{1, 3}};
  }
  const auto second = ws_.upgrades();
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(eventually([&] { return ws_.upgrades() > second; }));
  // (Its push came moments before: the read's silence about it says nothing until the REST's lag
  // bound has passed since, and the read then closes it.)
  EXPECT_EQ(sides_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:3"}));
  EXPECT_EQ(sides_of(next_item(*rx)), (std::vector<std::string>{"HedgeShort:0", "HedgeLong:3"}));
}

// A contract listed just after another unknown symbol had the instrument list refreshed: within
// the refresh interval, its opening push and its row in the read after a reconnection find the
// list without it. Both are read again once the list may be refreshed: the position is
// delivered late, never lost, and the list is still refreshed at most once per interval.
TEST_F(BybitPositionStream, AContractListedWithinTheRefreshIntervalIsDeliveredLateNeverLost) {
  tk::LogCapture logs;
  listener_test::DebugLines debug;
  auto state = std::make_shared<resync_test::State>();
  rest_.serve("GET", "/v5/position/list", resync_test::read_answer(state, linear_positions));
  auto settings = resync_test::settings();
  settings.instrument_refresh_interval = 3s;
  auto built = build_result(credentials(ent::Exchange::BybitLinear), settings, resync_test::back_off());
  ASSERT_TRUE(built) << built.error().display();
  auto rx = resync_test::listen_to(**built)();
  ASSERT_TRUE(eventually([&] { return state->reads() >= 1; }));  // the first read: nothing open
  ASSERT_TRUE(listener_test::read_taken(logs, "bybit-linear_v5-websocket-private"));
  ASSERT_EQ(instrument_requests("linear"), 1u);
  ASSERT_EQ(venue_->push(ws_, "position", rows({row("GONEUSDT", "linear")})), 1u);
  ASSERT_TRUE(eventually([&] { return lists_answered("linear") == 2u; }));  // without NEWUSDT
  {
    std::lock_guard lock(mu_);
    instruments_["linear"] = linear_list_with("NEWUSDT");
  }
  state->set({{"NEW", 3}});
  const auto opened = linear_row(*json::parse(row("NEWUSDT", "linear")), "NEW", 3);
  ASSERT_EQ(venue_->push(ws_, "position", json::serialize(json::Value(json::Array{opened}))), 1u);
  const auto reads = state->reads();
  const auto first = ws_.upgrades();
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(eventually([&] { return ws_.upgrades() > first && state->reads() > reads; }));
  auto batch = resync_test::batch_naming(rx, "NEW");
  ASSERT_TRUE(batch) << logs.all_text();
  std::vector<std::string> got;
  for (const auto& p : *batch)
    if (p.symbol.base == "NEW") got.push_back(std::string(json::enum_text(p.position_side)) + ":" +
                                              json::number::plain(p.quantity));
  EXPECT_EQ(got, std::vector<std::string>{"OneWayLong:3"});
  EXPECT_EQ(instrument_requests("linear"), 3u);
}

// A contract the venue lists only after the refresh its first push asked for: that refresh does
// not bring it (no retry window here: it is given up, named in one WARN), a later push of it asks
// again, and the next refresh (an interval after the first) brings it: the position is delivered
// late, never lost, its contract named in that one WARN.
TEST_F(BybitPositionStream, AContractListedAfterARefreshMissedItIsDeliveredByALaterOne) {
  tk::LogCapture logs;
  qz_core::utils::log::set_target_level("qz_exchanges", Level::Debug);
  auto state = std::make_shared<resync_test::State>();
  rest_.serve("GET", "/v5/position/list", resync_test::read_answer(state, linear_positions));
  auto settings = resync_test::settings();
  settings.instrument_refresh_interval = 300ms;
  auto built = build_result(credentials(ent::Exchange::BybitLinear), settings, resync_test::back_off());
  ASSERT_TRUE(built) << built.error().display();
  auto rx = resync_test::listen_to(**built)();
  ASSERT_TRUE(eventually([&] { return state->reads() >= 1; }));  // the first read: nothing open
  ASSERT_TRUE(listener_test::read_taken(logs, "bybit-linear_v5-websocket-private"));
  ASSERT_EQ(instrument_requests("linear"), 1u);
  state->set({{"LATE", 7}});
  const auto late =
      json::serialize(json::Value(json::Array{linear_row(*json::parse(row("BTCUSDT", "linear")), "LATE", 7)}));
  ASSERT_EQ(venue_->push(ws_, "position", late), 1u);
  ASSERT_TRUE(eventually([&] { return logs.contains("The venue does not list LATEUSDT"); })) << logs.all_text();
  EXPECT_EQ(instrument_requests("linear"), 2u);
  {
    std::lock_guard lock(mu_);
    instruments_["linear"] = linear_list_with("LATEUSDT");
  }
  ASSERT_EQ(venue_->push(ws_, "position", late), 1u);
  auto batch = resync_test::batch_naming(rx, "LATE");
  ASSERT_TRUE(batch) << logs.all_text();
  EXPECT_EQ(resync_test::rows_of(*batch, "LATE", 1), std::vector<std::string>{"OneWayLong:7"});
  EXPECT_EQ(instrument_requests("linear"), 3u);
  const auto warns = logs.messages({}, Level::Warn);
  EXPECT_EQ(std::count_if(warns.begin(), warns.end(),
                          [](const std::string& m) { return m.find("LATEUSDT") != std::string::npos; }),
            1)
      << logs.all_text();
  EXPECT_TRUE(std::find(warns.begin(), warns.end(),
                        "[bybit-linear_v5-websocket-private]: The venue does not list LATEUSDT: its rows stay left "
                        "out (a later row asks again)") != warns.end())
      << logs.all_text();
}

TEST_F(BybitPositionStream, ListenersShareTheSubscriptionAndTheLastToGoUnsubscribes) {
  tk::LogCapture logs;
  listener_test::DebugLines debug;
  auto listener = build(ent::Exchange::BybitLinear);
  ASSERT_TRUE(listener);
  auto& conn = client_of(*listener).connection();
  const pl::SubscriptionMessage position{"position", {}, {}};
  auto a = run(listener->listen_unified_positions());
  auto b = run(listener->listen_unified_positions());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(venue_->subscribe_frames("position"), 1u);
  EXPECT_EQ(conn.holders(position), 2u);
  // Both listeners' reads once subscribed (nothing open) are answered: the push is a change made
  // after them.
  ASSERT_TRUE(listener_test::read_taken(logs, "bybit-linear_v5-websocket-private", 2));
  ASSERT_EQ(venue_->push(ws_, "position", mixed()), 1u);
  EXPECT_EQ(next_item(*a).size(), 2u);
  EXPECT_EQ(next_item(*b).size(), 2u);

  a->close();  // the first goes: the topic stays for the second
  ASSERT_TRUE(eventually([&] { return conn.holders(position) == 1; }));
  EXPECT_EQ(venue_->unsubscribe_frames("position"), 0u);
  ASSERT_EQ(venue_->push(ws_, "position", mixed()), 1u);
  EXPECT_EQ(next_item(*b).size(), 2u);

  b->close();  // the last goes: unsubscribed
  ASSERT_TRUE(eventually([&] { return venue_->unsubscribe_frames("position") == 1; }));
  ASSERT_TRUE(eventually([&] { return conn.holders(position) == 0 && conn.client().subscriptions().empty(); }));
  EXPECT_TRUE(venue_->topics(ws_.upgrades()).empty());
  EXPECT_TRUE(eventually([&] {
    return logs.contains(
        "[bybit-linear_v5-websocket-private]: Unsubscribing from position topic: [SubscriptionMessage { topic: "
        "\"position\"");
  }));

  // A later listener subscribes again.
  auto c = run(listener->listen_unified_positions());
  ASSERT_TRUE(c);
  EXPECT_EQ(venue_->subscribe_frames("position"), 2u);
  ASSERT_EQ(venue_->push(ws_, "position", mixed()), 1u);
  EXPECT_EQ(next_item(*c).size(), 2u);

  // An unsubscription the venue never answers: the release gives up after the close time-out
  // and says it was the unsubscription.
  venue_->silence_subscriptions(1);
  c->close();
  EXPECT_TRUE(eventually([&] {
    return logs.contains("[bybit-linear_v5-websocket-private]: Failed to unsubscribe from position topic: Timeout "
                         "after 1s when unsubscribing from 'position'");
  }));
}

TEST_F(BybitPositionStream, PushesDuringTheSubscriptionWaitAreDelivered) {
  auto listener = build(ent::Exchange::BybitLinear);
  ASSERT_TRUE(listener);
  venue_->silence_subscriptions(1);
  auto pending = asio::co_spawn(qz_core::utils::runtime::executor(), listener->listen_unified_positions(), asio::use_future);
  ASSERT_TRUE(eventually([&] { return venue_->subscribe_frames("position") == 1; }));
  ASSERT_EQ(venue_->push(ws_, "position", rows({row("ETHUSDT", "linear")})), 1u);
  ASSERT_TRUE(ws_.send(tk::WsFrame::text(R"({"success":true,"ret_msg":"","conn_id":"c","req_id":"position","op":"subscribe"})")));
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto rx = pending.get();
  ASSERT_TRUE(rx) << rx.error().display();
  EXPECT_EQ(symbols_of(next_item(*rx)), (std::vector<std::string>{"ETH/USDT"}));
}

TEST_F(BybitPositionStream, ARefusedOrUnansweredLoginFailsTheStartWithTheVenuesWords) {
  struct Case {
    const char* what;
    std::function<void()> venue;
    std::string secret;
    std::string error;
  };
  auto short_wait = WsConnectionSettings::listener();
  short_wait.subscription.timeout = 300ms;
  const std::vector<Case> cases = {
      {"refused", [&] { venue_->refuse_logins(tk::FakeBybitPrivate::kAlways); }, kSecret, "Websocket client: Login failed: Invalid apikey"},
      {"wrong secret", [] {}, "another-secret", "Websocket client: Login failed: error sign!"},
      {"unanswered", [&] { venue_->silence_connections(1); }, kSecret,
       "Websocket client: Login failed: no reply within 300ms"},
  };
  for (const auto& c : cases) {
    venue_->refuse_logins(0);
    venue_->silence_connections(0);
    c.venue();
    auto r = build_result(credentials(ent::Exchange::BybitLinear, ent::Environment::Testnet, c.secret), short_wait);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), WebsocketError::Kind::WebsocketClient) << c.what;
    EXPECT_EQ(r.error().display(), c.error) << c.what;
  }
  EXPECT_EQ(instrument_requests("linear"), 0u);  // nothing loaded after a failed login
}

TEST_F(BybitPositionStream, ARefusedSubscriptionIsAnErrorAndHoldsNothing) {
  auto listener = build(ent::Exchange::BybitOption);
  ASSERT_TRUE(listener);
  venue_->refuse_topic("position", "Request not authorized");
  auto rx = run(listener->listen_unified_positions());
  ASSERT_FALSE(rx);
  EXPECT_EQ(rx.error().display(), "Websocket client: The venue refused topic 'position': Request not authorized");
  const auto& conn = client_of(*listener).connection();
  EXPECT_EQ(conn.holders({"position", {}, {}}), 0u);
  EXPECT_TRUE(conn.client().subscriptions().empty());
}

// A linear push of these positions (one-way, "BTC" -> BTCUSDT).
std::string linear_push(const resync_test::Book& book) {
  json::Array rows;
  for (const auto& [base, qty] : book) rows.push_back(linear_row(*json::parse(row("BTCUSDT", "linear")), base, qty));
  return json::serialize(json::Value(std::move(rows)));
}

// A row of a contract the instrument list lacks is left out at once (the rest of its push is
// delivered) and the list is refreshed apart from the conversion, at most once per interval (an
// hour here): once it brings the contract, the whole state is read again. Each contract is named
// by one INFO however many of its rows come, and by no WARN while the refreshes look for it.
TEST_F(BybitPositionStream, AnUnknownContractsRowIsLeftOutTheListRefreshedApartAndTheStateReadAgain) {
  tk::LogCapture logs;
  listener_test::DebugLines debug;
  auto state = std::make_shared<resync_test::State>();
  rest_.serve("GET", "/v5/position/list", resync_test::read_answer(state, linear_positions));
  auto settings = WsConnectionSettings::listener();
  settings.instrument_refresh_interval = 1h;
  auto built = build_result(credentials(ent::Exchange::BybitLinear), settings);
  ASSERT_TRUE(built) << built.error().display();
  auto& listener = *built;
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  ASSERT_TRUE(eventually([&] { return state->reads() >= 1; }));  // the first read: nothing open
  ASSERT_TRUE(listener_test::read_taken(logs, "bybit-linear_v5-websocket-private"));
  ASSERT_EQ(instrument_requests("linear"), 1u);
  {
    std::lock_guard lock(mu_);
    instruments_["linear"] = linear_list_with("NEWUSDT");  // listed after the start
  }
  state->set({{"NEW", 1}, {"ETH", 1}});
  ASSERT_EQ(venue_->push(ws_, "position", linear_push({{"NEW", 1}, {"ETH", 1}})), 1u);
  EXPECT_EQ(symbols_of(next_item(*rx)), (std::vector<std::string>{"ETH/USDT"}));
  // The refresh brings NEWUSDT (and updates the shared cache): the push's row left out comes, then
  // the state read again says both.
  EXPECT_EQ(symbols_of(next_item(*rx)), (std::vector<std::string>{"NEW/USDT"}));
  EXPECT_EQ(symbols_of(next_item(*rx)), (std::vector<std::string>{"ETH/USDT", "NEW/USDT"}));
  EXPECT_EQ(instrument_requests("linear"), 2u);
  EXPECT_EQ(state->reads(), 2u * 2u);  // two reads of the whole state, each a request per settle coin
  auto cached = cache_->get("bybit-linear_v5-rest_api-testnet.bybit.com_symbol_info");
  ASSERT_TRUE(cached);
  EXPECT_NE(cached->find("NEWUSDT"), std::string::npos);

  // Within the interval: no refresh; the unknown row and an unreadable one are left out, the rest
  // is delivered; the unknown contract's later rows are not named again.
  ASSERT_EQ(venue_->push(ws_, "position",
                         rows({row("GONEUSDT", "linear"), R"({"symbol":"BADUSDT","category":"linear"})",
                               row("ETHUSDT", "linear")})),
            1u);
  EXPECT_EQ(symbols_of(next_item(*rx)), (std::vector<std::string>{"ETH/USDT"}));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(venue_->push(ws_, "position", rows({row("GONEUSDT", "linear")})), 1u);
  ASSERT_EQ(venue_->push(ws_, "position", rows({row("ETHUSDT", "linear")})), 1u);
  EXPECT_EQ(symbols_of(next_item(*rx)), (std::vector<std::string>{"ETH/USDT"}));  // after the GONEUSDT pushes
  EXPECT_EQ(instrument_requests("linear"), 2u);
  const std::string target = "qz_exchanges::bybit::linear::ws::private::unified_position_listener";
  EXPECT_EQ(logs.messages(target, Level::Warn), std::vector<std::string>{}) << logs.all_text();
  const auto infos = logs.messages(target, Level::Info);
  std::vector<std::string> waiting;
  std::copy_if(infos.begin(), infos.end(), std::back_inserter(waiting),
               [](const std::string& m) { return m.find("Waiting for the instrument list") != std::string::npos; });
  EXPECT_EQ(waiting, (std::vector<std::string>{
                         "[bybit-linear_v5-websocket-private]: Waiting for the instrument list to bring NEWUSDT, its "
                         "rows left out meanwhile: Cannot find symbol info for NEWUSDT in exchange bybit_linear",
                         "[bybit-linear_v5-websocket-private]: Waiting for the instrument list to bring GONEUSDT, its "
                         "rows left out meanwhile: Cannot find symbol info for GONEUSDT in exchange bybit_linear"}));
  EXPECT_EQ(logs.messages("qz_core::utils::json", Level::Warn).size(), 1u);  // the unreadable row
}

// While the instrument list request hangs (a contract the list lacks asked for it), the pushes of
// listed contracts are delivered as they come: none waits for the refresh.
TEST_F(BybitPositionStream, PushesOfListedContractsNeverWaitForARefresh) {
  tk::LogCapture logs;
  listener_test::DebugLines debug;
  auto listener = build(ent::Exchange::BybitLinear);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  // The read once subscribed (nothing open) is answered: the pushes are changes made after it.
  ASSERT_TRUE(listener_test::read_taken(logs, "bybit-linear_v5-websocket-private"));
  {
    std::lock_guard lock(mu_);
    list_delay_ = 60s;
  }
  ASSERT_EQ(venue_->push(ws_, "position", linear_push({{"NEW", 1}})), 1u);
  ASSERT_TRUE(eventually([&] { return instrument_requests("linear") == 2u; }));  // the refresh under way
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(venue_->push(ws_, "position", linear_push({{"ETH", static_cast<double>(i)}})), 1u);
    // Well within the REST call's own deadline (10 s), which a push waiting for the list would reach.
    auto got = listener_test::next_of(*rx, 5s);
    ASSERT_TRUE(got && *got) << "a push of a listed contract waits for the refresh";
    EXPECT_EQ(symbols_of(**got), std::vector<std::string>{"ETH/USDT"});
  }
}

// Rows of contracts the venue's list never carries: each is named once at INFO, and once in the
// WARN of the refresh that gives it up (no retry window here: the first); the first refresh looks
// for them, and their later rows (pushes, a read holding them) ask for the next one, at most one
// per interval (here an hour: none more within the test). None of them causes another read of
// the whole state or the same batch handed over again.
TEST_F(BybitPositionStream, ContractsTheListNeverCarriesAreLookedForOncePerInterval) {
  tk::LogCapture logs;
  auto state = std::make_shared<resync_test::State>();
  state->set({{"BTC", 1}, {"XAA", 1}, {"XBB", 1}});
  rest_.serve("GET", "/v5/position/list", resync_test::read_answer(state, linear_positions));
  auto settings = resync_test::settings();
  settings.instrument_refresh_interval = 1h;
  auto built = build_result(credentials(ent::Exchange::BybitLinear), settings, resync_test::back_off());
  ASSERT_TRUE(built) << built.error().display();
  auto rx = resync_test::listen_to(**built)();
  EXPECT_EQ(symbols_of(next_item(rx)), std::vector<std::string>{"BTC/USDT"});
  ASSERT_TRUE(eventually([&] { return instrument_requests("linear") == 2u; }));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(venue_->push(ws_, "position", linear_push({{"XAA", 1}, {"XBB", 1}})), 1u);
  state->change({{"ETH", 1}});
  ASSERT_EQ(venue_->push(ws_, "position", linear_push({{"ETH", 1}})), 1u);
  EXPECT_EQ(symbols_of(next_item(rx)), std::vector<std::string>{"ETH/USDT"});  // after the pushes before it
  // A reconnection's read holds them again: BTC is stated, nothing is looked for.
  ASSERT_TRUE(resync_test::reconnect({"BTC", "ETH", state.get(), {}, &ws_, {}, {}}));
  EXPECT_EQ(symbols_of(next_item(rx)), (std::vector<std::string>{"BTC/USDT", "ETH/USDT"}));
  EXPECT_EQ(state->reads(), 2u * 2u);  // two reads of the whole state, each a request per settle coin
  EXPECT_EQ(instrument_requests("linear"), 2u);
  // The rows left out, named once each at INFO and in a WARN once given up.
  const std::string target = "qz_exchanges::bybit::linear::ws::private::unified_position_listener";
  const auto warns = logs.messages(target, Level::Warn);
  const auto infos = logs.messages(target, Level::Info);
  for (const std::string contract : {"XAAUSDT", "XBBUSDT"}) {
    const auto names = [&](const std::string& w) { return w.find(contract) != std::string::npos; };
    EXPECT_EQ(std::count_if(warns.begin(), warns.end(), names), 1) << contract << "\n" << logs.all_text();
    const auto waits = [&](const std::string& m) {
      return m.find("Waiting for the instrument list to bring " + contract + ",") != std::string::npos;
    };
    EXPECT_EQ(std::count_if(infos.begin(), infos.end(), waits), 1) << contract;
  }
  EXPECT_TRUE(std::all_of(warns.begin(), warns.end(), [](const std::string& w) {
    return w.find("The venue does not list") != std::string::npos;
  })) << logs.all_text();
}

TEST_F(BybitPositionStream, KindsWithoutAListenerAndDemoAreErrorValues) {
  // A Demo listener of a venue's stream is refused by the venue's hosts; OKX's and KuCoin's have a
  // Demo (okx/position_stream_test.cpp, kucoin/stream_test.cpp).
  const std::map<std::string_view, std::string> demo_refusals = {
      {"Bybit", "Failed to construct base url: not implemented: Demo environment is not supported on Bybit"},
      {"Binance", "Failed to construct base url: not implemented: Demo environment is not supported on Binance"},
      {"Gate.io", "Failed to construct base url: not implemented: Demo environment is not supported on GateIO"},
      {"Paradigm", "Failed to construct base url: not implemented: Paradigm has no Demo environment"},
  };
  for (auto kind : ent::all_exchanges()) {
    const std::string name(ent::exchange_name(kind));
    const auto& row = ent::kinds::kind(kind);
    using Market = ent::kinds::Market;
    std::string expected = "Unknown: This exchange is has no support yet";
    if (row.market == Market::Spot || row.market == Market::SpotMargin) {
      expected = "Unknown: Spot market does not support position listener";
    } else if (row.market != Market::CopyTrade) {
      if (row.venue == "OKX" || row.venue == "KuCoin") continue;
      if (auto venue = demo_refusals.find(row.venue); venue != demo_refusals.end()) expected = venue->second;
    }
    auto r = build_result(credentials(kind, ent::Environment::Demo));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().display(), expected) << name;
  }
  EXPECT_EQ(ws_.connections_accepted(), 0u);
  EXPECT_TRUE(rest_.server().requests().empty());
  EXPECT_EQ(cache_->get("bybit-linear_v5-rest_api-testnet.bybit.com_symbol_info"), std::nullopt);
}

TEST_F(BybitPositionStream, AConnectionGoneForGoodEndsTheChannelsOnce) {
  tk::LogCapture logs;
  auto listener = build(ent::Exchange::BybitLinear);
  ASSERT_TRUE(listener);
  auto raw = run(client_of(*listener).listen_positions());
  auto unified = run(listener->listen_unified_positions());
  ASSERT_TRUE(raw && unified);
  ws_.refuse_connections(1000);
  ASSERT_TRUE(ws_.drop());
  auto end_raw = next_of(*raw);
  ASSERT_TRUE(end_raw);
  EXPECT_FALSE(*end_raw);
  auto end_unified = next_of(*unified);
  ASSERT_TRUE(end_unified);
  EXPECT_FALSE(*end_unified);
  ASSERT_TRUE(eventually([] { return pl::running_tasks() == 0; }));
  const auto errors = logs.messages("qz_exchanges::bybit::linear::ws::private::position_listener", Level::Error);
  EXPECT_EQ(errors.size(), 2u);  // one per raw listener task, then they end
  EXPECT_EQ(errors.front(),
            "[bybit-linear_v5-websocket-private]: Failed to receive position response from websocket stream with error "
            "receiving on a closed channel");
  EXPECT_EQ(logs.messages("qz_exchanges::bybit::linear::ws::private::unified_position_listener", Level::Error),
            std::vector<std::string>{"[bybit-linear_v5-websocket-private]: Failed to receive unified position response "
                                     "from websocket stream"});
}

TEST_F(BybitPositionStream, TheListenerMayGoFirstItsStreamsKeepTheConnectionUntilTheirReceiversGo) {
  tk::LogCapture logs;
  listener_test::DebugLines debug;
  auto listener = build(ent::Exchange::BybitLinear);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  // The read once subscribed (nothing open) is answered: the push is a change made after it.
  ASSERT_TRUE(listener_test::read_taken(logs, "bybit-linear_v5-websocket-private"));
  listener.reset();
  ASSERT_EQ(venue_->push(ws_, "position", mixed()), 1u);
  EXPECT_EQ(next_item(*rx).size(), 2u);
  EXPECT_EQ(ws_.open_connections(), 1u);
  rx->close();
  ASSERT_TRUE(ws_.wait_for([](const tk::FakeWsServer& s) { return s.open_connections() == 0; }));
  EXPECT_EQ(venue_->unsubscribe_frames("position"), 1u);
}

}  // namespace
