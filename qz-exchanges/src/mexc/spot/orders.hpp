// The query of a MEXC spot placement (POST /api/v3/order), as a pure function.
//
// Binance-shaped with MEXC's differences: the type carries the time in force (LIMIT,
// IMMEDIATE_OR_CANCEL, FILL_OR_KILL, LIMIT_MAKER for post-only, MARKET; no "timeInForce"), a
// market buy is placed by value ("quoteOrderQty" = quantity x price in the quote currency;
// "quantity" is always base), and the order value is held to the bounds of its own order kind
// (limit or market).
#pragma once

#include <map>
#include <string>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/mexc/spot/records.hpp"

namespace qz_exchanges::mexc::spot::orders {

namespace ent = qz_core::domain::exchanges::entities;
using Query = std::map<std::string, std::string>;
using qz_core::utils::Expected;

// The query of `order` on `symbol` (without "timestamp" and "signature"). Refused before
// anything is sent: an order type the venue does not take ("MexcSpot does not take StopMarket
// orders"), the time in force UNKNOWN; InvalidOrders: a priced order without a positive price
// ("The price is invalid: 0.0"), a quantity below the symbol's step or one unit of its last
// decimal, which would be cut to nothing ("The quantity is invalid: <q>, quantity must be within:
// <step>"), an order value (truncated quantity x price) outside its kind's bounds ("The order
// value is invalid: <v>, order value must be within: <min>, and: <max>"). A market order without
// a usable price is placed by quantity, unchecked against the value bounds.
Expected<Query> order_query(const records::SymbolData& symbol, const ent::OrderRequest& order);

}  // namespace qz_exchanges::mexc::spot::orders
