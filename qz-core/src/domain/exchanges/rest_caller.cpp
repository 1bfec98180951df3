#include "qz-core/src/domain/exchanges/rest_caller.hpp"

#include "qz-core/src/domain/exchanges/common.hpp"

#include <fmt/format.h>

namespace qz_core::domain::exchanges::rest_caller {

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

utils::Error UnifiedRestClientError::boxed() const {
  if (auto* e = exchange_error()) return e->context(display());
  // An unreadable reply is a parsing error of the exchange call.
  const std::string text = serde_error()->display();
  return utils::Error(text, common::ExchangeError(common::ExchangeErrorType::Kind::ParsingError, text))
      .context(display());
}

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
  return "?";
}

std::string OrderResponse::debug() const {
  return fmt::format("OrderResponse {{ exchange: {}, exchange_order_id: {}, client_order_id: {}, orig: {} }}",
                     entities::exchange_name(exchange), exchange_order_id.debug(), client_order_id.debug(),
                     utils::json::serialize(orig));
}

}  // namespace qz_core::domain::exchanges::rest_caller
