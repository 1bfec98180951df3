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
// `open` itself is compiled once (open_listener.cpp) over `Recipe`, the recipe behind virtual
// calls (`RecipeOf<S>`); what a recipe instantiates is its own REST step and the listener object.
//
// The pieces a recipe usually needs: `MarketRest` and `row_unifier` (conversion row by row with an
// instrument map refreshed through the REST record's `refresh`, the positions read once
// subscribed and after a reconnection, their rows made by `state_rows`),
// stream_builder::StreamBuilder with an
// endpoint source (a fixed URL, or a REST call per connection attempt for venues that hand out
// a listen key or a connection token), and frames:: for reading replies.
#pragma once

#include <concepts>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/client/ws/messages.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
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
// market's open positions over REST, as rows the listener converts with that map (delivered
// once subscribed and after every reconnection; none: nothing is).
struct MarketRest {
  instrument_map::Instruments instruments;
  pl::Snapshot snapshot;
};

// A RowUnifier over the market's instrument map, refreshed apart from the conversion (at most
// once per the settings' `instrument_refresh_interval`, a second, for `instrument_retry_for`)
// when a row names a symbol it lacks, with the market's positions read.
pl::RowUnifier row_unifier(std::shared_ptr<const pl::PushStream> venue, MarketRest rest, const std::string& name,
                           const WsConnectionSettings& settings);
template <class V>
pl::RowUnifier row_unifier(V venue, MarketRest rest, const std::string& name, const WsConnectionSettings& settings) {
  std::shared_ptr<const pl::PushStream> erased = std::make_shared<const pl::VenueOf<V>>(std::move(venue));
  return row_unifier(std::move(erased), std::move(rest), name, settings);
}

namespace detail {
// The text of `value`'s member `key` ("" when it has none).
std::string text_member(const qz_core::utils::json::Value& value, std::string_view key);
// The stamp of a row told by its members `time` (in units of `time_unit_ms`) and `sequence`, each
// an integer or its digits (a member that is absent, or neither, tells nothing).
std::optional<pl::Stamp> stamp_of(const qz_core::utils::json::Value& value, std::string_view time,
                                  std::int64_t time_unit_ms, std::string_view sequence);
// The conversion of a row that did not read: its reader's error.
std::function<Expected<ent::UnifiedPosition>(const ent::SymbolInfoMap&)> unreadable(
    const qz_core::utils::json::Error& error);
}  // namespace detail

// "wss://" + host, or the host lookup's refusal (what a recipe's `endpoint` usually is).
Expected<std::string> wss(Expected<std::string> host, std::string_view path = {});

// The part of a recipe every venue whose pushes convert row by row shares: the venue value made
// from the market `M` (V(const M&)) and the row unifier over `MarketRest`. The venue's recipe
// derives from it and adds `client_id`, `endpoint`, `builder` and `rest`.
template <class V, class M>
struct RowRecipe {
  using Venue = V;
  using Rest = MarketRest;
  using Unifier = pl::RowUnifier;

  const M* market;

  Venue venue(const Rest&, const std::shared_ptr<const MessageBuilder>&, const WsConnectionSettings&) const {
    return V(*market);
  }
  Unifier unifier(const Venue& v, Rest rest, const std::string& name, const WsConnectionSettings& settings) const {
    return row_unifier(v, std::move(rest), name, settings);
  }
};

// A RowRecipe whose client id and address come from the venue's hosts file by the market's API
// family: `ApiName(api, Private)` and "wss://" + `BaseUrl(api, environment, Private)`, where
// `Private` is the hosts file's private-stream kind. The venue's recipe adds `builder` and `rest`.
template <class V, class M, auto ApiName, auto BaseUrl, auto Private>
struct HostedRowRecipe : RowRecipe<V, M> {
  std::string client_id() const { return ApiName(this->market->api, Private); }
  Expected<std::string> endpoint(ent::Environment environment) const {
    return wss(BaseUrl(this->market->api, environment, Private));
  }
};

// Where a read's row tells when its state was made (`pl::Stamp`): the member of its update time
// (in milliseconds, or in whole seconds with `time_unit_ms` 1000) and that of its update number
// (none: ""). No keys: the rows tell nothing.
struct StampKeys {
  std::string_view time;
  std::int64_t time_unit_ms = 1;
  std::string_view sequence = {};

  template <class Row>
  std::optional<pl::Stamp> operator()(const Row*, const qz_core::utils::json::Value& value) const {
    if (time.empty() && sequence.empty()) return std::nullopt;
    return detail::stamp_of(value, time, time_unit_ms, sequence);
  }
};

// The rows of a read of the whole state as the venue wrote them (`values`, a list of JSON rows),
// each read as `Row`: the rows `keep` holds (the market's) are converted by `convert(row, map)`
// when the listener converts the read; a row that does not read stays among them, named by its
// `symbol_key` member, and fails its conversion, so that its position keeps its last state. Each
// row's stamp is `stamp(row or nullptr, value)` (StampKeys, or a venue's own).
template <class Row, class Keep, class Convert, class StampOf = StampKeys>
pl::StateRows state_rows(const qz_core::utils::json::Array& values, std::string_view symbol_key, Keep keep,
                         Convert convert, StampOf stamp = {}) {
  pl::StateRows out;
  for (const auto& value : values) {
    auto row = qz_core::utils::json::Codec<Row>::read(value);
    if (row && !keep(*row)) continue;
    pl::StateRow state{.symbol = detail::text_member(value, symbol_key), .convert = {},
                       .stamp = stamp(row ? &*row : nullptr, value)};
    if (!row) state.convert = detail::unreadable(row.error());
    else
      state.convert = [row = std::move(*row),
                       convert](const ent::SymbolInfoMap& map) -> Expected<ent::UnifiedPosition> {
        return convert(row, map);
      };
    out.push_back(std::move(state));
  }
  return out;
}

// The same over the venue value `V` of a stream whose read gives the push rows' form: its market's
// rows, converted and stamped as the pushes are.
template <class V>
pl::StateRows state_rows(const V& venue, const qz_core::utils::json::Array& values, std::string_view symbol_key) {
  using Row = typename V::Row;
  return state_rows<Row>(
      values, symbol_key, [venue](const Row& row) { return venue.keep(row); },
      [venue](const Row& row, const ent::SymbolInfoMap& map) { return venue.convert(row, map); },
      [venue](const Row* row, const qz_core::utils::json::Value&) -> std::optional<pl::Stamp> {
        if constexpr (requires { venue.stamp(*row); }) {
          if (row) return venue.stamp(*row);
        }
        return std::nullopt;
      });
}

// What the opening has made when it comes to the market's REST side (steps 1 to 3).
struct Opening {
  ent::Environment environment;
  std::shared_ptr<const MessageBuilder> builder;
  std::shared_ptr<connection::Connection> connection;
  std::string endpoint;
  std::string client_id;
  WsConnectionSettings settings;
  pl::Limits limits;
};

using Listening = std::unique_ptr<pl::ListenerBase>;

// A recipe as the opening sees it (`RecipeOf<S>`).
class Recipe {
 public:
  virtual ~Recipe() = default;
  virtual std::optional<WebsocketError> refuse(const WebsocketConfigCachedWithAPI& config) const = 0;
  virtual std::string client_id() const = 0;
  virtual Expected<std::string> endpoint(ent::Environment environment) const = 0;
  virtual std::shared_ptr<const MessageBuilder> builder(const Keys& keys, const std::string& endpoint,
                                                        ent::Environment environment,
                                                        const WsConnectionSettings& settings) const = 0;
  // Steps 4 and 5: the market's REST side, then the listener object over the opening.
  virtual awaitable<Expected<Listening>> finish(RestConfigCachedWithAPI config, Opening opening) const = 0;
};

template <class S>
class RecipeOf final : public Recipe {
 public:
  explicit RecipeOf(S stream) : stream_(std::move(stream)) {}

  std::optional<WebsocketError> refuse(const WebsocketConfigCachedWithAPI& config) const override {
    if constexpr (refuses<S>) return stream_.refuse(config);
    else return std::nullopt;
  }
  std::string client_id() const override { return stream_.client_id(); }
  Expected<std::string> endpoint(ent::Environment environment) const override { return stream_.endpoint(environment); }
  std::shared_ptr<const MessageBuilder> builder(const Keys& keys, const std::string& endpoint,
                                                ent::Environment environment,
                                                const WsConnectionSettings& settings) const override {
    return stream_.builder(keys, endpoint, environment, settings);
  }
  awaitable<Expected<Listening>> finish(RestConfigCachedWithAPI config, Opening opening) const override {
    auto loading = stream_.rest(std::move(config), opening.environment);
    auto rest = co_await std::move(loading);
    if (!rest) co_return std::unexpected(std::move(rest.error()));
    auto venue = stream_.venue(*rest, opening.builder, opening.settings);
    auto unify = stream_.unifier(venue, std::move(*rest), opening.client_id, opening.settings);
    co_return std::make_unique<ListenerOf<S>>(std::move(venue), std::move(opening.connection),
                                              std::move(opening.endpoint), std::move(unify), opening.limits);
  }

 private:
  S stream_;
};

// Opens a recipe's listener (see above).
awaitable<std::expected<Listening, WebsocketError>> open_recipe(std::shared_ptr<const Recipe> recipe,
                                                                WebsocketConfigCachedWithAPI config);

// The listener behind the unified interface (what the factory's rows give).
client::ws_config::ListenerConstruction open_unified(std::shared_ptr<const Recipe> recipe,
                                                      WebsocketConfigCachedWithAPI config);
template <class S>
client::ws_config::ListenerConstruction open_unified(S stream, WebsocketConfigCachedWithAPI config) {
  std::shared_ptr<const Recipe> recipe = std::make_shared<const RecipeOf<S>>(std::move(stream));
  return open_unified(std::move(recipe), std::move(config));
}

// Opens the recipe's listener as its own type (see above).
template <class S>
awaitable<Opened<S>> open(S stream, WebsocketConfigCachedWithAPI config) {
  auto opening = open_recipe(std::make_shared<const RecipeOf<S>>(std::move(stream)), std::move(config));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return std::unique_ptr<ListenerOf<S>>(static_cast<ListenerOf<S>*>(opened->release()));
}

// The same as a factory row's listener construction, for a recipe constant:
//   {.kind = Exchange::GateIoLinear, ..., .listener = &open_listener::row_listener<kLinearStream>}
template <const auto& Recipe>
client::ws_config::ListenerConstruction row_listener(WebsocketConfigCachedWithAPI config) {
  return open_unified(Recipe, std::move(config));
}

}  // namespace qz_exchanges::ws::open_listener

// The names a venue's stream recipe uses: `using namespace qz_exchanges::ws::open_listener::names;`
// in its `ws::positions`.
namespace qz_exchanges::ws::open_listener::names {
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
namespace kit = qz_core::client::rest::request;
namespace open_listener = qz_exchanges::ws::open_listener;
namespace pl = qz_exchanges::ws::position_listener;
using boost::asio::awaitable;
using client::config::RestConfigCachedWithAPI;
using client::ws_config::ListenerConstruction;
using client::ws_config::WebsocketConfigCachedWithAPI;
using qz_core::domain::exchanges::common::WebsocketError;
using qz_core::utils::Expected;
}  // namespace qz_exchanges::ws::open_listener::names
