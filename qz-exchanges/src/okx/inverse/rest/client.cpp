/*
 * Creates the unified inverse swap client by passing kInverseRules, the caller's config and the
 * environment to swap::create_unified; the choice of rules is the one decision made here.
 */
#include "qz-exchanges/src/okx/inverse/rest/client.hpp"

#include "qz-exchanges/src/okx/inverse/rest/unified.hpp"

namespace qz_exchanges::okx::inverse::rest::unified {

qz_exchanges::client::config::UnifiedConstruction create(
    qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
    qz_core::domain::exchanges::entities::Environment environment) {
  return swap::create_unified<client::Client>(swap::kInverseRules, std::move(config), environment);
}

}  // namespace qz_exchanges::okx::inverse::rest::unified
