// The public WebSocket client of MEXC's coin-margined futures: data only (its id and its
// endpoint, a stream row of the host table); nothing connects it yet.
#pragma once

#include "qz-exchanges/src/venue/stream_client.hpp"

namespace qz_exchanges::mexc::inverse::ws::public_::client {

using Client = qz_exchanges::venue::StreamClient;

}  // namespace qz_exchanges::mexc::inverse::ws::public_::client
