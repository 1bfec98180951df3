#include "maranthex/src/models/runtime_config.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "maranthex/src/models/records.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"

namespace maranthex::models {
namespace {
// The api secret never leaves in a text form; "none" (no key pair) stays readable.
struct MaskedSecret {
  static qz_core::utils::json::Value write(const std::string& s) { return s == "none" ? s : std::string("***"); }
};
}  // namespace
}  // namespace maranthex::models

// Thirteen keys: the mode and the access token are not written.
template <>
struct qz_core::utils::json::RecordInfo<maranthex::models::RuntimeConfig> {
  using R = maranthex::models::RuntimeConfig;
  static constexpr std::string_view type_name = "RuntimeConfig";
  static constexpr auto fields = std::make_tuple(
      field("datasourceTopics", &R::datasource_topics), field("initialCapital", &R::initial_capital),
      field("candleTopics", &R::candle_topics), field("activeOrderInterval", &R::active_order_interval),
      field("apiKey", &R::api_key), field<maranthex::models::MaskedSecret>("apiSecret", &R::api_secret),
      field("permutationId", &R::permutation_id), field("hedgeMode", &R::hedge_mode),
      field("exchangeKeys", &R::exchange_keys), field("startTime", &R::start_time), field("endTime", &R::end_time),
      field("dataCount", &R::data_count), field("secretId", &R::secret_id));
};

namespace maranthex::models {

namespace json = qz_core::utils::json;
namespace market = qz_core::domain::exchanges::entities::market;

const char* const kZeroActiveOrderInterval =
    "Invalid active_order_interval passed in: it must be at least 1 minute, got 0";

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    if (pos == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

constexpr std::array<std::string_view, 10> kIndicatorPaths = {
    "indicator/price_ohlc",
    "indicator/funding_avg",
    "indicator/funding_ohlc",
    "indicator/liquidation_pair",
    "indicator/open_interest_ohlc",
    "indicator/liquidation_symbol",
    "indicator/long_short_accounts",
    "indicator/top_long_short_account_ratio",
    "indicator/open_interest_aggregated_ohlc",
    "indicator/top_long_short_position_ratio",
};

}  // namespace

std::string_view mode_name(RuntimeMode m) { return json::enum_name(m); }

std::string candle_topic_form(const std::string& written) {
  return "a candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (" + written + ")";
}

namespace {

// A blank or control character at the start of `text`: its length in bytes, its name and its
// escape; nothing when `text` starts with another character.
struct BlankAt {
  std::size_t length;
  std::string name;
  std::string escape;  // empty: shown as it is (a plain space)
};

std::optional<BlankAt> blank_at(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ') return BlankAt{1, "a space", ""};
  if (c == '\n') return BlankAt{1, "a newline (\"\\n\")", "\\n"};
  if (c == '\t') return BlankAt{1, "a tab (\"\\t\")", "\\t"};
  if (c == '\r') return BlankAt{1, "a carriage return (\"\\r\")", "\\r"};
  if (c < 0x20 || c == 0x7f) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string escape = std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    return BlankAt{1, "a control character (\"" + escape + "\")", escape};
  }
  // The invisible characters that a copy from a page or a document brings along.
  struct Wide {
    std::string_view bytes, name, escape;
  };
  static constexpr Wide kWide[] = {
      {"\xc2\xa0", "a no-break space (U+00A0)", "\\u00a0"},
      {"\xe2\x80\xaf", "a narrow no-break space (U+202F)", "\\u202f"},
      {"\xe2\x80\x8b", "a zero-width space (U+200B)", "\\u200b"},
      {"\xef\xbb\xbf", "a byte-order mark (U+FEFF)", "\\ufeff"},
  };
  for (const auto& w : kWide)
    if (text.starts_with(w.bytes)) return BlankAt{w.bytes.size(), std::string(w.name), std::string(w.escape)};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> topic_blank(std::string_view topic) {
  // The first blank, and the last one if the topic ends with it.
  std::optional<std::size_t> first;
  std::size_t last_at = 0;
  std::optional<BlankAt> last;
  for (std::size_t i = 0; i < topic.size();) {
    if (auto b = blank_at(topic.substr(i))) {
      if (!first) first = i;
      if (i == 0) return "begins with " + b->name;
      last_at = i + b->length;
      last = std::move(b);
      i = last_at;
    } else {
      ++i;
    }
  }
  if (!first) return std::nullopt;
  if (last && last_at == topic.size()) return "ends with " + last->name;
  return "holds " + blank_at(topic.substr(*first))->name + " after \"" + std::string(topic.substr(0, *first)) + "\"";
}

std::string quoted_topic(std::string_view topic) {
  std::string out = "\"";
  for (std::size_t i = 0; i < topic.size();) {
    if (auto b = blank_at(topic.substr(i)); b && !b->escape.empty()) {
      out += b->escape;
      i += b->length;
      continue;
    }
    if (topic[i] == '"' || topic[i] == '\\') out += '\\';
    out += topic[i++];
  }
  return out + "\"";
}

std::string without_blanks(std::string_view topic) {
  std::string out;
  for (std::size_t i = 0; i < topic.size();) {
    if (auto b = blank_at(topic.substr(i))) {
      i += b->length;
      continue;
    }
    out += topic[i++];
  }
  return out;
}

namespace {

constexpr std::string_view kExample = "for example candles-1m-BTC/USDT-bybit";

// The topic as a refusal shows it: as written, or, where it holds a blank, quoted and with the
// blank named ("candles-1m-BTC/USDT-bybit " is no topic the data service or the replay knows).
std::string shown(const std::string& topic) {
  if (auto blank = topic_blank(topic)) return quoted_topic(topic) + ", which " + *blank;
  return topic;
}

std::string sentence(std::string text) {
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool coin_like(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The topic written in the form where only its separators are amiss ("candles_1m_BTC/USDT_bybit",
// "candles 1m BTC/USDT bybit", "candles_1m_BTC_USDT_bybit"): four parts at another separator, or
// five whose third and fourth are the pair's two coins, the first "candles", the second an
// interval. As a sentence; the pair in capitals, as venues list them.
std::optional<std::string> with_other_separators(const std::string& topic) {
  for (char sep : {'_', ' ', ':', '.', ','}) {
    // Blanks copied along with the topic are named apart, unless they are its separators.
    const std::string read = sep == ' ' ? topic : without_blanks(topic);
    auto seg = split(read, sep);
    if (seg.size() == 5 && coin_like(seg[2]) && coin_like(seg[3]) && !seg[4].empty()) {
      seg[2] += "/" + seg[3];
      seg.erase(seg.begin() + 3);
    }
    if (seg.size() != 4 || lower(seg[0]) != "candles" || !market::interval_from_str(seg[1])) continue;
    return (sep == ' ' ? topic : shown(topic)) + ". Its parts are joined by \"" + std::string(1, sep) +
           "\", where " + candle_topic_form(without_blanks("candles-" + seg[1] + "-" + upper(seg[2]) + "-" + seg[3]));
  }
  return std::nullopt;
}

// The topic with its pair written BASE/QUOTE in capitals where the pair tells its two coins: one
// other separator between them ("BTC_USDT", "btc:usdt"), or a usual quote coin at its end
// ("BTCUSDT"); else an example. As a sentence.
std::string with_pair(const std::vector<std::string>& seg) {
  const std::string pair = upper(seg[2]);
  std::string written;
  constexpr std::string_view kSeparators = "_:.\\ ,|";
  const auto at = pair.find_first_of(kSeparators);
  std::size_t rest = 3;  // the first part after the pair
  if (at != std::string::npos && at > 0 && at + 1 < pair.size() &&
      pair.find_first_of(kSeparators, at + 1) == std::string::npos) {
    written = pair.substr(0, at) + "/" + pair.substr(at + 1);
  } else if (seg.size() == 5 && coin_like(seg[2]) && coin_like(seg[3]) && !seg[4].empty()) {
    // The pair's two coins joined by "-" too ("candles-1m-BTC-USD-bybit").
    written = pair + "/" + upper(seg[3]);
    rest = 4;
  } else {
    for (std::string_view quote : {"USDT", "USDC", "BUSD", "USD", "BTC", "ETH", "EUR"})
      if (pair.size() > quote.size() && pair.ends_with(quote)) {
        written = pair.substr(0, pair.size() - quote.size()) + "/" + std::string(quote);
        break;
      }
  }
  if (written.empty()) return sentence(candle_topic_form(std::string(kExample)));
  std::string topic = "candles-" + seg[1] + "-" + written;
  for (std::size_t i = rest; i < seg.size(); ++i) topic += "-" + seg[i];
  return sentence(candle_topic_form(topic));
}

}  // namespace

std::expected<void, std::string> check_candle_topic(const std::string& topic) {
  auto seg = split(topic, '-');
  // A blank copied along with the topic ("candles-1m-BTC/USDT-bybit\n") is named where the topic
  // is shown, and left out of the form a refusal suggests.
  const std::string clean = without_blanks(topic);
  const auto clean_seg = split(clean, '-');  // as many parts: a blank holds no "-"
  if (seg.size() < 4) {
    // Parts joined by another separator are told as such; else the exchange is what lacks.
    if (auto joined = with_other_separators(topic))
      return std::unexpected("Invalid topic passed in for candle topic: " + *joined);
    return std::unexpected("Invalid topic passed in for candle topic: " + shown(topic) +
                           ". Perhaps exchange was not specified? " + sentence(candle_topic_form(std::string(kExample))));
  }
  if (lower(seg[0]) != "candles") {
    // The form, and the topic written in it where only the first word is amiss (the rest an
    // interval, a pair and an exchange in their places: "candle-1m-BTC/USDT-bybit", or a blank
    // before it: " candles-1m-BTC/USDT-bybit"); otherwise the parts may be in another order
    // ("1m-candles-BTC/USDT-bybit"), and an example is given.
    auto interval = market::interval_from_str(clean_seg[1]);
    const bool first_word_only = interval && *interval != market::Interval::Tick &&
                                 clean_seg[2].find('/') != std::string::npos && !clean_seg[3].empty();
    std::string example = first_word_only ? "candles" + clean.substr(clean_seg[0].size()) : std::string(kExample);
    return std::unexpected("Irrelevant topic passed in for candle topic: " + seg[0] + " (in " + shown(topic) + "); " +
                           candle_topic_form(example));
  }
  if (seg[2].find('/') == std::string::npos)
    return std::unexpected("Invalid topic passed in for candle topic: " + shown(topic) +
                           ". Perhaps the passed Symbol was not a pair? " +
                           with_pair(clean_seg));
  return {};
}

std::expected<void, std::string> check_datasource_topic(const std::string& topic) {
  if (split(topic, '|').size() < 3)
    return std::unexpected("Invalid topic passed in for datasource topic: " + topic + ".");
  return {};
}

std::string apply_backtest_window(const std::string& topic, std::int64_t start_ms, std::int64_t end_ms) {
  auto seg = split(topic, '|');
  if (seg.size() < 3) return topic;
  const std::string& third = seg[2];
  auto q1 = third.find('?');
  std::string path = third.substr(0, q1);
  if (std::find(kIndicatorPaths.begin(), kIndicatorPaths.end(), path) == kIndicatorPaths.end()) return topic;
  std::string out = seg[0] + "|" + seg[1] + "|" + path + "?";
  // A topic without a query has no parameters to keep.
  if (q1 != std::string::npos) {
    auto q2 = third.find('?', q1 + 1);
    std::string query = third.substr(q1 + 1, q2 == std::string::npos ? std::string::npos : q2 - q1 - 1);
    for (const auto& p : split(query, '&')) {
      if (p.find("start_time") != std::string::npos || p.find("end_time") != std::string::npos) continue;
      out += p + "&";
    }
  }
  out += "start_time=" + std::to_string(start_ms) + "&end_time=" + std::to_string(end_ms);
  // What follows a second "?" is no parameter of the series and is read by nothing; kept after
  // the window, so that the run's check can name it (an interval written there would otherwise
  // vanish, and the topic be refused as naming none).
  if (q1 != std::string::npos)
    if (auto q2 = third.find('?', q1 + 1); q2 != std::string::npos) out += third.substr(q2);
  out += kNormalizedSuffix;
  return out;
}

std::expected<RuntimeConfig, std::string> RuntimeConfig::create(RuntimeConfigArgs a) {
  if (a.mode == RuntimeMode::Paper)
    return std::unexpected("Invalid mode passed in. Runtime currently does not support Paper mode");
  for (const auto& t : a.candle_topics)
    if (auto r = check_candle_topic(t); !r) return std::unexpected(r.error());
  for (const auto& t : a.datasource_topics)
    if (auto r = check_datasource_topic(t); !r) return std::unexpected(r.error());
  for (auto& t : a.datasource_topics) t += kNormalizedSuffix;
  if (a.mode == RuntimeMode::Backtest) {
    if (!a.start_time) return std::unexpected("Backtest should have start time");
    if (!a.end_time) return std::unexpected("Backtest should have end time");
    auto start_ms = a.start_time->millis();
    auto end_ms = a.end_time->millis();
    for (auto& t : a.datasource_topics) t = apply_backtest_window(t, start_ms, end_ms);
  }
  for (auto& t : a.candle_topics) t += kNormalizedSuffix;
  std::string api_key, api_secret;
  if (a.api_key && a.api_secret) {
    api_key = std::move(*a.api_key);
    api_secret = std::move(*a.api_secret);
  } else if (!a.api_key && !a.api_secret) {
    api_key = api_secret = "none";
  } else {
    return std::unexpected("Api key passed in without Api secret or vice versa!");
  }
  // A snapshot interval of zero minutes would spin the snapshot timer.
  if (a.active_order_interval == 0) return std::unexpected(kZeroActiveOrderInterval);

  RuntimeConfig c;
  c.mode = a.mode;
  c.datasource_topics = std::move(a.datasource_topics);
  c.initial_capital = a.initial_capital.value_or(10000.0);
  c.candle_topics = std::move(a.candle_topics);
  c.active_order_interval = a.active_order_interval;
  c.api_key = std::move(api_key);
  c.api_secret = std::move(api_secret);
  c.permutation_id = a.permutation_id.value_or("default_permutation");
  c.hedge_mode = a.hedge_mode;
  c.exchange_keys = std::move(a.exchange_keys);
  c.start_time = a.start_time;
  c.end_time = a.end_time;
  c.data_count = a.data_count;
  c.secret_id = std::move(a.secret_id);
  c.access_token = std::move(a.access_token);
  return c;
}

std::string RuntimeConfig::to_json() const { return json::to_string(*this); }

}  // namespace maranthex::models
