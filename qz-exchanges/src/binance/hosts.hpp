// Binance API families: their names, their hosts per network and endpoint kind, and the key
// under which a Binance client keeps its exchange information in the shared cache.
//
// Hosts are the venue's published ones (no scheme, no trailing slash); tests and other
// deployments point them elsewhere through MARANTHEX_ENDPOINTS, which the transport applies.
// Binance has no demo network: every function refuses Environment::Demo.
#pragma once

#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::binance {

// The four Binance API families (stored values 0 to 3).
using API = qz_exchanges::venue::Family;

inline constexpr std::string_view kSpotRestHost = "api.binance.com";
inline constexpr std::string_view kSpotStreamHost = "stream.binance.com";
inline constexpr std::string_view kSpotTestnetHost = "testnet.binance.vision";
inline constexpr std::string_view kLinearRestHost = "fapi.binance.com";
inline constexpr std::string_view kLinearStreamHost = "fstream.binance.com";
inline constexpr std::string_view kLinearTestnetStreamHost = "stream.binancefuture.com";
inline constexpr std::string_view kInverseRestHost = "dapi.binance.com";
inline constexpr std::string_view kInverseStreamHost = "dstream.binance.com";
inline constexpr std::string_view kInverseTestnetStreamHost = "dstream.binancefuture.com";
// One test-network REST host serves both futures families.
inline constexpr std::string_view kFuturesTestnetRestHost = "testnet.binancefuture.com";
// Options have no test network of their own: Testnet gives these hosts as well.
inline constexpr std::string_view kOptionRestHost = "eapi.binance.com";
inline constexpr std::string_view kOptionStreamHost = "nbstream.binance.com";

inline constexpr std::string_view kDemoRefusal = "not implemented: Demo environment is not supported on Binance";

QZ_VENUE_NAMING;

std::string get_api_name(API api, EndpointKind kind);

}  // namespace qz_exchanges::binance
