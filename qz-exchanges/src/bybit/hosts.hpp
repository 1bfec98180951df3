// Bybit interface families: their names, their endpoints per network and endpoint kind, and
// the key under which a Bybit client keeps its instrument list in the shared cache.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_exchanges::bybit {

using qz_core::domain::exchanges::entities::Environment;

// Hosts of the exchange (no scheme, no trailing slash). Tests and other deployments point
// them elsewhere through MARANTHEX_ENDPOINTS, which the transport applies.
using qz_core::client::endpoints::EndpointKind;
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
// "bybit-" followed by the family's text: "bybit-linear_v5".
std::string to_string(API api);
// to_string, "-", the endpoint kind's text: "bybit-linear_v5-rest".
std::string get_api_name(API api, EndpointKind kind);

// The endpoint of a family on a network: the bare host for REST, host and path for streams.
// Demo is refused ("not implemented: Demo environment is not supported on Bybit"), and so is a
// family/kind pair without an endpoint ("not yet implemented").
qz_core::utils::Expected<std::string> base_url(API api, Environment env, EndpointKind kind);

// get_api_name, "_", base_url, "_", suffix. Fails where base_url fails.
qz_core::utils::Expected<std::string> get_cache_key(API api, Environment env, EndpointKind kind,
                                                    std::string_view suffix);

}  // namespace qz_exchanges::bybit
