// The request pieces of the Gate.io spot client, all checked before anything is sent: the
// pair an order names, its amount, the order body, the amendment and the queries. Every order
// request names the cross-margin account ("account": "cross_margin").
//
// Spot orders are market, limit and limit-maker orders: a market order is "type": "market"
// with "ioc" (a market buy's "amount" is its value in the quote currency); a limit-maker order
// is a limit order with "poc". Stop orders are price-triggered orders Gate.io keeps apart:
// refused here, never sent as an order that would fill at once.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "qz-exchanges/src/gateio/orders.hpp"
#include "qz-exchanges/src/gateio/spot/records.hpp"

namespace qz_exchanges::gateio::spot::orders {

namespace ent = qz_core::domain::exchanges::entities;
using gateio::orders::Body;
using gateio::orders::Query;
using qz_core::utils::Expected;
// The currency pairs of a client, by id (BTC_USDT).
using Pairs = std::unordered_map<std::string, records::Pair>;

inline constexpr std::string_view kAccount = "cross_margin";

// The pair of a request, or "This currency pair is invalid: <pair debug>".
Expected<const records::Pair*> pair_of(const Pairs& pairs, const ent::CurrencyPair& pair);

// The smallest quantity of an order: `min_base_amount`, except where the pair gives no
// minimum of its own (a missing minimum, or 1, on either side): then one unit of the last
// amount decimal (0.01 for two decimals).
double min_quantity(const records::Pair& pair);

// The body of POST /spot/orders: "currency_pair", "amount" (the quantity truncated to the
// decimals of the minimum; a market buy sends its value, quantity x price, in the quote
// currency), "account", "price" (Limit and LimitMaker), "side", "type", "time_in_force",
// "text" (the client order id) and the extras "iceberg", "auto_borrow", "auto_repay" (sent as
// the boolean their text says: true/false or 1/0, anything else refused). Refused before
// sending, InvalidOrders: a quantity below the minimum ("The quantity is invalid: 0.5, quantity
// must be greater: 1.0") or above `max_base_amount` ("The quantity is invalid: 1e15, quantity
// must be at most: 100.0"; a pair listing none: `order_checks::unlisted_maximum` in steps of the
// last amount decimal), a value below the pair's minimum ("The quote amount is invalid: 0.5,
// quote amount must be greater: Some(1.0)") or above `max_quote_amount` ("... must be at most:
// 5000000.0"), a price that is no finite number; and stop and block orders.
// With `borrow`, "auto_borrow" is sent as true unless the extra says otherwise (cross-margin
// orders borrow what the account lacks).
Expected<Body> place_body(const ent::OrderRequest& order, const records::Pair& pair, bool borrow = false);

// PATCH /spot/orders/{id}: the query ("currency_pair", "account") and the body (the new
// "price"; the amount is left as it is).
Expected<std::pair<Query, Body>> amend(const ent::ReplaceOrderRequest& request);

// DELETE /spot/orders/{id}: "currency_pair", "account".
Query cancel_query(const ent::CurrencyPair& pair);
// DELETE /spot/orders: "currency_pair", "account" and the extra "side" ("buy", "sell") as given.
Query cancel_all_query(const ent::CancelAllOrdersRequest& request);
// GET /spot/orders: "currency_pair", "status" = "open", "account" and the extras "page",
// "limit", "from", "to", "side" as given; nothing else is sent.
Query open_orders_query(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra);

}  // namespace qz_exchanges::gateio::spot::orders
