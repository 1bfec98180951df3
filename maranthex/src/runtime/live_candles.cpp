#include "maranthex/src/runtime/live_candles.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numeric>

#include "maranthex/src/datasource/topic.hpp"
#include "qz-core/src/utils/time.hpp"

namespace maranthex::runtime::live_candles {

namespace {

// How many handed-over candles of a topic are kept to tell a repeat from a differing candle.
constexpr std::size_t kRecentCandles = 1024;

// The tests' clock: a value set by hand, or kNoClock for the wall clock.
constexpr std::int64_t kNoClock = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> g_clock{kNoClock};
std::atomic<std::uint64_t> g_awaited{0};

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

// The same values: every column both rows have, but "confirm", holds the same text.
bool same_values(const RowMap& a, const RowMap& b) {
  for (const auto& [name, text] : a) {
    if (name == "confirm") continue;
    auto was = b.find(name);
    if (was != b.end() && was->second != text) return false;
  }
  return true;
}

// Whether `row` holds the values of the candle `of` as they stood before: the same open, less
// volume, its high and low within those of `of` (a version still forming, not a revision).
bool earlier_values(const RowMap& row, const RowMap& of) {
  auto number = [](const RowMap& r, const char* name) -> std::optional<double> {
    auto f = r.find(name);
    if (f == r.end()) return std::nullopt;
    auto v = datasource::rows::parse_f64(f->second);
    return v ? std::optional(*v) : std::nullopt;
  };
  const auto open = number(row, "open"), high = number(row, "high"), low = number(row, "low"),
             volume = number(row, "volume");
  const auto o_open = number(of, "open"), o_high = number(of, "high"), o_low = number(of, "low"),
             o_volume = number(of, "volume");
  if (!open || !high || !low || !volume || !o_open || !o_high || !o_low || !o_volume) return false;
  return *open == *o_open && *high <= *o_high && *low >= *o_low && *volume < *o_volume;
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

std::int64_t overdue_margin(std::int64_t interval) { return std::max<std::int64_t>(interval / 2, 5'000); }

std::int64_t now_ms() {
  const std::int64_t set = g_clock.load();
  if (set != kNoClock) return set;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void set_clock(std::optional<std::int64_t> ms) { g_clock.store(ms ? *ms : kNoClock); }

bool clock_is_set() { return g_clock.load() != kNoClock; }

std::uint64_t connections_awaited() { return g_awaited.load(); }

std::vector<Row> as_closed(const std::vector<Row>& rows) {
  datasource::rows::Builder builder;
  std::vector<datasource::rows::Builder::Field> fields;
  for (const auto& row : rows) {
    fields.clear();
    for (std::size_t i = 0; i < row.size(); ++i) fields.emplace_back(row.name(i), row.text(i));
    if (!row.contains("confirm")) fields.emplace_back("confirm", "true");
    builder.add(fields);
  }
  return builder.finish();
}

std::optional<std::int64_t> ClockOffset::agreed(const std::vector<Arrival>& row, std::vector<std::size_t>* from) const {
  std::vector<std::int64_t> closes;
  closes.reserve(row.size());
  for (const auto& a : row) closes.push_back(a.close);
  std::sort(closes.begin(), closes.end(), std::greater<>());
  closes.erase(std::unique(closes.begin(), closes.end()), closes.end());
  if (closes.size() < kOffsetCandles) return std::nullopt;
  const std::int64_t oldest = closes[kOffsetCandles - 1];
  std::int64_t lo = std::numeric_limits<std::int64_t>::max();
  std::int64_t hi = std::numeric_limits<std::int64_t>::min();
  std::int64_t sum = 0;
  std::int64_t n = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i].close < oldest) continue;
    lo = std::min(lo, row[i].offset);
    hi = std::max(hi, row[i].offset);
    sum += row[i].offset;
    ++n;
    if (from) from->push_back(i);
  }
  if (hi - lo > kClockTolerance) return std::nullopt;
  return sum / n;
}

std::optional<std::int64_t> ClockOffset::learn() {
  // The row keeps the arrivals of the last closes only.
  std::vector<std::int64_t> closes;
  for (const auto& a : row_) closes.push_back(a.close);
  std::sort(closes.begin(), closes.end(), std::greater<>());
  closes.erase(std::unique(closes.begin(), closes.end()), closes.end());
  if (closes.size() > kOffsetCandles) {
    const std::int64_t oldest = closes[kOffsetCandles - 1];
    std::erase_if(row_, [&](const Arrival& a) { return a.close < oldest; });
  }
  std::vector<std::size_t> from;
  const auto mean = agreed(row_, &from);
  if (!mean) return std::nullopt;
  if (!known_ || std::abs(*mean - *known_) > kClockTolerance) prior_known_ = known_;
  known_ = mean;
  known_from_.clear();
  for (const std::size_t i : from)
    if (row_[i].start) known_from_.emplace_back(row_[i].topic, *row_[i].start);
  if (told_ || std::abs(*mean) <= kClockTolerance) return std::nullopt;
  told_ = true;
  return mean;
}

void ClockOffset::drop(std::size_t i) {
  const Arrival gone = row_[i];
  row_.erase(row_.begin() + static_cast<std::ptrdiff_t>(i));
  if (!gone.start) return;
  const std::pair<std::string, std::int64_t> key{gone.topic, *gone.start};
  if (latest_of_ == key) {
    // The arrival counted before it stands for the clock instead (none: nothing does).
    latest_of_.reset();
    latest_.reset();
    latest_at_.reset();
    if (!row_.empty()) {
      latest_ = row_.back().offset;
      latest_at_ = row_.back().at;
      if (row_.back().start) latest_of_.emplace(row_.back().topic, *row_.back().start);
    }
  }
  if (std::find(known_from_.begin(), known_from_.end(), key) != known_from_.end()) {
    // Learnt with it: the clock known before, unless the others still agree.
    known_ = prior_known_;
    known_from_.clear();
    std::vector<std::size_t> from;
    if (const auto mean = agreed(row_, &from)) {
      known_ = mean;
      for (const std::size_t j : from)
        if (row_[j].start) known_from_.emplace_back(row_[j].topic, *row_[j].start);
    }
  }
}

std::optional<std::int64_t> ClockOffset::arrived(std::int64_t close, std::int64_t now, const std::string& topic,
                                                 std::optional<std::int64_t> start, bool stood) {
  const std::int64_t offset = close - now;
  if (offset <= -kClockReach) lag_ = -offset;
  if (std::abs(offset) >= kClockReach) return std::nullopt;  // no clock's doing
  lag_.reset();
  // A later arrival of the same candle replaces the earlier one.
  if (start) retract(topic, *start);
  // One that came far earlier than the last standing, unlike the one before it, was flagged
  // closed before its time.
  const bool agrees = !row_.empty() && std::abs(row_.back().offset - offset) <= kClockTolerance;
  if (!latest_ || offset <= *latest_ + kClockTolerance || agrees || stood) {
    latest_ = offset;
    latest_at_ = now;
    latest_of_.reset();
    if (start) latest_of_.emplace(topic, *start);
  }
  row_.push_back(Arrival{topic, start, close, offset, now});
  see(offset);
  return learn();
}

void ClockOffset::see(std::int64_t offset) {
  const bool agrees = seen_before_ && std::abs(*seen_before_ - offset) <= kClockTolerance;
  seen_before_ = offset;
  if (!seen_ || offset <= *seen_ + kClockTolerance || agrees) seen_ = offset;
}

void ClockOffset::noted(std::int64_t close, std::int64_t now) {
  const std::int64_t offset = close - now;
  if (std::abs(offset) < kClockReach) see(offset);
}

bool ClockOffset::completes(std::int64_t close, std::int64_t now) const {
  const std::int64_t offset = close - now;
  if (std::abs(offset) >= kClockReach) return false;
  std::vector<Arrival> row;
  for (const auto& a : row_)
    if (a.close <= close) row.push_back(a);
  row.push_back(Arrival{{}, std::nullopt, close, offset, now});
  return agreed(row).has_value();
}

void ClockOffset::retract(const std::string& topic, std::int64_t start) {
  for (std::size_t i = row_.size(); i-- > 0;)
    if (row_[i].start == start && row_[i].topic == topic) drop(i);
}

bool ClockOffset::counts(const std::string& topic, std::int64_t start) const {
  return std::any_of(row_.begin(), row_.end(), [&](const Arrival& a) { return a.start == start && a.topic == topic; });
}

std::optional<std::int64_t> ClockOffset::offset_of(const std::string& topic, std::int64_t start) const {
  for (std::size_t i = row_.size(); i-- > 0;)
    if (row_[i].start == start && row_[i].topic == topic) return row_[i].offset;
  return std::nullopt;
}

std::string offset_text(std::int64_t offset) {
  const std::int64_t seconds = (std::abs(offset) + 500) / 1000;
  return "the data service's candles arrive about " + std::to_string(seconds) + " s " +
         (offset > 0 ? "before" : "after") + " their close by this machine's clock: check the clock";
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

void HandedCandles::remember(Topic& t, std::int64_t start, Row row, std::int64_t at) {
  t.recent.insert_or_assign(start, std::move(row));
  while (t.recent.size() > kRecentCandles) t.recent.erase(t.recent.begin());
  t.handed_at.insert_or_assign(start, at);
  while (t.handed_at.size() > kFilledKept) t.handed_at.erase(t.handed_at.begin());
}

void HandedCandles::history_ahead(std::int64_t ahead) {
  if (ahead < kClockReach) history_ahead_ = std::max(history_ahead_, ahead);
}

void HandedCandles::loaded(const std::string& topic, const Row& row) {
  auto start = start_of(row);
  if (!start) return;
  Topic& t = entry(topic);
  if (!t.last || *start > *t.last) t.last = *start;
  remember(t, *start, row, std::numeric_limits<std::int64_t>::min());
}

HandedCandles::Check HandedCandles::closed(const std::string& topic, const RowMap& row, std::int64_t now,
                                           bool settled) const {
  Check c;
  auto text = row.find("start");
  if (text == row.end()) return Check{Verdict::Unreadable, 0, 0, "no \"start\"", std::nullopt};
  auto start = datasource::rows::parse_i64(text->second);
  if (!start) return Check{Verdict::Unreadable, 0, 0, start.error().display(), std::nullopt};
  c.start = *start;
  auto it = topics_.find(topic);
  const Topic* t = it == topics_.end() ? nullptr : &it->second;
  if (t && t->last) {
    c.last = *t->last;
    if (c.start <= c.last) {
      auto handed = t->recent.find(c.start);
      c.verdict = handed != t->recent.end() && same_candle(handed->second, row) ? Verdict::Repeat : Verdict::Stale;
      if (t->streamed && t->streamed->first == c.start) c.streamed_at = t->streamed->second;
      if (auto filled = t->from_history.find(c.start);
          c.verdict == Verdict::Stale && !c.streamed_at && handed != t->recent.end() && filled != t->from_history.end())
        c.filled_at = filled->second;
      return c;
    }
  }
  if (!t || !t->interval) {
    if (c.start > now + kClockTolerance) c.verdict = Verdict::Future;
    return c;
  }
  const std::int64_t close = c.start + *t->interval;
  // How long before its close by this clock it came.
  const std::int64_t lead = close - now;
  if (settled && lead <= 0) {
    // Held, and let go once its look in history was done: judged again, it would be held and looked
    // for again at once, and again.
    if (t->last && c.start > *t->last + *t->interval) c.verdict = Verdict::Fill;
  } else if (lead <= 0 && lead > ahead_window()) {
    // Closed by this clock, but flagged closed more than the tolerance before its close by the
    // service's, which runs that far behind: its closed version is still to come.
    c.verdict = Verdict::Early;
  } else if (lead <= 0 && (offset_ || latest_) && -lead > lateness() + kClockTolerance && -lead < kClockReach) {
    // Later than the service's clock as known (or, none known yet, as the latest arrival shows
    // it) says closed rows come: a row flagged closed before its time that a stall or a clock gone
    // back delayed past its close, or a closed one come late. Looked for in history at once
    // (`first_look`).
    c.verdict = Verdict::Early;
  } else if (lead <= 0) {
    if (t->last && c.start > *t->last + *t->interval) c.verdict = Verdict::Fill;
  } else if (lead <= ahead_window()) {
    c.verdict = Verdict::Ahead;
  } else if (c.start > now + kClockTolerance && lead >= std::max(kClockReach, ahead_window())) {
    c.verdict = Verdict::Future;
  } else {
    c.verdict = Verdict::Early;
  }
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

bool HandedCandles::handed(const std::string& topic, std::int64_t start, Row row, std::int64_t now, bool live) {
  Topic& t = entry(topic);
  if (!t.last || start > *t.last) t.last = start;
  remember(t, start, std::move(row), now);
  t.held.erase(t.held.begin(), t.held.upper_bound(start));
  if (live) t.streamed.emplace(start, now);
  t.since = std::max(t.since, now);
  t.retry_at.reset();
  t.seek_at.reset();
  t.seek_wait = kClockTolerance;
  if (!live) {
    if (t.filled.size() < kFilledKept) t.filled.emplace(start, now);
    t.from_history.insert_or_assign(start, now);
    while (t.from_history.size() > kFilledKept) t.from_history.erase(t.from_history.begin());
    // Given for being overdue: the stream may bring it later still (a feed that lags).
    if (t.looked_upto && start <= *t.looked_upto) {
      t.overdue_given.insert(start);
      while (t.overdue_given.size() > kFilledKept) t.overdue_given.erase(t.overdue_given.begin());
    }
    return false;
  }
  return came_live(topic, now);
}

std::optional<bool> HandedCandles::held_same(const std::string& topic, std::int64_t start, const RowMap& row) const {
  auto it = topics_.find(topic);
  if (it == topics_.end()) return std::nullopt;
  auto h = it->second.held.find(start);
  if (h == it->second.held.end()) return std::nullopt;
  return same_values(h->second.row, row);
}

bool HandedCandles::holds_closed(const std::string& topic, std::int64_t start) const {
  auto it = topics_.find(topic);
  if (it == topics_.end()) return false;
  auto h = it->second.held.find(start);
  return h != it->second.held.end() && h->second.at_close;
}

bool HandedCandles::earlier_than_handed(const std::string& topic, std::int64_t start, const RowMap& row) const {
  auto it = topics_.find(topic);
  if (it == topics_.end()) return false;
  auto handed = it->second.recent.find(start);
  return handed != it->second.recent.end() && earlier_values(row, handed->second.to_map());
}

bool HandedCandles::earlier_than_held(const std::string& topic, std::int64_t start, const RowMap& row) const {
  auto it = topics_.find(topic);
  if (it == topics_.end()) return false;
  auto held = it->second.held.find(start);
  return held != it->second.held.end() && earlier_values(row, held->second.row);
}

bool HandedCandles::same_as_handed(const std::string& topic, std::int64_t start, const RowMap& row) const {
  auto it = topics_.find(topic);
  if (it == topics_.end()) return false;
  auto handed = it->second.recent.find(start);
  return handed != it->second.recent.end() && same_candle(handed->second, row);
}

void HandedCandles::row_came(std::int64_t now) {
  last_row_ = last_row_ ? std::max(*last_row_, now) : now;
  ++rows_;
}

bool HandedCandles::mute(std::int64_t now, bool connected) const {
  if (outage_) {
    if (!connected) return false;
    // A new connection that has brought no row: judged by the first of its topics whose live
    // candle is overdue.
    for (const auto& [_, t] : topics_)
      if (auto after = overdue_after(t, t.live_since, t.live_last); after && now > *after + lag_given(now))
        return true;
    return false;
  }
  if (all_overdue(now, connected)) return true;
  // An established one: nothing at all since a candle now overdue was due (and the feed's lag).
  for (const auto& [_, t] : topics_) {
    if (seeking(t)) continue;
    const auto due = due_after(t, t.since, t.last);
    if (due && now > *due + overdue_margin(*t.interval) + lag_given(now) && (!last_row_ || *last_row_ < *due))
      return true;
  }
  return false;
}

bool HandedCandles::came_live(const std::string& topic, std::int64_t now) {
  Topic& t = entry(topic);
  t.live_since = std::max(t.live_since, now);
  t.live_last = t.last;
  t.filled.clear();
  return std::exchange(t.quiet, false);
}

void HandedCandles::hold(const std::string& topic, std::int64_t start, RowMap row, bool at_close,
                         std::optional<std::int64_t> arrived) {
  Topic& t = entry(topic);
  auto& held = t.held;
  // A closed version waits for its close already: a premature one does not take its place.
  if (auto it = held.find(start); !at_close && it != held.end() && it->second.at_close) return;
  held.insert_or_assign(start, Early{std::move(row), at_close, arrived, false});
  // The stream brought a version of the next candle: that candle is not overdue, nor its
  // connection mute for it, while it is held (its closed version is looked for as a held one's);
  // the one after it is awaited an interval later.
  if (arrived && t.interval && t.last && start == *t.last + *t.interval) {
    t.since = std::max(t.since, *arrived);
    t.live_since = std::max(t.live_since, *arrived);
  }
}

void HandedCandles::hold_filled(const std::string& topic, std::int64_t start, RowMap row) {
  entry(topic).held.insert_or_assign(start, Early{std::move(row), true, std::nullopt, true});
}

std::vector<HandedCandles::Held> HandedCandles::held_before(const std::string& topic, std::int64_t start) {
  std::vector<Held> out;
  auto it = topics_.find(topic);
  if (it == topics_.end()) return out;
  auto& held = it->second.held;
  const auto end = held.lower_bound(start);
  for (auto h = held.begin(); h != end; ++h) {
    out.push_back(released(topic, it->second, h->first, h->second));
    out.back().first_look = false;  // its closed version will not come now: the last look
  }
  held.erase(held.begin(), end);
  return out;
}

HandedCandles::Held HandedCandles::released(const std::string& topic, const Topic& t, std::int64_t start,
                                            Early& e) const {
  const bool as_came = e.at_close || came_ahead(t, start, e);
  const bool first = first_look(t, start, e);
  const bool late = !as_came && came_late(t, start, e);
  Held h{topic, start, std::move(e.row), as_came, !e.from_history, lead_of(t, start, e),
         as_came || late ? std::nullopt : sent_before(t, start, e)};
  h.first_look = first;
  h.late = late;
  return h;
}

bool HandedCandles::came_ahead(const Topic& t, std::int64_t start, const Early& e) const {
  if (!e.arrived || !t.interval) return false;
  std::optional<std::int64_t> ahead = offset_;
  if (!ahead && latest_at_ && *latest_at_ > *e.arrived) ahead = latest_;
  if (!ahead || *ahead <= kClockTolerance) return false;
  return std::abs(start + *t.interval - *e.arrived - *ahead) <= kClockTolerance;
}

std::optional<std::int64_t> HandedCandles::lead_of(const Topic& t, std::int64_t start, const Early& e) {
  if (!e.arrived || !t.interval) return std::nullopt;
  return start + *t.interval - *e.arrived;
}

std::optional<std::int64_t> HandedCandles::sent_before(const Topic& t, std::int64_t start, const Early& e) const {
  const auto lead = lead_of(t, start, e);
  // Known: by an offset, by a candle that came after it, or by one that showed the service's clock
  // behind (which is why it was held).
  if (!lead || (!offset_ && !(latest_at_ && *latest_at_ > *e.arrived) && service_ahead() >= 0)) return std::nullopt;
  return *lead - service_ahead();
}

bool HandedCandles::first_look(const Topic& t, std::int64_t start, const Early& e) const {
  const std::int64_t close = start + t.interval.value_or(0);
  if (e.at_close || e.looked || e.from_history || !e.arrived || *e.arrived < close) return false;
  // One that came later than the service's clock as known says (see `came_late`); while no offset
  // is known, also one that came earlier than the latest arrival alone shows that clock behind.
  if (came_late(t, start, e)) return true;
  if (offset_) return false;
  return *e.arrived < close + lateness() + kClockTolerance && !came_ahead(t, start, e);
}

bool HandedCandles::came_late(const Topic& t, std::int64_t start, const Early& e) const {
  if ((!offset_ && !latest_) || !e.arrived || e.at_close || e.from_history) return false;
  const std::int64_t close = start + t.interval.value_or(0);
  return *e.arrived > close + lateness() + kClockTolerance;
}

std::int64_t HandedCandles::look_at(const Topic& t, std::int64_t start, const Early& e) const {
  const std::int64_t at = look_due(t, start, e);
  return e.not_before ? std::max(at, *e.not_before) : at;
}

std::int64_t HandedCandles::look_due(const Topic& t, std::int64_t start, const Early& e) const {
  const std::int64_t close = start + t.interval.value_or(0);
  if (e.at_close || came_ahead(t, start, e)) return close;
  // One that came later than the known clock says, not in history at its first look: its closed
  // version is awaited from the stream as long again as it came late, then looked for once more.
  if (e.looked && came_late(t, start, e)) return *e.arrived + (*e.arrived - close);
  // One that came after its close here is looked for in history at once: the service's clock,
  // taken to run behind by the latest arrival alone, may run on time (the late candles of a stall
  // showed it behind).
  if (first_look(t, start, e)) return *e.arrived;
  // Its closed version is due at its close by the service's clock (that much later when it runs
  // behind): it is waited for up to the tolerance past that, then looked for in history once.
  return close + lateness() + kClockTolerance;
}

void HandedCandles::rehold(Held held, std::int64_t now) {
  auto& t = entry(held.topic);
  const std::int64_t close = held.start + t.interval.value_or(0);
  std::optional<std::int64_t> arrived;
  if (held.lead) arrived = close - *held.lead;
  Early e{std::move(held.row), false, arrived, false};
  e.looked = true;
  e.not_before = now + kClockTolerance;
  t.held.try_emplace(held.start, std::move(e));
}

std::vector<HandedCandles::Held> HandedCandles::held_due(std::int64_t now) {
  struct Due {
    std::int64_t close;
    std::int64_t interval;
    Held held;
  };
  std::vector<Due> due;
  for (auto& [name, t] : topics_) {
    const std::int64_t interval = t.interval.value_or(0);
    for (auto h = t.held.begin(); h != t.held.end();) {
      if (look_at(t, h->first, h->second) > now) {
        ++h;
        continue;
      }
      due.push_back(Due{h->first + interval, interval, released(name, t, h->first, h->second)});
      h = t.held.erase(h);
    }
  }
  std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
    return a.close != b.close ? a.close < b.close : a.interval < b.interval;
  });
  std::vector<Held> out;
  out.reserve(due.size());
  for (auto& d : due) out.push_back(std::move(d.held));
  return out;
}

void HandedCandles::clock_offset(std::optional<std::int64_t> known, std::optional<std::int64_t> latest,
                                 std::optional<std::int64_t> latest_at, std::optional<std::int64_t> lag,
                                 std::optional<std::int64_t> seen) {
  offset_ = known;
  latest_ = latest;
  latest_at_ = latest_at;
  lag_ = lag;
  seen_ = seen ? seen : latest;
}

void HandedCandles::outage(bool down, std::int64_t now) {
  if (outage_ && !down)
    for (auto& [_, t] : topics_) t.live_since = std::max(t.live_since, now);
  outage_ = down;
}

bool HandedCandles::unflagged(const std::string& topic, std::optional<std::int64_t> start, std::int64_t now) {
  Topic& t = entry(topic);
  t.unflagged = true;
  // The stream is alive: the topic's next row is awaited after this one's candle.
  t.live_since = std::max(t.live_since, now);
  if (start && (!t.live_last || *start > *t.live_last)) t.live_last = start;
  t.filled.clear();
  return !std::exchange(told_unflagged_, true);
}

std::int64_t HandedCandles::lateness() const {
  const auto offset = offset_ ? offset_ : latest_;
  return offset ? std::max<std::int64_t>(-*offset, 0) : 0;
}

std::int64_t HandedCandles::service_ahead() const {
  const std::int64_t ahead = offset_ ? *offset_ : std::min<std::int64_t>(latest_.value_or(0), 0);
  return std::abs(ahead) <= kClockTolerance ? 0 : ahead;
}

std::int64_t HandedCandles::ahead_window() const {
  // The tolerance on the service's clock: as far before the run's close as that clock runs ahead,
  // or after it as it runs behind.
  return service_ahead() + kClockTolerance;
}

std::int64_t HandedCandles::owed_after(const Topic& t) const { return t.connected - kClockReach; }

std::int64_t HandedCandles::owed_until(const Topic& t) const {
  // The service sent the candles that closed by its clock before the connection (a feed that
  // lags, those that closed as long before it); with no offset known, as far as the latest
  // arrival showed it ahead or behind, or, before any, it may run ahead by up to the skew.
  if (lag_) return t.connected - *lag_;
  if (offset_) return t.connected + *offset_;
  return t.connected + seen_.value_or(std::max(kClockSkew, history_ahead_));
}

void HandedCandles::awaiting(std::int64_t made) {
  for (auto& [_, t] : topics_) {
    t.since = std::max(t.since, made);
    t.live_since = std::max(t.live_since, made);
    t.connected = made;
    t.live_last = last_sent(t);
    t.filled.clear();
    t.retry_at.reset();
    t.seek_at.reset();
    t.seek_wait = kClockTolerance;
  }
  ++g_awaited;
}

std::optional<std::int64_t> HandedCandles::last_sent(const Topic& t) const {
  // The last one handed over by then: those history gave since (the loop may take the connection
  // up after history's answer, or before it) are owed by the connection all the same, as far as
  // the service sent them after it was made (see `due_after`).
  for (auto it = t.handed_at.rbegin(); it != t.handed_at.rend(); ++it)
    if (it->second <= t.connected) return it->first;
  if (!t.handed_at.empty() && t.interval) return t.handed_at.begin()->first - *t.interval;
  return t.last;
}

std::optional<std::int64_t> HandedCandles::due_after(const Topic& t, std::int64_t since,
                                                     std::optional<std::int64_t> last) const {
  if (!t.interval) return std::nullopt;
  const std::int64_t interval = *t.interval;
  // The next candle comes an interval after the last one's close (and its lateness); when the
  // candles handed over are not that recent (a feed that replays the past), an interval after
  // they were.
  std::int64_t due = since + interval;
  if (last) {
    std::int64_t next_close = *last + 2 * interval;
    // Those the service sent before the connection are sought in history: the one after them is
    // due.
    if (const std::int64_t until = owed_until(t); next_close > owed_after(t) && next_close <= until)
      next_close += ((until - next_close) / interval + 1) * interval;
    if (next_close + lateness() >= since) due = next_close + lateness();
  }
  return due;
}

std::optional<std::int64_t> HandedCandles::overdue_after(const Topic& t, std::int64_t since,
                                                         std::optional<std::int64_t> last) const {
  auto due = due_after(t, since, last);
  if (!due) return std::nullopt;
  return *due + overdue_margin(*t.interval);
}

bool HandedCandles::seeking(const Topic& t) const {
  if (!t.interval || !t.last) return false;
  // One the stream brought early is held (and looked for in history as such).
  if (t.held.contains(*t.last + *t.interval)) return false;
  const std::int64_t close = *t.last + 2 * *t.interval;
  return outage_ || t.unflagged || (close > owed_after(t) && close <= owed_until(t));
}

std::optional<std::int64_t> HandedCandles::seek_after(const Topic& t) const {
  if (!seeking(t)) return std::nullopt;
  const std::int64_t first = *t.last + 2 * *t.interval + lateness() + kClockTolerance;
  return t.seek_at ? std::max(first, *t.seek_at) : first;
}

std::optional<std::int64_t> HandedCandles::look_after(const Topic& t) const {
  if (seeking(t)) return std::nullopt;
  auto after = overdue_after(t, t.since, t.last);
  if (after && t.retry_at) after = std::max(*after, *t.retry_at);
  return after;
}

std::vector<std::string> HandedCandles::overdue(std::int64_t now) const {
  std::vector<std::string> out;
  for (const auto& [name, t] : topics_)
    if (auto after = look_after(t); after && now > *after) out.push_back(name);
  return out;
}

bool HandedCandles::looked_for(const std::string& topic, std::int64_t now) {
  Topic& t = entry(topic);
  if (t.interval) t.retry_at = now + overdue_margin(*t.interval);
  if (t.interval && t.last) t.looked_upto = *t.last + *t.interval;
  // Overdue by no more than the feed lags: it may still come.
  if (const auto due = due_after(t, t.since, t.last); due && lag_given(now) > 0 &&
                                                      now <= *due + overdue_margin(*t.interval) + lag_given(now))
    return false;
  return !std::exchange(t.quiet, true);
}

bool HandedCandles::lagging(const std::string& topic, std::int64_t start, std::int64_t late, std::int64_t now) {
  auto it = topics_.find(topic);
  if (it == topics_.end()) return false;
  const auto& interval = it->second.interval;
  // History gave it for being overdue (before or after the candles that followed it).
  if (!interval || !it->second.overdue_given.contains(start) || late <= overdue_margin(*interval)) return false;
  if (now > lag_until_) lag_seen_ = 0;
  lag_seen_ = std::max(lag_seen_, late);
  lag_until_ = std::max(lag_until_, now + kLagKept * *interval);
  if (late <= 2 * lag_said_) return false;
  lag_said_ = late;
  return true;
}

std::vector<std::string> HandedCandles::sought(std::int64_t now) const {
  std::vector<std::string> out;
  for (const auto& [name, t] : topics_)
    if (auto at = seek_after(t); at && now >= *at) out.push_back(name);
  return out;
}

void HandedCandles::sought_for(const std::string& topic, std::int64_t now) {
  Topic& t = entry(topic);
  t.seek_at = now + t.seek_wait;
  t.seek_wait = std::min(t.seek_wait + t.seek_wait / 2, kLookCap);
}

std::optional<std::int64_t> HandedCandles::sought_before(const std::string& topic) const {
  auto it = topics_.find(topic);
  if (outage_ || it == topics_.end() || !seeking(it->second) || it->second.unflagged) return std::nullopt;
  const Topic& t = it->second;
  const std::int64_t interval = *t.interval;
  const std::int64_t next_close = *t.last + 2 * interval;
  // The close of the last one owed; the start after its own.
  const std::int64_t last_close = next_close + (owed_until(t) - next_close) / interval * interval;
  return last_close - interval + 1;
}

std::optional<std::int64_t> HandedCandles::given(const std::string& topic) const {
  auto it = topics_.find(topic);
  if (it == topics_.end() || !it->second.last) return std::nullopt;
  std::int64_t last = *it->second.last;
  for (const auto& [start, e] : it->second.held)
    if (e.at_close || came_ahead(it->second, start, e)) last = std::max(last, start);
  return last;
}

bool HandedCandles::still_owed(const std::string& topic, std::int64_t back, std::int64_t now) const {
  auto it = topics_.find(topic);
  const auto last = given(topic);
  if (!last || !it->second.interval) return false;
  const std::int64_t close = *last + 2 * *it->second.interval;
  if (close <= back - kClockReach) return false;
  if (close + lateness() + kClockTolerance <= now) return true;
  return close - offset_.value_or(0) <= back;
}

bool HandedCandles::all_overdue(std::int64_t now, bool connected) const {
  if (outage_ && !connected) return false;
  bool any = false;
  for (const auto& [_, t] : topics_) {
    auto after = overdue_after(t, t.live_since, t.live_last);
    if (!after) continue;
    if (now <= *after + lag_given(now)) return false;
    any = true;
  }
  return any;
}

bool HandedCandles::quiet(const std::string& topic) const {
  auto it = topics_.find(topic);
  return it != topics_.end() && it->second.quiet;
}

bool HandedCandles::from_history_only(const std::string& topic) {
  auto it = topics_.find(topic);
  if (it == topics_.end()) return false;
  Topic& t = it->second;
  if (t.quiet || !t.interval || !t.last || !t.live_last || *t.last - *t.live_last < 2 * *t.interval) return false;
  t.quiet = true;
  return true;
}

void HandedCandles::stream_back() {
  for (auto& [_, t] : topics_) t.quiet = false;
}

std::optional<std::int64_t> HandedCandles::owed(const std::string& topic) const {
  auto it = topics_.find(topic);
  if (it == topics_.end() || !it->second.last || !it->second.interval) return std::nullopt;
  return *it->second.last + *it->second.interval;
}

std::vector<std::pair<std::string, std::int64_t>> HandedCandles::owed_before(const std::string& topic,
                                                                             std::int64_t close) const {
  std::vector<std::pair<std::string, std::int64_t>> out;
  const auto own = interval(topic);
  for (const auto& [name, t] : topics_) {
    if (name == topic || !t.interval || !t.last) continue;
    const std::int64_t length = *t.interval;
    // The latest close that goes first: before `close`, or at it for a shorter interval.
    const std::int64_t bound = own && length < *own ? close : close - 1;
    if (*t.last + 2 * length > bound) continue;  // its next candle closes after
    out.emplace_back(name, *t.last + (bound - length - *t.last) / length * length);
  }
  return out;
}

std::optional<HandedCandles::Missing> HandedCandles::first_missing(std::int64_t now) const {
  std::optional<Missing> first;
  for (const auto& [name, t] : topics_) {
    auto due = due_after(t, t.live_since, t.live_last);
    if (!due || *due > now || (first && first->due <= *due)) continue;
    // The candle due then (none known for a feed that replays the past: the next one).
    std::int64_t start = *due - lateness() - *t.interval;
    if (!t.live_last || start <= *t.live_last) start = t.live_last.value_or(start) + *t.interval;
    auto filled = t.filled.find(start);
    first = Missing{name, start, *due, filled == t.filled.end() ? std::nullopt : std::optional(filled->second)};
  }
  return first;
}

std::optional<std::int64_t> HandedCandles::next_due(const std::string& topic) const {
  auto it = topics_.find(topic);
  if (it == topics_.end()) return std::nullopt;
  return due_after(it->second, it->second.since, it->second.last);
}

std::optional<std::int64_t> HandedCandles::next_deadline(bool live_too, bool connected) const {
  std::optional<std::int64_t> next;
  auto take = [&](std::int64_t at) { next = next ? std::min(*next, at) : at; };
  // Every topic's live candles are overdue once the last of them is; a new connection's first
  // ones once the first of them is (an established connection silent since a candle now overdue
  // was due is judged when that candle is overdue, a deadline of its own).
  std::optional<std::int64_t> all_quiet;
  const bool first = outage_ && connected;
  for (const auto& [_, t] : topics_) {
    if (auto after = look_after(t)) take(*after + 1);
    if (auto at = seek_after(t)) take(*at);
    if (live_too && (!outage_ || connected))
      if (auto after = overdue_after(t, t.live_since, t.live_last)) {
        // (A feed seen to lag is given as long, while that counts.)
        const std::int64_t at = *after + (*after < lag_until_ ? lag_seen_ : 0);
        all_quiet = !all_quiet ? at : first ? std::min(*all_quiet, at) : std::max(*all_quiet, at);
      }
    for (const auto& [start, e] : t.held) take(look_at(t, start, e));
  }
  if (all_quiet) take(*all_quiet + 1);
  return next;
}

std::optional<std::int64_t> HandedCandles::last(const std::string& topic) const {
  auto it = topics_.find(topic);
  return it == topics_.end() ? std::nullopt : it->second.last;
}

std::optional<std::int64_t> HandedCandles::last_live(const std::string& topic) const {
  auto it = topics_.find(topic);
  return it == topics_.end() ? std::nullopt : it->second.live_last;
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
