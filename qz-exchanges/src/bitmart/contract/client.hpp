// The Bitmart futures REST client, one code base for the linear and the inverse market (their
// clients differ in their market constant only). Sizes on the wire count contracts; unified
// quantities are in the base asset (contracts x contract size). Built once (the contract list
// from the shared cache or the venue); its operations may run concurrently.
//
// The venue's one contract list holds both markets; a client keeps the whole list but serves
// only its own market's contracts (records::coin_margined): it lists, prices, places, cancels
// and books those alone, and leaves the other market's rows out of its open orders and
// positions.
//
//   place_order        POST /contract/private/submit-order (signed), after GET
//                      /contract/private/position (keyed) when the order gives no leverage
//   cancel_order       POST /contract/private/cancel-order (signed)
//   cancel_all_orders  POST /contract/private/cancel-orders (signed)
//   get_open_orders    GET /contract/private/get-open-orders (keyed)
//   get_open_positions GET /contract/private/position (keyed)
//   get_account_balance GET /contract/private/assets-detail (keyed)
//   get_order_book_snapshot GET /contract/public/depth
// Replacing orders is not offered; funding rates, batches and spot-margin information are not
// built (the adapter refuses them).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/bitmart/market.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::bitmart::contract {

// The contract list of GET /contract/public/details (unsigned) and its unified form.
awaitable<Expected<records::ContractList>> fetch_contracts(const market::Connection& connection);
Expected<ent::SymbolInfoMap> unify_contracts(const records::ContractList& list, const market::Market& market);

class Client : public market::Client<records::SymbolInfoResult> {
 public:
  static constexpr std::array kUnsupported{qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};
  using market::Client<records::SymbolInfoResult>::Client;

  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResult);
  QZ_VENUE_ACCOUNT_OPERATIONS;
  venue::operation::OrderBook get_order_book_snapshot;

 private:
  // A contract of the other futures market (listed, but not this client's).
  bool foreign(const venue::Listed<records::SymbolInfoResult>& listed, const std::string& symbol) const;
  // The pair's symbol, refused for a contract of the other market ("Unable to find symbol info
  // for <symbol>").
  Expected<std::string> own_symbol(const ent::CurrencyPair& pair) const;
  // The account's position rows (of one contract, or all), this market's and the other's.
  awaitable<Expected<std::vector<records::PositionRisk>>> position_rows(std::optional<std::string> symbol) const;
};

}  // namespace qz_exchanges::bitmart::contract
