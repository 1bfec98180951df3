/*
 * Chooses the address for a product, environment and endpoint kind, and derives client names and
 * cache keys from the same inputs. cache_key takes its host from base_url, so an environment
 * refused there yields no key either.
 */
#include "qz-exchanges/src/gateio/hosts.hpp"


namespace qz_exchanges::gateio {

std::string to_string(API api) { return venue::family_name("gateio", api); }

std::string get_api_name(API api, EndpointKind kind) {
  return qz_core::client::endpoints::endpoint_name(to_string(api), kind);
}

Expected<std::string> base_url(API api, Environment env, EndpointKind kind) {
  // Demo leaves first, so below this line a false `main` can be read as the test network.
  if (env == Environment::Demo) return make_error(std::string(kDemoRefused));
  const bool main = env == Environment::Mainnet;
  if (kind == EndpointKind::Rest) {
    if (!main) return std::string("fx-api-testnet.gateio.ws");
    return std::string(api == API::Spot ? "api.gateio.ws" : "fx-api.gateio.ws");
  }
  // Used by the two contract products alone; the path suffix picks the settlement, so inverse on
  // Testnet gives "fx-ws-testnet.gateio.ws/v4/ws/btc".
  const std::string futures_stream = main ? "fx-ws.gateio.ws" : "fx-ws-testnet.gateio.ws";
  switch (api) {
    case API::InverseContract:
      return futures_stream + "/v4/ws/btc";
    case API::LinearContract:
      return futures_stream + "/v4/ws/usdt";
    case API::Spot:
      if (!main) return make_error(std::string(kSpotStreamTestnetRefused));
      return std::string("api.gateio.ws/ws/v4/");
    case API::Option:
      return std::string(main ? "op-ws.gateio.live/v4/ws" : "op-ws-testnet.gateio.live/v4/ws/");
  }
  // Reached only when `api` holds a value outside the four cases.
  return make_error("Unknown Gate.io product");
}

Expected<std::string> cache_key(Exchange kind, API api, Environment env, std::string_view key) {
  auto host = base_url(api, env, EndpointKind::Rest);
  if (!host) return std::unexpected(std::move(host.error()));
  namespace e = qz_core::domain::exchanges::entities;
  return qz_core::client::endpoints::cache_key(
      {qz_core::client::endpoints::family_name(e::exchange_text(kind), e::environment_text(env)), *host, key});
}

}  // namespace qz_exchanges::gateio
