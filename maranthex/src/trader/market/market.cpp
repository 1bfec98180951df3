/*
 * Turns one candle row into a fresh market record and renders such a record as text. The map
 * overload converts its input to a stored row and hands it to the row overload, which does the
 * checks. Failures come back as error values, and the current record stays untouched either way.
 */
#include "maranthex/src/trader/market/market.hpp"

#include <fmt/format.h>

#include "qz-core/src/utils/json.hpp"

namespace maranthex::trader::market {

namespace num = qz_core::utils::json::number;
using qz_core::utils::make_error;

std::string MarketData::debug() const {
  std::string c = "None";
  if (candle) {
    c = "Some({";
    bool first = true;
    for (std::size_t i = 0; i < candle->size(); ++i) {
      if (!first) c += ", ";
      first = false;
      c += fmt::format("\"{}\": \"{}\"", candle->name(i), candle->text(i));
    }
    c += "})";
  }
  return fmt::format("MarketData {{ candle: {}, last_price: {}, last_volume: {}, current_time: {} }}", c,
                     num::debug(last_price), num::debug(last_volume), qz_core::utils::time::to_rfc3339(current_time));
}

qz_core::utils::Expected<MarketData> MarketData::apply_update(Candle candle) const {
  return apply_update(CandleRow::from(candle));
}

qz_core::utils::Expected<MarketData> MarketData::apply_update(CandleRow candle) const {
  using datasource::rows::Column;
  auto start = candle.start();
  // Each column is checked in two layers: the outer one is empty when there is no value to parse,
  // the inner one carries the parser's own error.
  if (!start) return make_error("Failed to parse start time from candle data");
  if (!*start) return std::unexpected(std::move(start->error()));
  auto time = qz_core::utils::time::get_datetime_from_millis(**start);
  if (!time) return make_error("Failed to parse timestamp from candle data");
  auto price = candle.number(Column::Close);
  auto vol = candle.number(Column::Volume);
  if (!price || !vol) return make_error("update can only have candle data");
  if (!*price) return std::unexpected(std::move(price->error()));
  if (!*vol) return std::unexpected(std::move(vol->error()));
  // Nothing is carried over from this record; the row is moved in last, after its columns are
  // read.
  MarketData out;
  out.last_price = **price;
  out.last_volume = **vol;
  out.current_time = *time;
  out.candle = std::move(candle);
  return out;
}

}  // namespace maranthex::trader::market
