#include "qz-exchanges/src/bybit/mod.hpp"

namespace qz_exchanges::bybit {

std::string_view api_debug(API api) {
  switch (api) {
    case API::AccountAsset: return "AccountAsset";
    case API::InverseContract: return "InverseContract";
    case API::LinearContract: return "LinearContract";
    case API::Spot: return "Spot";
    case API::V3: return "V3";
    case API::LinearCopyTrade: return "LinearCopyTrade";
    case API::V5: return "V5";
    case API::SpotV5: return "SpotV5";
    case API::LinearV5: return "LinearV5";
    case API::InverseV5: return "InverseV5";
    case API::OptionV5: return "OptionV5";
  }
  return "?";
}

std::string_view api_text(API api) {
  switch (api) {
    case API::AccountAsset: return "account_asset";
    case API::InverseContract: return "inverse_contract";
    case API::LinearContract: return "linear_contract";
    case API::Spot: return "spot";
    case API::V3: return "v3";
    case API::LinearCopyTrade: return "linear_copy_trade";
    case API::V5: return "v5";
    case API::SpotV5: return "spot_v5";
    case API::LinearV5: return "linear_v5";
    case API::InverseV5: return "inverse_v5";
    case API::OptionV5: return "option_v5";
  }
  return "?";
}

std::string to_string(API api) { return "bybit-" + std::string(api_text(api)); }

std::string get_api_name(API api, EndpointKind kind) {
  return to_string(api) + "-" + std::string(endpoint_kind_text(kind));
}

qz_core::utils::Expected<std::string> base_url(API api, Environment env, EndpointKind kind) {
  if (env == Environment::Demo)
    return qz_core::utils::make_error("not implemented: Demo environment is not supported on Bybit");
  const bool main = env == Environment::Mainnet;
  const std::string rest(main ? kMainnetRestHost : kTestnetRestHost);
  const std::string stream(main ? kMainnetStreamHost : kTestnetStreamHost);
  auto none = [] { return qz_core::utils::make_error("not yet implemented"); };

  // Per family: the REST endpoint, the public stream path and the private stream path
  // (nullptr where the family has no such endpoint).
  struct Row {
    bool rest;
    const char* pub;
    const char* priv;
  };
  Row row{};
  switch (api) {
    case API::AccountAsset:
    case API::InverseContract: row = {false, nullptr, nullptr}; break;
    case API::LinearContract: row = {true, "/realtime_public", "/realtime_private"}; break;
    case API::Spot: row = {true, "/spot/quote/ws/v1", "/spot/ws"}; break;
    case API::V3:
    case API::V5: row = {true, nullptr, nullptr}; break;
    case API::LinearCopyTrade: row = {false, nullptr, "/realtime_private"}; break;
    case API::SpotV5: row = {true, "/v5/public/spot", "/v5/private"}; break;
    case API::LinearV5: row = {true, "/v5/public/linear", "/v5/private"}; break;
    case API::InverseV5: row = {true, "/v5/public/inverse", "/v5/private"}; break;
    case API::OptionV5: row = {true, "/v5/public/option", "/v5/private"}; break;
  }
  switch (kind) {
    case EndpointKind::Rest:
      if (!row.rest) return none();
      return rest;
    case EndpointKind::WebsocketPublic:
      if (!row.pub) return none();
      return stream + row.pub;
    case EndpointKind::WebsocketPrivate:
      if (!row.priv) return none();
      return stream + row.priv;
  }
  return none();
}

qz_core::utils::Expected<std::string> get_cache_key(API api, Environment env, EndpointKind kind,
                                                    std::string_view suffix) {
  auto url = base_url(api, env, kind);
  if (!url) return std::unexpected(url.error());
  return get_api_name(api, kind) + "_" + *url + "_" + std::string(suffix);
}

}  // namespace qz_exchanges::bybit
