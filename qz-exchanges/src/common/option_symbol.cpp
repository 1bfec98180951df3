/*
 * Reads an option's expiry, strike and type from the optional extra parameters and joins them into
 * the quote half of a currency pair. Only the delivery date is validated; an absent parameter
 * leaves its part empty instead of failing.
 */
#include "qz-exchanges/src/common/option_symbol.hpp"

#include <cctype>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::common::option_symbol {

using qz_core::utils::Expected;

namespace {
// Null covers both a missing map and a missing key. The pointer refers into the caller's map and
// is valid only while that map is unchanged.
const std::string* find(const std::optional<ent::Params>& extra, std::string_view key) {
  if (!extra) return nullptr;
  auto it = extra->find(std::string(key));
  return it == extra->end() ? nullptr : &it->second;
}
}  // namespace

Expected<OptionParts> read_parts(const std::optional<ent::Params>& extra, ent::Exchange venue) {
  OptionParts parts;
  if (const auto* date = find(extra, kDeliveryDate)) {
    auto text = qz_core::utils::time::get_option_delivery_date(*date, venue);
    if (!text)
      return qz_core::utils::make_error("Invalid option_delivery_date value: " + qz_core::utils::json::debug::str(*date) +
                                        ", expected milliseconds since the epoch");
    parts.expiry = std::move(*text);
  }
  if (const auto* strike = find(extra, kStrike)) parts.strike = *strike;
  if (const auto* type = find(extra, kType)) {
    std::string lower = *type;
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    parts.type = (lower == "c" || lower == "call") ? "C" : "P";
  }
  return parts;
}

Expected<ent::CurrencyPair> option_pair(std::string_view base, const std::optional<ent::Params>& extra,
                                        ent::Exchange venue) {
  auto parts = read_parts(extra, venue);
  if (!parts) return std::unexpected(parts.error());
  // Expiry "5JAN24", strike "40000" and type "Call" give the quote "5JAN24-40000-C".
  return ent::CurrencyPair(std::string(base), parts->expiry + "-" + parts->strike + "-" + parts->type);
}

}  // namespace qz_exchanges::common::option_symbol
