/*
 * Reads the system clock and converts between nanosecond instants, epoch counts and RFC 3339 text.
 * The millisecond and nanosecond clocks pass through a 32.32 fixed-point reading, and the current
 * timestamp text is built from that millisecond count, while the seconds clock divides the raw
 * nanoseconds directly. Both text writers split an instant into calendar fields through one
 * helper; the parser goes the other way, from checked fields to a count of seconds. Calls share no
 * state.
 */
#include "qz-core/src/utils/time.hpp"

#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace qz_core::utils::time {

namespace {

std::int64_t now_nanos_since_epoch() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Past this check the count is non-negative, so the later casts to unsigned keep its value.
  if (ns < 0) throw std::runtime_error("The system clock is not properly set");
  return ns;
}

// Unix time as fixed point: whole seconds in the upper 32 bits, the fraction of the second
// (nanoseconds scaled by 2^32 / 10^9, truncated) in the lower 32.
std::uint64_t clock_reading() { return detail::fixed_point_reading(now_nanos_since_epoch()); }

}  // namespace

std::uint64_t detail::fixed_point_reading(std::int64_t ns) {
  const std::uint64_t secs = static_cast<std::uint64_t>(ns / 1'000'000'000);
  const std::uint64_t nanos = static_cast<std::uint64_t>(ns % 1'000'000'000);
  // The factor is 2^63 / 10^9 rounded up, so shifting by 31 leaves nanos * 2^32 / 10^9 and the
  // product stays below 2^64. Half a second, 500'000'000, gives 2147483648, which is 2^31.
  const std::uint64_t frac = (nanos * 9223372037ULL) >> 31;
  return (secs << 32) | (frac & 0xffffffffULL);
}
std::uint64_t detail::millis_of_reading(std::uint64_t r) {
  // The product needs 128 bits: present-day seconds in the upper half times 1000 overflow 64. Both
  // truncations add up: 1 ms is stored as 4294967, and 4294967000 >> 32 is 0.
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(r) * 1000) >> 32);
}
std::uint64_t detail::nanos_of_reading(std::uint64_t r) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(r) * 1'000'000'000ULL) >> 32);
}

namespace {

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::uint32_t nanos;
};

Civil civil_of(DateTime t) {
  // Rounds down, not towards zero, so the time of day is never negative. One nanosecond before the
  // epoch becomes 1969-12-31 23:59:59.999999999.
  auto days = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{days};
  auto rest = t - days;
  std::chrono::hh_mm_ss<std::chrono::nanoseconds> hms{rest};
  return Civil{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
               static_cast<unsigned>(hms.hours().count()), static_cast<unsigned>(hms.minutes().count()),
               static_cast<unsigned>(hms.seconds().count()), static_cast<std::uint32_t>(hms.subseconds().count())};
}

}  // namespace

std::uint64_t get_current_milliseconds() { return detail::millis_of_reading(clock_reading()); }

std::uint64_t get_current_nanoseconds() { return detail::nanos_of_reading(clock_reading()); }

std::uint64_t get_current_timestamp_in_seconds() {
  return static_cast<std::uint64_t>(now_nanos_since_epoch() / 1'000'000'000);
}

std::string get_current_timestamp() {
  const std::uint64_t ms = get_current_milliseconds();
  auto t = get_datetime_from_millis(static_cast<std::int64_t>(ms));
  if (!t) throw std::runtime_error("The system clock is not properly set");
  Civil c = civil_of(*t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", c.year, c.month, c.day, c.hour, c.minute, c.second,
                     c.nanos / 1'000'000);
}

std::optional<DateTime> get_datetime_from_millis(std::int64_t ms) {
  // The bound is 9223372036854; testing it first keeps the multiplication below from overflowing.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  if (ms > kLimit || ms < -kLimit) return std::nullopt;
  return DateTime(std::chrono::nanoseconds(ms * 1'000'000));
}

std::string to_rfc3339(DateTime t) {
  Civil c = civil_of(t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (c.nanos != 0) {
    // 250'000'000 gives ".250", 250'500'000 gives ".250500" and 1 gives ".000000001".
    if (c.nanos % 1'000'000 == 0) out += fmt::format(".{:03}", c.nanos / 1'000'000);
    else if (c.nanos % 1'000 == 0) out += fmt::format(".{:06}", c.nanos / 1'000);
    else out += fmt::format(".{:09}", c.nanos);
  }
  out += 'Z';
  return out;
}

std::optional<DateTime> parse_rfc3339(std::string_view s) {
  auto digits = [&](std::size_t pos, std::size_t n) -> std::optional<int> {
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // The shortest valid text, "2024-01-05T08:00:00Z", has 20 characters; this also makes the fixed
  // indexes below valid.
  if (s.size() < 20) return std::nullopt;
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2), se = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                  std::chrono::day(static_cast<unsigned>(*d))};
  // Second 60 is let through for leap seconds and rolls over in the sum below: 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are consumed but dropped, so the fraction is truncated, not
      // rounded.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".25" reads as 25 and seven more factors of ten make
    // 250'000'000.
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset_secs = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos] == '-' ? -1 : 1;
    auto oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset_secs = sign * (*oh * 3600 + *om * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  // The offset is subtracted to reach UTC: 08:00:00+05:30 becomes 02:30:00.
  const std::int64_t secs = days * 86400 + *h * 3600 + *mi * 60 + *se - offset_secs;
  // One second is held back so that adding the fraction cannot overflow; years the nanosecond
  // count cannot hold end here.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (secs > kLimit || secs < -kLimit) return std::nullopt;
  return DateTime(std::chrono::nanoseconds(secs * 1'000'000'000 + nanos));
}

}  // namespace qz_core::utils::time
