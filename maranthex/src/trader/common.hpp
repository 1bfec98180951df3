// Bookkeeping shared by the simulated trader and the exchange trader: positions, the status
// filter of order updates, and the trade / active-order bookkeeping of received updates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// The refusal of a price asked for, or of an order placed, before the symbol's first candle:
// until then the symbol has no price.
std::string no_candle_yet(const CurrencyPair& symbol);
// The refusal of an order on a symbol that no candle topic of the run names.
std::string no_candle_topic(const CurrencyPair& symbol);

// A candle topic whose pair the venue's instrument list lacks (`failure` carries the client's
// InvalidOrder refusal of the pair's symbol information, whose text is `refusal`): a refused
// configuration naming the topic as written, "<refusal>, the pair of candle topic <topic>". None
// for any other failure.
std::optional<qz_core::utils::Error> unlisted_topic_pair(const qz_core::utils::Error& failure,
                                                         std::string_view refusal, const std::string& topic);

// Epoch milliseconds of a date-time (rounded down).
std::int64_t millis(const DateTime& t);

// "2023-11-14 22:13:20 UTC" (a fraction only when the sub-second part is not zero).
std::string display_time(const DateTime& t);

}  // namespace maranthex::trader::common

namespace maranthex::trader::common {

// The market map of a state as the update log shows it: {CurrencyPair { .. }: MarketData { .. }, ..}.
std::string market_debug(const TraderState& state);

// The unrealised profit of the symbol's netted trades at `last_price` (0 without trades): per
// trade q x last - q x entry for a long, q x entry - q x last for a short; in hedge mode the
// long and the short side summed.
double unrealised_pnl(const TraderState& state, const CurrencyPair& symbol, double last_price);

// Applies one closed candle to the symbol's market record, extends the balance history by the
// last balance at the candle's time and logs both steps at DEBUG. With `clear_flat`, a
// symbol whose netted position is flat (zero quantity on every side) has its trade list
// cleared. Nothing changes when the symbol is unknown or the candle does not read. `debug`
// is whether DEBUG records of the trader are kept (read by the caller, once per candle).
Expected<double> update(TraderState& state, const CurrencyPair& symbol, Candle candle, bool clear_flat);
Expected<double> update(TraderState& state, const CurrencyPair& symbol, market::CandleRow candle, bool clear_flat,
                        bool debug);
// `update` with the symbol's entries of `state.market` and `state.trades` already found.
Expected<double> update(TraderState& state, const CurrencyPair& symbol, MarketData& md, std::vector<Trade>& trades,
                        market::CandleRow candle, bool clear_flat, bool debug);

}  // namespace maranthex::trader::common
