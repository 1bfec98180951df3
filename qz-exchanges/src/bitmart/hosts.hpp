// What every Bitmart client shares about addressing the venue: the API families, the REST host
// of each (spot and futures are served by two hosts), the names and cache keys derived from a
// family.
//
// Bitmart has no test network: Testnet and Demo are refused here, before a signer, a cache or a
// request. Hosts are bare (no scheme) and named where `base_url` picks them; tests and other
// deployments point them elsewhere through MARANTHEX_ENDPOINTS, which the transports apply.
#pragma once

#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::bitmart {

// The Bitmart API family a client serves.
using API = qz_exchanges::venue::Family;

QZ_VENUE_NAMING;

}  // namespace qz_exchanges::bitmart
