// The private WebSocket client of Bitmart's linear futures: data only (its id and its endpoint, the
// "/user?protocol=1.1" row of the host table); nothing connects it yet.
#pragma once

#include "qz-exchanges/src/venue/stream_client.hpp"

namespace qz_exchanges::bitmart::linear::ws::private_::client {

using Client = qz_exchanges::venue::StreamClient;

}  // namespace qz_exchanges::bitmart::linear::ws::private_::client
