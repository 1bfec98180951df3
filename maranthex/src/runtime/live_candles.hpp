// What the live loop has handed over of each candle topic, so that every closed candle reaches
// the strategy once and in time order, and the candles the stream missed can be found.
//
// Per topic (the topic text the stream names) it keeps the start of the last candle handed over
// (first the last history row) and the rows of the recent ones. A closed candle whose start is
// not after that start is not handed over: a repeat of what was handed over, or a candle that
// came late or differs from it. After the history load and after every reconnection the
// next candle of a topic is checked for a gap: one that starts more than an interval after the
// last one handed over says which candles are missing, and the loop fetches them from history
// first.
//
//   HandedCandles handed(candle_topics);
//   handed.loaded(topic, history_row);
//   auto v = handed.closed(topic, row);   // Take, Fill (a gap before it), Repeat, Stale, Unreadable
//   handed.handed(topic, start, row);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "maranthex/src/datasource/rows.hpp"

namespace maranthex::runtime::live_candles {

using Row = datasource::rows::Row;
using RowMap = datasource::rows::RowMap;

// Candle starts from `first` to `last`, both included, `candles` of them.
struct Span {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::uint64_t candles = 0;
};

// The candles missing between `after` (handed over) and `before` (exclusive; none: open end)
// given the rows a history fetch returned, at `interval` ms apart: the rows to hand over (those
// after `after` and before `before`, in time order, one per start) and the candles still
// missing among them (their first and last start and their count).
struct Filling {
  std::vector<Row> rows;
  std::optional<Span> missing;
};
Filling fill_between(std::int64_t after, std::optional<std::int64_t> before, std::int64_t interval,
                     std::vector<Row> fetched);

// Whether a candle `interval` ms long had closed at `now` (its start plus an interval at or
// before it); one without a readable start has not.
bool closed_by(const Row& row, std::int64_t interval, std::int64_t now);

// "2021-11-18T08:00:00Z", or the number itself outside the calendar's range.
std::string time_text(std::int64_t ms);

class HandedCandles {
 public:
  enum class Verdict : std::uint8_t {
    Take,        // after the last one handed over: hand it over
    Fill,        // a gap before it (after the history load or a reconnection): fill it first
    Repeat,      // not after the last one, the same as the one handed over at its start
    Stale,       // not after the last one, and differs from what was handed over (or came late)
    Unreadable,  // no readable "start"
  };
  struct Check {
    Verdict verdict = Verdict::Take;
    std::int64_t start = 0;  // the candle's
    std::int64_t last = 0;   // the last one handed over (Fill, Repeat, Stale)
    std::string reason;      // Unreadable: the reader's error
  };

  explicit HandedCandles(const std::vector<std::string>& topics);

  // A history row of `topic` (rows in any order; the newest counts).
  void loaded(const std::string& topic, const Row& row);
  // The stream connected again: the next candle of each topic is checked for a gap.
  void reconnected();
  // What to do with a closed candle of `topic` (one of the run's candle topics or not).
  Check closed(const std::string& topic, const RowMap& row) const;
  // Whether an open candle of `topic` belongs after the last one handed over.
  bool open_counts(const std::string& topic, const RowMap& row) const;
  // The candle of `topic` starting at `start` was handed over.
  void handed(const std::string& topic, std::int64_t start, Row row);

  // The start of the last candle of `topic` handed over, and the topic's interval in ms.
  std::optional<std::int64_t> last(const std::string& topic) const;
  std::optional<std::int64_t> interval(const std::string& topic) const;
  // The topics with a candle handed over (history included) and a known interval.
  std::vector<std::string> continued() const;

 private:
  struct Topic {
    std::optional<std::int64_t> interval;
    std::optional<std::int64_t> last;
    std::map<std::int64_t, Row> recent;  // the latest ones handed over, by start
    bool check = true;                   // the next candle is checked for a gap
  };
  Topic& entry(const std::string& topic);
  void remember(Topic& t, std::int64_t start, Row row);

  std::map<std::string, Topic> topics_;
};

}  // namespace maranthex::runtime::live_candles
