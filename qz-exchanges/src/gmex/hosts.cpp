#include "qz-exchanges/src/gmex/hosts.hpp"

namespace qz_exchanges::gmex {

// "gmex-spot"
std::string to_string(API) { return qz_core::client::endpoints::family_name("gmex", "spot"); }

std::string get_api_name(EndpointKind kind) {
  return qz_core::client::endpoints::endpoint_name(to_string(API::Spot), kind);
}

// The REST host of the environment; the stream kinds are the host followed by "/ws1". Demo is
// refused ("not yet implemented").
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

// "<api name>_<host>_<suffix>": "gmex-spot-rest_api-trade.gmex.io_symbol_info".
qz_core::utils::Expected<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                    std::string_view suffix) {
  auto host = base_url(api, environment, kind);
  if (!host) return std::unexpected(std::move(host.error()));
  return qz_core::client::endpoints::cache_key({get_api_name(kind), *host, suffix});
}

}  // namespace qz_exchanges::gmex
