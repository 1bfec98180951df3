#include "maranthex/src/runtime/live_candles.hpp"

#include <algorithm>

#include "maranthex/src/datasource/topic.hpp"
#include "qz-core/src/utils/time.hpp"

namespace maranthex::runtime::live_candles {

namespace {

// How many handed-over candles of a topic are kept to tell a repeat from a differing candle.
constexpr std::size_t kRecentCandles = 1024;

std::optional<std::int64_t> start_of(const Row& row) {
  auto start = row.start();
  if (!start || !*start) return std::nullopt;
  return **start;
}

// The same candle: every column both rows have, but "confirm", holds the same text (history
// rows carry no "confirm").
bool same_candle(const Row& handed, const RowMap& row) {
  for (const auto& [name, text] : row) {
    if (name == "confirm") continue;
    auto was = handed.find(name);
    if (was && *was != text) return false;
  }
  return true;
}

void add_missing(std::optional<Span>& missing, std::int64_t first, std::int64_t last, std::int64_t interval) {
  const auto candles = static_cast<std::uint64_t>((last - first) / interval + 1);
  if (!missing) {
    missing = Span{first, last, candles};
    return;
  }
  missing->last = last;
  missing->candles += candles;
}

}  // namespace

bool closed_by(const Row& row, std::int64_t interval, std::int64_t now) {
  auto start = start_of(row);
  return start && *start <= now - interval;
}

std::string time_text(std::int64_t ms) {
  auto t = qz_core::utils::time::get_datetime_from_millis(ms);
  return t ? qz_core::utils::time::to_rfc3339(*t) : std::to_string(ms);
}

Filling fill_between(std::int64_t after, std::optional<std::int64_t> before, std::int64_t interval,
                     std::vector<Row> fetched) {
  std::vector<std::pair<std::int64_t, Row>> by_start;
  by_start.reserve(fetched.size());
  for (auto& row : fetched) {
    auto start = start_of(row);
    if (!start || *start <= after || (before && *start >= *before)) continue;
    by_start.emplace_back(*start, std::move(row));
  }
  std::stable_sort(by_start.begin(), by_start.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Filling out;
  std::int64_t expected = after + interval;
  for (auto& [start, row] : by_start) {
    if (!out.rows.empty() && start == expected - interval) continue;  // a page boundary repeated
    if (start > expected) add_missing(out.missing, expected, start - interval, interval);
    expected = start + interval;
    out.rows.push_back(std::move(row));
  }
  if (before && expected < *before) add_missing(out.missing, expected, *before - interval, interval);
  return out;
}

HandedCandles::HandedCandles(const std::vector<std::string>& topics) {
  for (const auto& t : topics) entry(t);
}

HandedCandles::Topic& HandedCandles::entry(const std::string& topic) {
  auto it = topics_.find(topic);
  if (it != topics_.end()) return it->second;
  Topic t;
  if (auto interval = datasource::topic::parse_topic_interval(topic)) {
    const std::int64_t ms = datasource::topic::interval_millis(*interval);
    if (ms > 0) t.interval = ms;
  }
  return topics_.emplace(topic, std::move(t)).first->second;
}

void HandedCandles::remember(Topic& t, std::int64_t start, Row row) {
  t.recent.insert_or_assign(start, std::move(row));
  while (t.recent.size() > kRecentCandles) t.recent.erase(t.recent.begin());
}

void HandedCandles::loaded(const std::string& topic, const Row& row) {
  auto start = start_of(row);
  if (!start) return;
  Topic& t = entry(topic);
  if (!t.last || *start > *t.last) t.last = *start;
  remember(t, *start, row);
}

void HandedCandles::reconnected() {
  for (auto& [_, t] : topics_) t.check = true;
}

HandedCandles::Check HandedCandles::closed(const std::string& topic, const RowMap& row) const {
  Check c;
  auto text = row.find("start");
  if (text == row.end()) return Check{Verdict::Unreadable, 0, 0, "no \"start\""};
  auto start = datasource::rows::parse_i64(text->second);
  if (!start) return Check{Verdict::Unreadable, 0, 0, start.error().display()};
  c.start = *start;
  auto it = topics_.find(topic);
  if (it == topics_.end() || !it->second.last) return c;
  const Topic& t = it->second;
  c.last = *t.last;
  if (c.start <= c.last) {
    auto handed = t.recent.find(c.start);
    c.verdict = handed != t.recent.end() && same_candle(handed->second, row) ? Verdict::Repeat : Verdict::Stale;
    return c;
  }
  if (t.check && t.interval && c.start > c.last + *t.interval) c.verdict = Verdict::Fill;
  return c;
}

bool HandedCandles::open_counts(const std::string& topic, const RowMap& row) const {
  auto it = topics_.find(topic);
  if (it == topics_.end() || !it->second.last) return true;
  auto text = row.find("start");
  if (text == row.end()) return true;  // the market update reads what it can
  auto start = datasource::rows::parse_i64(text->second);
  return !start || *start > *it->second.last;
}

void HandedCandles::handed(const std::string& topic, std::int64_t start, Row row) {
  Topic& t = entry(topic);
  if (!t.last || start > *t.last) t.last = start;
  t.check = false;
  remember(t, start, std::move(row));
}

std::optional<std::int64_t> HandedCandles::last(const std::string& topic) const {
  auto it = topics_.find(topic);
  return it == topics_.end() ? std::nullopt : it->second.last;
}

std::optional<std::int64_t> HandedCandles::interval(const std::string& topic) const {
  auto it = topics_.find(topic);
  return it == topics_.end() ? std::nullopt : it->second.interval;
}

std::vector<std::string> HandedCandles::continued() const {
  std::vector<std::string> out;
  for (const auto& [name, t] : topics_)
    if (t.last && t.interval) out.push_back(name);
  return out;
}

}  // namespace maranthex::runtime::live_candles
