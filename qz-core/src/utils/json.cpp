/*
 * Parses JSON text into Value trees, reads records out of those trees and writes them back as
 * text. A number stays the text it arrived in and is converted when asked for, so an integer too
 * long for a double keeps its digits. parse() runs Boost's push parser over Handler, which builds
 * the tree bottom up. The field readers return an Error that gathers path steps while it passes
 * outward, and detail::locate() then scans the same text again with Locator to turn that path into
 * a line and column. The double formatters share one digit extractor and differ in layout.
 */
#include "qz-core/src/utils/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <boost/json/basic_parser_impl.hpp>
#include <fmt/format.h>

#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/withheld.hpp"

namespace qz_core::utils::json {

// ---- Numbers -------------------------------------------------------------------------------
namespace number {
namespace {

// Shortest round-trip digits of a finite non-zero |d| as (digits, exponent) with the value
// equal to 0.d1d2...dn x 10^exp (so 1.0 is ("1", 1) and 0.05 is ("5", -1)).
struct Digits {
  std::string digits;
  int exp;
};

// Takes the digits and exponent apart from to_chars' scientific form, which without a precision is
// the shortest text that reads back to the same double. For 0.05 that is "5e-02": digits "5",
// exponent -2, returned as ("5", -1) because the point here stands before the first digit. The
// sign is dropped, so callers write it themselves, and they deal with zero, NaN and infinity
// first.
Digits shortest(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  auto e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  // from_chars does not accept a leading '+', so the one in "e+02" is stepped over; a '-' is left
  // for it to read.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return {digits, exp10 + 1};
}

// Positional layout of digits with `exp` (value = 0.digits x 10^exp).
std::string positional(const Digits& g, bool with_point_zero) {
  const auto& ds = g.digits;
  int n = static_cast<int>(ds.size());
  std::string out;
  // The point falls before, after or inside the digits: ("5", -1) gives "0.05", ("1", 3) gives
  // "100" or "100.0", and ("15", 1) gives "1.5". The ".0" matters in the middle case alone, as the
  // other two already contain a point.
  if (g.exp <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-g.exp), '0') + ds;
  } else if (g.exp >= n) {
    out = ds + std::string(static_cast<std::size_t>(g.exp - n), '0');
    if (with_point_zero) out += ".0";
  } else {
    out = ds.substr(0, static_cast<std::size_t>(g.exp)) + "." + ds.substr(static_cast<std::size_t>(g.exp));
  }
  return out;
}

// d.ddd e X with the given exponent marker style.
std::string scientific(const Digits& g, bool plus_sign, int min_exp_digits) {
  std::string out(1, g.digits[0]);
  if (g.digits.size() > 1) out += "." + g.digits.substr(1);
  // Digits counts from before the first digit, while this form has one digit ahead of the point,
  // hence one less: ("15", 8) is 1.5e7.
  int e = g.exp - 1;
  out += 'e';
  if (e < 0) out += '-';
  else if (plus_sign) out += '+';
  std::string es = std::to_string(std::abs(e));
  while (static_cast<int>(es.size()) < min_exp_digits) es = "0" + es;
  return out + es;
}

}  // namespace

// NaN and the infinities come out as words that are not JSON, so Value(double) filters them before
// it calls this. A whole number keeps ".0", which makes it read back as a Float and not as an
// integer. The layout turns at the exponent: 1e15 is written out in digits, 1e16 becomes "1e16",
// 0.00001 stays positional and 0.000001 becomes "1e-6".
std::string json(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string sign = std::signbit(d) ? "-" : "";
  if (d == 0) return sign + "0.0";
  auto g = shortest(d);
  int n = static_cast<int>(g.digits.size());
  // Same layout as the ryu-based JSON writers: positional for exponents in (-5, 16].
  if (g.exp > 0 && g.exp <= 16) return sign + positional(g, true);
  if (g.exp <= 0 && g.exp > -5) return sign + positional(g, true);
  (void)n;
  return sign + scientific(g, false, 1);
}

// No exponent is used at any size, so the text of a very large or very small double can run to
// hundreds of characters. Whole numbers carry no ".0", and negative zero keeps its sign as "-0".
std::string plain(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string sign = std::signbit(d) ? "-" : "";
  if (d == 0) return sign + "0";
  return sign + positional(shortest(d), false);
}

std::string debug(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string sign = std::signbit(d) ? "-" : "";
  if (d == 0) return sign + "0.0";
  double a = std::fabs(d);
  auto g = shortest(d);
  // The lower bound differs from json(): 0.00001 is "1e-5" here and "0.00001" there.
  if (a < 1e-4 || a >= 1e16) return sign + scientific(g, false, 1);
  return sign + positional(g, true);
}

std::string python(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string sign = std::signbit(d) ? "-" : "";
  if (d == 0) return sign + "0.0";
  auto g = shortest(d);
  int e = g.exp - 1;
  // The exponent is written with a sign and at least two digits, so 1e16 becomes "1e+16" and
  // 0.00001 becomes "1e-05".
  if (e < -4 || e >= 16) return sign + scientific(g, true, 2);
  return sign + positional(g, true);
}

// The grammar is checked by hand before from_chars runs, because from_chars would also take "inf"
// and "nan" and would stop quietly at the end of a valid prefix such as the "1" of "1e". The sign
// is cut off first since from_chars rejects '+', and it is put back at the end, which keeps "-0"
// negative. "5." and ".5" pass; "", "." and "1e" give nullopt.
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Validate the grammar: digits [. digits] [e [sign] digits], at least one mantissa digit.
  std::size_t i = 0, mant = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++mant;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++mant;
  }
  if (mant == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t ed = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++ed;
    if (ed == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves value untouched, so
  // the size is worked out from the text. "1e400" has one digit before the point, and 1 + 400 is
  // positive: infinity. "1e-400" gives 1 - 400, which is negative: zero.
  if (r.ec == std::errc::result_out_of_range) {
    // Decide overflow or underflow from the decimal exponent of the first significant digit.
    long exp_part = 0;
    auto epos = s.find_first_of("eE");
    if (epos != std::string_view::npos) {
      std::string_view es = s.substr(epos + 1);
      bool eneg = !es.empty() && es[0] == '-';
      if (!es.empty() && (es[0] == '+' || es[0] == '-')) es.remove_prefix(1);
      long acc = 0;
      // The cap keeps an exponent of any length from overflowing long, even where long has 32
      // bits.
      for (char c : es) acc = std::min<long>(acc * 10 + (c - '0'), 100000000L);
      exp_part = eneg ? -acc : acc;
    }
    std::string_view m = s.substr(0, epos);
    auto dot = m.find('.');
    std::string_view ip = m.substr(0, dot);
    std::size_t lead = ip.find_first_not_of('0');
    long mag;
    if (lead != std::string_view::npos) {
      // Leading zeros do not count towards the magnitude: "00123" has 3 significant places before
      // the point.
      mag = static_cast<long>(ip.size() - lead);
    } else {
      std::string_view fp = dot == std::string_view::npos ? std::string_view{} : m.substr(dot + 1);
      std::size_t nz = fp.find_first_not_of('0');
      // With no significant digit before the point, the zeros after it lower the magnitude:
      // "0.001" gives -2. A mantissa of zeros alone gets a value so low that the capped exponent
      // cannot lift it above zero.
      mag = nz == std::string_view::npos ? -1000000000L : -static_cast<long>(nz);
    }
    value = (mag + exp_part > 0) ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return neg ? -value : value;
}

}  // namespace number

// ---- Value ---------------------------------------------------------------------------------

Value::Value(double d) {
  // JSON has no number for NaN or infinity, so for those data_ is left as it was
  // default-initialized.
  if (std::isfinite(d)) data_ = NumberText{number::json(d)};
}

// Classifies by spelling, not by value: "1.0" and "1e3" are Float although they are whole. "-0" is
// Float because an integer would lose its sign. An integer that fits neither 64-bit type, such as
// 18446744073709551616, falls back to Float as well.
NumberClass Value::number_class() const {
  const std::string& t = number_text();
  if (t.find_first_of(".eE") != std::string::npos) return NumberClass::Float;
  if (t == "-0") return NumberClass::Float;
  if (!t.empty() && t[0] == '-') {
    std::int64_t v;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return r.ec == std::errc() ? NumberClass::NegInt : NumberClass::Float;
  }
  std::uint64_t v;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc() ? NumberClass::PosInt : NumberClass::Float;
}

double Value::to_double() const {
  auto d = number::parse_decimal(number_text());
  return d ? *d : std::nan("");
}

std::optional<std::int64_t> Value::to_i64() const {
  auto c = number_class();
  if (c == NumberClass::Float) return std::nullopt;
  const std::string& t = number_text();
  std::int64_t v;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // PosInt covers the whole unsigned range, so a value such as 9223372036854775808 passes the
  // class check and is turned away here.
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> Value::to_u64() const {
  if (number_class() != NumberClass::PosInt) return std::nullopt;
  const std::string& t = number_text();
  std::uint64_t v = 0;
  // The result needs no check, because number_class() has just parsed the same text as a uint64.
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

// A linear scan that returns the first member of that name, and nullptr both for a missing key and
// for a value that is not an object. The parser keeps repeated members, so a later one with the
// same name is not seen through this lookup.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object())
    if (k == key) return &v;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  if (!is_object()) return nullptr;
  for (auto& [k, v] : as_object())
    if (k == key) return &v;
  return nullptr;
}

// Works on an object or on null, which turns into an empty object first. A key not found is added
// at the end with a null value, so even reading through this operator can change the object; use
// find() to look without adding.
Value& Value::operator[](std::string_view key) {
  if (is_null()) data_ = Object{};
  if (auto* v = find(key)) return *v;
  auto& o = as_object();
  o.emplace_back(std::string(key), Value());
  return o.back().second;
}

void Value::push_back(Value v) {
  if (is_null()) data_ = Array{};
  as_array().push_back(std::move(v));
}

// Counts elements or members; a string, number, bool or null has size 0, not its text length.
std::size_t Value::size() const {
  if (is_array()) return as_array().size();
  if (is_object()) return as_object().size();
  return 0;
}

bool Value::operator==(const Value& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return as_bool() == other.as_bool();
    case Kind::Number: {
      // Equal text settles it without parsing. Otherwise the classes must match, so 1 and 1.0
      // differ, while 1.0 and 1.00 are both Float and compare equal as doubles. Two integers of
      // one class with different text are taken as different, which holds because JSON allows no
      // leading zeros.
      if (number_text() == other.number_text()) return true;
      auto a = number_class(), b = other.number_class();
      if (a != b) return false;
      if (a == NumberClass::Float) return to_double() == other.to_double();
      return false;
    }
    case Kind::String: return as_string() == other.as_string();
    case Kind::Array: return as_array() == other.as_array();
    case Kind::Object: return as_object() == other.as_object();
  }
  return false;
}

// ---- Parser --------------------------------------------------------------------------------
namespace {

// Receives the parser's events and assembles the tree. An open container sits on the stack until
// its end event, then moves into its parent or, with the stack empty, into result. Boost requires
// the four size limits as constants; the largest size_t leaves them without practical effect.
struct Handler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::vector<Value> stack;       // open containers and finished values
  std::vector<std::string> keys;  // pending keys of open objects
  // One buffer serves strings, keys and numbers, because a token is finished before the next one
  // begins.
  std::string buf;                // string/key/number parts
  Value result;

  void push(Value v) {
    if (stack.empty()) {
      result = std::move(v);
      return;
    }
    Value& top = stack.back();
    if (top.is_array()) {
      top.as_array().push_back(std::move(v));
    } else {
      // The last pending key belongs to the innermost open object, since nested objects use up
      // their own keys before they close. In {"a":{"b":1}} the keys are a, b: the 1 takes b, then
      // the closed inner object takes a.
      top.as_object().emplace_back(std::move(keys.back()), std::move(v));
      keys.pop_back();
    }
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) {
    stack.emplace_back(Array{});
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    // The container is moved out and popped before push() runs, so that push() sees the parent on
    // top of the stack, or an empty stack at the root.
    Value v = std::move(stack.back());
    stack.pop_back();
    push(std::move(v));
    return true;
  }
  bool on_object_begin(boost::system::error_code&) {
    stack.emplace_back(Object{});
    return true;
  }
  // Closing is the same for both kinds, since the value on the stack already knows whether it is
  // an array or an object.
  bool on_object_end(std::size_t n, boost::system::error_code& ec) { return on_array_end(n, ec); }
  bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) {
    buf.append(s);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, boost::system::error_code&) {
    buf.append(s);
    push(Value(std::move(buf)));
    // A moved-from string has an unspecified content, so it is cleared before the next token
    // appends to it.
    buf.clear();
    return true;
  }
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
    buf.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
    buf.append(s);
    keys.push_back(std::move(buf));
    buf.clear();
    return true;
  }
  bool on_number_part(std::string_view s, boost::system::error_code&) {
    buf.append(s);
    return true;
  }
  // Ends a number whose earlier pieces may already be in buf from on_number_part. The parser's own
  // converted value is ignored by the three callers, so the original digits are what the tree
  // holds.
  bool number(std::string_view s) {
    buf.append(s);
    push(Value(NumberText{std::move(buf)}));
    buf.clear();
    return true;
  }
  bool on_int64(std::int64_t, std::string_view s, boost::system::error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, std::string_view s, boost::system::error_code&) { return number(s); }
  bool on_double(double, std::string_view s, boost::system::error_code&) { return number(s); }
  bool on_bool(bool b, boost::system::error_code&) {
    push(Value(b));
    return true;
  }
  bool on_null(boost::system::error_code&) {
    push(Value());
    return true;
  }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }
};

}  // namespace

namespace {

// 1-based line and column (in bytes) of an offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// A minimal scanner over a document that parsed: finds where a path leads.
class Locator {
 public:
  explicit Locator(std::string_view text) : t_(text) {}

  // Offset of the deepest value of the path that exists in the text.
  std::size_t find(const std::vector<PathStep>& path) {
    skip_ws();
    std::size_t at = i_;
    for (const auto& step : path) {
      // A step that leads nowhere ends the walk, and the position stays at the last value reached.
      // A path into a member that cannot be found thus points at the container around it.
      if (!descend(step)) break;
      at = i_;
    }
    return at;
  }

 private:
  void skip_ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // Reads a string token at i_ (which is '"'); returns its text with the simple escapes undone.
  std::string read_string() {
    std::string out;
    ++i_;
    while (i_ < t_.size() && t_[i_] != '"') {
      if (t_[i_] == '\\' && i_ + 1 < t_.size()) {
        ++i_;
        switch (t_[i_]) {
          case 'n': out.push_back('\n'); break;
          case 't': out.push_back('\t'); break;
          case 'r': out.push_back('\r'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'u': out += "\\u"; break;  // kept escaped: such keys are not matched
          default: out.push_back(t_[i_]);
        }
        ++i_;
        continue;
      }
      out.push_back(t_[i_++]);
    }
    // Steps over the closing quote, so i_ stands just after the token.
    ++i_;
    return out;
  }
  void skip_value() {
    skip_ws();
    if (i_ >= t_.size()) return;
    const char c = t_[i_];
    if (c == '"') {
      read_string();
      return;
    }
    if (c == '{' || c == '[') {
      // One counter does for both bracket kinds because the document has already parsed, so they
      // are known to match. Strings are read as whole tokens, which keeps a bracket inside one, as
      // in ["]"], from being counted.
      int depth = 0;
      while (i_ < t_.size()) {
        const char d = t_[i_];
        if (d == '"') {
          read_string();
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') {
          --depth;
          if (depth == 0) {
            ++i_;
            return;
          }
        }
        ++i_;
      }
      return;
    }
    while (i_ < t_.size() && t_[i_] != ',' && t_[i_] != '}' && t_[i_] != ']' && t_[i_] != ' ' && t_[i_] != '\n' &&
           t_[i_] != '\r' && t_[i_] != '\t')
      ++i_;
  }
  // Moves i_ to the value the step names inside the container at i_ (the last member of
  // that name: a repeated member fails at its second spelling).
  bool descend(const PathStep& step) {
    skip_ws();
    if (i_ >= t_.size()) return false;
    const std::size_t start = i_;
    if (const auto* key = std::get_if<std::string>(&step)) {
      if (t_[i_] != '{') return false;
      ++i_;
      std::optional<std::size_t> found;
      while (true) {
        skip_ws();
        if (i_ >= t_.size() || t_[i_] != '"') break;
        std::string k = read_string();
        skip_ws();
        ++i_;  // ':'
        skip_ws();
        // The scan goes on after a match, so a later member of the same name replaces the earlier
        // position.
        if (k == *key) found = i_;
        skip_value();
        skip_ws();
        if (i_ < t_.size() && t_[i_] == ',') ++i_;
        else break;
      }
      // Without a match i_ goes back to the container, so a failed step leaves the scanner where
      // it began.
      i_ = found.value_or(start);
      return found.has_value();
    }
    const std::size_t index = std::get<std::size_t>(step);
    if (t_[i_] != '[') return false;
    ++i_;
    for (std::size_t n = 0;; ++n) {
      skip_ws();
      if (i_ >= t_.size() || t_[i_] == ']') break;
      // i_ already stands at the wanted element, so there is nothing to move.
      if (n == index) return true;
      skip_value();
      skip_ws();
      if (i_ < t_.size() && t_[i_] == ',') ++i_;
      else break;
    }
    i_ = start;
    return false;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

// Parses exactly one document. Nesting beyond 512 levels is an error, which also bounds the
// recursion of write_value() and sort_keys() over a parsed tree. On failure the line and column
// are those of the byte at which the parser stopped.
Result<Value> parse(std::string_view text) {
  boost::json::parse_options opts;
  opts.max_depth = 512;
  boost::json::basic_parser<Handler> p(opts);
  boost::system::error_code ec;
  // The false says that no more input follows, so a text cut short, such as "[1", is reported as
  // an error and does not wait for the rest.
  std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  // The parser stops after the first complete value, so "1 2" has to be turned into an error here.
  if (!ec && n < text.size()) ec = boost::json::error::extra_data;
  if (ec) {
    Error e{ec.message()};
    std::tie(e.line, e.column) = line_column(text, n);
    return std::unexpected(std::move(e));
  }
  return std::move(p.handler().result);
}

// Needs the finished path and the same text that parse() accepted. The text is scanned once more
// on this call, so the tree itself need not store positions.
void detail::locate(Error& e, std::string_view text) {
  Locator locator(text);
  std::tie(e.line, e.column) = line_column(text, locator.find(e.path));
}

// ---- Error texts ---------------------------------------------------------------------------

std::string Error::path_text() const {
  std::string out;
  for (const auto& step : path) {
    if (const auto* key = std::get_if<std::string>(&step)) {
      if (!out.empty()) out.push_back('.');
      out += *key;
    } else {
      // An index attaches without a dot, so the steps "data", 3, "price" give "data[3].price".
      out += fmt::format("[{}]", std::get<std::size_t>(step));
    }
  }
  return out;
}

namespace {
std::string where_text(const Error& e) {
  std::string out = e.message;
  if (!e.record.empty()) out += fmt::format(", in field `{}` of {}", e.field, e.record);
  // With a record the text runs "..., in field `price` of Order at [2].price"; without one, the
  // path follows the message as ", at [2]".
  if (!e.path.empty()) out += (e.record.empty() ? ", at " : " at ") + e.path_text();
  return out;
}
}  // namespace

std::string Error::display() const {
  std::string out = where_text(*this);
  // Lines count from 1, so 0 means that the error has not been located in a text.
  if (line != 0) out += fmt::format(" at line {} column {}", line, column);
  return out;
}

std::string Error::debug() const {
  if (line == 0) return "Error(" + debug::str(where_text(*this)) + ")";
  return fmt::format("Error({}, line: {}, column: {})", debug::str(where_text(*this)), line, column);
}

void detail::warn_skipped_row(std::size_t index, const Error& e) {
  // The error text can quote a value from the row, so it goes through the current withheld::Scope
  // before it is logged.
  QZ_WARN("qz_core::utils::json", "Skipped the unreadable row {} of a list: {}", index,
          withheld::Scope::current().shown(e.display()));
}

Error& Error::within(PathStep step) {
  // Steps arrive from the inside out, so each goes to the front: the field adds "price", the list
  // around it adds 2, and the path reads [2].price.
  path.insert(path.begin(), std::move(step));
  return *this;
}

Error& Error::in_field(std::string_view record_name, std::string_view field_name) {
  // The first call wins. Errors travel outward, so the innermost record and field are named, and
  // the outer ones show up in the path.
  if (record.empty()) {
    record = std::string(record_name);
    field = std::string(field_name);
  }
  return *this;
}

// ---- Writer --------------------------------------------------------------------------------
namespace {

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    // The cast makes bytes of 0x80 and above positive; as a signed char they would be below 0x20
    // and UTF-8 text would be escaped byte by byte.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) out += fmt::format("\\u{:04x}", u);
        else out.push_back(c);
    }
  }
  out.push_back('"');
}

void write_value(std::string& out, const Value& v, bool sorted) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    // The stored text goes out as it is, so a parsed "1.50" is written as "1.50" again.
    case Kind::Number: out += v.number_text(); break;
    case Kind::String: write_string(out, v.as_string()); break;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, e, sorted);
      }
      out.push_back(']');
      break;
    }
    case Kind::Object: {
      // Pointers are sorted and not the members, so the value stays unchanged and nothing is
      // copied. The sort is stable, which keeps repeated keys in their original order.
      std::vector<const Member*> ms;
      for (const auto& m : v.as_object()) ms.push_back(&m);
      if (sorted)
        std::stable_sort(ms.begin(), ms.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out.push_back('{');
      bool first = true;
      for (const auto* m : ms) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, m->first);
        out.push_back(':');
        write_value(out, m->second, sorted);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string serialize(const Value& v) {
  std::string out;
  write_value(out, v, false);
  return out;
}

std::string serialize_sorted(const Value& v) {
  std::string out;
  write_value(out, v, true);
  return out;
}

// Takes the value over and returns it with the members of each object, at every depth, ordered by
// key bytes. Array elements keep their places, and repeated keys keep their relative order.
Value sort_keys(Value v) {
  if (v.is_array()) {
    for (auto& e : v.as_array()) e = sort_keys(std::move(e));
  } else if (v.is_object()) {
    auto& o = v.as_object();
    for (auto& m : o) m.second = sort_keys(std::move(m.second));
    std::stable_sort(o.begin(), o.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
  }
  return v;
}

// Appends to what out already holds; it does not clear it first.
void serialize_to(std::string& out, const Value& v) { write_value(out, v, false); }

std::string quote(std::string_view s) {
  std::string out;
  write_string(out, s);
  return out;
}

namespace debug {
std::string str(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7f) out += fmt::format("\\u{{{:x}}}", u);
        else out.push_back(c);
    }
  }
  out += "\"";
  return out;
}

std::string duration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  auto fmt_unit = [](std::int64_t value, std::int64_t unit, const char* suffix) {
    std::string out = std::to_string(value / unit);
    std::int64_t frac = value % unit;
    if (frac) {
      std::string fs = std::to_string(frac);
      std::string digits = std::to_string(unit).substr(1);  // zeros of the unit
      // Leading zeros lost in the conversion to text are put back before trailing ones are cut.
      // 1050 ns has the fraction 50 of 1000, padded to "050" and trimmed to "05", which prints
      // 1.05 microseconds.
      fs = std::string(digits.size() - fs.size(), '0') + fs;
      while (!fs.empty() && fs.back() == '0') fs.pop_back();
      out += "." + fs;
    }
    return out + suffix;
  };
  if (ns >= 1'000'000'000) return fmt_unit(ns, 1'000'000'000, "s");
  if (ns >= 1'000'000) return fmt_unit(ns, 1'000'000, "ms");
  if (ns >= 1'000) return fmt_unit(ns, 1'000, "\u00b5s");
  // Anything below a microsecond lands here, including negative durations of any size.
  return std::to_string(ns) + "ns";
}
}  // namespace debug

// ---- Errors and built-in codecs ------------------------------------------------------------

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", v.as_bool() ? "true" : "false");
    case Kind::Number:
      // A Float is shown by value, so 1.50 appears as `1.5`; an integer is shown with its own
      // digits.
      if (v.number_class() == NumberClass::Float)
        return fmt::format("floating point `{}`", number::debug(v.to_double()));
      return fmt::format("integer `{}`", v.number_text());
    case Kind::String: return "string " + debug::str(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

std::unexpected<Error> invalid_type(const Value& found, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}
std::unexpected<Error> invalid_value(std::string_view found, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", found, expected));
}
std::unexpected<Error> invalid_length(std::size_t n, std::string_view expected) {
  return fail(fmt::format("invalid length {}, expected {}", n, expected));
}
std::unexpected<Error> missing_field(std::string_view name) {
  return fail(fmt::format("missing field `{}`", name));
}
std::unexpected<Error> duplicate_field(std::string_view name) {
  return fail(fmt::format("duplicate field `{}`", name));
}
std::unexpected<Error> unknown_variant(std::string_view text, const std::vector<std::string_view>& names) {
  std::string exp;
  if (names.empty()) exp = "no variants";
  else if (names.size() == 1) exp = fmt::format("`{}`", names[0]);
  else if (names.size() == 2) exp = fmt::format("`{}` or `{}`", names[0], names[1]);
  else {
    exp = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) exp += ", ";
      exp += fmt::format("`{}`", names[i]);
    }
  }
  return fail(fmt::format("unknown variant `{}`, expected {}", text, exp));
}

namespace detail {
namespace {
void* member_at(void* record, const std::ptrdiff_t* offsets, std::size_t i) {
  // Offsets are in bytes, hence the step through char*; the slot's reader or writer knows the real
  // type.
  return static_cast<char*>(record) + offsets[i];
}
}  // namespace

namespace {
// A row's field that reads as unknown (see Opt::Key); the error quotes the value, written without
// the credentials of the reply being read (withheld::Scope).
void debug_unknown_field(std::string_view type_name, const Error& e) {
  // Checked first so that the error text is not built when DEBUG is off.
  if (!utils::log::enabled("qz_core::utils::json", utils::log::Level::Debug)) return;
  QZ_DEBUG("qz_core::utils::json", "A {} row reads with the field unknown: {}", type_name,
           withheld::Scope::current().shown(e.display()));
}
}  // namespace

// Fills a record from an object in two passes: first the members present, then the slots not seen.
// A member that matches no slot is ignored. The caller supplies seen with n entries, false at the
// start. Once any slot carries Opt::Key the record is a row: a problem with one of its other
// fields is logged and reading goes on, while a key field that fails or is missing ends the read.
std::optional<Error> read_fields(const Object& obj, void* out, const FieldSlot* slots,
                                 const std::ptrdiff_t* offsets, bool* seen, std::size_t n,
                                 std::string_view type_name) {
  const bool row = std::any_of(slots, slots + n, [](const FieldSlot& f) { return has(f.opts, Opt::Key); });
  for (const auto& [key, val] : obj) {
    std::size_t i = 0;
    while (i < n && (has(slots[i].opts, Opt::Skip) || !slots[i].named(key))) ++i;
    if (i == n) continue;
    const FieldSlot& f = slots[i];
    // A repeated member ends the read even in a row and even for a field that is no key.
    if (seen[i]) {
      Error err = duplicate_field(f.name).error();
      err.in_field(type_name, f.name).within(std::string(f.name));
      return err;
    }
    seen[i] = true;
    std::optional<Error> err;
    // A key field must hold something, so null and "" are refused before its reader runs; a reader
    // for plain strings would accept "".
    if (has(f.opts, Opt::Key) && (val.is_null() || (val.is_string() && val.as_string().empty())))
      err = invalid_value(describe(val), "a value identifying the row").error();
    else
      err = f.read(val, member_at(out, offsets, i));
    if (!err) continue;
    err->in_field(type_name, f.name).within(std::string(f.name));
    if (!row || has(f.opts, Opt::Key)) return err;
    debug_unknown_field(type_name, *err);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const FieldSlot& f = slots[i];
    if (seen[i] || has(f.opts, Opt::Skip)) continue;
    // Opt::Key outranks both ways to be absent: a key field marked Default or optional is still
    // required.
    if (!has(f.opts, Opt::Key) && (has(f.opts, Opt::Default) || f.optional)) continue;
    Error err = missing_field(f.name).error();
    // No path step is added, since a missing member has no place in the text; the position will be
    // that of the object around it.
    err.in_field(type_name, f.name);
    if (!row || has(f.opts, Opt::Key)) return err;
    debug_unknown_field(type_name, err);
  }
  return std::nullopt;
}

// Reads a record sent as an array, where slot i takes element i. A skipped slot still uses up its
// position. Past the end of the array, slots marked Skip or Default may be missing, but an
// optional type alone does not excuse a slot as it does in read_fields().
std::optional<Error> read_elements(const Array& arr, void* out, const FieldSlot* slots,
                                   const std::ptrdiff_t* offsets, std::size_t n, std::string_view type_name) {
  for (std::size_t i = 0; i < n; ++i) {
    const FieldSlot& f = slots[i];
    if (has(f.opts, Opt::Skip)) continue;
    if (i >= arr.size()) {
      if (has(f.opts, Opt::Default)) continue;
      return invalid_length(arr.size(), fmt::format("struct {} with {} elements", type_name, n)).error();
    }
    if (auto err = f.read(arr[i], member_at(out, offsets, i))) {
      err->in_field(type_name, f.name).within(i);
      return err;
    }
  }
  // Extra elements are refused, but after the known ones were read, so a bad element is reported
  // before a wrong length.
  if (arr.size() > n) return invalid_length(arr.size(), fmt::format("{} elements in sequence", n)).error();
  return std::nullopt;
}

// Either stops at the first element that does not read, with its index added to the path, or logs
// that element and carries on. When it returns an error, the elements before it have already gone
// through read_one into out.
std::optional<Error> read_rows(const Array& elements, bool skip_unreadable, void* out,
                               std::optional<Error> (*read_one)(const Value& v, void* out)) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto err = read_one(elements[i], out);
    if (!err) continue;
    if (!skip_unreadable) {
      err->within(i);
      return err;
    }
    warn_skipped_row(i, *err);
  }
  return std::nullopt;
}

void write_fields(const void* record, const FieldWriter* writers, const std::ptrdiff_t* offsets, std::size_t n,
                  Object& o) {
  for (std::size_t i = 0; i < n; ++i) {
    const FieldWriter& f = writers[i];
    if (has(f.opts, Opt::Skip)) continue;
    f.write(static_cast<const char*>(record) + offsets[i], f.name, f.opts, o);
  }
}
}  // namespace detail

Result<bool> Codec<bool>::read(const Value& v) {
  if (!v.is_bool()) return invalid_type(v, "a boolean");
  return v.as_bool();
}

Result<std::string> Codec<std::string>::read(const Value& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.as_string();
}

Result<double> Codec<double>::read(const Value& v) {
  if (!v.is_number()) return invalid_type(v, "f64");
  // Integers are accepted as well, so 5 reads as 5.0; a number inside a string is a type error.
  return v.to_double();
}

namespace detail {

// The two classes are checked against one bound each: a PosInt cannot be below min and a NegInt
// cannot be above max. With a range of -128 to 127, 200 fails as an invalid value, while 1.0 fails
// as an invalid type because of its spelling. The dereferences rely on the class checks before
// them.
Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name) {
  if (!v.is_number() || v.number_class() == NumberClass::Float) return invalid_type(v, name);
  if (v.number_class() == NumberClass::PosInt) {
    auto u = *v.to_u64();
    if (u > static_cast<std::uint64_t>(max)) return invalid_value(describe(v), name);
    return static_cast<std::int64_t>(u);
  }
  auto i = *v.to_i64();
  if (i < min) return invalid_value(describe(v), name);
  return i;
}

Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name) {
  if (!v.is_number() || v.number_class() == NumberClass::Float) return invalid_type(v, name);
  // A negative integer has the right type but lies outside the range, so it is an invalid value;
  // "-0" counts as Float and was refused as a type above.
  if (v.number_class() == NumberClass::NegInt) return invalid_value(describe(v), name);
  auto u = *v.to_u64();
  if (u > max) return invalid_value(describe(v), name);
  return u;
}

// Accepts a name as "A" or as {"A":null}. The returned view points into v, so v has to outlive it.
Result<std::string_view> variant_key(const Value& v, std::string_view type_name) {
  if (v.is_string()) return std::string_view(v.as_string());
  if (v.is_object()) {
    const auto& o = v.as_object();
    if (o.size() != 1) return invalid_value("map", "map with a single key");
    if (!o[0].second.is_null()) return invalid_type(o[0].second, "unit variant");
    return std::string_view(o[0].first);
  }
  return invalid_type(v, fmt::format("enum {}", type_name));
}

}  // namespace detail
}  // namespace qz_core::utils::json
