// The record values of the Python data model, as plain C++ types.
//
// Every record has a JSON text form (`to_json`) with camelCase keys in field order, compact,
// with the number and time rules of the Python records: floats shortest round-trip (non-finite
// as null), date-times RFC 3339 in UTC, enumerations as their JSON texts. Writing fails only
// for a time stamp whose nanosecond count does not fit 64 bits.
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
};

struct Level {
  double price = 0;
  double quantity = 0;
};

struct LocalOrderBookUpdate {
  double best_bid = 0;
  std::vector<Level> bids;
  double best_ask = 0;
  std::vector<Level> asks;
  double spread = 0;
  std::uint64_t depth = 0;
  Exchange exchange = Exchange::BinanceSpot;
};

// A 64-bit value stamped with a time.
struct FloatWithTime {
  double value = 0;
  DateTime timestamp;
};

struct ExchangeConfig {
  Exchange exchange = Exchange::BinanceSpot;
  Environment environment = Environment::Testnet;
};

struct OrderBookSubscriptionParams {
  std::uint64_t depth = 0;
  std::optional<std::uint64_t> speed;
  std::optional<std::map<std::string, std::string>> extra_params;
};

// ---- Order requests ------------------------------------------------------------------------

struct OrderSize {
  OrderSizeUnit unit = OrderSizeUnit::Base;
  double value = 0;
};

struct StopParams {
  double trigger_price = 0;
  Direction trigger_direction = Direction::Up;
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
};

// ---- Strategy events and results -----------------------------------------------------------

struct OpenedTrade {
  double quantity = 0;
  OrderSide side = OrderSide::Buy;
  double entry_price = 0;
  std::int64_t entry_time = 0;  // epoch milliseconds
};

// The trades of a back-test per symbol key (base text followed by quote text).
struct Performance {
  std::map<std::string, std::vector<OpenedTrade>> trades;
};

struct ActiveOrderParams {
  double quantity = 0;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  OrderSide side = OrderSide::Buy;
};

struct ActiveOrder {
  ActiveOrderParams params;
  std::string client_order_id;
};

// ---- Orders --------------------------------------------------------------------------------

struct OrderResponse {
  Exchange exchange = Exchange::BinanceSpot;
  std::string exchange_order_id;
  std::string client_order_id;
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
};

// ---- Positions and balances ----------------------------------------------------------------

struct PositionData {
  double quantity = 0;
  double avg_price = 0;
};

// A strategy's position in one symbol, split into its long and short side.
struct Position {
  PositionData long_;
  PositionData short_;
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
};

struct Balance {
  Exchange exchange = Exchange::BinanceSpot;
  std::string coin;
  double wallet_balance = 0;
  double available_balance = 0;
  std::optional<double> initial_margin;
  std::optional<double> margin_balance;
  std::optional<double> maintenance_margin;
};

// ---- JSON ----------------------------------------------------------------------------------

// The float-as-text writer: shortest round-trip decimal in plain notation ("1", "0.5", "NaN",
// "inf", "-inf", "-0").
std::string f64_text(double d);

// JSON values of the records; the error (only for time stamps out of the nanosecond range)
// is the writer's text.
using Json = std::expected<qz_core::utils::json::Value, std::string>;
Json to_value(const Symbol& r);
Json to_value(const Candle& r);
Json to_value(const Trade& r);
Json to_value(const Level& r);
Json to_value(const LocalOrderBookUpdate& r);
Json to_value(const FloatWithTime& r);
Json to_value(const ExchangeConfig& r);
Json to_value(const OrderBookSubscriptionParams& r);
Json to_value(const OrderSize& r);
Json to_value(const OrderParams& r);
Json to_value(const OpenedTrade& r);
Json to_value(const Performance& r);
Json to_value(const ActiveOrder& r);
Json to_value(const OrderResponse& r);
Json to_value(const OrderUpdate& r);
Json to_value(const Order& r);
Json to_value(const PositionData& r);
Json to_value(const Position& r);
Json to_value(const ExchangePosition& r);
Json to_value(const Balance& r);

// Compact JSON text of a record.
template <class R>
std::expected<std::string, std::string> to_json(const R& r) {
  auto v = to_value(r);
  if (!v) return std::unexpected(v.error());
  return qz_core::utils::json::serialize(*v);
}

// The JSON text of an enumeration value: its text in double quotes.
template <class E>
std::string enum_repr(E e) {
  return qz_core::utils::json::quote(qz_core::utils::json::enum_text(e));
}

}  // namespace maranthex::models
