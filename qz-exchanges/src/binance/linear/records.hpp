// Records of the Binance USD-M futures REST interface: the exchange information with its
// contract filters, the order replies (placement, cancellation, open order, modification), the
// account reply and the premium index; and their conversions into unified records.
//
// Every field is read under its snake_case name and the venue's camelCase key (the filters
// under their camelCase keys only); the writers emit the snake_case names (the filters keep
// "filterType" and their camelCase keys), with prices and quantities as JSON strings holding
// the shortest plain decimal text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qz-exchanges/src/binance/records.hpp"

namespace qz_exchanges::binance::linear::records {

namespace bm = binance::records;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using qz_core::utils::Expected;

// ---- Exchange information ------------------------------------------------------------------

using SymbolFilters = std::variant<bm::PriceFilter, bm::FuturesPercentPrice, bm::LotSize, bm::FuturesMinNotional,
                                   bm::MarketLotSize, bm::FuturesMaxNumOrders, bm::FuturesMaxNumAlgoOrders>;

// One asset entry of the exchange information. No conversion here reads it. Its three keys are
// declared without Opt::Default, so an entry has to carry them all.
struct AssetsData {
  std::string asset;
  bool margin_available = false;
  std::string auto_asset_exchange;
  bool operator==(const AssetsData&) const = default;
};

// One contract of the exchange information. The conversion uses symbol, base_asset, quote_asset
// and symbol_filters, and those are also the four fields declared without Opt::Default; the rest
// keep their initial values when a reply leaves them out.
struct SymbolData {
  std::string symbol;
  std::string pair;
  std::string contract_type;
  std::uint64_t delivery_date = 0;
  std::uint64_t onboard_date = 0;
  // Not consulted by into_unified, so a contract gets a map entry whatever its status.
  std::string status;
  std::string maint_margin_percent;
  std::string required_margin_percent;
  std::string base_asset;
  std::string quote_asset;
  std::string margin_asset;
  // The precision counts are kept as reported but are not passed on: into_unified hands only
  // symbol_filters to bm::futures_rules.
  std::uint16_t price_precision = 0;
  std::uint16_t quantity_precision = 0;
  std::uint16_t base_asset_precision = 0;
  std::uint16_t quote_precision = 0;
  std::string underlying_type;
  std::vector<std::string> underlying_sub_type;
  std::uint64_t settle_plan = 0;
  std::string trigger_protect;
  std::string liquidation_fee;
  std::string market_take_bound;
  std::uint64_t max_move_order_limit = 0;
  // The source of the contract's trading rules. Each element holds exactly one of the seven filter
  // kinds in SymbolFilters, and an empty list still reads but leaves the conversion without the
  // filters it needs.
  std::vector<SymbolFilters> symbol_filters;
  std::vector<std::string> order_types;
  std::vector<std::string> time_in_force;
  bool operator==(const SymbolData&) const = default;
  std::string debug() const { return bm::record_debug(*this); }
};

// The whole exchange-information reply. Only symbols feeds the conversion, and it is the only key
// the JSON declaration requires, so a reply cut down to its contracts still reads.
struct SymbolInfoResult {
  std::string timezone;
  std::uint64_t server_time = 0;
  std::string futures_type;
  std::vector<bm::RateLimits> rate_limits;
  std::vector<std::string> exchange_filters;
  std::vector<AssetsData> assets;
  std::vector<SymbolData> symbols;
  bool operator==(const SymbolInfoResult&) const = default;
};

// The unified symbol information of every contract, under its symbol text (delivery contracts
// included); the first contract that lacks a needed filter fails it all.
Expected<ent::SymbolInfoMap> into_unified(const SymbolInfoResult& info);

// ---- Order replies -------------------------------------------------------------------------

// Every field of the futures order replies; each reply record holds some of them, in its own
// order (the records' JSON declarations below pick them from one set of field definitions).
struct OrderFields {
  // Becomes the id given to bm::unified_order when the record is converted; it is empty when the
  // reply leaves it out.
  std::string client_order_id;
  // Kept as the venue's text. The open-order reply does not declare it, so it stays empty there.
  std::string cum_qty;
  std::string cum_quote;
  std::string executed_qty;
  // Required in all four replies; the 0 is only the value before reading.
  std::uint64_t order_id = 0;
  // Text here, and the USD-M conversion does not use it. The USD-M cancellation does not declare
  // it, so it stays empty after such a read. The COIN-M records add a separate numeric member for
  // open orders instead of changing this one.
  std::string avg_price;
  // A number, unlike executed_qty, because the conversion passes it on as the order's quantity.
  double orig_qty = 0;
  // The order's own price. The USD-M into_unified does not set a price itself, while the COIN-M
  // conversion writes one explicitly and may choose the average instead.
  double price = 0;
  std::optional<bool> reduce_only;  // none: not told
  // Buy is only a starting value: the side field has no Opt::Default, so a reply without a side
  // does not quietly become a buy order. That matters because with_trigger derives the trigger
  // direction from it.
  ent::OrderSide side = ent::OrderSide::Buy;
  std::string position_side;
  std::string status;
  // Stays text until with_trigger parses it, and is parsed only for stop kinds, so odd text on a
  // plain limit order does no harm.
  std::string stop_price;
  bool close_position = false;
  std::string symbol;
  ent::TimeInForce time_in_force = ent::TimeInForce::UNKNOWN;  // UNKNOWN: absent, or a value without a name (GTD)
  std::optional<ent::OrderType> order_type;                // none: a type without a name
  // The venue's type text, unfolded. It is the only member that still separates a take-profit from
  // a stop once order_type has been read, so a record built by hand needs it for a correct trigger
  // direction.
  std::string orig_type;
  std::uint64_t update_time = 0;
  std::string working_type;
  bool price_protect = false;
  // Filled only by the open-order reply; the other three leave it 0.
  std::uint64_t time = 0;
  // This and the next two members are declared only by the USD-M modification reply; elsewhere
  // they keep their initial values.
  std::string price_match;
  std::string self_trade_prevention_mode;
  std::uint64_t good_till_date = 0;
  bool operator==(const OrderFields&) const = default;
};

// The reply to a placement (21 fields), a cancellation (20), one open order (21) and a
// modification (24).
using CreateOrderResult = bm::FuturesOrderReply<OrderFields, bm::FuturesReply::Create>;
using CancelOrderResult = bm::FuturesOrderReply<OrderFields, bm::FuturesReply::Cancel>;
using GetOrderResult = bm::FuturesOrderReply<OrderFields, bm::FuturesReply::Get>;
using ReplaceOrderResult = bm::FuturesOrderReply<OrderFields, bm::FuturesReply::Replace>;

// A futures order's "type" text: MARKET, LIMIT and the other plain kinds, and the venue's
// conditional kinds (STOP_MARKET, TAKE_PROFIT_MARKET and TRAILING_STOP_MARKET as stop-market,
// STOP and TAKE_PROFIT as stop-limit). The record holds the kind; its trigger comes from the
// order's stop price when the order is converted (`with_trigger`). Written as OrderType is.
struct FuturesOrderTypeText {
  // Folds five conditional texts into two kinds, for example TAKE_PROFIT_MARKET into StopMarket,
  // and passes everything else to the OrderType codec. The result carries no trigger yet, so
  // with_trigger must run before anyone relies on it.
  static json::Result<ent::OrderType> read(const json::Value& v);
  // Not the inverse of read: both STOP and TAKE_PROFIT arrive as StopLimit, so the venue's text
  // cannot be rebuilt from the kind. It survives in orig_type.
  static json::Value write(const ent::OrderType& t);
};

// The order type of a record with its trigger: for a stop kind, the stop price (0 when it is no
// number) and the direction the price must move: up for a buying stop or a selling take-profit,
// down for a selling stop or a buying take-profit (told by the original type text); none for a
// type without a name.
std::optional<ent::OrderType> with_trigger(const OrderFields& r);

// The unified order of a futures order record (exchange given; every optional field present).
template <std::derived_from<OrderFields> R>
ent::UnifiedOrder<R> into_unified(R r, ent::Exchange exchange) {
  // This and the next three values are taken before r is moved. The arguments of one call have no
  // fixed order of evaluation, so reading r's strings beside std::move(r) could find them already
  // emptied.
  std::string id = r.client_order_id;
  const double qty = r.orig_qty;
  const auto reduce_only = r.reduce_only;
  // Must precede the move too, since it reads the strings stop_price and orig_type. An empty
  // result, for a type without a name, is passed on as it is.
  const auto type = with_trigger(r);
  auto o = bm::unified_order(std::move(r), exchange, std::move(id), qty, reduce_only);
  // Assigned after bm::unified_order so that the type with its trigger is the one that stands in
  // the result.
  o.order_type = type;
  return o;
}

// ---- Account -------------------------------------------------------------------------------

struct AssetData {
  // Becomes the coin of the unified balance.
  std::string asset;
  // This and available_balance are the only amounts held as numbers, because they are the two the
  // unified balance takes. Both are required; the other amounts stay text and may be absent.
  double wallet_balance = 0;
  std::string unrealized_profit;
  std::string margin_balance;
  std::string maint_margin;
  std::string initial_margin;
  std::string position_initial_margin;
  std::string open_order_initial_margin;
  std::string cross_wallet_balance;
  std::string cross_un_pnl;
  // What the unified balance reports as available for this asset, separate from the account-wide
  // text of the same name in GetBalanceResult.
  double available_balance = 0;
  std::string max_withdraw_amount;
  // This and update_time are the two fields the COIN-M asset does not read: its declaration takes
  // only the first twelve.
  bool margin_available = false;
  std::uint64_t update_time = 0;
  bool operator==(const AssetData&) const = default;
};

// One position row of the account reply. The balance conversion ignores it, so its amounts stay as
// text; only symbol is required. COIN-M derives its own row from this one.
struct PositionData {
  std::string symbol;
  std::string initial_margin;
  std::string maint_margin;
  std::string unrealized_profit;
  std::string position_initial_margin;
  std::string open_order_initial_margin;
  std::string leverage;
  bool isolated = false;
  std::string entry_price;
  // The COIN-M declaration leaves out the three notional fields and reads maxQty in their place,
  // so they stay empty in a COIN-M position.
  std::string max_notional;
  std::string bid_notional;
  std::string ask_notional;
  std::string position_side;
  std::string position_amt;
  std::uint64_t update_time = 0;
  bool operator==(const PositionData&) const = default;
};

// The account reply. Only assets takes part in the conversion to unified balances, and only assets
// is required; the account totals are kept as text for callers that want them.
struct GetBalanceResult {
  std::uint16_t fee_tier = 0;
  bool can_trade = false;
  bool can_deposit = false;
  bool can_withdraw = false;
  std::uint64_t update_time = 0;
  // Kept for the caller: into_unified gives one balance per asset whether this is set or not.
  bool multi_assets_margin = false;
  std::string total_initial_margin;
  std::string total_maint_margin;
  std::string total_wallet_balance;
  std::string total_unrealized_profit;
  std::string total_margin_balance;
  std::string total_position_initial_margin;
  std::string total_open_order_initial_margin;
  std::string total_cross_wallet_balance;
  std::string total_cross_un_pnl;
  // The account-wide amount. It is not a substitute for the per-asset available_balance, which is
  // what the conversion reads.
  std::string available_balance;
  std::string max_withdraw_amount;
  std::vector<AssetData> assets;
  // The optional lets a reply without positions be told apart from one with an empty list; the
  // COIN-M record uses a plain vector and makes no such distinction.
  std::optional<std::vector<PositionData>> positions;
  bool operator==(const GetBalanceResult&) const = default;
};

// One balance per asset, in reply order.
std::vector<ent::UnifiedBalance> into_unified(const GetBalanceResult& account, ent::Exchange exchange);

// ---- Premium index -------------------------------------------------------------------------

struct FundingRateData {
  // The key into_unified searches the symbol map with; the unified rate then takes its symbol from
  // the entry found, not from this text.
  std::string symbol;
  double mark_price{};
  double index_price{};
  // Stays 0 when absent and is not carried into the unified funding rate.
  double estimated_settle_price{};
  std::optional<double> last_funding_rate;  // "" for a delivery contract, which has none
  std::optional<double> interest_rate;  // "" for a delivery contract
  // Required, and turned into a date-time by bm::datetime_of; a value that function rejects fails
  // the whole conversion.
  std::uint64_t next_funding_time{};  // epoch milliseconds
  std::uint64_t time{};
  bool operator==(const FundingRateData&) const = default;
};

// "cannot find symbol info for symbol: <symbol>" when the map lacks the row's symbol.
Expected<ent::UnifiedFundingRate> into_unified(const FundingRateData& row, ent::Exchange exchange,
                                               const ent::SymbolInfoMap& symbols);

}  // namespace qz_exchanges::binance::linear::records

// ---- JSON declarations ---------------------------------------------------------------------
namespace qz_core::utils::json {

namespace blm = qz_exchanges::binance::linear::records;

// Tells the JSON layer how to read and write the record. Each field pairs a name with a member
// pointer, and also() adds the venue's spelling as a second key. The specialisations below follow
// the same pattern.
template <>
struct RecordInfo<blm::AssetsData> {
  using T = blm::AssetsData;
  static constexpr std::string_view type_name = "AssetsData";
  static constexpr auto fields =
      std::make_tuple(field("asset", &T::asset),
      field("margin_available", &T::margin_available).also("marginAvailable"),
                      field("auto_asset_exchange", &T::auto_asset_exchange).also("autoAssetExchange"));
};

// Opt::Default marks what a contract may leave out. Removing it from a field would make one
// contract without that key a reading error, although the conversion needs just four of them.
template <>
struct RecordInfo<blm::SymbolData> {
  using T = blm::SymbolData;
  static constexpr std::string_view type_name = "SymbolData";
  // Two names differ by more than case: symbol_filters is read from the venue's "filters", and the
  // other spellings only switch between snake_case and camelCase.
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol), field("pair", &T::pair, Opt::Default),
      field("contract_type", &T::contract_type, Opt::Default).also("contractType"),
      field("delivery_date", &T::delivery_date, Opt::Default).also("deliveryDate"),
      field("onboard_date", &T::onboard_date, Opt::Default).also("onboardDate"),
      field("status", &T::status, Opt::Default),
      field("maint_margin_percent", &T::maint_margin_percent, Opt::Default).also("maintMarginPercent"),
      field("required_margin_percent", &T::required_margin_percent, Opt::Default).also("requiredMarginPercent"),
      field("base_asset", &T::base_asset).also("baseAsset"), field("quote_asset", &T::quote_asset).also("quoteAsset"),
      field("margin_asset", &T::margin_asset, Opt::Default).also("marginAsset"),
      field("price_precision", &T::price_precision, Opt::Default).also("pricePrecision"),
      field("quantity_precision", &T::quantity_precision, Opt::Default).also("quantityPrecision"),
      field("base_asset_precision", &T::base_asset_precision, Opt::Default).also("baseAssetPrecision"),
      field("quote_precision", &T::quote_precision, Opt::Default).also("quotePrecision"),
      field("underlying_type", &T::underlying_type, Opt::Default).also("underlyingType"),
      field("underlying_sub_type", &T::underlying_sub_type, Opt::Default).also("underlyingSubType"),
      field("settle_plan", &T::settle_plan, Opt::Default).also("settlePlan"),
      field("trigger_protect", &T::trigger_protect, Opt::Default).also("triggerProtect"),
      field("liquidation_fee", &T::liquidation_fee, Opt::Default).also("liquidationFee"),
      field("market_take_bound", &T::market_take_bound, Opt::Default).also("marketTakeBound"),
      field("max_move_order_limit", &T::max_move_order_limit, Opt::Default).also("maxMoveOrderLimit"),
      field("symbol_filters", &T::symbol_filters).also("filters"),
      field("order_types", &T::order_types, Opt::Default).also("orderTypes"),
      field("time_in_force", &T::time_in_force, Opt::Default).also("timeInForce"));
};

// All but symbols are optional, so changes to the surrounding metadata do not stop the contracts
// from being read.
template <>
struct RecordInfo<blm::SymbolInfoResult> {
  using T = blm::SymbolInfoResult;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("timezone", &T::timezone, Opt::Default),
      field("server_time", &T::server_time, Opt::Default).also("serverTime"),
      field("futures_type", &T::futures_type, Opt::Default).also("futuresType"),
      field("rate_limits", &T::rate_limits, Opt::Default).also("rateLimits"),
      field("exchange_filters", &T::exchange_filters, Opt::Default).also("exchangeFilters"),
      field("assets", &T::assets, Opt::Default),
      field("symbols", &T::symbols));
};

// The order reply fields, once: snake_case name, venue key, reader.
namespace binance_order_fields {
using F = blm::OrderFields;
// The member pointers name the base OrderFields, so the COIN-M records, which derive from it,
// reuse these same definitions. A change to a key, reader or option here therefore reaches each
// USD-M and COIN-M reply that lists the field.
inline constexpr auto client_order_id = field("client_order_id", &F::client_order_id, Opt::Default)
    .also("clientOrderId");
inline constexpr auto cum_qty = field("cum_qty", &F::cum_qty, Opt::Default).also("cumQty");
inline constexpr auto cum_quote = field("cum_quote", &F::cum_quote, Opt::Default).also("cumQuote");
inline constexpr auto executed_qty = field("executed_qty", &F::executed_qty, Opt::Default).also("executedQty");
// A number, or its canonical text (records::OrderIdNumber); written as a number.
inline constexpr auto order_id =
    field<qz_exchanges::binance::records::OrderIdNumber>("order_id", &F::order_id).also("orderId");
// Reads the average as text. COIN-M defines two fields of its own over the same venue key: a
// numeric one for open orders, and one for cancellations that fills this same member under the
// name "average_price".
inline constexpr auto avg_price = field("avg_price", &F::avg_price, Opt::Default).also("avgPrice");
// Required: a reply without a quantity fails to read instead of yielding an order of 0. The reader
// takes a JSON string or a number, so "0.5" and 0.5 both give 0.5.
inline constexpr auto orig_qty = field<StringOrFloatText>("orig_qty", &F::orig_qty).also("origQty");
// Has no also() because the venue's key is already "price". It is required even for a market
// order, whose reply has to carry some number here.
inline constexpr auto price = field<StringOrFloatText>("price", &F::price);
inline constexpr auto reduce_only = field("reduce_only", &F::reduce_only, Opt::Default).also("reduceOnly");
// No default on purpose of the reading rule: an absent side must be an error, since the member
// starts as Buy.
inline constexpr auto side = field("side", &F::side);
inline constexpr auto position_side = field("position_side", &F::position_side, Opt::Default).also("positionSide");
inline constexpr auto status = field("status", &F::status, Opt::Default);
inline constexpr auto stop_price = field("stop_price", &F::stop_price, Opt::Default).also("stopPrice");
inline constexpr auto close_position = field("close_position", &F::close_position, Opt::Default).also("closePosition");
inline constexpr auto symbol = field("symbol", &F::symbol);
// A value without a name is read as UNKNOWN rather than failing the reply, so an order with an
// unfamiliar time in force can still be converted.
inline constexpr auto time_in_force =
    field<domain::exchanges::entities::order::TimeInForceOrUnknown>("time_in_force", &F::time_in_force, Opt::Default)
        .also("timeInForce");
// OrNone turns a type that FuturesOrderTypeText cannot read into none, so one unfamiliar type does
// not fail the whole reply. The venue calls this key "type", which is not just another spelling of
// order_type.
inline constexpr auto order_type =
    field<qz_core::utils::deserializer::OrNone<blm::FuturesOrderTypeText>>("order_type", &F::order_type, Opt::Default)
        .also("type");
// Optional, but a stop kind without it is treated by with_trigger as a plain stop, since the
// take-profit prefix is then missing.
inline constexpr auto orig_type = field("orig_type", &F::orig_type, Opt::Default).also("origType");
inline constexpr auto update_time = field("update_time", &F::update_time, Opt::Default).also("updateTime");
inline constexpr auto working_type = field("working_type", &F::working_type, Opt::Default).also("workingType");
inline constexpr auto price_protect = field("price_protect", &F::price_protect, Opt::Default).also("priceProtect");
inline constexpr auto time = field("time", &F::time, Opt::Default);
inline constexpr auto price_match = field("price_match", &F::price_match, Opt::Default).also("priceMatch");
inline constexpr auto self_trade_prevention_mode =
    field("self_trade_prevention_mode", &F::self_trade_prevention_mode, Opt::Default).also("selfTradePreventionMode");
inline constexpr auto good_till_date = field("good_till_date", &F::good_till_date, Opt::Default).also("goodTillDate");
}  // namespace binance_order_fields

// The placement reply. The lambda exists so that the using-directive stays local and the short
// field names do not leak into the surrounding namespace.
template <>
struct RecordInfo<blm::CreateOrderResult> {
  static constexpr std::string_view type_name = "CreateOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_order_fields;
    // The tuple's order is the record's own field order, so keep it when adding a field. A member
    // not listed here is neither read nor written: time, for example, stays 0.
    return std::make_tuple(client_order_id, cum_qty, cum_quote, executed_qty, order_id, avg_price, orig_qty, price,
                           reduce_only, side, position_side, status, stop_price, close_position, symbol, time_in_force,
                           order_type, orig_type, update_time, working_type, price_protect);
  }();
};

// The cancellation reply differs from the placement by having no avg_price, and by placing
// orig_type straight after orig_qty.
template <>
struct RecordInfo<blm::CancelOrderResult> {
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_order_fields;
    return std::make_tuple(client_order_id, cum_qty, cum_quote, executed_qty, order_id, orig_qty, orig_type, price,
                           reduce_only, side, position_side, status, stop_price, close_position, symbol, time_in_force,
                           order_type, update_time, working_type, price_protect);
  }();
};

// The open-order reply is the one that lists time, and it leaves out cum_qty; code shared between
// replies cannot count on either being filled.
template <>
struct RecordInfo<blm::GetOrderResult> {
  static constexpr std::string_view type_name = "GetOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_order_fields;
    return std::make_tuple(avg_price, client_order_id, cum_quote, executed_qty, order_id.key(), orig_qty.key(),
                           orig_type, price, reduce_only, side.key(), position_side, status, stop_price, close_position,
                           symbol.key(), time,
                           time_in_force, order_type, update_time, working_type, price_protect);
  }();
};

// The modification reply is the longest: beside the placement's fields it lists price_match,
// self_trade_prevention_mode and good_till_date.
template <>
struct RecordInfo<blm::ReplaceOrderResult> {
  static constexpr std::string_view type_name = "ReplaceOrderResult";
  static constexpr auto fields = [] {
    using namespace binance_order_fields;
    return std::make_tuple(order_id, symbol, status, client_order_id, price, avg_price, orig_qty, executed_qty, cum_qty,
                           cum_quote, time_in_force, order_type, reduce_only, close_position, side, position_side,
                           stop_price, working_type, price_protect, orig_type, price_match, self_trade_prevention_mode,
                           update_time, good_till_date);
  }();
};

// Shared with COIN-M, which builds its asset declaration by slicing this tuple by position.
template <>
struct RecordInfo<blm::AssetData> {
  using T = blm::AssetData;
  static constexpr std::string_view type_name = "AssetData";
  // The order is load-bearing: COIN-M takes positions 0 to 11, from asset to max_withdraw_amount.
  // A field inserted before the end of that run would push max_withdraw_amount out of the COIN-M
  // record without a compile error.
  static constexpr auto fields = std::make_tuple(
      field("asset", &T::asset), field<StringOrFloatText>("wallet_balance", &T::wallet_balance).also("walletBalance"),
      field("unrealized_profit", &T::unrealized_profit, Opt::Default).also("unrealizedProfit"),
      field("margin_balance", &T::margin_balance, Opt::Default).also("marginBalance"),
      field("maint_margin", &T::maint_margin, Opt::Default).also("maintMargin"),
      field("initial_margin", &T::initial_margin, Opt::Default).also("initialMargin"),
      field("position_initial_margin", &T::position_initial_margin, Opt::Default).also("positionInitialMargin"),
      field("open_order_initial_margin", &T::open_order_initial_margin, Opt::Default).also("openOrderInitialMargin"),
      field("cross_wallet_balance", &T::cross_wallet_balance, Opt::Default).also("crossWalletBalance"),
      field("cross_un_pnl", &T::cross_un_pnl, Opt::Default).also("crossUnPnl"),
      field<StringOrFloatText>("available_balance", &T::available_balance).also("availableBalance"),
      field("max_withdraw_amount", &T::max_withdraw_amount, Opt::Default).also("maxWithdrawAmount"),
      field("margin_available", &T::margin_available, Opt::Default).also("marginAvailable"),
      field<qz_core::utils::deserializer::StringOrU64>("update_time", &T::update_time, Opt::Default).also("updateTime"));
};

// COIN-M assembles its position declaration from two slices of this tuple with max_quantity
// between them.
template <>
struct RecordInfo<blm::PositionData> {
  using T = blm::PositionData;
  static constexpr std::string_view type_name = "PositionData";
  // COIN-M takes positions 0 to 8, symbol to entry_price, skips the notional fields at 9 to 11,
  // and takes 12 to 14, position_side to update_time. Adding, removing or reordering a field means
  // adjusting those bounds as well.
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol), field("initial_margin", &T::initial_margin, Opt::Default).also("initialMargin"),
      field("maint_margin", &T::maint_margin, Opt::Default).also("maintMargin"),
      field("unrealized_profit", &T::unrealized_profit, Opt::Default).also("unrealizedProfit"),
      field("position_initial_margin", &T::position_initial_margin, Opt::Default).also("positionInitialMargin"),
      field("open_order_initial_margin", &T::open_order_initial_margin, Opt::Default).also("openOrderInitialMargin"),
      field("leverage", &T::leverage, Opt::Default), field("isolated", &T::isolated, Opt::Default),
      field("entry_price", &T::entry_price, Opt::Default).also("entryPrice"),
      field("max_notional", &T::max_notional, Opt::Default).also("maxNotional"),
      field("bid_notional", &T::bid_notional, Opt::Default).also("bidNotional"),
      field("ask_notional", &T::ask_notional, Opt::Default).also("askNotional"),
      field("position_side", &T::position_side, Opt::Default).also("positionSide"),
      field("position_amt", &T::position_amt, Opt::Default).also("positionAmt"),
      field("update_time", &T::update_time, Opt::Default).also("updateTime"));
};

// fee_tier and update_time use readers that accept text as well as numbers, while the account
// totals are plain text fields.
template <>
struct RecordInfo<blm::GetBalanceResult> {
  using T = blm::GetBalanceResult;
  static constexpr std::string_view type_name = "GetBalanceResult";
  // assets has no Opt::Default, so a reply without it is an error and not an account with no
  // balances; an empty list does read and converts to no balances.
  static constexpr auto fields = std::make_tuple(
      field<StringOrU16>("fee_tier", &T::fee_tier, Opt::Default).also("feeTier"),
      field("can_trade", &T::can_trade, Opt::Default).also("canTrade"),
      field("can_deposit", &T::can_deposit, Opt::Default).also("canDeposit"),
      field("can_withdraw", &T::can_withdraw, Opt::Default).also("canWithdraw"),
      field<qz_core::utils::deserializer::StringOrU64>("update_time", &T::update_time, Opt::Default).also("updateTime"),
      field("multi_assets_margin", &T::multi_assets_margin, Opt::Default).also("multiAssetsMargin"),
      field("total_initial_margin", &T::total_initial_margin, Opt::Default).also("totalInitialMargin"),
      field("total_maint_margin", &T::total_maint_margin, Opt::Default).also("totalMaintMargin"),
      field("total_wallet_balance", &T::total_wallet_balance, Opt::Default).also("totalWalletBalance"),
      field("total_unrealized_profit", &T::total_unrealized_profit, Opt::Default).also("totalUnrealizedProfit"),
      field("total_margin_balance", &T::total_margin_balance, Opt::Default).also("totalMarginBalance"),
      field("total_position_initial_margin", &T::total_position_initial_margin, Opt::Default)
          .also("totalPositionInitialMargin"),
      field("total_open_order_initial_margin", &T::total_open_order_initial_margin, Opt::Default)
          .also("totalOpenOrderInitialMargin"),
      field("total_cross_wallet_balance", &T::total_cross_wallet_balance, Opt::Default).also("totalCrossWalletBalance"),
      field("total_cross_un_pnl", &T::total_cross_un_pnl, Opt::Default).also("totalCrossUnPnl"),
      field("available_balance", &T::available_balance, Opt::Default).also("availableBalance"),
      field("max_withdraw_amount", &T::max_withdraw_amount, Opt::Default).also("maxWithdrawAmount"),
      field("assets", &T::assets),
      field("positions", &T::positions, Opt::Default));
};

// The premium-index row. COIN-M reuses it by position and inserts pair after the first field.
template <>
struct RecordInfo<blm::FundingRateData> {
  using T = blm::FundingRateData;
  static constexpr std::string_view type_name = "FundingRateData";
  // There are eight fields: COIN-M takes position 0, adds pair, then takes 1 to 7, nine in all.
  // symbol must stay first, and a field appended at the end is not picked up there until the upper
  // bound of 8 is raised. last_funding_rate may be blank but its key must be present, whereas
  // interest_rate may be missing altogether.
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol), field<StringOrFloatText>("mark_price", &T::mark_price).also("markPrice"),
      field<StringOrFloatText>("index_price", &T::index_price).also("indexPrice"),
      field<StringOrFloatText>("estimated_settle_price", &T::estimated_settle_price, Opt::Default)
          .also("estimatedSettlePrice"),
      field<qz_core::utils::deserializer::DeStrAcceptBlank<double>>("last_funding_rate", &T::last_funding_rate)
          .also("lastFundingRate"),
      field<StringOrFloatOpt>("interest_rate", &T::interest_rate, Opt::Default).also("interestRate"),
      field("next_funding_time", &T::next_funding_time).also("nextFundingTime"), field("time", &T::time, Opt::Default));
};

}  // namespace qz_core::utils::json
