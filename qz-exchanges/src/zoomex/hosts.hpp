// Zoomex products, their endpoints per environment and endpoint kind, the default client ids
// and the key under which a Zoomex client keeps its instrument list in the shared cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::zoomex {

using qz_core::client::endpoints::EndpointKind;
using qz_core::domain::exchanges::entities::Environment;

// Hosts of the exchange (no scheme). Tests and other deployments point them elsewhere through
// MARANTHEX_ENDPOINTS, which the transport applies.
inline constexpr std::string_view kMainnetRestHost = "openapi.zoomex.com";
inline constexpr std::string_view kTestnetRestHost = "openapi-testnet.zoomex.com";
inline constexpr std::string_view kMainnetStreamHost = "stream.zoomex.com";
inline constexpr std::string_view kTestnetStreamHost = "stream-testnet.zoomex.com";

// The Zoomex product.
using API = qz_exchanges::venue::Family;

// "zoomex-inverse_contract", "zoomex-linear_contract": also a client's default id.
std::string to_string(API api);

// The endpoint of a product: the bare REST host of the environment (the same for both
// products), or the stream host with "/usdt_public", "/usdt_private" (linear) or "/inverse".
// Demo has no Zoomex endpoint: "not implemented: Demo environment is not supported on Zoomex".
qz_core::utils::Expected<std::string> base_url(API api, Environment env, EndpointKind kind);

// The cache key of a product's list: to_string, "-", the kind, "_", the environment, "_", the
// endpoint, "_", the suffix ("zoomex-linear_contract-rest_mainnet_openapi.zoomex.com_symbol_info").
qz_core::utils::Expected<std::string> get_cache_key(API api, Environment env, EndpointKind kind,
                                                    std::string_view suffix);

}  // namespace qz_exchanges::zoomex
