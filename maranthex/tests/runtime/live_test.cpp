// The live side's pure pieces: how a live row is handled, the order of the candles handed over
// and the candles missing between them, and the exchange-keys file.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>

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
      {4 * kFive, now, V::Early},                         // still forming
      {4 * kFive, 5 * kFive, V::Take},                    // closed by the clock
      {4 * kFive, 5 * kFive - 1, V::Ahead},               // at its close, within the tolerance
      {4 * kFive, 5 * kFive - tolerance, V::Ahead},
      {4 * kFive, 5 * kFive - tolerance - 1, V::Early},   // beyond it: flagged closed before its time
      {4 * kFive, 5 * kFive - 30'000, V::Early},
      {5 * kFive, now, V::Future},                     // starts after the clock
      {5 * kFive, now - tolerance + kFive, V::Early},  // starts within the tolerance: forming
      {3 * kFive, now - 10 * kFive, V::Repeat},        // what was handed over stays a repeat
  };
  for (const auto& c : cases)
    EXPECT_EQ(handed.closed(kCandleTopic, candle(c.start), c.now).verdict, c.want) << c.start << " at " << c.now;

  // Held: a later version replaces it. It waits for its closed version up to the tolerance past
  // its close, then it is taken out (for a look in history), not kept until it is overdue; in
  // close order across topics (the shorter interval first at the same close).
  handed.hold(kCandleTopic, 4 * kFive, candle(4 * kFive, "0.5"));
  handed.hold(kCandleTopic, 4 * kFive, candle(4 * kFive, "0.7"));
  handed.hold(hour, kHour, candle(kHour));
  handed.hold(kCandleTopic, 23 * kFive, candle(23 * kFive));
  using Held = live_candles::HandedCandles::Held;
  auto looks = [](const std::vector<Held>& held) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& h : held) {
      EXPECT_FALSE(h.at_close);
      out.emplace_back(h.topic, h.start);
    }
    return out;
  };
  using Looks = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(handed.next_deadline(false), 5 * kFive + tolerance);
  EXPECT_TRUE(handed.held_due(5 * kFive + tolerance - 1).empty());
  auto first = handed.held_due(5 * kFive + tolerance);
  EXPECT_EQ(looks(first), (Looks{{kCandleTopic, 4 * kFive}}));
  EXPECT_EQ(first[0].row.at("close"), "0.7");
  EXPECT_TRUE(handed.held_due(5 * kFive + live_candles::overdue_margin(kFive) + 1).empty())
      << "taken out, not held until it is overdue";
  EXPECT_EQ(looks(handed.held_due(24 * kFive + tolerance)), (Looks{{kCandleTopic, 23 * kFive}, {hour, kHour}}));
  EXPECT_TRUE(handed.held_due(kLater).empty());

  // A candle handed over takes the place of what was held at or before its start; the held ones
  // before a candle come out first (for their look in history).
  handed.hold(kCandleTopic, 5 * kFive, candle(5 * kFive));
  handed.hold(kCandleTopic, 6 * kFive, candle(6 * kFive));
  auto before = handed.held_before(kCandleTopic, 6 * kFive);
  EXPECT_EQ(looks(before), (Looks{{kCandleTopic, 5 * kFive}}));
  handed.handed(kCandleTopic, 6 * kFive, live_candles::Row::from(candle(6 * kFive)), kLater, true);
  EXPECT_TRUE(handed.held_due(kLater).empty());
}

// A candle that comes shortly before its close (the service's clock ahead of this one) is held
// until its close by this clock, and then handed over as it came, without a look in history
// (which may lag the stream); in close order with the other held candles.
TEST(LiveHandedCandles, CandlesComingShortlyBeforeTheirCloseAreHandedOverAtIt) {
  const std::string minute = "candles-1m-XRP/USDT-bybit|Normalized";
  constexpr std::int64_t kMinute = 60'000;
  const std::int64_t t0 = 1000 * kFive;
  live_candles::HandedCandles handed({kCandleTopic, minute});
  handed.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - kFive)));
  handed.loaded(minute, live_candles::Row::from(candle(t0 + 3 * kMinute)));
  handed.awaiting(t0 + 4 * kMinute);
  using Held = live_candles::HandedCandles::Held;
  auto got = [](const std::vector<Held>& held) {
    std::vector<std::tuple<std::string, std::int64_t, bool, std::string>> out;
    for (const auto& h : held) out.emplace_back(h.topic, h.start, h.at_close, h.row.at("close"));
    return out;
  };
  using Got = std::vector<std::tuple<std::string, std::int64_t, bool, std::string>>;
  // Five seconds before their close: the minute's, then a later version of it, and the five
  // minutes' closing with the fifth minute; a minute candle long before its close waits for its
  // closed version.
  const std::int64_t close = t0 + kFive;
  handed.hold(kCandleTopic, t0, candle(t0, "5.0"), true);
  handed.hold(minute, t0 + 4 * kMinute, candle(t0 + 4 * kMinute, "1.0"), true);
  handed.hold(minute, t0 + 4 * kMinute, candle(t0 + 4 * kMinute, "1.5"), true);
  handed.hold(minute, close, candle(close));
  EXPECT_EQ(handed.next_deadline(false), close);
  EXPECT_TRUE(handed.held_due(close - 1).empty());
  EXPECT_EQ(got(handed.held_due(close)),
            (Got{{minute, t0 + 4 * kMinute, true, "1.5"}, {kCandleTopic, t0, true, "5.0"}}));
  EXPECT_TRUE(handed.held_due(close).empty()) << "taken out";
  // The premature one is looked for in history once it has closed (and the tolerance).
  const auto look = handed.held_due(close + kMinute + live_candles::kClockTolerance);
  ASSERT_EQ(look.size(), 1u);
  EXPECT_FALSE(look[0].at_close);
  // One held until its close goes before a later candle of its topic as it came.
  handed.hold(kCandleTopic, t0 + kFive, candle(t0 + kFive), true);
  auto before = handed.held_before(kCandleTopic, t0 + 2 * kFive);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_TRUE(before[0].at_close);
}

// A candle from history whose close lies ahead (the service's clock runs ahead) is held until
// its close and then handed over as it came, as from history; a premature row of the stream does
// not take its place, the stream's closed row does.
TEST(LiveHandedCandles, ACandleFromHistoryBeforeItsCloseIsHeldUntilIt) {
  const std::int64_t t0 = 1000 * kFive;
  live_candles::HandedCandles handed({kCandleTopic});
  handed.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - kFive)));
  handed.awaiting(t0);
  handed.hold_filled(kCandleTopic, t0, candle(t0, "1.5"));
  handed.hold_filled(kCandleTopic, t0 + kFive, candle(t0 + kFive, "2.5"));
  handed.hold(kCandleTopic, t0 + kFive, candle(t0 + kFive, "9.99"), false, t0 + kFive);  // premature
  EXPECT_TRUE(handed.sought(t0 + 3 * kFive).empty()) << "the next one is held";
  EXPECT_EQ(handed.next_deadline(false), t0 + kFive);
  EXPECT_TRUE(handed.held_due(t0 + kFive - 1).empty());
  auto due = handed.held_due(t0 + kFive);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].start, t0);
  EXPECT_TRUE(due[0].at_close);
  EXPECT_FALSE(due[0].live) << "from history";
  EXPECT_EQ(due[0].row.at("close"), "1.5");
  due = handed.held_due(t0 + 2 * kFive);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].row.at("close"), "2.5") << "the closed version stays";
  // The stream's closed row replaces one from history; held before a later candle, it goes first.
  handed.hold_filled(kCandleTopic, t0 + 2 * kFive, candle(t0 + 2 * kFive, "3.5"));
  handed.hold(kCandleTopic, t0 + 2 * kFive, candle(t0 + 2 * kFive, "3.6"), true);
  auto before = handed.held_before(kCandleTopic, t0 + 3 * kFive);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].row.at("close"), "3.6");
  EXPECT_TRUE(before[0].at_close && before[0].live);
}

// A row flagged closed is judged on the service's clock: closed when it comes at most the
// tolerance before its close by that clock, premature (held for its closed version) when it
// comes earlier. On time (none known, or an offset within the tolerance), a row 5 s before the
// close is premature; 40 s behind (the machine's clock ahead), so is one 20 s after the
// machine's close (20 s before the service's), whose closed version is waited for until it is due
// by the service's clock (40 s after the machine's close) and the tolerance, then let go; 90 s
// ahead, one 92 s before the machine's close is closed. None known yet, the latest arrival's
// lateness moves the window alike, and an arrival ahead does not widen it (it may be a row
// flagged closed before its time).
TEST(LiveHandedCandles, RowsFlaggedClosedAreJudgedOnTheServicesClock) {
  using V = live_candles::HandedCandles::Verdict;
  const auto tolerance = live_candles::kClockTolerance;
  const std::int64_t t0 = 1000 * kFive;
  const std::int64_t close = t0 + kFive;
  struct Case {
    std::optional<std::int64_t> offset;
    std::int64_t lead;  // how long before the machine's close the row comes
    V want;
    bool known = true;  // else the latest arrival's only
  } cases[] = {
      {std::nullopt, 2'000, V::Ahead},  {std::nullopt, 2'001, V::Early}, {std::nullopt, 29'000, V::Early},
      {std::nullopt, -1, V::Take},      {0, 2'000, V::Ahead},            {0, 5'000, V::Early},
      {-1'500, 2'000, V::Ahead},        {-1'500, 2'001, V::Early},       {-40'000, 20'000, V::Early},
      {-40'000, -20'000, V::Early},     {-40'000, -37'999, V::Early},    {-40'000, -38'000, V::Take},
      {-90'000, -61'000, V::Early},     {-90'000, -88'000, V::Take},     {90'000, 92'000, V::Ahead},
      {90'000, 92'001, V::Early},       {-40'000, -20'000, V::Early, false}, {-40'000, -38'000, V::Take, false},
      {20'000, 20'000, V::Early, false}, {20'000, 2'000, V::Ahead, false},
      // Later than the latest arrival shows the service's clock (none known yet): looked for in
      // history at once, as with a known one; the run's first candle has none to go by.
      {0, -2'001, V::Early, false},     {-40'000, -42'001, V::Early, false}, {std::nullopt, -60'000, V::Take},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset.value_or(-1)) + " " + std::to_string(c.lead) +
                 (c.known ? " known" : " latest"));
    live_candles::HandedCandles handed({kCandleTopic});
    handed.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - kFive)));
    handed.clock_offset(c.known ? c.offset : std::nullopt, c.offset);
    handed.awaiting(t0);
    EXPECT_EQ(handed.closed(kCandleTopic, candle(t0), close - c.lead).verdict, c.want);
  }
  live_candles::HandedCandles behind({kCandleTopic});
  behind.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - kFive)));
  behind.clock_offset(-40'000, -40'000);
  behind.awaiting(t0);
  behind.hold(kCandleTopic, t0, candle(t0, "9.99"), false, close + 20'000);
  EXPECT_EQ(behind.next_deadline(false), close + 40'000 + tolerance);
  EXPECT_TRUE(behind.held_due(close + 40'000 + tolerance - 1).empty());
  auto gone = behind.held_due(close + 40'000 + tolerance);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_FALSE(gone[0].at_close);
  EXPECT_TRUE(behind.held_due(close + kFive).empty()) << "no longer held";
  EXPECT_EQ(gone[0].lead, -20'000);
  EXPECT_EQ(gone[0].sent_before, 20'000) << "by the service's clock";
}

// A premature row held for its closed version that none replaces: let go, it is said to have been
// sent before its close by the service's clock only where that clock is known (an offset, a candle
// that came after it, or one before it that came late); a later candle that came about as far
// before its close shows the service's clock ahead, and it is then handed over at its close as it
// came. The version of a candle handed over as the stream sent it is named when a later one
// differs.
TEST(LiveHandedCandles, AHeldRowIsSaidPrematureOnlyWhereTheServicesClockTellsSo) {
  constexpr std::int64_t kMinute = 60'000;
  const std::string minute = "candles-1m-XRP/USDT-bybit|Normalized";
  const std::int64_t t0 = 10'000 * kMinute;
  struct Case {
    const char* what;
    std::optional<std::int64_t> known;
    std::optional<std::int64_t> latest;
    std::int64_t latest_at;
    bool at_close;
    std::optional<std::int64_t> sent_before;
  } cases[] = {
      {"nothing known since it came", std::nullopt, 20'000, t0 + 40'000, false, std::nullopt},
      {"a later candle on time", std::nullopt, 0, t0 + kMinute, false, 20'000},
      {"a later candle as far ahead", std::nullopt, 20'000, t0 + 61'000, true, std::nullopt},
      {"an offset on time", 0, 0, t0 + 40'000, false, 20'000},
      {"an offset ahead, not as far", 10'000, 10'000, t0 + 40'000, false, 10'000},
      {"an offset as far ahead", 20'500, 20'500, t0 + 40'000, true, std::nullopt},
      {"a candle before it 40 s late", std::nullopt, -40'000, t0 - 20'000, false, 60'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    live_candles::HandedCandles handed({minute});
    handed.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
    handed.awaiting(t0);
    // The candle of t0 comes 20 s before its close by the machine's clock.
    handed.hold(minute, t0, candle(t0, "9.99"), false, t0 + 40'000);
    handed.clock_offset(c.known, c.latest, c.latest_at);
    // Let go by then (40 s past its close by a service as far behind).
    const std::int64_t now = t0 + kMinute + 40'000 + live_candles::kClockTolerance;
    auto due = handed.held_due(now);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].at_close, c.at_close);
    EXPECT_EQ(due[0].lead, 20'000);
    EXPECT_EQ(due[0].sent_before, c.sent_before);
  }
  live_candles::HandedCandles handed({minute});
  handed.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
  handed.handed(minute, t0, live_candles::Row::from(candle(t0, "0.9")), t0 + kMinute + 20'000, true);
  auto later = handed.closed(minute, candle(t0, "1.0"), t0 + kMinute + 40'000);
  EXPECT_EQ(later.verdict, live_candles::HandedCandles::Verdict::Stale);
  EXPECT_EQ(later.streamed_at, t0 + kMinute + 20'000);
  handed.handed(minute, t0 + kMinute, live_candles::Row::from(candle(t0 + kMinute)), t0 + 2 * kMinute, false);
  EXPECT_EQ(handed.closed(minute, candle(t0 + kMinute, "2.0"), t0 + 3 * kMinute).streamed_at, std::nullopt)
      << "from history";
}

// A held row let go once its look in history is done (it did not have it, or failed) is handed
// over as it came: judged again with `settled`, its close past, it is taken (or fills a gap first),
// never held again as premature, whatever the service's clock as known; unsettled, the same row
// would be held again and due at once. One held again after its first look is looked for again
// no sooner than the tolerance after it. A later version with other values of a candle history
// gave says when that was.
TEST(LiveHandedCandles, AHeldRowLetGoIsHandedOverNotHeldAgain) {
  using V = live_candles::HandedCandles::Verdict;
  constexpr std::int64_t kMinute = 60'000;
  const std::string minute = "candles-1m-XRP/USDT-bybit|Normalized";
  const std::int64_t t0 = 10'000 * kMinute;
  const std::int64_t close = t0 + kMinute;
  struct Case {
    const char* what;
    std::optional<std::int64_t> known;
    std::optional<std::int64_t> latest;
    std::int64_t late;  // how long after its close it is judged again
  } cases[] = {
      {"nothing known", std::nullopt, std::nullopt, 5'000},
      {"the latest arrival 5 s ahead", std::nullopt, 5'000, 2'500},
      {"the latest arrival 5 s ahead, a minute on", std::nullopt, 5'000, 60'000},
      {"5 s ahead, known", 5'000, 5'000, 5'000},
      {"40 s behind, known", -40'000, -40'000, 2'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    live_candles::HandedCandles handed({minute});
    handed.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
    handed.awaiting(t0);
    handed.clock_offset(c.known, c.latest, t0);
    EXPECT_EQ(handed.closed(minute, candle(t0), close + c.late, true).verdict, V::Take);
    EXPECT_EQ(handed.closed(minute, candle(t0 + kMinute), close + kMinute + c.late, true).verdict, V::Fill);
    EXPECT_EQ(handed.closed(minute, candle(t0 - kMinute), close + c.late, true).verdict, V::Repeat);
    EXPECT_EQ(handed.closed(minute, candle(t0), close - 1'000, true).verdict,
              handed.closed(minute, candle(t0), close - 1'000).verdict)
        << "before its close it is judged as ever";
  }
  live_candles::HandedCandles handed({minute});
  handed.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
  handed.awaiting(t0);
  handed.clock_offset(std::nullopt, 5'000, t0);
  EXPECT_EQ(handed.closed(minute, candle(t0), close + 5'000).verdict, V::Early) << "unsettled: held again";
  // Come 1 s after its close with nothing known: looked for at once, then held again.
  handed.clock_offset(std::nullopt, std::nullopt);
  handed.hold(minute, t0, candle(t0, "9.99"), false, close + 1'000);
  auto first = handed.held_due(close + 1'000);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].first_look);
  handed.rehold(std::move(first[0]), close + 1'500);
  EXPECT_EQ(handed.next_deadline(false), close + 1'500 + live_candles::kClockTolerance);
  EXPECT_TRUE(handed.held_due(close + 1'500 + live_candles::kClockTolerance - 1).empty());
  auto last = handed.held_due(close + 1'500 + live_candles::kClockTolerance);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_FALSE(last[0].first_look);

  handed.handed(minute, t0, live_candles::Row::from(candle(t0, "0.9")), close + 4'000, false);
  auto later = handed.closed(minute, candle(t0, "1.0"), close + 30'000);
  EXPECT_EQ(later.verdict, V::Stale);
  EXPECT_EQ(later.streamed_at, std::nullopt);
  EXPECT_EQ(later.filled_at, close + 4'000);
  EXPECT_EQ(handed.closed(minute, candle(t0 - kMinute, "2.0"), close + 30'000).filled_at, std::nullopt)
      << "the history load's";
}

// A topic whose rows come without "confirm": said once a run; each of its candles is sought in
// history shortly after its close (up to now), none is overdue, and its rows keep the stream from
// counting as silent until they stop.
TEST(LiveHandedCandles, RowsWithoutConfirmHaveTheirCandlesSoughtInHistory) {
  const std::string minute = "candles-1m-BTC/USD-bybit";
  constexpr std::int64_t kMinute = 60'000;
  const auto tolerance = live_candles::kClockTolerance;
  const std::int64_t t0 = 1000 * kFive;
  live_candles::HandedCandles handed({kCandleTopic, minute});
  handed.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - kFive)));
  handed.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
  handed.awaiting(t0);
  EXPECT_TRUE(handed.unflagged(kCandleTopic, t0, t0 + kFive));
  EXPECT_FALSE(handed.unflagged(minute, t0, t0 + kMinute)) << "said once";
  EXPECT_TRUE(handed.sought(t0 + kMinute + tolerance - 1).empty());
  EXPECT_EQ(handed.sought(t0 + kMinute + tolerance), std::vector<std::string>{minute});
  EXPECT_EQ(handed.sought(t0 + kFive + tolerance), (std::vector<std::string>{minute, kCandleTopic}));
  EXPECT_EQ(handed.sought_before(kCandleTopic), std::nullopt) << "every candle up to now";
  EXPECT_TRUE(handed.overdue(t0 + 3 * kFive).empty());
  // Rows of both keep coming: not silent; the last ones (the minute's of t0 + 4 min at t0 + 5
  // min, the five minutes' of t0 at t0 + 5 min) are followed by nothing: silent once the next
  // ones are overdue.
  for (std::int64_t m = 1; m <= 4; ++m) handed.unflagged(minute, t0 + m * kMinute, t0 + (m + 1) * kMinute);
  EXPECT_FALSE(handed.all_overdue(t0 + kFive + kMinute + 30'000));
  EXPECT_FALSE(handed.all_overdue(t0 + 2 * kFive + kFive / 2));
  EXPECT_TRUE(handed.all_overdue(t0 + 2 * kFive + kFive / 2 + 1));
}

// The stream's candles keep coming some seconds off their close: named once, with their mean
// offset, once three in a row agree, however far (within the reach of a clock); those on time
// name none, and those further off (flagged closed long before their time, a replay of the past)
// tell nothing of the clock.
TEST(LiveHandedCandles, ACandleOffsetThatHoldsIsNamedOnce) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> offsets;  // close - arrival, ms
    std::optional<std::size_t> told_at;
    std::int64_t told = 0;
  } cases[] = {
      {"five seconds early", {5'000, 5'000, 5'000, 5'000}, 2, 5'000},
      {"five seconds late", {-4'800, -5'200, -5'100}, 2, -5'033},
      {"a little jitter, on time", {1'500, -2'000, 2'000, 1'000}, std::nullopt},
      {"an arrival on time ends a row", {5'000, 5'000, 0, 5'000, 5'000}, std::nullopt},
      {"the other side ends a row", {5'000, 5'000, -5'000, -5'000, -5'000}, 4, -5'000},
      {"offsets apart end a row", {3'000, 3'000, 9'000, 9'000, 8'000}, 4, 8'666},
      {"premature and very late ones do not count", {5'000, 300'000, -400'000, 5'000, 5'000}, 4, 5'000},
      {"forty seconds late", {-40'000, -40'500, -39'800}, 2, -40'100},
      {"ninety seconds early", {90'000, 90'000, 90'000}, 2, 90'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    live_candles::ClockOffset offset;
    constexpr std::int64_t t0 = 1000 * kFive;
    std::optional<std::size_t> told_at;
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      const std::int64_t close = t0 + static_cast<std::int64_t>(i) * kFive;
      if (auto told = offset.arrived(close, close - c.offsets[i])) {
        EXPECT_FALSE(told_at) << "told twice";
        told_at = i;
        EXPECT_EQ(*told, c.told);
      }
    }
    EXPECT_EQ(told_at, c.told_at);
  }
  EXPECT_EQ(live_candles::offset_text(5'000),
            "the data service's candles arrive about 5 s before their close by this machine's clock: check the clock");
  EXPECT_EQ(live_candles::offset_text(-5'499),
            "the data service's candles arrive about 5 s after their close by this machine's clock: check the clock");
}

// The latest arrival stands for the service's clock while none is known, but one that comes far
// earlier than it (more than the skew), unlike the one before: a row flagged closed before its
// time. Two such in a row (a clock that jumped) stand; later ones always do.
TEST(LiveHandedCandles, ARowFlaggedClosedBeforeItsTimeDoesNotStandForTheClock) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> offsets;  // close - arrival, ms
    std::int64_t latest;
  } cases[] = {
      {"forty late, then one premature", {-40'000, 20'000}, -40'000},
      {"premature every other one", {-40'000, 20'000, -40'000, 20'000, -40'000, 20'000}, -40'000},
      {"within the tolerance", {-40'000, -38'000}, -38'000},
      {"beyond it", {-40'000, -10'000}, -40'000},
      {"a clock that jumped ahead", {-40'000, 20'000, 20'500}, 20'500},
      {"later ones", {20'000, -40'000}, -40'000},
      {"beyond reach, not counted", {-40'000, 300'000}, -40'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    live_candles::ClockOffset offset;
    constexpr std::int64_t t0 = 1000 * kFive;
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      const std::int64_t close = t0 + static_cast<std::int64_t>(i) * kFive;
      (void)offset.arrived(close, close - c.offsets[i]);
    }
    EXPECT_EQ(offset.latest(), c.latest);
    EXPECT_EQ(offset.known(), std::nullopt);
  }
}

// Only arrivals that stand tell the clock. Those of one close count as one (three topics flagged
// closed at one moment, or a stall that delays them all alike, are one candle's word); an arrival
// taken back (a later version of its candle had other values) counts no more, and the offset
// learnt with it reverts; a later arrival of a candle replaces its earlier one. One that is not
// counted yet is noted: it tells only how far the service's sending may reach. One completes a row
// when the arrivals of the closes before it agree with it.
TEST(LiveHandedCandles, OnlyArrivalsThatStandTellTheClock) {
  struct Arrival {
    std::int64_t close;   // in candles
    std::int64_t offset;  // close - arrival, ms
    const char* topic;
    bool retract = false;  // instead: take the arrival of that candle back
  };
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
    std::optional<std::int64_t> known;
  } cases[] = {
      {"three topics at one close are one close's", {{0, 20'000, "a"}, {0, 20'000, "b"}, {0, 20'000, "c"}},
       std::nullopt},
      {"three closes agree", {{0, 20'000, "a"}, {1, 20'000, "a"}, {2, 20'000, "a"}}, 20'000},
      {"a stall of three topics once is no clock",
       {{0, 0, "a"}, {0, 0, "b"}, {1, 0, "a"}, {1, 0, "b"}, {2, 0, "a"}, {2, 0, "b"}, {3, -20'000, "a"},
        {3, -20'000, "b"}, {4, 0, "a"}},
       0},
      {"one close's topics must agree", {{0, 0, "a"}, {1, 0, "a"}, {2, 0, "a"}, {2, 20'000, "b"}}, 0},
      {"taken back: the clock learnt with it reverts",
       {{0, 0, "a"}, {1, 0, "a"}, {2, 0, "a"}, {3, 20'000, "a"}, {4, 20'000, "a"}, {5, 20'000, "a"},
        {5, 0, "a", true}},
       0},
      {"a later arrival of a candle replaces its first (the clock learnt with it reverts)",
       {{0, 20'000, "a"}, {1, 20'000, "a"}, {2, 20'000, "a"}, {2, 0, "a"}}, std::nullopt},
  };
  constexpr std::int64_t t0 = 1000 * kFive;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    live_candles::ClockOffset offset;
    for (const auto& a : c.arrivals) {
      const std::int64_t close = t0 + a.close * kFive;
      if (a.retract) offset.retract(a.topic, close - kFive);
      else (void)offset.arrived(close, close - a.offset, a.topic, close - kFive);
    }
    EXPECT_EQ(offset.known(), c.known);
  }
  // Retracted, an arrival counts no more, nor stands for the clock.
  live_candles::ClockOffset offset;
  (void)offset.arrived(t0, t0 - 5'000, "a", t0 - kFive);
  EXPECT_TRUE(offset.counts("a", t0 - kFive));
  offset.retract("a", t0 - kFive);
  EXPECT_FALSE(offset.counts("a", t0 - kFive));
  EXPECT_EQ(offset.latest(), std::nullopt);
  // Completing: two closes before agree with it.
  EXPECT_FALSE(offset.completes(t0 + 2 * kFive, t0 + 2 * kFive - 5'000));
  (void)offset.arrived(t0, t0 - 5'000, "a", t0 - kFive);
  (void)offset.arrived(t0 + kFive, t0 + kFive - 5'000, "a", t0);
  EXPECT_TRUE(offset.completes(t0 + 2 * kFive, t0 + 2 * kFive - 5'500));
  EXPECT_FALSE(offset.completes(t0 + 2 * kFive, t0 + 2 * kFive - 20'000)) << "a row still forming";
  EXPECT_EQ(offset.known(), std::nullopt);
  // Noted: how far ahead the sending may reach, not the clock.
  live_candles::ClockOffset noted;
  noted.noted(t0, t0 - 90'000);
  EXPECT_EQ(noted.seen(), 90'000);
  EXPECT_EQ(noted.latest(), std::nullopt);
  EXPECT_EQ(noted.known(), std::nullopt);
}

// A connection is judged by the first of its topics whose live candle is overdue, whatever longer
// topics ride beside it: an established one that has brought no row since that candle was due
// (one that answers pings but sends nothing), a new one that has brought none since it was taken
// up. A row since the candle was due, of any topic, keeps it; so does a feed seen to lag, for as
// long as it lags.
TEST(LiveHandedCandles, AConnectionIsJudgedByItsFirstOverdueTopic) {
  const std::string minute = "candles-1m-BTC/USD-bybit";
  const std::string hour = "candles-1h-BTC/USD-bybit";
  constexpr std::int64_t kMinute = 60'000;
  const std::int64_t t0 = 1000 * 60 * kMinute;  // the start of an hour
  auto fresh = [&] {
    live_candles::HandedCandles h({minute, hour});
    h.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
    h.loaded(hour, live_candles::Row::from(candle(t0 - 60 * kMinute)));
    h.awaiting(t0);
    return h;
  };
  // The minute of t0 closes at t0 + 1 min, overdue after another 30 s.
  const std::int64_t overdue = t0 + kMinute + 30'000;
  auto mute = fresh();
  mute.row_came(t0 + 10'000);
  EXPECT_FALSE(mute.mute(overdue, true));
  EXPECT_TRUE(mute.mute(overdue + 1, true));
  EXPECT_FALSE(mute.all_overdue(overdue + 1, true)) << "the hour is not due";
  auto alive = fresh();
  alive.row_came(t0 + kMinute);  // the hour's forming candle, say
  EXPECT_FALSE(alive.mute(overdue + 1, true));
  EXPECT_EQ(alive.rows(), 1u);
  // A new connection (the stream down, a connection up) with no row: its first minute overdue.
  auto taken = fresh();
  taken.outage(true, t0);
  taken.awaiting(t0 + 5'000);
  EXPECT_FALSE(taken.mute(overdue + 1, false)) << "no connection up";
  EXPECT_FALSE(taken.mute(overdue, true));
  EXPECT_TRUE(taken.mute(overdue + 1, true));
  EXPECT_FALSE(taken.all_overdue(overdue + 1, true));

  // A feed seen to lag (the minute looked for as overdue came 3 min after its close, after history
  // gave it): said once (again when it lags more than twice as much), and for ten intervals a
  // connection is judged that much later, its overdue candles looked for quietly.
  auto lag = fresh();
  lag.row_came(t0 + 10'000);
  EXPECT_FALSE(lag.lagging(minute, t0, 180'000, t0 + 4 * kMinute)) << "not looked for as overdue";
  EXPECT_TRUE(lag.looked_for(minute, overdue + 1));
  lag.handed(minute, t0, live_candles::Row::from(candle(t0)), overdue + 1, false);
  EXPECT_TRUE(lag.lagging(minute, t0, 180'000, t0 + 4 * kMinute));
  EXPECT_FALSE(lag.lagging(minute, t0, 200'000, t0 + 4 * kMinute)) << "said";
  const std::int64_t next = t0 + 2 * kMinute + 30'000;  // the next minute's overdue
  EXPECT_FALSE(lag.mute(next + 1, true));
  EXPECT_FALSE(lag.looked_for(minute, next + 1)) << "quietly";
  EXPECT_TRUE(lag.mute(next + 200'001, true));
  EXPECT_TRUE(lag.lagging(minute, t0, 400'001, t0 + 4 * kMinute)) << "more than twice as late";

  // A late minute that comes after the next ones, which came live: history gave it for being
  // overdue, so the feed lags all the same; one that came live tells nothing.
  auto after = fresh();
  EXPECT_TRUE(after.looked_for(minute, overdue + 1));
  after.handed(minute, t0, live_candles::Row::from(candle(t0)), overdue + 1, false);
  after.handed(minute, t0 + kMinute, live_candles::Row::from(candle(t0 + kMinute)), t0 + 2 * kMinute, true);
  after.handed(minute, t0 + 2 * kMinute, live_candles::Row::from(candle(t0 + 2 * kMinute)), t0 + 3 * kMinute, true);
  EXPECT_FALSE(after.lagging(minute, t0 + kMinute, 180'000, t0 + 4 * kMinute)) << "came live";
  EXPECT_TRUE(after.lagging(minute, t0, 180'000, t0 + 4 * kMinute));
}

// A new connection is judged by the first candle it owes: the first that closes after it was
// made (by the service's clock), whether history gave that candle before the loop took the
// connection up or after; one made after that candle closed owes the next.
TEST(LiveHandedCandles, ANewConnectionOwesTheCandlesThatCloseAfterItWasMade) {
  const std::string minute = "candles-1m-BTC/USD-bybit";
  const std::string hour = "candles-1h-BTC/USD-bybit";
  constexpr std::int64_t kMinute = 60'000;
  const std::int64_t t0 = 1000 * 60 * kMinute;  // the start of an hour
  const auto tolerance = live_candles::kClockTolerance;
  const std::int64_t lost = t0 + 3 * kMinute;   // after the minute of t0 + 2 min came
  const std::int64_t given = t0 + 4 * kMinute + tolerance;  // history gives the minute of t0 + 3 min
  auto down = [&] {
    live_candles::HandedCandles h({minute, hour});
    h.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
    h.loaded(hour, live_candles::Row::from(candle(t0 - 60 * kMinute)));
    h.awaiting(t0);
    for (int k = 0; k < 3; ++k)
      h.handed(minute, t0 + k * kMinute, live_candles::Row::from(candle(t0 + k * kMinute)), t0 + (k + 1) * kMinute,
               true);
    h.clock_offset(0, 0);
    h.outage(true, lost);
    return h;
  };
  auto from_history = [&](live_candles::HandedCandles& h) {
    h.handed(minute, lost, live_candles::Row::from(candle(lost)), given, false);
  };
  // The connection made at the loss, taken up before history's answer or after it.
  for (const bool history_first : {false, true}) {
    SCOPED_TRACE(history_first ? "history first" : "taken up first");
    auto h = down();
    if (history_first) from_history(h);
    h.awaiting(lost);
    if (!history_first) from_history(h);
    const std::int64_t overdue = t0 + 4 * kMinute + 30'000;
    EXPECT_EQ(h.next_deadline(true, true), overdue + 1);
    EXPECT_FALSE(h.mute(overdue, true));
    EXPECT_TRUE(h.mute(overdue + 1, true));
  }
  // Made after the minute closed: the next one is the first it owes.
  auto later = down();
  from_history(later);
  later.awaiting(given);
  EXPECT_FALSE(later.mute(t0 + 5 * kMinute + 30'000, true));
  EXPECT_TRUE(later.mute(t0 + 5 * kMinute + 30'001, true));
}

// The history load gives a candle that closes after the run's clock: the service's clock runs at
// least that far ahead, so the first connection's service sent that candle before it (it is sought
// in history shortly after its close), even beyond how far the clock is taken to run ahead while
// the stream has told nothing.
TEST(LiveHandedCandles, ACandleTheHistoryLoadGivesBeforeItsCloseWasSentBeforeTheConnection) {
  const std::string minute = "candles-1m-BTC/USD-bybit";
  constexpr std::int64_t kMinute = 60'000;
  const std::int64_t t0 = 1000 * 60 * kMinute;
  const std::int64_t start = t0 + 21'000;  // the minute of t0 closes 39 s later
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told);
    live_candles::HandedCandles h({minute});
    h.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
    if (told) h.history_ahead(t0 + kMinute - start);
    h.awaiting(start);
    if (told) {
      EXPECT_EQ(h.sought_before(minute), t0 + 1);
      EXPECT_EQ(h.next_deadline(false), t0 + kMinute + live_candles::kClockTolerance);
      EXPECT_EQ(h.next_due(minute), t0 + 2 * kMinute);
    } else {
      EXPECT_EQ(h.sought_before(minute), std::nullopt) << "awaited live";
      EXPECT_EQ(h.next_due(minute), t0 + kMinute);
    }
  }
}

// A version of a candle with the values it had before (the same open, less volume, within its
// range) is stale, not a revision, whether the version it follows was handed over or is held; a
// version that traded more, or reached further, is not.
TEST(LiveHandedCandles, AVersionWithTheValuesOfBeforeIsStale) {
  const std::int64_t t0 = 1000 * kFive;
  auto row = [](const char* high, const char* low, const char* volume) {
    live::RowMap r{{"start", std::to_string(t0)}, {"open", "1.0"}, {"high", high}, {"low", low},
                   {"close", "1.2"}, {"confirm", "true"}};
    if (*volume) r.emplace("volume", volume);
    return r;
  };
  const auto closed = row("2", "0.5", "10");
  live_candles::HandedCandles handed({kCandleTopic});
  handed.handed(kCandleTopic, t0, live_candles::Row::from(closed), t0 + kFive, true);
  live_candles::HandedCandles held({kCandleTopic});
  held.hold(kCandleTopic, t0, closed, true);
  struct Case {
    live::RowMap row;
    bool stale;
  } cases[] = {
      {row("1.5", "0.8", "3"), true}, {row("2", "0.5", "9.99"), true}, {row("2", "0.5", "10"), false},
      {row("2.1", "0.8", "3"), false}, {row("1.5", "0.4", "3"), false}, {row("1.5", "0.8", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.at("high") + " " + c.row.at("low") + " " + (c.row.contains("volume") ? c.row.at("volume") : ""));
    EXPECT_EQ(handed.earlier_than_handed(kCandleTopic, t0, c.row), c.stale);
    EXPECT_EQ(held.earlier_than_held(kCandleTopic, t0, c.row), c.stale);
  }
  auto other_open = row("1.5", "0.8", "3");
  other_open["open"] = "1.1";
  EXPECT_FALSE(handed.earlier_than_handed(kCandleTopic, t0, other_open));
  EXPECT_FALSE(handed.earlier_than_handed(kCandleTopic, t0 + kFive, row("1.5", "0.8", "3"))) << "none handed over";
}

// A version of the next candle that the stream brought after its close and is held for its closed
// version: the candle is not overdue meanwhile, nor the connection mute for it (its closed version
// is looked for as the held one's).
TEST(LiveHandedCandles, ACandleHeldFromTheStreamIsNotOverdue) {
  constexpr std::int64_t kMinute = 60'000;
  const std::string minute = "candles-1m-BTC/USD-bybit";
  const std::int64_t t0 = 1000 * 60 * kMinute;
  live_candles::HandedCandles h({minute});
  h.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
  h.awaiting(t0);
  const std::int64_t overdue = t0 + kMinute + 30'000;
  EXPECT_EQ(h.overdue(overdue + 1), std::vector<std::string>{minute});
  EXPECT_TRUE(h.all_overdue(overdue + 1));
  h.hold(minute, t0, candle(t0, "0.9"), false, t0 + kMinute + 25'000);
  EXPECT_TRUE(h.overdue(overdue + 1).empty());
  EXPECT_FALSE(h.all_overdue(overdue + 1));
  EXPECT_FALSE(h.mute(overdue + 1, true));
}

// A known offset of the service's clock moves what the candles it sends are taken for and when
// they are due: ahead, a candle that comes as far before its close (a minute's starting after
// the clock) is held until its close and handed over as it came, and one held for its closed
// version before the offset was known too; behind, each is due that much after its close, so
// none is overdue. Before any is known, a minute's candle that comes 90 s before its close is
// held for its closed version, not dropped; one that comes further than a clock can explain
// is.
TEST(LiveHandedCandles, AKnownClockOffsetMovesTheHoldsAndDeadlines) {
  using V = live_candles::HandedCandles::Verdict;
  const std::string minute = "candles-1m-XRP/USDT-bybit|Normalized";
  constexpr std::int64_t kMinute = 60'000;
  const std::int64_t t0 = 10'000 * kMinute;
  live_candles::HandedCandles handed({minute});
  handed.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
  handed.awaiting(t0 - 30'000);
  // The candle of t0 + 1 min comes 90 s before its close: it starts after the clock.
  const std::int64_t start = t0 + kMinute;
  const std::int64_t close = start + kMinute;
  EXPECT_EQ(handed.closed(minute, candle(start), close - 90'000).verdict, V::Early);
  EXPECT_EQ(handed.closed(minute, candle(start), close - live_candles::kClockReach).verdict, V::Future);
  handed.hold(minute, start, candle(start), false, close - 90'000);
  handed.clock_offset(90'000, 90'000);
  EXPECT_EQ(handed.closed(minute, candle(start), close - 90'000).verdict, V::Ahead);
  EXPECT_EQ(handed.closed(minute, candle(start), close - 92'000).verdict, V::Ahead);
  EXPECT_EQ(handed.closed(minute, candle(start), close - 92'001).verdict, V::Early);
  EXPECT_EQ(handed.closed(minute, candle(start), close - live_candles::kClockReach).verdict, V::Future);
  // Held before the offset was known: now handed over at its close, as it came.
  EXPECT_TRUE(handed.held_due(close - 1).empty());
  const auto due = handed.held_due(close);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_TRUE(due[0].at_close);

  // Behind by 40 s: each candle is due 40 s after its close, overdue its margin later.
  live_candles::HandedCandles behind({minute});
  behind.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
  behind.clock_offset(-40'000, -40'000);
  behind.awaiting(t0 - 30'000);
  behind.handed(minute, t0, live_candles::Row::from(candle(t0)), t0 + kMinute + 40'000, true);
  EXPECT_EQ(behind.next_due(minute), t0 + 2 * kMinute + 40'000);
  EXPECT_TRUE(behind.overdue(t0 + 2 * kMinute + 70'000).empty());
  EXPECT_FALSE(behind.all_overdue(t0 + 2 * kMinute + 70'000));
  EXPECT_EQ(behind.overdue(t0 + 2 * kMinute + 70'001), std::vector<std::string>{minute});
  // None known yet: the latest arrival's lateness counts (one candle 40 s late, the next one too).
  live_candles::HandedCandles latest({minute});
  latest.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
  latest.clock_offset(std::nullopt, -40'000);
  latest.awaiting(t0 - 30'000);
  latest.handed(minute, t0, live_candles::Row::from(candle(t0)), t0 + kMinute + 40'000, true);
  EXPECT_EQ(latest.next_due(minute), t0 + 2 * kMinute + 40'000);
  // A 90-s offset ahead or behind reaches as far at a connection: ahead, the candles that close
  // up to 90 s after it were sent before and are sought in history; behind, only those that
  // closed more than 90 s before it were, the later ones are still to come live.
  for (const std::int64_t offset : {90'000, -90'000}) {
    SCOPED_TRACE(offset);
    live_candles::HandedCandles connected({minute});
    connected.loaded(minute, live_candles::Row::from(candle(t0 - 5 * kMinute)));
    connected.clock_offset(offset, offset);
    connected.awaiting(t0);
    // Next: the candles closing at t0 - 3 min, t0 - 2 min, ...
    if (offset > 0) {
      EXPECT_EQ(connected.sought_before(minute), t0 + 1) << "up to the one closing at t0 + 1 min";
      EXPECT_EQ(connected.next_due(minute), t0 + 2 * kMinute);
    } else {
      EXPECT_EQ(connected.sought_before(minute), t0 - 3 * kMinute + 1) << "up to the one closing at t0 - 2 min";
      EXPECT_EQ(connected.next_due(minute), t0 - kMinute + 90'000);
    }
  }
  // None known yet: the first arrival after the connection, 90 s before its close, shows that
  // the candles closing up to 90 s after it were sent before it too.
  live_candles::HandedCandles early({minute});
  early.loaded(minute, live_candles::Row::from(candle(t0 - 5 * kMinute)));
  early.awaiting(t0);
  EXPECT_EQ(early.sought_before(minute), t0 - kMinute + 1) << "up to the one closing at t0 (within the skew)";
  early.clock_offset(std::nullopt, 90'000);
  EXPECT_EQ(early.sought_before(minute), t0 + 1);
  EXPECT_EQ(early.next_due(minute), t0 + 2 * kMinute);
}

// Candles that come minutes after their close (beyond the reach of a clock's offset) tell no
// offset, but that the service sends each that long after its close: at a connection only those
// that closed as long before it were sent already (the others are awaited live, not sought in
// history). An arrival within the reach ends the lag.
TEST(LiveHandedCandles, AFeedThatLagsMinutesSentBeforeAConnectionOnlyWhatClosedThatLongBefore) {
  const std::int64_t t0 = 1000 * kFive;
  live_candles::ClockOffset offset;
  EXPECT_EQ(offset.arrived(t0, t0 + 600'000), std::nullopt);
  EXPECT_EQ(offset.lag(), 600'000);
  EXPECT_EQ(offset.latest(), std::nullopt) << "no clock's doing";
  (void)offset.arrived(t0 + kFive, t0 + kFive + 1'000);
  EXPECT_EQ(offset.lag(), std::nullopt);

  for (const std::optional<std::int64_t> lag : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{600'000}}) {
    SCOPED_TRACE(lag.value_or(0));
    live_candles::HandedCandles handed({kCandleTopic});
    handed.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - 2 * kFive)));
    handed.clock_offset(std::nullopt, std::nullopt, std::nullopt, lag);
    handed.awaiting(t0);
    // The candle closing at t0 closed at the connection.
    if (lag) {
      EXPECT_EQ(handed.sought_before(kCandleTopic), std::nullopt) << "awaited live";
      EXPECT_TRUE(handed.sought(t0 + 3 * kFive).empty());
    } else {
      EXPECT_EQ(handed.sought_before(kCandleTopic), t0 - kFive + 1) << "sent before the connection";
    }
  }
}

// While the stream is down, the next candle of every topic is sought in history shortly after
// its close (and its lateness): then again after waits growing by half, up to a cap, until it
// comes; none is overdue then, nor are all the live candles. Live candles are missing from the
// first one's close until history gives it. The line that the stream is back says a candle is
// still owed once it has closed (and the tolerance passed), or the service sent it before the
// stream came back, but not one the past left out.
TEST(LiveHandedCandles, DuringAnOutageCandlesAreSoughtShortlyAfterTheirClose) {
  const std::string hour = "candles-1h-XRP/USDT-bybit|Normalized";
  constexpr std::int64_t kHour = 12 * kFive;
  const std::int64_t t0 = 1000 * kHour;
  const auto tolerance = live_candles::kClockTolerance;
  live_candles::HandedCandles handed({kCandleTopic, hour});
  handed.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - kFive)));
  handed.loaded(hour, live_candles::Row::from(candle(t0 - kHour)));
  handed.awaiting(t0 - kFive);
  handed.outage(true, t0 - kFive);
  EXPECT_TRUE(handed.sought(t0 + kFive + tolerance - 1).empty());
  EXPECT_EQ(handed.next_deadline(true), t0 + kFive + tolerance);
  EXPECT_EQ(handed.sought(t0 + kFive + tolerance), std::vector<std::string>{kCandleTopic});
  EXPECT_EQ(handed.sought_before(kCandleTopic), std::nullopt) << "every candle up to now";
  // Looked for, not found: again after 2 s, 3 s, 4.5 s, ... at most 30 s apart.
  std::int64_t now = t0 + kFive + tolerance;
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 10; ++i) {
    handed.sought_for(kCandleTopic, now);
    const std::int64_t next = *handed.next_deadline(true);
    EXPECT_TRUE(handed.sought(next - 1).empty());
    waits.push_back(next - now);
    now = next;
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{2'000, 3'000, 4'500, 6'750, 10'125, 15'187, 22'780, 30'000, 30'000,
                                              30'000}));
  EXPECT_TRUE(handed.overdue(t0 + kHour + kHour).empty());
  EXPECT_FALSE(handed.all_overdue(t0 + kHour + kHour));
  // Live candles are missing from its close (none before), until history gives it.
  EXPECT_FALSE(handed.first_missing(t0 + kFive - 1));
  auto missing = handed.first_missing(now);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->topic, kCandleTopic);
  EXPECT_EQ(missing->start, t0);
  EXPECT_EQ(missing->due, t0 + kFive);
  EXPECT_EQ(missing->handed, std::nullopt);
  // It came: the next one is sought shortly after its close.
  handed.handed(kCandleTopic, t0, live_candles::Row::from(candle(t0)), now, false);
  missing = handed.first_missing(now);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->due, t0 + kFive);
  EXPECT_EQ(missing->handed, now);
  EXPECT_EQ(handed.next_deadline(true), t0 + 2 * kFive + tolerance);
  // The hour closing at t0 + 1 h too.
  EXPECT_EQ(handed.sought(t0 + kHour + tolerance), (std::vector<std::string>{hour, kCandleTopic}));
  // Back: the five minutes' next candle has closed, the hour's not; the service 5 s ahead sent
  // one that closes 5 s after the stream came back; a past candle is no candle owed.
  handed.outage(false, t0 + 2 * kFive);
  EXPECT_TRUE(handed.still_owed(kCandleTopic, t0 + 2 * kFive, t0 + 2 * kFive));
  EXPECT_FALSE(handed.still_owed(hour, t0 + 2 * kFive, t0 + 2 * kFive));
  EXPECT_FALSE(handed.still_owed(kCandleTopic, t0 + 2 * kFive - 5'000, t0 + 2 * kFive - 1));
  EXPECT_FALSE(handed.still_owed(kCandleTopic, t0 + 2 * kFive - 5'000, t0 + 2 * kFive + tolerance - 1))
      << "just closed: it may still come";
  EXPECT_TRUE(handed.still_owed(kCandleTopic, t0 + 2 * kFive - 5'000, t0 + 2 * kFive + tolerance));
  handed.clock_offset(5'000, 5'000);
  EXPECT_TRUE(handed.still_owed(kCandleTopic, t0 + 2 * kFive - 5'000, t0 + 2 * kFive - 1));
  EXPECT_FALSE(handed.still_owed(kCandleTopic, t0 + 100 * kFive, t0 + 100 * kFive)) << "the past";
  // The service 40 s behind: one that closed before the stream came back was not sent yet.
  handed.clock_offset(-40'000, -40'000);
  EXPECT_FALSE(handed.still_owed(kCandleTopic, t0 + 2 * kFive + 3'000, t0 + 2 * kFive + 40'000));
  EXPECT_TRUE(handed.still_owed(kCandleTopic, t0 + 2 * kFive + 3'000, t0 + 2 * kFive + 42'000));
  // One held until its close (its closed version came, from history or from the stream) is not
  // owed: the one after it is, once due.
  handed.hold_filled(kCandleTopic, t0 + kFive, candle(t0 + kFive));
  EXPECT_EQ(handed.given(kCandleTopic), t0 + kFive);
  EXPECT_FALSE(handed.still_owed(kCandleTopic, t0 + 2 * kFive + 3'000, t0 + 2 * kFive + 42'000));
  EXPECT_TRUE(handed.still_owed(kCandleTopic, t0 + 2 * kFive + 3'000, t0 + 3 * kFive + 42'000));
  handed.hold(kCandleTopic, t0 + 2 * kFive, candle(t0 + 2 * kFive), true);
  EXPECT_EQ(handed.given(kCandleTopic), t0 + 2 * kFive);
  EXPECT_FALSE(handed.still_owed(kCandleTopic, t0 + 2 * kFive + 3'000, t0 + 3 * kFive + 42'000));
  handed.hold(kCandleTopic, t0 + 3 * kFive, candle(t0 + 3 * kFive, "9.99"), false, t0 + 2 * kFive);
  EXPECT_EQ(handed.given(kCandleTopic), t0 + 2 * kFive) << "a premature row is no closed version";

  // One the stream brought early before it went down is held, and looked for as such.
  live_candles::HandedCandles held({kCandleTopic});
  held.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - kFive)));
  held.awaiting(t0 - kFive);
  held.outage(true, t0 - kFive);
  held.hold(kCandleTopic, t0, candle(t0), false, t0);
  EXPECT_TRUE(held.sought(t0 + kFive + tolerance).empty());
  EXPECT_EQ(held.held_due(t0 + kFive + tolerance).size(), 1u);
}

// The stream comes back after a long outage (or a connection that brought nothing for long): the
// live candles are awaited from its first row on, so the connection that brings it is not taken at
// once for one that brings no candle when due; a connection that brings nothing is found out.
TEST(LiveHandedCandles, LiveCandlesAreAwaitedFromTheFirstRowAfterAnOutage) {
  const std::int64_t t0 = 1000 * kFive;
  live_candles::HandedCandles handed({kCandleTopic});
  handed.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - kFive)));
  handed.awaiting(t0);
  handed.outage(true, t0 + 1'000);
  const std::int64_t back = t0 + 10 * kFive;
  EXPECT_FALSE(handed.all_overdue(back)) << "down";
  handed.outage(false, back);
  const std::int64_t overdue = back + kFive + live_candles::overdue_margin(kFive);
  EXPECT_FALSE(handed.all_overdue(back));
  EXPECT_FALSE(handed.all_overdue(overdue));
  EXPECT_TRUE(handed.all_overdue(overdue + 1));

  // A new connection taken up while the stream counts as down (it has brought no row yet): its
  // first live candles are watched from when it was taken up, so a silent one is found out too.
  live_candles::HandedCandles silent({kCandleTopic});
  silent.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - kFive)));
  silent.awaiting(t0);
  silent.outage(true, t0 + 1'000);
  silent.awaiting(back);
  EXPECT_FALSE(silent.all_overdue(overdue + 1)) << "no connection up";
  EXPECT_FALSE(silent.all_overdue(overdue, true));
  EXPECT_TRUE(silent.all_overdue(overdue + 1, true));
}

// A topic whose candles come only from history (owed before the live candles of another) for
// two of its intervals is quiet: named once, until a live candle of it comes.
TEST(LiveHandedCandles, ATopicFromHistoryOnlyForTwoIntervalsIsQuiet) {
  const std::string three = "candles-3m-BTC/USD-bybit";
  constexpr std::int64_t kThree = 180'000;
  const std::int64_t t0 = 10'000 * kThree;
  live_candles::HandedCandles handed({three});
  handed.loaded(three, live_candles::Row::from(candle(t0 - kThree)));
  handed.awaiting(t0);
  auto from_history = [&](std::int64_t start) {
    handed.handed(three, start, live_candles::Row::from(candle(start)), start + 2 * kThree, false);
  };
  from_history(t0);
  EXPECT_FALSE(handed.from_history_only(three)) << "one interval";
  from_history(t0 + kThree);
  EXPECT_TRUE(handed.from_history_only(three));
  EXPECT_TRUE(handed.quiet(three));
  EXPECT_EQ(handed.last_live(three), t0 - kThree);
  from_history(t0 + 2 * kThree);
  EXPECT_FALSE(handed.from_history_only(three)) << "named once";
  // A live one: it came again (said once), and the count starts over from it.
  EXPECT_TRUE(handed.handed(three, t0 + 3 * kThree, live_candles::Row::from(candle(t0 + 3 * kThree)), t0, true));
  EXPECT_FALSE(handed.quiet(three));
  from_history(t0 + 4 * kThree);
  EXPECT_FALSE(handed.from_history_only(three));
  from_history(t0 + 5 * kThree);
  EXPECT_TRUE(handed.from_history_only(three));
  // A topic found overdue is quiet already.
  live_candles::HandedCandles overdue({three});
  overdue.loaded(three, live_candles::Row::from(candle(t0 - kThree)));
  overdue.awaiting(t0);
  EXPECT_TRUE(overdue.looked_for(three, t0));
  overdue.handed(three, t0 + kThree, live_candles::Row::from(candle(t0 + kThree)), t0, false);
  EXPECT_FALSE(overdue.from_history_only(three));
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
  // make the live ones current, a live one does (and says they came again). The first live
  // candle missing was due when the minute's next one closed.
  EXPECT_TRUE(handed.looked_for(minute, both));
  EXPECT_TRUE(handed.quiet(minute));
  EXPECT_FALSE(handed.looked_for(minute, both));
  EXPECT_FALSE(handed.handed(minute, t0, live_candles::Row::from(candle(t0)), both, false));
  EXPECT_TRUE(handed.all_overdue(both));
  ASSERT_TRUE(handed.first_missing(both));
  EXPECT_EQ(handed.first_missing(both)->due, t0 + kMinute);
  EXPECT_TRUE(handed.handed(minute, t0 + kMinute, live_candles::Row::from(candle(t0 + kMinute)), both, true));
  EXPECT_FALSE(handed.quiet(minute));
  EXPECT_FALSE(handed.all_overdue(both));
  ASSERT_TRUE(handed.first_missing(both));
  EXPECT_EQ(handed.first_missing(both)->due, t0 + 3 * kMinute) << "the five minutes' next one";

  // A connection five seconds before a close (the service's clock ahead) with a history that has
  // not got the candle closing then: the service may have sent it before; it is not awaited live
  // but sought in history shortly after its close, so it is not overdue; the next one is.
  live_candles::HandedCandles lagging({kCandleTopic});
  lagging.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - 2 * kFive)));
  lagging.awaiting(t0 - 5'000);
  EXPECT_EQ(lagging.next_due(kCandleTopic), t0 + kFive);
  EXPECT_TRUE(lagging.sought(t0 + live_candles::kClockTolerance - 1).empty());
  EXPECT_EQ(lagging.sought(t0 + live_candles::kClockTolerance), std::vector<std::string>{kCandleTopic});
  EXPECT_TRUE(lagging.overdue(t0 + kFive / 2 + 1).empty());
  EXPECT_FALSE(lagging.all_overdue(t0 + kFive / 2 + 1));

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

// The loop meets each deadline as `CandleFeed::tick` does: it looks in history (which has every
// candle closed by then) for the held candles, the overdue ones and those sought there, and drops
// the connection once every topic's live candles are overdue on it (no new one comes here).
// Whatever the stream brings, each deadline met is moved past the moment it was met: the loop
// waits for the next one and never spins.
TEST(LiveHandedCandles, EveryDeadlineTheLoopMeetsIsMovedOn) {
  using live_candles::Row;
  const std::string hour = "candles-1h-XRP/USDT-bybit|Normalized";
  constexpr std::int64_t kHour = 12 * kFive;
  const std::int64_t t0 = 1000 * kHour;  // the history load, at the start of an hour
  const std::int64_t end = t0 + 3 * kHour;
  struct Case {
    const char* what;
    std::function<bool(const std::string&, std::int64_t)> streamed;  // the stream brings that candle
    bool early;                     // the five minutes of t0 come flagged closed at t0, only then
    bool ahead;                     // ... come five seconds before their close, only then
    bool down;                      // the stream is down (it brings nothing)
    std::size_t named;              // topics found overdue
    std::optional<std::int64_t> dropped;  // when the connection is dropped for its silence
  } cases[] = {
      {"every candle", [](const std::string&, std::int64_t) { return true; }, false, false, false, 0, std::nullopt},
      {"the shorter topic quiet", [&](const std::string& t, std::int64_t) { return t == hour; }, false, false, false,
       1, std::nullopt},
      {"one candle of the shorter topic left out",
       [&](const std::string& t, std::int64_t start) { return t == hour || start != t0 + kFive; }, false, false,
       false, 1, std::nullopt},
      {"a candle flagged closed before its close",
       [&](const std::string& t, std::int64_t start) { return t == hour || start != t0; }, true, false, false, 0,
       std::nullopt},
      {"a candle flagged closed shortly before its close",
       [&](const std::string& t, std::int64_t start) { return t == hour || start != t0; }, false, true, false, 0,
       std::nullopt},
      {"nothing: an outage longer than every interval and its margin",
       [](const std::string&, std::int64_t) { return false; }, false, false, false, 2, t0 + kHour + kHour / 2 + 1},
      {"nothing, the stream down: every candle sought shortly after its close",
       [](const std::string&, std::int64_t) { return false; }, false, false, true, 0, std::nullopt},
  };
  // The stream's candles, each at its close, in close order (the shorter interval first).
  std::vector<std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t>> feed;
  for (std::int64_t s = t0; s + kFive <= end; s += kFive) feed.emplace_back(s + kFive, kFive, kCandleTopic, s);
  for (std::int64_t s = t0; s + kHour <= end; s += kHour) feed.emplace_back(s + kHour, kHour, hour, s);
  std::sort(feed.begin(), feed.end());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    live_candles::HandedCandles handed({kCandleTopic, hour});
    handed.loaded(kCandleTopic, Row::from(candle(t0 - kFive)));
    handed.loaded(hour, Row::from(candle(t0 - kHour)));
    handed.awaiting(t0);
    if (c.early) handed.hold(kCandleTopic, t0, candle(t0, "9.99"));
    if (c.ahead) handed.hold(kCandleTopic, t0, candle(t0), true);
    handed.outage(c.down, t0);
    auto from_history = [&](const std::string& topic, std::int64_t until, std::int64_t now) {
      const std::int64_t length = *handed.interval(topic);
      for (std::int64_t s = *handed.last(topic) + length; s + length <= until; s += length) {
        handed.handed(topic, s, Row::from(candle(s)), now, false);
        if (c.down) { EXPECT_EQ(now, s + length + live_candles::kClockTolerance) << "shortly after its close"; }
      }
    };
    bool watched = true;
    std::optional<std::int64_t> dropped;
    std::size_t named = 0;
    std::size_t deadlines = 0;
    auto tick = [&](std::int64_t now) {
      for (const auto& h : handed.held_due(now))
        if (h.at_close) {
          EXPECT_EQ(now, h.start + *handed.interval(h.topic)) << "at its close";
          handed.handed(h.topic, h.start, Row::from(h.row), now, true);
        } else if (*handed.last(h.topic) < h.start) {
          from_history(h.topic, h.start + *handed.interval(h.topic), now);
          handed.came_live(h.topic, now);
        }
      const bool quiet = watched && handed.all_overdue(now);
      for (const auto& topic : handed.overdue(now)) {
        if (handed.looked_for(topic, now)) ++named;
        from_history(topic, now, now);
      }
      for (const auto& topic : handed.sought(now)) {
        handed.sought_for(topic, now);
        from_history(topic, now, now);
      }
      if (quiet) {
        watched = false;
        dropped = now;
      }
    };
    for (const auto& [close, length, topic, start] : feed) {
      // The deadlines before the candle's close.
      for (auto at = handed.next_deadline(watched); at && *at <= close; at = handed.next_deadline(watched)) {
        tick(*at);
        const auto next = handed.next_deadline(watched);
        ASSERT_TRUE(!next || *next > *at) << "a deadline met at " << *at << " is due again at " << *next;
        ASSERT_LT(++deadlines, 1000u);
      }
      if (!c.streamed(topic, start)) continue;
      auto check = handed.closed(topic, candle(start), close);
      if (check.verdict == live_candles::HandedCandles::Verdict::Fill) from_history(topic, start + length, close);
      if (check.verdict == live_candles::HandedCandles::Verdict::Take ||
          check.verdict == live_candles::HandedCandles::Verdict::Fill)
        handed.handed(topic, start, Row::from(candle(start)), close, true);
    }
    EXPECT_EQ(named, c.named);
    EXPECT_EQ(dropped, c.dropped);
    // Every candle that closed came, from the stream or from history, but those not overdue yet
    // (the stream down: all but those closing at the end, each shortly after its close).
    EXPECT_GE(*handed.last(kCandleTopic), end - kFive - kFive);
    if (c.down) { EXPECT_EQ(*handed.last(hour), end - 2 * kHour); }
  }
}

// Before a candle is handed over, the candles other topics owe that close before it (at its
// close, those of a shorter interval) come first: the stream sends candles in close order.
TEST(LiveHandedCandles, OtherTopicsOweTheCandlesThatCloseFirst) {
  const std::string hour = "candles-1h-XRP/USDT-bybit|Normalized";
  const std::string minute = "candles-1m-XRP/USDT-bybit|Normalized";
  constexpr std::int64_t kHour = 12 * kFive;
  constexpr std::int64_t kMinute = 60'000;
  const std::int64_t t0 = 1000 * kHour;
  live_candles::HandedCandles handed({kCandleTopic, hour, minute});
  // Each topic up to the candle that closes at t0.
  handed.loaded(kCandleTopic, live_candles::Row::from(candle(t0 - kFive)));
  handed.loaded(hour, live_candles::Row::from(candle(t0 - kHour)));
  handed.loaded(minute, live_candles::Row::from(candle(t0 - kMinute)));
  using Owed = std::vector<std::pair<std::string, std::int64_t>>;
  struct Case {
    const char* what;
    std::string topic;
    std::int64_t close;
    Owed want;  // in the order of the topic texts
  } cases[] = {
      {"a minute closing with the last ones", minute, t0 + kMinute, {}},
      {"a minute closing with the next five minutes", minute, t0 + kFive, {}},
      {"a minute after the next five minutes", minute, t0 + kFive + kMinute, {{kCandleTopic, t0}}},
      {"five minutes: the minutes up to its close", kCandleTopic, t0 + kFive, {{minute, t0 + 4 * kMinute}}},
      {"five minutes closing with the hour", kCandleTopic, t0 + kHour, {{minute, t0 + kHour - kMinute}}},
      {"the hour: the shorter ones up to its close", hour, t0 + kHour,
       {{minute, t0 + kHour - kMinute}, {kCandleTopic, t0 + kHour - kFive}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(handed.owed_before(c.topic, c.close), c.want);
  }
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

// History rows get the stream's "confirm" column; a row that has one keeps it.
TEST(LiveHandedCandles, HistoryRowsCarryTheStreamsColumns) {
  auto history = candle(kFive);
  history.erase("confirm");
  auto own = candle(2 * kFive);
  own["confirm"] = "1";
  auto rows = live_candles::as_closed({live_candles::Row::from(history), live_candles::Row::from(own)});
  ASSERT_EQ(rows.size(), 2u);
  auto want = history;
  want["confirm"] = "true";
  EXPECT_EQ(rows[0].to_map(), want);
  EXPECT_EQ(rows[1].to_map(), own);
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
       "invalid type: integer, expected a string, in field `api_secret` of ApiCredentials at [0].api_secret"},
      {R"([{"exchange": "bybit_linear", "api_key": "SECRET1", "api_secret": "SECRET2", "environment": "SECRET3"}])",
       "unknown variant, expected one of `Mainnet`, `Testnet`, `Demo`, in field `environment` of ApiCredentials at "
       "[0].environment"},
      // A misspelt kind names the field, and the kinds.
      {R"([{"exchange": "bybit_linear", "api_key": "a", "api_secret": "s", "environment": "testnet"},
           {"exchange": "bybit_linaer", "api_key": "SECRET1", "api_secret": "SECRET2", "environment": "testnet"}])",
       ", `GmexSpot`, in field `exchange` of ExchangeCredentials at [1].exchange at line 2 column 25"},
      {R"([["SECRET1", "k", "s", "testnet"]])", "unknown variant, expected one of `BinanceSpot`, "},
      {R"([["SECRET1", "k", "s", "testnet"]])", "in field `exchange` of ExchangeCredentials at [0][0]"},
      {R"([["okx_spot", "SECRET1", "SECRET2", 12345, "testnet"]])",
       "invalid type: integer, expected a string, in field `api_passphrase` of ApiCredentialsWithPassphrase at [0][3]"},
      {R"([{"exchange": "bybit_linear", "api_key": "SECRET1", "environment": "testnet"}])", "missing field `api_secret`"},
      {"\xff\xfe", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto read = live::read_keys_file(write(c.text), false);
    ASSERT_FALSE(read) << c.text;
    const std::string text = read.error().display();
    EXPECT_NE(text.find(c.want), std::string::npos) << text << " lacks " << c.want;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("12345"), std::string::npos) << text;
  }
}

}  // namespace
