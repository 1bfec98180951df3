// Binance API families: their names, their hosts per network and endpoint kind, and the key
// under which a Binance client keeps its exchange information in the shared cache.
//
// Hosts are the venue's published ones (no scheme, no trailing slash); tests and other
// deployments point them elsewhere through MARANTHEX_ENDPOINTS, which the transport applies.
// Binance has no demo network: every function refuses Environment::Demo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::binance {

using qz_core::domain::exchanges::entities::Environment;

using qz_core::client::endpoints::EndpointKind;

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

// The REST host of a family on a network, or the WebSocket base (host and path, no scheme)
// for either WebSocket kind. Demo is refused with kDemoRefusal.
qz_core::utils::Expected<std::string> base_url(API api, Environment env, EndpointKind kind);

// The names of a family (its debug name and family word come from the JSON declaration below:
// json::enum_name gives "LinearContract", json::enum_text "linear_contract"):
//   to_string      "binance-linear_contract"
//   get_api_name   "binance-linear_contract-rest" (to_string, "-", the endpoint kind's text)
std::string to_string(API api);
std::string get_api_name(API api, EndpointKind kind);

// The cache key of a family's data on a network: get_api_name, "_", the network's text, "_",
// base_url, "_", suffix ("binance-linear_contract-rest_testnet_testnet.binancefuture.com_symbol_info").
// The family is part of the key, so the two futures families, which share one test-network
// host, never read each other's entries. Fails where base_url fails.
qz_core::utils::Expected<std::string> get_cache_key(API api, Environment env, EndpointKind kind,
                                                    std::string_view suffix);

}  // namespace qz_exchanges::binance

