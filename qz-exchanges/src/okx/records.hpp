// The OKX V5 reply envelope, the records every OKX REST client reads, and their conversions
// into unified records.
//
// Every record is declared once with the JSON layer (RecordInfo). Each field answers to its own
// snake_case name (the key of the system's own written form, as in the cached instrument list
// and the `orig` of an order response) and, where OKX spells it differently, to the OKX key;
// the two given together are a duplicate. Unknown keys are skipped; a record may also come as
// an array of its values. OKX sends numbers as texts: a field is a number only where the system
// computes with it.
//
// Lists of outside rows (open orders, balances) skip an unreadable row with a WARN instead of
// losing the whole list; the instrument list, acknowledgements and market records are read whole.
// One record serves every OKX market that sends it (swaps, spot, spot margin, options): the
// markets' replies differ only in which fields carry values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qz-core/src/client/rest/batch.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/json_tuple.hpp"

namespace qz_exchanges::okx::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
using ent::Exchange;
using qz_core::utils::Expected;

inline constexpr std::string_view kLogTarget = "qz_exchanges::okx::models";

// ---- Field codecs --------------------------------------------------------------------------

// A number OKX sends as text (or as a JSON number): commas are dropped, "INF" is +inf; "",
// "UNKNOWN" and null are absent. Written as a JSON string in plain decimal notation (absent as
// null), so the cached list reads back equal.
using OptionalNumberText = qz_core::utils::deserializer::StringOrFloatOpt;
// A signed code given as an integer or as decimal text; written as text.
struct CodeText {
  static json::Result<std::int64_t> read(const json::Value& v) {
    return qz_core::utils::deserializer::string_or_i64::deserialize(v);
  }
  static json::Value write(std::int64_t c) { return json::Value(std::to_string(c)); }
};

using json::RecordName;

// ---- Envelope ------------------------------------------------------------------------------

// {"code", "msg", "data"}, or the system's own {"ret_code", "ret_msg", "result"}.
template <class T>
struct Response {
  std::int64_t ret_code = 0;
  std::optional<std::string> ret_msg;
  std::vector<T> result;
};

// The first record of a reply whose operation needs one; an empty data list is an error
// (ParsingError, no code: `parse_prefix` + "the reply holds no record").
template <class T>
Expected<const T*> first_record(const Response<T>& reply, std::string_view parse_prefix);

// ---- Instruments ---------------------------------------------------------------------------

struct SymbolInfoResult {
  std::string instrument_type;
  std::string instrument_id;
  std::string underlying;
  std::string instrument_family;
  std::string category;
  std::string base_currency;
  std::string quote_currency;
  std::string settle_currency;
  std::optional<double> contract_value;       // contracts only ("" for spot)
  std::optional<double> contract_multiplier;  // contracts only
  std::string contract_value_currency;
  std::string option_type;   // options: "C" or "P"
  std::string strike_price;  // options: the strike as text
  std::string listing_time;
  std::string expiry_time;  // options: epoch milliseconds as text
  std::string leverage;
  std::optional<double> tick_size;  // the sizes are "" while an instrument is not yet listed
  std::optional<double> lot_size;
  std::optional<double> min_size;
  std::string contract_type;
  std::string alias;
  std::string state;
  std::optional<double> max_limit_size;
  std::optional<double> max_market_size;
  std::string max_twap_size;
  std::string max_iceberg_size;
  std::string max_trigger_size;
  std::string max_stop_size;
  bool operator==(const SymbolInfoResult&) const = default;
};

// Instrument id -> instrument record: what a client checks orders against.
using Instruments = std::unordered_map<std::string, SymbolInfoResult>;

// The instrument list is cached as its JSON text (json::to_string): own field names, the code
// and every number as text (an absent one as null); it reads back equal.

// The unified record of one instrument for a kind, or why it cannot be traded:
// - OkxSpot, OkxSpotMargin: pair base/quote; precisions from the lot and tick sizes; quantity
//   limits the minimum size and the maximum market size (else the maximum limit size);
//   quanto multiplier the contract multiplier where one is given.
// - OkxLinear, OkxInverse: pair contract-value currency/settle currency (inverse: the other
//   way round); precisions from the contract value and the tick size; quantity limits contract
//   value times the minimum size and the maximum market size (inverse: divided by it).
// - OkxOption: pair from the underlying ("BTC-USD"); option info (strike, "C" as Call and
//   anything else as Put, settle currency, expiry); precisions from the contract multiplier and
//   the tick size; quantity limits the multiplier times the minimum and maximum market sizes.
// Minimum amount 1; maximum amount the maximum market size. An instrument without the numbers
// its kind sizes and checks orders with (the precisions' steps finite), or with an expiry,
// strike or underlying that does not read, is an error saying which.
Expected<ent::UnifiedSymbolInfo> unified_row(const SymbolInfoResult& row, Exchange exchange);

// One unified record per instrument of the kind, keyed by instrument id (a later duplicate
// wins); an instrument unified_row refuses is left out with a WARN. An empty list gives an
// empty map for any kind; another kind fails with "Unsupported exchange: <Kind>".
Expected<ent::SymbolInfoMap> into_unified(const Response<SymbolInfoResult>& reply, Exchange exchange);
// Whether unified_row accepts the instrument (no WARN).
bool usable(const SymbolInfoResult& row, Exchange exchange);

// ---- Order acknowledgements ----------------------------------------------------------------

// The verdict of a refused batch entry, filled from its status by batch_orders (not part of the
// record's JSON).
using Rejection = std::optional<qz_core::client::rest::batch::EntryRejection>;

// Placement: ids, tag and the per-order status ("sCode"/"sMsg"; absent reads as accepted).
template <RecordName Name>
struct OrderAck {
  std::string order_id;
  std::string order_link_id;
  std::optional<std::string> tag;
  std::optional<std::string> s_code;
  std::optional<std::string> s_msg;
  Rejection rejection;
  bool operator==(const OrderAck&) const = default;
};
using CreateOrderResult = OrderAck<"CreateOrderResult">;
using CreateBatchOrderResult = OrderAck<"CreateBatchOrderResult">;

// Cancellation: the ids and the per-order status ("sCode"/"sMsg").
template <RecordName Name>
struct CancelAck {
  std::string order_id;
  std::string order_link_id;
  std::string code;
  std::string msg;
  Rejection rejection;
  bool operator==(const CancelAck&) const = default;
};
using CancelOrderResult = CancelAck<"CancelOrderResult">;
using CancelBatchOrderResult = CancelAck<"CancelBatchOrderResult">;

// Amendment: also the request id.
template <RecordName Name>
struct AmendAck {
  std::string order_id;
  std::string order_link_id;
  std::string request_id;
  std::string s_code;
  std::string s_msg;
  Rejection rejection;
  bool operator==(const AmendAck&) const = default;
};
using ReplaceOrderResult = AmendAck<"ReplaceOrderResult">;
using ReplaceBatchOrderResult = AmendAck<"ReplaceBatchOrderResult">;

// The verdict OKX gives one order of a request.
struct ElementStatus {
  std::string code;  // "0": accepted
  std::string msg;
  bool accepted() const { return code == "0"; }
  // The refusal as an exchange error: the code mapped by the OKX code table (a code that is no
  // integer is Unknown without a code), the message OKX gave.
  qz_core::domain::exchanges::common::ExchangeError error() const;
  // The refusal as a batch verdict (a code that is no integer reads as 0).
  qz_core::client::rest::batch::EntryRejection rejection() const;
};
template <RecordName N>
ElementStatus status_of(const OrderAck<N>& a) {
  return {a.s_code.value_or("0"), a.s_msg.value_or("")};
}
template <RecordName N>
ElementStatus status_of(const CancelAck<N>& a) {
  return {a.code, a.msg};
}
template <RecordName N>
ElementStatus status_of(const AmendAck<N>& a) {
  return {a.s_code, a.s_msg};
}

// The order of a single-order reply: its first record, which must be accepted (a refused one
// is its ExchangeError), under the reply's code 0. Ids and `orig` come from the record; the rest
// is the caller's. An accepted reply without a record, or an accepted record under a failure code
// (1, 2: "unknown outcome of <operation>: the venue answered code 1 (<msg>) with the order's
// sCode 0; ..."), leaves open what `operation` (the call's name) did: kind UnknownOutcome.
template <class Ack>
Expected<ent::UnifiedOrder<Ack>> single_order(const Response<Ack>& reply, std::string_view operation,
                                              Exchange exchange);
// One unified order per element of a batch reply, in reply order. A refused element keeps its
// status in `orig`, gets its verdict as `orig.rejection` and has no exchange order id.
template <class Ack>
std::vector<ent::UnifiedOrder<Ack>> batch_orders(const Response<Ack>& reply, Exchange exchange);

// ---- Open orders ---------------------------------------------------------------------------

struct GetOrderResult {
  std::string instrument_type;
  std::string instrument_id;
  std::string target_currency;
  std::string currency;
  std::string order_id;
  std::string order_link_id;
  std::string tag;
  std::optional<double> price;  // "" for an order without a limit price (market orders)
  double size = 0;
  std::string pnl;
  std::string order_type;  // "": not told
  ent::OrderSide side = ent::OrderSide::Buy;
  std::string position_side;
  std::string trade_mode;
  std::string accumulated_filled_size;
  std::string filled_price;
  std::string trade_id;
  std::string filled_size;
  std::string filled_time;
  std::string average_price;
  std::string state;
  std::string lever;
  std::string tp_trigger_price;
  std::string tp_trigger_price_type;
  std::string tp_order_price;
  std::string sl_trigger_price;
  std::string sl_trigger_price_type;
  std::string sl_order_price;
  std::string fee_currency;
  std::string fee;
  std::string rebate_currency;
  std::string source;
  std::string rebate;
  std::string category;
  std::optional<bool> reduce_only;  // none: not told
  std::string cancel_source;
  std::string cancel_source_reason;
  std::string quick_margin_type;
  std::string update_time;
  std::string create_time;
  bool operator==(const GetOrderResult&) const = default;
};

// OKX's order type text (any case) as the unified type and time in force: market -> Market
// GTC, limit -> Limit GTC, post_only -> LimitMaker PostOnly, fok -> Limit FOK, ioc -> Limit
// IOC, anything else -> Limit GTC. The row keeps OKX's own text.
std::pair<ent::OrderType, ent::TimeInForce> order_type_of(std::string_view okx_type);

// One unified order per row, in reply order: symbol = the instrument id, type and time in force
// from the order type (none without one), side, price (absent where OKX sends none), size; the
// reduce-only flag only when `with_reduce_only`.
std::vector<ent::UnifiedOrder<GetOrderResult>> into_unified(const Response<GetOrderResult>& reply, Exchange exchange,
                                                            bool with_reduce_only);

// ---- Balance -------------------------------------------------------------------------------

struct BalanceDetailsResult {
  std::string currency;
  std::string equity;
  double cash_balance = 0;
  std::string update_time;
  std::string isolated_equity;
  std::string available_equity;
  std::string discount_equity;
  double available_balance = 0;
  std::string frozen_balance;
  std::string order_frozen;
  std::string liability;  // "_liability" / "liab"
  std::string unrealised_pnl;
  std::string unrealised_pnl_liability;
  std::string cross_liability;
  std::string isolated_liability;
  std::string margin_ratio;
  std::string interest;
  std::string twap;
  std::string max_loan;
  std::string equity_usd;
  std::string notional_leverage;
  std::string strategy_equity;
  std::string isolated_unrealised_pnl;
  std::string spot_in_use_amount;
  bool operator==(const BalanceDetailsResult&) const = default;
};

struct GetBalanceResult {
  std::string updated_time;
  std::string total_equity;
  std::string isolated_equity;
  std::string adjusted_equity;
  std::string order_frozen;
  std::string initial_margin_requirement;
  std::string maintenance_margin_requirement;
  std::string margin_ratio;
  std::string notional_usd;
  std::vector<BalanceDetailsResult> details;
};

// One unified balance per currency row of every account, in reply order: coin, cash balance
// as wallet balance, available balance; no margin figures.
std::vector<ent::UnifiedBalance> into_unified(const Response<GetBalanceResult>& reply, Exchange exchange);

// ---- Loan quota ----------------------------------------------------------------------------

// One currency's loan terms: the quota and the daily interest rate.
struct BasicInfo {
  std::string ccy;
  double quota = 0;
  double rate = 0;
  bool operator==(const BasicInfo&) const = default;
};
// The quota coefficient and interest discount of one VIP or regular level.
struct InterestInfo {
  std::string level;
  std::string loan_quota_coef;
  std::string ir_discount;
  bool operator==(const InterestInfo&) const = default;
};
struct BorrowInfo {
  std::vector<BasicInfo> basic;
  std::vector<InterestInfo> vip;
  std::vector<InterestInfo> regular;
  bool operator==(const BorrowInfo&) const = default;
};

// The borrowing terms of the asked assets from the basic list: one record per basic row and
// asked asset whose text equals the row's currency exactly, rows in reply order and assets in
// the order asked. The quota is the borrowable maximum (borrowable when not 0) and the daily
// rate is given per hour (rate / 24).
std::vector<ent::UnifiedSpotMarginInfo> into_unified(const BorrowInfo& info, const std::vector<std::string>& assets,
                                                     Exchange exchange);

// ---- Market data ---------------------------------------------------------------------------

struct MarkPriceData {
  std::string inst_type;
  std::string inst_id;
  double mark_price = 0;
  std::uint64_t timestamp = 0;
  bool operator==(const MarkPriceData&) const = default;
};

struct FundingRateData {
  std::string inst_type;
  std::string inst_id;
  double funding_rate = 0;
  std::uint64_t funding_time = 0;
  std::optional<double> next_funding_rate;  // OKX no longer sends it; "" is absent too
  std::uint64_t next_funding_time = 0;
  bool operator==(const FundingRateData&) const = default;
};

// The funding rate of the record's instrument with the given mark price; the symbol comes from
// the map ("cannot find symbol info for symbol: <id>" when missing), the time from
// `funding_time` (a time outside the calendar's range is an error).
Expected<ent::UnifiedFundingRate> into_unified(const FundingRateData& row, const ent::SymbolInfoMap& symbols,
                                               double mark_price, Exchange exchange);

// One price level: ["price", "size", "0", "orders"], four texts.
struct Level {
  double price = 0;
  double quantity = 0;
  std::uint64_t liquidated_orders = 0;
  std::uint64_t orders = 0;
  bool operator==(const Level&) const = default;
};

struct OrderBookSnapShotData {
  std::vector<Level> asks;
  std::vector<Level> bids;
  std::uint64_t ts = 0;
  bool operator==(const OrderBookSnapShotData&) const = default;
};

// The book of the requested pair, levels as sent (a time outside the calendar's range is an
// error).
Expected<ent::UnifiedOrderBook> into_unified(const OrderBookSnapShotData& book, ent::CurrencyPair pair,
                                             Exchange exchange);

}  // namespace qz_exchanges::okx::records

// ---- Declarations for the JSON layer --------------------------------------------------------
namespace qz_core::utils::json {

namespace okm = qz_exchanges::okx::records;

// The rows of these replies are lists of outside rows: one that does not read is left out.
template <class T>
inline constexpr bool kSkipUnreadableRows =
    std::is_same_v<T, okm::GetOrderResult> || std::is_same_v<T, okm::GetBalanceResult>;

template <class T>
struct RecordInfo<okm::Response<T>> {
  using R = okm::Response<T>;
  using Rows = std::conditional_t<kSkipUnreadableRows<T>, SkipUnreadableRows<T>, Codec<std::vector<T>>>;
  static constexpr std::string_view type_name = "Response";
  static constexpr auto fields =
      std::make_tuple(field<okm::CodeText>("ret_code", &R::ret_code).also("code"),
                      field("ret_msg", &R::ret_msg).also("msg"), field<Rows>("result", &R::result).also("data"));
};

template <>
struct RecordInfo<okm::SymbolInfoResult> {
  using R = okm::SymbolInfoResult;
  using O = okm::OptionalNumberText;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("instrument_type", &R::instrument_type, Opt::Default).also("instType"),
      field("instrument_id", &R::instrument_id, Opt::Key).also("instId"),
      field("underlying", &R::underlying, Opt::Default).also("uly"),
      field("instrument_family", &R::instrument_family, Opt::Default).also("instFamily"),
      field("category", &R::category, Opt::Default),
      field("base_currency", &R::base_currency, Opt::Default).also("baseCcy"),
      field("quote_currency", &R::quote_currency, Opt::Default).also("quoteCcy"),
      field("settle_currency", &R::settle_currency, Opt::Default).also("settleCcy"),
      field<O>("contract_value", &R::contract_value, Opt::Default).also("ctVal"),
      field<O>("contract_multiplier", &R::contract_multiplier, Opt::Default).also("ctMult"),
      field("contract_value_currency", &R::contract_value_currency, Opt::Default).also("ctValCcy"),
      field("option_type", &R::option_type, Opt::Default).also("optType"),
      field("strike_price", &R::strike_price, Opt::Default).also("stk"),
      field("listing_time", &R::listing_time, Opt::Default).also("listTime"),
      field("expiry_time", &R::expiry_time, Opt::Default).also("expTime"),
      field("leverage", &R::leverage, Opt::Default).also("lever"),
      field<O>("tick_size", &R::tick_size, Opt::Default).also("tickSz"),
      field<O>("lot_size", &R::lot_size, Opt::Default).also("lotSz"),
      field<O>("min_size", &R::min_size, Opt::Default).also("minSz"),
      field("contract_type", &R::contract_type, Opt::Default).also("ctType"), field("alias", &R::alias, Opt::Default),
      field("state", &R::state, Opt::Default),
      field<O>("max_limit_size", &R::max_limit_size, Opt::Default).also("maxLmtSz"),
      field<O>("max_market_size", &R::max_market_size, Opt::Default).also("maxMktSz"),
      field("max_twap_size", &R::max_twap_size, Opt::Default).also("maxTwapSz"),
      field("max_iceberg_size", &R::max_iceberg_size, Opt::Default).also("maxIcebergSz"),
      field("max_trigger_size", &R::max_trigger_size, Opt::Default).also("maxTriggerSz"),
      field("max_stop_size", &R::max_stop_size, Opt::Default).also("maxStopSz"));
};

template <okm::RecordName Name>
struct RecordInfo<okm::OrderAck<Name>> {
  using R = okm::OrderAck<Name>;
  static constexpr std::string_view type_name = Name.view();
  static constexpr auto fields = std::make_tuple(
      field("order_id", &R::order_id).also("ordId"), field("order_link_id", &R::order_link_id).also("clOrdId"),
      field("tag", &R::tag), field("s_code", &R::s_code).also("sCode"), field("s_msg", &R::s_msg).also("sMsg"));
};
template <okm::RecordName Name>
struct RecordInfo<okm::CancelAck<Name>> {
  using R = okm::CancelAck<Name>;
  static constexpr std::string_view type_name = Name.view();
  // Written under the own names, read under OKX's only: an element's "code" or "order_id" is no
  // key of OKX's and reads as nothing.
  static constexpr auto fields = std::make_tuple(
      field("order_id", &R::order_id, Opt::WrittenName).also("ordId"),
      field("order_link_id", &R::order_link_id, Opt::WrittenName).also("clOrdId"),
      field("code", &R::code, Opt::WrittenName).also("sCode"), field("msg", &R::msg, Opt::WrittenName).also("sMsg"));
};
template <okm::RecordName Name>
struct RecordInfo<okm::AmendAck<Name>> {
  using R = okm::AmendAck<Name>;
  static constexpr std::string_view type_name = Name.view();
  static constexpr auto fields = std::make_tuple(
      field("order_id", &R::order_id).also("ordId"), field("order_link_id", &R::order_link_id).also("clOrdId"),
      field("request_id", &R::request_id).also("reqId"), field("s_code", &R::s_code).also("sCode"),
      field("s_msg", &R::s_msg).also("sMsg"));
};

template <>
struct RecordInfo<okm::GetOrderResult> {
  using R = okm::GetOrderResult;
  using F = qz_core::utils::deserializer::StringOrFloat;
  static constexpr std::string_view type_name = "GetOrderResult";
  static constexpr auto fields = std::make_tuple(
      field("instrument_type", &R::instrument_type, Opt::Default).also("instType"),
      field("instrument_id", &R::instrument_id, Opt::Key).also("instId"),
      field("target_currency", &R::target_currency, Opt::Default).also("tgtCcy"),
      field("currency", &R::currency, Opt::Default).also("ccy"),
      field("order_id", &R::order_id, Opt::Key).also("ordId"),
      field("order_link_id", &R::order_link_id).also("clOrdId"), field("tag", &R::tag, Opt::Default),
      field<qz_core::utils::deserializer::StringOrFloatOpt>("price", &R::price).also("px"),
      field<F>("size", &R::size, Opt::Key).also("sz"), field("pnl", &R::pnl, Opt::Default),
      field("order_type", &R::order_type).also("ordType"),
      field("side", &R::side, Opt::Key), field("position_side", &R::position_side, Opt::Default).also("posSide"),
      field("trade_mode", &R::trade_mode, Opt::Default).also("tdMode"),
      field("accumulated_filled_size", &R::accumulated_filled_size, Opt::Default).also("accFillSz"),
      field("filled_price", &R::filled_price, Opt::Default).also("fillPx"),
      field("trade_id", &R::trade_id, Opt::Default).also("tradeId"),
      field("filled_size", &R::filled_size, Opt::Default).also("fillSz"),
      field("filled_time", &R::filled_time, Opt::Default).also("fillTime"),
      field("average_price", &R::average_price, Opt::Default).also("avgPx"), field("state", &R::state, Opt::Default),
      field("lever", &R::lever, Opt::Default),
      field("tp_trigger_price", &R::tp_trigger_price, Opt::Default).also("tpTriggerPx"),
      field("tp_trigger_price_type", &R::tp_trigger_price_type, Opt::Default).also("tpTriggerPxType"),
      field("tp_order_price", &R::tp_order_price, Opt::Default).also("tpOrdPx"),
      field("sl_trigger_price", &R::sl_trigger_price, Opt::Default).also("slTriggerPx"),
      field("sl_trigger_price_type", &R::sl_trigger_price_type, Opt::Default).also("slTriggerPxType"),
      field("sl_order_price", &R::sl_order_price, Opt::Default).also("slOrdPx"),
      field("fee_currency", &R::fee_currency, Opt::Default).also("feeCcy"), field("fee", &R::fee, Opt::Default),
      field("rebate_currency", &R::rebate_currency, Opt::Default).also("rebateCcy"),
      field("source", &R::source, Opt::Default),
      field("rebate", &R::rebate, Opt::Default), field("category", &R::category, Opt::Default),
      field<qz_core::utils::deserializer::Maybe<qz_core::utils::deserializer::StringOrBool>>("reduce_only",
                                                                                          &R::reduce_only)
          .also("reduceOnly"),
      field("cancel_source", &R::cancel_source, Opt::Default).also("cancelSource"),
      field("cancel_source_reason", &R::cancel_source_reason, Opt::Default).also("cancelSourceReason"),
      field("quick_margin_type", &R::quick_margin_type, Opt::Default).also("quickMgnType"),
      field("update_time", &R::update_time, Opt::Default).also("uTime"),
      field("create_time", &R::create_time, Opt::Default).also("cTime"));
};

template <>
struct RecordInfo<okm::BalanceDetailsResult> {
  using R = okm::BalanceDetailsResult;
  using F = qz_core::utils::deserializer::StringOrFloat;
  static constexpr std::string_view type_name = "BalanceDetailsResult";
  static constexpr auto fields = std::make_tuple(
      field("currency", &R::currency).also("ccy"), field("equity", &R::equity, Opt::Default).also("eq"),
      field<F>("cash_balance", &R::cash_balance).also("cashBal"),
      field("update_time", &R::update_time, Opt::Default).also("uTime"),
      field("isolated_equity", &R::isolated_equity, Opt::Default).also("isoEq"),
      field("available_equity", &R::available_equity, Opt::Default).also("availEq"),
      field("discount_equity", &R::discount_equity, Opt::Default).also("disEq"),
      field<F>("available_balance", &R::available_balance).also("availBal"),
      field("frozen_balance", &R::frozen_balance, Opt::Default).also("frozenBal"),
      field("order_frozen", &R::order_frozen, Opt::Default).also("ordFrozen"),
      field("_liability", &R::liability, Opt::Default).also("liab"),
      field("unrealised_pnl", &R::unrealised_pnl, Opt::Default).also("upl"),
      field("unrealised_pnl_liability", &R::unrealised_pnl_liability, Opt::Default).also("uplLiab"),
      field("cross_liability", &R::cross_liability, Opt::Default).also("crossLiab"),
      field("isolated_liability", &R::isolated_liability, Opt::Default).also("isoLiab"),
      field("margin_ratio", &R::margin_ratio, Opt::Default).also("mgnRatio"),
      field("interest", &R::interest, Opt::Default),
      field("twap", &R::twap, Opt::Default), field("max_loan", &R::max_loan, Opt::Default).also("maxLoan"),
      field("equity_usd", &R::equity_usd, Opt::Default).also("eqUsd"),
      field("notional_leverage", &R::notional_leverage, Opt::Default).also("notionalLever"),
      field("strategy_equity", &R::strategy_equity, Opt::Default).also("stgyEq"),
      field("isolated_unrealised_pnl", &R::isolated_unrealised_pnl, Opt::Default).also("isoUpl"),
      field("spot_in_use_amount", &R::spot_in_use_amount, Opt::Default).also("spotInUseAmt"));
};
template <>
struct RecordInfo<okm::GetBalanceResult> {
  using R = okm::GetBalanceResult;
  static constexpr std::string_view type_name = "GetBalanceResult";
  static constexpr auto fields = std::make_tuple(
      field("updated_time", &R::updated_time, Opt::Default).also("uTime"),
      field("total_equity", &R::total_equity, Opt::Default).also("totalEq"),
      field("isolated_equity", &R::isolated_equity, Opt::Default).also("isoEq"),
      field("adjusted_equity", &R::adjusted_equity, Opt::Default).also("adjEq"),
      field("order_frozen", &R::order_frozen, Opt::Default).also("ordFroz"),
      field("initial_margin_requirement", &R::initial_margin_requirement, Opt::Default).also("imr"),
      field("maintenance_margin_requirement", &R::maintenance_margin_requirement, Opt::Default).also("mmr"),
      field("margin_ratio", &R::margin_ratio, Opt::Default).also("mgnRatio"),
      field("notional_usd", &R::notional_usd, Opt::Default).also("notionalUsd"),
      field<SkipUnreadableRows<okm::BalanceDetailsResult>>("details", &R::details));
};

template <>
struct RecordInfo<okm::BasicInfo> {
  using R = okm::BasicInfo;
  using F = qz_core::utils::deserializer::StringOrFloat;
  static constexpr std::string_view type_name = "BasicInfo";
  static constexpr auto fields =
      std::make_tuple(field("ccy", &R::ccy), field<F>("quota", &R::quota), field<F>("rate", &R::rate));
};
template <>
struct RecordInfo<okm::InterestInfo> {
  using R = okm::InterestInfo;
  static constexpr std::string_view type_name = "InterestInfo";
  static constexpr auto fields =
      std::make_tuple(field("level", &R::level), field("loan_quota_coef", &R::loan_quota_coef).also("loanQuotaCoef"),
                      field("ir_discount", &R::ir_discount).also("irDiscount"));
};
template <>
struct RecordInfo<okm::BorrowInfo> {
  using R = okm::BorrowInfo;
  static constexpr std::string_view type_name = "BorrowInfo";
  static constexpr auto fields =
      std::make_tuple(field("basic", &R::basic), field("vip", &R::vip), field("regular", &R::regular));
};

template <>
struct RecordInfo<okm::MarkPriceData> {
  using R = okm::MarkPriceData;
  static constexpr std::string_view type_name = "MarkPriceData";
  static constexpr auto fields =
      std::make_tuple(field("inst_type", &R::inst_type).also("instType"), field("inst_id", &R::inst_id).also("instId"),
                      field<qz_core::utils::deserializer::StringOrFloat>("mark_price", &R::mark_price).also("markPx"),
                      field<qz_core::utils::deserializer::StringOrU64>("timestamp", &R::timestamp).also("ts"));
};
template <>
struct RecordInfo<okm::FundingRateData> {
  using R = okm::FundingRateData;
  using F = qz_core::utils::deserializer::StringOrFloat;
  using U = qz_core::utils::deserializer::StringOrU64;
  static constexpr std::string_view type_name = "FundingRateData";
  static constexpr auto fields =
      std::make_tuple(field("inst_type", &R::inst_type).also("instType"), field("inst_id", &R::inst_id).also("instId"),
                      field<F>("funding_rate", &R::funding_rate).also("fundingRate"),
                      field<U>("funding_time", &R::funding_time).also("fundingTime"),
                      field<qz_core::utils::deserializer::StringOrFloatOpt>("next_funding_rate", &R::next_funding_rate)
                          .also("nextFundingRate"),
                      field<U>("next_funding_time", &R::next_funding_time).also("nextFundingTime"));
};

template <>
struct TupleInfo<okm::Level> {
  using R = okm::Level;
  static constexpr std::string_view type_name = "Level";
  static constexpr auto fields = std::make_tuple(
      field<qz_core::utils::deserializer::DeStr<double>>("price", &R::price),
      field<qz_core::utils::deserializer::DeStr<double>>("quantity", &R::quantity),
      field<qz_core::utils::deserializer::DeStr<std::uint64_t>>("liquidated_orders", &R::liquidated_orders),
      field<qz_core::utils::deserializer::DeStr<std::uint64_t>>("orders", &R::orders));
};
template <>
struct RecordInfo<okm::OrderBookSnapShotData> {
  using R = okm::OrderBookSnapShotData;
  static constexpr std::string_view type_name = "OrderBookSnapShotData";
  static constexpr auto fields = std::make_tuple(field("asks", &R::asks), field("bids", &R::bids),
                                                 field<qz_core::utils::deserializer::StringOrU64>("ts", &R::ts));
};

}  // namespace qz_core::utils::json

// ---- Templates -------------------------------------------------------------------------------
namespace qz_exchanges::okx::records {

qz_core::utils::Error no_record_error(std::string_view parse_prefix);
qz_core::utils::Error no_order_error(std::string_view operation);
qz_core::utils::Error failed_envelope_error(std::string_view operation, std::int64_t code,
                                            const std::optional<std::string>& msg);

template <class T>
Expected<const T*> first_record(const Response<T>& reply, std::string_view parse_prefix) {
  if (reply.result.empty()) return std::unexpected(no_record_error(parse_prefix));
  return &reply.result.front();
}

// The unified order of one acknowledgement: its ids, the kind, the record.
template <class Ack>
ent::UnifiedOrder<Ack> order_of(const Ack& ack, Exchange exchange) {
  ent::UnifiedOrder<Ack> out;
  out.exchange_order_id = ent::ExchangeOrderId(ack.order_id);
  out.client_order_id = ent::ClientOrderId(ack.order_link_id);
  out.exchange = exchange;
  out.orig = ack;
  return out;
}

template <class Ack>
Expected<ent::UnifiedOrder<Ack>> single_order(const Response<Ack>& reply, std::string_view operation,
                                              Exchange exchange) {
  if (reply.result.empty()) return std::unexpected(no_order_error(operation));
  const Ack& ack = reply.result.front();
  if (auto status = status_of(ack); !status.accepted()) return std::unexpected(status.error().boxed());
  if (reply.ret_code != 0) return std::unexpected(failed_envelope_error(operation, reply.ret_code, reply.ret_msg));
  return order_of(ack, exchange);
}

template <class Ack>
std::vector<ent::UnifiedOrder<Ack>> batch_orders(const Response<Ack>& reply, Exchange exchange) {
  std::vector<ent::UnifiedOrder<Ack>> out;
  out.reserve(reply.result.size());
  for (const auto& ack : reply.result) {
    auto o = order_of(ack, exchange);
    if (auto status = status_of(ack); !status.accepted()) {
      o.orig.rejection = status.rejection();
      o.exchange_order_id = {};
    }
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace qz_exchanges::okx::records
