// The parts of option instrument names: the expiry date as each venue writes it, and the option
// a caller names with a currency pair and three extra parameters: "option_delivery_date" (the
// expiry instant in decimal milliseconds since the epoch), "option_price" (the strike, sent as
// written) and "option_type" (call or put). Venues that name an option BASE-EXPIRY-STRIKE-C|P
// take the pair of the base and that quote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_core::domain::exchanges::entities::option_symbol {

// How a venue writes an option's expiry date in its instrument names (an options kind's row
// names its form).
using kinds::ExpiryFormat;

// The expiry date of a UTC instant in the given form.
std::string expiry_text(utils::time::DateTime t, ExpiryFormat format);

// The expiry date of an option instrument from its epoch milliseconds as text, in the kind's
// form (its row's): BinanceOption/OkxOption "240105", BybitOption "5JAN24", GateIoOption
// "20240105". Other kinds log a warning and give "NOTIMPLEMENTED". None when the text is not an i64 of an instant
// in range.
std::optional<std::string> get_option_delivery_date(std::string expiry_millis, Exchange exchange);

struct OptionParts {
  std::string expiry;  // in the venue's form; empty without "option_delivery_date"
  std::string strike;  // the caller's text; empty without "option_price"
  std::string type;    // "C" for "c" or "call" in any letter case, else "P"; empty without "option_type"
  bool operator==(const OptionParts&) const = default;
};

// The three parts from the extra parameters, the expiry in the form of `venue`'s options. A
// delivery date that is not a whole number of milliseconds within the date range fails with
// "Invalid option_delivery_date value: <value debug>, expected milliseconds since the epoch".
utils::Expected<OptionParts> read_parts(const std::optional<Params>& extra, Exchange venue);

// The pair of the base and "EXPIRY-STRIKE-TYPE"; its venue symbol is BASE-EXPIRY-STRIKE-TYPE
// (the base followed by three hyphens when no part is given).
utils::Expected<CurrencyPair> option_pair(std::string_view base, const std::optional<Params>& extra, Exchange venue);

// Whether extra parameters give any of the three parts.
bool names_parts(const std::optional<Params>& extra);

// Whether a pair's quote names an option as option_pair's does, every part given:
// EXPIRY-STRIKE-C or EXPIRY-STRIKE-P ("30JUN25-100000-C").
bool names_option(std::string_view quote);

// The venue symbol of that option: option_pair(pair.base, ...) written as `venue` writes its
// symbols (BinanceOption "BTC-240329-70000-C").
utils::Expected<std::string> from_params(const CurrencyPair& pair, const std::optional<Params>& extra, Exchange venue);

}  // namespace qz_core::domain::exchanges::entities::option_symbol
