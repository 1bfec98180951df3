/*
 * Renders active orders as debug text and turns the quantity still open on an order into the
 * amount filled since the last update.
 */
#include "maranthex/src/trader/active_order.hpp"

#include <fmt/format.h>

#include "maranthex/src/trader/decimal.hpp"
#include "qz-core/src/utils/json.hpp"

namespace maranthex::trader::active_order {

namespace num = qz_core::utils::json::number;

namespace {
std::string opt(const std::optional<double>& v) { return v ? "Some(" + num::debug(*v) + ")" : "None"; }
}  // namespace

std::string ActiveOrderParams::debug() const {
  return fmt::format("ActiveOrderParams {{ quantity: {}, take_profit: {}, stop_loss: {}, side: {} }}",
                     num::debug(quantity), opt(take_profit), opt(stop_loss),
                     qz_core::domain::exchanges::entities::order::debug(side));
}

std::string ActiveOrder::debug() const {
  return fmt::format("ActiveOrder {{ params: {}, client_order_id: \"{}\" }}", params.debug(), client_order_id);
}

double ActiveOrder::update_filled_quantity(double remaining) {
  if (remaining == 0.0) {
    double filled = params.quantity;
    params.quantity = 0.0;
    return filled;
  }
  // Subtracting as doubles would leave binary residue: 0.3 - 0.1 gives 0.19999999999999998.
  auto a = decimal::of(params.quantity);
  auto b = decimal::of(remaining);
  auto filled = a - b;
  params.quantity = decimal::to_f64(a - filled);
  return decimal::to_f64(filled);
}

}  // namespace maranthex::trader::active_order
