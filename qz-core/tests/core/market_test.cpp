/*
 * Checks the text forms of the market entities: intervals, option types and level actions read
 * from strings, and symbol records written to JSON, read back and printed for debugging. Two small
 * builders supply a linear and an option record; the round-trip, NaN and debug tests start from
 * them, and the tolerant-reading test feeds hand-written JSON instead. Expected texts are compared
 * in full or by a distinctive piece, so a change in spelling, member order or number format fails
 * here. Each test builds its own data, so they can run in any order.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "qz-core/src/domain/exchanges/entities/market.hpp"

namespace json = qz_core::utils::json;
using namespace qz_core::domain::exchanges::entities;
using qz_core::utils::time::DateTime;

TEST(Interval, Table) {
  // Case carries meaning next to a number: "1m" is a minute and "1M" a month. Alone, both "m" and
  // "M" mean a month, so the reader can't simply fold case or assume a count of 1.
  const std::pair<const char*, Interval> good[] = {
      {"tick", Interval::Tick},       {"1", Interval::OneMinute},         {"1m", Interval::OneMinute},
      {"3", Interval::ThreeMinute},   {"3m", Interval::ThreeMinute},      {"5", Interval::FiveMinute},
      {"5m", Interval::FiveMinute},   {"15", Interval::FifteenMinute},    {"15m", Interval::FifteenMinute},
      {"30", Interval::ThirtyMinute}, {"30m", Interval::ThirtyMinute},    {"60", Interval::OneHour},
      {"1h", Interval::OneHour},      {"120", Interval::TwoHour},         {"2h", Interval::TwoHour},
      {"240", Interval::FourHour},    {"4h", Interval::FourHour},         {"360", Interval::SixHour},
      {"6h", Interval::SixHour},      {"720", Interval::TwelveHour},      {"12h", Interval::TwelveHour},
      {"1d", Interval::OneDay},       {"1D", Interval::OneDay},           {"D", Interval::OneDay},
      {"d", Interval::OneDay},        {"3d", Interval::ThreeDay},         {"3D", Interval::ThreeDay},
      {"1w", Interval::OneWeek},      {"1W", Interval::OneWeek},          {"W", Interval::OneWeek},
      {"w", Interval::OneWeek},       {"1M", Interval::OneMonth},         {"M", Interval::OneMonth},
      {"m", Interval::OneMonth},
  };
  for (auto [text, iv] : good) {
    auto r = market::interval_from_str(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, iv) << text;
  }
  // The aliases are a closed list. "720" is accepted but "1440" is not, though a day has that many
  // minutes, and surrounding spaces are not trimmed.
  for (const char* bad : {"5M", "1H", "12H", "TICK", "Tick", " 1m", "1m ", "", "1440", "2d", "h"}) {
    auto r = market::interval_from_str(bad);
    ASSERT_FALSE(r) << bad;
    // The error repeats the input untouched, so the empty string gives the prefix with nothing
    // after it.
    EXPECT_EQ(r.error().display(), std::string("Invalid interval: ") + bad);
  }
  // Ties the loop bound below to the enum: with OneMonth at 14, the values 0 to 14 are all
  // visited. An enumerator inserted before it shifts the number and fails here; one appended after
  // it needs a higher bound to be covered.
  EXPECT_EQ(static_cast<int>(Interval::OneMonth), 14);
  for (int i = 0; i < 15; ++i) {
    auto iv = static_cast<Interval>(i);
    // The text written for an interval has to be one of the accepted spellings and has to lead
    // back to the same value.
    EXPECT_EQ(market::interval_from_str(market::interval_text(iv)), iv);
  }
}

TEST(MarketEnums, OptionTypeAndLevelAction) {
  EXPECT_EQ(json::from_str<OptionType>(R"("P")"), OptionType::Put);
  EXPECT_EQ(json::from_str<OptionType>(R"("c")"), OptionType::Call);
  // A variant without data may also come as an object with one member whose value is null.
  EXPECT_EQ(json::from_str<OptionType>(R"({"Call": null})"), OptionType::Call);
  // Accepting "P" and "c" doesn't make the reader case-blind: mixed case is refused, and the
  // message lists the full names, not the short aliases.
  EXPECT_EQ(json::from_str<OptionType>(R"("pUT")").error().message, "unknown variant `pUT`, expected `Put` or `Call`");
  EXPECT_EQ(json::from_str<LevelAction>(R"("ADD")"), LevelAction::Add);
  // Upper case is an alias here but lower case is not. With three variants the message says
  // "expected one of", with two it joins them by "or".
  EXPECT_EQ(json::from_str<LevelAction>(R"("add")").error().message,
            "unknown variant `add`, expected one of `Add`, `Remove`, `Update`");
}

namespace {

// Leaves option_info and quanto_multiplier unset, which the tests rely on to see null in JSON and
// None in the debug text.
UnifiedSymbolInfo btc_linear() {
  UnifiedSymbolInfo s;
  s.symbol = CurrencyPair("BTC", "USDT");
  s.quantity_precision = 3;
  s.price_precision = 1;
  s.exchange = Exchange::BybitLinear;
  s.tick_size = 0.1;
  s.max_qty = 100.0;
  s.min_qty = 0.001;
  // The largest finite double needs all 17 significant digits and an exponent, so a writer that
  // rounds would break the round trip.
  s.max_amount = std::numeric_limits<double>::max();
  s.min_amount = 1.0;
  return s;
}

// Starts from the linear record, so precisions, tick size and limits are the same and only the
// symbol, exchange, option data and multiplier differ.
UnifiedSymbolInfo btc_option() {
  UnifiedSymbolInfo s = btc_linear();
  s.symbol = CurrencyPair("BTC", "USDC");
  s.exchange = Exchange::BybitOption;
  // 1672992000000 ms is 2023-01-06 08:00:00 UTC. The extra 250 microseconds would be lost by any
  // step that keeps only milliseconds.
  s.option_info = UnifiedOptionInfo{17500.0, "USDC", OptionType::Call,
                                    DateTime(std::chrono::milliseconds(1672992000000) + std::chrono::microseconds(250))};
  s.quanto_multiplier = 0.5;
  return s;
}

}  // namespace

TEST(SymbolInfo, TextRoundTrip) {
  SymbolInfoMap map{{"BTCUSDT", btc_linear()}, {"BTC-6JAN23-17500-C", btc_option()}};
  const std::string text = market::write_symbol_info_map(map);
  // The output is compact. The check works because no key or value in this map contains a space
  // itself.
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = market::read_symbol_info_map(text);
  ASSERT_TRUE(back) << back.error().message;
  // Full equality covers the option's microseconds and the largest double as well as the keys.
  EXPECT_EQ(*back, map);

  // A map with one entry makes the whole text predictable: members in a fixed order, the pair
  // joined by a slash, whole doubles ending in ".0" and unset optionals written as null rather
  // than left out.
  SymbolInfoMap one{{"BTCUSDT", btc_linear()}};
  EXPECT_EQ(market::write_symbol_info_map(one),
            R"({"BTCUSDT":{"symbol":"BTC/USDT","quantity_precision":3,"price_precision":1,"option_info":null,)"
            R"("exchange":"bybit_linear","tick_size":0.1,"max_qty":100.0,"min_qty":0.001,)"
            R"("max_amount":1.7976931348623157e308,"min_amount":1.0,"quanto_multiplier":null}})");
  SymbolInfoMap opt{{"X", btc_option()}};
  // The fraction is printed with six digits, so 250 microseconds become ".000250".
  EXPECT_NE(market::write_symbol_info_map(opt).find(R"("delivery_time":"2023-01-06T08:00:00.000250Z")"),
            std::string::npos);
}

TEST(SymbolInfo, TolerantReading) {
  // Missing option_info and quanto_multiplier, unknown members skipped, "-" separator, an
  // offset date-time and the array form of the option record.
  auto r = market::read_symbol_info_map(
      R"({"A":{"symbol":"ETH-USDT","quantity_precision":8,"price_precision":2,"exchange":"BYBIT_LINEAR",)"
      R"("tick_size":1,"max_qty":1,"min_qty":1,"max_amount":1,"min_amount":1,"extra":{"x":1}},)"
      R"("B":["BTC_USDC",0,0,[100,"USDC","P","2024-01-05T10:00:00+02:00"],"bybit_option",1,1,1,1,1,null]})");
  ASSERT_TRUE(r) << r.error().message;
  const auto& a = r->at("A");
  // Dash and underscore separators are read like the slash that the writer uses.
  EXPECT_EQ(a.symbol, CurrencyPair("ETH", "USDT"));
  EXPECT_EQ(a.quantity_precision, 8);
  EXPECT_FALSE(a.option_info);
  EXPECT_FALSE(a.quanto_multiplier);
  const auto& b = r->at("B");
  ASSERT_TRUE(b.option_info);
  EXPECT_EQ(b.option_info->option_type, OptionType::Put);
  // The offset is applied on reading: 10:00 at +02:00 is 08:00 UTC. A zero fraction is not
  // printed.
  EXPECT_EQ(qz_core::utils::time::to_rfc3339(b.option_info->delivery_time), "2024-01-05T08:00:00Z");

  // Holds every required member except tick_size, so each case below adds just the part under
  // test. The two optional members are absent and must not be reported.
  const std::string base =
      R"("symbol":"BTC/USDT","quantity_precision":3,"price_precision":1,"exchange":"bybit_linear",)"
      R"("max_qty":1,"min_qty":1,"max_amount":1,"min_amount":1)";
  // A misspelt "tickSize" is skipped as unknown, so the error is about the missing member. In the
  // last row the outer array is too short as well, yet the inner length 1 is reported, because
  // elements are read in order and the first failure ends the reading.
  const std::pair<std::string, std::string> errors[] = {
      {"{\"A\":{" + base + "}}", "missing field `tick_size`"},
      {"{\"A\":{" + base + ",\"tickSize\":0.1}}", "missing field `tick_size`"},
      {"{\"A\":{" + base + ",\"tick_size\":0.1,\"tick_size\":0.1}}", "duplicate field `tick_size`"},
      {R"({"A":5})", "invalid type: integer `5`, expected struct UnifiedSymbolInfo"},
      {R"({"A":["BTC/USDT",1]})", "invalid length 2, expected struct UnifiedSymbolInfo with 11 elements"},
      {R"({"A":["BTC/USDT",1,1,[1]]})", "invalid length 1, expected struct UnifiedOptionInfo with 4 elements"},
  };
  for (const auto& [text, msg] : errors) {
    auto e = market::read_symbol_info_map(text);
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(e.error().message, msg) << text;
  }
  // 256 is one more than eight unsigned bits can hold; it has to be refused, not wrapped to 0. The
  // rest of the record is complete, so nothing else causes the failure.
  auto p256 = market::read_symbol_info_map(
      R"({"A":{"symbol":"BTC/USDT","quantity_precision":256,"price_precision":1,"exchange":"bybit_linear",)"
      R"("tick_size":1,"max_qty":1,"min_qty":1,"max_amount":1,"min_amount":1}})");
  EXPECT_FALSE(p256);

  // A NaN amount is written as null and no longer reads back.
  auto nan = btc_linear();
  nan.max_qty = std::nan("");
  const auto text = market::write_symbol_info_map({{"N", nan}});
  EXPECT_NE(text.find(R"("max_qty":null)"), std::string::npos);
  // Null stands for "unset" only in the optional members; a plain number doesn't accept it.
  EXPECT_FALSE(market::read_symbol_info_map(text));
}

TEST(SymbolInfo, DebugText) {
  // The debug text names the exchange by its enumerator, unlike the "bybit_linear" of the JSON,
  // and shows the pair as a struct instead of the slash form.
  EXPECT_EQ(btc_linear().debug(),
            "UnifiedSymbolInfo { symbol: CurrencyPair { base: \"BTC\", quote: \"USDT\" }, quantity_precision: 3, "
            "price_precision: 1, option_info: None, exchange: BybitLinear, tick_size: 0.1, max_qty: 100.0, "
            "min_qty: 0.001, max_amount: 1.7976931348623157e308, min_amount: 1.0, quanto_multiplier: None }");
}
