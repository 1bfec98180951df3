// The identity every client shares (`BaseClient`) and the static interfaces connectors
// implement.
//
// `RestClient` (a connector's REST operations in its own types; order results are
// UnifiedOrder<T> over the venue's reply record T), all returning
// boost::asio::awaitable<utils::Expected<...>>, in this order:
//   place_order(OrderRequest) -> UnifiedOrder<T>
//   cancel_order(CancelOrderRequest) -> UnifiedOrder<T>
//   cancel_all_orders(CancelAllOrdersRequest) -> void
//   get_open_orders(optional<CurrencyPair>, optional<Params>) -> vector<UnifiedOrder<T>>
//   get_open_positions(optional<CurrencyPair>, optional<Params>) -> vector<UnifiedPosition>
//   get_account_balance(optional<vector<string>>, optional<Params>) -> vector<UnifiedBalance>
//   get_symbol_info(optional<CurrencyPair>, optional<Params>) -> SymbolInfoMap
//   replace_order(ReplaceOrderRequest) -> UnifiedOrder<T>
//   get_order_book_snapshot(CurrencyPair, optional<Params>) -> UnifiedOrderBook
//   get_funding_rate(CurrencyPair) -> UnifiedFundingRate
//   place_batch_order(vector<OrderRequest>) -> vector<UnifiedOrder<T>>
//   cancel_batch_order(vector<CancelOrderRequest>) -> vector<UnifiedOrder<T>>
//   replace_batch_order(vector<ReplaceOrderRequest>) -> vector<UnifiedOrder<T>>
//   get_spot_margin_info(vector<string>) -> vector<UnifiedSpotMarginInfo>
// `UnifiedRestClientAdapter<C>` (rest_caller.hpp) turns such a connector into a
// UnifiedRestClient. An operation a connector does not offer fails with `not_implemented` or
// `not_supported` below.
//
// Further static interfaces (by concrete type): PositionListener (listen_positions),
// OrderListener (listen_orders), MarketData (trade), UnifiedMarketData (unified_candle),
// BybitCopyTradeClient (close_order).
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_core::domain::exchanges::traits {

using entities::Exchange;

class BaseClient {
 public:
  virtual ~BaseClient() = default;
  // A copy of the client's base URL.
  virtual boost::asio::awaitable<std::string> base_url() const = 0;
  // The client's identifier (derived from the venue API it talks to).
  virtual std::string client_id() const = 0;
  // The kind the client serves.
  virtual Exchange exchange() const = 0;
  // Diagnostic text (never a secret).
  virtual std::string debug() const = 0;
};

// "<Exchange debug> has yet to implement <operation>", e.g.
// "BybitLinear has yet to implement get_spot_margin_info".
inline utils::Error not_implemented(Exchange e, std::string_view operation) {
  return utils::Error(std::string(entities::exchange_name(e)) + " has yet to implement " + std::string(operation));
}
// "<Exchange debug> does not support <operation>".
inline utils::Error not_supported(Exchange e, std::string_view operation) {
  return utils::Error(std::string(entities::exchange_name(e)) + " does not support " + std::string(operation));
}

}  // namespace qz_core::domain::exchanges::traits
