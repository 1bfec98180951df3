// The order checks of the connector kit: quantity bounds and the truncation of quantities
// and prices to a market's decimal places (never rounded up, so an order never grows).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/utils/error.hpp"

namespace qz_core::client::rest::order_checks {

// A market's quantity bounds and the decimal places its quantities are sent with.
struct LotSize {
  double min_qty = 0;
  double max_qty = 0;
  std::uint32_t decimals = 0;
  // What joins the bounds in the refusal: ", and: " (Binance's futures and options: " and: ").
  std::string_view and_text = ", and: ";
};

// "The quantity is invalid: 0.0001, quantity must be within: 0.001, and: 100.0": the refusal of
// a quantity outside the lot (or outside a further bound the market checks beside it).
utils::Error invalid_quantity(const LotSize& lot, double quantity);

// The largest quantity a market that names its order size step but no maximum can be sent: 2^52
// steps, as far as a double holds each multiple of the step apart from the next (0.1: about
// 4.5e14); the largest double for a step that is no positive number.
double largest_exact(double step);

// The quantity within [min_qty, max_qty] (else `invalid_quantity`), sent as given.
utils::Expected<void> within(const LotSize& lot, double quantity);
// The quantity to send: within [min_qty, max_qty] (else `invalid_quantity`), truncated to the
// lot's decimals.
utils::Expected<double> quantity(const LotSize& lot, double quantity);
// The same in plain notation ("0.012").
utils::Expected<std::string> quantity_text(const LotSize& lot, double quantity);

// The price text to send: truncated to the decimal places of the tick size (tick 0.5 -> one
// place), in plain notation.
std::string price_text(double price, double tick_size);

}  // namespace qz_core::client::rest::order_checks
