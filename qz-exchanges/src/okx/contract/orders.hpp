// The request bodies of the OKX swap clients: contract sizing and its limits and the placement
// and amendment objects, all checked before anything is sent. What differs between the kinds is
// their row of `Rules`; the pieces every OKX market shares are in okx/orders.hpp.
#pragma once

#include <optional>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/okx/records.hpp"
#include "qz-exchanges/src/okx/orders.hpp"
#include "qz-exchanges/src/okx/contract/rules.hpp"

namespace qz_exchanges::okx::contract {

using records::Instruments;
using orders::Body;

// Contracts are counted in the instrument's lot (its lotSz, 0.01 contract on many swaps; whole
// contracts where the listing gives none), rounded toward zero: a count that is not a multiple of
// the lot is refused by the venue. Every refusal below is an InvalidOrder, before anything is sent;
// a count outside the bounds is told by the quantity as given and the bound in its unit ("The
// quantity is invalid: 0.0009, one contract value is: 0.1, so quantity must be greater than:
// 0.001", minSz x ctVal x ctMult; "... must be at most: ..." above the maximum).
//
// The contract count of an amendment (and of a Multiplied placement): quantity / (ctVal x ctMult)
// in lots; refused when no lot, outside [minSz, maxLmtSz] and above maxMktSz.
qz_core::utils::Expected<double> amend_contracts(const records::SymbolInfoResult& row, double quantity);
// The unified quantity one contract stands for under the kind's sizing: ctVal x ctMult
// (Multiplied), ctVal (MarketCapped): what every size OKX states of an order (contracts) is
// multiplied by; an instrument of the other swap market (its ctType) by that market's sizing. None
// without a positive contract value (and multiplier).
std::optional<double> contract_size(const Rules& rules, const records::SymbolInfoResult& row);
// The contract count of a placement of this order type under the kind's sizing. A MarketCapped
// kind (inverse) takes market and limit orders only, a market order up to maxMktSz ("The quantity
// is invalid: 3000100.0, one contract value is: 100.0, so market order quantity must be at most:
// 3000000.0").
qz_core::utils::Expected<double> place_contracts(const Rules& rules, const records::SymbolInfoResult& row,
                                                 const ent::OrderRequest& order);

// One placement object. Stop-loss and take-profit extras ("stopLossPrice", "takeProfitPrice")
// must read as finite numbers on the right side of the price (a stop-loss strictly, a
// take-profit or equal); they are sent as given, each twice (trigger and order price).
qz_core::utils::Expected<Body> place_body(const Rules& rules, const Instruments& instruments,
                                          const ent::OrderRequest& order);
// One amendment object: instId, newSz (contracts), ordId or clOrdId, newPx.
qz_core::utils::Expected<Body> amend_body(const Rules& rules, const Instruments& instruments,
                                          const ent::ReplaceOrderRequest& request);

}  // namespace qz_exchanges::okx::contract
