/*
 * Refuses order amounts outside a market's bounds and turns accepted ones into the text to send.
 * The checks return either success or an InvalidOrder built by the `invalid` family, which writes
 * values and bounds in debug form. Quantities go through `within`, then truncation, then plain
 * notation, each step passing on the refusal of the one before. Prices are only truncated and
 * formatted, with no bounds check.
 */
#include "qz-core/src/client/rest/order_checks.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/precision.hpp"

namespace qz_core::client::rest::order_checks {

namespace number = utils::json::number;
namespace precision = utils::precision;

utils::Error invalid_quantity(const LotSize& lot, double quantity) {
  return invalid_within("quantity", quantity, lot.min_qty, lot.max_qty, lot.and_text);
}

utils::Error invalid_within(std::string_view what, double value, double least, double most,
                            std::string_view and_text) {
  return domain::exchanges::common::invalid_order(fmt::format("The {} is invalid: {}, {} must be within: {}{}{}", what,
                                                              number::debug(value), what, number::debug(least),
                                                              and_text, number::debug(most)));
}

utils::Error invalid(std::string_view what, double value) {
  return domain::exchanges::common::invalid_order(fmt::format("The {} is invalid: {}", what, number::debug(value)));
}

utils::Error invalid(std::string_view what, double value, std::string_view must, double bound) {
  return domain::exchanges::common::invalid_order(fmt::format("The {} is invalid: {}, {} must be {}: {}", what,
                                                              number::debug(value), what, must, number::debug(bound)));
}

utils::Error invalid(std::string_view what, double value, std::string_view must, double bound,
                     std::string_view note) {
  return domain::exchanges::common::invalid_order(fmt::format("The {} is invalid: {}, {} must be {}: {} ({})", what,
                                                              number::debug(value), what, must,
                                                              number::debug(bound), note));
}

utils::Expected<void> bounded(std::string_view what, double value, double least, double most) {
  // NaN goes first because it fails every comparison: the next test would otherwise report it as
  // being below `least`.
  if (std::isnan(value)) return std::unexpected(invalid(what, value));
  if (!(value >= least)) return std::unexpected(invalid(what, value, "at least", least));
  if (!(value <= most)) return std::unexpected(invalid(what, value, "at most", most));
  return {};
}

double largest_exact(double step) {
  if (!(step > 0 && std::isfinite(step))) return std::numeric_limits<double>::max();
  // Scaling by a power of two changes only the exponent, so the product gains no rounding error: a
  // step of 0.5 gives 2251799813685248.
  return std::ldexp(step, 52);
}

utils::Expected<void> unlisted_maximum(std::string_view what, double value, double least, double step) {
  const double most = largest_exact(step);
  // Only a value above the computed cap is refused here, to add the note on where the cap comes
  // from. NaN compares false and goes to `bounded` with the rest.
  if (!(value > most)) return bounded(what, value, least, most);
  return std::unexpected(invalid(what, value, "at most", most,
                                 fmt::format("2^52 steps of {}: the market lists no maximum", number::debug(step))));
}

utils::Expected<void> within(const LotSize& lot, double quantity) {
  // Both ends are allowed. The negated form also refuses NaN, which `quantity < min || quantity >
  // max` would let through.
  if (!(lot.min_qty <= quantity && quantity <= lot.max_qty)) return std::unexpected(invalid_quantity(lot, quantity));
  return {};
}

utils::Expected<double> quantity(const LotSize& lot, double quantity) {
  if (auto ok = within(lot, quantity); !ok) return std::unexpected(std::move(ok.error()));
  // The bounds were tested on the quantity as given; truncation comes after, so with 3 decimals
  // 0.0129 is sent as 0.012.
  return precision::round_with_precision(lot.decimals, quantity);
}

utils::Expected<std::string> quantity_text(const LotSize& lot, double quantity) {
  // The qualified name is needed: the parameter `quantity` hides the function.
  auto q = order_checks::quantity(lot, quantity);
  if (!q) return std::unexpected(std::move(q.error()));
  return number::plain(*q);
}

// The tick size supplies only the number of places: with 0.01, a price of 12.349 becomes "12.34".
std::string price_text(double price, double tick_size) {
  return number::plain(precision::round_with_precision(precision::get_decimal_place(tick_size), price));
}

}  // namespace qz_core::client::rest::order_checks
