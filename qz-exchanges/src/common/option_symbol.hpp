// The option instrument a caller names with a currency pair and three extra parameters:
// "option_delivery_date" (the expiry instant in decimal milliseconds since the epoch),
// "option_price" (the strike, sent as written) and "option_type" (call or put). Venues that
// name an option BASE-EXPIRY-STRIKE-C|P take the pair made of the base and that quote; each
// venue writes the expiry in its own form (Bybit "5JAN24", Binance and OKX "240105").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_exchanges::common::option_symbol {

namespace ent = qz_core::domain::exchanges::entities;

inline constexpr std::string_view kDeliveryDate = "option_delivery_date";
inline constexpr std::string_view kStrike = "option_price";
inline constexpr std::string_view kType = "option_type";

struct OptionParts {
  std::string expiry;  // in the venue's form; empty without "option_delivery_date"
  std::string strike;  // the caller's text; empty without "option_price"
  std::string type;    // "C" for "c" or "call" in any letter case, else "P"; empty without "option_type"
  bool operator==(const OptionParts&) const = default;
};

// The three parts from the extra parameters, the expiry in the form of `venue`'s options.
// A delivery date that is not a whole number of milliseconds within the date range fails with
// "Invalid option_delivery_date value: <value debug>, expected milliseconds since the epoch".
qz_core::utils::Expected<OptionParts> read_parts(const std::optional<ent::Params>& extra, ent::Exchange venue);

// The pair of base and "EXPIRY-STRIKE-TYPE"; its venue symbol is BASE-EXPIRY-STRIKE-TYPE
// (base followed by three hyphens when no part is given).
qz_core::utils::Expected<ent::CurrencyPair> option_pair(std::string_view base, const std::optional<ent::Params>& extra,
                                                        ent::Exchange venue);

}  // namespace qz_exchanges::common::option_symbol
