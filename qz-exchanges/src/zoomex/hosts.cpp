#include "qz-exchanges/src/zoomex/hosts.hpp"

namespace qz_exchanges::zoomex {

namespace ent = qz_core::domain::exchanges::entities;


std::string to_string(API api) {
  return api == API::InverseContract ? "zoomex-inverse_contract" : "zoomex-linear_contract";
}

qz_core::utils::Expected<std::string> base_url(API api, Environment env, EndpointKind kind) {
  if (env != Environment::Mainnet && env != Environment::Testnet)
    return qz_core::utils::make_error("not implemented: " + std::string(ent::environment_name(env)) +
                                      " environment is not supported on Zoomex");
  const bool main = env == Environment::Mainnet;
  if (kind == EndpointKind::Rest) return std::string(main ? kMainnetRestHost : kTestnetRestHost);
  std::string stream(main ? kMainnetStreamHost : kTestnetStreamHost);
  if (api == API::InverseContract) return stream + "/inverse";
  return stream + (kind == EndpointKind::WebsocketPublic ? "/usdt_public" : "/usdt_private");
}

qz_core::utils::Expected<std::string> get_cache_key(API api, Environment env, EndpointKind kind,
                                                    std::string_view suffix) {
  auto url = base_url(api, env, kind);
  if (!url) return url;
  return qz_core::client::endpoints::cache_key(
      {qz_core::client::endpoints::endpoint_name(to_string(api), kind), ent::environment_text(env), *url, suffix});
}

}  // namespace qz_exchanges::zoomex
