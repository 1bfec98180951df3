// The MEXC inverse futures client (MexcInverse): the contract client with its market constant,
// coin-margined futures: unified quantities in contracts.
#pragma once

#include "qz-exchanges/src/mexc/contract/client.hpp"

namespace qz_exchanges::mexc::inverse::client {

inline constexpr market::Market kInverse{.api = API::InverseContract,
                                         .exchange = qz_core::domain::exchanges::entities::Exchange::MexcInverse,
                                         .log_target = "qz_exchanges::mexc::inverse::rest::client",
                                         .inverse = true};

class Client final : public contract::client::Client {
 public:
  using contract::client::Client::Client;
  static boost::asio::awaitable<qz_core::utils::Expected<Client>> create(
      qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment environment);
};

}  // namespace qz_exchanges::mexc::inverse::client
