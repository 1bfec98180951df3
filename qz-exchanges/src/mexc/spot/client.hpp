// The MEXC spot client (MexcSpot) on MEXC's spot v3 interface (api.mexc.com, /api/v3/...):
// Binance-shaped, built on the Binance pieces (query signature, cancellation query, open-order
// filters, error reader, depth record) with MEXC's key header "X-MEXC-APIKEY", order types,
// text order ids and account. Built once (exchange information from the shared cache or the
// venue); its operations may run concurrently.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/mexc/market.hpp"
#include "qz-exchanges/src/mexc/spot/records.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::mexc::spot::client {

using Record = market::Record<records::SymbolData>;

inline constexpr market::Market kSpot{
    .api = API::Spot, .exchange = ent::Exchange::MexcSpot, .log_target = "qz_exchanges::mexc::spot::rest::client"};

class Client final : public qz_exchanges::venue::Held<Record> {
 public:
  static constexpr std::array kUnsupported{qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};

  using Held::Held;
  static venue::operation::Create<Client> create;

  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResult);
  QZ_VENUE_ACCOUNT_OPERATIONS;
  QZ_VENUE_MARKET_OPERATIONS;
};

}  // namespace qz_exchanges::mexc::spot::client
