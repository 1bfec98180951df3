// What every Bitmart client shares about addressing the venue: the API families, the REST host
// of each (spot and futures are served by two hosts), the names and cache keys derived from a
// family.
//
// Bitmart has no test network: Testnet and Demo are refused here, before a signer, a cache or a
// request. Hosts are bare (no scheme); tests and other deployments point them elsewhere through
// MARANTHEX_ENDPOINTS, which the transports apply.
#pragma once

#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::bitmart {

inline constexpr std::string_view kSpotRestHost = "api-cloud.bitmart.com";
inline constexpr std::string_view kContractRestHost = "api-cloud-v2.bitmart.com";
inline constexpr std::string_view kSpotStreamHost = "ws-manager-compress.bitmart.com";
inline constexpr std::string_view kContractStreamHost = "openapi-ws-v2.bitmart.com";
// The paths of the public and the private stream endpoints, on either stream host.
inline constexpr std::string_view kPublicStreamPath = "/api?protocol=1.1";
inline constexpr std::string_view kPrivateStreamPath = "/user?protocol=1.1";

// The Bitmart API family a client serves.
using API = qz_exchanges::venue::Family;

QZ_VENUE_NAMING;

}  // namespace qz_exchanges::bitmart
