// Bybit interface families: their names, their endpoints per network and endpoint kind, and
// the key under which a Bybit client keeps its instrument list in the shared cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::bybit {

// Hosts of the exchange (no scheme, no trailing slash). Tests and other deployments point
// them elsewhere through MARANTHEX_ENDPOINTS, which the transport applies.
using qz_core::client::endpoints::endpoint_kind_text;

inline constexpr std::string_view kMainnetRestHost = "api.bybit.com";
inline constexpr std::string_view kTestnetRestHost = "api-testnet.bybit.com";
inline constexpr std::string_view kMainnetStreamHost = "stream.bybit.com";
inline constexpr std::string_view kTestnetStreamHost = "stream-testnet.bybit.com";

enum class API : std::uint8_t {
  AccountAsset = 0,
  InverseContract = 1,
  LinearContract = 2,
  Spot = 3,
  V3 = 4,
  LinearCopyTrade = 5,
  V5 = 6,
  SpotV5 = 7,
  LinearV5 = 8,
  InverseV5 = 9,
  OptionV5 = 10,
};

// "AccountAsset", "LinearV5", ...
std::string_view api_debug(API api);
// "account_asset", "linear_v5", ...
std::string_view api_text(API api);

QZ_VENUE_NAMING;

// to_string, "-", the endpoint kind's text: "bybit-linear_v5-rest".
std::string get_api_name(API api, EndpointKind kind);

}  // namespace qz_exchanges::bybit
