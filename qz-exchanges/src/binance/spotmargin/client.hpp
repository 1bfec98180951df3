// The Binance spot-margin REST client: margin orders on the spot symbols (the spot exchange
// information, from the shared cache entry the spot client fills too, or the venue), coin
// balances, margin terms per asset and order books. Built once and never changed; its
// operations may run concurrently. Order replacement, positions, funding rates and batches are
// not offered.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/binance/market.hpp"
#include "qz-exchanges/src/binance/spot/client.hpp"
#include "qz-exchanges/src/binance/spotmargin/records.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::binance::spotmargin::client {

inline constexpr std::string_view kLogTarget = "qz_exchanges::binance::spotmargin::rest::client";
inline constexpr binance::market::Market kMarket{API::Spot, ent::Exchange::BinanceSpotMargin, kLogTarget,
                                               "/api/v3/exchangeInfo"};
// The extra parameters a margin order takes over (an extra "sideEffectType" replaces the
// default MARGIN_BUY).
inline constexpr std::string_view kExtraKeys[] = {"stopPrice",        "icebergQty",        "quoteOrderQty",
                                                  "sideEffectType",   "newOrderRespType",  "autoRepayAtCancel",
                                                  "selfTradePreventionMode"};

using Record = binance::market::Record<records::SymbolData>;

// The spot client's reads (binance::spot::client::Shared) with margin orders and margin terms.
class Client : public binance::spot::client::Shared {
 public:
  // "BinanceSpotMargin does not support replace_order".
  static constexpr std::array kUnsupported = {qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};

  using Shared::Shared;
  // The client id is the configuration's or "binance-spot"; Demo is refused.
  static awaitable<Expected<Client>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                            Environment environment) {
    return binance::market::create<Client, records::SymbolInfoResult, &records::into_unified>(
        kMarket, std::move(config), environment, &records::SymbolInfoResult::symbols);
  }

  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResult);
  venue::operation::SpotMarginInfo get_spot_margin_info;

  awaitable<Expected<records::MarginAccountInfo>> get_margin_account_detail() const;
  awaitable<Expected<std::vector<records::HourlyInterestRate>>> get_hourly_interest_rate(
      std::vector<std::string> assets) const;
};

}  // namespace qz_exchanges::binance::spotmargin::client
