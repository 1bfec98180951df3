// OKX's private position streams end to end: listeners built by the factory against the
// loopback private stream (the OkxPrivateScript mode of the WebSocket fake, TLS with the test
// CA) and the fake OKX REST for the instrument lists (recorded replies).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/tests/okx/fake_okx_private.hpp"
#include "qz-core/tests/client/ws_support.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/src/okx/ws/positions.hpp"
#include "qz-exchanges/tests/okx/fake_okx.hpp"
#include "qz-exchanges/tests/ws/listener_support.hpp"
#include "qz-exchanges/tests/ws/resync_support.hpp"

namespace {

namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
namespace ent = qz_core::domain::exchanges::entities;
namespace positions = qz_exchanges::okx::ws::positions;
namespace pl = qz_exchanges::ws::position_listener;
using namespace std::chrono_literals;
using qz_core::client::ws::exchange_client::ExchangeClient;
using qz_core::domain::exchanges::common::WebsocketError;
using qz_core::domain::exchanges::position_aggregator::PositionBatch;
using qz_core::domain::exchanges::position_aggregator::UnifiedPositionListener;
using qz_exchanges::client::Client;
using qz_exchanges::client::ws_config::WsConnectionSettings;
using listener_test::next_item;
using listener_test::symbols_of;
using ws_test::eventually;
using ws_test::run;
using Level = qz_core::utils::log::Level;

const std::string kKey = "okx-stream-key";
// The first stream test searches the captured log for this text and the pass phrase, so both must
// be unlike anything a log line would contain by chance.
const std::string kSecret = "okx-stream-secret";
const std::string kPassphrase = "stream pass phrase";

// The recorded position row with another instrument, type and position. OKX sends a one-way
// (net) swap position without a closable size: "availPos": "".
std::string row(const std::string& inst_id, const std::string& inst_type, const std::string& pos_side,
                const std::string& pos) {
  // Read from disk and parsed once, on the first call. Each call changes its own copy, so one row
  // cannot leak into the next.
  static const json::Value recorded =
      json::parse(okx_test::data_file("ws_positions_push.json"))->find("data")->as_array()[0];
  json::Value r = recorded;
  // Without this the row would carry the time at which it was recorded.
  okx_test::stamp_now(r);
  r["instId"] = json::Value(inst_id);
  r["instType"] = json::Value(inst_type);
  r["posSide"] = json::Value(pos_side);
  r["pos"] = json::Value(pos);
  // Only a net swap row gets the blank; a net option row repeats its position, as do the long and
  // short legs.
  r["availPos"] = json::Value(inst_type == "SWAP" && pos_side == "net" ? std::string() : pos);
  return json::serialize(r);
}

std::string rows(std::initializer_list<std::string> list) {
  std::string out = "[";
  // The opening bracket already counts as one character, so the comma starts with the second row.
  // An empty list gives "[]".
  for (const auto& r : list) out += (out.size() > 1 ? "," : "") + r;
  return out + "]";
}

// Stable-coin and coin-margined swaps and an option, as one push stamped now.
std::string mixed() {
  // Sent whole on either channel, this push gives each listener rows to leave out: the linear one
  // keeps the two USDT swaps, the inverse one BTC-USD-SWAP, the option one the last row.
  return rows({row("BTC-USDT-SWAP", "SWAP", "net", "-3"), row("BTC-USD-SWAP", "SWAP", "short", "5"),
               row("ETH-USDT-SWAP", "SWAP", "long", "2"), row("BTC-USD-241217-92000-C", "OPTION", "net", "-2")});
}

// A template because swap and option listeners deliver different push types; it needs just `data`
// with an `inst_id` in each row.
template <class Push>
std::vector<std::string> ids_of(const Push& push) {
  std::vector<std::string> out;
  for (const auto& r : push.data) out.push_back(r.inst_id);
  return out;
}

std::vector<double> quantities_of(const PositionBatch& batch) {
  std::vector<double> out;
  for (const auto& p : batch) out.push_back(p.quantity);
  return out;
}

// Linear and inverse swaps share the "SWAP" channel, so the venue does not separate them and the
// client has to.
std::string inst_type_of(ent::Exchange kind) { return kind == ent::Exchange::OkxOption ? "OPTION" : "SWAP"; }

// Puts a fake REST server and a fake TLS WebSocket server behind OKX's real host names, so that
// listeners from the factory run against them with their usual URLs. `trust_` is declared last and
// therefore destroyed first, before the servers that its host map points to.
class OkxPositionStream : public listener_test::StreamFixture {
 protected:
  OkxPositionStream() : venue_(std::make_shared<tk::OkxPrivateScript>(kKey, kSecret, kPassphrase)) {
    rest_.add_account(kKey, {kSecret, kPassphrase, false});
    // Demo trading has an account of its own under a prefixed key; credentials() must build the
    // same prefix, or the demo login finds no account.
    rest_.add_account("demo-" + kKey, {kSecret, kPassphrase, true});
    rest_.serve_instruments();
    // The script is in place before the server starts, so even the first connection is answered by
    // it.
    ws_.script(venue_);
    ws_.start();
    const auto rest = rest_.server().base_url();
    // The mainnet and demo stream hosts both lead to the one fake server. A test that must tell
    // them apart has to look at the listener's base URL or at the request target.
    trust_ = std::make_unique<tk::TrustTestCa>(std::map<std::string, std::string>{
        {"www.okx.com", rest}, {"ws.okx.com", ws_.base_url()}, {"wspap.okx.com", ws_.base_url()}});
  }

  // The defaults are the credentials the fakes accept; the test of refused logins passes a wrong
  // secret or pass phrase instead.
  static ent::ExchangeCredentials credentials(ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet,
                                              std::string secret = kSecret, std::string passphrase = kPassphrase) {
    const std::string key = env == ent::Environment::Demo ? "demo-" + kKey : kKey;
    return ent::ExchangeCredentials(
        kind, ent::ApiCredentialsWithPassphrase{key, std::move(secret), std::move(passphrase), env});
  }

  // A failure is recorded without stopping the test, and null is returned, so callers have to
  // assert on the pointer before they use it.
  std::unique_ptr<UnifiedPositionListener> build(ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet) {
    auto r = build_result(credentials(kind, env));
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? std::move(*r) : nullptr;
  }

  // Counts how often the instrument list of one type was really fetched, which is how the tests
  // see whether the cache or a refresh was used.
  std::size_t instrument_requests(const std::string& type) {
    auto all = rest_.requests("GET", "/api/v5/public/instruments");
    return std::count_if(all.begin(), all.end(),
                         [&](const auto& r) { return qz_core::testkit::query_value(r, "instType") == type; });
  }
  // The op of every JSON frame a connection sent, in order ("login", "subscribe:positions:SWAP").
  std::vector<std::string> ops(std::size_t connection) {
    std::vector<std::string> out;
    for (const auto& t : ws_.texts(connection)) {
      auto v = json::parse(t);
      // The plain "ping" text is not JSON and is passed over here, so heartbeats cannot disturb
      // the expected sequence.
      if (!v || !v->is_object() || !v->find("op")) continue;
      std::string op = v->find("op")->as_string();
      // The arguments of a login are credentials, with no channel or instrument type to read, so
      // the login stands as its bare name.
      if (op != "login")
        for (const auto& a : v->find("args")->as_array())
          op += ":" + a.find("channel")->as_string() + ":" + a.find("instType")->as_string();
      out.push_back(op);
    }
    return out;
  }
  // Polls, because the subscription reaches the venue some time after the connection is up. A push
  // sent before that would reach nobody.
  bool subscribed(std::size_t connection, const std::string& key) {
    return eventually([&] { return venue_->subscriptions(connection).contains(key); });
  }

  okx_test::FakeOkx rest_;
  tk::FakeWsServer ws_{{.tls = true}};
  std::shared_ptr<tk::OkxPrivateScript> venue_;
  std::unique_ptr<tk::TrustTestCa> trust_;
};

// The three markets run one after the other against the same servers, and the request counts at
// the end add up over all of them.
TEST_F(OkxPositionStream, EachMarketDeliversItsOwnPositionsRawAndUnified) {
  tk::LogCapture logs;
  // Lowered before any listener exists, so the search for secrets at the end covers the detailed
  // lines too.
  qz_core::utils::log::set_target_level("qz_core", Level::Debug);
  qz_core::utils::log::set_target_level("qz_exchanges", Level::Debug);
  struct Case {
    ent::Exchange kind;
    std::string client_id;
    std::vector<std::string> raw;
    std::vector<std::string> unified;
    // Linear quantities are in coins: -3 contracts of 0.01 BTC give -0.03, and 2 contracts of ETH
    // give 0.2. The inverse leg of 5 contracts stays 5. The option's -2 contracts come out as
    // 0.02, without a sign.
    std::vector<double> quantities;
  };
  const std::vector<Case> cases = {
      {ent::Exchange::OkxLinear,
       "okx-linear_contract-websocket-private",
       {"BTC-USDT-SWAP", "ETH-USDT-SWAP"},
       {"BTC/USDT", "ETH/USDT"},
       {-0.03, 0.2}},
      {ent::Exchange::OkxInverse, "okx-inverse_contract-websocket-private", {"BTC-USD-SWAP"}, {"BTC/USD"}, {5.0}},
      {ent::Exchange::OkxOption,
       "okx-option-websocket-private",
       {"BTC-USD-241217-92000-C"},
       {"BTC/USD-241217-92000-C"},
       {0.02}},
  };
  for (const auto& c : cases) {
    const std::string what(ent::exchange_name(c.kind));
    // The case before has let its subscription go (its unsubscription is answered): the push
    // below reaches this case's listener alone.
    ASSERT_TRUE(eventually([&] {
      // Connections are numbered up to upgrades(), as `conn` below shows, so the bound is
      // inclusive; with "<" the newest connection would be missed.
      for (std::size_t s = 0; s <= ws_.upgrades(); ++s)
        if (!venue_->subscriptions(s).empty()) return false;
      return true;
    })) << what;
    // Read before build(), which connects and logs in; read afterwards, the count would already
    // include the new connection.
    const auto conn = ws_.upgrades() + 1;  // the listener's own connection
    auto listener = build(c.kind);
    ASSERT_TRUE(listener) << what;
    EXPECT_EQ(listener->exchange(), c.kind);
    EXPECT_EQ(listener->client_id(), c.client_id);
    EXPECT_EQ(listener->base_url(), "wss://ws.okx.com:8443/ws/v5/private");
    EXPECT_EQ(listener->debug(), "Client { endpoint: \"wss://ws.okx.com:8443/ws/v5/private\" }");

    // Declared outside the branches because the raw receivers differ in type, while the ids are
    // compared in one place below.
    std::vector<std::string> raw_ids;
    // One login, then one subscription for both listeners: checked while both still listen (a
    // receiver let go unsubscribes).
    const auto check_frames = [&] {
      EXPECT_EQ(ops(conn), (std::vector<std::string>{"login", "subscribe:positions:" + inst_type_of(c.kind)}))
          << what;
    };
    if (c.kind == ent::Exchange::OkxOption) {
      // The cast to a reference throws if the factory built another kind of client. Swaps of both
      // margin types share one client class, options have their own.
      auto raw = run(dynamic_cast<positions::OptionClient&>(*listener).listen_positions());
      ASSERT_TRUE(raw) << what << ": " << raw.error().display();
      auto unified = run(listener->listen_unified_positions());
      ASSERT_TRUE(unified) << what << ": " << unified.error().display();
      // push() tells how many connections it reached. One push on one connection must feed the raw
      // and the unified receiver alike.
      ASSERT_EQ(venue_->push(ws_, "positions", "OPTION", mixed()), 1u);
      raw_ids = ids_of(next_item(*raw));
      const auto batch = next_item(*unified);
      EXPECT_EQ(symbols_of(batch), c.unified) << what;
      EXPECT_EQ(quantities_of(batch), c.quantities) << what;
      check_frames();
    } else {
      auto raw = run(dynamic_cast<positions::SwapClient&>(*listener).listen_positions());
      ASSERT_TRUE(raw) << what << ": " << raw.error().display();
      auto unified = run(listener->listen_unified_positions());
      ASSERT_TRUE(unified) << what << ": " << unified.error().display();
      ASSERT_EQ(venue_->push(ws_, "positions", "SWAP", mixed()), 1u);
      const auto push = next_item(*raw);
      raw_ids = ids_of(push);
      EXPECT_EQ(push.arg.topic, "positions");
      const auto batch = next_item(*unified);
      EXPECT_EQ(symbols_of(batch), c.unified) << what;
      // Bounded by both lengths, so a short batch is not read past its end; a missing row has
      // already failed the comparison of symbols.
      for (std::size_t i = 0; i < batch.size() && i < c.quantities.size(); ++i)
        EXPECT_DOUBLE_EQ(batch[i].quantity, c.quantities[i]) << what;
      for (const auto& p : batch) EXPECT_EQ(p.exchange, c.kind) << what;
      check_frames();
    }
    EXPECT_EQ(raw_ids, c.raw) << what;
    EXPECT_TRUE(logs.contains("[" + c.client_id + "]: Received position response: PrivateWsResponse { arg: ")) << what;
  }
  // The swap list was fetched once and shared through the cache; the options per family.
  EXPECT_EQ(instrument_requests("SWAP"), 1u);
  EXPECT_EQ(instrument_requests("OPTION"), 2u);
  // Neither the secret, the passphrase nor the login frame reaches a log line.
  const auto text = logs.all_text();
  EXPECT_EQ(text.find(kSecret), std::string::npos);
  EXPECT_EQ(text.find(kPassphrase), std::string::npos);
  EXPECT_EQ(text.find("\"sign\""), std::string::npos);
  EXPECT_EQ(text.find("\"op\":\"login\""), std::string::npos);
  EXPECT_NE(text.find("\"event\":\"login\""), std::string::npos);  // the reply is shown
}

TEST_F(OkxPositionStream, ANetModePushOfAnOlderFieldSetIsDeliveredAsAOneWayPosition) {
  auto listener = build(ent::Exchange::OkxLinear);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx) << rx.error().display();
  // OKX's default one-way mode, as an older push sends it: the closable size blank, and none of
  // the fields the conversion does not read (the recorded row with them taken out).
  json::Value r = *json::parse(row("BTC-USDT-SWAP", "SWAP", "net", "-3"));
  // The row must still convert with these members absent, not merely blank: a reader that required
  // one of them would drop the position.
  std::erase_if(r.as_object(), [](const auto& m) {
    for (const char* gone : {"baseBorrowed", "baseInterest", "quoteBorrowed", "quoteInterest", "idxPx", "bizRefId",
                             "bizRefType", "spotInUseAmt", "spotInUseCcy", "clSpotInUseAmt", "maxSpotInUseAmt",
                             "uplRatioLastPx", "pendingCloseOrdLiabVal"})
      if (m.first == gone) return true;
    return false;
  });
  ASSERT_EQ(venue_->push(ws_, "positions", "SWAP", "[" + json::serialize(r) + "]"), 1u);
  const auto batch = next_item(*rx);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].symbol.to_string(), "BTC/USDT");
  // In net mode the direction comes from the sign of "pos": -3 contracts read as a one-way short,
  // and the quantity keeps its minus sign.
  EXPECT_EQ(batch[0].position_side, ent::PositionSide::OneWayShort);
  EXPECT_DOUBLE_EQ(batch[0].quantity, -0.03);
}

// A long/short-mode leg of BTC-USDT-SWAP of `pos` contracts (0: closed).
json::Value hedge_leg(json::Value r, const std::string& pos_side, double pos) {
  okx_test::stamp_now(r);
  r["instId"] = json::Value("BTC-USDT-SWAP");
  r["instType"] = json::Value("SWAP");
  r["posSide"] = json::Value(pos_side);
  r["pos"] = json::Value(json::number::plain(pos));
  // Unlike a net row, a leg states its closable size, here the whole leg.
  r["availPos"] = json::Value(json::number::plain(pos));
  return r;
}

// "Side:units" of each row of a batch (units of 0.01 BTC, one contract), in order.
std::vector<std::string> legs_of(const PositionBatch& batch) {
  std::vector<std::string> out;
  // Times 100 turns 0.03 BTC back into 3 contracts. The product of doubles can miss the whole
  // number slightly, so it is rounded before it becomes text.
  for (const auto& p : batch)
    out.push_back(std::string(json::enum_text(p.position_side)) + ":" +
                  json::number::plain(std::round(p.quantity * 100)));
  return out;
}

// The same event as Bybit's closed hedge leg (bybit/position_stream_test.cpp): OKX names the leg
// by "posSide", so the closed leg reads as its leg at 0 in the push and in the read, and the
// other leg stays open.
TEST_F(OkxPositionStream, AClosedHedgeLegIsNamedByItsLegInPushesAndReads) {
  // What the fake REST reports as open. The test rewrites it while the server may be answering
  // from it, so both sides take the mutex.
  struct Legs {
    std::mutex mu;
    std::vector<std::pair<std::string, double>> listed = {{"long", 3}, {"short", 2}};
  };
  // Shared ownership, because the handler below is stored in `rest_`, a fixture member that
  // outlives this function's locals.
  auto legs = std::make_shared<Legs>();
  rest_.serve("GET", "/api/v5/account/positions", [legs](const tk::RecordedRequest&) {
    auto v = *json::parse(okx_test::data_file("account_positions_linear_swap.json"));
    auto& list = (*v.find("data")).as_array();
    // A copy, not a reference: clear() on the next line destroys the element it is taken from.
    const json::Value recorded = list.front();
    list.clear();
    std::lock_guard lock(legs->mu);
    for (const auto& [side, pos] : legs->listed) list.push_back(hedge_leg(recorded, side, pos));
    return tk::Reply::json(json::serialize(v));
  });
  auto listener = build(ent::Exchange::OkxLinear);
  ASSERT_TRUE(listener);
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx) << rx.error().display();
  // No push has been sent yet, so this first batch comes from the REST read that goes with the
  // start of listening.
  EXPECT_EQ(legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:3", "HedgeShort:2"}));

  {
    // The REST state changes before the push goes out, so a later read agrees with what the push
    // said.
    std::lock_guard lock(legs->mu);
    legs->listed = {{"long", 3}, {"short", 0}};
  }
  const auto closed = hedge_leg(*json::parse(row("BTC-USDT-SWAP", "SWAP", "short", "2")), "short", 0);
  ASSERT_EQ(venue_->push(ws_, "positions", "SWAP", "[" + json::serialize(closed) + "]"), 1u);
  // The batch holds the pushed leg alone. The long leg is not mentioned, which must not be taken
  // as a change to it.
  EXPECT_EQ(legs_of(next_item(*rx)), std::vector<std::string>{"HedgeShort:0"});

  // Taken before the drop: if the client reconnected first, the count would already include the
  // new connection and the wait below would run out.
  const auto first = ws_.upgrades();
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(eventually([&] { return ws_.upgrades() > first; }));
  // The read after the reconnect brings the whole state again, including the closed leg, which the
  // REST still lists at 0.
  EXPECT_EQ(legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:3", "HedgeShort:0"}));

  // The short leg opens again, then closes while the stream is down, and the read leaves it out:
  // it closes as its leg, the long leg stays open.
  const auto reopened = hedge_leg(*json::parse(row("BTC-USDT-SWAP", "SWAP", "short", "2")), "short", 2);
  ASSERT_EQ(venue_->push(ws_, "positions", "SWAP", "[" + json::serialize(reopened) + "]"), 1u);
  EXPECT_EQ(legs_of(next_item(*rx)), std::vector<std::string>{"HedgeShort:2"});
  {
    std::lock_guard lock(legs->mu);
    // Now the short leg is absent instead of listed at 0, so its closing can only be inferred from
    // the read's silence.
    legs->listed = {{"long", 3}};
  }
  const auto second = ws_.upgrades();
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(eventually([&] { return ws_.upgrades() > second; }));
  // (Its push came moments before: the read's silence about it says nothing until the REST's lag
  // bound has passed since, and the read then closes it.)
  EXPECT_EQ(legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeLong:3"}));
  // The inferred close comes first, as the short leg at 0, followed by the rows that the read did
  // list.
  EXPECT_EQ(legs_of(next_item(*rx)), (std::vector<std::string>{"HedgeShort:0", "HedgeLong:3"}));
}

TEST_F(OkxPositionStream, AfterADropTheListenerLogsInAgainResubscribesAndKeepsDelivering) {
  auto settings = WsConnectionSettings::listener();
  // Shortened so that several pings fall within the wait below.
  settings.heartbeat->interval = 50ms;
  auto built = build_result(credentials(ent::Exchange::OkxLinear), settings);
  ASSERT_TRUE(built) << built.error().display();
  auto& listener = *built;
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  ASSERT_TRUE(eventually([&] { return venue_->pings() >= 2; }));  // "ping" answered with "pong"
  // The new connection is addressed by number from here on, first + 1, since the frames of the old
  // one stay recorded under `first`.
  const auto first = ws_.upgrades();
  ASSERT_TRUE(ws_.drop());
  ASSERT_TRUE(ws_.wait_for([&](const tk::FakeWsServer& s) { return s.upgrades() == first + 1; }));
  // An accepted upgrade is not enough: login and subscription follow it, and the push below would
  // reach no connection if it were sent earlier.
  ASSERT_TRUE(subscribed(first + 1, "positions:SWAP"));
  EXPECT_EQ(ops(first + 1), (std::vector<std::string>{"login", "subscribe:positions:SWAP"}));
  EXPECT_EQ(venue_->logins(), 2u);
  ASSERT_EQ(venue_->push(ws_, "positions", "SWAP", mixed()), 1u);
  // The receiver is the one from before the drop, so the caller does not have to listen again
  // after a reconnect.
  EXPECT_EQ(symbols_of(next_item(*rx)), (std::vector<std::string>{"BTC/USDT", "ETH/USDT"}));
}

// A one-way (net) stable-coin swap position ("BTC" -> BTC-USDT-SWAP) of `qty` contracts.
json::Value net_row(json::Value r, const std::string& base, double qty) {
  okx_test::stamp_now(r);
  r["instId"] = json::Value(base + "-USDT-SWAP");
  r["instType"] = json::Value("SWAP");
  r["posSide"] = json::Value("net");
  // A size that is no number: the row does not read.
  r["pos"] = json::Value(qty == resync_test::kUnconvertible ? "n/a" : json::number::plain(qty));
  r["availPos"] = json::Value("");
  return r;
}

TEST_F(OkxPositionStream, EachReadOfTheWholeStateTellsWhatChangedWhileTheStreamWasDown) {
  auto state = std::make_shared<resync_test::State>();
  // Turns a book of base coins and sizes into a full account reply, reusing the first recorded row
  // as the pattern. An empty book gives a reply without positions.
  const auto positions_body = [](const tk::RecordedRequest&, const resync_test::Book& book) {
    auto v = *json::parse(okx_test::data_file("account_positions_linear_swap.json"));
    auto& list = (*v.find("data")).as_array();
    const json::Value recorded = list.front();
    list.clear();
    for (const auto& [base, qty] : book) list.push_back(net_row(recorded, base, qty));
    return json::serialize(v);
  };
  // Registered before the listener is built, so its first read already gets the state of the
  // table.
  rest_.serve("GET", "/api/v5/account/positions", resync_test::read_answer(state, positions_body));
  auto built = build_result(credentials(ent::Exchange::OkxLinear), resync_test::settings(), resync_test::back_off());
  ASSERT_TRUE(built) << built.error().display();
  // Holds what is specific to OKX: how a book is pushed and how a new contract gets listed. The
  // table run at the end works through these members with plain base coin names.
  const resync_test::Venue venue{"BTC",
                                 "ETH",
                                 state.get(),
                                 [this](const resync_test::Book& book) {
                                   // The whole book goes out as one push, and the number of
                                   // connections reached is passed back.
                                   const auto recorded = *json::parse(row("BTC-USDT-SWAP", "SWAP", "net", "1"));
                                   json::Array rows;
                                   for (const auto& [base, qty] : book) rows.push_back(net_row(recorded, base, qty));
                                   return venue_->push(ws_, "positions", "SWAP",
                                                       json::serialize(json::Value(std::move(rows))));
                                 },
                                 &ws_,
                                 "NEWCOIN",
                                 [this] {
                                   // The swap list with one more contract, a copy of BTC's.
                                   auto swaps = *json::parse(okx_test::data_file("instruments_swap.json"));
                                   auto& list = swaps.find("data")->as_array();
                                   // The recorded list has to contain BTC-USDT-SWAP, since the
                                   // entry found is used directly. It is copied out because
                                   // push_back may move the elements of the list.
                                   json::Value fresh = *std::find_if(list.begin(), list.end(), [](const auto& i) {
                                     return i.find("instId")->as_string() == "BTC-USDT-SWAP";
                                   });
                                   // The id, underlying, family and value currency must change
                                   // together, or the new contract would partly pass for BTC's.
                                   // The contract value stays, so sizes convert as they do for
                                   // BTC.
                                   fresh["instId"] = json::Value("NEWCOIN-USDT-SWAP");
                                   fresh["uly"] = json::Value("NEWCOIN-USDT");
                                   fresh["instFamily"] = json::Value("NEWCOIN-USDT");
                                   fresh["ctValCcy"] = json::Value("NEWCOIN");
                                   list.push_back(std::move(fresh));
                                   // Replaces the handler for the whole path, so requests for
                                   // types other than SWAP need an answer here as well. The text
                                   // is serialised into the capture because `swaps` ends with this
                                   // call.
                                   rest_.serve("GET", "/api/v5/public/instruments",
                                               [listed = json::serialize(swaps)](const tk::RecordedRequest& r) {
                                                 if (tk::query_value(r, "instType") == "SWAP")
                                                   return tk::Reply::json(listed);
                                                 return tk::Reply::json(okx_test::data_file("instruments_spot.json"));
                                               });
                                 }};
  resync_test::run_table(venue, resync_test::listen_to(**built));
}

TEST_F(OkxPositionStream, ARefusedLoginOrSubscriptionFailsTheStartWithOkxsMessage) {
  struct Case {
    const char* what;
    // Puts the fake venue into the state the case needs; the cases with wrong credentials leave it
    // alone, since the venue's own check must refuse them.
    std::function<void()> venue;
    std::string secret;
    std::string passphrase;
    std::string error;
  };
  auto short_wait = WsConnectionSettings::listener();
  // Keeps the unanswered login short. The expected error quotes this time, so the two have to be
  // changed together.
  short_wait.subscription.timeout = 300ms;
  const std::vector<Case> cases = {
      {"refused", [&] { venue_->refuse_logins(true, "Login failed."); }, kSecret, kPassphrase,
       "Websocket client: Login failed: Login failed. (code 60009)"},
      {"wrong secret", [] {}, "another-secret", kPassphrase,
       "Websocket client: Login failed: Invalid sign (code 60007)"},
      {"wrong passphrase", [] {}, kSecret, "another", "Websocket client: Login failed: Wrong passphrase (code 60024)"},
      {"unanswered", [&] { venue_->stay_silent(true, false); }, kSecret, kPassphrase,
       "Websocket client: Login failed: no reply within 300ms"},
  };
  for (const auto& c : cases) {
    // The venue is shared by all cases, so each starts from a reset. Otherwise the refusal set up
    // by the first case would also answer the wrong secret, and its own message would never be
    // seen.
    venue_->refuse_logins(false);
    venue_->stay_silent(false, false);
    c.venue();
    auto r = build_result(credentials(ent::Exchange::OkxLinear, ent::Environment::Mainnet, c.secret, c.passphrase),
                          short_wait);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), WebsocketError::Kind::WebsocketClient) << c.what;
    EXPECT_EQ(r.error().display(), c.error) << c.what;
  }
  EXPECT_EQ(instrument_requests("SWAP"), 0u);  // nothing loaded after a failed login

  // The last case left the venue silent, and the listener below needs a login that works.
  venue_->refuse_logins(false);
  venue_->stay_silent(false, false);
  // Login and subscription fail at different steps: with good credentials the build succeeds, and
  // the refused channel shows only when listening starts.
  auto listener = build(ent::Exchange::OkxOption);
  ASSERT_TRUE(listener);
  venue_->refuse_channel("positions", "Wrong URL or channel:positions doesn't exist.");
  auto rx = run(listener->listen_unified_positions());
  ASSERT_FALSE(rx);
  EXPECT_EQ(rx.error().display(),
            "Websocket client: The venue refused topic 'positions': Wrong URL or channel:positions doesn't exist. "
            "(code 60018)");
  const auto& conn = dynamic_cast<positions::OptionClient&>(*listener).connection();
  // The failed start must leave nothing behind, neither a holder of the topic nor a subscription
  // that a reconnect would bring back.
  EXPECT_EQ(conn.holders({"positions", {}, {{"instType", "OPTION"}}}), 0u);
  EXPECT_TRUE(conn.client().subscriptions().empty());
}

TEST_F(OkxPositionStream, TwoListenersShareTheSubscriptionAndOneDroppedLeavesTheOtherReceiving) {
  auto listener = build(ent::Exchange::OkxInverse);
  ASSERT_TRUE(listener);
  auto a = run(listener->listen_unified_positions());
  auto b = run(listener->listen_unified_positions());
  ASSERT_TRUE(a && b);
  // The second listener joins the subscription of the first, so the venue sees a single frame.
  EXPECT_EQ(venue_->subscribe_frames("positions:SWAP"), 1u);
  ASSERT_EQ(venue_->push(ws_, "positions", "SWAP", mixed()), 1u);
  // Both receivers get the push, each cut down to the one coin-margined swap in it.
  EXPECT_EQ(symbols_of(next_item(*a)), (std::vector<std::string>{"BTC/USD"}));
  EXPECT_EQ(symbols_of(next_item(*b)), (std::vector<std::string>{"BTC/USD"}));

  a->close();  // the first goes: the channel stays for the second
  const auto& conn = dynamic_cast<positions::SwapClient&>(*listener).connection();
  // Has to name the same topic and arguments as the listener's own subscription, or holders()
  // would count a different one.
  const pl::SubscriptionMessage swap_positions{"positions", {}, {{"instType", "SWAP"}}};
  // Letting go takes effect some time after close(). Waiting for the count to reach 1 gives the
  // check for no unsubscription below its meaning: the first holder is really gone by then.
  ASSERT_TRUE(eventually([&] { return conn.holders(swap_positions) == 1; }));
  EXPECT_EQ(venue_->unsubscribe_frames("positions:SWAP"), 0u);
  ASSERT_EQ(venue_->push(ws_, "positions", "SWAP", mixed()), 1u);
  EXPECT_EQ(symbols_of(next_item(*b)), (std::vector<std::string>{"BTC/USD"}));

  b->close();  // the last goes: unsubscribed
  ASSERT_TRUE(eventually([&] { return venue_->unsubscribe_frames("positions:SWAP") == 1; }));
  // The venue can see the unsubscription before the client has finished its own bookkeeping, so
  // that state is polled as well.
  ASSERT_TRUE(eventually([&] { return conn.holders(swap_positions) == 0 && conn.client().subscriptions().empty(); }));
}

TEST_F(OkxPositionStream, AnUnconvertibleOrUnreadableRowIsSkippedWithAWarnAndAnUnknownOneRefreshesTheList) {
  tk::LogCapture logs;
  auto settings = WsConnectionSettings::listener();
  settings.instrument_refresh_interval = 1h;  // one refresh within the test
  settings.instrument_retry_for = 0ms;         // which gives up on a contract it does not bring
  auto built = build_result(credentials(ent::Exchange::OkxLinear), settings);
  ASSERT_TRUE(built) << built.error().display();
  auto& listener = *built;
  auto rx = run(listener->listen_unified_positions());
  ASSERT_TRUE(rx);
  // The fetch made when listening starts; the counts below build on it.
  ASSERT_EQ(instrument_requests("SWAP"), 1u);
  // One push with three kinds of row: a contract missing from the list, a row too short to be
  // read, and a good one last. The first two must not hold back the third.
  ASSERT_EQ(
      venue_->push(ws_, "positions", "SWAP",
                   rows({row("DOGE-USDT-SWAP", "SWAP", "net", "1"), R"({"instId":"ETH-USDT-SWAP","instType":"SWAP"})",
                         row("BTC-USDT-SWAP", "SWAP", "net", "-3")})),
      1u);
  EXPECT_EQ(symbols_of(next_item(*rx)), (std::vector<std::string>{"BTC/USDT"}));
  // The unknown instrument asked for the list once (a refresh apart from the conversion), which
  // does not bring it: given up, it is named in a WARN (its row told at INFO before).
  const std::string target = "qz_exchanges::okx::linear::ws::private::unified_position_listener";
  const std::vector<std::string> named = {
      "[okx-linear_contract-websocket-private]: The venue does not list DOGE-USDT-SWAP: its rows stay left out (a "
      "later row asks again)"};
  // Polled because the refresh runs beside the delivery. Comparing the whole list also shows that
  // this target gave no other warning.
  ASSERT_TRUE(eventually([&] { return logs.messages(target, Level::Warn) == named; })) << logs.all_text();
  // One fetch at the start and one for the unknown contract.
  EXPECT_EQ(instrument_requests("SWAP"), 2u);
  EXPECT_TRUE(logs.contains("[okx-linear_contract-websocket-private]: Waiting for the instrument list to bring "
                            "DOGE-USDT-SWAP, its rows left out meanwhile: Cannot find symbol info for DOGE-USDT-SWAP "
                            "in exchange okx_linear"))
      << logs.all_text();
  EXPECT_EQ(logs.messages("qz_core::utils::json", Level::Warn).size(), 1u);  // the unreadable row
  // Within the interval the list is not asked for again.
  ASSERT_EQ(venue_->push(ws_, "positions", "SWAP",
                         rows({row("DOGE-USDT-SWAP", "SWAP", "net", "1"), row("ETH-USDT-SWAP", "SWAP", "long", "2")})),
            1u);
  // The known contract is delivered although the unknown one stands before it in the same push.
  EXPECT_EQ(symbols_of(next_item(*rx)), (std::vector<std::string>{"ETH/USDT"}));
  EXPECT_EQ(instrument_requests("SWAP"), 2u);
  // DOGE-USDT-SWAP is named once: asked again, it waits for the next refresh without a WARN.
  EXPECT_EQ(logs.messages(target, Level::Warn), named);
}

TEST_F(OkxPositionStream, DemoHasItsOwnStreamAndTestnetNone) {
  // The fixture's script knows only the mainnet key, so one for the demo key replaces it before
  // the listener is built. `venue_` still points to the old script and is not used in this test.
  ws_.script(std::make_shared<tk::OkxPrivateScript>("demo-" + kKey, kSecret, kPassphrase));
  auto demo = build(ent::Exchange::OkxLinear, ent::Environment::Demo);
  ASSERT_TRUE(demo);
  EXPECT_EQ(demo->base_url(), "wss://wspap.okx.com:8443/ws/v5/private?brokerId=9999");
  // (The client's handshake may complete before the server has counted the connection.)
  ASSERT_TRUE(ws_.wait_for([](const tk::FakeWsServer& s) { return s.upgrades() >= 1; }));
  // Read on the server's side, which shows that the query part of the address is really sent and
  // not just reported by the client.
  EXPECT_EQ(ws_.targets().back(), "/ws/v5/private?brokerId=9999");
  // The demo listener goes before the count is taken, so the comparison at the end concerns the
  // Testnet attempts alone.
  demo.reset();

  const auto upgrades = ws_.upgrades();
  for (auto kind : {ent::Exchange::OkxLinear, ent::Exchange::OkxInverse, ent::Exchange::OkxOption}) {
    auto r = build_result(credentials(kind, ent::Environment::Testnet));
    ASSERT_FALSE(r) << ent::exchange_name(kind);
    EXPECT_EQ(r.error().kind(), WebsocketError::Kind::InitialBaseUrl);
    EXPECT_EQ(r.error().display(), "Failed to construct base url: not implemented: Testnet is not supported on OKX");
  }
  // Testnet is refused while the address is being formed, so none of the three attempts opened a
  // connection.
  EXPECT_EQ(ws_.upgrades(), upgrades);
}

}  // namespace
