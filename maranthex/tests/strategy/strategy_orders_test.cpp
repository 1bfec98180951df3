// Market, limit and stop orders, and the routing of `order`: the checks with their texts, the
// request each builds and its extra parameters, and the active orders `order` records.
#include <gtest/gtest.h>

#include "maranthex/src/strategy/backtest_strategy.hpp"
#include "maranthex/src/strategy/live_strategy.hpp"
#include "maranthex/tests/strategy/fake_trader.hpp"
#include "qz-core/testkit/log_capture.hpp"

namespace maranthex::strategy {
namespace strategy_orders_test {

using namespace testing;
using entities::Direction;
using entities::OrderType;
using entities::TimeInForce;
using Extra = std::map<std::string, std::string>;

// The one symbol that both helpers below give the fake trader, so an order for another pair has no
// market entry to take a price from.
const CurrencyPair kBtc{"BTC", "USDT"};

// Sets the process-wide hedge flag for one scope and puts the earlier value back on destruction,
// also when an ASSERT_ macro returns from the test early. Without that, a test run later in the
// same process would inherit the flag.
struct HedgeGuard {
  // Initialised before the constructor body runs, so it holds the value from before the store.
  bool saved = trader::HEDGE_MODE.load();
  explicit HedgeGuard(bool on) { trader::HEDGE_MODE = on; }
  ~HedgeGuard() { trader::HEDGE_MODE = saved; }
};

// Gives back a strategy that owns its trader, and sets `fake` to a plain pointer into it. The
// pointer is valid only as long as the strategy lives, so tests keep the strategy in a local
// beside it.
std::unique_ptr<BacktestStrategy> backtest(FakeTrader*& fake, double price = 100.0) {
  auto t = std::make_unique<FakeTrader>(std::vector<CurrencyPair>{kBtc}, price);
  // Taken before the move below, which leaves `t` null.
  fake = t.get();
  return std::make_unique<BacktestStrategy>(
      BacktestStrategy::builder().params(BacktestStrategyParams{}).trader(std::move(t)).build());
}

// Like `backtest`, but for the live strategy. `local` is what the trader says of itself: with
// false, a market order goes out priced 0.0 and not at the symbol's last price.
std::unique_ptr<LiveStrategy> live(FakeTrader*& fake, bool local = false) {
  auto t = std::make_unique<FakeTrader>(std::vector<CurrencyPair>{kBtc}, 100.0);
  t->local = local;
  fake = t.get();
  return std::make_unique<LiveStrategy>(
      LiveStrategy::builder().params(LiveStrategyParams{}).trader(std::move(t)).build());
}

// The arguments are the fields that choose the kind of order or its extras; the rest is fixed, and
// the tests assert those fixed values (buy, 2.0, BybitLinear). With no argument it describes a
// plain market order.
OrderParams params(std::optional<double> limit = std::nullopt, std::optional<StopParams> stop = std::nullopt,
                   bool reduce = false, std::optional<double> market_price = std::nullopt) {
  OrderParams p;
  p.side = OrderSide::Buy;
  p.quantity = 2.0;
  p.limit = limit;
  p.stop = stop;
  p.reduce = reduce;
  p.symbol = kBtc;
  p.exchange = Exchange::BybitLinear;
  p.market_price = market_price;
  return p;
}

// Falls to 90 from the fake's default price of 100. On its own it makes a stop-market order,
// together with a limit a stop-limit order.
const StopParams kStop{90.0, Direction::Down};

// Calls the three order methods directly, with parameters that `order` would have routed
// elsewhere. The first case breaks two rules at once, so its text also fixes which check runs
// first.
TEST(StrategyOrders, ChecksRefuseBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    int kind;  // 0 market, 1 limit, 2 stop
    OrderParams p;
    const char* text;
  } cases[] = {
      {"market with limit and stop: limit checked first", 0, params(101.0, kStop), "Limit price must be None for market orders"},
      {"market with stop", 0, params(std::nullopt, kStop), "Stop price must be None for market orders"},
      {"limit without limit, with stop", 1, params(std::nullopt, kStop), "Limit price must be specified for limit orders"},
      {"limit with stop", 1, params(101.0, kStop), "Stop price must be None for limit orders"},
      {"stop without stop", 2, params(101.0), "Stop params must be specified for stop orders"},
  };
  // A new strategy and trader for each case, so `placed` starts empty and an order sent by one
  // case can't be blamed on another.
  for (auto& c : cases) {
    FakeTrader* fake;
    auto s = backtest(fake);
    Expected<OrderResponse> r;
    // 120 and 80 are the take-profit and stop-loss. They are present in the market and limit cases
    // to show that they don't change which check answers; `stop_order` takes neither.
    if (c.kind == 0) r = run(s->market_order(c.p, 120.0, 80.0));
    if (c.kind == 1) r = run(s->limit_order(c.p, 120.0, 80.0));
    if (c.kind == 2) r = run(s->stop_order(c.p));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.text) << c.name;
    EXPECT_TRUE(fake->placed.empty()) << c.name;
  }
}

// A value that is given becomes one text entry and an absent one leaves no key; `tpslMode` comes
// with either a take-profit or a stop-loss. Numbers are written as plain decimals without trailing
// zeros: 25000.0 gives "25000", and 0.0000001 keeps its digits where std::to_string would give
// "0.000000".
TEST(StrategyOrders, ExtraParametersOfMarketAndLimitOrders) {
  struct Case {
    std::optional<double> market_price, tp, sl;
    Extra expected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {}},
      {std::nullopt, 25000.0, std::nullopt, {{"takeProfit", "25000"}, {"tpslMode", "Partial"}}},
      {std::nullopt, std::nullopt, 0.0000001, {{"stopLoss", "0.0000001"}, {"tpslMode", "Partial"}}},
      {99.5, 120.25, 80.0,
       {{"market_price", "99.5"}, {"takeProfit", "120.25"}, {"stopLoss", "80"}, {"tpslMode", "Partial"}}},
  };
  for (auto& c : cases) {
    // Both kinds must build the same map, so each row runs twice. Only the limit run may carry a
    // limit price, since `market_order` refuses one.
    for (bool limit : {false, true}) {
      FakeTrader* fake;
      auto s = backtest(fake);
      auto p = params(limit ? std::optional<double>(95.0) : std::nullopt, std::nullopt, false, c.market_price);
      auto r = limit ? run(s->limit_order(p, c.tp, c.sl)) : run(s->market_order(p, c.tp, c.sl));
      ASSERT_TRUE(r);
      ASSERT_EQ(fake->placed.size(), 1u);
      // Never absent: the simulated trader refuses a request without the map.
      ASSERT_TRUE(fake->placed[0].request.extra_params.has_value());
      EXPECT_EQ(*fake->placed[0].request.extra_params, c.expected);
    }
  }
}

// Sends four orders through one strategy and then reads them back by index, so the order of the
// calls must match the indices below. The last price is 123.5, unlike any limit, trigger or market
// price used here, so an expected 123.5 can only come from the symbol's state.
TEST(StrategyOrders, RequestFieldsOfEachKind) {
  for (bool hedge : {false, true}) {
    // Set before the strategy is built and the orders are sent, as each request is expected to
    // carry the flag's value.
    HedgeGuard g(hedge);
    FakeTrader* fake;
    auto s = backtest(fake, 123.5);
    ASSERT_TRUE(run(s->market_order(params(), std::nullopt, std::nullopt)));
    ASSERT_TRUE(run(s->limit_order(params(95.0, std::nullopt, true), std::nullopt, std::nullopt)));
    ASSERT_TRUE(run(s->stop_order(params(std::nullopt, kStop, false, 99.0))));
    // The limit of 97 turns the stop into a stop-limit; the call before it has no limit and
    // becomes a stop-market.
    ASSERT_TRUE(run(s->stop_order(params(97.0, StopParams{110.0, Direction::Up}))));
    ASSERT_EQ(fake->placed.size(), 4u);

    const auto& m = fake->placed[0].request;
    EXPECT_EQ(m.order_type, OrderType::market());
    EXPECT_EQ(m.price, 123.5);  // local trader: the symbol's last price
    EXPECT_FALSE(m.reduce_only);

    const auto& l = fake->placed[1].request;
    EXPECT_EQ(l.order_type, OrderType::limit());
    EXPECT_EQ(l.price, 95.0);
    EXPECT_TRUE(l.reduce_only);

    // Three prices are in play: the trigger 90 goes into the order type and `stop_price`, the
    // caller's 99 travels only as an extra, and the request's own price is still the last price,
    // 123.5.
    const auto& sm = fake->placed[2].request;
    EXPECT_EQ(sm.order_type, OrderType::stop_market(Direction::Down, 90.0));
    EXPECT_EQ(sm.price, 123.5);
    EXPECT_EQ(*sm.extra_params, (Extra{{"market_price", "99"}, {"stop_price", "90"}}));

    // Here the request's price is the limit, 97, and the trigger 110 appears in the order type and
    // as `stop_price`. No market price was given, so the map has no key for it.
    const auto& sl = fake->placed[3].request;
    EXPECT_EQ(sl.order_type, OrderType::stop_limit(Direction::Up, 110.0));
    EXPECT_EQ(sl.price, 97.0);
    EXPECT_EQ(*sl.extra_params, (Extra{{"stop_price", "110"}}));

    // What the four requests share, whatever their kind. The strategy sets no client order id; the
    // id used later comes from the trader's response.
    for (const auto& p : fake->placed) {
      EXPECT_EQ(p.exchange, Exchange::BybitLinear);
      EXPECT_EQ(p.request.currency_pair, kBtc);
      EXPECT_EQ(p.request.quantity, 2.0);
      EXPECT_EQ(p.request.time_in_force, TimeInForce::GTC);
      EXPECT_FALSE(p.request.client_order_id.has_value());
      EXPECT_FALSE(p.request.post_only);
      EXPECT_EQ(p.request.hedge_mode, hedge);
    }
  }
}

// The fake does have a last price of 100 here, so the 0.0 shows that the strategy doesn't use it
// for a trader that isn't local.
TEST(StrategyOrders, MarketOrderOnExchangeTraderIsPricedZero) {
  FakeTrader* fake;
  auto s = live(fake, /*local=*/false);
  ASSERT_TRUE(run(s->market_order(params(), std::nullopt, std::nullopt)));
  EXPECT_EQ(fake->placed.at(0).request.price, 0.0);
}

TEST(StrategyOrders, UnknownSymbolFailsBeforeSending) {
  FakeTrader* fake;
  auto s = backtest(fake);
  auto p = params();
  p.symbol = CurrencyPair{"DOGE", "USDT"};
  auto r = run(s->market_order(p, std::nullopt, std::nullopt));
  // Refused as an invalid order, as one before the symbol's first candle is.
  const auto invalid = [](const Error& e) {
    // Null when the error carries another kind of payload, hence the test before the dereference.
    const auto* refusal = e.payload_as<qz_core::domain::exchanges::common::ExchangeError>();
    return refusal &&
           refusal->error_type.kind == qz_core::domain::exchanges::common::ExchangeErrorType::Kind::InvalidOrder;
  };
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "No candle topic of DOGE/USDT is configured: the symbol has no price in this run");
  EXPECT_TRUE(invalid(r.error()));
  // The same parameters now describe a stop-market order, which also takes its price from the
  // symbol's state and so fails in the same way.
  p.stop = kStop;
  r = run(s->stop_order(p));
  ASSERT_FALSE(r);
  EXPECT_TRUE(invalid(r.error()));
  // Covers both attempts, the market order and the stop.
  EXPECT_TRUE(fake->placed.empty());
}

// A limit of 95 that isn't reduce-only is the kind `order` records on success, so the empty list
// shows that recording waits for the trader's answer.
TEST(StrategyOrders, TraderErrorIsReturnedUnchanged) {
  FakeTrader* fake;
  auto s = backtest(fake);
  fake->on_place = [](const OrderRequest&) -> Expected<OrderResponse> { return make_error("insufficient balance"); };
  auto r = run(s->order(params(95.0)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "insufficient balance");
  EXPECT_TRUE(fake->st.active_orders->snapshot().empty());  // nothing recorded for a failure
}

// `order` picks the method from which of limit and stop are set. Of these cases only a limit
// without a stop and without reduce-only ends up among the active orders.
TEST(StrategyOrders, OrderRoutesByRecordAndRecordsRestingLimits) {
  struct Case {
    const char* name;
    OrderParams p;
    OrderType::Kind kind;
    bool recorded;
  } cases[] = {
      {"neither limit nor stop: market", params(), OrderType::Kind::Market, false},
      {"limit and stop: stop-limit", params(95.0, kStop), OrderType::Kind::StopLimit, false},
      {"stop only: stop-market", params(std::nullopt, kStop), OrderType::Kind::StopMarket, false},
      {"reduce-only limit", params(95.0, std::nullopt, true), OrderType::Kind::Limit, false},
      {"resting limit", params(95.0), OrderType::Kind::Limit, true},
  };
  for (auto& c : cases) {
    // Created before the order is sent and anew for each case, so the count of one below covers
    // just this order.
    qz_core::testkit::LogCapture logs;
    FakeTrader* fake;
    auto s = live(fake, true);
    auto r = run(s->order(c.p));
    ASSERT_TRUE(r) << c.name;
    ASSERT_EQ(fake->placed.size(), 1u) << c.name;
    EXPECT_EQ(fake->placed[0].request.order_type.kind, c.kind) << c.name;
    auto active = fake->st.active_orders->snapshot();
    if (c.recorded) {
      ASSERT_EQ(active.size(), 1u);
      // The id is the one in the response, since the request went out without any. Later updates
      // can be matched to the active order only by this id.
      EXPECT_EQ(active[0].client_order_id, r->client_order_id.value);
      EXPECT_EQ(active[0].params.quantity, 2.0);
      EXPECT_EQ(active[0].params.side, OrderSide::Buy);
      // `order` has no take-profit or stop-loss arguments, so the record holds neither.
      EXPECT_FALSE(active[0].params.take_profit);
      EXPECT_FALSE(active[0].params.stop_loss);
    } else {
      EXPECT_TRUE(active.empty()) << c.name;
    }
    // Exactly one Info line per order: a second message at this target and level would fail the
    // test.
    auto lines = logs.messages(common::kTarget, qz_core::utils::log::Level::Info);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0], "Doing strategy.order with params " + c.p.debug());
  }
}

// Here whole doubles keep their ".0" and optionals read None or Some(...), unlike the extra
// parameters, where 99.0 is written "99". The log line of `order` uses this text.
TEST(StrategyOrders, OrderParamsDebugText) {
  auto p = params();
  EXPECT_EQ(p.debug(),
            "OrderParams { side: Buy, quantity: 2.0, limit: None, stop: None, reduce: false, symbol: CurrencyPair { "
            "base: \"BTC\", quote: \"USDT\" }, exchange: BybitLinear, market_price: None }");
  p.stop = StopParams{100.0, Direction::Down};
  p.limit = 99.5;
  EXPECT_NE(p.debug().find("limit: Some(99.5), stop: Some(StopParams { trigger_price: 100.0, trigger_direction: Down })"),
            std::string::npos);
}

}  // namespace strategy_orders_test
}  // namespace maranthex::strategy
