// Field codecs of the Bybit records: the tolerant number readers of the deserializer paired
// with the writers the Bybit cache text uses (numbers as JSON strings in plain decimal
// notation), and `Blank<T>`, an optional value whose key is still required.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::bybit::codecs {

namespace json = qz_core::utils::json;

// An optional value whose JSON key must be present (an empty string reads as no value).
// Records treat std::optional members as optional keys; this type keeps the key required.
template <class T>
struct Blank : std::optional<T> {
  using std::optional<T>::optional;
  Blank() = default;
  Blank(const std::optional<T>& o) : std::optional<T>(o) {}
  using std::optional<T>::operator=;
  Blank& operator=(const T& v) {
    std::optional<T>::operator=(std::optional<T>(v));
    return *this;
  }
  const std::optional<T>& opt() const { return *this; }
};

// Reading a float text the way a standard text-to-float conversion does: optional sign,
// decimal with an optional exponent, or inf / infinity / nan in any letter case.
json::Result<double> parse_f64_text(std::string_view text);
// Decimal digits with an optional leading '+'.
json::Result<std::uint64_t> parse_u64_text(std::string_view text);

// string_or_float: a JSON number, or a string (commas removed; "INF" is +inf).
struct StringOrFloat {
  static json::Result<double> read(const json::Value& v);
  static json::Value write(double d);  // a JSON string in plain notation
};
// string_or_float_opt: null, "" and "UNKNOWN" are no value.
struct StringOrFloatOpt {
  static json::Result<std::optional<double>> read(const json::Value& v);
  static json::Value write(const std::optional<double>& d);
};
// string_or_u64: a non-negative JSON integer, or decimal digits in a string ("INF" is max).
struct StringOrU64 {
  static json::Result<std::uint64_t> read(const json::Value& v);
  static json::Value write(std::uint64_t u);  // a JSON string of digits
};
// de_str: a JSON string converted by the target type's text conversion.
struct DeStrF64 {
  static json::Result<double> read(const json::Value& v);
  static json::Value write(double d);
};
struct DeStrU64 {
  static json::Result<std::uint64_t> read(const json::Value& v);
  static json::Value write(std::uint64_t u);
};
// A text field that the venue may send as null: null reads as "" (written as a string).
struct TextOrNull {
  static json::Result<std::string> read(const json::Value& v);
  static json::Value write(const std::string& s) { return json::Value(s); }
};
// de_str_accept_blank: a JSON string; "" and null are no value.
struct DeStrBlankF64 {
  static json::Result<std::optional<double>> read(const json::Value& v);
  static json::Value write(const std::optional<double>& d);
};
struct DeStrBlankU64 {
  static json::Result<std::optional<std::uint64_t>> read(const json::Value& v);
  static json::Value write(const std::optional<std::uint64_t>& d);
};
// A sequence number that only orders rows ("seq"): an integer or its digits; anything else
// (null, a fraction, a word) reads as no value, never as a row that does not read.
struct OptSequence {
  static json::Result<std::optional<std::int64_t>> read(const json::Value& v);
  static json::Value write(const std::optional<std::int64_t>& s);
};

}  // namespace qz_exchanges::bybit::codecs

namespace qz_core::utils::json {
// Blank<T> reads and writes as its optional.
template <class T>
struct Codec<qz_exchanges::bybit::codecs::Blank<T>> {
  static Result<qz_exchanges::bybit::codecs::Blank<T>> read(const Value& v) {
    auto r = Codec<std::optional<T>>::read(v);
    if (!r) return std::unexpected(r.error());
    return qz_exchanges::bybit::codecs::Blank<T>(*r);
  }
  static Value write(const std::optional<T>& o) { return Codec<std::optional<T>>::write(o); }
};
}  // namespace qz_core::utils::json
