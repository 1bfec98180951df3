// The enumerations of the Python data model, as plain C++ values.
//
// Each enumeration has its own variant order (the Python index) and JSON texts; where the
// engine has the same vocabulary the correspondence goes by name (see convert.hpp), never by
// position.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/utils/json.hpp"

namespace maranthex::models {

enum class Exchange : std::uint8_t {
  BinanceSpot,
  BinanceLinear,
  BinanceInverse,
  BybitSpot,
  BybitLinear,
  BybitInverse,
  OkxSpot,
  OkxLinear,
  OkxInverse,
  KucoinSpot,
  KucoinLinear,
  KucoinInverse,
  GateIoSpot,
  GateIoLinear,
  GateIoInverse,
  ZoomexLinear,
  ZoomexInverse,
};

enum class Environment : std::uint8_t { Testnet, Demo, Mainnet };

enum class OrderType : std::uint8_t { Market, Limit };

enum class OrderSide : std::uint8_t { Buy, Sell };

enum class OrderStatus : std::uint8_t {
  Created,
  PartiallyFilled,
  PartiallyFilledCancelled,
  Filled,
  Cancelled,
  Rejected,
  CancelRejected,
  Untriggered,
  Triggered,
  Deactivated,
  Active,
  Updated,
  ReplaceRejected,
};

enum class TimeInForce : std::uint8_t { GTC, IOC, FOK, PostOnly };

enum class PositionSide : std::uint8_t { Closed, OneWayLong, OneWayShort, HedgeLong, HedgeShort };

enum class PositionMargin : std::uint8_t { Cross, Isolated };

enum class Interval : std::uint8_t {
  OneMinute,
  ThreeMinute,
  FiveMinute,
  FifteenMinute,
  ThirtyMinute,
  OneHour,
  TwoHour,
  FourHour,
  SixHour,
  TwelveHour,
  OneDay,
  ThreeDay,
  OneWeek,
  OneMonth,
};

enum class Direction : std::uint8_t { Up, Down };

enum class RuntimeMode : std::uint8_t { Backtest, Paper, Live, LiveTestnet };

enum class OrderSizeUnit : std::uint8_t { Base, Quote, Percentage };

// Index of a variant (its declaration position).
template <class E>
constexpr std::uint8_t index_of(E e) {
  return static_cast<std::uint8_t>(e);
}

// The Python-side hash of an Interval: SipHash-1-3 with zero keys over the index as a
// little-endian 64-bit integer; -1 becomes -2.
std::int64_t interval_hash(Interval i);

// SipHash-1-3 with the given keys (exposed for tests).
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const unsigned char* data, std::size_t len);

}  // namespace maranthex::models

namespace qz_core::utils::json {

#define MX_V(E, N, T) Variant<::maranthex::models::E>{::maranthex::models::E::N, #N, T}

template <>
struct EnumInfo<maranthex::models::Exchange> {
  static constexpr std::string_view type_name = "Exchange";
  static constexpr std::array variants = {
      MX_V(Exchange, BinanceSpot, "binance_spot"),     MX_V(Exchange, BinanceLinear, "binance_linear"),
      MX_V(Exchange, BinanceInverse, "binance_inverse"), MX_V(Exchange, BybitSpot, "bybit_spot"),
      MX_V(Exchange, BybitLinear, "bybit_linear"),     MX_V(Exchange, BybitInverse, "bybit_inverse"),
      MX_V(Exchange, OkxSpot, "okx_spot"),             MX_V(Exchange, OkxLinear, "okx_linear"),
      MX_V(Exchange, OkxInverse, "okx_inverse"),       MX_V(Exchange, KucoinSpot, "kucoin_spot"),
      MX_V(Exchange, KucoinLinear, "kucoin_linear"),   MX_V(Exchange, KucoinInverse, "kucoin_inverse"),
      MX_V(Exchange, GateIoSpot, "gate_io_spot"),      MX_V(Exchange, GateIoLinear, "gate_io_linear"),
      MX_V(Exchange, GateIoInverse, "gate_io_inverse"), MX_V(Exchange, ZoomexLinear, "zoomex_linear"),
      MX_V(Exchange, ZoomexInverse, "zoomex_inverse"),
  };
};

template <>
struct EnumInfo<maranthex::models::Environment> {
  static constexpr std::string_view type_name = "Environment";
  static constexpr std::array variants = {
      MX_V(Environment, Testnet, "testnet"),
      MX_V(Environment, Demo, "demo"),
      MX_V(Environment, Mainnet, "mainnet"),
  };
};

template <>
struct EnumInfo<maranthex::models::OrderType> {
  static constexpr std::string_view type_name = "OrderType";
  static constexpr std::array variants = {MX_V(OrderType, Market, "market"), MX_V(OrderType, Limit, "limit")};
};

template <>
struct EnumInfo<maranthex::models::OrderSide> {
  static constexpr std::string_view type_name = "OrderSide";
  static constexpr std::array variants = {MX_V(OrderSide, Buy, "buy"), MX_V(OrderSide, Sell, "sell")};
};

template <>
struct EnumInfo<maranthex::models::OrderStatus> {
  static constexpr std::string_view type_name = "OrderStatus";
  static constexpr std::array variants = {
      MX_V(OrderStatus, Created, "created"),
      MX_V(OrderStatus, PartiallyFilled, "partially_filled"),
      MX_V(OrderStatus, PartiallyFilledCancelled, "partially_filled_cancelled"),
      MX_V(OrderStatus, Filled, "filled"),
      MX_V(OrderStatus, Cancelled, "cancelled"),
      MX_V(OrderStatus, Rejected, "rejected"),
      MX_V(OrderStatus, CancelRejected, "cancel_rejected"),
      MX_V(OrderStatus, Untriggered, "untriggered"),
      MX_V(OrderStatus, Triggered, "triggered"),
      MX_V(OrderStatus, Deactivated, "deactivated"),
      MX_V(OrderStatus, Active, "active"),
      MX_V(OrderStatus, Updated, "updated"),
      MX_V(OrderStatus, ReplaceRejected, "replace_rejected"),
  };
};

template <>
struct EnumInfo<maranthex::models::TimeInForce> {
  static constexpr std::string_view type_name = "TimeInForce";
  static constexpr std::array variants = {
      MX_V(TimeInForce, GTC, "g_t_c"),
      MX_V(TimeInForce, IOC, "i_o_c"),
      MX_V(TimeInForce, FOK, "f_o_k"),
      MX_V(TimeInForce, PostOnly, "post_only"),
  };
};

template <>
struct EnumInfo<maranthex::models::PositionSide> {
  static constexpr std::string_view type_name = "PositionSide";
  static constexpr std::array variants = {
      MX_V(PositionSide, Closed, "closed"),          MX_V(PositionSide, OneWayLong, "one_way_long"),
      MX_V(PositionSide, OneWayShort, "one_way_short"), MX_V(PositionSide, HedgeLong, "hedge_long"),
      MX_V(PositionSide, HedgeShort, "hedge_short"),
  };
};

template <>
struct EnumInfo<maranthex::models::PositionMargin> {
  static constexpr std::string_view type_name = "PositionMargin";
  static constexpr std::array variants = {MX_V(PositionMargin, Cross, "cross"),
                                          MX_V(PositionMargin, Isolated, "isolated")};
};

template <>
struct EnumInfo<maranthex::models::Interval> {
  static constexpr std::string_view type_name = "Interval";
  static constexpr std::array variants = {
      MX_V(Interval, OneMinute, "1m"),     MX_V(Interval, ThreeMinute, "3m"),   MX_V(Interval, FiveMinute, "5m"),
      MX_V(Interval, FifteenMinute, "15m"), MX_V(Interval, ThirtyMinute, "30m"), MX_V(Interval, OneHour, "1h"),
      MX_V(Interval, TwoHour, "2h"),       MX_V(Interval, FourHour, "4h"),      MX_V(Interval, SixHour, "6h"),
      MX_V(Interval, TwelveHour, "12h"),   MX_V(Interval, OneDay, "1d"),        MX_V(Interval, ThreeDay, "3d"),
      MX_V(Interval, OneWeek, "1W"),       MX_V(Interval, OneMonth, "1M"),
  };
};

template <>
struct EnumInfo<maranthex::models::Direction> {
  static constexpr std::string_view type_name = "Direction";
  static constexpr std::array variants = {MX_V(Direction, Up, "up"), MX_V(Direction, Down, "down")};
};

template <>
struct EnumInfo<maranthex::models::RuntimeMode> {
  static constexpr std::string_view type_name = "RuntimeMode";
  static constexpr std::array variants = {
      MX_V(RuntimeMode, Backtest, "backtest"),
      MX_V(RuntimeMode, Paper, "paper"),
      MX_V(RuntimeMode, Live, "live"),
      MX_V(RuntimeMode, LiveTestnet, "live_testnet"),
  };
};

template <>
struct EnumInfo<maranthex::models::OrderSizeUnit> {
  static constexpr std::string_view type_name = "OrderSizeUnit";
  static constexpr std::array variants = {
      MX_V(OrderSizeUnit, Base, "base"),
      MX_V(OrderSizeUnit, Quote, "quote"),
      MX_V(OrderSizeUnit, Percentage, "percentage"),
  };
};

#undef MX_V

}  // namespace qz_core::utils::json
