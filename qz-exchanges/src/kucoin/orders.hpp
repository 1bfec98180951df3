// The request pieces of the KuCoin futures clients, as pure functions: which contract a pair
// names, contract sizing, the placement body, the open-orders query and the cancellation paths.
//
// Contract sizing. KuCoin counts orders and positions in lots of a contract. A linear
// (USDT-margined) contract's lot is `multiplier` base units (XBTUSDTM: 0.001 BTC), so a
// quantity in base units becomes quantity / multiplier lots, truncated to a whole lot. An
// inverse (coin-margined) contract's lot is one contract (XBTUSDM: 1 USD; its multiplier is
// -1), so the quantity is the number of contracts, truncated to a whole one. Either count must
// lie within the contract's lot size and maximum order quantity. What the unified side reads
// (open orders, positions, books) is converted back the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/kucoin/records.hpp"

namespace qz_exchanges::kucoin::orders {

namespace ent = qz_core::domain::exchanges::entities;
namespace kit = qz_core::client::rest::request;
using kit::Body;
using kit::Query;
using qz_core::utils::Expected;
using records::Contracts;
using records::SymbolInfoResult;

// How a market counts an order's quantity.
enum class Sizing : std::uint8_t {
  BaseUnits,  // linear: base units, lots of `multiplier` each
  Contracts,  // inverse: whole contracts
};

// The contract a pair names on a market: the venue symbol of the unified pair (BTC/USDT ->
// XBTUSDTM, BTC/USD -> XBTUSDM), else the pair's two texts joined (the venue's own XBT/USDTM).
// Null when the market lists neither.
const SymbolInfoResult* find_contract(const Contracts& contracts, const ent::CurrencyPair& pair, ent::Exchange kind);
// The symbol to send for a pair: the contract's when one is listed, else the unified pair's
// venue symbol.
std::string contract_symbol(const Contracts& contracts, const ent::CurrencyPair& pair, ent::Exchange kind);
// "This currency pair is invalid: CurrencyPair { base: \"ETH\", quote: \"EUR\" }"
qz_core::utils::Error unknown_pair(const ent::CurrencyPair& pair);

// The whole lots an order quantity makes on a contract, or why the order is refused (an
// InvalidOrder naming the quantity as given and the bound it broke, in its unit):
//   BaseUnits: a quantity below one lot: "The quantity is invalid: 0.0005, quantity must be
//              greater: 0.001"; a count below the lot size or above the maximum order quantity,
//              in base units: "The quantity is invalid: 2000.0, quantity must be at most: 1000.0"
//              (max_order_qty lots of `multiplier`)
//   Contracts: a count outside the bounds: "The CONT amount is invalid: 0.5, CONT amount must
//              be greater: 1.0", "... must be at most: 1000000.0"
// A quantity that is not a finite positive number is refused alike.
Expected<std::int64_t> lots(const SymbolInfoResult& contract, double quantity, Sizing sizing);
// A count of lots in the unified unit of the market (BaseUnits: lots x multiplier).
double quantity_of_lots(double lots, double multiplier, Sizing sizing);

// The body of POST /api/v1/orders: symbol, clientOid, size (whole lots), side, type, the
// price of limit orders, the trigger of stop orders (stop "up"/"down", stopPrice, stopPriceType
// "MP" for a stop market, "IP" for a stop limit), reduceOnly, postOnly (a post-only flag or
// time in force) or else timeInForce ("IOC", or "GTC" for the others), leverage, and the extra
// parameters KuCoin knows ("stop", "stopPrice", "stopPriceType", "remark", "forceHold",
// "closeOrder", which replace what the order type gave). "leverage" is sent as the extras give
// it; extras without it send none (an order that closes a position needs none). Refusals:
//   - no extra parameters at all (kNoLeverage);
//   - "stop" not "up" or "down", "stopPriceType" not "TP", "IP" or "MP", "forceHold" or
//     "closeOrder" not "true" or "false" (KuCoin's words for each).
Expected<Body> placement(const ent::OrderRequest& order, const SymbolInfoResult& contract, Sizing sizing,
                         const std::string& client_oid, ent::Exchange kind);

inline constexpr std::string_view kNoLeverage = "Leverage must be specified ";

// GET /api/v1/orders: status "active", the symbol when a pair is given, and of the extra
// parameters only "side", "type", "startAt" and "endAt"; the page keys are the caller's.
Query open_orders_query(std::optional<std::string> symbol, const std::optional<ent::Params>& extra);

// The path of a cancellation: "/api/v1/orders/<id>" for an exchange order id,
// "/api/v1/orders/client-order/<id>" for a client order id (the id percent-encoded).
std::string cancel_path(const ent::OrderId& id);

}  // namespace qz_exchanges::kucoin::orders
