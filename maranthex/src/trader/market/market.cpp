#include "maranthex/src/trader/market/market.hpp"

#include <charconv>
#include <fmt/format.h>

#include "qz-core/src/utils/json.hpp"

namespace maranthex::trader::market {

namespace num = qz_core::utils::json::number;
using qz_core::utils::make_error;

qz_core::utils::Expected<double> parse_f64(const std::string& text) {
  if (text.empty()) return make_error("cannot parse float from empty string");
  std::string_view t = text;
  if (t.front() == '+') t.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Out-of-range magnitudes read as infinity or zero, as the standard float parser does.
    if (auto d = num::parse_decimal(text)) return *d;
  }
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return make_error("invalid float literal");
  return v;
}

namespace {
qz_core::utils::Expected<std::int64_t> parse_i64(const std::string& text) {
  if (text.empty()) return make_error("cannot parse integer from empty string");
  std::string_view t = text;
  if (t.front() == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range)
    return make_error(text.front() == '-' ? "number too small to fit in target type"
                                          : "number too large to fit in target type");
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return make_error("invalid digit found in string");
  return v;
}
}  // namespace

std::string MarketData::debug() const {
  std::string c = "None";
  if (candle) {
    c = "Some({";
    bool first = true;
    for (auto& [k, v] : *candle) {
      if (!first) c += ", ";
      first = false;
      c += fmt::format("\"{}\": \"{}\"", k, v);
    }
    c += "})";
  }
  return fmt::format("MarketData {{ candle: {}, last_price: {}, last_volume: {}, current_time: {} }}", c,
                     num::debug(last_price), num::debug(last_volume), qz_core::utils::time::to_rfc3339(current_time));
}

qz_core::utils::Expected<MarketData> MarketData::apply_update(Candle candle) const {
  auto start = candle.find("start");
  if (start == candle.end()) return make_error("Failed to parse start time from candle data");
  auto ms = parse_i64(start->second);
  if (!ms) return std::unexpected(ms.error());
  auto time = qz_core::utils::time::get_datetime_from_millis(*ms);
  if (!time) return make_error("Failed to parse timestamp from candle data");
  auto close = candle.find("close");
  auto volume = candle.find("volume");
  if (close == candle.end() || volume == candle.end()) return make_error("update can only have candle data");
  auto price = parse_f64(close->second);
  if (!price) return std::unexpected(price.error());
  auto vol = parse_f64(volume->second);
  if (!vol) return std::unexpected(vol.error());
  MarketData out;
  out.last_price = *price;
  out.last_volume = *vol;
  out.current_time = *time;
  out.candle = std::move(candle);
  return out;
}

}  // namespace maranthex::trader::market
