/*
 * Pins down number and time helpers with tables of inputs and exact expected results. Doubles go
 * through 96-bit decimals, and rounding, contract quantities, contract counts and lot counts come
 * back as doubles compared by plain equality, with no tolerance. The later tests cover timestamps,
 * the clocks, and the dates and symbols of options. Where a log record is part of the result, a
 * CapturedLogs object must exist before the call that logs, as its constructor installs the sink
 * and its destructor removes it.
 */
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qlog = qz_core::utils::log;
using namespace qz_core::utils::precision;
using namespace qz_core::utils::time;
using qz_core::domain::exchanges::entities::Exchange;
using qz_core::domain::exchanges::entities::option_symbol::get_option_delivery_date;

namespace {

// Captures the records of one test.
class CapturedLogs {
 public:
  // The sink keeps a pointer to this object, so the object must stay where it is while the sink is
  // installed. The mutex member makes the class neither copyable nor movable, which holds that
  // rule.
  CapturedLogs() {
    qlog::install_sink(
        [this](qlog::Record&& r) {
          std::lock_guard lock(mutex_);
          records_.push_back(std::move(r));
        },
        true);
  }
  // The body runs before the members are destroyed, so the sink is removed while the mutex and the
  // vector still exist. This also happens when a failed ASSERT leaves the test early.
  ~CapturedLogs() { qlog::remove_sink(); }
  // Returns a copy made under the lock, so a test can index the records while the sink may still
  // be adding to its own vector.
  std::vector<qlog::Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  // Mutable because records() is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<qlog::Record> records_;
};

}  // namespace

TEST(Decimal96, FromDoubleKeepsTheDigitsADoubleGuarantees) {
  // Noise beyond the digits a double guarantees is gone: 0.1 + 0.2 is 0.30000000000000004 as a
  // double and becomes 0.3. Whole numbers keep their full length, up to 2^96 - 2^44, which prints
  // exactly. At the small end 28 places are the limit: 1e-28 survives, while 1e-29 becomes the
  // value 0 and is not a failure.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.005, "1.005"},
      {2.0 / 3.0, "0.666666666666667"},
      {4239.59294, "4239.592940000001"},
      {-1.5, "-1.5"},
      {4503599627370496.0, "4503599627370496"},
      {1e20, "100000000000000000000"},
      {1e-28, "0.0000000000000000000000000001"},
      {1e-29, "0"},
      {0x1p96 - 0x1p44, "79228162514264320001357905920"},
  };
  for (auto [x, text] : cases) {
    auto d = Decimal96::from_double(x);
    ASSERT_TRUE(d) << x;
    EXPECT_EQ(d->to_string(), text) << x;
  }
  // What has no 96-bit decimal gives an empty result: 2^96 is one more than the largest
  // coefficient, and NaN and infinity have no digits.
  EXPECT_FALSE(Decimal96::from_double(0x1p96));
  EXPECT_FALSE(Decimal96::from_double(std::nan("")));
  EXPECT_FALSE(Decimal96::from_double(-std::numeric_limits<double>::infinity()));
  EXPECT_LT(*Decimal96::from_double(-2.5), *Decimal96::from_double(0.1));
  // The arguments of make are the negative flag, the coefficient and the scale, so 3 with scale 1
  // is 0.3.
  EXPECT_EQ(*Decimal96::from_double(0.30000000000000004), *Decimal96::make(false, 3, 1));
}

// The nearest double of a decimal is the one its text reads back as, whatever the digits and
// scale; conversions repeated on one thread give what the first gave.
TEST(Decimal96, ToDoubleIsItsTextReadBack) {
  // A fixed seed repeats the same draws, so a failing value comes back on the next run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const auto bits = rng() % 96 + 1;
    // Two draws fill 128 bits and the shift keeps the top ones, which gives coefficients of many
    // lengths and not just long ones. With bits from 1 to 96 the shift is 32 to 127; a shift by
    // 128 would be undefined.
    const Decimal96::u128 c = (Decimal96::u128(rng()) << 64 | rng()) >> (128 - bits);
    // The remainder gives scales 0 to 28, the range the decimal can hold.
    auto d = Decimal96::make(rng() % 2 == 0, c, static_cast<std::uint32_t>(rng() % 29));
    ASSERT_TRUE(d);
    // A zero coefficient may carry a minus sign and a scale, so it is expected as plain 0.0
    // without reading the text. EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign of a zero is
    // not checked here.
    const double want = d->is_zero() ? 0.0 : qz_core::utils::json::number::parse_decimal(d->to_string()).value();
    EXPECT_EQ(d->to_double(), want) << d->to_string();
  }
  for (double x : {0.1 + 0.2, 4239.59294, 2.0 / 3.0, -1e-9, 46319.5})
    for (int round = 0; round < 3; ++round) {
      auto d = Decimal96::from_double(x);
      ASSERT_TRUE(d);
      EXPECT_EQ(d->to_string(), Decimal96::from_double(x)->to_string());
    }
  // The loop above compares conversions with one another, which would also pass if they were all
  // wrong in the same way; this line fixes the text itself.
  EXPECT_EQ(Decimal96::from_double(0.1 + 0.2)->to_string(), "0.3");
}

// Rounding here means cutting toward zero: 1.239 at 2 places is 1.23 and -1.239 is -1.23. The cut
// is made on decimal digits. With doubles, 0.29 * 100 is 28.999999999999996, and cutting that
// would turn 0.29 into 0.28.
TEST(Precision, RoundWithPrecision) {
  struct Case {
    // Number of decimal places to keep. It may be larger than the 28 places a decimal holds, as
    // the rows with 32 and 40 show.
    std::uint32_t p;
    double x;
    double expected;
  };
  const Case cases[] = {
      {2, 0.29, 0.29},
      {2, 1.239, 1.23},
      {2, -1.239, -1.23},
      {0, 5.99, 5.0},
      {3, 0.1 + 0.2, 0.3},
      {4, 2.675, 2.675},
      {8, 1e-9, 0.0},
      {2, -0.004, 0.0},
      {5, 0.0, 0.0},
      {5, -0.0, 0.0},
      {9, 0.123456789987, 0.123456789},
      {1, 25000.0, 25000.0},
      // Ten places and more: the digits beyond p are dropped; a value with at most p places
      // comes back unchanged.
      {10, 0.12345678901234, 0.1234567890},
      {11, 4239.59294, 4239.59294},
      {12, 4239.59294, 4239.592940000001},
      {15, 0.1, 0.1},
      {20, 1e-25, 0.0},
      {28, 1e-20, 1e-20},
      {32, 123.456, 123.456},
      {40, -7.00000000000001, -7.00000000000001},
      // Only the digits a double guarantees take part: 7.000000000000001 is 7 in decimal.
      {40, 7.000000000000001, 7.0},
      // A whole value too large for the product with 10^p stays whole.
      {9, 7.9e19, 7.9e19},
  };
  for (const auto& c : cases) {
    const double r = round_with_precision(c.p, c.x);
    EXPECT_EQ(r, c.expected) << c.x << " at " << c.p;
    // EXPECT_EQ cannot tell -0.0 from 0.0, so the sign bit is checked apart. The row with -0.004
    // at 2 places needs this: cutting a negative value down to nothing must not leave a minus
    // sign.
    if (c.expected == 0.0) {
      EXPECT_FALSE(std::signbit(r)) << c.x << " at " << c.p << " gives -0.0";
    }
  }
}

// Contracts times their size is the decimal product, never a double's noise, and never cut.
TEST(Precision, ContractQuantityIsTheDecimalProduct) {
  struct Case {
    // The expected value is the double nearest to the decimal product, so it can be written as a
    // plain literal and compared exactly.
    double count, size, expected;
  };
  const Case cases[] = {
      {3, 0.1, 0.3},              // 0.30000000000000004 as doubles
      {-3, 0.1, -0.3},            // a net short keeps its sign
      {3, 0.7, 2.1},              // 2.0999999999999996
      {0.03, 0.1, 0.003},         // finer than the size's own places: nothing cut
      {4239.59294, 1, 4239.59294},
      {17, 0.01, 0.17},
      {1e-7, 3, 3e-7},            // a count the shortest text writes with an exponent
      {2, 100, 200},
      {0, 0.1, 0.0},
      {1e30, 1e30, 1e30 * 1e30},  // beyond a 96-bit decimal: the plain product
  };
  for (const auto& c : cases) EXPECT_EQ(contract_quantity(c.count, c.size), c.expected) << c.count << " x " << c.size;
  // NaN is not equal to itself, so isnan has to do the check. NaN and infinity have no decimal
  // form and give what the multiplication of doubles gives.
  EXPECT_TRUE(std::isnan(contract_quantity(std::nan(""), 0.1)));
  EXPECT_EQ(contract_quantity(2, std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

// Contracts in a quantity are the decimal quotient truncated: a whole multiple of the size is
// that many contracts, where the quotient of doubles falls just below it.
TEST(Precision, ContractCountIsTheTruncatedDecimalQuotient) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double quantity, size;
    // Decimal places kept in the quotient; 0 gives whole contracts. For example 0.2599 / 0.1 is
    // 2.599, which at 2 places is cut to 2.59.
    std::uint32_t places;
    double expected;
  };
  const Case cases[] = {
      {0.3, 0.1, 0, 3},            // 2.9999999999999996 as doubles
      {0.7, 0.1, 0, 7},            // 6.999999999999999
      {0.29, 0.1, 0, 2},           // just below a multiple: truncated, never rounded up
      {0.07, 0.01, 0, 7},          // 7.000000000000001 as doubles: still 7
      {0.57, 0.01, 0, 57},         // 56.99999999999999
      {0.043, 0.001, 0, 43},       // 42.99999999999999
      {0.0003, 0.0001, 0, 3},      // 2.9999999999999996
      {0.00029999, 0.0001, 0, 2},
      {250, 10, 0, 25},
      {259.99, 10, 0, 25},
      {3e-8, 1e-8, 0, 3},          // 2.9999999999999996
      {0.00000123, 1e-8, 0, 123},
      {-0.3, 0.1, 0, -3},          // toward zero on either side
      {-0.29, 0.1, 0, -2},
      {0.3, -0.1, 0, -3},
      {0.05, 0.1, 0, 0},
      {0, 0.1, 0, 0},
      {12345678.9, 0.1, 0, 123456789},
      {0.3, 0.1, 1, 3},            // at a number of places
      {0.25, 0.1, 1, 2.5},
      {0.2599, 0.1, 2, 2.59},
      {1e30, 1e-20, 0, std::trunc(1e30 / 1e-20)},  // beyond a 96-bit decimal: the quotient of doubles
  };
  for (const auto& c : cases)
    EXPECT_EQ(contract_count(c.quantity, c.size, c.places), c.expected)
        << c.quantity << " / " << c.size << " at " << c.places;
  // The equality checks above would accept 0.0 as well, so the sign is read directly. Here -0.05 /
  // 0.1 is -0.5, cut to a zero that keeps its minus sign, unlike the zeros of
  // round_with_precision.
  EXPECT_TRUE(std::signbit(contract_count(-0.05, 0.1)));  // -0.0, as std::trunc gives
  EXPECT_TRUE(std::isnan(contract_count(std::nan(""), 0.1)));
  EXPECT_TRUE(std::isnan(contract_count(0.3, std::nan(""))));
  // A size of zero is not refused: the result is infinity, as with a division of doubles, so a
  // caller that needs a finite count has to check the size first.
  EXPECT_EQ(contract_count(0.3, 0), inf);
  EXPECT_EQ(contract_count(inf, 1), inf);
  EXPECT_EQ(contract_count(0.3, inf), 0);
  // Every whole multiple n x size, as the user writes it, is n contracts.
  for (double size : {0.1, 0.01, 0.001, 0.0001, 0.3, 1e-8})
    for (int n = 1; n <= 1000; ++n)
      ASSERT_EQ(contract_count(contract_quantity(n, size), size), n) << n << " x " << size;
}

// Counts in a venue's lots: the quotient rounded toward zero to a multiple of the lot, as decimals.
TEST(Precision, LotCount) {
  using qz_core::utils::precision::lot_count;
  const struct {
    // The lot is measured in contracts, not in quantity. For 0.69 with size 0.1 the quotient is
    // 6.9 contracts; 27 lots of 0.25 fit, which is 6.75. A lot of zero or below means there is no
    // lot, and the count is cut to whole contracts: 0.35 / 0.1 is 3.5 and gives 3.
    double quantity, size, lot, expected;
  } cases[] = {
      {0.35, 0.1, 0.01, 3.5},  {1.23, 0.1, 0.01, 12.3}, {0.019, 0.01, 0.01, 1.9}, {0.0009, 0.1, 0.01, 0},
      {0.3, 0.1, 0.1, 3},      {7, 1, 5, 5},            {0.69, 0.1, 0.25, 6.75},  {-0.35, 0.1, 0.01, -3.5},
      {0.35, 0.1, 0, 3},       {0.35, 0.1, -1, 3},      {250, 100, 1, 2},         {2500, 1000, 1, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lot_count(c.quantity, c.size, c.lot), c.expected) << c.quantity << " / " << c.size << " in " << c.lot;
  EXPECT_EQ(lot_count(0.35, 0.1, std::nan("")), 3);  // no lot: whole contracts
  EXPECT_TRUE(std::isnan(lot_count(std::nan(""), 0.1, 0.01)));
  // Every whole multiple of a lot, as the user writes it, is that many lots.
  for (double lot : {0.01, 0.1, 0.001})
    for (int n = 1; n <= 500; ++n)
      ASSERT_EQ(lot_count(contract_quantity(contract_quantity(n, lot), 0.1), 0.1, lot), contract_quantity(n, lot))
          << n << " lots of " << lot;
}

// Places are counted on the decimal form, so 0.1 + 0.2 has one place. Nonzero values too small for
// a decimal report the limit of 28, although from_double turns 1e-29 into 0, and the large 1e30
// reports 0.
TEST(Precision, GetDecimalPlace) {
  const std::pair<double, std::uint32_t> cases[] = {
      {0.0, 0},  {-0.0, 0},   {0.001, 3},         {25.0, 0},   {-0.05, 2},   {0.1 + 0.2, 1},  {1e-8, 8},
      {0.5, 1},  {2.5, 1},    {100.0, 0},         {0.00025, 5}, {4239.59294, 12},           {1e-27, 27},
      {1e-28, 28}, {1e-29, 28}, {5e-324, 28}, {-1e-40, 28}, {1e30, 0},
  };
  for (auto [x, places] : cases) EXPECT_EQ(get_decimal_place(x), places) << x;
}

TEST(Precision, ValuesWithoutADecimalAreReported) {
  // Created before the first call, so that the records of the three calls below land in it in call
  // order.
  CapturedLogs logs;
  // The result shows no failure by itself: round_with_precision hands NaN or infinity back, and
  // get_decimal_place answers 0. The log record is what tells such an input apart.
  EXPECT_TRUE(std::isnan(round_with_precision(2, std::nan(""))));
  EXPECT_EQ(round_with_precision(2, std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
  EXPECT_EQ(get_decimal_place(-std::numeric_limits<double>::infinity()), 0u);
  auto records = logs.records();
  // An ASSERT, because the lines below index the records and must not run past the end.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, qlog::Level::Error);
  EXPECT_EQ(records[0].target, "qz_core::utils::precision");
  EXPECT_EQ(records[0].message, "Failed to convert NaN into Decimal");
  EXPECT_EQ(records[1].message, "Failed to convert inf into Decimal");
  EXPECT_EQ(records[2].message, "Failed to convert -inf into Decimal");
}

TEST(Time, DateTimesFromMillis) {
  // The fraction is printed with no digits, or in groups of three as needed. One millisecond
  // before the epoch borrows from the seconds and reads 23:59:59.999 of the day before, and a
  // count too large for the date range gives an empty result.
  EXPECT_EQ(to_rfc3339(*get_datetime_from_millis(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(to_rfc3339(*get_datetime_from_millis(-1)), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(to_rfc3339(*get_datetime_from_millis(1704441600000)), "2024-01-05T08:00:00Z");
  EXPECT_FALSE(get_datetime_from_millis(std::numeric_limits<std::int64_t>::max()));

  // Offsets are taken off to reach UTC: 10:00 at +02:00 is 08:00, and 08:00 at -00:30 is 08:30. A
  // fraction of .5 comes back as .500, and lower case t and z are read too.
  const std::pair<const char*, const char*> rfc[] = {
      {"2024-01-05T08:00:00Z", "2024-01-05T08:00:00Z"},
      {"2024-01-05T10:00:00.5+02:00", "2024-01-05T08:00:00.500Z"},
      {"2024-01-05T08:00:00.000001-00:30", "2024-01-05T08:30:00.000001Z"},
      {"2024-01-05t08:00:00.123456789z", "2024-01-05T08:00:00.123456789Z"},
  };
  for (auto [in, out] : rfc) {
    auto t = parse_rfc3339(in);
    ASSERT_TRUE(t) << in;
    EXPECT_EQ(to_rfc3339(*t), out);
  }
  // These lack an offset, name a day that February does not have, use a space and leave out the
  // seconds, or hold no date.
  for (const char* bad : {"2024-01-05T08:00:00", "2024-02-30T08:00:00Z", "2024-01-05 08:00Z", "x"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(Time, Clocks) {
  // The order of the calls matters: the two millisecond readings enclose the others, so each one
  // must lie between them. The bounds are inclusive because all the calls may fall in the same
  // millisecond.
  const auto ms_before = get_current_milliseconds();
  const auto stamp = get_current_timestamp();
  const auto ns = get_current_nanoseconds();
  const auto s = get_current_timestamp_in_seconds();
  const auto ms_after = get_current_milliseconds();
  // The length of a form like 2024-01-05T08:00:00.000Z. The three fraction digits stay even when
  // they are zero, unlike in to_rfc3339.
  ASSERT_EQ(stamp.size(), 24u) << stamp;
  EXPECT_EQ(stamp.back(), 'Z');
  const auto stamped = to_millis(*parse_rfc3339(stamp));
  EXPECT_GE(static_cast<std::uint64_t>(stamped), ms_before);
  EXPECT_LE(static_cast<std::uint64_t>(stamped), ms_after);
  // Integer division drops the finer digits, so the reading is compared in the unit of its bounds.
  EXPECT_GE(ns / 1'000'000, ms_before);
  EXPECT_LE(ns / 1'000'000, ms_after);
  EXPECT_GE(s, ms_before / 1000);
  EXPECT_LE(s, ms_after / 1000);
  // A lower bound from late 2023, which a value in seconds or a clock starting at zero would not
  // reach.
  EXPECT_GT(ms_before, 1'700'000'000'000u);
}

TEST(Time, FixedPointReading) {
  // A reading at exactly 1700000000.001 s gives one millisecond less than the exact count.
  const auto r = detail::fixed_point_reading(1'700'000'000'001'000'000);
  // The upper 32 bits hold whole seconds and the lower 32 the fraction in steps of 2^-32 s. For
  // 0.001 s that is 4294967.296 steps, cut to 4294967, which is just under a millisecond: hence 0
  // ms and 999999 ns in the next two checks.
  EXPECT_EQ(r >> 32, 1'700'000'000u);
  EXPECT_EQ(detail::millis_of_reading(r), 1'700'000'000'000u);
  EXPECT_EQ(detail::nanos_of_reading(r), 1'700'000'000'000'999'999u);
  const auto half = detail::fixed_point_reading(1'700'000'000'500'000'000);
  // Half a second is exactly 2^31 steps, so nothing is cut and the full 500 ms come back.
  EXPECT_EQ(half & 0xffffffffu, 0x80000000u);
  EXPECT_EQ(detail::millis_of_reading(half), 1'700'000'000'500u);
}

TEST(Time, OptionDeliveryDate) {
  struct Case {
    // The time arrives as text, since option parameters are passed as strings.
    const char* millis;
    Exchange exchange;
    const char* text;
  };
  // The same moment is written differently by exchange: year, month and day in two digits, a day
  // without a leading zero before the month's name, or a four-digit year. A sign is accepted, and
  // -1 falls on the last day of 1969.
  const Case cases[] = {
      {"1704441600000", Exchange::OkxOption, "240105"},
      {"1704441600000", Exchange::BinanceOption, "240105"},
      // The venue's own symbols carry the bare day (BTC-6JAN23-17500-C).
      {"1704441600000", Exchange::BybitOption, "5JAN24"},
      {"1735603200000", Exchange::BybitOption, "31DEC24"},
      {"1672992000000", Exchange::BybitOption, "6JAN23"},
      {"1704441600000", Exchange::GateIoOption, "20240105"},
      {"1735603200000", Exchange::GateIoOption, "20241231"},
      {"-1", Exchange::BinanceOption, "691231"},
      {"+1704441600000", Exchange::OkxOption, "240105"},
  };
  for (const auto& c : cases) EXPECT_EQ(get_option_delivery_date(c.millis, c.exchange), c.text) << c.millis;
  // The whole text has to be one integer: spaces at either end, a fraction, an empty text or a
  // number beyond 64 bits make it fail.
  for (const char* bad : {"abc", " 1704441600000", "1704441600000 ", "", "1.5", "99999999999999999999"})
    EXPECT_FALSE(get_option_delivery_date(bad, Exchange::OkxOption)) << bad;

  // Installed only now, so that the calls above cannot add to the single record expected below.
  CapturedLogs logs;
  // An exchange without options gets a placeholder text as a successful result, not an error. The
  // warning is the sign of it, so a caller has to look at the exchange before using the text.
  EXPECT_EQ(get_option_delivery_date("1704441600000", Exchange::BinanceSpot), "NOTIMPLEMENTED");
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, qlog::Level::Warn);
  EXPECT_EQ(records[0].target, "qz_core::domain::exchanges::entities::option_symbol");
  EXPECT_EQ(records[0].message, "Only option need delivery date");
}

TEST(Time, OptionSymbolFromParams) {
  namespace ent = qz_core::domain::exchanges::entities;
  using ent::option_symbol::from_params;
  const ent::CurrencyPair btc("BTC", "USDT");
  const std::string march_29 = "1711670400000";  // 2024-03-29T00:00:00Z
  struct Case {
    // No parameters at all and an empty set give the same symbol, with its separators in place:
    // "BTC---".
    std::optional<ent::Params> extra;
    Exchange exchange;
    const char* symbol;
  };
  // The symbol is built as base, date, strike and kind; the quote currency USDT does not appear.
  // The strike is copied as text, so "70000.0" keeps its ".0", and the kind is read without regard
  // to case.
  const Case cases[] = {
      {ent::Params{{"option_delivery_date", march_29}, {"option_price", "70000"}, {"option_type", "call"}},
       Exchange::BinanceOption, "BTC-240329-70000-C"},
      {ent::Params{{"option_delivery_date", march_29}, {"option_price", "70000"}, {"option_type", "CALL"}},
       Exchange::BinanceOption, "BTC-240329-70000-C"},
      {ent::Params{{"option_delivery_date", march_29}, {"option_price", "70000"}, {"option_type", "c"}},
       Exchange::BybitOption, "BTC-29MAR24-70000-C"},
      {ent::Params{{"option_delivery_date", march_29}, {"option_price", "70000.0"}, {"option_type", "put"}},
       Exchange::BinanceOption, "BTC-240329-70000.0-P"},
      // Any kind text but "c"/"call" is a put; a missing one stays empty.
      {ent::Params{{"option_price", "30"}, {"option_type", "x"}}, Exchange::BinanceOption, "BTC--30-P"},
      {ent::Params{{"option_price", "30"}}, Exchange::BinanceOption, "BTC--30-"},
      {ent::Params{}, Exchange::BinanceOption, "BTC---"},
      {std::nullopt, Exchange::BinanceOption, "BTC---"},
  };
  for (const auto& c : cases) {
    auto s = from_params(btc, c.extra, c.exchange);
    ASSERT_TRUE(s) << c.symbol;
    EXPECT_EQ(*s, c.symbol);
  }
  // A missing date leaves its part empty, but a date that is present has to be readable: even ""
  // is an error here.
  for (const char* bad : {"abc", "1.5", "", "99999999999999999999"}) {
    auto s = from_params(btc, ent::Params{{"option_delivery_date", bad}}, Exchange::BinanceOption);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().display(), "Invalid option_delivery_date value: \"" + std::string(bad) +
                                       "\", expected milliseconds since the epoch");
  }
}
