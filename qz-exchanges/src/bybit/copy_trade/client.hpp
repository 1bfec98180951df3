// The Bybit copy-trading REST client (BybitCopyTrade) on the venue's older V3 interface
// (/contract/v3/.../copytrading/...). Built once with the copy-trading contract list (shared
// cache or the venue); its operations may run concurrently. Placing an order first closes the
// account's filled opening orders of the pair on the other side and places only what they do
// not cover. The venue offers no amendment and no order book here; cancel-all, funding rates,
// batches and spot-margin information are not implemented.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "qz-exchanges/src/bybit/copy_trade/records.hpp"
#include "qz-exchanges/src/bybit/market.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::bybit::copy_trade::client {

// The copy-trading market (its category is not sent: the V3 paths name it).
inline constexpr market::Market kCopyTrade{.api = API::V3,
                                       .exchange = ent::Exchange::BybitCopyTrade,
                                       .category = "",
                                       .log_target = "qz_exchanges::bybit::copy_trade::rest::client"};

// Contracts by venue symbol.
using Record = market::Record<records::GetFuturesSymbolData>;

class Client : public market::Held<records::GetFuturesSymbolData> {
 public:
  using Operation = qz_core::domain::exchanges::rest_caller::Operation;
  static constexpr std::array kUnsupported{Operation::ReplaceOrder, Operation::GetOrderBookSnapshot};

  using Held::Held;
  static venue::operation::Create<Client> create;

  venue::operation::SymbolInfo get_symbol_info;
  venue::operation::PlaceOrder<records::CreateOrderResult> place_order;
  venue::operation::CancelOrder<records::CancelOrderResult> cancel_order;
  venue::operation::OpenOrders<records::GetOrderData> get_open_orders;
  QZ_VENUE_ACCOUNT_OPERATIONS;

  // Closes a filled opening order (the extra parameters are not read).
  awaitable<Expected<ent::UnifiedOrder<records::CloseOrderResult>>> close_order(ent::OrderId id, ent::CurrencyPair pair,
                                                                               std::optional<ent::Params> extra) const;
};

}  // namespace qz_exchanges::bybit::copy_trade::client
