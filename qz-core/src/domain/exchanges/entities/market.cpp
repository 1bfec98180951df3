/*
 * Holds the interval table with its lookups, the debug texts of the market records, and the JSON
 * form of the symbol-information map. Interval parsing searches the table by spelling, while the
 * text and minute lookups index it by enumerator value. The map functions convert entry by entry
 * through the field lists declared in the header, and the date codec at the end serves the time
 * fields of those records.
 */
#include "qz-core/src/domain/exchanges/entities/market.hpp"

#include <array>

#include <fmt/format.h>

namespace qz_core::domain::exchanges::entities::market {

namespace json = utils::json;

namespace {
// One interval with its lookups' answers. Slots of accepted that a row does not fill are empty
// views, which the search has to skip.
struct IntervalRow {
  Interval value;
  std::string_view text;
  std::uint32_t minutes;
  std::array<std::string_view, 4> accepted;
};
// Rows must stand in the order of the enumerators, because interval_text and interval_minutes use
// the value as the index; a swapped pair of rows would give wrong texts and lengths without any
// error. The spellings must be unique across rows, since the search returns the first match.
constexpr std::array<IntervalRow, kIntervalCount> kIntervals = {{
    {Interval::Tick, "tick", 0, {"tick"}},
    {Interval::OneMinute, "1m", 1, {"1", "1m"}},
    {Interval::ThreeMinute, "3m", 3, {"3", "3m"}},
    {Interval::FiveMinute, "5m", 5, {"5", "5m"}},
    {Interval::FifteenMinute, "15m", 15, {"15", "15m"}},
    {Interval::ThirtyMinute, "30m", 30, {"30", "30m"}},
    {Interval::OneHour, "1h", 60, {"60", "1h"}},
    {Interval::TwoHour, "2h", 120, {"120", "2h"}},
    {Interval::FourHour, "4h", 240, {"240", "4h"}},
    {Interval::SixHour, "6h", 360, {"360", "6h"}},
    {Interval::TwelveHour, "12h", 720, {"720", "12h"}},
    {Interval::OneDay, "1d", 1440, {"1d", "1D", "D", "d"}},
    {Interval::ThreeDay, "3d", 4320, {"3d", "3D"}},
    {Interval::OneWeek, "1w", 10080, {"1w", "1W", "W", "w"}},
    {Interval::OneMonth, "1M", 43200, {"1M", "M", "m"}},
}};

std::string bool_text(bool b) { return b ? "true" : "false"; }
}  // namespace

// Matching is exact and case matters: "1m" is one minute but "1M" is one month, and a bare "m" is
// also the month. A bare number counts minutes, so "60" is OneHour and "45" fails.
utils::Expected<Interval> interval_from_str(std::string_view text) {
  // The longest accepted spelling, "tick", has four characters. A longer one added to the table
  // would be turned away here until this bound is raised too.
  if (!text.empty() && text.size() <= 4) {
    for (const auto& row : kIntervals)
      for (auto a : row.accepted)
        if (!a.empty() && a == text) return row.value;
  }
  return utils::make_error("Invalid interval: " + std::string(text));
}
// The remainder keeps a value made by a cast inside the table: 15 % 15 is 0, so it answers as Tick
// instead of reading past the end.
std::string_view interval_text(Interval i) { return kIntervals[static_cast<std::size_t>(i) % kIntervalCount].text; }
std::uint32_t interval_minutes(Interval i) { return kIntervals[static_cast<std::size_t>(i) % kIntervalCount].minutes; }

// Any value other than Put, even one made by a cast, reads as "Call".
std::string_view option_type_name(OptionType t) { return t == OptionType::Put ? "Put" : "Call"; }

std::string UnifiedOptionInfo::debug() const {
  // Doubled braces are fmt's escape for a literal brace; the single pairs are the places filled
  // in.
  return fmt::format("UnifiedOptionInfo {{ price: {}, settle_coin: {}, option_type: {}, delivery_time: {} }}",
                     json::number::debug(price), json::debug::str(settle_coin), option_type_name(option_type),
                     utils::time::to_rfc3339(delivery_time));
}

std::string UnifiedSymbolInfo::debug() const {
  // The precisions are 8-bit unsigned integers, which fmt prints as numbers and not as characters.
  return fmt::format(
      "UnifiedSymbolInfo {{ symbol: {}, quantity_precision: {}, price_precision: {}, option_info: {}, exchange: {}, "
      "tick_size: {}, max_qty: {}, min_qty: {}, max_amount: {}, min_amount: {}, quanto_multiplier: {} }}",
      symbol.debug(), quantity_precision, price_precision,
      json::debug::opt(option_info, [](const UnifiedOptionInfo& o) { return o.debug(); }), exchange_name(exchange),
      json::number::debug(tick_size), json::number::debug(max_qty), json::number::debug(min_qty),
      json::number::debug(max_amount), json::number::debug(min_amount),
      json::debug::opt(quanto_multiplier, [](double d) { return json::number::debug(d); }));
}

std::string UnifiedOrderUpdate::debug() const {
  // Places are filled by position, so a new field has to go in at the same point of the text and
  // of the argument list; two swapped texts would still compile and print under the wrong names.
  return fmt::format(
      "UnifiedOrderUpdate {{ symbol: {}, order_type: {}, side: {}, time_in_force: {}, exchange_order_id: {}, "
      "order_time: {}, updated_time: {}, size: {}, filled_size: {}, remain_size: {}, price: {}, client_order_id: {}, "
      "status: {}, exchange: {}, is_reduce_only: {}, is_hedge_mode: {} }}",
      symbol.debug(), order_type.debug(), order::debug(side), order::debug(time_in_force),
      json::debug::str(exchange_order_id), utils::time::to_rfc3339(order_time), utils::time::to_rfc3339(updated_time),
      json::number::debug(size), json::number::debug(filled_size), json::number::debug(remain_size),
      json::number::debug(price), json::debug::str(client_order_id), order::debug(status), exchange_name(exchange),
      bool_text(is_reduce_only), bool_text(is_hedge_mode));
}

// GCC 12 reports a false out-of-bounds copy in the inlined record writer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
std::string write_symbol_info_map(const SymbolInfoMap& map) {
  json::Object o;
  o.reserve(map.size());
  // Members follow the iteration order of the unordered map, which is unspecified, so equal maps
  // can give different texts. Compare the maps after reading, not their texts.
  for (const auto& [k, v] : map) o.emplace_back(k, json::write(v));
  return json::serialize(json::Value(std::move(o)));
}
#pragma GCC diagnostic pop

// All or nothing: text that does not parse, a top level that is not an object, or one bad entry
// fails the whole read, and the entries already converted are discarded. The empty object "{}"
// gives an empty map.
json::Result<SymbolInfoMap> read_symbol_info_map(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return json::invalid_type(*v, "a map");
  SymbolInfoMap out;
  out.reserve(v->size());
  for (const auto& [k, e] : v->as_object()) {
    auto r = json::read<UnifiedSymbolInfo>(e);
    if (!r) return std::unexpected(r.error());
    // Should the object hold a key twice, the later entry replaces the earlier one.
    out.insert_or_assign(k, std::move(*r));
  }
  return out;
}

}  // namespace qz_core::domain::exchanges::entities::market

namespace qz_core::utils::json {

Result<utils::time::DateTime> Rfc3339::read(const Value& v) {
  if (!v.is_string()) return invalid_type(v, "a formatted date and time string");
  auto t = utils::time::parse_rfc3339(v.as_string());
  // The parser's own error is replaced by this fixed text, so a caller sees the same message for
  // every malformed date.
  if (!t) return fail("input contains invalid characters");
  return *t;
}
Value Rfc3339::write(const utils::time::DateTime& t) { return Value(utils::time::to_rfc3339(t)); }

}  // namespace qz_core::utils::json
