// The exchange trader's position streams against the loopback Bybit private stream (TLS,
// MARANTHEX_ENDPOINTS, SSL_CERT_FILE) and the fake Bybit REST for the listeners' instrument
// lists: one receiver per credential, each with its own market's unified positions, on every
// call; failures of the factory and of the streams' start, each logged once; the streams' end
// with the trader.
#include "maranthex/src/trader/exchange_trader.hpp"
#include "maranthex/tests/trader/helpers.hpp"
#include "qz-core/testkit/fake_bybit_private.hpp"
#include "qz-core/testkit/fake_rest_client.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-core/tests/client/ws_support.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"

namespace trader_test {
namespace {

namespace et = maranthex::trader::exchange_trader;
namespace tk = qz_core::testkit;
using entities::Environment;
using entities::ExchangeCredentials;
using et::ExchangeTrader;
using et::PositionReceiver;
using namespace std::chrono_literals;
using Level = qz_core::utils::log::Level;

ExchangeCredentials cred(Exchange kind, Environment env = Environment::Mainnet) {
  return ExchangeCredentials::from_exchange_public(kind, env, std::string("test-key"), std::string("test-secret"));
}

struct Venue {
  bybit_test::FakeBybit rest{"test-key", "test-secret"};
  tk::FakeWsServer stream{tk::FakeWsServer::Options{.tls = true}};
  std::shared_ptr<tk::FakeBybitPrivate> bybit = std::make_shared<tk::FakeBybitPrivate>(
      tk::FakeBybitPrivate::Options{"test-key", "test-secret", tk::FakeBybitPrivate::Expiry::Quoted});
  tk::FakeRestClients clients;
  std::unique_ptr<tk::TrustTestCa> trust;

  Venue() {
    stream.script(bybit);
    stream.start();
    rest.serve("GET", "/v5/market/instruments-info", [](const tk::RecordedRequest& r) {
      const auto category = tk::query_value(r, "category");
      return tk::Reply::json(bybit_test::data_file("recorded/http_get_instruments_" + category + ".json"));
    });
    const auto api = rest.server().base_url();
    trust = std::make_unique<tk::TrustTestCa>(std::map<std::string, std::string>{
        {"api.bybit.com", api}, {"stream.bybit.com", stream.base_url()}});
  }

  std::unique_ptr<ExchangeTrader> trader(std::vector<ExchangeCredentials> creds,
                                         et::ExchangeTraderOptions options = {}) {
    options.rest_clients = clients.factory();
    auto t = run(ExchangeTrader::create(std::move(creds), et::ExchangeTraderParams{}, std::nullopt, std::move(options)));
    if (!t) ADD_FAILURE() << t.error().display();
    return t ? std::move(*t) : nullptr;
  }
};

std::vector<std::string> next_batch(PositionReceiver& rx, Exchange kind) {
  auto got = ws_test::receive_within(rx, 10s);
  if (!got || !*got) {
    ADD_FAILURE() << (got ? "the stream ended" : "nothing arrived");
    return {};
  }
  std::vector<std::string> symbols;
  for (const auto& p : **got) {
    EXPECT_EQ(p.exchange, kind);
    symbols.push_back(p.symbol.base + "/" + p.symbol.quote);
  }
  return symbols;
}

// One push of every market's rows, stamped now.
std::string mixed() {
  return bybit_test::rows({bybit_test::position_row("ETHUSDT", "linear"), bybit_test::position_row("BTCUSD", "inverse"),
                           bybit_test::position_row("ETH-26JUN26-16000-P", "option")});
}

TEST(ExchangeTraderPositions, EveryCredentialGetsAReceiverOfItsOwnMarketsPositionsOnEveryCall) {
  Venue v;
  tk::LogCapture logs;
  const std::vector<Exchange> kinds = {Exchange::BybitLinear, Exchange::BybitInverse, Exchange::BybitOption};
  const std::map<Exchange, std::vector<std::string>> expected = {{Exchange::BybitLinear, {"ETH/USDT"}},
                                                                 {Exchange::BybitInverse, {"BTC/USD"}},
                                                                 {Exchange::BybitOption, {"ETH/28MAY26-16000-P"}}};
  std::vector<ExchangeCredentials> creds;
  for (auto kind : kinds) creds.push_back(cred(kind));
  auto t = v.trader(creds);
  ASSERT_TRUE(t);

  auto first = run(t->subscribe_position_update());
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_EQ(first->size(), kinds.size());
  EXPECT_EQ(logs.messages(et::kTarget, Level::Info),
            (std::vector<std::string>{"Subscribed to bybit_linear(mainnet)'s private position updates",
                                      "Subscribed to bybit_inverse(mainnet)'s private position updates",
                                      "Subscribed to bybit_option(mainnet)'s private position updates"}));
  ASSERT_EQ(v.bybit->push(v.stream, "position", mixed()), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(next_batch((*first)[i], kinds[i]), expected.at(kinds[i]));

  // A second call starts streams of its own; every receiver of both calls gets the push.
  auto second = run(t->subscribe_position_update());
  ASSERT_TRUE(second) << second.error().display();
  ASSERT_EQ(second->size(), kinds.size());
  ASSERT_EQ(v.bybit->push(v.stream, "position", mixed()), 2 * kinds.size());
  for (auto* call : {&*first, &*second})
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(next_batch((*call)[i], kinds[i]), expected.at(kinds[i]));
  EXPECT_EQ(v.bybit->good_logins(), 2 * kinds.size());
  EXPECT_TRUE(v.bybit->problems().empty()) << v.bybit->problems()[0];
  EXPECT_TRUE(logs.messages("maranthex::utils", Level::Error).empty());

  // The streams end with their receivers (the trader keeps nothing of them).
  first->clear();
  EXPECT_TRUE(v.stream.wait_for([&](const tk::FakeWsServer& s) { return s.open_connections() == kinds.size(); }));
  ASSERT_EQ(v.bybit->push(v.stream, "position", mixed()), kinds.size());
  EXPECT_EQ(next_batch((*second)[0], kinds[0]), expected.at(kinds[0]));
  second->clear();
  EXPECT_TRUE(v.stream.wait_for([](const tk::FakeWsServer& s) { return s.open_connections() == 0; }));
}

TEST(ExchangeTraderPositions, ATraderWithoutCredentialsHasNoStreams) {
  Venue v;
  tk::LogCapture logs;
  auto t = v.trader({});
  ASSERT_TRUE(t);
  auto r = run(t->subscribe_position_update());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->empty());
  // The trader itself logs nothing (streams of earlier tests may still log their closing).
  for (const auto& r : logs.records())
    if (r.target.starts_with("maranthex::")) ADD_FAILURE() << r.target << ": " << r.message;
  EXPECT_EQ(v.stream.connections_accepted(), 0u);
}

// The raised error is the failure's account: the trader's record of it and the stream's attempts
// are details, at DEBUG, and nothing is logged above it.
TEST(ExchangeTraderPositions, AFailureIsTheCallsErrorAloneAndEndsTheCall) {
  struct Case {
    std::string name;
    std::vector<ExchangeCredentials> creds;
    std::function<void(Venue&)> arrange;
    std::string error;
    std::vector<std::string> subscribed;  // the INFO records before the failure
  };
  const std::string linear_info = "Subscribed to bybit_linear(mainnet)'s private position updates";
  const std::vector<Case> cases = {
      {"a kind without a position stream", {cred(Exchange::BybitSpot)}, [](Venue&) {},
       "Failed creating a position listener: Unknown: Spot market does not support position listener", {}},
      {"the second credential refused",
       {cred(Exchange::BybitLinear), cred(Exchange::BybitSpot), cred(Exchange::BybitInverse)},
       [](Venue&) {},
       "Failed creating a position listener: Unknown: Spot market does not support position listener",
       {linear_info}},
      {"demo", {cred(Exchange::BybitLinear, Environment::Demo)}, [](Venue&) {},
       "Failed creating a position listener: Failed to construct base url: not implemented: Demo environment is not "
       "supported on Bybit",
       {}},
      {"login refused", {cred(Exchange::BybitLinear)},
       [](Venue& v) { v.bybit->refuse_logins(tk::FakeBybitPrivate::kAlways); },
       "Failed creating a position listener: Websocket client: Login failed: Invalid apikey", {}},
      {"subscription refused", {cred(Exchange::BybitLinear)},
       [](Venue& v) { v.bybit->refuse_topic("position", "Invalid topic: position"); },
       "Failed creating a position listener channel: Websocket client: The venue refused topic 'position': Invalid "
       "topic: position",
       {linear_info}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Venue v;
    // A listener that was made before the failure reads the positions in the background until it
    // ends: it finds none, so that it has nothing to report of its own.
    v.rest.serve("GET", "/v5/position/list", [](const tk::RecordedRequest&) {
      return tk::Reply::json(R"({"retCode":0,"retMsg":"OK","result":{"list":[],"nextPageCursor":"","category":""},)"
                             R"("retExtInfo":{},"time":1700000000000})");
    });
    c.arrange(v);
    auto t = v.trader(c.creds);
    ASSERT_TRUE(t);
    tk::LogCapture logs;
    qz_core::utils::log::set_target_level("maranthex::utils", Level::Debug);
    auto r = run(t->subscribe_position_update());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(logs.messages("maranthex::utils", Level::Debug), std::vector<std::string>{c.error});
    for (const auto& rec : logs.records())
      if (rec.level <= Level::Warn) ADD_FAILURE() << rec.target << ": " << rec.message;
    EXPECT_EQ(logs.messages(et::kTarget, Level::Info), c.subscribed);
    // The credentials after the failure are not looked at; what started before ends with its
    // dropped receiver.
    EXPECT_TRUE(v.bybit->subscribe_frames("position") <= 1u);
    EXPECT_TRUE(v.stream.wait_for([](const tk::FakeWsServer& s) { return s.open_connections() == 0; }));
  }
}

TEST(ExchangeTraderPositions, APositionFeedOutlivesOutagesAndTheVenuesCloseFrame) {
  // The trader's position streams are long-lived. Waits scaled down (1 s is 10 ms): the outage
  // below stands for a minute and a half of a venue that refuses every connection.
  Venue v;
  et::ExchangeTraderOptions options;
  options.position_reconnect = {.first_wait = 10ms, .longest_wait = 600ms, .held_after = 300ms};
  auto t = v.trader({cred(Exchange::BybitLinear)}, options);
  ASSERT_TRUE(t);
  auto rx = run(t->subscribe_position_update());
  ASSERT_TRUE(rx) << rx.error().display();
  auto& feed = rx->at(0);
  ASSERT_EQ(v.bybit->push(v.stream, "position", mixed()), 1u);
  EXPECT_EQ(next_batch(feed, Exchange::BybitLinear), std::vector<std::string>{"ETH/USDT"});
  // Pushes until one gets through (the stream may still be reconnecting).
  auto flowing = [&] {
    for (int i = 0; i < 200; ++i) {
      if (v.bybit->push(v.stream, "position", mixed()) == 1u) {
        auto got = ws_test::receive_within(feed, 200ms);
        if (got && *got) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };

  v.stream.refuse_connections(1000);
  v.stream.drop();
  std::this_thread::sleep_for(900ms);  // the outage itself: longer than the short schedule's 0.5 s
  v.stream.refuse_connections(0);
  EXPECT_TRUE(flowing());

  // Maintenance: the venue's own close frame is a drop like any other.
  ASSERT_TRUE(v.stream.send(tk::WsFrame::close(1001, "going away")));
  EXPECT_TRUE(flowing());
}

// The position streams end with the trader (as its order stream does): a receive waiting for the
// account's next change gets the end of its channel, and the connection is closed. A stopped
// trader opens none.
TEST(ExchangeTraderPositions, TheStreamsEndWithTheTraderAndAReceiveWaitingGetsTheEnd) {
  Venue v;
  auto t = v.trader({cred(Exchange::BybitLinear)});
  ASSERT_TRUE(t);
  auto rx = run(t->subscribe_position_update());
  ASSERT_TRUE(rx) << rx.error().display();
  ASSERT_EQ(v.bybit->push(v.stream, "position", mixed()), 1u);
  EXPECT_EQ(next_batch(rx->at(0), Exchange::BybitLinear), std::vector<std::string>{"ETH/USDT"});
  auto waiting = std::async(std::launch::async, [&] { return ws_test::receive_within(rx->at(0), 10s); });
  ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);  // it waits for the next change
  t.reset();
  auto got = waiting.get();
  EXPECT_TRUE(got && !*got) << (got ? "a batch came" : "nothing came: it still waits");
  EXPECT_TRUE(v.stream.wait_for([](const tk::FakeWsServer& s) { return s.open_connections() == 0; }));

  auto stopped = v.trader({cred(Exchange::BybitLinear)});
  ASSERT_TRUE(stopped);
  stopped->stopper()();
  auto refused = run(stopped->subscribe_position_update());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "The trader has stopped: it opens no more streams");
}

}  // namespace
}  // namespace trader_test
