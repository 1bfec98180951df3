#include "maranthex/src/datasource/topic.hpp"

#include <array>
#include <cctype>
#include <charconv>

namespace maranthex::datasource::topic {

namespace market = qz_core::domain::exchanges::entities::market;
using qz_core::utils::Error;
using qz_core::utils::make_error;

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(sep, from);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(from));
      return out;
    }
    out.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

Expected<Interval> parse_topic_interval(std::string_view topic) {
  auto parts = split(topic, '-');
  if (parts.size() < 2) return make_error("Invalid candle topic: " + std::string(topic));
  auto iv = market::interval_from_str(parts[1]);
  if (!iv) return std::unexpected(Error(iv.error()).context("Invalid interval from topic."));
  return *iv;
}

Expected<CurrencyPair> parse_topic_symbol(std::string_view topic) {
  auto parts = split(topic, '-');
  if (parts.size() < 3) return make_error("Invalid candle topic: " + std::string(topic));
  auto pieces = split(parts[2], '/');
  if (pieces.size() < 2) return make_error("Invalid candle topic: " + std::string(topic));
  return CurrencyPair(std::string(pieces[0]), std::string(pieces[1]));
}

std::int64_t interval_millis(Interval interval) {
  static constexpr std::array<std::int64_t, 15> kMillis = {
      60'000,        // tick
      60'000,        // 1 minute
      180'000,       // 3 minutes
      300'000,       // 5 minutes
      900'000,       // 15 minutes
      1'800'000,     // 30 minutes
      3'600'000,     // 1 hour
      7'200'000,     // 2 hours
      14'400'000,    // 4 hours
      21'600'000,    // 6 hours
      43'200'000,    // 12 hours
      86'400'000,    // 1 day
      259'200'000,   // 3 days
      604'800'000,   // 1 week
      2'592'000'000  // 1 month (30 days)
  };
  auto i = static_cast<std::size_t>(interval);
  return i < kMillis.size() ? kMillis[i] : 60'000;
}

namespace {

// The interval codes of data topics and their lengths.
struct IntervalCode {
  std::string_view text;
  std::int64_t millis;
};
constexpr std::array<IntervalCode, 11> kIntervalCodes = {{{"m1", 60'000},
                                                          {"m3", 180'000},
                                                          {"m5", 300'000},
                                                          {"m15", 900'000},
                                                          {"m30", 1'800'000},
                                                          {"h1", 3'600'000},
                                                          {"h2", 7'200'000},
                                                          {"h4", 14'400'000},
                                                          {"h6", 21'600'000},
                                                          {"h8", 28'800'000},
                                                          {"h12", 43'200'000}}};

// The length of an interval code; nothing for any other text.
std::optional<std::int64_t> code_millis(std::string_view code) {
  for (const auto& c : kIntervalCodes)
    if (c.text == code) return c.millis;
  return std::nullopt;
}

}  // namespace

std::int64_t cg_to_interval_millis(std::string_view code) { return code_millis(code).value_or(60'000); }

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Where "interval" stands in the text in any letter case, or npos.
std::size_t find_any_case_interval(std::string_view text) {
  constexpr std::string_view kWord = "interval";
  for (std::size_t i = 0; i + kWord.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < kWord.size() && lower(text[i + k]) == kWord[k]) ++k;
    if (k == kWord.size()) return i;
  }
  return std::string_view::npos;
}

// A parameter key as a reader that decodes and trims it sees it: its percent escapes decoded
// ("+" is a space), then the white space around it dropped, in lower case.
std::string read_key(std::string_view key) {
  auto hex = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    h = lower(h);
    return h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
  };
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '%' && i + 2 < key.size() && hex(key[i + 1]) >= 0 && hex(key[i + 2]) >= 0) {
      out += lower(static_cast<char>(hex(key[i + 1]) * 16 + hex(key[i + 2])));
      i += 2;
    } else {
      out += key[i] == '+' ? ' ' : lower(key[i]);
    }
  }
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = out.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(kSpace) - first + 1);
}

// The length a text written for an interval means, read as a person would: a candle interval
// text ("1h", "60", "1d"), else a whole number and a unit in any case ("1H", "60m", "15min",
// "2D"; none: minutes).
std::optional<std::int64_t> meant_millis(std::string_view value) {
  if (auto candle = market::interval_from_str(value)) return interval_millis(*candle);
  std::size_t digits = 0;
  while (digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits]))) ++digits;
  if (digits == 0 || digits > 6) return std::nullopt;
  std::int64_t n = 0;
  std::from_chars(value.data(), value.data() + digits, n);
  std::string unit;
  for (char c : value.substr(digits)) unit += lower(c);
  std::int64_t per = 0;
  if (unit.empty() || unit == "m" || unit == "min" || unit == "mins") per = 60'000;
  else if (unit == "h" || unit == "hr" || unit == "hrs") per = 3'600'000;
  else if (unit == "d") per = 86'400'000;
  else if (unit == "w") per = 604'800'000;
  if (per == 0 || n == 0) return std::nullopt;
  return n * per;
}

// What a refusal adds for an interval text that is no code: the code it meant, where one is as
// long (" (1H is h1)"), or that none is.
std::string code_hint(std::string_view value) {
  for (const auto& c : kIntervalCodes) {
    bool same = c.text.size() == value.size();
    for (std::size_t i = 0; same && i < value.size(); ++i) same = lower(value[i]) == c.text[i];
    if (same) return " (" + std::string(value) + " is " + std::string(c.text) + ")";
  }
  auto millis = meant_millis(value);
  if (!millis) return {};
  for (const auto& c : kIntervalCodes)
    if (c.millis == *millis) return " (" + std::string(value) + " is " + std::string(c.text) + ")";
  if (*millis > kIntervalCodes.back().millis)
    return " (" + std::string(value) + " is longer than the longest code, " + std::string(kIntervalCodes.back().text) +
           ")";
  return " (no code is as long as " + std::string(value) + ")";
}

}  // namespace

std::string written_topic(std::string_view topic) {
  constexpr std::string_view kNormalized = "|Normalized";
  if (!topic.ends_with(kNormalized)) return std::string(topic);
  std::string_view text = topic.substr(0, topic.size() - kNormalized.size());
  if (!is_windowed_path(data_topic_path(text))) return std::string(text);
  // The window the configuration wrote in: "start_time=<s>&end_time=<e>" closing the query,
  // after the kept items ("&") or right after the "?".
  const auto at = text.rfind("start_time=");
  const auto q = text.find('?');
  if (at == std::string_view::npos || q == std::string_view::npos || at <= q) return std::string(text);
  const auto window = split(text.substr(at), '&');
  if (window.size() != 2 || !window[1].starts_with("end_time=")) return std::string(text);
  for (auto part : window) {
    auto value = part.substr(part.find('=') + 1);
    if (!value.empty() && value.front() == '-') value.remove_prefix(1);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return std::string(text);
  }
  if (text[at - 1] == '&') return std::string(text.substr(0, at - 1));
  if (at - 1 == q) return std::string(text.substr(0, q));
  return std::string(text);
}

Expected<void> check_data_interval(std::string_view topic) {
  auto parts = split(topic, '|');
  if (parts.size() < 3) return {};
  auto request = split(parts[2], '?');
  if (request.size() < 2) return {};
  const bool windowed = is_windowed_path(request[0]);
  std::string_view named;  // the item that gave the key "interval" first
  for (auto item : split(request[1], '&')) {
    const auto eq = item.find('=');
    const auto key = item.substr(0, eq);
    const auto value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    // A key written otherwise that a decoding reader takes for "interval" (" interval",
    // "interval ", "%49nterval"): what this project reads and what the service reads would differ.
    if (key != "interval" && read_key(key) == "interval" && key.size() != std::string_view("interval").size()) {
      const std::string fixed = "interval" + std::string(eq == std::string_view::npos ? "" : "=") + std::string(value);
      return make_error("Data topic " + written_topic(topic) + ": its parameter \"" + std::string(item) +
                        "\" writes \"interval\" in another form, which is not read; write \"" + fixed + "\"");
    }
    // The key given twice: which one a reader takes is its own choice.
    if (key == "interval") {
      if (!named.empty())
        return make_error("Data topic " + written_topic(topic) + ": its parameter \"" + std::string(item) +
                          "\" gives \"interval\" again after \"" + std::string(named) + "\"; write it once");
      named = item;
    }
    // A key (in a windowed topic: any item) that writes "interval" in another case: neither the
    // replay nor the download would read it, and the rows would come at their start.
    const auto any_case = find_any_case_interval(windowed ? item : key);
    if (any_case != std::string_view::npos && (windowed ? item : key).find("interval") == std::string_view::npos &&
        (windowed || key.size() == std::string_view("interval").size())) {
      std::string fixed(item);
      fixed.replace(any_case, 8, "interval");
      return make_error("Data topic " + written_topic(topic) + ": its parameter \"" + std::string(item) +
                        "\" writes \"interval\" in another case, which is not read; write \"" + fixed + "\"");
    }
    if (key != "interval" && !(windowed && item.find("interval") != std::string_view::npos)) continue;
    if (code_millis(value)) continue;
    std::string text = "Data topic " + written_topic(topic) + ": its interval \"" + std::string(value) +
                       "\" is none of the data service's codes ";
    for (const auto& c : kIntervalCodes) {
      if (c.text != kIntervalCodes.front().text) text += ", ";
      text += c.text;
    }
    // An interval written otherwise where a code belongs: name the code meant.
    if (!value.empty()) text += code_hint(value);
    return make_error(text);
  }
  return {};
}

std::optional<std::int64_t> data_row_millis(std::string_view topic) {
  auto parts = split(topic, '|');
  if (parts.size() < 3) return std::nullopt;
  auto request = split(parts[2], '?');
  if (request.size() < 2) return std::nullopt;
  std::optional<std::int64_t> out;
  for (auto item : split(request[1], '&')) {
    auto eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == "interval") out = code_millis(item.substr(eq + 1));
  }
  return out;
}

std::string_view data_topic_path(std::string_view topic) {
  auto parts = split(topic, '|');
  if (parts.size() < 3) return {};
  return split(parts[2], '?')[0];
}

bool is_windowed_path(std::string_view path) {
  static constexpr std::array<std::string_view, 10> kPaths = {
      "indicator/price_ohlc",          "indicator/funding_avg",
      "indicator/funding_ohlc",        "indicator/liquidation_pair",
      "indicator/open_interest_ohlc",  "indicator/liquidation_symbol",
      "indicator/long_short_accounts", "indicator/top_long_short_account_ratio",
      "indicator/open_interest_aggregated_ohlc", "indicator/top_long_short_position_ratio"};
  for (auto p : kPaths)
    if (p == path) return true;
  return false;
}

void filter_time_params(std::vector<std::string>& items) {
  std::erase_if(items, [](const std::string& s) {
    return s.find("start_time") != std::string::npos || s.find("end_time") != std::string::npos;
  });
}

namespace {

std::optional<std::int64_t> read_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

Expected<DataWindow> parse_data_window(std::string_view topic) {
  auto parts = split(topic, '|');
  if (parts.size() < 3) return make_error("backtest set: not a data topic: " + std::string(topic));
  auto request = split(parts[2], '?');
  if (request.size() < 2) return make_error("backtest set: no parameters in topic: " + std::string(topic));
  DataWindow w;
  bool has_interval = false;
  for (auto item : split(request[1], '&')) {
    const bool is_start = item.find("start") != std::string_view::npos;
    const bool is_end = item.find("end") != std::string_view::npos;
    const bool is_interval = item.find("interval") != std::string_view::npos;
    if (!is_start && !is_end && !is_interval) continue;
    auto kv = split(item, '=');
    if (kv.size() < 2)
      return make_error("backtest set: parameter without a value: " + std::string(item));
    if (is_start || is_end) {
      auto v = read_i64(kv[1]);
      if (!v) return make_error("backtest set: not an integer time: " + std::string(item));
      if (is_start) w.start = *v;
      if (is_end) w.end = *v;
    }
    if (is_interval) {
      w.row_millis = cg_to_interval_millis(kv[1]);
      has_interval = true;
    }
  }
  if (!has_interval) return make_error("backtest set: no interval parameter in topic: " + std::string(topic));
  return w;
}

std::string page_topic(std::string_view topic, std::int64_t from, std::int64_t to) {
  auto q = topic.find('?');
  std::string out(topic.substr(0, q));
  out += '?';
  if (q != std::string_view::npos) {
    std::string_view rest = topic.substr(q + 1);
    rest = rest.substr(0, rest.find('?'));
    std::vector<std::string> items;
    for (auto it : split(rest, '&')) items.emplace_back(it);
    filter_time_params(items);
    for (const auto& it : items) {
      out += it;
      out += '&';
    }
  }
  out += "start_time=" + std::to_string(from) + "&end_time=" + std::to_string(to) + "|Normalized";
  return out;
}

}  // namespace maranthex::datasource::topic
