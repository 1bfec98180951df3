// The construction of the Gate.io BTC-settled futures client behind the unified interface
// (what the factory calls; the client's own header stays out of the factory).
#pragma once

#include "qz-exchanges/src/client/config.hpp"

namespace qz_exchanges::gateio::inverse::unified {

qz_exchanges::client::config::UnifiedConstruction create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                         qz_core::domain::exchanges::entities::Environment environment);

}  // namespace qz_exchanges::gateio::inverse::unified
