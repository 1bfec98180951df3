// The conversions of the unified interface shared by the Bybit REST clients: a client
// operation's failure becomes UnifiedRestClientError::exchange, an order becomes an
// OrderResponse whose `orig` is the reply record's JSON value.
#pragma once

#include <utility>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/bybit/models.hpp"

namespace qz_exchanges::bybit::unified_adapt {

namespace rc = qz_core::domain::exchanges::rest_caller;
namespace ent = qz_core::domain::exchanges::entities;

// Takes the result by rvalue and moves either its error or its value out, so the caller's result
// is spent afterwards.
template <class T>
rc::UnifiedResult<T> pass(qz_core::utils::Expected<T>&& r) {
  if (!r) return std::unexpected(rc::UnifiedRestClientError::exchange(std::move(r.error())));
  return std::move(*r);
}

// A separate overload because a void result has no value to move; the empty braces mean success.
inline rc::UnifiedResult<void> pass(qz_core::utils::Expected<void>&& r) {
  if (!r) return std::unexpected(rc::UnifiedRestClientError::exchange(std::move(r.error())));
  return {};
}

// Turns the typed reply record into JSON, which lets orders with different reply types T share one
// response type.
template <class T>
rc::OrderResponse response_of(const ent::UnifiedOrder<T>& o) {
  return rc::OrderResponse{o.exchange, o.exchange_order_id, o.client_order_id, models::to_value(o.orig)};
}

template <class T>
rc::UnifiedResult<rc::OrderResponse> order(qz_core::utils::Expected<ent::UnifiedOrder<T>>&& r) {
  if (!r) return std::unexpected(rc::UnifiedRestClientError::exchange(std::move(r.error())));
  return response_of(*r);
}

// A failure stands for the whole list; otherwise there is one response per order in the same
// sequence, and an empty list succeeds with an empty vector.
template <class T>
rc::UnifiedResult<std::vector<rc::OrderResponse>> orders(
    qz_core::utils::Expected<std::vector<ent::UnifiedOrder<T>>>&& r) {
  if (!r) return std::unexpected(rc::UnifiedRestClientError::exchange(std::move(r.error())));
  std::vector<rc::OrderResponse> out;
  out.reserve(r->size());
  for (const auto& o : *r) out.push_back(response_of(o));
  return out;
}

// Converts through UnifiedGetOrder::from instead of response_of; failure and an empty list behave
// as in orders.
template <class T>
rc::UnifiedResult<std::vector<ent::UnifiedGetOrder>> open_orders(
    qz_core::utils::Expected<std::vector<ent::UnifiedOrder<T>>>&& r) {
  if (!r) return std::unexpected(rc::UnifiedRestClientError::exchange(std::move(r.error())));
  std::vector<ent::UnifiedGetOrder> out;
  out.reserve(r->size());
  for (const auto& o : *r) out.push_back(ent::UnifiedGetOrder::from(o));
  return out;
}

}  // namespace qz_exchanges::bybit::unified_adapt
