// The unified REST client interface through which traders reach any connector, its error
// type and the short result of an order call.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/domain/exchanges/traits.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_core::domain::exchanges::rest_caller {

using entities::CancelAllOrdersRequest;
using entities::CancelOrderRequest;
using entities::ClientOrderId;
using entities::CurrencyPair;
using entities::Exchange;
using entities::ExchangeOrderId;
using entities::OrderRequest;
using entities::Params;
using entities::ReplaceOrderRequest;
using entities::SymbolInfoMap;
using entities::UnifiedBalance;
using entities::UnifiedFundingRate;
using entities::UnifiedGetOrder;
using entities::UnifiedOrder;
using entities::UnifiedOrderBook;
using entities::UnifiedPosition;
using entities::UnifiedSpotMarginInfo;

// The error of every unified client call.
class UnifiedRestClientError {
 public:
  enum class Kind : std::uint8_t { Exchange, SerDe };

  // The failure the connector operation reported (as a rule an ExchangeError carried in the
  // boxed error, or a connector's own message).
  static UnifiedRestClientError exchange(utils::Error e) { return UnifiedRestClientError(std::move(e)); }
  // The venue's reply could not be turned into a JSON value.
  static UnifiedRestClientError serde(utils::json::Error e) { return UnifiedRestClientError(std::move(e)); }

  Kind kind() const { return held_.index() == 0 ? Kind::Exchange : Kind::SerDe; }
  // The held errors (the source of this error).
  const utils::Error* exchange_error() const { return std::get_if<utils::Error>(&held_); }
  const utils::json::Error* serde_error() const { return std::get_if<utils::json::Error>(&held_); }

  // "An error occurred while calling the exchange's rest API: <error text>" /
  // "An error occurred while parsing the response from the exchange's rest API: <json error>"
  std::string display() const;
  // "Exchange(<error debug>)" / "SerDe(Error(\"...\"))"
  std::string debug() const;
  // The display text, with the held error as its cause.
  utils::Error boxed() const;

 private:
  explicit UnifiedRestClientError(utils::Error e) : held_(std::move(e)) {}
  explicit UnifiedRestClientError(utils::json::Error e) : held_(std::move(e)) {}
  std::variant<utils::Error, utils::json::Error> held_;
};

template <class T>
using UnifiedResult = std::expected<T, UnifiedRestClientError>;
template <class T>
using UnifiedTask = boost::asio::awaitable<UnifiedResult<T>>;

// The short result of one order call.
struct OrderResponse {
  Exchange exchange = Exchange::BybitLinear;
  ExchangeOrderId exchange_order_id;
  ClientOrderId client_order_id;
  utils::json::Value orig;  // the venue's own reply

  std::string debug() const;
  bool operator==(const OrderResponse&) const = default;
};

// An order result as an OrderResponse: the venue reply goes into `orig` through its JSON
// codec, with object members in key order.
template <class T>
UnifiedResult<OrderResponse> to_order_response(const UnifiedOrder<T>& o) {
  return OrderResponse{o.exchange, o.exchange_order_id, o.client_order_id, utils::json::sort_keys(utils::json::write(o.orig))};
}

template <class T>
UnifiedResult<std::vector<OrderResponse>> to_order_responses(const std::vector<UnifiedOrder<T>>& orders) {
  std::vector<OrderResponse> out;
  out.reserve(orders.size());
  for (const auto& o : orders) {
    auto r = to_order_response(o);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Every operation takes its arguments by value (they live in the coroutine frame) and may be
// awaited from several tasks at once.
class UnifiedRestClient : public traits::BaseClient {
 public:
  virtual UnifiedTask<OrderResponse> unified_create_order(OrderRequest request) = 0;
  virtual UnifiedTask<OrderResponse> unified_replace_order(ReplaceOrderRequest request) = 0;
  virtual UnifiedTask<OrderResponse> unified_cancel_order(CancelOrderRequest request) = 0;
  virtual UnifiedTask<void> unified_cancel_all_orders(CancelAllOrdersRequest request) = 0;
  virtual UnifiedTask<std::vector<UnifiedGetOrder>> unified_get_open_orders(std::optional<CurrencyPair> symbol,
                                                                            std::optional<Params> params) = 0;
  virtual UnifiedTask<std::vector<UnifiedPosition>> unified_get_open_positions(std::optional<CurrencyPair> symbol,
                                                                               std::optional<Params> params) = 0;
  virtual UnifiedTask<std::vector<UnifiedBalance>> unified_get_wallet_balance(
      std::optional<std::vector<std::string>> coins, std::optional<Params> params) = 0;
  virtual UnifiedTask<SymbolInfoMap> unified_symbol_info(std::optional<CurrencyPair> symbol,
                                                         std::optional<Params> params) = 0;
  virtual UnifiedTask<UnifiedOrderBook> unified_order_book_snapshot(CurrencyPair symbol,
                                                                    std::optional<Params> params) = 0;
  virtual UnifiedTask<UnifiedFundingRate> unified_funding_rate(CurrencyPair symbol) = 0;
  virtual UnifiedTask<std::vector<OrderResponse>> unified_batch_create_order(std::vector<OrderRequest> requests) = 0;
  virtual UnifiedTask<std::vector<OrderResponse>> unified_batch_replace_order(
      std::vector<ReplaceOrderRequest> requests) = 0;
  virtual UnifiedTask<std::vector<OrderResponse>> unified_batch_cancel_order(
      std::vector<CancelOrderRequest> requests) = 0;
  virtual UnifiedTask<std::vector<UnifiedSpotMarginInfo>> unified_get_spot_margin_info(
      std::vector<std::string> coins) = 0;
};

// The thin adapter from a connector's RestClient operations (traits.hpp) to UnifiedRestClient:
// one connector call each, failures as kind Exchange, order results as OrderResponse.
template <class C>
class UnifiedRestClientAdapter : public UnifiedRestClient {
 public:
  explicit UnifiedRestClientAdapter(std::shared_ptr<C> client) : client_(std::move(client)) {}
  const std::shared_ptr<C>& inner() const { return client_; }

  boost::asio::awaitable<std::string> base_url() const override { co_return co_await client_->base_url(); }
  std::string client_id() const override { return client_->client_id(); }
  Exchange exchange() const override { return client_->exchange(); }
  std::string debug() const override { return client_->debug(); }

  UnifiedTask<OrderResponse> unified_create_order(OrderRequest request) override {
    auto c = client_;
    co_return order(co_await c->place_order(std::move(request)));
  }
  UnifiedTask<OrderResponse> unified_replace_order(ReplaceOrderRequest request) override {
    auto c = client_;
    co_return order(co_await c->replace_order(std::move(request)));
  }
  UnifiedTask<OrderResponse> unified_cancel_order(CancelOrderRequest request) override {
    auto c = client_;
    co_return order(co_await c->cancel_order(std::move(request)));
  }
  UnifiedTask<void> unified_cancel_all_orders(CancelAllOrdersRequest request) override {
    auto c = client_;
    auto r = co_await c->cancel_all_orders(std::move(request));
    if (!r) co_return std::unexpected(UnifiedRestClientError::exchange(std::move(r.error())));
    co_return UnifiedResult<void>{};
  }
  UnifiedTask<std::vector<UnifiedGetOrder>> unified_get_open_orders(std::optional<CurrencyPair> symbol,
                                                                    std::optional<Params> params) override {
    auto c = client_;
    auto r = co_await c->get_open_orders(std::move(symbol), std::move(params));
    if (!r) co_return std::unexpected(UnifiedRestClientError::exchange(std::move(r.error())));
    std::vector<UnifiedGetOrder> out;
    out.reserve(r->size());
    for (const auto& o : *r) out.push_back(UnifiedGetOrder::from(o));
    co_return out;
  }
  UnifiedTask<std::vector<UnifiedPosition>> unified_get_open_positions(std::optional<CurrencyPair> symbol,
                                                                       std::optional<Params> params) override {
    auto c = client_;
    co_return pass(co_await c->get_open_positions(std::move(symbol), std::move(params)));
  }
  UnifiedTask<std::vector<UnifiedBalance>> unified_get_wallet_balance(std::optional<std::vector<std::string>> coins,
                                                                      std::optional<Params> params) override {
    auto c = client_;
    co_return pass(co_await c->get_account_balance(std::move(coins), std::move(params)));
  }
  UnifiedTask<SymbolInfoMap> unified_symbol_info(std::optional<CurrencyPair> symbol,
                                                 std::optional<Params> params) override {
    auto c = client_;
    co_return pass(co_await c->get_symbol_info(std::move(symbol), std::move(params)));
  }
  UnifiedTask<UnifiedOrderBook> unified_order_book_snapshot(CurrencyPair symbol, std::optional<Params> params) override {
    auto c = client_;
    co_return pass(co_await c->get_order_book_snapshot(std::move(symbol), std::move(params)));
  }
  UnifiedTask<UnifiedFundingRate> unified_funding_rate(CurrencyPair symbol) override {
    auto c = client_;
    co_return pass(co_await c->get_funding_rate(std::move(symbol)));
  }
  UnifiedTask<std::vector<OrderResponse>> unified_batch_create_order(std::vector<OrderRequest> requests) override {
    auto c = client_;
    co_return orders(co_await c->place_batch_order(std::move(requests)));
  }
  UnifiedTask<std::vector<OrderResponse>> unified_batch_replace_order(
      std::vector<ReplaceOrderRequest> requests) override {
    auto c = client_;
    co_return orders(co_await c->replace_batch_order(std::move(requests)));
  }
  UnifiedTask<std::vector<OrderResponse>> unified_batch_cancel_order(std::vector<CancelOrderRequest> requests) override {
    auto c = client_;
    co_return orders(co_await c->cancel_batch_order(std::move(requests)));
  }
  UnifiedTask<std::vector<UnifiedSpotMarginInfo>> unified_get_spot_margin_info(std::vector<std::string> coins) override {
    auto c = client_;
    co_return pass(co_await c->get_spot_margin_info(std::move(coins)));
  }

 private:
  template <class T>
  static UnifiedResult<T> pass(utils::Expected<T>&& r) {
    if (!r) return std::unexpected(UnifiedRestClientError::exchange(std::move(r.error())));
    return std::move(*r);
  }
  template <class T>
  static UnifiedResult<OrderResponse> order(utils::Expected<UnifiedOrder<T>>&& r) {
    if (!r) return std::unexpected(UnifiedRestClientError::exchange(std::move(r.error())));
    return to_order_response(*r);
  }
  template <class T>
  static UnifiedResult<std::vector<OrderResponse>> orders(utils::Expected<std::vector<UnifiedOrder<T>>>&& r) {
    if (!r) return std::unexpected(UnifiedRestClientError::exchange(std::move(r.error())));
    return to_order_responses(*r);
  }

  std::shared_ptr<C> client_;
};

}  // namespace qz_core::domain::exchanges::rest_caller
