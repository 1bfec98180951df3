// The Binance futures REST client, over the records of one futures market (USD-M and COIN-M
// plug in their own records, paths and order rules). Built once (the market's exchange
// information from the shared cache or the venue) and never changed; its operations may run
// concurrently.
//
// A market's records type R names:
//   SymbolInfoResult, SymbolData (with `symbol` and `symbol_filters`), CreateOrderResult,
//   CancelOrderResult, GetOrderResult, ReplaceOrderResult (each with a JSON codec and a
//   conversion found by lookup: into_unified(record, Exchange) giving the unified order, or
//   into_unified(record, Exchange, const SymbolInfoMap&) giving it or an error);
//   static constexpr binance::market::Market kMarket; static constexpr contract::Paths kPaths;
//   static Expected<Query> order_params(const std::optional<records::FuturesRules>&,
//                                       const ent::OrderRequest&, std::optional<double> value_price)
//     the parameters of one order (a placement's query or one object of a batch);
//   static constexpr bool kValuedMarketOrders: a market order without a price is valued at the
//     book's best price before order_params checks it;
//   static constexpr std::array<std::string_view, N> kOpenOrderFilters: the extra parameters
//     that filter the open orders (with "limit"); none: the extra parameters are not read.
// Symbols are the market's texts of the pairs (CurrencyPair::symbol_by_exchange).
// The market's client derives from Client<R> and adds what only it answers (balances and
// funding rates read market-specific records); it hides what its market does not offer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-exchanges/src/binance/records.hpp"
#include "qz-exchanges/src/binance/market.hpp"

namespace qz_exchanges::binance::contract {


// The request paths of a futures market.
struct Paths {
  std::string_view order;            // "/fapi/v1/order": POST, DELETE, PUT
  std::string_view all_open_orders;  // "/fapi/v1/allOpenOrders"
  std::string_view open_orders;      // "/fapi/v1/openOrders"
  std::string_view position_risk;    // "/fapi/v2/positionRisk"
  std::string_view depth;            // "/fapi/v1/depth"
  std::string_view batch_orders;     // "/fapi/v1/batchOrders": POST, DELETE, PUT
};

// The record types R names, from a market's records namespace (R derives from it).
template <class SymbolInfo, class Data, class Create, class Cancel, class Get, class Replace>
struct RecordTypes {
  using SymbolInfoResult = SymbolInfo;
  using SymbolData = Data;
  using CreateOrderResult = Create;
  using CancelOrderResult = Cancel;
  using GetOrderResult = Get;
  using ReplaceOrderResult = Replace;
};

// What a built client holds: contracts by contract symbol.
template <class R>
using Record = binance::market::Record<typename R::SymbolData>;

// The unified order of one batch element: the venue's record, or (refused) no exchange order id,
// the requested client order id and symbol, and the venue's code and message in `orig`.
template <class T>
using BatchOrder = ent::UnifiedOrder<records::BatchEntry<T>>;

// What one batch element asked for: its symbol and client order id ("" when none).
struct Asked {
  std::string symbol;
  std::string client_order_id;
};

template <class R>
class Client : public binance::market::ClientBase<typename R::SymbolData> {
 public:
  using binance::market::ClientBase<typename R::SymbolData>::Held;
  // The record of a client: the venue's construction with the market's exchange information.
  static awaitable<Expected<Record<R>>> build(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                              Environment environment);

  // Checked against the contract's filters before anything is sent. A market order without a
  // price is checked for its value at the order book's best price; when the book cannot be read
  // the value check is skipped and the reason logged. A stop-market order closes the whole
  // position ("closePosition" true) whatever quantity was asked.
  awaitable<Expected<ent::UnifiedOrder<typename R::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  awaitable<Expected<ent::UnifiedOrder<typename R::CancelOrderResult>>> cancel_order(ent::CancelOrderRequest request) const;
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  // A row that does not read or convert is left out with a WARN.
  awaitable<Expected<std::vector<ent::UnifiedOrder<typename R::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  // Side, quantity and price of an open order, by client order id when the request has one.
  awaitable<Expected<ent::UnifiedOrder<typename R::ReplaceOrderResult>>> replace_order(
      ent::ReplaceOrderRequest request) const;
  // The venue's position rows (of one symbol, or all); a row that does not read is left out
  // with a WARN.
  awaitable<Expected<std::vector<records::PositionRisk>>> position_information(std::optional<std::string> symbol) const;
  // Every position row as a unified position; a row that does not convert (its symbol unknown,
  // its leverage, margin type or side unreadable) is left out with a WARN.
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const;
  // One request each; the reply is read element by element: a refused element carries the
  // venue's code and message (and is logged) while the others are returned as placed.
  awaitable<Expected<std::vector<BatchOrder<typename R::CreateOrderResult>>>> place_batch_order(
      std::vector<ent::OrderRequest> orders) const;
  // The orders of one pair by one kind of id (else refused before sending).
  awaitable<Expected<std::vector<BatchOrder<typename R::CancelOrderResult>>>> cancel_batch_order(
      std::vector<ent::CancelOrderRequest> requests) const;
  awaitable<Expected<std::vector<BatchOrder<typename R::ReplaceOrderResult>>>> replace_batch_order(
      std::vector<ent::ReplaceOrderRequest> requests) const;

 protected:
  using Listed = venue::Listed<typename R::SymbolData>;
  // The filters of a pair's contract among the instruments `listed` (none when they lack it).
  static std::optional<records::FuturesRules> rules(const Listed& listed, const ent::CurrencyPair& pair);
  // The order's query, its value checked at its own price or the book's best price.
  awaitable<Expected<binance::market::Query>> order_query(const Listed& listed, const ent::OrderRequest& order) const;
  // The unified order of a venue record (with the market's conversion, which may read `symbols`).
  template <class T>
  static Expected<ent::UnifiedOrder<T>> unified(T record, const ent::SymbolInfoMap& symbols);
  // The unified positions of the rows (the listing read again where a row names a symbol it
  // lacks); a row that does not convert is left out with a WARN.
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> unified_positions(std::vector<records::PositionRisk> rows) const;
  // One batch request and its reply read element by element (refusals logged).
  template <class T>
  awaitable<Expected<std::vector<BatchOrder<T>>>> send_batch(binance::market::Call call, std::vector<Asked> asked,
                                                             const ent::SymbolInfoMap& symbols) const;

  using binance::market::ClientBase<typename R::SymbolData>::record_;
};

}  // namespace qz_exchanges::binance::contract
