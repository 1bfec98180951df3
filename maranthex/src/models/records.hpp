// The record values of the Python data model, as plain C++ types.
//
// Every record is declared once with its JSON keys (`RecordInfo`, below) and has a JSON text
// form (`to_json`) with the keys in field order, compact, with the number and time rules of the
// Python records: floats shortest round-trip (non-finite as null), date-times RFC 3339 in UTC,
// enumerations as their JSON texts; two field codecs write floats and nanosecond time stamps
// as text. Writing fails only for a time stamp whose nanosecond count does not fit 64 bits.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "maranthex/src/models/datetime.hpp"
#include "maranthex/src/models/enums.hpp"
#include "qz-core/src/utils/json.hpp"

namespace maranthex::models {

// ---- Market records ------------------------------------------------------------------------

struct Symbol {
  std::string base;
  std::string quote;
  friend bool operator==(const Symbol&, const Symbol&) = default;
};

struct Candle {
  DateTime start_time;
  DateTime end_time;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  std::optional<std::uint64_t> trade_count;
  bool is_closed = false;
  Symbol symbol;
  Exchange exchange = Exchange::BinanceSpot;
  Interval interval = Interval::OneMinute;
  friend bool operator==(const Candle&, const Candle&) = default;
};

struct Trade {
  std::string id;
  double price = 0;
  double quantity = 0;
  OrderSide side = OrderSide::Buy;
  std::optional<OrderType> order_type;
  Symbol symbol;
  Exchange exchange = Exchange::BinanceSpot;
  DateTime timestamp;
  friend bool operator==(const Trade&, const Trade&) = default;
};

struct Level {
  double price = 0;
  double quantity = 0;
  friend bool operator==(const Level&, const Level&) = default;
};

struct LocalOrderBookUpdate {
  double best_bid = 0;
  std::vector<Level> bids;
  double best_ask = 0;
  std::vector<Level> asks;
  double spread = 0;
  std::uint64_t depth = 0;
  Exchange exchange = Exchange::BinanceSpot;
  friend bool operator==(const LocalOrderBookUpdate&, const LocalOrderBookUpdate&) = default;
};

// A 64-bit value stamped with a time.
struct FloatWithTime {
  double value = 0;
  DateTime timestamp;
  friend bool operator==(const FloatWithTime&, const FloatWithTime&) = default;
};

struct ExchangeConfig {
  Exchange exchange = Exchange::BinanceSpot;
  Environment environment = Environment::Testnet;
  friend bool operator==(const ExchangeConfig&, const ExchangeConfig&) = default;
};

struct OrderBookSubscriptionParams {
  std::uint64_t depth = 0;
  std::optional<std::uint64_t> speed;
  std::optional<std::map<std::string, std::string>> extra_params;
  friend bool operator==(const OrderBookSubscriptionParams&, const OrderBookSubscriptionParams&) = default;
};

// ---- Order requests ------------------------------------------------------------------------

struct OrderSize {
  OrderSizeUnit unit = OrderSizeUnit::Base;
  double value = 0;
  friend bool operator==(const OrderSize&, const OrderSize&) = default;
};

struct StopParams {
  double trigger_price = 0;
  Direction trigger_direction = Direction::Up;
  friend bool operator==(const StopParams&, const StopParams&) = default;
};

struct OrderParams {
  OrderSide side = OrderSide::Buy;
  double quantity = 0;
  std::optional<double> limit;
  std::optional<StopParams> stop;
  bool reduce = false;
  Symbol symbol;
  Exchange exchange = Exchange::BinanceSpot;
  std::optional<double> market_price;
  friend bool operator==(const OrderParams&, const OrderParams&) = default;
};

// ---- Strategy events and results -----------------------------------------------------------

struct OpenedTrade {
  double quantity = 0;
  OrderSide side = OrderSide::Buy;
  double entry_price = 0;
  std::int64_t entry_time = 0;  // epoch milliseconds
  // The fill reduced a position (in hedge mode: a reduce-only fill). Not written to JSON.
  bool is_close = false;
  friend bool operator==(const OpenedTrade&, const OpenedTrade&) = default;
};

// The trades of a back-test per symbol key (base text followed by quote text), with what their
// summary needs of the run: its position mode and its starting capital (neither is written
// to JSON).
struct Performance {
  std::map<std::string, std::vector<OpenedTrade>> trades;
  bool hedge_mode = false;
  std::optional<double> initial_capital{};
  friend bool operator==(const Performance&, const Performance&) = default;
};

struct ActiveOrderParams {
  double quantity = 0;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  OrderSide side = OrderSide::Buy;
  friend bool operator==(const ActiveOrderParams&, const ActiveOrderParams&) = default;
};

struct ActiveOrder {
  ActiveOrderParams params;
  std::string client_order_id;
  friend bool operator==(const ActiveOrder&, const ActiveOrder&) = default;
};

// ---- Orders --------------------------------------------------------------------------------

struct OrderResponse {
  Exchange exchange = Exchange::BinanceSpot;
  std::string exchange_order_id;
  std::string client_order_id;
  friend bool operator==(const OrderResponse&, const OrderResponse&) = default;
};

struct OrderUpdate {
  Symbol symbol;
  OrderType order_type = OrderType::Market;
  OrderSide side = OrderSide::Buy;
  TimeInForce time_in_force = TimeInForce::GTC;
  std::string exchange_order_id;
  DateTime order_time;
  DateTime updated_time;
  double size = 0;
  double filled_size = 0;
  double remain_size = 0;
  double price = 0;
  std::string client_order_id;
  OrderStatus status = OrderStatus::Created;
  Exchange exchange = Exchange::BinanceSpot;
  bool is_reduce_only = false;
  bool is_hedge_mode = false;
  friend bool operator==(const OrderUpdate&, const OrderUpdate&) = default;
};

struct Order {
  std::string exchange_order_id;
  std::string client_order_id;
  std::optional<std::string> symbol;
  std::optional<TimeInForce> time_in_force;
  std::optional<OrderSide> side;
  std::optional<OrderType> order_type;
  Exchange exchange = Exchange::BinanceSpot;
  double price = 0;
  double quantity = 0;
  std::optional<bool> is_reduce_only;
  friend bool operator==(const Order&, const Order&) = default;
};

// ---- Positions and balances ----------------------------------------------------------------

struct PositionData {
  double quantity = 0;
  double avg_price = 0;
  friend bool operator==(const PositionData&, const PositionData&) = default;
};

// A strategy's position in one symbol, split into its long and short side.
struct Position {
  PositionData long_;
  PositionData short_;
  friend bool operator==(const Position&, const Position&) = default;
};

struct ExchangePosition {
  Symbol symbol;
  double quantity = 0;
  double value = 0;
  double entry_price = 0;
  std::optional<double> cumulative_realized_pnl;
  double unrealized_pnl = 0;
  double liquidation_price = 0;
  PositionSide position_side = PositionSide::Closed;
  std::optional<PositionMargin> margin;
  double initial_margin = 0;
  double leverage = 0;
  Exchange exchange = Exchange::BinanceSpot;
  friend bool operator==(const ExchangePosition&, const ExchangePosition&) = default;
};

struct Balance {
  Exchange exchange = Exchange::BinanceSpot;
  std::string coin;
  double wallet_balance = 0;
  double available_balance = 0;
  std::optional<double> initial_margin;
  std::optional<double> margin_balance;
  std::optional<double> maintenance_margin;
  friend bool operator==(const Balance&, const Balance&) = default;
};

// ---- JSON ----------------------------------------------------------------------------------

// Field codecs for the two fields written as text instead of their kind's default form.
// Floats: shortest round-trip decimal in plain notation ("1", "0.5", "NaN", "inf", "-inf", "-0").
struct ser_f64_as_str {
  static qz_core::utils::json::Value write(double d);
};
// Date-times: signed nanoseconds since the epoch as decimal text. A time whose count does not
// fit 64 bits is refused by `check` before anything is written.
struct ser_ts_nanoseconds_str {
  static std::expected<void, std::string> check(const DateTime& t);
  static qz_core::utils::json::Value write(const DateTime& t);
};

}  // namespace maranthex::models

namespace qz_core::utils::json {

// Date-times are written as RFC 3339 text (see `rfc3339`).
template <>
struct Codec<::maranthex::models::DateTime> {
  static Value write(const ::maranthex::models::DateTime& t) { return Value(::maranthex::models::rfc3339(t)); }
};

#define MX_RECORD(Name, ...)                                     \
  template <>                                                    \
  struct RecordInfo<::maranthex::models::Name> {                 \
    using R = ::maranthex::models::Name;                         \
    static constexpr std::string_view type_name = #Name;         \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  };

MX_RECORD(Symbol, field("base", &R::base), field("quote", &R::quote))
MX_RECORD(Candle, field("startTime", &R::start_time), field("endTime", &R::end_time), field("open", &R::open),
          field("high", &R::high), field("low", &R::low), field("close", &R::close), field("volume", &R::volume),
          field("tradeCount", &R::trade_count), field("isClosed", &R::is_closed), field("symbol", &R::symbol),
          field("exchange", &R::exchange), field("interval", &R::interval))
MX_RECORD(Trade, field("id", &R::id), field("price", &R::price), field("quantity", &R::quantity),
          field("side", &R::side), field("orderType", &R::order_type), field("symbol", &R::symbol),
          field("exchange", &R::exchange),
          field<::maranthex::models::ser_ts_nanoseconds_str>("timestamp", &R::timestamp))
MX_RECORD(Level, field("price", &R::price), field("quantity", &R::quantity))
MX_RECORD(LocalOrderBookUpdate, field("bestBid", &R::best_bid), field("bids", &R::bids), field("bestAsk", &R::best_ask),
          field("asks", &R::asks), field("spread", &R::spread), field("depth", &R::depth),
          field("exchange", &R::exchange))
MX_RECORD(FloatWithTime, field<::maranthex::models::ser_f64_as_str>("value", &R::value),
          field<::maranthex::models::ser_ts_nanoseconds_str>("timestamp", &R::timestamp))
MX_RECORD(ExchangeConfig, field("exchange", &R::exchange), field("environment", &R::environment))
MX_RECORD(OrderBookSubscriptionParams, field("depth", &R::depth), field("speed", &R::speed),
          field("extraParams", &R::extra_params))
MX_RECORD(OrderSize, field("unit", &R::unit), field("value", &R::value))
MX_RECORD(StopParams, field("triggerPrice", &R::trigger_price), field("triggerDirection", &R::trigger_direction))
MX_RECORD(OrderParams, field("side", &R::side), field("quantity", &R::quantity), field("limit", &R::limit),
          field("stop", &R::stop), field("reduce", &R::reduce), field("symbol", &R::symbol),
          field("exchange", &R::exchange), field("marketPrice", &R::market_price))
MX_RECORD(OpenedTrade, field<::maranthex::models::ser_f64_as_str>("quantity", &R::quantity), field("side", &R::side),
          field<::maranthex::models::ser_f64_as_str>("price", &R::entry_price), field("time", &R::entry_time))
MX_RECORD(Performance, field("trades", &R::trades))
MX_RECORD(ActiveOrderParams, field("quantity", &R::quantity), field("takeProfit", &R::take_profit),
          field("stopLoss", &R::stop_loss), field("side", &R::side))
MX_RECORD(ActiveOrder, field("params", &R::params), field("clientOrderId", &R::client_order_id))
MX_RECORD(OrderResponse, field("exchange", &R::exchange), field("exchangeOrderId", &R::exchange_order_id),
          field("clientOrderId", &R::client_order_id))
MX_RECORD(OrderUpdate, field("symbol", &R::symbol), field("orderType", &R::order_type), field("side", &R::side),
          field("timeInForce", &R::time_in_force), field("exchangeOrderId", &R::exchange_order_id),
          field("orderTime", &R::order_time), field("updatedTime", &R::updated_time), field("size", &R::size),
          field("filledSize", &R::filled_size), field("remainSize", &R::remain_size), field("price", &R::price),
          field("clientOrderId", &R::client_order_id), field("status", &R::status), field("exchange", &R::exchange),
          field("isReduceOnly", &R::is_reduce_only), field("isHedgeMode", &R::is_hedge_mode))
MX_RECORD(Order, field("exchangeOrderId", &R::exchange_order_id), field("clientOrderId", &R::client_order_id),
          field("symbol", &R::symbol), field("timeInForce", &R::time_in_force), field("side", &R::side),
          field("orderType", &R::order_type), field("exchange", &R::exchange), field("price", &R::price),
          field("quantity", &R::quantity), field("isReduceOnly", &R::is_reduce_only))
MX_RECORD(PositionData, field("quantity", &R::quantity), field("avgPrice", &R::avg_price))
MX_RECORD(Position, field("long", &R::long_), field("short", &R::short_))
MX_RECORD(ExchangePosition, field("symbol", &R::symbol), field("quantity", &R::quantity), field("value", &R::value),
          field("entryPrice", &R::entry_price), field("cumulativeRealizedPnl", &R::cumulative_realized_pnl),
          field("unrealizedPnl", &R::unrealized_pnl), field("liquidationPrice", &R::liquidation_price),
          field("positionSide", &R::position_side), field("margin", &R::margin),
          field("initialMargin", &R::initial_margin), field("leverage", &R::leverage), field("exchange", &R::exchange))
MX_RECORD(Balance, field("exchange", &R::exchange), field("coin", &R::coin), field("walletBalance", &R::wallet_balance),
          field("availableBalance", &R::available_balance), field("initialMargin", &R::initial_margin),
          field("marginBalance", &R::margin_balance), field("maintenanceMargin", &R::maintenance_margin))

#undef MX_RECORD

}  // namespace qz_core::utils::json

namespace maranthex::models {

namespace detail {

// Runs the `check` of every field codec that has one, through nested records, options, lists
// and maps; the first refusal is the result.
template <class T, class C = qz_core::utils::json::Codec<T>>
std::expected<void, std::string> check_value(const T& v);

template <class R>
std::expected<void, std::string> check_fields(const R& r) {
  std::expected<void, std::string> out;
  auto one = [&](const auto& f) {
    using F = std::decay_t<decltype(f)>;
    out = check_value<typename F::member, typename F::codec>(r.*(f.ptr));
    return !out;
  };
  std::apply([&](const auto&... f) { (void)(one(f) || ...); }, qz_core::utils::json::RecordInfo<R>::fields);
  return out;
}

template <class T, class C>
std::expected<void, std::string> check_value(const T& v) {
  namespace json = qz_core::utils::json;
  if constexpr (requires { C::check(v); }) {
    return C::check(v);
  } else if constexpr (json::DeclaredRecord<T>) {
    return check_fields(v);
  } else if constexpr (json::is_optional<T>::value) {
    if (v) return check_value(*v);
  } else if constexpr (requires { v.begin()->second; }) {
    for (const auto& [k, x] : v)
      if (auto r = check_value(x); !r) return r;
  } else if constexpr (requires { *v.begin(); } && !std::is_same_v<T, std::string>) {
    for (const auto& x : v)
      if (auto r = check_value(x); !r) return r;
  }
  return {};
}

}  // namespace detail

// Compact JSON text of a record, written by its `RecordInfo`; the error is a field codec's
// refusal (only a time stamp out of the nanosecond range).
template <qz_core::utils::json::DeclaredRecord R>
std::expected<std::string, std::string> to_json(const R& r) {
  if (auto ok = detail::check_fields(r); !ok) return std::unexpected(ok.error());
  return qz_core::utils::json::to_string(r);
}

// The JSON text of an enumeration value: its text in double quotes.
template <class E>
std::string enum_repr(E e) {
  return qz_core::utils::json::quote(qz_core::utils::json::enum_text(e));
}

}  // namespace maranthex::models
