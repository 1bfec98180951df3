// What every Gate.io client needs before it sends anything: the products, the endpoint of each
// product per environment and endpoint kind, the names derived from a product, and the cache
// key of a client's symbol information.
//
// Hosts are written without a scheme, where `base_url` picks them; tests and other deployments
// point them elsewhere through MARANTHEX_ENDPOINTS, which the transports apply. Gate.io has no
// Demo deployment (every address of Demo is refused, so no Gate.io client is built for it) and
// no spot stream on its test network.
#pragma once

#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::gateio {

using qz_core::client::endpoints::EndpointKind;
using qz_core::domain::exchanges::entities::Environment;
using qz_core::domain::exchanges::entities::Exchange;

inline constexpr std::string_view kDemoRefused = "not implemented: Demo environment is not supported on GateIO";
inline constexpr std::string_view kSpotStreamTestnetRefused =
    "not implemented: Spot websocket testnet environment is not supported on GateIO";

// The Gate.io product a client serves (spot and cross margin share Spot).
using API = qz_exchanges::venue::Family;

// "gateio-" and the product text: "gateio-linear_contract" (the default client id).
std::string to_string(API api);
// to_string, "-", the endpoint kind's text: "gateio-linear_contract-websocket-private".
std::string get_api_name(API api, EndpointKind kind);

// The address of a product's endpoint: the bare REST host, or a stream host and its path
// ("fx-ws.gateio.ws/v4/ws/usdt"; public and private streams share it). Demo is refused with
// kDemoRefused, the spot stream of Testnet with kSpotStreamTestnetRefused.
Expected<std::string> base_url(API api, Environment env, EndpointKind kind);

// The key of a client's cached symbol information. The futures and option products share one
// REST host (and every product the test network's), so the key names the exchange kind and
// environment beside the host: "gate_io_linear-mainnet_fx-api.gateio.ws_symbol_info". The kind
// must be one of `api`'s; Demo is refused.
Expected<std::string> cache_key(Exchange kind, API api, Environment env, std::string_view key);

}  // namespace qz_exchanges::gateio

