// The unified REST client interface through which traders reach any connector, its error
// type, the short result of an order call, and the one adapter that turns a market client
// into a UnifiedRestClient.
#pragma once

#include <concepts>
#include <cstdint>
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
  // True when the call went out and its reply was not read: the venue may have carried it out
  // (an order placed, changed or cancelled); look before acting again.
  bool outcome_unknown() const;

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

// ---- The one adapter from a market client to UnifiedRestClient ------------------------------
//
// A market client is a plain class that holds its record and implements the operations its
// market offers, under these names (each returning awaitable<utils::Expected<...>>; order
// results are UnifiedOrder<R> over the venue's reply record R):
//   place_order(OrderRequest) -> UnifiedOrder<R>         replace_order(ReplaceOrderRequest) -> UnifiedOrder<R>
//   cancel_order(CancelOrderRequest) -> UnifiedOrder<R>  cancel_all_orders(CancelAllOrdersRequest) -> void
//   get_open_orders(optional<CurrencyPair>, optional<Params>) -> vector<UnifiedOrder<R>>
//   get_open_positions(optional<CurrencyPair>, optional<Params>) -> vector<UnifiedPosition>
//   get_account_balance(optional<vector<string>>, optional<Params>) -> vector<UnifiedBalance>
//   get_symbol_info(optional<CurrencyPair>, optional<Params>) -> SymbolInfoMap
//   get_order_book_snapshot(CurrencyPair, optional<Params>) -> UnifiedOrderBook
//   get_funding_rate(CurrencyPair) -> UnifiedFundingRate
//   place_batch_order(vector<OrderRequest>) / replace_batch_order(vector<ReplaceOrderRequest>) /
//   cancel_batch_order(vector<CancelOrderRequest>) -> vector<UnifiedOrder<R>>
//   get_spot_margin_info(vector<string>) -> vector<UnifiedSpotMarginInfo>
// and its identity: exchange(), client_id(), debug() and base_url() (a string, or an
// awaitable of one). An operation the class lacks is found at compile time and refused with
// "<Kind> has yet to implement <operation>", or "<Kind> does not support <operation>" when the
// class lists it in `static constexpr std::array kUnsupported` (the venue does not offer it).
// The reply record R goes into OrderResponse::orig as its JSON value with members in key
// order; a venue that writes it otherwise provides `json::Value to_value(const R&)` beside R.

enum class Operation : std::uint8_t {
  PlaceOrder,
  ReplaceOrder,
  CancelOrder,
  CancelAllOrders,
  GetOpenOrders,
  GetOpenPositions,
  GetAccountBalance,
  GetSymbolInfo,
  GetOrderBookSnapshot,
  GetFundingRate,
  PlaceBatchOrder,
  ReplaceBatchOrder,
  CancelBatchOrder,
  GetSpotMarginInfo,
};
// The client's name of the operation: "place_order", "get_order_book_snapshot", ...
std::string_view operation_name(Operation op);

namespace detail {
using OptPair = std::optional<CurrencyPair>;
using OptParams = std::optional<Params>;
template <class C> concept PlaceOrder = requires(C& c, OrderRequest r) { c.place_order(std::move(r)); };
template <class C> concept ReplaceOrder = requires(C& c, ReplaceOrderRequest r) { c.replace_order(std::move(r)); };
template <class C> concept CancelOrder = requires(C& c, CancelOrderRequest r) { c.cancel_order(std::move(r)); };
template <class C> concept CancelAll = requires(C& c, CancelAllOrdersRequest r) { c.cancel_all_orders(std::move(r)); };
template <class C> concept OpenOrders = requires(C& c, OptPair s, OptParams p) { c.get_open_orders(s, p); };
template <class C> concept OpenPositions = requires(C& c, OptPair s, OptParams p) { c.get_open_positions(s, p); };
template <class C>
concept AccountBalance = requires(C& c, std::optional<std::vector<std::string>> coins, OptParams p) {
  c.get_account_balance(coins, p);
};
template <class C> concept SymbolInfo = requires(C& c, OptPair s, OptParams p) { c.get_symbol_info(s, p); };
template <class C> concept OrderBook = requires(C& c, CurrencyPair s, OptParams p) { c.get_order_book_snapshot(s, p); };
template <class C> concept FundingRate = requires(C& c, CurrencyPair s) { c.get_funding_rate(s); };
template <class C> concept PlaceBatch = requires(C& c, std::vector<OrderRequest> r) { c.place_batch_order(r); };
template <class C> concept ReplaceBatch = requires(C& c, std::vector<ReplaceOrderRequest> r) { c.replace_batch_order(r); };
template <class C> concept CancelBatch = requires(C& c, std::vector<CancelOrderRequest> r) { c.cancel_batch_order(r); };
template <class C> concept SpotMargin = requires(C& c, std::vector<std::string> coins) { c.get_spot_margin_info(coins); };

template <class C>
constexpr bool unsupported(Operation op) {
  if constexpr (requires { C::kUnsupported; }) {
    for (auto listed : C::kUnsupported)
      if (listed == op) return true;
  }
  return false;
}

template <class T>
utils::json::Value reply_value(const T& orig) {
  if constexpr (requires { { to_value(orig) } -> std::convertible_to<utils::json::Value>; }) return to_value(orig);
  else return utils::json::sort_keys(utils::json::write(orig));
}

template <class T>
OrderResponse order_response(const UnifiedOrder<T>& o) {
  return OrderResponse{o.exchange, o.exchange_order_id, o.client_order_id, reply_value(o.orig)};
}
}  // namespace detail

template <class C>
class UnifiedRestClientAdapter final : public UnifiedRestClient {
 public:
  explicit UnifiedRestClientAdapter(std::shared_ptr<C> client) : client_(std::move(client)) {}

  boost::asio::awaitable<std::string> base_url() const override {
    auto c = client_;
    if constexpr (requires { { c->base_url() } -> std::convertible_to<std::string>; }) {
      co_return std::string(c->base_url());
    } else {
      co_return co_await c->base_url();
    }
  }
  std::string client_id() const override { return client_->client_id(); }
  Exchange exchange() const override { return client_->exchange(); }
  std::string debug() const override { return client_->debug(); }

  UnifiedTask<OrderResponse> unified_create_order(OrderRequest request) override {
    auto c = client_;
    if constexpr (detail::PlaceOrder<C>) co_return order(co_await c->place_order(std::move(request)));
    else co_return refuse(Operation::PlaceOrder);
  }
  UnifiedTask<OrderResponse> unified_replace_order(ReplaceOrderRequest request) override {
    auto c = client_;
    if constexpr (detail::ReplaceOrder<C>) co_return order(co_await c->replace_order(std::move(request)));
    else co_return refuse(Operation::ReplaceOrder);
  }
  UnifiedTask<OrderResponse> unified_cancel_order(CancelOrderRequest request) override {
    auto c = client_;
    if constexpr (detail::CancelOrder<C>) co_return order(co_await c->cancel_order(std::move(request)));
    else co_return refuse(Operation::CancelOrder);
  }
  UnifiedTask<void> unified_cancel_all_orders(CancelAllOrdersRequest request) override {
    auto c = client_;
    if constexpr (detail::CancelAll<C>) co_return pass(co_await c->cancel_all_orders(std::move(request)));
    else co_return refuse(Operation::CancelAllOrders);
  }
  UnifiedTask<std::vector<UnifiedGetOrder>> unified_get_open_orders(std::optional<CurrencyPair> symbol,
                                                                    std::optional<Params> params) override {
    auto c = client_;
    if constexpr (detail::OpenOrders<C>) co_return open_orders(co_await c->get_open_orders(std::move(symbol), std::move(params)));
    else co_return refuse(Operation::GetOpenOrders);
  }
  UnifiedTask<std::vector<UnifiedPosition>> unified_get_open_positions(std::optional<CurrencyPair> symbol,
                                                                       std::optional<Params> params) override {
    auto c = client_;
    if constexpr (detail::OpenPositions<C>) co_return pass(co_await c->get_open_positions(std::move(symbol), std::move(params)));
    else co_return refuse(Operation::GetOpenPositions);
  }
  UnifiedTask<std::vector<UnifiedBalance>> unified_get_wallet_balance(std::optional<std::vector<std::string>> coins,
                                                                      std::optional<Params> params) override {
    auto c = client_;
    if constexpr (detail::AccountBalance<C>) co_return pass(co_await c->get_account_balance(std::move(coins), std::move(params)));
    else co_return refuse(Operation::GetAccountBalance);
  }
  UnifiedTask<SymbolInfoMap> unified_symbol_info(std::optional<CurrencyPair> symbol,
                                                 std::optional<Params> params) override {
    auto c = client_;
    if constexpr (detail::SymbolInfo<C>) co_return pass(co_await c->get_symbol_info(std::move(symbol), std::move(params)));
    else co_return refuse(Operation::GetSymbolInfo);
  }
  UnifiedTask<UnifiedOrderBook> unified_order_book_snapshot(CurrencyPair symbol, std::optional<Params> params) override {
    auto c = client_;
    if constexpr (detail::OrderBook<C>) co_return pass(co_await c->get_order_book_snapshot(std::move(symbol), std::move(params)));
    else co_return refuse(Operation::GetOrderBookSnapshot);
  }
  UnifiedTask<UnifiedFundingRate> unified_funding_rate(CurrencyPair symbol) override {
    auto c = client_;
    if constexpr (detail::FundingRate<C>) co_return pass(co_await c->get_funding_rate(std::move(symbol)));
    else co_return refuse(Operation::GetFundingRate);
  }
  UnifiedTask<std::vector<OrderResponse>> unified_batch_create_order(std::vector<OrderRequest> requests) override {
    auto c = client_;
    if constexpr (detail::PlaceBatch<C>) co_return orders(co_await c->place_batch_order(std::move(requests)));
    else co_return refuse(Operation::PlaceBatchOrder);
  }
  UnifiedTask<std::vector<OrderResponse>> unified_batch_replace_order(
      std::vector<ReplaceOrderRequest> requests) override {
    auto c = client_;
    if constexpr (detail::ReplaceBatch<C>) co_return orders(co_await c->replace_batch_order(std::move(requests)));
    else co_return refuse(Operation::ReplaceBatchOrder);
  }
  UnifiedTask<std::vector<OrderResponse>> unified_batch_cancel_order(std::vector<CancelOrderRequest> requests) override {
    auto c = client_;
    if constexpr (detail::CancelBatch<C>) co_return orders(co_await c->cancel_batch_order(std::move(requests)));
    else co_return refuse(Operation::CancelBatchOrder);
  }
  UnifiedTask<std::vector<UnifiedSpotMarginInfo>> unified_get_spot_margin_info(std::vector<std::string> coins) override {
    auto c = client_;
    if constexpr (detail::SpotMargin<C>) co_return pass(co_await c->get_spot_margin_info(std::move(coins)));
    else co_return refuse(Operation::GetSpotMarginInfo);
  }

 private:
  std::unexpected<UnifiedRestClientError> refuse(Operation op) const {
    const Exchange e = client_->exchange();
    return std::unexpected(UnifiedRestClientError::exchange(
        detail::unsupported<C>(op) ? traits::not_supported(e, operation_name(op)) : traits::not_implemented(e, operation_name(op))));
  }
  template <class T>
  static UnifiedResult<T> pass(utils::Expected<T>&& r) {
    if (!r) return std::unexpected(UnifiedRestClientError::exchange(std::move(r.error())));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
  }
  template <class T>
  static UnifiedResult<OrderResponse> order(utils::Expected<UnifiedOrder<T>>&& r) {
    if (!r) return std::unexpected(UnifiedRestClientError::exchange(std::move(r.error())));
    return detail::order_response(*r);
  }
  template <class T>
  static UnifiedResult<std::vector<OrderResponse>> orders(utils::Expected<std::vector<UnifiedOrder<T>>>&& r) {
    return each(std::move(r), &detail::order_response<T>);
  }
  template <class T>
  static UnifiedResult<std::vector<UnifiedGetOrder>> open_orders(utils::Expected<std::vector<UnifiedOrder<T>>>&& r) {
    return each(std::move(r), &UnifiedGetOrder::template from<T>);
  }
  template <class T, class Out>
  static UnifiedResult<std::vector<Out>> each(utils::Expected<std::vector<UnifiedOrder<T>>>&& r,
                                              Out (*convert)(const UnifiedOrder<T>&)) {
    if (!r) return std::unexpected(UnifiedRestClientError::exchange(std::move(r.error())));
    std::vector<Out> out;
    out.reserve(r->size());
    for (const auto& o : *r) out.push_back(convert(o));
    return out;
  }

  std::shared_ptr<C> client_;
};

// A built market client as a UnifiedRestClient (the construction functions the factory calls
// end with it): `co_return rest_caller::adapt(co_await Client::create(...));`
template <class C>
utils::Expected<std::unique_ptr<UnifiedRestClient>> adapt(utils::Expected<C>&& built) {
  if (!built) return std::unexpected(std::move(built.error()));
  return std::make_unique<UnifiedRestClientAdapter<C>>(std::make_shared<C>(std::move(*built)));
}

}  // namespace qz_core::domain::exchanges::rest_caller
