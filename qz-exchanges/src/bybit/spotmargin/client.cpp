/*
 * Builds the spot-margin client by running the shared twin construction with the kSpotMargin rules
 * and wrapping the resulting record; a failed build hands its error on unchanged and no client is
 * made.
 */
#include "qz-exchanges/src/bybit/spotmargin/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::bybit::spotmargin::client {

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto task = spot::twin::build(spot::twin::kSpotMargin, std::move(config), environment);
  auto record = co_await std::move(task);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Client(std::move(*record));
}

}  // namespace qz_exchanges::bybit::spotmargin::client

QZ_VENUE_REST(qz_exchanges::bybit::spotmargin::client::Client);
