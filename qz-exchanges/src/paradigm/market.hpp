// The Paradigm venue: its market constant and its descriptor (hosts, signer, refusals, cache
// key, factory row). One kind, ParadigmFutureSpreadDashboard: the REST client (spread/client)
// and the JSON-RPC stream (ws/client).
#pragma once

#include <span>
#include <string_view>

#include "qz-exchanges/src/paradigm/hosts.hpp"
#include "qz-exchanges/src/venue/descriptor.hpp"

namespace qz_exchanges::paradigm::market {

using Market = qz_exchanges::venue::ApiMarket<API>;

QZ_VENUE_MARKET(kParadigm);

}  // namespace qz_exchanges::paradigm::market
