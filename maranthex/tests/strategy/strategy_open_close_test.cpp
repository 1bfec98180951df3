// Open (back-test: take-profit and stop-loss as orders of their own; live: sent along with the
// opening order), cancel by client order id, and close in hedge and one-way mode.
#include <limits>

#include <gtest/gtest.h>

#include "maranthex/src/strategy/backtest_strategy.hpp"
#include "maranthex/src/strategy/live_strategy.hpp"
#include "maranthex/tests/strategy/fake_trader.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/testkit/log_capture.hpp"

namespace maranthex::strategy {
namespace {

using namespace testing;
using entities::Direction;
using entities::OrderType;
using Extra = std::map<std::string, std::string>;
using Level = qz_core::utils::log::Level;

const CurrencyPair kBtc{"BTC", "USDT"};

struct HedgeGuard {
  bool saved = trader::HEDGE_MODE.load();
  explicit HedgeGuard(bool on) { trader::HEDGE_MODE = on; }
  ~HedgeGuard() { trader::HEDGE_MODE = saved; }
};

template <class S>
std::unique_ptr<S> make(FakeTrader*& fake, bool local = true) {
  auto t = std::make_unique<FakeTrader>(std::vector<CurrencyPair>{kBtc}, 100.0);
  t->local = local;
  fake = t.get();
  return std::make_unique<S>(S::builder().params(typename S::Params{}).trader(std::move(t)).build());
}

TEST(StrategyOpen, BacktestPlacesTakeProfitAndStopLossAsReduceOnlyOrders) {
  struct Case {
    OrderSide side;
    OrderSide exit;
    Direction trigger;  // the stop-loss's: a long's fires on a fall, a short's on a rise
  } cases[] = {{OrderSide::Buy, OrderSide::Sell, Direction::Down}, {OrderSide::Sell, OrderSide::Buy, Direction::Up}};
  for (auto& c : cases) {
    FakeTrader* fake;
    auto s = make<BacktestStrategy>(fake);
    auto r = run(s->open(Exchange::BybitLinear, kBtc, c.side, 1.5, std::nullopt, 120.0, 80.0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->client_order_id.value, "cid-1");  // the opening order's response
    ASSERT_EQ(fake->placed.size(), 3u);

    const auto& opening = fake->placed[0].request;
    EXPECT_EQ(opening.order_type, OrderType::market());
    EXPECT_EQ(opening.side, c.side);
    EXPECT_FALSE(opening.reduce_only);
    // No tp/sl parameters in a back-test: the opening order announces its two exits, and each
    // exit names it.
    EXPECT_EQ(*opening.extra_params, (Extra{{"exits", "2"}}));

    const auto& tp = fake->placed[1].request;
    EXPECT_EQ(tp.order_type, OrderType::limit());
    EXPECT_EQ(tp.side, c.exit);
    EXPECT_EQ(tp.price, 120.0);
    EXPECT_EQ(tp.quantity, 1.5);
    EXPECT_TRUE(tp.reduce_only);
    EXPECT_EQ(*tp.extra_params, (Extra{{"exit_of", "cid-1"}}));

    const auto& sl = fake->placed[2].request;
    EXPECT_EQ(sl.order_type, OrderType::stop_market(c.trigger, 80.0));
    EXPECT_EQ(sl.side, c.exit);
    EXPECT_EQ(sl.price, 100.0);  // priced at the last price
    EXPECT_EQ(sl.quantity, 1.5);
    EXPECT_TRUE(sl.reduce_only);
    EXPECT_EQ(*sl.extra_params, (Extra{{"stop_price", "80"}, {"exit_of", "cid-1"}}));
  }
}

// A value that is no finite number, a price at or below zero or a quantity without a finite
// value refuses the whole open (exits included) and every order kind, in both strategies,
// before anything reaches the trader.
TEST(StrategyOpen, ValuesWithNoMeaningAreRefusedBeforeAnyOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double quantity;
    std::optional<double> limit, take_profit, stop_loss;
    const char* text;
  } opens[] = {
      {inf, std::nullopt, 120.0, 80.0, "The quantity is invalid: inf"},
      {nan, 101.0, 120.0, 80.0, "The quantity is invalid: NaN"},
      {1.0, nan, 120.0, 80.0, "The price is invalid: NaN"},
      {1.0, std::nullopt, inf, 80.0, "The tp price is invalid: inf"},
      {1.0, 101.0, 120.0, -inf, "The sl price is invalid: -inf"},
      {1.0, -100.0, 120.0, 80.0, "The price is invalid: -100.0"},
      {1.0, 0.0, 120.0, 80.0, "The price is invalid: 0.0"},
      {1.0, std::nullopt, 0.0, 80.0, "The tp price is invalid: 0.0"},
      {1.0, 101.0, 120.0, -5.0, "The sl price is invalid: -5.0"},
      {1e308, 101.0, std::nullopt, std::nullopt, "The quantity is invalid: 1e308"},
  };
  for (const auto& c : opens) {
    for (bool backtest : {true, false}) {
      FakeTrader* fake;
      Expected<OrderResponse> r;
      // The strategy owns the fake trader: keep it alive until the checks below are done.
      std::unique_ptr<BacktestStrategy> bs;
      std::unique_ptr<LiveStrategy> ls;
      if (backtest) {
        bs = make<BacktestStrategy>(fake);
        r = run(bs->open(Exchange::BybitLinear, kBtc, OrderSide::Buy, c.quantity, c.limit, c.take_profit,
                         c.stop_loss));
      } else {
        ls = make<LiveStrategy>(fake, false);
        r = run(ls->open(Exchange::BybitLinear, kBtc, OrderSide::Buy, c.quantity, c.limit, c.take_profit,
                         c.stop_loss));
      }
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().display(), c.text);
      EXPECT_TRUE(fake->placed.empty()) << c.text;
    }
  }
  struct OrderCase {
    std::optional<double> limit;
    std::optional<StopParams> stop;
    std::optional<double> market_price;
    const char* text;
  } orders[] = {
      {std::nullopt, StopParams{inf, Direction::Up}, std::nullopt, "The stop price is invalid: inf"},
      {102.0, StopParams{nan, Direction::Down}, std::nullopt, "The stop price is invalid: NaN"},
      {std::nullopt, std::nullopt, inf, "The market price is invalid: inf"},
      {-inf, std::nullopt, std::nullopt, "The price is invalid: -inf"},
      {std::nullopt, StopParams{0.0, Direction::Up}, std::nullopt, "The stop price is invalid: 0.0"},
      {std::nullopt, std::nullopt, -1.0, "The market price is invalid: -1.0"},
  };
  for (const auto& c : orders) {
    FakeTrader* fake;
    auto s = make<BacktestStrategy>(fake);
    OrderParams p;
    p.quantity = 1.0;
    p.limit = c.limit;
    p.stop = c.stop;
    p.market_price = c.market_price;
    p.symbol = kBtc;
    auto r = run(s->order(p));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.text);
    EXPECT_TRUE(fake->placed.empty()) << c.text;
  }
}

// Exits are bound to their opening order: without one they are not placed, and an exit that
// is refused takes back what was placed and fails the open.
TEST(StrategyOpen, BacktestExitsOnlyWithTheirOpeningOrder) {
  struct Case {
    int refused;  // the placement that fails: 0 opening, 1 take-profit, 2 stop-loss
    std::size_t placed;
    std::string error;
    std::vector<std::string> withdrawn;
  } cases[] = {
      {0, 1, "refused", {}},
      {1, 2, "Failed to place the take-profit of order cid-1: refused", {"cid-1"}},
      {2, 3, "Failed to place the stop-loss of order cid-1: refused", {"cid-1", "cid-2"}},
  };
  for (const auto& c : cases) {
    FakeTrader* fake;
    auto s = make<BacktestStrategy>(fake);
    fake->on_place = [&, n = 0](const OrderRequest&) mutable -> Expected<OrderResponse> {
      if (n++ == c.refused) return make_error("refused");
      OrderResponse r;
      r.client_order_id = entities::ClientOrderId("cid-" + std::to_string(n));
      return r;
    };
    auto r = run(s->open(Exchange::BybitLinear, kBtc, OrderSide::Buy, 1.0, 95.0, 120.0, 80.0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(fake->placed.size(), c.placed);
    EXPECT_EQ(fake->withdrawn, c.withdrawn);
  }
}

TEST(StrategyOpen, BacktestLimitOpeningRecordsActiveOrderWithoutTpSl) {
  FakeTrader* fake;
  auto s = make<BacktestStrategy>(fake);
  auto r = run(s->open(Exchange::BybitLinear, kBtc, OrderSide::Buy, 1.0, 95.0, 120.0, std::nullopt));
  ASSERT_TRUE(r);
  EXPECT_EQ(fake->placed.size(), 2u);
  auto active = fake->st.active_orders->snapshot();
  ASSERT_EQ(active.size(), 1u);  // the take-profit is reduce-only and not recorded
  EXPECT_EQ(active[0].client_order_id, "cid-1");
  EXPECT_FALSE(active[0].params.take_profit);
}

TEST(StrategyOpen, LiveSendsTakeProfitAndStopLossWithTheOpeningOrder) {
  qz_core::testkit::LogCapture logs;
  FakeTrader* fake;
  auto s = make<LiveStrategy>(fake, false);
  auto r = run(s->open(Exchange::BybitLinear, kBtc, OrderSide::Buy, 1.0, std::nullopt, 120.5, 80.0));
  ASSERT_TRUE(r);
  ASSERT_EQ(fake->placed.size(), 1u);
  const auto& req = fake->placed[0].request;
  EXPECT_EQ(req.order_type, OrderType::market());
  EXPECT_EQ(*req.extra_params, (Extra{{"takeProfit", "120.5"}, {"stopLoss", "80"}, {"tpslMode", "Partial"}}));
  EXPECT_TRUE(fake->st.active_orders->snapshot().empty());
  auto lines = logs.messages(common::kTarget, Level::Info);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Doing strategy.open with params OrderParams { side: Buy"));
  EXPECT_TRUE(lines[0].ends_with(" and tp Some(120.5) / sl Some(80.0)"));

  // With a limit price: a limit order, recorded with its take-profit and stop-loss.
  r = run(s->open(Exchange::BybitLinear, kBtc, OrderSide::Sell, 3.0, 101.0, std::nullopt, 110.0));
  ASSERT_TRUE(r);
  const auto& lim = fake->placed.at(1).request;
  EXPECT_EQ(lim.order_type, OrderType::limit());
  EXPECT_EQ(*lim.extra_params, (Extra{{"stopLoss", "110"}, {"tpslMode", "Partial"}}));
  auto active = fake->st.active_orders->snapshot();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].client_order_id, r->client_order_id.value);
  EXPECT_EQ(active[0].params.quantity, 3.0);
  EXPECT_EQ(active[0].params.side, OrderSide::Sell);
  EXPECT_EQ(active[0].params.take_profit, std::nullopt);
  EXPECT_EQ(active[0].params.stop_loss, 110.0);
}

TEST(StrategyCancel, CancelsByClientOrderId) {
  qz_core::testkit::LogCapture logs;
  FakeTrader* fake;
  auto s = make<LiveStrategy>(fake, false);
  auto r = run(s->cancel("abc-123", Exchange::BybitSpot, kBtc));
  ASSERT_TRUE(r);
  ASSERT_EQ(fake->cancels.size(), 1u);
  const auto& [ex, req] = fake->cancels[0];
  EXPECT_EQ(ex, Exchange::BybitSpot);
  ASSERT_TRUE(req.order_id.is_client());
  EXPECT_EQ(req.order_id.client_id()->value, "abc-123");
  EXPECT_EQ(req.currency_pair, kBtc);
  EXPECT_FALSE(req.extra_params.has_value());
  EXPECT_EQ(logs.messages(common::kTarget, Level::Info), std::vector<std::string>{"[CANCEL] Canceling order abc-123"});
}

// ---- close ----

struct CloseCase {
  const char* name;
  bool hedge;
  std::vector<trader::Trade> trades;
  OrderSide side;
  double quantity;
  bool sends;  // false: "no position" logged, nothing sent
  // The WARNING of a side whose leg is empty while the other leg is open (else an ERROR when
  // nothing is sent).
  const char* warning = nullptr;
};

TEST(StrategyClose, HedgeAndOneWayMode) {
  CloseCase cases[] = {
      {"no trades", false, {}, OrderSide::Buy, 1.0, false},
      {"no trades, hedge", true, {}, OrderSide::Buy, 1.0, false},
      {"hedge long 2, close short leg", true, {trade(2.0, OrderSide::Buy, 100)}, OrderSide::Sell, 1.0, false,
       "Attempted call to strategy.close(Sell) on the short leg of BTC/USDT, "
       "which holds nothing; its long leg holds 2: to close that, give side Buy (close takes the side of the position, "
       "not of the order); nothing is sent"},
      {"hedge long 2, close long leg", true, {trade(2.0, OrderSide::Buy, 100)}, OrderSide::Buy, 1.5, true},
      {"hedge short 1, close short leg", true, {trade(1.0, OrderSide::Sell, 100)}, OrderSide::Sell, 1.0, true},
      {"hedge both legs empty", true,
       {trade(1.0, OrderSide::Buy, 100, 1),
        [] {
          auto closing = trade(1.0, OrderSide::Sell, 100, 2);
          closing.trade_type = trader::TradeType::Close;
          return closing;
        }()},
       OrderSide::Buy, 1.0, false},
      // One-way: a position on the other side is none of this side's (a reduce-only Buy on a long
      // could never fill): told, nothing sent.
      {"one-way net long, close short", false, {trade(1.5, OrderSide::Buy, 100)}, OrderSide::Sell, 1.0, false,
       "Attempted call to strategy.close(Sell) on the short leg of BTC/USDT, "
       "which holds nothing; its long leg holds 1.5: to close that, give side Buy (close takes the side of the "
       "position, not of the order); nothing is sent"},
      {"one-way net short, close long", false, {trade(0.25, OrderSide::Sell, 100)}, OrderSide::Buy, 0.25, false,
       "Attempted call to strategy.close(Buy) on the long leg of BTC/USDT, "
       "which holds nothing; its short leg holds 0.25: to close that, give side Sell (close takes the side of the "
       "position, not of the order); nothing is sent"},
      {"one-way net long, close long", false, {trade(1.5, OrderSide::Buy, 100)}, OrderSide::Buy, 1.0, true},
      {"one-way flat", false,
       {trade(1.0, OrderSide::Buy, 100, 1), trade(1.0, OrderSide::Sell, 100, 2)}, OrderSide::Buy, 1.0, false},
  };
  for (auto& c : cases) {
    HedgeGuard g(c.hedge);
    qz_core::testkit::LogCapture logs;
    FakeTrader* fake;
    auto s = make<BacktestStrategy>(fake, false);
    fake->st.trades[kBtc] = c.trades;
    auto r = run(s->close(c.side, Exchange::BybitLinear, kBtc, c.quantity));
    EXPECT_TRUE(r) << c.name;
    auto errors = logs.messages(common::kTarget, Level::Error);
    auto warnings = logs.messages(common::kTarget, Level::Warn);
    if (!c.sends) {
      EXPECT_TRUE(fake->placed.empty()) << c.name;
      if (c.warning) {
        EXPECT_TRUE(errors.empty()) << c.name;
        EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << c.name;
      } else {
        EXPECT_EQ(errors, std::vector<std::string>{"Attempted call to strategy.close() with no position to close."})
            << c.name;
      }
      continue;
    }
    EXPECT_TRUE(errors.empty() && warnings.empty()) << c.name;
    ASSERT_EQ(fake->placed.size(), 1u) << c.name;
    const auto& req = fake->placed[0].request;
    EXPECT_EQ(req.order_type, OrderType::market()) << c.name;
    EXPECT_EQ(req.side, common::opposite(c.side)) << c.name;
    EXPECT_EQ(req.quantity, c.quantity) << c.name;
    EXPECT_TRUE(req.reduce_only) << c.name;
    EXPECT_EQ(req.hedge_mode, c.hedge) << c.name;
  }
}

// On the simulated trader a close asks for at most what its leg holds (1e9 on a long of 1 asks
// for 1), in either mode; a venue is sent the quantity given, reduce-only.
TEST(StrategyClose, CloseBeyondItsLegAsksForTheLegOnTheSimulatedTrader) {
  for (bool hedge : {false, true}) {
    for (bool local : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (hedge ? "hedge" : "one-way") << (local ? ", simulated" : ", venue"));
      HedgeGuard g(hedge);
      FakeTrader* fake;
      auto s = make<BacktestStrategy>(fake, local);
      fake->st.trades[kBtc] = {trade(1.0, OrderSide::Buy, 100, 1), trade(0.5, OrderSide::Sell, 100, 2)};
      ASSERT_TRUE(run(s->close(OrderSide::Buy, Exchange::BybitLinear, kBtc, 1e9)));
      ASSERT_EQ(fake->placed.size(), 1u);
      EXPECT_EQ(fake->placed[0].request.side, OrderSide::Sell);
      // One-way mode nets the sell of 0.5 into a long of 0.5.
      EXPECT_EQ(fake->placed[0].request.quantity, local ? (hedge ? 1.0 : 0.5) : 1e9);
    }
  }
}

// A failed close order is reported (it used to be dropped, leaving the caller to believe the
// position was closed); "no position" stays a logged success.
TEST(StrategyClose, FailedCloseOrderIsAnError) {
  HedgeGuard g(false);
  FakeTrader* fake;
  auto s = make<LiveStrategy>(fake, false);
  fake->st.trades[kBtc] = {trade(1.0, OrderSide::Buy, 100)};
  fake->on_place = [](const OrderRequest&) -> Expected<OrderResponse> { return make_error("reduce-only rejected"); };
  auto r = run(s->close(OrderSide::Buy, Exchange::BybitLinear, kBtc, 1.0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "reduce-only rejected");
}

// A full one-way close on the simulated trader withdraws the symbol's other orders but its
// take-profits; the close order itself stays, and while the position is still open (the close
// rests, or was refused), so do the reduce-only orders that protect it. A partial close prunes
// nothing.
TEST(StrategyClose, FullOneWayCloseOnSimulatedTraderPrunesOrderPool) {
  HedgeGuard g(false);
  enum class Close { Fills, Rests, Refused };
  struct Case {
    const char* name;
    double quantity;
    Close close;
    std::vector<std::string> left, withdrawn;
  } cases[] = {
      {"full close filled", 1.5, Close::Fills, {"tp"}, {"resting", "stop", "market"}},
      {"full close resting", 1.5, Close::Rests, {"tp", "stop", "close"}, {"resting", "market"}},
      {"full close refused", 1.5, Close::Refused, {"tp", "stop"}, {"resting", "market"}},
      {"partial close", 1.0, Close::Rests, {"tp", "resting", "stop", "market", "close"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTrader* fake;
    auto s = make<BacktestStrategy>(fake, true);
    fake->st.trades[kBtc] = {trade(1.5, OrderSide::Buy, 100)};
    auto add = [&](const std::string& id, OrderType type, bool reduce) {
      trader::OrderState os;
      os.associated_order_param.order_type = type;
      os.associated_order_param.reduce_only = reduce;
      fake->pools[kBtc].insert_or_assign(id, os);
    };
    add("tp", OrderType::limit(), true);
    add("resting", OrderType::limit(), false);
    add("stop", OrderType::stop_market(Direction::Down, 90), true);
    add("market", OrderType::market(), false);
    fake->on_place = [&, close = c.close](const OrderRequest& order) -> Expected<OrderResponse> {
      if (close == Close::Refused) return make_error("refused");
      OrderResponse r;
      r.client_order_id = entities::ClientOrderId("close");
      if (close == Close::Fills) {
        fake->st.trades[kBtc].push_back(trade(order.quantity, order.side, 100));
      } else {
        trader::OrderState os;
        os.associated_order_param = order;
        fake->pools[kBtc].insert_or_assign("close", os);
      }
      return r;
    };
    auto r = run(s->close(OrderSide::Buy, Exchange::BybitLinear, kBtc, c.quantity));
    EXPECT_EQ(r.has_value(), c.close != Close::Refused);
    std::vector<std::string> ids;
    for (const auto& [id, st] : fake->pools[kBtc]) ids.push_back(id);
    EXPECT_EQ(ids, c.left);
    // Through the trader, so their reservations are released and cancellations published.
    EXPECT_EQ(fake->withdrawn, c.withdrawn);
  }
}

TEST(StrategyClose, FullCloseOnExchangeTraderPrunesNothing) {
  HedgeGuard g(false);
  FakeTrader* fake;
  auto s = make<LiveStrategy>(fake, false);
  fake->st.trades[kBtc] = {trade(1.5, OrderSide::Buy, 100)};
  trader::OrderState os;
  fake->pools[kBtc].insert_or_assign("resting", os);
  ASSERT_TRUE(run(s->close(OrderSide::Buy, Exchange::BybitLinear, kBtc, 1.5)));
  EXPECT_EQ(fake->pools[kBtc].size(), 1u);
}

TEST(StrategyClose, UnknownSymbolIsAnErrorBeforeAnyOrder) {
  FakeTrader* fake;
  auto s = make<BacktestStrategy>(fake);
  auto r = run(s->close(OrderSide::Buy, Exchange::BybitLinear, CurrencyPair{"ETH", "USDT"}, 1.0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "No candle topic of ETH/USDT is configured: the symbol has no price in this run");
  const auto* refusal = r.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->error_type.kind, qz_core::domain::exchanges::common::ExchangeErrorType::Kind::InvalidOrder);
  EXPECT_TRUE(fake->placed.empty());
}

}  // namespace
}  // namespace maranthex::strategy
