// Unified market records that every connector produces (symbol information, order updates,
// order books, funding rates, spot-margin terms, candles) and the candle `Interval`.
//
// The symbol-information map (venue symbol text -> UnifiedSymbolInfo) has a JSON form, stored
// in the shared text cache: `write_symbol_info_map` / `read_symbol_info_map`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_core::domain::exchanges::entities::market {

using utils::time::DateTime;

// ---- Interval ------------------------------------------------------------------------------

enum class Interval : std::uint8_t {
  // Stands at value 0 and has no length in minutes, so code that divides by interval_minutes must
  // handle it first.
  Tick,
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
// Kept by hand and has to equal the number of enumerators above. It sizes the interval table and
// is the modulus of its lookups: a sixteenth enumerator added without raising it would have value
// 15, and 15 % 15 would make it answer as Tick.
inline constexpr std::size_t kIntervalCount = 15;

// "1"/"1m" -> OneMinute, "60"/"1h" -> OneHour, "D"/"d"/"1d"/"1D" -> OneDay, "m"/"M"/"1M" ->
// OneMonth, "tick" -> Tick, ... Anything else: "Invalid interval: <text>".
utils::Expected<Interval> interval_from_str(std::string_view text);
// The short text: "tick", "1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "6h", "12h", "1d",
// "3d", "1w", "1M" (each reads back through interval_from_str).
std::string_view interval_text(Interval i);
// Length in minutes (Tick 0; a month counts 30 days).
std::uint32_t interval_minutes(Interval i);

// ---- Symbol information --------------------------------------------------------------------

enum class OptionType : std::uint8_t { Put, Call };
std::string_view option_type_name(OptionType t);  // "Put" / "Call"

// The terms an option adds to its symbol's record; the expiry is a full point in time, not just a
// date.
struct UnifiedOptionInfo {
  double price = 0.0;  // strike
  std::string settle_coin;
  // Has a definite default, so a producer that forgets to set it yields a call and no error.
  OptionType option_type = OptionType::Call;
  DateTime delivery_time{};

  std::string debug() const;
  bool operator==(const UnifiedOptionInfo&) const = default;
};

// Fields are listed by hand in two more places, debug and the RecordInfo below. One missing from
// RecordInfo would not be written to the cached JSON, and a map read back would then compare
// unequal to the one stored.
struct UnifiedSymbolInfo {
  CurrencyPair symbol;
  std::uint8_t quantity_precision = 0;
  std::uint8_t price_precision = 0;
  // Empty for a symbol that is not an option, so its presence tells the two apart without looking
  // at the exchange.
  std::optional<UnifiedOptionInfo> option_info{};
  Exchange exchange = Exchange::BybitLinear;
  // Held beside price_precision because a digit count cannot express every step: a tick of 0.5
  // needs one decimal, yet one decimal alone would also admit 100.3.
  double tick_size = 0.0;
  double max_qty = 0.0;
  double min_qty = 0.0;
  double max_amount = 0.0;
  double min_amount = 0.0;
  // Empty means no multiplier was given, which stays distinct from a multiplier of 1.0; the reader
  // of the field chooses what to assume.
  std::optional<double> quanto_multiplier{};

  std::string debug() const;
  bool operator==(const UnifiedSymbolInfo&) const = default;
};

// Venue symbol text -> trading rules.
using SymbolInfoMap = std::unordered_map<std::string, UnifiedSymbolInfo>;

// Compact JSON object, one member per entry.
std::string write_symbol_info_map(const SymbolInfoMap& map);
// Reads back what write_symbol_info_map makes; the result holds either the complete map or the
// first error met.
utils::json::Result<SymbolInfoMap> read_symbol_info_map(std::string_view text);

// ---- Orders, books, funding, margin, candles -----------------------------------------------

struct UnifiedOrderUpdate {
  CurrencyPair symbol;
  OrderType order_type;
  OrderSide side = OrderSide::Buy;
  TimeInForce time_in_force = TimeInForce::GTC;
  std::string exchange_order_id;
  DateTime order_time{};
  DateTime updated_time{};
  double size = 0.0;
  double filled_size = 0.0;
  // Stored, not computed from the two fields above. For a size of 10 with 4 filled the producer
  // must set 6 itself, and a later change of filled_size alone leaves this value behind.
  double remain_size = 0.0;
  double price = 0.0;
  std::string client_order_id;
  OrderStatus status = OrderStatus::Created;
  Exchange exchange = Exchange::BybitLinear;
  bool is_reduce_only = false;
  bool is_hedge_mode = false;

  std::string debug() const;
  // Covers both times as well, so two reports of the same order state with different updated_time
  // are not equal; to detect a real change, compare the fields that matter.
  bool operator==(const UnifiedOrderUpdate&) const = default;
};

enum class LevelAction : std::uint8_t { Add, Remove, Update };
// Tells whether a message holds the book as a whole or only changes to it, and so whether a
// consumer replaces its levels or applies them to what it has.
enum class OrderBookDataType : std::uint8_t { Snapshot, Delta };

struct Level {
  double price = 0.0;
  double quantity = 0.0;
  // A level built from price and quantity alone, such as {100.0, 2.0}, counts as an Update;
  // additions and removals have to be marked.
  LevelAction action = LevelAction::Update;
  bool operator==(const Level&) const = default;
};

struct UnifiedOrderBook {
  // Empty when no id was given, which differs from an id of 0; check it before using it to order
  // messages.
  std::optional<std::uint64_t> update_id;
  CurrencyPair symbol;
  // The type does not enforce an order of levels. Equality compares them position by position, so
  // the same levels in another order make a different book.
  std::vector<Level> bids;
  std::vector<Level> asks;
  DateTime timestamp{};
  // The default suits a full book; a connector that forwards changes has to set Delta, or its few
  // levels would pass for the entire book.
  OrderBookDataType data_type = OrderBookDataType::Snapshot;
  Exchange exchange = Exchange::BybitLinear;
  bool operator==(const UnifiedOrderBook&) const = default;
};

struct UnifiedFundingRate {
  CurrencyPair symbol;
  // Either price may be absent. Test for a value before computing with it, since an empty price is
  // not a price of zero.
  std::optional<double> mark_price;
  std::optional<double> index_price;
  // A plain number whose default of 0.0 cannot be told from a rate that really is zero, unlike the
  // optional prices above.
  double funding_rate = 0.0;
  DateTime next_funding_time{};
  Exchange exchange = Exchange::BybitLinear;
  bool operator==(const UnifiedFundingRate&) const = default;
};

struct UnifiedSpotMarginInfo {
  std::string coin;
  double max_borrowable = 0.0;
  double min_borrowable = 0.0;
  double borrowed = 0.0;
  double net_asset = 0.0;
  // Per hour, whatever period a venue quotes: a daily rate of 0.0024 has to be stored as 0.0024 /
  // 24 = 0.0001 for records to be comparable.
  double hourly_interest_rate = 0.0;
  bool is_borrowable = false;
  Exchange exchange = Exchange::BybitLinear;
  bool operator==(const UnifiedSpotMarginInfo&) const = default;
};

}  // namespace qz_core::domain::exchanges::entities::market

namespace qz_core::domain::exchanges::entities {
using market::Interval;
using market::Level;
using market::LevelAction;
using market::OptionType;
using market::OrderBookDataType;
using market::SymbolInfoMap;
using market::UnifiedFundingRate;
using market::UnifiedOptionInfo;
using market::UnifiedOrderBook;
using market::UnifiedOrderUpdate;
using market::UnifiedSpotMarginInfo;
using market::UnifiedSymbolInfo;
}  // namespace qz_core::domain::exchanges::entities

// ---- JSON ----------------------------------------------------------------------------------
namespace qz_core::utils::json {

// RFC 3339 text field codec for DateTime (written in UTC with "Z").
struct Rfc3339 {
  // Fails both for a value that is not a string and for a string that is not an RFC 3339 time; a
  // numeric timestamp is therefore refused.
  static Result<utils::time::DateTime> read(const Value& v);
  static Value write(const utils::time::DateTime& t);
};

// The braced list holds further spellings beside the name, here with the single letters "P" and
// "C" for the option type.
template <>
struct EnumInfo<domain::exchanges::entities::market::OptionType> {
  using E = domain::exchanges::entities::market::OptionType;
  static constexpr std::string_view type_name = "OptionType";
  static constexpr std::array variants = {Variant<E>{E::Put, "Put", "Put", {"PUT", "put", "P", "p"}},
                                          Variant<E>{E::Call, "Call", "Call", {"CALL", "call", "C", "c"}}};
};

// Beside the names only the upper-case spellings are listed; lower case, which the option type
// above does list, is not.
template <>
struct EnumInfo<domain::exchanges::entities::market::LevelAction> {
  using E = domain::exchanges::entities::market::LevelAction;
  static constexpr std::string_view type_name = "LevelAction";
  static constexpr std::array variants = {Variant<E>{E::Add, "Add", "Add", {"ADD"}},
                                          Variant<E>{E::Remove, "Remove", "Remove", {"REMOVE"}},
                                          Variant<E>{E::Update, "Update", "Update", {"UPDATE"}}};
};

// No further spellings: the empty lists leave just "Snapshot" and "Delta".
template <>
struct EnumInfo<domain::exchanges::entities::market::OrderBookDataType> {
  using E = domain::exchanges::entities::market::OrderBookDataType;
  static constexpr std::string_view type_name = "OrderBookDataType";
  static constexpr std::array variants = {Variant<E>{E::Snapshot, "Snapshot", "Snapshot", {}},
                                          Variant<E>{E::Delta, "Delta", "Delta", {}}};
};

// Ties JSON keys to members. The expiry names its codec explicitly, which makes it RFC 3339 text
// in the JSON; the other fields use the codec of their own type.
template <>
struct RecordInfo<domain::exchanges::entities::market::UnifiedOptionInfo> {
  using T = domain::exchanges::entities::market::UnifiedOptionInfo;
  static constexpr std::string_view type_name = "UnifiedOptionInfo";
  static constexpr auto fields =
      std::make_tuple(field("price", &T::price), field("settle_coin", &T::settle_coin),
                      field("option_type", &T::option_type), field<Rfc3339>("delivery_time", &T::delivery_time));
};

// The keys are what cached texts contain, so renaming one affects text already stored. The pair
// goes through its own codec as one string such as "BTC/USDT", and option_info nests the record
// above.
template <>
struct RecordInfo<domain::exchanges::entities::market::UnifiedSymbolInfo> {
  using T = domain::exchanges::entities::market::UnifiedSymbolInfo;
  static constexpr std::string_view type_name = "UnifiedSymbolInfo";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol), field("quantity_precision", &T::quantity_precision),
      field("price_precision", &T::price_precision), field("option_info", &T::option_info),
      field("exchange", &T::exchange), field("tick_size", &T::tick_size), field("max_qty", &T::max_qty),
      field("min_qty", &T::min_qty), field("max_amount", &T::max_amount), field("min_amount", &T::min_amount),
      field("quanto_multiplier", &T::quanto_multiplier));
};

}  // namespace qz_core::utils::json
