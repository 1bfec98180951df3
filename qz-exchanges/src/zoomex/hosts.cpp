#include "qz-exchanges/src/zoomex/hosts.hpp"

namespace qz_exchanges::zoomex {

// "zoomex-inverse_contract", "zoomex-linear_contract": also a client's default id.
std::string to_string(API api) { return venue::family_name("zoomex", api); }

// The endpoint of a product: the bare REST host of the environment (the same for both
// products), or the stream host with "/usdt_public", "/usdt_private" (linear) or "/inverse".
// Demo has no Zoomex endpoint: "not implemented: Demo environment is not supported on Zoomex".
qz_core::utils::Expected<std::string> base_url(API api, Environment env, EndpointKind kind) {
  if (env != Environment::Mainnet && env != Environment::Testnet)
    return qz_core::utils::make_error("not implemented: " + std::string(ent::environment_name(env)) +
                                      " environment is not supported on Zoomex");
  const bool main = env == Environment::Mainnet;
  if (kind == EndpointKind::Rest) return std::string(main ? "openapi.zoomex.com" : "openapi-testnet.zoomex.com");
  std::string stream(main ? "stream.zoomex.com" : "stream-testnet.zoomex.com");
  if (api == API::InverseContract) return stream + "/inverse";
  return stream + (kind == EndpointKind::WebsocketPublic ? "/usdt_public" : "/usdt_private");
}

// The cache key of a product's list: to_string, "-", the kind, "_", the environment, "_", the
// endpoint, "_", the suffix ("zoomex-linear_contract-rest_mainnet_openapi.zoomex.com_symbol_info").
qz_core::utils::Expected<std::string> get_cache_key(API api, Environment env, EndpointKind kind,
                                                    std::string_view suffix) {
  return venue::listing_key(to_string(api), kind, env, base_url(api, env, kind), suffix);
}

}  // namespace qz_exchanges::zoomex
