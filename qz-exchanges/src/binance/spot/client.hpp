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

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/binance/market.hpp"
#include "qz-exchanges/src/binance/spot/records.hpp"
#include "qz-exchanges/src/binance/spot/orders.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::binance::spot::client {

namespace ent = qz_core::domain::exchanges::entities;
using boost::asio::awaitable;
using qz_core::utils::Expected;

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

  // From the exchange information loaded at construction.
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
  // Depth 20 unless the extra parameter "limit" says otherwise.
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const;
  // Every coin of the account: wallet = free + locked, available = free (the coin list and
  // parameters are not used).
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  // Spot has no positions: "Rest API does not support get open positions!".
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
};

class Client : public Shared {
 public:
  // The operation this market does not offer ("BinanceSpot does not support replace_order").
  static constexpr std::array kUnsupported = {qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};

  using Shared::Shared;
  static venue::operation::Create<Client> create;

  // ---- Reads ----
  // Extra parameters "orderId", "startTime", "endTime", "orderLinkId" and "limit" (1 to 1000).
  // A row that does not read is left out with a WARN.
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;

  // ---- Orders ----
  // Checked against the symbol's filters before anything is sent. A market order without a
  // price is checked for its value at the order book's best price (ask to buy, bid to sell);
  // when the book cannot be read the value check is skipped and the reason logged.
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  // By exchange order id or client order id; the pair is required ("Symbol is required!").
  awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(ent::CancelOrderRequest request) const;
  // Every open order of the pair; the reply is not read.
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
};

}  // namespace qz_exchanges::binance::spot::client
