// The request pieces of the KuCoin spot and spot-margin clients, as pure functions: which
// symbol a pair names, the size sent, the order body of a spot, margin or batch placement, the
// batch body, the open-orders query and the cancellation paths.
//
// Sizes are base units, truncated toward zero at the decimals of the symbol's minimum size and
// checked against its minimum and maximum size. Prices are sent as given. Spot orders are
// market or limit orders: KuCoin spot takes stop orders on another route, so a stop order is
// refused rather than placed at once without its trigger.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/kucoin/spot/records.hpp"

namespace qz_exchanges::kucoin::spot::orders {

namespace ent = qz_core::domain::exchanges::entities;
namespace kit = qz_core::client::rest::request;
using kit::Body;
using kit::Query;
using qz_core::utils::Expected;
using records::SymbolInfoResult;

// Symbol ("BTC-USDT") -> symbol record: what a client sizes and checks orders with.
using Symbols = std::unordered_map<std::string, SymbolInfoResult>;

// The symbol text of a pair: base, "-", quote ("BTC-USDT").
std::string symbol_of(const ent::CurrencyPair& pair);
// The pair's symbol record, or "This currency pair is invalid: CurrencyPair { .. }".
Expected<const SymbolInfoResult*> find_symbol(const Symbols& symbols, const ent::CurrencyPair& pair);

// The size text of a quantity within [baseMinSize, baseMaxSize], truncated at the decimals of
// baseMinSize (0.123456 with 0.0001 -> "0.1234"). Refused: below the minimum or not a number
// ("The quantity is invalid: 1e-6, quantity must be greater: 1e-5"), above the maximum ("The
// quantity is invalid: 20000.0, quantity must be at most: 10000.0").
Expected<std::string> size_text(const SymbolInfoResult& symbol, double quantity);

// Which placement an order body is for: its route's extra parameters differ.
enum class Route : std::uint8_t {
  Spot,    // POST /api/v1/orders: "tradeType" too
  Margin,  // POST /api/v1/margin/order: "autoBorrow" and "autoRepay"
  Batch,   // one entry of POST /api/v1/orders/multi: "tradeType" too
};

// Whether a spot order asks for margin borrowing or repayment (its extra parameters hold
// "auto_borrow" or "auto_repay", whatever their values): it goes to the margin route.
bool asks_margin(const ent::OrderRequest& order);

// The body of one order (symbol, clientOid, size, side, type, the price of a limit order,
// postOnly or timeInForce, and the extra parameters KuCoin knows: "stp" (CN, CO, CB, DC),
// "remark", "cancelAfter", "visibleSize", "hidden" and "iceberg" (true or false), "tradeType"
// (TRADE or MARGIN_TRADE; spot and batch), "auto_borrow" / "auto_repay" (true or false; margin)
// as "autoBorrow" / "autoRepay"). A margin order always borrows when `always_borrow` is set
// (the spot-margin client). A batch entry carries no "symbol". Refusals come before anything
// is sent: an unlisted pair, a quantity out of bounds, an order type other than market or
// limit, an extra parameter KuCoin does not take.
Expected<Body> order_body(const ent::OrderRequest& order, const SymbolInfoResult& symbol, const std::string& client_oid,
                          Route route, bool always_borrow);

// The body of POST /api/v1/orders/multi: {"symbol": "BTC-USDT", "orderList": [entries]}. An empty
// batch, or one whose orders name several pairs, is refused (KuCoin places a batch on one
// symbol). `client_oids` holds one id per order.
Expected<Body> batch_body(const std::vector<ent::OrderRequest>& orders, const Symbols& symbols,
                          const std::vector<std::string>& client_oids);

// GET /api/v1/orders: status "active", the symbol when a pair is given, and of the extra
// parameters only "side", "type", "startAt", "endAt" and "tradeType"; the page keys are the
// caller's.
Query open_orders_query(const std::optional<ent::CurrencyPair>& pair, const std::optional<ent::Params>& extra);

// The path of a cancellation: "/api/v1/orders/<id>" for an exchange order id,
// "/api/v1/order/client-order/<id>" for a client order id (the id percent-encoded).
std::string cancel_path(const ent::OrderId& id);

}  // namespace qz_exchanges::kucoin::spot::orders
