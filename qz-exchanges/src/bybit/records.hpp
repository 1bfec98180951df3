// The Bybit V5 reply envelope, the V5 records and their conversions into the unified records.
//
// Every record is declared once with the JSON layer (RecordInfo); readers match the venue's
// keys exactly, require every listed key unless the record marks it optional, refuse a key
// given twice, skip other keys, and also accept the positional (array) form. Conversions fail
// with a boxed error carrying a message; none of them aborts on outside data.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qz-core/src/client/rest/batch.hpp"
#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/bybit/codecs.hpp"

namespace qz_exchanges::bybit::records {

namespace json = qz_core::utils::json;
using codecs::Blank;
using qz_core::domain::exchanges::entities::CurrencyPair;
using qz_core::domain::exchanges::entities::Exchange;
using qz_core::domain::exchanges::entities::OrderRequest;
using qz_core::domain::exchanges::entities::ReplaceOrderRequest;
using qz_core::domain::exchanges::entities::SymbolInfoMap;
using qz_core::domain::exchanges::entities::UnifiedBalance;
using qz_core::domain::exchanges::entities::UnifiedFundingRate;
using qz_core::domain::exchanges::entities::UnifiedOrder;
using qz_core::domain::exchanges::entities::UnifiedOrderBook;
using qz_core::domain::exchanges::entities::UnifiedPosition;
using qz_core::domain::exchanges::entities::UnifiedSymbolInfo;
using qz_core::utils::Expected;
using qz_core::domain::exchanges::entities::OrderSide;
using qz_core::domain::exchanges::entities::OrderType;
using qz_core::domain::exchanges::entities::TimeInForce;

// ---- Records of one shape under several names ---------------------------------------------
//
// The venue sends some records of the same fields under several names: each such shape is
// declared once, with the name (the JSON layer's type name and the debug name) as a template
// argument. The list records are comparable where their rows are.

using json::RecordName;

// A price range: bounds and tick size.
template <RecordName Name>
struct PriceRangeFilter {
  double min_price = 0;
  double max_price = 0;
  double tick_size = 0;
  bool operator==(const PriceRangeFilter&) const = default;
  std::string debug() const;
};

// The identifiers of an order the venue acknowledged.
template <RecordName Name>
struct OrderIds {
  std::string order_id;
  std::string order_link_id;
  bool operator==(const OrderIds&) const = default;
};

// A bare list of rows: {"list": [...]}.
template <RecordName Name, class Row>
struct RowList {
  std::vector<Row> list;
  bool operator==(const RowList&) const
    requires std::equality_comparable<Row>
  = default;
};

// A list of rows of one category: {"category": ..., "list": [...]} (real replies may leave the
// category out: the client knows its own).
template <RecordName Name, class Row>
struct CategoryList {
  std::string category;
  std::vector<Row> list;
  bool operator==(const CategoryList&) const
    requires std::equality_comparable<Row>
  = default;
};

// One page of a listing: {"nextPageCursor": ..., "category": ..., "list": [...]}. A page
// without a cursor (or with null) is the last; a page without a category lists the client's;
// a row that does not read is left out with a WARN.
template <RecordName Name, class Row>
struct CursorPage {
  std::string next_page_cursor;
  std::string category;
  std::vector<Row> list;
  bool operator==(const CursorPage&) const
    requires std::equality_comparable<Row>
  = default;
};

// The page record under which a list record arrives, one page at a time.
template <class List>
struct PageOf;
template <RecordName Name, class Row>
struct PageOf<CategoryList<Name, Row>> {
  using type = CursorPage<Name, Row>;
};

// ---- Envelope ------------------------------------------------------------------------------

// {"retCode", "retMsg", "result", "retExtInfo", "time"}. `Tail` wraps the last two: the V5
// interface gives the time (the identity); the older V3 copy-trading interface may leave both out
// or null (std::optional).
template <class T, template <class> class Tail = std::type_identity_t>
struct Envelope {
  std::int32_t ret_code = 0;
  std::string ret_msg;
  T result{};
  Tail<std::map<std::string, json::Value>> ret_ext_info{};
  Tail<std::uint64_t> time{};
};

// The V5 reply envelope.
template <class T>
using Response = Envelope<T>;

// ---- Linear and inverse instruments --------------------------------------------------------

struct GetLinearLeverageFilter {
  double min_leverage = 0;
  double max_leverage = 0;
  double leverage_step = 0;
  bool operator==(const GetLinearLeverageFilter&) const = default;
  std::string debug() const;
};

using GetLinearPriceFilter = PriceRangeFilter<"GetLinearPriceFilter">;

// The quantity bounds and step the linear and option lot filters share.
struct LotFields {
  double max_order_qty = 0;
  double min_order_qty = 0;
  double qty_step = 0;
  bool operator==(const LotFields&) const = default;
};

struct GetLinearLotSizeFilter : LotFields {
  double post_only_max_order_qty = 0;
  bool operator==(const GetLinearLotSizeFilter&) const = default;
  std::string debug() const;
};

// The fields the futures and option instrument rows share (after their symbol and type).
struct InstrumentListing {
  std::string status;
  std::string base_coin;
  std::string quote_coin;
  std::uint64_t launch_time = 0;
  double delivery_time = 0;
  std::string delivery_fee_rate;
  bool operator==(const InstrumentListing&) const = default;
};

struct GetFuturesSymbolData : InstrumentListing {
  std::string symbol;
  std::string contract_type;
  double price_scale = 0;
  GetLinearLeverageFilter leverage_filter;
  GetLinearPriceFilter price_filter;
  GetLinearLotSizeFilter lot_size_filter;
  bool unified_margin_trade = false;
  std::uint64_t funding_interval = 0;
  std::string settle_coin;
  bool operator==(const GetFuturesSymbolData&) const = default;
  std::string debug() const;
};

using GetFuturesSymbolResult = CategoryList<"GetFuturesSymbolResult", GetFuturesSymbolData>;
// One page of the instrument listing.
using InstrumentPage = CursorPage<"GetFuturesSymbolResult", GetFuturesSymbolData>;

// ---- Spot and option instruments -----------------------------------------------------------

struct GetSpotLotSizeFilter {
  double base_precision = 0;
  double quote_precision = 0;
  double min_order_qty = 0;
  double max_order_qty = 0;
  double min_order_amt = 0;
  double max_order_amt = 0;
  bool operator==(const GetSpotLotSizeFilter&) const = default;
  std::string debug() const;
};

struct GetSpotPriceFilter {
  double tick_size = 0;
  bool operator==(const GetSpotPriceFilter&) const = default;
  std::string debug() const;
};

struct GetSpotSymbolData {
  std::string symbol;
  std::string base_coin;
  std::string quote_coin;
  std::string innovation;
  std::string status;
  GetSpotLotSizeFilter lot_size_filter;
  GetSpotPriceFilter price_filter;
  bool operator==(const GetSpotSymbolData&) const = default;
  std::string debug() const;
};

using GetSpotSymbolResult = CategoryList<"GetSpotSymbolResult", GetSpotSymbolData>;

using GetOptionPriceFilter = PriceRangeFilter<"GetOptionPriceFilter">;

struct GetOptionLotSizeFilter : LotFields {
  bool operator==(const GetOptionLotSizeFilter&) const = default;
  std::string debug() const;
};

struct GetOptionSymbolData : InstrumentListing {
  std::string symbol;
  std::string options_type;
  GetOptionPriceFilter price_filter;
  GetOptionLotSizeFilter lot_size_filter;
  std::string settle_coin;
  bool operator==(const GetOptionSymbolData&) const = default;
  std::string debug() const;
};

using GetOptionSymbolResult = CategoryList<"GetOptionSymbolResult", GetOptionSymbolData>;

// ---- Order create, amend and cancel --------------------------------------------------------

using CreateOrderResult = OrderIds<"CreateOrderResult">;
using ReplaceOrderResult = OrderIds<"ReplaceOrderResult">;
using CancelOrderResult = OrderIds<"CancelOrderResult">;

// ---- Tickers -------------------------------------------------------------------------------

struct RecentFundingRate {
  std::string symbol;
  double last_price = 0;
  double index_price = 0;
  double mark_price = 0;
  double prev_price_24h = 0;
  double price_24h_pcnt = 0;
  double high_price_24h = 0;
  double low_price_24h = 0;
  double prev_price_1h = 0;
  double open_interest = 0;
  double open_interest_value = 0;
  double turnover_24h = 0;
  double volume_24h = 0;
  double funding_rate = 0;
  std::uint64_t next_funding_time = 0;
  std::string predicted_delivery_price;
  std::string basis_rate;
  std::string delivery_fee_rate;
  std::string delivery_time;
  std::string basis;
  double ask1_size = 0;
  double bid1_price = 0;
  double ask1_price = 0;
  double bid1_size = 0;
};

using GetFundingRateResult = CategoryList<"GetFundingRateResult", RecentFundingRate>;

// ---- Open orders ---------------------------------------------------------------------------

struct GetOrderData {
  std::string order_id{};
  std::string order_link_id{};
  std::string block_trade_id{};
  std::string symbol{};
  double price = 0;
  double qty = 0;
  OrderSide side = OrderSide::Buy;
  std::string is_leverage{};
  std::uint64_t position_idx = 0;
  std::string order_status{};
  std::string cancel_type{};
  std::string reject_reason{};
  Blank<double> avg_price{};
  Blank<double> leaves_qty{};
  Blank<double> leaves_value{};
  Blank<double> cum_exec_qty{};
  Blank<double> cum_exec_value{};
  Blank<double> cum_exec_fee{};
  TimeInForce time_in_force = TimeInForce::UNKNOWN;  // UNKNOWN: absent, or a value without a name (RPI)
  std::optional<OrderType> order_type{};         // none: a type without a name ("UNKNOWN")
  std::string stop_order_type{};
  Blank<double> order_iv{};  // string_or_float_opt; the key is required
  Blank<double> trigger_price{};
  Blank<double> take_profit{};
  Blank<double> stop_loss{};
  std::string tp_trigger_by{};
  std::string sl_trigger_by{};
  std::uint64_t trigger_direction = 0;
  std::string trigger_by{};
  Blank<double> last_price_on_created{};
  std::optional<bool> reduce_only{};  // none: not told
  bool close_on_trigger = false;
  std::uint64_t created_time = 0;
  std::uint64_t updated_time = 0;
};

using GetOrderResult = CursorPage<"GetOrderResult", GetOrderData>;

// ---- Order book ----------------------------------------------------------------------------

// One price level, written by the venue as ["price", "size"].
struct Level {
  double price = 0;
  double size = 0;
  bool operator==(const Level&) const = default;
};

struct OrderBookSnapShotData {
  std::string s;
  std::vector<Level> b;
  std::vector<Level> a;
  std::uint64_t u = 0;
  std::uint64_t ts = 0;
};

// ---- Batch orders --------------------------------------------------------------------------

// The venue's verdict on one entry of a batch: its code and message from "retExtInfo".
using BatchEntryStatus = qz_core::client::rest::batch::EntryRejection;

// The entries of a batch reply. `rejection` is not part of the entry's JSON: the conversion
// fills it from the per-entry codes in "retExtInfo" when the venue refused the entry.
struct CreateBatchOrderResult {
  std::string order_id;
  std::string order_link_id;
  std::string category;
  std::string symbol;
  std::string create_at;
  std::optional<BatchEntryStatus> rejection;
  bool operator==(const CreateBatchOrderResult&) const = default;
};
// The entries of the cancel and amend batches (no "createAt").
template <RecordName Name>
struct BatchEntry {
  std::string order_id;
  std::string order_link_id;
  std::string category;
  std::string symbol;
  std::optional<BatchEntryStatus> rejection;
  bool operator==(const BatchEntry&) const = default;
};
using CancelBatchOrderResult = BatchEntry<"CancelBatchOrderResult">;
using ReplaceBatchOrderResult = BatchEntry<"ReplaceBatchOrderResult">;
using CreateBatchOrderInfo = RowList<"CreateBatchOrderInfo", CreateBatchOrderResult>;
using CancelBatchOrderInfo = RowList<"CancelBatchOrderInfo", CancelBatchOrderResult>;
using ReplaceBatchOrderInfo = RowList<"ReplaceBatchOrderInfo", ReplaceBatchOrderResult>;

// The per-entry verdicts of a batch reply ("retExtInfo": {"list": [{"code": 0, "msg": "OK"}, ...]}).
// Absent or unreadable information gives an empty list.
std::vector<BatchEntryStatus> batch_entry_statuses(const std::map<std::string, json::Value>& ret_ext_info);

// ---- Positions -----------------------------------------------------------------------------

// The fields of a private-stream position row; `Position` adds the second spellings
// ("positionIdx", "positionIM", "positionMM", "liqPrice", "bustPrice").
struct PositionFields {
  std::uint8_t position_idx = 0;
  std::uint8_t trade_mode = 0;
  std::uint64_t risk_id = 0;
  std::optional<double> risk_limit_value;
  std::string symbol;
  std::string side;
  double size = 0;
  double entry_price = 0;
  double mark_price = 0;
  std::optional<double> leverage;
  double position_value = 0;
  std::optional<double> position_balance;
  std::optional<std::uint8_t> auto_add_margin;
  Blank<double> position_im;
  Blank<double> position_mm;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  std::optional<double> trailing_stop;
  double unrealised_pnl = 0;
  double cum_realised_pnl = 0;
  std::uint64_t created_time = 0;
  std::uint64_t updated_time = 0;
  std::string tpsl_mode;
  std::optional<double> liquidation_price;
  std::optional<double> bankruptcy_price;
  std::optional<std::string> category;
  std::string position_status;
  std::optional<std::int64_t> seq;  // the last fill's sequence number of the position
};
struct Position : PositionFields {};

// The fields of a REST position row; `PositionInfo` adds the second spellings.
struct PositionInfoFields {
  std::uint8_t position_idx = 0;
  std::uint8_t trade_mode = 0;
  std::uint64_t risk_id = 0;
  Blank<double> risk_limit_value;
  std::string symbol;
  std::string side;
  double size = 0;
  Blank<double> mark_price;
  Blank<double> average_entry_price;
  Blank<double> leverage;
  Blank<double> position_value;
  std::optional<std::uint8_t> auto_add_margin;
  Blank<double> position_im;
  Blank<double> position_mm;
  Blank<double> take_profit;
  Blank<double> stop_loss;
  Blank<double> trailing_stop;
  Blank<double> unrealised_pnl;
  Blank<double> cum_realised_pnl;
  Blank<std::uint64_t> created_time;
  Blank<std::uint64_t> updated_time;
  std::string tpsl_mode;
  Blank<double> liquidation_price;
  Blank<double> bankruptcy_price;
  std::optional<std::string> position_status;
};
struct PositionInfo : PositionInfoFields {};

using GetPositionResult = CursorPage<"GetPositionResult", PositionInfo>;

template <class T>
struct PrivateWsResponse {
  std::string id;
  std::string topic;
  std::uint64_t creation_time = 0;
  T data{};
};

// ---- Wallet balance and collateral ---------------------------------------------------------

struct GetBalanceData {
  std::string coin;
  Blank<double> equity;
  Blank<double> usd_value;
  Blank<double> wallet_balance;
  Blank<double> borrow_amount;
  Blank<double> available_to_borrow;
  Blank<double> available_to_withdraw;
  Blank<double> accrued_interest;
  Blank<double> total_order_im;
  Blank<double> total_position_im;
  Blank<double> total_position_mm;
  Blank<double> unrealised_pnl;
  Blank<double> cum_realised_pnl;
  std::optional<std::string> bonus;
};

struct GetBalanceFullData {
  std::string account_type;
  Blank<double> account_im_rate;
  Blank<double> account_mm_rate;
  Blank<double> total_equity;
  Blank<double> total_wallet_balance;
  Blank<double> total_margin_balance;
  Blank<double> total_available_balance;
  Blank<double> total_perp_upl;
  Blank<double> total_initial_margin;
  Blank<double> total_maintenance_margin;
  std::vector<GetBalanceData> coin;
};

using GetBalanceResult = RowList<"GetBalanceResult", GetBalanceFullData>;

struct GetCollateralInfo {
  std::string currency;
  double hourly_borrow_rate = 0;
  double max_borrowing_amount = 0;
  std::string free_borrowing_amount;
  double free_borrowing_limit = 0;
  double free_borrow_amount = 0;
  double borrow_amount = 0;
  double available_to_borrow = 0;
  bool borrowable = false;
  std::string borrow_usage_rate;
  bool margin_collateral = false;
  bool collateral_switch = false;
  double collateral_ratio = 0;
};

using CollateralInfoList = RowList<"CollateralInfoList", GetCollateralInfo>;

// ---- Reading helpers -----------------------------------------------------------------------

// A create reply that passed the venue's status check but does not read in full: the ids it
// has (missing ones empty), since the venue accepted the order. None when the body holds no
// JSON object.
std::optional<OrderIds<"CreateOrderResult">> accepted_order_ids(std::string_view body);

// ---- Writers -------------------------------------------------------------------------------

// The JSON value a unified result carries for a reply record: its members sorted by key; a
// rejected batch entry also carries "code" and "msg" (the venue's verdict).
template <class R>
json::Value to_value(const R& r) {
  json::Value v = json::write(r);
  if constexpr (requires { r.rejection; }) {
    if (r.rejection) {
      v["code"] = json::Value(r.rejection->code);
      v["msg"] = json::Value(r.rejection->msg);
    }
  }
  return json::sort_keys(std::move(v));
}

// Cache text of an instrument list (compact JSON, keys in declaration order).
template <class List>
std::string write_cache_text(const List& r) {
  return json::to_string(r);
}

// ---- Conversions into unified records ------------------------------------------------------

// Decimal places of a step (a tick or lot size). A step without a decimal form (infinite, NaN,
// beyond the decimal range) is an error: "Unable to count the decimal places of <what> <step>
// of <symbol>".
Expected<std::uint8_t> decimal_places(double step, std::string_view what, std::string_view symbol);
// The instant `ms` milliseconds after the epoch; "Timestamp out of range: <ms>" beyond the
// date range.
Expected<qz_core::utils::time::DateTime> datetime_of_millis(std::uint64_t ms);

// Option quote text: expiry as in the venue's option symbols (day without padding, "5JAN25"), "-",
// strike in plain notation, "-", "C" or "P".
std::string option_quote(const qz_core::domain::exchanges::entities::UnifiedOptionInfo& info);

// Instrument lists. Category "linear" gives BybitLinear entries, "inverse" BybitInverse;
// any other category fails with "Unknown category: <category>".
Expected<SymbolInfoMap> into_unified(const GetFuturesSymbolResult& r);
Expected<SymbolInfoMap> into_unified(const GetSpotSymbolResult& r);
Expected<UnifiedSymbolInfo> into_unified(const GetOptionSymbolData& row);
Expected<SymbolInfoMap> into_unified(const GetOptionSymbolResult& r);

// An acknowledged order: its ids, the kind and the reply record.
template <RecordName Name>
UnifiedOrder<OrderIds<Name>> ids_into_unified(const OrderIds<Name>& r, Exchange exchange) {
  UnifiedOrder<OrderIds<Name>> o;
  o.exchange_order_id = qz_core::domain::exchanges::entities::ExchangeOrderId(r.order_id);
  o.client_order_id = qz_core::domain::exchanges::entities::ClientOrderId(r.order_link_id);
  o.exchange = exchange;
  o.orig = r;
  return o;
}

// Order replies (of either envelope): the acknowledged ids with the terms of the request
// ("BASE/QUOTE" as the symbol, or the option symbol of the request's extra parameters).
UnifiedOrder<CreateOrderResult> placed_into_unified(const CreateOrderResult& result, const OrderRequest& request,
                                                    Exchange exchange);
UnifiedOrder<ReplaceOrderResult> replaced_into_unified(const ReplaceOrderResult& result,
                                                       const ReplaceOrderRequest& request, Exchange exchange);
UnifiedOrder<CancelOrderResult> cancelled_into_unified(const CancelOrderResult& result, Exchange exchange);
template <template <class> class Tail>
UnifiedOrder<CreateOrderResult> into_unified(const Envelope<CreateOrderResult, Tail>& reply, const OrderRequest& request,
                                             Exchange exchange) {
  return placed_into_unified(reply.result, request, exchange);
}
template <template <class> class Tail>
UnifiedOrder<ReplaceOrderResult> into_unified(const Envelope<ReplaceOrderResult, Tail>& reply,
                                              const ReplaceOrderRequest& request, Exchange exchange) {
  return replaced_into_unified(reply.result, request, exchange);
}
template <template <class> class Tail>
UnifiedOrder<CancelOrderResult> cancel_into_unified(const Envelope<CancelOrderResult, Tail>& reply, Exchange exchange) {
  return cancelled_into_unified(reply.result, exchange);
}

// Ticker row -> funding rate; the row's symbol must be in the map.
Expected<UnifiedFundingRate> into_unified(const RecentFundingRate& row, Exchange exchange, const SymbolInfoMap& symbols);

// Open orders: one unified order per row, each keeping its own row. The category names the
// kind ("spot", "linear", "inverse", "option"); another one fails with "Unknown category: ".
Expected<std::vector<UnifiedOrder<GetOrderData>>> into_unified(const GetOrderResult& r);

// Order book snapshot.
Expected<UnifiedOrderBook> into_unified(const Response<OrderBookSnapShotData>& reply, Exchange exchange,
                                        const SymbolInfoMap& symbols);

// Batch replies: one unified order per entry, in reply order. An entry whose verdict in
// "retExtInfo" is a non-zero code is marked as rejected: no exchange order id, its verdict in
// `orig.rejection`.
std::vector<UnifiedOrder<CreateBatchOrderResult>> into_unified(const Response<CreateBatchOrderInfo>& reply,
                                                                Exchange exchange);
std::vector<UnifiedOrder<ReplaceBatchOrderResult>> replace_into_unified(const Response<ReplaceBatchOrderInfo>& reply,
                                                                        Exchange exchange);
std::vector<UnifiedOrder<CancelBatchOrderResult>> cancel_into_unified(const Response<CancelBatchOrderInfo>& reply,
                                                                      Exchange exchange);

// Positions. The side: index 0 "Buy" OneWayLong, "Sell" OneWayShort; index 1 or 2 "Buy"
// HedgeLong, "Sell" HedgeShort; no side (or "None") is a closed row: Closed for index 0, the leg
// of index 1 or 2 (HedgeLong, HedgeShort) with quantity 0, so the other leg stays open.
Expected<UnifiedPosition> into_unified(const Position& row, Exchange exchange, const SymbolInfoMap& symbols);
Expected<UnifiedPosition> into_unified(const PositionInfo& row, Exchange exchange, const SymbolInfoMap& symbols);

// Wallet balance: one unified balance per coin row of every account, in reply order.
std::vector<UnifiedBalance> into_unified(const GetBalanceFullData& account, Exchange exchange);
std::vector<UnifiedBalance> into_unified(const GetBalanceResult& r, Exchange exchange);

}  // namespace qz_exchanges::bybit::records

// ---- Declarations for the JSON layer --------------------------------------------------------
namespace qz_core::utils::json {

namespace bm = qz_exchanges::bybit::records;
namespace bc = qz_exchanges::bybit::codecs;

template <class T, template <class> class Tail>
struct RecordInfo<bm::Envelope<T, Tail>> {
  using R = bm::Envelope<T, Tail>;
  static constexpr std::string_view type_name = "Response";
  static constexpr auto fields =
      std::make_tuple(field("retCode", &R::ret_code), field("retMsg", &R::ret_msg), field("result", &R::result),
                      field("retExtInfo", &R::ret_ext_info, Opt::Default), field("time", &R::time));
};

// The records of one shape under several names (see RecordName).
template <bm::RecordName Name>
struct RecordInfo<bm::PriceRangeFilter<Name>> {
  using R = bm::PriceRangeFilter<Name>;
  static constexpr std::string_view type_name = Name.view();
  static constexpr auto fields = std::make_tuple(field<bc::StringOrFloat>("minPrice", &R::min_price),
                                                 field<bc::StringOrFloat>("maxPrice", &R::max_price),
                                                 field<bc::StringOrFloat>("tickSize", &R::tick_size));
};
template <bm::RecordName Name>
struct RecordInfo<bm::OrderIds<Name>> {
  using R = bm::OrderIds<Name>;
  static constexpr std::string_view type_name = Name.view();
  static constexpr auto fields =
      std::make_tuple(field("orderId", &R::order_id), field("orderLinkId", &R::order_link_id));
};
template <bm::RecordName Name, class Row>
struct RecordInfo<bm::RowList<Name, Row>> {
  using R = bm::RowList<Name, Row>;
  static constexpr std::string_view type_name = Name.view();
  static constexpr auto fields = std::make_tuple(field("list", &R::list));
};
template <bm::RecordName Name, class Row>
struct RecordInfo<bm::CategoryList<Name, Row>> {
  using R = bm::CategoryList<Name, Row>;
  static constexpr std::string_view type_name = Name.view();
  static constexpr auto fields = std::make_tuple(field("category", &R::category, Opt::Default), field("list", &R::list));
};
template <bm::RecordName Name, class Row>
struct RecordInfo<bm::CursorPage<Name, Row>> {
  using R = bm::CursorPage<Name, Row>;
  static constexpr std::string_view type_name = Name.view();
  static constexpr auto fields =
      std::make_tuple(field<bc::TextOrNull>("nextPageCursor", &R::next_page_cursor, Opt::Default),
                      field("category", &R::category, Opt::Default),
                      field<SkipUnreadableRows<Row>>("list", &R::list));
};

template <>
struct RecordInfo<bm::GetLinearLeverageFilter> {
  using R = bm::GetLinearLeverageFilter;
  static constexpr std::string_view type_name = "GetLinearLeverageFilter";
  static constexpr auto fields = std::make_tuple(field<bc::StringOrFloat>("minLeverage", &R::min_leverage),
                                                 field<bc::StringOrFloat>("maxLeverage", &R::max_leverage),
                                                 field<bc::StringOrFloat>("leverageStep", &R::leverage_step));
};
namespace detail {
// The fields of bm::LotFields.
constexpr auto lot_fields() {
  using L = bm::LotFields;
  return std::make_tuple(field<bc::StringOrFloat>("maxOrderQty", &L::max_order_qty),
                         field<bc::StringOrFloat>("minOrderQty", &L::min_order_qty),
                         field<bc::StringOrFloat>("qtyStep", &L::qty_step));
}
}  // namespace detail

template <>
struct RecordInfo<bm::GetLinearLotSizeFilter> {
  using R = bm::GetLinearLotSizeFilter;
  static constexpr std::string_view type_name = "GetLinearLotSizeFilter";
  static constexpr auto fields = std::tuple_cat(
      detail::lot_fields(), std::make_tuple(field<bc::StringOrFloat>("postOnlyMaxOrderQty", &R::post_only_max_order_qty)));
};
namespace detail {
// The fields of bm::InstrumentListing, in the instrument rows' order.
constexpr auto listing_fields() {
  using L = bm::InstrumentListing;
  return std::make_tuple(field("status", &L::status), field("baseCoin", &L::base_coin),
                         field("quoteCoin", &L::quote_coin), field<bc::StringOrU64>("launchTime", &L::launch_time),
                         field<bc::StringOrFloat>("deliveryTime", &L::delivery_time),
                         field("deliveryFeeRate", &L::delivery_fee_rate));
}
}  // namespace detail

template <>
struct RecordInfo<bm::GetFuturesSymbolData> {
  using R = bm::GetFuturesSymbolData;
  static constexpr std::string_view type_name = "GetFuturesSymbolData";
  static constexpr auto fields = std::tuple_cat(
      std::make_tuple(field("symbol", &R::symbol), field("contractType", &R::contract_type)), detail::listing_fields(),
      std::make_tuple(field<bc::StringOrFloat>("priceScale", &R::price_scale),
                      field("leverageFilter", &R::leverage_filter), field("priceFilter", &R::price_filter),
                      field("lotSizeFilter", &R::lot_size_filter), field("unifiedMarginTrade", &R::unified_margin_trade),
                      field("fundingInterval", &R::funding_interval), field("settleCoin", &R::settle_coin)));
};

template <>
struct RecordInfo<bm::GetSpotLotSizeFilter> {
  using R = bm::GetSpotLotSizeFilter;
  static constexpr std::string_view type_name = "GetSpotLotSizeFilter";
  static constexpr auto fields = std::make_tuple(
      field<bc::StringOrFloat>("basePrecision", &R::base_precision),
      field<bc::StringOrFloat>("quotePrecision", &R::quote_precision),
      field<bc::StringOrFloat>("minOrderQty", &R::min_order_qty), field<bc::StringOrFloat>("maxOrderQty", &R::max_order_qty),
      field<bc::StringOrFloat>("minOrderAmt", &R::min_order_amt), field<bc::StringOrFloat>("maxOrderAmt", &R::max_order_amt));
};
template <>
struct RecordInfo<bm::GetSpotPriceFilter> {
  using R = bm::GetSpotPriceFilter;
  static constexpr std::string_view type_name = "GetSpotPriceFilter";
  static constexpr auto fields = std::make_tuple(field<bc::StringOrFloat>("tickSize", &R::tick_size));
};
template <>
struct RecordInfo<bm::GetSpotSymbolData> {
  using R = bm::GetSpotSymbolData;
  static constexpr std::string_view type_name = "GetSpotSymbolData";
  static constexpr auto fields =
      std::make_tuple(field("symbol", &R::symbol), field("baseCoin", &R::base_coin), field("quoteCoin", &R::quote_coin),
                      field("innovation", &R::innovation), field("status", &R::status),
                      field("lotSizeFilter", &R::lot_size_filter), field("priceFilter", &R::price_filter));
};
template <>
struct RecordInfo<bm::GetOptionLotSizeFilter> {
  static constexpr std::string_view type_name = "GetOptionLotSizeFilter";
  static constexpr auto fields = detail::lot_fields();
};
template <>
struct RecordInfo<bm::GetOptionSymbolData> {
  using R = bm::GetOptionSymbolData;
  static constexpr std::string_view type_name = "GetOptionSymbolData";
  static constexpr auto fields =
      std::tuple_cat(std::make_tuple(field("symbol", &R::symbol), field("optionsType", &R::options_type)),
                     detail::listing_fields(),
                     std::make_tuple(field("priceFilter", &R::price_filter), field("lotSizeFilter", &R::lot_size_filter),
                                     field("settleCoin", &R::settle_coin)));
};

template <>
struct RecordInfo<bm::RecentFundingRate> {
  using R = bm::RecentFundingRate;
  using F = bc::StringOrFloat;
  static constexpr std::string_view type_name = "RecentFundingRate";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &R::symbol), field<F>("lastPrice", &R::last_price), field<F>("indexPrice", &R::index_price),
      field<F>("markPrice", &R::mark_price), field<F>("prevPrice24h", &R::prev_price_24h),
      field<F>("price24hPcnt", &R::price_24h_pcnt), field<F>("highPrice24h", &R::high_price_24h),
      field<F>("lowPrice24h", &R::low_price_24h), field<F>("prevPrice1h", &R::prev_price_1h),
      field<F>("openInterest", &R::open_interest), field<F>("openInterestValue", &R::open_interest_value),
      field<F>("turnover24h", &R::turnover_24h), field<F>("volume24h", &R::volume_24h),
      field<F>("fundingRate", &R::funding_rate), field<bc::StringOrU64>("nextFundingTime", &R::next_funding_time),
      field("predictedDeliveryPrice", &R::predicted_delivery_price), field("basisRate", &R::basis_rate),
      field("deliveryFeeRate", &R::delivery_fee_rate), field("deliveryTime", &R::delivery_time),
      field("basis", &R::basis), field<F>("ask1Size", &R::ask1_size), field<F>("bid1Price", &R::bid1_price),
      field<F>("ask1Price", &R::ask1_price), field<F>("bid1Size", &R::bid1_size));
};

template <>
struct RecordInfo<bm::GetOrderData> {
  using R = bm::GetOrderData;
  using B = bc::DeStrBlankF64;
  using F = bc::StringOrFloat;
  using U = bc::StringOrU64;
  static constexpr std::string_view type_name = "GetOrderData";
  static constexpr auto fields = std::make_tuple(
      field("orderId", &R::order_id, Opt::Key), field("orderLinkId", &R::order_link_id),
      field<bc::TextOrNull>("blockTradeId", &R::block_trade_id), field("symbol", &R::symbol, Opt::Key),
      field<F>("price", &R::price), field<F>("qty", &R::qty, Opt::Key), field("side", &R::side, Opt::Key),
      field("isLeverage", &R::is_leverage), field("positionIdx", &R::position_idx),
      field("orderStatus", &R::order_status), field("cancelType", &R::cancel_type),
      field("rejectReason", &R::reject_reason), field<B>("avgPrice", &R::avg_price),
      field<B>("leavesQty", &R::leaves_qty), field<B>("leavesValue", &R::leaves_value),
      field<B>("cumExecQty", &R::cum_exec_qty), field<B>("cumExecValue", &R::cum_exec_value),
      field<B>("cumExecFee", &R::cum_exec_fee),
      field<domain::exchanges::entities::order::TimeInForceOrUnknown>("timeInForce", &R::time_in_force, Opt::Default),
      field<deserializer::OrNone<Codec<domain::exchanges::entities::OrderType>>>("orderType", &R::order_type,
                                                                                 Opt::Default),
      field("stopOrderType", &R::stop_order_type), field<bc::StringOrFloatOpt>("orderIv", &R::order_iv),
      field<B>("triggerPrice", &R::trigger_price), field<B>("takeProfit", &R::take_profit),
      field<B>("stopLoss", &R::stop_loss), field("tpTriggerBy", &R::tp_trigger_by),
      field("slTriggerBy", &R::sl_trigger_by), field<U>("triggerDirection", &R::trigger_direction),
      field("triggerBy", &R::trigger_by), field<B>("lastPriceOnCreated", &R::last_price_on_created),
      field("reduceOnly", &R::reduce_only), field("closeOnTrigger", &R::close_on_trigger),
      field<U>("createdTime", &R::created_time), field<U>("updatedTime", &R::updated_time));
};

template <>
struct Codec<bm::Level> {
  static Result<bm::Level> read(const Value& v);
  static Value write(const bm::Level& l);
};
template <>
struct RecordInfo<bm::OrderBookSnapShotData> {
  using R = bm::OrderBookSnapShotData;
  static constexpr std::string_view type_name = "OrderBookSnapShotData";
  static constexpr auto fields = std::make_tuple(field("s", &R::s), field("b", &R::b), field("a", &R::a),
                                                 field("u", &R::u), field("ts", &R::ts));
};

template <bm::RecordName Name>
struct RecordInfo<bm::BatchEntry<Name>> {
  using R = bm::BatchEntry<Name>;
  static constexpr std::string_view type_name = Name.view();
  static constexpr auto fields =
      std::make_tuple(field("orderId", &R::order_id), field("orderLinkId", &R::order_link_id),
                      field("category", &R::category), field("symbol", &R::symbol));
};
template <>
struct RecordInfo<bm::CreateBatchOrderResult> {
  using R = bm::CreateBatchOrderResult;
  static constexpr std::string_view type_name = "CreateBatchOrderResult";
  static constexpr auto fields =
      std::make_tuple(field("orderId", &R::order_id), field("orderLinkId", &R::order_link_id),
                      field("category", &R::category), field("symbol", &R::symbol), field("createAt", &R::create_at));
};

template <>
struct RecordInfo<bm::PositionFields> {
  using R = bm::PositionFields;
  using O = bc::StringOrFloatOpt;
  using S = bc::DeStrF64;
  using U = bc::DeStrU64;
  using B = bc::DeStrBlankF64;
  static constexpr std::string_view type_name = "Position";
  static constexpr auto fields = std::make_tuple(
      field("positionIndex", &R::position_idx), field("tradeMode", &R::trade_mode), field("riskId", &R::risk_id),
      field<O>("riskLimitValue", &R::risk_limit_value), field("symbol", &R::symbol), field("side", &R::side),
      field<S>("size", &R::size), field<S>("entryPrice", &R::entry_price), field<S>("markPrice", &R::mark_price),
      field<O>("leverage", &R::leverage), field<S>("positionValue", &R::position_value),
      field<O>("positionBalance", &R::position_balance), field("autoAddMargin", &R::auto_add_margin),
      field<B>("positionIm", &R::position_im), field<B>("positionMm", &R::position_mm),
      field<O>("takeProfit", &R::take_profit), field<O>("stopLoss", &R::stop_loss),
      field<O>("trailingStop", &R::trailing_stop), field<S>("unrealisedPnl", &R::unrealised_pnl),
      field<S>("cumRealisedPnl", &R::cum_realised_pnl), field<U>("createdTime", &R::created_time),
      field<U>("updatedTime", &R::updated_time), field("tpslMode", &R::tpsl_mode),
      field<O>("liquidationPrice", &R::liquidation_price), field<O>("bankruptcyPrice", &R::bankruptcy_price),
      field("category", &R::category), field("positionStatus", &R::position_status),
      field<bc::OptSequence>("seq", &R::seq));
};
template <>
struct RecordInfo<bm::PositionInfoFields> {
  using R = bm::PositionInfoFields;
  using B = bc::DeStrBlankF64;
  using BU = bc::DeStrBlankU64;
  static constexpr std::string_view type_name = "PositionInfo";
  static constexpr auto fields = std::make_tuple(
      field("positionIndex", &R::position_idx), field("tradeMode", &R::trade_mode), field("riskId", &R::risk_id),
      field<B>("riskLimitValue", &R::risk_limit_value), field("symbol", &R::symbol), field("side", &R::side),
      field<bc::DeStrF64>("size", &R::size), field<B>("markPrice", &R::mark_price),
      field<B>("averageEntryPrice", &R::average_entry_price), field<B>("leverage", &R::leverage),
      field<B>("positionValue", &R::position_value), field("autoAddMargin", &R::auto_add_margin),
      field<B>("positionIm", &R::position_im), field<B>("positionMm", &R::position_mm),
      field<B>("takeProfit", &R::take_profit), field<B>("stopLoss", &R::stop_loss),
      field<B>("trailingStop", &R::trailing_stop), field<B>("unrealisedPnl", &R::unrealised_pnl),
      field<B>("cumRealisedPnl", &R::cum_realised_pnl), field<BU>("createdTime", &R::created_time),
      field<BU>("updatedTime", &R::updated_time), field("tpslMode", &R::tpsl_mode),
      field<B>("liquidationPrice", &R::liquidation_price), field<B>("bankruptcyPrice", &R::bankruptcy_price),
      field("positionStatus", &R::position_status));
};

namespace detail {
// Renames the second spellings of a record's keys to their first spelling (objects only), so
// that the record reader sees one key per field and reports both spellings as a duplicate.
Value with_first_spellings(const Value& v, std::span<const std::pair<std::string_view, std::string_view>> renames);
}  // namespace detail

template <>
struct Codec<bm::Position> {
  static Result<bm::Position> read(const Value& v);
  static Value write(const bm::Position& p) { return Codec<bm::PositionFields>::write(p); }
};
template <>
struct Codec<bm::PositionInfo> {
  static Result<bm::PositionInfo> read(const Value& v);
  static Value write(const bm::PositionInfo& p) { return Codec<bm::PositionInfoFields>::write(p); }
};
template <class T>
struct RecordInfo<bm::PrivateWsResponse<T>> {
  using R = bm::PrivateWsResponse<T>;
  static constexpr std::string_view type_name = "PrivateWsResponse";
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("topic", &R::topic),
                                                 field("creationTime", &R::creation_time), field("data", &R::data));
};
// A push of rows: a row that does not read is left out with a WARN, the others are delivered.
template <class Row>
struct RecordInfo<bm::PrivateWsResponse<std::vector<Row>>> {
  using R = bm::PrivateWsResponse<std::vector<Row>>;
  static constexpr std::string_view type_name = "PrivateWsResponse";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("topic", &R::topic), field("creationTime", &R::creation_time),
                      field<SkipUnreadableRows<Row>>("data", &R::data));
};

template <>
struct RecordInfo<bm::GetBalanceData> {
  using R = bm::GetBalanceData;
  using O = bc::StringOrFloatOpt;
  static constexpr std::string_view type_name = "GetBalanceData";
  static constexpr auto fields = std::make_tuple(
      field("coin", &R::coin), field<O>("equity", &R::equity), field<O>("usdValue", &R::usd_value),
      field<O>("walletBalance", &R::wallet_balance), field<O>("borrowAmount", &R::borrow_amount),
      field<O>("availableToBorrow", &R::available_to_borrow), field<O>("availableToWithdraw", &R::available_to_withdraw),
      field<O>("accruedInterest", &R::accrued_interest),
      field<O>("totalOrderIM", &R::total_order_im, Opt::Default),
      field<O>("totalPositionIM", &R::total_position_im, Opt::Default),
      field<O>("totalPositionMM", &R::total_position_mm, Opt::Default),
      field<O>("unrealisedPnl", &R::unrealised_pnl), field<O>("cumRealisedPnl", &R::cum_realised_pnl),
      field("bonus", &R::bonus));
};
template <>
struct RecordInfo<bm::GetBalanceFullData> {
  using R = bm::GetBalanceFullData;
  using O = bc::StringOrFloatOpt;
  static constexpr std::string_view type_name = "GetBalanceFullData";
  static constexpr auto fields = std::make_tuple(
      field("accountType", &R::account_type), field<O>("accountIMRate", &R::account_im_rate),
      field<O>("accountMMRate", &R::account_mm_rate), field<O>("totalEquity", &R::total_equity),
      field<O>("totalWalletBalance", &R::total_wallet_balance), field<O>("totalMarginBalance", &R::total_margin_balance),
      field<O>("totalAvailableBalance", &R::total_available_balance), field<O>("totalPerpUPL", &R::total_perp_upl),
      field<O>("totalInitialMargin", &R::total_initial_margin),
      field<O>("totalMaintenanceMargin", &R::total_maintenance_margin),
      field<SkipUnreadableRows<bm::GetBalanceData>>("coin", &R::coin));
};
template <>
struct RecordInfo<bm::GetCollateralInfo> {
  using R = bm::GetCollateralInfo;
  using F = bc::StringOrFloat;
  static constexpr std::string_view type_name = "GetCollateralInfo";
  static constexpr auto fields = std::make_tuple(
      field("currency", &R::currency), field<F>("hourlyBorrowRate", &R::hourly_borrow_rate),
      field<F>("maxBorrowingAmount", &R::max_borrowing_amount), field("freeBorrowingAmount", &R::free_borrowing_amount),
      field<F>("freeBorrowingLimit", &R::free_borrowing_limit), field<F>("freeBorrowAmount", &R::free_borrow_amount),
      field<F>("borrowAmount", &R::borrow_amount), field<F>("availableToBorrow", &R::available_to_borrow),
      field("borrowable", &R::borrowable), field("borrowUsageRate", &R::borrow_usage_rate),
      field("marginCollateral", &R::margin_collateral), field("collateralSwitch", &R::collateral_switch),
      field<F>("collateralRatio", &R::collateral_ratio));
};

}  // namespace qz_core::utils::json
