// The parts of option instrument names: the expiry date as each venue writes it, and the
// instrument name an order's extra parameters describe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_core::domain::exchanges::entities::option_symbol {

// How a venue writes an option's expiry date in its instrument names.
enum class ExpiryFormat : std::uint8_t {
  DayMonthYear,  // Bybit: the bare day, upper-case month, two-digit year: "5JAN24"
  YearMonthDay,  // Binance, OKX: "240105"
  FullDate,      // Gate.io: "20240105"
};

// The expiry date of a UTC instant in the given form.
std::string expiry_text(utils::time::DateTime t, ExpiryFormat format);

// The expiry date of an option instrument from its epoch milliseconds as text, in the kind's
// form: BinanceOption/OkxOption "240105", BybitOption "5JAN24", GateIoOption "20240105". Other
// kinds log a warning and give "NOTIMPLEMENTED". None when the text is not an i64 of an instant
// in range.
std::optional<std::string> get_option_delivery_date(std::string expiry_millis, Exchange exchange);

// The instrument name of the option a request names by the pair's base and three extra
// parameters: "option_delivery_date" (epoch milliseconds, written in the kind's expiry form),
// "option_price" (the strike, as given) and "option_type" ("c" or "call" in any letter case
// give "C", any other text "P"). The three are joined "<expiry>-<strike>-<kind>" as the quote
// of the base and written as the kind writes its symbols: BinanceOption "BTC-240329-70000-C".
// A missing parameter leaves its part empty (no extra parameters at all: "BTC---"). An expiry
// that is not whole milliseconds of an instant in range is an error naming the value.
utils::Expected<std::string> from_params(const CurrencyPair& pair, const std::optional<Params>& extra,
                                         Exchange exchange);

}  // namespace qz_core::domain::exchanges::entities::option_symbol
