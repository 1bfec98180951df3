#include "maranthex/src/datasource/topic.hpp"

#include <gtest/gtest.h>

namespace {

using namespace maranthex::datasource::topic;

TEST(DatasourceTopic, IntervalOfCandleTopicAndItsLength) {
  struct Case {
    const char* interval;
    std::int64_t millis;
  };
  const Case cases[] = {
      {"tick", 60'000},        {"1", 60'000},           {"1m", 60'000},         {"3m", 180'000},
      {"5", 300'000},          {"15m", 900'000},        {"30", 1'800'000},      {"60", 3'600'000},
      {"1h", 3'600'000},       {"2h", 7'200'000},       {"240", 14'400'000},    {"6h", 21'600'000},
      {"720", 43'200'000},     {"12h", 43'200'000},     {"D", 86'400'000},      {"1d", 86'400'000},
      {"3D", 259'200'000},     {"w", 604'800'000},      {"1W", 604'800'000},    {"m", 2'592'000'000},
      {"M", 2'592'000'000},    {"1M", 2'592'000'000},
  };
  for (const auto& c : cases) {
    std::string topic = std::string("candles-") + c.interval + "-BTC/USDT-bybit";
    auto iv = parse_topic_interval(topic);
    ASSERT_TRUE(iv.has_value()) << topic;
    EXPECT_EQ(interval_millis(*iv), c.millis) << topic;
  }
}

TEST(DatasourceTopic, SymbolTakesFirstTwoPiecesAsWritten) {
  auto p = parse_topic_symbol("candles-1m-btc/usdt/extra-bybit-more-parts");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->base, "btc");
  EXPECT_EQ(p->quote, "usdt");
  // Extra parts after the exchange do not move the interval.
  auto iv = parse_topic_interval("candles-5m-BTC/USDT-bybit-x-y");
  ASSERT_TRUE(iv.has_value());
  EXPECT_EQ(interval_millis(*iv), 300'000);
}

TEST(DatasourceTopic, MalformedCandleTopicsAreErrorsNotAborts) {
  auto bad_interval = parse_topic_interval("candles-7m-BTC/USDT-bybit");
  ASSERT_FALSE(bad_interval.has_value());
  EXPECT_EQ(bad_interval.error().display(), "Invalid interval from topic.");
  EXPECT_NE(bad_interval.error().chain().find("Invalid interval: 7m"), std::string::npos);
  EXPECT_FALSE(parse_topic_interval("candles").has_value());
  EXPECT_FALSE(parse_topic_symbol("candles-1m").has_value());
  EXPECT_FALSE(parse_topic_symbol("candles-1m-BTCUSDT-bybit").has_value());
}

TEST(DatasourceTopic, DataIntervalCodes) {
  EXPECT_EQ(cg_to_interval_millis("m1"), 60'000);
  EXPECT_EQ(cg_to_interval_millis("m30"), 1'800'000);
  EXPECT_EQ(cg_to_interval_millis("h8"), 28'800'000);
  EXPECT_EQ(cg_to_interval_millis("h12"), 43'200'000);
  for (const char* other : {"1h", "H1", "", "h24"}) EXPECT_EQ(cg_to_interval_millis(other), 60'000) << other;
}

TEST(DatasourceTopic, AnIntervalThatIsNoCodeIsRefusedAndACodeReadsAlikeEverywhere) {
  struct Case {
    const char* topic;
    std::int64_t millis;  // accepted: the row length (0: no interval)
    const char* refused;  // refused: the value named, then what the error adds after the codes
    const char* hint;
  };
  const Case cases[] = {
      {"B|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=h1&start_time=0&end_time=9|Normalized", 3'600'000},
      {"x|y|indicator/funding_ohlc?interval=m5&start_time=0&end_time=9", 300'000},
      {"x|y|funding_rate?symbol=XRP", 0},
      {"x|y|funding_rate?interval_kind=daily", 0},  // a plain series' other items are not read
      {"B|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=1h", 0, "1h", " (1h is h1)"},
      {"x|y|indicator/funding_ohlc?interval=60", 0, "60", " (60 is h1)"},
      {"x|y|indicator/funding_ohlc?interval=15m&start_time=0", 0, "15m", " (15m is m15)"},
      {"x|y|indicator/funding_ohlc?interval=H1", 0, "H1", ""},
      {"x|y|indicator/funding_ohlc?interval=&start_time=0", 0, "", ""},
      {"x|y|indicator/funding_ohlc?interval", 0, "", ""},
      // The download of a windowed series reads every item naming an interval.
      {"x|y|indicator/funding_ohlc?interval=h1&funding_interval=8h", 0, "8h", ""},
      {"x|y|funding_rate?interval=1d", 0, "1d", ""},
  };
  const std::string codes = "m1, m3, m5, m15, m30, h1, h2, h4, h6, h8, h12";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topic);
    auto checked = check_data_interval(c.topic);
    if (c.refused) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().display(), std::string("Data topic ") + c.topic + ": its interval \"" + c.refused +
                                               "\" is none of the data service's codes " + codes + c.hint);
      continue;
    }
    ASSERT_TRUE(checked.has_value()) << checked.error().display();
    // The length the replay gives a row is the one the download pages by.
    EXPECT_EQ(data_row_millis(c.topic).value_or(0), c.millis);
    if (is_windowed_path(data_topic_path(c.topic))) {
      auto w = parse_data_window(c.topic);
      ASSERT_TRUE(w.has_value()) << w.error().display();
      EXPECT_EQ(w->row_millis, c.millis);
    }
  }
}

TEST(DatasourceTopic, WindowedPathsAreExact) {
  EXPECT_TRUE(is_windowed_path("indicator/funding_ohlc"));
  EXPECT_TRUE(is_windowed_path("indicator/top_long_short_position_ratio"));
  EXPECT_FALSE(is_windowed_path("indicator/Funding_ohlc"));
  EXPECT_FALSE(is_windowed_path("indicator/funding_ohlc/"));
  EXPECT_EQ(data_topic_path("a|b|indicator/funding_ohlc?interval=h1|Normalized"), "indicator/funding_ohlc");
  EXPECT_EQ(data_topic_path("a|b|funding_rate"), "funding_rate");
  EXPECT_EQ(data_topic_path("a|b"), "");
}

TEST(DatasourceTopic, WindowReadsItemsBySubstringLaterItemsWin) {
  auto w = parse_data_window("x|XRPUSDT|indicator/funding_ohlc?symbol=XRP&interval=h1&start_time=100&end_time=200"
                             "&backend=300|Normalized");
  ASSERT_TRUE(w.has_value()) << w.error().display();
  EXPECT_EQ(w->start, 100);
  EXPECT_EQ(w->end, 300);  // "backend" holds "end"
  EXPECT_EQ(w->row_millis, 3'600'000);
}

TEST(DatasourceTopic, MalformedWindowsAreErrors) {
  const char* cases[] = {
      "x|y|indicator/funding_ohlc?start_time=1&end_time=2|Normalized",               // no interval
      "x|y|indicator/funding_ohlc?interval=h1&start_time=abc&end_time=2|Normalized",  // unreadable start
      "x|y|indicator/funding_ohlc?interval=h1&start_time=1&end_time=|Normalized",     // empty end
      "x|y|indicator/funding_ohlc?interval=h1&start_time&end_time=2",                 // no "="
      "x|y|indicator/funding_ohlc",                                                   // no "?"
  };
  for (const char* t : cases) {
    auto w = parse_data_window(t);
    ASSERT_FALSE(w.has_value()) << t;
    EXPECT_TRUE(w.error().display().starts_with("backtest set")) << w.error().display();
  }
}

TEST(DatasourceTopic, PageTopicReplacesTheWindowOnce) {
  EXPECT_EQ(page_topic("x|y|indicator/funding_ohlc?symbol=XRP&interval=h1&start_time=1&end_time=2|Normalized", 10, 20),
            "x|y|indicator/funding_ohlc?symbol=XRP&interval=h1&start_time=10&end_time=20|Normalized");
  EXPECT_EQ(page_topic("x|y|indicator/funding_ohlc?interval=m5", 1, 2),
            "x|y|indicator/funding_ohlc?interval=m5&start_time=1&end_time=2|Normalized");
  std::vector<std::string> items = {"a=1", "start_time=5", "b=2", "xend_time=1"};
  filter_time_params(items);
  EXPECT_EQ(items, (std::vector<std::string>{"a=1", "b=2"}));
}

}  // namespace
