// The checks of the extra parameters that callers hand to the Bybit clients ("limit",
// "openOnly", "triggerDirection", ...), with the texts of their refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::bybit::orders {

namespace json = qz_core::utils::json;
using qz_core::domain::exchanges::entities::Params;

// The value of a parameter, or null.
const std::string* find(const std::optional<Params>& extra, std::string_view key);

// Debug texts of the standard parse errors ("ParseIntError { kind: InvalidDigit }",
// "ParseFloatError { kind: Empty }").
std::string parse_int_error_debug(const json::Error& e);
std::string parse_float_error_debug(const json::Error& e);
// u8 / u64 reading of a parameter text as a standard integer parse does ("+5" reads).
json::Result<std::uint8_t> parse_u8(std::string_view text);
json::Result<std::uint64_t> parse_u64(std::string_view text);

// "Unable to parse <name> value: \"<text>\", error: ParseIntError { kind: .. }"
qz_core::utils::Error unparsable_int(std::string_view name, std::string_view text, const json::Error& e);

// "limit" within 1..50 (the caller's text is what is sent).
std::optional<qz_core::utils::Error> check_limit(const std::string& value);

}  // namespace qz_exchanges::bybit::orders
