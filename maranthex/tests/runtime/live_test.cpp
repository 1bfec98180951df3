// The live side's pure pieces: how a live row is handled, the order of the candles handed over
// and the candles missing between them, and the exchange-keys file.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "maranthex/src/runtime/live.hpp"
#include "maranthex/src/runtime/live_candles.hpp"

namespace {

using namespace maranthex::runtime;
using live::RowKind;

TEST(LiveRowKind, CandlesNeedTheExactFirstPartAndAConfirmField) {
  struct Case {
    const char* topic;
    std::optional<const char*> confirm;
    RowKind want;
  } cases[] = {
      {"candles-1m-BTC/USDT-bybit|Normalized", "false", RowKind::OpenCandle},
      {"candles-1m-BTC/USDT-bybit|Normalized", "true", RowKind::ClosedCandle},
      {"candles-1m-BTC/USDT-bybit", "False", RowKind::ClosedCandle},
      {"candles-1m-BTC/USDT-bybit", "", RowKind::ClosedCandle},
      {"candles-1m-BTC/USDT-bybit", std::nullopt, RowKind::Data},
      {"Candles-1m-BTC/USDT-bybit", "true", RowKind::Data},
      {"candlesticks-1m-BTC/USDT-bybit", "true", RowKind::Data},
      {"XRP|XRPUSDT|funding_rate?symbol=XRPUSDT|Normalized", "true", RowKind::Data},
      {"invalid_topic", std::nullopt, RowKind::Data},
  };
  for (const auto& c : cases) {
    live::RowMap row{{"start", "1"}};
    if (c.confirm) row.emplace("confirm", *c.confirm);
    EXPECT_EQ(live::row_kind(c.topic, row), c.want) << c.topic << " confirm=" << c.confirm.value_or("<none>");
  }
}

constexpr std::int64_t kFive = 300'000;  // ms
const std::string kCandleTopic = "candles-5m-XRP/USDT-bybit|Normalized";

live::RowMap candle(std::int64_t start, const char* close = "1.0") {
  return {{"start", std::to_string(start)}, {"open", "1.0"}, {"close", close}, {"confirm", "true"}};
}

// The clock of these checks: long after every candle below.
constexpr std::int64_t kLater = 100 * kFive;

TEST(LiveHandedCandles, EachCandleOnceAndInOrderAfterTheHistory) {
  using V = live_candles::HandedCandles::Verdict;
  live_candles::HandedCandles handed({kCandleTopic});
  // History (no "confirm"), in any order: the newest counts.
  for (std::int64_t start : {2 * kFive, 3 * kFive, kFive}) {
    auto row = candle(start);
    row.erase("confirm");
    handed.loaded(kCandleTopic, live_candles::Row::from(row));
  }
  EXPECT_EQ(handed.last(kCandleTopic), 3 * kFive);
  EXPECT_EQ(handed.interval(kCandleTopic), kFive);
  struct Case {
    live::RowMap row;
    V want;
  } cases[] = {
      {candle(3 * kFive), V::Repeat},        // the history's last row again (the seam)
      {candle(2 * kFive), V::Repeat},        // an older one, as it was handed over
      {candle(2 * kFive, "2.0"), V::Stale},  // an older one that differs
      {candle(0), V::Stale},                 // one never handed over, before the last
      {{{"close", "1.0"}, {"confirm", "true"}}, V::Unreadable},
      {{{"start", "soon"}, {"confirm", "true"}}, V::Unreadable},
      {candle(4 * kFive), V::Take},  // the next one
      {candle(6 * kFive), V::Fill},  // one after a gap
  };
  for (const auto& c : cases) {
    auto got = handed.closed(kCandleTopic, c.row, kLater);
    EXPECT_EQ(got.verdict, c.want) << (c.row.contains("start") ? c.row.at("start") : "no start");
  }
  EXPECT_EQ(handed.closed(kCandleTopic, candle(6 * kFive), kLater).last, 3 * kFive);

  // Every candle is checked for a gap against the last one handed over, live ones too.
  handed.handed(kCandleTopic, 4 * kFive, live_candles::Row::from(candle(4 * kFive)), kLater, true);
  EXPECT_EQ(handed.closed(kCandleTopic, candle(4 * kFive), kLater).verdict, V::Repeat);
  EXPECT_EQ(handed.closed(kCandleTopic, candle(6 * kFive), kLater).verdict, V::Fill);
  EXPECT_EQ(handed.closed(kCandleTopic, candle(5 * kFive), kLater).verdict, V::Take);

  // Open candles count only after the last closed one handed over.
  auto open = candle(4 * kFive);
  open["confirm"] = "false";
  EXPECT_FALSE(handed.open_counts(kCandleTopic, open));
  open["start"] = std::to_string(5 * kFive);
  EXPECT_TRUE(handed.open_counts(kCandleTopic, open));
  // A topic without anything handed over takes whatever comes.
  EXPECT_EQ(handed.closed("candles-1h-XRP/USDT-bybit", candle(0), kLater).verdict, V::Take);
}

TEST(LiveHandedCandles, CandlesNotClosedByTheClockAreHeldOrDropped) {
  using V = live_candles::HandedCandles::Verdict;
  const std::string hour = "candles-1h-XRP/USDT-bybit|Normalized";
  constexpr std::int64_t kHour = 12 * kFive;
  live_candles::HandedCandles handed({kCandleTopic, hour});
  handed.loaded(kCandleTopic, live_candles::Row::from(candle(3 * kFive)));
  handed.loaded(hour, live_candles::Row::from(candle(0)));
  // The clock stands at the close of the 3rd candle (the start of the 4th).
  const std::int64_t now = 4 * kFive;
  handed.awaiting(now);
  const auto tolerance = live_candles::kClockTolerance;
  struct Case {
    std::int64_t start;
    std::int64_t now;
    V want;
  } cases[] = {
      {4 * kFive, now, V::Early},                             // still forming
      {4 * kFive, 5 * kFive - tolerance, V::Take},            // closed but for the clock's skew
      {4 * kFive, 5 * kFive - tolerance - 1, V::Early},       // beyond the skew
      {5 * kFive, now, V::Future},                            // starts after the clock
      {5 * kFive, now - tolerance + kFive, V::Early},         // starts within the skew: forming
      {3 * kFive, now - 10 * kFive, V::Repeat},               // what was handed over stays a repeat
  };
  for (const auto& c : cases)
    EXPECT_EQ(handed.closed(kCandleTopic, candle(c.start), c.now).verdict, c.want) << c.start << " at " << c.now;

  // Held: a later version replaces it; it comes out once its close (and the skew) has passed, in
  // close order across topics (the shorter interval first at the same close).
  handed.hold(kCandleTopic, 4 * kFive, candle(4 * kFive, "0.5"));
  handed.hold(kCandleTopic, 4 * kFive, candle(4 * kFive, "0.7"));
  handed.hold(hour, kHour, candle(kHour));
  handed.hold(kCandleTopic, 23 * kFive, candle(23 * kFive));
  EXPECT_TRUE(handed.released(5 * kFive + tolerance - 1).empty());
  EXPECT_EQ(handed.next_deadline(false), 5 * kFive + tolerance);
  auto out = handed.released(24 * kFive + tolerance);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].topic, kCandleTopic);
  EXPECT_EQ(out[0].row.at("close"), "0.7");
  EXPECT_EQ(out[1].start, 23 * kFive);  // closes with the hour: first
  EXPECT_EQ(out[2].topic, hour);
  EXPECT_TRUE(handed.released(kLater).empty());

  // A candle handed over takes the place of what was held at or before its start; the held ones
  // before a candle come out first.
  handed.hold(kCandleTopic, 5 * kFive, candle(5 * kFive));
  handed.hold(kCandleTopic, 6 * kFive, candle(6 * kFive));
  auto before = handed.held_before(kCandleTopic, 6 * kFive);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].start, 5 * kFive);
  handed.handed(kCandleTopic, 6 * kFive, live_candles::Row::from(candle(6 * kFive)), kLater, true);
  EXPECT_TRUE(handed.released(kLater).empty());
}

TEST(LiveHandedCandles, AFeedThatStopsIsOverdueWithinAboutTwoIntervals) {
  const std::string minute = "candles-1m-BTC/USD-bybit";
  constexpr std::int64_t kMinute = 60'000;
  live_candles::HandedCandles handed({kCandleTopic, minute});
  const std::int64_t t0 = 1000 * kFive;  // the history load, two minutes into a five-minute candle
  handed.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - 2 * kMinute - kFive)));
  handed.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
  handed.awaiting(t0);
  // The margins: half an interval, at least five seconds.
  EXPECT_EQ(live_candles::overdue_margin(kFive), kFive / 2);
  EXPECT_EQ(live_candles::overdue_margin(1'000), 5'000);
  // The minute's next candle closes at t0 + 1 min: overdue after another 30 s.
  EXPECT_TRUE(handed.overdue(t0 + kMinute + 30'000).empty());
  EXPECT_EQ(handed.overdue(t0 + kMinute + 30'001), std::vector<std::string>{minute});
  EXPECT_FALSE(handed.all_overdue(t0 + kMinute + 30'001));
  // The five minutes' closes at t0 + 3 min.
  const std::int64_t both = t0 + 3 * kMinute + kFive / 2 + 1;
  EXPECT_EQ(handed.overdue(both).size(), 2u);
  EXPECT_TRUE(handed.all_overdue(both));

  // Looked for: said once, looked for again a margin later; a candle from history does not
  // make the live ones current, a live one does (and says they came again).
  EXPECT_TRUE(handed.looked_for(minute, both));
  EXPECT_TRUE(handed.quiet(minute));
  EXPECT_FALSE(handed.looked_for(minute, both));
  EXPECT_FALSE(handed.handed(minute, t0, live_candles::Row::from(candle(t0)), both, false));
  EXPECT_TRUE(handed.all_overdue(both));
  EXPECT_TRUE(handed.handed(minute, t0 + kMinute, live_candles::Row::from(candle(t0 + kMinute)), both, true));
  EXPECT_FALSE(handed.quiet(minute));
  EXPECT_FALSE(handed.all_overdue(both));

  // A feed that replays the past: its candles are awaited an interval after the last one came.
  live_candles::HandedCandles replay({minute});
  replay.loaded(minute, live_candles::Row::from(candle(kMinute)));
  replay.awaiting(t0);
  EXPECT_TRUE(replay.overdue(t0 + kMinute + 30'000).empty());
  EXPECT_FALSE(replay.overdue(t0 + kMinute + 30'001).empty());
  // A reconnection awaits them anew.
  replay.awaiting(t0 + kMinute);
  EXPECT_FALSE(replay.all_overdue(t0 + kMinute + 30'001));
}

TEST(LiveHandedCandles, AFillSaysWhichCandlesAreStillMissing) {
  auto rows = [](std::vector<std::int64_t> starts) {
    std::vector<live_candles::Row> out;
    for (auto s : starts) out.push_back(live_candles::Row::from(candle(s * kFive)));
    return out;
  };
  struct Case {
    const char* what;
    std::optional<std::int64_t> before;  // in intervals
    std::vector<std::int64_t> fetched;
    std::vector<std::int64_t> handed;
    std::optional<std::array<std::int64_t, 3>> missing;  // first, last (in intervals), count
  } cases[] = {
      {"all there, in any order, with a page boundary twice", 8, {7, 5, 6, 4, 5, 3, 2, 8, 9}, {4, 5, 6, 7}, {}},
      {"the oldest not in the history", 8, {6, 7}, {6, 7}, std::array<std::int64_t, 3>{4, 5, 2}},
      {"a hole in the history", 8, {4, 7}, {4, 7}, std::array<std::int64_t, 3>{5, 6, 2}},
      {"nothing fetched", 8, {}, {}, std::array<std::int64_t, 3>{4, 7, 4}},
      {"up to now: what came", std::nullopt, {4, 5, 6}, {4, 5, 6}, {}},
      {"up to now: nothing new", std::nullopt, {1, 2, 3}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::int64_t> before;
    if (c.before) before = *c.before * kFive;
    auto f = live_candles::fill_between(3 * kFive, before, kFive, rows(c.fetched));
    std::vector<std::int64_t> handed;
    for (const auto& r : f.rows) handed.push_back(**r.start() / kFive);
    EXPECT_EQ(handed, c.handed);
    ASSERT_EQ(f.missing.has_value(), c.missing.has_value());
    if (c.missing) {
      EXPECT_EQ(f.missing->first, (*c.missing)[0] * kFive);
      EXPECT_EQ(f.missing->last, (*c.missing)[1] * kFive);
      EXPECT_EQ(f.missing->candles, static_cast<std::uint64_t>((*c.missing)[2]));
    }
  }
  EXPECT_EQ(live_candles::time_text(1637220600000), "2021-11-18T07:30:00Z");
  // A candle counts as closed once its interval has passed (the one still forming does not).
  const auto row = live_candles::Row::from(candle(kFive));
  EXPECT_TRUE(live_candles::closed_by(row, kFive, 2 * kFive));
  EXPECT_FALSE(live_candles::closed_by(row, kFive, 2 * kFive - 1));
  EXPECT_FALSE(live_candles::closed_by(live_candles::Row::from({{"close", "1"}}), kFive, 9 * kFive));
}

class KeysFile : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    std::ofstream(path_, std::ios::binary) << text;
    return path_.string();
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                ("keys-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".json");
};

TEST_F(KeysFile, KeepsTheFilesOrderAndChecksTheNetwork) {
  auto path = write(R"([{"exchange": "bybit_linear", "api_key": "a", "api_secret": "s", "environment": "testnet"},
                        ["bybit_spot", "b", "t", "testnet"]])");
  auto read = live::read_keys_file(path, false);
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].api_key(), "a");
  EXPECT_EQ((*read)[1].api_key(), "b");
  auto wrong = live::read_keys_file(path, true);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(),
            "Conflicting environment in retrieved api keys (exchange-keys file " + path + ")");  // names the file
  EXPECT_TRUE(live::read_keys_file(write("[]"), true));
}

TEST_F(KeysFile, ReaderErrorsNameFieldsNotValues) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"([{"exchange": "bybit_linear", "api_key": "SECRET1", "api_secret": 12345, "environment": "testnet"}])",
       "invalid type: integer, expected a string"},
      {R"([{"exchange": "bybit_linear", "api_key": "SECRET1", "api_secret": "SECRET2", "environment": "SECRET3"}])",
       "unknown variant"},
      {R"([{"exchange": "bybit_linear", "api_key": "SECRET1", "environment": "testnet"}])", "missing field `api_secret`"},
      {"\xff\xfe", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto read = live::read_keys_file(write(c.text), false);
    ASSERT_FALSE(read) << c.text;
    const std::string text = read.error().display();
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("12345"), std::string::npos) << text;
  }
}

}  // namespace
