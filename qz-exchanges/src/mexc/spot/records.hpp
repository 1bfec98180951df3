// The MEXC spot (v3) records and their conversions into unified records.
//
// The spot interface is Binance-shaped, with MEXC's differences: order ids are texts
// ("C02__545584045430513665029"), numbers come as JSON numbers or texts, listings send null
// for the fields an order lacks, the new-order reply is short (symbol, orderId, orderListId,
// price, origQty, type, side, transactTime) and order types are MEXC's (LIMIT, MARKET,
// LIMIT_MAKER, IMMEDIATE_OR_CANCEL, FILL_OR_KILL; no timeInForce). A reader requires only what
// its conversion uses or what identifies the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz-exchanges/src/mexc/records.hpp"

namespace qz_exchanges::mexc::spot::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
namespace mxr = qz_exchanges::mexc::records;
using qz_core::utils::Expected;

// ---- Exchange information ------------------------------------------------------------------

// One symbol of GET /api/v3/exchangeInfo. `base_size_precision` is the quantity step and the
// smallest quantity; `quote_asset_precision` the decimal places of prices; the order value
// bounds are in the quote currency, apart for limit and market orders.
struct SymbolData {
  std::string symbol;
  std::optional<std::string> status;
  std::string base_asset;
  std::optional<std::int64_t> base_asset_precision;
  std::string quote_asset;
  std::int64_t quote_asset_precision = 0;
  double base_size_precision = 0;
  std::optional<double> quote_amount_precision;  // smallest limit-order value
  std::optional<double> max_quote_amount;        // largest limit-order value
  std::optional<double> quote_amount_precision_market;
  std::optional<double> max_quote_amount_market;
  bool operator==(const SymbolData&) const = default;
  std::string debug() const;
};

// The exchange information, as fetched and as cached: an unreadable symbol is left out with a
// WARN.
struct SymbolInfoResult {
  std::optional<std::string> timezone;
  std::optional<std::uint64_t> server_time;
  std::vector<SymbolData> symbols;
  bool operator==(const SymbolInfoResult&) const = default;
};

// Decimal places of the quantity step (of the base asset's precision when the step is 0); a
// step that is not a finite number of zero or more is an error.
Expected<std::uint32_t> quantity_decimals(const SymbolData& row);

// price_precision and tick from quote_asset_precision, quantities from the step, order values
// from the market-order bounds (the limit-order ones where those are absent).
Expected<ent::UnifiedSymbolInfo> into_unified(const SymbolData& row);

// ---- Orders --------------------------------------------------------------------------------

// The unified form of a MEXC spot order type ("LIMIT" is GTC, "LIMIT_MAKER" post-only, the two
// immediate types limits with IOC or FOK); an unknown text is an error.
Expected<mxr::OrderTerms> order_type_of(std::string_view type);

// The reply to POST /api/v3/order.
struct CreateOrderResult {
  std::string order_id;
  std::optional<std::string> symbol;
  std::optional<std::string> client_order_id;
  std::optional<double> price;
  std::optional<double> orig_quantity;
  std::optional<std::string> order_type;
  std::optional<std::string> side;
  std::optional<std::uint64_t> transact_time;
  bool operator==(const CreateOrderResult&) const = default;
};

// The reply to DELETE /api/v3/order.
struct CancelOrderResult {
  std::string order_id;
  std::optional<std::string> symbol;
  std::optional<std::string> orig_client_order_id;
  std::optional<std::string> client_order_id;
  std::optional<double> price;
  std::optional<double> orig_quantity;
  std::optional<double> executed_quantity;
  std::optional<std::string> status;
  std::optional<std::string> order_type;
  std::optional<std::string> side;
  bool operator==(const CancelOrderResult&) const = default;
};

// One row of GET /api/v3/openOrders.
struct GetOrderResult {
  std::string order_id;
  std::string symbol;
  std::optional<std::string> client_order_id;
  double price = 0;
  double orig_quantity = 0;
  std::optional<double> executed_quantity;
  std::optional<std::string> status;
  std::string order_type;
  std::string side;
  std::optional<std::uint64_t> time;
  std::optional<std::uint64_t> update_time;
  std::optional<double> orig_quote_order_quantity;
  bool operator==(const GetOrderResult&) const = default;
};

// Conversions to unified orders stamped MexcSpot. A placement takes what the short reply
// lacks (client order id, type and time in force) from the request; a cancellation's ids are the
// cancelled order's (orderId, origClientOrderId, which the documented reply carries: none where
// it is missing; venue::cancelled_ids).
Expected<ent::UnifiedOrder<CreateOrderResult>> into_unified(CreateOrderResult reply, const ent::OrderRequest& order);
Expected<ent::UnifiedOrder<CancelOrderResult>> into_unified(CancelOrderResult reply,
                                                            const ent::CancelOrderRequest& request);
Expected<ent::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResult row);
// The order's state in a cancellation's reply: "status" "CANCELED" is cancelled, and so is
// "PARTIALLY_CANCELED" (a partly filled order, its rest cancelled); "FILLED" is filled (the states
// of the venue's documented replies); any other leaves the outcome open.
ent::CancelState cancel_state(const CancelOrderResult& reply);

// ---- Account -------------------------------------------------------------------------------

struct Balance {
  std::string asset;
  double free = 0;
  double locked = 0;
  bool operator==(const Balance&) const = default;
};

// GET /api/v3/account (its balances; an unreadable row is left out with a WARN).
struct AccountInfo {
  std::vector<Balance> balances;
  bool operator==(const AccountInfo&) const = default;
};

// wallet balance = free + locked, available = free.
ent::UnifiedBalance into_unified(const Balance& row);

}  // namespace qz_exchanges::mexc::spot::records

namespace qz_core::utils::json {

namespace mxs = qz_exchanges::mexc::spot::records;

template <>
struct RecordInfo<mxs::SymbolData> {
  using T = mxs::SymbolData;
  static constexpr std::string_view type_name = "SymbolData";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol), field("status", &T::status), field("base_asset", &T::base_asset).also("baseAsset"),
      field<mxr::OptInteger>("base_asset_precision", &T::base_asset_precision).also("baseAssetPrecision"),
      field("quote_asset", &T::quote_asset).also("quoteAsset"),
      field<mxr::Integer>("quote_asset_precision", &T::quote_asset_precision).also("quoteAssetPrecision"),
      field<mxr::Number>("base_size_precision", &T::base_size_precision).also("baseSizePrecision"),
      field<mxr::OptNumber>("quote_amount_precision", &T::quote_amount_precision).also("quoteAmountPrecision"),
      field<mxr::OptNumber>("max_quote_amount", &T::max_quote_amount).also("maxQuoteAmount"),
      field<mxr::OptNumber>("quote_amount_precision_market", &T::quote_amount_precision_market)
          .also("quoteAmountPrecisionMarket"),
      field<mxr::OptNumber>("max_quote_amount_market", &T::max_quote_amount_market).also("maxQuoteAmountMarket"));
};

template <>
struct RecordInfo<mxs::SymbolInfoResult> {
  using T = mxs::SymbolInfoResult;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(field("timezone", &T::timezone),
                                                 field<mxr::OptTime>("server_time", &T::server_time).also("serverTime"),
                                                 field<SkipUnreadableRows<mxs::SymbolData>>("symbols", &T::symbols));
};

template <>
struct RecordInfo<mxs::CreateOrderResult> {
  using T = mxs::CreateOrderResult;
  static constexpr std::string_view type_name = "CreateOrderResult";
  static constexpr auto fields = std::make_tuple(
      field<mxr::IdText>("order_id", &T::order_id).also("orderId"), field("symbol", &T::symbol),
      field("client_order_id", &T::client_order_id).also("clientOrderId"), field<mxr::OptNumber>("price", &T::price),
      field<mxr::OptNumber>("orig_quantity", &T::orig_quantity).also("origQty"),
      field("order_type", &T::order_type).also("type"), field("side", &T::side),
      field<mxr::OptTime>("transact_time", &T::transact_time).also("transactTime"));
};

template <>
struct RecordInfo<mxs::CancelOrderResult> {
  using T = mxs::CancelOrderResult;
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields = std::make_tuple(
      field<mxr::IdText>("order_id", &T::order_id).also("orderId"), field("symbol", &T::symbol),
      field("orig_client_order_id", &T::orig_client_order_id).also("origClientOrderId"),
      field("client_order_id", &T::client_order_id).also("clientOrderId"), field<mxr::OptNumber>("price", &T::price),
      field<mxr::OptNumber>("orig_quantity", &T::orig_quantity).also("origQty"),
      field<mxr::OptNumber>("executed_quantity", &T::executed_quantity).also("executedQty"),
      field("status", &T::status), field("order_type", &T::order_type).also("type"), field("side", &T::side));
};

template <>
struct RecordInfo<mxs::GetOrderResult> {
  using T = mxs::GetOrderResult;
  static constexpr std::string_view type_name = "GetOrderResult";
  static constexpr auto fields = std::make_tuple(
      field<mxr::IdText>("order_id", &T::order_id, Opt::Key).also("orderId"), field("symbol", &T::symbol, Opt::Key),
      field("client_order_id", &T::client_order_id).also("clientOrderId"), field<mxr::Number>("price", &T::price),
      field<mxr::Number>("orig_quantity", &T::orig_quantity, Opt::Key).also("origQty"),
      field<mxr::OptNumber>("executed_quantity", &T::executed_quantity).also("executedQty"),
      field("status", &T::status), field("order_type", &T::order_type).also("type"),
      field("side", &T::side, Opt::Key), field<mxr::OptTime>("time", &T::time),
      field<mxr::OptTime>("update_time", &T::update_time).also("updateTime"),
      field<mxr::OptNumber>("orig_quote_order_quantity", &T::orig_quote_order_quantity).also("origQuoteOrderQty"));
};

template <>
struct RecordInfo<mxs::Balance> {
  using T = mxs::Balance;
  static constexpr std::string_view type_name = "Balance";
  static constexpr auto fields = std::make_tuple(field("asset", &T::asset), field<mxr::Number>("free", &T::free),
                                                 field<mxr::Number>("locked", &T::locked));
};

template <>
struct RecordInfo<mxs::AccountInfo> {
  using T = mxs::AccountInfo;
  static constexpr std::string_view type_name = "AccountInfo";
  static constexpr auto fields = std::make_tuple(field<SkipUnreadableRows<mxs::Balance>>("balances", &T::balances));
};

}  // namespace qz_core::utils::json
