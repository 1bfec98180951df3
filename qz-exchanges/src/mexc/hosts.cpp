#include "qz-exchanges/src/mexc/hosts.hpp"

#include "qz-core/src/utils/text.hpp"

namespace qz_exchanges::mexc {

using qz_core::utils::make_error;


std::string to_string(API api) {
  return venue::family_name("mexc", api);
}

qz_core::utils::Expected<std::string> base_url(API api, Environment environment, EndpointKind kind) {
  if (environment != Environment::Mainnet)
    return make_error(
        "not implemented: " + std::string(qz_core::domain::exchanges::entities::environment_name(environment)) +
        " environment is not supported on MEXC");
  if (kind == EndpointKind::Rest) return std::string(api == API::Spot ? kSpotRestHost : kContractRestHost);
  return std::string(api == API::Spot ? kSpotStreamHost : kContractRestHost) + std::string(kStreamPath);
}

qz_core::utils::Expected<std::string> get_cache_key(API api, Environment environment, EndpointKind kind,
                                                    std::string_view suffix) {
  auto host = base_url(api, environment, kind);
  if (!host) return std::unexpected(std::move(host.error()));
  const std::string listing = qz_core::client::endpoints::family_name("mexc", api == API::Spot ? "spot" : "contract");
  return qz_core::client::endpoints::cache_key(
      {qz_core::client::endpoints::endpoint_name(listing, kind),
       qz_core::utils::text::to_lower(qz_core::domain::exchanges::entities::environment_name(environment)), *host,
       suffix});
}

}  // namespace qz_exchanges::mexc
