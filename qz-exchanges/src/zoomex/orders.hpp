// The query pairs of the Zoomex order calls, as pure functions. Every parameter travels in the
// signed query, the POSTs' too (the signer adds its own pairs and "sign").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_exchanges::zoomex::orders {

namespace ent = qz_core::domain::exchanges::entities;
using qz_core::client::rest::request::Query;
using qz_core::utils::Expected;

// The placement of `order` with the quantity text `qty` (checked by the caller):
//   symbol (base + quote), side, order_type (a stop order is its Market / Limit kind with
//   "trigger_price" and "trigger_direction" 1 = rising to it, 2 = falling to it), qty, price
//   (limit and stop-limit orders only), time_in_force ("PostOnly" for a post-only order, which
//   must carry a limit price; "ImmediateOrCancel" for a market order; else GoodTillCancel,
//   ImmediateOrCancel, FillOrKill or PostOnly), reduce_only, close_on_trigger ("false"),
//   position_idx ("0"; in hedge mode "1" for a buy that opens or a sell that reduces, "2"
//   otherwise), order_link_id (the client order id), and the extra parameters "take_profit",
//   "stop_loss", "tp_trigger_by" and "sl_trigger_by" as given. An extra "reduce_only" or
//   "position_idx" must agree with the request. Refused (nothing is sent): an order type or
//   time in force Zoomex has no value for, a post-only order without a limit price, an extra
//   parameter that contradicts the request.
Expected<Query> place(const ent::OrderRequest& order, std::string qty, ent::Exchange exchange);

// The cancellation: symbol and "order_id" (an exchange id) or "order_link_id" (a client id).
// A request without a pair is refused ("Symbol is required!").
Expected<Query> cancel(const ent::CancelOrderRequest& request);

// The open-order listing: "symbol" when a pair is given, and the extra parameters "page",
// "limit", "order", "orderId", "orderLinkId" and "order_status" as given.
Query open_orders(const std::optional<ent::CurrencyPair>& pair, const std::optional<ent::Params>& extra);

}  // namespace qz_exchanges::zoomex::orders
