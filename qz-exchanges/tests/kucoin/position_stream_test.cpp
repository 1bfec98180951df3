// KuCoin's private stream: the frames and verdicts of the message builder, the position records
// of the channel (recorded samples as sent), and the position listeners end to end, built by
// the factory against the fake KuCoin (token requests on the REST fake, the stream on the
// WebSocket fake with TLS and the test CA).
#include <gtest/gtest.h>

#include <algorithm>

#include "qz-core/src/client/ws/frames.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/tests/client/ws_support.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/src/kucoin/contract/client.hpp"
#include "qz-exchanges/src/kucoin/ws/message_builder.hpp"
#include "qz-exchanges/src/kucoin/ws/positions.hpp"
#include "qz-exchanges/src/kucoin/ws/records.hpp"
#include "qz-exchanges/tests/kucoin/fake_kucoin.hpp"
#include "qz-exchanges/tests/ws/listener_support.hpp"
#include "qz-exchanges/tests/ws/resync_support.hpp"

namespace {

namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
namespace ent = qz_core::domain::exchanges::entities;
namespace kucoin = qz_exchanges::kucoin;
namespace mb = kucoin::ws::message_builder;
namespace positions = kucoin::ws::positions;
namespace records = kucoin::ws::records;
namespace pl = qz_exchanges::ws::position_listener;
using namespace std::chrono_literals;
using kucoin_test::data_file;
using listener_test::next_item;
using listener_test::next_of;
using listener_test::symbols_of;
using qz_core::client::ws::exchange_client::ExchangeClient;
using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::client::ws::transport::Frame;
using qz_core::domain::exchanges::common::WebsocketError;
using qz_core::domain::exchanges::position_aggregator::UnifiedPositionListener;
using qz_exchanges::client::Client;
using qz_exchanges::client::ws_config::WsConnectionSettings;
using ws_test::eventually;
using ws_test::run;
using Level = qz_core::utils::log::Level;
using Side = ent::position::PositionSide;

// ---- Message builder -----------------------------------------------------------------------

TEST(KucoinMessageBuilder, FramesAndVerdicts) {
  const auto positions_sub = positions::position_subscription();
  auto frame = *json::parse(mb::MessageBuilderKucoin::build_request(positions_sub, true).payload);
  const std::string id = std::to_string(qz_core::client::ws::frames::request_id(positions_sub, true));
  EXPECT_EQ(json::serialize(frame), R"({"id":)" + id +
                                        R"(,"privateChannel":true,"response":true,"topic":"/contract/positionAll","type":"subscribe"})");
  EXPECT_TRUE(frame.find("id")->is_number());
  // "privateChannel" is read as the boolean it holds; the request ids of the two kinds differ.
  SubscriptionMessage public_one{"/contractMarket/ticker:XBTUSDTM", {}, {{"privateChannel", "false"}}};
  auto unsub = *json::parse(mb::MessageBuilderKucoin::build_request(public_one, false).payload);
  EXPECT_FALSE(unsub.find("privateChannel")->as_bool());
  EXPECT_EQ(unsub.find("type")->as_string(), "unsubscribe");
  EXPECT_NE(id, std::to_string(qz_core::client::ws::frames::request_id(positions_sub, false)));

  const mb::MessageBuilderKucoin builder(std::unexpected(qz_core::utils::Error("no transport")),
                                         mb::EndpointKind::WebsocketPrivate);
  auto ping = *json::parse(builder.build_heartbeat().payload);
  EXPECT_TRUE(ping.find("id")->is_string());
  EXPECT_EQ(ping.find("type")->as_string(), "ping");
  EXPECT_EQ(json::parse(builder.build_auth().payload)->find("type")->as_string(), "ping");

  struct Case {
    std::string frame;
    ReplyVerdict::Kind kind;
  };
  const Case cases[] = {
      {R"({"id":")" + id + R"(","type":"ack"})", ReplyVerdict::Kind::Confirmed},
      {R"({"id":)" + id + R"(,"type":"ack"})", ReplyVerdict::Kind::Confirmed},
      {R"({"id":"12345","type":"ack"})", ReplyVerdict::Kind::Unrelated},  // another request's
      {R"({"id":"hQvf8jkno","type":"welcome"})", ReplyVerdict::Kind::Unrelated},
      {R"({"id":"1","type":"pong"})", ReplyVerdict::Kind::Unrelated},
      {data_file("ws_futures_position_change.docexample.json"), ReplyVerdict::Kind::Unrelated},
      {R"({"id":")" + id + R"(","type":"error","code":404,"data":"topic not found"})", ReplyVerdict::Kind::Refused},
      {"not json", ReplyVerdict::Kind::Unrelated},
  };
  for (const auto& c : cases)
    EXPECT_EQ(builder.subscription_verdict(positions_sub, Frame::text(c.frame), true).kind, c.kind) << c.frame;
  EXPECT_EQ(builder.subscription_verdict(positions_sub, Frame::text(cases[6].frame), true).message,
            "topic not found (code 404)");

  EXPECT_TRUE(builder.expects_login_reply());
  EXPECT_EQ(builder.login_verdict(Frame::text(R"({"id":"hQvf8jkno","type":"welcome"})")).kind,
            ReplyVerdict::Kind::Confirmed);
  const auto refused = builder.login_verdict(Frame::text(R"({"type":"error","code":401,"data":"token is invalid"})"));
  EXPECT_EQ(refused.kind, ReplyVerdict::Kind::Refused);
  EXPECT_EQ(refused.message, "token is invalid (code 401)");
}

TEST(KucoinMessageBuilder, StreamUrlFromTheTokenReply) {
  auto reply =
      json::from_str<kucoin::records::Response<records::BulletData>>(data_file("futures_bullet_private.vendordoc.json"));
  ASSERT_TRUE(reply) << reply.error().display();
  auto url = mb::stream_url(reply->result, "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(url);
  // The token's "=" are percent-encoded; connectId is a plain parameter (no brackets).
  EXPECT_EQ(*url, "wss://ws-api-futures.kucoin.com/?token=" + std::string("2neAiuYvAU737TOajb2U3uT8AEZqSWYe0fBD4LoHuXJDSC7gIzJiH4kNTWhCPISWo6nDpAe7aUaaHJ4fG8oRjFgMfUI2sM4IySWHrBceFocY8pKy2REU1HwZIngtMdMrjqPnP-biofFWbNaP1cl0X1pZc2SQ-33hDH1LgNP-yg8bktVoIG0dIxSN4m3uzO8u.ueCCihQ5_4GPpXKxWTDiFQ%3D%3D") +
                      "&connectId=0123456789abcdef0123456789abcdef");

  auto no_server = reply->result;
  no_server.instance_servers.clear();
  ASSERT_FALSE(mb::stream_url(no_server, "x"));
  EXPECT_EQ(mb::stream_url(no_server, "x").error().display(), "KuCoin gave no instance server for the stream");
  auto no_token = reply->result;
  no_token.token.clear();
  EXPECT_FALSE(mb::stream_url(no_token, "x"));
}

// ---- Position records ----------------------------------------------------------------------

TEST(KucoinPositionRecords, RecordedPushesReadAndConvertInTheMarketsUnit) {
  // Full position records of both forms; mark-price changes and funding settlements are not
  // position pushes.
  auto linear = records::read_push(data_file("ws_futures_contract_positionAll.vendordoc.json"));
  ASSERT_TRUE(linear);
  ASSERT_EQ(linear->data.size(), 1u);
  EXPECT_EQ(linear->data[0].symbol, "XBTUSDTM");
  EXPECT_EQ(linear->data[0].margin_mode, "ISOLATED");
  auto inverse = records::read_push(data_file("ws_futures_position_change.docexample.json"));
  ASSERT_TRUE(inverse);
  EXPECT_EQ(inverse->data[0].current_qty, -20);
  EXPECT_EQ(inverse->subject, "position.change");
  EXPECT_FALSE(records::read_push(data_file("ws_futures_position_markprice_change.docexample.json")));
  EXPECT_FALSE(records::read_push(data_file("ws_futures_position_settlement.docexample.json")));
  EXPECT_FALSE(records::read_push(R"({"id":"x","type":"welcome"})"));
  EXPECT_FALSE(records::read_push(R"({"topic":"/contract/positionAll","data":{"symbol":"XBTUSDTM"}})"));

  auto contracts = *json::from_str<kucoin::records::Response<std::vector<kucoin::records::SymbolInfoResult>>>(
      data_file("futures_contracts_active.trimmed.json"));
  ent::SymbolInfoMap linear_map, inverse_map;
  const kucoin::market::Market lm{kucoin::API::LinearContract, ent::Exchange::KucoinLinear, "t",
                                  kucoin::orders::Sizing::BaseUnits, false};
  const kucoin::market::Market im{kucoin::API::InverseContract, ent::Exchange::KucoinInverse, "t",
                                  kucoin::orders::Sizing::Contracts, true};
  linear_map["XBTUSDTM"] = kucoin::contract::unified_row(contracts.result[0], lm);
  inverse_map["XBTUSDM"] = kucoin::contract::unified_row(contracts.result[1], im);

  struct Case {
    const records::PositionData* row;
    ent::Exchange kind;
    kucoin::orders::Sizing sizing;
    const ent::SymbolInfoMap* map;
    double quantity;
    Side side;
    ent::position::PositionMargin margin;
    double leverage;
  };
  auto closed = linear->data[0];
  closed.current_qty = 0;
  closed.margin_mode.reset();
  closed.cross_mode = true;
  const Case cases[] = {
      {&linear->data[0], ent::Exchange::KucoinLinear, kucoin::orders::Sizing::BaseUnits, &linear_map, 0.001,
       Side::OneWayLong, ent::position::PositionMargin::Isolated, 4.9685590767},
      {&closed, ent::Exchange::KucoinLinear, kucoin::orders::Sizing::BaseUnits, &linear_map, 0, Side::Closed,
       ent::position::PositionMargin::Cross, 4.9685590767},
      // A short's quantity is its size without the sign (the side says short).
      {&inverse->data[0], ent::Exchange::KucoinInverse, kucoin::orders::Sizing::Contracts, &inverse_map, 20,
       Side::OneWayShort, ent::position::PositionMargin::Isolated, 1.06},
  };
  for (const auto& c : cases) {
    auto p = records::into_unified(*c.row, c.kind, c.sizing, *c.map);
    ASSERT_TRUE(p) << c.row->symbol << ": " << p.error().display();
    EXPECT_DOUBLE_EQ(p->quantity, c.quantity) << c.row->symbol;
    EXPECT_EQ(p->position_side, c.side) << c.row->symbol;
    EXPECT_EQ(p->margin, c.margin) << c.row->symbol;
    EXPECT_DOUBLE_EQ(p->leverage, c.leverage) << c.row->symbol;
    EXPECT_EQ(p->exchange, c.kind);
    EXPECT_DOUBLE_EQ(p->value, c.row->current_cost);
    EXPECT_DOUBLE_EQ(p->entry_price, c.row->avg_entry_price);
    EXPECT_EQ(p->updated_time, qz_core::utils::time::get_datetime_from_millis(
                                   static_cast<std::int64_t>(*c.row->opening_timestamp)));
  }
  auto unknown = records::into_unified(inverse->data[0], ent::Exchange::KucoinInverse,
                                       kucoin::orders::Sizing::Contracts, linear_map);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Symbol XBTUSDM not found");
}

// ---- Position listeners end to end ---------------------------------------------------------

const std::string kKey = "kc-stream-key";
const std::string kSecret = "kc-stream-secret";
const std::string kPassphrase = "kc stream phrase";
const std::string kTopic = "/contract/positionAll";

class KucoinPositionStream : public ::testing::Test {
 protected:
  KucoinPositionStream() : venue_(std::make_shared<kucoin_test::KucoinPrivateScript>(rest_.tokens())) {
    rest_.add_account(kKey, {kSecret, kPassphrase});
    rest_.serve_recorded();
    // No position is open (the first read after a subscription finds none).
    rest_.serve_body("GET", "/api/v1/positions", kucoin_test::ok_body("[]"));
    ws_.script(venue_);
    ws_.start();
    rest_.point_stream_at(ws_.base_url());
  }

  void TearDown() override {
    EXPECT_TRUE(eventually([] { return pl::running_tasks() == 0 && ExchangeClient::running_tasks() == 0; }))
        << pl::running_tasks() << " listener and " << ExchangeClient::running_tasks() << " client tasks left";
  }

  std::expected<std::unique_ptr<UnifiedPositionListener>, WebsocketError> build_result(
      ent::Exchange kind, WsConnectionSettings settings = WsConnectionSettings::listener()) {
    ent::ExchangeCredentials creds(kind, ent::ApiCredentialsWithPassphrase{kKey, kSecret, kPassphrase,
                                                                           ent::Environment::Mainnet});
    return run(
        Client::unified_position_listener(std::move(creds), cache_, settings, std::nullopt, ws_test::fast_retries()));
  }
  std::unique_ptr<UnifiedPositionListener> build(ent::Exchange kind) {
    auto r = build_result(kind);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? std::move(*r) : nullptr;
  }
  bool subscribed(std::size_t connection) {
    return eventually([&] { return venue_->topics(connection).contains(kTopic); });
  }
  std::size_t push(const std::string& file) { return venue_->push(ws_, kTopic, data_file(file)); }

  kucoin_test::FakeKucoin rest_;
  tk::FakeWsServer ws_{{.tls = true}};
  std::shared_ptr<kucoin_test::KucoinPrivateScript> venue_;
  qz_core::cache::SharedTextCache cache_ = qz_core::cache::make_text_cache(100);
};

TEST_F(KucoinPositionStream, EachMarketDeliversItsOwnPositionsRawAndUnified) {
  tk::LogCapture logs;
  qz_core::utils::log::set_target_level("qz_core", Level::Debug);
  qz_core::utils::log::set_target_level("qz_exchanges", Level::Debug);
  struct Case {
    ent::Exchange kind;
    std::string client_id;
    std::string symbol;
    ent::CurrencyPair pair;
    double quantity;
  };
  const Case cases[] = {
      {ent::Exchange::KucoinLinear, "kucoin-linear_contract-websocket-private", "XBTUSDTM", {"BTC", "USDT"}, 0.001},
      {ent::Exchange::KucoinInverse, "kucoin-inverse_contract-websocket-private", "XBTUSDM", {"BTC", "USD"}, 20},
  };
  for (const auto& c : cases) {
    const std::string what(ent::exchange_name(c.kind));
    auto listener = build(c.kind);
    ASSERT_TRUE(listener) << what;
    const auto conn = ws_.upgrades();
    EXPECT_EQ(listener->exchange(), c.kind);
    EXPECT_EQ(listener->client_id(), c.client_id);
    // The address the stream's URLs come from (each URL carries a token and is not shown).
    EXPECT_EQ(listener->base_url(), "https://api-futures.kucoin.com/api/v1/bullet-private");
    EXPECT_EQ(listener->debug(), "Client { endpoint: \"" + listener->base_url() + "\" }");

    auto raw = run(dynamic_cast<positions::Client&>(*listener).listen_positions());
    ASSERT_TRUE(raw) << what << ": " << raw.error().display();
    auto unified = run(listener->listen_unified_positions());
    ASSERT_TRUE(unified) << what << ": " << unified.error().display();
    ASSERT_TRUE(subscribed(conn));
    EXPECT_EQ(venue_->subscribe_frames(kTopic), conn);  // one per connection: the second listener holds it
    // The read once subscribed (nothing open) is answered: the pushes are changes made after it.
    ASSERT_TRUE(listener_test::read_taken(logs, c.client_id)) << what;

    // The market's position among the others of the account; mark-price and funding events.
    ASSERT_EQ(push("ws_futures_position_markprice_change.docexample.json"), 1u);
    ASSERT_EQ(push("ws_futures_position_settlement.docexample.json"), 1u);
    ASSERT_EQ(push("ws_futures_contract_positionAll.vendordoc.json"), 1u);
    ASSERT_EQ(push("ws_futures_position_change.docexample.json"), 1u);
    const auto raw_push = next_item(*raw);
    ASSERT_EQ(raw_push.data.size(), 1u);
    EXPECT_EQ(raw_push.data[0].symbol, c.symbol) << what;
    const auto batch = next_item(*unified);
    ASSERT_EQ(batch.size(), 1u) << what;
    EXPECT_EQ(batch[0].symbol, c.pair) << what;
    EXPECT_DOUBLE_EQ(batch[0].quantity, c.quantity) << what;
    EXPECT_EQ(batch[0].exchange, c.kind);
    EXPECT_FALSE(next_of(*raw, 200ms)) << what << ": only the market's position is delivered";
    EXPECT_TRUE(logs.contains("[" + c.client_id + "]: Received position response: Response { type: "));
  }
  // The token and every secret stay out of the logs (the token reply is logged masked).
  const auto text = logs.all_text();
  for (const auto& token : rest_.tokens()->all()) EXPECT_EQ(text.find(token), std::string::npos) << token;
  for (const auto& hidden : {kSecret, kPassphrase}) EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  EXPECT_NE(text.find("\"token\":\"***\""), std::string::npos);
  EXPECT_EQ(rest_.refused(), 0);
}

TEST_F(KucoinPositionStream, AfterADropItConnectsWithANewTokenResubscribesAndKeepsDelivering) {
  auto settings = WsConnectionSettings::listener();
  settings.heartbeat->interval = 50ms;
  auto built = build_result(ent::Exchange::KucoinLinear, settings);
  ASSERT_TRUE(built) << built.error().display();
  auto& listener = *built;
  std::optional raw(run(dynamic_cast<positions::Client&>(*listener).listen_positions()));
  std::optional unified(run(listener->listen_unified_positions()));
  ASSERT_TRUE(*raw && *unified);
  const auto first = ws_.upgrades();
  ASSERT_TRUE(subscribed(first));
  ASSERT_TRUE(eventually([&] { return venue_->pings() >= 2; }));  // pings answered with pong
  const auto first_token = venue_->token_of(first);
  // The read once subscribed found nothing open (it is made after the subscription is confirmed).
  ASSERT_TRUE(eventually([&] { return rest_.count("GET", "/api/v1/positions") == 1; }));

  // A position opened while the stream is down.
  rest_.serve_file("GET", "/api/v1/positions", "futures_positions.docexample.json");
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(ws_.wait_for([&](const tk::FakeWsServer& s) { return s.upgrades() == first + 1; }));
  ASSERT_TRUE(subscribed(first + 1));
  // A fresh token from a signed request for the new connection, never the old one.
  EXPECT_EQ(rest_.count("POST", "/api/v1/bullet-private"), 2u);
  EXPECT_NE(venue_->token_of(first + 1), first_token);
  EXPECT_TRUE(venue_->refused_connections().empty());
  // What changed while it was down: the account's open positions, read once (the recorded
  // reply: XBTUSDTM, 1 lot).
  const auto read = next_item(**unified);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_DOUBLE_EQ(read[0].quantity, 0.001);
  EXPECT_EQ(rest_.count("GET", "/api/v1/positions"), 2u);  // once subscribed, once reconnected

  ASSERT_EQ(push("ws_futures_contract_positionAll.vendordoc.json"), 1u);
  EXPECT_EQ(next_item(**raw).data.at(0).symbol, "XBTUSDTM");
  EXPECT_EQ(symbols_of(next_item(**unified)), (std::vector<std::string>{"BTC/USDT"}));

  // The last receivers gone: the topic is unsubscribed once.
  raw.reset();
  unified.reset();
  ASSERT_TRUE(eventually([&] { return venue_->unsubscribe_frames(kTopic) == 1; }));
  EXPECT_EQ(rest_.refused(), 0);
}

TEST_F(KucoinPositionStream, ATokenRequestChangesNoOrderAndAFailedAttemptSaysSoOnce) {
  tk::LogCapture logs;
  // The reply to a token request is lost after the request went out: it changes no order, so it
  // is made again at once, and nothing says "unknown outcome".
  rest_.script("POST", "/api/v1/bullet-private", tk::Reply::with_fault(tk::Fault::CloseAfterRequest));
  auto listener = build(ent::Exchange::KucoinLinear);
  ASSERT_TRUE(listener);
  EXPECT_EQ(rest_.count("POST", "/api/v1/bullet-private"), 2u);
  EXPECT_EQ(ws_.upgrades(), 1u);
  EXPECT_FALSE(logs.contains("unknown outcome")) << logs.all_text();
  EXPECT_TRUE(logs.messages({}, Level::Error).empty()) << logs.all_text();

  // The venue comes back from maintenance before its REST interface: one failed reconnection
  // attempt, one ERROR record naming the token request; the next attempt connects.
  rest_.script_body("POST", "/api/v1/bullet-private", "<html>503 Service Temporarily Unavailable</html>", 503);
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(ws_.wait_for([](const tk::FakeWsServer& s) { return s.upgrades() == 2; }));
  auto errors = logs.messages({}, Level::Error);
  // The drop itself, and a frame it cut while it was being written (a heartbeat, on a slow core).
  std::erase(errors, "[kucoin-linear_contract-websocket-private] Disconnect occurred");
  std::erase(errors,
             "[kucoin-linear_contract-websocket-private]: Failed to send message to the websocket stream: connection "
             "already closed");
  ASSERT_EQ(errors.size(), 1u) << logs.all_text();
  EXPECT_TRUE(errors[0].starts_with("[kucoin-linear_contract-websocket-private] Connection attempt #1 failed: "))
      << errors[0];
  EXPECT_NE(errors[0].find("no endpoint: unable to fetch kucoin bullet due to "), std::string::npos) << errors[0];
}

TEST_F(KucoinPositionStream, TheHeartbeatKeepsThePingIntervalOfTheTokenReply) {
  // KuCoin asks for a ping every 50 ms in this token reply; the settings say every hour.
  rest_.serve("POST", "/api/v1/bullet-private", [this](const tk::RecordedRequest&) {
    auto doc = *json::parse(data_file("futures_bullet_private.vendordoc.json"));
    (*doc.find("data"))["token"] = json::Value(rest_.tokens()->issue());
    (*doc.find("data"))["instanceServers"].as_array()[0]["pingInterval"] = json::Value(50);
    return tk::Reply::json(json::serialize(doc));
  });
  auto settings = WsConnectionSettings::listener();
  settings.heartbeat->interval = 1h;
  auto built = build_result(ent::Exchange::KucoinLinear, settings);
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_TRUE(eventually([&] { return venue_->pings() >= 4; }));
}

// A USDT-margined position ("BTC" -> XBTUSDTM, "ETH" -> ETHUSDTM) of `lots` (negative: short).
json::Value linear_position(json::Value r, const std::string& base, double lots) {
  kucoin_test::stamp_now(r);
  r["symbol"] = json::Value((base == "BTC" ? std::string("XBT") : base) + "USDTM");
  // A size that is no number: the row does not read.
  r["currentQty"] = lots == resync_test::kUnconvertible ? json::Value("n/a") : json::Value(lots);
  r["settleCurrency"] = json::Value("USDT");
  return r;
}

TEST_F(KucoinPositionStream, EachReadOfTheWholeStateTellsWhatChangedWhileTheStreamWasDown) {
  auto state = std::make_shared<resync_test::State>();
  const auto positions_body = [](const tk::RecordedRequest&, const resync_test::Book& book) {
    auto v = *json::parse(data_file("futures_positions.docexample.json"));
    auto& list = (*v.find("data")).as_array();
    const json::Value recorded = list.front();
    list.clear();
    for (const auto& [base, lots] : book) list.push_back(linear_position(recorded, base, lots));
    return json::serialize(v);
  };
  rest_.serve("GET", "/api/v1/positions", resync_test::read_answer(state, positions_body));
  ent::ExchangeCredentials creds(
      ent::Exchange::KucoinLinear,
      ent::ApiCredentialsWithPassphrase{kKey, kSecret, kPassphrase, ent::Environment::Mainnet});
  auto built = run(Client::unified_position_listener(std::move(creds), cache_, resync_test::settings(), std::nullopt,
                                                     resync_test::back_off()));
  ASSERT_TRUE(built) << built.error().display();
  // KuCoin pushes one position per message.
  const resync_test::Venue venue{"BTC",
                                 "ETH",
                                 state.get(),
                                 [this](const resync_test::Book& book) {
                                   std::size_t reached = 0;
                                   const auto recorded =
                                       *json::parse(data_file("ws_futures_contract_positionAll.vendordoc.json"));
                                   for (const auto& [base, lots] : book) {
                                     auto push = recorded;
                                     push["data"] = linear_position(*push.find("data"), base, lots);
                                     reached += venue_->push(ws_, kTopic, json::serialize(push));
                                   }
                                   return reached;
                                 },
                                 &ws_,
                                 "NEWCOIN",
                                 [this] {
                                   // The contract list with one more contract, a copy of ETH's.
                                   auto contracts = *json::parse(kucoin_test::contracts_reply());
                                   auto& list = contracts.find("data")->as_array();
                                   json::Value fresh = *kucoin_test::recorded_contract("ETHUSDTM");
                                   fresh["symbol"] = json::Value("NEWCOINUSDTM");
                                   fresh["baseCurrency"] = json::Value("NEWCOIN");
                                   list.push_back(std::move(fresh));
                                   rest_.serve_body("GET", "/api/v1/contracts/active", json::serialize(contracts));
                                 }};
  resync_test::run_table(venue, resync_test::listen_to(**built));
}

// "Side:quantity" of each row of a batch, in order.
std::vector<std::string> kucoin_legs_of(const pl::PositionBatch& batch) {
  std::vector<std::string> out;
  for (const auto& p : batch)
    out.push_back(std::string(json::enum_text(p.position_side)) + ":" + json::number::plain(p.quantity));
  return out;
}

// A hedge-mode account names each leg by "positionSide" (LONG, SHORT; a short's size is
// negative): each push and read names its leg, also a closed one, and closing one leg leaves the
// other open. A one-way row (BOTH) is long or short by its sign and closed at 0. Quantities are
// sizes without their sign.
TEST_F(KucoinPositionStream, HedgeLegsAreNamedByTheirPositionSideInPushesAndReads) {
  const auto recorded = *json::parse(data_file("ws_futures_contract_positionAll.vendordoc.json"));
  const auto position = [&](const std::string& symbol, const std::string& side, double lots) {
    json::Value r = *recorded.find("data");
    kucoin_test::stamp_now(r);
    r["symbol"] = json::Value(symbol);
    r["positionSide"] = json::Value(side);
    r["currentQty"] = json::Value(lots);
    r["isOpen"] = json::Value(lots != 0);
    return r;
  };
  const auto push = [&](const std::string& symbol, const std::string& side, double lots) {
    auto frame = recorded;
    frame["data"] = position(symbol, side, lots);
    return venue_->push(ws_, kTopic, json::serialize(frame));
  };
  tk::LogCapture logs;
  listener_test::DebugLines debug;
  auto listener = build(ent::Exchange::KucoinLinear);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx) << rx.error().display();
  ASSERT_TRUE(subscribed(ws_.upgrades()));
  ASSERT_TRUE(eventually([&] { return rest_.count("GET", "/api/v1/positions") == 1; }));  // nothing open
  ASSERT_TRUE(listener_test::read_taken(logs, "kucoin-linear_contract-websocket-private"));

  ASSERT_EQ(push("XBTUSDTM", "LONG", 3), 1u);
  EXPECT_EQ(kucoin_legs_of(next_item(*rx)), std::vector<std::string>{"HedgeLong:0.003"});
  ASSERT_EQ(push("XBTUSDTM", "SHORT", -2), 1u);
  EXPECT_EQ(kucoin_legs_of(next_item(*rx)), std::vector<std::string>{"HedgeShort:0.002"});
  ASSERT_EQ(push("XBTUSDTM", "LONG", 0), 1u);
  EXPECT_EQ(kucoin_legs_of(next_item(*rx)), std::vector<std::string>{"HedgeLong:0"});
  ASSERT_EQ(push("ETHUSDTM", "BOTH", -5), 1u);
  const auto eth = next_item(*rx);
  EXPECT_EQ(symbols_of(eth), std::vector<std::string>{"ETH/USDT"});
  ASSERT_EQ(eth.size(), 1u);
  EXPECT_EQ(eth[0].position_side, Side::OneWayShort);
  EXPECT_GT(eth[0].quantity, 0);
  ASSERT_EQ(push("ETHUSDTM", "BOTH", 0), 1u);
  EXPECT_EQ(kucoin_legs_of(next_item(*rx)), std::vector<std::string>{"Closed:0"});

  // While the stream is down the long leg opens again: the read lists both legs.
  auto reply = *json::parse(data_file("futures_positions.docexample.json"));
  auto& rows = reply.find("data")->as_array();
  const json::Value listed = rows.front();
  rows.clear();
  for (const auto& [side, lots] : {std::pair{"LONG", 3.0}, {"SHORT", -2.0}}) {
    json::Value r = listed;
    kucoin_test::stamp_now(r);
    r["symbol"] = json::Value("XBTUSDTM");
    r["positionSide"] = json::Value(side);
    r["currentQty"] = json::Value(lots);
    rows.push_back(std::move(r));
  }
  rest_.serve_body("GET", "/api/v1/positions", json::serialize(reply));
  const auto first = ws_.upgrades();
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(ws_.wait_for([&](const tk::FakeWsServer& s) { return s.upgrades() == first + 1; }));
  // (The long leg's push came moments before, and the read's stamp is its own moment: its row of
  // that leg says nothing until the REST's lag bound has passed since the push.)
  EXPECT_EQ(kucoin_legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeShort:0.002"}));
  EXPECT_EQ(kucoin_legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:0.003", "HedgeShort:0.002"}));
}

TEST_F(KucoinPositionStream, TokenAndSubscriptionFailures) {
  // A token reply without a server, then a refused one: those attempts fail, the next connects.
  rest_.script_body("POST", "/api/v1/bullet-private", kucoin_test::ok_body(R"({"token":"t","instanceServers":[]})"));
  rest_.script_body("POST", "/api/v1/bullet-private", R"({"code":"400003","msg":"KC-API-KEY not exists"})", 401);
  auto recovered = build(ent::Exchange::KucoinInverse);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(rest_.count("POST", "/api/v1/bullet-private"), 3u);
  EXPECT_EQ(ws_.upgrades(), 1u);

  // No token at all: the connection cannot be made.
  for (int i = 0; i < 8; ++i)
    rest_.script_body("POST", "/api/v1/bullet-private", R"({"code":"400003","msg":"KC-API-KEY not exists"})", 401);
  auto failed = build_result(ent::Exchange::KucoinLinear);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), WebsocketError::Kind::WebsocketClient) << failed.error().display();

  // A refused subscription fails the start with KuCoin's words.
  venue_->refuse_topic(kTopic, "topic /contract/positionAll is not found");
  auto listening = run(recovered->listen_unified_positions());
  ASSERT_FALSE(listening);
  EXPECT_NE(listening.error().display().find("topic /contract/positionAll is not found (code 404)"),
            std::string::npos)
      << listening.error().display();
}

}  // namespace
