// Gate.io's private position streams: the frames and reply checks of the message builder, the
// recorded pushes as sent, and the listeners of the three markets end to end, built by the
// factory against the loopback private stream (GateIoPrivateScript on the WebSocket fake, TLS
// with the test CA) and the fake Gate.io REST (contract lists, the account's user id, positions).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/tests/client/ws_support.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/src/gateio/ws/message_builder.hpp"
#include "qz-exchanges/src/gateio/ws/positions.hpp"
#include "qz-exchanges/src/gateio/ws/records.hpp"
#include "qz-exchanges/tests/gateio/fake_gateio.hpp"
#include "qz-exchanges/tests/gateio/fake_gateio_private.hpp"
#include "qz-exchanges/tests/ws/listener_support.hpp"
#include "qz-exchanges/tests/ws/resync_support.hpp"

namespace {

namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
namespace ent = qz_core::domain::exchanges::entities;
namespace mb = qz_exchanges::gateio::ws::message_builder;
namespace positions = qz_exchanges::gateio::ws::positions;
namespace wsrec = qz_exchanges::gateio::ws::records;
namespace pl = qz_exchanges::ws::position_listener;
using namespace std::chrono_literals;
using gateio_test::data_file;
using listener_test::next_item;
using listener_test::symbols_of;
using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::client::ws::transport::Frame;
using qz_core::domain::exchanges::common::WebsocketError;
using qz_core::domain::exchanges::position_aggregator::UnifiedPositionListener;
using qz_exchanges::client::ws_config::WsConnectionSettings;
using ws_test::eventually;
using ws_test::run;
using Level = qz_core::utils::log::Level;
using Side = ent::PositionSide;

const std::string kKey = "gate-stream-key";
const std::string kSecret = "gate-stream-secret";
const std::string kUser = "1666";  // the "user" of the recorded futures account

// ---- Message builder -----------------------------------------------------------------------

TEST(GateIoStreamBuilder, SignedSubscriptionsPlainUnsubscriptionsAndTheHeartbeat) {
  const std::uint64_t t = 1700000000;
  const auto sign = [&](const std::string& channel) {
    return tk::hmac_sha512_hex(kSecret, "channel=" + channel + "&event=subscribe&time=" + std::to_string(t));
  };
  const auto subscribe = [&](const std::string& channel, const std::string& payload) {
    return R"({"auth":{"KEY":")" + kKey + R"(","SIGN":")" + sign(channel) + R"(","method":"api_key"},"channel":")" +
           channel + R"(","event":"subscribe","payload":)" + payload + R"(,"time":1700000000})";
  };
  struct Case {
    mb::Stream stream;
    SubscriptionMessage subscription;
    std::string frame;        // at time t
    std::string unsubscribe;  // its channel
  };
  const SubscriptionMessage all{"positions", {}, {{"contract", "!all"}}};
  const SubscriptionMessage all_of_user{"positions", {}, {{"contract", "!all"}, {"user_id", kUser}}};
  const SubscriptionMessage balances{"cross_balances", {}, {{"contract", "BTC_USDT"}}};
  const std::vector<Case> cases = {
      {mb::Stream::UsdtFutures, all_of_user, subscribe("futures.positions", R"(["1666","!all"])"), "futures.positions"},
      {mb::Stream::UsdtFutures, all, subscribe("futures.positions", R"(["!all"])"), "futures.positions"},
      {mb::Stream::BtcFutures, all_of_user, subscribe("futures.positions", R"(["1666","!all"])"), "futures.positions"},
      {mb::Stream::Options, all, subscribe("options.positions", R"(["!all"])"), "options.positions"},
      // Cross balances: one channel both ways; no payload, whatever the parameters say.
      {mb::Stream::UsdtFutures, balances, subscribe("spot.cross_balances", "[]"), "spot.cross_balances"},
      {mb::Stream::Options, balances, subscribe("spot.cross_balances", "[]"), "spot.cross_balances"},
      {mb::Stream::BtcFutures, balances, subscribe("futures.cross_balances", "[]"), "futures.cross_balances"},
  };
  for (const auto& c : cases) {
    const mb::MessageBuilderGateIoPrivate builder(c.stream, kKey, kSecret, "wss://fx-ws.gateio.ws/v4/ws/usdt");
    EXPECT_EQ(builder.subscription_at(c.subscription, t).payload, c.frame);
    auto unsub = *json::parse(builder.build_unsubscription(c.subscription).payload);
    EXPECT_EQ(unsub.find("channel")->as_string(), c.unsubscribe) << c.frame;
    EXPECT_EQ(unsub.find("event")->as_string(), "unsubscribe");
    EXPECT_EQ(unsub.find("time")->number_text().size(), 10u);  // seconds
    EXPECT_EQ(unsub.as_object().size(), 3u) << "no auth, no payload";
  }

  const mb::MessageBuilderGateIoPrivate btc(mb::Stream::BtcFutures, kKey, kSecret, "wss://fx-ws.gateio.ws/v4/ws/btc");
  // Without a user id the BTC-settled position channel is not subscribed (its heartbeat goes out).
  EXPECT_EQ(json::parse(btc.subscription_at(all, t).payload)->find("channel")->as_string(), "futures.ping");
  EXPECT_EQ(run(btc.build_endpoint()), "wss://fx-ws.gateio.ws/v4/ws/btc");
  for (const auto& f : {btc.build_heartbeat(), btc.build_auth()}) {
    auto ping = *json::parse(f.payload);
    EXPECT_EQ(ping.find("channel")->as_string(), "futures.ping");
    EXPECT_EQ(ping.find("time")->number_text().size(), 13u);  // milliseconds
  }
}

TEST(GateIoStreamBuilder, RepliesAreJudgedByChannelEventAndError) {
  const mb::MessageBuilderGateIoPrivate builder(mb::Stream::UsdtFutures, kKey, kSecret, "wss://x");
  const SubscriptionMessage positions{"positions", {}, {{"contract", "!all"}, {"user_id", kUser}}};
  struct Case {
    std::string frame;
    bool subscribe;
    ReplyVerdict verdict;
  };
  const std::vector<Case> cases = {
      {R"({"time":1,"time_ms":1000,"channel":"futures.positions","event":"subscribe","payload":["1666","!all"],"error":null,"result":{"status":"success"}})",
       true, ReplyVerdict::confirmed()},
      {R"({"time":1,"channel":"futures.positions","event":"subscribe","error":{"code":4,"message":"invalid key"},"result":null})",
       true, ReplyVerdict::refused("invalid key (code 4)")},
      {R"({"time":1,"channel":"futures.positions","event":"unsubscribe","error":null,"result":{"status":"success"}})",
       false, ReplyVerdict::confirmed()},
      // Another request's reply, a push, a pong and text that is no JSON say nothing about it.
      {R"({"time":1,"channel":"futures.positions","event":"unsubscribe","error":null,"result":{"status":"success"}})",
       true, ReplyVerdict::unrelated()},
      {R"({"time":1,"channel":"futures.orders","event":"subscribe","error":{"code":2,"message":"no"}})", true,
       ReplyVerdict::unrelated()},
      {data_file("ws_futures_positions_update.vendordoc.json"), true, ReplyVerdict::unrelated()},
      {R"({"time":1,"channel":"futures.pong","event":"","error":null,"result":null})", true, ReplyVerdict::unrelated()},
      {"pong", true, ReplyVerdict::unrelated()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(builder.subscription_verdict(positions, Frame::text(c.frame), c.subscribe), c.verdict) << c.frame;
}

// ---- Pushes --------------------------------------------------------------------------------

ent::SymbolInfoMap symbol_map(const std::string& key, ent::CurrencyPair pair, double multiplier) {
  ent::UnifiedSymbolInfo info;
  info.symbol = std::move(pair);
  info.quanto_multiplier = multiplier;
  return {{key, info}};
}

TEST(GateIoStreamRecords, RecordedPushesReadAsSentAndConvertAsRestPositions) {
  // Both recorded pushes send their rows under "result", sizes and user ids as texts.
  const auto usdt = wsrec::read_push<wsrec::PositionPush>(data_file("ws_futures_positions_update.vendordoc.json"),
                                                          "futures.positions");
  ASSERT_TRUE(usdt && usdt->data);
  ASSERT_EQ(usdt->data->size(), 1u);
  const auto& row = usdt->data->front();
  EXPECT_EQ(usdt->time_ms, 1588212926123u);
  const auto p = wsrec::into_unified(row, symbol_map("BTC_USDT", {"BTC", "USDT"}, 0.0001), ent::Exchange::GateIoLinear);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_DOUBLE_EQ(p->quantity, 0.0003);
  EXPECT_DOUBLE_EQ(p->value, 0.0003 * 40000.36666661111);
  EXPECT_EQ(p->position_side, Side::OneWayLong);
  EXPECT_EQ(p->margin, ent::PositionMargin::Cross);  // leverage 0
  EXPECT_DOUBLE_EQ(p->liquidation_price, 0.1);
  EXPECT_DOUBLE_EQ(p->initial_margin, 49.999890611186);
  EXPECT_EQ(p->cumulative_realized_pnl, -1.25e-8);
  EXPECT_EQ(p->updated_time, qz_core::utils::time::get_datetime_from_millis(1628736848321));
  EXPECT_EQ(p->exchange, ent::Exchange::GateIoLinear);

  const auto btc = wsrec::read_push<wsrec::PositionPush>(data_file("ws_futures_positions_update.docexample.json"),
                                                         "futures.positions");
  ASSERT_TRUE(btc && btc->data && !btc->data->empty());
  const auto inverse = wsrec::into_unified(btc->data->front(), symbol_map("BTC_USD", {"BTC", "USD"}, 0),
                                           ent::Exchange::GateIoInverse);
  ASSERT_TRUE(inverse);
  EXPECT_DOUBLE_EQ(inverse->quantity, 3.5);  // a BTC-settled contract is one USD

  struct Case {
    std::string mode;
    double size;
    std::string contract;
    std::string outcome;  // the side, or the error
  };
  const std::vector<Case> cases = {
      {"single", -2, "BTC_USDT", "OneWayShort"},
      {"single", 0, "BTC_USDT", "Closed"},  // whichever side it had
      {"dual_long", -2, "BTC_USDT", "HedgeLong"},
      {"dual_long", 0, "BTC_USDT", "HedgeLong"},
      {"dual_short", 5, "BTC_USDT", "HedgeShort"},
      {"hedge", 1, "BTC_USDT", "Unknown position mode: hedge"},
      {"single", 1, "ETH_USDT", "Cannot find symbol info for ETH_USDT in exchange gate_io_linear"},
  };
  for (const auto& c : cases) {
    auto r = row;
    r.mode = c.mode;
    r.size = c.size;
    r.contract = c.contract;
    const auto u = wsrec::into_unified(r, symbol_map("BTC_USDT", {"BTC", "USDT"}, 0.0001), ent::Exchange::GateIoLinear);
    EXPECT_EQ(u ? std::string(json::enum_text(u->position_side)) : u.error().display(), c.outcome) << c.mode;
  }

  // The leverage reads as a REST reply's does: "lever" where "leverage" gives none, and a number
  // that is no leverage as unknown.
  struct Lever {
    std::vector<std::pair<const char*, const char*>> keys;  // set (a JSON text) or left out (nullptr)
    double leverage;
    std::optional<ent::PositionMargin> margin;
  };
  const std::vector<Lever> levers = {
      {{{"leverage", nullptr}, {"lever", R"("5")"}}, 5, ent::PositionMargin::Isolated},
      {{{"leverage", R"("NaN")"}, {"lever", "0"}}, 0, ent::PositionMargin::Cross},
      {{{"leverage", R"("inf")"}}, 0, std::nullopt},
      {{{"leverage", R"("-3")"}}, 0, std::nullopt},
  };
  for (const auto& l : levers) {
    auto doc = *json::parse(data_file("ws_futures_positions_update.vendordoc.json"));
    auto& pushed = (*doc.find("result")).as_array().front();
    for (const auto& [key, value] : l.keys) {
      std::erase_if(pushed.as_object(), [&](const json::Member& m) { return m.first == key; });
      if (value) pushed[key] = *json::parse(value);
    }
    const auto read = wsrec::read_push<wsrec::PositionPush>(json::serialize(doc), "futures.positions");
    ASSERT_TRUE(read && read->data && read->data->size() == 1u);
    const auto u = wsrec::into_unified(read->data->front(), symbol_map("BTC_USDT", {"BTC", "USDT"}, 0.0001),
                                       ent::Exchange::GateIoLinear);
    ASSERT_TRUE(u) << u.error().display();
    EXPECT_EQ(u->leverage, l.leverage) << json::serialize(pushed);
    EXPECT_EQ(u->margin, l.margin) << json::serialize(pushed);
  }

  // Not pushes of the channel: another channel, a reply, rows that are no list.
  EXPECT_FALSE(wsrec::read_push<wsrec::PositionPush>(data_file("ws_futures_positions_update.vendordoc.json"),
                                                     "options.positions"));
  EXPECT_FALSE(wsrec::read_push<wsrec::PositionPush>(
      R"({"channel":"futures.positions","event":"subscribe","result":{"status":"success"}})", "futures.positions"));
  EXPECT_FALSE(wsrec::read_push<wsrec::PositionPush>(R"({"channel":"futures.positions","event":"update","result":{}})",
                                                     "futures.positions"));
  // No rows, "data" for "result", and an unreadable row left out.
  EXPECT_FALSE(wsrec::read_push<wsrec::PositionPush>(R"({"channel":"futures.positions","event":"update","result":null})",
                                                     "futures.positions")
                   ->data);
  const auto mixed = wsrec::read_push<wsrec::PositionPush>(
      R"({"channel":"futures.positions","event":"update","data":[{"contract":"BTC_USDT"},{"contract":"BTC_USDT","size":"-1","mode":"single"}]})",
      "futures.positions");
  ASSERT_TRUE(mixed && mixed->data);
  ASSERT_EQ(mixed->data->size(), 1u);
  EXPECT_EQ(mixed->data->front().size, -1);
}

// An options push: Gate.io's futures push shape with the options row's fields, its values those
// of the documented options position (no options push is recorded), moved to the listed contract.
std::string option_push(double size, const std::string& contract = "BTC_USDT-20211130-65000-C") {
  const auto pos = json::parse(data_file("options_positions.docexample.json"))->as_array().front();
  json::Object row;
  row.emplace_back("contract", json::Value(contract));
  row.emplace_back("entry_price", *pos.find("entry_price"));
  row.emplace_back("realised_pnl", *pos.find("realised_pnl"));
  row.emplace_back("size", json::Value(size));
  row.emplace_back("time", json::Value(1639400000));
  row.emplace_back("time_ms", json::Value(1639400000123));
  row.emplace_back("user", json::Value("11027586"));
  json::Object push;
  push.emplace_back("time", json::Value(1639400000));
  push.emplace_back("time_ms", json::Value(1639400000123));
  push.emplace_back("channel", json::Value("options.positions"));
  push.emplace_back("event", json::Value("update"));
  push.emplace_back("result", json::Value(json::Array{json::Value(std::move(row))}));
  return json::serialize(json::Value(std::move(push)));
}

TEST(GateIoStreamRecords, AnOptionsPositionIsLongOrShortByItsSignAndClosedAtZero) {
  const auto map = symbol_map("BTC_USDT-20211130-65000-C", {"BTC", "USDT"}, 0.0001);
  for (const auto& [size, side] :
       {std::pair{10.0, Side::OneWayLong}, {-10.0, Side::OneWayShort}, {0.0, Side::Closed}}) {
    const auto push = wsrec::read_push<wsrec::OptionPositionPush>(option_push(size), "options.positions");
    ASSERT_TRUE(push && push->data && push->data->size() == 1u);
    const auto u = wsrec::into_unified(push->data->front(), map, ent::Exchange::GateIoOption);
    ASSERT_TRUE(u) << u.error().display();
    EXPECT_EQ(u->position_side, side) << size;
  }
}

// ---- Listeners through the factory ---------------------------------------------------------

class GateIoPositionStream : public listener_test::StreamFixture {
 protected:
  GateIoPositionStream() : venue_(std::make_shared<gateio_test::GateIoPrivateScript>(kKey, kSecret, kUser)) {
    rest_.add_account(kKey, {kSecret});
    rest_.serve_futures();
    rest_.serve_options();
    // No position is open (the first read after a subscription finds none).
    for (const char* path :
         {"/api/v4/futures/usdt/positions", "/api/v4/futures/btc/positions", "/api/v4/options/positions"})
      rest_.serve_body("GET", path, "[]");
    ws_.script(venue_);
    ws_.start();
    const auto rest = rest_.server().base_url();
    const auto stream = ws_.base_url();
    trust_ = std::make_unique<tk::TrustTestCa>(std::map<std::string, std::string>{
        {"fx-api.gateio.ws", rest},
        {"fx-api-testnet.gateio.ws", rest},
        {"api.gateio.ws", rest_.server(gateio_test::FakeGateIo::Host::Spot).base_url()},
        {"fx-ws.gateio.ws", stream},
        {"fx-ws-testnet.gateio.ws", stream},
        {"op-ws.gateio.live", stream},
        {"op-ws-testnet.gateio.live", stream}});
  }

  static ent::ExchangeCredentials credentials(ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet) {
    return ent::ExchangeCredentials(kind, ent::ApiCredentials{kKey, kSecret, env});
  }
  std::unique_ptr<UnifiedPositionListener> build(ent::Exchange kind, WsConnectionSettings settings =
                                                                         WsConnectionSettings::listener()) {
    auto r = build_result(credentials(kind), settings);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? std::move(*r) : nullptr;
  }
  // The signatures of every subscription the venue received.
  std::vector<std::string> signatures() const {
    std::vector<std::string> out;
    for (const auto& t : ws_.texts()) {
      auto v = json::parse(t);
      if (v && v->is_object() && v->find("auth")) out.push_back(v->find("auth")->find("SIGN")->as_string());
    }
    return out;
  }

  gateio_test::FakeGateIo rest_;
  tk::FakeWsServer ws_{{.tls = true}};
  std::shared_ptr<gateio_test::GateIoPrivateScript> venue_;
  std::unique_ptr<tk::TrustTestCa> trust_;
};

TEST_F(GateIoPositionStream, EachMarketDeliversItsPositionsRawAndUnified) {
  tk::LogCapture logs;
  qz_core::utils::log::set_target_level("qz_core", Level::Debug);
  qz_core::utils::log::set_target_level("qz_exchanges", Level::Debug);
  struct Case {
    ent::Exchange kind;
    std::string client_id;
    std::string url;
    std::string channel;
    std::string payload;   // of the subscription
    std::string contracts;  // the list's path
    std::size_t lists;      // its requests per construction (the REST client's; the options stream's own)
    std::string push;
    std::string symbol;
    double quantity;
    Side side;
  };
  const std::vector<Case> cases = {
      {ent::Exchange::GateIoLinear, "gateio-linear_contract-websocket-private", "wss://fx-ws.gateio.ws/v4/ws/usdt",
       "futures.positions", R"(["1666","!all"])", "/api/v4/futures/usdt/contracts", 1,
       data_file("ws_futures_positions_update.vendordoc.json"), "BTC/USDT", 0.0003, Side::OneWayLong},
      {ent::Exchange::GateIoInverse, "gateio-inverse_contract-websocket-private", "wss://fx-ws.gateio.ws/v4/ws/btc",
       "futures.positions", R"(["1666","!all"])", "/api/v4/futures/btc/contracts", 1,
       data_file("ws_futures_positions_update.docexample.json"), "BTC/USD", 3.5, Side::OneWayLong},
      {ent::Exchange::GateIoOption, "gateio-option-websocket-private", "wss://op-ws.gateio.live/v4/ws",
       "options.positions", R"(["!all"])", "/api/v4/options/contracts", 3, option_push(-10),
       "BTC/USDT-20211130-65000-C", 0.001, Side::OneWayShort},
  };
  for (const auto& c : cases) {
    const std::string what(ent::exchange_name(c.kind));
    const auto lists_before = rest_.requests("GET", c.contracts).size();
    auto listener = build(c.kind);
    ASSERT_TRUE(listener) << what;
    EXPECT_EQ(listener->exchange(), c.kind);
    EXPECT_EQ(listener->client_id(), c.client_id);
    EXPECT_EQ(listener->base_url(), c.url);
    EXPECT_EQ(listener->debug(), "Client { endpoint: \"" + c.url + "\" }");
    EXPECT_EQ(rest_.requests("GET", c.contracts).size() - lists_before, c.lists) << what;
    const std::string path = c.url.substr(c.url.find("/v4"));

    std::optional<wsrec::FuturesPush> raw_futures;
    std::optional<wsrec::OptionPush> raw_option;
    pl::PositionBatch batch;
    if (c.kind == ent::Exchange::GateIoOption) {
      auto raw = run(dynamic_cast<positions::OptionClient&>(*listener).listen_positions());
      ASSERT_TRUE(raw) << what << ": " << raw.error().display();
      auto unified = run(listener->listen_unified_positions());
      ASSERT_TRUE(unified) << what << ": " << unified.error().display();
      ASSERT_TRUE(listener_test::read_taken(logs, c.client_id)) << what;  // the push comes after it
      ASSERT_EQ(venue_->push(ws_, path, c.channel, c.push), 1u) << what;
      raw_option = next_item(*raw);
      batch = next_item(*unified);
      ASSERT_TRUE(raw_option->data && raw_option->data->size() == 1u);
      EXPECT_EQ(raw_option->data->front().contract, "BTC_USDT-20211130-65000-C");
    } else {
      auto raw = run(dynamic_cast<positions::FuturesClient&>(*listener).listen_positions());
      ASSERT_TRUE(raw) << what << ": " << raw.error().display();
      auto unified = run(listener->listen_unified_positions());
      ASSERT_TRUE(unified) << what << ": " << unified.error().display();
      ASSERT_TRUE(listener_test::read_taken(logs, c.client_id)) << what;  // the push comes after it
      ASSERT_EQ(venue_->push(ws_, path, c.channel, c.push), 1u) << what;
      raw_futures = next_item(*raw);
      batch = next_item(*unified);
      ASSERT_TRUE(raw_futures->data && raw_futures->data->size() == 1u);
      EXPECT_EQ(raw_futures->channel, "futures.positions");
    }
    ASSERT_EQ(batch.size(), 1u) << what;
    EXPECT_EQ(symbols_of(batch), std::vector<std::string>{c.symbol}) << what;
    EXPECT_DOUBLE_EQ(batch[0].quantity, c.quantity) << what;
    EXPECT_EQ(batch[0].position_side, c.side) << what;
    EXPECT_EQ(batch[0].exchange, c.kind) << what;
    // One subscription for both listeners, naming the user on the futures streams.
    EXPECT_EQ(venue_->payloads().back(), c.payload) << what;
    EXPECT_TRUE(logs.contains("[" + c.client_id + "]: Received position response: Response { ")) << what;
  }
  EXPECT_EQ(venue_->subscribe_frames("futures.positions"), 2u);
  EXPECT_EQ(venue_->subscribe_frames("options.positions"), 1u);
  // The signed subscriptions never reach a log line: the channel does.
  const auto text = logs.all_text();
  EXPECT_EQ(text.find(kSecret), std::string::npos);
  EXPECT_EQ(text.find("\"auth\""), std::string::npos);
  for (const auto& s : signatures()) EXPECT_EQ(text.find(s), std::string::npos);
  EXPECT_NE(text.find("Websocket subscription message on channel futures.positions"), std::string::npos);
  qz_core::utils::log::set_target_level("qz_core", Level::Info);
  qz_core::utils::log::set_target_level("qz_exchanges", Level::Info);
}

// The options stream converts with the contracts of every underlying (its own download without
// an underlying), not only those the REST client lists (BTC_USDT, ETH_USDT).
TEST_F(GateIoPositionStream, TheOptionStreamConvertsTheContractsOfEveryUnderlying) {
  tk::LogCapture logs;
  listener_test::DebugLines debug;
  auto listener = build(ent::Exchange::GateIoOption);
  ASSERT_TRUE(listener);
  const auto lists = rest_.requests("GET", "/api/v4/options/contracts");
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0].query, "underlying=BTC_USDT");
  EXPECT_EQ(lists[1].query, "underlying=ETH_USDT");
  EXPECT_EQ(lists[2].query, "");
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx) << rx.error().display();
  // The push is a change made after the read once subscribed (nothing open) was answered.
  ASSERT_TRUE(listener_test::read_taken(logs, "gateio-option-websocket-private"));
  ASSERT_EQ(venue_->push(ws_, "/v4/ws", "options.positions", option_push(4, "SOL_USDT-20211130-100-C")), 1u);
  const auto batch = next_item(*rx);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(symbols_of(batch), std::vector<std::string>{"SOL/USDT-20211130-100-C"});
  EXPECT_DOUBLE_EQ(batch[0].quantity, 4);  // multiplier 1
  EXPECT_EQ(rest_.requests("GET", "/api/v4/options/contracts").size(), 3u);  // no refresh was needed
}

json::Value single_position(json::Value r, const std::string& base, double contracts);

// The futures streams convert with the contract list the REST construction downloads, and
// refresh it with one download: the list is read once per reading, never a second time for the
// stream's own records; a failing download fails the start.
TEST_F(GateIoPositionStream, TheFuturesStreamsDownloadTheContractListOncePerReading) {
  const std::string path = "/api/v4/futures/usdt/contracts";
  rest_.script_label("GET", path, "SERVER_ERROR", 500);
  auto failed = build_result(credentials(ent::Exchange::GateIoLinear));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), WebsocketError::Kind::Unknown);
  EXPECT_EQ(rest_.requests("GET", path).size(), 1u);

  ASSERT_TRUE(build(ent::Exchange::GateIoInverse));
  EXPECT_EQ(rest_.requests("GET", "/api/v4/futures/btc/contracts").size(), 1u);

  auto listener = build(ent::Exchange::GateIoLinear);
  ASSERT_TRUE(listener);
  EXPECT_EQ(rest_.requests("GET", path).size(), 2u);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx) << rx.error().display();
  // A contract listed since: the push naming it refreshes the list, with one download.
  auto contracts = *json::parse(gateio_test::usdt_contracts());
  json::Value fresh = *std::find_if(contracts.as_array().begin(), contracts.as_array().end(),
                                    [](const auto& c) { return c.find("name")->as_string() == "XRP_USDT"; });
  fresh["name"] = json::Value("NEWCOIN_USDT");
  contracts.as_array().push_back(std::move(fresh));
  rest_.serve_body("GET", path, json::serialize(contracts));
  // The venue's state holds it too: the rows of a contract listed since come with the state read
  // once the list brought it.
  const auto held = json::parse(data_file("futures_usdt_positions.docexample.json"))->as_array().front();
  rest_.serve_body("GET", "/api/v4/futures/usdt/positions",
                   json::serialize(json::Value(json::Array{single_position(held, "NEWCOIN", 2)})));
  auto push = *json::parse(data_file("ws_futures_positions_update.vendordoc.json"));
  const json::Value recorded = push.find("result")->as_array().front();
  push["result"] = json::Value(json::Array{single_position(recorded, "NEWCOIN", 2)});
  ASSERT_EQ(venue_->push(ws_, "/v4/ws/usdt", "futures.positions", json::serialize(push)), 1u);
  for (;;) {
    const auto batch = next_item(*rx);
    const auto symbols = symbols_of(batch);
    if (std::find(symbols.begin(), symbols.end(), "NEWCOIN/USDT") != symbols.end()) break;
  }
  EXPECT_EQ(rest_.requests("GET", path).size(), 3u);
}

TEST_F(GateIoPositionStream, AfterADropTheListenerSubscribesAgainReadsThePositionsAndKeepsDelivering) {
  tk::LogCapture logs;
  qz_core::utils::log::set_target_level("qz_core", Level::Debug);
  auto settings = WsConnectionSettings::listener();
  settings.heartbeat->interval = 50ms;
  auto listener = build(ent::Exchange::GateIoLinear, settings);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx) << rx.error().display();
  ASSERT_TRUE(eventually([&] { return venue_->pings() >= 2; }));  // "futures.ping" answered
  // The read once subscribed found nothing open (it is made after the subscription is confirmed).
  ASSERT_TRUE(eventually([&] { return rest_.requests("GET", "/api/v4/futures/usdt/positions").size() == 1; }));
  // A position opened while the stream is down.
  rest_.serve_file("GET", "/api/v4/futures/usdt/positions", "futures_usdt_positions.docexample.json");
  const auto first = ws_.upgrades();
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(ws_.wait_for([&](const tk::FakeWsServer& s) { return s.upgrades() == first + 1; }));
  ASSERT_TRUE(eventually([&] { return venue_->channels(first + 1).contains("futures.positions"); }));
  EXPECT_EQ(venue_->subscribe_frames("futures.positions"), 2u);
  EXPECT_EQ(venue_->payloads().back(), R"(["1666","!all"])");
  // The positions read after the reconnection (the recorded REST position), then the pushes.
  const auto read = next_item(*rx);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].symbol.to_string(), "BTC/USDT");
  EXPECT_DOUBLE_EQ(read[0].quantity, 0.944);
  EXPECT_EQ(read[0].position_side, Side::OneWayShort);
  // The recorded push, of a change made now.
  auto push = *json::parse(data_file("ws_futures_positions_update.vendordoc.json"));
  gateio_test::stamp_now(push.find("result")->as_array().front());
  ASSERT_EQ(venue_->push(ws_, "/v4/ws/usdt", "futures.positions", json::serialize(push)), 1u);
  const auto pushed = next_item(*rx);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_DOUBLE_EQ(pushed[0].quantity, 0.0003);
  // The new connection signed its subscription afresh; no signature is logged.
  const auto sigs = signatures();
  ASSERT_EQ(sigs.size(), 2u);
  for (const auto& s : sigs) EXPECT_FALSE(logs.contains(s));
  qz_core::utils::log::set_target_level("qz_core", Level::Info);
}

// A single-mode USDT-settled position ("BTC" -> BTC_USDT) of `contracts` (negative: short).
json::Value single_position(json::Value r, const std::string& base, double contracts) {
  gateio_test::stamp_now(r);
  r["contract"] = json::Value(base + "_USDT");
  r["size"] = json::Value(contracts);
  // A position mode the venue does not document: the row does not convert.
  r["mode"] = json::Value(contracts == resync_test::kUnconvertible ? "hedge" : "single");
  return r;
}

TEST_F(GateIoPositionStream, EachReadOfTheWholeStateTellsWhatChangedWhileTheStreamWasDown) {
  auto state = std::make_shared<resync_test::State>();
  const auto positions_body = [](const tk::RecordedRequest&, const resync_test::Book& book) {
    const auto recorded = json::parse(data_file("futures_usdt_positions.docexample.json"))->as_array().front();
    json::Array rows;
    for (const auto& [base, contracts] : book) rows.push_back(single_position(recorded, base, contracts));
    return json::serialize(json::Value(std::move(rows)));
  };
  rest_.serve("GET", "/api/v4/futures/usdt/positions", resync_test::read_answer(state, positions_body));
  auto built = build_result(credentials(ent::Exchange::GateIoLinear), resync_test::settings(), resync_test::back_off());
  ASSERT_TRUE(built) << built.error().display();
  const resync_test::Venue venue{
      "BTC",
      "XRP",
      state.get(),
      [this](const resync_test::Book& book) {
        auto push = *json::parse(data_file("ws_futures_positions_update.vendordoc.json"));
        const json::Value recorded = push.find("result")->as_array().front();
        json::Array rows;
        for (const auto& [base, contracts] : book) rows.push_back(single_position(recorded, base, contracts));
        push["result"] = json::Value(std::move(rows));
        return venue_->push(ws_, "/v4/ws/usdt", "futures.positions", json::serialize(push));
      },
      &ws_,
      "NEWCOIN",
      [this] {
        // The contract list with one more contract, a copy of XRP's.
        auto contracts = *json::parse(gateio_test::usdt_contracts());
        json::Value fresh = *std::find_if(contracts.as_array().begin(), contracts.as_array().end(),
                                          [](const auto& c) { return c.find("name")->as_string() == "XRP_USDT"; });
        fresh["name"] = json::Value("NEWCOIN_USDT");
        contracts.as_array().push_back(std::move(fresh));
        rest_.serve_body("GET", "/api/v4/futures/usdt/contracts", json::serialize(contracts));
      }};
  resync_test::run_table(venue, resync_test::listen_to(**built));
}

// "Side:contracts" of each row of a batch (XRP_USDT: ten XRP a contract), in order.
std::vector<std::string> gateio_legs_of(const pl::PositionBatch& batch) {
  std::vector<std::string> out;
  for (const auto& p : batch)
    out.push_back(std::string(json::enum_text(p.position_side)) + ":" + json::number::plain(p.quantity / 10));
  return out;
}

// A dual-mode account: each push names its leg (dual_long, dual_short), also a closed one at 0,
// and a one-way position of 0 is Closed. A leg that closes while the stream is down is left out
// of the read after the reconnection: it is delivered closed as its leg, and the other leg stays
// open.
TEST_F(GateIoPositionStream, HedgeLegsAreNamedByTheirModeAndALegClosedMeanwhileClosesAsItsLeg) {
  const auto recorded_push = *json::parse(data_file("ws_futures_positions_update.vendordoc.json"));
  const json::Value push_row = recorded_push.find("result")->as_array().front();
  const auto leg = [](json::Value r, const std::string& contract, const std::string& mode, double size) {
    gateio_test::stamp_now(r);
    r["contract"] = json::Value(contract);
    r["mode"] = json::Value(mode);
    r["size"] = json::Value(json::number::plain(size));
    return r;
  };
  const auto push = [&](std::vector<std::tuple<std::string, std::string, double>> legs) {
    auto frame = recorded_push;
    json::Array rows;
    for (const auto& [contract, mode, size] : legs) rows.push_back(leg(push_row, contract, mode, size));
    frame["result"] = json::Value(std::move(rows));
    return venue_->push(ws_, "/v4/ws/usdt", "futures.positions", json::serialize(frame));
  };
  tk::LogCapture logs;
  listener_test::DebugLines debug;
  auto listener = build(ent::Exchange::GateIoLinear);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx) << rx.error().display();
  ASSERT_TRUE(eventually([&] { return rest_.requests("GET", "/api/v4/futures/usdt/positions").size() == 1; }));
  ASSERT_TRUE(listener_test::read_taken(logs, "gateio-linear_contract-websocket-private"));  // nothing open

  ASSERT_EQ(push({{"XRP_USDT", "dual_long", 3}, {"XRP_USDT", "dual_short", -2}}), 1u);
  EXPECT_EQ(gateio_legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:3", "HedgeShort:2"}));
  ASSERT_EQ(push({{"XRP_USDT", "dual_long", 0}}), 1u);
  EXPECT_EQ(gateio_legs_of(next_item(*rx)), std::vector<std::string>{"HedgeLong:0"});
  ASSERT_EQ(push({{"XRP_USDT", "dual_long", 3}}), 1u);
  EXPECT_EQ(gateio_legs_of(next_item(*rx)), std::vector<std::string>{"HedgeLong:3"});
  ASSERT_EQ(push({{"DOGE_USDT", "single", -5}}), 1u);
  EXPECT_EQ(symbols_of(next_item(*rx)), std::vector<std::string>{"DOGE/USDT"});
  ASSERT_EQ(push({{"DOGE_USDT", "single", 0}}), 1u);
  const auto closed = next_item(*rx);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].position_side, Side::Closed);

  // The short leg closes while the stream is down: the read lists the long leg alone.
  const auto rest_row = json::parse(data_file("futures_usdt_positions.docexample.json"))->as_array().front();
  rest_.serve_body("GET", "/api/v4/futures/usdt/positions",
                   json::serialize(json::Value(json::Array{leg(rest_row, "XRP_USDT", "dual_long", 3)})));
  const auto first = ws_.upgrades();
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(ws_.wait_for([&](const tk::FakeWsServer& s) { return s.upgrades() == first + 1; }));
  // (Its push came moments before: the read's silence about it says nothing until the REST's lag
  // bound has passed since, and the read then closes it.)
  EXPECT_EQ(gateio_legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:3"}));
  EXPECT_EQ(gateio_legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeShort:0", "HedgeLong:3"}));
}

TEST_F(GateIoPositionStream, AnUnreadableFrameAndAnUpdateWithoutPositionsAreLogged) {
  struct Case {
    ent::Exchange kind;
    std::string path;
    std::string client_id;
    std::string positions_target;
    std::string unified_target;
    bool logs_unreadable;  // the BTC-settled listener drops such a frame without a word
    std::string push;
  };
  const std::vector<Case> cases = {
      {ent::Exchange::GateIoLinear, "/v4/ws/usdt", "gateio-linear_contract-websocket-private",
       "qz_exchanges::gateio::linear::ws::private::position_listener",
       "qz_exchanges::gateio::linear::ws::private::unified_position_listener", true,
       data_file("ws_futures_positions_update.vendordoc.json")},
      {ent::Exchange::GateIoInverse, "/v4/ws/btc", "gateio-inverse_contract-websocket-private",
       "qz_exchanges::gateio::inverse::ws::private::position_listener",
       "qz_exchanges::gateio::inverse::ws::private::unified_position_listener", false,
       data_file("ws_futures_positions_update.docexample.json")},
  };
  for (const auto& c : cases) {
    const std::string what(ent::exchange_name(c.kind));
    tk::LogCapture logs;
    qz_core::utils::log::set_target_level("qz_exchanges::gateio", Level::Debug);
    auto listener = build(c.kind);
    ASSERT_TRUE(listener) << what;
    auto rx = run(listener->listen_unified_positions());
    ASSERT_TRUE(rx) << what;
    // The read once subscribed has been answered (nothing open): the push below is a change made
    // after it, not one that came while it was under way (which the listener would leave to a
    // read made again, and that read finds nothing open either).
    ASSERT_TRUE(listener_test::read_taken(logs, c.client_id)) << what;
    // Rows that are no list, then an update that carries none, then a push.
    ASSERT_EQ(venue_->push(ws_, c.path, "futures.positions",
                           R"({"time":1,"channel":"futures.positions","event":"update","result":{"size":1}})"),
              1u);
    ASSERT_EQ(venue_->push(ws_, c.path, "futures.positions",
                           R"({"time":1,"channel":"futures.positions","event":"update","result":null})"),
              1u);
    ASSERT_EQ(venue_->push(ws_, c.path, "futures.positions", c.push), 1u);
    EXPECT_EQ(symbols_of(next_item(*rx)).size(), 1u) << what;
    // (Gate.io's subscription reply, whose "result" is no list either, is one of them.)
    const auto unreadable = logs.messages(c.positions_target, Level::Debug);
    const auto logged = std::count_if(unreadable.begin(), unreadable.end(), [](const std::string& m) {
      return m.starts_with("Failed to deserialize position changes response: ");
    });
    if (c.logs_unreadable) EXPECT_GE(logged, 1) << what;
    else EXPECT_EQ(logged, 0) << what;
    EXPECT_EQ(logs.messages(c.unified_target, Level::Warn),
              std::vector<std::string>{"[" + c.client_id + "]: Failed to get positions"})
        << what;
  }
}

TEST_F(GateIoPositionStream, AStreamGoneForGoodEndsBothReceiversOnce) {
  tk::LogCapture logs;
  auto listener = build(ent::Exchange::GateIoOption);  // the short reconnect schedule: it gives up
  ASSERT_TRUE(listener);
  auto raw = run(dynamic_cast<positions::OptionClient&>(*listener).listen_positions());
  auto unified = run(listener->listen_unified_positions());
  ASSERT_TRUE(raw && unified);
  ws_.refuse_connections(1000);
  ASSERT_TRUE(ws_.drop());
  const auto raw_end = listener_test::next_of(*raw);
  const auto unified_end = listener_test::next_of(*unified);
  ASSERT_TRUE(raw_end && unified_end) << "nothing ended";
  EXPECT_FALSE(*raw_end);
  EXPECT_FALSE(*unified_end);
  // Each task says so once and ends (the fixture checks that every task has ended).
  EXPECT_EQ(logs.messages("qz_exchanges::gateio::option::ws::private::unified_position_listener", Level::Error),
            std::vector<std::string>{"[gateio-option-websocket-private]: Failed to receive unified position response "
                                     "from websocket stream"});
  EXPECT_EQ(logs.messages("qz_exchanges::gateio::option::ws::private::position_listener", Level::Error).size(), 2u);
}

TEST_F(GateIoPositionStream, TwoListenersShareTheSubscriptionAndOneDroppedLeavesTheOtherReceiving) {
  tk::LogCapture logs;
  listener_test::DebugLines debug;
  auto listener = build(ent::Exchange::GateIoInverse);
  ASSERT_TRUE(listener);
  auto a = run(listener->listen_unified_positions());
  auto b = run(listener->listen_unified_positions());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(venue_->subscribe_frames("futures.positions"), 1u);
  // Both listeners' reads once subscribed (nothing open) are answered: the push is a change made
  // after them.
  ASSERT_TRUE(listener_test::read_taken(logs, "gateio-inverse_contract-websocket-private", 2));
  const auto push = data_file("ws_futures_positions_update.docexample.json");
  ASSERT_EQ(venue_->push(ws_, "/v4/ws/btc", "futures.positions", push), 1u);
  EXPECT_EQ(symbols_of(next_item(*a)), (std::vector<std::string>{"BTC/USD"}));
  EXPECT_EQ(symbols_of(next_item(*b)), (std::vector<std::string>{"BTC/USD"}));

  a->close();  // the first goes: the subscription stays for the second
  const auto& conn = dynamic_cast<positions::FuturesClient&>(*listener).connection();
  const auto subscription = positions::position_subscription(positions::kInverse, kUser);
  ASSERT_TRUE(eventually([&] { return conn.holders(subscription) == 1; }));
  EXPECT_EQ(venue_->unsubscribe_frames("futures.positions"), 0u);
  ASSERT_EQ(venue_->push(ws_, "/v4/ws/btc", "futures.positions", push), 1u);
  EXPECT_EQ(symbols_of(next_item(*b)), (std::vector<std::string>{"BTC/USD"}));

  b->close();  // the last goes: unsubscribed
  ASSERT_TRUE(eventually([&] { return venue_->unsubscribe_frames("futures.positions") == 1; }));
  ASSERT_TRUE(eventually([&] { return conn.holders(subscription) == 0 && conn.client().subscriptions().empty(); }));
}

TEST_F(GateIoPositionStream, ARefusedSubscriptionFailsTheStartWithGateIosMessage) {
  struct Case {
    const char* what;
    std::function<void()> venue;
    ent::Exchange kind;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"refused channel", [&] { venue_->refuse_channel("options.positions", "options are closed for this account"); },
       ent::Exchange::GateIoOption,
       "Websocket client: The venue refused topic 'positions': options are closed for this account (code 2)"},
      {"another secret",
       [&] { ws_.script(std::make_shared<gateio_test::GateIoPrivateScript>(kKey, "another-secret", kUser)); },
       ent::Exchange::GateIoLinear,
       "Websocket client: The venue refused topic 'positions': signature mismatch (code 4)"},
  };
  for (const auto& c : cases) {
    c.venue();
    auto listener = build(c.kind);
    ASSERT_TRUE(listener) << c.what;
    auto rx = run(listener->listen_unified_positions());
    ASSERT_FALSE(rx) << c.what;
    EXPECT_EQ(rx.error().display(), c.error) << c.what;
    const auto& client = c.kind == ent::Exchange::GateIoOption
                             ? dynamic_cast<positions::OptionClient&>(*listener).connection().client()
                             : dynamic_cast<positions::FuturesClient&>(*listener).connection().client();
    EXPECT_TRUE(client.subscriptions().empty()) << c.what;
  }
}

TEST_F(GateIoPositionStream, DemoIsRefusedBeforeAnythingIsSentAndTheTestnetHasItsOwnStreams) {
  for (auto kind : {ent::Exchange::GateIoLinear, ent::Exchange::GateIoInverse, ent::Exchange::GateIoOption}) {
    auto r = build_result(credentials(kind, ent::Environment::Demo));
    ASSERT_FALSE(r) << ent::exchange_name(kind);
    EXPECT_EQ(r.error().kind(), WebsocketError::Kind::InitialBaseUrl);
    EXPECT_EQ(r.error().display(),
              "Failed to construct base url: not implemented: Demo environment is not supported on GateIO");
  }
  EXPECT_EQ(ws_.upgrades(), 0u);
  EXPECT_EQ(rest_.total(), 0u);

  auto option = build_result(credentials(ent::Exchange::GateIoOption, ent::Environment::Testnet));
  ASSERT_TRUE(option) << option.error().display();
  EXPECT_EQ((*option)->base_url(), "wss://op-ws-testnet.gateio.live/v4/ws/");
  // (The client's handshake may complete before the server has counted the connection.)
  ASSERT_TRUE(ws_.wait_for([](const tk::FakeWsServer& s) { return s.upgrades() == 1; }));
  EXPECT_EQ(ws_.targets().back(), "/v4/ws/");
}

}  // namespace
