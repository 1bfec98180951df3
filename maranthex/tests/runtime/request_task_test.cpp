// The strategy-request task driven through the run's queue: with the simulated trader for the
// back-test path, with a small fake trader where timing, failures or the live path show better.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "maranthex/src/runtime/request.hpp"
#include "maranthex/src/runtime/request_task.hpp"
#include "maranthex/tests/runtime/request_test_wait.hpp"
#include "maranthex/src/strategy/backtest_strategy.hpp"
#include "maranthex/src/strategy/live_strategy.hpp"
#include "maranthex/src/trader/local_trader.hpp"
#include "maranthex/tests/strategy/fake_trader.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/testkit/log_capture.hpp"

namespace maranthex::runtime::request_task {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace request;
using strategy::testing::FakeTrader;
using strategy::testing::trade;
using trader::local_trader::LocalTrader;
using qz_core::utils::Expected;
using Q = StrategyRequest;
using R = StrategyResponse;
using Level = qz_core::utils::log::Level;
namespace entities = qz_core::domain::exchanges::entities;

const CurrencyPair kBtc{"BTC", "USDT"};
constexpr Exchange kEx = Exchange::BybitLinear;

using runtime::testing::wait;

// Polls `done` until it holds (a hang guard, not a timing assertion).
template <class F>
bool eventually(F done) {
  // The sleeps alone add up to about three seconds before it gives up. `done` is called once more
  // after the loop, also when it has just held, so a predicate has to stay true once it is true
  // and must not change anything.
  for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

// Sets the process-wide hedge flag for one scope. `saved` is read by its member initializer before
// the constructor body overwrites the flag. The tests declare the guard ahead of their `TaskRun`,
// so it is destroyed after it: the old mode comes back only once the task has stopped or the wait
// for it has given up.
struct HedgeGuard {
  bool saved = trader::HEDGE_MODE.load();
  explicit HedgeGuard(bool on) { trader::HEDGE_MODE = on; }
  ~HedgeGuard() { trader::HEDGE_MODE = saved; }
};

// A run's request side: the request function and a running task over `s`.
struct TaskRun {
  SendStrategyRequest send;
  // Counts the calls of the shutdown callback. It is shared with the callback, so the counter
  // stays valid on the task's side and for a test that copies the pointer and reads it after the
  // `TaskRun` is gone.
  std::shared_ptr<std::atomic<int>> shutdowns = std::make_shared<std::atomic<int>>(0);

  // `timeout` is how long one call waits for its answer. The default of 10 s is far longer than
  // the delays the fake trader is given; a test about timeouts passes a short one.
  explicit TaskRun(std::unique_ptr<strategy::StatefulStrategy> s, std::chrono::steady_clock::duration timeout = 10s) {
    auto ex = qz_core::utils::runtime::executor();
    auto ch = RuntimeChannels::create(ex, kRequestQueueCapacity, timeout);
    // The local `ch` ends with the constructor and takes its own handle with it. A further copy
    // kept here would outlive `send.reset()` in the destructor, and the task would not see its
    // queue end.
    send = ch.send_strategy_request;
    spawn_strategy_request_task(ex, std::move(ch.strategy_req_rx), std::move(s), [n = shutdowns] { ++*n; });
  }
  // Ends with the task: dropping the last handle stops it, and the next test starts clean.
  ~TaskRun() {
    // The handle is dropped first, because the wait below is for what that causes. After an
    // explicit Shutdown the count is already 1 and the wait ends at once. Requests still held in
    // other copies of `send` would keep the task alive, so coroutines given a copy have to finish
    // first.
    send.reset();
    if (!eventually([&] { return shutdowns->load() > 0; })) ADD_FAILURE() << "the task did not stop";
  }
  // A copy would hold a second handle, and the reset in one destructor would then no longer be the
  // last.
  TaskRun(const TaskRun&) = delete;
  TaskRun& operator=(const TaskRun&) = delete;

  // Returns without waiting, so a test can have several requests under way and look at the queue
  // in between. `call` is the same followed by a blocking wait on the test's thread.
  std::future<Expected<R>> start(StrategyRequest r) const {
    return asio::co_spawn(qz_core::utils::runtime::executor(), (*send)(std::move(r)), asio::use_future);
  }
  Expected<R> call(StrategyRequest r) const { return wait(start(std::move(r))); }
};

// Unpacks the outer layer of an answer: whether the request was answered at all, and with the
// alternative that belongs to it. The operation's own success is a second layer inside, which the
// tests check themselves. The reference points into `r`, so with a temporary such as
// `as<R::Position>(run.call(...)).position` it is good only until the end of that full expression.
template <class V>
const V& as(const Expected<R>& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  const V* v = std::get_if<V>(&r->value);
  if (!v) {
    // There is no `V` to return a reference to, so the process is stopped after the actual
    // alternative has been named.
    ADD_FAILURE() << "answered with " << r->name();
    std::abort();
  }
  return *v;
}

std::unique_ptr<LocalTrader> simulated_trader() {
  trader::local_trader::LocalTraderParams p;
  p.candle_topics = {"candles-1m-BTC/USDT-bybit_linear"};
  p.initial_capital = 10000.0;
  p.active_order_interval = 1;
  // Stands in for an exchange lookup with one symbol, 3 decimals for quantities and 2 for prices.
  // The lambda captures nothing and takes `pair` by value, so the coroutine's frame owns all it
  // uses after the lambda object is gone.
  trader::local_trader::SymbolInfoSource source =
      [](CurrencyPair pair) -> asio::awaitable<Expected<entities::market::SymbolInfoMap>> {
    entities::market::SymbolInfoMap out;
    entities::market::UnifiedSymbolInfo info;
    info.symbol = pair;
    info.quantity_precision = 3;
    info.price_precision = 2;
    // The key is the symbol as the exchange writes it, not the pair's own form.
    out.emplace(pair.symbol_by_exchange(Exchange::BybitLinear), info);
    co_return out;
  };
  auto t = wait(asio::co_spawn(qz_core::utils::runtime::executor(), LocalTrader::create(std::move(p), source),
                               asio::use_future));
  // An `ASSERT_` macro returns without a value and cannot be used in a function that returns one,
  // hence the non-fatal check.
  EXPECT_TRUE(t) << (t ? "" : t.error().display());
  return std::move(*t);
}

// A flat candle: open, high, low and close are the same, so `candle(60000, 100.0)` leaves 100 as
// the only price seen, and orders at 120 or 80 are not touched by it. Values are strings, as a
// `Row` carries them.
Row candle(std::int64_t start, double close) {
  auto f = [](double v) { return qz_core::utils::json::number::plain(v); };
  return Row{{"start", std::to_string(start)}, {"open", f(close)}, {"high", f(close)},
             {"low", f(close)},                {"close", f(close)}, {"volume", "1000"}};
}

// Walks one run from its first candle to requests made after the stop. `lt` looks into the trader
// that the task owns; it is read from the test's thread only between answered calls, and not after
// the shutdown.
TEST(StrategyRequestTask, BacktestOverTheSimulatedTrader) {
  HedgeGuard g(false);
  qz_core::testkit::LogCapture logs;
  auto owned = simulated_trader();
  LocalTrader* lt = owned.get();
  TaskRun run(std::make_unique<strategy::BacktestStrategy>(
      strategy::BacktestStrategy::builder().params(strategy::BacktestStrategyParams{}).trader(std::move(owned)).build()));

  // A candle, then price and balance.
  auto up = run.call(Q::Update{new_request_id(), candle(60000, 100.0), kEx, kBtc});
  EXPECT_TRUE(as<R::Update>(up).result);
  EXPECT_EQ(as<R::GetCurrentPrice>(run.call(Q::GetCurrentPrice{new_request_id(), kEx, kBtc})).price, 100.0);
  auto bal = run.call(Q::GetCurrentAvailableBalance{new_request_id(), kEx, kBtc});
  EXPECT_EQ(as<R::GetCurrentAvailableBalance>(bal).result, 10000.0);

  // Open with take-profit and stop-loss: the opening order plus two reduce-only orders.
  const RequestId open_id = new_request_id();
  // No limit price, take-profit at 120 and stop-loss at 80. With the last price at 100 both
  // closing orders stay pending, which is what lets the checks below find them.
  auto opened = run.call(Q::Open{open_id, OrderSide::Buy, 1.0, std::nullopt, 120.0, 80.0, kBtc, kEx});
  EXPECT_EQ(opened->id(), open_id);
  ASSERT_TRUE(as<R::Open>(opened).result) << as<R::Open>(opened).result.error();
  std::string tp_id;
  for (const auto& [id, st] : lt->order_pools().at(kBtc)) {
    const auto& req = st.associated_order_param;
    // The order type tells the take-profit from the opening order, which was asked for without a
    // limit price. If the opening order did turn up here as a limit order, the reduce-only check
    // would fail.
    if (req.order_type == entities::OrderType::limit()) {
      EXPECT_TRUE(req.reduce_only);
      EXPECT_EQ(req.side, OrderSide::Sell);
      EXPECT_EQ(req.price, 120.0);
      tp_id = id;
    }
  }
  ASSERT_FALSE(tp_id.empty()) << "no take-profit limit order in the pool";
  bool stop_found = false;
  // Stop orders are kept apart from the order pool, so the stop-loss has to be looked for here.
  for (const auto& [id, st] : lt->stop_orders().at(kBtc)) {
    if (st.request.reduce_only && st.request.side == OrderSide::Sell && st.stop_price == 80.0) stop_found = true;
  }
  EXPECT_TRUE(stop_found) << "no stop-loss order";

  // The INFO lines of the three orders.
  EXPECT_EQ(logs.starting_with("Doing strategy.order with params ").size(), 3u);

  // Cancel the take-profit by its client order id.
  auto cancelled = run.call(Q::Cancel{new_request_id(), tp_id, kEx, kBtc});
  ASSERT_TRUE(as<R::Cancel>(cancelled).result) << as<R::Cancel>(cancelled).result.error();
  EXPECT_EQ(as<R::Cancel>(cancelled).result->client_order_id.value, tp_id);
  auto unknown = run.call(Q::Cancel{new_request_id(), "no-such-order", kEx, kBtc});
  // `as` passes and only the inner result has failed: the request was answered, and the answer is
  // an error. A closed channel or a timeout would fail the outer layer instead.
  EXPECT_FALSE(as<R::Cancel>(unknown).result);  // the trader's error, as text

  auto pos = run.call(Q::Position{new_request_id(), kEx, kBtc});
  EXPECT_TRUE(as<R::Position>(pos).position);

  // The result written at the end holds the run's symbol.
  auto result = run.call(Q::WriteBacktestResult{new_request_id()});
  ASSERT_TRUE(as<R::WriteBacktestResult>(result).result);
  EXPECT_TRUE(as<R::WriteBacktestResult>(result).result->trades.contains(kBtc));

  // Shutdown: no answer, the signal once, and nothing handled afterwards.
  auto down = wait(asio::co_spawn(qz_core::utils::runtime::executor(), shutdown(run.send), asio::use_future));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().display(), "channel closed");
  // Read without polling, so the task has to give its signal before the waiting caller is told
  // that the channel is closed.
  EXPECT_EQ(*run.shutdowns, 1);
  EXPECT_TRUE(logs.contains("Strategy shutting down..."));
  // A request after the task has stopped fails at once. While the run holds its unread end of
  // the channel it was taken in there, and nothing is logged; with nothing to take it in, the
  // WARN says where it could not go.
  auto unread = run.send->hold_unread();
  auto held = run.call(Q::GetCurrentPrice{new_request_id(), kEx, kBtc});
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().display(), "channel closed");
  // Has to be checked before the late request below, which logs exactly this text.
  EXPECT_FALSE(logs.contains("Unable to send strategy_req_tx")) << logs.all_text();
  // While the unread end is held, a request is still taken in and nothing is logged. Letting it go
  // is what makes the next call produce the WARN.
  unread.reset();
  // Kept in a variable because the WARN is expected to name this very request.
  const auto late_id = new_request_id();
  auto after = run.call(Q::GetCurrentPrice{late_id, kEx, kBtc});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().display(), "channel closed");
  EXPECT_TRUE(logs.contains(
      "Unable to send strategy_req_tx SendError(GetCurrentPrice { id: " + boost::uuids::to_string(late_id) + ","));
  // A second shutdown finds no task and ends with the same error instead of hanging.
  auto again = wait(asio::co_spawn(qz_core::utils::runtime::executor(), shutdown(run.send), asio::use_future));
  EXPECT_EQ(again.error().display(), "channel closed");
}

TEST(StrategyRequestTask, OrderUpdatesReachTheSimulatedTraderFromBothStrategies) {
  HedgeGuard g(false);
  // The same update for an order neither trader knows: both strategies hand it to the
  // simulated trader's own handling and answer with its outcome.
  entities::market::UnifiedOrderUpdate update;
  update.symbol = kBtc;
  update.order_type = entities::OrderType::limit();
  update.side = OrderSide::Buy;
  update.client_order_id = "unknown-order";
  update.size = 1.0;
  update.remain_size = 1.0;
  update.price = 90.0;
  update.status = entities::OrderStatus::Created;
  // Index 0 is the back-test strategy and index 1 the live one, in the order of the loop. The two
  // are compared with each other and not with a fixed text, so the trader's wording can change
  // without touching this test.
  std::vector<Outcome<void>> outcomes;
  for (bool live : {false, true}) {
    std::unique_ptr<strategy::StatefulStrategy> s;
    if (live)
      s = std::make_unique<strategy::LiveStrategy>(
          strategy::LiveStrategy::builder().params(strategy::LiveStrategyParams{}).trader(simulated_trader()).build());
    else
      s = std::make_unique<strategy::BacktestStrategy>(strategy::BacktestStrategy::builder()
                                                           .params(strategy::BacktestStrategyParams{})
                                                           .trader(simulated_trader())
                                                           .build());
    // Lives for one pass, so the first task has ended before the second strategy starts. Each pass
    // also builds its own trader, so both see the same candle and the same update from the same
    // starting state.
    TaskRun run(std::move(s));
    ASSERT_TRUE(as<R::Update>(run.call(Q::Update{new_request_id(), candle(60000, 100.0), kEx, kBtc})).result);
    outcomes.push_back(as<R::HandleOrderUpdate>(run.call(Q::HandleOrderUpdate{new_request_id(), update})).result);
  }
  EXPECT_EQ(outcomes[0], outcomes[1]);
}

TEST(StrategyRequestTask, OrderExtraParametersTravelThroughTheQueue) {
  auto owned = std::make_unique<FakeTrader>(std::vector<CurrencyPair>{kBtc}, 100.0);
  FakeTrader* fake = owned.get();
  // Set while the test still owns the trader; after the move below, the task works with it.
  fake->local = false;
  TaskRun run(std::make_unique<strategy::LiveStrategy>(
      strategy::LiveStrategy::builder().params(strategy::LiveStrategyParams{}).trader(std::move(owned)).build()));

  // Live open: take-profit and stop-loss as extra parameters of the one opening order.
  auto opened = run.call(Q::Open{new_request_id(), OrderSide::Buy, 1.0, std::nullopt, 120.0, 80.0, kBtc, kEx});
  ASSERT_TRUE(as<R::Open>(opened).result);
  // A stop order with a market price.
  strategy::OrderParams p;
  p.side = OrderSide::Sell;
  p.quantity = 1.0;
  p.stop = strategy::StopParams{95.0, entities::Direction::Down};
  p.symbol = kBtc;
  p.exchange = kEx;
  p.market_price = 99.0;
  auto ordered = run.call(Q::Order{new_request_id(), p});
  ASSERT_TRUE(as<R::Order>(ordered).result);

  // One order for Open and one for Order: the take-profit and stop-loss placed none of their own,
  // whereas the simulated trader gets three orders for the same Open.
  ASSERT_EQ(fake->placed.size(), 2u);
  using Extra = std::map<std::string, std::string>;
  // The whole map is compared, so an additional key fails too. Numbers are written without a
  // trailing fraction: 120.0 becomes "120".
  EXPECT_EQ(*fake->placed[0].request.extra_params,
            (Extra{{"takeProfit", "120"}, {"stopLoss", "80"}, {"tpslMode", "Partial"}}));
  // The stop price of 95 and the market price of 99 both arrive; the direction has no key of its
  // own here.
  EXPECT_EQ(*fake->placed[1].request.extra_params, (Extra{{"market_price", "99"}, {"stop_price", "95"}}));
}

TEST(StrategyRequestTask, CloseAnswersInOneWayAndHedgeMode) {
  for (bool hedge : {false, true}) {
    HedgeGuard g(hedge);
    // A new capture for each mode, so the line expected in the second pass is not satisfied by the
    // first.
    qz_core::testkit::LogCapture logs;
    auto owned = std::make_unique<FakeTrader>(std::vector<CurrencyPair>{kBtc}, 100.0);
    FakeTrader* fake = owned.get();
    // One long position of 2 opened at 100, put in place before the task starts.
    fake->st.trades[kBtc] = {trade(2.0, OrderSide::Buy, 100.0)};
    TaskRun run(std::make_unique<strategy::BacktestStrategy>(
        strategy::BacktestStrategy::builder().params(strategy::BacktestStrategyParams{}).trader(std::move(owned)).build()));

    // The short leg is empty ("no position", success; one-way too: the net position is long),
    // and the long one is named.
    auto c1 = run.call(Q::Close{new_request_id(), OrderSide::Sell, 1.0, kEx, kBtc});
    EXPECT_TRUE(as<R::Close>(c1).result);
    EXPECT_EQ(fake->placed.size(), 0u);
    EXPECT_TRUE(logs.contains("Attempted call to strategy.close(Sell) on the short leg of "
                              "BTC/USDT, which holds nothing; its long leg holds 2"));

    // A close order the trader refuses is a failure the caller sees.
    fake->on_place = [](const entities::OrderRequest&) -> Expected<OrderResponse> {
      return qz_core::utils::make_error("reduce-only order rejected");
    };
    auto c2 = run.call(Q::Close{new_request_id(), OrderSide::Buy, 2.0, kEx, kBtc});
    ASSERT_FALSE(as<R::Close>(c2).result);
    EXPECT_EQ(as<R::Close>(c2).result.error(), "reduce-only order rejected");
    // The same text, reached without knowing which alternative the answer holds.
    EXPECT_EQ(c2->error_text(), "reduce-only order rejected");
  }
}

TEST(StrategyRequestTask, ConcurrentSendersAreHandledOneAtATimeInTheirOrder) {
  auto owned = std::make_unique<FakeTrader>(std::vector<CurrencyPair>{kBtc}, 100.0);
  FakeTrader* fake = owned.get();
  // Each update takes a moment, so with six senders an overlap would show up in `max_in_flight`.
  fake->update_delay = 1ms;
  TaskRun run(std::make_unique<strategy::BacktestStrategy>(
      strategy::BacktestStrategy::builder().params(strategy::BacktestStrategyParams{}).trader(std::move(owned)).build()));

  constexpr int kSenders = 6, kEach = 40;
  std::vector<std::future<int>> senders;
  for (int s = 0; s < kSenders; ++s) {
    // The lambda itself is handed to `co_spawn`, which keeps it alive until the coroutine ends.
    // Calling it here and passing on the awaitable would leave `send` and `s` dangling.
    senders.push_back(asio::co_spawn(
        qz_core::utils::runtime::executor(),
        [send = run.send, s]() -> asio::awaitable<int> {
          int wrong = 0;
          for (int i = 0; i < kEach; ++i) {
            // Kept apart from the request, which is moved away, so the answer can be matched to
            // it. An answer meant for another sender counts as wrong even if it is an Update.
            const RequestId id = new_request_id();
            Row row{{"sender", std::to_string(s)}, {"seq", std::to_string(i)}};
            StrategyRequest req = Q::Update{id, std::move(row), kEx, kBtc};
            auto r = co_await (*send)(std::move(req));
            if (!r || r->id() != id || !std::holds_alternative<R::Update>(r->value)) ++wrong;
          }
          co_return wrong;
        },
        asio::use_future));
  }
  // Also makes sure that the copies of `send` held by the coroutines are no longer in use when
  // `run` is destroyed.
  for (auto& f : senders) EXPECT_EQ(wait(std::move(f)), 0);

  EXPECT_EQ(fake->max_in_flight.load(), 1);  // never two operations at once
  auto updates = fake->updates();
  ASSERT_EQ(updates.size(), std::size_t(kSenders * kEach));  // none lost
  // A sender seen for the first time starts at 0 through `operator[]`. Its rows must then read 0,
  // 1, 2 up to 39; how the senders interleave is left open.
  std::map<std::string, int> next;
  for (const auto& u : updates) {
    const auto& row = std::get<2>(u);
    EXPECT_EQ(std::stoi(row.at("seq")), next[row.at("sender")]++) << "sender " << row.at("sender");
  }
}

TEST(StrategyRequestTask, BusyTaskMakesLaterCallersTimeOutButStillHandlesThem) {
  auto owned = std::make_unique<FakeTrader>(std::vector<CurrencyPair>{kBtc}, 100.0);
  FakeTrader* fake = owned.get();
  // Ten times the 30 ms limit, so both callers give up while the first update is still being
  // handled.
  fake->update_delay = 300ms;
  TaskRun run(std::make_unique<strategy::BacktestStrategy>(
                  strategy::BacktestStrategy::builder().params(strategy::BacktestStrategyParams{}).trader(std::move(owned)).build()),
          30ms);
  auto first = run.start(Q::Update{new_request_id(), candle(1, 1.0), kEx, kBtc});
  // Makes sure the first request has been taken, so the second one really waits in the queue
  // behind it.
  ASSERT_TRUE(eventually([&] { return fake->in_flight == 1; }));
  auto second = run.start(Q::Update{new_request_id(), candle(2, 2.0), kEx, kBtc});
  for (auto* f : {&first, &second}) {
    auto r = wait(std::move(*f));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Timeout(10 secs) waiting for strategy response: deadline has elapsed");
  }
  // All three parts are needed: between the two updates nothing is in flight either, and only the
  // count of 2 shows that the second one has been handled although its caller had left.
  EXPECT_TRUE(eventually([&] { return run.shutdowns->load() == 0 && fake->in_flight == 0 && fake->updates().size() == 2; }));
  // The task goes on with the next request.
  fake->update_delay = 0ms;
  auto price = run.call(Q::GetCurrentPrice{new_request_id(), kEx, kBtc});
  // 2 is the close of the second candle, so the update whose caller timed out did take effect.
  EXPECT_EQ(as<R::GetCurrentPrice>(price).price, 2.0);
}

TEST(StrategyRequestTask, RequestsQueuedBehindShutdownAreNeverHandled) {
  qz_core::testkit::LogCapture logs;
  auto owned = std::make_unique<FakeTrader>(std::vector<CurrencyPair>{kBtc}, 100.0);
  FakeTrader* fake = owned.get();
  // The update has to last long enough for the polls below to see the queue at 1 and then at 2.
  fake->update_delay = 50ms;
  TaskRun run(std::make_unique<strategy::BacktestStrategy>(
      strategy::BacktestStrategy::builder().params(strategy::BacktestStrategyParams{}).trader(std::move(owned)).build()));
  auto busy = run.start(Q::Update{new_request_id(), candle(1, 1.0), kEx, kBtc});
  ASSERT_TRUE(eventually([&] { return fake->in_flight == 1; }));
  auto down = run.start(Q::Shutdown{new_request_id()});
  // Calls spawned one after the other need not reach the queue in that order. Waiting for the
  // Shutdown to be queued is what puts the next request behind it.
  ASSERT_TRUE(eventually([&] { return run.send->queued() == 1; }));
  auto behind = run.start(Q::Update{new_request_id(), candle(2, 2.0), kEx, kBtc});
  ASSERT_TRUE(eventually([&] { return run.send->queued() == 2; }));

  // Taken before the Shutdown, so it is still finished and answered.
  EXPECT_TRUE(as<R::Update>(wait(std::move(busy))).result);
  // The Shutdown gets no answer by design, and the Update behind it is dropped with the queue;
  // both callers see the same closed channel.
  for (auto* f : {&down, &behind}) {
    auto r = wait(std::move(*f));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "channel closed");
  }
  EXPECT_EQ(*run.shutdowns, 1);
  // The full list is compared, so any other warning from the task, such as one about the dropped
  // request, would fail here.
  EXPECT_EQ(logs.messages(kTarget, Level::Warn), std::vector<std::string>{"Strategy shutting down..."});
}

TEST(StrategyRequestTask, LastHandleGoneStopsTheTaskAndReleasesTheStrategy) {
  qz_core::testkit::LogCapture logs;
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto owned = std::make_unique<FakeTrader>(std::vector<CurrencyPair>{kBtc}, 100.0);
  // The hook holds its own share of the flag, since it runs wherever the task lets go of the
  // strategy.
  owned->on_destroy = [released] { *released = true; };
  auto shutdowns = std::make_shared<std::atomic<int>>(0);
  {
    TaskRun run(std::make_unique<strategy::BacktestStrategy>(
        strategy::BacktestStrategy::builder().params(strategy::BacktestStrategyParams{}).trader(std::move(owned)).build()));
    // Replaces the counter made above with the run's own, so it can still be read after the block.
    shutdowns = run.shutdowns;
    EXPECT_TRUE(as<R::Position>(run.call(Q::Position{new_request_id(), kEx, kBtc})).position);
  }
  // Polled, because the destructor of `TaskRun` waits for the shutdown signal only and not for the
  // strategy to be destroyed.
  EXPECT_TRUE(eventually([&] { return released->load(); }));
  EXPECT_EQ(*shutdowns, 1);
  // Another text than the one for a Shutdown request, so this shows that the end of the queue was
  // the cause.
  EXPECT_TRUE(logs.contains("Strategy request channel closed, shutting down..."));
}

TEST(StrategyRequestTask, FailedOperationsAnswerWithTheirTextAndTheTaskGoesOn) {
  auto owned = std::make_unique<FakeTrader>(std::vector<CurrencyPair>{kBtc}, 100.0);
  FakeTrader* fake = owned.get();
  // Stays set for the whole test, so the update sent through `strategy_update` below fails inside
  // the trader as well.
  fake->update_error = "`update` was called before `init`";
  TaskRun run(std::make_unique<strategy::LiveStrategy>(
      strategy::LiveStrategy::builder().params(strategy::LiveStrategyParams{}).trader(std::move(owned)).build()));

  auto up = run.call(Q::Update{new_request_id(), candle(1, 1.0), kEx, kBtc});
  EXPECT_EQ(as<R::Update>(up).result.error(), "`update` was called before `init`");
  // strategy_update treats any answer as success.
  auto via = wait(asio::co_spawn(qz_core::utils::runtime::executor(),
                                 strategy_update(run.send, candle(2, 2.0), kEx, kBtc), asio::use_future));
  // The answer carries the trader's error, yet the caller gets success; only a request that is not
  // answered could fail it.
  EXPECT_TRUE(via);
  auto result = run.call(Q::WriteBacktestResult{new_request_id()});
  EXPECT_EQ(as<R::WriteBacktestResult>(result).result.error(), "Backtest performance is not supported in LiveTrade");
  auto price = run.call(Q::GetCurrentPrice{new_request_id(), kEx, CurrencyPair{"XRP", "USDT"}});
  EXPECT_FALSE(as<R::GetCurrentPrice>(price).price);  // an unknown symbol is an error, not a crash
  // The same request with the known symbol succeeds right after the failures, so none of them
  // stopped the task.
  EXPECT_TRUE(as<R::GetCurrentPrice>(run.call(Q::GetCurrentPrice{new_request_id(), kEx, kBtc})).price);
}

TEST(StrategyRequest, DebugRendering) {
  RequestId id{};
  // An id has 16 bytes; with all of them 0x11, the text form is known in advance and made of ones
  // only.
  for (auto& b : id) b = 0x11;
  StrategyRequest r = Q::Cancel{id, "abc", Exchange::BybitLinear, kBtc};
  EXPECT_EQ(r.debug(),
            "Cancel { id: 11111111-1111-1111-1111-111111111111, order_id: \"abc\", exchange: BybitLinear, symbol: "
            "CurrencyPair { base: \"BTC\", quote: \"USDT\" } }");
  StrategyRequest o = Q::Open{id, OrderSide::Sell, 1.0, std::nullopt, 2.5, std::nullopt, kBtc, kEx};
  // An empty optional prints as None, a filled one as Some(2.5), and a whole number keeps its
  // fraction, as in 1.0.
  EXPECT_NE(o.debug().find("side: Sell, quantity: 1.0, limit: None, take_profit: Some(2.5), stop_loss: None"),
            std::string::npos);
  EXPECT_NE(new_request_id(), new_request_id());
}

}  // namespace
}  // namespace maranthex::runtime::request_task
