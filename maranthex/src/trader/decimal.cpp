#include "maranthex/src/trader/decimal.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "qz-core/src/utils/precision.hpp"

namespace maranthex::trader::decimal {

std::optional<Dec> from_f64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0.0) return Dec(0);
  // The system's decimal conversion keeps the digits a double guarantees (0.1 + 0.2 -> 0.3).
  if (auto d = qz_core::utils::precision::Decimal96::from_double(value)) return Dec(d->to_string());
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return Dec(std::string(buf, r.ptr));
}

Dec of(double value) { return from_f64(value).value_or(Dec(0)); }

double to_f64(const Dec& value) {
  if (value.is_zero()) return 0.0;
  std::string text = value.str(28, std::ios_base::scientific);
  return std::strtod(text.c_str(), nullptr);
}

double add(double a, double b) { return to_f64(of(a) + of(b)); }
double sub(double a, double b) { return to_f64(of(a) - of(b)); }

}  // namespace maranthex::trader::decimal
