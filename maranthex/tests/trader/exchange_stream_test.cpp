// The exchange trader's order-update stream against the loopback Bybit private-stream fake
// (TLS, MARANTHEX_ENDPOINTS, SSL_CERT_FILE): pushed orders of a linear and an inverse symbol
// reach a subscriber as unified updates and become trades; a second subscription reuses the
// running streams, one that overlaps the opening waits for it, and one cancelled under way gives
// its opening up; unsupported, demo and refused credentials fail the subscription; a
// released trader closes its connections; a reconnection delivers the orders the venue lists
// (the Bybit REST fake) once; a pushed order whose symbol the list lacks is looked up again, its
// symbol's later pushes waiting behind it, and skipped with a WARN only once its retries end; a
// list read that does not answer stalls no other symbol, and a push waits its bound at most; a
// finished order is kept among the finished as long as any other, its final state yielding to no
// later one.
#include "maranthex/src/trader/exchange_trader.hpp"
#include "maranthex/tests/trader/helpers.hpp"
#include "qz-core/testkit/fake_bybit_private.hpp"
#include "qz-core/testkit/fake_rest_client.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"

#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace trader_test {
namespace trader_exchange_stream_test {

namespace et = maranthex::trader::exchange_trader;
using et::ExchangeTrader;
using qz_core::testkit::FakeBybitPrivate;
using qz_core::testkit::FakeOrder;
using qz_core::testkit::FakeRestClients;
using qz_core::testkit::FakeWsServer;
using qz_core::testkit::LogCapture;
using qz_core::testkit::WsFrame;
using entities::Environment;
using entities::ExchangeCredentials;
using namespace std::chrono_literals;

const CurrencyPair kBtcUsd("BTC", "USD");

ExchangeCredentials cred(Exchange kind, Environment env = Environment::Mainnet) {
  return ExchangeCredentials::from_exchange_public(kind, env, std::string("test-key"), std::string("test-secret"));
}

struct Venue {
  FakeWsServer main{FakeWsServer::Options{.tls = true}};
  FakeWsServer test{FakeWsServer::Options{.tls = true}};
  std::shared_ptr<FakeBybitPrivate> bybit = std::make_shared<FakeBybitPrivate>();
  std::shared_ptr<FakeBybitPrivate> bybit_test = std::make_shared<FakeBybitPrivate>();
  FakeRestClients rest;
  std::unique_ptr<qz_core::testkit::TrustTestCa> trust;
  // A pushed order's symbol the list lacks: looked up twice more, 20 ms apart.
  et::LookupRetry lookup{20ms, 2};

  Venue() {
    main.script(bybit);
    main.start();
    test.script(bybit_test);
    test.start();
    trust = std::make_unique<qz_core::testkit::TrustTestCa>(std::map<std::string, std::string>{
        {"stream.bybit.com", main.base_url()}, {"stream-testnet.bybit.com", test.base_url()}});
    rest.state(Exchange::BybitLinear)->set_symbol_info({{"BTCUSDT", info(btc(), 3, 1)}});
    rest.state(Exchange::BybitInverse)->set_symbol_info({{"BTCUSD", info(kBtcUsd, 0, 1)}});
  }

  std::unique_ptr<ExchangeTrader> trader(std::vector<ExchangeCredentials> creds,
                                         std::vector<std::string> topics = {"bybit_linear-1m-BTC/USDT",
                                                                            "bybit_inverse-1m-BTC/USD"},
                                         std::chrono::milliseconds reply_timeout = 2s) {
    et::ExchangeTraderOptions options;
    options.rest_clients = rest.factory();
    options.stream.reconnect.first_wait = 50ms;
    options.stream.reply_timeout = reply_timeout;
    options.order_lookup = lookup;
    auto t = run(ExchangeTrader::create(std::move(creds), et::ExchangeTraderParams{std::move(topics), {}, 0},
                                        std::nullopt, std::move(options)));
    if (!t) ADD_FAILURE() << t.error().display();
    return t ? std::move(*t) : nullptr;
  }
};

// A shutdown receiver whose sender is gone: the order-update subscription does not watch it.
ShutdownReceiver no_shutdown() { return broadcast::channel<Shutdown>(1).second; }

UnifiedOrderUpdate next_update(Subscription<UnifiedOrderUpdate>& rx) {
  auto u = run(rx.recv());
  if (!u) throw std::runtime_error("order updates ended: " + u.error().text());
  return std::move(*u);
}

template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ExchangeTraderStream, PushedOrdersOfLinearAndInverseSymbolsBecomeUpdatesAndTrades) {
  HEDGE_MODE = false;
  Venue v;
  LogCapture logs;
  auto t = v.trader({cred(Exchange::BybitLinear), cred(Exchange::BybitInverse)});
  ASSERT_TRUE(t);
  auto updates = run(t->subscribe_order_update(no_shutdown()));
  ASSERT_TRUE(updates) << updates.error().display();
  auto [stop_tx, stop_rx] = broadcast::channel<Shutdown>(1);
  auto trades = run(t->subscribe_trades(std::move(stop_rx)));
  ASSERT_TRUE(trades);
  EXPECT_EQ(v.main.upgrades(), 2u);
  EXPECT_EQ(v.bybit->subscriptions(),
            (std::vector<std::vector<std::string>>{{"order.linear"}, {"order.inverse"}}));
  EXPECT_EQ(v.bybit->good_logins(), 2u);
  EXPECT_TRUE(v.bybit->problems().empty());
  EXPECT_EQ(logs.starting_with("Subscribed to "),
            (std::vector<std::string>{"Subscribed to bybit_linear(mainnet)'s private order updates",
                                      "Subscribed to bybit_inverse(mainnet)'s private order updates"}));

  FakeOrder linear;
  linear.order_status = "Filled";
  linear.qty = "0.010";
  linear.cum_exec_qty = "0.010";
  linear.avg_price = "30000.5";
  FakeOrder unknown = linear;
  unknown.symbol = "DOGEUSDT";
  v.main.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {unknown.json(), linear.json()})), 1);
  auto u = next_update(*updates);
  EXPECT_EQ(u.symbol, btc());
  EXPECT_EQ(u.exchange, Exchange::BybitLinear);
  EXPECT_EQ(u.status, OrderStatus::Filled);
  EXPECT_EQ(u.price, 30000.5);
  EXPECT_EQ(u.filled_size, 0.01);
  EXPECT_EQ(u.client_order_id, "link-1");
  // Skipped once its lookups, tried again, still find no such instrument.
  EXPECT_TRUE(eventually([&] {
    return logs.contains("Skipped pushed order: Order order-1 (linear DOGEUSDT) cannot be converted: no instrument "
                         "DOGEUSDT on bybit_linear");
  })) << logs.all_text();

  FakeOrder inverse;
  inverse.category = "inverse";
  inverse.symbol = "BTCUSD";
  inverse.order_id = "order-2";
  inverse.side = "Sell";
  inverse.order_type = "Market";
  inverse.order_status = "PartiallyFilledCanceled";
  inverse.qty = "100";
  inverse.cum_exec_qty = "40";
  inverse.avg_price = "42000";
  v.main.send(WsFrame::text(FakeBybitPrivate::order_push("order.inverse", {inverse.json()})), 2);
  auto w = next_update(*updates);
  EXPECT_EQ(w.symbol, kBtcUsd);
  EXPECT_EQ(w.exchange, Exchange::BybitInverse);
  EXPECT_EQ(w.status, OrderStatus::PartiallyFilledCancelled);
  EXPECT_EQ(w.remain_size, 60.0);

  // Each update applied by the trader becomes a trade of its kind.
  ASSERT_TRUE(run(t->handle_order_update(u)));
  auto first = run(trades->recv());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->quantity, 0.01);
  EXPECT_EQ(first->side, OrderSide::Buy);
  EXPECT_EQ(t->state(Exchange::BybitLinear).trades.at(btc()).size(), 1u);
  w.status = OrderStatus::Filled;  // a fill of the rest records its quantity
  w.filled_size = 40;
  ASSERT_TRUE(run(t->handle_order_update(w)));
  auto second = run(trades->recv());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->quantity, 40.0);
  EXPECT_EQ(second->side, OrderSide::Sell);
  EXPECT_EQ(t->state(Exchange::BybitInverse).trades.at(kBtcUsd).size(), 1u);

  // Executions, operation answers and a fill pushed again produce no update.
  FakeOrder later = linear;
  later.order_id = "order-3";
  v.main.send(WsFrame::text(FakeBybitPrivate::order_push("execution", {FakeBybitPrivate::execution_record()})), 1);
  v.main.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {linear.json()})), 1);
  v.main.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {later.json()})), 1);
  EXPECT_EQ(next_update(*updates).exchange_order_id, "order-3");
  EXPECT_EQ(updates->try_recv().error().kind, broadcast::RecvErrorKind::Empty);
}

// A push naming a symbol the list lacks is no blind spot: the symbol is looked up again while its
// push waits (the pushes of other symbols flow meanwhile, the later pushes of its symbol wait
// behind it, in order), and once listed they all come; one whose lookups all find nothing is
// skipped with a WARN, and the next push of that symbol looks it up again.
TEST(ExchangeTraderStream, APushedSymbolTheListLacksIsLookedUpAgainAndNeverForgotten) {
  Venue v;
  v.lookup = {30ms, 30};  // about a second of lookups
  LogCapture logs;
  auto t = v.trader({cred(Exchange::BybitLinear)}, {"bybit_linear-1m-BTC/USDT"});
  ASSERT_TRUE(t);
  auto updates = run(t->subscribe_order_update(no_shutdown()));
  ASSERT_TRUE(updates) << updates.error().display();
  const auto listed = [&v](std::vector<std::string> names) {
    entities::market::SymbolInfoMap infos{{"BTCUSDT", info(btc(), 3, 1)}};
    for (const auto& name : names) infos.emplace(name, info(CurrencyPair(name.substr(0, 3), "USDT"), 3, 1));
    v.rest.state(Exchange::BybitLinear)->set_symbol_info(std::move(infos));
  };
  const auto order = [](std::string symbol, std::string id, std::string status) {
    FakeOrder o;
    o.symbol = std::move(symbol);
    o.order_id = std::move(id);
    o.order_status = std::move(status);
    return o.json();
  };

  // Listed while its pushes wait: the other symbol's push comes first, then both of NEW, in order.
  ASSERT_TRUE(v.main.send(WsFrame::text(FakeBybitPrivate::order_push(
                              "order.linear", {order("NEWUSDT", "new-1", "New"), order("NEWUSDT", "new-1", "Filled"),
                                               order("BTCUSDT", "btc-1", "New")})),
                          1));
  EXPECT_EQ(next_update(*updates).exchange_order_id, "btc-1");
  listed({"NEWUSDT"});
  auto first = next_update(*updates);
  auto second = next_update(*updates);
  EXPECT_EQ(std::make_pair(first.exchange_order_id, first.status), std::make_pair(std::string("new-1"),
                                                                                   OrderStatus::Created));
  EXPECT_EQ(std::make_pair(second.exchange_order_id, second.status), std::make_pair(std::string("new-1"),
                                                                                    OrderStatus::Filled));
  EXPECT_EQ(first.symbol, CurrencyPair("NEW", "USDT"));

  // Never listed within its lookups: skipped with a WARN; listed later, its next push comes.
  ASSERT_TRUE(v.main.send(
      WsFrame::text(FakeBybitPrivate::order_push("order.linear", {order("LATUSDT", "late-1", "New")})), 1));
  ASSERT_TRUE(eventually([&] { return logs.contains("Skipped pushed order: Order late-1 (linear LATUSDT)"); }))
      << logs.all_text();
  listed({"NEWUSDT", "LATUSDT"});
  ASSERT_TRUE(v.main.send(
      WsFrame::text(FakeBybitPrivate::order_push("order.linear", {order("LATUSDT", "late-1", "Cancelled")})), 1));
  auto late = next_update(*updates);
  EXPECT_EQ(std::make_pair(late.exchange_order_id, late.status), std::make_pair(std::string("late-1"),
                                                                                 OrderStatus::Cancelled));
  EXPECT_EQ(late.symbol, CurrencyPair("LAT", "USDT"));
  EXPECT_EQ(updates->try_recv().error().kind, broadcast::RecvErrorKind::Empty);
}

// A list read that does not answer: the symbols the kept list holds flow meanwhile, and the push
// waiting for it is skipped once it has waited its bound (three lookups 20 ms apart: 60 ms),
// while the read still has not answered; once the list answers, the symbol's next push comes.
TEST(ExchangeTraderStream, AListReadThatDoesNotAnswerStallsNoOtherSymbolAndAPushWaitsItsBoundAtMost) {
  Venue v;
  LogCapture logs;
  auto t = v.trader({cred(Exchange::BybitLinear)}, {"bybit_linear-1m-BTC/USDT"});
  ASSERT_TRUE(t);
  auto updates = run(t->subscribe_order_update(no_shutdown()));
  ASSERT_TRUE(updates) << updates.error().display();
  const auto push = [&v](std::string symbol, std::string id, std::string status) {
    FakeOrder o;
    o.symbol = std::move(symbol);
    o.order_id = std::move(id);
    o.order_status = std::move(status);
    return v.main.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {o.json()})), 1);
  };
  ASSERT_TRUE(push("BTCUSDT", "btc-1", "New"));
  EXPECT_EQ(next_update(*updates).exchange_order_id, "btc-1");  // the stream holds the kind's list

  auto rest = v.rest.state(Exchange::BybitLinear);
  rest->hold_symbol_info();
  ASSERT_TRUE(push("NEWUSDT", "new-1", "New"));
  ASSERT_TRUE(eventually([&] { return rest->held_symbol_info() == 1; }));  // its lookup waits for the list
  ASSERT_TRUE(push("BTCUSDT", "btc-2", "New"));
  EXPECT_EQ(next_update(*updates).exchange_order_id, "btc-2");
  ASSERT_TRUE(eventually([&] {
    return logs.contains("Skipped pushed order new-1: bybit_linear's instrument list did not answer for NEWUSDT "
                         "within 60 ms");
  })) << logs.all_text();
  EXPECT_EQ(rest->held_symbol_info(), 1u);  // the read still has not answered

  rest->set_symbol_info({{"BTCUSDT", info(btc(), 3, 1)}, {"NEWUSDT", info(CurrencyPair("NEW", "USDT"), 3, 1)}});
  rest->release_symbol_info();
  ASSERT_TRUE(push("NEWUSDT", "new-1", "Filled"));
  auto filled = next_update(*updates);
  EXPECT_EQ(std::make_pair(filled.exchange_order_id, filled.status),
            std::make_pair(std::string("new-1"), OrderStatus::Filled));
  EXPECT_EQ(updates->try_recv().error().kind, broadcast::RecvErrorKind::Empty);
}

// The last 4,096 orders delivered final are kept, a push of one's final state again not delivered:
// an order followed again after a final state (its id reused) and final again is kept as long as
// any other, whatever came of it before.
TEST(ExchangeTraderStream, AFinishedOrderIsKeptAmongTheFinishedAsLongAsAnyOther) {
  Venue v;
  auto t = v.trader({cred(Exchange::BybitLinear)}, {"bybit_linear-1m-BTC/USDT"});
  ASSERT_TRUE(t);
  auto updates = run(t->subscribe_order_update(no_shutdown()));
  ASSERT_TRUE(updates) << updates.error().display();
  const auto record = [](std::string id, std::string status, std::string updated) {
    FakeOrder o;
    o.order_id = std::move(id);
    o.order_status = std::move(status);
    o.updated_time = std::move(updated);
    if (o.order_status == "Filled") o.cum_exec_qty = o.qty;
    return o.json();
  };
  const auto push = [&v](std::vector<std::string> records) {
    ASSERT_TRUE(v.main.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", records))));
  };
  const std::string fill = record("A", "Filled", "1700000001000");
  push({record("A", "New", "1700000000500"), fill});
  // 4,095 others end: A's last state is among the last 4,096 kept.
  constexpr int kOthers = 4095;
  for (int first = 0; first < kOthers; first += 256) {
    std::vector<std::string> batch;
    for (int i = first; i < std::min(kOthers, first + 256); ++i)
      batch.push_back(record("other-" + std::to_string(i), "Cancelled", "1700000004000"));
    push(std::move(batch));
  }
  // Its fill again, and a resting state the venue stamps later: neither comes (a final state
  // yields to no state not final, whatever the stamps).
  push({fill, record("A", "New", "1700000006000"), record("marker", "New", "1700000005000")});
  std::vector<OrderStatus> of_a;
  for (;;) {
    auto u = next_update(*updates);
    if (u.exchange_order_id == "marker") break;
    if (u.exchange_order_id == "A") of_a.push_back(u.status);
  }
  EXPECT_EQ(of_a, (std::vector<OrderStatus>{OrderStatus::Created, OrderStatus::Filled}));
}

TEST(ExchangeTraderStream, ASecondSubscriptionReusesTheRunningStreams) {
  Venue v;
  auto t = v.trader({cred(Exchange::BybitLinear)}, {"bybit_linear-1m-BTC/USDT"});
  ASSERT_TRUE(t);
  auto first = run(t->subscribe_order_update(no_shutdown()));
  auto second = run(t->subscribe_order_update(no_shutdown()));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(v.main.upgrades(), 1u);
  EXPECT_EQ(v.bybit->logins(), 1u);
  v.main.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {FakeOrder{}.json()})));
  EXPECT_EQ(next_update(*first).exchange_order_id, "order-1");
  EXPECT_EQ(next_update(*second).exchange_order_id, "order-1");
  // One push, one update each: nothing doubled.
  FakeOrder next;
  next.order_id = "order-2";
  v.main.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {next.json()})));
  EXPECT_EQ(next_update(*first).exchange_order_id, "order-2");
  EXPECT_EQ(first->try_recv().error().kind, broadcast::RecvErrorKind::Empty);
}

// Subscriptions that overlap share the opening of the account's stream: the second waits for the
// first's (one connection, never a second stream whose updates would all come twice), and that
// opening's failure is its failure too; the next subscription opens the stream anew.
TEST(ExchangeTraderStream, OverlappingSubscriptionsShareTheStreamsOpening) {
  Venue v;
  v.bybit->silence_connections(1);  // the first opening waits for its login's answer until its time-out
  auto t = v.trader({cred(Exchange::BybitLinear)}, {"bybit_linear-1m-BTC/USDT"}, 1s);
  ASSERT_TRUE(t);
  auto spawned = [&t] {
    return asio::co_spawn(qz_core::utils::runtime::executor(), t->subscribe_order_update(no_shutdown()),
                          asio::use_future);
  };
  auto first = spawned();
  ASSERT_TRUE(v.main.wait_for([](const FakeWsServer& srv) { return srv.upgrades() == 1; }));  // under way
  auto second = spawned();
  auto a = first.get();
  auto b = second.get();
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), a.error().display());
  EXPECT_EQ(v.main.upgrades(), 1u);
  auto third = run(t->subscribe_order_update(no_shutdown()));
  ASSERT_TRUE(third);
  EXPECT_EQ(v.main.upgrades(), 2u);
  v.main.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {FakeOrder{}.json()})));
  EXPECT_EQ(next_update(*third).exchange_order_id, "order-1");
}

// A subscription cancelled while the opening it started is under way gives that opening up (its
// connection closes): a subscription waiting on it, or made next, opens the stream anew rather
// than wait for the given-up opening and take its failure.
TEST(ExchangeTraderStream, ASubscriptionCancelledUnderWayGivesItsOpeningUp) {
  Venue v;
  v.bybit->silence_connections(1);  // the first opening waits for its login's answer
  // Far beyond the test: a subscription that waited for the given-up opening would fail only then.
  auto t = v.trader({cred(Exchange::BybitLinear)}, {"bybit_linear-1m-BTC/USDT"}, 60s);
  ASSERT_TRUE(t);
  auto strand = asio::make_strand(qz_core::utils::runtime::executor());
  asio::cancellation_signal cancel;
  auto first = asio::co_spawn(strand, t->subscribe_order_update(no_shutdown()),
                              asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  ASSERT_TRUE(eventually([&] { return v.bybit->logins() == 1; }));  // under way: its login unanswered
  auto second = asio::co_spawn(qz_core::utils::runtime::executor(), t->subscribe_order_update(no_shutdown()),
                               asio::use_future);
  asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  auto a = first.get();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().display(), "the subscription was cancelled");
  auto b = second.get();
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(v.main.upgrades(), 2u);
  EXPECT_TRUE(v.main.wait_for([](const FakeWsServer& srv) { return srv.open_connections() == 1; }));
  v.main.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {FakeOrder{}.json()})));
  EXPECT_EQ(next_update(*b).exchange_order_id, "order-1");
}

TEST(ExchangeTraderStream, SubscriptionFailures) {
  struct Case {
    std::string name;
    ExchangeCredentials credential;
    std::function<void(Venue&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no order stream for the kind", cred(Exchange::BinanceLinear), [](Venue&) {},
       "binance_linear is not supported at the moment"},
      {"demo", cred(Exchange::BybitLinear, Environment::Demo), [](Venue&) {},
       "bybit_linear demo credentials cannot follow orders: Bybit's private order stream has no demo host"},
      {"login refused", cred(Exchange::BybitLinear), [](Venue& v) { v.bybit->refuse_logins(1); },
       "The exchange refused the login: Invalid apikey"},
      {"upgrade refused", cred(Exchange::BybitLinear), [](Venue& v) { v.main.reject_upgrades(1, 401, "nope"); },
       "Connection rejected: nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Venue v;
    v.rest.state(Exchange::BinanceLinear)->set_symbol_info({{"BTCUSDT", info(btc(), 3, 1)}});
    c.arrange(v);
    auto t = v.trader({c.credential}, {});
    ASSERT_TRUE(t);
    auto r = run(t->subscribe_order_update(no_shutdown()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_TRUE(v.main.wait_for([](const FakeWsServer& srv) { return srv.open_connections() == 0; }));
    if (c.name.starts_with("no order") || c.name == "demo") {
      EXPECT_EQ(v.main.connections_accepted(), 0u);
    }
  }
}

TEST(ExchangeTraderStream, TestnetCredentialsUseTheTestNetwork) {
  Venue v;
  LogCapture logs;
  auto t = v.trader({cred(Exchange::BybitLinear, Environment::Testnet)}, {"bybit_linear-1m-BTC/USDT"});
  ASSERT_TRUE(t);
  ASSERT_TRUE(run(t->subscribe_order_update(no_shutdown())));
  EXPECT_EQ(v.test.upgrades(), 1u);
  EXPECT_EQ(v.main.upgrades(), 0u);
  EXPECT_TRUE(logs.contains("Subscribed to bybit_linear(testnet)'s private order updates"));
}

TEST(ExchangeTraderStream, AReleasedTraderLeavesNothingRunning) {
  Venue v;
  auto t = v.trader({cred(Exchange::BybitLinear), cred(Exchange::BybitInverse)});
  ASSERT_TRUE(t);
  auto updates = run(t->subscribe_order_update(no_shutdown()));
  ASSERT_TRUE(updates);
  EXPECT_EQ(v.main.open_connections(), 2u);
  t.reset();
  EXPECT_TRUE(v.main.wait_for([](const FakeWsServer& srv) { return srv.open_connections() == 0; }));
  auto end = run(updates->recv());
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, broadcast::RecvErrorKind::Closed);
  // No reconnection follows.
  EXPECT_EQ(v.main.upgrades(), 2u);
}

// After a reconnection the trader reads the venue's open orders of the symbols it follows (the
// recorded listing, nulls and all): orders no push told of are delivered, each once; a second
// reconnection with nothing changed delivers nothing.
TEST(ExchangeTraderStream, AReconnectionDeliversTheListedOrdersOnce) {
  LogCapture logs;
  bybit_test::FakeBybit rest("test-key", "test-secret");
  rest.serve_file("GET", "/v5/order/realtime", "recorded/http_get_orders_realtime.json");
  Venue v;
  qz_core::testkit::TrustTestCa hosts({{"api.bybit.com", rest.server().base_url()},
                                       {"stream.bybit.com", v.main.base_url()}});
  v.rest.state(Exchange::BybitLinear)->set_symbol_info({{"ETHUSDT", info(CurrencyPair("ETH", "USDT"), 2, 2)}});
  auto t = v.trader({cred(Exchange::BybitLinear)}, {"bybit_linear-1m-ETH/USDT"});
  ASSERT_TRUE(t);
  auto updates = run(t->subscribe_order_update(no_shutdown()));
  ASSERT_TRUE(updates) << updates.error().display();

  ASSERT_TRUE(v.main.drop());
  auto first = next_update(*updates);
  auto second = next_update(*updates);
  EXPECT_EQ(first.exchange_order_id, "open-order-1");
  EXPECT_EQ(second.exchange_order_id, "open-order-2");
  EXPECT_EQ(first.status, OrderStatus::Created);
  EXPECT_EQ(first.symbol, CurrencyPair("ETH", "USDT"));
  auto asked = rest.requests("GET", "/v5/order/realtime");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(qz_core::testkit::query_value(asked[0], "symbol"), "ETHUSDT");
  EXPECT_EQ(qz_core::testkit::query_value(asked[0], "category"), "linear");
  EXPECT_EQ(rest.bad_signatures(), 0);

  ASSERT_TRUE(v.main.wait_for(
      [](const FakeWsServer& srv) { return srv.upgrades() == 2 && srv.open_connections() == 1; }));
  ASSERT_TRUE(v.main.drop());
  ASSERT_TRUE(v.main.wait_for([&v](const FakeWsServer& srv) {
    return srv.upgrades() == 3 && v.bybit->subscriptions().size() == 3;
  }));
  // Once the second resync's read is answered, the next update is one pushed after it.
  ASSERT_TRUE(eventually([&] { return logs.starting_with("Resynced bybit_linear's orders").size() == 2; }));
  FakeOrder marker;
  marker.order_id = "order-after";
  marker.symbol = "ETHUSDT";
  ASSERT_TRUE(v.main.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {marker.json()})), 3));
  EXPECT_EQ(next_update(*updates).exchange_order_id, "order-after");
  EXPECT_EQ(rest.requests("GET", "/v5/order/realtime").size(), 2u);
}

// One path through the real connector: the trader builds its Bybit linear client with the
// unified client factory against the loopback Bybit REST fake, places an order there (signed,
// with the broker code as its Referer) and follows it on the private stream.
TEST(ExchangeTraderStream, EndToEndThroughTheVenueConnector) {
  bybit_test::FakeBybit rest("test-key", "test-secret");
  rest.serve_pages("/v5/market/instruments-info", {{"", "instruments_linear_page1.json"},
                                                   {"instruments-page-2", "instruments_linear_page2.json"}});
  rest.serve_file("POST", "/v5/order/create", "order_create.json");
  Venue v;
  qz_core::testkit::TrustTestCa hosts({{"api.bybit.com", rest.server().base_url()},
                                       {"stream.bybit.com", v.main.base_url()}});
  qz_core::testkit::ScopedEnv broker(et::kBrokerCodeVar, "broker-7");

  et::ExchangeTraderOptions options;
  options.stream.reconnect.first_wait = 50ms;
  auto built = run(ExchangeTrader::create({cred(Exchange::BybitLinear)},
                                          et::ExchangeTraderParams{{"bybit_linear-1m-BTC/USDT"}, {}, 0}, std::nullopt,
                                          std::move(options)));
  ASSERT_TRUE(built) << built.error().display();
  auto& t = *built;
  auto updates = run(t->subscribe_order_update(no_shutdown()));
  ASSERT_TRUE(updates) << updates.error().display();

  OrderRequest order;
  order.currency_pair = btc();
  order.side = OrderSide::Sell;
  order.order_type = OrderType::limit();
  order.quantity = 0.0123456;
  order.price = 30000.12345;
  order.client_order_id = ClientOrderId("spot-test-postonly");
  auto placed = run(t->place_order(Exchange::BybitLinear, order));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange_order_id.value, "1321003749386327552");
  auto create = rest.requests("POST", "/v5/order/create");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].header("referer"), "broker-7");
  EXPECT_NE(create[0].body.find(R"("qty":"0.012")"), std::string::npos) << create[0].body;
  EXPECT_EQ(rest.bad_signatures(), 0);

  FakeOrder pushed;
  pushed.order_id = "1321003749386327552";
  pushed.order_link_id = "spot-test-postonly";
  pushed.side = "Sell";
  pushed.qty = "0.012";
  v.main.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {pushed.json()})));
  auto u = next_update(*updates);
  EXPECT_EQ(u.exchange_order_id, "1321003749386327552");
  EXPECT_EQ(u.client_order_id, "spot-test-postonly");
  EXPECT_EQ(u.symbol, btc());
  EXPECT_EQ(u.status, OrderStatus::Created);
}

}  // namespace trader_exchange_stream_test
}  // namespace trader_test
