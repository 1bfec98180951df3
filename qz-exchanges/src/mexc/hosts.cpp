#include "qz-exchanges/src/mexc/hosts.hpp"

namespace qz_exchanges::mexc {

// "mexc-" and the family's text: "mexc-inverse_contract", "mexc-linear_contract", "mexc-spot".
std::string to_string(API api) {
  return venue::family_name("mexc", api);
}

// The host of a family's endpoint kind: for Rest the one host of the contract (both futures
// families) and the spot interfaces; for the stream kinds (which no client connects yet) that
// host or the spot stream host, followed by "/ws". Testnet and Demo are refused ("not
// implemented: Testnet environment is not supported on MEXC").
qz_core::utils::Expected<std::string> base_url(API api, Environment environment, EndpointKind kind) {
  if (environment != Environment::Mainnet)
    return make_error(
        "not implemented: " + std::string(qz_core::domain::exchanges::entities::environment_name(environment)) +
        " environment is not supported on MEXC");
  if (kind == EndpointKind::Rest) return std::string("api.mexc.com");
  return std::string(api == API::Spot ? "wbs-api.mexc.com" : "api.mexc.com") + "/ws";
}

// The key of a family's instrument list: it names the listing (both futures families read
// the one contract list), the endpoint kind, the environment and the host, then the suffix:
// "mexc-contract-rest_mainnet_api.mexc.com_symbol_info". Fails where base_url fails.
qz_core::utils::Expected<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                    std::string_view suffix) {
  const std::string listing = qz_core::client::endpoints::family_name("mexc", api == API::Spot ? "spot" : "contract");
  return venue::listing_key(listing, kind, environment, base_url(api, environment, kind), suffix);
}

}  // namespace qz_exchanges::mexc
