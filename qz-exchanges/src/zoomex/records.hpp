// The Zoomex reply envelope, its result records and their conversions into unified records.
//
// One set of records serves both markets: a field only one market sends is optional, so the
// linear (USDT) and the inverse replies read into the same records. A reader requires only
// what identifies a row or what its conversion needs; amounts read from JSON numbers or number
// texts, and a blank amount or enumeration text reads as absent. Rows of lists (open orders,
// wallet coins, instruments) that do not read are left out with a WARN.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::zoomex::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;

// ---- Envelope ------------------------------------------------------------------------------

// {"ret_code", "ret_msg", "result", "ext_code", "ext_info", "time_now", "rate_limit_status",
// "rate_limit", "rate_limit_reset_ms"}: only the code and the result are required.
template <class T>
struct Response {
  std::int64_t ret_code = 0;
  std::optional<std::string> ret_msg;
  T result{};
  std::optional<std::string> ext_code;
  std::optional<std::string> ext_info;
  std::optional<std::string> time_now;
  std::optional<std::uint16_t> rate_limit_status;
  std::optional<std::uint16_t> rate_limit;
  std::optional<std::uint64_t> rate_limit_reset_ms;
};

// ---- Instruments ---------------------------------------------------------------------------

struct LeverageFilter {
  std::optional<std::uint16_t> min_leverage;
  std::optional<std::uint16_t> max_leverage;
  std::optional<std::string> leverage_step;
  bool operator==(const LeverageFilter&) const = default;
};

// Prices as numbers or number texts (the inverse market sends texts).
struct PriceFilter {
  std::optional<double> min_price;
  std::optional<double> max_price;
  double tick_size = 0;
  bool operator==(const PriceFilter&) const = default;
};

// Quantity bounds; each of the first three also under its short key ("max_trading_qty", ...).
struct LotSizeFilter {
  double max_trading_quantity = 0;
  double min_trading_quantity = 0;
  std::optional<double> quantity_step;
  std::optional<double> post_only_max_trading_qty;
  bool operator==(const LotSizeFilter&) const = default;
};

// One instrument of "/public/v1/symbols".
struct SymbolInfoResult {
  std::string name;
  std::optional<std::string> status;
  std::string base_currency;
  std::string quote_currency;
  std::optional<std::uint8_t> price_scale;
  std::optional<std::string> taker_fee;
  std::optional<std::string> maker_fee;
  std::optional<std::uint16_t> funding_interval;
  std::optional<LeverageFilter> leverage_filter;
  PriceFilter price_filter;
  LotSizeFilter lot_size_filter;
  bool operator==(const SymbolInfoResult&) const = default;
};

// The instrument list: a JSON array (also the text kept in the shared cache).
struct SymbolList {
  std::vector<SymbolInfoResult> rows;
  bool operator==(const SymbolList&) const = default;
};

// ---- Orders --------------------------------------------------------------------------------

// An order as Zoomex reports it, after a placement ("CreateOrderResult") or in the open-order
// list ("GetOrderResultData"); both markets' fields, each optional but the order id (and, in the
// list, the symbol, side and quantity). The cumulative amounts also read under their short keys
// ("cum_exec_qty", ...), the remaining quantity under "leaves_qty". Written back (an order response's `orig`) with the fields the
// venue sent, amounts and integers as texts.
template <json::RecordName Name>
struct OrderRow {
  std::optional<std::uint64_t> user_id;
  std::string order_id;
  std::optional<std::string> symbol;
  std::optional<ent::OrderSide> side;
  std::optional<ent::OrderType> order_type;
  std::optional<double> price;
  std::optional<double> qty;
  std::optional<ent::TimeInForce> time_in_force;
  std::optional<std::string> order_status;
  std::optional<std::uint64_t> last_exec_time;
  std::optional<double> last_exec_price;
  std::optional<double> leaves_quantity;
  std::optional<double> leaves_value;
  std::optional<double> cumulative_executed_quantity;
  std::optional<double> cumulative_executed_value;
  std::optional<double> cumulative_executed_fee;
  std::optional<bool> reduce_only;
  std::optional<bool> close_on_trigger;
  std::optional<std::string> reject_reason;
  std::optional<std::string> order_link_id;
  std::optional<std::string> created_time;
  std::optional<std::string> updated_time;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  std::optional<ent::TriggerByType> tp_trigger_by;
  std::optional<ent::TriggerByType> sl_trigger_by;
  std::optional<std::uint8_t> position_idx;
  bool operator==(const OrderRow&) const = default;
};

using CreateOrderResult = OrderRow<"CreateOrderResult">;
using GetOrderResultData = OrderRow<"GetOrderResultData">;

// What a placement reply tells of the order whatever else its row holds: the order id and,
// where sent as texts, the client order id, the symbol and the status.
struct OrderIdentity {
  std::string order_id;
  std::string order_link_id;
  std::string symbol;
  std::string order_status;
};

struct CancelOrderResult {
  std::string order_id;
  std::optional<std::string> order_link_id;  // where the reply gives the order's client id
  bool operator==(const CancelOrderResult&) const = default;
};

// {"data": [...]}: a row that does not read is left out with a WARN.
struct GetOrderResult {
  std::vector<GetOrderResultData> data;
};

// ---- Wallet --------------------------------------------------------------------------------

// One coin of the wallet; the two balances the conversion takes are required.
struct GetBalanceResult {
  std::optional<double> equity;
  double available_balance = 0;
  std::optional<double> used_margin;
  std::optional<double> order_margin;
  std::optional<double> position_margin;
  std::optional<double> occ_closing_fee;
  std::optional<double> occ_funding_fee;
  double wallet_balance = 0;
  std::optional<double> realised_pnl;
  std::optional<double> unrealised_pnl;
  std::optional<double> cum_realised_pnl;
  std::optional<double> given_cash;
  std::optional<double> service_cash;
  bool operator==(const GetBalanceResult&) const = default;
};

// The wallet: coin name -> balances; a coin that does not read is left out with a WARN.
struct Wallet {
  std::map<std::string, GetBalanceResult> coins;
};

// ---- Conversions ---------------------------------------------------------------------------

// An order row as a unified order of `exchange` (the row kept whole in `orig`): ids, symbol as
// sent, side, type, time in force, price, quantity and the reduce-only flag where the venue
// sent them.
template <json::RecordName Name>
ent::UnifiedOrder<OrderRow<Name>> into_unified(OrderRow<Name> row, ent::Exchange exchange) {
  ent::UnifiedOrder<OrderRow<Name>> out;
  out.exchange_order_id = ent::ExchangeOrderId(row.order_id);
  out.client_order_id = ent::ClientOrderId(row.order_link_id.value_or(""));
  out.symbol = row.symbol;
  out.time_in_force = row.time_in_force;
  out.side = row.side;
  out.order_type = row.order_type;
  out.exchange = exchange;
  out.price = row.price;
  out.quantity = row.qty;
  out.is_reduce_only = row.reduce_only;
  out.orig = std::move(row);
  return out;
}

// A cancellation: the order id the reply names and its client order id where the reply gives
// one ("order_link_id"); for one by client order id answered by the order id alone, that id
// (venue::cancelled_ids); nothing else.
ent::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult result, const ent::CancelOrderRequest& request,
                                                  ent::Exchange exchange);

// The open orders, in the reply's order.
std::vector<ent::UnifiedOrder<GetOrderResultData>> into_unified(GetOrderResult result, ent::Exchange exchange);

// One balance per coin: wallet and available balance, no margins.
std::vector<ent::UnifiedBalance> into_unified(const Wallet& wallet, ent::Exchange exchange);

// The unified instruments by name: pair from the base and quote currencies, quantity precision
// from the smallest quantity, price precision and tick from the tick size, no bounds (the
// largest finite quantity and amount, 0 and 1 as minima). An instrument whose smallest quantity
// or tick size is not finite is left out with a WARN under `log_target`; a later instrument of
// the same name replaces an earlier one.
ent::SymbolInfoMap into_unified(const SymbolList& list, ent::Exchange exchange, std::string_view log_target);

// ---- Field codecs --------------------------------------------------------------------------

// An optional declared value (enumerations): null and "" are absent.
template <class T>
struct BlankOr {
  static json::Result<std::optional<T>> read(const json::Value& v) {
    if (v.is_null() || (v.is_string() && v.as_string().empty())) return std::optional<T>{};
    auto r = json::read<T>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static json::Value write(const std::optional<T>& t) { return json::write(t); }
};

// The same for a value that only describes an order (its type, time in force, trigger): one
// without a name here is absent too (a DEBUG line), and the order is kept.
template <class T>
struct BlankOrUnnamed {
  static json::Result<std::optional<T>> read(const json::Value& v) {
    if (v.is_null() || (v.is_string() && v.as_string().empty())) return std::optional<T>{};
    return qz_core::utils::deserializer::OrNone<json::Codec<T>>::read(v);
  }
  static json::Value write(const std::optional<T>& t) { return json::write(t); }
};

// An optional unsigned integer from a number or a digit text ("" and null absent), written as
// its digit text.
struct U64Text {
  static json::Result<std::optional<std::uint64_t>> read(const json::Value& v) {
    return qz_core::utils::deserializer::string_or_u64_opt::deserialize(v);
  }
  static json::Value write(const std::optional<std::uint64_t>& u) {
    return u ? json::Value(std::to_string(*u)) : json::Value();
  }
};

}  // namespace qz_exchanges::zoomex::records

// ---- Declarations --------------------------------------------------------------------------
namespace qz_core::utils::json {

template <class T>
struct RecordInfo<qz_exchanges::zoomex::records::Response<T>> {
  using R = qz_exchanges::zoomex::records::Response<T>;
  static constexpr std::string_view type_name = "Response";
  static constexpr auto fields = std::make_tuple(
      field("ret_code", &R::ret_code), field("ret_msg", &R::ret_msg), field("result", &R::result),
      field("ext_code", &R::ext_code), field("ext_info", &R::ext_info), field("time_now", &R::time_now),
      field("rate_limit_status", &R::rate_limit_status), field("rate_limit", &R::rate_limit),
      field("rate_limit_reset_ms", &R::rate_limit_reset_ms));
};

template <>
struct RecordInfo<qz_exchanges::zoomex::records::LeverageFilter> {
  using R = qz_exchanges::zoomex::records::LeverageFilter;
  static constexpr std::string_view type_name = "LeverageFilter";
  static constexpr auto fields = std::make_tuple(field("min_leverage", &R::min_leverage, Opt::SkipNone),
                                                 field("max_leverage", &R::max_leverage, Opt::SkipNone),
                                                 field("leverage_step", &R::leverage_step, Opt::SkipNone));
};

template <>
struct RecordInfo<qz_exchanges::zoomex::records::PriceFilter> {
  using R = qz_exchanges::zoomex::records::PriceFilter;
  using Opt_ = qz_core::utils::deserializer::StringOrFloatOpt;
  static constexpr std::string_view type_name = "PriceFilter";
  static constexpr auto fields = std::make_tuple(
      field<Opt_>("min_price", &R::min_price, Opt::SkipNone), field<Opt_>("max_price", &R::max_price, Opt::SkipNone),
      field<qz_core::utils::deserializer::StringOrFloatText>("tick_size", &R::tick_size));
};

template <>
struct RecordInfo<qz_exchanges::zoomex::records::LotSizeFilter> {
  using R = qz_exchanges::zoomex::records::LotSizeFilter;
  using F = qz_core::utils::deserializer::StringOrFloat;
  using Opt_ = qz_core::utils::deserializer::StringOrFloatOpt;
  static constexpr std::string_view type_name = "LotSizeFilter";
  static constexpr auto fields = std::make_tuple(
      field<F>("max_trading_quantity", &R::max_trading_quantity).also("max_trading_qty"),
      field<F>("min_trading_quantity", &R::min_trading_quantity).also("min_trading_qty"),
      field<Opt_>("quantity_step", &R::quantity_step, Opt::SkipNone).also("qty_step"),
      field<Opt_>("post_only_max_trading_qty", &R::post_only_max_trading_qty, Opt::SkipNone));
};

template <>
struct RecordInfo<qz_exchanges::zoomex::records::SymbolInfoResult> {
  using R = qz_exchanges::zoomex::records::SymbolInfoResult;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("status", &R::status, Opt::SkipNone), field("base_currency", &R::base_currency),
      field("quote_currency", &R::quote_currency), field("price_scale", &R::price_scale, Opt::SkipNone),
      field("taker_fee", &R::taker_fee, Opt::SkipNone), field("maker_fee", &R::maker_fee, Opt::SkipNone),
      field("funding_interval", &R::funding_interval, Opt::SkipNone),
      field("leverage_filter", &R::leverage_filter, Opt::SkipNone), field("price_filter", &R::price_filter),
      field("lot_size_filter", &R::lot_size_filter));
};

// A JSON array; an instrument that does not read is left out with a WARN.
template <>
struct Codec<qz_exchanges::zoomex::records::SymbolList> {
  using L = qz_exchanges::zoomex::records::SymbolList;
  using Row = qz_exchanges::zoomex::records::SymbolInfoResult;
  static Result<L> read(const Value& v) {
    auto rows = SkipUnreadableRows<Row>::read(v);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return L{std::move(*rows)};
  }
  static Value write(const L& l) { return Codec<std::vector<Row>>::write(l.rows); }
};

template <RecordName Name>
struct RecordInfo<qz_exchanges::zoomex::records::OrderRow<Name>> {
  using R = qz_exchanges::zoomex::records::OrderRow<Name>;
  using F = qz_core::utils::deserializer::StringOrFloatOpt;
  using U = qz_exchanges::zoomex::records::U64Text;
  template <class E>
  using B = qz_exchanges::zoomex::records::BlankOr<E>;
  template <class E>
  using D = qz_exchanges::zoomex::records::BlankOrUnnamed<E>;
  using Side = qz_core::domain::exchanges::entities::OrderSide;
  using Type = qz_core::domain::exchanges::entities::OrderType;
  using Tif = qz_core::domain::exchanges::entities::TimeInForce;
  using Trigger = qz_core::domain::exchanges::entities::TriggerByType;
  static constexpr std::string_view type_name = Name.view();
  static constexpr Opt S = Opt::SkipNone;
  // An open order is a row of a list: what identifies it is required, the rest reads as unknown
  // when it does not read.
  static constexpr Opt K = type_name == "GetOrderResultData" ? S | Opt::Key : S;
  static constexpr auto fields = std::make_tuple(
      field<U>("user_id", &R::user_id, S), field("order_id", &R::order_id, K), field("symbol", &R::symbol, K),
      field<B<Side>>("side", &R::side, K), field<D<Type>>("order_type", &R::order_type, S),
      field<F>("price", &R::price, S), field<F>("qty", &R::qty, K),
      field<D<Tif>>("time_in_force", &R::time_in_force, S), field("order_status", &R::order_status, S),
      field<U>("last_exec_time", &R::last_exec_time, S), field<F>("last_exec_price", &R::last_exec_price, S),
      field<F>("leaves_quantity", &R::leaves_quantity, S).also("leaves_qty"),
      field<F>("leaves_value", &R::leaves_value, S),
      field<F>("cumulative_executed_quantity", &R::cumulative_executed_quantity, S).also("cum_exec_qty"),
      field<F>("cumulative_executed_value", &R::cumulative_executed_value, S).also("cum_exec_value"),
      field<F>("cumulative_executed_fee", &R::cumulative_executed_fee, S).also("cum_exec_fee"),
      field("reduce_only", &R::reduce_only, S), field("close_on_trigger", &R::close_on_trigger, S),
      field("reject_reason", &R::reject_reason, S), field("order_link_id", &R::order_link_id, S),
      field("created_time", &R::created_time, S), field("updated_time", &R::updated_time, S),
      field("created_at", &R::created_at, S), field("updated_at", &R::updated_at, S),
      field<F>("take_profit", &R::take_profit, S), field<F>("stop_loss", &R::stop_loss, S),
      field<D<Trigger>>("tp_trigger_by", &R::tp_trigger_by, S),
      field<D<Trigger>>("sl_trigger_by", &R::sl_trigger_by, S), field("position_idx", &R::position_idx, S));
};

template <>
struct RecordInfo<qz_exchanges::zoomex::records::OrderIdentity> {
  using R = qz_exchanges::zoomex::records::OrderIdentity;
  static constexpr std::string_view type_name = "OrderIdentity";
  static constexpr auto fields = std::make_tuple(
      field("order_id", &R::order_id), field("order_link_id", &R::order_link_id, Opt::Default),
      field("symbol", &R::symbol, Opt::Default), field("order_status", &R::order_status, Opt::Default));
};

template <>
struct RecordInfo<qz_exchanges::zoomex::records::CancelOrderResult> {
  using R = qz_exchanges::zoomex::records::CancelOrderResult;
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields =
      std::make_tuple(field("order_id", &R::order_id), field("order_link_id", &R::order_link_id, Opt::SkipNone));
};

template <>
struct RecordInfo<qz_exchanges::zoomex::records::GetOrderResult> {
  using R = qz_exchanges::zoomex::records::GetOrderResult;
  static constexpr std::string_view type_name = "GetOrderResult";
  static constexpr auto fields = std::make_tuple(
      field<SkipUnreadableRows<qz_exchanges::zoomex::records::GetOrderResultData>>("data", &R::data));
};

template <>
struct RecordInfo<qz_exchanges::zoomex::records::GetBalanceResult> {
  using R = qz_exchanges::zoomex::records::GetBalanceResult;
  using F = qz_core::utils::deserializer::StringOrFloat;
  using O = qz_core::utils::deserializer::StringOrFloatOpt;
  static constexpr std::string_view type_name = "GetBalanceResult";
  static constexpr auto fields = std::make_tuple(
      field<O>("equity", &R::equity), field<F>("available_balance", &R::available_balance),
      field<O>("used_margin", &R::used_margin), field<O>("order_margin", &R::order_margin),
      field<O>("position_margin", &R::position_margin), field<O>("occ_closing_fee", &R::occ_closing_fee),
      field<O>("occ_funding_fee", &R::occ_funding_fee), field<F>("wallet_balance", &R::wallet_balance),
      field<O>("realised_pnl", &R::realised_pnl), field<O>("unrealised_pnl", &R::unrealised_pnl),
      field<O>("cum_realised_pnl", &R::cum_realised_pnl), field<O>("given_cash", &R::given_cash),
      field<O>("service_cash", &R::service_cash));
};

// A JSON object of coins; a coin that does not read is left out with a WARN.
template <>
struct Codec<qz_exchanges::zoomex::records::Wallet> {
  static Result<qz_exchanges::zoomex::records::Wallet> read(const Value& v);
  static Value write(const qz_exchanges::zoomex::records::Wallet& w) {
    return Codec<std::map<std::string, qz_exchanges::zoomex::records::GetBalanceResult>>::write(w.coins);
  }
};

}  // namespace qz_core::utils::json
