// Exact decimal arithmetic for quantities and prices.
//
// Floats enter through their shortest round-trip text (the decimal written: 4174.154 stays
// 4174.154), are computed with decimal arithmetic (exact addition, subtraction and
// multiplication; division rounded to 28 significant digits) and leave rounded to 28 significant
// digits and then to the nearest 64-bit float. Netting and fill bookkeeping go through here so
// that 0.1 + 0.2 is 0.3, partial fills add up exactly and a leg closed with the quantities that
// opened it is flat.
#pragma once

#include <optional>
#include <string>

#include <boost/multiprecision/cpp_dec_float.hpp>

namespace maranthex::trader::decimal {

using Dec = boost::multiprecision::cpp_dec_float_50;

// The decimal of a finite float; nullopt for NaN and infinities.
std::optional<Dec> from_f64(double value);
// As from_f64; a non-finite input gives zero (callers check finiteness first).
Dec of(double value);
// The decimal of the digits a float guarantees, rounded digit by digit (0.7 + 0.1 -> 0.8), the
// form a price is put on a venue's step in (as quantities and prices are cut to decimal places);
// nullopt for NaN, the infinities and magnitudes of 2^96 or more.
std::optional<Dec> cut_form(double value);
// Rounded to 28 significant digits, then to the nearest float.
double to_f64(const Dec& value);

// Convenience forms: one decimal operation on two floats, rounded back.
double add(double a, double b);
double sub(double a, double b);
// The average price of `qty` at `avg` and `q` at `p`: (avg * qty + p * q) / (qty + q), rounded
// back; `avg` when the total quantity is zero.
double average(double avg, double qty, double p, double q);

}  // namespace maranthex::trader::decimal
