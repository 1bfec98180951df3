// Zoomex products, their endpoints per environment and endpoint kind, the default client ids
// and the key under which a Zoomex client keeps its instrument list in the shared cache.
// Its hosts (no scheme) are named where `base_url` picks them; tests and other deployments point
// them elsewhere through MARANTHEX_ENDPOINTS, which the transport applies.
#pragma once

#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::zoomex {

// The Zoomex product.
using API = qz_exchanges::venue::Family;

QZ_VENUE_NAMING;

}  // namespace qz_exchanges::zoomex
