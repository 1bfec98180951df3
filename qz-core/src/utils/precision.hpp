// Truncation of prices and quantities to a number of decimal places, and the decimal-place
// count of a tick or lot size. Both work in a 96-bit decimal, never in binary floating point,
// so 0.29 cut to two places stays 0.29.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>

namespace qz_core::utils::precision {

// A decimal number: sign, 96-bit coefficient, scale 0..28 (value = coefficient / 10^scale).
class Decimal96 {
 public:
  using u128 = unsigned __int128;
  static constexpr std::uint32_t kMaxScale = 28;
  static constexpr u128 kMaxCoefficient = (u128(1) << 96) - 1;

  constexpr Decimal96() = default;
  // Requires coefficient <= kMaxCoefficient and scale <= kMaxScale.
  static std::optional<Decimal96> make(bool negative, u128 coefficient, std::uint32_t scale);

  // The conversion of a double: keeps the digits a double guarantees (0.1 -> 0.1,
  // 0.1 + 0.2 -> 0.3, 2/3 -> 0.666666666666667, 4239.59294 -> 4239.592940000001). None for NaN,
  // the infinities and magnitudes of 2^96 or more; magnitudes below 1e-28 become zero.
  static std::optional<Decimal96> from_double(double x);

  bool negative() const { return negative_; }
  u128 coefficient() const { return coefficient_; }
  std::uint32_t scale() const { return scale_; }
  bool is_zero() const { return coefficient_ == 0; }

  // Truncates toward zero at `places` decimal places (unchanged when scale <= places). A zero
  // result is positive.
  Decimal96 trunc_places(std::uint32_t places) const;
  // Plain decimal text: "-1.23", "0.001", "100".
  std::string to_string() const;
  // The nearest double (the plain text read back, rounded to nearest).
  double to_double() const;

  bool operator==(const Decimal96& o) const;
  std::partial_ordering operator<=>(const Decimal96& o) const;

 private:
  static std::optional<Decimal96> convert(double x);

  bool negative_ = false;
  u128 coefficient_ = 0;
  std::uint32_t scale_ = 0;
};

// x truncated toward zero at `precision` decimal places: 0.29 at 2 -> 0.29, -1.239 at 2 ->
// -1.23, -0.004 at 2 -> +0.0. Any precision works (beyond 28 the value is unchanged). NaN and
// the infinities come back unchanged after an ERROR record.
double round_with_precision(std::uint32_t precision, double x);
// The precision comes first: a floating-point first argument is refused at compile time.
template <std::floating_point P, class X>
double round_with_precision(P, X) = delete;

// The quantity of `count` contracts (or lots) of `size` each, in the unit `size` is given in: the
// product of the two as decimals (as the venue states them), so it falls on the instrument's
// quantity step as the count and the size do, without the binary noise of a multiplication of
// doubles: 3 contracts of 0.1 are 0.3, not 0.30000000000000004, 3 of 0.7 are 2.1, not
// 2.0999999999999996, and 0.03 of 0.1 are 0.003 (nothing finer than the unified quantity's
// precision is cut). Beyond what a 96-bit decimal holds (28 places, 96 bits), and for NaN and the
// infinities, the plain product.
double contract_quantity(double count, double size);

// The count of contracts (or lots) of `size` each in `quantity`: their decimal quotient (each
// number as the shortest text that reads back as it, the decimal the user or the venue wrote)
// truncated toward zero at `places` decimal places, whole contracts by default. So 0.3 of 0.1 are
// 3 contracts, not the 2 of a quotient of doubles (2.9999999999999996), 0.29 of 0.1 are 2 and
// -0.3 of 0.1 are -3. Beyond what a 96-bit decimal holds, and for NaN, the infinities and a zero
// size, the quotient of the doubles truncated (NaN, an infinity).
double contract_count(double quantity, double size, std::uint32_t places = 0);

// The count of contracts of `size` each in `quantity`, rounded toward zero to a whole number of
// lots of `lot` contracts (a venue whose orders take any multiple of its lot: OKX's 0.01 contract),
// as decimals: 0.35 of 0.1 in lots of 0.01 are 3.5 contracts, 1.23 are 12.3, 0.019 of 0.01 are
// 1.9, and 7 of 1 in lots of 5 are 5. A lot that is no positive number counts whole contracts.
double lot_count(double quantity, double size, double lot);

// Decimal places of a step: 0.001 -> 3, 25.0 -> 0, 0.1 + 0.2 -> 1, 4239.59294 -> 12. A step
// whose magnitude is below 1e-28 gives 28. NaN and the infinities give 0 after an ERROR record.
std::uint32_t get_decimal_place(double x);

}  // namespace qz_core::utils::precision
