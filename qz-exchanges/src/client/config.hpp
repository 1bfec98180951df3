// Construction input of the connectors' REST clients, filled by the unified client factory,
// and the result type of the per-kind construction functions the factory calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_core::domain::exchanges::rest_caller {
class UnifiedRestClient;
}  // namespace qz_core::domain::exchanges::rest_caller

namespace qz_exchanges::client::config {

// Key and secret (empty for a key-less client), the passphrase of the keys that have one (OKX,
// KuCoin) or the memo of a Bitmart key (empty otherwise), an optional receive window and client identifier (each connector
// has its defaults) and the shared symbol-information cache. The environment travels beside it.
struct RestConfigCachedWithAPI {
  std::optional<std::uint64_t> recv_window{};
  std::string api_key{};
  std::string api_secret{};
  std::string api_passphrase{};
  std::optional<std::string> client_id{};
  qz_core::cache::SharedTextCache cache{};
};

// What a market's construction function gives the factory: its client behind the unified
// interface (see rest_caller::adapt), or the construction's error.
using UnifiedConstruction = boost::asio::awaitable<
    qz_core::utils::Expected<std::unique_ptr<qz_core::domain::exchanges::rest_caller::UnifiedRestClient>>>;

}  // namespace qz_exchanges::client::config
