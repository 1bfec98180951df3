// What the live loop has handed over of each candle topic, so that every closed candle reaches
// the strategy once and in time order, and the candles the stream missed or holds back can be
// found.
//
// Per topic (the topic text the stream names) it keeps the start of the last candle handed over
// (first the last history row) and the rows of the recent ones. A closed candle whose start is not
// after that start is not handed over: a repeat of what was handed over, or a candle that came late
// or differs from it. Every other one is checked for a gap: one that starts more than an interval
// after the last one handed over says which candles are missing, and the loop fetches them from
// history first. A candle flagged closed is judged on the service's clock (as far as its offset is
// known; taken as on time until then, unless the latest candles showed it behind): one that comes
// at most `kClockTolerance` before its close by that clock is closed, and held until its close by
// the run's clock, when it is handed over as it came; one that comes earlier (even after its close
// by the run's clock, when the service's runs that far behind) was flagged closed before its time
// and is held for its closed version, from the stream up to the tolerance past its close by the
// service's clock, or from history looked for then (without it, it is handed over as it came);
// one that comes after its close later than the known offset of that clock says (beyond the
// tolerance) is held too and looked for in history at once;
// one that comes more than `kClockReach` before its close and starts after the clock is
// never right. A candle from history whose close lies ahead (the service's clock runs ahead) is
// held until its close too. It tells when the next live candle of a topic is overdue: more than
// `overdue_margin` after it should have come (its close, and as much later as the service's clock
// is known to run behind); which candles are looked for in
// history shortly after their close instead (while the stream is down, and those the service sent
// before the stream was (re)connected); which candles other topics owe that close before a given
// one (the stream sends candles in close order, so those it has not brought were left out); and
// which topic's candles have come only from history for two of its intervals while other topics'
// came live. A topic whose rows come without "confirm" (neither open nor closed) has each candle
// sought in history shortly after its close; its rows tell that the stream is alive.
//
//   HandedCandles handed(candle_topics);
//   handed.loaded(topic, history_row);
//   handed.awaiting(made_at);             // a (new) connection made then is taken up
//   auto v = handed.closed(topic, row, now_ms());   // Take, Fill, Repeat, Stale, Ahead, Early, ...
//   handed.handed(topic, start, row, now_ms(), true);
//   for (auto& h : handed.held_due(now_ms())) ...   // look in history for what is held
//   for (const auto& t : handed.overdue(now_ms())) ...
//   for (const auto& t : handed.sought(now_ms())) ...
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

// How far a candle's start may lie ahead of the run's clock before it is in the future, how long
// past its close (by the service's clock) a held candle's closed version is waited for, and how
// far apart the arrivals of candles count as on time or as the same offset (the service's clock
// and this one's differ a little), in ms.
inline constexpr std::int64_t kClockTolerance = 2'000;
// How far ahead of this one the service's clock may run while no offset of it is known, as far as
// the candles it sent before a connection go (those closing this long after the connection are
// sought in history rather than awaited live), in ms.
inline constexpr std::int64_t kClockSkew = 30'000;
// How far off its close (before or after) a candle of the stream may come and still tell the
// offset of the service's clock; one that comes further before its close and starts after the
// run's clock is in the future. In ms.
inline constexpr std::int64_t kClockReach = 300'000;
// The longest wait between two looks in history for a candle sought there, in ms (the first
// look comes `kClockTolerance` after its close, the waits grow by half from that).
inline constexpr std::int64_t kLookCap = 30'000;
// How many candles of a topic handed over from history since its last live one are remembered
// with the moment they came (for how long live candles were missing).
inline constexpr std::size_t kFilledKept = 16;
// How late the next candle of a topic `interval` ms long may come before it is overdue: half an
// interval, and at least five seconds.
std::int64_t overdue_margin(std::int64_t interval);

// The run's clock in ms since the epoch: the wall clock, or the one the tests set (which then
// stands still until they set it again).
std::int64_t now_ms();
void set_clock(std::optional<std::int64_t> ms);
bool clock_is_set();
// How many times live runs have begun to await a connection's candles (its first connection and
// each new one, once what it missed came from history): a test that sets the clock moves it once
// the run has taken up the connection.
std::uint64_t connections_awaited();

// The history's rows as the stream's closed candles: every row with "confirm" "true" (history
// rows carry none), so that a strategy reads the same columns whichever way a candle came.
std::vector<Row> as_closed(const std::vector<Row>& rows);

// How far before (positive) or after (negative) their close by the run's clock the stream's
// closed candles arrive (each read as it came), counted only for those that stand for the
// service's clock (a row flagged closed before its close by that clock stands once history's
// closed version is the same, or its topic's next candle comes with no other version of it; see
// `CandleFeed`). Once the arrivals of the last `kOffsetCandles` closes (several topics' candles
// closing together count as one close: a stall of the feed delays them all alike) lie within
// `kClockTolerance` of one another, their mean is the known offset (about 0: on time); the first
// time it is more than `kClockTolerance` off, it is told, once a run. Arrivals no clock explains
// (more than `kClockReach` off: a candle flagged closed long before its time, or a replay of the
// past) do not count. The latest arrival stands for the clock (while none is known), unless it
// came more than `kClockTolerance` earlier than the one standing and the one before it does not
// agree: a candle flagged closed before its time. An arrival keyed by its candle (topic and start)
// is taken back when a version of that candle with other values comes (`retract`; a later arrival
// of it replaces it): the offset learnt with it is unlearnt.
class ClockOffset {
 public:
  static constexpr std::size_t kOffsetCandles = 3;
  // A closed candle that closes at `close` came at `now` (the candle of `topic` at `start`, when
  // given; `stood`: history's closed version has its values, so it stands for the clock whatever
  // came before it): the offset to name (ms), the first time the candles show one.
  std::optional<std::int64_t> arrived(std::int64_t close, std::int64_t now, const std::string& topic = {},
                                      std::optional<std::int64_t> start = std::nullopt, bool stood = false);
  // A closed candle that closes at `close` came at `now` but does not count (yet): flagged closed
  // before its close by the service's clock as known. It tells only how far that clock may run
  // ahead (`seen`).
  void noted(std::int64_t close, std::int64_t now);
  // The offset of the last arrival, counted or noted (the same guard as `latest`): how far ahead
  // the service's sending may reach.
  std::optional<std::int64_t> seen() const { return seen_; }
  // Whether a candle that closes at `close` and came at `now` agrees with the arrivals counted of
  // the last `kOffsetCandles` - 1 closes before it: counted, it would complete a row of them.
  bool completes(std::int64_t close, std::int64_t now) const;
  // The arrival of the candle of `topic` at `start` does not stand (a version of it with other
  // values came later): it counts no more, and an offset learnt with it is unlearnt.
  void retract(const std::string& topic, std::int64_t start);
  // Whether the arrival of that candle counts.
  bool counts(const std::string& topic, std::int64_t start) const;
  // How far before its close (negative: after) that candle came, while its arrival counts.
  std::optional<std::int64_t> offset_of(const std::string& topic, std::int64_t start) const;
  // The offset the last row of arrivals agreed on, once one did.
  std::optional<std::int64_t> known() const { return known_; }
  // The offset of the last arrival counted that stands for the clock, and when it came.
  std::optional<std::int64_t> latest() const { return latest_; }
  std::optional<std::int64_t> latest_at() const { return latest_at_; }
  // How long after its close the last arrival came, when that is `kClockReach` or more (a feed
  // that lags, or replays the past); none once an arrival comes within the reach.
  std::optional<std::int64_t> lag() const { return lag_; }

 private:
  struct Arrival {
    std::string topic;
    std::optional<std::int64_t> start;
    std::int64_t close = 0;
    std::int64_t offset = 0;
    std::int64_t at = 0;
  };
  // The offset the arrivals of the last `kOffsetCandles` closes agree on, if they do, and the
  // arrivals it comes from.
  std::optional<std::int64_t> agreed(const std::vector<Arrival>& row, std::vector<std::size_t>* from = nullptr) const;
  // Learns the offset the row agrees on, if it does (the row keeps the last closes only): the
  // offset to name, the first time.
  std::optional<std::int64_t> learn();
  // Takes the arrival at `i` out of the row.
  void drop(std::size_t i);

  std::vector<Arrival> row_;  // the arrivals counted of the last closes, in the order counted
  std::optional<std::int64_t> known_;
  // The known offset before the current one was learnt, and the arrivals the current one was
  // learnt from (by topic and start).
  std::optional<std::int64_t> prior_known_;
  std::vector<std::pair<std::string, std::int64_t>> known_from_;
  std::optional<std::int64_t> latest_;
  std::optional<std::int64_t> latest_at_;
  std::optional<std::pair<std::string, std::int64_t>> latest_of_;  // the candle the latest arrival was
  std::optional<std::int64_t> lag_;
  std::optional<std::int64_t> seen_;
  std::optional<std::int64_t> seen_before_;  // the arrival noted before the last one
  bool told_ = false;
  void see(std::int64_t offset);
};
// "the data service's candles arrive about 5 s before their close by this machine's clock: check
// the clock" ("after" for a negative offset).
std::string offset_text(std::int64_t offset);

class HandedCandles {
 public:
  enum class Verdict : std::uint8_t {
    Take,        // after the last one handed over: hand it over
    Fill,        // a gap before it: fill it first
    Repeat,      // not after the last one, the same as the one handed over at its start
    Stale,       // not after the last one, and differs from what was handed over (or came late)
    Ahead,       // flagged closed at its close by the service's clock, before it by the run's: hold it until then
    Early,       // flagged closed before its close by the service's clock: hold it for its closed version
    Future,      // it starts after the clock: drop it
    Unreadable,  // no readable "start"
  };
  struct Check {
    Verdict verdict = Verdict::Take;
    std::int64_t start = 0;  // the candle's
    std::int64_t last = 0;   // the last one handed over (Fill, Repeat, Stale)
    std::string reason;      // Unreadable: the reader's error
    // Repeat, Stale: the version of its start handed over came from the stream, as the last one
    // handed over, at this moment (none: from history, or not the last one).
    std::optional<std::int64_t> streamed_at;
    // Stale: the version of its start handed over came from history (a gap, an outage, a look for
    // a held or overdue candle; not the load), at this moment, and this one has other values.
    std::optional<std::int64_t> filled_at;
  };
  // A candle held back and let go, and its topic. `at_close`: it came before its close by as
  // much as the service's clock runs ahead (about), or from history before its close, and its
  // close has passed: it is handed over as it came. `live`: it came from the stream (not from
  // history). `lead`: how long before its close by the run's clock it came from the stream, and
  // `sent_before` by the service's clock as far as it is known (by an offset, or by a candle that
  // came after it; none: not known yet).
  struct Held {
    std::string topic;
    std::int64_t start = 0;
    RowMap row;
    bool at_close = false;
    bool live = true;
    std::optional<std::int64_t> lead;
    std::optional<std::int64_t> sent_before;
    // Looked for in history before its closed version is due (it came after its close by the
    // run's clock): without it there, it is held again (`rehold`), not handed over.
    bool first_look = false;
    // It came after its close, later than the service's clock as known says closed rows come (a
    // row flagged closed before its time and delayed, or a closed one come late): how long before
    // its close it was sent is not known.
    bool late = false;
  };

  explicit HandedCandles(const std::vector<std::string>& topics);

  // A history row of `topic` (rows in any order; the newest counts).
  void loaded(const std::string& topic, const Row& row);
  // The history load gave a candle that closes `ahead` ms after the run's clock: the service's
  // clock runs at least that far ahead (within `kClockReach`), so the candles it sent before the
  // first connection reach that far at least, until an arrival tells otherwise (see `awaiting`).
  void history_ahead(std::int64_t ahead);
  // What to do with a closed candle of `topic` (one of the run's candle topics or not) at `now`.
  // `settled`: a held candle let go to be handed over as it came (its look in history done, or
  // its close reached): once its close has passed it is judged only against what was handed over
  // (Take, Fill, Repeat, Stale), never held again as premature.
  Check closed(const std::string& topic, const RowMap& row, std::int64_t now, bool settled = false) const;
  // Whether an open candle of `topic` belongs after the last one handed over.
  bool open_counts(const std::string& topic, const RowMap& row) const;
  // The candle of `topic` starting at `start` was handed over at `now`, from the stream (`live`)
  // or from history: what was held at or before its start goes. True when it is the first live
  // one since the topic was found overdue.
  bool handed(const std::string& topic, std::int64_t start, Row row, std::int64_t now, bool live);

  // Holds an early candle (replacing what is held at its start): until its close (`at_close`,
  // an `Ahead` one) or for its closed version (an `Early` one, which came at `arrived`: once the
  // service's clock is known to run ahead by about as much as it came before its close, it too
  // is held only until its close). An `Early` one does not replace a closed version held until
  // its close.
  void hold(const std::string& topic, std::int64_t start, RowMap row, bool at_close = false,
            std::optional<std::int64_t> arrived = std::nullopt);
  // Holds a candle from history (its closed version) whose close lies ahead, until its close.
  void hold_filled(const std::string& topic, std::int64_t start, RowMap row);
  // The held candles of `topic` that start before `start` (taken out, oldest first): they go
  // before it.
  std::vector<Held> held_before(const std::string& topic, std::int64_t start);
  // The held candles due at `now` (taken out), in close order (ties: the shorter interval first):
  // those held until their close once it has passed (`at_close`); and those held for their
  // closed version once their close by the service's clock and the tolerance have passed (it is
  // looked for in history then, for the last time), or, one that came after its close by the
  // run's clock while no offset is known, at once (`first_look`: history has its closed version
  // when the service's clock runs on time, a stall's late candles having shown it behind); with an
  // offset known, one that came after its close later than that clock says, at once too (a row
  // flagged closed early and delayed, or a closed one come late).
  std::vector<Held> held_due(std::int64_t now);
  // Holds again a candle let go for its first look in history at `now`, which did not have it (or
  // failed): its next look comes no sooner than `kClockTolerance` later.
  void rehold(Held held, std::int64_t now);
  // Whether the candle of `topic` held at `start` has the values of `row` (none held: none), and
  // whether it is a closed version held until its close.
  std::optional<bool> held_same(const std::string& topic, std::int64_t start, const RowMap& row) const;
  bool holds_closed(const std::string& topic, std::int64_t start) const;
  // Whether the candle of `topic` handed over at `start` has the values of `row` ("confirm"
  // aside; none handed over, or no longer remembered: false).
  bool same_as_handed(const std::string& topic, std::int64_t start, const RowMap& row) const;
  // Whether `row` holds the values of the candle of `topic` handed over (or held) at `start` as
  // they stood before: the same open, less volume, its high and low within those of that version
  // (a stale version still forming, not a revision).
  bool earlier_than_handed(const std::string& topic, std::int64_t start, const RowMap& row) const;
  bool earlier_than_held(const std::string& topic, std::int64_t start, const RowMap& row) const;
  // A live candle of `topic` came at `now` though not handed over as it came (one held back,
  // handed over from history): true when it is the first since the topic was found overdue.
  bool came_live(const std::string& topic, std::int64_t now);

  // The offset of the service's clock the stream's candles show (ms; positive: they come before
  // their close): `known` once a row of them agrees, `latest` the last one standing for the clock
  // (which came at `latest_at`). The service's clock as known (within the tolerance: on time)
  // sets which candles flagged closed are premature; a known offset ahead widens the reach of a
  // connection (see `awaiting`); one behind (or, none known yet, the latest arrival's lateness)
  // moves the moment a live candle is due. `lag`: how long after its close the last arrival came,
  // beyond the reach of a clock (the service sent before a connection only the candles that
  // closed that long before it).
  // `seen`: the last arrival's offset, counted or not (none: `latest`), for how far ahead the
  // service's sending reaches at a connection.
  void clock_offset(std::optional<std::int64_t> known, std::optional<std::int64_t> latest,
                    std::optional<std::int64_t> latest_at = std::nullopt,
                    std::optional<std::int64_t> lag = std::nullopt, std::optional<std::int64_t> seen = std::nullopt);
  // Whether the stream is down (lost, and no row since) at `now`: the next candle of every topic
  // is then sought in history (see `sought`), none is overdue. Once a new connection brings a row,
  // the next live candle of every topic is awaited from then on (the time it was down, or its
  // connection brought nothing, does not make its candles overdue).
  void outage(bool down, std::int64_t now);
  // A row of `topic` that carries no "confirm" (neither open nor closed: the service flags no
  // close) came at `now`, for the candle starting at `start` (if readable): from now on each
  // candle of the topic is sought in history (see `sought`), none is overdue, and the topic's
  // rows count as its live candles for telling a silent stream (`all_overdue`). True the first
  // time of the run (the time to say so).
  bool unflagged(const std::string& topic, std::optional<std::int64_t> start, std::int64_t now);
  bool in_outage() const { return outage_; }

  // The stream's connection made at `made` (its handshake done, before its subscription went) is
  // taken up: the next live candle of each topic is awaited from then, the first the connection
  // owes: the first that closes after `made` by the service's clock as known, whatever history
  // gave since (the loop may take the connection up before history's answer or after it). Those
  // that closed by the service's clock before then (at most `kClockReach` before: the service sent
  // them before; with no offset known, as far after or before then as the latest arrival came
  // before or after its close, or before any, those closing within `kClockSkew` of it) are sought
  // in history instead, unless the stream brings them.
  void awaiting(std::int64_t made);
  // The topics whose next live candle is overdue at `now` and not looked for since (at most once
  // per margin).
  std::vector<std::string> overdue(std::int64_t now) const;
  // The overdue candle of `topic` was looked for at `now`; true the first time since its last
  // live candle (the time to say so). One overdue by no more than the feed is seen to lag
  // (`lagging`) is looked for quietly: it does not count as quiet, and false.
  bool looked_for(const std::string& topic, std::int64_t now);
  // A live candle of `topic` at `start` came `late` ms after its close, at `now`, after history
  // gave it: when history gave it for being overdue (whether the candles after it came first or
  // not), and it came later than its margin, the feed lags that much rather than stops. While such candles keep coming (one in the last `kLagKept` intervals of its topic),
  // a connection is judged mute only that much later, and the candles overdue by no more are
  // looked for quietly. True when it lags more than twice as much as the lag seen before (the time
  // to say so).
  bool lagging(const std::string& topic, std::int64_t start, std::int64_t late, std::int64_t now);
  static constexpr std::int64_t kLagKept = 10;
  // The topics whose next candle is sought in history at `now` (the stream down, the service
  // sent it before the connection, or its rows come without "confirm"): looked for
  // `kClockTolerance` after its close (and its lateness), then again after waits that grow by
  // half up to `kLookCap`, until it comes.
  std::vector<std::string> sought(std::int64_t now) const;
  // The sought candle of `topic` was looked for at `now`.
  void sought_for(const std::string& topic, std::int64_t now);
  // The start after the last candle of `topic` sought in history (none: every candle up to now,
  // the stream down or the topic's rows without "confirm").
  std::optional<std::int64_t> sought_before(const std::string& topic) const;
  // The start of the last candle of `topic` handed over, or held until its close when that is
  // later (its closed version came, from history or from the stream).
  std::optional<std::int64_t> given(const std::string& topic) const;
  // Whether the next candle of `topic` (after those `given`) is owed at `now` by a stream that
  // came back at `back`:
  // it was due (its close, its lateness and the tolerance), or the service sent it before the
  // stream came back (its close by the service's clock, as far as its offset is known, at or
  // before then), and not longer than `kClockReach` before (older ones are the past the stream
  // replays, or a hole in history).
  bool still_owed(const std::string& topic, std::int64_t back, std::int64_t now) const;
  // A row (of any kind) came on the stream's connection at `now`, and how many did so far.
  void row_came(std::int64_t now);
  std::uint64_t rows() const { return rows_; }
  // Whether the connection taken up is mute at `now`, to be dropped for another: a new one
  // (`connected`, the stream still down) that has brought no row by the time the first of its
  // topics' live candles is overdue; an established one on which every topic's live candles are
  // overdue, or that has brought no row at all since the candle of a topic now overdue was due
  // (one that answers pings but sends nothing, whatever its longer topics).
  bool mute(std::int64_t now, bool connected) const;
  // Whether the live candles of every topic with a known interval are overdue at `now`, history
  // aside (none, or the stream down: false). `connected`: a new connection is up though the stream
  // counts as down until it brings a row; its live candles are watched as well, from when it was
  // taken up (`awaiting`).
  bool all_overdue(std::int64_t now, bool connected = false) const;
  // Whether the live candles of `topic` are overdue since its last one.
  bool quiet(const std::string& topic) const;
  // Whether the candles of `topic` handed over since its last live one (or since the stream
  // was (re)connected) came from history for two of its intervals: true the first time, when it
  // counts as quiet from then on (until a live one comes; `handed`, `came_live`). A topic found
  // overdue counts as quiet already.
  bool from_history_only(const std::string& topic);
  // The stream brings rows again after a reconnection: no topic counts as overdue since its last
  // live candle any more (one whose candles stay away is found overdue anew).
  void stream_back();
  // The start of the candle of `topic` the stream owes: the one after the last handed over.
  std::optional<std::int64_t> owed(const std::string& topic) const;
  // The other topics that owe candles closing before a candle of `topic` that closes at `close`
  // (at that close: those of a shorter interval), each with the start of the last such candle.
  std::vector<std::pair<std::string, std::int64_t>> owed_before(const std::string& topic, std::int64_t close) const;
  // The first live candle the stream has not brought that was due by `now` (of the topics' next
  // ones, the one due first): its topic and start, when it was due, and when history gave it
  // (none: not yet).
  struct Missing {
    std::string topic;
    std::int64_t start = 0;
    std::int64_t due = 0;
    std::optional<std::int64_t> handed;
  };
  std::optional<Missing> first_missing(std::int64_t now) const;
  // When the next candle of `topic` is due (counted as for `overdue`), if its interval is known.
  std::optional<std::int64_t> next_due(const std::string& topic) const;
  // When the next of these checks is due (a held candle's release, an overdue or sought candle,
  // and with `live_too` the moment the connection taken up is mute by its live candles: for a new
  // one, `connected`, the first of them overdue, else every one; see `mute`), if any.
  std::optional<std::int64_t> next_deadline(bool live_too, bool connected = false) const;

  // The start of the last candle of `topic` handed over, and the topic's interval in ms.
  std::optional<std::int64_t> last(const std::string& topic) const;
  // The start of the last candle of `topic` handed over when its live candles last came (or the
  // stream was (re)connected).
  std::optional<std::int64_t> last_live(const std::string& topic) const;
  std::optional<std::int64_t> interval(const std::string& topic) const;
  // The topics with a candle handed over (history included) and a known interval.
  std::vector<std::string> continued() const;

 private:
  struct Early {
    RowMap row;
    bool at_close = false;  // held until its close, then handed over as it came
    std::optional<std::int64_t> arrived;  // when it came, if from the stream
    bool from_history = false;  // the closed version from history
    bool looked = false;        // looked for in history once already
    std::optional<std::int64_t> not_before;  // its next look, no sooner (after a look that did not have it)
  };
  struct Topic {
    std::optional<std::int64_t> interval;
    std::optional<std::int64_t> last;
    std::map<std::int64_t, Row> recent;  // the latest ones handed over, by start
    std::map<std::int64_t, std::int64_t> handed_at;  // the last few: start -> when (history load: never)
    std::map<std::int64_t, Early> held;    // early ones, by start
    std::int64_t since = 0;       // since when its next candle is awaited (a candle handed over, a connection)
    std::int64_t live_since = 0;  // the same for its next live candle (history aside)
    std::optional<std::int64_t> live_last;  // the last one handed over then
    std::optional<std::pair<std::int64_t, std::int64_t>> streamed;  // the last one from the stream: start, when
    std::map<std::int64_t, std::int64_t> filled;  // those from history since (the first few): start -> when
    std::map<std::int64_t, std::int64_t> from_history;  // the last few handed over from history: start -> when
    std::optional<std::int64_t> retry_at;  // the next look for an overdue candle
    std::optional<std::int64_t> looked_upto;  // the start of the last candle looked for as overdue
    std::set<std::int64_t> overdue_given;      // the latest ones history gave for being overdue
    bool quiet = false;                    // overdue since its last live candle
    // The stream's last connection (the candles the service sent before it are sought in history).
    std::int64_t connected = std::numeric_limits<std::int64_t>::min() / 2;
    std::optional<std::int64_t> seek_at;    // the next look for a sought candle
    std::int64_t seek_wait = kClockTolerance;  // the wait after it
    bool unflagged = false;  // its rows come without "confirm"
  };
  Topic& entry(const std::string& topic);
  void remember(Topic& t, std::int64_t start, Row row, std::int64_t at);
  // How much later than its close a live candle comes: the service's clock known to run behind
  // (or, none known yet, the latest arrival's lateness).
  std::int64_t lateness() const;
  // How far the service's clock runs ahead of this one (negative: behind) as far as it is known:
  // the known offset, or none known, the latest arrival's lateness (an arrival ahead, none
  // known, may be a candle flagged closed before its time); within the tolerance, on time.
  std::int64_t service_ahead() const;
  // How long before its close (by the run's clock; negative: after it) a candle may come and be
  // taken as closed: one that comes earlier was flagged closed before its time.
  std::int64_t ahead_window() const;
  // When the next candle of `t` is due, awaited from `since` after the one that starts at `last`,
  // if its interval is known (those the service sent before the connection aside).
  std::optional<std::int64_t> due_after(const Topic& t, std::int64_t since, std::optional<std::int64_t> last) const;
  // After when that candle is overdue.
  std::optional<std::int64_t> overdue_after(const Topic& t, std::int64_t since,
                                            std::optional<std::int64_t> last) const;
  // Whether the held candle came before its close by about as much as the service's clock is
  // known to run ahead (by its offset, or none known, by a candle that came after it).
  bool came_ahead(const Topic& t, std::int64_t start, const Early& e) const;
  // How long before its close by the run's clock the held candle came from the stream.
  static std::optional<std::int64_t> lead_of(const Topic& t, std::int64_t start, const Early& e);
  // How long before its close by the service's clock the held candle was sent, as far as that
  // clock is known (by its offset, by a candle that came after it, or by the latest one's
  // lateness).
  std::optional<std::int64_t> sent_before(const Topic& t, std::int64_t start, const Early& e) const;
  // When the candle of `t` held at `start` is no longer held, and whether that is its first look
  // in history, before its closed version is due.
  std::int64_t look_at(const Topic& t, std::int64_t start, const Early& e) const;
  // The same, but for the wait after a look that did not have it.
  std::int64_t look_due(const Topic& t, std::int64_t start, const Early& e) const;
  bool first_look(const Topic& t, std::int64_t start, const Early& e) const;
  // Whether the held candle came from the stream after its close, later than the known offset of
  // the service's clock says (beyond the tolerance).
  bool came_late(const Topic& t, std::int64_t start, const Early& e) const;
  // The candle of `topic` held at `start` as it is let go (its row moved out).
  Held released(const std::string& topic, const Topic& t, std::int64_t start, Early& e) const;
  // The start of the last candle of `t` handed over when its last connection was made (none
  // handed over: none).
  std::optional<std::int64_t> last_sent(const Topic& t) const;
  // The closes of the candles the service sent before the last connection of `t`: after the
  // first, up to the second.
  std::int64_t owed_after(const Topic& t) const;
  std::int64_t owed_until(const Topic& t) const;
  // Whether the next candle of `t` is sought in history (rather than awaited live).
  bool seeking(const Topic& t) const;
  // When the sought candle of `t` is looked for in history next (it is due then).
  std::optional<std::int64_t> seek_after(const Topic& t) const;
  // After when the overdue candle of `t` is looked for in history.
  std::optional<std::int64_t> look_after(const Topic& t) const;

  std::map<std::string, Topic> topics_;
  std::optional<std::int64_t> offset_;  // known
  std::optional<std::int64_t> latest_;  // the last arrival's
  std::optional<std::int64_t> latest_at_;  // when it came
  std::optional<std::int64_t> lag_;  // the last arrival's lateness beyond the reach of a clock
  std::optional<std::int64_t> seen_;  // the last arrival's, counted or not
  std::int64_t history_ahead_ = 0;    // how far ahead the history load showed the service's clock
  bool outage_ = false;
  bool told_unflagged_ = false;
  std::optional<std::int64_t> last_row_;  // when the stream's last row came
  std::uint64_t rows_ = 0;
  // How late the last live candle came that came after it was overdue, until when that counts,
  // and the lag said last.
  std::int64_t lag_seen_ = 0;
  std::int64_t lag_until_ = 0;
  std::int64_t lag_said_ = 0;
  // The lag a connection is given at `now` before it is judged mute.
  std::int64_t lag_given(std::int64_t now) const { return now <= lag_until_ ? lag_seen_ : 0; }
};

}  // namespace maranthex::runtime::live_candles
