// Records of the Binance spot REST interface: order replies, the exchange information with its
// symbol filters, and the coin balances; and their conversions into unified records.
//
// Order and exchange-information records accept the venue's camelCase keys and their own
// snake_case names (the keys their writers emit, so the cached exchange information and the
// JSON of an order reply read back through the same readers). The filters keep the venue's
// camelCase keys and "filterType" tag in both directions. Numbers written as JSON strings are
// the shortest plain decimal text of the value ("100", "0.00000001").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qz-exchanges/src/binance/records.hpp"

namespace qz_exchanges::binance::spot::records {

namespace bm = binance::records;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using qz_core::utils::Expected;

// ---- Order replies -------------------------------------------------------------------------

// A spot order's "type": its unified kind and the venue's own text. Binance's spot types read as
// LIMIT -> Limit, MARKET -> Market, LIMIT_MAKER -> LimitMaker, STOP_LOSS and TAKE_PROFIT ->
// StopMarket, STOP_LOSS_LIMIT and TAKE_PROFIT_LIMIT -> StopLimit (the trigger comes from the
// order's stop price when the order is converted, `unified_type`); the system's own written form
// (an OrderType value) reads back; a type without a name here has no kind (its text is kept).
// Written as OrderType is (the kind), or as its text.
struct SpotOrderType {
  std::optional<ent::OrderType> kind;
  std::string text;  // "STOP_LOSS_LIMIT", ...: as the venue or the system's own form spelled it
  // Two types are the same order type when their kinds are, however spelled.
  bool operator==(const SpotOrderType& o) const { return kind == o.kind; }
  std::string debug() const {
    if (!kind) return "None (" + text + ")";
    return text.empty() ? kind->debug() : kind->debug() + " (" + text + ")";
  }
};
inline const std::optional<ent::OrderType>& kind_of(const SpotOrderType& t) { return t.kind; }

// Every field of the spot order replies; each reply record holds some of them, in its own
// order (the records' JSON declarations below pick them from one set of field definitions).
// A reply needs only the order's identity and what its conversion reads ("symbol", "orderId",
// "price", "origQty", "timeInForce", "type", "side"); every other key may be missing.
struct OrderFields {
  std::string symbol;
  std::string orig_client_order_id;
  std::uint64_t order_id = 0;
  std::int32_t order_list_id = 0;
  std::string client_order_id;
  std::uint64_t transact_time = 0;
  double price = 0;
  double orig_quantity = 0;
  std::string executed_quantity;
  std::string cummulative_quote_quantity;
  std::string status;
  ent::TimeInForce time_in_force = ent::TimeInForce::UNKNOWN;  // UNKNOWN: absent, or a value without a name
  SpotOrderType order_type;
  ent::OrderSide side = ent::OrderSide::Buy;
  std::int64_t working_time = 0;  // -1 while a stop order waits for its trigger
  std::string self_trade_prevention_mode;
  std::string stop_price;
  std::string iceberg_quantity;
  std::uint64_t time = 0;
  std::uint64_t update_time = 0;
  bool is_working = false;
  std::string orig_quote_order_quantity;
  bool operator==(const OrderFields&) const = default;
};

// The reply to a placement (15 fields), one open order (20) and a cancellation (14).
struct CreateOrderResult : OrderFields {};
struct GetOrderResult : OrderFields {};
struct CancelOrderResult : OrderFields {};
// The order's state in a cancellation's reply (binance::records::order_cancel_state).
inline ent::CancelState cancel_state(const CancelOrderResult& r) { return bm::order_cancel_state(r.status); }

// The order type of a record with its trigger: for a stop kind, the stop price (0 when it is
// absent or no number) and the direction the price must move: up for a buying stop-loss or a
// selling take-profit, down for a selling stop-loss or a buying take-profit; none for a type
// without a name.
std::optional<ent::OrderType> unified_type(const OrderFields& r);

// The unified order of a reply (exchange given, reduce-only absent). A cancel takes its client
// order id from the cancelled order's original id.
template <std::derived_from<OrderFields> R>
ent::UnifiedOrder<R> into_unified(R r, ent::Exchange exchange, std::string client_order_id) {
  const double qty = r.orig_quantity;
  const auto type = unified_type(r);
  auto o = bm::unified_order(std::move(r), exchange, std::move(client_order_id), qty, std::nullopt);
  o.order_type = type;
  return o;
}
template <std::derived_from<OrderFields> R>
ent::UnifiedOrder<R> into_unified(R r) {
  std::string id = std::is_same_v<R, CancelOrderResult> ? r.orig_client_order_id : r.client_order_id;
  return into_unified(std::move(r), ent::Exchange::BinanceSpot, std::move(id));
}

// ---- Symbol filters ------------------------------------------------------------------------

struct PercentPrice {
  double multiplier_up = 0;
  double multiplier_down = 0;
  std::uint64_t avg_price_mins = 0;
  bool operator==(const PercentPrice&) const = default;
};
struct PercentPriceBySide {
  double bid_multiplier_up = 0;
  double bid_multiplier_down = 0;
  double ask_multiplier_up = 0;
  double ask_multiplier_down = 0;
  std::uint64_t avg_price_mins = 0;
  bool operator==(const PercentPriceBySide&) const = default;
};
struct MinNotional {
  double min_notional = 0;
  bool apply_to_market = false;
  std::uint64_t avg_price_mins = 0;
  bool operator==(const MinNotional&) const = default;
};
struct Notional {
  double min_notional = 0;
  bool apply_min_to_market = false;
  double max_notional = 0;
  bool apply_max_to_market = false;
  std::uint64_t avg_price_mins = 0;
  bool operator==(const Notional&) const = default;
};
// "ICEBERG_PARTS" (limit), "MAX_NUM_ORDERS", "MAX_NUM_ALGO_ORDERS", "MAX_NUM_ICEBERG_ORDERS":
// one count each (K = 0 to 3).
template <int K>
struct Count {
  std::uint64_t value = 0;
  bool operator==(const Count&) const = default;
};
using IcebergParts = Count<0>;
using MaxNumOrders = Count<1>;
using MaxNumAlgoOrders = Count<2>;
using MaxNumIcebergOrders = Count<3>;
struct MaxPosition {
  double max_position = 0;
  bool operator==(const MaxPosition&) const = default;
};
struct TrailingDelta {
  std::uint64_t min_trailing_above_delta = 0;
  std::uint64_t max_trailing_above_delta = 0;
  std::uint64_t min_trailing_below_delta = 0;
  std::uint64_t max_trailing_below_delta = 0;
  bool operator==(const TrailingDelta&) const = default;
};

using SymbolFilters = std::variant<bm::PriceFilter, PercentPrice, PercentPriceBySide, bm::LotSize, MinNotional, Notional,
                                   IcebergParts, bm::MarketLotSize, MaxNumOrders, MaxNumAlgoOrders, MaxNumIcebergOrders,
                                   MaxPosition, TrailingDelta>;

// The rules an order is checked against: the last filter of each kind (NOTIONAL, else the older
// MIN_NOTIONAL without a maximum).
struct OrderRules {
  std::optional<bm::PriceFilter> price;
  std::optional<bm::LotSize> lot;
  std::optional<bm::MarketLotSize> market_lot;
  std::optional<Notional> notional;
};
OrderRules order_rules(const std::vector<SymbolFilters>& filters);

// ---- Exchange information ------------------------------------------------------------------

struct SymbolData {
  std::string symbol;
  std::string status;
  std::string base_asset;
  std::uint16_t base_asset_precision = 0;
  std::string quote_asset;
  std::uint16_t quote_precision = 0;
  std::uint16_t quote_asset_precision = 0;
  std::uint16_t base_commission_precision = 0;
  std::uint16_t quote_commission_precision = 0;
  std::vector<std::string> order_types;
  bool iceberg_allowed = false;
  bool oco_allowed = false;
  bool quote_order_qty_market_allowed = false;
  bool allow_trailing_stop = false;
  bool cancel_replace_allowed = false;
  bool is_spot_trading_allowed = false;
  bool is_margin_trading_allowed = false;
  std::vector<SymbolFilters> symbol_filters;
  std::vector<std::string> permissions;
  std::string default_self_trade_prevention_mode;
  std::vector<std::string> allowed_self_trade_prevention_modes;
  bool operator==(const SymbolData&) const = default;
  std::string debug() const { return bm::record_debug(*this); }
};

using SymbolInfoResult = bm::SymbolInfoResult<SymbolData>;

// The unified symbol information of every symbol, under its symbol text. The first symbol
// without LOT_SIZE ("Unable to find 'minQty' in SymbolFilters") or PRICE_FILTER ("Unable to
// find 'minPrice' in SymbolFilters"), or whose minimum is not a finite number, fails it all.
Expected<ent::SymbolInfoMap> into_unified(const SymbolInfoResult& info);

// ---- Balances ------------------------------------------------------------------------------

using u128 = unsigned __int128;

struct NetworkList {
  std::string address_regex;
  std::string coin;
  std::optional<std::string> deposit_desc;
  bool deposit_enable = false;
  bool is_default = false;
  std::string memo_regex;
  u128 min_confirm = 0;
  std::string name;
  std::string network;
  bool reset_address_status = false;
  std::optional<std::string> special_tips;
  u128 un_lock_confirm = 0;
  std::string withdraw_desc;
  bool withdraw_enable = false;
  std::string withdraw_fee;
  std::string withdraw_integer_multiple;
  std::string withdraw_max;
  std::string withdraw_min;
  bool same_address = false;
  u128 estimated_arrival_time = 0;
  bool busy = false;
  bool operator==(const NetworkList&) const = default;
};

struct GetBalanceResult {
  std::string coin;
  bool deposit_all_enable = false;
  double free = 0;
  double freeze = 0;
  double ipoable = 0;
  double ipoing = 0;
  bool is_legal_money = false;
  double locked = 0;
  std::string name;
  std::vector<NetworkList> network_list;
  bool operator==(const GetBalanceResult&) const = default;
};

// The whole reply: the JSON array of coins.
using BalanceResultResponse = std::vector<GetBalanceResult>;

// One balance per coin, in reply order: wallet = free + locked, available = free.
std::vector<ent::UnifiedBalance> into_unified(const BalanceResultResponse& coins);

}  // namespace qz_exchanges::binance::spot::records

// ---- JSON declarations ---------------------------------------------------------------------
namespace qz_core::utils::json {

namespace bsm = qz_exchanges::binance::spot::records;

template <>
struct Codec<bsm::SpotOrderType> {
  static Result<bsm::SpotOrderType> read(const Value& v);
  static Value write(const bsm::SpotOrderType& t) {
    return t.kind ? Codec<bsm::ent::OrderType>::write(*t.kind) : Value(t.text);
  }
};

// The order reply fields, once: snake_case name, venue key, reader.
namespace binance_spot_order_fields {
using F = bsm::OrderFields;
inline constexpr auto symbol = field("symbol", &F::symbol);
inline constexpr auto orig_client_order_id = field("orig_client_order_id", &F::orig_client_order_id, Opt::Default)
    .also("origClientOrderId");
// A number, or its canonical text (records::OrderIdNumber); written as a number.
inline constexpr auto order_id =
    field<qz_exchanges::binance::records::OrderIdNumber>("order_id", &F::order_id).also("orderId");
inline constexpr auto order_list_id = field("order_list_id", &F::order_list_id, Opt::Default).also("orderListId");
inline constexpr auto client_order_id = field("client_order_id", &F::client_order_id, Opt::Default)
    .also("clientOrderId");
inline constexpr auto transact_time = field("transact_time", &F::transact_time, Opt::Default).also("transactTime");
inline constexpr auto price = field<StringOrFloatText>("price", &F::price);
inline constexpr auto orig_quantity = field<StringOrFloatText>("orig_quantity", &F::orig_quantity).also("origQty");
inline constexpr auto executed_quantity = field("executed_quantity", &F::executed_quantity, Opt::Default)
    .also("executedQty");
inline constexpr auto cummulative_quote_quantity =
    field("cummulative_quote_quantity", &F::cummulative_quote_quantity, Opt::Default).also("cummulativeQuoteQty");
inline constexpr auto status = field("status", &F::status, Opt::Default);
inline constexpr auto time_in_force =
    field<domain::exchanges::entities::order::TimeInForceOrUnknown>("time_in_force", &F::time_in_force, Opt::Default)
        .also("timeInForce");
inline constexpr auto order_type = field("order_type", &F::order_type, Opt::Default).also("type");
inline constexpr auto side = field("side", &F::side);
inline constexpr auto working_time = field("working_time", &F::working_time, Opt::Default).also("workingTime");
inline constexpr auto self_trade_prevention_mode =
    field("self_trade_prevention_mode", &F::self_trade_prevention_mode, Opt::Default).also("selfTradePreventionMode");
inline constexpr auto stop_price = field("stop_price", &F::stop_price, Opt::Default).also("stopPrice");
inline constexpr auto iceberg_quantity = field("iceberg_quantity", &F::iceberg_quantity, Opt::Default)
    .also("icebergQty");
inline constexpr auto time = field("time", &F::time, Opt::Default);
inline constexpr auto update_time = field("update_time", &F::update_time, Opt::Default).also("updateTime");
inline constexpr auto is_working = field("is_working", &F::is_working, Opt::Default).also("isWorking");
inline constexpr auto orig_quote_order_quantity =
    field("orig_quote_order_quantity", &F::orig_quote_order_quantity, Opt::Default).also("origQuoteOrderQty");
}  // namespace binance_spot_order_fields

template <>
struct RecordInfo<bsm::CreateOrderResult> {
  static constexpr std::string_view type_name = "CreateOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_spot_order_fields;
    return std::make_tuple(symbol, order_id, order_list_id, client_order_id, transact_time, price, orig_quantity,
                           executed_quantity, cummulative_quote_quantity, status, time_in_force, order_type, side,
                           working_time, self_trade_prevention_mode);
  }();
};

template <>
struct RecordInfo<bsm::GetOrderResult> {
  static constexpr std::string_view type_name = "GetOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_spot_order_fields;
    return std::make_tuple(symbol.key(), order_id.key(), order_list_id, client_order_id, price, orig_quantity.key(),
                           executed_quantity, cummulative_quote_quantity, status, time_in_force, order_type, side.key(),
                           working_time,
                           self_trade_prevention_mode, stop_price, iceberg_quantity, time, update_time, is_working,
                           orig_quote_order_quantity);
  }();
};

template <>
struct RecordInfo<bsm::CancelOrderResult> {
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_spot_order_fields;
    return std::make_tuple(symbol, orig_client_order_id, order_id, order_list_id, client_order_id, price, orig_quantity,
                           executed_quantity, cummulative_quote_quantity, status, time_in_force, order_type, side,
                           self_trade_prevention_mode);
  }();
};

template <>
struct RecordInfo<bsm::PercentPrice> {
  using T = bsm::PercentPrice;
  static constexpr std::string_view type_name = "PercentPrice";
  static constexpr std::string_view tag = "PERCENT_PRICE";
  static constexpr auto fields = std::make_tuple(field<StringOrFloatText>("multiplierUp", &T::multiplier_up),
                                                 field<StringOrFloatText>("multiplierDown", &T::multiplier_down),
                                                 field("avgPriceMins", &T::avg_price_mins));
};

template <>
struct RecordInfo<bsm::PercentPriceBySide> {
  using T = bsm::PercentPriceBySide;
  static constexpr std::string_view type_name = "PercentPriceBySide";
  static constexpr std::string_view tag = "PERCENT_PRICE_BY_SIDE";
  static constexpr auto fields = std::make_tuple(field<StringOrFloatText>("bidMultiplierUp", &T::bid_multiplier_up),
                                                 field<StringOrFloatText>("bidMultiplierDown", &T::bid_multiplier_down),
                                                 field<StringOrFloatText>("askMultiplierUp", &T::ask_multiplier_up),
                                                 field<StringOrFloatText>("askMultiplierDown", &T::ask_multiplier_down),
                                                 field("avgPriceMins", &T::avg_price_mins));
};

template <>
struct RecordInfo<bsm::MinNotional> {
  using T = bsm::MinNotional;
  static constexpr std::string_view type_name = "MinNotional";
  static constexpr std::string_view tag = "MIN_NOTIONAL";
  static constexpr auto fields =
      std::make_tuple(field<StringOrFloatText>("minNotional", &T::min_notional),
                      field("applyToMarket", &T::apply_to_market), field("avgPriceMins", &T::avg_price_mins));
};

template <>
struct RecordInfo<bsm::Notional> {
  using T = bsm::Notional;
  static constexpr std::string_view type_name = "Notional";
  static constexpr std::string_view tag = "NOTIONAL";
  static constexpr auto fields = std::make_tuple(
      field<StringOrFloatText>("minNotional", &T::min_notional), field("applyMinToMarket", &T::apply_min_to_market),
      field<StringOrFloatText>("maxNotional", &T::max_notional), field("applyMaxToMarket", &T::apply_max_to_market),
      field("avgPriceMins", &T::avg_price_mins));
};

template <int K>
struct RecordInfo<bsm::Count<K>> {
  using T = bsm::Count<K>;
  static constexpr std::array<std::string_view, 4> kNames = {"IcebergParts", "MaxNumOrders", "MaxNumAlgoOrders",
                                                             "MaxNumIcebergOrders"};
  static constexpr std::array<std::string_view, 4> kTags = {"ICEBERG_PARTS", "MAX_NUM_ORDERS", "MAX_NUM_ALGO_ORDERS",
                                                            "MAX_NUM_ICEBERG_ORDERS"};
  static constexpr std::array<std::string_view, 4> kKeys = {"limit", "maxNumOrders", "maxNumAlgoOrders",
                                                            "maxNumIcebergOrders"};
  static constexpr std::string_view type_name = kNames[K];
  static constexpr std::string_view tag = kTags[K];
  static constexpr auto fields = std::make_tuple(field(kKeys[K], &T::value));
};

template <>
struct RecordInfo<bsm::MaxPosition> {
  using T = bsm::MaxPosition;
  static constexpr std::string_view type_name = "MaxPosition";
  static constexpr std::string_view tag = "MAX_POSITION";
  static constexpr auto fields = std::make_tuple(field<StringOrFloatText>("maxPosition", &T::max_position));
};

template <>
struct RecordInfo<bsm::TrailingDelta> {
  using T = bsm::TrailingDelta;
  static constexpr std::string_view type_name = "TrailingDelta";
  static constexpr std::string_view tag = "TRAILING_DELTA";
  static constexpr auto fields =
      std::make_tuple(field("minTrailingAboveDelta", &T::min_trailing_above_delta),
                      field("maxTrailingAboveDelta", &T::max_trailing_above_delta),
                      field("minTrailingBelowDelta", &T::min_trailing_below_delta),
                      field("maxTrailingBelowDelta", &T::max_trailing_below_delta));
};

template <>
struct RecordInfo<bsm::SymbolData> {
  using T = bsm::SymbolData;
  static constexpr std::string_view type_name = "SymbolData";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol), field("status", &T::status, Opt::Default),
      field("base_asset", &T::base_asset).also("baseAsset"),
      field("base_asset_precision", &T::base_asset_precision, Opt::Default).also("baseAssetPrecision"),
      field("quote_asset", &T::quote_asset).also("quoteAsset"),
      field("quote_precision", &T::quote_precision, Opt::Default).also("quotePrecision"),
      field("quote_asset_precision", &T::quote_asset_precision, Opt::Default).also("quoteAssetPrecision"),
      field("base_commission_precision", &T::base_commission_precision, Opt::Default).also("baseCommissionPrecision"),
      field("quote_commission_precision", &T::quote_commission_precision, Opt::Default)
          .also("quoteCommissionPrecision"),
      field("order_types", &T::order_types, Opt::Default).also("orderTypes"),
      field("iceberg_allowed", &T::iceberg_allowed, Opt::Default).also("icebergAllowed"),
      field("oco_allowed", &T::oco_allowed, Opt::Default).also("ocoAllowed"),
      field("quote_order_qty_market_allowed", &T::quote_order_qty_market_allowed, Opt::Default)
          .also("quoteOrderQtyMarketAllowed"),
      field("allow_trailing_stop", &T::allow_trailing_stop, Opt::Default).also("allowTrailingStop"),
      field("cancel_replace_allowed", &T::cancel_replace_allowed, Opt::Default).also("cancelReplaceAllowed"),
      field("is_spot_trading_allowed", &T::is_spot_trading_allowed, Opt::Default).also("isSpotTradingAllowed"),
      field("is_margin_trading_allowed", &T::is_margin_trading_allowed, Opt::Default).also("isMarginTradingAllowed"),
      field("symbol_filters", &T::symbol_filters).also("filters"), field("permissions", &T::permissions, Opt::Default),
      field("default_self_trade_prevention_mode", &T::default_self_trade_prevention_mode, Opt::Default)
          .also("defaultSelfTradePreventionMode"),
      field("allowed_self_trade_prevention_modes", &T::allowed_self_trade_prevention_modes, Opt::Default)
          .also("allowedSelfTradePreventionModes"));
};

// An unsigned integer of up to 128 bits, given as a plain JSON integer.
template <>
struct Codec<bsm::u128> {
  static Result<bsm::u128> read(const Value& v);
  static Value write(bsm::u128 x);
};

template <>
struct RecordInfo<bsm::NetworkList> {
  using T = bsm::NetworkList;
  static constexpr std::string_view type_name = "NetworkList";
  static constexpr auto fields = std::make_tuple(
      field("addressRegex", &T::address_regex, Opt::Default), field("coin", &T::coin, Opt::Default),
      field("depositDesc", &T::deposit_desc, Opt::Default),
      field("depositEnable", &T::deposit_enable, Opt::Default), field("isDefault", &T::is_default, Opt::Default),
      field("memoRegex", &T::memo_regex, Opt::Default),
      field("minConfirm", &T::min_confirm, Opt::Default), field("name", &T::name, Opt::Default),
      field("network", &T::network, Opt::Default),
      field("resetAddressStatus", &T::reset_address_status, Opt::Default),
      field("specialTips", &T::special_tips, Opt::Default),
      field("unLockConfirm", &T::un_lock_confirm, Opt::Default), field("withdrawDesc", &T::withdraw_desc, Opt::Default),
      field("withdrawEnable", &T::withdraw_enable, Opt::Default), field("withdrawFee", &T::withdraw_fee, Opt::Default),
      field("withdrawIntegerMultiple", &T::withdraw_integer_multiple, Opt::Default),
      field("withdrawMax", &T::withdraw_max, Opt::Default),
      field("withdrawMin", &T::withdraw_min, Opt::Default), field("sameAddress", &T::same_address, Opt::Default),
      field("estimatedArrivalTime", &T::estimated_arrival_time, Opt::Default), field("busy", &T::busy, Opt::Default));
};

template <>
struct RecordInfo<bsm::GetBalanceResult> {
  using T = bsm::GetBalanceResult;
  static constexpr std::string_view type_name = "GetBalanceResult";
  static constexpr auto fields = std::make_tuple(
      field("coin", &T::coin),
      field("deposit_all_enable", &T::deposit_all_enable, Opt::Default).also("depositAllEnable"),
      field<DeStr<double>>("free", &T::free), field<DeStr<double>>("freeze", &T::freeze, Opt::Default),
      field<DeStr<double>>("ipoable", &T::ipoable, Opt::Default),
      field<DeStr<double>>("ipoing", &T::ipoing, Opt::Default),
      field("is_legal_money", &T::is_legal_money, Opt::Default).also("isLegalMoney"),
      field<DeStr<double>>("locked", &T::locked),
      field("name", &T::name, Opt::Default), field("network_list", &T::network_list, Opt::Default).also("networkList"));
};

}  // namespace qz_core::utils::json
