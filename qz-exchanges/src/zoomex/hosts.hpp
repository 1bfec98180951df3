// Zoomex products, their endpoints per environment and endpoint kind, the default client ids
// and the key under which a Zoomex client keeps its instrument list in the shared cache.
#pragma once

#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::zoomex {

// Hosts of the exchange (no scheme). Tests and other deployments point them elsewhere through
// MARANTHEX_ENDPOINTS, which the transport applies.
inline constexpr std::string_view kMainnetRestHost = "openapi.zoomex.com";
inline constexpr std::string_view kTestnetRestHost = "openapi-testnet.zoomex.com";
inline constexpr std::string_view kMainnetStreamHost = "stream.zoomex.com";
inline constexpr std::string_view kTestnetStreamHost = "stream-testnet.zoomex.com";

// The Zoomex product.
using API = qz_exchanges::venue::Family;

QZ_VENUE_NAMING;

}  // namespace qz_exchanges::zoomex
