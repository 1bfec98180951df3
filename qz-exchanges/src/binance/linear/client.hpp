// The Binance USD-M futures REST client: the futures operations of contract::Client over the
// USD-M records, plus the account balance and the funding rate.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-exchanges/src/binance/contract/client.hpp"
#include "qz-exchanges/src/binance/contract/orders.hpp"
#include "qz-exchanges/src/binance/linear/records.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::binance::linear::client {

inline constexpr std::string_view kLogTarget = "qz_exchanges::binance::linear::rest::client";

// The USD-M records and paths.
struct Records : contract::RecordTypes<records::SymbolInfoResult, records::SymbolData, records::CreateOrderResult,
                                       records::CancelOrderResult, records::GetOrderResult,
                                       records::ReplaceOrderResult> {
  static constexpr binance::market::Market kMarket{API::LinearContract, ent::Exchange::BinanceLinear, kLogTarget,
                                                 "/fapi/v1/exchangeInfo"};
  static constexpr contract::Paths kPaths{"/fapi/v1/order", "/fapi/v1/allOpenOrders", "/fapi/v1/openOrders",
                                         "/fapi/v2/positionRisk", "/fapi/v1/depth",     "/fapi/v1/batchOrders"};
  // Orders follow the USD-M rules (futures_orders); a market order is valued at the book's best
  // price; the extra parameters do not filter the open orders.
  static Expected<binance::market::Query> order_params(const std::optional<binance::records::FuturesRules>& rules,
                                                     const ent::OrderRequest& order, std::optional<double> value_price) {
    return contract::orders::order_params(rules, order, value_price, kMarket.exchange);
  }
  static constexpr bool kValuedMarketOrders = true;
  static constexpr std::array<std::string_view, 0> kOpenOrderFilters{};
};

class Client final : public contract::Client<Records> {
 public:
  using contract::Client<Records>::Client;
  static venue::operation::Create<Client> create;

  venue::operation::AccountBalance get_account_balance;
  venue::operation::FundingRate get_funding_rate;
};

}  // namespace qz_exchanges::binance::linear::client
