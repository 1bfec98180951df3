// The parts of option instrument names: the expiry date as each venue writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"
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

}  // namespace qz_core::domain::exchanges::entities::option_symbol
