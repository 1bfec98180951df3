// The engine's pure pieces: back-test data preparation (candle counts, the replay order), topic
// keys and the configuration checks; and the loop-driven execution context.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "maranthex/src/runtime/engine.hpp"
#include "maranthex/src/runtime/loop_context.hpp"

namespace {

using namespace maranthex::runtime;
using engine::candle_count;
using engine::merge_rows;
using engine::Row;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;

TEST(CandleCount, WindowsAskForCeilPlusOne) {
  struct Case {
    std::int64_t start, end;
    double interval;
    std::uint64_t want;
  } cases[] = {
      {0, kHour, kMinute, 61},             // one hour of one-minute candles
      {0, kHour, kHour, 2},                // one hour of one-hour candles
      {0, 30'000, kMinute, 2},             // ceil(0.5) = 1
      {5, 5, kMinute, 1},                  // end equals start
      {750, kHour + 250, kMinute, 61},     // 59.99... intervals
      {kHour, 0, kMinute, 1},              // never a negative count (the conversion refuses it)
  };
  for (const auto& c : cases) EXPECT_EQ(candle_count(c.start, c.end, c.interval), c.want) << c.start << ".." << c.end;
}

// The history of a candle topic holds the candles that had closed when the window begins: those
// starting at or before the window's start less one interval (in whole seconds); the replay
// goes on from the candle after them.
TEST(HistoryBoundary, IsTheLastCandleClosedWhenTheWindowBegins) {
  using maranthex::strategy::common::BacktestStrategyParams;
  using maranthex::strategy::common::DateTime;
  auto at = [](std::int64_t ms) { return DateTime(std::chrono::milliseconds(ms)); };
  constexpr std::int64_t kDay = 86'400'000;  // 2021-11-16 is 18947 days after the epoch
  const std::int64_t t0 = 18947 * kDay;
  struct Case {
    const char* topic;
    std::int64_t start, want;
  } cases[] = {
      // five-minute candles from 00:00: the history ends with 23:55, which closes at 00:00
      {"candles-5m-XRP/USDT-bybit|Normalized", t0, t0 - 5 * kMinute},
      // a window that starts between candles (00:02:30): up to 00:01:30, so the 00:01 candle
      // (closed at 00:02) is history, the 00:02 one replayed
      {"candles-1m-BTC/USD-bybit", t0 + 150'000, t0 + 90'000},
      // hours from 01:30: up to 00:30, so the 00:00 hour is history, the 01:00 hour replayed
      {"candles-1h-XRP/USDT-bybit", t0 + kHour + 30 * kMinute, t0 + 30 * kMinute},
      // a start with a fraction of a second: whole seconds, as the service is asked
      {"candles-1m-BTC/USD-bybit", t0 + 750, t0 - kMinute},
  };
  for (const auto& c : cases) {
    BacktestStrategyParams p;
    p.start_date = at(c.start);
    p.end_date = at(c.start + kDay);
    EXPECT_EQ(engine::history_boundary(p, c.topic), c.want) << c.topic << " " << c.start;
  }
}

Row row(std::string start, std::string tag = "") {
  maranthex::datasource::rows::RowMap r{{"start", std::move(start)}};
  if (!tag.empty()) r["tag"] = tag;
  return Row::from(r);
}

TEST(MergeRows, OrdersByNumericStartAndKeepsGatheringOrderOnTies) {
  auto list = merge_rows({
      {"candles-a", {row("1000", "a1"), row("999", "a0"), row("2000", "a2")}},
      {"candles-b", {row("1000", "b1"), row("1000", "b1bis")}},
      {"data", {row("1000", "d1"), row("5", "d0")}},
  });
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> got;
  for (std::size_t k = 0; k < list->rows.size(); ++k)
    got.push_back(list->topics[list->topic(k)] + " " + list->rows[k].at("tag"));
  EXPECT_EQ(got, (std::vector<std::string>{"data d0", "candles-a a0", "candles-a a1", "candles-b b1", "candles-b b1bis",
                                           "data d1", "candles-a a2"}));
}

// Each row comes when it became known: a candle at its close (start + interval), so an hour
// comes after the last of its minutes and before the next minute; at the same moment the
// shorter interval first, then the topics as listed.
TEST(MergeRows, RowsComeWhenTheyBecameKnown) {
  auto minutes = [](std::int64_t from, int n) {
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i) rows.push_back(row(std::to_string(from + i * kMinute), "m" + std::to_string(i)));
    return rows;
  };
  for (bool hour_first : {true, false}) {
    std::vector<engine::ReplayTopic> topics;
    engine::ReplayTopic hours{"candles-1h", {row(std::to_string(0), "h0"), row(std::to_string(kHour), "h1")}, kHour};
    engine::ReplayTopic mins{"candles-1m", minutes(0, 62), kMinute};
    engine::ReplayTopic data{"data", {row(std::to_string(kHour), "d"), row(std::to_string(kHour - kMinute), "d-")},
                             kMinute};
    if (hour_first) topics = {hours, mins, data};
    else topics = {mins, hours, data};
    auto list = merge_rows(std::move(topics));
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> got;
    for (std::size_t k = 58; k < list->rows.size(); ++k) got.push_back(list->rows[k].at("tag"));
    EXPECT_EQ(got, (std::vector<std::string>{"m58", "m59", "d-", "h0", "m60", "d", "m61", "h1"})) << hour_first;
    EXPECT_EQ(list->lengths[hour_first ? 0 : 1], static_cast<std::uint64_t>(kHour));
  }
}

// Many topics of several lengths, with ties within and across them, give the order of one stable
// sort of all their rows by (moment, length), whether every topic comes in order (a merge of
// their runs, up to a few dozen topics) or one does not.
TEST(MergeRows, ManyTopicsComeInTheOrderOfOneStableSortOfAllTheirRows) {
  std::mt19937 rng(7);
  const std::uint64_t lengths[] = {kMinute, 5 * kMinute, kHour, 0};
  for (const auto& [count, one_out_of_order] : {std::pair{12, false}, {12, true}, {60, false}}) {
    std::vector<engine::ReplayTopic> topics;
    struct Key {
      std::uint64_t moment, length;
      std::string tag;
    };
    std::vector<Key> all;
    for (int t = 0; t < count; ++t) {
      engine::ReplayTopic topic{"t" + std::to_string(t), {}, lengths[t % 4]};
      std::int64_t start = static_cast<std::int64_t>(rng() % 3) * kMinute;
      for (int i = 0; i < 150; ++i) {
        start += static_cast<std::int64_t>(rng() % 3) * kMinute;  // ties too
        const std::string tag = topic.topic + "." + std::to_string(i);
        topic.rows.push_back(row(std::to_string(start), tag));
      }
      if (one_out_of_order && t == 5) std::swap(topic.rows[3], topic.rows[90]);
      for (const auto& r : topic.rows)
        all.push_back(Key{engine::known_at(*r.order_start(), topic.length_ms), topic.length_ms, r.at("tag")});
      topics.push_back(std::move(topic));
    }
    std::stable_sort(all.begin(), all.end(), [](const Key& a, const Key& b) {
      return a.moment != b.moment ? a.moment < b.moment : a.length < b.length;
    });
    auto list = merge_rows(std::move(topics));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->rows.size(), all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
      ASSERT_EQ(list->rows[k].at("tag"), all[k].tag) << k << " " << count << " " << one_out_of_order;
      ASSERT_EQ(list->topics[list->topic(k)], all[k].tag.substr(0, all[k].tag.find('.')));
    }
  }
}

TEST(MergeRows, OneTopicInOrderOrNot) {
  for (const auto& [given, want] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{"1", "2", "2", "3"}, {"a", "b", "c", "d"}},  // in order (ties too): kept as it is
           {{"3", "1", "2", "1"}, {"b", "d", "c", "a"}},  // not: sorted, ties in their order
       }) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < given.size(); ++i) rows.push_back(row(given[i], std::string(1, static_cast<char>('a' + i))));
    auto list = merge_rows({{"t", rows}});
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->topics, std::vector<std::string>{"t"});
    std::vector<std::string> got;
    for (const auto& r : list->rows) got.push_back(r.at("tag"));
    EXPECT_EQ(got, want);
  }
}

TEST(MergeRows, RefusesRowsWithoutAReadableStart) {
  struct Case {
    Row r;
    const char* text;
  } cases[] = {
      {Row::from({{"close", "1"}}), "Start time not present in data."},
      {row("12a"), "Received NaN time in data"},
      {row("-5"), "Received NaN time in data"},
      {row(""), "Received NaN time in data"},
      {row("18446744073709551616"), "Received NaN time in data"},
  };
  for (const auto& c : cases) {
    auto list = merge_rows({{"t", {row("1"), c.r}}});
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().display(), c.text);
  }
  EXPECT_TRUE(merge_rows({{"t", {row("18446744073709551615")}}}).has_value());
  EXPECT_TRUE(merge_rows({}).value().rows.empty());
}

TEST(TopicKey, DropsTheLastBarSeparatedPart) {
  EXPECT_EQ(engine::topic_key("a|b|c?x=1|Normalized"), "a|b|c?x=1");
  EXPECT_EQ(engine::topic_key("a|b|Normalized"), "a|b");
  EXPECT_EQ(engine::topic_key("candles-1m-BTC/USDT-bybit"), "");
}

BacktestConfig backtest(std::vector<std::string> candle_topics, int start_s, int end_s) {
  BacktestConfig c;
  c.params.candle_topics = std::move(candle_topics);
  c.params.start_date = maranthex::strategy::common::DateTime(std::chrono::seconds(start_s));
  c.params.end_date = maranthex::strategy::common::DateTime(std::chrono::seconds(end_s));
  return c;
}

TEST(CheckConfig, RefusesABackwardsWindowAndAnUnreadableInterval) {
  RuntimeConfig ok{backtest({"candles-1m-BTC/USDT-bybit|Normalized"}, 0, 60)};
  EXPECT_TRUE(engine::check_config(ok).has_value());
  RuntimeConfig same{backtest({}, 60, 60)};
  EXPECT_TRUE(engine::check_config(same).has_value());

  RuntimeConfig backwards{backtest({}, 120, 60)};
  auto r = engine::check_config(backwards);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().display().find("end time lies before its start time"), std::string::npos);

  RuntimeConfig bad{backtest({"candles-7x-BTC/USDT-bybit"}, 0, 60)};
  r = engine::check_config(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display().rfind("Invalid candle topic candles-7x-BTC/USDT-bybit", 0), 0u);
  // The topic as its user wrote it, without the "|Normalized" the configuration appended.
  RuntimeConfig normalised{backtest({"candles-7x-BTC/USDT-bybit|Normalized"}, 0, 60)};
  r = engine::check_config(normalised);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display().rfind("Invalid candle topic candles-7x-BTC/USDT-bybit: ", 0), 0u)
      << r.error().display();
}

// ---- Work on the pool, left at a stop -------------------------------------------------------

// A stop set first returns at once and cancels the work on its strand (as a download, it ends
// rather than running to its deadline); work that ends first gives its outcome.
TEST(UnlessStoppedOnPool, AStopCancelsTheWorkAndWorkEndingFirstGivesItsOutcome) {
  namespace asio = boost::asio;
  using qz_core::utils::sync::event::Event;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto waits = [cancelled](std::chrono::milliseconds d) -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) cancelled->store(true);
    co_return 7;
  };
  struct Case {
    std::chrono::milliseconds work, stop_after;
    std::optional<int> want;
    bool cancels;
  } cases[] = {
      {std::chrono::seconds(30), std::chrono::milliseconds(20), std::nullopt, true},
      {std::chrono::milliseconds(1), std::chrono::seconds(30), 7, false},
  };
  for (const auto& c : cases) {
    cancelled->store(false);
    asio::io_context io;
    auto stop = Event::make();
    asio::steady_timer stopper(io, c.stop_after);
    stopper.async_wait([stop](boost::system::error_code ec) {
      if (!ec) stop->set();
    });
    std::optional<std::optional<int>> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          got = co_await engine::unless_stopped_on_pool(stop, waits(c.work));
          stopper.cancel();
        },
        asio::detached);
    io.run_for(std::chrono::seconds(10));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
    for (int i = 0; i < 500 && c.cancels && !cancelled->load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cancelled->load(), c.cancels);
  }
}

// ---- LoopContext --------------------------------------------------------------------

TEST(LoopContext, RunsPostedWorkOnlyWhenDrivenAndWakesForForeignPosts) {
  auto* ctx = loop_context::LoopContext::create();
  int ran = 0;
  std::thread other([&] { ctx->post([&] { ++ran; }); });
  other.join();
  EXPECT_EQ(ran, 0);
  std::uint64_t v = 0;
  EXPECT_EQ(::read(ctx->wake_fd(), &v, sizeof v), static_cast<ssize_t>(sizeof v)) << "a foreign post wakes the loop";
  ctx->wake();  // drive consumes whatever is pending on the fd
  EXPECT_FALSE(ctx->drive(std::chrono::milliseconds(5)));
  EXPECT_EQ(ran, 1);

  // Work posted from inside a drive runs in the same drive.
  int chain = 0;
  ctx->post([&] { boost::asio::post(ctx->io(), [&] { ++chain; }); ++chain; });
  EXPECT_FALSE(ctx->drive(std::chrono::milliseconds(5)));
  EXPECT_EQ(chain, 2);
}

}  // namespace
