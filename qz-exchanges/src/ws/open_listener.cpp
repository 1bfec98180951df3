/*
 * Turns a venue's recipe and a configuration into a running position listener, and holds the
 * helpers recipes use to read rows. `open_recipe` drives the sequence: a refusal or an address
 * error ends it before a connection is tried, the connection comes next, and the recipe's `finish`
 * builds the listener on top of it. Credentials are copied for the message builder and moved into
 * the REST configuration only once the connection stands. `open_unified` runs the same sequence
 * and hands the result on as the unified interface.
 */
#include "qz-exchanges/src/ws/open_listener.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace qz_exchanges::ws::open_listener {

pl::RowUnifier row_unifier(std::shared_ptr<const pl::PushStream> venue, MarketRest rest, const std::string& name,
                           const WsConnectionSettings& settings) {
  // Read while `venue` still holds the stream: the return below moves it into the unifier.
  const std::string target(venue->texts().unified_target);
  auto map = std::make_shared<instrument_map::InstrumentMap>(std::move(rest.instruments.map),
                                                             std::move(rest.instruments.refresh), target, name,
                                                             settings.instrument_refresh_interval,
                                                             settings.instrument_retry_for);
  return pl::RowUnifier(std::move(venue), std::move(map), name, std::move(rest.snapshot));
}

namespace detail {

std::string text_member(const qz_core::utils::json::Value& value, std::string_view key) {
  if (!value.is_object()) return {};
  const auto* member = value.find(key);
  return member && member->is_string() ? member->as_string() : std::string();
}

namespace {
// An integer member, or one written as its digits.
std::optional<std::int64_t> integer_member(const qz_core::utils::json::Value& value, std::string_view key) {
  // An empty key means the row has no such member to tell, so nothing is looked up.
  if (key.empty() || !value.is_object()) return std::nullopt;
  const auto* member = value.find(key);
  if (!member) return std::nullopt;
  if (member->is_number()) return member->to_i64();
  if (!member->is_string() || member->as_string().empty()) return std::nullopt;
  const std::string& text = member->as_string();
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The digits must fill the whole text and fit 64 bits: "1700" gives 1700, while "17a", " 17" and
  // an overflowing number give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}
}  // namespace

// Time and sequence are read independently, so a row that tells just one of them still gets a
// stamp.
std::optional<pl::Stamp> stamp_of(const qz_core::utils::json::Value& value, std::string_view time,
                                  std::int64_t time_unit_ms, std::string_view sequence) {
  pl::Stamp out;
  // The bound is divided by the unit beforehand, so the product below stays under 2^62 and cannot
  // overflow; the `max` keeps a zero unit from dividing by zero. With a unit of 1000, a time of
  // 1700000000 becomes 1700000000000 ms with a grain of 1000.
  if (auto t = integer_member(value, time); t && *t > 0 && *t < (std::int64_t{1} << 62) / std::max<std::int64_t>(time_unit_ms, 1)) {
    out.time_ms = *t * time_unit_ms;
    out.grain_ms = std::max<std::int64_t>(time_unit_ms, 1);
  }
  // Zero counts as a sequence, unlike a time of zero, which tells nothing.
  if (auto n = integer_member(value, sequence); n && *n >= 0) out.sequence = *n;
  if (!out.time_ms && !out.sequence) return std::nullopt;
  return out;
}

std::function<Expected<ent::UnifiedPosition>(const ent::SymbolInfoMap&)> unreadable(
    const qz_core::utils::json::Error& error) {
  // The text is built now and owned by the lambda, since `error` is a reference that may be gone
  // when the conversion runs. The map is ignored: the result is an error whatever it holds.
  return [text = "The row does not read: " + error.display()](
             const ent::SymbolInfoMap&) -> Expected<ent::UnifiedPosition> { return qz_core::utils::make_error(text); };
}

}  // namespace detail

Expected<std::string> wss(Expected<std::string> host, std::string_view path) {
  // The host's error passes through unchanged, so the caller sees why the lookup refused.
  if (!host) return std::unexpected(std::move(host.error()));
  return "wss://" + *host + std::string(path);
}

awaitable<std::expected<Listening, WebsocketError>> open_recipe(std::shared_ptr<const Recipe> recipe,
                                                                WebsocketConfigCachedWithAPI config) {
  if (auto refusal = recipe->refuse(config)) co_return std::unexpected(std::move(*refusal));
  const std::string client_id = config.client_id ? *config.client_id : recipe->client_id();
  auto endpoint = recipe->endpoint(config.environment);
  if (!endpoint)
    co_return std::unexpected(WebsocketError(WebsocketError::Kind::InitialBaseUrl, std::move(endpoint.error())));

  // A failed read of the current positions is made again on the stream's own back-off.
  const auto retry = config.reconnect_options.policy.value_or(qz_core::client::ws::reconnect_policy::ReconnectPolicy{});
  // Copies, not moves: `open_settings` below still takes the whole configuration, and the REST
  // side needs the same credentials afterwards.
  const Keys keys{config.api_key, config.api_secret, config.api_passphrase};
  std::shared_ptr<const MessageBuilder> builder = recipe->builder(keys, *endpoint, config.environment, config.settings);
  auto opening = connection::Connection::open(connection::open_settings(client_id, builder, *endpoint, config));
  auto conn = co_await std::move(opening);
  if (!conn) co_return std::unexpected(std::move(conn.error()));

  RestConfigCachedWithAPI rest_config;
  // From here `config` no longer holds its credentials, so nothing that needs them may be placed
  // after these moves.
  rest_config.api_key = std::move(config.api_key);
  rest_config.api_secret = std::move(config.api_secret);  // the REST construction wipes it
  rest_config.api_passphrase = std::move(config.api_passphrase);
  rest_config.client_id = client_id;  // a recipe whose REST client keeps its own name clears it
  rest_config.cache = config.cache;
  // `endpoint` and `builder` are given away here, after their last use above; `client_id` is
  // copied.
  Opening opened{.environment = config.environment,
                 .builder = std::move(builder),
                 .connection = std::move(*conn),
                 .endpoint = std::move(*endpoint),
                 .client_id = client_id,
                 .settings = config.settings,
                 .limits = {.receiver_cap = config.settings.receiver_cap,
                            .rest_read_interval = config.settings.rest_read_interval,
                            .retry = retry}};
  // The connection travels inside `opened`, so `finish` owns it from here, also when the REST step
  // fails.
  auto finishing = recipe->finish(std::move(rest_config), std::move(opened));
  auto listener = co_await std::move(finishing);
  if (!listener) co_return std::unexpected(WebsocketError(WebsocketError::Kind::Unknown, std::move(listener.error())));
  co_return std::move(*listener);
}

client::ws_config::ListenerConstruction open_unified(std::shared_ptr<const Recipe> recipe,
                                                      WebsocketConfigCachedWithAPI config) {
  auto opening = open_recipe(std::move(recipe), std::move(config));
  auto built = co_await std::move(opening);
  if (!built) co_return std::unexpected(std::move(built.error()));
  // Ownership passes to a pointer of the interface type; the listener object itself stays the
  // same.
  co_return std::unique_ptr<pl::UnifiedPositionListener>(std::move(*built));
}

}  // namespace qz_exchanges::ws::open_listener
