/*
 * Pins the text forms of the data model and the conversions between it and the engine. The first
 * tests cover interval hashes, date-time text and validation, and the JSON of records; the later
 * ones convert engine enums, an open order and locally defined trade structs. An exchange without
 * a counterpart comes back as an error value, not as a default. JSON texts are compared whole, so
 * key order, number format and null handling are all part of the contract.
 */
#include <gtest/gtest.h>

#include "maranthex/src/models/convert_order.hpp"
#include "maranthex/src/models/enums.hpp"
#include "maranthex/src/models/from_trader.hpp"
#include "maranthex/src/models/records.hpp"

namespace m = maranthex::models;
namespace engine = qz_core::domain::exchanges::entities;

namespace {

// Dereferences the result of from_civil without a check, so the caller has to pass parts that it
// accepts. With s at 59, ns may reach 1'000'000'000, which is how the leap second below is
// written.
m::DateTime at(int y, int mo, int d, int h, int mi, int s, std::uint32_t ns = 0) {
  return *m::DateTime::from_civil(y, mo, d, h, mi, s, ns);
}

TEST(IntervalHash, IsSipHash13WithZeroKeysOverTheIndex) {
  // Reference values: CPython's siphash13 of the 8 little-endian bytes with a zero secret.
  EXPECT_EQ(m::interval_hash(m::Interval::OneMinute), -4800647303603446203LL);
  EXPECT_EQ(m::interval_hash(m::Interval::ThreeMinute), 2206609067086327257LL);
  EXPECT_EQ(m::interval_hash(m::Interval::OneMonth), 6039633234730737119LL);
}

// The fraction takes the fewest of three, six or nine digits that lose nothing: 250'000'000 ns
// gives .250, 1'000 ns gives .000001 and zero gives no fraction. 1'000'000'000 ns on second 59
// prints as second 60. Before 1970 the nanoseconds still count forward from the whole second.
TEST(DateTimeText, Rfc3339FractionHasThreeSixOrNineDigitsOnlyWhenNeeded) {
  struct Case {
    m::DateTime t;
    const char* text;
  } cases[] = {
      {at(2024, 1, 1, 0, 0, 0), "2024-01-01T00:00:00Z"},
      {at(2024, 1, 2, 3, 4, 5, 250'000'000), "2024-01-02T03:04:05.250Z"},
      {at(2024, 1, 2, 3, 4, 5, 1'000), "2024-01-02T03:04:05.000001Z"},
      {at(2024, 1, 2, 3, 4, 5, 123'456'789), "2024-01-02T03:04:05.123456789Z"},
      {at(2016, 12, 31, 23, 59, 59, 1'000'000'000), "2016-12-31T23:59:60Z"},
      {at(1969, 12, 31, 23, 59, 59, 999'500'000), "1969-12-31T23:59:59.999500Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(m::rfc3339(c.t), c.text);
}

TEST(DateTimeText, NanosecondCountIsSignedAndRangeChecked) {
  EXPECT_EQ(*m::nanoseconds_text(at(2023, 11, 14, 22, 13, 20)), "1700000000000000000");
  // Seconds may be negative while nanoseconds add upwards: -1 s plus 999'999'999 ns is -1 ns.
  EXPECT_EQ(*m::nanoseconds_text((m::DateTime{-1, 999999999})), "-1");
  EXPECT_EQ(*m::nanoseconds_text((m::DateTime{0, 0})), "0");
  // A signed 64-bit count of nanoseconds ends in the year 2262, so 2300 has to fail instead of
  // wrapping.
  EXPECT_FALSE(m::nanoseconds_text(at(2300, 1, 1, 0, 0, 0)).has_value());
  // -1 s plus 999.5 ms is -0.5 ms, which rounds down to -1 and not toward zero.
  EXPECT_EQ((m::DateTime{-1, 999500000}).millis(), -1);
}

TEST(DateTimeCivil, RefusesImpossibleDatesAndTimes) {
  EXPECT_EQ(m::DateTime::from_civil(2023, 2, 29, 0, 0, 0, 0).error(), "invalid or out-of-range date");
  // An extra second in the nanosecond part is refused on second 58, while the next line shows it
  // accepted on second 59, where a leap second belongs.
  EXPECT_EQ(m::DateTime::from_civil(2023, 2, 28, 0, 0, 58, 1'000'000'000).error(), "invalid or out-of-range time");
  EXPECT_TRUE(m::DateTime::from_civil(2024, 2, 29, 23, 59, 59, 1'500'000'000).has_value());
}

TEST(RecordJson, GoldenTexts) {
  m::Candle candle;
  candle.start_time = at(2024, 1, 1, 0, 0, 0);
  candle.end_time = at(2024, 1, 1, 0, 0, 59, 999'000'000);
  candle.open = 1;
  // These values probe the number format: 1e16 and 1e-6 keep an exponent, 0.00001 is written out,
  // and a whole number such as 1 gets a trailing .0.
  candle.high = 1e16;
  candle.low = 0.00001;
  candle.close = 1e-6;
  candle.volume = std::nan("");
  candle.symbol = {"btc", "usdt"};
  candle.exchange = m::Exchange::ZoomexInverse;
  candle.interval = m::Interval::OneWeek;
  EXPECT_EQ(*m::to_json(candle),
            R"({"startTime":"2024-01-01T00:00:00Z","endTime":"2024-01-01T00:00:59.999Z","open":1.0,"high":1e16,)"
            R"("low":0.00001,"close":1e-6,"volume":null,"tradeCount":null,"isClosed":false,)"
            R"("symbol":{"base":"btc","quote":"usdt"},"exchange":"zoomex_inverse","interval":"1W"})");

  // The quote and newline in the id have to be escaped and negative zero keeps its sign. Unlike
  // the candle's times, the timestamp is a nanosecond count held in a string.
  m::Trade trade{"a\"b\n", 2.5, -0.0, m::OrderSide::Sell, std::nullopt, {"B", "Q"}, m::Exchange::GateIoInverse,
                 at(2023, 11, 14, 22, 13, 20)};
  EXPECT_EQ(*m::to_json(trade),
            R"({"id":"a\"b\n","price":2.5,"quantity":-0.0,"side":"sell","orderType":null,)"
            R"("symbol":{"base":"B","quote":"Q"},"exchange":"gate_io_inverse","timestamp":"1700000000000000000"})");

  // This record writes its value as a string, so NaN can be spelled out where a JSON number would
  // have to be null.
  m::FloatWithTime fwt{std::nan(""), m::DateTime{0, 1}};
  EXPECT_EQ(*m::to_json(fwt), R"({"value":"NaN","timestamp":"1"})");
  // The time is now beyond the nanosecond range, and the whole record fails rather than carrying a
  // wrapped timestamp.
  fwt.timestamp = at(2300, 1, 1, 0, 0, 0);
  EXPECT_FALSE(m::to_json(fwt).has_value());

  // Quantity and price are strings in plain decimal form: 1.0 becomes 1, and 1e21 becomes all 22
  // digits without an exponent. The time stays a number and may be negative.
  m::OpenedTrade ot{1.0, m::OrderSide::Buy, 1e21, -1};
  EXPECT_EQ(*m::to_json(ot), R"({"quantity":"1","side":"buy","price":"1000000000000000000000","time":-1})");

  m::OrderParams op;
  op.quantity = 1;
  op.stop = m::StopParams{100, m::Direction::Down};
  op.symbol = {"BTC", "USDT"};
  op.exchange = m::Exchange::BybitLinear;
  EXPECT_EQ(*m::to_json(op), R"({"side":"buy","quantity":1.0,"limit":null,)"
                             R"("stop":{"triggerPrice":100.0,"triggerDirection":"down"},"reduce":false,)"
                             R"("symbol":{"base":"BTC","quote":"USDT"},"exchange":"bybit_linear","marketPrice":null})");

  m::OrderBookSubscriptionParams ob{5, std::nullopt, std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}};
  EXPECT_EQ(*m::to_json(ob), R"({"depth":5,"speed":null,"extraParams":{"a":"1","b":"2"}})");

  m::Position pos{{1.5, 100}, {0, 0}};
  EXPECT_EQ(*m::to_json(pos), R"({"long":{"quantity":1.5,"avgPrice":100.0},"short":{"quantity":0.0,"avgPrice":0.0}})");

  m::ActiveOrder ao{{2, std::nullopt, 3.5, m::OrderSide::Sell}, "cid"};
  EXPECT_EQ(*m::to_json(ao),
            R"({"params":{"quantity":2.0,"takeProfit":null,"stopLoss":3.5,"side":"sell"},"clientOrderId":"cid"})");

  EXPECT_EQ(*m::to_json(m::Performance{}), R"({"trades":{}})");
  // Each capital starts a new word, so GTC becomes g_t_c; intervals use their own short codes
  // instead. The quotes belong to the result.
  EXPECT_EQ(m::enum_repr(m::TimeInForce::GTC), "\"g_t_c\"");
  EXPECT_EQ(m::enum_repr(m::Interval::OneMonth), "\"1M\"");
}

// ---- Conversions from the engine -----------------------------------------------------------

TEST(EngineConversion, ExchangeKindsMapByName) {
  int mapped = 0;
  for (auto e : engine::all_exchanges()) {
    // A mapped exchange has to keep its name and convert back to the same kind, and an unmapped
    // one has to give the exact error text. The count checked after the loop catches an exchange
    // that gains or loses its counterpart unnoticed.
    auto r = m::from_engine(e);
    if (r) {
      ++mapped;
      EXPECT_EQ(qz_core::utils::json::enum_name(*r), engine::exchange_name(e));
      EXPECT_EQ(m::to_engine(*r), e);
    } else {
      EXPECT_EQ(r.error(), "Exchange " + std::string(engine::exchange_name(e)) +
                               " has no counterpart in the Python data model");
    }
  }
  // Every kind the factory builds a client for; BitmartSpotMargin has none.
  EXPECT_EQ(mapped, 35);
  EXPECT_EQ(*m::from_engine(engine::Exchange::ZoomexLinear), m::Exchange::ZoomexLinear);
  EXPECT_EQ(m::index_of(*m::from_engine(engine::Exchange::ZoomexLinear)), 15);
  EXPECT_EQ(m::index_of(*m::from_engine(engine::Exchange::BinanceOption)), 17);
  EXPECT_EQ(m::index_of(*m::from_engine(engine::Exchange::ParadigmFutureSpreadDashboard)), 34);
  EXPECT_FALSE(m::from_engine(engine::Exchange::BitmartSpotMargin).has_value());
}

TEST(EngineConversion, StatusesTypesAndTimeInForceMapByName) {
  EXPECT_EQ(*m::from_engine(engine::OrderStatus::Rejected), m::OrderStatus::Rejected);
  EXPECT_EQ(m::index_of(*m::from_engine(engine::OrderStatus::Rejected)), 5);
  EXPECT_EQ(*m::from_engine(engine::OrderStatus::ReplaceRejected), m::OrderStatus::ReplaceRejected);
  EXPECT_FALSE(m::from_engine(engine::OrderStatus::UselessStatus).has_value());
  // Casts 0 to 12 to the engine enum and dereferences each conversion, so each number in that
  // range needs a counterpart. The way back has to return the same status.
  for (int s = 0; s < 13; ++s)
    EXPECT_EQ(m::to_engine(*m::from_engine(static_cast<engine::OrderStatus>(s))), static_cast<engine::OrderStatus>(s));

  using K = engine::OrderType::Kind;
  engine::OrderType stop(K::StopMarket);
  stop.trigger_price = 5;
  // Each engine type shows as its nearest Python type; only LimitMaker is post-only.
  const std::pair<K, m::OrderType> types[] = {
      {K::Market, m::OrderType::Market},     {K::Limit, m::OrderType::Limit},
      {K::StopMarket, m::OrderType::Market}, {K::StopLimit, m::OrderType::Limit},
      {K::LimitMaker, m::OrderType::Limit},  {K::BlockTrade, m::OrderType::Market},
      {K::BlockTradeLimit, m::OrderType::Limit},
  };
  for (auto [k, python] : types) {
    EXPECT_EQ(m::from_engine(engine::OrderType(k)), python);
    EXPECT_EQ(m::is_post_only(engine::OrderType(k)), k == K::LimitMaker);
  }
  EXPECT_EQ(m::from_engine(stop), m::OrderType::Market);
  EXPECT_FALSE(m::from_engine(engine::TimeInForce::UNKNOWN).has_value());
  EXPECT_EQ(*m::from_engine(engine::TimeInForce::PostOnly), m::TimeInForce::PostOnly);

  EXPECT_EQ(m::from_engine(engine::Environment::Mainnet), m::Environment::Mainnet);
  EXPECT_EQ(m::to_engine(m::Environment::Testnet), engine::Environment::Testnet);
  EXPECT_EQ(m::to_engine(m::Environment::Demo), engine::Environment::Demo);
}

TEST(EngineConversion, OpenOrderKeepsAbsentFieldsAbsent) {
  // Only the ids, exchange, price and quantity are filled in at first. The fields left empty have
  // to become null, not a default such as buy or false.
  engine::UnifiedGetOrder o;
  o.exchange_order_id.value = "ex1";
  o.client_order_id.value = "cl1";
  o.exchange = engine::Exchange::KucoinInverse;
  o.price = 10;
  o.quantity = 2;
  auto r = m::order_from(o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*m::to_json(*r),
            R"({"exchangeOrderId":"ex1","clientOrderId":"cl1","symbol":null,"timeInForce":null,"side":null,)"
            R"("orderType":null,"exchange":"kucoin_inverse","price":10.0,"quantity":2.0,"isReduceOnly":null})");

  o.symbol = "BTCUSDT";
  o.time_in_force = engine::TimeInForce::IOC;
  o.side = engine::OrderSide::Sell;
  o.order_type = engine::OrderType(engine::OrderType::Kind::StopLimit);
  o.is_reduce_only = true;
  r = m::order_from(o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->symbol, "BTCUSDT");
  EXPECT_EQ(r->time_in_force, m::TimeInForce::IOC);
  EXPECT_EQ(r->side, m::OrderSide::Sell);
  EXPECT_EQ(r->order_type, m::OrderType::Limit);
  EXPECT_EQ(r->is_reduce_only, true);

  // A resting order is listed whatever its venue calls its type: a LimitMaker order as a
  // post-only limit order, a time in force without a Python name left out.
  auto maker = o;
  // The copy still carries IOC from above; the maker type takes precedence and turns it into
  // PostOnly.
  maker.order_type = engine::OrderType(engine::OrderType::Kind::LimitMaker);
  r = m::order_from(maker);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->order_type, m::OrderType::Limit);
  EXPECT_EQ(r->time_in_force, m::TimeInForce::PostOnly);
  auto unknown = o;
  // An unknown time in force just empties the optional field and the order survives, unlike an
  // exchange without a counterpart, which fails the whole conversion below.
  unknown.time_in_force = engine::TimeInForce::UNKNOWN;
  r = m::order_from(unknown);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->time_in_force, std::nullopt);
  unknown.order_type = engine::OrderType(engine::OrderType::Kind::BlockTrade);
  EXPECT_EQ(m::order_from(unknown)->order_type, m::OrderType::Market);

  // A kind without a Python name is reported, not aborted on.
  auto bad = o;
  bad.exchange = engine::Exchange::BitmartSpotMargin;
  EXPECT_EQ(m::order_from(bad).error(), "Exchange BitmartSpotMargin has no counterpart in the Python data model");
}

// Records shaped like the trader's own.
enum class FakeTradeType { Open, Close };
// The converter accepts this local type as a template argument, so the field names are the
// interface it reads a trade through.
struct FakeTrade {
  double quantity;
  engine::OrderSide side;
  double entry_price;
  std::int64_t entry_time;
  FakeTradeType trade_type;
};
struct FakeParams {
  double quantity;
  std::optional<double> take_profit, stop_loss;
  engine::OrderSide side;
};
struct FakeActive {
  FakeParams params;
  std::string client_order_id;
};
struct FakePerformance {
  // A list of pairs, not a map, lets the test hold two entries whose keys become equal on
  // conversion.
  std::vector<std::pair<engine::CurrencyPair, std::vector<FakeTrade>>> trades;
};

TEST(TraderConversion, TradesActiveOrdersAndPerformance) {
  FakeTrade t{1.5, engine::OrderSide::Sell, 20000, 1700000000123, FakeTradeType::Close};
  auto o = m::opened_trade_from(t);
  EXPECT_EQ(*m::to_json(o), R"({"quantity":"1.5","side":"sell","price":"20000","time":1700000000123})");
  // is_close is not among the JSON keys, so it needs its own check: Close sets it and Open leaves
  // it false.
  EXPECT_TRUE(o.is_close);
  EXPECT_FALSE(m::opened_trade_from(FakeTrade{1.5, engine::OrderSide::Sell, 1, 1, FakeTradeType::Open}).is_close);

  std::vector<FakeActive> snapshot{{{1, std::nullopt, std::nullopt, engine::OrderSide::Buy}, "a"},
                                   {{2, 3.0, 4.0, engine::OrderSide::Sell}, "b"}};
  auto list = m::active_orders_from(snapshot);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].client_order_id, "a");
  EXPECT_EQ(list[1].params.take_profit, 3.0);
  EXPECT_EQ(list[1].params.side, m::OrderSide::Sell);

  FakePerformance p;
  p.trades.push_back({engine::CurrencyPair("BTC", "USDT"), {t, t}});
  p.trades.push_back({engine::CurrencyPair("ETH", "USDT"), {}});
  // BT plus CUSDT joins to BTCUSDT, a key that already holds two trades. The later entry takes
  // their place, hence one trade and not three. The pair without trades stays as an empty list.
  p.trades.push_back({engine::CurrencyPair("BT", "CUSDT"), {t}});  // same key: replaces
  auto perf = m::performance_from(p);
  ASSERT_EQ(perf.trades.size(), 2u);
  EXPECT_EQ(perf.trades.at("BTCUSDT").size(), 1u);
  EXPECT_TRUE(perf.trades.at("ETHUSDT").empty());
}

}  // namespace
