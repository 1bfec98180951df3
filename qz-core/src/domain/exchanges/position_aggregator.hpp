// The unified position stream of a connector's private WebSocket.
#pragma once

#include <limits>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/domain/exchanges/traits.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_core::domain::exchanges::position_aggregator {

// A multi-producer channel without a practical bound: a slow consumer makes it grow rather
// than stalling the sender. Close it (close()) to tell the receiver the stream ended.
template <class T>
using UnboundedChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

template <class T>
std::shared_ptr<UnboundedChannel<T>> make_unbounded_channel(const boost::asio::any_io_executor& ex) {
  return std::make_shared<UnboundedChannel<T>>(ex, std::numeric_limits<std::size_t>::max());
}

using PositionsChannel = UnboundedChannel<std::vector<entities::UnifiedPosition>>;
using PositionsReceiver = std::shared_ptr<PositionsChannel>;

class UnifiedPositionListener : public traits::BaseClient {
 public:
  // Starts the background task that reads the venue's position stream and sends each
  // message's positions, converted; the channel closes when that task ends. A connector
  // without a position stream returns a channel that is closed already.
  virtual boost::asio::awaitable<utils::Expected<PositionsReceiver>> listen_unified_positions() = 0;
};

}  // namespace qz_core::domain::exchanges::position_aggregator
