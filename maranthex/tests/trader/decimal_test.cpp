// Decimal sums and averages of floats: the quick paths give bit for bit what the decimal
// arithmetic gives (`to_f64(of(a) ± of(b))`, the average's formula), whatever the magnitudes
// and however often a value repeats.
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "maranthex/src/trader/decimal.hpp"
#include "maranthex/tests/trader/helpers.hpp"

namespace trader_test {
namespace {

namespace decimal = maranthex::trader::decimal;

void expect_same_average(double avg, double qty, double p, double q) {
  const auto total = decimal::of(qty) + decimal::of(q);
  const double ref = total.is_zero() ? avg
                                     : decimal::to_f64((decimal::of(avg) * decimal::of(qty) + decimal::of(p) * decimal::of(q)) /
                                                       total);
  const double got = decimal::average(avg, qty, p, q);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(ref))
      << "average(" << avg << ", " << qty << ", " << p << ", " << q << ")";
}

void expect_same(double a, double b) {
  const double add = decimal::add(a, b);
  const double sub = decimal::sub(a, b);
  const double add_ref = decimal::to_f64(decimal::of(a) + decimal::of(b));
  const double sub_ref = decimal::to_f64(decimal::of(a) - decimal::of(b));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(add), std::bit_cast<std::uint64_t>(add_ref)) << a << " + " << b;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(sub), std::bit_cast<std::uint64_t>(sub_ref)) << a << " - " << b;
}

TEST(Decimal, SumsAndAveragesMatchTheDecimalArithmetic) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values = {0.0, -0.0, 0.1, 0.2, 0.1 + 0.2, 0.3, 0.001, 0.5, 1.0, -3.5, 46319.0,
                                      2300413.7295, 1.0 / 3.0, 2.0 / 3.0, 4239.59294, 123456789.123456789,
                                      1e-9, 1e-28, 1e-30, 1e15, 9007199254740993.0, 1e22, 1e23, 1e28, 7e28,
                                      std::ldexp(1.0, 96), -1e30, std::nan(""), inf, -inf,
                                      std::numeric_limits<double>::min(), std::numeric_limits<double>::max()};
  for (double a : values)
    for (double b : values) {
      expect_same(a, b);
      expect_same_average(a, 0.0, b, 0.5);
      expect_same_average(7.5, 0.0, a, b);
      expect_same_average(b, 2.0, a, 0.25);
    }
  // Quantities and prices as strategies use them, and arbitrary floats.
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<int> places(0, 8);
  std::uniform_int_distribution<std::int64_t> units(-100'000'000, 100'000'000);
  std::uniform_real_distribution<double> any(-1e12, 1e12);
  for (int i = 0; i < 20000; ++i) {
    const double a = static_cast<double>(units(rng)) / std::pow(10.0, places(rng));
    const double b = static_cast<double>(units(rng)) / std::pow(10.0, places(rng));
    expect_same(a, b);
    expect_same(any(rng), b);
    expect_same(any(rng) * 1e-9, any(rng));
    expect_same_average(any(rng), 0.0, a, b);
    expect_same_average(a, 0.0, any(rng), b);
  }
}

}  // namespace
}  // namespace trader_test
