// The parameters of one Binance futures order (a single placement's query, or one object of a
// batch): the checks against the contract's filters, the quantity truncation, the position
// side of hedge mode, post-only as "GTX", and the extra parameters the venue takes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/binance/records.hpp"

namespace qz_exchanges::binance::contract::orders {

namespace ent = qz_core::domain::exchanges::entities;
using Query = std::map<std::string, std::string>;

// The extra parameters an order takes over, replacing what the order itself set.
inline constexpr std::string_view kExtraKeys[] = {"stopPrice",       "workingType",     "callbackRate",
                                                  "priceProtect",    "closePosition",   "activationPrice",
                                                  "newOrderRespType"};

// The price the order-value check multiplies by: the request's price when it is a positive
// finite number; otherwise, for a stop-market order, its trigger price; otherwise none (a
// market order: the caller supplies a reference price or skips the check).
std::optional<double> own_value_price(const ent::OrderRequest& order);

// The parameters of the order (without "timestamp" and "signature"). `rules` are the filters
// of the order's contract (none: "This currency pair is invalid: <pair>"); `value_price` the
// price of the order-value check (none skips it). Failures (nothing is sent): "no min_price",
// "no market_min_qty", "no min_qty", "no min_notional"; InvalidOrders "The quantity is invalid:
// <q>, quantity must be within: <min> and: <max>" (the bounds of the lot and the market lot both),
// "The order value is invalid: <v>, order value must be greater than: <n>" (v: the value of the
// quantity sent, as given for a limit or stop-limit order, else truncated to the lot's decimals).
qz_core::utils::Expected<Query> order_params(const std::optional<records::FuturesRules>& rules,
                                             const ent::OrderRequest& order, std::optional<double> value_price,
                                             ent::Exchange exchange);

// The parameters of a modification (a single one, or one object of a batch): the order's
// "origClientOrderId" when the request names a client order id, else its "orderId" (the text of
// either kind of id); "price", "quantity", "side" and "symbol". Nothing is checked.
Query modify_params(const ent::ReplaceOrderRequest& request, ent::Exchange exchange);

// A batch as the venue takes it: the compact JSON array of the objects, each with its members
// in key order and every value a string.
std::string batch_text(const std::vector<Query>& objects);

// The parameters of a batch cancellation: "symbol" and either "orderIdList" ([12,34]) or
// "origClientOrderIdList" (["a","b"]). One request cancels orders of one pair by one kind of
// id: an empty list, a request without a pair ("Symbol is required!"), several pairs or both
// kinds of id are refused before anything is sent. An exchange order id that is no unsigned
// 64-bit number is a ParsingError. With a log target, the ids read are logged there at DEBUG
// ("order_req_arr_clientorderid: [..], order_req_arr_orderid: [..]").
qz_core::utils::Expected<Query> cancel_batch_params(const std::vector<ent::CancelOrderRequest>& requests,
                                                    ent::Exchange exchange, std::string_view log_target = {});

}  // namespace qz_exchanges::binance::contract::orders
