// Bitmart request bodies as pure functions, checked against the symbol information before
// anything is sent: futures placements (sizes in whole contracts), spot placements (sizes in
// the base asset, a market buy as its quote amount), cancellations and the spot open-order
// query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/bitmart/records.hpp"

namespace qz_exchanges::bitmart::orders {

namespace ent = qz_core::domain::exchanges::entities;
using Body = qz_core::client::rest::request::Body;
using qz_core::utils::Expected;

// Stop and block-trade orders are not placed through these calls: "<Kind> does not support
// <Type> orders" (StopMarket, StopLimit, BlockTrade, BlockTradeLimit).
Expected<void> offered(const ent::OrderRequest& order, ent::Exchange kind);

// ---- Futures -------------------------------------------------------------------------------

// The extra parameters a futures placement passes on, as texts: "leverage", "open_type"
// ("cross" / "isolated"), "preset_take_profit_price", "preset_stop_loss_price".
inline constexpr std::string_view kFuturesExtras[] = {"leverage", "open_type", "preset_take_profit_price",
                                                      "preset_stop_loss_price"};

struct FuturesPlacement {
  Body body;
  records::Placed sent;
};

// Bitmart opens a position only with an "open_type" and a "leverage": an order whose extras
// give no margin type is sent cross.
inline constexpr std::string_view kDefaultOpenType = "cross";
// The leverage of an order on a contract where the account holds no position: the lowest every
// contract allows (their "min_leverage" is 1).
inline constexpr std::string_view kDefaultLeverage = "1";

// POST /contract/private/submit-order for an order on the contract `info`: "symbol", "side"
// (1 to 4 by side and reduce-only), "type" ("limit": Limit and LimitMaker; "market"), "size"
// (whole contracts: the quantity within the contract's bounds, truncated to its step, divided
// by the contract size), for limit orders "price" (truncated to the tick's decimals) and "mode"
// (GTC 1, FOK 2, IOC 3, maker only 4 for PostOnly, LimitMaker or post_only), "client_order_id"
// when the request has one, the passed extras, and "open_type" cross unless the extras give
// one. "leverage" is the extras' only: without it the client adds the position's
// (`leverage_for`).
Expected<FuturesPlacement> futures_placement(const ent::OrderRequest& order, const std::string& symbol,
                                             const ent::UnifiedSymbolInfo& info, ent::Exchange kind);

// The leverage of an order whose extras give none, from the account's positions of its contract
// `symbol`: that of the position the order acts on (long for a buy that opens or a sell that
// reduces, short otherwise), else that of any position of the contract (a margin mode with one
// leverage per contract), else kDefaultLeverage.
std::string leverage_for(const std::vector<records::PositionRisk>& positions, const std::string& symbol,
                         const ent::OrderRequest& order);

// ---- Spot ----------------------------------------------------------------------------------

struct SpotPlacement {
  Body body;
  double quantity = 0;          // base amount sent (a market buy: the quantity asked)
  std::optional<double> price;  // the price sent (limit orders)
  ent::TimeInForce time_in_force = ent::TimeInForce::GTC;
};

// True for an order whose size is sent as its quote amount (a market buy).
bool spot_sizes_in_quote(const ent::OrderRequest& order);

// POST /spot/v2/submit_order for an order on `info`: "symbol" (BTC_USDT), "side" ("buy" /
// "sell"), "type" ("limit" GTC, "ioc" IOC, "limit_maker" for PostOnly, LimitMaker or post_only;
// FOK is refused: "BitmartSpot does not support FOK orders"; "market"), "size" (the quantity
// within the symbol's bounds, truncated to the size step), "price" for limit types (truncated to
// the tick), and for a market buy "notional" = quantity x `reference_price` (truncated to the
// tick's decimals) in place of the size; "client_order_id" when the request has one.
Expected<SpotPlacement> spot_placement(const ent::OrderRequest& order, const std::string& symbol,
                                       const ent::UnifiedSymbolInfo& info, std::optional<double> reference_price);

// ---- Both ----------------------------------------------------------------------------------

// "order_id" for an exchange order id, "client_order_id" for a client order id.
void put_order_id(Body& body, const ent::OrderId& id);

// The body of POST /spot/v4/query/open-orders: "orderMode" "spot", "symbol" when given, and of
// the extra parameters "startTime", "endTime" (epoch milliseconds) and "limit" (1 to 1000) as
// numbers; a value that is no such number is refused ("Unable to parse limit value: \"x\",
// error: ..." / "Invalid limit request params input, only 1 to 1000 are valid!").
Expected<Body> spot_open_orders_query(const std::optional<std::string>& symbol,
                                      const std::optional<ent::Params>& extra);

}  // namespace qz_exchanges::bitmart::orders
