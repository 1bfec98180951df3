#include "qz-exchanges/src/bybit/inverse/rest/client.hpp"

namespace qz_exchanges::bybit::inverse::rest::client {

namespace ent = qz_core::domain::exchanges::entities;
namespace rcm = bybit::rest_common;

// A placement's body is the linear placement's (venue order types, trigger fields of stop
// orders, post-only only on limit orders) with category "inverse"; positionIdx is always "0".
// The open-order listing follows every cursor.
const rcm::Kind& kind() {
  static const rcm::Kind k{.api = API::InverseV5,
                           .exchange = ent::Exchange::BybitInverse,
                           .category = "inverse",
                           .log_target = kLogTarget,
                           .hedge_position = false,
                           .full_pages_only = false};
  return k;
}

awaitable<Expected<std::unique_ptr<Client>>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                            Environment environment) {
  co_return co_await create_as<Client>(kind(), std::move(config), environment);
}

}  // namespace qz_exchanges::bybit::inverse::rest::client
