#include "qz-core/src/domain/exchanges/rest_caller.hpp"

#include <fmt/format.h>

namespace qz_core::domain::exchanges::rest_caller {

std::string UnifiedRestClientError::display() const {
  if (auto* e = exchange_error()) return "An error occurred while calling the exchange's rest API: " + e->display();
  return "An error occurred while parsing the response from the exchange's rest API: " + serde_error()->message;
}

std::string UnifiedRestClientError::debug() const {
  if (auto* e = exchange_error()) return "Exchange(" + e->debug() + ")";
  return "SerDe(Error(" + utils::json::debug::str(serde_error()->message) + "))";
}

utils::Error UnifiedRestClientError::boxed() const {
  if (auto* e = exchange_error()) return e->context(display());
  return utils::Error(serde_error()->message).context(display());
}

std::string OrderResponse::debug() const {
  return fmt::format("OrderResponse {{ exchange: {}, exchange_order_id: {}, client_order_id: {}, orig: {} }}",
                     entities::exchange_name(exchange), exchange_order_id.debug(), client_order_id.debug(),
                     utils::json::serialize(orig));
}

}  // namespace qz_core::domain::exchanges::rest_caller
