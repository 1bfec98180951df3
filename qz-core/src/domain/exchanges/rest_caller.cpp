/*
 * Builds the texts and errors of the unified REST client and the refusals for operations a market
 * client lacks. A failed call's error passes through `failure`, which masks credentials before
 * wrapping it; the wrapper then derives its display, debug and boxed forms from that one held
 * error. Order replies that don't prove success become errors here too, split into outcomes that
 * are unknown and a cancellation known to have failed. `RefusingRestClient` answers each operation
 * with an error naming the exchange kind, and the adapter overrides it and falls back to it at
 * compile time.
 */
#include "qz-core/src/domain/exchanges/rest_caller.hpp"

#include "qz-core/src/domain/exchanges/common.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qz_core::domain::exchanges::rest_caller {

// The variant holds one of two errors, so a null `exchange_error()` means that `serde_error()` can
// be dereferenced. A third alternative would break this fallback here, in `debug` and in `boxed`.
std::string UnifiedRestClientError::display() const {
  if (auto* e = exchange_error()) return "An error occurred while calling the exchange's rest API: " + e->display();
  return "An error occurred while parsing the response from the exchange's rest API: " + serde_error()->display();
}

std::string UnifiedRestClientError::debug() const {
  if (auto* e = exchange_error()) return "Exchange(" + e->debug() + ")";
  return "SerDe(" + serde_error()->debug() + ")";
}

bool UnifiedRestClientError::outcome_unknown() const {
  const auto* e = exchange_error();
  return e && common::outcome_unknown(*e);
}

// Both branches put `display()` on top as context and keep a cause below it, so the summary does
// not replace the original error.
utils::Error UnifiedRestClientError::boxed() const {
  if (auto* e = exchange_error()) return e->context(display());
  // An unreadable reply is a parsing error of the exchange call.
  const std::string text = serde_error()->display();
  // The JSON error is rebuilt as an ExchangeError of kind ParsingError, which gives this branch a
  // typed exchange error as its cause as well.
  return utils::Error(text, common::ExchangeError(common::ExchangeErrorType::Kind::ParsingError, text))
      .context(display());
}

// These are the market client's method names, not the `unified_` ones: a refused
// `unified_get_wallet_balance` reports "get_account_balance".
std::string_view operation_name(Operation op) {
  switch (op) {
    case Operation::PlaceOrder: return "place_order";
    case Operation::ReplaceOrder: return "replace_order";
    case Operation::CancelOrder: return "cancel_order";
    case Operation::CancelAllOrders: return "cancel_all_orders";
    case Operation::GetOpenOrders: return "get_open_orders";
    case Operation::GetOpenPositions: return "get_open_positions";
    case Operation::GetAccountBalance: return "get_account_balance";
    case Operation::GetSymbolInfo: return "get_symbol_info";
    case Operation::GetOrderBookSnapshot: return "get_order_book_snapshot";
    case Operation::GetFundingRate: return "get_funding_rate";
    case Operation::PlaceBatchOrder: return "place_batch_order";
    case Operation::ReplaceBatchOrder: return "replace_batch_order";
    case Operation::CancelBatchOrder: return "cancel_batch_order";
    case Operation::GetSpotMarginInfo: return "get_spot_margin_info";
  }
  // Reached only by a value outside the enumerators. With no `default` label, compilers can warn
  // when a new operation lacks a case.
  return "?";
}

std::string OrderResponse::debug() const {
  // The doubled braces are fmt escapes and print as single ones.
  return fmt::format("OrderResponse {{ exchange: {}, exchange_order_id: {}, client_order_id: {}, orig: {} }}",
                     entities::exchange_name(exchange), exchange_order_id.debug(), client_order_id.debug(),
                     utils::json::serialize(orig));
}

utils::Error unnamed_placement(std::string_view reply) {
  return common::unknown_answer("place_order", "without an order id: " + std::string(reply)).boxed();
}

// Quotes the reply's JSON value, then shares the text form, so both overloads word the error
// alike.
utils::Error unnamed_placement(const OrderResponse& placed) {
  return unnamed_placement(utils::json::serialize(placed.orig));
}

// The message puts the answered id before the asked one, the reverse of the parameter order. Both
// have the same type, so swapped arguments would compile and misreport the ids.
utils::Error misnamed_placement(const ClientOrderId& asked, const ClientOrderId& answered, std::string_view reply) {
  return common::unknown_answer("place_order", "with the client order id " + utils::json::debug::str(answered.value) +
                                                   " for " + utils::json::debug::str(asked.value) + ": " +
                                                   std::string(reply))
      .boxed();
}

utils::Error misnamed_placement(const ClientOrderId& asked, const OrderResponse& placed) {
  return misnamed_placement(asked, placed.client_order_id, utils::json::serialize(placed.orig));
}

utils::Error unnamed_cancellation(const OrderId& asked, std::string_view reply) {
  return common::unknown_answer("cancel_order", "without naming the order " + asked.to_string() + ": " +
                                                    std::string(reply))
      .boxed();
}

utils::Error unnamed_cancellation(const OrderId& asked, const OrderResponse& answered) {
  return unnamed_cancellation(asked, utils::json::serialize(answered.orig));
}

// Expects a reply already known to name the order; `cancelled` checks that first and fails with
// `unnamed_cancellation` otherwise.
std::optional<utils::Error> uncancelled(const OrderId& asked, const CancelState& state, std::string_view reply) {
  switch (state.kind) {
    case CancelState::Kind::Cancelled: return std::nullopt;
    // A filled order is a definite outcome, so this is a plain ExchangeError rather than an
    // unknown answer that sends the caller to check open orders.
    case CancelState::Kind::Filled:
      return common::ExchangeError(common::ExchangeErrorType::Kind::OrderCompleted,
                                   "cancel_order: the order " + asked.to_string() +
                                       " was not cancelled: the venue answered it with " + state.status + ": " +
                                       std::string(reply))
          .boxed();
    case CancelState::Kind::Other: break;
  }
  // Any state that is neither Cancelled nor Filled ends here, with the venue's status text quoted,
  // because it doesn't prove whether the cancellation took effect.
  return common::unknown_answer("cancel_order", "the order " + asked.to_string() + " with " + state.status +
                                                    ", not as cancelled: " + std::string(reply))
      .boxed();
}

std::optional<utils::Error> uncancelled(const OrderId& asked, const OrderResponse& answered, const CancelState& state) {
  // Tested before the call below so that a successful cancellation doesn't serialize the reply for
  // a message nobody needs.
  if (state.kind == CancelState::Kind::Cancelled) return std::nullopt;
  return uncancelled(asked, state, utils::json::serialize(answered.orig));
}

namespace detail {

UnifiedRestClientError failure(utils::Error e, const Secrets& secrets) {
  // Masking comes before wrapping because the wrapper builds its texts from the held error. A null
  // `secrets` pointer leaves the error as it is.
  if (secrets) e = common::masked(std::move(e), *secrets);
  return UnifiedRestClientError::exchange(std::move(e));
}

// These definitions match the `extern template` declarations in the header, which stop other
// sources from instantiating them implicitly. A result type added to one list must be added to the
// other, or the link can fail.
template UnifiedTask<void> passed(Call<void>, Secrets);
template UnifiedTask<std::vector<UnifiedPosition>> passed(Call<std::vector<UnifiedPosition>>, Secrets);
template UnifiedTask<std::vector<UnifiedBalance>> passed(Call<std::vector<UnifiedBalance>>, Secrets);
template UnifiedTask<SymbolInfoMap> passed(Call<SymbolInfoMap>, Secrets);
template UnifiedTask<UnifiedOrderBook> passed(Call<UnifiedOrderBook>, Secrets);
template UnifiedTask<UnifiedFundingRate> passed(Call<UnifiedFundingRate>, Secrets);
template UnifiedTask<std::vector<UnifiedSpotMarginInfo>> passed(Call<std::vector<UnifiedSpotMarginInfo>>, Secrets);

// Returns a bare `std::unexpected`, which converts to the `UnifiedResult` of whatever type the
// calling operation yields. The kind comes from the virtual `exchange()`, which the adapter
// forwards to its client.
std::unexpected<UnifiedRestClientError> RefusingRestClient::refuse(Operation op) const {
  const Exchange e = exchange();
  // For one exchange this gives "zoomex_linear" as display text or "ZoomexLinear" as debug text.
  const std::string kind =
      kind_text_ == KindText::Display ? entities::to_string(e) : std::string(entities::exchange_name(e));
  // An empty list, as for a client without `kUnsupported`, makes every refusal say "not
  // implemented". The span doesn't own its operations; the adapter points it at the client's
  // static array.
  const bool unsupported = std::find(unsupported_.begin(), unsupported_.end(), op) != unsupported_.end();
  return std::unexpected(UnifiedRestClientError::exchange(unsupported ? traits::not_supported(kind, operation_name(op))
                                                                      : traits::not_implemented(kind, operation_name(op))));
}

// `co_return` makes this a coroutine, and an asio awaitable starts suspended: the refusal is built
// when the task is awaited, so the client object must still exist then. The operations below work
// the same way.
UnifiedTask<OrderResponse> RefusingRestClient::unified_create_order(OrderRequest) {
  co_return refuse(Operation::PlaceOrder);
}
UnifiedTask<OrderResponse> RefusingRestClient::unified_replace_order(ReplaceOrderRequest) {
  co_return refuse(Operation::ReplaceOrder);
}
UnifiedTask<OrderResponse> RefusingRestClient::unified_cancel_order(CancelOrderRequest) {
  co_return refuse(Operation::CancelOrder);
}
UnifiedTask<void> RefusingRestClient::unified_cancel_all_orders(CancelAllOrdersRequest) {
  co_return refuse(Operation::CancelAllOrders);
}
UnifiedTask<std::vector<UnifiedGetOrder>> RefusingRestClient::unified_get_open_orders(std::optional<CurrencyPair>,
                                                                                      std::optional<Params>) {
  co_return refuse(Operation::GetOpenOrders);
}
UnifiedTask<std::vector<UnifiedPosition>> RefusingRestClient::unified_get_open_positions(std::optional<CurrencyPair>,
                                                                                         std::optional<Params>) {
  co_return refuse(Operation::GetOpenPositions);
}
UnifiedTask<std::vector<UnifiedBalance>> RefusingRestClient::unified_get_wallet_balance(
    std::optional<std::vector<std::string>>, std::optional<Params>) {
  co_return refuse(Operation::GetAccountBalance);
}
UnifiedTask<SymbolInfoMap> RefusingRestClient::unified_symbol_info(std::optional<CurrencyPair>, std::optional<Params>) {
  co_return refuse(Operation::GetSymbolInfo);
}
UnifiedTask<UnifiedOrderBook> RefusingRestClient::unified_order_book_snapshot(CurrencyPair, std::optional<Params>) {
  co_return refuse(Operation::GetOrderBookSnapshot);
}
UnifiedTask<UnifiedFundingRate> RefusingRestClient::unified_funding_rate(CurrencyPair) {
  co_return refuse(Operation::GetFundingRate);
}
// A batch is refused as a whole, with one error and no result per order.
UnifiedTask<std::vector<OrderResponse>> RefusingRestClient::unified_batch_create_order(std::vector<OrderRequest>) {
  co_return refuse(Operation::PlaceBatchOrder);
}
UnifiedTask<std::vector<OrderResponse>> RefusingRestClient::unified_batch_replace_order(
    std::vector<ReplaceOrderRequest>) {
  co_return refuse(Operation::ReplaceBatchOrder);
}
UnifiedTask<std::vector<OrderResponse>> RefusingRestClient::unified_batch_cancel_order(std::vector<CancelOrderRequest>) {
  co_return refuse(Operation::CancelBatchOrder);
}
UnifiedTask<std::vector<UnifiedSpotMarginInfo>> RefusingRestClient::unified_get_spot_margin_info(
    std::vector<std::string>) {
  co_return refuse(Operation::GetSpotMarginInfo);
}

}  // namespace detail

}  // namespace qz_core::domain::exchanges::rest_caller
