// The Binance COIN-M futures REST client: the futures operations of contract::Client over the
// COIN-M records (orders counted in contracts, perpetual symbols such as BTCUSD_PERP), plus
// the position query by pair and margin asset, the account balance and the funding rate. The
// market has no order-book call here.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/binance/contract/client.hpp"
#include "qz-exchanges/src/binance/inverse/records.hpp"
#include "qz-exchanges/src/binance/inverse/orders.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::binance::inverse::client {

inline constexpr std::string_view kLogTarget = "qz_exchanges::binance::inverse::rest::client";

// The COIN-M records, paths and order rules.
struct Records : contract::RecordTypes<records::SymbolInfoResult, records::SymbolData, records::CreateOrderResult,
                                       records::CancelOrderResult, records::GetOrderResult,
                                       records::ReplaceOrderResult> {
  static constexpr binance::market::Market kMarket{API::InverseContract, ent::Exchange::BinanceInverse, kLogTarget,
                                                 "/dapi/v1/exchangeInfo"};
  static constexpr contract::Paths kPaths{"/dapi/v1/order", "/dapi/v1/allOpenOrders", "/dapi/v1/openOrders",
                                         "/dapi/v1/positionRisk", "/dapi/v1/depth",     "/dapi/v1/batchOrders"};
  // Orders are sized in contracts and checked against the lot bounds only: no order value.
  static Expected<binance::market::Query> order_params(const std::optional<binance::records::FuturesRules>& rules,
                                                     const ent::OrderRequest& order, std::optional<double>) {
    return orders::order_params(rules, order);
  }
  static constexpr bool kValuedMarketOrders = false;
  static constexpr std::array<std::string_view, 4> kOpenOrderFilters = {"orderId", "startTime", "endTime",
                                                                        "orderLinkId"};
};

// The positions of one pair (its plain text, BTCUSD) in one margin asset.
struct PositionFilter {
  std::string pair;
  std::string margin_asset;
  std::string debug() const;  // ("BTCUSD", "BTC")
};

class Client final : public contract::Client<Records> {
 public:
  // "BinanceInverse does not support get_order_book_snapshot".
  static constexpr std::array kUnsupported = {qz_core::domain::exchanges::rest_caller::Operation::GetOrderBookSnapshot};

  using contract::Client<Records>::Client;
  static venue::operation::Create<Client> create;

  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const = delete;

  QZ_VENUE_ACCOUNT_OPERATIONS;
  venue::operation::FundingRate get_funding_rate;

  // The venue's position rows, of one pair and margin asset or all; a row that does not read is
  // left out with a WARN.
  awaitable<Expected<std::vector<binance::records::PositionRisk>>> position_information(
      std::optional<PositionFilter> filter) const;
};

}  // namespace qz_exchanges::binance::inverse::client
