#include "qz-exchanges/src/binance/hosts.hpp"

namespace qz_exchanges::binance {

// The names of a family (its debug name and family word come from the JSON declaration below:
// json::enum_name gives "LinearContract", json::enum_text "linear_contract"):
//   to_string      "binance-linear_contract"
//   get_api_name   "binance-linear_contract-rest" (to_string, "-", the endpoint kind's text)
std::string to_string(API api) {
  return qz_core::client::endpoints::family_name("binance", qz_core::utils::json::enum_text(api));
}

std::string get_api_name(API api, EndpointKind kind) {
  return qz_core::client::endpoints::endpoint_name(to_string(api), kind);
}

// The REST host of a family on a network, or the WebSocket base (host and path, no scheme)
// for either WebSocket kind. Demo is refused with kDemoRefusal.
qz_core::utils::Expected<std::string> base_url(API api, Environment env, EndpointKind kind) {
  if (env == Environment::Demo) return qz_core::utils::make_error(std::string(kDemoRefusal));
  const bool main = env == Environment::Mainnet;
  // Per family and network: the REST host, the stream host and the stream path.
  struct Row {
    std::string_view rest, stream, stream_path;
  };
  Row row{};
  switch (api) {
    case API::InverseContract:
      row = main ? Row{kInverseRestHost, kInverseStreamHost, "/ws"}
                 : Row{kFuturesTestnetRestHost, kInverseTestnetStreamHost, "/ws"};
      break;
    case API::LinearContract:
      row = main ? Row{kLinearRestHost, kLinearStreamHost, "/ws"}
                 : Row{kFuturesTestnetRestHost, kLinearTestnetStreamHost, "/ws"};
      break;
    case API::Spot:
      row = main ? Row{kSpotRestHost, kSpotStreamHost, ":443/ws"} : Row{kSpotTestnetHost, kSpotTestnetHost, "/ws"};
      break;
    case API::Option: row = Row{kOptionRestHost, kOptionStreamHost, "/eoptions/ws"}; break;
  }
  if (kind == EndpointKind::Rest) return std::string(row.rest);
  return std::string(row.stream) + std::string(row.stream_path);
}

// The cache key of a family's data on a network: get_api_name, "_", the network's text, "_",
// base_url, "_", suffix ("binance-linear_contract-rest_testnet_testnet.binancefuture.com_symbol_info").
// The family is part of the key, so the two futures families, which share one test-network
// host, never read each other's entries. Fails where base_url fails.
qz_core::utils::Expected<std::string> get_cache_key(API api, Environment env, EndpointKind kind,
                                                    std::string_view suffix) {
  return venue::listing_key(to_string(api), kind, env, base_url(api, env, kind), suffix);
}

}  // namespace qz_exchanges::binance
