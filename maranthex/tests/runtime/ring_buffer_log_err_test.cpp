// The per-topic row history, the error logger and the tally of handler failures.
#include <gtest/gtest.h>

#include "maranthex/src/runtime/handler.hpp"
#include "maranthex/src/runtime/log_err.hpp"
#include "maranthex/src/runtime/ring_buffer.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/testkit/log_capture.hpp"

namespace maranthex::runtime {
namespace {

using ring_buffer::RingBuffer;

// Checks three runtime pieces: a bounded history that drops its oldest row once full, a
// pass-through that logs the error of an expected value, and a tally that tells the first failure
// of a kind from its repeats. Log checks open a LogCapture before the code under test runs, then
// read back what was logged. The tally is stateful, so its steps depend on order: count, read,
// report, then count again from an empty tally.
TEST(RingBuffer, KeepsTheNewestRowsOldestFirst) {
  struct Case {
    std::size_t capacity;
    std::vector<std::string> pushes;
    std::vector<std::string> kept;
  } cases[] = {
      {3, {"a", "b", "c", "d"}, {"b", "c", "d"}},
      {3, {"a", "b"}, {"a", "b"}},
      {1, {"a", "b", "c"}, {"c"}},
      {2, {"a", "b", "c", "d", "e"}, {"d", "e"}},
      {4, {}, {}},
      // A capacity of 0 keeps the newest row only instead of growing without bound.
      {0, {"a", "b", "c"}, {"c"}},
  };
  for (const auto& c : cases) {
    RingBuffer<std::string> b(c.capacity);
    for (const auto& row : c.pushes) b.push(row);
    EXPECT_EQ(b.to_vector(), c.kept) << "capacity " << c.capacity;
    EXPECT_EQ(b.size(), c.kept.size());
    // The capacity reads back as requested, even for 0, where the size is still 1 after three
    // pushes.
    EXPECT_EQ(b.capacity(), c.capacity);
    EXPECT_EQ(std::vector<std::string>(b.begin(), b.end()), c.kept);
  }
}

TEST(RingBuffer, RowsOfMapsAndLongRuns) {
  ring_buffer::RowBuffer b(5);
  // Pushing 0 to 999 into five slots leaves 995 to 999. Index 0 is the oldest kept row, so index 2
  // holds 997.
  for (int i = 0; i < 1000; ++i) b.push(ring_buffer::Row::from({{"close", std::to_string(i)}}));
  ASSERT_EQ(b.size(), 5u);
  EXPECT_EQ(b.front().at("close"), "995");
  EXPECT_EQ(b.back().at("close"), "999");
  EXPECT_EQ(b[2].at("close"), "997");
}

TEST(LogErr, LogsTheDisplayTextOnceAndPassesTheResultOn) {
  qz_core::testkit::LogCapture logs;
  qz_core::utils::Expected<int> ok = 5;
  auto same = log_err::log_err(ok);
  EXPECT_EQ(same, 5);
  EXPECT_TRUE(logs.records().empty());

  // Context goes in front of the inner message. The log line shows the outermost text alone, while
  // the returned error must keep both.
  qz_core::utils::Expected<int> bad = std::unexpected(qz_core::utils::Error("inner").context("outer failure"));
  auto out = log_err::log_err(std::move(bad));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().messages(), (std::vector<std::string>{"outer failure", "inner"}));
  auto recs = logs.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, qz_core::utils::log::Level::Error);
  EXPECT_EQ(recs[0].target, "maranthex::utils");
  EXPECT_EQ(recs[0].message, "outer failure");

  // Any error type with a display text: plain texts too.
  std::expected<void, std::string> text_err = std::unexpected(std::string("plain text"));
  EXPECT_FALSE(log_err::log_err(text_err));
  EXPECT_EQ(logs.messages("maranthex::utils").back(), "plain text");
}

TEST(FailureTally, FirstOfEachKindAndOneCountPerHandler) {
  qz_core::testkit::LogCapture logs;
  handler::FailureTally tally;
  std::vector<bool> firsts;
  // i = 0 gives KeyError, 1 and 2 give ValueError, so the first two calls are firsts and the third
  // is a repeat. The later on_trade call is a first again because kinds are remembered per
  // handler, which makes three in all.
  for (int i = 0; i < 4318; ++i) firsts.push_back(tally.count("on_candle_closed", i % 3 ? "ValueError" : "KeyError"));
  firsts.push_back(tally.count("on_trade", "ValueError"));
  EXPECT_EQ(std::count(firsts.begin(), firsts.end(), true), 3);
  EXPECT_TRUE(firsts[0] && firsts[1] && !firsts[2] && firsts.back());
  EXPECT_EQ(tally.failures("on_candle_closed"), 4318u);
  tally.report("maranthex::runtime");
  EXPECT_EQ(logs.messages("maranthex::runtime"),
            (std::vector<std::string>{"on_candle_closed failed 4,318 times", "on_trade failed 1 time"}));
  // The report starts the count over.
  EXPECT_EQ(tally.failures("on_candle_closed"), 0u);
  // KeyError was already counted at i = 0; it is a first again because the report also forgets the
  // kinds seen.
  EXPECT_TRUE(tally.count("on_candle_closed", "KeyError"));
}

TEST(FailureTally, CountsAreGroupedByThousands) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {4318, "4,318"}, {1234567, "1,234,567"}, {100000, "100,000"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(handler::grouped(n), text);
}

}  // namespace
}  // namespace maranthex::runtime
