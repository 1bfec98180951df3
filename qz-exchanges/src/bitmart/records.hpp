// Bitmart's replies and their conversions to unified records: the envelope every reply comes
// in, the futures records (contract list, order replies, open orders, positions, assets) that
// the linear and inverse clients share, and the order book that spot reads too.
//
// Futures sizes count contracts; unified quantities are in the base asset: contracts times the
// contract's `contract_size`. Order ids are texts (a JSON number is kept as its digits). A
// reader requires only what its conversion uses or what identifies a row; a blank number is
// absent, a text without a number fails. Lists of outside rows leave an unreadable row out with
// a WARN; a row that reads but does not convert is left out with a WARN by the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::bitmart::records {

namespace json = qz_core::utils::json;
namespace de = qz_core::utils::deserializer;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

using Number = de::StringOrFloatText;    // 1.5 or "1.5"; written "1.5"
using OptNumber = de::NumberTextOpt;     // also null, "": absent
using Integer = de::StringOrI64;         // 3 or "3"
using OptInteger = de::Maybe<Integer>;
using OptTime = de::StringOrU64Opt;      // epoch milliseconds, 1 or "1"; "" absent
using IdText = de::IdText;
using OptId = de::Maybe<IdText>;

// ---- Envelope ------------------------------------------------------------------------------

// {"code":1000,"message":"OK","trace":"..","data":..}: `data` read by D. The transport has
// refused every other code (error.hpp); the code is read as a number or a text.
template <class T, class D = json::Codec<T>>
struct Response {
  std::int64_t code = 0;
  std::optional<std::string> message;
  std::optional<std::string> trace;
  T data{};
};

// ---- Futures contract list -----------------------------------------------------------------

// One contract of GET /contract/public/details. Sizes count contracts: `min_volume`,
// `max_volume` and the step `vol_precision`; `contract_size` is the base amount of one
// contract; `price_precision` is the tick.
struct SymbolInfoResult {
  std::string symbol;
  std::optional<std::int64_t> product_type;
  std::string base_asset;
  std::string quote_asset;
  double contract_size = 0;
  double price_precision = 0;
  double vol_precision = 0;
  double max_volume = 0;
  double min_volume = 0;
  std::optional<std::string> status;
};

struct SymbolInfoResultData {
  std::vector<SymbolInfoResult> symbols;
};

using ContractList = Response<SymbolInfoResultData>;

// The row's key in a client's record: its symbol.
std::string contract_key(const SymbolInfoResult& row);

// The one list holds the contracts of both futures markets and names no settle coin: a
// contract quoted in USD is coin-margined (inverse), every other one (USDT) linear.
bool coin_margined(const SymbolInfoResult& row);

// The unified symbol information of the listed contracts of one market (`inverse`: the
// coin-margined ones, else the others; the other market's are left out), by symbol: quantities
// in the base asset (step contract_size x vol_precision, bounds min/max_volume x
// contract_size), the tick and its decimals, amounts in contracts, the contract size as quanto
// multiplier. A contract without a positive contract size, step or tick is left out with a WARN
// under `log_target`.
ent::SymbolInfoMap unify_contracts(const ContractList& list, ent::Exchange exchange, bool inverse,
                                   std::string_view log_target);

// ---- Futures sides -------------------------------------------------------------------------

// Bitmart's futures side numbers: 1 buy (open long), 2 buy reducing (close short), 3 sell
// reducing (close long), 4 sell (open short); the same in hedge and one-way mode.
std::int64_t side_code(ent::OrderSide side, bool reduce_only);
struct SideOf {
  ent::OrderSide side;
  bool reduce_only;
};
std::optional<SideOf> side_of(std::int64_t code);

// The order "mode": 1 GTC, 2 FOK, 3 IOC, 4 maker only.
std::optional<ent::TimeInForce> time_in_force_of(std::int64_t mode);
// "limit" and "market" as the venue names them; the forced closes ("liquidate", "bankruptcy",
// "adl") are market orders; any other text is no known type.
std::optional<ent::OrderType> futures_order_type(std::string_view type);

// ---- Futures orders ------------------------------------------------------------------------

// data of POST /contract/private/submit-order: {"order_id": 220609666322019, "price": "25637.2"}.
struct CreateOrderResult {
  std::string order_id;
  std::optional<double> price;
};

// data of POST /contract/private/cancel-order (an empty object as Bitmart documents it; the ids
// are read when a reply carries them).
struct CancelOrderResult {
  std::optional<std::string> order_id;
  std::optional<std::string> client_order_id;
};

// One row of GET /contract/private/get-open-orders. `size` and `deal_size` count contracts.
struct GetOrderResult {
  std::string order_id;
  std::optional<std::string> client_order_id;
  std::string symbol;
  std::int64_t side = 0;
  std::optional<std::string> type;
  std::optional<std::int64_t> mode;
  std::optional<double> price;
  std::optional<double> size;
  std::optional<std::int64_t> state;
  std::optional<double> leverage;
  std::optional<std::string> open_type;
  std::optional<double> deal_avg_price;
  std::optional<double> deal_size;
  std::optional<std::uint64_t> create_time;
  std::optional<std::uint64_t> update_time;
};

// What a placement sent, for its unified order: the venue symbol, the base quantity the
// contracts amount to, the price text's value (limit orders).
struct Placed {
  std::string symbol;
  double quantity = 0;
  std::optional<double> price;
};

ent::UnifiedOrder<CreateOrderResult> placed_order(CreateOrderResult reply, const ent::OrderRequest& order,
                                                  const Placed& sent, ent::Exchange exchange);
ent::UnifiedOrder<CancelOrderResult> cancelled_order(CancelOrderResult reply, const ent::CancelOrderRequest& request,
                                                     std::string symbol, ent::Exchange exchange);
// An open order with its sizes in the base asset (the contract's size from `symbols`, the
// client's symbol information); fails with "Symbol <s> not found" for a contract the client does
// not list and for a side number Bitmart does not document.
Expected<ent::UnifiedOrder<GetOrderResult>> open_order(GetOrderResult row, const ent::SymbolInfoMap& symbols,
                                                       ent::Exchange exchange);

// ---- Futures positions and assets ----------------------------------------------------------

// One row of GET /contract/private/position. `current_amount` counts contracts;
// `position_type` 1 long, 2 short. The margin type comes as "margin_type" (or "open_type").
struct PositionRisk {
  std::string symbol;
  double current_amount = 0;
  std::int64_t position_type = 0;
  std::optional<double> entry_price;
  std::optional<double> open_avg_price;
  std::optional<double> leverage;
  std::optional<double> unrealized_value;
  std::optional<double> liquidation_price;
  std::optional<double> mark_price;
  std::optional<std::string> margin_type;
  std::optional<std::string> open_type;
  std::optional<std::string> position_mode;
  std::optional<std::uint64_t> timestamp;
};

// The position in base units (the contract's size from `symbols`): fails with "Symbol <s> not
// found" for a contract the client does not list, "Unable to determine position side" for a
// position type other than 1 and 2, and "Unknown margin type: <t>" for a margin type other
// than cross and isolated (any case; none given: cross). Long and short are hedge sides unless
// the row says "one_way_mode".
Expected<ent::UnifiedPosition> position(const PositionRisk& row, const ent::SymbolInfoMap& symbols,
                                        ent::Exchange exchange);

// One row of GET /contract/private/assets-detail.
struct AssetData {
  std::string currency;
  double available_balance = 0;
  std::optional<double> frozen_balance;
  std::optional<double> position_deposit;
  std::optional<double> equity;
  std::optional<double> unrealized;
};

// One balance per row: available as sent, the wallet the available, frozen and position
// margin amounts together.
std::vector<ent::UnifiedBalance> futures_balances(const std::vector<AssetData>& rows, ent::Exchange exchange);

// ---- Order books ---------------------------------------------------------------------------

// One level [price, size(, cumulative size)]: the futures depth adds the cumulative size.
struct Level {
  double price = 0;
  double quantity = 0;
};

// data of GET /contract/public/depth ("timestamp") and GET /spot/quotation/v3/books ("ts").
struct OrderBookSnapshot {
  std::vector<Level> asks;
  std::vector<Level> bids;
  std::optional<std::uint64_t> timestamp;
};

// Levels in the order received with the action Update; quantities times `size_factor` (the
// contract size of a futures book, 1 for spot); the reply's time, else now. No update id.
ent::UnifiedOrderBook order_book(const OrderBookSnapshot& book, const ent::CurrencyPair& pair, double size_factor,
                                 ent::Exchange exchange);

}  // namespace qz_exchanges::bitmart::records

namespace qz_core::utils::json {

namespace bmr = qz_exchanges::bitmart::records;

template <class T, class D>
struct RecordInfo<bmr::Response<T, D>> {
  using R = bmr::Response<T, D>;
  static constexpr std::string_view type_name = "Response";
  static constexpr auto fields = std::make_tuple(field<bmr::Integer>("code", &R::code), field("message", &R::message),
                                                 field("trace", &R::trace), field<D>("data", &R::data));
};

template <>
struct RecordInfo<bmr::SymbolInfoResult> {
  using T = bmr::SymbolInfoResult;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol), field<bmr::OptInteger>("product_type", &T::product_type, Opt::SkipNone),
      field("base_asset", &T::base_asset).also("base_currency"),
      field("quote_asset", &T::quote_asset).also("quote_currency"),
      field<bmr::Number>("contract_size", &T::contract_size),
      field<bmr::Number>("price_precision", &T::price_precision),
      field<bmr::Number>("vol_precision", &T::vol_precision), field<bmr::Number>("max_volume", &T::max_volume),
      field<bmr::Number>("min_volume", &T::min_volume), field("status", &T::status, Opt::SkipNone));
};

template <>
struct RecordInfo<bmr::SymbolInfoResultData> {
  using T = bmr::SymbolInfoResultData;
  static constexpr std::string_view type_name = "SymbolInfoResultData";
  static constexpr auto fields =
      std::make_tuple(field<SkipUnreadableRows<bmr::SymbolInfoResult>>("symbols", &T::symbols));
};

template <>
struct RecordInfo<bmr::CreateOrderResult> {
  using T = bmr::CreateOrderResult;
  static constexpr std::string_view type_name = "CreateOrderResult";
  static constexpr auto fields = std::make_tuple(field<bmr::IdText>("order_id", &T::order_id),
                                                 field<bmr::OptNumber>("price", &T::price, Opt::SkipNone));
};

template <>
struct RecordInfo<bmr::CancelOrderResult> {
  using T = bmr::CancelOrderResult;
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields =
      std::make_tuple(field<bmr::OptId>("order_id", &T::order_id, Opt::SkipNone),
                      field("client_order_id", &T::client_order_id, Opt::SkipNone));
};

template <>
struct RecordInfo<bmr::GetOrderResult> {
  using T = bmr::GetOrderResult;
  static constexpr std::string_view type_name = "GetOrderResult";
  static constexpr auto fields = std::make_tuple(
      field<bmr::IdText>("order_id", &T::order_id, Opt::Key), field("client_order_id", &T::client_order_id),
      field("symbol", &T::symbol, Opt::Key), field<bmr::Integer>("side", &T::side, Opt::Key), field("type", &T::type),
      field<bmr::OptInteger>("mode", &T::mode), field<bmr::OptNumber>("price", &T::price),
      field<bmr::OptNumber>("size", &T::size, Opt::Key), field<bmr::OptInteger>("state", &T::state),
      field<bmr::OptNumber>("leverage", &T::leverage), field("open_type", &T::open_type),
      field<bmr::OptNumber>("deal_avg_price", &T::deal_avg_price), field<bmr::OptNumber>("deal_size", &T::deal_size),
      field<bmr::OptTime>("create_time", &T::create_time), field<bmr::OptTime>("update_time", &T::update_time));
};

template <>
struct RecordInfo<bmr::PositionRisk> {
  using T = bmr::PositionRisk;
  static constexpr std::string_view type_name = "PositionRisk";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol), field<bmr::Number>("current_amount", &T::current_amount),
      field<bmr::Integer>("position_type", &T::position_type), field<bmr::OptNumber>("entry_price", &T::entry_price),
      field<bmr::OptNumber>("open_avg_price", &T::open_avg_price), field<bmr::OptNumber>("leverage", &T::leverage),
      field<bmr::OptNumber>("unrealized_value", &T::unrealized_value),
      field<bmr::OptNumber>("liquidation_price", &T::liquidation_price),
      field<bmr::OptNumber>("mark_price", &T::mark_price), field("margin_type", &T::margin_type),
      field("open_type", &T::open_type), field("position_mode", &T::position_mode),
      field<bmr::OptTime>("timestamp", &T::timestamp));
};

template <>
struct RecordInfo<bmr::AssetData> {
  using T = bmr::AssetData;
  static constexpr std::string_view type_name = "AssetData";
  static constexpr auto fields = std::make_tuple(
      field("currency", &T::currency), field<bmr::Number>("available_balance", &T::available_balance),
      field<bmr::OptNumber>("frozen_balance", &T::frozen_balance),
      field<bmr::OptNumber>("position_deposit", &T::position_deposit), field<bmr::OptNumber>("equity", &T::equity),
      field<bmr::OptNumber>("unrealized", &T::unrealized));
};

template <>
struct Codec<bmr::Level> {
  static Result<bmr::Level> read(const Value& v);
  static Value write(const bmr::Level& l);
};

template <>
struct RecordInfo<bmr::OrderBookSnapshot> {
  using T = bmr::OrderBookSnapshot;
  static constexpr std::string_view type_name = "OrderBookSnapshot";
  static constexpr auto fields =
      std::make_tuple(field("asks", &T::asks, Opt::Default), field("bids", &T::bids, Opt::Default),
                      field<bmr::OptTime>("timestamp", &T::timestamp).also("ts"));
};

}  // namespace qz_core::utils::json
