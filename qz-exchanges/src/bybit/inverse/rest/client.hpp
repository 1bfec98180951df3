// The Bybit V5 REST client of inverse (coin-settled) contracts (category "inverse"), behind the unified client
// interface. The client is built once (instrument list loaded from the shared cache or the
// venue) and never changes; its operations may run concurrently.
#pragma once

#include <memory>
#include <string_view>

#include "qz-exchanges/src/bybit/rest_client.hpp"

namespace qz_exchanges::bybit::inverse::rest::client {

using boost::asio::awaitable;
using qz_core::utils::Expected;

inline constexpr std::string_view kLogTarget = "qz_exchanges::bybit::inverse::rest::client";

// Every operation is the shared one (rest_client::ClientBase): amendments and the order book
// snapshot are not supported, batches not implemented.
class Client final : public rest_client::ClientBase {
 public:
  static awaitable<Expected<std::unique_ptr<Client>>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                             Environment environment);

 private:
  friend class rest_client::ClientBase;
  explicit Client(rest_common::Core core) : ClientBase(std::move(core)) {}
};

// The traits of this client kind.
const rest_common::Kind& kind();

}  // namespace qz_exchanges::bybit::inverse::rest::client
