// What every OKX client shares about addressing the V5 interface: the products, the hosts per
// environment and endpoint kind, the names and cache keys derived from a product, the value of
// the demo-trading header, the client-order-id check and the request URI.
//
// One REST host serves every product; the product changes names, cache keys and the
// instrument type a client lists, never an address. Requests are built by the connector kit
// (qz-core/src/client/rest/request), which encodes every query value. OKX has no test network: every address,
// cache key and header value of Testnet is refused with kTestnetRefused, so a client for
// Testnet cannot be built. Hosts are written without a scheme, where `base_url` picks them;
// tests and other deployments point them elsewhere through MARANTHEX_ENDPOINTS, which the
// transports apply.
#pragma once

#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::okx {

using qz_core::client::endpoints::endpoint_kind_text;  // "rest", "websocket-public", "websocket-private"

inline constexpr std::string_view kTestnetRefused = "not implemented: Testnet is not supported on OKX";

// The OKX product a client serves.
using API = qz_exchanges::venue::Family;

// The instrument type the product trades, as OKX names it in "instType": the two contract
// products trade "SWAP", the others "SPOT" and "OPTION".
std::string_view inst_type(API api);

QZ_VENUE_NAMING;

// to_string, "-", the endpoint kind's text: "okx-option-rest".
std::string get_api_name(API api, EndpointKind kind);

// The "x-simulated-trading" value: "0" for Mainnet, "1" for Demo; Testnet is refused.
Expected<std::string_view> env_to_header_value(Environment env);

// One to 32 ASCII letters or digits; anything else fails with kClientOrderIdRefused.
inline constexpr std::string_view kClientOrderIdRefused =
    "ClientOrderId can only exists a combination of case-sensitive alphanumerics, all numbers, or all letters of up to "
    "32 characters.";
Expected<void> validate_client_order_id(std::string_view id);

}  // namespace qz_exchanges::okx
