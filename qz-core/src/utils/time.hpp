// Clocks (milliseconds, nanoseconds and seconds since the Unix epoch), UTC date-times from
// epoch milliseconds and RFC 3339 texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz_core::utils::time {

// A UTC instant with nanosecond resolution (years 1678 to 2261).
using DateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Wall-clock readings. A clock set before 1970 throws std::runtime_error("The system clock is
// not properly set").
std::uint64_t get_current_milliseconds();
std::uint64_t get_current_nanoseconds();
std::uint64_t get_current_timestamp_in_seconds();
// "2024-01-05T08:00:00.000Z"
std::string get_current_timestamp();

// The instant `ms` milliseconds after (or before) the epoch; none outside the DateTime range.
std::optional<DateTime> get_datetime_from_millis(std::int64_t ms);

// RFC 3339 in UTC with "Z": seconds, then no fraction or 3, 6 or 9 fraction digits (the
// fewest that are exact). "2024-01-05T08:00:00Z", "2024-01-05T08:00:00.250Z".
std::string to_rfc3339(DateTime t);
// Reads an RFC 3339 date-time ("Z" or a numeric offset, any fraction up to nanoseconds) and
// converts it to UTC.
std::optional<DateTime> parse_rfc3339(std::string_view text);

// Epoch milliseconds / nanoseconds of an instant.
inline std::int64_t to_millis(DateTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}
inline std::int64_t to_nanos(DateTime t) { return t.time_since_epoch().count(); }

namespace detail {
// The wall clock as 32.32 fixed-point seconds (the fraction is the nanoseconds scaled by
// 2^32 / 10^9, truncated), and the millisecond and nanosecond counts read from it (which can
// be one below the exact count).
std::uint64_t fixed_point_reading(std::int64_t nanos_since_epoch);
std::uint64_t millis_of_reading(std::uint64_t reading);
std::uint64_t nanos_of_reading(std::uint64_t reading);
}  // namespace detail

}  // namespace qz_core::utils::time
