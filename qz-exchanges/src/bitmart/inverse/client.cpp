/*
 * Builds the inverse futures client through the shared market construction, giving it this
 * market's constant and the functions that fetch the contract list and convert it to unified
 * symbol information.
 */
#include "qz-exchanges/src/bitmart/inverse/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::bitmart::inverse::client {

boost::asio::awaitable<qz_core::utils::Expected<Client>> Client::create(
    qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment environment) {
  return market::create<Client, records::ContractList>(kMarket, std::move(config), environment,
                                                       &contract::fetch_contracts, &contract::unify_contracts);
}

}  // namespace qz_exchanges::bitmart::inverse::client

QZ_VENUE_REST(qz_exchanges::bitmart::inverse::client::Client);
