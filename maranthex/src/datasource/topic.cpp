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

std::string candle_topic_form() {
  std::string out = "a candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange>, its interval one of ";
  // Every interval but the tick, which no candle lasts.
  for (std::size_t i = 1; i < market::kIntervalCount; ++i) {
    if (i > 1) out += ", ";
    out += market::interval_text(static_cast<Interval>(i));
  }
  return out;
}

Expected<Interval> parse_topic_interval(std::string_view topic) {
  auto parts = split(topic, '-');
  if (parts.size() < 2) return make_error("Invalid candle topic: " + std::string(topic));
  auto iv = market::interval_from_str(parts[1]);
  if (!iv)
    return std::unexpected(
        Error(iv.error().display() + "; " + candle_topic_form()).context("Invalid interval from topic."));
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

std::string lower_text(std::string_view text) {
  std::string out;
  for (char c : text) out += lower(c);
  return out;
}

// A parameter key as any reader might see it, in lower case: its percent escapes decoded ("+"
// is a space), again as long as that changes it ("%2569" is "%69" is "i").
std::string decoded_key(std::string_view key) {
  auto hex = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    h = lower(h);
    return h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
  };
  std::string text = lower_text(key);
  for (;;) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
        out += lower(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
        i += 2;
      } else {
        out += text[i] == '+' ? ' ' : text[i];
      }
    }
    if (out == text) return out;  // each round shortens the text, so this ends
    text = std::move(out);
  }
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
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
  const std::string unit = lower_text(value.substr(digits));
  std::int64_t per = 0;
  if (unit.empty() || unit == "m" || unit == "min" || unit == "mins") per = 60'000;
  else if (unit == "h" || unit == "hr" || unit == "hrs") per = 3'600'000;
  else if (unit == "d") per = 86'400'000;
  else if (unit == "w") per = 604'800'000;
  if (per == 0 || n == 0) return std::nullopt;
  return n * per;
}

// The code an interval text means: itself, the code it writes in another case ("H1"), or the
// code as long as it ("1h", "60m"); nothing for any other text.
std::optional<std::string_view> meant_code(std::string_view value) {
  const std::string folded = lower_text(value);
  for (const auto& c : kIntervalCodes)
    if (c.text == folded) return c.text;
  auto millis = meant_millis(value);
  if (!millis) return std::nullopt;
  for (const auto& c : kIntervalCodes)
    if (c.millis == *millis) return c.text;
  return std::nullopt;
}

std::string code_list() {
  std::string out;
  for (const auto& c : kIntervalCodes) {
    if (!out.empty()) out += ", ";
    out += c.text;
  }
  return out;
}

// What a refusal adds for an interval text that is no code: the code it meant, where one is as
// long (" (1H is h1)"), or that none is.
std::string code_hint(std::string_view value) {
  if (auto code = meant_code(value)) return " (" + std::string(value) + " is " + std::string(*code) + ")";
  auto millis = meant_millis(value);
  if (!millis) return {};
  if (*millis > kIntervalCodes.back().millis)
    return " (" + std::string(value) + " is longer than the longest code, " + std::string(kIntervalCodes.back().text) +
           ")";
  return " (no code is as long as " + std::string(value) + ")";
}

// How a refusal ends: the parameter to write, with the code the value meant, or, where it
// meant none, the codes to choose from.
std::string write_interval(std::string_view value) {
  if (auto code = meant_code(value)) return "write \"interval=" + std::string(*code) + "\"";
  return "write \"interval=<code>\" with one of the data service's codes " + code_list();
}

}  // namespace

std::string written_topic(std::string_view topic) {
  constexpr std::string_view kNormalized = "|Normalized";
  if (!topic.ends_with(kNormalized)) return std::string(topic);
  std::string_view text = topic.substr(0, topic.size() - kNormalized.size());
  if (!is_windowed_path(data_topic_path(text))) return std::string(text);
  // The window the configuration wrote in: "start_time=<s>&end_time=<e>" closing the parameters
  // (up to a second "?", whose text follows it), after the kept items ("&") or right after the
  // "?".
  const auto q = text.find('?');
  if (q == std::string_view::npos) return std::string(text);
  const std::string_view after = text.substr(std::min(text.find('?', q + 1), text.size()));
  const std::string_view params = text.substr(0, text.size() - after.size());
  const auto at = params.rfind("start_time=");
  if (at == std::string_view::npos || at <= q) return std::string(text);
  const auto window = split(params.substr(at), '&');
  if (window.size() != 2 || !window[1].starts_with("end_time=")) return std::string(text);
  for (auto part : window) {
    auto value = part.substr(part.find('=') + 1);
    if (!value.empty() && value.front() == '-') value.remove_prefix(1);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return std::string(text);
  }
  if (params[at - 1] == '&') return std::string(params.substr(0, at - 1)) + std::string(after);
  if (at - 1 == q) return std::string(params.substr(0, q)) + std::string(after);
  return std::string(text);
}

Expected<std::optional<std::int64_t>> data_interval(std::string_view topic) {
  auto parts = split(topic, '|');
  if (parts.size() < 3) return std::nullopt;
  auto request = split(parts[2], '?');
  const bool windowed = is_windowed_path(request[0]);
  auto refuse = [&](const std::string& why) { return make_error("Data topic " + written_topic(topic) + why); };
  constexpr std::string_view kKey = "interval";
  auto items_of = [&](std::size_t piece) {
    return piece < request.size() ? split(request[piece], '&') : std::vector<std::string_view>{};
  };
  auto value_of = [](std::string_view item) {
    const auto eq = item.find('=');
    return eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
  };
  // The key itself first, so that what follows can point to it.
  std::string_view named;  // the item that gave the key "interval"
  for (auto item : items_of(1)) {
    if (item.substr(0, item.find('=')) != kKey) continue;
    if (!named.empty())
      return refuse(": its parameter \"" + std::string(item) + "\" gives \"interval\" again after \"" +
                    std::string(named) + "\"; write it once");
    named = item;
    if (!code_millis(value_of(item)))
      return refuse(": its interval \"" + std::string(value_of(item)) + "\" is none of the data service's codes " +
                    code_list() + code_hint(value_of(item)));
  }
  // What to do with a parameter naming an interval that is not read: remove it where the key
  // gives the interval already (written again, it would give it twice), else write the key.
  auto instead = [&](std::string_view item) {
    if (!named.empty()) return "remove it (\"" + std::string(named) + "\" gives the interval)";
    return write_interval(value_of(item));
  };
  for (auto item : items_of(1)) {
    const auto key = item.substr(0, item.find('='));
    if (key == kKey) continue;
    const std::string read = decoded_key(key);
    if (read.find(kKey) == std::string::npos) continue;
    // Any other key naming an interval is read by nothing here: the rows would come at their
    // start, a whole period before they are known.
    const std::string how = lower_text(key) == kKey ? " writes \"interval\" in another case, which is not read; "
                            : trimmed(read) == kKey ? " writes \"interval\" in another form, which is not read; "
                                                    : " is not read: only the key \"interval\" gives the interval; ";
    return refuse(": its parameter \"" + std::string(item) + "\"" + how + instead(item));
  }
  // Parameters after a second "?" are read by nothing here either (a plain series is asked for
  // as written, so the service would see them).
  for (std::size_t piece = 2; piece < request.size(); ++piece)
    for (auto item : items_of(piece))
      if (decoded_key(item.substr(0, item.find('='))).find(kKey) != std::string::npos)
        return refuse(": its parameter \"" + std::string(item) +
                      "\" follows a second \"?\", after which nothing is read; " + instead(item) +
                      (named.empty() ? ", before that \"?\"" : ""));
  if (!named.empty()) return code_millis(value_of(named));
  if (windowed)
    return refuse(" names no interval, and a windowed series needs one (its download pages by it); add "
                  "\"interval=<code>\" with one of the data service's codes " +
                  code_list());
  return std::nullopt;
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
  auto length = data_interval(topic);
  if (!length) return std::unexpected(length.error());
  if (!*length) return make_error("backtest set: no interval parameter in topic: " + std::string(topic));
  DataWindow w;
  w.row_millis = **length;
  // The window's edges are the keys the configuration writes, exactly: any other item ("trend=up",
  // "backend=300", "weekend=1") goes to the service as it is.
  for (auto item : split(request[1], '&')) {
    auto kv = split(item, '=');
    const bool is_start = kv[0] == "start_time";
    if (!is_start && kv[0] != "end_time") continue;
    if (kv.size() < 2) return make_error("backtest set: parameter without a value: " + std::string(item));
    auto v = read_i64(kv[1]);
    if (!v) return make_error("backtest set: not an integer time: " + std::string(item));
    (is_start ? w.start : w.end) = *v;
  }
  return w;
}

std::string page_topic(std::string_view topic, std::int64_t from, std::int64_t to) {
  // The page is the topic's first three segments with the window, then the suffix once: what
  // follows the path's segment (the suffix, twice where a topic written with it was given
  // another, or any other segment) is dropped, as the configuration drops it when it writes the
  // window in.
  std::size_t cut = 0;
  for (int bars = 0; bars < 3 && cut != std::string_view::npos; ++bars) {
    cut = topic.find('|', bars == 0 ? 0 : cut + 1);
  }
  if (cut != std::string_view::npos) topic = topic.substr(0, cut);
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
