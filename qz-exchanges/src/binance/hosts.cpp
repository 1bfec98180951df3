#include "qz-exchanges/src/binance/hosts.hpp"

namespace qz_exchanges::binance {

namespace ent = qz_core::domain::exchanges::entities;

std::string to_string(API api) {
  return qz_core::client::endpoints::family_name("binance", qz_core::utils::json::enum_text(api));
}

std::string get_api_name(API api, EndpointKind kind) {
  return qz_core::client::endpoints::endpoint_name(to_string(api), kind);
}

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

qz_core::utils::Expected<std::string> get_cache_key(API api, Environment env, EndpointKind kind,
                                                    std::string_view suffix) {
  auto url = base_url(api, env, kind);
  if (!url) return std::unexpected(url.error());
  return qz_core::client::endpoints::cache_key({get_api_name(api, kind), ent::environment_text(env), *url, suffix});
}

}  // namespace qz_exchanges::binance
