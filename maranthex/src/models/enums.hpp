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

#include "qz-core/src/domain/exchanges/entities/kinds.hpp"
#include "qz-core/src/utils/json.hpp"

// Every enumeration once, as (variant, JSON text) pairs in variant order (the Python index).
// Both the C++ enumerations and their JSON declarations (`EnumInfo`, below) come from these
// lists, so names and texts cannot drift apart. `Exchange` is made from the exchange kinds' rows
// (qz-core's kinds.def): the kinds with a Python index, named and written as the engine names
// and writes them, in the order of that index (BitmartSpotMargin, for which the factory builds
// no client, has none).
#define MX_ENVIRONMENT(X) X(Testnet, "testnet") X(Demo, "demo") X(Mainnet, "mainnet")
#define MX_ORDER_TYPE(X) X(Market, "market") X(Limit, "limit")
#define MX_ORDER_SIDE(X) X(Buy, "buy") X(Sell, "sell")
#define MX_ORDER_STATUS(X)                                                                    \
  X(Created, "created") X(PartiallyFilled, "partially_filled")                                \
  X(PartiallyFilledCancelled, "partially_filled_cancelled") X(Filled, "filled")               \
  X(Cancelled, "cancelled") X(Rejected, "rejected") X(CancelRejected, "cancel_rejected")      \
  X(Untriggered, "untriggered") X(Triggered, "triggered") X(Deactivated, "deactivated")       \
  X(Active, "active") X(Updated, "updated") X(ReplaceRejected, "replace_rejected")
#define MX_TIME_IN_FORCE(X) X(GTC, "g_t_c") X(IOC, "i_o_c") X(FOK, "f_o_k") X(PostOnly, "post_only")
#define MX_POSITION_SIDE(X)                                                                   \
  X(Closed, "closed") X(OneWayLong, "one_way_long") X(OneWayShort, "one_way_short")           \
  X(HedgeLong, "hedge_long") X(HedgeShort, "hedge_short")
#define MX_POSITION_MARGIN(X) X(Cross, "cross") X(Isolated, "isolated")
#define MX_INTERVAL(X)                                                                        \
  X(OneMinute, "1m") X(ThreeMinute, "3m") X(FiveMinute, "5m") X(FifteenMinute, "15m")         \
  X(ThirtyMinute, "30m") X(OneHour, "1h") X(TwoHour, "2h") X(FourHour, "4h")                  \
  X(SixHour, "6h") X(TwelveHour, "12h") X(OneDay, "1d") X(ThreeDay, "3d")                     \
  X(OneWeek, "1W") X(OneMonth, "1M")
#define MX_DIRECTION(X) X(Up, "up") X(Down, "down")
#define MX_RUNTIME_MODE(X) X(Backtest, "backtest") X(Paper, "paper") X(Live, "live") X(LiveTestnet, "live_testnet")
#define MX_ORDER_SIZE_UNIT(X) X(Base, "base") X(Quote, "quote") X(Percentage, "percentage")

#define MX_MODEL_ENUMS(E)                                                                     \
  E(Environment, MX_ENVIRONMENT)                                                              \
  E(OrderType, MX_ORDER_TYPE)                                                                 \
  E(OrderSide, MX_ORDER_SIDE)                                                                 \
  E(OrderStatus, MX_ORDER_STATUS)                                                             \
  E(TimeInForce, MX_TIME_IN_FORCE)                                                            \
  E(PositionSide, MX_POSITION_SIDE)                                                           \
  E(PositionMargin, MX_POSITION_MARGIN)                                                       \
  E(Interval, MX_INTERVAL)                                                                    \
  E(Direction, MX_DIRECTION)                                                                  \
  E(RuntimeMode, MX_RUNTIME_MODE)                                                             \
  E(OrderSizeUnit, MX_ORDER_SIZE_UNIT)

namespace maranthex::models {

namespace kinds = qz_core::domain::exchanges::entities::kinds;

enum class Exchange : std::uint8_t {
#define QZ_KIND(variant, ...) \
  variant = kinds::kind(qz_core::domain::exchanges::entities::Exchange::variant).python,
#define QZ_KIND_ENGINE_ONLY(variant, ...)
#include "qz-core/src/domain/exchanges/entities/kinds.def"
#undef QZ_KIND
#undef QZ_KIND_ENGINE_ONLY
};

// The number of kinds with a Python name; their indices are 0 to this count less one.
inline constexpr std::size_t kExchangeCount = [] {
  std::size_t n = 0;
  for (const auto& row : kinds::kRows) n += row.python >= 0 ? 1 : 0;
  return n;
}();
static_assert([] {
  std::array<int, kExchangeCount> seen{};
  for (const auto& row : kinds::kRows)
    if (row.python >= 0 && (static_cast<std::size_t>(row.python) >= kExchangeCount || seen[row.python]++ > 0))
      return false;
  return true;
}(), "the Python indices of the kinds' rows must be 0 to their count less one, each once");

#define MX_ENUMERATOR(N, T) N,
#define MX_DECLARE_ENUM(Name, List) enum class Name : std::uint8_t { List(MX_ENUMERATOR) };
MX_MODEL_ENUMS(MX_DECLARE_ENUM)
#undef MX_DECLARE_ENUM
#undef MX_ENUMERATOR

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

// The kinds' rows in the order of their Python index: the engine's name and written text.
template <>
struct EnumInfo<::maranthex::models::Exchange> {
  using E = ::maranthex::models::Exchange;
  static constexpr std::string_view type_name = "Exchange";
  static constexpr auto variants = [] {
    std::array<Variant<E>, ::maranthex::models::kExchangeCount> out{};
    for (const auto& row : ::maranthex::models::kinds::kRows)
      if (row.python >= 0) out[row.python] = Variant<E>{E(row.python), row.name, row.text};
    return out;
  }();
};

#define MX_VARIANT(N, T) Variant<E>{E::N, #N, T},
#define MX_DECLARE_ENUM_INFO(Name, List)                                                      \
  template <>                                                                                 \
  struct EnumInfo<::maranthex::models::Name> {                                                \
    using E = ::maranthex::models::Name;                                                      \
    static constexpr std::string_view type_name = #Name;                                      \
    static constexpr std::array variants = {List(MX_VARIANT)};                                \
  };
MX_MODEL_ENUMS(MX_DECLARE_ENUM_INFO)
#undef MX_DECLARE_ENUM_INFO
#undef MX_VARIANT

#undef MX_MODEL_ENUMS
#undef MX_ENVIRONMENT
#undef MX_ORDER_TYPE
#undef MX_ORDER_SIDE
#undef MX_ORDER_STATUS
#undef MX_TIME_IN_FORCE
#undef MX_POSITION_SIDE
#undef MX_POSITION_MARGIN
#undef MX_INTERVAL
#undef MX_DIRECTION
#undef MX_RUNTIME_MODE
#undef MX_ORDER_SIZE_UNIT

}  // namespace qz_core::utils::json
