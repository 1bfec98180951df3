/*
 * Defines the constants of the coin-margined market and builds its client by passing them to the
 * shared contract::create.
 */
#include "qz-exchanges/src/kucoin/inverse/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::kucoin::inverse::client {

// With settle left empty, a balance read without asked coins covers each settle currency of the
// market's contracts instead of one fixed account.
const market::Market kMarket{.api = kucoin::API::InverseContract,
                             .exchange = ent::Exchange::KucoinInverse,
                             .log_target = "qz_exchanges::kucoin::inverse::rest::client",
                             .sizing = orders::Sizing::Contracts,
                             .inverse = true};

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           ent::Environment environment) {
  return contract::create<Client>(kMarket, std::move(config), environment);
}

}  // namespace qz_exchanges::kucoin::inverse::client

QZ_VENUE_REST(qz_exchanges::kucoin::inverse::client::Client);
