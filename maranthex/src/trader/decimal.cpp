#include "maranthex/src/trader/decimal.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "qz-core/src/utils/precision.hpp"

namespace maranthex::trader::decimal {

namespace {

using u128 = unsigned __int128;
using i128 = __int128;
using qz_core::utils::precision::Decimal96;

// The decimal a float enters as (see from_f64), kept per thread for the floats seen last:
// quantities and prices repeat, and the conversion is the expensive part of every operation.
struct Entry {
  std::uint64_t bits = 0;
  bool used = false;
  bool exact = false;  // a Decimal96 (else only the slow path knows the value)
  bool negative = false;
  std::uint32_t scale = 0;
  u128 coefficient = 0;
  std::optional<Dec> dec;
};
constexpr std::size_t kEntries = 1024;

constexpr std::array<u128, 39> kPow10 = [] {
  std::array<u128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// The shortest decimal that reads back as `value` (finite, not zero), as sign, coefficient and
// scale, when a Decimal96 holds it (at most 28 places, below 2^96): the decimal the user or the
// venue wrote, 4174.154 and not the 4174.154000000001 that a digit-by-digit rounding of the
// binary expansion makes of it. Any decimal of at most 15 significant digits comes back as
// written, so sums and differences of such quantities are exact.
bool shortest_parts(double value, bool& negative, u128& coefficient, std::uint32_t& scale) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  const char* p = buf;
  negative = *p == '-';
  if (negative) ++p;
  std::uint64_t digits = 0;
  int fraction = 0;
  bool point = false;
  for (; p != r.ptr && *p != 'e'; ++p) {
    if (*p == '.') {
      point = true;
      continue;
    }
    digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');  // at most 17 digits
    if (point) ++fraction;
  }
  int exponent = 0;
  if (p != r.ptr) std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exponent);
  const int places = fraction - exponent;
  if (places > static_cast<int>(Decimal96::kMaxScale)) return false;
  u128 c = digits;
  if (places < 0) {
    const auto zeros = static_cast<std::size_t>(-places);
    if (zeros > 28 || c > Decimal96::kMaxCoefficient / kPow10[zeros]) return false;  // 2^96 < 10^29
    c *= kPow10[zeros];
  }
  coefficient = c;
  scale = places < 0 ? 0 : static_cast<std::uint32_t>(places);
  return true;
}

Entry& entry_of(double value) {
  thread_local std::unique_ptr<std::array<Entry, kEntries>> table;
  if (!table) table = std::make_unique<std::array<Entry, kEntries>>();
  const auto bits = std::bit_cast<std::uint64_t>(value);
  Entry& e = (*table)[(bits ^ (bits >> 29) ^ (bits >> 47)) % kEntries];
  if (e.used && e.bits == bits) return e;
  e = Entry{};
  e.bits = bits;
  e.used = true;
  if (!std::isfinite(value) || value == 0.0) {
    e.exact = true;  // zero (a non-finite input counts as zero, as in `of`)
  } else {
    e.exact = shortest_parts(value, e.negative, e.coefficient, e.scale);
  }
  return e;
}

std::optional<Dec> slow_from_f64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0.0) return Dec(0);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return Dec(std::string(buf, r.ptr));
}

// The nearest float of s / 10^scale, |s| < 10^28 (what to_f64 gives for such a decimal: its
// 28 digits are printed exactly and read back rounded to nearest).
double nearest(i128 s, std::uint32_t scale) {
  const u128 mag = s < 0 ? static_cast<u128>(-s) : static_cast<u128>(s);
  return Decimal96::make(s < 0, mag, scale)->to_double();
}

// a + sign * b computed exactly when both are decimals of at most 96 bits that align within
// 128 bits and the result has at most 28 digits; nothing otherwise.
std::optional<double> fast_sum(double a, double b, int sign) {
  const Entry& x = entry_of(a);
  if (!x.exact) return std::nullopt;
  const bool xn = x.negative;
  const u128 xc = x.coefficient;
  const std::uint32_t xs = x.scale;
  const Entry& y = entry_of(b);
  if (!y.exact) return std::nullopt;
  const std::uint32_t scale = std::max(xs, y.scale);
  const std::uint32_t dx = scale - xs, dy = scale - y.scale;
  // Coefficients are below 2^96 < 10^29; after alignment both stay below 10^37.
  if ((dx > 0 && xc >= kPow10[37 - dx]) || (dy > 0 && y.coefficient >= kPow10[37 - dy])) return std::nullopt;
  const i128 xa = static_cast<i128>(xc * kPow10[dx]);
  const i128 ya = static_cast<i128>(y.coefficient * kPow10[dy]);
  const i128 s = (xn ? -xa : xa) + sign * (y.negative ? -ya : ya);
  const u128 mag = s < 0 ? static_cast<u128>(-s) : static_cast<u128>(s);
  if (mag >= kPow10[28]) return std::nullopt;
  return nearest(s, scale);
}

}  // namespace

std::optional<Dec> from_f64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  Entry& e = entry_of(value);
  if (!e.dec) e.dec = slow_from_f64(value);
  return e.dec;
}

Dec of(double value) { return from_f64(value).value_or(Dec(0)); }

std::optional<Dec> cut_form(double value) {
  if (value == 0.0) return Dec(0);
  if (auto d = Decimal96::from_double(value)) return Dec(d->to_string());
  return std::nullopt;
}

double to_f64(const Dec& value) {
  if (value.is_zero()) return 0.0;
  std::string text = value.str(28, std::ios_base::scientific);
  return std::strtod(text.c_str(), nullptr);
}

namespace {

// The results of the last sums and differences, per thread: an order's fills compute the same
// few (its quantity less what is filled, the filled plus the new fill) order after order.
struct Sum {
  std::uint64_t a = 0, b = 0;
  int sign = 0;  // 0: unused
  double result = 0.0;
};

double sum(double a, double b, int sign) {
  thread_local std::array<Sum, 256> memo{};
  const auto x = std::bit_cast<std::uint64_t>(a), y = std::bit_cast<std::uint64_t>(b);
  const std::uint64_t h =
      x ^ (x >> 29) ^ (y * 0x9E3779B97F4A7C15ull) ^ (y >> 31) ^ static_cast<std::uint64_t>(sign + 1);
  Sum& m = memo[(h ^ (h >> 17)) % memo.size()];
  if (m.sign == sign && m.a == x && m.b == y) return m.result;
  double r;
  if (auto fast = fast_sum(a, b, sign)) r = *fast;
  else r = to_f64(sign > 0 ? of(a) + of(b) : of(a) - of(b));
  m = Sum{x, y, sign, r};
  return r;
}

}  // namespace

double add(double a, double b) { return sum(a, b, 1); }

double sub(double a, double b) { return sum(a, b, -1); }

double average(double avg, double qty, double p, double q) {
  const Entry& held = entry_of(qty);
  if (held.exact && held.coefficient == 0) {
    // Nothing held: the average is p * q / q, that is p's decimal (at most 28 digits) read back.
    const Entry& e = entry_of(p);
    if (e.exact && e.coefficient < kPow10[28]) {
      const bool negative = e.negative;
      const auto c = static_cast<i128>(e.coefficient);
      const std::uint32_t scale = e.scale;
      const Entry& added = entry_of(q);
      if (added.exact && added.coefficient != 0) return nearest(negative ? -c : c, scale);
    }
  }
  Dec total = of(qty) + of(q);
  if (total.is_zero()) return avg;
  return to_f64((of(avg) * of(qty) + of(p) * of(q)) / total);
}

}  // namespace maranthex::trader::decimal
