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
  // The cause names the text read, the form and the intervals.
  EXPECT_EQ(bad_interval.error().chain(),
            "Invalid interval from topic.: Invalid interval: 7m; a candle topic reads "
            "candles-<interval>-<BASE>/<QUOTE>-<exchange>, its interval one of 1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 6h, "
            "12h, 1d, 3d, 1w, 1M");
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
    std::int64_t millis;            // accepted: the row length (0: no interval)
    const char* refused = nullptr;  // refused: the value named, then what the error adds after the codes
    const char* hint = nullptr;
  };
  const Case cases[] = {
      {"B|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=h1&start_time=0&end_time=9|Normalized", 3'600'000},
      {"x|y|indicator/funding_ohlc?interval=m5&start_time=0&end_time=9", 300'000},
      {"x|y|funding_rate?interval=h12|Normalized", 43'200'000},
      {"x|y|funding_rate?symbol=XRP", 0},
      {"x|y|funding_rate", 0},
      {"x|y|funding_rate?kind=interval", 0},  // a value is no key
      {"B|BTCUSDT|indicator/price_ohlc?symbol=BTCUSDT&interval=1h", 0, "1h", " (1h is h1)"},
      {"x|y|indicator/funding_ohlc?interval=60", 0, "60", " (60 is h1)"},
      {"x|y|indicator/funding_ohlc?interval=15m&start_time=0", 0, "15m", " (15m is m15)"},
      // An interval written otherwise: the code meant, or that no code is as long.
      {"x|y|indicator/funding_ohlc?interval=H1", 0, "H1", " (H1 is h1)"},
      {"x|y|indicator/funding_ohlc?interval=1H", 0, "1H", " (1H is h1)"},
      {"x|y|funding_rate?interval=60m", 0, "60m", " (60m is h1)"},
      {"x|y|funding_rate?interval=30MIN", 0, "30MIN", " (30MIN is m30)"},
      {"x|y|funding_rate?interval=10m", 0, "10m", " (no code is as long as 10m)"},
      {"x|y|funding_rate?interval=1d", 0, "1d", " (1d is longer than the longest code, h12)"},
      {"x|y|funding_rate?interval=hourly", 0, "hourly", ""},
      {"x|y|indicator/funding_ohlc?interval=&start_time=0", 0, "", ""},
      {"x|y|indicator/funding_ohlc?interval", 0, "", ""},
  };
  const std::string codes = "m1, m3, m5, m15, m30, h1, h2, h4, h6, h8, h12";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topic);
    auto length = data_interval(c.topic);
    if (c.refused) {
      ASSERT_FALSE(length.has_value());
      EXPECT_EQ(length.error().display(), std::string("Data topic ") + c.topic + ": its interval \"" + c.refused +
                                              "\" is none of the data service's codes " + codes + c.hint);
      continue;
    }
    ASSERT_TRUE(length.has_value()) << length.error().display();
    // The length the replay gives a row is the one the download pages by.
    EXPECT_EQ(length->value_or(0), c.millis);
    if (is_windowed_path(data_topic_path(c.topic))) {
      auto w = parse_data_window(c.topic);
      ASSERT_TRUE(w.has_value()) << w.error().display();
      EXPECT_EQ(w->row_millis, c.millis);
    }
  }
}

// One rule on either path: the interval is the key "interval", written so and once. Any other key
// naming an interval, in any case or form, would be read by nothing (the rows would come at their
// start, a whole period early): refused, naming the topic as written and the "interval=<code>" to
// write, never a spelling that is not read.
TEST(DatasourceTopic, OnlyTheKeyIntervalGivesTheInterval) {
  const std::string kCase = "\" writes \"interval\" in another case, which is not read; ";
  const std::string kForm = "\" writes \"interval\" in another form, which is not read; ";
  const std::string kOther = "\" is not read: only the key \"interval\" gives the interval; ";
  const std::string kAnyCode =
      "write \"interval=<code>\" with one of the data service's codes m1, m3, m5, m15, m30, h1, h2, h4, h6, h8, h12";
  struct Case {
    std::string item;  // the parameter, between "symbol=X&" and the window
    std::string how;   // refused: what the error says of it, then what to write; empty: accepted
    std::string write = "write \"interval=h1\"";
  };
  const Case cases[] = {
      {"interval=h1", ""},
      {"Interval=h1", kCase},
      {"INTERVAL=h1", kCase},
      {"INTERVAL=1h", kCase},  // the code meant, not the value as written
      {"intervals=h1", kOther},
      {"Intervals=h1", kOther},
      {"interval_=h1", kOther},
      {"my_interval=h1", kOther},
      {"my_INTERVAL=60m", kOther},
      {"Funding_Interval=h1", kOther},
      {"interval_kind=daily", kOther, kAnyCode},
      {"intervals", kOther, kAnyCode},
      {"%69nterval=h1", kForm},
      {"%49NTERVAL=h1", kForm},
      {"%2569nterval=h1", kForm},  // escaped twice
      {"%69ntervals=h1", kOther},
      {" interval=h1", kForm},
      {"interval =h1", kForm},
      {"+interval=h1", kForm},
      {"%20Interval=h1", kForm},
  };
  for (const auto& c : cases) {
    // (the topic as the configuration made it, the topic as written)
    const std::pair<std::string, std::string> paths[] = {
        {"x|y|indicator/price_ohlc?symbol=X&" + c.item + "&start_time=5&end_time=9|Normalized",
         "x|y|indicator/price_ohlc?symbol=X&" + c.item},
        {"x|y|price_ohlc?symbol=X&" + c.item + "|Normalized", "x|y|price_ohlc?symbol=X&" + c.item},
        {"x|y|price_ohlc?symbol=X&" + c.item, "x|y|price_ohlc?symbol=X&" + c.item},
    };
    for (const auto& [topic, written] : paths) {
      SCOPED_TRACE(topic);
      auto length = data_interval(topic);
      auto window = parse_data_window(topic);
      if (c.how.empty()) {
        ASSERT_TRUE(length.has_value()) << length.error().display();
        EXPECT_EQ(*length, std::optional<std::int64_t>(3'600'000));
        ASSERT_TRUE(window.has_value()) << window.error().display();
        EXPECT_EQ(window->row_millis, 3'600'000);
        continue;
      }
      const std::string refusal = "Data topic " + written + ": its parameter \"" + c.item + c.how + c.write;
      ASSERT_FALSE(length.has_value());
      EXPECT_EQ(length.error().display(), refusal);
      // The window download reads the interval by the same rule: the same refusal.
      ASSERT_FALSE(window.has_value());
      EXPECT_EQ(window.error().display(), refusal);
    }
  }
  // The key given twice, whatever the values: which one a reader takes would be its own choice.
  const std::pair<const char*, const char*> twice[] = {
      {"x|y|funding_rate?interval=h8&interval=h1|Normalized", "interval=h1"},
      {"x|y|funding_rate?interval=h8&interval=h8", "interval=h8"},
      {"x|y|indicator/price_ohlc?interval=h8&symbol=X&interval=h1&start_time=5&end_time=9|Normalized", "interval=h1"}};
  for (const auto& [topic, again] : twice) {
    SCOPED_TRACE(topic);
    auto length = data_interval(topic);
    ASSERT_FALSE(length.has_value());
    EXPECT_EQ(length.error().display(), "Data topic " + written_topic(topic) + ": its parameter \"" + again +
                                            "\" gives \"interval\" again after \"interval=h8\"; write it once");
  }
  // Beside the key "interval", before or after it, another naming one is refused all the same:
  // remove it, as writing the key again would give it twice.
  const std::pair<const char*, std::string> unread[] = {
      {"x|y|indicator/funding_ohlc?interval=h1&funding_interval=8h&start_time=5&end_time=9|Normalized",
       "Data topic x|y|indicator/funding_ohlc?interval=h1&funding_interval=8h: its parameter \"funding_interval=8h" +
           kOther + "remove it (\"interval=h1\" gives the interval)"},
      {"x|y|funding_rate?Interval=h4&interval=h1|Normalized",
       "Data topic x|y|funding_rate?Interval=h4&interval=h1: its parameter \"Interval=h4" + kCase +
           "remove it (\"interval=h1\" gives the interval)"},
      // The key's own value is told first.
      {"x|y|funding_rate?Interval=h4&interval=1h",
       "Data topic x|y|funding_rate?Interval=h4&interval=1h: its interval \"1h\" is none of the data service's codes "
       "m1, m3, m5, m15, m30, h1, h2, h4, h6, h8, h12 (1h is h1)"},
      // Nothing after a second "?" is read (a plain series is asked for as written, so the
      // service would see it): an interval named there is refused too.
      {"x|y|funding_rate?symbol=X?interval=h1|Normalized",
       "Data topic x|y|funding_rate?symbol=X?interval=h1: its parameter \"interval=h1\" follows a second \"?\", after "
       "which nothing is read; write \"interval=h1\", before that \"?\""},
      {"x|y|funding_rate?symbol=X?a=1&Intervals=60m",
       "Data topic x|y|funding_rate?symbol=X?a=1&Intervals=60m: its parameter \"Intervals=60m\" follows a second "
       "\"?\", after which nothing is read; write \"interval=h1\", before that \"?\""},
      {"x|y|funding_rate?interval=h8?interval=h1",
       "Data topic x|y|funding_rate?interval=h8?interval=h1: its parameter \"interval=h1\" follows a second \"?\", "
       "after which nothing is read; remove it (\"interval=h8\" gives the interval)"},
      // A windowed series alike: the configuration writes its window before the second "?".
      {"x|y|indicator/price_ohlc?symbol=X&start_time=5&end_time=9?interval=h1|Normalized",
       "Data topic x|y|indicator/price_ohlc?symbol=X?interval=h1: its parameter \"interval=h1\" follows a second "
       "\"?\", after which nothing is read; write \"interval=h1\", before that \"?\""},
  };
  for (const auto& [topic, refusal] : unread) {
    SCOPED_TRACE(topic);
    auto length = data_interval(topic);
    ASSERT_FALSE(length.has_value());
    EXPECT_EQ(length.error().display(), refusal);
  }
  // A value after a second "?" is no key.
  auto value = data_interval("x|y|funding_rate?interval=h8?kind=interval");
  ASSERT_TRUE(value.has_value()) << value.error().display();
  EXPECT_EQ(*value, std::optional<std::int64_t>(28'800'000));
  // A value that is no code is named with the topic as written too.
  auto refused = data_interval("x|y|indicator/price_ohlc?symbol=X&interval=1h&start_time=5&end_time=9|Normalized");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().display().starts_with("Data topic x|y|indicator/price_ohlc?symbol=X&interval=1h: its "
                                                    "interval \"1h\""))
      << refused.error().display();
}

// A windowed series is downloaded page by page of its interval: without one it is refused as
// written; a plain series without one is read as rows known at their start.
TEST(DatasourceTopic, AWindowedSeriesWithoutAnIntervalIsRefused) {
  const std::string need = " names no interval, and a windowed series needs one (its download pages by it); add "
                           "\"interval=<code>\" with one of the data service's codes m1, m3, m5, m15, m30, h1, h2, "
                           "h4, h6, h8, h12";
  const std::pair<const char*, const char*> windowed[] = {
      {"x|y|indicator/price_ohlc?symbol=X&start_time=5&end_time=9|Normalized", "x|y|indicator/price_ohlc?symbol=X"},
      {"x|y|indicator/funding_avg?start_time=-1&end_time=2000|Normalized", "x|y|indicator/funding_avg"},
      {"x|y|indicator/funding_ohlc?kind=interval", "x|y|indicator/funding_ohlc?kind=interval"},
      {"x|y|indicator/funding_ohlc", "x|y|indicator/funding_ohlc"},
  };
  for (const auto& [topic, written] : windowed) {
    SCOPED_TRACE(topic);
    auto length = data_interval(topic);
    ASSERT_FALSE(length.has_value());
    EXPECT_EQ(length.error().display(), std::string("Data topic ") + written + need);
  }
  for (const char* plain : {"x|y|funding_rate?symbol=X|Normalized", "x|y|price_ohlc", "x|y|Indicator/price_ohlc?a=b"}) {
    auto length = data_interval(plain);
    ASSERT_TRUE(length.has_value()) << plain;
    EXPECT_EQ(*length, std::nullopt) << plain;
  }
}

// The text a user wrote, from the one the run configuration made of it.
TEST(DatasourceTopic, WrittenTopicTakesOffWhatTheConfigurationAdded) {
  const std::pair<const char*, const char*> cases[] = {
      {"candles-1m-BTC/USDT-bybit|Normalized", "candles-1m-BTC/USDT-bybit"},
      {"a|b|funding_rate?x=1|Normalized", "a|b|funding_rate?x=1"},
      {"a|b|funding_rate?x=1|Normalized|Normalized", "a|b|funding_rate?x=1|Normalized"},
      {"a|b|indicator/funding_avg?window=1h&start_time=1000&end_time=2000|Normalized",
       "a|b|indicator/funding_avg?window=1h"},
      {"a|b|indicator/funding_avg?start_time=-1&end_time=2000|Normalized", "a|b|indicator/funding_avg"},
      // The window closes the parameters; what follows a second "?" stays.
      {"a|b|indicator/funding_avg?window=1h&start_time=1&end_time=2?interval=h1|Normalized",
       "a|b|indicator/funding_avg?window=1h?interval=h1"},
      {"a|b|indicator/funding_avg?&start_time=1&end_time=2?x=1&start_time=3|Normalized",
       "a|b|indicator/funding_avg??x=1&start_time=3"},
      // A live run's windowed topic keeps the items its user wrote.
      {"a|b|indicator/funding_avg?window=1h&start_time=5|Normalized",
       "a|b|indicator/funding_avg?window=1h&start_time=5"},
      // A plain series' items are the user's own.
      {"a|b|funding_rate?start_time=1&end_time=2|Normalized", "a|b|funding_rate?start_time=1&end_time=2"},
      // Not made by the configuration: unchanged.
      {"a|b|indicator/funding_avg?x=1&start_time=1&end_time=2",
       "a|b|indicator/funding_avg?x=1&start_time=1&end_time=2"},
      {"candles-1m-BTC/USDT-bybit", "candles-1m-BTC/USDT-bybit"},
  };
  for (const auto& [made, written] : cases) EXPECT_EQ(written_topic(made), written) << made;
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

// The window's edges are the keys the configuration writes, "start_time" and "end_time", exactly,
// later items overwriting earlier ones; any other item, whatever it holds, is not read here and
// stays in each page's topic for the service.
TEST(DatasourceTopic, WindowEdgesAreTheKeysStartTimeAndEndTime) {
  struct Case {
    const char* items;  // between "interval=h1&" and "|Normalized"
    std::int64_t start, end;
  };
  const Case cases[] = {
      {"start_time=100&end_time=200", 100, 200},
      {"start_time=100&end_time=200&backend=300", 100, 200},
      {"backend=300&start_time=100&end_time=200", 100, 200},
      {"trend=up&start_time=100&end_time=200", 100, 200},
      {"weekend=1&restart=abc&calendar=x&type=pending&start_time=100&end_time=200", 100, 200},
      {"start=7&end=8&Start_Time=9&END_TIME=10&start_time=100&end_time=200", 100, 200},
      {"start_time=1&end_time=2&start_time=100&end_time=200", 100, 200},
      {"start_time=-5&end_time=+200", -5, 200},
  };
  for (const auto& c : cases) {
    const std::string topic = std::string("x|XRPUSDT|indicator/funding_ohlc?symbol=XRP&interval=h1&") + c.items +
                              "|Normalized";
    SCOPED_TRACE(topic);
    auto w = parse_data_window(topic);
    ASSERT_TRUE(w.has_value()) << w.error().display();
    EXPECT_EQ(w->start, c.start);
    EXPECT_EQ(w->end, c.end);
    EXPECT_EQ(w->row_millis, 3'600'000);
  }
  // Other items pass to each page as they are.
  EXPECT_EQ(page_topic("x|y|indicator/funding_ohlc?trend=up&interval=h1&backend=300&start_time=1&end_time=2|Normalized",
                       10, 20),
            "x|y|indicator/funding_ohlc?trend=up&interval=h1&backend=300&start_time=10&end_time=20|Normalized");
}

TEST(DatasourceTopic, MalformedWindowsAreErrors) {
  // (A window without an interval is refused as above.)
  const char* cases[] = {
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
  // What follows the path's segment goes: the suffix twice (a topic written with it, then given
  // another), any other segment.
  for (const char* t : {"x|y|indicator/funding_ohlc?interval=m5|Normalized|Normalized",
                        "x|y|indicator/funding_ohlc?interval=m5|Extra", "x|y|indicator/funding_ohlc?interval=m5|Normalized|Extra"})
    EXPECT_EQ(page_topic(t, 1, 2), "x|y|indicator/funding_ohlc?interval=m5&start_time=1&end_time=2|Normalized") << t;
  // What follows a second "?" is no parameter: no page asks for it.
  EXPECT_EQ(page_topic("x|y|indicator/funding_ohlc?interval=h1&start_time=1&end_time=2?a=1|Normalized", 10, 20),
            "x|y|indicator/funding_ohlc?interval=h1&start_time=10&end_time=20|Normalized");
  std::vector<std::string> items = {"a=1", "start_time=5", "b=2", "xend_time=1"};
  filter_time_params(items);
  EXPECT_EQ(items, (std::vector<std::string>{"a=1", "b=2"}));
}

}  // namespace
