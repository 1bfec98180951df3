// Paradigm futures-spread records: strategies (the venue's instruments) with their legs, orders,
// the order book, and their conversions into unified records.
//
// Readers require only what a conversion uses or what identifies a row; keys are read in the
// venue's snake_case form (camelCase accepted where the cached form uses it), numbers as texts
// or JSON numbers (a blank text is absent).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::paradigm::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

// ---- Strategies ----------------------------------------------------------------------------

struct Leg {
  std::string base_currency;
  std::string quote_currency;
  std::optional<std::string> instrument_name;
  std::optional<std::string> side;
  std::optional<std::string> ratio;
  bool operator==(const Leg&) const = default;
};

struct Strategy {
  std::string id;
  std::string name;
  std::optional<std::string> venue;
  std::optional<std::string> state;
  std::optional<std::string> kind;
  double min_tick_size = 0;
  double min_order_size = 0;  // "min_order_size_decimal" or "min_order_size"
  double min_block_size = 0;  // "min_block_size_decimal" or "min_block_size"
  std::vector<Leg> legs;
  bool operator==(const Strategy&) const = default;
  std::string debug() const;
};

// One page of a cursor listing (strategies, orders); an unreadable row is left out with a WARN.
template <json::RecordName Name, class Row>
struct Page {
  std::vector<Row> results;
  std::optional<std::string> prev;
  std::optional<std::string> next;
};

// A page of GET /v1/fs/strategies.
using StrategyPage = Page<"Strategies", Strategy>;

// The strategies a client keeps (and the shared cache holds), every page in order.
struct StrategyList {
  std::vector<Strategy> results;
  bool operator==(const StrategyList&) const = default;
};

// The pair of the first leg (base, quote), price precision from the tick, quantity precision
// from the order size, min_qty the block size. A strategy without legs, or with sizes that are
// not finite numbers of zero or more, is an error.
Expected<ent::UnifiedSymbolInfo> into_unified(const Strategy& strategy);

// ---- Orders --------------------------------------------------------------------------------

// An order as the venue sends it: the reply of a placement or replacement, and a row of the open
// orders. Only the id is required; a conversion asks for what it uses.
struct Order {
  std::string id;
  std::optional<std::string> strategy_id;
  std::optional<std::string> side;           // BUY, SELL
  std::optional<std::string> type;           // LIMIT, MARKET ("type" or "order_type")
  std::optional<std::string> time_in_force;  // GOOD_TILL_CANCELED, IMMEDIATE_OR_CANCEL
  std::optional<std::string> state;          // OPEN, CLOSED
  std::optional<double> price;
  std::optional<double> amount_decimal;
  std::optional<double> filled_amount_decimal;
  std::optional<double> canceled_amount_decimal;
  std::optional<std::string> label;  // the client order id
  std::optional<std::string> account_name;
  std::optional<bool> post_only;
  std::optional<std::uint64_t> created_at;
  bool operator==(const Order&) const = default;
};

// A page of GET /v1/fs/orders.
using OrderPage = Page<"GetOrderResult", Order>;

// OPEN is Created; CLOSED is Filled when the filled amount reaches the order's amount, else
// Cancelled; the other texts as the shared status reader reads them.
Expected<ent::OrderStatus> status_of(const Order& order);

// What a cancellation returns: the id cancelled and the client order id the reply names.
struct CancelOrderResult {
  std::string order_id;
  std::string order_link_id;
  bool operator==(const CancelOrderResult&) const = default;
};

// A placement: the reply's id, the client order id (the reply's label, else the request's),
// the request's terms.
ent::UnifiedOrder<Order> into_unified(Order reply, const ent::OrderRequest& order);
// A replacement: the reply's id and label, the request's price, quantity and side.
ent::UnifiedOrder<Order> into_unified(Order reply, const ent::ReplaceOrderRequest& order);
ent::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult result);
// An open order: the side and amount are required; the type, time in force and price when given.
Expected<ent::UnifiedOrder<Order>> into_unified(const Order& order);

// The venue's texts of the order terms it takes; anything else is refused before sending.
Expected<std::string> type_text(const ent::OrderType& type);
Expected<std::string> time_in_force_text(ent::TimeInForce tif);

// ---- Order book ----------------------------------------------------------------------------

struct BookLevel {
  double price = 0;
  double amount_decimal = 0;
  std::optional<std::string> action;  // ADD, REMOVE, UPDATE (absent: UPDATE)
};

// GET /v1/fs/strategies/{id}/order-book.
struct OrderBook {
  std::optional<std::uint64_t> id;
  std::optional<std::uint64_t> seq_id;  // "seq_id" or "timestamp"
  std::vector<BookLevel> bids;
  std::vector<BookLevel> asks;
};

// The book of `pair`, update id the snapshot's id (else its sequence), stamped now.
Expected<ent::UnifiedOrderBook> into_unified(const OrderBook& book, ent::CurrencyPair pair);

}  // namespace qz_exchanges::paradigm::records

namespace qz_core::utils::json {

namespace pdr = qz_exchanges::paradigm::records;
namespace pdd = qz_core::utils::deserializer;

template <>
struct RecordInfo<pdr::Leg> {
  using T = pdr::Leg;
  static constexpr std::string_view type_name = "Leg";
  static constexpr auto fields = std::make_tuple(
      field("base_currency", &T::base_currency).also("baseCurrency"),
      field("quote_currency", &T::quote_currency).also("quoteCurrency"),
      field("instrument_name", &T::instrument_name).also("instrumentName"), field("side", &T::side),
      field("ratio", &T::ratio));
};

template <>
struct RecordInfo<pdr::Strategy> {
  using T = pdr::Strategy;
  static constexpr std::string_view type_name = "StrategiesResult";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("venue", &T::venue), field("state", &T::state),
      field("kind", &T::kind), field<pdd::StringOrFloatText>("min_tick_size", &T::min_tick_size).also("minTickSize"),
      field<pdd::StringOrFloatText>("min_order_size_decimal", &T::min_order_size).also("min_order_size"),
      field<pdd::StringOrFloatText>("min_block_size_decimal", &T::min_block_size).also("min_block_size"),
      field("legs", &T::legs));
};

template <RecordName Name, class Row>
struct RecordInfo<pdr::Page<Name, Row>> {
  using T = pdr::Page<Name, Row>;
  static constexpr std::string_view type_name = Name.view();
  static constexpr auto fields =
      std::make_tuple(field<SkipUnreadableRows<Row>>("results", &T::results), field("prev", &T::prev),
                      field("next", &T::next));
};

template <>
struct RecordInfo<pdr::StrategyList> {
  using T = pdr::StrategyList;
  static constexpr std::string_view type_name = "Strategies";
  static constexpr auto fields = std::make_tuple(field<SkipUnreadableRows<pdr::Strategy>>("results", &T::results));
};

template <>
struct RecordInfo<pdr::Order> {
  using T = pdr::Order;
  static constexpr std::string_view type_name = "OrderResult";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id, Opt::Key), field("strategy_id", &T::strategy_id), field("side", &T::side),
      field("type", &T::type).also("order_type"), field("time_in_force", &T::time_in_force),
      field("state", &T::state), field<pdd::StringOrFloatOpt>("price", &T::price),
      field<pdd::StringOrFloatOpt>("amount_decimal", &T::amount_decimal),
      field<pdd::StringOrFloatOpt>("filled_amount_decimal", &T::filled_amount_decimal),
      field<pdd::StringOrFloatOpt>("canceled_amount_decimal", &T::canceled_amount_decimal),
      field("label", &T::label), field("account_name", &T::account_name), field("post_only", &T::post_only),
      field<pdd::StringOrU64Opt>("created_at", &T::created_at));
};

template <>
struct RecordInfo<pdr::CancelOrderResult> {
  using T = pdr::CancelOrderResult;
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields =
      std::make_tuple(field("orderId", &T::order_id), field("orderLinkId", &T::order_link_id));
};

template <>
struct RecordInfo<pdr::BookLevel> {
  using T = pdr::BookLevel;
  static constexpr std::string_view type_name = "Level";
  static constexpr auto fields = std::make_tuple(field<pdd::StringOrFloat>("price", &T::price),
                                                 field<pdd::StringOrFloat>("amount_decimal", &T::amount_decimal),
                                                 field("action", &T::action));
};

template <>
struct RecordInfo<pdr::OrderBook> {
  using T = pdr::OrderBook;
  static constexpr std::string_view type_name = "OrderBookSnapshot";
  static constexpr auto fields =
      std::make_tuple(field<pdd::StringOrU64Opt>("id", &T::id),
                      field<pdd::StringOrU64Opt>("seq_id", &T::seq_id).also("timestamp"), field("bids", &T::bids),
                      field("asks", &T::asks));
};

}  // namespace qz_core::utils::json
