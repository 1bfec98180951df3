// Construction input of the connectors' REST clients, filled by the unified client factory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qz-core/src/cache/cache.hpp"

namespace qz_exchanges::client::config {

// Key and secret (empty for a key-less client), an optional receive window and client
// identifier (each connector has its defaults) and the shared symbol-information cache.
// The environment travels beside it.
struct RestConfigCachedWithAPI {
  std::optional<std::uint64_t> recv_window;
  std::string api_key;
  std::string api_secret;
  std::optional<std::string> client_id;
  qz_core::cache::SharedTextCache cache;
};

}  // namespace qz_exchanges::client::config
