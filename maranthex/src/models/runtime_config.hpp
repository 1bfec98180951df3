// The run configuration as the Python side describes it: validated and normalised once, when
// it is created; later field assignments store values unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maranthex/src/models/datetime.hpp"
#include "maranthex/src/models/enums.hpp"

namespace maranthex::models {

// The arguments of the constructor; absent optional arguments are empty.
struct RuntimeConfigArgs {
  RuntimeMode mode = RuntimeMode::Backtest;
  std::vector<std::string> datasource_topics;
  std::vector<std::string> candle_topics;
  bool hedge_mode = false;
  std::uint64_t active_order_interval = 0;
  std::optional<std::string> permutation_id;
  std::optional<std::string> api_key;
  std::optional<std::string> api_secret;
  std::optional<std::string> exchange_keys;
  std::optional<double> initial_capital;
  std::optional<DateTime> start_time;
  std::optional<DateTime> end_time;
  std::optional<std::uint16_t> data_count;
  std::optional<std::string> secret_id;
  std::optional<std::string> access_token;
};

struct RuntimeConfig {
  RuntimeMode mode = RuntimeMode::Backtest;
  std::vector<std::string> datasource_topics;
  std::optional<double> initial_capital;
  std::vector<std::string> candle_topics;
  std::uint64_t active_order_interval = 0;
  std::string api_key;
  std::string api_secret;
  std::string permutation_id;
  bool hedge_mode = false;
  std::optional<std::string> exchange_keys;
  std::optional<DateTime> start_time;
  std::optional<DateTime> end_time;
  std::optional<std::uint16_t> data_count;
  std::optional<std::string> secret_id;
  std::optional<std::string> access_token;

  // Validates and normalises; the error is the message raised to Python.
  static std::expected<RuntimeConfig, std::string> create(RuntimeConfigArgs args);

  // The compact JSON text (thirteen keys; no mode, no access token, the api secret masked).
  std::string to_json() const;

  friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

// The payload of an error that refuses a run's configuration or its keys file (Python raises
// it as `maranthex.errors.ConfigError`).
struct RefusedConfig {};
// The payload of an error by which a stream cannot be followed: a live run's data stream (the
// first connection failed or the service refused the subscription) or an account's order stream
// that could not be opened (Python raises it as `maranthex.errors.StreamError`).
struct StreamFailure {};

// Debug name of a mode: Backtest, Paper, Live, LiveTestnet.
std::string_view mode_name(RuntimeMode m);

// Topic helpers (exposed for tests and for the engine conversion).
constexpr std::string_view kNormalizedSuffix = "|Normalized";
std::expected<void, std::string> check_candle_topic(const std::string& topic);
// "a candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (<written>)": how a refusal
// of a candle topic ends, `written` being the topic in that form or an example.
std::string candle_topic_form(const std::string& written);
// A blank (a space, a no-break space, a zero-width one) or a control character (a newline, a tab)
// in a topic, as copied with it, in words from where it stands: "begins with a space", "ends with
// a newline (\"\\n\")", "holds a tab (\"\\t\") after \"candles-1m\""; nothing for a topic without.
std::optional<std::string> topic_blank(std::string_view topic);
// The topic in double quotes, its blanks other than a space and its control characters escaped
// ("\n", "\t", "\u00a0"), so that a message shows them.
std::string quoted_topic(std::string_view topic);
// The topic without its blanks and control characters.
std::string without_blanks(std::string_view topic);
std::expected<void, std::string> check_datasource_topic(const std::string& topic);
// Rewrites an indicator topic (already suffixed) with the back-test window parameters, which
// close its parameters (what follows a second "?" is kept after them); other topics are returned
// unchanged.
std::string apply_backtest_window(const std::string& topic, std::int64_t start_ms, std::int64_t end_ms);

// The message of a refused snapshot interval of zero minutes.
extern const char* const kZeroActiveOrderInterval;

}  // namespace maranthex::models
