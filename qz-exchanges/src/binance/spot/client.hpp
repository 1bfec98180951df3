// The Binance spot REST client. Built once (the spot exchange information from the shared cache
// or the venue) and never changed; its operations may run concurrently. It places, cancels and
// lists spot orders, reads balances and order books; positions, funding rates, batches,
// modifications and spot-margin terms are not offered by this market.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/binance/market.hpp"
#include "qz-exchanges/src/binance/spot/records.hpp"
#include "qz-exchanges/src/binance/spot/orders.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::binance::spot::client {

inline constexpr std::string_view kLogTarget = "qz_exchanges::binance::spot::rest::client";
inline constexpr binance::market::Market kMarket{API::Spot, ent::Exchange::BinanceSpot, kLogTarget,
                                               "/api/v3/exchangeInfo"};

// The extra parameters that filter the open orders (with "limit").
inline constexpr std::array<std::string_view, 4> kOpenOrderFilters = {"orderId", "startTime", "endTime", "orderLinkId"};

// The coins of the account a connection signs for (spot and spot margin alike), every coin in
// reply order, stamped with the connection's market.
awaitable<Expected<std::vector<ent::UnifiedBalance>>> coin_balances(const binance::market::Connection& connection);

// The query of a spot order (spot and spot margin alike) checked against the symbol's filters;
// a market order without a price is valued at the book's best price (for a symbol the client
// knows; unchecked, with a WARN, when the book cannot be read).
awaitable<Expected<orders::Query>> valued_order_query(const binance::market::Connection& connection,
                                                      const orders::SymbolMap& symbols, const ent::OrderRequest& order);

// What a built client holds: symbols by venue symbol (BTCUSDT).
using Record = binance::market::Record<records::SymbolData>;

// The reads the spot and spot-margin clients answer alike from the spot exchange information.
class Shared : public binance::market::ClientBase<records::SymbolData> {
 public:
  using Held::Held;

  QZ_VENUE_MARKET_OPERATIONS;
  QZ_VENUE_ACCOUNT_OPERATIONS;
};

class Client : public Shared {
 public:
  // The operation this market does not offer ("BinanceSpot does not support replace_order").
  static constexpr std::array kUnsupported = {qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};

  using Shared::Shared;
  static venue::operation::Create<Client> create;

  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResult);
};

}  // namespace qz_exchanges::binance::spot::client
