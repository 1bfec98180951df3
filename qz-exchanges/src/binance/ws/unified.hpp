// The constructions of the Binance position listeners behind the unified interface (what the
// factory calls; see positions.hpp).
#pragma once

#include "qz-exchanges/src/client/ws_config.hpp"

namespace qz_exchanges::binance::ws::unified {

qz_exchanges::client::ws_config::ListenerConstruction create_linear_listener(
    qz_exchanges::client::ws_config::WebsocketConfigCachedWithAPI config);
qz_exchanges::client::ws_config::ListenerConstruction create_inverse_listener(
    qz_exchanges::client::ws_config::WebsocketConfigCachedWithAPI config);
qz_exchanges::client::ws_config::ListenerConstruction create_option_listener(
    qz_exchanges::client::ws_config::WebsocketConfigCachedWithAPI config);

}  // namespace qz_exchanges::binance::ws::unified
