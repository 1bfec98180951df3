// Calls one operation of a unified client by the name of the client operation it runs
// ("get_funding_rate", "place_batch_order", ...), with harmless arguments, and gives its error
// text (none on success): for tests of the operations a venue does not offer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/testkit/testkit.hpp"

namespace venue_test {

inline std::optional<std::string> operation_error(qz_core::domain::exchanges::rest_caller::UnifiedRestClient& client,
                                                  std::string_view operation) {
  namespace ent = qz_core::domain::exchanges::entities;
  namespace tk = qz_core::testkit;
  const ent::CurrencyPair pair("BTC", "USDT");
  auto error_of = [](auto result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    return result.error().display();
  };
  if (operation == "replace_order") {
    ent::ReplaceOrderRequest replace;
    replace.order_id = ent::ExchangeOrderId("1");
    return error_of(tk::run(client.unified_replace_order(replace)));
  }
  if (operation == "cancel_all_orders") return error_of(tk::run(client.unified_cancel_all_orders({pair, std::nullopt})));
  if (operation == "place_batch_order") return error_of(tk::run(client.unified_batch_create_order({})));
  if (operation == "replace_batch_order") return error_of(tk::run(client.unified_batch_replace_order({})));
  if (operation == "cancel_batch_order") return error_of(tk::run(client.unified_batch_cancel_order({})));
  if (operation == "get_open_positions")
    return error_of(tk::run(client.unified_get_open_positions(std::nullopt, std::nullopt)));
  if (operation == "get_account_balance")
    return error_of(tk::run(client.unified_get_wallet_balance(std::nullopt, std::nullopt)));
  if (operation == "get_order_book_snapshot")
    return error_of(tk::run(client.unified_order_book_snapshot(pair, std::nullopt)));
  if (operation == "get_funding_rate") return error_of(tk::run(client.unified_funding_rate(pair)));
  if (operation == "get_spot_margin_info") return error_of(tk::run(client.unified_get_spot_margin_info({})));
  return "no such operation in this helper: " + std::string(operation);
}

}  // namespace venue_test
