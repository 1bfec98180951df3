// The latest candle state of one symbol and the balance history entries.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/time.hpp"

namespace maranthex::trader::market {

using DateTime = qz_core::utils::time::DateTime;
using Candle = std::map<std::string, std::string>;

struct MarketData {
  std::optional<Candle> candle;  // the whole latest row, every column
  double last_price = 0.0;       // "close"
  double last_volume = 0.0;      // "volume"
  DateTime current_time{};       // "start"

  bool operator==(const MarketData&) const = default;
  std::string debug() const;

  // A new record from one candle row ("start" in epoch milliseconds, "close", "volume").
  qz_core::utils::Expected<MarketData> apply_update(Candle candle) const;
};

// Parses a float column the way candle texts are read; the error is the parser's text.
qz_core::utils::Expected<double> parse_f64(const std::string& text);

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
