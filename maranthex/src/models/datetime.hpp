// The UTC date-time of the Python data model: whole seconds since the epoch plus a
// nanosecond part. A nanosecond part of 1e9 or more marks a leap second (second 59 shown as 60).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace maranthex::models {

struct DateTime {
  std::int64_t secs = 0;    // seconds since 1970-01-01T00:00:00Z (floor)
  std::uint32_t nanos = 0;  // 0..999'999'999, or up to 1'999'999'999 in a leap second

  friend bool operator==(const DateTime&, const DateTime&) = default;

  static DateTime from_sys(std::chrono::sys_time<std::chrono::nanoseconds> t);
  // A nanosecond time point (a leap second folds into the next second).
  std::chrono::sys_time<std::chrono::nanoseconds> to_sys() const;
  // The same, or nothing when the time is outside the nanosecond range (about 1677 to 2262).
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> to_sys_checked() const;
  static DateTime from_millis(std::int64_t ms);
  // Whole milliseconds since the epoch, rounded down.
  std::int64_t millis() const;

  // Civil fields from/to the proleptic Gregorian calendar.
  struct Civil {
    int year, month, day, hour, minute, second;
    std::uint32_t nanos;  // may be >= 1e9 for a leap second
  };
  Civil civil() const;
  // Fails with "invalid or out-of-range date" / "invalid or out-of-range time".
  static std::expected<DateTime, std::string> from_civil(int year, int month, int day, int hour, int minute,
                                                         int second, std::uint32_t nanos);
};

// RFC 3339 in UTC ending in Z; a fraction of 3, 6 or 9 digits only when the sub-second part
// is not zero; a leap second is written with second 60.
std::string rfc3339(const DateTime& t);

// Signed nanoseconds since the epoch as decimal text, or an error when the count does not fit
// a signed 64-bit integer.
std::expected<std::string, std::string> nanoseconds_text(const DateTime& t);

}  // namespace maranthex::models
