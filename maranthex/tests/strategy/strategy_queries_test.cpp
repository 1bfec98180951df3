// Market updates, order updates, price / balance / position queries, the back-test result,
// the builders and the parameter records.
#include <gtest/gtest.h>

#include "maranthex/src/strategy/backtest_strategy.hpp"
#include "maranthex/src/strategy/live_strategy.hpp"
#include "maranthex/tests/strategy/fake_trader.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"

namespace maranthex::strategy {
namespace strategy_queries_test {

using namespace testing;

// Both symbols are part of each run built here, and both start at a price of 100.
const CurrencyPair kBtc{"BTC", "USDT"};
const CurrencyPair kEth{"ETH", "USDT"};

// Builds either strategy with default parameters over a fake trader it owns. `fake` points into
// that trader and is overwritten by the next call, so checks on an earlier trader must come before
// a second `make` with the same pointer.
template <class S>
std::unique_ptr<S> make(FakeTrader*& fake, bool local = true) {
  // The trader calls itself local unless told otherwise.
  auto t = std::make_unique<FakeTrader>(std::vector<CurrencyPair>{kBtc, kEth}, 100.0);
  t->local = local;
  fake = t.get();
  return std::make_unique<S>(S::builder().params(typename S::Params{}).trader(std::move(t)).build());
}

// The candle row reaches the trader as the same text fields, and the price query afterwards reads
// the close "101.5" as 101.5 in place of the starting 100.
TEST(StrategyQueries, UpdatePassesRowAndTraderErrorUnchanged) {
  FakeTrader* fake;
  auto s = make<BacktestStrategy>(fake);
  Candle row{{"start", "1700000000000"}, {"close", "101.5"}, {"volume", "3"}};
  ASSERT_TRUE(run(s->update(row, Exchange::BybitLinear, kBtc)));
  auto updates = fake->updates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(std::get<2>(updates[0]), row);
  EXPECT_EQ(std::get<1>(updates[0]), kBtc);
  // The price right after a candle is that candle's close.
  EXPECT_EQ(s->get_current_price(Exchange::BybitLinear, kBtc), 101.5);

  // From here the fake's `update` fails; the strategy must hand the text on with nothing put
  // before or after it.
  fake->update_error = "`update` was called before `init`";
  auto r = run(s->update(row, Exchange::BybitLinear, kBtc));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "`update` was called before `init`");
}

// Runs the same expectations on both strategies through their common base, so a change to one that
// makes the two differ shows up here.
TEST(StrategyQueries, PriceBalanceAndPosition) {
  for (bool backtest : {true, false}) {
    FakeTrader* fake;
    std::unique_ptr<StatefulStrategy> s;
    if (backtest) s = make<BacktestStrategy>(fake);
    else s = make<LiveStrategy>(fake);
    // Written straight into the trader's state, which is where the strategy looks the price up.
    // The value differs from the starting 100, so a default can't pass for it.
    fake->st.market[kEth].last_price = 2500.25;
    // The simulated trader has one state: the exchange makes no difference.
    EXPECT_EQ(s->get_current_price(Exchange::BinanceSpot, kEth), 2500.25);
    // A symbol without a candle topic, and one of the run before its first candle, have no price
    // (not 0.0), in both strategies: an invalid order's refusal naming the symbol.
    auto invalid = [](const Expected<double>& r) {
      // A successful result gives null and so counts as not invalid, without its error being read.
      const auto* record = r ? nullptr : r.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
      return record && record->error_type.kind == qz_core::domain::exchanges::common::ExchangeErrorType::Kind::InvalidOrder;
    };
    auto unknown = s->get_current_price(Exchange::BybitLinear, CurrencyPair{"XRP", "USDT"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(),
              "No candle topic of XRP/USDT is configured: the symbol has no price in this run");
    EXPECT_TRUE(invalid(unknown));
    // `last_price` still holds 2500.25 at this point. The refusal must therefore come from the
    // absent candle and not from a zero price.
    fake->st.market[kEth].candle.reset();
    auto early = s->get_current_price(Exchange::BybitLinear, kEth);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().display(),
              "No candle of ETH/USDT has closed yet: the symbol has no price before its first candle");
    EXPECT_TRUE(invalid(early));

    fake->balance = 777.5;
    EXPECT_EQ(run(s->get_current_available_balance(Exchange::BybitLinear, kBtc)), 777.5);

    // A run symbol without trades is a flat position, with zeros on both sides, and not an error.
    auto flat = s->position(Exchange::BybitLinear, kBtc);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->long_.quantity, 0.0);
    EXPECT_EQ(flat->long_.avg_price, 0.0);
    EXPECT_EQ(flat->short_.quantity, 0.0);
    EXPECT_EQ(flat->short_.avg_price, 0.0);

    // The position is worked out from the trade list: one buy of 2 at 100 gives a long of 2 with
    // an average price of 100.
    fake->st.trades[kBtc] = {trade(2.0, OrderSide::Buy, 100.0)};
    auto pos = s->position(Exchange::BybitLinear, kBtc);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->long_.quantity, 2.0);
    EXPECT_EQ(pos->long_.avg_price, 100.0);
  }
}

// The result starts from the trader's performance record, and each symbol in the state then
// replaces its list there. The record has BTC and SOL, the state BTC and ETH, so the result holds
// three symbols, with BTC's sell of 9 gone and its buy of 1 in place.
TEST(StrategyQueries, BacktestResultTakesStateTradesAndKeepsOtherEntries) {
  FakeTrader* fake;
  auto s = make<BacktestStrategy>(fake);
  const CurrencyPair sol{"SOL", "USDT"};
  fake->perf.trades[kBtc] = {trade(9.0, OrderSide::Sell, 1.0)};  // replaced by the state's list
  fake->perf.trades[sol] = {trade(4.0, OrderSide::Buy, 20.0)};   // not a run symbol: kept
  fake->st.trades[kBtc] = {trade(1.0, OrderSide::Buy, 100.0)};
  fake->st.trades[kEth] = {trade(2.0, OrderSide::Sell, 2000.0), trade(1.0, OrderSide::Buy, 1900.0)};
  // A copy taken before the call, to compare with afterwards; a reference would compare the record
  // with itself.
  auto before = fake->perf;
  auto r = s->write_backtest_result();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->trades.size(), 3u);
  EXPECT_EQ(r->trades.at(kBtc), fake->st.trades.at(kBtc));
  EXPECT_EQ(r->trades.at(kEth), fake->st.trades.at(kEth));
  EXPECT_EQ(r->trades.at(sol), before.trades.at(sol));
  EXPECT_EQ(fake->perf, before);  // the trader's own record is untouched
}

TEST(StrategyQueries, LiveHasNoBacktestResult) {
  FakeTrader* fake;
  auto s = make<LiveStrategy>(fake);
  auto r = s->write_backtest_result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Backtest performance is not supported in LiveTrade");
}

// An order update needs one of the concrete traders, and the fake is neither. Default-built
// updates are enough, as both refusals concern the trader's type. Each strategy has its own text
// for it.
TEST(StrategyQueries, OrderUpdateOnTraderOtherThanSimulatedFails) {
  FakeTrader* fake;
  auto live = make<LiveStrategy>(fake);
  auto r = run(live->handle_order_update(UnifiedOrderUpdate{}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Failed to handle order update: unable to downcast dyn StatefulTrader to either LocalTrader or "
            "ExchangeTrader");
  auto bt = make<BacktestStrategy>(fake);
  r = run(bt->handle_order_update(UnifiedOrderUpdate{}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "BacktestStrategy must hold a LocalTrader");
}

// `init` succeeds without a notification and neither sends an order nor feeds a candle.
TEST(StrategyBuild, BuildsWithoutNotificationAndInitSucceeds) {
  FakeTrader* fake;
  auto s = make<BacktestStrategy>(fake);
  EXPECT_EQ(s->notification(), nullptr);
  EXPECT_NE(s->debug().find("notification: None, trader: FakeTrader }"), std::string::npos);
  EXPECT_TRUE(run(s->init()));
  EXPECT_TRUE(fake->placed.empty());
  EXPECT_TRUE(fake->updates().empty());
  // Points `fake` at the live strategy's trader, so the checks on the back-test's trader have to
  // stand above this line.
  auto l = make<LiveStrategy>(fake);
  EXPECT_TRUE(l->debug().starts_with("LiveStrategy { params: LiveStrategyParams {"));
  // The live text ends with the notification, while the back-test text ends with the trader.
  EXPECT_TRUE(l->debug().ends_with("trader: FakeTrader, notification: None }"));
}

// The secret must not show up in either text, as such texts may end in a log; the live text puts
// "***" in its place.
TEST(StrategyParams, CopiesAreIndependentAndTextsHideTheSecret) {
  BacktestStrategyParams p;
  p.candle_topics = {"candles-1m-BTC/USDT-bybit"};
  p.api_key = "key";
  p.api_secret = "very-secret";
  p.data_count = 5;
  auto copy = p;
  // The only difference between the two records, so the inequality below also shows that
  // comparison looks at the topics.
  copy.candle_topics.push_back("x");
  EXPECT_EQ(p.candle_topics.size(), 1u);
  EXPECT_NE(copy, p);
  EXPECT_EQ(p.debug().find("very-secret"), std::string::npos);
  EXPECT_TRUE(p.debug().starts_with(
      "BacktestStrategyParams { datasource_topics: [], candle_topics: [\"candles-1m-BTC/USDT-bybit\"], start_date: "));

  LiveStrategyParams l;
  l.api_secret = "very-secret";
  EXPECT_EQ(l.debug(),
            "LiveStrategyParams { hedge_mode: false, datasource_topics: [], candle_topics: [], data_count: 0, "
            "active_order_interval: 0, exchange_keys_path: None, api_key: \"\", api_secret: \"***\" }");
}

}  // namespace strategy_queries_test
}  // namespace maranthex::strategy
