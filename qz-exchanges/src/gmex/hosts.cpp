#include "qz-exchanges/src/gmex/hosts.hpp"

namespace qz_exchanges::gmex {

std::string to_string(API) { return qz_core::client::endpoints::family_name("gmex", "spot"); }

std::string get_api_name(EndpointKind kind) {
  return qz_core::client::endpoints::endpoint_name(to_string(API::Spot), kind);
}

qz_core::utils::Expected<std::string> base_url(API, Environment environment, EndpointKind kind) {
  std::string host;
  switch (environment) {
    case Environment::Mainnet:
      host = kMainnetRestHost;
      break;
    case Environment::Testnet:
      host = kTestnetRestHost;
      break;
    default:
      return qz_core::utils::make_error("not yet implemented");
  }
  if (kind != EndpointKind::Rest) host += "/ws1";
  return host;
}

qz_core::utils::Expected<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                    std::string_view suffix) {
  auto host = base_url(api, environment, kind);
  if (!host) return std::unexpected(std::move(host.error()));
  return qz_core::client::endpoints::cache_key({get_api_name(kind), *host, suffix});
}

}  // namespace qz_exchanges::gmex
