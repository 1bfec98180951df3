/*
 * Picks a host from product, environment and endpoint kind, and builds client ids and cache keys
 * from the same inputs. The functions keep no state, and cache_key calls host itself, so the key
 * follows the host table.
 */
#include "qz-exchanges/src/kucoin/hosts.hpp"

namespace qz_exchanges::kucoin {

namespace {

// Literals with static storage, so the views host returns stay valid for the whole run.
constexpr std::string_view kFuturesRestHost = "api-futures.kucoin.com";
constexpr std::string_view kSpotRestHost = "api.kucoin.com";
constexpr std::string_view kFuturesSandboxHost = "api-sandbox-futures.kucoin.com";
constexpr std::string_view kSpotSandboxHost = "openapi-sandbox.kucoin.com";
constexpr std::string_view kSpotPublicHost = "openapi-v2.kucoin.com";

}  // namespace

std::string to_string(API api) { return venue::family_name("kucoin", api); }

std::string get_api_name(API api, EndpointKind kind) {
  return qz_core::client::endpoints::endpoint_name(to_string(api), kind);
}

std::string_view host(API api, Environment env, EndpointKind kind) {
  // Linear and inverse contracts take the same branch everywhere below; only Spot differs.
  const bool futures = api != API::Spot;
  if (env == Environment::Mainnet) {
    switch (kind) {
      case EndpointKind::Rest:
        return futures ? kFuturesRestHost : kSpotRestHost;
      case EndpointKind::WebsocketPublic:
        return futures ? kFuturesRestHost : kSpotPublicHost;
      case EndpointKind::WebsocketPrivate:
        return kFuturesRestHost;
    }
    // Reached only for a value outside the three kinds, since each case above returns.
    return kFuturesRestHost;
  }
  switch (kind) {
    case EndpointKind::Rest:
      return futures ? kFuturesSandboxHost : kSpotSandboxHost;
    case EndpointKind::WebsocketPublic:
      return kFuturesSandboxHost;
    case EndpointKind::WebsocketPrivate:
      return futures ? kFuturesSandboxHost : kFuturesRestHost;
  }
  return kFuturesSandboxHost;
}

std::string cache_key(Exchange kind, API api, Environment env) {
  // The endpoint kind is fixed to Rest in both the name and the host, so a market has one key per
  // environment, and a changed REST host starts a new key instead of reading the list cached under
  // the old one.
  return qz_core::client::endpoints::cache_key(
      {qz_core::client::endpoints::endpoint_name(qz_core::domain::exchanges::entities::to_string(kind),
                                                 EndpointKind::Rest),
       qz_core::domain::exchanges::entities::environment_text(env), host(api, env, EndpointKind::Rest), "symbol_info"});
}

}  // namespace qz_exchanges::kucoin
