// GMEX: its one product, the REST host per environment and the key under which the spot client
// keeps its market list in the shared cache.
//
// The spot client speaks the "/api/open/exchange/..." interface with the account's key in an
// "api-key" header. GMEX does not document that interface publicly (its documents describe an
// MD5-signed action interface with a user name and an account id, which needs credentials this
// system does not carry); the hosts below are those of GMEX's trading API. Demo is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::gmex {

// Hosts (no scheme). Tests and other deployments move them with MARANTHEX_ENDPOINTS.
inline constexpr std::string_view kMainnetRestHost = "api-trade.gmex.io";
inline constexpr std::string_view kTestnetRestHost = "api-trade.testnet.gmex.io";

enum class API : std::uint8_t { Spot };

QZ_VENUE_NAMING;

// "gmex-spot-rest", "gmex-spot-websocket-public", "gmex-spot-websocket-private"
std::string get_api_name(EndpointKind kind);

}  // namespace qz_exchanges::gmex
