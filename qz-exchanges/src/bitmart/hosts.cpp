#include "qz-exchanges/src/bitmart/hosts.hpp"

namespace qz_exchanges::bitmart {

// "bitmart-" and the family text: "bitmart-linear_contract" (the default client id).
std::string to_string(API api) { return venue::family_name("bitmart", api); }

// The endpoint of a family's kind: for Rest the bare futures host (both contract families) or
// the spot host; for the stream kinds (which no client connects yet) the futures or spot stream
// host followed by "/api?protocol=1.1" (public) or "/user?protocol=1.1" (private). Testnet and
// Demo are refused ("not implemented: Testnet environment is not supported on Bitmart").
Expected<std::string> base_url(API api, Environment environment, EndpointKind kind) {
  if (environment != Environment::Mainnet)
    return make_error("not implemented: " + std::string(ent::environment_name(environment)) +
                      " environment is not supported on Bitmart");
  const bool spot = api == API::Spot;
  const std::string stream = spot ? "ws-manager-compress.bitmart.com" : "openapi-ws-v2.bitmart.com";
  switch (kind) {
    case EndpointKind::Rest:
      return std::string(spot ? "api-cloud.bitmart.com" : "api-cloud-v2.bitmart.com");
    case EndpointKind::WebsocketPublic:
      return stream + "/api?protocol=1.1";
    case EndpointKind::WebsocketPrivate:
      return stream + "/user?protocol=1.1";
  }
  return make_error("not implemented: an endpoint kind Bitmart does not know");
}

// The key of a cached list: the family's client id (each market files its list under a key of
// its own, though both contract families read the same listing), the endpoint kind, the
// environment and the host, then `suffix`:
// "bitmart-linear_contract-rest_mainnet_api-cloud-v2.bitmart.com_symbol_info".
Expected<std::string> get_cache_key(API api, Environment environment, EndpointKind kind, std::string_view suffix) {
  return venue::listing_key(to_string(api), kind, environment, base_url(api, environment, kind), suffix);
}

}  // namespace qz_exchanges::bitmart
