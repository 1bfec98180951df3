// The default instrument source of the simulated trader: Bybit's linear perpetual list,
// fetched once through a key-less main-network client from the unified client factory.
#pragma once

#include "maranthex/src/trader/local_trader.hpp"

namespace maranthex::trader::local_trader {

// Builds the client on its first query (with an in-memory symbol-information cache of
// capacity 100) and keeps it for later queries; the client goes with the last copy of the
// source. A factory failure is the query's error.
SymbolInfoSource bybit_linear_symbol_source();

}  // namespace maranthex::trader::local_trader
