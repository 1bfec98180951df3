// The Bitmart spot REST client. Built once (the symbol list from the shared cache or the
// venue); its operations may run concurrently.
//
//   place_order        POST /spot/v2/submit_order (signed; a market buy sends its quote amount,
//                      valued at the order's price or else at the best ask)
//   cancel_order       POST /spot/v3/cancel_order (signed)
//   cancel_all_orders  POST /spot/v4/cancel_all (signed)
//   get_open_orders    POST /spot/v4/query/open-orders (signed)
//   get_account_balance GET /spot/v1/wallet (keyed)
//   get_order_book_snapshot GET /spot/quotation/v3/books
// Spot has no positions ("Rest API does not support get open positions!"); replacing orders is
// not offered; funding rates, batches and spot-margin information are not built.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/bitmart/market.hpp"
#include "qz-exchanges/src/bitmart/spot/records.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::bitmart::spot::client {

inline constexpr market::Market kMarket{.api = API::Spot,
                                        .exchange = ent::Exchange::BitmartSpot,
                                        .log_target = "qz_exchanges::bitmart::spot::rest::client"};

class Client final : public market::Client<records::SymbolInfoResult> {
 public:
  static constexpr std::array kUnsupported{qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};
  using market::Client<records::SymbolInfoResult>::Client;
  static venue::operation::Create<Client> create;

  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResult);
  QZ_VENUE_ACCOUNT_OPERATIONS;
  venue::operation::OrderBook get_order_book_snapshot;

 private:
  // The best ask of a symbol (none for an empty ask side).
  awaitable<Expected<std::optional<double>>> best_ask(const std::string& symbol) const;
};

}  // namespace qz_exchanges::bitmart::spot::client
