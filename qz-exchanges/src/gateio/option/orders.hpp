// The request pieces of the Gate.io options client, all checked before anything is sent: the
// contract name an order names, its size in contracts and its body, the cancel-all and
// open-orders queries.
//
// A caller names an option by its pair and the extras "option_delivery_date" (epoch
// milliseconds), "option_price" (the strike as written) and "option_type" (call or put):
// BTC/USDT, 1637913600000, 65000, call -> "BTC_USDT-20211130-65000-C". Sizes are whole
// contracts (JSON integers), negative to sell; Gate.io options take gtc, ioc and poc only (a
// market order is price "0" with ioc); a client order id is "t-" and at most 28 characters of
// 0-9 A-Z a-z _ . -.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "qz-exchanges/src/gateio/option/records.hpp"
#include "qz-exchanges/src/gateio/orders.hpp"

namespace qz_exchanges::gateio::option::orders {

namespace ent = qz_core::domain::exchanges::entities;
using gateio::orders::Body;
using gateio::orders::Query;
using qz_core::utils::Expected;
using Contracts = std::unordered_map<std::string, records::Contract>;

// The contract name of a pair and the extras; parts not given stay empty ("BTC_USDT---").
// Refused: an "option_type" other than c, call, p or put in any letter case ("The option type
// is invalid: x, expected call or put"), a delivery date that is no epoch milliseconds.
Expected<std::string> contract_name(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra);

// The body of POST /options/orders: "contract", "size" (trunc(quantity / multiplier) contracts,
// negative for a sell; refused below the multiplier or outside the contract's bounds), "price"
// ("0" for a market order), "tif", "reduce_only" (and "close": false when set), "text".
// Refused: stop and block orders, a FOK time in force, a client order id Gate.io would refuse.
Expected<Body> place_body(const ent::OrderRequest& order, const std::string& name, const records::Contract& contract);

// DELETE /options/orders: "contract" and the extras "side" ("ask", "bid") and "underlying".
Query cancel_all_query(const std::string& name, const std::optional<ent::Params>& extra);
// GET /options/orders: "contract", "status" = "open" and the extras "to", "from", "limit",
// "offset", "underlying".
Query open_orders_query(const std::string& name, const std::optional<ent::Params>& extra);

}  // namespace qz_exchanges::gateio::option::orders
