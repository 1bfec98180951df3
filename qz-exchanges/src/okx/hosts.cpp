#include "qz-exchanges/src/okx/hosts.hpp"

#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/src/utils/text.hpp"

namespace qz_exchanges::okx {

std::string_view inst_type(API api) {
  switch (api) {
    case API::InverseContract:
    case API::LinearContract:
      return "SWAP";
    case API::Spot:
      return "SPOT";
    case API::Option:
      return "OPTION";
  }
  return "SWAP";
}

// "okx-" and the product text: "okx-linear_contract" (the default client id).
std::string to_string(API api) { return venue::family_name("okx", api); }

std::string get_api_name(API api, EndpointKind kind) {
  return to_string(api) + "-" + std::string(endpoint_kind_text(kind));
}

// The address of a product's endpoint: the bare host for REST (demo trading is served by the
// general host when a request says so in its header); host, ":8443" and the stream path (demo
// trading also "?brokerId=9999") for WebSocket. Testnet is refused.
Expected<std::string> base_url(API, Environment env, EndpointKind kind) {
  if (env == Environment::Testnet) return make_error(std::string(kTestnetRefused));
  const bool main = env == Environment::Mainnet;
  if (kind == EndpointKind::Rest) return std::string("www.okx.com");
  std::string url(main ? "ws.okx.com" : "wspap.okx.com");
  url += kind == EndpointKind::WebsocketPublic ? ":8443/ws/v5/public" : ":8443/ws/v5/private";
  if (!main) url += "?brokerId=9999";
  return url;
}

// The key of a cached list: it names the instrument type (so a spot client never reads the
// swap list), the endpoint kind, the environment and the address, then the key text:
// "okx-swap-rest_mainnet_www.okx.com_symbol_info". The two contract products list the same
// SWAP instruments and share their entry. Testnet is refused.
Expected<std::string> get_cache_key(API api, Environment env, EndpointKind kind, std::string_view key) {
  auto url = base_url(api, env, kind);
  if (!url) return std::unexpected(url.error());
  const std::string listing =
      qz_core::client::endpoints::family_name("okx", qz_core::utils::text::to_lower(inst_type(api)));
  return qz_core::client::endpoints::cache_key({listing + "-" + std::string(endpoint_kind_text(kind)),
                                                qz_core::domain::exchanges::entities::environment_text(env), *url,
                                                key});
}

Expected<std::string_view> env_to_header_value(Environment env) {
  switch (env) {
    case Environment::Mainnet:
      return std::string_view("0");
    case Environment::Demo:
      return std::string_view("1");
    case Environment::Testnet:
      break;
  }
  return make_error(std::string(kTestnetRefused));
}

Expected<void> validate_client_order_id(std::string_view id) {
  bool ok = !id.empty() && id.size() <= 32;
  for (unsigned char c : id) ok = ok && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  if (!ok) return make_error(std::string(kClientOrderIdRefused));
  return {};
}

}  // namespace qz_exchanges::okx
