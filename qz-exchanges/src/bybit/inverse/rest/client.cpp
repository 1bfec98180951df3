/*
 * Builds the inverse client behind the unified interface: client::Client and contract::kInverse
 * select the variant, and contract::create_unified does the construction with the caller's
 * configuration and environment.
 */
#include "qz-exchanges/src/bybit/inverse/rest/client.hpp"

#include "qz-exchanges/src/bybit/inverse/rest/unified.hpp"

namespace qz_exchanges::bybit::inverse::rest::unified {

qz_exchanges::client::config::UnifiedConstruction create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                         qz_core::domain::exchanges::entities::Environment environment) {
  return contract::create_unified<client::Client>(contract::kInverse, std::move(config), environment);
}

}  // namespace qz_exchanges::bybit::inverse::rest::unified
