// The request pieces of the Gate.io futures clients, all checked before anything is sent: the
// contract an order names, its size in contracts, the plain, price-triggered and amendment
// bodies, and the cancel-all and open-orders queries.
//
// Sizes are whole contract counts, signed by side (a size of 0 would close the position, so no
// order is sent with one); prices travel as decimal texts, a market order as price "0" with
// "ioc". A stop order becomes a price-triggered order carrying its trigger price and rule
// (Up: price >= trigger, rule 1; Down: price <= trigger, rule 2); it is never sent as a plain
// order, which Gate.io would fill at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/gateio/records.hpp"

namespace qz_exchanges::gateio::orders {

namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;
// An object of a request body, and a query (both written in key order by the kit).
using Body = qz_core::client::rest::request::Body;
using Query = qz_core::client::rest::request::Query;
// The contracts of a client, by name.
using Contracts = std::unordered_map<std::string, records::Contract>;

// How a market sizes its orders (a row of the futures table).
struct Terms {
  std::string_view settle;  // "usdt", "btc": the "settle" member of a plain order
  bool quantity_floor;      // a quantity below one contract's worth is refused as such first
};

// BASE_QUOTE, as stored (no change of case).
std::string contract_text(const ent::CurrencyPair& pair);

// The contract of a pair, or "This currency pair is invalid: <pair debug>".
Expected<const records::Contract*> contract_of(const Contracts& contracts, const ent::CurrencyPair& pair);

// The signed contract count of a quantity: trunc(quantity / effective multiplier) (a ratio
// within rounding error of a whole number counts as that number), negated for a sell. Refused, an
// InvalidOrder naming the quantity as given and the bound in its unit: with `quantity_floor`, a
// quantity below the multiplier ("The quantity is invalid: 5e-5, quantity must be greater:
// 0.0001"); a count below max(order_size_min, 1) ("The quantity is invalid: 5.0, quantity must be
// greater: 10.0", that many contracts' worth) or above order_size_max ("The quantity is invalid:
// 1e18, quantity must be at most: 1000000.0").
Expected<std::int64_t> signed_count(const records::Contract& contract, double quantity, ent::OrderSide side,
                                    const Terms& terms);

// The decimal text of a price; a price that is no finite number is an InvalidOrder ("The price
// is invalid: NaN").
Expected<std::string> price_text(double price);

// The "tif" of a plain order: "ioc" for a market order; "poc" for a post-only order (also a
// LimitMaker or the PostOnly time in force); else "gtc", "ioc", "fok" (UNKNOWN sends "gtc").
std::string_view tif_of(const ent::OrderRequest& order);

// The body of a plain order (POST /futures/{settle}/orders, and each element of a batch):
// "contract", "size", "price" (its price for Limit and LimitMaker, else "0"), "tif",
// "reduce_only" (and "close": false when set), "text" (the client order id, when given),
// "settle". Stop orders are refused (they are price-triggered orders), and so are the
// BlockTrade kinds, which Gate.io futures do not offer.
Expected<Body> plain_body(const ent::OrderRequest& order, const records::Contract& contract, const Terms& terms);

// The body of a stop order (POST /futures/{settle}/price_orders): "initial" (contract, size,
// price "0" for StopMarket or the limit price for StopLimit, "tif": "ioc", "reduce_only": true
// when set) and "trigger" (strategy_type 0, price_type 2, the trigger price, the rule of the
// trigger direction).
Expected<Body> trigger_body(const ent::OrderRequest& order, const records::Contract& contract, const Terms& terms);

// The body of an amendment (PUT /futures/{settle}/orders/{id}): the new signed "size" and
// "price".
Expected<Body> amend_body(const ent::ReplaceOrderRequest& request, const records::Contract& contract,
                          const Terms& terms);

// DELETE /futures/{settle}/orders: "contract", "settle" and the extra "side" ("ask", "bid") as
// given; nothing else is sent.
Query cancel_all_query(const ent::CancelAllOrdersRequest& request, const Terms& terms);

// GET /futures/{settle}/orders: "contract", "status" = "open" and the extras "limit",
// "offset", "last_id", "page" as given; nothing else is sent.
Query open_orders_query(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra);

}  // namespace qz_exchanges::gateio::orders
