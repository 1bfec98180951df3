// Resting orders as strategies see them: the element of the active-order snapshots.
#pragma once

#include <optional>
#include <string>

#include "qz-core/src/domain/exchanges/entities/order.hpp"

namespace maranthex::trader::active_order {

using qz_core::domain::exchanges::entities::order::OrderSide;

struct ActiveOrderParams {
  double quantity = 0.0;  // still unfilled
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  OrderSide side = OrderSide::Buy;

  bool operator==(const ActiveOrderParams&) const = default;
  std::string debug() const;
};

struct ActiveOrder {
  ActiveOrderParams params;
  std::string client_order_id;

  bool operator==(const ActiveOrder&) const = default;
  std::string debug() const;

  // Sets the unfilled quantity to `remaining` and returns the quantity filled since the
  // previous update (a decrease is a positive fill, an increase a negative one), computed in
  // decimal. A remaining of 0 returns the whole current quantity.
  double update_filled_quantity(double remaining);
};

}  // namespace maranthex::trader::active_order

namespace maranthex::trader {
using active_order::ActiveOrder;
using active_order::ActiveOrderParams;
}  // namespace maranthex::trader
