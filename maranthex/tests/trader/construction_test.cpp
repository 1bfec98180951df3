// Building the trader from the back-test inputs, candle updates, and the status filter of its
// own order updates.
#include "maranthex/tests/trader/helpers.hpp"

#include "maranthex/src/models/runtime_config.hpp"

namespace trader_test {
namespace {

Expected<std::unique_ptr<LocalTrader>> build(std::vector<std::string> topics, local_trader::SymbolInfoSource source,
                                             std::uint64_t interval = 1) {
  LocalTraderParams p;
  p.candle_topics = std::move(topics);
  p.initial_capital = 2500.0;
  p.active_order_interval = interval;
  p.start_date = at_ms(1700000000000);
  return run(LocalTrader::create(std::move(p), std::move(source)));
}

TEST(Construction, DuplicateSymbolsGiveOneEntryEach) {
  int calls = 0;
  auto t = build({"bybit_linear-1m-BTC/USDT", "bybit_linear-5m-BTC/USDT", "bybit_linear-1m-ETH/USDT"},
                 table_source({{"BTCUSDT", info(btc(), 3, 2)}, {"ETHUSDT", info(CurrencyPair("ETH", "USDT"), 2, 2)}},
                              &calls));
  ASSERT_TRUE(t) << t.error().display();
  const auto& st = (*t)->state(Exchange::BybitLinear);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(st.symbols, (std::vector<CurrencyPair>{btc(), CurrencyPair("ETH", "USDT")}));
  EXPECT_EQ(st.market.size(), 2u);
  EXPECT_EQ(st.trades.size(), 2u);
  EXPECT_EQ(st.symbol_info.size(), 2u);
  EXPECT_EQ((*t)->order_pools().size(), 2u);
  EXPECT_EQ((*t)->stop_orders().size(), 2u);
  EXPECT_EQ(st.market.at(btc()).current_time, at_ms(1700000000000));
  EXPECT_EQ(st.initial_capital, 2500.0);
  ASSERT_EQ(st.available_balances.size(), 1u);
  EXPECT_EQ(st.available_balances[0].value, 2500.0);
  EXPECT_EQ(st.available_balances[0].timestamp, at_ms(1700000000000));
  EXPECT_EQ(run((*t)->get_current_available_balance(Exchange::BybitLinear, btc())).value(), 2500.0);
  EXPECT_FALSE(st.bot_id.is_nil());
  auto states = (*t)->local_states();
  ASSERT_TRUE(states);
  EXPECT_EQ(states->performance.trades.size(), 2u);
  EXPECT_TRUE((*t)->is_local());
}

TEST(Construction, Failures) {
  struct Case {
    std::vector<std::string> topics;
    local_trader::SymbolInfoSource source;
    std::uint64_t interval;
    std::string error;
  };
  auto wrong_key = [](CurrencyPair) -> asio::awaitable<Expected<entities::market::SymbolInfoMap>> {
    entities::market::SymbolInfoMap m;
    m.emplace("XBTUSD", UnifiedSymbolInfo{});
    co_return m;
  };
  const std::vector<Case> cases = {
      {{"bybit_linear-1m-DOGE/USDT"}, table_source({{"BTCUSDT", info(btc(), 3, 2)}}), 1,
       "Unable to find symbol info for DOGEUSDT, the pair of candle topic bybit_linear-1m-DOGE/USDT"},
      {{"bybit_linear-1m-BTC/USDT"}, wrong_key, 1, "Failed to find symbol info for 'BTC/USDT'"},
      {{"bybit_linear-1m-BTC/USDT"}, table_source({{"BTCUSDT", info(btc(), 3, 2)}}), 0,
       "active_order_interval must be at least 1 minute"},
  };
  for (const auto& c : cases) {
    auto t = build(c.topics, c.source, c.interval);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().display(), c.error);
    // A pair the instrument list lacks is the configuration's fault.
    EXPECT_EQ(t.error().payload_as<maranthex::models::RefusedConfig>() != nullptr, c.interval != 0) << c.error;
  }
  // The topic as its user wrote it.
  auto normalised = build({"candles-1m-DOGE/USDT-bybit|Normalized"}, table_source({{"BTCUSDT", info(btc(), 3, 2)}}));
  ASSERT_FALSE(normalised);
  EXPECT_EQ(normalised.error().display(),
            "Unable to find symbol info for DOGEUSDT, the pair of candle topic candles-1m-DOGE/USDT-bybit");
}

TEST(Update, EachCandleAppendsOneBalanceEntryAtItsTime) {
  auto t = make_trader();
  for (std::int64_t i = 1; i <= 3; ++i)
    ASSERT_TRUE(run(t->update(Exchange::BybitLinear, btc(), candle(i * 60000, 99, 101, 100, 1))));
  const auto& b = t->state(Exchange::BybitLinear).available_balances;
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[3].timestamp, at_ms(180000));
  EXPECT_EQ(b[3].value, 10000.0);
  EXPECT_EQ(t->state(Exchange::BybitLinear).market.at(btc()).last_price, 100.0);
}

TEST(Update, Failures) {
  auto t = make_trader();
  auto unknown = run(t->update(Exchange::BybitLinear, CurrencyPair("XRP", "USDT"), candle(60000, 1, 2, 1, 1)));
  ASSERT_FALSE(unknown);
  auto bad = run(t->update(Exchange::BybitLinear, btc(), Candle{{"close", "1"}, {"volume", "1"}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().messages().back(), "Failed to parse start time from candle data");
  // a resting limit meets a candle whose low is not a number
  ASSERT_TRUE(run(t->update(Exchange::BybitLinear, btc(), candle(60000, 99, 101, 100, 1))));
  ASSERT_TRUE(run(t->place_order(Exchange::BybitLinear, request({OrderSide::Buy, Kind::Limit, 1, 95}))));
  auto row = candle(120000, 99, 101, 100, 1);
  row["low"] = "n/a";
  auto r = run(t->update(Exchange::BybitLinear, btc(), row));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Received unparseable data");
}

TEST(OrderUpdates, StatusesThatCannotBeHandledLocallyAreRefused) {
  auto t = make_trader();
  ASSERT_TRUE(run(t->update(Exchange::BybitLinear, btc(), candle(60000, 99, 101, 100, 1))));
  for (auto status : {OrderStatus::Rejected, OrderStatus::Untriggered, OrderStatus::Active, OrderStatus::Updated}) {
    UnifiedOrderUpdate u;
    u.symbol = btc();
    u.size = u.remain_size = 1;
    u.client_order_id = "x";
    u.status = status;
    auto r = run(t->handle_order_update(u));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "[VERIFY_ORDER_UPDATE] Received order update with status " +
                                       entities::order::debug(status) + ", which can't be handled locally");
  }
  EXPECT_TRUE(t->order_pools().at(btc()).empty());
  UnifiedOrderUpdate triggered;
  triggered.status = OrderStatus::Triggered;
  EXPECT_TRUE(maranthex::trader::common::verify_order_update(triggered));
}

// The bookkeeping of updates an exchange reports (used by the live trader).
TEST(CommonOrderUpdate, RecordsFillsAndKeepsActiveOrders) {
  struct Case {
    bool hedge;
    std::vector<Trade> before;
    Kind kind;
    OrderSide side;
    bool reduce_only;
    OrderStatus status;
    std::optional<TradeType> recorded;  // none: nothing recorded
  };
  const std::vector<Case> cases = {
      {false, {}, Kind::Limit, OrderSide::Sell, true, OrderStatus::Created, std::nullopt},  // a TP/SL resting
      // A TP/SL order that fills in part: the part is a fill.
      {false, {}, Kind::Limit, OrderSide::Sell, true, OrderStatus::PartiallyFilled, TradeType::Open},
      {false, {}, Kind::Limit, OrderSide::Sell, true, OrderStatus::Filled, TradeType::Open},
      {true, {}, Kind::StopMarket, OrderSide::Sell, true, OrderStatus::Filled, TradeType::Close},
      {true, {}, Kind::StopMarket, OrderSide::Sell, false, OrderStatus::Filled, TradeType::Open},
      {false, {Trade{2, OrderSide::Buy, 100, 1, TradeType::Open}}, Kind::Market, OrderSide::Buy, false,
       OrderStatus::Filled, TradeType::Open},
      {false, {Trade{2, OrderSide::Buy, 100, 1, TradeType::Open}}, Kind::Market, OrderSide::Sell, false,
       OrderStatus::Filled, TradeType::Close},
      {false, {Trade{2, OrderSide::Buy, 100, 1, TradeType::Open}}, Kind::Market, OrderSide::Sell, false,
       OrderStatus::Cancelled, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    HEDGE_MODE = c.hedge;
    TraderState st;
    st.trades[btc()] = c.before;
    UnifiedOrderUpdate u;
    u.symbol = btc();
    u.order_type = OrderType(c.kind);
    u.side = c.side;
    u.is_reduce_only = c.reduce_only;
    u.status = c.status;
    u.filled_size = 1;
    u.price = 100;
    u.client_order_id = "x";
    auto [tx, rx] = broadcast::channel<Trade>(4);
    ASSERT_TRUE(maranthex::trader::common::handle_order_update(st, u, tx)) << i;
    if (c.recorded) {
      ASSERT_EQ(st.trades[btc()].size(), c.before.size() + 1) << i;
      EXPECT_EQ(st.trades[btc()].back().trade_type, *c.recorded) << i;
      EXPECT_TRUE(rx.try_recv()) << i;
    } else {
      EXPECT_EQ(st.trades[btc()].size(), c.before.size()) << i;
    }
  }
  HEDGE_MODE = false;
  // a limit fill matching an active order records what it adds to the order's filled quantity,
  // the active order keeps what is left, and the filled order leaves the list
  TraderState st;
  st.trades[btc()];
  st.active_orders->add({{5, std::nullopt, std::nullopt, OrderSide::Buy}, "lim"});
  UnifiedOrderUpdate u;
  u.symbol = btc();
  u.order_type = OrderType::limit();
  u.client_order_id = "lim";
  auto [tx, rx] = broadcast::channel<Trade>(8);
  // (status, filled, left): the trade recorded and the active order's quantity after it. An older
  // state come after a newer one (a resync's read crossing the pushes) neither fills nor grows it.
  struct Step {
    OrderStatus status;
    double filled, left;
    std::optional<double> recorded;
    std::optional<double> active;
  };
  const Step steps[] = {{OrderStatus::PartiallyFilled, 2, 3, 2.0, 3.0},
                        {OrderStatus::PartiallyFilled, 4, 1, 2.0, 1.0},
                        {OrderStatus::PartiallyFilled, 2, 3, std::nullopt, 1.0},
                        {OrderStatus::Filled, 5, 0, 1.0, std::nullopt},
                        {OrderStatus::Filled, 5, 0, std::nullopt, std::nullopt}};
  for (const auto& step : steps) {
    u.status = step.status;
    u.filled_size = step.filled;
    u.remain_size = step.left;
    const std::size_t before = st.trades[btc()].size();
    ASSERT_TRUE(maranthex::trader::common::handle_order_update(st, u, tx)) << step.filled;
    if (step.recorded) {
      ASSERT_EQ(st.trades[btc()].size(), before + 1) << step.filled;
      EXPECT_EQ(st.trades[btc()].back().quantity, *step.recorded) << step.filled;
    } else {
      EXPECT_EQ(st.trades[btc()].size(), before) << step.filled;
    }
    if (step.active) EXPECT_EQ(st.active_orders->snapshot().at(0).params.quantity, *step.active) << step.filled;
    else EXPECT_TRUE(st.active_orders->orders.empty());
  }
}

TEST(CommonOrderUpdate, AnOrdersFillsAreWhatEachUpdateAddsToItsFilledQuantity) {
  // Updates carry an order's whole filled quantity and its average price: a market order (or a
  // limit order the trader holds no active order of) filling in parts records each part once,
  // exactly, at its own price, and a state told again or an older one after it records nothing.
  // Each step: the status, the filled quantity and its average price told, and the part recorded
  // (quantity and price) if any.
  struct Step {
    OrderStatus status;
    double filled;
    double average;
    std::optional<std::pair<double, double>> recorded;
  };
  struct Case {
    Kind kind;
    bool reduce_only;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {Kind::Market, false,
       {{OrderStatus::PartiallyFilled, 0.1, 100, std::pair(0.1, 100.0)},
        {OrderStatus::PartiallyFilled, 0.1, 100, std::nullopt},
        {OrderStatus::Filled, 0.3, 102, std::pair(0.2, 103.0)},
        {OrderStatus::PartiallyFilled, 0.1, 100, std::nullopt},
        {OrderStatus::Filled, 0.3, 102, std::nullopt}}},
      {Kind::Limit, false,
       {{OrderStatus::PartiallyFilled, 0.6, 100, std::pair(0.6, 100.0)},
        {OrderStatus::PartiallyFilledCancelled, 0.6, 100, std::nullopt},
        {OrderStatus::PartiallyFilled, 0.6, 100, std::nullopt}}},
      // A part filled before the cancel, told with it, is a fill; so are a reduce-only order's parts.
      {Kind::Market, false, {{OrderStatus::PartiallyFilledCancelled, 0.6, 100, std::pair(0.6, 100.0)}}},
      {Kind::Limit, true,
       {{OrderStatus::Created, 0, 0, std::nullopt},
        {OrderStatus::PartiallyFilled, 0.5, 100, std::pair(0.5, 100.0)},
        {OrderStatus::PartiallyFilledCancelled, 0.7, 100, std::pair(0.2, 100.0)}}},
  };
  for (const auto& [kind, reduce_only, steps] : cases) {
    TraderState st;
    st.trades[btc()];
    auto [tx, rx] = broadcast::channel<Trade>(16);
    std::size_t i = 0;
    for (const auto& step : steps) {
      UnifiedOrderUpdate u;
      u.symbol = btc();
      u.order_type = OrderType(kind);
      u.side = OrderSide::Sell;
      u.is_reduce_only = reduce_only;
      u.status = step.status;
      u.filled_size = step.filled;
      u.remain_size = 1 - step.filled;
      u.price = step.average;
      u.client_order_id = "parts";
      const std::size_t before = st.trades[btc()].size();
      ASSERT_TRUE(maranthex::trader::common::handle_order_update(st, u, tx)) << i;
      if (step.recorded) {
        ASSERT_EQ(st.trades[btc()].size(), before + 1) << i;
        EXPECT_EQ(st.trades[btc()].back().quantity, step.recorded->first) << i;
        EXPECT_EQ(st.trades[btc()].back().entry_price, step.recorded->second) << i;
      } else {
        EXPECT_EQ(st.trades[btc()].size(), before) << i;
      }
      ++i;
    }
  }
}

}  // namespace
}  // namespace trader_test
