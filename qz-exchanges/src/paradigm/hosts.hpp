// Paradigm futures spreads (FSPD): the product, its REST and WebSocket hosts per environment
// (no scheme; tests and other deployments move them with MARANTHEX_ENDPOINTS) and the key of the
// strategy list in the shared cache. Demo is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::paradigm {

enum class API : std::uint8_t { FutureSpreadDashboard };

QZ_VENUE_NAMING;

// "paradigm-future_spread_dashboard-rest", "...-websocket-public", "...-websocket-private"
std::string get_api_name(API api, EndpointKind kind);

}  // namespace qz_exchanges::paradigm
