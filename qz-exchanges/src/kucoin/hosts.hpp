// What every KuCoin client shares about addressing the venue: the products, the five hosts
// (hosts.cpp) and the table that picks one by product, environment and endpoint kind, the names
// derived from a product, and the keys of the shared symbol-information cache.
//
// Futures (linear and inverse) are served by one host, spot and spot margin by another; the
// sandbox has a host of each. Hosts are written without a scheme; tests and other deployments
// point them elsewhere through MARANTHEX_ENDPOINTS, which the transports apply.
#pragma once

#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::kucoin {

using qz_core::client::endpoints::EndpointKind;
using qz_core::domain::exchanges::entities::Environment;
using qz_core::domain::exchanges::entities::Exchange;

// The KuCoin product a client serves; Spot serves spot and spot margin alike.
using API = qz_exchanges::venue::Family;

// "kucoin-" and the product text: "kucoin-linear_contract" (a REST client's default id).
std::string to_string(API api);
// to_string, "-" and the endpoint kind's text: "kucoin-linear_contract-websocket-private" (a
// private stream's default id).
std::string get_api_name(API api, EndpointKind kind);

// The host of a product's endpoint kind on an environment (Testnet and Demo: the sandbox):
//   kind               Mainnet futures  Mainnet spot   sandbox futures   sandbox spot
//   Rest               futures REST     spot REST      futures sandbox   spot sandbox
//   WebsocketPublic    futures REST     spot public    futures sandbox   futures sandbox
//   WebsocketPrivate   futures REST     futures REST   futures sandbox   futures REST
// A stream's token is asked of the product's Rest host.
std::string_view host(API api, Environment env, EndpointKind kind);

// The stream servers KuCoin's token replies name (the connection goes to the server the reply
// gives; these are the ones it documents).
inline constexpr std::string_view kStreamServers[] = {"ws-api-spot.kucoin.com", "ws-api-futures.kucoin.com"};

// The key of a client's cached instrument list. It names the exchange kind and environment
// (so the linear and inverse clients, or spot and spot margin, never read each other's lists)
// and the host: "kucoin_linear-rest_mainnet_api-futures.kucoin.com_symbol_info".
std::string cache_key(Exchange kind, API api, Environment env);

}  // namespace qz_exchanges::kucoin

