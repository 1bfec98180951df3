/*
 * Builds the inverse contract client by handing its own type, contract::kInverse and the caller's
 * configuration to the shared contract::create, whose awaitable it returns unchanged.
 */
#include "qz-exchanges/src/bybit/inverse/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::bybit::inverse::client {

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  return contract::create<Client>(contract::kInverse, std::move(config), environment);
}

}  // namespace qz_exchanges::bybit::inverse::client

QZ_VENUE_REST(qz_exchanges::bybit::inverse::client::Client);
