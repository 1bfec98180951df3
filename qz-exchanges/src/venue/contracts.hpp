// Which futures market of a venue a listed contract belongs to, where one contract list serves
// the venue's linear and inverse clients alike: each client keeps only the contracts of its own
// market (its symbol information, placements, books, and the rows of its listings).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz_exchanges::venue {

// A contract is coin-margined (inverse) when it settles in a coin other than its quote (BTC_USD
// settled in BTC); where the list names no settle coin, when it is quoted in USD, the face unit
// of a coin-margined contract. Every other contract (settled in its quote: USDT, USDC) is
// linear.
inline bool coin_margined(std::string_view quote, const std::optional<std::string>& settle) {
  if (settle && !settle->empty()) return *settle != quote;
  return quote == "USD";
}

}  // namespace qz_exchanges::venue
