// The position listener of every venue, written once: a venue describes its position stream
// (push record, how to read a frame, which rows its market keeps, how a row converts) and gets
// the raw and the unified listener and the `UnifiedPositionListener` object.
//
// What a venue writes, a value per market (`V`), e.g. Bybit's in bybit/ws/positions.hpp:
//
//   struct MyPositions {
//     using Push = ...;                                   // the venue's push record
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
//   };
//
// and builds its client as `Listener<MyPositions>{venue, connection, endpoint, RowUnifier{...}}`
// over a `connection::Connection` opened with its message builder. A venue whose unified
// positions do not come from the push rows (Binance reads them over REST on each push) gives
// its own unifier instead of RowUnifier: any copyable callable
// `awaitable<std::optional<PositionBatch>>(Push)`, where nothing means "deliver nothing"; with
// `static constexpr bool kCoalescesPushes = true` it is called once for all the pushes that
// arrived while it was busy (the last of them), each of its answers is the whole account, and
// a failed answer (nothing) is asked again.
//
// Per listen call: the frame receiver is taken before the subscription is sent (pushes that
// arrive while it is confirmed are delivered), the subscription is held per connection (the
// last listener to go unsubscribes), and one task on a strand of its own forwards the market's
// pushes until every receiver of its channel is gone or the connection has ended for good (then
// the channel ends too). The unified listener adds a converter task over the raw channel.
//
// What a unified listener delivers tells the truth about the account's positions: a batch that
// holds the whole state (the REST read after every reconnection, a whole-account answer, a
// snapshot push) is completed with every position the listener delivered open and that is no
// longer there, as closed (quantity 0, side Closed); a read that fails is made again on the
// stream's back-off until it succeeds; and no channel drops the last state of a symbol and side
// to stay within its bound.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/ws/exchange_client.hpp"
#include "qz-core/src/client/ws/reconnect_policy.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/domain/exchanges/position_aggregator.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/sync/unbounded_queue.hpp"
#include "qz-exchanges/src/ws/connection.hpp"
#include "qz-exchanges/src/ws/instrument_map.hpp"

namespace qz_exchanges::ws::position_listener {

namespace ent = qz_core::domain::exchanges::entities;
namespace queue = qz_core::utils::sync::unbounded_queue;
using boost::asio::awaitable;
using connection::Connection;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::client::ws::transport::Frame;
using qz_core::domain::exchanges::common::WebsocketError;
using qz_core::domain::exchanges::position_aggregator::PositionBatch;
using qz_core::domain::exchanges::position_aggregator::PositionReceiver;
using qz_core::domain::exchanges::position_aggregator::PositionSender;
using qz_core::domain::exchanges::position_aggregator::UnifiedPositionListener;
using qz_core::utils::Expected;

// The log targets and the texts that differ between venues and markets.
struct Texts {
  std::string_view positions_target;  // "qz_exchanges::bybit::linear::ws::private::position_listener"
  std::string_view unified_target;    // "qz_exchanges::bybit::linear::ws::private::unified_position_listener"
  std::string_view stream_end;        // the converter's ERROR once the raw channel has ended
};

template <class V>
using PushReceiver = queue::Receiver<typename V::Push>;

// The market's open positions read over REST: what a unified listener delivers after every
// reconnection (changes made while the stream was down are not pushed again).
using Snapshot = std::function<awaitable<Expected<PositionBatch>>()>;

// What bounds a listener's streams (from the connection settings).
struct Limits {
  // Batches (or pushes) a receiver holds unread before older ones are folded away.
  std::size_t receiver_cap = 256;
  // The shortest time between two REST reads of a stream.
  std::chrono::nanoseconds rest_read_interval = std::chrono::seconds(1);
  // The waits before a failed read of the current positions is made again (the stream's
  // reconnection back-off).
  qz_core::client::ws::reconnect_policy::ReconnectPolicy retry{};
};

// Runs a listener task detached, on a strand of its own.
void spawn(awaitable<void> task, std::string_view log_target);
// How many listener tasks of the process are running.
std::size_t running_tasks();

namespace detail {

// Counts a task while its coroutine runs.
struct TaskCount {
  TaskCount();
  ~TaskCount();
  TaskCount(const TaskCount&) = delete;
  TaskCount& operator=(const TaskCount&) = delete;
};

// Which of the waits completed first (0, 1 or 2) and its result; the others are cancelled.
// Each wait is true when what it waits for has come, false when it was cancelled. The races
// are compiled once, in position_listener.cpp, not in every venue's listener.
awaitable<std::pair<std::size_t, bool>> first_of(awaitable<bool> a, awaitable<bool> b);
awaitable<std::pair<std::size_t, bool>> first_of(awaitable<bool> a, awaitable<bool> b, awaitable<bool> c);
awaitable<std::pair<std::size_t, bool>> first_of(awaitable<bool> a, awaitable<bool> b, awaitable<bool> c,
                                                 awaitable<bool> d);
// True once `due` has come; false when cancelled first.
awaitable<bool> sleep_until(std::chrono::steady_clock::time_point due);

// The next frame of `rx`, or nothing once `gone` completes first.
awaitable<std::optional<std::expected<Frame, qz_core::utils::sync::bounded_broadcast::RecvError>>> next_frame(
    qz_core::client::ws::exchange_client::IncomingReceiver& rx, awaitable<bool> gone);

// The next receive of `rx`, or nothing once every receiver of `tx`'s channel is gone. Waits
// without taking: an item is taken only when it is returned.
template <class T, class Tx>
awaitable<std::optional<std::expected<T, queue::RecvError>>> next_unless_gone(queue::Receiver<T>& rx, const Tx& tx) {
  for (;;) {
    if (rx.ready()) {
      auto taking = rx.recv();  // at once: an item or the channel's end
      co_return co_await std::move(taking);
    }
    auto waiting = first_of(rx.wait_ready(), tx.closed());
    auto [index, woken] = co_await std::move(waiting);
    if (index == 1 || !woken) co_return std::nullopt;
  }
}

// Sends on a capped channel: at the cap `fold` shapes the queue (see unbounded_queue's
// send_capped); the first fold of a run logs `warn(dropped)`, the run ends once a send fits
// again. False once the receiver is gone.
template <class T, class Fold, class Warn>
bool send_capped(const queue::Sender<T>& tx, T item, std::size_t cap, bool& folding, Fold fold, Warn warn) {
  auto sent = tx.send_capped(std::move(item), std::max<std::size_t>(cap, 1), fold);
  if (!sent) return false;
  if (*sent == 0) {
    folding = false;
    return true;
  }
  if (!folding) warn(*sent);
  folding = true;
  return true;
}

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

// Folds the push `newest` into the last one of a channel that is at its bound: the rows of the
// same symbol and side are replaced (the newest go last), so every position's last state stays.
// A push that lists the whole state replaces the last one. Returns the rows dropped (at least 1).
template <class V>
std::size_t fold_pushes(const V& venue, std::deque<typename V::Push>& queued, typename V::Push&& newest) {
  auto& last = queued.back();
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

// Who takes a raw channel's pushes: the caller of `listen_positions`, or the converter of a
// unified listener (which is busy at times, with a REST read, but reads everything).
enum class RawReader : std::uint8_t { Caller, Converter };

// Forwards the market's pushes read from `rx` until the channel's receiver is gone (then the
// last holder of the subscription unsubscribes) or the connection has ended for good (then the
// channel ends). A channel `limits.receiver_cap` pushes behind folds newer rows into the last
// push (newest state per symbol and side); a caller that reads nothing is told so by a WARN.
template <class V>
awaitable<void> forward_pushes(V venue, std::shared_ptr<Connection> conn, std::vector<SubscriptionMessage> subscriptions,
                               qz_core::client::ws::exchange_client::IncomingReceiver rx,
                               queue::Sender<typename V::Push> tx, Limits limits, RawReader reader) {
  using Push = typename V::Push;
  TaskCount counted;
  const Texts texts = venue.texts();
  const std::string name = conn->client_id();
  bool connection_open = true;
  bool folding = false;
  for (;;) {
    auto receiving = next_frame(rx, tx.closed());
    auto r = co_await std::move(receiving);
    if (!r) break;
    auto& frame = *r;
    if (!frame) {
      QZ_ERROR(texts.positions_target, "[{}]: Failed to receive position response from websocket stream with error {}",
               name, queue::text(frame.error()));
      connection_open = false;
      break;
    }
    auto push = venue.read(*frame);
    if (!push) continue;
    if constexpr (requires { { venue.lists_rows(*push) } -> std::same_as<bool>; }) {
      if (!venue.lists_rows(*push)) {
        if (reader == RawReader::Converter) QZ_WARN(texts.unified_target, "[{}]: Failed to get positions", name);
        continue;
      }
    }
    auto& rows = venue.rows(*push);
    std::erase_if(rows, [&venue](const typename V::Row& row) { return !venue.keep(row); });
    if (rows.empty() && !is_full_state(venue, *push)) continue;
    if (qz_core::utils::log::enabled(texts.positions_target, qz_core::utils::log::Level::Info))
      QZ_INFO(texts.positions_target, "[{}]: Received position response: {}", name, venue.debug(*push));
    auto fold = [&venue](std::deque<Push>& items, Push&& newest) {
      return fold_pushes(venue, items, std::move(newest));
    };
    auto warn = [&](std::size_t) {
      if (reader == RawReader::Caller)
        QZ_WARN(texts.positions_target,
                "[{}]: Nobody reads the position responses: {} wait unread, older rows are replaced by newer ones of "
                "the same symbol and side from now on",
                name, limits.receiver_cap);
      else
        QZ_DEBUG(texts.positions_target,
                 "[{}]: {} position responses wait for their conversion: older rows are replaced by newer ones of "
                 "the same symbol and side",
                 name, limits.receiver_cap);
    };
    if (!send_capped(tx, std::move(*push), limits.receiver_cap, folding, fold, warn)) {
      QZ_WARN(texts.positions_target, "[{}]: Failed to forward position response to downstream receivers: {}", name,
              queue::SendError<Push>::text());
      break;
    }
  }
  tx.reset();  // the channel's end, at once
  rx.reset();
  auto log_unsubscribing = [&](const std::vector<SubscriptionMessage>& last) {
    std::string list = "[";
    for (std::size_t i = 0; i < last.size(); ++i) list += (i ? ", " : "") + last[i].debug();
    list += "]";
    QZ_INFO(texts.positions_target, "[{}]: Unsubscribing from position topic: {}", name, list);
  };
  auto releasing = conn->release(std::move(subscriptions), connection_open, log_unsubscribing);
  auto released = co_await std::move(releasing);
  if (released && !*released)
    QZ_WARN(texts.positions_target, "[{}]: Failed to unsubscribe from position topic: {}", name,
            released->error().display());
}

// Whether a unifier answers every push with the account's whole state (U::kCoalescesPushes):
// the pushes that arrived while it worked are then answered by one call, and its answers are
// REST reads (spaced by the listener's read interval).
template <class U>
concept coalesces_pushes = requires { requires U::kCoalescesPushes; };

// Whether a unifier can read the market's current positions (delivered after a reconnection;
// nothing: the read failed, and is made again).
template <class U>
concept has_snapshot = requires(const U& u) {
  { u.has_snapshot() } -> std::same_as<bool>;
  { u.snapshot() } -> std::same_as<awaitable<std::optional<PositionBatch>>>;
};

// Whether a position is open (a quantity and a side).
bool is_open(const ent::UnifiedPosition& p);

// Folds `newest` into the last batch of a receiver that is `cap` batches behind. Positions are
// state: a batch of changes replaces the rows of the same kind, symbol and side, which go to the
// end (newest last); a whole-account batch replaces the last one, but for the positions the
// last one reported closed that the newer one does not name (their close is not lost). Returns
// the rows dropped.
std::size_t fold_positions(std::deque<PositionBatch>& queued, PositionBatch&& newest, bool whole_account);

// The positions a unified listener has delivered open, by kind, symbol and side: what a batch
// holding the whole state is checked against.
class PositionBook {
 public:
  // Notes a batch of changes (a push's rows).
  void changes(const PositionBatch& batch);
  // A batch that holds the whole state, headed by every position delivered open that it no
  // longer names, as closed (quantity 0, side Closed, the symbol, kind, margin and leverage it
  // had); notes it.
  PositionBatch full_state(PositionBatch batch);

 private:
  std::vector<ent::UnifiedPosition> open_;  // the last open row of each kind, symbol and side
};

// What the converter waits for next.
enum class Next : std::uint8_t { Push, Reconnected, Retry, Gone };

// The next push, reconnection, the time of a read made again (`retry_at`) or the end of the
// downstream channel. The race waits for either receiver to hold something and takes nothing:
// a receive that lost a race would have taken its item with it (a push, or the reconnection
// notice that asks for the REST read).
template <class V>
awaitable<std::pair<Next, std::optional<std::expected<typename V::Push, queue::RecvError>>>> next_event(
    PushReceiver<V>& positions, queue::Receiver<std::uint64_t>& reconnected, const PositionSender& tx,
    std::optional<std::chrono::steady_clock::time_point> retry_at) {
  for (;;) {
    if (reconnected.try_recv()) co_return std::make_pair(Next::Reconnected, std::nullopt);
    if (retry_at && std::chrono::steady_clock::now() >= *retry_at) co_return std::make_pair(Next::Retry, std::nullopt);
    if (positions.ready()) {
      auto taking = positions.recv();  // at once: an item or the channel's end
      auto push = co_await std::move(taking);
      co_return std::make_pair(Next::Push, std::optional(std::move(push)));
    }
    if (reconnected.ready()) {
      // The connection's reconnections cannot end before its pushes do: wait for those.
      auto waiting = next_unless_gone(positions, tx);
      auto next = co_await std::move(waiting);
      if (!next) co_return std::make_pair(Next::Gone, std::nullopt);
      co_return std::make_pair(Next::Push, std::optional(std::move(*next)));
    }
    std::pair<std::size_t, bool> raced;
    if (retry_at) {
      auto waiting = first_of(positions.wait_ready(), reconnected.wait_ready(), tx.closed(), sleep_until(*retry_at));
      raced = co_await std::move(waiting);
    } else {
      auto waiting = first_of(positions.wait_ready(), reconnected.wait_ready(), tx.closed());
      raced = co_await std::move(waiting);
    }
    // The channel's end, or this task's cancellation (a wait that ended without being woken).
    if (raced.first == 2 || !raced.second) co_return std::make_pair(Next::Gone, std::nullopt);
  }
}

// A row unifier's read of the market's current positions: nothing, with an ERROR, when it fails.
awaitable<std::optional<PositionBatch>> read_snapshot(const Snapshot& snapshot, std::string_view target,
                                                      const std::string& name);

// A unified listener's receiver, its failure boxed.
awaitable<Expected<PositionReceiver>> boxed_receiver(
    awaitable<std::expected<PositionReceiver, WebsocketError>> listening);

// Waits until `due` unless the downstream channel goes first (false then).
awaitable<bool> wait_until(std::chrono::steady_clock::time_point due, const PositionSender& tx);

// Converts each push of the raw channel with `unify` and delivers the batches until the
// channel's receiver is gone or the raw channel has ended (then the channel ends). After every
// reconnection of the connection, the pushes already waiting are delivered, then the market's
// current positions (the unifier's REST read, a whole state). REST reads are spaced by
// `limits.rest_read_interval`: the pushes that arrive meanwhile are answered by one read (one in
// flight, at most one waiting). A read that fails is made again after the waits of
// `limits.retry` (from the first again after a reconnection), pushes being delivered meanwhile.
template <class V, class U>
awaitable<void> convert_pushes(V venue, std::string name, PushReceiver<V> positions,
                               queue::Receiver<std::uint64_t> reconnected, PositionSender tx, U unify, Limits limits) {
  using Push = typename V::Push;
  TaskCount counted;
  const Texts texts = venue.texts();
  std::optional<std::chrono::steady_clock::time_point> last_read;
  bool folding = false;
  PositionBook book;
  bool read_due = false;  // the current positions are to be read (a reconnection, or a read that failed)
  std::size_t failures = 0;
  std::optional<std::chrono::steady_clock::time_point> retry_at;
  std::optional<Push> unanswered;  // a coalescing unifier's last push not answered yet
  auto space_reads = [&]() -> awaitable<bool> {
    if (last_read) {
      auto waiting = wait_until(*last_read + limits.rest_read_interval, tx);
      if (!co_await std::move(waiting)) co_return false;
    }
    last_read = std::chrono::steady_clock::now();
    co_return true;
  };
  auto deliver = [&](PositionBatch batch) {
    auto fold = [](std::deque<PositionBatch>& queued, PositionBatch&& newest) {
      return fold_positions(queued, std::move(newest), coalesces_pushes<U>);
    };
    auto warn = [&](std::size_t dropped) {
      QZ_WARN(texts.unified_target,
              "[{}]: Nobody reads the positions: {} batches wait unread, older rows are replaced by newer ones of the "
              "same symbol and side from now on ({} dropped so far in this batch)",
              name, limits.receiver_cap, dropped);
    };
    if (send_capped(tx, std::move(batch), limits.receiver_cap, folding, fold, warn)) return true;
    QZ_WARN(texts.unified_target, "[{}]: Failed to forward position response to downstream receivers: {}", name,
            queue::SendError<PositionBatch>::text());
    return false;
  };
  // The read failed: the next one after the back-off's next wait.
  auto read_again_later = [&] {
    const auto wait = limits.retry.wait_after(failures++);
    retry_at = std::chrono::steady_clock::now() + wait;
    QZ_INFO(texts.unified_target, "[{}]: The current positions are read again in {}", name,
            qz_core::utils::json::debug::duration(wait));
  };
  // A push's batch: its changes, or the whole state when the venue says the push is one. False
  // once the downstream channel is gone.
  auto convert_push = [&](Push push) -> awaitable<bool> {
    const bool whole = is_full_state(venue, push);
    const bool no_rows = venue.rows(push).empty();
    auto converting = unify(std::move(push));
    auto batch = co_await std::move(converting);
    if (!batch && whole && no_rows) batch.emplace();  // nothing is open
    if (!batch) co_return true;
    if (whole) co_return deliver(book.full_state(std::move(*batch)));
    book.changes(*batch);
    co_return deliver(std::move(*batch));
  };
  for (;;) {
    auto waiting = next_event<V>(positions, reconnected, tx, retry_at);
    auto [next, received] = co_await std::move(waiting);
    if (next == Next::Gone) break;
    bool reconnection = next == Next::Reconnected;
    while (reconnected.try_recv()) reconnection = true;
    if (next == Next::Retry) retry_at.reset();
    if (reconnection) {
      read_due = true;
      failures = 0;
      retry_at.reset();
    }
    std::optional<Push> push;
    if (received) {
      if (!*received) {
        QZ_ERROR(texts.unified_target, "[{}]: {}", name, texts.stream_end);
        break;
      }
      push = std::move(**received);
    }
    if constexpr (coalesces_pushes<U>) {
      // Every answer is a read of the whole account: one read for all that is here once the
      // interval allows it.
      if (push) {
        unanswered = std::move(push);
        read_due = true;
      }
      if (!read_due || retry_at) continue;
      auto spacing = space_reads();
      if (!co_await std::move(spacing)) break;
      while (auto later = positions.try_recv()) unanswered = std::move(*later);
      if (!unanswered) QZ_INFO(texts.unified_target, "[{}]: Reading the current positions", name);
      auto reading = unanswered ? unify(Push(*unanswered)) : unify.snapshot();
      auto batch = co_await std::move(reading);
      if (!batch) {
        read_again_later();
        continue;
      }
      read_due = false;
      failures = 0;
      unanswered.reset();
      if (!deliver(book.full_state(std::move(*batch)))) break;
    } else {
      if (push) {
        auto converting = convert_push(std::move(*push));
        if (!co_await std::move(converting)) break;
      }
      if (reconnection) {
        // The pushes already waiting came before the read's state: they go first.
        bool open = true;
        for (std::size_t n = positions.size(); n > 0 && open; --n) {
          auto earlier = positions.try_recv();
          if (!earlier) break;
          auto converting = convert_push(std::move(*earlier));
          open = co_await std::move(converting);
        }
        if (!open) break;
      }
      if constexpr (has_snapshot<U>) {
        if (!read_due || retry_at || !unify.has_snapshot()) continue;
        auto spacing = space_reads();
        if (!co_await std::move(spacing)) break;
        QZ_INFO(texts.unified_target, "[{}]: {}", name,
                failures == 0 ? "Reconnected: reading the current positions" : "Reading the current positions again");
        auto reading = unify.snapshot();
        auto batch = co_await std::move(reading);
        if (!batch) {
          read_again_later();
          continue;
        }
        read_due = false;
        failures = 0;
        if (!deliver(book.full_state(std::move(*batch)))) break;
      }
    }
  }
  tx.reset();
  positions.close();  // the raw listener sees its channel gone and ends
}

// Starts one raw listener on `conn` for `reader`: a channel of the market's pushes. Fails with
// WebsocketClient when the subscription fails (nothing started then).
template <class V>
awaitable<std::expected<PushReceiver<V>, WebsocketError>> start_raw(std::shared_ptr<Connection> conn, V venue,
                                                                   Limits limits, RawReader reader) {
  auto rx = conn->incoming();  // before the subscription: pushes during its wait are kept
  auto subscriptions = venue.subscriptions();
  auto acquiring = conn->acquire(subscriptions);
  auto acquired = co_await std::move(acquiring);
  if (!acquired)
    co_return std::unexpected(WebsocketError(WebsocketError::Kind::WebsocketClient, acquired.error().boxed()));
  auto [tx, out] = queue::channel<typename V::Push>();
  const Texts texts = venue.texts();
  spawn(forward_pushes(std::move(venue), std::move(conn), std::move(subscriptions), std::move(rx), std::move(tx),
                       limits, reader),
        texts.positions_target);
  co_return std::move(out);
}

}  // namespace detail

// Starts one raw listener on `conn`: a channel of the market's pushes. Fails with
// WebsocketClient when the subscription fails (nothing started then).
template <class V>
awaitable<std::expected<PushReceiver<V>, WebsocketError>> listen_positions(std::shared_ptr<Connection> conn, V venue,
                                                                          Limits limits = {}) {
  return detail::start_raw(std::move(conn), std::move(venue), limits, detail::RawReader::Caller);
}

// Starts one unified listener: a raw listener and a converter task with `unify`. Fails with
// the raw listener's error.
template <class V, class U>
awaitable<std::expected<PositionReceiver, WebsocketError>> listen_unified_positions(std::shared_ptr<Connection> conn,
                                                                                   V venue, U unify,
                                                                                   Limits limits = {}) {
  const Texts texts = venue.texts();
  std::string name = conn->client_id();
  auto reconnected = conn->reconnections();  // before the subscription: no reconnection is missed
  auto listening = detail::start_raw(std::move(conn), venue, limits, detail::RawReader::Converter);
  auto positions = co_await std::move(listening);
  if (!positions) co_return std::unexpected(std::move(positions.error()));
  auto [tx, out] = queue::channel<PositionBatch>();
  spawn(detail::convert_pushes<V, U>(std::move(venue), std::move(name), std::move(*positions), std::move(reconnected),
                                     std::move(tx), std::move(unify), limits),
        texts.unified_target);
  co_return std::move(out);
}

// The conversion row by row with the client's instrument map: a row that does not convert is
// left out with a WARN naming its symbol (the rest of the push is delivered); a symbol the map
// lacks first asks the map for a refresh. A push none of whose rows convert delivers nothing.
template <class V>
class RowUnifier {
 public:
  RowUnifier(V venue, std::shared_ptr<instrument_map::InstrumentMap> instruments, std::string name,
             Snapshot snapshot = {})
      : venue_(std::move(venue)),
        instruments_(std::move(instruments)),
        name_(std::move(name)),
        snapshot_(std::move(snapshot)) {}

  awaitable<std::optional<PositionBatch>> operator()(typename V::Push push) const {
    auto map = instruments_->current();
    PositionBatch out;
    for (const auto& row : venue_.rows(push)) {
      auto symbol = venue_.symbol(row);
      if (!map->contains(symbol)) {
        auto refreshing = instruments_->refreshed_for(symbol);
        map = co_await std::move(refreshing);
      }
      auto position = venue_.convert(row, *map);
      if (!position) {
        QZ_WARN(venue_.texts().unified_target, "[{}]: Failed to convert to unified position, skipping {}: {}", name_,
                symbol, position.error().display());
        continue;
      }
      out.push_back(std::move(*position));
    }
    if (out.empty()) co_return std::nullopt;
    co_return std::optional<PositionBatch>(std::move(out));
  }

  // The market's current positions over REST (after a reconnection), when a reader was given.
  bool has_snapshot() const { return static_cast<bool>(snapshot_); }
  awaitable<std::optional<PositionBatch>> snapshot() const {
    return detail::read_snapshot(snapshot_, venue_.texts().unified_target, name_);
  }

 private:
  V venue_;
  std::shared_ptr<instrument_map::InstrumentMap> instruments_;
  std::string name_;
  Snapshot snapshot_;
};

// The private client of one market as the listener object: the connection, the endpoint it
// shows, and how pushes become unified positions.
template <class V, class U = RowUnifier<V>>
class Listener final : public UnifiedPositionListener {
 public:
  Listener(V venue, std::shared_ptr<Connection> connection, std::string endpoint, U unify, Limits limits = {})
      : venue_(std::move(venue)),
        connection_(std::move(connection)),
        endpoint_(std::move(endpoint)),
        unify_(std::move(unify)),
        limits_(limits) {}

  std::string base_url() const override { return endpoint_; }
  std::string client_id() const override { return connection_->client_id(); }
  ent::Exchange exchange() const override { return venue_.exchange(); }
  std::string debug() const override {
    return "Client { endpoint: " + qz_core::utils::json::debug::str(endpoint_) + " }";
  }

  // The market's pushes as the venue's records.
  awaitable<std::expected<PushReceiver<V>, WebsocketError>> listen_positions() const {
    return position_listener::listen_positions(connection_, venue_, limits_);
  }
  awaitable<Expected<PositionReceiver>> listen_unified_positions() const override {
    return detail::boxed_receiver(position_listener::listen_unified_positions(connection_, venue_, unify_, limits_));
  }

  const Connection& connection() const { return *connection_; }

 private:
  V venue_;
  std::shared_ptr<Connection> connection_;
  std::string endpoint_;
  U unify_;
  Limits limits_;
};

}  // namespace qz_exchanges::ws::position_listener
