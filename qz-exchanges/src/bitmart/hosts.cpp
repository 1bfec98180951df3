#include "qz-exchanges/src/bitmart/hosts.hpp"

namespace qz_exchanges::bitmart {

namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::make_error;


std::string to_string(API api) { return venue::family_name("bitmart", api); }

Expected<std::string> base_url(API api, Environment environment, EndpointKind kind) {
  if (environment != Environment::Mainnet)
    return make_error("not implemented: " + std::string(ent::environment_name(environment)) +
                      " environment is not supported on Bitmart");
  const bool spot = api == API::Spot;
  switch (kind) {
    case EndpointKind::Rest:
      return std::string(spot ? kSpotRestHost : kContractRestHost);
    case EndpointKind::WebsocketPublic:
      return std::string(spot ? kSpotStreamHost : kContractStreamHost) + std::string(kPublicStreamPath);
    case EndpointKind::WebsocketPrivate:
      return std::string(spot ? kSpotStreamHost : kContractStreamHost) + std::string(kPrivateStreamPath);
  }
  return make_error("not implemented: an endpoint kind Bitmart does not know");
}

Expected<std::string> get_cache_key(API api, Environment environment, EndpointKind kind, std::string_view suffix) {
  auto host = base_url(api, environment, kind);
  if (!host) return std::unexpected(std::move(host.error()));
  return qz_core::client::endpoints::cache_key({qz_core::client::endpoints::endpoint_name(to_string(api), kind),
                                                ent::environment_text(environment), *host, suffix});
}

}  // namespace qz_exchanges::bitmart
