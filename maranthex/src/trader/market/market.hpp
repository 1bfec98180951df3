// The latest candle state of one symbol and the balance history entries.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "maranthex/src/datasource/rows.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/time.hpp"

namespace maranthex::trader::market {

using DateTime = qz_core::utils::time::DateTime;
// One candle row as a map (what live data and callers of `Trader::update` hand over).
using Candle = std::map<std::string, std::string>;
// One candle row as stored: its texts and its parsed columns.
using CandleRow = datasource::rows::Row;

struct MarketData {
  std::optional<CandleRow> candle;  // the whole latest row, every column
  double last_price = 0.0;          // "close"
  double last_volume = 0.0;         // "volume"
  DateTime current_time{};          // "start"

  bool operator==(const MarketData&) const = default;
  std::string debug() const;

  // A new record from one candle row ("start" in epoch milliseconds, "close", "volume").
  qz_core::utils::Expected<MarketData> apply_update(Candle candle) const;
  qz_core::utils::Expected<MarketData> apply_update(CandleRow candle) const;
};

// Parses a float column the way candle texts are read; the error is the parser's text.
using datasource::rows::parse_f64;

}  // namespace maranthex::trader::market

namespace maranthex::statistics {

template <class T>
struct ValueWithTime {
  T value{};
  qz_core::utils::time::DateTime timestamp{};
  bool operator==(const ValueWithTime&) const = default;
};

}  // namespace maranthex::statistics

namespace maranthex::trader {
using market::MarketData;
}
