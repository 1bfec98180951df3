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
// interval reader's "Invalid interval: <text>") or, without a second part, "Invalid candle
// topic: <topic>".
Expected<Interval> parse_topic_interval(std::string_view topic);
// The pair of a candle topic, both texts as written. Fails with "Invalid candle topic: <topic>"
// when the third part is missing or holds no "/".
Expected<CurrencyPair> parse_topic_symbol(std::string_view topic);
// Length of one interval in milliseconds (tick counts as one minute, a month as 30 days).
std::int64_t interval_millis(Interval interval);

// Interval codes of data topics ("m1", "m5", "h1", "h8", ...); anything else gives 60,000.
std::int64_t cg_to_interval_millis(std::string_view code);
// The length of one row of a data topic when its parameters name it: an "interval" item whose
// value is one of those codes (the last such item counts). A row of such a topic covers its
// start up to start + length, and is known only at its end. Nothing otherwise.
std::optional<std::int64_t> data_row_millis(std::string_view topic);

// Refuses a data topic whose interval the project cannot read: an "interval" item, or in a
// windowed topic any item naming an interval (the download reads those), whose value is not one
// of the codes above, a key (in a windowed topic: any item) that writes "interval" in another
// case ("Interval=h1"), which neither would read, a key that reads "interval" only once its
// percent escapes are decoded and its white space trimmed (" interval", "%49nterval"), and the
// key "interval" given twice. The error names the topic as written
// (`written_topic`); for a value that is no code it lists the codes and names the code meant by
// an interval written otherwise ("1h", "1H" and "60m" are h1), or says that none is as long.
Expected<void> check_data_interval(std::string_view topic);

// A topic as the user wrote it, from the text the run configuration made of it: without the
// "|Normalized" it appended and, in a windowed data topic, the "start_time=...&end_time=..." of
// the back-test window it wrote in (the items it replaced are not restored). Any other text is
// returned unchanged.
std::string written_topic(std::string_view topic);

// The service path of a data topic: its third "|" part up to the first "?" (empty without one).
std::string_view data_topic_path(std::string_view topic);
// True for the ten windowed service paths (exact, case-sensitive).
bool is_windowed_path(std::string_view path);

// Keeps, in order, the parameter items that contain neither "start_time" nor "end_time".
void filter_time_params(std::vector<std::string>& items);

// The window of a windowed data topic, read from its parameter items: an item containing
// "start" sets the start, one containing "end" the end (value after its "=", a signed decimal
// integer), one containing "interval" the row length through `cg_to_interval_millis`; later
// items overwrite earlier ones.
struct DataWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t row_millis = 0;
};
// Fails with "backtest set: ..." when the third part of the topic has no "?", an item lacks its "=",
// a start or end value is not a decimal integer, or no item names an interval (a row length
// of 0 would page forever).
Expected<DataWindow> parse_data_window(std::string_view topic);

// The topic of one page of a windowed topic: the text before the first "?", "?", each kept
// item followed by "&", "start_time=<from>&end_time=<to>", then "|Normalized".
std::string page_topic(std::string_view topic, std::int64_t from, std::int64_t to);

// Splits at every occurrence of `sep` (empty pieces kept).
std::vector<std::string_view> split(std::string_view text, char sep);

}  // namespace maranthex::datasource::topic
