// The parameters of one Binance COIN-M order: the size, counted in contracts ("cont value"),
// checked against the contract's lot bounds, and the query pairs the venue takes.
#pragma once

#include <optional>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/binance/contract/orders.hpp"
#include "qz-exchanges/src/binance/records.hpp"

namespace qz_exchanges::binance::inverse::orders {

namespace ent = qz_core::domain::exchanges::entities;
using contract::orders::Query;

// The parameters of the order (a placement's query or one object of a batch; without
// "timestamp" and "signature"): "symbol" (BTCUSD_PERP for BTC/USD), "newClientOrderId",
// "quantity" as asked (within LOT_SIZE and MARKET_LOT_SIZE, bounds included), "price" and
// "timeInForce" for limit orders only (post-only as "GTX"), "side", "type", "reduceOnly" when
// asked, and the extra parameters of contract::orders::kExtraKeys. `rules` are the filters of the
// order's contract. Failures (nothing is sent): "This currency pair is invalid: <pair>", "no
// min_price", "no min_qty", "no market_min_qty", "The order cont value is invalid: <q>, order
// cont value must be within: <min>, and: <max>" (the LOT_SIZE bounds).
qz_core::utils::Expected<Query> order_params(const std::optional<binance::records::FuturesRules>& rules,
                                             const ent::OrderRequest& order);

}  // namespace qz_exchanges::binance::inverse::orders
