// Records of the Binance COIN-M futures REST interface: the exchange information with its
// contract filters, the order replies (placement, cancellation, open order, modification), the
// account reply and the premium index; and their conversions into unified records.
//
// The order replies carry the USD-M order fields (same names, keys and readers) plus "cumBase"
// and "pair", so their records extend the USD-M field set; the premium-index row is the USD-M
// row with "pair". Every field is read under its snake_case name and the venue's camelCase key
// (the filters under their camelCase keys only); the writers emit the snake_case names (the
// filters keep "filterType" and their camelCase keys), prices and quantities as JSON strings
// holding the shortest plain decimal text.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>
#include <string>
#include <variant>
#include <vector>

#include "qz-exchanges/src/binance/linear/records.hpp"
#include "qz-exchanges/src/binance/records.hpp"

namespace qz_exchanges::binance::inverse::records {

namespace bm = binance::records;
namespace lm = linear::records;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

// ---- Exchange information ------------------------------------------------------------------

// The six filter kinds of a contract (no "MIN_NOTIONAL": a reply with one does not read).
using SymbolFilters = std::variant<bm::PriceFilter, bm::FuturesPercentPrice, bm::LotSize, bm::MarketLotSize,
                                   bm::FuturesMaxNumOrders, bm::FuturesMaxNumAlgoOrders>;

struct SymbolData {
  std::string liquidation_fee;
  std::string market_take_bound;
  std::string symbol;  // BTCUSD_PERP, BTCUSD_240628
  std::string pair;
  std::string contract_type;
  std::uint64_t delivery_date = 0;
  std::uint64_t onboard_date = 0;
  std::string contract_status;
  std::uint64_t contract_size = 0;  // USD per contract
  std::string quote_asset;
  std::string base_asset;
  std::string margin_asset;
  std::uint16_t price_precision = 0;
  std::uint16_t quantity_precision = 0;
  std::uint16_t base_asset_precision = 0;
  std::uint16_t quote_precision = 0;
  std::uint16_t equal_qty_precision = 0;
  std::string trigger_protect;
  std::string maint_margin_percent;
  std::string required_margin_percent;
  std::string underlying_type;
  std::vector<std::string> underlying_sub_type;
  std::vector<SymbolFilters> symbol_filters;
  std::vector<std::string> order_types;
  bool operator==(const SymbolData&) const = default;
  std::string debug() const { return bm::record_debug(*this); }
};

using SymbolInfoResult = bm::SymbolInfoResult<SymbolData>;

// The unified symbol information of every contract, under its symbol text: precisions from the
// minimum price and quantity, quantity bounds (and order-size bounds, counted in contracts) from
// MARKET_LOT_SIZE when present else LOT_SIZE, the contract size as quanto multiplier. The first
// contract without LOT_SIZE ("Unable to find 'minQty' in SymbolFilters") or PRICE_FILTER
// ("Unable to find 'minPrice' in SymbolFilters"), or whose minimum is not a finite number,
// fails it all.
Expected<ent::SymbolInfoMap> into_unified(const SymbolInfoResult& info);

// ---- Order replies -------------------------------------------------------------------------

struct OrderFields : lm::OrderFields {
  std::string cum_base;
  std::string pair;
  double avg_price_number = 0;  // an open order's average price, read as a number
  bool operator==(const OrderFields&) const = default;
};

// The reply to a placement (22 fields), a cancellation (22; its average price stays text,
// under "average_price"), one open order (22) and a modification (21).
using CreateOrderResult = bm::FuturesOrderReply<OrderFields, bm::FuturesReply::Create>;
using CancelOrderResult = bm::FuturesOrderReply<OrderFields, bm::FuturesReply::Cancel>;
using GetOrderResult = bm::FuturesOrderReply<OrderFields, bm::FuturesReply::Get>;
using ReplaceOrderResult = bm::FuturesOrderReply<OrderFields, bm::FuturesReply::Replace>;

// The unified order of a placement or an open order, whose symbol must be one the client knows
// ("Cannot find symbol info for <symbol> in exchange BinanceInverse"). An open order's price is
// its average price unless that is zero.
Expected<ent::UnifiedOrder<CreateOrderResult>> into_unified(CreateOrderResult r, ent::Exchange exchange,
                                                            const ent::SymbolInfoMap& symbols);
Expected<ent::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResult r, ent::Exchange exchange,
                                                         const ent::SymbolInfoMap& symbols);
// The unified order of a cancellation or a modification (nothing checked).
ent::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult r, ent::Exchange exchange);
ent::UnifiedOrder<ReplaceOrderResult> into_unified(ReplaceOrderResult r, ent::Exchange exchange);

// ---- Account -------------------------------------------------------------------------------

// A margin asset: the first twelve fields of the USD-M asset.
struct AssetData : lm::AssetData {
  bool operator==(const AssetData&) const = default;
};

// A contract of the account: the USD-M position fields with "maxQty" in place of the three
// notional fields.
struct PositionData : lm::PositionData {
  std::string max_quantity;
  bool operator==(const PositionData&) const = default;
};

struct GetBalanceResult {
  std::uint16_t fee_tier = 0;
  bool can_trade = false;
  bool can_deposit = false;
  bool can_withdraw = false;
  std::uint64_t update_time = 0;
  std::vector<AssetData> assets;
  std::vector<PositionData> positions;
  bool operator==(const GetBalanceResult&) const = default;
};

// One balance per margin asset, in reply order (positions are not used).
std::vector<ent::UnifiedBalance> into_unified(const GetBalanceResult& account);

// ---- Premium index -------------------------------------------------------------------------

struct FundingRateData : lm::FundingRateData {
  std::string pair;
  bool operator==(const FundingRateData&) const = default;
};

}  // namespace qz_exchanges::binance::inverse::records

// ---- JSON declarations ---------------------------------------------------------------------
namespace qz_core::utils::json {

namespace bim = qz_exchanges::binance::inverse::records;

namespace binance_coinm_detail {
// The fields From to To - 1 of a record's declaration.
template <std::size_t From, std::size_t To, class Fields>
constexpr auto slice(const Fields& fields) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::make_tuple(std::get<From + I>(fields)...);
  }(std::make_index_sequence<To - From>{});
}
}  // namespace binance_coinm_detail

template <>
struct RecordInfo<bim::SymbolData> {
  using T = bim::SymbolData;
  static constexpr std::string_view type_name = "SymbolData";
  static constexpr auto fields = std::make_tuple(
      field("liquidation_fee", &T::liquidation_fee, Opt::Default).also("liquidationFee"),
      field("market_take_bound", &T::market_take_bound, Opt::Default).also("marketTakeBound"),
      field("symbol", &T::symbol),
      field("pair", &T::pair, Opt::Default),
      field("contract_type", &T::contract_type, Opt::Default).also("contractType"),
      field("delivery_date", &T::delivery_date, Opt::Default).also("deliveryDate"),
      field("onboard_date", &T::onboard_date, Opt::Default).also("onboardDate"),
      field("contract_status", &T::contract_status, Opt::Default).also("contractStatus"),
      field("contract_size", &T::contract_size).also("contractSize"),
      field("quote_asset", &T::quote_asset).also("quoteAsset"), field("base_asset", &T::base_asset).also("baseAsset"),
      field("margin_asset", &T::margin_asset, Opt::Default).also("marginAsset"),
      field("price_precision", &T::price_precision, Opt::Default).also("pricePrecision"),
      field("quantity_precision", &T::quantity_precision, Opt::Default).also("quantityPrecision"),
      field("base_asset_precision", &T::base_asset_precision, Opt::Default).also("baseAssetPrecision"),
      field("quote_precision", &T::quote_precision, Opt::Default).also("quotePrecision"),
      field("equal_qty_precision", &T::equal_qty_precision, Opt::Default).also("equalQtyPrecision"),
      field("trigger_protect", &T::trigger_protect, Opt::Default).also("triggerProtect"),
      field("maint_margin_percent", &T::maint_margin_percent, Opt::Default).also("maintMarginPercent"),
      field("required_margin_percent", &T::required_margin_percent, Opt::Default).also("requiredMarginPercent"),
      field("underlying_type", &T::underlying_type, Opt::Default).also("underlyingType"),
      field("underlying_sub_type", &T::underlying_sub_type, Opt::Default).also("underlyingSubType"),
      field("symbol_filters", &T::symbol_filters).also("filters"),
      field("order_types", &T::order_types, Opt::Default).also("orderTypes"));
};

// The COIN-M order fields beside the USD-M ones.
namespace binance_coinm_order_fields {
using F = bim::OrderFields;
inline constexpr auto cum_base = field("cum_base", &F::cum_base, Opt::Default).also("cumBase");
inline constexpr auto pair = field("pair", &F::pair, Opt::Default);
inline constexpr auto avg_price_number = field<StringOrFloatText>("avg_price", &F::avg_price_number, Opt::Default)
    .also("avgPrice");
// A cancellation keeps the average price as the venue's text.
inline constexpr auto average_price = field("average_price", &F::avg_price, Opt::Default).also("avgPrice");
}  // namespace binance_coinm_order_fields

template <>
struct RecordInfo<bim::CreateOrderResult> {
  static constexpr std::string_view type_name = "CreateOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_order_fields;
    using binance_coinm_order_fields::cum_base, binance_coinm_order_fields::pair;
    return std::make_tuple(client_order_id, cum_qty, cum_base, executed_qty, order_id, avg_price, orig_qty, price,
                           reduce_only, side, position_side, status, stop_price, close_position, symbol, pair,
                           time_in_force, order_type, orig_type, update_time, working_type, price_protect);
  }();
};

template <>
struct RecordInfo<bim::ReplaceOrderResult> {
  static constexpr std::string_view type_name = "ReplaceOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_order_fields;
    using binance_coinm_order_fields::cum_base;
    return std::make_tuple(order_id, symbol, status, client_order_id, price, avg_price, orig_qty, executed_qty, cum_qty,
                           cum_base, time_in_force, order_type, reduce_only, close_position, side, position_side,
                           stop_price, working_type, price_protect, orig_type, update_time);
  }();
};

template <>
struct RecordInfo<bim::GetOrderResult> {
  static constexpr std::string_view type_name = "GetOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_order_fields;
    using binance_coinm_order_fields::avg_price_number, binance_coinm_order_fields::cum_base,
        binance_coinm_order_fields::pair;
    return std::make_tuple(avg_price_number, client_order_id, cum_base, executed_qty, order_id.key(), orig_qty.key(),
                           orig_type, price, reduce_only, side.key(), position_side, status, stop_price, close_position,
                           symbol.key(), pair,
                           time, time_in_force, order_type, update_time, working_type, price_protect);
  }();
};

template <>
struct RecordInfo<bim::CancelOrderResult> {
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_order_fields;
    using binance_coinm_order_fields::average_price, binance_coinm_order_fields::cum_base,
        binance_coinm_order_fields::pair;
    return std::make_tuple(average_price, client_order_id, cum_qty, cum_base, executed_qty, order_id, orig_qty,
                           orig_type, price, reduce_only, side, position_side, status, stop_price, close_position,
                           symbol, pair, time_in_force, order_type, update_time, working_type, price_protect);
  }();
};

template <>
struct RecordInfo<bim::AssetData> {
  static constexpr std::string_view type_name = "AssetData";
  static constexpr auto fields = binance_coinm_detail::slice<0, 12>(RecordInfo<blm::AssetData>::fields);
};

template <>
struct RecordInfo<bim::PositionData> {
  static constexpr std::string_view type_name = "PositionData";
  static constexpr auto fields = [] {
    constexpr auto& usdm = RecordInfo<blm::PositionData>::fields;
    return std::tuple_cat(binance_coinm_detail::slice<0, 9>(usdm),
                          std::make_tuple(field("max_quantity", &bim::PositionData::max_quantity, Opt::Default)
                              .also("maxQty")),
                          binance_coinm_detail::slice<12, 15>(usdm));
  }();
};

template <>
struct RecordInfo<bim::GetBalanceResult> {
  using T = bim::GetBalanceResult;
  static constexpr std::string_view type_name = "GetBalanceResult";
  static constexpr auto fields = std::make_tuple(
      field<StringOrU16>("fee_tier", &T::fee_tier, Opt::Default).also("feeTier"),
      field("can_trade", &T::can_trade, Opt::Default).also("canTrade"),
      field("can_deposit", &T::can_deposit, Opt::Default).also("canDeposit"),
      field("can_withdraw", &T::can_withdraw, Opt::Default).also("canWithdraw"),
      field<qz_core::utils::deserializer::StringOrU64>("update_time", &T::update_time, Opt::Default).also("updateTime"),
      field("assets", &T::assets),
      field("positions", &T::positions, Opt::Default));
};

// The USD-M row's fields with "pair" after "symbol".
template <>
struct RecordInfo<bim::FundingRateData> {
  static constexpr std::string_view type_name = "FundingRateData";
  static constexpr auto fields = [] {
    constexpr auto& usdm = RecordInfo<blm::FundingRateData>::fields;
    return std::tuple_cat(binance_coinm_detail::slice<0, 1>(usdm),
                          std::make_tuple(field("pair", &bim::FundingRateData::pair, Opt::Default)),
                          binance_coinm_detail::slice<1, 8>(usdm));
  }();
};

}  // namespace qz_core::utils::json
