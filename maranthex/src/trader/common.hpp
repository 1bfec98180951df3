// Bookkeeping shared by the simulated trader and the exchange trader: positions, the status
// filter of order updates, and the trade / active-order bookkeeping of received updates.
#pragma once

#include "maranthex/src/trader/mod.hpp"

namespace maranthex::trader::common {

inline constexpr const char* kTarget = "maranthex::trader::common";

// The symbol's netted trades as a position (zeros without trades); an error for a symbol that
// has no trade list.
Expected<models::Position> position(const TraderState& state, const CurrencyPair& symbol);

// Created, PartiallyFilled, PartiallyFilledCancelled, Filled, Cancelled and Triggered pass.
Expected<void> verify_order_update(const UnifiedOrderUpdate& update);

// Whether the update concerns one of the trader's resting (non-reduce-only) limit orders.
bool is_active_order(const UnifiedOrderUpdate& update, const TraderState& state);

// A take-profit / stop-loss update: Market or Limit, not Filled, reduce-only.
bool is_tp_sl_update(const UnifiedOrderUpdate& update);

// Records the fill an exchange reported as a trade of the symbol (and publishes it), keeps the
// matching active order's unfilled quantity, and drops active orders that were filled or
// cancelled. Updates without a fill record nothing.
Expected<void> handle_order_update(TraderState& state, UnifiedOrderUpdate update,
                                   broadcast::Sender<Trade> trade_tx);

// Removes the active order with this client order id, if any.
void remove_active_order(const TraderState& state, const std::string& client_order_id);

// Epoch milliseconds of a date-time (rounded down).
std::int64_t millis(const DateTime& t);

// "2023-11-14 22:13:20 UTC" (a fraction only when the sub-second part is not zero).
std::string display_time(const DateTime& t);

}  // namespace maranthex::trader::common
