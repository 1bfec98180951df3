// The GMEX venue: its market constant, its descriptor (hosts, key header, reply check, cache
// key, factory row). GMEX has one kind, GmexSpot (spot/client).
#pragma once

#include <span>
#include <string_view>

#include "qz-exchanges/src/gmex/hosts.hpp"
#include "qz-exchanges/src/venue/descriptor.hpp"

namespace qz_exchanges::gmex::market {

using Market = qz_exchanges::venue::ApiMarket<API>;

QZ_VENUE_MARKET(kGmex);

}  // namespace qz_exchanges::gmex::market
