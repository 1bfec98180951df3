// Records of the Binance margin REST interface as the spot-margin client reads them: the order
// replies of the margin orders, the margin assets, the margin account and the hourly interest
// rates; and their conversions into unified records.
//
// The spot-margin client trades the spot symbols: its exchange information is the spot record
// (same endpoint, same cache entry), stamped BinanceSpotMargin when converted; its coin
// balances are the spot client's (spot::client::coin_balances). The margin order replies carry the spot order fields plus "isIsolated". The
// margin-information records take only the venue's camelCase keys, their amounts as decimal
// texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qz-exchanges/src/binance/records.hpp"
#include "qz-exchanges/src/binance/spot/records.hpp"

namespace qz_exchanges::binance::spotmargin::records {

namespace bm = binance::records;
namespace sm = spot::records;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

// ---- Exchange information and balances: the spot records ------------------------------------

using SymbolInfoResult = sm::SymbolInfoResult;
using SymbolData = sm::SymbolData;
using SymbolFilters = sm::SymbolFilters;

// The spot conversion, for BinanceSpotMargin.
Expected<ent::SymbolInfoMap> into_unified(const SymbolInfoResult& info);

// ---- Order replies -------------------------------------------------------------------------

struct OrderFields : sm::OrderFields {
  bool is_isolated = false;
  bool operator==(const OrderFields&) const = default;
};

// The reply to a placement (14 fields), a cancellation (13: its order id a number or a text)
// and one open order (18).
struct CreateOrderResult : OrderFields {};
struct CancelOrderResult : OrderFields {};
struct GetOrderResult : OrderFields {};
// The order's state in a cancellation's reply (binance::records::order_cancel_state).
inline ent::CancelState cancel_state(const CancelOrderResult& r) { return bm::order_cancel_state(r.status); }

// The unified orders of the replies (exchange BinanceSpotMargin, reduce-only absent). A cancel
// takes its client order id from the cancelled order's original id.
ent::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult r);
ent::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult r);
ent::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult r);

// ---- Margin information --------------------------------------------------------------------

// One row of the margin asset list.
struct MarginAssetInfo {
  std::string asset_full_name;
  std::string asset_name;
  bool is_borrowable = false;
  bool is_mortgageable = false;
  double user_min_borrow = 0;
  double user_min_repay = 0;
  bool operator==(const MarginAssetInfo&) const = default;
};

// One asset of the margin account.
struct UserAsset {
  std::string asset;
  double borrowed = 0;
  double free = 0;
  double interest = 0;
  double locked = 0;
  double net_asset = 0;
  bool operator==(const UserAsset&) const = default;
};

struct MarginAccountInfo {
  bool borrow_enabled = false;
  double margin_level = 0;
  double total_asset_of_btc = 0;
  double total_liability_of_btc = 0;
  double total_net_asset_of_btc = 0;
  bool trade_enabled = false;
  bool transfer_enabled = false;
  std::vector<UserAsset> user_assets;
  bool operator==(const MarginAccountInfo&) const = default;
};

struct HourlyInterestRate {
  std::string asset;
  double next_hourly_interest_rate = 0;
  bool operator==(const HourlyInterestRate&) const = default;
};

// The margin terms of one asset: its row of the asset list joined with the first account row
// and the first rate row of the same asset name (amounts and rate 0 without one); no borrow
// limit is known (the largest finite number).
ent::UnifiedSpotMarginInfo into_unified(const MarginAssetInfo& row, const std::vector<UserAsset>& account,
                                        ent::Exchange exchange, const std::vector<HourlyInterestRate>& rates);

}  // namespace qz_exchanges::binance::spotmargin::records

// ---- JSON declarations ---------------------------------------------------------------------
namespace qz_core::utils::json {

namespace bsmm = qz_exchanges::binance::spotmargin::records;

namespace binance_margin_order_fields {
inline constexpr auto is_isolated = field("is_isolated", &bsmm::OrderFields::is_isolated, Opt::Default)
    .also("isIsolated");
// A cancellation's order id may come as a number or as its text; it is written as a text.
inline constexpr auto order_id_text =
    field<qz_exchanges::binance::records::OrderIdText>("order_id", &bsmm::OrderFields::order_id).also("orderId");
}  // namespace binance_margin_order_fields

template <>
struct RecordInfo<bsmm::CreateOrderResult> {
  static constexpr std::string_view type_name = "CreateOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_spot_order_fields;
    using binance_margin_order_fields::is_isolated;
    return std::make_tuple(symbol, order_id, client_order_id, transact_time, price, orig_quantity, executed_quantity,
                           cummulative_quote_quantity, status, time_in_force, order_type, side, is_isolated,
                           self_trade_prevention_mode);
  }();
};

template <>
struct RecordInfo<bsmm::CancelOrderResult> {
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_spot_order_fields;
    using binance_margin_order_fields::is_isolated, binance_margin_order_fields::order_id_text;
    return std::make_tuple(symbol, orig_client_order_id, order_id_text, is_isolated, client_order_id, price,
                           orig_quantity, executed_quantity, cummulative_quote_quantity, status, time_in_force,
                           order_type, side);
  }();
};

template <>
struct RecordInfo<bsmm::GetOrderResult> {
  static constexpr std::string_view type_name = "GetOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_spot_order_fields;
    using binance_margin_order_fields::is_isolated;
    return std::make_tuple(symbol.key(), order_id.key(), client_order_id, price, orig_quantity.key(),
                           executed_quantity, cummulative_quote_quantity, status, time_in_force, order_type, side.key(),
                           is_isolated,
                           self_trade_prevention_mode, stop_price, iceberg_quantity, time, update_time, is_working);
  }();
};

template <>
struct RecordInfo<bsmm::MarginAssetInfo> {
  using T = bsmm::MarginAssetInfo;
  static constexpr std::string_view type_name = "MarginAssetInfo";
  static constexpr auto fields = std::make_tuple(
      field("assetFullName", &T::asset_full_name), field("assetName", &T::asset_name),
      field("isBorrowable", &T::is_borrowable), field("isMortgageable", &T::is_mortgageable),
      field<DeStr<double>>("userMinBorrow", &T::user_min_borrow), field<DeStr<double>>("userMinRepay", &T::user_min_repay));
};

template <>
struct RecordInfo<bsmm::UserAsset> {
  using T = bsmm::UserAsset;
  static constexpr std::string_view type_name = "UserAsset";
  static constexpr auto fields = std::make_tuple(
      field("asset", &T::asset), field<DeStr<double>>("borrowed", &T::borrowed), field<DeStr<double>>("free", &T::free),
      field<DeStr<double>>("interest", &T::interest), field<DeStr<double>>("locked", &T::locked),
      field<DeStr<double>>("netAsset", &T::net_asset));
};

template <>
struct RecordInfo<bsmm::MarginAccountInfo> {
  using T = bsmm::MarginAccountInfo;
  static constexpr std::string_view type_name = "MarginAccountInfo";
  static constexpr auto fields = std::make_tuple(
      field("borrowEnabled", &T::borrow_enabled), field<DeStr<double>>("marginLevel", &T::margin_level),
      field<DeStr<double>>("totalAssetOfBtc", &T::total_asset_of_btc),
      field<DeStr<double>>("totalLiabilityOfBtc", &T::total_liability_of_btc),
      field<DeStr<double>>("totalNetAssetOfBtc", &T::total_net_asset_of_btc), field("tradeEnabled", &T::trade_enabled),
      field("transferEnabled", &T::transfer_enabled), field("userAssets", &T::user_assets));
};

template <>
struct RecordInfo<bsmm::HourlyInterestRate> {
  using T = bsmm::HourlyInterestRate;
  static constexpr std::string_view type_name = "HourlyInterestRate";
  static constexpr auto fields =
      std::make_tuple(field("asset", &T::asset), field<DeStr<double>>("nextHourlyInterestRate", &T::next_hourly_interest_rate));
};

}  // namespace qz_core::utils::json
