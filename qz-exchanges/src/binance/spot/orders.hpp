// The parameters of one Binance spot order: the checks against the symbol's filters, the
// quantity truncated to the lot's decimals, and the query pairs the venue takes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/binance/spot/records.hpp"

namespace qz_exchanges::binance::spot::orders {

namespace ent = qz_core::domain::exchanges::entities;
using Query = std::map<std::string, std::string>;
using SymbolMap = std::unordered_map<std::string, records::SymbolData>;

// The extra parameters a placement takes over unchanged.
inline constexpr std::string_view kExtraKeys[] = {"stopPrice",    "strategyId",   "icebergQty",      "strategyType",
                                                  "quoteOrderQty", "trailingDelta", "newOrderRespType"};

// The venue's "type" of an order: MARKET, LIMIT, LIMIT_MAKER; a stop-market order is STOP_LOSS
// when it buys on a rising price or sells on a falling one, TAKE_PROFIT otherwise; a stop-limit
// order the same with "_LIMIT" (STOP_LOSS_LIMIT, TAKE_PROFIT_LIMIT). Other kinds: their name in
// upper case.
std::string type_text(const ent::OrderType& type, ent::OrderSide side);

// True for an order whose value check needs a reference price: a market order without a
// usable price (not a positive finite number).
bool needs_reference_price(const ent::OrderRequest& order);

// The query of a placement (without "timestamp" and "signature"): a limit or stop-limit order
// carries its price and time in force, a limit-maker order its price, a stop order its trigger
// price as "stopPrice". `value_price` is the price
// the order-value check multiplies the quantity by: the request's price, or for a market order
// without one a reference price; none skips the value check. Failures (nothing is sent):
// "This currency pair is invalid: <pair>", "no market_min_qty", "no market_max_qty", "no
// min_price", "no min_qty", "no min_notional"; an InvalidOrder "The quantity is invalid: <q>,
// quantity must be within: <min>, and: <max>" (the bounds of the lot and the market lot both), "The
// order value is invalid: <v>, order value must be at least: <min notional>" (v: the value of the
// quantity sent, truncated, at `value_price`).
qz_core::utils::Expected<Query> order_query(const SymbolMap& symbols, const ent::OrderRequest& order,
                                            std::optional<double> value_price);

}  // namespace qz_exchanges::binance::spot::orders
