// The MEXC contract interface's records (both futures markets), the order-book conversion the
// spot market shares, and their conversions into unified records.
//
// Every reply of the contract interface is an envelope {"success", "code", "data"} (refusals
// are turned into errors by the error handler before any record is read). Records are
// declared once with the JSON layer: each field answers to its own snake_case name (the key of
// the system's written form: the cached contract list, the `orig` of an order response) and
// to MEXC's camelCase key. MEXC sends numbers as JSON numbers, recorded lists also as texts:
// number fields take both. A reader requires only what its conversion uses or what identifies
// the row; a blank number reads as absent. Order ids exceed 2^53: they are read as text, never
// through a double.
//
// Quantities: MEXC counts contracts ("vol"). A linear market's unified quantities are in the
// base currency (contracts x contractSize); an inverse market's are contracts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::mexc::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

// ---- Field codecs --------------------------------------------------------------------------

using IdText = qz_core::utils::deserializer::IdText;  // "7" or 7, never through a double
template <class C>
using Maybe = qz_core::utils::deserializer::Maybe<C>;  // null or a missing member: absent

using Number = qz_core::utils::deserializer::StringOrFloat;        // 1.5 or "1.5"
using OptNumber = qz_core::utils::deserializer::StringOrFloatOpt;  // also "", null: absent
using Integer = qz_core::utils::deserializer::StringOrI64;         // 3 or "3"
using OptInteger = Maybe<Integer>;
using OptTime = qz_core::utils::deserializer::StringOrU64Opt;  // milliseconds; "" absent

// ---- Envelope ------------------------------------------------------------------------------

// {"success", "code", "message", "data"}: `data` read by D.
template <class T, class D = json::Codec<T>>
struct Response {
  bool success = true;
  std::int64_t code = 0;
  std::optional<std::string> message;
  T data{};
  bool operator==(const Response&) const = default;
};

// ---- Contract list -------------------------------------------------------------------------

// One contract of GET /api/v1/contract/detail ("BTC_USDT"). Sizes: `contract_size` is the base
// amount of one contract (linear) or its face value (inverse); `min_vol`, `max_vol` and
// `vol_unit` count contracts; `price_unit` is the price tick.
struct SymbolInfoResult {
  std::string symbol;
  std::optional<std::string> display_name_en;
  std::string base_asset;
  std::string quote_asset;
  std::optional<std::string> settle_coin;
  double contract_size = 0;
  double price_unit = 0;
  std::optional<double> vol_unit;
  double min_vol = 0;
  double max_vol = 0;
  std::optional<std::int64_t> state;
  std::optional<bool> api_allowed;
  bool operator==(const SymbolInfoResult&) const = default;
  std::string debug() const;
};
std::string symbol_of(const SymbolInfoResult& row);

// The envelope of the list, as fetched and as cached: an unreadable row is left out with a WARN.
using ContractList = Response<std::vector<SymbolInfoResult>, json::SkipUnreadableRows<SymbolInfoResult>>;

// What a contract market's unified records count and stamp.
struct Contracts {
  ent::Exchange exchange;
  bool inverse;  // coin-margined contracts, quantities in contracts (else USDT-margined, base currency)
};

// The contract list holds both futures markets: a contract settled in its quote coin (USDT)
// belongs to the linear market, one settled in its base coin (BTC_USD in BTC) to the inverse.
bool owns(const Contracts& market, const SymbolInfoResult& row);

// The unified record of one contract: linear: min_qty one contract's base amount, no largest
// quantity, order values as the contract bounds; inverse: quantities and values as the
// contract bounds, the face value as quanto multiplier. A size that is not a positive finite
// number (or a tick that is not finite) is an error, never a count of decimals.
Expected<ent::UnifiedSymbolInfo> into_unified(const SymbolInfoResult& row, const Contracts& market);

// The base (linear) or contract (inverse) amount of `vol` contracts of a contract.
double unified_quantity(const SymbolInfoResult& contract, double vol, const Contracts& market);

// ---- Orders --------------------------------------------------------------------------------

// The data of a placement reply: {"orderId": "739113577038255616", "ts": 1761888808839}, or the
// bare order id.
struct CreateOrderResult {
  std::string order_id;
  std::optional<std::uint64_t> ts;
  bool operator==(const CreateOrderResult&) const = default;
};

// One entry of a cancellation reply ({"orderId", "errorCode", "errorMsg"}); a cancellation by
// client order id answers with the id it was given ("externalOid").
struct CancelOrderResult {
  std::string order_id;
  std::optional<std::string> external_oid;
  std::optional<std::string> symbol;
  std::optional<std::int64_t> error_code;
  std::optional<std::string> error_msg;
  bool operator==(const CancelOrderResult&) const = default;
};

// One open order of GET /api/v1/private/order/list/open_orders. `side`: 1 open long, 2 close
// short, 3 open short, 4 close long; `order_type`: 1 limit, 2 post-only, 3 IOC, 4 FOK, 5 market,
// 6 market converted to a limit at the current price; `state`: 1 pending, 2 open, 3 filled,
// 4 cancelled, 5 invalid.
struct GetOrderResult {
  std::string order_id;
  std::string symbol;
  std::optional<std::string> position_id;
  double price = 0;
  double vol = 0;
  std::optional<std::int64_t> leverage;
  std::int64_t side = 0;
  std::int64_t order_type = 0;
  std::optional<std::int64_t> open_type;
  std::optional<double> deal_vol;
  std::optional<double> deal_avg_price;
  std::optional<std::int64_t> state;
  std::optional<std::string> external_oid;
  std::optional<std::uint64_t> create_time;
  std::optional<std::uint64_t> update_time;
  bool operator==(const GetOrderResult&) const = default;
};

// The unified form of the side codes (reduce-only for the closing ones) and order-type codes;
// an unknown code is an error.
struct SideCode {
  ent::OrderSide side;
  bool reduce_only;
};
Expected<SideCode> side_of(std::int64_t code);
// An order type and its time in force (none for market orders).
using OrderTerms = std::pair<ent::OrderType, std::optional<ent::TimeInForce>>;
OrderTerms terms(ent::OrderType::Kind kind, std::optional<ent::TimeInForce> time_in_force);
Expected<OrderTerms> order_type_of(std::int64_t code);

// An open order as a unified order (quantity in the market's units, from the contract's size).
Expected<ent::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResult row, const SymbolInfoResult& contract,
                                                         const Contracts& market);

// ---- Account -------------------------------------------------------------------------------

// One currency of GET /api/v1/private/account/assets.
struct AssetData {
  std::string currency;
  std::optional<double> position_margin;
  double available_balance = 0;
  std::optional<double> cash_balance;
  std::optional<double> frozen_balance;
  double equity = 0;
  std::optional<double> unrealized;
  bool operator==(const AssetData&) const = default;
};
// coin = currency, wallet balance = equity, available = availableBalance.
ent::UnifiedBalance into_unified(const AssetData& row, ent::Exchange exchange);

// The side of a position row in the shape of Binance's position risk: "BOTH" (one-way mode),
// "LONG" or "SHORT" (hedge mode), exact texts (also as {"LONG": null}). MEXC's own position
// rows (below) give the side as `positionType` instead.
enum class EventPositionSide : std::uint8_t { Both, Long, Short };

// One position of GET /api/v1/private/position/open_positions: `position_type` 1 long, 2 short;
// `open_type` 1 isolated, 2 cross; `hold_vol` in contracts.
struct PositionRisk {
  std::optional<std::string> position_id;
  std::string symbol;
  std::int64_t position_type = 0;
  std::int64_t open_type = 0;
  double hold_vol = 0;
  double hold_avg_price = 0;
  std::optional<double> liquidate_price;
  std::optional<double> im;
  std::optional<double> realised;
  std::optional<double> leverage;
  std::optional<std::uint64_t> update_time;
  bool operator==(const PositionRisk&) const = default;
};
// MEXC keeps a long and a short position per contract (hedge form): HedgeLong / HedgeShort,
// Closed when nothing is held. Quantity in the market's units; value in the quote currency;
// the reply carries no unrealised profit (0).
Expected<ent::UnifiedPosition> into_unified(const PositionRisk& row, const ent::UnifiedSymbolInfo& info,
                                            const SymbolInfoResult& contract, const Contracts& market);

// ---- Order book ----------------------------------------------------------------------------

// One level [price, contracts(, orders)].
struct ContractLevel {
  double price = 0;
  double vol = 0;
  bool operator==(const ContractLevel&) const = default;
};

// The data of GET /api/v1/contract/depth/{symbol}.
struct ContractDepth {
  std::vector<ContractLevel> asks;
  std::vector<ContractLevel> bids;
  std::optional<std::uint64_t> version;
  std::optional<std::uint64_t> timestamp;
  bool operator==(const ContractDepth&) const = default;
};

// A unified snapshot of (price, quantity) levels in reply order, each an Update; stamped with
// `timestamp_ms` when the venue gave one, else with the time of the conversion.
struct BookLevels {
  std::vector<ent::Level> bids;
  std::vector<ent::Level> asks;
};
Expected<ent::UnifiedOrderBook> book_of(BookLevels levels, std::optional<std::uint64_t> update_id,
                                        std::optional<std::uint64_t> timestamp_ms, ent::CurrencyPair pair,
                                        ent::Exchange exchange);

// ---- Shared pieces -------------------------------------------------------------------------

// A UTC time from Unix milliseconds (an error beyond the representable range).
Expected<qz_core::utils::time::DateTime> time_of(std::uint64_t ms, std::string_view what);
// `x` is a finite number above zero (else "<what> of <symbol> is not a positive number: x").
Expected<double> positive(double x, std::string_view what, std::string_view symbol);

}  // namespace qz_exchanges::mexc::records

namespace qz_core::utils::json {

namespace mxr = qz_exchanges::mexc::records;

template <class T, class D>
struct RecordInfo<mxr::Response<T, D>> {
  using R = mxr::Response<T, D>;
  static constexpr std::string_view type_name = "Response";
  static constexpr auto fields =
      std::make_tuple(field("success", &R::success, Opt::Default), field<mxr::Integer>("code", &R::code, Opt::Default),
                      field("message", &R::message, Opt::SkipNone), field<D>("data", &R::data));
};

template <>
struct RecordInfo<mxr::SymbolInfoResult> {
  using T = mxr::SymbolInfoResult;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol), field("display_name_en", &T::display_name_en).also("displayNameEn"),
      field("base_asset", &T::base_asset).also("baseCoin"), field("quote_asset", &T::quote_asset).also("quoteCoin"),
      field("settle_coin", &T::settle_coin).also("settleCoin"),
      field<mxr::Number>("contract_size", &T::contract_size).also("contractSize"),
      field<mxr::Number>("price_unit", &T::price_unit).also("priceUnit"),
      field<mxr::OptNumber>("vol_unit", &T::vol_unit).also("volUnit"),
      field<mxr::Number>("min_vol", &T::min_vol).also("minVol"),
      field<mxr::Number>("max_vol", &T::max_vol).also("maxVol"), field<mxr::OptInteger>("state", &T::state),
      field<mxr::Maybe<deserializer::StringOrBool>>("api_allowed", &T::api_allowed).also("apiAllowed"));
};

template <>
struct RecordInfo<mxr::CancelOrderResult> {
  using T = mxr::CancelOrderResult;
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields =
      std::make_tuple(field<mxr::IdText>("order_id", &T::order_id, Opt::Default).also("orderId"),
                      field("external_oid", &T::external_oid).also("externalOid"), field("symbol", &T::symbol),
                      field<mxr::OptInteger>("error_code", &T::error_code).also("errorCode"),
                      field("error_msg", &T::error_msg).also("errorMsg"));
};

template <>
struct RecordInfo<mxr::GetOrderResult> {
  using T = mxr::GetOrderResult;
  static constexpr std::string_view type_name = "GetOrderResult";
  static constexpr auto fields = std::make_tuple(
      field<mxr::IdText>("order_id", &T::order_id, Opt::Key).also("orderId"), field("symbol", &T::symbol, Opt::Key),
      field<mxr::Maybe<mxr::IdText>>("position_id", &T::position_id).also("positionId"),
      field<mxr::Number>("price", &T::price), field<mxr::Number>("vol", &T::vol, Opt::Key),
      field<mxr::OptInteger>("leverage", &T::leverage), field<mxr::Integer>("side", &T::side, Opt::Key),
      field<mxr::Integer>("order_type", &T::order_type).also("orderType"),
      field<mxr::OptInteger>("open_type", &T::open_type).also("openType"),
      field<mxr::OptNumber>("deal_vol", &T::deal_vol).also("dealVol"),
      field<mxr::OptNumber>("deal_avg_price", &T::deal_avg_price).also("dealAvgPrice"),
      field<mxr::OptInteger>("state", &T::state), field("external_oid", &T::external_oid).also("externalOid"),
      field<mxr::OptTime>("create_time", &T::create_time).also("createTime"),
      field<mxr::OptTime>("update_time", &T::update_time).also("updateTime"));
};

template <>
struct RecordInfo<mxr::AssetData> {
  using T = mxr::AssetData;
  static constexpr std::string_view type_name = "AssetData";
  static constexpr auto fields =
      std::make_tuple(field("currency", &T::currency),
                      field<mxr::OptNumber>("position_margin", &T::position_margin).also("positionMargin"),
                      field<mxr::Number>("available_balance", &T::available_balance).also("availableBalance"),
                      field<mxr::OptNumber>("cash_balance", &T::cash_balance).also("cashBalance"),
                      field<mxr::OptNumber>("frozen_balance", &T::frozen_balance).also("frozenBalance"),
                      field<mxr::Number>("equity", &T::equity), field<mxr::OptNumber>("unrealized", &T::unrealized));
};

template <>
struct EnumInfo<mxr::EventPositionSide> {
  using E = mxr::EventPositionSide;
  static constexpr std::string_view type_name = "EventPositionSide";
  static constexpr std::array variants = {Variant<E>{E::Both, "BOTH", "BOTH", {}},
                                          Variant<E>{E::Long, "LONG", "LONG", {}},
                                          Variant<E>{E::Short, "SHORT", "SHORT", {}}};
};

template <>
struct RecordInfo<mxr::PositionRisk> {
  using T = mxr::PositionRisk;
  static constexpr std::string_view type_name = "PositionRisk";
  static constexpr auto fields = std::make_tuple(
      field<mxr::Maybe<mxr::IdText>>("position_id", &T::position_id).also("positionId"), field("symbol", &T::symbol),
      field<mxr::Integer>("position_type", &T::position_type).also("positionType"),
      field<mxr::Integer>("open_type", &T::open_type).also("openType"),
      field<mxr::Number>("hold_vol", &T::hold_vol).also("holdVol"),
      field<mxr::Number>("hold_avg_price", &T::hold_avg_price).also("holdAvgPrice"),
      field<mxr::OptNumber>("liquidate_price", &T::liquidate_price).also("liquidatePrice"),
      field<mxr::OptNumber>("im", &T::im), field<mxr::OptNumber>("realised", &T::realised),
      field<mxr::OptNumber>("leverage", &T::leverage),
      field<mxr::OptTime>("update_time", &T::update_time).also("updateTime"));
};

template <>
struct Codec<mxr::CreateOrderResult> {
  static Result<mxr::CreateOrderResult> read(const Value& v);
  static Value write(const mxr::CreateOrderResult& r);
};

template <>
struct Codec<mxr::ContractLevel> {
  static Result<mxr::ContractLevel> read(const Value& v);
  static Value write(const mxr::ContractLevel& l);
};

template <>
struct RecordInfo<mxr::ContractDepth> {
  using T = mxr::ContractDepth;
  static constexpr std::string_view type_name = "ContractDepth";
  static constexpr auto fields =
      std::make_tuple(field("asks", &T::asks), field("bids", &T::bids), field<mxr::OptTime>("version", &T::version),
                      field<mxr::OptTime>("timestamp", &T::timestamp));
};

}  // namespace qz_core::utils::json
