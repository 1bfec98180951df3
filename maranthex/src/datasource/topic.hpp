// Topic texts: the names by which a run names one series of market data.
//
// Candle topic: "candles-<interval>-<BASE>/<QUOTE>-<exchange>", cut at every "-" (no escaping);
// the interval text is read by `interval_from_str`, the pair part is cut at every "/".
// Data topic: "<a>|<b>|<path>?<k=v&...>[|Normalized]", cut at every "|"; the third part is the
// service path and its parameters. Ten paths name windowed series, downloaded page by page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/utils/error.hpp"

namespace maranthex::datasource::topic {

using qz_core::domain::exchanges::entities::CurrencyPair;
using qz_core::domain::exchanges::entities::Interval;
using qz_core::utils::Expected;

// The interval of a candle topic. Fails with "Invalid interval from topic." (caused by the
// interval reader's "Invalid interval: <text>", followed by `candle_topic_form`) or, without a
// second part, "Invalid candle topic: <topic>".
Expected<Interval> parse_topic_interval(std::string_view topic);
// "a candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange>, its interval one of 1m, 3m,
// ..., 1M": the form and the intervals a refused candle topic is told.
std::string candle_topic_form();
// The pair of a candle topic, both texts as written. Fails with "Invalid candle topic: <topic>"
// when the third part is missing or holds no "/".
Expected<CurrencyPair> parse_topic_symbol(std::string_view topic);
// Length of one interval in milliseconds (tick counts as one minute, a month as 30 days).
std::int64_t interval_millis(Interval interval);

// Interval codes of data topics ("m1", "m5", "h1", "h8", ...); anything else gives 60,000.
std::int64_t cg_to_interval_millis(std::string_view code);

// The length of one row of a data topic, read by one rule wherever it counts (the connect's
// check, the replay's moments, the window download's pages): the value of the parameter whose
// key is exactly "interval", given once, one of the codes above. A row of such a topic covers
// its start up to start + length, and is known only at its end. Nothing when a plain (not
// windowed) topic names no interval: its rows are known at their start. Refused, the error
// naming the topic as written (`written_topic`) and the "interval=<code>" to write:
// - any other key holding "interval" in any letter case or written form, its percent escapes
//   decoded ("Interval", "intervals", "interval_", "my_interval", " interval", "%69nterval"),
//   and any parameter naming an interval after a second "?": it is not read, and the rows would
//   come at their start, a whole period early (where the key "interval" is given too, the error
//   says to remove it);
// - the key "interval" given twice (which one a reader takes would be its own choice);
// - a value that is no code (the code meant is named where one is as long: "1h", "1H" and
//   "60m" are h1, or it says that none is);
// - a windowed topic without it, whose download pages by it.
Expected<std::optional<std::int64_t>> data_interval(std::string_view topic);

// A topic as the user wrote it, from the text the run configuration made of it: without the
// "|Normalized" it appended and, in a windowed data topic, the "start_time=...&end_time=..." of
// the back-test window it wrote in at the end of the parameters (the items it replaced are not
// restored; a second "?" and its text stay). Any other text is returned unchanged.
std::string written_topic(std::string_view topic);

// The service path of a data topic: its third "|" part up to the first "?" (empty without one).
std::string_view data_topic_path(std::string_view topic);
// True for the ten windowed service paths (exact, case-sensitive).
bool is_windowed_path(std::string_view path);

// Keeps, in order, the parameter items that contain neither "start_time" nor "end_time".
void filter_time_params(std::vector<std::string>& items);

// The window of a windowed data topic, read from its parameter items: the item of the key
// "start_time" sets the start, that of "end_time" the end (the keys the configuration writes,
// exactly; the value after the "=", a signed decimal integer), later items overwriting earlier
// ones; the row length is `data_interval`'s. Other items ("trend=up", "backend=300") are not
// read here and go to the service as they are.
struct DataWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t row_millis = 0;
};
// Fails with `data_interval`'s refusal, or with "backtest set: ..." when the third part of the
// topic has no "?", a "start_time" or "end_time" item lacks its "=" or its value is not a
// decimal integer, or the topic names no interval (a row length of 0 would page forever).
Expected<DataWindow> parse_data_window(std::string_view topic);

// The topic of one page of a windowed topic: the text before the first "?", "?", each kept
// item followed by "&", "start_time=<from>&end_time=<to>", then "|Normalized".
std::string page_topic(std::string_view topic, std::int64_t from, std::int64_t to);

// Splits at every occurrence of `sep` (empty pieces kept).
std::vector<std::string_view> split(std::string_view text, char sep);

}  // namespace maranthex::datasource::topic
