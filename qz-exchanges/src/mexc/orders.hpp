// The bodies of the contract interface's order requests, as pure functions.
//
// A placement (POST /api/v1/private/order/submit) is a JSON object: "symbol", "price" and
// "vol" (contracts) as numbers, "side" (1 open long, 2 close short, 3 open short, 4 close
// long: a reduce-only order closes), "type" (1 limit, 2 post-only, 3 IOC, 4 FOK, 5 market),
// "openType" (1 isolated, 2 cross; the extra parameter "openType", cross by default),
// "leverage" (the extra parameter; required for isolated) and "externalOid" (the client
// order id). The quantity is checked in contracts against the contract's bounds.
#pragma once

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/mexc/records.hpp"

namespace qz_exchanges::mexc::orders {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

// A JSON number written in plain notation ("0.0001", "100"): the bytes the venue reads.
json::Value plain_number(double x);

struct Placement {
  json::Value body;
  double quantity = 0;  // the quantity sent, in the market's units
};

// The placement of `order` on `contract`. Refused before anything is sent: an order type the
// interface does not take ("MexcLinear does not take StopMarket orders"), the time in force
// UNKNOWN, a limit order without a positive price (an InvalidOrder, "The price is invalid:
// 0.0"), a quantity
// whose contracts (rounded toward zero to a multiple of the contract's volume unit) fall outside
// [minVol, maxVol] ("The quantity is invalid: 0.00001, quantity must be within: 0.0001, and:
// 53.0", bounds in the market's units), a bad "openType" or "leverage" extra parameter.
Expected<Placement> contract_order(const records::SymbolInfoResult& contract, const ent::OrderRequest& order,
                                   const records::Contracts& market);

// The body of a cancellation by exchange order id: the JSON array [<id>]. An id that is not a
// whole number is refused ("Not a MEXC contract order id: ...").
Expected<json::Value> cancel_ids(const ent::ExchangeOrderId& id);

}  // namespace qz_exchanges::mexc::orders
