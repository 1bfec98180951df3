// The Binance options REST client. Built once (the options exchange information from the shared
// cache or the venue, by the factory and by the options user-data stream) and never changed;
// its operations may run concurrently.
//
// An option is named by the pair's base and the extra parameters "option_delivery_date"
// (epoch milliseconds), "option_price" (the strike, as the venue writes it) and "option_type"
// ("call"/"c", else put): BTC/USDT with 1711670400000, 70000 and "call" is BTC-240329-70000-C.
// Order replacement, order books, funding rates, batches and spot-margin terms are not offered.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/binance/option/records.hpp"
#include "qz-exchanges/src/binance/market.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::binance::option::client {

inline constexpr std::string_view kLogTarget = "qz_exchanges::binance::option::rest::client";
inline constexpr binance::market::Market kMarket{API::Option, ent::Exchange::BinanceOption, kLogTarget,
                                               "/eapi/v1/exchangeInfo"};
// The extra parameters that filter the open orders (with "limit").
inline constexpr std::array<std::string_view, 3> kOpenOrderFilters = {"orderId", "startTime", "endTime"};

using Record = binance::market::Record<records::SymbolData>;

class Client : public binance::market::ClientBase<records::SymbolData> {
 public:
  static constexpr std::array kUnsupported = {qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder,
                                              qz_core::domain::exchanges::rest_caller::Operation::GetOrderBookSnapshot};

  using Held::Held;
  // The client id is the configuration's or "binance-option"; Demo is refused.
  static awaitable<Expected<Client>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                            Environment environment) {
    return binance::market::create<Client, records::SymbolInfoResult, &records::into_unified>(
        kMarket, std::move(config), environment, &records::SymbolInfoResult::option_symbols);
  }

  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResult);
  QZ_VENUE_ACCOUNT_OPERATIONS;
  venue::operation::SymbolInfo get_symbol_info;

  // The venue's position rows (of one option, or all); a row that does not read is left out
  // with a WARN.
  awaitable<Expected<std::vector<records::PositionRisk>>> position_information(std::optional<std::string> symbol) const;
};

}  // namespace qz_exchanges::binance::option::client
