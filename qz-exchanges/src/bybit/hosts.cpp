#include "qz-exchanges/src/bybit/hosts.hpp"

namespace qz_exchanges::bybit {

namespace {

// One API family: its names, whether it has a REST endpoint, and the paths of its public and
// private streams (nullptr where it has none).
struct Family {
  API api;
  std::string_view debug;
  std::string_view text;
  bool rest;
  const char* pub;
  const char* priv;
};

constexpr Family kFamilies[] = {
    {API::AccountAsset, "AccountAsset", "account_asset", false, nullptr, nullptr},
    {API::InverseContract, "InverseContract", "inverse_contract", false, nullptr, nullptr},
    {API::LinearContract, "LinearContract", "linear_contract", true, "/realtime_public", "/realtime_private"},
    {API::Spot, "Spot", "spot", true, "/spot/quote/ws/v1", "/spot/ws"},
    {API::V3, "V3", "v3", true, nullptr, nullptr},
    {API::LinearCopyTrade, "LinearCopyTrade", "linear_copy_trade", false, nullptr, "/realtime_private"},
    {API::V5, "V5", "v5", true, nullptr, nullptr},
    {API::SpotV5, "SpotV5", "spot_v5", true, "/v5/public/spot", "/v5/private"},
    {API::LinearV5, "LinearV5", "linear_v5", true, "/v5/public/linear", "/v5/private"},
    {API::InverseV5, "InverseV5", "inverse_v5", true, "/v5/public/inverse", "/v5/private"},
    {API::OptionV5, "OptionV5", "option_v5", true, "/v5/public/option", "/v5/private"},
};

const Family* family(API api) {
  for (const auto& f : kFamilies)
    if (f.api == api) return &f;
  return nullptr;
}

}  // namespace

std::string_view api_debug(API api) {
  const auto* f = family(api);
  return f ? f->debug : "?";
}

std::string_view api_text(API api) {
  const auto* f = family(api);
  return f ? f->text : "?";
}

// "bybit-" followed by the family's text: "bybit-linear_v5".
std::string to_string(API api) { return qz_core::client::endpoints::family_name("bybit", api_text(api)); }

std::string get_api_name(API api, EndpointKind kind) {
  return qz_core::client::endpoints::endpoint_name(to_string(api), kind);
}

// The endpoint of a family on a network: the bare host for REST, host and path for streams.
// Demo is refused ("not implemented: Demo environment is not supported on Bybit"), and so is a
// family/kind pair without an endpoint ("not yet implemented").
qz_core::utils::Expected<std::string> base_url(API api, Environment env, EndpointKind kind) {
  if (env == Environment::Demo)
    return qz_core::utils::make_error("not implemented: Demo environment is not supported on Bybit");
  const bool main = env == Environment::Mainnet;
  const std::string rest(main ? kMainnetRestHost : kTestnetRestHost);
  const std::string stream(main ? kMainnetStreamHost : kTestnetStreamHost);
  auto none = [] { return qz_core::utils::make_error("not yet implemented"); };

  const Family* row = family(api);
  if (!row) return none();
  switch (kind) {
    case EndpointKind::Rest:
      if (!row->rest) return none();
      return rest;
    case EndpointKind::WebsocketPublic:
      if (!row->pub) return none();
      return stream + row->pub;
    case EndpointKind::WebsocketPrivate:
      if (!row->priv) return none();
      return stream + row->priv;
  }
  return none();
}

// get_api_name, "_", base_url, "_", suffix. Fails where base_url fails.
qz_core::utils::Expected<std::string> get_cache_key(API api, Environment env, EndpointKind kind,
                                                    std::string_view suffix) {
  auto url = base_url(api, env, kind);
  if (!url) return std::unexpected(url.error());
  return qz_core::client::endpoints::cache_key({get_api_name(api, kind), *url, suffix});
}

}  // namespace qz_exchanges::bybit
