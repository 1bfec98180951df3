// The JSON text of every record of the data model, one row per record (and per shape where
// optional fields, nested records or special writers change the text).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "maranthex/src/models/records.hpp"
#include "maranthex/src/models/runtime_config.hpp"

namespace m = maranthex::models;

namespace models_record_json_test {

// Builds a time from calendar parts and dereferences the result unchecked, so the parts have to be
// valid. It also runs while kRows is initialized, before main, where a bad date would not show up
// as a failed test.
m::DateTime at(int y, int mo, int d, int h, int mi, int s, std::uint32_t ns = 0) {
  return *m::DateTime::from_civil(y, mo, d, h, mi, s, ns);
}

// Infinity has two outcomes in the rows: a numeric field such as a candle's volume prints null,
// while a text field such as the value of FloatWithTime prints inf or -inf.
constexpr double kInf = std::numeric_limits<double>::infinity();

// One expectation: name identifies the row in a failure message, text produces the actual JSON
// when called, and json is what that has to equal character by character.
struct Row {
  const char* name;
  // Calling is put off until the test runs, so an error from to_json is reported against its row.
  // The result holds either the JSON or an error message.
  std::function<std::expected<std::string, std::string>()> text;
  const char* json;
};

// Wraps a record so that rows of different types fit in one table. R is deduced from the argument
// and selects the to_json overload for that record.
template <class R>
std::function<std::expected<std::string, std::string>()> of(R r) {
  // The capture is a copy because the record in the row is a temporary that is gone by the time
  // the function is called.
  return [r] { return m::to_json(r); };
}

// Fills the optional settings so that no key in the RuntimeConfig row reads null. The secret and
// the access token are set as well to pin how the text treats them: the first is masked as ***,
// the second has no key at all.
m::RuntimeConfig backtest_config() {
  m::RuntimeConfigArgs a;
  a.mode = m::RuntimeMode::Backtest;
  // In backtest mode this indicator topic gains the window in milliseconds,
  // start_time=1704067200000 and end_time=1704153600000, and then the |Normalized suffix. The
  // candle topic gains the suffix alone.
  a.datasource_topics = {"bybit|BTCUSDT|indicator/price_ohlc?interval=1m"};
  a.candle_topics = {"candles-1m-BTC/USDT-bybit"};
  a.hedge_mode = true;
  a.active_order_interval = 5;
  // The quote inside the id has to come out escaped.
  a.permutation_id = "p\"1";
  a.api_key = "key";
  a.api_secret = "secret";
  a.exchange_keys = "/tmp/keys.json";
  a.initial_capital = 0.5;
  a.start_time = at(2024, 1, 1, 0, 0, 0);
  // The extra 1'000 ns show as .000001 in endTime but vanish from the topic, whose end_time counts
  // whole milliseconds.
  a.end_time = at(2024, 1, 2, 0, 0, 0, 1'000);
  a.data_count = 65535;
  a.secret_id = "sid";
  a.access_token = "token";
  // create returns an error value when it refuses its arguments. The result is dereferenced
  // directly here, so the arguments above have to stay acceptable.
  return *m::RuntimeConfig::create(std::move(a));
}

// Several rows carry edge values. 18446744073709551615 is the largest unsigned 64-bit number and
// has to print in full. DateTime{-1, 1} is -1'000'000'000 + 1 = -999999999 ns, and the 1677 time
// is exactly the smallest signed 64-bit count. An absent optional prints null, but a map of extras
// that is present and empty prints {}. RuntimeConfig has a member to_json, so its row wraps the
// text in the expected type by hand instead of going through of.
const Row kRows[] = {
    {"Symbol", of(m::Symbol{"BTC", "\\u\t"}), R"({"base":"BTC","quote":"\\u\t"})"},
    {"Candle",
     of(m::Candle{at(2024, 1, 2, 3, 4, 5, 250'000'000), at(2016, 12, 31, 23, 59, 59, 1'000'000'000), 0.1, 1e16,
                  -0.0, 1e-5, kInf, std::uint64_t{18446744073709551615u}, true, {"ETH", "USD"},
                  m::Exchange::OkxLinear, m::Interval::ThirtyMinute}),
     R"({"startTime":"2024-01-02T03:04:05.250Z","endTime":"2016-12-31T23:59:60Z","open":0.1,"high":1e16,)"
     R"("low":-0.0,"close":0.00001,"volume":null,"tradeCount":18446744073709551615,"isClosed":true,)"
     R"("symbol":{"base":"ETH","quote":"USD"},"exchange":"okx_linear","interval":"30m"})"},
    {"Trade",
     of(m::Trade{"t-1", 1.5, 2, m::OrderSide::Buy, m::OrderType::Limit, {"A", "B"}, m::Exchange::KucoinSpot,
                 m::DateTime{-1, 1}}),
     R"({"id":"t-1","price":1.5,"quantity":2.0,"side":"buy","orderType":"limit",)"
     R"("symbol":{"base":"A","quote":"B"},"exchange":"kucoin_spot","timestamp":"-999999999"})"},
    {"Trade without order type",
     of(m::Trade{"", 0, 0, m::OrderSide::Sell, std::nullopt, {}, m::Exchange::BinanceSpot,
                 at(1677, 9, 21, 0, 12, 43, 145'224'192)}),
     R"({"id":"","price":0.0,"quantity":0.0,"side":"sell","orderType":null,)"
     R"("symbol":{"base":"","quote":""},"exchange":"binance_spot","timestamp":"-9223372036854775808"})"},
    {"Level", of(m::Level{123456.789, 1e-7}), R"({"price":123456.789,"quantity":1e-7})"},
    {"LocalOrderBookUpdate",
     of(m::LocalOrderBookUpdate{99.5, {{99.5, 1}, {99, 2}}, 100.5, {{100.5, 3}}, 1, 2, m::Exchange::GateIoSpot}),
     R"({"bestBid":99.5,"bids":[{"price":99.5,"quantity":1.0},{"price":99.0,"quantity":2.0}],"bestAsk":100.5,)"
     R"("asks":[{"price":100.5,"quantity":3.0}],"spread":1.0,"depth":2,"exchange":"gate_io_spot"})"},
    {"LocalOrderBookUpdate empty", of(m::LocalOrderBookUpdate{}),
     R"({"bestBid":0.0,"bids":[],"bestAsk":0.0,"asks":[],"spread":0.0,"depth":0,"exchange":"binance_spot"})"},
    {"FloatWithTime", of(m::FloatWithTime{-kInf, at(2023, 11, 14, 22, 13, 20, 5)}),
     R"({"value":"-inf","timestamp":"1700000000000000005"})"},
    {"FloatWithTime plain", of(m::FloatWithTime{0.0000001, m::DateTime{}}),
     R"({"value":"0.0000001","timestamp":"0"})"},
    {"ExchangeConfig", of(m::ExchangeConfig{m::Exchange::ZoomexInverse, m::Environment::Mainnet}),
     R"({"exchange":"zoomex_inverse","environment":"mainnet"})"},
    {"OrderBookSubscriptionParams", of(m::OrderBookSubscriptionParams{10, 100, std::nullopt}),
     R"({"depth":10,"speed":100,"extraParams":null})"},
    {"OrderBookSubscriptionParams with extras",
     of(m::OrderBookSubscriptionParams{0, std::nullopt, std::map<std::string, std::string>{}}),
     R"({"depth":0,"speed":null,"extraParams":{}})"},
    {"OrderSize", of(m::OrderSize{m::OrderSizeUnit::Percentage, 12.5}), R"({"unit":"percentage","value":12.5})"},
    {"OrderParams",
     of(m::OrderParams{m::OrderSide::Sell, 0.25, 101.5, m::StopParams{99, m::Direction::Up}, true, {"X", "Y"},
                       m::Exchange::BybitInverse, 100}),
     R"({"side":"sell","quantity":0.25,"limit":101.5,"stop":{"triggerPrice":99.0,"triggerDirection":"up"},)"
     R"("reduce":true,"symbol":{"base":"X","quote":"Y"},"exchange":"bybit_inverse","marketPrice":100.0})"},
    {"OrderParams plain", of(m::OrderParams{}),
     R"({"side":"buy","quantity":0.0,"limit":null,"stop":null,"reduce":false,)"
     R"("symbol":{"base":"","quote":""},"exchange":"binance_spot","marketPrice":null})"},
    {"OpenedTrade", of(m::OpenedTrade{-0.0, m::OrderSide::Sell, std::nan(""), 1700000000123}),
     R"({"quantity":"-0","side":"sell","price":"NaN","time":1700000000123})"},
    {"Performance",
     of(m::Performance{{{"ETHUSDT", {}},
                        {"BTCUSDT", {{1, m::OrderSide::Buy, 2.5, 3}, {0.001, m::OrderSide::Sell, kInf, -4}}}}}),
     R"({"trades":{"BTCUSDT":[{"quantity":"1","side":"buy","price":"2.5","time":3},)"
     R"({"quantity":"0.001","side":"sell","price":"inf","time":-4}],"ETHUSDT":[]}})"},
    {"ActiveOrder", of(m::ActiveOrder{{1.5, 110, std::nullopt, m::OrderSide::Buy}, "c\n1"}),
     R"({"params":{"quantity":1.5,"takeProfit":110.0,"stopLoss":null,"side":"buy"},"clientOrderId":"c\n1"})"},
    {"OrderResponse", of(m::OrderResponse{m::Exchange::OkxInverse, "e-9", "c-9"}),
     R"({"exchange":"okx_inverse","exchangeOrderId":"e-9","clientOrderId":"c-9"})"},
    {"OrderUpdate",
     of(m::OrderUpdate{{"BTC", "USDT"}, m::OrderType::Limit, m::OrderSide::Sell, m::TimeInForce::PostOnly, "ex",
                       at(2024, 5, 6, 7, 8, 9, 123'456'789), at(2024, 5, 6, 7, 8, 10), 3, 1, 2, 50000.5, "cl",
                       m::OrderStatus::PartiallyFilledCancelled, m::Exchange::BybitLinear, true, true}),
     R"({"symbol":{"base":"BTC","quote":"USDT"},"orderType":"limit","side":"sell","timeInForce":"post_only",)"
     R"("exchangeOrderId":"ex","orderTime":"2024-05-06T07:08:09.123456789Z","updatedTime":"2024-05-06T07:08:10Z",)"
     R"("size":3.0,"filledSize":1.0,"remainSize":2.0,"price":50000.5,"clientOrderId":"cl",)"
     R"("status":"partially_filled_cancelled","exchange":"bybit_linear","isReduceOnly":true,"isHedgeMode":true})"},
    {"Order",
     of(m::Order{"e", "c", "BTCUSDT", m::TimeInForce::IOC, m::OrderSide::Buy, m::OrderType::Market,
                 m::Exchange::BinanceInverse, 1, 2, false}),
     R"({"exchangeOrderId":"e","clientOrderId":"c","symbol":"BTCUSDT","timeInForce":"i_o_c","side":"buy",)"
     R"("orderType":"market","exchange":"binance_inverse","price":1.0,"quantity":2.0,"isReduceOnly":false})"},
    {"PositionData", of(m::PositionData{-1.25, 3e20}), R"({"quantity":-1.25,"avgPrice":3e20})"},
    {"Position", of(m::Position{{1, 2}, {3, 4}}),
     R"({"long":{"quantity":1.0,"avgPrice":2.0},"short":{"quantity":3.0,"avgPrice":4.0}})"},
    {"ExchangePosition",
     of(m::ExchangePosition{{"ETH", "USDT"}, 2, 4000, 2000, 12.5, -3, 1000, m::PositionSide::OneWayLong,
                            m::PositionMargin::Cross, 400, 10, m::Exchange::OkxSpot}),
     R"({"symbol":{"base":"ETH","quote":"USDT"},"quantity":2.0,"value":4000.0,"entryPrice":2000.0,)"
     R"("cumulativeRealizedPnl":12.5,"unrealizedPnl":-3.0,"liquidationPrice":1000.0,"positionSide":"one_way_long",)"
     R"("margin":"cross","initialMargin":400.0,"leverage":10.0,"exchange":"okx_spot"})"},
    {"Balance", of(m::Balance{m::Exchange::GateIoLinear, "USDT", 10, 9, 1, 2, 0.5}),
     R"({"exchange":"gate_io_linear","coin":"USDT","walletBalance":10.0,"availableBalance":9.0,)"
     R"("initialMargin":1.0,"marginBalance":2.0,"maintenanceMargin":0.5})"},
    {"RuntimeConfig", [] { return std::expected<std::string, std::string>(backtest_config().to_json()); },
     R"({"datasourceTopics":["bybit|BTCUSDT|indicator/price_ohlc?interval=1m&start_time=1704067200000&)"
     R"(end_time=1704153600000|Normalized"],"initialCapital":0.5,"candleTopics":["candles-1m-BTC/USDT-bybit|Normalized"],)"
     R"("activeOrderInterval":5,"apiKey":"key","apiSecret":"***","permutationId":"p\"1","hedgeMode":true,)"
     R"("exchangeKeys":"/tmp/keys.json","startTime":"2024-01-01T00:00:00Z","endTime":"2024-01-02T00:00:00.000001Z",)"
     R"("dataCount":65535,"secretId":"sid"})"},
};

TEST(RecordJson, EveryRecordHasItsPinnedText) {
  for (const auto& row : kRows) {
    auto text = row.text();
    // A conversion error ends the test at this row, since there is no text to compare; a mere
    // mismatch is recorded and the remaining rows still run.
    ASSERT_TRUE(text.has_value()) << row.name << ": " << text.error();
    EXPECT_EQ(*text, row.json) << row.name;
  }
}

TEST(RecordJson, NanosecondTimestampsOutOfRangeAreErrorValues) {
  // One nanosecond before the smallest count and one second after the largest.
  auto early = at(1677, 9, 21, 0, 12, 43, 145'224'191);
  // The largest count falls inside second 23:47:16, so the next whole second is already out of
  // range.
  auto late = at(2262, 4, 11, 23, 47, 17);
  for (auto t : {early, late}) {
    // The other fields hold ordinary values, so the timestamp alone can be the cause of the error.
    auto trade = m::to_json(m::Trade{"t", 1, 1, m::OrderSide::Buy, std::nullopt, {}, m::Exchange::BybitLinear, t});
    ASSERT_FALSE(trade.has_value());
    // The message prints the time through rfc3339, which is not bound to the nanosecond range and
    // can still name it.
    EXPECT_EQ(trade.error(), "timestamp out of range for nanoseconds: " + m::rfc3339(t));
    // FloatWithTime also writes its timestamp as a nanosecond count, so the same two times have to
    // be refused.
    EXPECT_FALSE(m::to_json(m::FloatWithTime{1, t}).has_value());
  }
}

}  // namespace models_record_json_test
