// The request bodies of the OKX swap clients: contract sizing and its limits, the placement,
// amendment and cancellation objects and the open-orders and balance queries, all checked
// before anything is sent. What differs between the kinds is their row of `SwapRules`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/okx/mod.hpp"
#include "qz-exchanges/src/okx/models.hpp"
#include "qz-exchanges/src/okx/swap/rules.hpp"

namespace qz_exchanges::okx::swap {

namespace json = qz_core::utils::json;

// Instrument id -> instrument record.
using Instruments = std::unordered_map<std::string, models::SymbolInfoResult>;
// An order object of a request body, and a query (both written in key order by the kit).
using Body = qz_core::client::rest::request::Body;
using Query = qz_core::client::rest::request::Query;

// The instrument of a pair, or "This currency pair is invalid: <pair debug>".
qz_core::utils::Expected<const models::SymbolInfoResult*> instrument(const Instruments& instruments,
                                                                     const ent::CurrencyPair& pair, Exchange exchange);

// The contract count of an amendment (and of a Multiplied placement): trunc(quantity / ctVal),
// then / ctMult unless it is exactly 1; refused outside [minSz, maxLmtSz] and above maxMktSz.
qz_core::utils::Expected<double> amend_contracts(const models::SymbolInfoResult& row, double quantity);
// The contract count of a placement of this order type under the kind's sizing.
qz_core::utils::Expected<double> place_contracts(const SwapRules& rules, const models::SymbolInfoResult& row,
                                                 const ent::OrderRequest& order);

// One placement object. Stop-loss and take-profit extras ("stopLossPrice", "takeProfitPrice")
// must read as finite numbers on the right side of the price (a stop-loss strictly, a
// take-profit or equal); they are sent as given, each twice (trigger and order price).
qz_core::utils::Expected<Body> place_body(const SwapRules& rules, const Instruments& instruments,
                                          const ent::OrderRequest& order);
// One amendment object: instId, newSz (contracts), ordId or clOrdId, newPx.
qz_core::utils::Expected<Body> amend_body(const SwapRules& rules, const Instruments& instruments,
                                          const ent::ReplaceOrderRequest& request);
// One cancellation object: ordId or clOrdId, instId ("Currency pair is required" without a pair).
qz_core::utils::Expected<Body> cancel_body(const SwapRules& rules, const ent::CancelOrderRequest& request);

// The open-orders query: instId when a pair is given, instType SWAP, and the accepted extras
// ("uly", "instFamily", "ordType", "state", "after", "before", "limit" within 1 to 100).
qz_core::utils::Expected<Query> open_orders_query(const SwapRules& rules, const std::optional<ent::CurrencyPair>& pair,
                                                  const std::optional<ent::Params>& params);
// The balance query: "ccy" = the coins joined by "," when a list is given.
Query balance_query(const std::optional<std::vector<std::string>>& coins);

}  // namespace qz_exchanges::okx::swap
