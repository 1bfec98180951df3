// The position listener of every venue, written once: a venue describes its position stream
// (push record, how to read a frame, which rows its market keeps, how a row converts) and gets
// the raw and the unified listener and the `UnifiedPositionListener` object.
//
// What a venue writes, a value per market (`V`), e.g. Bybit's in bybit/ws/positions.hpp:
//
//   struct MyPositions {
//     using Push = ...;                                   // the venue's push record (copyable)
//     using Row = ...;                                    // one position row of it
//     ent::Exchange exchange() const;                     // the kind the listener serves
//     const Texts& texts() const;                         // log targets and texts
//     std::vector<SubscriptionMessage> subscriptions() const;  // empty: the stream needs none
//     std::optional<Push> read(const Frame&) const;       // nothing: not a position push
//     std::vector<Row>& rows(Push&) const;
//     bool keep(const Row&) const;                        // the market's rows
//     std::string slot(const Row&) const;                 // the symbol and side a row states
//     std::string debug(const Push&) const;
//     // for RowUnifier (conversion row by row with the instrument map):
//     std::string symbol(const Row&) const;
//     Expected<UnifiedPosition> convert(const Row&, const SymbolInfoMap&) const;
//     // optional: a push that lists every position of the market (a snapshot push)
//     bool full_state(const Push&) const;
//     // optional: false for a position push without a position list (dropped; the unified
//     // listener logs "[id]: Failed to get positions")
//     bool lists_rows(const Push&) const;
//     // optional: when the venue says a row's state was made (its update time, its update
//     // number): what keeps a state older than one handed from following it
//     std::optional<Stamp> stamp(const Row&) const;
//     // optional: true where a read's rows tell only the read's moment (`Stamp::moment`)
//     bool reads_tell_moment() const;
//   };
//
// and builds its client as `Listener<MyPositions>{venue, connection, endpoint, unifier}` over a
// `connection::Connection` opened with its message builder, the unifier a RowUnifier over the
// venue (`open_listener::row_unifier`). A venue whose pushes do not carry whole positions
// (Binance's lack the leverage and the liquidation price) gives its own unifier instead of
// RowUnifier: any copyable callable `awaitable<std::optional<PositionBatch>>(Push)` (or
// `awaitable<std::optional<Converted>>`, which also names the positions of the rows it left out
// and their stamps), where nothing means "deliver nothing"; with
// `static constexpr bool kReadsOnPush = true` every push also asks for a read of the whole state
// (`snapshot`), made beside the pushes and spaced as reads are (the pushes of one spacing share
// one read): the push's rows are handed as they convert, the read completes them.
//
// The loops themselves (the raw listener's forwarding, the converter, the row unifier) are
// compiled once, in position_listener.cpp: they see a venue value through `PushStream` (made by
// `VenueOf<V>`, the push carried as `AnyPush`), a unifier through `Unifier` and a raw channel
// through `PushSender`. What stays here as templates are those thin adapters.
//
// Per listen call: the listener's tap on the connection is added before the subscription is
// sent (pushes that arrive while it is confirmed are delivered), the subscription is held per
// connection (the last listener to go unsubscribes). The tap reads each frame as the
// connection's reader reads it and puts the market's pushes on the raw channel, folded there by
// position (`slot`) once it is at its bound: no frame of the stream waits anywhere unread, so no
// bound drops what a venue said of a position. One task on a strand of its own waits until
// every receiver of the channel is gone (then it gives the subscription up) or the connection
// has ended for good (then the channel ends too). The unified listener adds a converter task
// over the raw channel.
//
// What a unified listener delivers tells the truth about the account's positions: it starts
// with the whole state read once the subscription is confirmed; a batch that holds the whole
// state (that first read, the REST read after every reconnection, a whole-account answer, a
// snapshot push) is completed with every position the listener delivered open and that is no
// longer there, as closed (quantity 0; side Closed, a hedge leg as its leg), but for the
// positions of rows the read could not convert, which keep their last state; a read that fails
// is made again on the stream's back-off until it succeeds; and no channel drops the last state
// of a symbol and side to stay within its bound. Nor does it hand a state older than one it
// handed before: a row the venue stamps older (`Stamp`: its update time or number) than a state
// handed of its position, or, for a position the last read did not name, older than that read's
// latest row, is left out wherever it comes from. Pushes are delivered as they come, also while a
// read is under way or due: reads run beside them (the pushes waiting when a read is sent go
// before its state), and a read's row older than what they handed meanwhile is left out; a push
// without a stamp that a stream that took over receives before its first read is held back until
// that read, and the whole state read again; a later push of a position a read closed (delivered
// open before it), which no stamp places after that read, is held back and the state read again:
// a read that names the position settles it, and so does one that finds it closed still where the
// push said closed too. A read is weighed by one rule, `Limits::rest_lag_bound` (2 s) bounding
// how far the venue's REST lags its stream: a row's stamp tells how the venue stood for that
// position only; a read's silence about a position (no row of it) and a row without a stamp say
// nothing until the read was sent the bound after the stream's last push of that position (the
// position keeps its state, a pushed row held back waits, and the account is read again then),
// and stand from then on (one WARNING names the position where a read had been set aside); a
// read's row older than a state a push handed has the account read again, spaced as reads are,
// while the bound since that push runs, and past it on the back-off's waits (capped at twice the
// bound) until a read no longer is, then once more as long after that read as the stream's last
// return came after the push; where a venue's reads tell only their moment (KuCoin's), a push
// marks the REST as behind it while the stream stays up, so that past the bound too a read that
// shows the position otherwise, or lacks it, is left out and the account read on those waits
// until one shows that state or a newer push comes (one WARNING); and the account is read once
// more the bound after every
// reconnection and subscription. The marks of that rule go with a subscription made again.
//
// The streams of one reader's subscriptions may share a `Line`: the streams of a subscription
// made again, once admitted, stop those of the one before, which hand on what their receivers
// hold unread, the positions they delivered open and the stamps of the states handed; only then
// does a new stream read the whole state and deliver, after what it was handed, so that the
// reader's batches never step back from one subscription to the next and a position closed
// meanwhile comes as closed.
#pragma once

#include <algorithm>
#include <any>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/ws/messages.hpp"
#include "qz-core/src/client/ws/reconnect_policy.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/position_aggregator.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/sync/unbounded_queue.hpp"
#include "qz-exchanges/src/ws/connection.hpp"
#include "qz-exchanges/src/ws/instrument_map.hpp"

namespace qz_exchanges::ws::position_listener {

namespace ent = qz_core::domain::exchanges::entities;
namespace queue = qz_core::utils::sync::unbounded_queue;
using boost::asio::awaitable;
using qz_core::utils::Expected;

// What a listener reads: the frames of a shared connection, on the subscriptions it holds.
using connection::Connection;
using qz_core::client::ws::exchange_client::StreamCredentials;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::client::ws::transport::Frame;
using qz_core::domain::exchanges::common::WebsocketError;

// What it delivers: batches of unified positions, through the listener object.
using qz_core::domain::exchanges::position_aggregator::PositionBatch;
using qz_core::domain::exchanges::position_aggregator::PositionReceiver;
using qz_core::domain::exchanges::position_aggregator::PositionSender;
using qz_core::domain::exchanges::position_aggregator::UnifiedPositionListener;

// The log targets and the texts that differ between venues and markets.
struct Texts {
  std::string_view positions_target;  // "qz_exchanges::bybit::linear::ws::private::position_listener"
  std::string_view unified_target;    // "qz_exchanges::bybit::linear::ws::private::unified_position_listener"
  std::string_view stream_end;        // the converter's ERROR once the raw channel has ended
};

template <class V>
using PushReceiver = queue::Receiver<typename V::Push>;

// When the venue says a row's state was made: the row's update time in milliseconds, to the
// grain the venue tells it in (Gate.io's REST rows: whole seconds, `time_ms` the start of the
// second), and, where the venue numbers a position's updates, that number (Bybit's "seq", the
// last fill's; Gate.io's "update_id"). Two stamps of one position order its states; the latest
// row time of a read of the whole state is a moment the read was made after.
struct Stamp {
  std::optional<std::int64_t> time_ms{};
  std::int64_t grain_ms = 1;
  std::optional<std::int64_t> sequence{};
  // The time is the moment a read was answered, not when the row's state was made (KuCoin's
  // reads): it says nothing of the row against a push, but a row taken from that read stands
  // after every push the venue made before that moment.
  bool moment = false;
  bool operator==(const Stamp&) const = default;
};
// How a stamp stands to another: older, the same moment, newer, or not to be told (neither
// carries what the other does, or their times fall in one grain).
enum class Ordering : std::uint8_t { Older, Same, Newer, Unknown };
// By their sequences where both carry one and they differ, else by their times.
Ordering order_of(const Stamp& a, const Stamp& b);

// The unified positions of a push or a read, and what its conversion left out: the positions of
// a row left out keep their last state (a read of the whole state does not close them).
struct Converted {
  PositionBatch positions;
  // The symbols whose rows were left out (every side of each).
  std::vector<ent::CurrencyPair> kept{};
  // A row left out names no symbol: no position is closed by this state.
  bool keeps_all = false;
  // The venue symbols of rows left out because the instrument list lacks their contract: once a
  // refresh brings one, the whole state is read again (the position is delivered late, never
  // lost).
  std::vector<std::string> awaited{};
  // The venue's stamp of each of `positions` (none: not told; past its end: none told).
  std::vector<std::optional<Stamp>> stamps{};
};

// One row of a read of the whole state, before its conversion: the venue's symbol ("" when the
// row names none) and its conversion with an instrument map (an error: the row is left out).
struct StateRow {
  std::string symbol;
  std::function<Expected<ent::UnifiedPosition>(const ent::SymbolInfoMap&)> convert;
  std::optional<Stamp> stamp{};  // when the venue says the row's state was made
};
using StateRows = std::vector<StateRow>;

// The market's open positions read over REST, as rows: what a unified listener delivers once
// subscribed and after every reconnection (changes made while the stream was down are not
// pushed again), converted with the same instrument map as the pushes.
using Snapshot = std::function<awaitable<Expected<StateRows>>()>;

// What bounds a listener's streams (from the connection settings).
struct Limits {
  // Batches (or pushes) a receiver holds unread before newer ones are folded into the last.
  std::size_t receiver_cap = 256;
  // The shortest time between two REST reads of a stream.
  std::chrono::nanoseconds rest_read_interval = std::chrono::seconds(1);
  // The longest the venue's REST may lag its stream: a read says nothing by its silence about a
  // position (no row of it) until it was sent this long after that position's last push; a
  // stream back (a reconnection, a subscription) reads the account once more this long after.
  std::chrono::nanoseconds rest_lag_bound = std::chrono::seconds(2);
  // The waits before a failed read of the current positions is made again (the stream's
  // reconnection back-off).
  qz_core::client::ws::reconnect_policy::ReconnectPolicy retry{};
};

// Runs a listener task detached, on a strand of its own.
void spawn(awaitable<void> task, std::string_view log_target);
// How many listener tasks of the process are running (instrument-list refreshes included).
std::size_t running_tasks();

// A venue's push, whatever its record: what the loops carry between a venue's hooks.
using AnyPush = std::any;

// A market's position stream as the loops see it (`VenueOf<V>` over a venue value). Every push
// handed to it is one its `read` made.
class PushStream {
 public:
  virtual ~PushStream() = default;
  virtual ent::Exchange exchange() const = 0;
  virtual const Texts& texts() const = 0;
  virtual std::vector<SubscriptionMessage> subscriptions() const = 0;
  // The frame's push; nothing: not a position push.
  virtual std::optional<AnyPush> read(const Frame& frame) const = 0;
  // False for a position push without a position list.
  virtual bool lists_rows(const AnyPush& push) const = 0;
  // Leaves out the rows of other markets; the rows left.
  virtual std::size_t keep_rows(AnyPush& push) const = 0;
  // Leaves out the rows whose symbol (`symbol`) is not one of `symbols`; the rows left.
  virtual std::size_t keep_symbols(AnyPush& push, const std::vector<std::string>& symbols) const = 0;
  virtual std::size_t row_count(AnyPush& push) const = 0;
  // Whether the push lists every position of the market.
  virtual bool full_state(const AnyPush& push) const = 0;
  // Whether the rows of the market's reads tell only the read's moment (`Stamp::moment`), so that
  // nothing but the stream's own word tells a read behind it (KuCoin's).
  virtual bool reads_tell_moment() const { return false; }
  virtual std::string debug(const AnyPush& push) const = 0;
  // When the venue says a row's state was made (none: the venue does not say).
  virtual std::optional<Stamp> stamp(AnyPush& push, std::size_t row) const = 0;
  // Folds `newest` into `last` (newest state per symbol and side); the rows dropped.
  virtual std::size_t fold(AnyPush& last, AnyPush&& newest) const = 0;
  // The symbol of a row and its conversion (RowUnifier's; a venue without them gives "" and an
  // error).
  virtual std::string symbol(AnyPush& push, std::size_t row) const = 0;
  virtual Expected<ent::UnifiedPosition> convert(AnyPush& push, std::size_t row,
                                                 const ent::SymbolInfoMap& map) const = 0;
};

// How pushes become unified positions, as the converter sees it (`UnifierOf<V, U>` over a
// venue's unifier, or RowUnifier itself).
class Unifier {
 public:
  virtual ~Unifier() = default;
  // Every push asks for a read of the whole state (U::kReadsOnPush).
  virtual bool reads_on_push() const { return false; }
  // Whether `snapshot` reads the market's current positions.
  virtual bool has_snapshot() const { return false; }
  // A push's batch; nothing: deliver nothing.
  virtual awaitable<std::optional<Converted>> unify(AnyPush push) const = 0;
  // The market's current positions; nothing: the read failed (and is made again).
  virtual awaitable<std::optional<Converted>> snapshot() const;
  // Completes with true once the instrument list holds any of `symbols` (a batch's `awaited`);
  // false when cancelled. A unifier without a list never completes otherwise.
  virtual awaitable<bool> listed(std::vector<std::string> symbols) const;
};

// The venue symbols a unifier has converted and the unified symbol each gave: what tells which
// positions a row left out of a read stands for.
class ConvertedSymbols {
 public:
  void note(const std::string& venue_symbol, const ent::CurrencyPair& symbol);
  // Records in `out` that the row of `venue_symbol` was left out (nothing when no position of
  // that symbol was ever converted: none can be held).
  void left_out(const std::string& venue_symbol, Converted& out) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, ent::CurrencyPair, std::less<>> symbols_;
};

// The sending end of a raw channel, whatever its push record.
class PushSender {
 public:
  virtual ~PushSender() = default;
  // Sends; at `cap` pushes unread the push is folded into the last one. Nothing once the
  // receiver is gone, else the rows folded away (0: the push fit).
  virtual std::optional<std::size_t> send_capped(AnyPush push, std::size_t cap) = 0;
  // The pushes waiting.
  virtual std::size_t queued() const = 0;
  // True once the receiver is gone; false when cancelled first.
  virtual awaitable<bool> closed() const = 0;
  virtual void reset() = 0;
  // Another sending end of the same channel (the channel ends once every end is reset).
  virtual std::unique_ptr<PushSender> copy() const = 0;
};

namespace detail {

// Counts a task while its coroutine runs.
struct TaskCount {
  TaskCount();
  ~TaskCount();
  TaskCount(const TaskCount&) = delete;
  TaskCount& operator=(const TaskCount&) = delete;
};

// Which of the waits completed first (0, 1 or 2) and its result; the others are cancelled.
// Each wait is true when what it waits for has come, false when it was cancelled.
awaitable<std::pair<std::size_t, bool>> first_of(awaitable<bool> a, awaitable<bool> b);
awaitable<std::pair<std::size_t, bool>> first_of(awaitable<bool> a, awaitable<bool> b, awaitable<bool> c);
awaitable<std::pair<std::size_t, bool>> first_of(awaitable<bool> a, awaitable<bool> b, awaitable<bool> c,
                                                 awaitable<bool> d);

// Whether a venue marks the pushes that list every position of its market.
template <class V>
concept marks_full_state = requires(const V& v, const typename V::Push& p) {
  { v.full_state(p) } -> std::same_as<bool>;
};
template <class V>
bool is_full_state(const V& venue, const typename V::Push& push) {
  if constexpr (marks_full_state<V>) return venue.full_state(push);
  else return false;
}

// Folds the push `newest` into `last`, the last one of a channel that is at its bound: the rows
// of the same symbol and side are replaced (the newest go last), so every position's last state
// stays. A push that lists the whole state replaces the last one. Returns the rows dropped (at
// least 1).
template <class V>
std::size_t fold_push(const V& venue, typename V::Push& last, typename V::Push&& newest) {
  if (is_full_state(venue, newest)) {
    const std::size_t dropped = venue.rows(last).size();
    last = std::move(newest);
    return std::max<std::size_t>(dropped, 1);
  }
  auto& rows = venue.rows(last);
  std::size_t dropped = 0;
  for (auto& row : venue.rows(newest)) {
    const std::string slot = venue.slot(row);
    dropped += std::erase_if(rows, [&](const typename V::Row& old) { return venue.slot(old) == slot; });
    rows.push_back(std::move(row));
  }
  return std::max<std::size_t>(dropped, 1);
}

// Whether every push asks a unifier's venue for a read of the whole state (U::kReadsOnPush).
template <class U>
concept reads_on_push = requires { requires U::kReadsOnPush; };

// Whether a unifier can read the market's current positions (delivered after a reconnection;
// nothing: the read failed, and is made again).
template <class U>
concept reads_snapshot = requires(const U& u) {
  { u.has_snapshot() } -> std::same_as<bool>;
  u.snapshot();
};

// Whether a position is open (a quantity and a side).
bool is_open(const ent::UnifiedPosition& p);

// Folds `newest` into the last batch of a receiver that is `cap` batches behind. Positions are
// state: each newer row replaces the queued row of the same position (kind, symbol and side: a
// hedge leg by its leg, a one-way position by its symbol whether long, short or closed) and goes
// to the end (newest last); every other queued row stays. So a batch of changes and a batch
// that holds the whole state fold alike: a whole state restates the positions it names and
// leaves a queued row of any other (a hedge leg's close the read no longer names, or the last
// state of a position whose row the read left out). Returns the rows dropped.
std::size_t fold_positions(std::deque<PositionBatch>& queued, PositionBatch&& newest);

// The positions a unified listener has delivered open, by kind, symbol and side: what a batch
// holding the whole state is checked against.
class PositionBook {
 public:
  // Notes a batch of changes (a push's rows).
  void changes(const PositionBatch& batch);
  // Whether `row` is what was delivered of its position (open, of its side and quantity).
  bool holds(const ent::UnifiedPosition& row) const;
  // A batch that holds the whole state, headed by every position delivered open that it no
  // longer names, as closed (quantity 0; side Closed, a hedge leg HedgeLong or HedgeShort; the
  // symbol, kind, margin and leverage it had), but for the positions whose rows were left out
  // (`kept`, or all with `keeps_all`):
  // those keep their last state; notes it.
  PositionBatch full_state(Converted state);
  // The closed rows `full_state(state)` would head its batch with: the positions the whole state
  // closes.
  PositionBatch closes(const Converted& state) const;

 private:
  std::vector<ent::UnifiedPosition> open_;  // the last open row of each kind, symbol and side
};

// The venue's stamps of the states a unified listener has handed, by position (a hedge leg by its
// leg, a one-way position by its symbol), the moment its last read of the whole state was made
// after (the time of that read's latest row), and when the stream last said anything of each
// position (its last push taken): what tells a row older than a state handed, and what a read's
// silence is worth. Each position's newest stamp handed stays a floor (a row stamped before it is
// older), whatever the reads say later; a read's rows raise the floors of their positions, never
// lower them. A position the last read did not name (closed then, or never open), nor handed
// since, is judged by that read's moment too (a read shows the venue as it stood at its latest
// row's time or later); and a push of one that the read closed (handed open before it), stamped
// after its floor, cannot be placed after that read, the read's own moment in the venue's time
// not being known: its row is held back (the newest of the position) and the state read again,
// which settles it (`settle`).
class HandedStamps {
 public:
  using Clock = std::chrono::steady_clock;
  // How `row`, stamped `stamp`, stands to the state handed of its position (Unknown for a
  // position a read closed whose stamp is not older).
  Ordering judge(const ent::UnifiedPosition& row, const std::optional<Stamp>& stamp) const;
  // Whether the last read of the whole state that said anything of `row`'s position closed it
  // (and no state of it was handed since).
  bool closed_by_read(const ent::UnifiedPosition& row) const;
  // Whether the floor of `row`'s position is a read's moment (not a change the venue stamped).
  bool floor_is_moment(const ent::UnifiedPosition& row) const;
  // A pushed row handed.
  void note(const ent::UnifiedPosition& row, const std::optional<Stamp>& stamp);
  // The stream said something of `row`'s position at `at` (a push of it taken, handed or not).
  void pushed(const ent::UnifiedPosition& row, Clock::time_point at);
  // The stream restated the state handed of `row`'s position: it is back on it (no longer away),
  // the position's last push stays the one that made that state.
  void restated(const ent::UnifiedPosition& row);
  // When the stream last said something of `row`'s position (none: never, on this line).
  std::optional<Clock::time_point> pushed_at(const ent::UnifiedPosition& row) const;
  // Whether a read sent at `sent` says something by its silence (or by a row that tells no
  // stamp) about `row`'s position: sent `bound` after the stream last said anything of it.
  // Otherwise the moment from which it does.
  std::optional<Clock::time_point> silence_counts_from(const ent::UnifiedPosition& row, Clock::time_point sent,
                                                       Clock::duration bound) const;
  // Marks `row`'s position as one a read's silence left unsettled (it said nothing yet).
  void unsettled(const ent::UnifiedPosition& row);
  // Clears that mark; true where it was set (the position had been left unsettled).
  bool settled(const ent::UnifiedPosition& row);
  // A push of `row`'s position was taken on a stream whose reads tell only their moment: the stream
  // up since would push any change, so a read that shows the position otherwise, or lacks it, is
  // behind that push (`lags`), past the REST's lag bound as well, until one shows the state handed
  // (`caught_up`) or the stream says something newer. After the stream was away (`went_away`)
  // such a read may show a change it missed: the mark is gone until the next push.
  void lag_seen(const ent::UnifiedPosition& row);
  void went_away();
  bool lags(const ent::UnifiedPosition& row) const;
  void caught_up(const ent::UnifiedPosition& row);
  // True the first time since a state of `row`'s position was last handed or named: what keeps
  // a WARNING about it to one.
  bool tell(const ent::UnifiedPosition& row);
  // A read of the whole state handed (its rows' stamps in `state.stamps`, the symbols of the rows
  // it left out in `state.kept`), which closed `closed` (PositionBook::closes).
  void note_read(const Converted& state, const PositionBatch& closed);
  // A read of the whole state was made after `time_ms` (its latest row, one left out included).
  void read_after(std::optional<std::int64_t> time_ms);
  // A pushed row of a position a read closed, left out until a read settles it.
  void hold_back(const ent::UnifiedPosition& row, const std::optional<Stamp>& stamp);
  // What the rows held back come to once a read sent at `sent` was noted: one older than a state
  // handed or than the read (`judge`) is dropped; a row of a position the read named follows it
  // where it is newer than the read's state (else it is dropped); a closed row of one still
  // closed is dropped; an open one of a position still closed waits while the read's silence says
  // nothing (`read_at`: the moment it does; the rows kept waiting), and is dropped once a read
  // sent `bound` after its push still lacks the position (`given_up`: their rows). The rows that
  // follow are not noted yet.
  struct Settled {
    PositionBatch rows;
    std::vector<std::optional<Stamp>> stamps;
    std::optional<Clock::time_point> read_at{};
    PositionBatch given_up{};
  };
  Settled settle(Clock::time_point sent, Clock::duration bound);

 private:
  struct Handed {
    ent::Exchange exchange;
    ent::CurrencyPair symbol;
    int leg;  // 0: a one-way position (or closed), 1: a hedge long leg, 2: a hedge short leg
    std::optional<Stamp> stamp;  // the newest handed (none: none told)
    bool named = true;    // by the last read (its row delivered or left out), or handed since
    bool closed = false;  // by the last read, and not named by a read nor handed since
    std::optional<Clock::time_point> pushed_at{};  // the stream's last word of it
    bool unsettled = false;  // a read's silence about it said nothing yet
    bool told = false;       // a WARNING about it was given
    bool lags = false;       // a read within the bound showed it otherwise than the push (`lag_seen`)
    bool away = false;       // the stream was away since its last push of it
    std::optional<ent::UnifiedPosition> held{};  // a pushed row held back meanwhile
    std::optional<Stamp> held_stamp{};
  };
  Handed* find(const ent::UnifiedPosition& row);
  const Handed* find(const ent::UnifiedPosition& row) const;
  Handed& at(const ent::UnifiedPosition& row);  // found, or added without a stamp
  std::vector<Handed> handed_;
  std::optional<Stamp> read_after_;
};

// Tells when the receiver of a capped channel starts to fold: a run of folds starts at a send
// that does not fit and ends once the channel holds at most half of its bound again. The
// receiver is told once per run, when it starts (from then on older rows are replaced by newer
// ones), however fast or slowly it reads.
class ReadWatch {
 public:
  // After a send: `folded` the rows it dropped (0: it fit), `queued` the items waiting. True
  // when a run of folds starts.
  bool after_send(std::size_t folded, std::size_t queued, std::size_t cap);

 private:
  bool folding_ = false;
};

}  // namespace detail

// The unified streams of one reader's subscriptions of one market (one credential), in the order
// of the subscriptions: the streams of a subscription start waiting (they read nothing, deliver
// nothing); `admit` lets those of the subscription the reader takes up go, and stops those of
// every earlier one. A stream that stops hands the one after it what its receiver holds unread,
// the positions it delivered open and the stamps of the states it handed; the next one waits
// for every stream before it to have stopped, takes that, delivers the batches unread first and
// then reads the whole state (see the head of this file). A stream of a subscription never
// admitted (its call given up, or a later one admitted first) stops without delivering. Safe to
// use from any thread.
class Line : public std::enable_shared_from_this<Line> {
 public:
  // What a stream that delivered hands on when it stops.
  struct Handover {
    detail::PositionBook book;
    detail::HandedStamps stamps;
    std::deque<PositionBatch> unread;  // what its receiver had not taken, oldest first
    // The reads made on the back-off since one was still behind a push past the bound.
    std::size_t late_reads = 0;
  };
  // A stream's place on the line.
  class Seat {
   public:
    // Waits until the seat's subscription is admitted and every stream before it has stopped
    // (true), or the stream is to stop (false: a later subscription was admitted, or the line
    // closed); false too when cancelled.
    awaitable<bool> go();
    // What the streams before it handed on (once, after `go`): none for the first.
    std::optional<Handover> take();
    // Completes with true once the stream is to stop; false when cancelled.
    awaitable<bool> stopping();
    bool stopped() const;
    // The stream has stopped: what it hands on (none: it never delivered, or has nothing to
    // hand), for the stream after it.
    void leave(std::optional<Handover> handover);

   private:
    friend class Line;
    enum class State : std::uint8_t { Waiting, Admitted, Stopped };
    std::shared_ptr<Line> line_;
    std::uint64_t number_ = 0;
    State state_ = State::Waiting;   // under the line's lock
    bool admitted_ = false;          // under the line's lock: its turn came or comes
    bool left_ = false;              // under the line's lock
    queue::Sender<char> wake_;       // a change for the seat
    queue::Receiver<char> woken_;
    bool ready() const;              // under the line's lock: admitted, every stream before gone
  };

  // A seat for a stream of subscription `number` (numbers grow with the subscriptions).
  std::shared_ptr<Seat> join(std::uint64_t number);
  // Lets the streams of subscription `number` go and stops those of earlier subscriptions.
  void admit(std::uint64_t number);
  // Stops every stream of the line, and those that join later at once.
  void close();

 private:
  // The seats there are (under the lock), woken after it: a seat's wait is handed back to its
  // executor, never inside the lock.
  std::vector<std::shared_ptr<Seat>> live_seats() const;
  static void wake(const std::vector<std::shared_ptr<Seat>>& seats);
  mutable std::mutex mu_;
  bool closed_ = false;
  std::uint64_t admitted_ = 0;
  std::vector<std::weak_ptr<Seat>> seats_;  // joined and not left, in joining order
  std::optional<Handover> handed_;
};

namespace detail {

// Who takes a raw channel's pushes: the caller of `listen_positions`, or the converter of a
// unified listener (which is busy at times, with a REST read, but reads everything).
enum class RawReader : std::uint8_t { Caller, Converter };

// Converts each push of the raw channel with `unify` and delivers the batches until the
// channel's receiver is gone or the raw channel has ended (then the channel ends). At the start
// (the subscription is confirmed) and after every reconnection of the connection, the pushes
// already waiting are delivered, then the market's current positions (the unifier's REST read,
// a whole state); they are read again once the instrument list brings a contract of a batch's
// `awaited` (once per refresh that brings one; meanwhile pushes convert). REST reads are spaced by
// `limits.rest_read_interval`: the pushes that arrive meanwhile are answered by one read (one in
// flight, at most one waiting). A read that fails is made again after the waits of
// `limits.retry` (from the first again after a reconnection), pushes being delivered meanwhile.
// A row older than a state handed is left out (see the head of this file). The reads run beside
// the pushes, which are taken and delivered meanwhile; a unifier that reads on every push has
// each push ask for one. With a `seat`, the stream waits for its turn on
// the line, starts from what the streams before it handed on (their batches unread first; its
// own pushes without a stamp held back until its first read) and stops when told to, handing on
// in turn.
awaitable<void> convert_pushes(std::shared_ptr<const PushStream> venue, std::string name,
                               queue::Receiver<AnyPush> positions, queue::Receiver<std::uint64_t> reconnected,
                               PositionSender tx, std::shared_ptr<const Unifier> unify, Limits limits,
                               std::shared_ptr<Line::Seat> seat = nullptr);

// Starts one raw listener on `conn` for `reader` (its tap, then the subscription), sending the
// market's pushes on `tx`: nothing, or WebsocketClient when the subscription fails (nothing
// started then). A channel `limits.receiver_cap` pushes behind folds newer rows into the last
// push; a caller is told by a WARN when its pushes start to fold.
awaitable<std::optional<WebsocketError>> start_raw(std::shared_ptr<Connection> conn,
                                                   std::shared_ptr<const PushStream> venue,
                                                   std::unique_ptr<PushSender> tx, Limits limits, RawReader reader);

}  // namespace detail

// What a venue value over its market's constant `M` (with `exchange` and `texts`) usually is:
// those two, and the rows of a push that lists them as `data`.
template <class M, class P, class R>
class MarketPositions {
 public:
  using Push = P;
  using Row = R;

  explicit MarketPositions(const M& market) : market_(&market) {}

  ent::Exchange exchange() const { return market_->exchange; }
  const Texts& texts() const { return market_->texts; }
  std::vector<Row>& rows(Push& push) const { return push.data; }

 protected:
  const M* market_;
};

// A venue value `V` as the loops see it.
template <class V>
class VenueOf final : public PushStream {
 public:
  using Push = typename V::Push;
  using Row = typename V::Row;

  explicit VenueOf(V venue) : venue_(std::move(venue)) {}
  const V& value() const { return venue_; }

  ent::Exchange exchange() const override { return venue_.exchange(); }
  const Texts& texts() const override { return venue_.texts(); }
  std::vector<SubscriptionMessage> subscriptions() const override { return venue_.subscriptions(); }
  std::optional<AnyPush> read(const Frame& frame) const override {
    auto push = venue_.read(frame);
    if (!push) return std::nullopt;
    return AnyPush(std::move(*push));
  }
  bool lists_rows(const AnyPush& push) const override {
    if constexpr (requires { { venue_.lists_rows(of(push)) } -> std::same_as<bool>; })
      return venue_.lists_rows(of(push));
    else return true;
  }
  std::size_t keep_rows(AnyPush& push) const override {
    auto& rows = venue_.rows(of(push));
    std::erase_if(rows, [this](const Row& row) { return !venue_.keep(row); });
    return rows.size();
  }
  std::size_t row_count(AnyPush& push) const override { return venue_.rows(of(push)).size(); }
  std::size_t keep_symbols(AnyPush& push, const std::vector<std::string>& symbols) const override {
    auto& rows = venue_.rows(of(push));
    if constexpr (requires(const Row& r) { venue_.symbol(r); })
      std::erase_if(rows, [&](const Row& row) {
        return std::find(symbols.begin(), symbols.end(), venue_.symbol(row)) == symbols.end();
      });
    else rows.clear();  // (a venue that names no row's symbol converts none)
    return rows.size();
  }
  bool full_state(const AnyPush& push) const override { return detail::is_full_state(venue_, of(push)); }
  bool reads_tell_moment() const override {
    if constexpr (requires { { venue_.reads_tell_moment() } -> std::same_as<bool>; }) return venue_.reads_tell_moment();
    else return false;
  }
  std::string debug(const AnyPush& push) const override { return venue_.debug(of(push)); }
  std::optional<Stamp> stamp(AnyPush& push, std::size_t row) const override {
    if constexpr (requires(const Row& r) { { venue_.stamp(r) } -> std::same_as<std::optional<Stamp>>; })
      return venue_.stamp(venue_.rows(of(push))[row]);
    else return std::nullopt;
  }
  std::size_t fold(AnyPush& last, AnyPush&& newest) const override {
    return detail::fold_push(venue_, of(last), std::move(of(newest)));
  }
  std::string symbol(AnyPush& push, std::size_t row) const override {
    if constexpr (requires(const Row& r) { venue_.symbol(r); }) return venue_.symbol(venue_.rows(of(push))[row]);
    else return {};
  }
  Expected<ent::UnifiedPosition> convert(AnyPush& push, std::size_t row,
                                         const ent::SymbolInfoMap& map) const override {
    if constexpr (requires(const Row& r) { venue_.convert(r, map); })
      return venue_.convert(venue_.rows(of(push))[row], map);
    else return std::unexpected(qz_core::utils::Error("The venue converts no position row"));
  }

 private:
  static Push& of(AnyPush& push) { return *std::any_cast<Push>(&push); }
  static const Push& of(const AnyPush& push) { return *std::any_cast<Push>(&push); }

  V venue_;
};

namespace detail {
// A unifier's answer as a Converted (a plain batch leaves nothing out).
awaitable<std::optional<Converted>> as_converted(awaitable<std::optional<PositionBatch>> answer);
// Whether a venue's own unifier waits for its instrument list to bring a contract.
template <class U>
concept waits_for_listing = requires(const U& u, std::vector<std::string> s) {
  { u.listed(std::move(s)) } -> std::same_as<awaitable<bool>>;
};
inline awaitable<std::optional<Converted>> as_converted(awaitable<std::optional<Converted>> answer) { return answer; }
}  // namespace detail

// A venue's own unifier `U` (see above) as the converter sees it.
template <class V, class U>
class UnifierOf final : public Unifier {
 public:
  explicit UnifierOf(U unify) : unify_(std::move(unify)) {}

  bool reads_on_push() const override { return detail::reads_on_push<U>; }
  bool has_snapshot() const override {
    if constexpr (detail::reads_snapshot<U>) return unify_.has_snapshot();
    else return false;
  }
  awaitable<std::optional<Converted>> unify(AnyPush push) const override {
    return detail::as_converted(unify_(std::any_cast<typename V::Push>(std::move(push))));
  }
  awaitable<std::optional<Converted>> snapshot() const override {
    if constexpr (detail::reads_snapshot<U>) return detail::as_converted(unify_.snapshot());
    else return Unifier::snapshot();
  }
  awaitable<bool> listed(std::vector<std::string> symbols) const override {
    if constexpr (detail::waits_for_listing<U>) return unify_.listed(std::move(symbols));
    else return Unifier::listed(std::move(symbols));
  }

 private:
  U unify_;
};

// A unifier as the converter sees it: RowUnifier (a Unifier itself) as it is, a venue's own
// through UnifierOf.
template <class V, class U>
std::shared_ptr<const Unifier> erase_unifier(U unify) {
  if constexpr (std::derived_from<U, Unifier>) return std::make_shared<const U>(std::move(unify));
  else return std::make_shared<const UnifierOf<V, U>>(std::move(unify));
}

// The raw channel of a venue's own pushes (what `listen_positions` hands its caller).
template <class V>
class TypedSender final : public PushSender {
 public:
  TypedSender(queue::Sender<typename V::Push> tx, std::shared_ptr<const VenueOf<V>> venue)
      : tx_(std::move(tx)), venue_(std::move(venue)) {}

  std::optional<std::size_t> send_capped(AnyPush push, std::size_t cap) override {
    const V& venue = venue_->value();
    auto fold = [&venue](std::deque<typename V::Push>& queued, typename V::Push&& newest) {
      return detail::fold_push(venue, queued.back(), std::move(newest));
    };
    auto sent = tx_.send_capped(std::any_cast<typename V::Push>(std::move(push)), cap, fold);
    if (!sent) return std::nullopt;
    return *sent;
  }
  std::size_t queued() const override { return tx_.len(); }
  awaitable<bool> closed() const override { return tx_.closed(); }
  void reset() override { tx_.reset(); }
  std::unique_ptr<PushSender> copy() const override { return std::make_unique<TypedSender>(tx_, venue_); }

 private:
  queue::Sender<typename V::Push> tx_;
  std::shared_ptr<const VenueOf<V>> venue_;
};

// Starts one raw listener on `conn`: a channel of the market's pushes. Fails with
// WebsocketClient when the subscription fails (nothing started then).
template <class V>
awaitable<std::expected<PushReceiver<V>, WebsocketError>> listen_positions(std::shared_ptr<Connection> conn,
                                                                          std::shared_ptr<const VenueOf<V>> venue,
                                                                          Limits limits = {}) {
  auto [tx, rx] = queue::channel<typename V::Push>();
  auto sender = std::make_unique<TypedSender<V>>(std::move(tx), venue);
  auto starting = detail::start_raw(std::move(conn), std::move(venue), std::move(sender), limits,
                                    detail::RawReader::Caller);
  auto failed = co_await std::move(starting);
  if (failed) co_return std::unexpected(std::move(*failed));
  co_return std::move(rx);
}

// Starts one unified listener: a raw listener and a converter task with `unify`, on `line` as a
// stream of subscription `subscription` when given. Fails with the raw listener's error.
awaitable<std::expected<PositionReceiver, WebsocketError>> listen_unified_positions(
    std::shared_ptr<Connection> conn, std::shared_ptr<const PushStream> venue, std::shared_ptr<const Unifier> unify,
    Limits limits = {}, std::shared_ptr<Line> line = nullptr, std::uint64_t subscription = 0);

// The conversion row by row with the client's instrument map: a row that does not convert is
// left out with a WARN naming its symbol (the rest of the push is delivered). A row of a contract
// the map lacks is left out at once (its contract named by one INFO line, later rows of it at
// DEBUG; the WARN comes from the map once its refreshes give the contract up) and asks the map
// for a refresh, which runs apart: no push waits for it. A push none of whose
// rows convert delivers nothing. The rows of a read of the whole state convert the same way, with
// the same map. The contracts of rows left out for the map are the batch's `awaited`: with a
// snapshot, the converter reads the whole state again once a refresh brings one.
class RowUnifier final : public Unifier {
 public:
  RowUnifier(std::shared_ptr<const PushStream> venue, std::shared_ptr<instrument_map::InstrumentMap> instruments,
             std::string name, Snapshot snapshot = {});

  // The credentials its lines (and its map's) never show, those of the connection the listener
  // reads (a row may name the key in place of a contract): set by the listener it is given to.
  void withhold(std::shared_ptr<const StreamCredentials> credentials);

  awaitable<std::optional<Converted>> unify(AnyPush push) const override;
  // The market's current positions over REST (once subscribed, after a reconnection), when a
  // reader was given.
  bool has_snapshot() const override { return static_cast<bool>(snapshot_); }
  awaitable<std::optional<Converted>> snapshot() const override;
  awaitable<bool> listed(std::vector<std::string> symbols) const override;

 private:
  std::shared_ptr<const PushStream> venue_;
  std::shared_ptr<instrument_map::InstrumentMap> instruments_;
  std::string name_;
  Snapshot snapshot_;
  std::shared_ptr<ConvertedSymbols> converted_ = std::make_shared<ConvertedSymbols>();
  std::shared_ptr<const StreamCredentials> credentials_ = std::make_shared<const StreamCredentials>();
};

// Converts the rows of a read of the whole state (or of a push) with `instruments`, never
// waiting: a row that does not convert is left out with a WARN naming its symbol, and the
// positions of its symbol keep their last state (by `converted`, which notes what converts); a
// row of a contract the map lacks is left out the same way, its contract named once (INFO: it
// waits for the instrument list, which WARNs once it gives the contract up; DEBUG afterwards),
// asked of the map (`InstrumentMap::ask`, then one `fetch_asked`) and put in `awaited`. Its lines
// show none of `credentials`.
Converted convert_state(StateRows rows, instrument_map::InstrumentMap& instruments, ConvertedSymbols& converted,
                        std::string_view target, std::string_view name, const StreamCredentials& credentials);

// The private client of one market as the listener object: the connection, the endpoint it
// shows, and how pushes become unified positions. Listener<V, U> adds the venue's raw listener.
class ListenerBase : public UnifiedPositionListener {
 public:
  ListenerBase(std::shared_ptr<const PushStream> venue, std::shared_ptr<Connection> connection, std::string endpoint,
               std::shared_ptr<const Unifier> unify, Limits limits);

  std::string base_url() const override;
  std::string client_id() const override;
  ent::Exchange exchange() const override;
  std::string debug() const override;
  awaitable<Expected<PositionReceiver>> listen_unified_positions() const override;
  // The same as a stream of subscription `subscription` on `line` (see Line).
  awaitable<Expected<PositionReceiver>> listen_unified_positions(std::shared_ptr<Line> line,
                                                                 std::uint64_t subscription) const;

  const Connection& connection() const { return *connection_; }

 protected:
  std::shared_ptr<const PushStream> venue_;
  std::shared_ptr<Connection> connection_;
  std::string endpoint_;
  std::shared_ptr<const Unifier> unify_;
  Limits limits_;
};

// A RowUnifier is told the connection's credentials (RowUnifier::withhold) here.
template <class V, class U = RowUnifier>
class Listener final : public ListenerBase {
 public:
  Listener(V venue, std::shared_ptr<Connection> connection, std::string endpoint, U unify, Limits limits = {})
      : Listener(std::make_shared<const VenueOf<V>>(std::move(venue)), connection, std::move(endpoint),
                 erase_unifier<V>(withholding(std::move(unify), *connection)), limits) {}

  // The market's pushes as the venue's records.
  awaitable<std::expected<PushReceiver<V>, WebsocketError>> listen_positions() const {
    return position_listener::listen_positions<V>(connection_, typed_, limits_);
  }

 private:
  Listener(std::shared_ptr<const VenueOf<V>> venue, std::shared_ptr<Connection> connection, std::string endpoint,
           std::shared_ptr<const Unifier> unify, Limits limits)
      : ListenerBase(venue, std::move(connection), std::move(endpoint), std::move(unify), limits),
        typed_(std::move(venue)) {}

  static U withholding(U unify, const Connection& connection) {
    if constexpr (requires { unify.withhold(connection.client().credentials()); })
      unify.withhold(connection.client().credentials());
    return unify;
  }

  std::shared_ptr<const VenueOf<V>> typed_;
};

}  // namespace qz_exchanges::ws::position_listener
