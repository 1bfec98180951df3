/*
 * Awaits build for kLinear and returns its error untouched, or moves the finished record into the
 * inherited contract constructor; the market constant is what sets this create apart from the
 * inverse one.
 */
#include "qz-exchanges/src/mexc/linear/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::mexc::linear::client {

boost::asio::awaitable<qz_core::utils::Expected<Client>> Client::create(
    qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment environment) {
  auto record = co_await build(kLinear, std::move(config), environment);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Client(std::move(*record));
}

}  // namespace qz_exchanges::mexc::linear::client

QZ_VENUE_REST(qz_exchanges::mexc::linear::client::Client);
