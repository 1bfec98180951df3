/*
 * Chooses the host from the environment and the endpoint kind, and builds the names and cache keys
 * that hang on that choice. get_cache_key goes through base_url first, so an environment without a
 * host has no cache key either.
 */
#include "qz-exchanges/src/paradigm/hosts.hpp"

namespace qz_exchanges::paradigm {

// "paradigm-future_spread_dashboard"
std::string to_string(API) { return "paradigm-future_spread_dashboard"; }

std::string get_api_name(API api, EndpointKind kind) {
  return qz_core::client::endpoints::endpoint_name(to_string(api), kind);
}

// The REST host, or the WebSocket host for both stream kinds. Demo is refused.
qz_core::utils::Expected<std::string> base_url(API, Environment environment, EndpointKind kind) {
  const bool rest = kind == EndpointKind::Rest;
  switch (environment) {
    case Environment::Mainnet:
      return std::string(rest ? "api.fs.prod.paradigm.co" : "ws.api.fs.prod.paradigm.co");
    case Environment::Testnet:
      return std::string(rest ? "api.fs.testnet.paradigm.co" : "ws.api.fs.testnet.paradigm.co");
    // Catches each value other than the two above, so an environment added to the enum later gets
    // an error, not a live host.
    default:
      return qz_core::utils::make_error("not implemented: Paradigm has no Demo environment");
  }
}

// "<host>_<suffix>": "api.fs.prod.paradigm.co_strategies".
qz_core::utils::Expected<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                    std::string_view suffix) {
  auto host = base_url(api, environment, kind);
  if (!host) return std::unexpected(std::move(host.error()));
  // With the host in the key, the mainnet and testnet lists stay apart in the shared cache.
  return qz_core::client::endpoints::cache_key({*host, suffix});
}

}  // namespace qz_exchanges::paradigm
