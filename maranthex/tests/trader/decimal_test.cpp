// Decimal sums and averages of floats: the quick paths give bit for bit what the decimal
// arithmetic gives (`to_f64(of(a) ± of(b))`, the average's formula), whatever the magnitudes
// and however often a value repeats.
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <cstdlib>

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

namespace trader_test {
namespace {

// A float enters as the shortest decimal that reads back as it: the decimal a user wrote. So a
// leg bought in two parts and sold in the same two is flat, at every magnitude quantities take
// (4174.154 does not enter as 4174.154000000001).
TEST(Decimal, AFloatEntersAsTheDecimalWritten) {
  std::mt19937_64 rng(118);
  struct Range {
    std::int64_t low, high;  // in units of the last place
    int places;
  };
  const Range ranges[] = {{4'096'000, 4'503'600, 3}, {419'430'400, 450'359'960, 2}, {4'194'304'000, 4'503'599'600, 3},
                          {1, 10'000'000, 6}, {1, 100'000'000'000, 3}};
  for (const auto& r : ranges) {
    std::uniform_int_distribution<std::int64_t> units(r.low, r.high - 1);
    const double scale = std::pow(10.0, r.places);
    for (int i = 0; i < 20000; ++i) {
      const std::int64_t u = units(rng);
      const std::string written =
          std::to_string(u / static_cast<std::int64_t>(scale)) + "." +
          [&] {
            std::string f = std::to_string(u % static_cast<std::int64_t>(scale));
            return std::string(static_cast<std::size_t>(r.places) - f.size(), '0') + f;
          }();
      const double q = std::strtod(written.c_str(), nullptr);
      ASSERT_EQ(decimal::of(q), decimal::Dec(written)) << written;
      // Bought as a whole part and the rest, sold the same way: nothing left over.
      const double whole = std::floor(q / 2), rest = decimal::sub(q, whole);
      ASSERT_EQ(decimal::of(rest), decimal::Dec(written) - decimal::of(whole)) << written;
      const double held = decimal::add(whole, rest);
      ASSERT_EQ(held, q) << written;
      ASSERT_EQ(decimal::sub(decimal::sub(held, whole), rest), 0.0) << written;
    }
  }
  EXPECT_EQ(decimal::sub(decimal::sub(decimal::add(4000.0, 174.154), 4000.0), 174.154), 0.0);
  // A price is put on its step in the digits a float guarantees, as quantities are cut.
  EXPECT_EQ(decimal::cut_form(0.7 + 0.1), decimal::Dec("0.8"));
  EXPECT_EQ(decimal::of(0.7 + 0.1), decimal::Dec("0.7999999999999999"));
}

}  // namespace
}  // namespace trader_test
