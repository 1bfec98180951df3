/*
 * Awaits build for kInverse, then either passes its error on unchanged or moves the record into
 * the constructor inherited from the contract client, so create yields a Client only from a built
 * record.
 */
#include "qz-exchanges/src/mexc/inverse/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::mexc::inverse::client {

boost::asio::awaitable<qz_core::utils::Expected<Client>> Client::create(
    qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment environment) {
  auto record = co_await build(kInverse, std::move(config), environment);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Client(std::move(*record));
}

}  // namespace qz_exchanges::mexc::inverse::client

QZ_VENUE_REST(qz_exchanges::mexc::inverse::client::Client);
