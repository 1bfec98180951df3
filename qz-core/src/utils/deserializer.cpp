/*
 * Reads JSON values that may arrive as text or as native numbers or booleans into doubles,
 * integers, booleans and id text. The deserialize functions branch on the JSON kind: text goes to
 * the parse functions, which check the characters themselves, native values are converted
 * directly, and a kind that fits neither ends in a mismatch error. Failures come back as the error
 * side of the result, so a caller must test it before using the value. The optional variants also
 * turn certain markers into an empty optional. The two debug functions at the end log values that
 * were read as a fallback.
 */
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/text.hpp"
#include "qz-core/src/utils/withheld.hpp"

#include <cmath>
#include <limits>

namespace qz_core::utils::deserializer {

namespace {

using text::iequals;

// Sign, then a decimal number or nan/inf/infinity (any case); the whole text.
std::optional<double> float_grammar(std::string_view s) {
  bool neg = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  // A second sign is refused here, so "+-1" fails whatever parse_decimal would accept, and so does
  // a sign with nothing after it.
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  // NaN has no ordinary negative, so the sign is set on the bit by copysign.
  if (iequals(body, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), neg ? -1.0 : 1.0);
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  auto d = json::number::parse_decimal(body);
  if (!d) return std::nullopt;
  return neg ? -*d : *d;
}

// Drops commas wherever they stand, without checking the grouping: "1,234.5" becomes "1234.5",
// "1,2" becomes "12", and "," becomes empty text.
std::string without_commas(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ',') out.push_back(c);
  return out;
}

std::unexpected<json::Error> mismatch(std::string_view type) {
  return json::fail("data did not match any variant of untagged enum " + std::string(type));
}

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

json::Result<double> parse_float_text(std::string_view s) {
  if (auto d = float_grammar(s)) return *d;
  return json::fail("error while parsing a float");
}

// Accepts the same texts as parse_float_text; only the error messages differ, with one of its own
// for empty text.
json::Result<double> parse_f64(std::string_view s) {
  if (s.empty()) return json::fail("cannot parse float from empty string");
  if (auto d = float_grammar(s)) return *d;
  return json::fail("invalid float literal");
}

json::Result<std::int64_t> parse_i64(std::string_view s) {
  if (s.empty()) return json::fail("cannot parse integer from empty string");
  bool neg = false;
  std::string_view digits = s;
  if (digits[0] == '+' || digits[0] == '-') {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return json::fail("invalid digit found in string");
  }
  // Negative numbers are built up below zero, because the minimum has no positive counterpart in
  // 64 bits.
  std::int64_t acc = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return json::fail("invalid digit found in string");
    const int d = c - '0';
    if (neg) {
      // Tests before multiplying, as signed overflow is undefined. With acc at
      // -922337203685477580, digit 8 passes and gives exactly the minimum, while digit 9 makes the
      // bound -922337203685477579 and is refused.
      if (acc < (std::numeric_limits<std::int64_t>::min() + d) / 10) return json::fail("number too small to fit in target type");
      acc = acc * 10 - d;
    } else {
      if (acc > (std::numeric_limits<std::int64_t>::max() - d) / 10) return json::fail("number too large to fit in target type");
      acc = acc * 10 + d;
    }
  }
  return acc;
}

json::Result<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return json::fail("cannot parse integer from empty string");
  std::string_view digits = s;
  // Only a plus sign is skipped; a minus reaches the digit check and fails, so even "-0" is an
  // error.
  if (digits[0] == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) return json::fail("invalid digit found in string");
  }
  std::uint64_t acc = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return json::fail("invalid digit found in string");
    const unsigned d = static_cast<unsigned>(c - '0');
    // With acc at 1844674407370955161, digit 5 still fits and gives the maximum; digit 6 lowers
    // the bound by one and is refused, before the sum could wrap round.
    if (acc > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
      return json::fail("number too large to fit in target type");
    acc = acc * 10 + d;
  }
  return acc;
}

json::Result<bool> parse_bool(std::string_view s) {
  if (s == "true") return true;
  if (s == "false") return false;
  return json::fail("provided string was not `true` or `false`");
}

namespace string_or_float {
json::Result<double> deserialize(const json::Value& v) {
  if (v.is_string()) {
    const std::string t = without_commas(v.as_string());
    if (t == "INF") return kInf;
    return parse_float_text(t);
  }
  if (v.is_number()) return v.to_double();
  return mismatch("StringOrFloat");
}
}  // namespace string_or_float

namespace string_or_float_opt {
json::Result<std::optional<double>> deserialize(const json::Value& v) {
  if (v.is_string()) {
    const std::string t = without_commas(v.as_string());
    // Tested after the commas are gone, so "," also counts as absent. Other unreadable text
    // remains an error and does not become an empty optional.
    if (t.empty() || t == "UNKNOWN") return std::optional<double>{};
    if (t == "INF") return std::optional<double>(kInf);
    auto d = parse_float_text(t);
    if (!d) return std::unexpected(d.error());
    return std::optional<double>(*d);
  }
  if (v.is_number()) return std::optional<double>(v.to_double());
  if (v.is_null()) return std::optional<double>{};
  return mismatch("StringOrFloatOpt");
}
// An absent value is written as null, which deserialize above reads back as absent.
json::Value serialize(const std::optional<double>& v) {
  if (!v) return json::Value();
  return json::Value(json::number::plain(*v));
}
}  // namespace string_or_float_opt

json::Result<std::string> IdText::read(const json::Value& v) {
  if (v.is_string()) return v.as_string();
  // The number's own text is returned, with no conversion through an integer type, so the id is
  // not limited by an integer's range here.
  if (v.is_number() && v.number_class() != json::NumberClass::Float) return v.number_text();
  return json::invalid_type(v, "an id (a string or a whole number)");
}

json::Result<std::optional<double>> NumberTextOpt::read(const json::Value& v) {
  // Only null and empty text mean absent. The rest follows string_or_float, so "UNKNOWN" is an
  // error here, unlike in string_or_float_opt.
  if (v.is_null() || (v.is_string() && v.as_string().empty())) return std::optional<double>{};
  auto d = string_or_float::deserialize(v);
  if (!d) return std::unexpected(d.error());
  return std::optional<double>(*d);
}

namespace string_or_i64 {
json::Result<std::int64_t> deserialize(const json::Value& v) {
  if (v.is_string()) {
    // Integers have no infinity, so the largest value stands for it and cannot be told apart from
    // that same number sent as digits. Commas are not removed here: "1,000" fails.
    if (v.as_string() == "INF") return std::numeric_limits<std::int64_t>::max();
    return parse_i64(v.as_string());
  }
  if (v.is_number() && v.number_class() != json::NumberClass::Float) {
    // A whole number that to_i64 cannot give falls through to the mismatch error instead of being
    // clamped.
    if (auto i = v.to_i64()) return *i;
  }
  return mismatch("StringOrI64");
}
}  // namespace string_or_i64

namespace string_or_u64 {
json::Result<std::uint64_t> deserialize(const json::Value& v) {
  if (v.is_string()) {
    if (v.as_string() == "INF") return std::numeric_limits<std::uint64_t>::max();
    return parse_u64(v.as_string());
  }
  // A negative JSON number ends in the mismatch error, whereas the text "-5" fails with
  // parse_u64's digit error.
  if (v.is_number() && v.number_class() == json::NumberClass::PosInt) {
    if (auto u = v.to_u64()) return *u;
  }
  return mismatch("StringOrU64");
}
}  // namespace string_or_u64

namespace string_or_u64_opt {
json::Result<std::optional<std::uint64_t>> deserialize(const json::Value& v) {
  if (v.is_string()) {
    const std::string& t = v.as_string();
    // The markers must match exactly: "unknown" goes on to parse_u64 and fails.
    if (t.empty() || t == "UNKNOWN") return std::optional<std::uint64_t>{};
    if (t == "INF") return std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max());
    auto u = parse_u64(t);
    if (!u) return std::unexpected(u.error());
    return std::optional<std::uint64_t>(*u);
  }
  if (v.is_number() && v.number_class() == json::NumberClass::PosInt) {
    if (auto u = v.to_u64()) return std::optional<std::uint64_t>(*u);
  }
  if (v.is_null()) return std::optional<std::uint64_t>{};
  return mismatch("StringOrU64Opt");
}
}  // namespace string_or_u64_opt

namespace string_or_bool {
json::Result<bool> deserialize(const json::Value& v) {
  // Only the exact texts "true" and "false" pass, so "True" is an error, as are the JSON numbers 0
  // and 1.
  if (v.is_string()) return parse_bool(v.as_string());
  if (v.is_bool()) return v.as_bool();
  return mismatch("StringOrBool");
}
}  // namespace string_or_bool

// (The value is the reply's: written without the credentials of the reply being read.)
void debug_unnamed(std::string_view what, std::string_view value, std::string_view read_as) {
  if (!utils::log::enabled("qz_core::utils::deserializer", utils::log::Level::Debug)) return;
  const auto& withheld = withheld::Scope::current();
  QZ_DEBUG("qz_core::utils::deserializer", "The {} {} has no name here; it reads as {}", what, withheld.shown(value),
           read_as);
}

void detail::debug_unnamed(const json::Value& v, const json::Error& e, std::string_view read_as) {
  // Leaves before the value is serialized, so a disabled debug level costs only this check. The
  // error text passes through shown as well as the value.
  if (!utils::log::enabled("qz_core::utils::deserializer", utils::log::Level::Debug)) return;
  const auto& withheld = withheld::Scope::current();
  QZ_DEBUG("qz_core::utils::deserializer", "The value {} has no name here; it reads as {}: {}",
           withheld.shown(json::serialize(v)), read_as, withheld.shown(e.display()));
}

}  // namespace qz_core::utils::deserializer
