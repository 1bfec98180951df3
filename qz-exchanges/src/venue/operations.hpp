// The operations of a market client, declared once: the member-function types the unified
// adapter (rest_caller.hpp) looks for, over the venue's reply records, and the declarations of
// the usual sets. A client header names only what is its own (records, extra operations,
// refusals, state); what an operation does on the venue is said at its definition.
//
//   class Client : public venue::Held<Record> {
//    public:
//     using Held::Held;
//     static venue::operation::Create<Client> create;
//     QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResult);
//     QZ_VENUE_ACCOUNT_OPERATIONS;
//     venue::operation::OrderBook get_order_book_snapshot;
//     venue::operation::FundingRate get_funding_rate;
//   };
//
//   // client.cpp: defined as any member function, with what it does on the venue
//   // The premium index of the pair's contract (GET /fapi/v1/premiumIndex).
//   awaitable<Expected<ent::UnifiedFundingRate>> Client::get_funding_rate(ent::CurrencyPair pair) const {
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/venue/prelude.hpp"

namespace qz_exchanges::venue::operation {

template <class T>
using Task = boost::asio::awaitable<qz_core::utils::Expected<T>>;

// A client's construction: `static venue::operation::Create<Client> create;`.
template <class C>
using Create = Task<C>(qz_exchanges::client::config::RestConfigCachedWithAPI config, ent::Environment environment);

// Orders, over the venue's reply record R of each.
template <class R>
using PlaceOrder = Task<ent::UnifiedOrder<R>>(ent::OrderRequest order) const;
template <class R>
using ReplaceOrder = Task<ent::UnifiedOrder<R>>(ent::ReplaceOrderRequest request) const;
template <class R>
using CancelOrder = Task<ent::UnifiedOrder<R>>(ent::CancelOrderRequest request) const;
using CancelAllOrders = Task<void>(ent::CancelAllOrdersRequest request) const;
template <class R>
using OpenOrders = Task<std::vector<ent::UnifiedOrder<R>>>(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
template <class R>
using PlaceBatch = Task<std::vector<ent::UnifiedOrder<R>>>(std::vector<ent::OrderRequest> orders) const;
template <class R>
using ReplaceBatch = Task<std::vector<ent::UnifiedOrder<R>>>(std::vector<ent::ReplaceOrderRequest> requests) const;
template <class R>
using CancelBatch = Task<std::vector<ent::UnifiedOrder<R>>>(std::vector<ent::CancelOrderRequest> requests) const;

// Account and market.
using OpenPositions = Task<std::vector<ent::UnifiedPosition>>(std::optional<ent::CurrencyPair> pair,
                                                             std::optional<ent::Params> extra) const;
using AccountBalance = Task<std::vector<ent::UnifiedBalance>>(std::optional<std::vector<std::string>> coins,
                                                             std::optional<ent::Params> extra) const;
using SymbolInfo = Task<ent::SymbolInfoMap>(std::optional<ent::CurrencyPair> pair,
                                            std::optional<ent::Params> extra) const;
using OrderBook = Task<ent::UnifiedOrderBook>(ent::CurrencyPair pair, std::optional<ent::Params> extra) const;
using FundingRate = Task<ent::UnifiedFundingRate>(ent::CurrencyPair pair) const;
using SpotMarginInfo = Task<std::vector<ent::UnifiedSpotMarginInfo>>(std::vector<std::string> assets) const;

}  // namespace qz_exchanges::venue::operation

// place_order, cancel_order, cancel_all_orders and get_open_orders, over the records of a
// placed, a cancelled and a listed order.
#define QZ_VENUE_ORDER_OPERATIONS(Placed, Cancelled, Listed)                    \
  ::qz_exchanges::venue::operation::PlaceOrder<Placed> place_order;             \
  ::qz_exchanges::venue::operation::CancelOrder<Cancelled> cancel_order;        \
  ::qz_exchanges::venue::operation::CancelAllOrders cancel_all_orders;          \
  ::qz_exchanges::venue::operation::OpenOrders<Listed> get_open_orders

// get_open_positions and get_account_balance.
#define QZ_VENUE_ACCOUNT_OPERATIONS                                             \
  ::qz_exchanges::venue::operation::OpenPositions get_open_positions;           \
  ::qz_exchanges::venue::operation::AccountBalance get_account_balance

// get_symbol_info and get_order_book_snapshot.
#define QZ_VENUE_MARKET_OPERATIONS                                              \
  ::qz_exchanges::venue::operation::SymbolInfo get_symbol_info;                 \
  ::qz_exchanges::venue::operation::OrderBook get_order_book_snapshot
