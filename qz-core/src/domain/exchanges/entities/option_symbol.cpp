/*
 * Builds option instrument names from a caller's extra parameters. from_params calls option_pair,
 * which calls read_parts, which has get_option_delivery_date turn the expiry into the venue's date
 * text; the parts then become the quote of a currency pair, and the pair writes the venue symbol.
 * Of the three parameters only the expiry can make read_parts fail. names_option works the other
 * way and tests whether a quote has the shape built here.
 */
#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/text.hpp"

namespace qz_core::domain::exchanges::entities::option_symbol {

namespace {

constexpr std::string_view kTarget = "qz_core::domain::exchanges::entities::option_symbol";

constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Decimal digits with an optional leading '+' or '-' (not both), nothing else.
std::optional<std::int64_t> parse_i64_strict(std::string_view s) {
  // std::from_chars takes a '-' but no '+', so the plus is removed by hand, and "+-5" must then be
  // refused or it would read as -5. "+5" gives 5; "5x" fails because the parse stops before the
  // end.
  const bool plus = !s.empty() && s[0] == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || (plus && s[0] == '-')) return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string expiry_text(utils::time::DateTime t, ExpiryFormat format) {
  // Rounds down and not toward zero, so an instant before 1970 keeps its own day: -1 ms falls on
  // 31 December 1969.
  const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(t));
  const int year = static_cast<int>(ymd.year());
  const unsigned month = static_cast<unsigned>(ymd.month());
  const unsigned day = static_cast<unsigned>(ymd.day());
  // The second modulo keeps the result from 0 to 99 for negative years too: -5 gives 95.
  const int yy = ((year % 100) + 100) % 100;
  switch (format) {
    case ExpiryFormat::DayMonthYear: return fmt::format("{}{}{:02}", day, kMonths[(month - 1) % 12], yy);
    case ExpiryFormat::YearMonthDay: return fmt::format("{:02}{:02}{:02}", yy, month, day);
    case ExpiryFormat::FullDate: return fmt::format("{:04}{:02}{:02}", year, month, day);
  }
  return {};
}

std::optional<std::string> get_option_delivery_date(std::string expiry_millis, Exchange exchange) {
  auto ms = parse_i64_strict(expiry_millis);
  if (!ms) return std::nullopt;
  auto t = utils::time::get_datetime_from_millis(*ms);
  if (!t) return std::nullopt;
  // The number is checked before the kind, so a malformed expiry gives nullopt for any kind. A
  // kind without an expiry form still returns a text, which read_parts takes as a valid expiry.
  if (const auto format = kinds::kind(exchange).option_expiry) return expiry_text(*t, *format);
  QZ_WARN(kTarget, "Only option need delivery date");
  return std::string("NOTIMPLEMENTED");
}

utils::Expected<OptionParts> read_parts(const std::optional<Params>& extra, Exchange venue) {
  OptionParts parts;
  if (!extra) return parts;
  if (auto it = extra->find("option_delivery_date"); it != extra->end()) {
    auto text = get_option_delivery_date(it->second, venue);
    if (!text)
      return utils::make_error("Invalid option_delivery_date value: " + utils::json::debug::str(it->second) +
                               ", expected milliseconds since the epoch");
    parts.expiry = std::move(*text);
  }
  if (auto it = extra->find("option_price"); it != extra->end()) parts.strike = it->second;
  if (auto it = extra->find("option_type"); it != extra->end()) {
    const std::string lower = utils::text::to_lower(it->second);
    parts.type = (lower == "c" || lower == "call") ? "C" : "P";
  }
  return parts;
}

utils::Expected<CurrencyPair> option_pair(std::string_view base, const std::optional<Params>& extra, Exchange venue) {
  auto parts = read_parts(extra, venue);
  if (!parts) return std::unexpected(parts.error());
  return CurrencyPair(std::string(base), parts->expiry + "-" + parts->strike + "-" + parts->type);
}

bool names_parts(const std::optional<Params>& extra) {
  if (!extra) return false;
  return extra->contains("option_delivery_date") || extra->contains("option_price") || extra->contains("option_type");
}

// For "30JUN25-100000-C" the hyphens are at 7 and 14 and the type is "C". An empty expiry or
// strike is refused, and a third hyphen would fall into the type and fail the comparison.
bool names_option(std::string_view quote) {
  const auto first = quote.find('-');
  if (first == std::string_view::npos || first == 0) return false;
  const auto second = quote.find('-', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  const std::string_view type = quote.substr(second + 1);
  return type == "C" || type == "P";
}

utils::Expected<std::string> from_params(const CurrencyPair& pair, const std::optional<Params>& extra, Exchange venue) {
  // Only the base of the caller's pair counts; its quote is replaced by the option's parts.
  auto option = option_pair(pair.base, extra, venue);
  if (!option) return std::unexpected(option.error());
  return option->symbol_by_exchange(venue);
}

}  // namespace qz_core::domain::exchanges::entities::option_symbol
