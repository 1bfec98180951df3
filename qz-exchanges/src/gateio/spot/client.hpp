// The Gate.io spot REST clients: `Shared`, written once for the spot (GateIoSpot) and the
// cross-margin (GateIoSpotMargin, spotmargin/client.hpp) kinds under their row of `Rules`, and
// the spot client. Both trade currency pairs on the cross-margin account: orders (place, amend
// the price, cancel one or all, open orders), the cross-margin balances and the order book;
// positions are refused ("Rest API does not support get open positions!"), the funding rate as
// not implemented. The spot client also places and cancels batches; a cross-margin order
// borrows what the account lacks ("auto_borrow").
//
// Every construction downloads the currency-pair list (orders are checked against it); the
// unified symbol map comes from the shared cache while the cached map holds every listed pair
// (market::cached_symbols). A pair, an open order that does not read or convert is left out
// with a WARN.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/gateio/market.hpp"
#include "qz-exchanges/src/gateio/spot/orders.hpp"

namespace qz_exchanges::gateio::spot::client {

namespace ent = qz_core::domain::exchanges::entities;
using boost::asio::awaitable;
using market::Environment;
using qz_core::utils::Expected;

// What the two kinds differ in.
struct Rules {
  market::Market market;
  bool borrow;  // orders send "auto_borrow": true
};

inline constexpr Rules kSpotRules{.market = {.api = gateio::API::Spot,
                                             .exchange = ent::Exchange::GateIoSpot,
                                             .log_target = "qz_exchanges::gateio::spot::rest::client"},
                                  .borrow = false};
inline constexpr Rules kMarginRules{.market = {.api = gateio::API::Spot,
                                               .exchange = ent::Exchange::GateIoSpotMargin,
                                               .log_target = "qz_exchanges::gateio::spotmargin::rest::client"},
                                    .borrow = true};

class Shared : public venue::Held<market::Record<records::Pair>> {
 public:
  Shared(market::Record<records::Pair> record, const Rules& rules) : Held(std::move(record)), rules_(rules) {}

 protected:
  // Connects through the venue's descriptor (Demo refused first), downloads the pair list and
  // fills the unified map from the cache or the download (market::cached_symbols).
  static awaitable<Expected<market::Record<records::Pair>>> build(
      const Rules& rules, qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment environment);

  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  // The new price only; by exchange or client order id.
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> replace_order(
      ent::ReplaceOrderRequest request) const;
  // "Symbol is required!" without a pair; by exchange or client order id.
  awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(
      ent::CancelOrderRequest request) const;
  // The reply is not read; a refusal (or any non-2xx status) fails the call.
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  // "Symbol is required!" without a pair.
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  // The cross-margin account, one balance per currency.
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
  // A hundred levels a side.
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const;
  // One POST of the orders' bodies, each checked as a single order's first (one refusal fails
  // the batch before anything is sent). Every element of the reply is returned in order: a
  // refused one with its verdict (and a WARN), a placed one that does not convert with its ids.
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::CreateBatchOrderResult>>>> place_batch_order(
      std::vector<ent::OrderRequest> orders) const;
  // One POST of {"currency_pair", "id", "account"} per order ("Symbol is required!" for one
  // without a pair, before sending). Every entry of the reply is returned in order; a refused
  // one has no exchange order id and carries its verdict (with a WARN).
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::CancelBatchOrderResult>>>> cancel_batch_order(
      std::vector<ent::CancelOrderRequest> requests) const;

  Rules rules_;
};

// GateIoSpot.
class Client final : public Shared {
 public:
  using Shared::Shared;
  static awaitable<Expected<Client>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment);

  using Shared::cancel_all_orders;
  using Shared::cancel_batch_order;
  using Shared::cancel_order;
  using Shared::get_account_balance;
  using Shared::get_open_orders;
  using Shared::get_open_positions;
  using Shared::get_order_book_snapshot;
  using Shared::get_symbol_info;
  using Shared::place_batch_order;
  using Shared::place_order;
  using Shared::replace_order;
};

}  // namespace qz_exchanges::gateio::spot::client
