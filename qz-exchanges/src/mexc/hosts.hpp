// MEXC interface families: their names, their REST hosts, and the key under which a MEXC
// client keeps its instrument list in the shared cache.
//
// MEXC serves one network: the contract interface (both futures markets) and the spot
// interface, both on api.mexc.com since MEXC moved the futures interface there (its futures
// update log, 2026-01-19; contract.mexc.com was the old address). It has no test network and no
// demo trading, so Testnet and Demo are refused here, before any key, cache or request is
// touched: a Testnet credential never trades on the main network.
//
// Hosts (no scheme, no trailing slash) are named where `base_url` picks them; tests and other
// deployments point them elsewhere through MARANTHEX_ENDPOINTS, which the transports apply.
#pragma once

#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::mexc {

using API = qz_exchanges::venue::Family;

QZ_VENUE_NAMING;

}  // namespace qz_exchanges::mexc
