// One way to open any venue's position listener: a venue writes its market's recipe (what
// differs) and `open` does the rest, in the same order for every venue:
//
//   1. the client id: the configuration's, else the recipe's default;
//   2. refusals before anything is sent: the recipe's `refuse` (optional), then the stream
//      address of the environment (`endpoint`; an error is InitialBaseUrl);
//   3. the message builder (`builder`: the keys, the address, the environment, the settings) and
//      the connection
//      (Connection::open: first connection, login checked; an error is WebsocketClient);
//   4. the market's REST side (`rest`: key and secret moved out of the configuration, which the
//      REST construction wipes; the listener's client id; the shared cache; an error is Unknown
//      and the connection is released);
//   5. the venue value and the unifier (`venue`, `unifier`), and the listener object.
//
//   struct MyStream {                       // one value per market
//     using Venue = MyPositions;            // the venue value of position_listener.hpp
//     using Rest = ...;                     // what the market's REST side gives the listener
//     using Unifier = pl::RowUnifier<Venue>;  // or the venue's own
//     std::string client_id() const;        // "myvenue-linear-websocket-private"
//     Expected<std::string> endpoint(Environment) const;     // "wss://..." or the refusal
//     std::shared_ptr<const MessageBuilder> builder(const Keys&, const std::string& endpoint,
//                                                   Environment, const WsConnectionSettings&) const;
//     awaitable<Expected<Rest>> rest(RestConfigCachedWithAPI, Environment) const;
//     Venue venue(const Rest&, const std::shared_ptr<const MessageBuilder>&,
//                 const WsConnectionSettings&) const;
//     Unifier unifier(const Venue&, Rest, const std::string& name, const WsConnectionSettings&) const;
//     // optional: std::optional<WebsocketError> refuse(const WebsocketConfigCachedWithAPI&) const;
//   };
//   (a venue whose pushes convert row by row derives from RowRecipe<Venue, Market>, which gives
//   the types, `venue` and `unifier`)
//   auto listener = co_await open_listener::open(MyStream{...}, std::move(config));
//
// The pieces a recipe usually needs: `MarketRest` and `row_unifier` (conversion row by row with an
// instrument map refreshed through the REST record's `refresh`, the positions read after a
// reconnection), stream_builder::StreamBuilder with an
// endpoint source (a fixed URL, or a REST call per connection attempt for venues that hand out
// a listen key or a connection token), and frames:: for reading replies.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/ws/messages.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/client/ws_config.hpp"
#include "qz-exchanges/src/ws/connection.hpp"
#include "qz-exchanges/src/ws/instrument_map.hpp"
#include "qz-exchanges/src/ws/position_listener.hpp"

namespace qz_exchanges::ws::open_listener {

namespace ent = qz_core::domain::exchanges::entities;
namespace pl = position_listener;
using boost::asio::awaitable;
using client::config::RestConfigCachedWithAPI;
using client::ws_config::WebsocketConfigCachedWithAPI;
using client::ws_config::WsConnectionSettings;
using qz_core::client::ws::messages::MessageBuilder;
using qz_core::domain::exchanges::common::WebsocketError;
using qz_core::utils::Expected;

// The credential's texts a builder may need (the passphrase is empty for venues without one).
struct Keys {
  std::string api_key;
  std::string api_secret;
  std::string api_passphrase;
};

template <class S>
using ListenerOf = pl::Listener<typename S::Venue, typename S::Unifier>;
template <class S>
using Opened = std::expected<std::unique_ptr<ListenerOf<S>>, WebsocketError>;

template <class S>
concept refuses = requires(const S& s, const WebsocketConfigCachedWithAPI& c) {
  { s.refuse(c) } -> std::same_as<std::optional<WebsocketError>>;
};

// What the REST side of a market whose pushes convert row by row gives its listener: the
// instrument map (with its refresh: the REST record's `refresh`) and the read of the
// market's open positions over REST (delivered after every reconnection; none: nothing is).
struct MarketRest {
  instrument_map::Instruments instruments;
  pl::Snapshot snapshot;
};

// A RowUnifier over the market's instrument map, refreshed (at most once a minute) when a push
// names a symbol it lacks, with the market's positions read.
template <class V>
pl::RowUnifier<V> row_unifier(V venue, MarketRest rest, const std::string& name) {
  const std::string target(venue.texts().unified_target);
  auto map = std::make_shared<instrument_map::InstrumentMap>(std::move(rest.instruments.map),
                                                             std::move(rest.instruments.refresh), target, name);
  return pl::RowUnifier<V>(std::move(venue), std::move(map), name, std::move(rest.snapshot));
}

// "wss://" + host, or the host lookup's refusal (what a recipe's `endpoint` usually is).
inline Expected<std::string> wss(Expected<std::string> host, std::string_view path = {}) {
  if (!host) return std::unexpected(std::move(host.error()));
  return "wss://" + *host + std::string(path);
}

// The part of a recipe every venue whose pushes convert row by row shares: the venue value made
// from the market `M` (V(const M&)) and the row unifier over `MarketRest`. The venue's recipe
// derives from it and adds `client_id`, `endpoint`, `builder` and `rest`.
template <class V, class M>
struct RowRecipe {
  using Venue = V;
  using Rest = MarketRest;
  using Unifier = pl::RowUnifier<V>;

  const M* market;

  Venue venue(const Rest&, const std::shared_ptr<const MessageBuilder>&, const WsConnectionSettings&) const {
    return V(*market);
  }
  Unifier unifier(const Venue& v, Rest rest, const std::string& name, const WsConnectionSettings&) const {
    return row_unifier(v, std::move(rest), name);
  }
};

// The positions of the venue value's market among rows read over REST in the push rows' form
// (a snapshot's read): rows of other markets are left out, a row that does not convert with a
// WARN.
template <class V>
pl::PositionBatch market_positions(const V& venue, const std::vector<typename V::Row>& rows,
                                   const ent::SymbolInfoMap& symbols) {
  pl::PositionBatch out;
  for (const auto& row : rows) {
    if (!venue.keep(row)) continue;
    auto position = venue.convert(row, symbols);
    if (position) out.push_back(std::move(*position));
    else QZ_WARN(venue.texts().unified_target, "Skipped the position of {}: {}", venue.symbol(row),
                 position.error().display());
  }
  return out;
}

// Opens the recipe's listener (see above).
template <class S>
awaitable<Opened<S>> open(S stream, WebsocketConfigCachedWithAPI config) {
  if constexpr (refuses<S>) {
    if (auto refusal = stream.refuse(config)) co_return std::unexpected(std::move(*refusal));
  }
  const std::string client_id = config.client_id ? *config.client_id : stream.client_id();
  auto endpoint = stream.endpoint(config.environment);
  if (!endpoint) co_return std::unexpected(WebsocketError(WebsocketError::Kind::InitialBaseUrl, std::move(endpoint.error())));

  // A failed read of the current positions is made again on the stream's own back-off.
  const auto retry = config.reconnect_options.policy.value_or(qz_core::client::ws::reconnect_policy::ReconnectPolicy{});
  const Keys keys{config.api_key, config.api_secret, config.api_passphrase};
  std::shared_ptr<const MessageBuilder> builder = stream.builder(keys, *endpoint, config.environment, config.settings);
  auto opening = connection::Connection::open(connection::open_settings(client_id, builder, config));
  auto conn = co_await std::move(opening);
  if (!conn) co_return std::unexpected(std::move(conn.error()));

  RestConfigCachedWithAPI rest_config;
  rest_config.api_key = std::move(config.api_key);
  rest_config.api_secret = std::move(config.api_secret);  // the REST construction wipes it
  rest_config.api_passphrase = std::move(config.api_passphrase);
  rest_config.client_id = client_id;  // a recipe whose REST client keeps its own name clears it
  rest_config.cache = config.cache;
  auto loading = stream.rest(std::move(rest_config), config.environment);
  auto rest = co_await std::move(loading);
  if (!rest) co_return std::unexpected(WebsocketError(WebsocketError::Kind::Unknown, std::move(rest.error())));

  auto venue = stream.venue(*rest, builder, config.settings);
  auto unify = stream.unifier(venue, std::move(*rest), client_id, config.settings);
  const pl::Limits limits{.receiver_cap = config.settings.receiver_cap,
                          .rest_read_interval = config.settings.rest_read_interval,
                          .retry = retry};
  co_return std::make_unique<ListenerOf<S>>(std::move(venue), std::move(*conn), std::move(*endpoint), std::move(unify),
                                            limits);
}

// The listener behind the unified interface (what the factory's rows give).
template <class S>
client::ws_config::ListenerConstruction open_unified(S stream, WebsocketConfigCachedWithAPI config) {
  auto opening = open(std::move(stream), std::move(config));
  auto built = co_await std::move(opening);
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return std::unique_ptr<pl::UnifiedPositionListener>(std::move(*built));
}

// The same as a factory row's listener construction, for a recipe constant:
//   {.kind = Exchange::GateIoLinear, ..., .listener = &open_listener::row_listener<kLinearStream>}
template <const auto& Recipe>
client::ws_config::ListenerConstruction row_listener(WebsocketConfigCachedWithAPI config) {
  return open_unified(Recipe, std::move(config));
}

}  // namespace qz_exchanges::ws::open_listener
