#include "maranthex/src/models/datetime.hpp"

#include <fmt/format.h>

namespace maranthex::models {

namespace {
constexpr std::int64_t kNs = 1'000'000'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace

DateTime DateTime::from_sys(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  std::int64_t ns = t.time_since_epoch().count();
  std::int64_t s = floor_div(ns, kNs);
  return DateTime{s, static_cast<std::uint32_t>(ns - s * kNs)};
}

std::chrono::sys_time<std::chrono::nanoseconds> DateTime::to_sys() const {
  return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(secs * kNs + nanos));
}

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> DateTime::to_sys_checked() const {
  std::int64_t scaled = 0, total = 0;
  if (__builtin_mul_overflow(secs, kNs, &scaled) || __builtin_add_overflow(scaled, std::int64_t(nanos), &total))
    return std::nullopt;
  return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(total));
}

DateTime DateTime::from_millis(std::int64_t ms) {
  std::int64_t s = floor_div(ms, 1000);
  return DateTime{s, static_cast<std::uint32_t>((ms - s * 1000) * 1'000'000)};
}

std::int64_t DateTime::millis() const { return secs * 1000 + static_cast<std::int64_t>(nanos / 1'000'000); }

DateTime::Civil DateTime::civil() const {
  using namespace std::chrono;
  std::int64_t days = floor_div(secs, 86400);
  std::int64_t rem = secs - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  Civil c{};
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>((rem % 3600) / 60);
  c.second = static_cast<int>(rem % 60);
  c.nanos = nanos;
  return c;
}

std::expected<DateTime, std::string> DateTime::from_civil(int year, int month, int day, int hour, int minute,
                                                          int second, std::uint32_t nanos) {
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  if (month < 1 || month > 12 || day < 1 || !ymd.ok()) return std::unexpected("invalid or out-of-range date");
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || nanos >= 2 * kNs ||
      (nanos >= kNs && second != 59))
    return std::unexpected("invalid or out-of-range time");
  std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  return DateTime{days * 86400 + hour * 3600 + minute * 60 + second, nanos};
}

std::string rfc3339(const DateTime& t) {
  auto c = t.civil();
  int sec = c.second;
  std::uint32_t frac = c.nanos;
  if (frac >= kNs) {
    sec += 1;
    frac -= kNs;
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, sec);
  if (frac != 0) {
    if (frac % 1'000'000 == 0) out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0) out += fmt::format(".{:06}", frac / 1'000);
    else out += fmt::format(".{:09}", frac);
  }
  out += 'Z';
  return out;
}

std::expected<std::string, std::string> nanoseconds_text(const DateTime& t) {
  std::int64_t secs = t.secs;
  std::int64_t nanos = t.nanos;
  if (secs < 0 && nanos > 0) {
    secs += 1;
    nanos -= kNs;
  }
  std::int64_t scaled = 0;
  std::int64_t total = 0;
  if (__builtin_mul_overflow(secs, kNs, &scaled) || __builtin_add_overflow(scaled, nanos, &total))
    return std::unexpected("timestamp out of range for nanoseconds: " + rfc3339(t));
  return std::to_string(total);
}

}  // namespace maranthex::models
