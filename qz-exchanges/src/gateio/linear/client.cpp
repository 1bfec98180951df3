#include "qz-exchanges/src/gateio/linear/client.hpp"

#include "qz-exchanges/src/gateio/linear/unified.hpp"

namespace qz_exchanges::gateio::linear::unified {

qz_exchanges::client::config::UnifiedConstruction create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                         qz_core::domain::exchanges::entities::Environment environment) {
  return futures::create_unified<client::Client>(futures::kLinearRules, std::move(config), environment);
}

}  // namespace qz_exchanges::gateio::linear::unified
