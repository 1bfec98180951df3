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
// `awaitable<std::optional<PositionBatch>>(Push)`, where nothing means "deliver nothing".
//
// Per listen call: the frame receiver is taken before the subscription is sent (pushes that
// arrive while it is confirmed are delivered), the subscription is held per connection (the
// last listener to go unsubscribes), and one task on a strand of its own forwards the market's
// pushes until every receiver of its channel is gone or the connection has ended for good (then
// the channel ends too). The unified listener adds a converter task over the raw channel.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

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

// The next receive of `rx`, or nothing once every receiver of `tx`'s channel is gone.
template <class Rx, class Tx>
auto next_unless_gone(Rx& rx, const Tx& tx) -> awaitable<std::optional<typename decltype(rx.recv())::value_type>> {
  using namespace boost::asio::experimental::awaitable_operators;
  auto next = rx.recv();
  auto gone = tx.closed();
  auto raced = std::move(next) || std::move(gone);
  auto r = co_await std::move(raced);
  if (r.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(r));
}

// Forwards the market's pushes read from `rx` until the channel's receiver is gone (then the
// last holder of the subscription unsubscribes) or the connection has ended for good (then the
// channel ends).
template <class V>
awaitable<void> forward_pushes(V venue, std::shared_ptr<Connection> conn, std::vector<SubscriptionMessage> subscriptions,
                               qz_core::client::ws::exchange_client::IncomingReceiver rx,
                               queue::Sender<typename V::Push> tx) {
  TaskCount counted;
  const Texts texts = venue.texts();
  const std::string name = conn->client_id();
  bool connection_open = true;
  for (;;) {
    auto receiving = next_unless_gone(rx, tx);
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
    if (!tx.send(std::move(*push))) {
      QZ_WARN(texts.positions_target, "[{}]: Failed to forward position response to downstream receivers: {}", name,
              queue::SendError<typename V::Push>::text());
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

// Converts each push of the raw channel with `unify` and delivers the batches until the
// channel's receiver is gone or the raw channel has ended (then the channel ends).
template <class V, class U>
awaitable<void> convert_pushes(Texts texts, std::string name, PushReceiver<V> positions, PositionSender tx, U unify) {
  TaskCount counted;
  for (;;) {
    auto receiving = next_unless_gone(positions, tx);
    auto r = co_await std::move(receiving);
    if (!r) break;
    auto& push = *r;
    if (!push) {
      QZ_ERROR(texts.unified_target, "[{}]: {}", name, texts.stream_end);
      break;
    }
    auto converting = unify(std::move(*push));
    auto batch = co_await std::move(converting);
    if (!batch) continue;
    if (!tx.send(std::move(*batch))) {
      QZ_WARN(texts.unified_target, "[{}]: Failed to forward position response to downstream receivers: {}", name,
              queue::SendError<PositionBatch>::text());
      break;
    }
  }
  tx.reset();
  positions.close();  // the raw listener sees its channel gone and ends
}

}  // namespace detail

// Starts one raw listener on `conn`: a channel of the market's pushes. Fails with
// WebsocketClient when the subscription fails (nothing started then).
template <class V>
awaitable<std::expected<PushReceiver<V>, WebsocketError>> listen_positions(std::shared_ptr<Connection> conn, V venue) {
  auto rx = conn->incoming();  // before the subscription: pushes during its wait are kept
  auto subscriptions = venue.subscriptions();
  auto acquiring = conn->acquire(subscriptions);
  auto acquired = co_await std::move(acquiring);
  if (!acquired)
    co_return std::unexpected(WebsocketError(WebsocketError::Kind::WebsocketClient, acquired.error().boxed()));
  auto [tx, out] = queue::channel<typename V::Push>();
  const Texts texts = venue.texts();
  spawn(detail::forward_pushes(std::move(venue), std::move(conn), std::move(subscriptions), std::move(rx), std::move(tx)),
        texts.positions_target);
  co_return std::move(out);
}

// Starts one unified listener: a raw listener and a converter task with `unify`. Fails with
// the raw listener's error.
template <class V, class U>
awaitable<std::expected<PositionReceiver, WebsocketError>> listen_unified_positions(std::shared_ptr<Connection> conn,
                                                                                   V venue, U unify) {
  const Texts texts = venue.texts();
  std::string name = conn->client_id();
  auto listening = listen_positions(std::move(conn), std::move(venue));
  auto positions = co_await std::move(listening);
  if (!positions) co_return std::unexpected(std::move(positions.error()));
  auto [tx, out] = queue::channel<PositionBatch>();
  spawn(detail::convert_pushes<V, U>(texts, std::move(name), std::move(*positions), std::move(tx), std::move(unify)),
        texts.unified_target);
  co_return std::move(out);
}

// The conversion row by row with the client's instrument map: a row that does not convert is
// left out with a WARN naming its symbol (the rest of the push is delivered); a symbol the map
// lacks first asks the map for a refresh. A push none of whose rows convert delivers nothing.
template <class V>
class RowUnifier {
 public:
  RowUnifier(V venue, std::shared_ptr<instrument_map::InstrumentMap> instruments, std::string name)
      : venue_(std::move(venue)), instruments_(std::move(instruments)), name_(std::move(name)) {}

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

 private:
  V venue_;
  std::shared_ptr<instrument_map::InstrumentMap> instruments_;
  std::string name_;
};

// The private client of one market as the listener object: the connection, the endpoint it
// shows, and how pushes become unified positions.
template <class V, class U = RowUnifier<V>>
class Listener final : public UnifiedPositionListener {
 public:
  Listener(V venue, std::shared_ptr<Connection> connection, std::string endpoint, U unify)
      : venue_(std::move(venue)), connection_(std::move(connection)), endpoint_(std::move(endpoint)), unify_(std::move(unify)) {}

  std::string base_url() const override { return endpoint_; }
  std::string client_id() const override { return connection_->client_id(); }
  ent::Exchange exchange() const override { return venue_.exchange(); }
  std::string debug() const override {
    return "Client { endpoint: " + qz_core::utils::json::debug::str(endpoint_) + " }";
  }

  // The market's pushes as the venue's records.
  awaitable<std::expected<PushReceiver<V>, WebsocketError>> listen_positions() const {
    return position_listener::listen_positions(connection_, venue_);
  }
  awaitable<Expected<PositionReceiver>> listen_unified_positions() const override {
    auto listening = position_listener::listen_unified_positions(connection_, venue_, unify_);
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
};

}  // namespace qz_exchanges::ws::position_listener
