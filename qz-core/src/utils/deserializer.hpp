// Tolerant field readers for venue records. Venues send one quantity in several JSON shapes
// (1.5, "1.5", "1,500.25", "INF", "", "UNKNOWN", null); these codecs turn them into doubles,
// integers, booleans or optionals. Plug them into a record declaration:
//
//   field<StringOrFloat>("price", &Order::price)
//   field<StringOrFloatOpt>("avgPrice", &Order::avg_price)
//   field<DeStr<std::uint64_t>>("orderId", &Order::order_id)
//
// Readers accept a field's whole value (a json::Value); errors carry the messages venues'
// readers are tested against ("error while parsing a float", "invalid digit found in string",
// "data did not match any variant of untagged enum StringOrU64Opt", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "qz-core/src/utils/json.hpp"

namespace qz_core::utils::deserializer {

namespace json = qz_core::utils::json;

// ---- Text conversions (each takes the whole text; nothing is trimmed) ----------------------

// Sign, digits with an optional point (5, 5., .5), optional exponent, or nan/inf/infinity in
// any case. Correctly rounded. Error: "error while parsing a float".
json::Result<double> parse_float_text(std::string_view s);
// The same grammar; errors "cannot parse float from empty string" / "invalid float literal".
json::Result<double> parse_f64(std::string_view s);
// Optional sign (minus only for signed targets), digits. Errors: "cannot parse integer from
// empty string", "invalid digit found in string", "number too large to fit in target type",
// "number too small to fit in target type".
json::Result<std::int64_t> parse_i64(std::string_view s);
json::Result<std::uint64_t> parse_u64(std::string_view s);
// "true" / "false"; error "provided string was not `true` or `false`".
json::Result<bool> parse_bool(std::string_view s);

// ---- Readers -------------------------------------------------------------------------------

namespace string_or_float {
// Text (commas removed; "INF" is +inf) or any number.
json::Result<double> deserialize(const json::Value& v);
}
namespace string_or_float_opt {
// As string_or_float; "", "UNKNOWN" and null are absent.
json::Result<std::optional<double>> deserialize(const json::Value& v);
// Present: a JSON string with the plain positional text ("5", "0.1", "-0", "inf", "NaN");
// absent: null.
json::Value serialize(const std::optional<double>& v);
}  // namespace string_or_float_opt
namespace string_or_i64 {
json::Result<std::int64_t> deserialize(const json::Value& v);
}
namespace string_or_u64 {
json::Result<std::uint64_t> deserialize(const json::Value& v);
}
namespace string_or_u64_opt {
json::Result<std::optional<std::uint64_t>> deserialize(const json::Value& v);
}
namespace string_or_bool {
json::Result<bool> deserialize(const json::Value& v);
}

// ---- Field codecs --------------------------------------------------------------------------
// Writing: numbers as JSON numbers, except StringOrFloatOpt (string_or_float_opt::serialize).

struct StringOrFloat {
  static json::Result<double> read(const json::Value& v) { return string_or_float::deserialize(v); }
  static json::Value write(double d) { return json::Value(d); }
};
struct StringOrFloatOpt {
  static json::Result<std::optional<double>> read(const json::Value& v) { return string_or_float_opt::deserialize(v); }
  static json::Value write(const std::optional<double>& d) { return string_or_float_opt::serialize(d); }
};
struct StringOrI64 {
  static json::Result<std::int64_t> read(const json::Value& v) { return string_or_i64::deserialize(v); }
  static json::Value write(std::int64_t i) { return json::Value(i); }
};
struct StringOrU64 {
  static json::Result<std::uint64_t> read(const json::Value& v) { return string_or_u64::deserialize(v); }
  static json::Value write(std::uint64_t i) { return json::Value(i); }
};
struct StringOrU64Opt {
  static json::Result<std::optional<std::uint64_t>> read(const json::Value& v) {
    return string_or_u64_opt::deserialize(v);
  }
  static json::Value write(const std::optional<std::uint64_t>& i) { return i ? json::Value(*i) : json::Value(); }
};
struct StringOrBool {
  static json::Result<bool> read(const json::Value& v) { return string_or_bool::deserialize(v); }
  static json::Value write(bool b) { return json::Value(b); }
};

// The same readers for records that are written back in the venue's own form: numbers as
// JSON strings, a double in plain positional notation ("0.00000001", "100", "inf", "NaN").
struct StringOrFloatText {
  static json::Result<double> read(const json::Value& v) { return string_or_float::deserialize(v); }
  static json::Value write(double d) { return json::Value(json::number::plain(d)); }
};
struct StringOrU64Text {
  static json::Result<std::uint64_t> read(const json::Value& v) { return string_or_u64::deserialize(v); }
  static json::Value write(std::uint64_t i) { return json::Value(std::to_string(i)); }
};

// An identifier that venues send as a text or as a number (order ids beyond 2^53): a JSON
// string as it is, or a JSON integer as its own digits, never through a double. A fraction, an
// exponent or any other value fails ("invalid type: .., expected an id (a string or a whole
// number)"). Written as a JSON string.
struct IdText {
  static json::Result<std::string> read(const json::Value& v);
  static json::Value write(const std::string& id) { return json::Value(id); }
};

// The field read by C, absent for null (in a record a missing member is absent too).
template <class C>
struct Maybe {
  using T = std::remove_cvref_t<decltype(*C::read(json::Value()))>;
  static json::Result<std::optional<T>> read(const json::Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = C::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static json::Value write(const std::optional<T>& t) { return t ? C::write(*t) : json::Value(); }
};
// An id that may be null or missing.
using OptIdText = Maybe<IdText>;

// ---- Values that only describe a row -------------------------------------------------------
//
// A venue adds values to what describes an order (a time in force, a type, a status) before a
// reader knows their names: a row that holds one is still the row it identifies. These readers
// read such a value as unknown (a DEBUG line names it), never as a row that does not read:
//
//   field<OrUnknown<json::Codec<TimeInForce>, TimeInForce::UNKNOWN>>("timeInForce", &R::tif)
//   field<OrNone<FuturesOrderTypeText>>("type", &R::order_type, Opt::Default)  // std::optional

namespace detail {
// The DEBUG line of a value read as `read_as` ("unknown", "none") because C does not read it.
void debug_unnamed(const json::Value& v, const json::Error& e, std::string_view read_as);
}  // namespace detail

// The same line for a conversion that reads a venue's value itself: "The order type X has no
// name here; it reads as none".
void debug_unnamed(std::string_view what, std::string_view value, std::string_view read_as);

// The field read by C; a value C does not read reads as `Unknown`.
template <class C, auto Unknown>
struct OrUnknown {
  using T = std::remove_cvref_t<decltype(Unknown)>;
  static json::Result<T> read(const json::Value& v) {
    auto r = C::read(v);
    if (r) return std::move(*r);
    detail::debug_unnamed(v, r.error(), "unknown");
    return Unknown;
  }
  static json::Value write(const T& t) { return C::write(t); }
};

// The optional field read by C: null reads as none, and so does a value C does not read.
template <class C>
struct OrNone {
  using T = std::remove_cvref_t<decltype(*C::read(json::Value()))>;
  static json::Result<std::optional<T>> read(const json::Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = C::read(v);
    if (r) return std::optional<T>(std::move(*r));
    detail::debug_unnamed(v, r.error(), "none");
    return std::optional<T>{};
  }
  static json::Value write(const std::optional<T>& t) { return t ? C::write(*t) : json::Value(); }
};

// An optional number where only a blank is absent: null and "" read as absent; any other value
// reads as string_or_float reads it, so a text without a number in it ("," "-" "UNKNOWN")
// fails. Written as the plain positional text, or null.
struct NumberTextOpt {
  static json::Result<std::optional<double>> read(const json::Value& v);
  static json::Value write(const std::optional<double>& d) { return string_or_float_opt::serialize(d); }
};

namespace detail {
template <class T>
json::Result<T> parse_as(std::string_view s) {
  if constexpr (std::is_same_v<T, double>) return parse_f64(s);
  else if constexpr (std::is_same_v<T, bool>) return parse_bool(s);
  else if constexpr (std::is_same_v<T, std::string>) return std::string(s);
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    auto r = parse_i64(s);
    if (!r) return std::unexpected(r.error());
    if (*r > std::numeric_limits<T>::max()) return json::fail("number too large to fit in target type");
    if (*r < std::numeric_limits<T>::min()) return json::fail("number too small to fit in target type");
    return static_cast<T>(*r);
  } else {
    static_assert(std::is_integral_v<T> && std::is_unsigned_v<T>, "unsupported de_str target");
    auto r = parse_u64(s);
    if (!r) return std::unexpected(r.error());
    if (*r > std::numeric_limits<T>::max()) return json::fail("number too large to fit in target type");
    return static_cast<T>(*r);
  }
}
template <class T>
json::Value write_as(const T& t) {
  if constexpr (std::is_same_v<T, double>) return json::Value(json::number::plain(t));
  else if constexpr (std::is_same_v<T, bool>) return json::Value(t ? "true" : "false");
  else if constexpr (std::is_same_v<T, std::string>) return json::Value(t);
  else return json::Value(std::to_string(t));
}
}  // namespace detail

// A JSON string whose whole text is parsed as T (double, bool, integers).
template <class T>
struct DeStr {
  static json::Result<T> read(const json::Value& v) {
    if (!v.is_string()) return json::invalid_type(v, "a string");
    return detail::parse_as<T>(v.as_string());
  }
  static json::Value write(const T& t) { return detail::write_as<T>(t); }
};
template <class T>
json::Result<T> de_str(const json::Value& v) {
  return DeStr<T>::read(v);
}

// As DeStr, but the empty text is absent (null is still a type error). T may be std::string.
template <class T>
struct DeStrAcceptBlank {
  static json::Result<std::optional<T>> read(const json::Value& v) {
    if (!v.is_string()) return json::invalid_type(v, "a string");
    if (v.as_string().empty()) return std::optional<T>{};
    auto r = detail::parse_as<T>(v.as_string());
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }
  static json::Value write(const std::optional<T>& t) { return t ? detail::write_as<T>(*t) : json::Value(""); }
};
template <class T>
json::Result<std::optional<T>> de_str_accept_blank(const json::Value& v) {
  return DeStrAcceptBlank<T>::read(v);
}

}  // namespace qz_core::utils::deserializer
