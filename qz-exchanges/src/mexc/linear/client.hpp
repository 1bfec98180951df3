// The MEXC linear futures client (MexcLinear): the contract client with its market constant,
// USDT-margined futures: unified quantities in the base currency (contracts x contractSize).
#pragma once

#include "qz-exchanges/src/mexc/contract/client.hpp"

namespace qz_exchanges::mexc::linear::client {

inline constexpr market::Market kLinear{.api = API::LinearContract,
                                        .exchange = qz_core::domain::exchanges::entities::Exchange::MexcLinear,
                                        .log_target = "qz_exchanges::mexc::linear::rest::client",
                                        .inverse = false};

class Client final : public contract::client::Client {
 public:
  using contract::client::Client::Client;
  static boost::asio::awaitable<qz_core::utils::Expected<Client>> create(
      qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment environment);
};

}  // namespace qz_exchanges::mexc::linear::client
