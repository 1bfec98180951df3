// The Bitmart linear (USDT-settled) futures REST client: the futures client (contract/client.hpp) under
// its market constant.
#pragma once

#include "qz-exchanges/src/bitmart/contract/client.hpp"

namespace qz_exchanges::bitmart::linear::client {

inline constexpr market::Market kMarket{.api = API::LinearContract,
                                        .exchange = qz_core::domain::exchanges::entities::Exchange::BitmartLinear,
                                        .log_target = "qz_exchanges::bitmart::linear::rest::client"};

class Client final : public contract::Client {
 public:
  using contract::Client::Client;
  static boost::asio::awaitable<qz_core::utils::Expected<Client>> create(
      qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment environment);
};

}  // namespace qz_exchanges::bitmart::linear::client
