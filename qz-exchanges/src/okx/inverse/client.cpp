/*
 * Builds the inverse swap client by handing kInverseRules, once as its market row and once whole,
 * to the shared market::create, then applies QZ_VENUE_REST to the finished class.
 */
#include "qz-exchanges/src/okx/inverse/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::okx::inverse::client {

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  return market::create<Client>(contract::kInverseRules.market, std::move(config), environment,
                                contract::kInverseRules);
}

}  // namespace qz_exchanges::okx::inverse::client

QZ_VENUE_REST(qz_exchanges::okx::inverse::client::Client);
