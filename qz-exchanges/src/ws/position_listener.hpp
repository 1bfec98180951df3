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
//     std::optional<Push> read(const Frame&) const;       // nothing: not a position push (no log)
//     std::vector<Row>& rows(Push&) const;
//     bool keep(const Row&) const;                        // the market's rows
//     std::string debug(const Push&) const;
//     // for RowUnifier (conversion row by row with the instrument map):
//     std::string symbol(const Row&) const;
//     Expected<UnifiedPosition> convert(const Row&, const SymbolInfoMap&) const;
//   };
//
// and builds its client as `Listener<MyPositions>{venue, connection, endpoint, RowUnifier{...}}`
// over a `connection::Connection` opened with its message builder. A venue whose unified
// positions do not come from the push rows (Binance reads them over REST on each push) gives
// its own unifier instead of RowUnifier: any copyable callable
// `awaitable<std::optional<PositionBatch>>(Push)`, where nothing means "deliver nothing"; with
// `static constexpr bool kCoalescesPushes = true` it is called once for all the pushes that
// arrived while it was busy (the last of them).
//
// Per listen call: the frame receiver is taken before the subscription is sent (pushes that
// arrive while it is confirmed are delivered), the subscription is held per connection (the
// last listener to go unsubscribes), and one task on a strand of its own forwards the market's
// pushes until every receiver of its channel is gone or the connection has ended for good (then
// the channel ends too). The unified listener adds a converter task over the raw channel.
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

// Forwards the market's pushes read from `rx` until the channel's receiver is gone (then the
// last holder of the subscription unsubscribes) or the connection has ended for good (then the
// channel ends). An unread channel keeps the newest `cap` pushes (WARN when it drops older ones).
template <class V>
awaitable<void> forward_pushes(V venue, std::shared_ptr<Connection> conn, std::vector<SubscriptionMessage> subscriptions,
                               qz_core::client::ws::exchange_client::IncomingReceiver rx,
                               queue::Sender<typename V::Push> tx, Limits limits) {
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
    auto& rows = venue.rows(*push);
    std::erase_if(rows, [&venue](const typename V::Row& row) { return !venue.keep(row); });
    if (rows.empty()) continue;
    if (qz_core::utils::log::enabled(texts.positions_target, qz_core::utils::log::Level::Info))
      QZ_INFO(texts.positions_target, "[{}]: Received position response: {}", name, venue.debug(*push));
    auto drop_oldest = [](std::deque<Push>& items, Push&& newest) -> std::size_t {
      items.pop_front();
      items.push_back(std::move(newest));
      return 1;
    };
    auto warn = [&](std::size_t) {
      QZ_WARN(texts.positions_target,
              "[{}]: Nobody reads the position responses: {} wait unread, the oldest are dropped from now on", name,
              limits.receiver_cap);
    };
    if (!send_capped(tx, std::move(*push), limits.receiver_cap, folding, drop_oldest, warn)) {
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

// Whether a unifier can read the market's current positions (delivered after a reconnection).
template <class U>
concept has_snapshot = requires(const U& u) {
  { u.has_snapshot() } -> std::same_as<bool>;
  { u.snapshot() } -> std::same_as<awaitable<std::optional<PositionBatch>>>;
};

// Folds `newest` into the last batch of a receiver that is `cap` batches behind. Positions are
// state: a whole-account batch replaces the last one; a batch of changes replaces the rows of
// the same kind, symbol and side, which go to the end (newest last). Returns the rows dropped.
inline std::size_t fold_positions(std::deque<PositionBatch>& queued, PositionBatch&& newest, bool whole_account) {
  PositionBatch& last = queued.back();
  if (whole_account) {
    const std::size_t dropped = last.size();
    last = std::move(newest);
    return std::max<std::size_t>(dropped, 1);
  }
  std::size_t dropped = 0;
  for (auto& row : newest) {
    dropped += std::erase_if(last, [&row](const ent::UnifiedPosition& old) {
      return old.exchange == row.exchange && old.symbol == row.symbol && old.position_side == row.position_side;
    });
    last.push_back(std::move(row));
  }
  return std::max<std::size_t>(dropped, 1);
}

// What the converter waits for next.
enum class Next : std::uint8_t { Push, Reconnected, Gone };

// The next push, reconnection or the end of the downstream channel. The race waits for either
// receiver to hold something and takes nothing: a receive that lost a race would have taken its
// item with it (a push, or the reconnection notice that asks for the REST read).
template <class V>
awaitable<std::pair<Next, std::optional<std::expected<typename V::Push, queue::RecvError>>>> next_event(
    PushReceiver<V>& positions, queue::Receiver<std::uint64_t>& reconnected, const PositionSender& tx) {
  for (;;) {
    if (reconnected.try_recv()) co_return std::make_pair(Next::Reconnected, std::nullopt);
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
    auto waiting = first_of(positions.wait_ready(), reconnected.wait_ready(), tx.closed());
    auto [index, woken] = co_await std::move(waiting);
    // The channel's end, or this task's cancellation (a wait that ended without being woken).
    if (index == 2 || !woken) co_return std::make_pair(Next::Gone, std::nullopt);
  }
}

// Waits until `due` unless the downstream channel goes first (false then).
awaitable<bool> wait_until(std::chrono::steady_clock::time_point due, const PositionSender& tx);

// Converts each push of the raw channel with `unify` and delivers the batches until the
// channel's receiver is gone or the raw channel has ended (then the channel ends). After every
// reconnection of the connection, the market's current positions (the unifier's REST read) are
// delivered first. REST reads are spaced by `limits.rest_read_interval`: the pushes that arrive
// meanwhile are answered by one read (one in flight, at most one waiting).
template <class V, class U>
awaitable<void> convert_pushes(Texts texts, std::string name, PushReceiver<V> positions,
                               queue::Receiver<std::uint64_t> reconnected, PositionSender tx, U unify, Limits limits) {
  TaskCount counted;
  std::optional<std::chrono::steady_clock::time_point> last_read;
  bool folding = false;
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
  for (;;) {
    auto waiting = next_event<V>(positions, reconnected, tx);
    auto [next, received] = co_await std::move(waiting);
    if (next == Next::Gone) break;
    bool snapshot_due = next == Next::Reconnected;
    while (reconnected.try_recv()) snapshot_due = true;
    std::optional<typename V::Push> push;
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
      auto spacing = space_reads();
      if (!co_await std::move(spacing)) break;
      while (auto later = positions.try_recv()) push = std::move(*later);
      while (reconnected.try_recv()) snapshot_due = true;
      if (push || snapshot_due) {
        if (snapshot_due) QZ_INFO(texts.unified_target, "[{}]: Reconnected: reading the current positions", name);
        auto converting = push ? unify(std::move(*push)) : unify.snapshot();
        auto batch = co_await std::move(converting);
        if (batch && !deliver(std::move(*batch))) break;
      }
      continue;
    } else {
      if constexpr (has_snapshot<U>) {
        if (snapshot_due && unify.has_snapshot()) {
          auto spacing = space_reads();
          if (!co_await std::move(spacing)) break;
          while (reconnected.try_recv()) {
          }
          QZ_INFO(texts.unified_target, "[{}]: Reconnected: reading the current positions", name);
          auto reading = unify.snapshot();
          auto batch = co_await std::move(reading);
          if (batch && !deliver(std::move(*batch))) break;
        }
      }
      if (!push) continue;
      auto converting = unify(std::move(*push));
      auto batch = co_await std::move(converting);
      if (!batch) continue;
      if (!deliver(std::move(*batch))) break;
    }
  }
  tx.reset();
  positions.close();  // the raw listener sees its channel gone and ends
}

}  // namespace detail

// Starts one raw listener on `conn`: a channel of the market's pushes. Fails with
// WebsocketClient when the subscription fails (nothing started then).
template <class V>
awaitable<std::expected<PushReceiver<V>, WebsocketError>> listen_positions(std::shared_ptr<Connection> conn, V venue,
                                                                          Limits limits = {}) {
  auto rx = conn->incoming();  // before the subscription: pushes during its wait are kept
  auto subscriptions = venue.subscriptions();
  auto acquiring = conn->acquire(subscriptions);
  auto acquired = co_await std::move(acquiring);
  if (!acquired)
    co_return std::unexpected(WebsocketError(WebsocketError::Kind::WebsocketClient, acquired.error().boxed()));
  auto [tx, out] = queue::channel<typename V::Push>();
  const Texts texts = venue.texts();
  spawn(detail::forward_pushes(std::move(venue), std::move(conn), std::move(subscriptions), std::move(rx), std::move(tx),
                               limits),
        texts.positions_target);
  co_return std::move(out);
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
  auto listening = listen_positions(std::move(conn), std::move(venue), limits);
  auto positions = co_await std::move(listening);
  if (!positions) co_return std::unexpected(std::move(positions.error()));
  auto [tx, out] = queue::channel<PositionBatch>();
  spawn(detail::convert_pushes<V, U>(texts, std::move(name), std::move(*positions), std::move(reconnected),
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
    auto reading = snapshot_();
    auto batch = co_await std::move(reading);
    if (!batch) {
      QZ_ERROR(venue_.texts().unified_target, "[{}]: Failed to read the current positions: {}", name_,
               batch.error().display());
      co_return std::nullopt;
    }
    co_return std::optional<PositionBatch>(std::move(*batch));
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
    auto listening = position_listener::listen_unified_positions(connection_, venue_, unify_, limits_);
    auto out = co_await std::move(listening);
    if (!out) co_return std::unexpected(out.error().boxed());
    co_return std::move(*out);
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
