/*
 * Turns a run's candle topics into one empty trade list per symbol and renders those lists as
 * text. `create` hands each topic to `topic_symbol` and gives up at the first that names no pair,
 * so a caller gets either the complete set of symbols or an error.
 */
#include "maranthex/src/trader/performance.hpp"

#include <fmt/format.h>

namespace maranthex::statistics {

qz_core::utils::Expected<CurrencyPair> topic_symbol(const std::string& topic) {
  std::size_t start = 0;
  for (int i = 0; i < 2; ++i) {
    auto dash = topic.find('-', start);
    if (dash == std::string::npos)
      return qz_core::utils::make_error("Invalid candle topic '" + topic + "': expected <exchange>-<interval>-BASE/QUOTE");
    start = dash + 1;
  }
  // Anything after a third dash is dropped: in "candles-1m-BTC/USD-x", `start` is 11 and `end` is
  // 18, which leaves "BTC/USD".
  auto end = topic.find('-', start);
  std::string part = topic.substr(start, end == std::string::npos ? std::string::npos : end - start);
  auto slash = part.find('/');
  if (slash == std::string::npos)
    return qz_core::utils::make_error("Invalid candle topic '" + topic + "': expected <exchange>-<interval>-BASE/QUOTE");
  // A second slash ends the quote, so "BTC/USD/X" gives BTC and USD.
  auto quote_end = part.find('/', slash + 1);
  return CurrencyPair(part.substr(0, slash),
                      part.substr(slash + 1, quote_end == std::string::npos ? std::string::npos : quote_end - slash - 1));
}

qz_core::utils::Expected<Performance> Performance::create(const std::vector<std::string>& candle_topics) {
  Performance p;
  for (const auto& topic : candle_topics) {
    auto pair = topic_symbol(topic);
    if (!pair) return std::unexpected(pair.error());
    // Topics that differ only in interval share a symbol; the later one leaves the existing list
    // alone.
    p.trades.try_emplace(*pair);
  }
  return p;
}

std::string Performance::debug() const {
  std::string out = "Performance { trades: {";
  bool first = true;
  for (auto& [pair, list] : trades) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}: {}", pair.debug(), trader::trade::debug(list));
  }
  return out + "} }";
}

}  // namespace maranthex::statistics
