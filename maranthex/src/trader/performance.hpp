// The back-test result: the trades of each symbol of the run.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "maranthex/src/trader/trade.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/utils/error.hpp"

namespace maranthex::statistics {

using qz_core::domain::exchanges::entities::CurrencyPair;
using maranthex::trader::Trade;

class Performance {
 public:
  std::map<CurrencyPair, std::vector<Trade>> trades;

  // One empty list per distinct symbol of the candle topics ("<exchange>-<interval>-BASE/QUOTE").
  // A topic without a "BASE/QUOTE" third part is an error.
  static qz_core::utils::Expected<Performance> create(const std::vector<std::string>& candle_topics);
  static Performance placeholder() { return {}; }

  bool operator==(const Performance&) const = default;
  std::string debug() const;
};

// The currency pair a candle topic names: its third "-"-separated part split at "/".
qz_core::utils::Expected<CurrencyPair> topic_symbol(const std::string& topic);

}  // namespace maranthex::statistics
