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
  return domain::exchanges::common::invalid_order(
      fmt::format("The quantity is invalid: {}, quantity must be within: {}{}{}", number::debug(quantity),
                  number::debug(lot.min_qty), lot.and_text, number::debug(lot.max_qty)));
}

double largest_exact(double step) {
  if (!(step > 0 && std::isfinite(step))) return std::numeric_limits<double>::max();
  return std::ldexp(step, 52);
}

utils::Expected<void> within(const LotSize& lot, double quantity) {
  if (!(lot.min_qty <= quantity && quantity <= lot.max_qty)) return std::unexpected(invalid_quantity(lot, quantity));
  return {};
}

utils::Expected<double> quantity(const LotSize& lot, double quantity) {
  if (auto ok = within(lot, quantity); !ok) return std::unexpected(std::move(ok.error()));
  return precision::round_with_precision(lot.decimals, quantity);
}

utils::Expected<std::string> quantity_text(const LotSize& lot, double quantity) {
  auto q = order_checks::quantity(lot, quantity);
  if (!q) return std::unexpected(std::move(q.error()));
  return number::plain(*q);
}

std::string price_text(double price, double tick_size) {
  return number::plain(precision::round_with_precision(precision::get_decimal_place(tick_size), price));
}

}  // namespace qz_core::client::rest::order_checks
