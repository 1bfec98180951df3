#include "qz-core/src/utils/precision.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <string_view>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"

namespace qz_core::utils::precision {

namespace {

using u128 = Decimal96::u128;

constexpr std::string_view kTarget = "qz_core::utils::precision";
// 2^96 and 2^52 as decimal digit strings.
constexpr std::string_view kTwoPow96 = "79228162514264337593543950336";
constexpr std::string_view kTwoPow52 = "4503599627370496";

u128 pow10(std::uint32_t n) {
  u128 p = 1;
  for (std::uint32_t i = 0; i < n; ++i) p *= 10;
  return p;
}

// a >= b for digit strings without leading zeros (a may be "0").
bool digits_ge(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() > b.size();
  return a >= b;
}

void strip_leading_zeros(std::string& d) {
  std::size_t i = 0;
  while (i + 1 < d.size() && d[i] == '0') ++i;
  d.erase(0, i);
}

// Drops the last digit, rounding up when it is 5 or more (each drop rounds on its own digit).
void drop_last_digit(std::string& d) {
  const char last = d.back();
  d.pop_back();
  if (d.empty()) d.push_back('0');
  if (last < '5') return;
  std::size_t i = d.size();
  while (i > 0) {
    --i;
    if (d[i] == '9') {
      d[i] = '0';
    } else {
      ++d[i];
      return;
    }
  }
  d.insert(std::size_t{0}, std::size_t{1}, '1');
}

void log_no_decimal(double x) {
  QZ_ERROR(kTarget, "Failed to convert {} into Decimal", json::number::plain(x));
}

}  // namespace

std::optional<Decimal96> Decimal96::make(bool negative, u128 coefficient, std::uint32_t scale) {
  if (coefficient > kMaxCoefficient || scale > kMaxScale) return std::nullopt;
  Decimal96 d;
  d.negative_ = negative && coefficient != 0;
  d.coefficient_ = coefficient;
  d.scale_ = scale;
  return d;
}

namespace {

// The conversion of the floats seen last, per thread: prices and quantities repeat, and the
// exact expansion behind each conversion is long.
struct Converted {
  std::uint64_t bits = 0;
  bool used = false;
  std::optional<Decimal96> value;
};
constexpr std::size_t kConverted = 512;

}  // namespace

std::optional<Decimal96> Decimal96::from_double(double x) {
  thread_local Converted t_converted[kConverted];
  const auto bits = std::bit_cast<std::uint64_t>(x);
  Converted& slot = t_converted[(bits ^ (bits >> 31) ^ (bits >> 49)) % kConverted];
  if (slot.used && slot.bits == bits) return slot.value;
  auto value = convert(x);
  slot = Converted{bits, true, value};
  return value;
}

std::optional<Decimal96> Decimal96::convert(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  if (x == 0.0) return Decimal96{};
  const bool negative = std::signbit(x);
  const double mag = std::fabs(x);
  if (mag >= 0x1p96) return std::nullopt;
  if (mag < 1e-28) return Decimal96{};

  // The exact decimal expansion of the binary value: as many fraction digits as it has
  // fraction bits (after removing trailing zero bits of the mantissa).
  int exp = 0;
  const double fr = std::frexp(mag, &exp);
  auto mant = static_cast<std::uint64_t>(std::ldexp(fr, 53));
  int e2 = exp - 53;
  while (e2 < 0 && (mant & 1) == 0) {
    mant >>= 1;
    ++e2;
  }
  const int frac_digits = e2 < 0 ? -e2 : 0;
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::fixed, frac_digits);
  if (r.ec != std::errc()) return std::nullopt;
  std::string digits;
  digits.reserve(static_cast<std::size_t>(r.ptr - buf));
  for (const char* p = buf; p != r.ptr; ++p)
    if (*p != '.') digits.push_back(*p);
  strip_leading_zeros(digits);
  std::uint32_t scale = static_cast<std::uint32_t>(frac_digits);

  // As many digits as a 96-bit coefficient with at most 28 fraction digits holds.
  while (scale > kMaxScale || digits_ge(digits, kTwoPow96)) {
    if (scale == 0) return std::nullopt;
    drop_last_digit(digits);
    --scale;
  }
  // Only the digits a double guarantees.
  while (scale > 0 && digits_ge(digits, kTwoPow52)) {
    drop_last_digit(digits);
    --scale;
  }
  while (scale > 0 && digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  if (digits == "0") scale = 0;

  u128 c = 0;
  for (char ch : digits) c = c * 10 + static_cast<u128>(ch - '0');
  return make(negative, c, scale);
}

Decimal96 Decimal96::trunc_places(std::uint32_t places) const {
  if (scale_ <= places) return *this;
  Decimal96 d = *this;
  d.coefficient_ = coefficient_ / pow10(scale_ - places);
  d.scale_ = places;
  if (d.coefficient_ == 0) d.negative_ = false;
  return d;
}

std::string Decimal96::to_string() const {
  std::string digits;
  u128 c = coefficient_;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(c % 10)));
    c /= 10;
  } while (c != 0);
  while (digits.size() <= scale_) digits.push_back('0');
  std::string out = negative_ ? "-" : "";
  for (std::size_t i = digits.size(); i-- > 0;) {
    out.push_back(digits[i]);
    if (i == scale_ && scale_ > 0) out.push_back('.');
  }
  return out;
}

double Decimal96::to_double() const {
  if (coefficient_ == 0) return 0.0;
  if (coefficient_ < (u128(1) << 53) && scale_ <= 22) {
    // Coefficient and power of ten are both exact doubles: one division rounds correctly, as
    // reading the text back does.
    static constexpr double kExact10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double v = static_cast<double>(static_cast<std::uint64_t>(coefficient_)) / kExact10[scale_];
    return negative_ ? -v : v;
  }
  return json::number::parse_decimal(to_string()).value_or(0.0);
}

std::partial_ordering Decimal96::operator<=>(const Decimal96& o) const {
  const bool an = negative_ && coefficient_ != 0, bn = o.negative_ && o.coefficient_ != 0;
  if (an != bn) return an ? std::partial_ordering::less : std::partial_ordering::greater;
  const u128 pa = pow10(scale_), pb = pow10(o.scale_);
  const u128 ia = coefficient_ / pa, ib = o.coefficient_ / pb;
  const u128 fa = (coefficient_ % pa) * pow10(kMaxScale - scale_), fb = (o.coefficient_ % pb) * pow10(kMaxScale - o.scale_);
  std::strong_ordering mag = ia != ib ? ia <=> ib : fa <=> fb;
  if (an) mag = 0 <=> mag;
  return mag;
}

bool Decimal96::operator==(const Decimal96& o) const { return (*this <=> o) == 0; }

double round_with_precision(std::uint32_t precision, double x) {
  auto d = Decimal96::from_double(x);
  if (!d) {
    log_no_decimal(x);
    return x;
  }
  // Truncation toward zero at p places is dropping the digits beyond p; no factor 10^p is
  // formed, so every precision works (a value with at most p places comes back unchanged).
  return d->trunc_places(precision).to_double();
}

namespace {

// The shortest decimal text that reads back as `x` ("0.1", "3", "4239.59294", "1e-07"), as a
// coefficient below 2^64 and a scale of at most 28; nothing beyond that (and for NaN and the
// infinities).
std::optional<Decimal96> shortest(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  if (r.ec != std::errc()) return std::nullopt;
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const bool negative = !text.empty() && text.front() == '-';
  u128 c = 0;
  int scale = 0;
  bool fraction = false;
  std::size_t i = negative ? 1 : 0;
  constexpr u128 kWide = u128(1) << 64;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      fraction = true;
      continue;
    }
    c = c * 10 + static_cast<u128>(text[i] - '0');
    if (c >= kWide) return std::nullopt;
    if (fraction) ++scale;
  }
  if (i < text.size()) {  // "e-07", "e+20"
    int exp = 0;
    auto e = std::from_chars(text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0), text.data() + text.size(), exp);
    if (e.ec != std::errc()) return std::nullopt;
    scale -= exp;
  }
  for (; scale < 0; ++scale) {
    c *= 10;
    if (c >= kWide) return std::nullopt;
  }
  return Decimal96::make(negative, c, static_cast<std::uint32_t>(scale));
}

}  // namespace

double contract_quantity(double count, double size) {
  const auto c = shortest(count);
  const auto s = shortest(size);
  if (c && s) {
    // Both coefficients are below 2^64: their product fits.
    auto exact = Decimal96::make(c->negative() != s->negative(), c->coefficient() * s->coefficient(),
                                 c->scale() + s->scale());
    if (exact) return exact->to_double();
  }
  return count * size;
}

double contract_count(double quantity, double size, std::uint32_t places) {
  const auto q = shortest(quantity);
  const auto s = shortest(size);
  if (q && s && !s->is_zero() && places <= Decimal96::kMaxScale) {
    // quantity / size * 10^places = (qc / 10^qs) / (sc / 10^ss) * 10^places: the power of ten
    // goes to the numerator or the denominator, and the integer division truncates.
    u128 num = q->coefficient(), den = s->coefficient();
    const int shift = static_cast<int>(s->scale()) + static_cast<int>(places) - static_cast<int>(q->scale());
    constexpr u128 kTenth = ~u128(0) / 10;
    bool exact = true;
    for (int i = 0; i < shift && exact; ++i) {
      exact = num <= kTenth;
      num *= 10;
    }
    // A denominator above the numerator (below 2^64) leaves a quotient of 0 however large it grows.
    for (int i = 0; i > shift && den <= num; --i) den *= 10;
    if (exact) {
      const bool negative = q->negative() != s->negative();
      if (auto count = Decimal96::make(false, num / den, places)) {
        const double magnitude = count->to_double();
        return negative ? -magnitude : magnitude;
      }
    }
  }
  const double ratio = quantity / size;
  if (places == 0 || !std::isfinite(ratio)) return std::trunc(ratio);
  auto d = Decimal96::from_double(ratio);
  return d ? d->trunc_places(places).to_double() : std::trunc(ratio);
}

double lot_count(double quantity, double size, double lot) {
  if (!(lot > 0) || !std::isfinite(lot)) return contract_count(quantity, size);
  return contract_quantity(contract_count(quantity, contract_quantity(size, lot)), lot);
}

std::uint32_t get_decimal_place(double x) {
  if (x == 0.0) return 0;
  auto d = Decimal96::from_double(x);
  if (!d) {
    log_no_decimal(x);
    return 0;
  }
  // A step below 1e-28 has no representable digit: it needs all 28 places.
  if (d->is_zero()) return Decimal96::kMaxScale;
  return d->scale();
}

}  // namespace qz_core::utils::precision
