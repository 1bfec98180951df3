// The order checks of the connector kit: quantity bounds and the truncation of quantities
// and prices to a market's decimal places (never rounded up, so an order never grows), and the
// refusals of what a market does not take, each an InvalidOrder naming the amount as given and
// the bound it broke, in the amount's unit.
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
// The same of any amount and bounds: "The <what> is invalid: <value>, <what> must be within:
// <least><and_text><most>" ("The order cont value is invalid: 0.5, order cont value must be
// within: 1.0, and: 1000.0").
utils::Error invalid_within(std::string_view what, double value, double least, double most,
                            std::string_view and_text = ", and: ");

// "The <what> is invalid: <value>": an amount of an order (`what`: "quantity", "price", "order
// value", ...) that the market does not take, an InvalidOrder ("The price is invalid: NaN").
utils::Error invalid(std::string_view what, double value);
// The same naming the bound it broke, in the amount's unit: "The <what> is invalid: <value>,
// <what> must be <must>: <bound>" ("The order value is invalid: 0.1, order value must be greater
// than: 10.0").
utils::Error invalid(std::string_view what, double value, std::string_view must, double bound);
// The same with what the bound is, after it: "..., quantity must be at most: 1000000000000.0
// (<note>)".
utils::Error invalid(std::string_view what, double value, std::string_view must, double bound,
                     std::string_view note);
// An amount within [least, most], else its refusal naming the bound it broke: "..., <what> must
// be at least: <least>" (below it, or no number: "The quantity is invalid: NaN" names none),
// "..., <what> must be at most: <most>".
utils::Expected<void> bounded(std::string_view what, double value, double least, double most);

// The largest quantity a market that names its order size step but no maximum can be sent: 2^52
// steps, as far as a double holds each multiple of the step apart from the next (0.1: about
// 4.5e14); the largest double for a step that is no positive number.
double largest_exact(double step);
// An amount (`what`: "quantity", "order value") on a market that lists its smallest order and
// step but no largest one: from `least` up to `largest_exact(step)`, else "The quantity is
// invalid: 0.0, quantity must be at least: 0.0001" or "The quantity is invalid: 1e15, quantity
// must be at most: 45035996273.70496 (2^52 steps of 1e-5: the market lists no maximum)".
utils::Expected<void> unlisted_maximum(std::string_view what, double value, double least, double step);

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
