// The unified REST client interface through which traders reach any connector, its error
// type, the short result of an order call, and the one adapter that turns a market client
// into a UnifiedRestClient.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/domain/exchanges/traits.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/withheld.hpp"

namespace qz_core::domain::exchanges::rest_caller {

using entities::CancelAllOrdersRequest;
using entities::CancelOrderRequest;
using entities::CancelState;
using entities::ClientOrderId;
using entities::CurrencyPair;
using entities::Exchange;
using entities::ExchangeOrderId;
using entities::OrderId;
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
// <Kind> is the kind's debug text ("ZoomexLinear"), or its display text ("zoomex_linear") for
// a class that declares `static constexpr KindText kRefusalKindText = KindText::Display`.
// The reply record R goes into OrderResponse::orig as its JSON value with members in key
// order; a venue that writes it otherwise provides `json::Value to_value(const R&)` beside R.

// ---- Order replies that do not say the order was placed or cancelled ----------------------
//
// The adapter fails an order call whose reply does not name the order asked about as placed or
// cancelled with these errors, quoting the reply record it read (its JSON value, `OrderResponse`
// forms). A client that judges its reply as the venue sent it before reading it into a record
// uses the text forms, quoting `reply`: what the venue sent (a body excerpt).

// A placement the venue acknowledged without naming the order (`ExchangeOrderId::names_an_order`):
// it may have been placed, so the call fails with an UnknownOutcome "unknown outcome of
// place_order: the venue answered without an order id: <reply>; the order may have been placed:
// check open orders".
utils::Error unnamed_placement(std::string_view reply);
utils::Error unnamed_placement(const OrderResponse& placed);

// A placement asked under a client order id that the venue acknowledged under another one ("" where
// its reply carries that id and gave none): "unknown outcome of place_order: the venue answered with
// the client order id "<other>" for "<asked>": <reply>; the order may have been placed: check open
// orders". A venue whose reply carries no client order id gives its order the one sent.
utils::Error misnamed_placement(const ClientOrderId& asked, const ClientOrderId& answered, std::string_view reply);
utils::Error misnamed_placement(const ClientOrderId& asked, const OrderResponse& placed);

// A cancellation the venue answered without naming the order asked for (`OrderId::named_by`: by
// the exchange or client order id the request used; another order, a blank id or 0 name none):
// what became of the order is unknown, so the call fails with an UnknownOutcome "unknown outcome
// of cancel_order: the venue answered without naming the order <id>: <reply>; the order may have
// been cancelled: check open orders".
utils::Error unnamed_cancellation(const OrderId& asked, std::string_view reply);
utils::Error unnamed_cancellation(const OrderId& asked, const OrderResponse& answered);

// The failure of a cancellation whose reply names the order in a state other than cancelled
// (`CancelState`): Filled is the venue's refusal, kind OrderCompleted, "cancel_order: the order
// <id> was not cancelled: the venue answered it with <status>: <reply>"; any other state an
// UnknownOutcome "unknown outcome of cancel_order: the venue answered the order <id> with <status>,
// not as cancelled: <reply>; the order may have been cancelled: check open orders". None when
// Cancelled.
std::optional<utils::Error> uncancelled(const OrderId& asked, const CancelState& state, std::string_view reply);
std::optional<utils::Error> uncancelled(const OrderId& asked, const OrderResponse& answered, const CancelState& state);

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

// How the adapter's refusals name a client's kind: by its debug text or its display text.
enum class KindText : std::uint8_t { Debug, Display };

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
constexpr KindText kind_text() {
  if constexpr (requires { C::kRefusalKindText; }) return C::kRefusalKindText;
  else return KindText::Debug;
}

template <class C>
std::span<const Operation> unsupported_operations() {
  if constexpr (requires { C::kUnsupported; }) return std::span<const Operation>(C::kUnsupported);
  else return {};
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

// One call of a client's operation, holding the client and the arguments until it is done.
template <class T>
using Call = std::function<boost::asio::awaitable<utils::Expected<T>>()>;

// The credentials of a client (its key, secret and passphrase): no error a call of it returns
// shows them, whatever text of the venue's it quotes (`failure`).
using Secrets = std::shared_ptr<const utils::withheld::Withheld>;
// The unified error of a failed call, its texts without the client's credentials.
UnifiedRestClientError failure(utils::Error e, const Secrets& secrets);
template <class F>
auto call_of(F f) {
  return std::function<std::invoke_result_t<F&>()>(std::move(f));
}

// The call's result with its error as the unified client's error. The results every client
// shares are compiled once (rest_caller.cpp); the order results per reply record.
template <class T>
UnifiedTask<T> passed(Call<T> call, Secrets secrets) {
  auto r = co_await call();
  if (!r) co_return std::unexpected(failure(std::move(r.error()), secrets));
  if constexpr (std::is_void_v<T>) co_return UnifiedResult<void>{};
  else co_return std::move(*r);
}
extern template UnifiedTask<void> passed(Call<void>, Secrets);
extern template UnifiedTask<std::vector<UnifiedPosition>> passed(Call<std::vector<UnifiedPosition>>, Secrets);
extern template UnifiedTask<std::vector<UnifiedBalance>> passed(Call<std::vector<UnifiedBalance>>, Secrets);
extern template UnifiedTask<SymbolInfoMap> passed(Call<SymbolInfoMap>, Secrets);
extern template UnifiedTask<UnifiedOrderBook> passed(Call<UnifiedOrderBook>, Secrets);
extern template UnifiedTask<UnifiedFundingRate> passed(Call<UnifiedFundingRate>, Secrets);
extern template UnifiedTask<std::vector<UnifiedSpotMarginInfo>> passed(Call<std::vector<UnifiedSpotMarginInfo>>,
                                                                       Secrets);

template <class T>
UnifiedTask<OrderResponse> ordered(Call<UnifiedOrder<T>> call, Secrets secrets) {
  auto r = co_await call();
  if (!r) co_return std::unexpected(failure(std::move(r.error()), secrets));
  co_return order_response(*r);
}

// A placement: done on a reply naming an order, under the client order id the request carried.
template <class T>
UnifiedTask<OrderResponse> placed(Call<UnifiedOrder<T>> call, std::optional<ClientOrderId> asked, Secrets secrets) {
  auto r = co_await call();
  if (!r) co_return std::unexpected(failure(std::move(r.error()), secrets));
  OrderResponse response = order_response(*r);
  if (!response.exchange_order_id.names_an_order())
    co_return std::unexpected(failure(unnamed_placement(response), secrets));
  if (asked && !asked->value.empty() && response.client_order_id != *asked)
    co_return std::unexpected(failure(misnamed_placement(*asked, response), secrets));
  co_return response;
}

// A cancellation: done on a reply naming the order asked for and, where the venue's reply carries
// the order's state (`cancel_state` of its record), saying it is cancelled.
template <class T>
UnifiedTask<OrderResponse> cancelled(Call<UnifiedOrder<T>> call, OrderId asked, Secrets secrets) {
  auto r = co_await call();
  if (!r) co_return std::unexpected(failure(std::move(r.error()), secrets));
  OrderResponse response = order_response(*r);
  if (!asked.named_by(response.exchange_order_id, response.client_order_id))
    co_return std::unexpected(failure(unnamed_cancellation(asked, response), secrets));
  if constexpr (requires { { cancel_state(r->orig) } -> std::convertible_to<CancelState>; }) {
    if (auto refused = uncancelled(asked, response, cancel_state(r->orig)))
      co_return std::unexpected(failure(std::move(*refused), secrets));
  }
  co_return response;
}

template <class T, class Out>
UnifiedTask<std::vector<Out>> each_order(Call<std::vector<UnifiedOrder<T>>> call,
                                         Out (*convert)(const UnifiedOrder<T>&), Secrets secrets) {
  auto r = co_await call();
  if (!r) co_return std::unexpected(failure(std::move(r.error()), secrets));
  std::vector<Out> out;
  out.reserve(r->size());
  for (const auto& o : *r) out.push_back(convert(o));
  co_return out;
}
template <class T>
UnifiedTask<std::vector<OrderResponse>> order_list(Call<std::vector<UnifiedOrder<T>>> call, Secrets secrets) {
  return each_order(std::move(call), &order_response<T>, std::move(secrets));
}
template <class T>
UnifiedTask<std::vector<UnifiedGetOrder>> open_order_list(Call<std::vector<UnifiedOrder<T>>> call, Secrets secrets) {
  return each_order(std::move(call), &UnifiedGetOrder::template from<T>, std::move(secrets));
}

// Every operation refused: "<Kind> does not support <operation>" for the operations listed as
// unsupported, "<Kind> has yet to implement <operation>" for the others. Compiled once; the
// adapter overrides what its client offers.
class RefusingRestClient : public UnifiedRestClient {
 public:
  UnifiedTask<OrderResponse> unified_create_order(OrderRequest request) override;
  UnifiedTask<OrderResponse> unified_replace_order(ReplaceOrderRequest request) override;
  UnifiedTask<OrderResponse> unified_cancel_order(CancelOrderRequest request) override;
  UnifiedTask<void> unified_cancel_all_orders(CancelAllOrdersRequest request) override;
  UnifiedTask<std::vector<UnifiedGetOrder>> unified_get_open_orders(std::optional<CurrencyPair> symbol,
                                                                    std::optional<Params> params) override;
  UnifiedTask<std::vector<UnifiedPosition>> unified_get_open_positions(std::optional<CurrencyPair> symbol,
                                                                       std::optional<Params> params) override;
  UnifiedTask<std::vector<UnifiedBalance>> unified_get_wallet_balance(std::optional<std::vector<std::string>> coins,
                                                                      std::optional<Params> params) override;
  UnifiedTask<SymbolInfoMap> unified_symbol_info(std::optional<CurrencyPair> symbol,
                                                 std::optional<Params> params) override;
  UnifiedTask<UnifiedOrderBook> unified_order_book_snapshot(CurrencyPair symbol, std::optional<Params> params) override;
  UnifiedTask<UnifiedFundingRate> unified_funding_rate(CurrencyPair symbol) override;
  UnifiedTask<std::vector<OrderResponse>> unified_batch_create_order(std::vector<OrderRequest> requests) override;
  UnifiedTask<std::vector<OrderResponse>> unified_batch_replace_order(
      std::vector<ReplaceOrderRequest> requests) override;
  UnifiedTask<std::vector<OrderResponse>> unified_batch_cancel_order(std::vector<CancelOrderRequest> requests) override;
  UnifiedTask<std::vector<UnifiedSpotMarginInfo>> unified_get_spot_margin_info(std::vector<std::string> coins) override;

 protected:
  RefusingRestClient(std::span<const Operation> unsupported, KindText kind_text)
      : unsupported_(unsupported), kind_text_(kind_text) {}

 private:
  std::unexpected<UnifiedRestClientError> refuse(Operation op) const;

  std::span<const Operation> unsupported_;
  KindText kind_text_;
};
}  // namespace detail

template <class C>
class UnifiedRestClientAdapter final : public detail::RefusingRestClient {
  using Base = detail::RefusingRestClient;

 public:
  // `secrets`: the client's credentials, which no error of its calls shows.
  explicit UnifiedRestClientAdapter(std::shared_ptr<C> client, utils::withheld::Withheld secrets = {})
      : Base(detail::unsupported_operations<C>(), detail::kind_text<C>()),
        client_(std::move(client)),
        secrets_(std::make_shared<const utils::withheld::Withheld>(std::move(secrets))) {}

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
    if constexpr (detail::PlaceOrder<C>) {
      std::optional<ClientOrderId> asked = request.client_order_id;
      return detail::placed(detail::call_of([c = client_, r = std::move(request)]() mutable {
        return c->place_order(std::move(r));
      }), std::move(asked), secrets_);
    }
    else return Base::unified_create_order(std::move(request));
  }
  UnifiedTask<OrderResponse> unified_replace_order(ReplaceOrderRequest request) override {
    if constexpr (detail::ReplaceOrder<C>)
      return detail::ordered(detail::call_of([c = client_, r = std::move(request)]() mutable {
        return c->replace_order(std::move(r));
      }), secrets_);
    else return Base::unified_replace_order(std::move(request));
  }
  UnifiedTask<OrderResponse> unified_cancel_order(CancelOrderRequest request) override {
    if constexpr (detail::CancelOrder<C>) {
      OrderId asked = request.order_id;
      return detail::cancelled(detail::call_of([c = client_, r = std::move(request)]() mutable {
        return c->cancel_order(std::move(r));
      }), std::move(asked), secrets_);
    }
    else return Base::unified_cancel_order(std::move(request));
  }
  UnifiedTask<void> unified_cancel_all_orders(CancelAllOrdersRequest request) override {
    if constexpr (detail::CancelAll<C>)
      return detail::passed(detail::call_of([c = client_, r = std::move(request)]() mutable {
        return c->cancel_all_orders(std::move(r));
      }), secrets_);
    else return Base::unified_cancel_all_orders(std::move(request));
  }
  UnifiedTask<std::vector<UnifiedGetOrder>> unified_get_open_orders(std::optional<CurrencyPair> symbol,
                                                                    std::optional<Params> params) override {
    if constexpr (detail::OpenOrders<C>)
      return detail::open_order_list(detail::call_of([c = client_, s = std::move(symbol), p = std::move(params)]() mutable {
        return c->get_open_orders(std::move(s), std::move(p));
      }), secrets_);
    else return Base::unified_get_open_orders(std::move(symbol), std::move(params));
  }
  UnifiedTask<std::vector<UnifiedPosition>> unified_get_open_positions(std::optional<CurrencyPair> symbol,
                                                                       std::optional<Params> params) override {
    if constexpr (detail::OpenPositions<C>)
      return detail::passed(detail::call_of([c = client_, s = std::move(symbol), p = std::move(params)]() mutable {
        return c->get_open_positions(std::move(s), std::move(p));
      }), secrets_);
    else return Base::unified_get_open_positions(std::move(symbol), std::move(params));
  }
  UnifiedTask<std::vector<UnifiedBalance>> unified_get_wallet_balance(std::optional<std::vector<std::string>> coins,
                                                                      std::optional<Params> params) override {
    if constexpr (detail::AccountBalance<C>)
      return detail::passed(detail::call_of([c = client_, s = std::move(coins), p = std::move(params)]() mutable {
        return c->get_account_balance(std::move(s), std::move(p));
      }), secrets_);
    else return Base::unified_get_wallet_balance(std::move(coins), std::move(params));
  }
  UnifiedTask<SymbolInfoMap> unified_symbol_info(std::optional<CurrencyPair> symbol,
                                                 std::optional<Params> params) override {
    if constexpr (detail::SymbolInfo<C>)
      return detail::passed(detail::call_of([c = client_, s = std::move(symbol), p = std::move(params)]() mutable {
        return c->get_symbol_info(std::move(s), std::move(p));
      }), secrets_);
    else return Base::unified_symbol_info(std::move(symbol), std::move(params));
  }
  UnifiedTask<UnifiedOrderBook> unified_order_book_snapshot(CurrencyPair symbol, std::optional<Params> params) override {
    if constexpr (detail::OrderBook<C>)
      return detail::passed(detail::call_of([c = client_, s = std::move(symbol), p = std::move(params)]() mutable {
        return c->get_order_book_snapshot(std::move(s), std::move(p));
      }), secrets_);
    else return Base::unified_order_book_snapshot(std::move(symbol), std::move(params));
  }
  UnifiedTask<UnifiedFundingRate> unified_funding_rate(CurrencyPair symbol) override {
    if constexpr (detail::FundingRate<C>)
      return detail::passed(detail::call_of([c = client_, s = std::move(symbol)]() mutable {
        return c->get_funding_rate(std::move(s));
      }), secrets_);
    else return Base::unified_funding_rate(std::move(symbol));
  }
  UnifiedTask<std::vector<OrderResponse>> unified_batch_create_order(std::vector<OrderRequest> requests) override {
    if constexpr (detail::PlaceBatch<C>)
      return detail::order_list(detail::call_of([c = client_, r = std::move(requests)]() mutable {
        return c->place_batch_order(std::move(r));
      }), secrets_);
    else return Base::unified_batch_create_order(std::move(requests));
  }
  UnifiedTask<std::vector<OrderResponse>> unified_batch_replace_order(
      std::vector<ReplaceOrderRequest> requests) override {
    if constexpr (detail::ReplaceBatch<C>)
      return detail::order_list(detail::call_of([c = client_, r = std::move(requests)]() mutable {
        return c->replace_batch_order(std::move(r));
      }), secrets_);
    else return Base::unified_batch_replace_order(std::move(requests));
  }
  UnifiedTask<std::vector<OrderResponse>> unified_batch_cancel_order(std::vector<CancelOrderRequest> requests) override {
    if constexpr (detail::CancelBatch<C>)
      return detail::order_list(detail::call_of([c = client_, r = std::move(requests)]() mutable {
        return c->cancel_batch_order(std::move(r));
      }), secrets_);
    else return Base::unified_batch_cancel_order(std::move(requests));
  }
  UnifiedTask<std::vector<UnifiedSpotMarginInfo>> unified_get_spot_margin_info(std::vector<std::string> coins) override {
    if constexpr (detail::SpotMargin<C>)
      return detail::passed(detail::call_of([c = client_, s = std::move(coins)]() mutable {
        return c->get_spot_margin_info(std::move(s));
      }), secrets_);
    else return Base::unified_get_spot_margin_info(std::move(coins));
  }

 private:
  std::shared_ptr<C> client_;
  detail::Secrets secrets_;
};

// A built market client as a UnifiedRestClient (the construction functions the factory calls
// end with it): `co_return rest_caller::adapt(co_await Client::create(...), secrets);`. Neither
// the construction's failure nor an error of a call shows the client's credentials `secrets`.
template <class C>
utils::Expected<std::unique_ptr<UnifiedRestClient>> adapt(utils::Expected<C>&& built,
                                                          utils::withheld::Withheld secrets = {}) {
  if (!built) return std::unexpected(common::masked(std::move(built.error()), secrets));
  return std::make_unique<UnifiedRestClientAdapter<C>>(std::make_shared<C>(std::move(*built)), std::move(secrets));
}

}  // namespace qz_core::domain::exchanges::rest_caller
