// The request bodies of the OKX option client: the option's instrument id, contract sizing and
// its limits, the placement and amendment objects, all checked before anything is sent.
//
// An option is named by a currency pair and three extra parameters: "option_delivery_date"
// (the expiry in epoch milliseconds), "option_price" (the strike, as written) and "option_type"
// ("c"/"call" in any letter case is a call, anything else a put); its id is
// BASE-QUOTE-YYMMDD-STRIKE-C|P (a missing part stays empty).
#pragma once

#include <optional>
#include <string>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/okx/records.hpp"
#include "qz-exchanges/src/okx/orders.hpp"

namespace qz_exchanges::okx::option::orders {

namespace ent = qz_core::domain::exchanges::entities;
using okx::orders::Body;
using qz_core::utils::Expected;

// The instrument id of the option the pair and extras name; an expiry that is not whole
// milliseconds of a date in range is an error naming it.
Expected<std::string> instrument_id(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra);

// The contract count of a placement: trunc(quantity / ctVal), then / ctMult unless the
// contract value is exactly 1; refused outside [minSz, maxLmtSz] and above maxMktSz.
Expected<double> place_contracts(const records::SymbolInfoResult& row, double quantity);
// What a market buy sends as "sz": the whole part of quantity x `price`, at least 1 (and minSz),
// at most maxLmtSz and maxMktSz, else an InvalidOrder naming the quantity as given and the bound
// of the product ("The quantity is invalid: 4000.0, in market order the quantity multiply market
// price must be at most: 5000.0"; below: "... must be more than: 1.0").
Expected<double> market_buy_size(const records::SymbolInfoResult& row, double quantity, double price);
// The contract count of an amendment: trunc(quantity / ctMult), then / ctVal unless it is
// exactly 1; the same bounds. A refusal is an InvalidOrder naming the quantity as given and the
// bound in its unit (the contracts of the bound times the quantity one contract stands for).
Expected<double> amend_contracts(const records::SymbolInfoResult& row, double quantity);

// One placement object, valued at `price` (the order's price, or the best ask of a market buy
// without one): "sz" is the contract count, for a market buy `market_buy_size`. Extras:
// "tgtCcy", "banAmend", "quickMgnType", "tradeMode" as "tdMode", the
// trigger types, and "stopLossPrice"/"takeProfitPrice" checked against the price.
Expected<Body> place_body(const records::Instruments& instruments, const ent::OrderRequest& order, double price);
// One amendment object: instId, newSz (contracts), ordId or clOrdId, newPx.
Expected<Body> amend_body(const records::Instruments& instruments, const ent::ReplaceOrderRequest& request);

}  // namespace qz_exchanges::okx::option::orders
