// The exchange-independent position stream of every connector that has one: traders and the
// Python `Trader` follow an account's positions through it, whatever the venue.
//
//   auto listener = co_await Client::unified_position_listener(credentials, cache, ...);  // factory
//   auto rx = co_await (*listener)->listen_unified_positions();  // one channel per call
//   auto batch = co_await rx->recv();  // the positions of one push, in the push's order
//
// A receiver ends (recv reports Closed) when its stream has ended for good; dropping it ends
// the stream's tasks (the topic is unsubscribed once no other stream of the connection reads
// it). The listener object may be dropped as soon as its receivers exist.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/sync/unbounded_queue.hpp"

namespace qz_core::domain::exchanges::position_aggregator {

// The unified positions of one push, in the push's order.
using PositionBatch = std::vector<entities::UnifiedPosition>;
using PositionReceiver = utils::sync::unbounded_queue::Receiver<PositionBatch>;
using PositionSender = utils::sync::unbounded_queue::Sender<PositionBatch>;

class UnifiedPositionListener {
 public:
  virtual ~UnifiedPositionListener() = default;

  // The private stream's URL ("wss://stream.bybit.com/v5/private").
  virtual std::string base_url() const = 0;
  virtual std::string client_id() const = 0;
  // The exchange-and-market kind the listener was built for.
  virtual entities::Exchange exchange() const = 0;
  // Client { endpoint: "wss://..." }
  virtual std::string debug() const = 0;
  // Starts one stream: a new channel that receives a batch per position push of the
  // listener's market. Fails (nothing started) when the stream cannot be subscribed; the
  // message is the display text of the listener's WebsocketError.
  virtual boost::asio::awaitable<utils::Expected<PositionReceiver>> listen_unified_positions() const = 0;
};

}  // namespace qz_core::domain::exchanges::position_aggregator
