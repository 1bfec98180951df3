// Records of the Binance options REST interface: the exchange information (contracts, assets,
// option symbols with their filters, rate limits), the order replies, the position rows and the
// account reply; and their conversions into unified records. The options user-data stream
// converts its symbols and positions with the conversions declared here.
//
// The options filters are the seven kinds of the USD-M contracts, and the account reply has the
// USD-M account's fields: those records are the USD-M ones. Order and exchange-information
// fields are read under their snake_case names and the venue's camelCase keys and written under
// the snake_case names; a position row takes only the venue's camelCase keys, its numbers as
// decimal texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qz-exchanges/src/binance/linear/records.hpp"
#include "qz-exchanges/src/binance/records.hpp"
#include "qz-exchanges/src/binance/spot/records.hpp"

namespace qz_exchanges::binance::option::records {

namespace bm = binance::records;
namespace lm = linear::records;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;
using u128 = spot::records::u128;

// ---- Exchange information ------------------------------------------------------------------

using SymbolFilters = lm::SymbolFilters;

// One underlying contract.
struct ContractData {
  std::uint64_t id = 0;
  std::string base_asset;
  std::string quote_asset;
  std::string underlying;
  std::string settle_asset;
  bool operator==(const ContractData&) const = default;
};

struct AssetsData {
  std::uint64_t id = 0;
  std::string name;
  bool operator==(const AssetsData&) const = default;
};

// One option: "BTC-240329-70000-C" (underlying, expiry, strike, kind).
struct SymbolData {
  std::uint64_t contract_id = 0;
  u128 expiry_date = 0;  // epoch milliseconds
  std::uint64_t id = 0;
  std::string symbol;
  std::string side;  // CALL or PUT
  double strike_price = 0;
  std::string underlying;
  std::uint64_t unit = 0;
  double maker_fee_rate = 0;
  double taker_fee_rate = 0;
  double min_qty = 0;
  std::string quote_asset;
  double max_qty = 0;
  double initial_margin = 0;
  double maintenance_margin = 0;
  double min_initial_margin = 0;
  double min_maintenance_margin = 0;
  std::uint64_t price_scale = 0;
  std::uint64_t quantity_scale = 0;
  std::vector<SymbolFilters> filters;
  bool operator==(const SymbolData&) const = default;
  std::string debug() const { return bm::record_debug(*this); }
};

struct SymbolInfoResult {
  std::string timezone;
  std::uint64_t server_time = 0;
  std::vector<ContractData> option_contracts;
  std::vector<AssetsData> option_assets;
  std::vector<SymbolData> option_symbols;
  std::vector<bm::RateLimits> rate_limits;
  bool operator==(const SymbolInfoResult&) const = default;
};

// The unified symbol information of every option, under its symbol text: the pair of the
// underlying's base and the quote asset, precisions from the minimum price and quantity, the
// LOT_SIZE bounds as quantity and order-size bounds, and the option's kind, strike, settlement
// coin and delivery time. The first option whose symbol is not four "-"-separated parts
// ("Failed to extract option info from symbol <s>"), that lacks LOT_SIZE ("Unable to find
// 'minQty' in SymbolFilters") or PRICE_FILTER ("Unable to find 'minPrice' in SymbolFilters"),
// whose strike is no number, whose minimum is not finite or whose expiry is out of the date
// range fails it all.
Expected<ent::SymbolInfoMap> into_unified(const SymbolInfoResult& info);

// ---- Order replies -------------------------------------------------------------------------

// Every field of the options order replies; each reply record holds some of them, in its own
// order.
struct OrderFields {
  std::uint64_t order_id = 0;
  std::string symbol;
  double price = 0;
  double quantity = 0;
  std::string executed_qty;
  std::string fee;
  ent::OrderSide side = ent::OrderSide::Buy;
  std::optional<ent::OrderType> order_type;                // none: a type without a name
  ent::TimeInForce time_in_force = ent::TimeInForce::UNKNOWN;  // UNKNOWN: absent, or a value without a name
  std::optional<bool> reduce_only;  // none: not told
  bool post_only = false;
  std::uint64_t create_time = 0;
  std::uint64_t update_time = 0;
  std::string status;
  std::string avg_price;
  std::string client_order_id;
  std::string source;
  std::uint64_t price_scale = 0;
  std::uint64_t quantity_scale = 0;
  std::string option_side;
  std::string quote_asset;
  bool mmp = false;
  bool operator==(const OrderFields&) const = default;
};

// The reply to a placement (21 fields), a cancellation and one open order (22: with "source").
struct CreateOrderResult : OrderFields {};
struct CancelOrderResult : OrderFields {};
struct GetOrderResult : OrderFields {};
// The order's state in a cancellation's reply (binance::records::option_cancel_state).
inline ent::CancelState cancel_state(const CancelOrderResult& r) { return bm::option_cancel_state(r.status); }

// The unified order of a reply (exchange BinanceOption, every optional field present).
template <std::derived_from<OrderFields> R>
ent::UnifiedOrder<R> into_unified(R r) {
  std::string id = r.client_order_id;
  const double qty = r.quantity;
  const auto reduce_only = r.reduce_only;
  return bm::unified_order(std::move(r), ent::Exchange::BinanceOption, std::move(id), qty, reduce_only);
}

// ---- Positions -----------------------------------------------------------------------------

// One row of the position reply ("quantity" signed: below zero for a short position).
struct PositionRisk {
  double entry_price = 0;
  std::string symbol;
  bm::EventPositionSide position_side = bm::EventPositionSide::Both;
  double quantity = 0;
  double reducible_qty = 0;
  double mark_value = 0;
  double ror = 0;
  double unrealized_profit = 0;
  double mark_price = 0;
  double strike_price = 0;
  double position_cost = 0;
  std::uint64_t expiry_date = 0;
  std::uint64_t price_scale = 0;
  std::uint64_t quantity_scale = 0;
  std::string option_side;
  std::string quote_asset;
  std::uint64_t time = 0;
  bool operator==(const PositionRisk&) const = default;
};

// The unified position of a row, its symbol looked up in the caller's map ("Symbol <s> not
// found"): closed at a zero quantity, else hedge short/long for SHORT/LONG, else one-way by the
// quantity's sign ("Unable to determine position side" when it is no number); cross margin,
// leverage 1, no liquidation price, value and initial margin the size times the entry price.
Expected<ent::UnifiedPosition> into_unified(const PositionRisk& row, ent::Exchange exchange,
                                            const ent::SymbolInfoMap& symbols);

// ---- Account -------------------------------------------------------------------------------

using AssetData = lm::AssetData;
using PositionData = lm::PositionData;
using GetBalanceResult = lm::GetBalanceResult;

}  // namespace qz_exchanges::binance::option::records

// ---- JSON declarations ---------------------------------------------------------------------
namespace qz_core::utils::json {

namespace bom = qz_exchanges::binance::option::records;

template <>
struct RecordInfo<bom::ContractData> {
  using T = bom::ContractData;
  static constexpr std::string_view type_name = "ContractData";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id, Opt::Default),
      field("base_asset", &T::base_asset, Opt::Default).also("baseAsset"),
                      field("quote_asset", &T::quote_asset, Opt::Default).also("quoteAsset"),
                      field("underlying", &T::underlying, Opt::Default),
                      field("settle_asset", &T::settle_asset, Opt::Default).also("settleAsset"));
};

template <>
struct RecordInfo<bom::AssetsData> {
  using T = bom::AssetsData;
  static constexpr std::string_view type_name = "AssetsData";
  static constexpr auto fields = std::make_tuple(field("id", &T::id, Opt::Default),
  field("name", &T::name, Opt::Default));
};

template <>
struct RecordInfo<bom::SymbolData> {
  using T = bom::SymbolData;
  static constexpr std::string_view type_name = "SymbolData";
  static constexpr auto fields = std::make_tuple(
      field("contract_id", &T::contract_id, Opt::Default).also("contractId"),
      field("expiry_date", &T::expiry_date).also("expiryDate"),
      field("id", &T::id, Opt::Default), field("symbol", &T::symbol), field("side", &T::side),
      field<StringOrFloatText>("strike_price", &T::strike_price, Opt::Default).also("strikePrice"),
      field("underlying", &T::underlying, Opt::Default),
      field("unit", &T::unit, Opt::Default),
      field<StringOrFloatText>("maker_fee_rate", &T::maker_fee_rate, Opt::Default).also("makerFeeRate"),
      field<StringOrFloatText>("taker_fee_rate", &T::taker_fee_rate, Opt::Default).also("takerFeeRate"),
      field<StringOrFloatText>("min_qty", &T::min_qty, Opt::Default).also("minQty"),
      field("quote_asset", &T::quote_asset).also("quoteAsset"),
      field<StringOrFloatText>("max_qty", &T::max_qty, Opt::Default).also("maxQty"),
      field<StringOrFloatText>("initial_margin", &T::initial_margin, Opt::Default).also("initialMargin"),
      field<StringOrFloatText>("maintenance_margin", &T::maintenance_margin, Opt::Default).also("maintenanceMargin"),
      field<StringOrFloatText>("min_initial_margin", &T::min_initial_margin, Opt::Default).also("minInitialMargin"),
      field<StringOrFloatText>("min_maintenance_margin", &T::min_maintenance_margin, Opt::Default)
          .also("minMaintenanceMargin"),
      field("price_scale", &T::price_scale, Opt::Default).also("priceScale"),
      field("quantity_scale", &T::quantity_scale, Opt::Default).also("quantityScale"), field("filters", &T::filters));
};

template <>
struct RecordInfo<bom::SymbolInfoResult> {
  using T = bom::SymbolInfoResult;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("timezone", &T::timezone, Opt::Default),
      field("server_time", &T::server_time, Opt::Default).also("serverTime"),
      field("option_contracts", &T::option_contracts, Opt::Default).also("optionContracts"),
      field("option_assets", &T::option_assets, Opt::Default).also("optionAssets"),
      field("option_symbols", &T::option_symbols).also("optionSymbols"),
      field("rate_limits", &T::rate_limits, Opt::Default).also("rateLimits"));
};

// The order reply fields, once: snake_case name, venue key, reader.
namespace binance_option_order_fields {
using F = bom::OrderFields;
// A number, or its canonical text (records::OrderIdNumber); written as a number.
inline constexpr auto order_id =
    field<qz_exchanges::binance::records::OrderIdNumber>("order_id", &F::order_id).also("orderId");
inline constexpr auto symbol = field("symbol", &F::symbol);
inline constexpr auto price = field<StringOrFloatText>("price", &F::price);
inline constexpr auto quantity = field<StringOrFloatText>("quantity", &F::quantity);
inline constexpr auto executed_qty = field("executed_qty", &F::executed_qty, Opt::Default).also("executedQty");
inline constexpr auto fee = field("fee", &F::fee, Opt::Default);
inline constexpr auto side = field("side", &F::side);
inline constexpr auto order_type =
    field<qz_core::utils::deserializer::OrNone<Codec<domain::exchanges::entities::OrderType>>>(
        "order_type", &F::order_type, Opt::Default)
        .also("type");
inline constexpr auto time_in_force =
    field<domain::exchanges::entities::order::TimeInForceOrUnknown>("time_in_force", &F::time_in_force, Opt::Default)
        .also("timeInForce");
inline constexpr auto reduce_only = field("reduce_only", &F::reduce_only, Opt::Default).also("reduceOnly");
inline constexpr auto post_only = field("post_only", &F::post_only, Opt::Default).also("postOnly");
inline constexpr auto create_time = field("create_time", &F::create_time, Opt::Default).also("createTime");
inline constexpr auto update_time = field("update_time", &F::update_time, Opt::Default).also("updateTime");
inline constexpr auto status = field("status", &F::status, Opt::Default);
inline constexpr auto avg_price = field("avg_price", &F::avg_price, Opt::Default).also("avgPrice");
inline constexpr auto client_order_id = field("client_order_id", &F::client_order_id, Opt::Default)
    .also("clientOrderId");
inline constexpr auto source = field("source", &F::source, Opt::Default);
inline constexpr auto price_scale = field("price_scale", &F::price_scale, Opt::Default).also("priceScale");
inline constexpr auto quantity_scale = field("quantity_scale", &F::quantity_scale, Opt::Default).also("quantityScale");
inline constexpr auto option_side = field("option_side", &F::option_side, Opt::Default).also("optionSide");
inline constexpr auto quote_asset = field("quote_asset", &F::quote_asset, Opt::Default).also("quoteAsset");
inline constexpr auto mmp = field("mmp", &F::mmp, Opt::Default);

// A cancellation's and an open order's fields: all of them.
inline constexpr auto all = std::make_tuple(order_id, symbol, price, quantity, executed_qty, fee, side, order_type,
                                            time_in_force, reduce_only, post_only, create_time, update_time, status,
                                            avg_price, client_order_id, source, price_scale, quantity_scale,
                                            option_side, quote_asset, mmp);
}  // namespace binance_option_order_fields

template <>
struct RecordInfo<bom::CreateOrderResult> {
  static constexpr std::string_view type_name = "CreateOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_option_order_fields;
    return std::make_tuple(order_id, symbol, price, quantity, executed_qty, fee, side, order_type, time_in_force,
                           reduce_only, post_only, create_time, update_time, status, avg_price, client_order_id,
                           price_scale, quantity_scale, option_side, quote_asset, mmp);
  }();
};

template <>
struct RecordInfo<bom::CancelOrderResult> {
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields = binance_option_order_fields::all;
};

template <>
struct RecordInfo<bom::GetOrderResult> {
  static constexpr std::string_view type_name = "GetOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_option_order_fields;
    return std::make_tuple(order_id.key(), symbol.key(), price, quantity.key(), executed_qty, fee, side.key(),
                           order_type, time_in_force, reduce_only, post_only, create_time, update_time, status,
                           avg_price, client_order_id, source, price_scale, quantity_scale, option_side, quote_asset,
                           mmp);
  }();
};

template <>
struct RecordInfo<bom::PositionRisk> {
  using T = bom::PositionRisk;
  static constexpr std::string_view type_name = "PositionRisk";
  static constexpr auto fields = std::make_tuple(
      field<DeStr<double>>("entryPrice", &T::entry_price), field("symbol", &T::symbol),
      field("positionSide", &T::position_side, Opt::Default).also("side"),
      field<DeStr<double>>("quantity", &T::quantity),
      field<DeStr<double>>("reducibleQty", &T::reducible_qty, Opt::Default),
      field<DeStr<double>>("markValue", &T::mark_value, Opt::Default),
      field<DeStr<double>>("ror", &T::ror, Opt::Default),
      field<DeStr<double>>("unrealizedProfit", &T::unrealized_profit).also("unrealizedPNL"),
      field<DeStr<double>>("markPrice", &T::mark_price, Opt::Default),
      field<DeStr<double>>("strikePrice", &T::strike_price, Opt::Default),
      field<DeStr<double>>("positionCost", &T::position_cost, Opt::Default),
      field("expiryDate", &T::expiry_date, Opt::Default),
      field("priceScale", &T::price_scale, Opt::Default), field("quantityScale", &T::quantity_scale, Opt::Default),
      field("optionSide", &T::option_side, Opt::Default), field("quoteAsset", &T::quote_asset, Opt::Default),
      field("time", &T::time));
};

}  // namespace qz_core::utils::json
