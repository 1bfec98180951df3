// The order vocabulary: sides, types (stop types carry their trigger), time in force, status,
// the request records a trader hands to a connector, order ids and client order ids.
//
// Enumerations read every venue text listed in their EnumInfo (exactly, case-sensitively) and
// are written (JSON) by their names. `to_exchange_format` gives the text a venue's request
// expects.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_core::domain::exchanges::entities::order {

// Venue-specific request options (text to text).
using Params = std::map<std::string, std::string>;

enum class OrderSide : std::uint8_t { Buy, Sell };
enum class Direction : std::uint8_t { Up, Down };
enum class TimeInForce : std::uint8_t { GTC, IOC, FOK, PostOnly, UNKNOWN };
enum class OrderStatus : std::uint8_t {
  Created,
  PartiallyFilled,
  PartiallyFilledCancelled,
  Filled,
  Cancelled,
  Untriggered,
  Triggered,
  Deactivated,
  Active,
  Rejected,
  Updated,
  CancelRejected,
  ReplaceRejected,
  UselessStatus,
};
enum class TriggerByType : std::uint8_t { MarkPrice, IndexPrice, LastPrice, UNKNOWN };
enum class SpotMarginType : std::uint8_t { AutoBorrow, AutoRepay };

// The kind of an order. StopMarket and StopLimit carry their trigger; for the other kinds the
// trigger fields are unused (and ignored by equality).
struct OrderType {
  enum class Kind : std::uint8_t { Market, Limit, StopMarket, StopLimit, LimitMaker, BlockTrade, BlockTradeLimit };

  Kind kind = Kind::Market;
  Direction trigger_direction = Direction::Up;
  double trigger_price = 0.0;

  constexpr OrderType() = default;
  constexpr OrderType(Kind k) : kind(k) {}  // NOLINT: a field-less kind converts implicitly
  static constexpr OrderType market() { return OrderType(Kind::Market); }
  static constexpr OrderType limit() { return OrderType(Kind::Limit); }
  static OrderType stop_market(Direction d, double price) { return stop(Kind::StopMarket, d, price); }
  static OrderType stop_limit(Direction d, double price) { return stop(Kind::StopLimit, d, price); }

  bool is_stop() const { return kind == Kind::StopMarket || kind == Kind::StopLimit; }
  // The variant name alone: "Market", "StopMarket", ...
  std::string to_string() const;
  std::string to_exchange_format(Exchange exchange) const;
  // "Market", "StopMarket { trigger_direction: Down, trigger_price: 100.0 }"
  std::string debug() const;

  // Same kind and, for the stop kinds, equal direction and price (as floats: NaN != NaN).
  friend bool operator==(const OrderType& a, const OrderType& b) {
    if (a.kind != b.kind) return false;
    if (!a.is_stop()) return true;
    return a.trigger_direction == b.trigger_direction && a.trigger_price == b.trigger_price;
  }

 private:
  static OrderType stop(Kind k, Direction d, double price) {
    OrderType t(k);
    t.trigger_direction = d;
    t.trigger_price = price;
    return t;
  }
};

std::string_view order_type_kind_name(OrderType::Kind k);

// Text forms. `to_string` is the value's name; `debug` likewise.
std::string to_string(OrderSide s);
std::string to_string(TimeInForce t);
std::string debug(OrderSide s);
std::string debug(TimeInForce t);
std::string debug(OrderStatus s);
std::string debug(Direction d);
std::string debug(TriggerByType t);
// "up" / "down"
std::string as_string(Direction d);

std::string to_exchange_format(OrderSide s, Exchange exchange);
std::string to_exchange_format(TimeInForce t, Exchange exchange);
std::string to_exchange_format(SpotMarginType t, Exchange exchange);

// ---- Identifiers ---------------------------------------------------------------------------

struct ExchangeOrderId {
  std::string value;
  ExchangeOrderId() = default;
  explicit ExchangeOrderId(std::string v) : value(std::move(v)) {}
  const std::string& to_string() const { return value; }
  std::string debug() const;  // ExchangeOrderId("123")
  // False for an id that names no order: empty or blank, or a whole number not above 0 ("0",
  // "-1"), which no venue gives an order.
  bool names_an_order() const;
  bool operator==(const ExchangeOrderId&) const = default;
  auto operator<=>(const ExchangeOrderId&) const = default;
};

struct ClientOrderId {
  std::string value;
  ClientOrderId() = default;
  explicit ClientOrderId(std::string v) : value(std::move(v)) {}

  // A fresh id: the last 8 hex digits of the UUID, the current epoch milliseconds and 7
  // random letters or digits ("t-" in front for every Gate.io kind).
  static ClientOrderId construct(const boost::uuids::uuid& uuid, Exchange exchange);

  const std::string& to_string() const { return value; }
  std::string debug() const;  // ClientOrderId("abc")
  bool operator==(const ClientOrderId&) const = default;
  auto operator<=>(const ClientOrderId&) const = default;
};

// Joins the parts of a client order id: prefix, then separator, then id.
class ClientOrderIdBuilder {
 public:
  ClientOrderIdBuilder(std::string separator, std::string prefix) : sep_(std::move(separator)), prefix_(std::move(prefix)) {}
  ClientOrderIdBuilder&& id(std::string id) && {
    id_ = std::move(id);
    return std::move(*this);
  }
  std::string build() && { return prefix_ + sep_ + id_; }

 private:
  std::string sep_, prefix_, id_;
};

// The 7-character random part of a client order id (A-Z, a-z, 0-9, uniform).
std::string random_client_order_id_part();

// Either id of an order; its text is the inner text, with no mark of which it is.
struct OrderId {
  std::variant<ExchangeOrderId, ClientOrderId> id;

  OrderId() = default;
  OrderId(ExchangeOrderId e) : id(std::move(e)) {}  // NOLINT
  OrderId(ClientOrderId c) : id(std::move(c)) {}    // NOLINT

  bool is_client() const { return id.index() == 1; }
  const ExchangeOrderId* exchange_id() const { return std::get_if<ExchangeOrderId>(&id); }
  const ClientOrderId* client_id() const { return std::get_if<ClientOrderId>(&id); }
  // True when an order answered with these ids is this one: by the kind of id this one is, the
  // same id, which names an order (no blank id, no exchange id of 0 or below); an exchange id
  // answered beside the client order id asked for is none ("") or names an order too.
  bool named_by(const ExchangeOrderId& exchange, const ClientOrderId& client) const;
  std::string to_string() const;
  std::string debug() const;  // Exchange(ExchangeOrderId("1")) / Client(ClientOrderId("x"))
  bool operator==(const OrderId&) const = default;
};

// What a cancellation's reply says became of the order, where the venue's reply carries the
// order's state: a venue declares `CancelState cancel_state(const R&)` beside its cancellation
// reply record R, and the unified adapter holds the cancellation done only on Cancelled (the
// venue's cancelled or cancel-accepted state). Filled is the venue's word that the order can no
// longer be cancelled; any other state (still open, or one the venue gives no cancelled order)
// leaves the outcome unknown.
struct CancelState {
  enum class Kind : std::uint8_t { Cancelled, Filled, Other };
  Kind kind = Kind::Other;
  std::string status;  // the venue's words for it (`status "NEW"`), for the failure's text
  bool operator==(const CancelState&) const = default;
};

// ---- Requests ------------------------------------------------------------------------------

struct OrderRequest {
  CurrencyPair currency_pair{};
  OrderSide side = OrderSide::Buy;
  OrderType order_type{};
  TimeInForce time_in_force = TimeInForce::GTC;
  double quantity = 0.0;
  std::optional<ClientOrderId> client_order_id{};
  double price = 0.0;
  bool reduce_only = false;
  bool post_only = false;
  bool hedge_mode = false;
  std::optional<Params> extra_params{};

  std::string debug() const;
  bool operator==(const OrderRequest&) const = default;
};

struct ReplaceOrderRequest {
  CurrencyPair currency_pair;
  OrderSide side = OrderSide::Buy;
  double quantity = 0.0;
  OrderId order_id;
  std::optional<ClientOrderId> client_order_id;
  double price = 0.0;
  bool reduce_only = false;
  std::optional<OrderType> order_type;
  std::optional<bool> post_only;
  std::optional<TimeInForce> time_in_force;
  bool hedge_mode = false;
  std::optional<Params> extra_params;

  std::string debug() const;
  bool operator==(const ReplaceOrderRequest&) const = default;
};

// Order values that are no finite numbers (inf, NaN), refused wherever an order is built or
// sent, with the texts of the venues' own checks: "The quantity is invalid: inf", "The price is
// invalid: NaN", and for the stop trigger and the price parameters the strategy layer writes
// ("stop_price", "takeProfit", "stopLoss", "market_price") "The stop price is invalid: ", "The
// tp price is invalid: ", "The sl price is invalid: ", "The market price is invalid: ". A
// parameter text that does not read as a number is left to the venue's checks.
utils::Expected<void> check_finite(std::string_view what, double value);  // what: "quantity", "tp price", ...
// The refusal itself, of the invalid-order kind: "The <what> is invalid: <value>".
utils::Error invalid_value(std::string_view what, double value);
// `check_finite` that also refuses a price at or below zero ("The price is invalid: -100.0").
utils::Expected<void> check_price(std::string_view what, double value);
// An order request is refused, besides, for a price with no meaning: a limit price (of a limit,
// stop-limit or maker order), a stop trigger or a price parameter at or below zero; and for a
// quantity whose value at the order's price is no finite number ("The quantity is invalid:
// 1e308").
utils::Expected<void> check_finite(const OrderRequest& request);
utils::Expected<void> check_finite(const ReplaceOrderRequest& request);

struct CancelOrderRequest {
  std::optional<CurrencyPair> currency_pair;
  OrderId order_id;
  std::optional<Params> extra_params;

  std::string debug() const;
  bool operator==(const CancelOrderRequest&) const = default;
};

struct CancelAllOrdersRequest {
  CurrencyPair currency_pair;
  std::optional<Params> extra_params;
  bool operator==(const CancelAllOrdersRequest&) const = default;
};

// ---- Orders as connectors return them ------------------------------------------------------

// The leading fields of every unified order record: its ids, symbol, terms and kind.
struct UnifiedOrderBase {
  ExchangeOrderId exchange_order_id;
  ClientOrderId client_order_id;
  std::optional<std::string> symbol;
  std::optional<TimeInForce> time_in_force;
  std::optional<OrderSide> side;
  std::optional<OrderType> order_type;
  Exchange exchange = Exchange::BinanceSpot;
  bool operator==(const UnifiedOrderBase&) const = default;
};

// The exchange-neutral record of one order, over the venue's own reply record T.
template <class T>
struct UnifiedOrder : UnifiedOrderBase {
  std::optional<double> price;
  std::optional<double> quantity;
  std::optional<bool> is_reduce_only;
  T orig{};
};

// One open order as a listing of open orders returns it.
struct UnifiedGetOrder : UnifiedOrderBase {
  double price = 0.0;     // 0 where the connector's order has none
  double quantity = 0.0;  // 0 where the connector's order has none
  std::optional<bool> is_reduce_only;

  template <class T>
  static UnifiedGetOrder from(const UnifiedOrder<T>& o) {
    return UnifiedGetOrder{static_cast<const UnifiedOrderBase&>(o), o.price.value_or(0.0), o.quantity.value_or(0.0),
                           o.is_reduce_only};
  }
  std::string debug() const;
  bool operator==(const UnifiedGetOrder&) const = default;
};

}  // namespace qz_core::domain::exchanges::entities::order

namespace qz_core::domain::exchanges::entities {
using order::CancelAllOrdersRequest;
using order::CancelOrderRequest;
using order::CancelState;
using order::ClientOrderId;
using order::ClientOrderIdBuilder;
using order::random_client_order_id_part;
using order::Direction;
using order::ExchangeOrderId;
using order::OrderId;
using order::OrderRequest;
using order::OrderSide;
using order::OrderStatus;
using order::OrderType;
using order::Params;
using order::ReplaceOrderRequest;
using order::SpotMarginType;
using order::TimeInForce;
using order::TriggerByType;
using order::UnifiedGetOrder;
using order::UnifiedOrder;
}  // namespace qz_core::domain::exchanges::entities

// ---- JSON ----------------------------------------------------------------------------------
namespace qz_core::utils::json {

template <>
struct EnumInfo<domain::exchanges::entities::order::OrderSide> {
  using E = domain::exchanges::entities::order::OrderSide;
  static constexpr std::string_view type_name = "OrderSide";
  static constexpr std::array variants = {Variant<E>{E::Buy, "Buy", "Buy", {"BUY", "buy"}},
                                          Variant<E>{E::Sell, "Sell", "Sell", {"SELL", "sell"}}};
};

template <>
struct EnumInfo<domain::exchanges::entities::order::Direction> {
  using E = domain::exchanges::entities::order::Direction;
  static constexpr std::string_view type_name = "Direction";
  static constexpr std::array variants = {Variant<E>{E::Up, "Up", "Up", {}}, Variant<E>{E::Down, "Down", "Down", {}}};
};

template <>
struct EnumInfo<domain::exchanges::entities::order::TimeInForce> {
  using E = domain::exchanges::entities::order::TimeInForce;
  static constexpr std::string_view type_name = "TimeInForce";
  static constexpr std::array variants = {
      Variant<E>{E::GTC, "GTC", "GTC", {"gtc", "GoodTillCancel", "GOOD_TILL_CANCELED"}},
      Variant<E>{E::IOC, "IOC", "IOC", {"ioc", "ImmediateOrCancel", "IMMEDIATE_OR_CANCEL"}},
      Variant<E>{E::FOK, "FOK", "FOK", {"fok", "FillOrKill"}},
      Variant<E>{E::PostOnly, "PostOnly", "PostOnly", {"postonly", "GTX", "poc"}},
      Variant<E>{E::UNKNOWN, "UNKNOWN", "UNKNOWN", {"unknown"}},
  };
};

// OrderStatus accepts more venue texts than fit an EnumInfo row; it has its own codec.
template <>
struct Codec<domain::exchanges::entities::order::OrderStatus> {
  static Result<domain::exchanges::entities::order::OrderStatus> read(const Value& v);
  static Value write(domain::exchanges::entities::order::OrderStatus s);
};

template <>
struct EnumInfo<domain::exchanges::entities::order::TriggerByType> {
  using E = domain::exchanges::entities::order::TriggerByType;
  static constexpr std::string_view type_name = "TriggerByType";
  static constexpr std::array variants = {
      Variant<E>{E::MarkPrice, "MarkPrice", "MarkPrice", {}}, Variant<E>{E::IndexPrice, "IndexPrice", "IndexPrice", {}},
      Variant<E>{E::LastPrice, "LastPrice", "LastPrice", {}}, Variant<E>{E::UNKNOWN, "UNKNOWN", "UNKNOWN", {}}};
};

// A field-less kind is a string (or {"text": null}); a stop kind is
// {"StopMarket": {"trigger_direction": "Down", "trigger_price": 100.0}}.
template <>
struct Codec<domain::exchanges::entities::order::OrderType> {
  static Result<domain::exchanges::entities::order::OrderType> read(const Value& v);
  static Value write(const domain::exchanges::entities::order::OrderType& t);
};

template <>
struct Codec<domain::exchanges::entities::order::ExchangeOrderId> {
  static Result<domain::exchanges::entities::order::ExchangeOrderId> read(const Value& v);
  static Value write(const domain::exchanges::entities::order::ExchangeOrderId& id) { return Value(id.value); }
};
template <>
struct Codec<domain::exchanges::entities::order::ClientOrderId> {
  static Result<domain::exchanges::entities::order::ClientOrderId> read(const Value& v);
  static Value write(const domain::exchanges::entities::order::ClientOrderId& id) { return Value(id.value); }
};
// {"Exchange": "123"} or {"Client": "abc"}
template <>
struct Codec<domain::exchanges::entities::order::OrderId> {
  static Result<domain::exchanges::entities::order::OrderId> read(const Value& v);
  static Value write(const domain::exchanges::entities::order::OrderId& id);
};

template <>
struct RecordInfo<domain::exchanges::entities::order::OrderRequest> {
  using T = domain::exchanges::entities::order::OrderRequest;
  static constexpr std::string_view type_name = "OrderRequest";
  static constexpr auto fields = std::make_tuple(
      field("currency_pair", &T::currency_pair), field("side", &T::side), field("order_type", &T::order_type),
      field("time_in_force", &T::time_in_force), field("quantity", &T::quantity),
      field("client_order_id", &T::client_order_id), field("price", &T::price), field("reduce_only", &T::reduce_only),
      field("post_only", &T::post_only), field("hedge_mode", &T::hedge_mode), field("extra_params", &T::extra_params));
};

template <>
struct RecordInfo<domain::exchanges::entities::order::ReplaceOrderRequest> {
  using T = domain::exchanges::entities::order::ReplaceOrderRequest;
  static constexpr std::string_view type_name = "ReplaceOrderRequest";
  static constexpr auto fields = std::make_tuple(
      field("currency_pair", &T::currency_pair), field("side", &T::side), field("quantity", &T::quantity),
      field("order_id", &T::order_id), field("client_order_id", &T::client_order_id), field("price", &T::price),
      field("reduce_only", &T::reduce_only), field("order_type", &T::order_type), field("post_only", &T::post_only),
      field("time_in_force", &T::time_in_force), field("hedge_mode", &T::hedge_mode),
      field("extra_params", &T::extra_params));
};

template <>
struct RecordInfo<domain::exchanges::entities::order::CancelOrderRequest> {
  using T = domain::exchanges::entities::order::CancelOrderRequest;
  static constexpr std::string_view type_name = "CancelOrderRequest";
  static constexpr auto fields = std::make_tuple(field("currency_pair", &T::currency_pair),
                                                 field("order_id", &T::order_id), field("extra_params", &T::extra_params));
};

template <>
struct RecordInfo<domain::exchanges::entities::order::CancelAllOrdersRequest> {
  using T = domain::exchanges::entities::order::CancelAllOrdersRequest;
  static constexpr std::string_view type_name = "CancelAllOrdersRequest";
  static constexpr auto fields =
      std::make_tuple(field("currency_pair", &T::currency_pair), field("extra_params", &T::extra_params));
};

template <>
struct RecordInfo<domain::exchanges::entities::order::UnifiedGetOrder> {
  using T = domain::exchanges::entities::order::UnifiedGetOrder;
  static constexpr std::string_view type_name = "UnifiedGetOrder";
  static constexpr auto fields = std::make_tuple(
      field("exchange_order_id", &T::exchange_order_id), field("client_order_id", &T::client_order_id),
      field("symbol", &T::symbol), field("time_in_force", &T::time_in_force), field("side", &T::side),
      field("order_type", &T::order_type), field("exchange", &T::exchange), field("price", &T::price),
      field("quantity", &T::quantity), field("is_reduce_only", &T::is_reduce_only));
};

}  // namespace qz_core::utils::json

namespace qz_core::domain::exchanges::entities::order {
// A venue record's time in force: a value without a name here (a venue's newer kind) reads as
// UNKNOWN with a DEBUG line, so that the order it describes is kept.
using TimeInForceOrUnknown = utils::deserializer::OrUnknown<utils::json::Codec<TimeInForce>, TimeInForce::UNKNOWN>;
}  // namespace qz_core::domain::exchanges::entities::order
