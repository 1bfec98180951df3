// Records several Binance markets share, declared once with their JSON names:
//   - exchange-information parts: the reply of the markets that add nothing to it (spot,
//     COIN-M), the rate-limit row and the filters whose fields are the same
//     on spot and futures (price range, lot sizes), plus the futures-only filter variants;
//   - futures position rows (position risk), depth snapshots, and the account-update events of
//     the futures user-data streams;
//   - the per-element result of a batch reply (an order record or the venue's error object).
//
// Readers match keys exactly; a field may have a second accepted key (the venue's camelCase
// key beside the snake_case name, or a one-letter key beside a long one); unknown keys are
// skipped; a field given twice, a missing required field or a value of the wrong JSON kind
// fails the read with the field named; the array form (values in declaration order) is read as
// well. Conversions fail with a message, never abort.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qz-core/src/client/rest/batch.hpp"
#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/json_tagged.hpp"
#include "qz-core/src/utils/json_tuple.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::binance::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

// "Name { field: value, ... }" of a declared record: its written JSON members in declaration
// order, texts quoted, numbers and lists as written.
template <class T>
std::string record_debug(const T& t);
std::string value_debug(std::string_view name, const json::Value& v);

// ---- Exchange information ------------------------------------------------------------------

// One rate-limit rule of an exchange-information reply.
struct RateLimits {
  std::string rate_limit_type;
  std::string interval;
  std::uint16_t interval_num = 0;
  std::uint32_t limit = 0;
  bool operator==(const RateLimits&) const = default;
};

// An exchange-information reply of a market whose reply has no members of its own beside its
// symbols (spot, COIN-M): the venue's time zone and clock, rate limits, exchange filters and
// the market's symbol rows.
template <class Symbol>
struct SymbolInfoResult {
  std::string timezone;
  std::uint64_t server_time = 0;
  std::vector<RateLimits> rate_limits;
  std::vector<std::string> exchange_filters;
  std::vector<Symbol> symbols;
  bool operator==(const SymbolInfoResult&) const = default;
};

// "PRICE_FILTER": price bounds and tick (spot and futures alike).
struct PriceFilter {
  double min_price{};
  double max_price{};
  double tick_size{};
  bool operator==(const PriceFilter&) const = default;
};

// "LOT_SIZE" (K = 0) and "MARKET_LOT_SIZE" (K = 1): quantity bounds and step.
template <int K>
struct QuantityRange {
  double min_qty{};
  double max_qty{};
  double step_size{};
  bool operator==(const QuantityRange&) const = default;
};
using LotSize = QuantityRange<0>;
using MarketLotSize = QuantityRange<1>;

// The futures forms of the filters whose fields differ from spot's.
struct FuturesPercentPrice {
  double multiplier_up = 0;
  double multiplier_down = 0;
  std::uint64_t multiplier_decimal = 0;
  bool operator==(const FuturesPercentPrice&) const = default;
};
struct FuturesMinNotional {
  double notional = 0;
  bool operator==(const FuturesMinNotional&) const = default;
};
// "MAX_NUM_ORDERS" (K = 0) and "MAX_NUM_ALGO_ORDERS" (K = 1) of the futures markets.
template <int K>
struct OrderCountLimit {
  std::uint64_t limit = 0;
  bool operator==(const OrderCountLimit&) const = default;
};
using FuturesMaxNumOrders = OrderCountLimit<0>;
using FuturesMaxNumAlgoOrders = OrderCountLimit<1>;

// The trading rules a futures contract's filters give, the last filter of each kind winning.
struct FuturesRules {
  std::optional<PriceFilter> price;
  std::optional<LotSize> lot;
  std::optional<MarketLotSize> market_lot;
  std::optional<FuturesMinNotional> min_notional;
};
template <class... Filters>
FuturesRules futures_rules(const std::vector<std::variant<Filters...>>& filters);

// The unified symbol information of one futures contract from its rules: precisions from the
// minimum price and minimum quantity, quantity bounds from MARKET_LOT_SIZE when present (else
// LOT_SIZE), minimum order value from MIN_NOTIONAL (else 1), no maximum order value.
// "Unable to find 'minQty' in SymbolFilters" without LOT_SIZE, "Unable to find 'minPrice' in
// SymbolFilters" without PRICE_FILTER; a minimum that is not a finite number is refused.
Expected<ent::UnifiedSymbolInfo> futures_symbol_info(const FuturesRules& rules, ent::CurrencyPair pair,
                                                     ent::Exchange exchange);

// A venue time in epoch milliseconds as a date-time; an error naming `what` outside the range.
Expected<qz_core::utils::time::DateTime> datetime_of(std::uint64_t ms, std::string_view what);

// The decimal places of a minimum price or quantity; an error for a value that is not finite.
Expected<std::uint8_t> decimal_places_of(std::string_view filter, std::string_view field, double value);

// ---- Position rows and depth snapshots -----------------------------------------------------

enum class EventPositionSide : std::uint8_t { Both, Long, Short };

// One row of a futures position-risk reply.
struct PositionRisk {
  double entry_price = 0;
  std::string margin_type;
  bool is_auto_add_margin = false;
  double isolated_margin = 0;
  std::string leverage;  // parsed by the conversion
  double liquidation_price = 0;
  double mark_price = 0;
  std::optional<double> max_notional_value;
  double position_amount = 0;
  std::string symbol;
  double unrealized_profit = 0;
  EventPositionSide position_side = EventPositionSide::Both;
  std::optional<double> notional;
  std::optional<double> isolated_wallet;
  std::uint64_t update_time = 0;
  bool operator==(const PositionRisk&) const = default;
};

// The unified position of a row, its symbol looked up in the caller's map: "Symbol <s> not
// found", the leverage parser's error, "Unable to determine position side", "Unknown margin
// type: <t>".
Expected<ent::UnifiedPosition> into_unified(const PositionRisk& row, ent::Exchange exchange,
                                            const ent::SymbolInfoMap& symbols);

// One price level of a depth snapshot: [price text, quantity text].
struct Level {
  double price = 0;
  double quantity = 0;
  bool operator==(const Level&) const = default;
};

struct OrderBookSnapshot {
  std::uint64_t last_update_id = 0;
  std::uint64_t message_output_time = 0;  // "E"; 0 when absent
  std::uint64_t transaction_time = 0;     // "T"; 0 when absent
  std::optional<std::string> symbol;      // set by the caller to the requested symbol
  std::optional<std::string> pair;
  std::vector<Level> bids;
  std::vector<Level> asks;
  bool operator==(const OrderBookSnapshot&) const = default;
};

// The unified book of the snapshot's `symbol` ("Symbol not found" when the map lacks it).
Expected<ent::UnifiedOrderBook> into_unified(const OrderBookSnapshot& snapshot, const ent::SymbolInfoMap& symbols,
                                             ent::Exchange exchange);

// ---- Account-update events of the futures user-data streams --------------------------------

struct EventBalance {
  std::string asset;
  double wallet_balance{};
  double cross_wallet_balance{};
  double balance_change{};
  bool operator==(const EventBalance&) const = default;
};

struct EventPosition {
  std::string symbol;
  double position_amount{};
  double entry_price{};
  double accumulated_realized{};
  double unrealized_pnl{};
  std::string margin_type;
  double isolated_wallet{};
  EventPositionSide position_side = EventPositionSide::Both;
  bool operator==(const EventPosition&) const = default;
};

struct AccountUpdateDataEvent {
  std::string reason;
  std::vector<EventBalance> balances;
  std::vector<EventPosition> positions;
  bool operator==(const AccountUpdateDataEvent&) const = default;
};

struct AccountUpdateEvent {
  std::string event_type;
  std::uint64_t event_time = 0;
  std::uint64_t transaction_time = 0;  // "T"; 0 when absent
  AccountUpdateDataEvent data;
  bool operator==(const AccountUpdateEvent&) const = default;
};

// ---- Order replies -------------------------------------------------------------------------

// An order id as Binance writes it: a JSON number, or the canonical decimal text of one ("4"; a
// text such as "04", "+4" or " 4" names no order and does not read). Written as a number, or as
// its text (`OrderIdText`).
struct OrderIdNumber {
  static json::Result<std::uint64_t> read(const json::Value& v);
  static json::Value write(std::uint64_t id) { return json::Value(id); }
};
struct OrderIdText : OrderIdNumber {
  static json::Value write(std::uint64_t id) { return json::Value(std::to_string(id)); }
};

// The state a cancellation's reply gives its order by its "status": "CANCELED" is cancelled,
// "FILLED" filled (the order can no longer be cancelled); any other (NEW, PARTIALLY_FILLED,
// REJECTED, EXPIRED, ...) leaves the outcome open. The markets whose documented cancellation
// reply is the cancelled order with its status (spot, margin, USD-M, COIN-M) give it as the
// `cancel_state` of their cancellation record.
ent::CancelState order_cancel_state(const std::string& status);
// The same for the options, whose documented cancellation reply is the order with the state
// "ACCEPTED" (the venue took the cancellation); "CANCELLED" (also read as "CANCELED") is
// cancelled too, FILLED filled, and any other state (NEW, PARTIALLY_FILLED, REJECTED, EXPIRED,
// ...) leaves the outcome open.
ent::CancelState option_cancel_state(const std::string& status);

// The order replies of a futures market (USD-M, COIN-M) over its order fields: each reply its own
// record type, whose JSON declaration picks its fields from the market's set, and the cancelled
// order's state (`order_cancel_state`) as the cancellation's `cancel_state`.
enum class FuturesReply : std::uint8_t { Create, Cancel, Get, Replace };
template <class Fields, FuturesReply Kind>
struct FuturesOrderReply : Fields {};
template <class Fields>
ent::CancelState cancel_state(const FuturesOrderReply<Fields, FuturesReply::Cancel>& r) {
  return order_cancel_state(r.status);
}

// The unified kind of a record's order type member (the member itself, or its kind where the
// record keeps the venue's text beside it).
inline const ent::OrderType& kind_of(const ent::OrderType& t) { return t; }
inline const std::optional<ent::OrderType>& kind_of(const std::optional<ent::OrderType>& t) { return t; }

// The unified order of a venue order record R (members order_id, symbol, time_in_force, side,
// order_type, price), which it keeps as `orig`.
template <class R>
ent::UnifiedOrder<R> unified_order(R r, ent::Exchange exchange, std::string client_order_id, double quantity,
                                   std::optional<bool> reduce_only) {
  ent::UnifiedOrder<R> o;
  static_cast<ent::order::UnifiedOrderBase&>(o) = {ent::ExchangeOrderId(std::to_string(r.order_id)),
                                                   ent::ClientOrderId(std::move(client_order_id)),
                                                   r.symbol,
                                                   r.time_in_force,
                                                   r.side,
                                                   kind_of(r.order_type),
                                                   exchange};
  o.price = r.price;
  o.quantity = quantity;
  o.is_reduce_only = reduce_only;
  o.orig = std::move(r);
  return o;
}

// ---- Batch replies -------------------------------------------------------------------------

// The venue's answer for one element of a batch: the record, or the venue's refusal of it.
template <class T>
struct BatchEntry {
  std::optional<T> record;
  std::optional<qz_core::client::rest::batch::EntryRejection> rejection;
  bool operator==(const BatchEntry&) const = default;
};

}  // namespace qz_exchanges::binance::records

// ---- JSON declarations ---------------------------------------------------------------------
namespace qz_core::utils::json {

namespace bnm = qz_exchanges::binance::records;
using qz_core::utils::deserializer::DeStr;
using qz_core::utils::deserializer::StringOrFloatOpt;
using qz_core::utils::deserializer::StringOrFloatText;
using qz_core::utils::deserializer::StringOrU64Text;

// A small count the venue sends as a number or as its text ("feeTier": 0 or "0").
struct StringOrU16 {
  static Result<std::uint16_t> read(const Value& v) {
    auto n = qz_core::utils::deserializer::string_or_u64::deserialize(v);
    if (!n) return std::unexpected(n.error());
    if (*n > 0xffff) return invalid_value(std::to_string(*n), "u16");
    return static_cast<std::uint16_t>(*n);
  }
  static Value write(std::uint16_t n) { return Value(static_cast<std::uint64_t>(n)); }
};

// A market's filter list (a variant led by PRICE_FILTER, each filter a record of its own), every
// market's alike: each filter is told by its "filterType".
template <class... Others>
struct TaggedInfo<std::variant<bnm::PriceFilter, Others...>> {
  static constexpr std::string_view type_name = "SymbolFilters";
  static constexpr std::string_view tag_key = "filterType";
};

template <>
struct RecordInfo<bnm::RateLimits> {
  using T = bnm::RateLimits;
  static constexpr std::string_view type_name = "RateLimits";
  static constexpr auto fields = std::make_tuple(
      field("rate_limit_type", &T::rate_limit_type).also("rateLimitType"), field("interval", &T::interval),
      field("interval_num", &T::interval_num).also("intervalNum"), field("limit", &T::limit));
};

template <class Symbol>
struct RecordInfo<bnm::SymbolInfoResult<Symbol>> {
  using T = bnm::SymbolInfoResult<Symbol>;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("timezone", &T::timezone, Opt::Default),
      field("server_time", &T::server_time, Opt::Default).also("serverTime"),
      field("rate_limits", &T::rate_limits, Opt::Default).also("rateLimits"),
      field("exchange_filters", &T::exchange_filters, Opt::Default).also("exchangeFilters"),
      field("symbols", &T::symbols));
};

template <>
struct RecordInfo<bnm::PriceFilter> {
  using T = bnm::PriceFilter;
  static constexpr std::string_view type_name = "PriceFilter";
  static constexpr std::string_view tag = "PRICE_FILTER";
  static constexpr auto fields =
      std::make_tuple(field<StringOrFloatText>("minPrice", &T::min_price),
                      field<StringOrFloatText>("maxPrice", &T::max_price),
                      field<StringOrFloatText>("tickSize", &T::tick_size));
};

template <int K>
struct RecordInfo<bnm::QuantityRange<K>> {
  using T = bnm::QuantityRange<K>;
  static constexpr std::string_view type_name = K == 0 ? "LotSize" : "MarketLotSize";
  static constexpr std::string_view tag = K == 0 ? "LOT_SIZE" : "MARKET_LOT_SIZE";
  static constexpr auto fields =
      std::make_tuple(field<StringOrFloatText>("minQty", &T::min_qty), field<StringOrFloatText>("maxQty", &T::max_qty),
                      field<StringOrFloatText>("stepSize", &T::step_size));
};

template <>
struct RecordInfo<bnm::FuturesPercentPrice> {
  using T = bnm::FuturesPercentPrice;
  static constexpr std::string_view type_name = "PercentPrice";
  static constexpr std::string_view tag = "PERCENT_PRICE";
  static constexpr auto fields = std::make_tuple(field<StringOrFloatText>("multiplierUp", &T::multiplier_up),
                                                 field<StringOrFloatText>("multiplierDown", &T::multiplier_down),
                                                 field<StringOrU64Text>("multiplierDecimal", &T::multiplier_decimal));
};

template <>
struct RecordInfo<bnm::FuturesMinNotional> {
  using T = bnm::FuturesMinNotional;
  static constexpr std::string_view type_name = "MinNotional";
  static constexpr std::string_view tag = "MIN_NOTIONAL";
  static constexpr auto fields = std::make_tuple(field<StringOrFloatText>("notional", &T::notional));
};

template <int K>
struct RecordInfo<bnm::OrderCountLimit<K>> {
  using T = bnm::OrderCountLimit<K>;
  static constexpr std::string_view type_name = K == 0 ? "MaxNumOrders" : "MaxNumAlgoOrders";
  static constexpr std::string_view tag = K == 0 ? "MAX_NUM_ORDERS" : "MAX_NUM_ALGO_ORDERS";
  static constexpr auto fields = std::make_tuple(field("limit", &T::limit));
};

template <>
struct EnumInfo<bnm::EventPositionSide> {
  using E = bnm::EventPositionSide;
  static constexpr std::string_view type_name = "EventPositionSide";
  static constexpr std::array variants = {Variant<E>{E::Both, "BOTH", "BOTH", {}}, Variant<E>{E::Long, "LONG", "LONG", {}},
                                          Variant<E>{E::Short, "SHORT", "SHORT", {}}};
};

template <>
struct RecordInfo<bnm::PositionRisk> {
  using T = bnm::PositionRisk;
  static constexpr std::string_view type_name = "PositionRisk";
  static constexpr auto fields = std::make_tuple(
      field<DeStr<double>>("entryPrice", &T::entry_price), field("marginType", &T::margin_type),
      field<DeStr<bool>>("isAutoAddMargin", &T::is_auto_add_margin, Opt::Default),
      field<DeStr<double>>("isolatedMargin", &T::isolated_margin, Opt::Default), field("leverage", &T::leverage),
      field<DeStr<double>>("liquidationPrice", &T::liquidation_price),
      field<DeStr<double>>("markPrice", &T::mark_price, Opt::Default),
      field<StringOrFloatOpt>("maxNotionalValue", &T::max_notional_value, Opt::Default),
      field<DeStr<double>>("positionAmount", &T::position_amount).also("positionAmt"), field("symbol", &T::symbol),
      field<DeStr<double>>("unrealizedProfit", &T::unrealized_profit).also("unRealizedProfit"),
      field("positionSide", &T::position_side, Opt::Default),
      field<StringOrFloatOpt>("notional", &T::notional, Opt::Default),
      field<StringOrFloatOpt>("isolatedWallet", &T::isolated_wallet, Opt::Default),
      field("updateTime", &T::update_time));
};

// A level is only the two-element array of price and quantity texts.
template <>
struct TupleInfo<bnm::Level> {
  static constexpr std::string_view type_name = "Level";
  static constexpr auto fields = std::make_tuple(field<DeStr<double>>("price", &bnm::Level::price),
                                                 field<DeStr<double>>("quantity", &bnm::Level::quantity));
};

template <>
struct RecordInfo<bnm::OrderBookSnapshot> {
  using T = bnm::OrderBookSnapshot;
  static constexpr std::string_view type_name = "OrderBookSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("lastUpdateId", &T::last_update_id),
      field("messageOutputTime", &T::message_output_time, Opt::Default).also("E"),
      field("transactionTime", &T::transaction_time, Opt::Default).also("T"), field("symbol", &T::symbol),
      field("pair", &T::pair), field("bids", &T::bids), field("asks", &T::asks));
};

template <>
struct RecordInfo<bnm::EventBalance> {
  using T = bnm::EventBalance;
  static constexpr std::string_view type_name = "EventBalance";
  static constexpr auto fields =
      std::make_tuple(field("asset", &T::asset).also("a"),
      field<DeStr<double>>("walletBalance", &T::wallet_balance, Opt::Default).also("wb"),
                      field<DeStr<double>>("crossWalletBalance", &T::cross_wallet_balance, Opt::Default).also("cw"),
                      field<DeStr<double>>("balanceChange", &T::balance_change, Opt::Default).also("bc"));
};

template <>
struct RecordInfo<bnm::EventPosition> {
  using T = bnm::EventPosition;
  static constexpr std::string_view type_name = "EventPosition";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol).also("s"), field<DeStr<double>>("positionAmount", &T::position_amount).also("pa"),
      field<DeStr<double>>("entryPrice", &T::entry_price, Opt::Default).also("ep"),
      field<DeStr<double>>("accumulatedRealized", &T::accumulated_realized, Opt::Default).also("cr"),
      field<DeStr<double>>("unrealizedPnl", &T::unrealized_pnl, Opt::Default).also("up"),
      field("marginType", &T::margin_type, Opt::Default).also("mt"),
      field<DeStr<double>>("isolatedWallet", &T::isolated_wallet, Opt::Default).also("iw"),
      field("positionSide", &T::position_side, Opt::Default).also("ps"));
};

template <>
struct RecordInfo<bnm::AccountUpdateDataEvent> {
  using T = bnm::AccountUpdateDataEvent;
  static constexpr std::string_view type_name = "AccountUpdateDataEvent";
  static constexpr auto fields = std::make_tuple(field("reason", &T::reason).also("m"),
                                                 field("balances", &T::balances).also("B"),
                                                 field("positions", &T::positions).also("P"));
};

template <>
struct RecordInfo<bnm::AccountUpdateEvent> {
  using T = bnm::AccountUpdateEvent;
  static constexpr std::string_view type_name = "AccountUpdateEvent";
  static constexpr auto fields = std::make_tuple(field("eventType", &T::event_type).also("e"),
                                                 field("eventTime", &T::event_time).also("E"),
                                                 field("transactionTime", &T::transaction_time, Opt::Default).also("T"),
                                                 field("data", &T::data).also("a"));
};

// A batch element: an object with an integer "code" and a string "msg" is the venue's refusal;
// anything else is read as the record. Written as the record, or as {"code", "msg"}.
template <class T>
struct Codec<bnm::BatchEntry<T>> {
  static Result<bnm::BatchEntry<T>> read(const Value& v) {
    if (v.is_object()) {
      const Value* code = v.find("code");
      const Value* msg = v.find("msg");
      if (code && msg && code->is_number() && msg->is_string() && code->to_i64())
        return bnm::BatchEntry<T>{std::nullopt, qz_core::client::rest::batch::EntryRejection{*code->to_i64(), msg->as_string()}};
    }
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(r.error());
    return bnm::BatchEntry<T>{std::move(*r), std::nullopt};
  }
  static Value write(const bnm::BatchEntry<T>& e) {
    if (e.record) return Codec<T>::write(*e.record);
    Object o;
    o.emplace_back("code", Value(e.rejection ? e.rejection->code : 0));
    o.emplace_back("msg", Value(e.rejection ? e.rejection->msg : std::string()));
    return Value(std::move(o));
  }
};

}  // namespace qz_core::utils::json

namespace qz_exchanges::binance::records {

template <class T>
std::string record_debug(const T& t) {
  return value_debug(json::RecordInfo<T>::type_name, json::write(t));
}

template <class... Filters>
FuturesRules futures_rules(const std::vector<std::variant<Filters...>>& filters) {
  FuturesRules rules;
  for (const auto& f : filters) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, PriceFilter>) rules.price = x;
          else if constexpr (std::is_same_v<X, LotSize>) rules.lot = x;
          else if constexpr (std::is_same_v<X, MarketLotSize>) rules.market_lot = x;
          else if constexpr (std::is_same_v<X, FuturesMinNotional>) rules.min_notional = x;
        },
        f);
  }
  return rules;
}

}  // namespace qz_exchanges::binance::records
