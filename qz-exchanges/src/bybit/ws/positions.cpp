/*
 * Opens the private position stream of the Bybit linear, inverse and option markets, each
 * described by one Market constant. The create functions wrap that constant in a BybitStream
 * recipe, which supplies the frame builder and, through load_instruments, the REST side: the
 * instrument map, its refresh and a snapshot of open positions. BybitPositions then decodes
 * pushes, filters their rows by category, and converts and stamps them. Snapshot rows and pushed
 * rows go through the same records::into_unified, so both sources yield the same kind of position.
 */
#include "qz-exchanges/src/bybit/ws/positions.hpp"

#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/bybit/contract/client.hpp"
#include "qz-exchanges/src/bybit/option/client.hpp"
#include "qz-exchanges/src/bybit/market.hpp"
#include "qz-exchanges/src/bybit/ws/message_builder.hpp"

namespace qz_exchanges::bybit::ws::positions {

namespace {

// The market's open positions: GET /v5/position/list, once per settlement coin (linear: USDT
// and USDC; the venue asks for one of them) or once with none; rows of the REST record, which
// the listener converts with its instrument map.
template <class Row>
pl::Snapshot snapshot_of(const market::Record<Row>& record) {
  // The closure holds its own copies of market and endpoint, so it may outlive the record. The
  // coroutine reads those captures from the closure itself, which must therefore stay alive until
  // the awaited read has finished.
  return [on = record.market, endpoint = record.endpoint]() -> awaitable<Expected<pl::StateRows>> {
    std::vector<std::optional<std::string>> coins;
    if (on.category == "linear") coins = {"USDT", "USDC"};
    else coins.push_back(std::nullopt);
    pl::StateRows out;
    for (auto& coin : coins) {
      auto reading = market::position_values(on, endpoint, std::move(coin));
      auto values = co_await std::move(reading);
      // One failed read discards the rows already gathered: if USDT succeeds and USDC fails, the
      // caller gets the error and not half a snapshot.
      if (!values) co_return std::unexpected(std::move(values.error()));
      const auto convert = [exchange = on.exchange](const records::PositionInfo& row, const ent::SymbolInfoMap& map) {
        return records::into_unified(row, exchange, map);
      };
      // The predicate accepts every row, so the category filter of keep applies to pushes only.
      // The stamp keys name the JSON members that correspond to the fields stamp reads from a
      // pushed row.
      auto rows = open_listener::state_rows<records::PositionInfo>(
          *values, "symbol", [](const records::PositionInfo&) { return true; }, convert,
          open_listener::StampKeys{.time = "updatedTime", .sequence = "seq"});
      for (auto& row : rows) out.push_back(std::move(row));
    }
    co_return out;
  };
}

// The map of a built REST record, its refresh through the record's endpoint and the positions
// read.
template <class Row>
awaitable<Expected<MarketRest>> rest_of(awaitable<Expected<market::Record<Row>>> building) {
  // The record is local to this coroutine, so whatever the listener needs later has to be placed
  // in the returned MarketRest before it ends.
  auto record = co_await std::move(building);
  if (!record) co_return std::unexpected(std::move(record.error()));
  MarketRest out;
  out.snapshot = snapshot_of(*record);
  out.instruments = {*record->listing.symbols(), std::move(record->refresh)};
  co_return out;
}

// The market is taken by reference and read inside a coroutine, so it must outlive the awaitable;
// the two callers pass constants, not temporaries.
awaitable<Expected<MarketRest>> load_contract(const market::Market& market, RestConfigCachedWithAPI config,
                                              Environment environment) {
  auto building = contract::build(market, std::move(config), environment);
  auto loading = rest_of(std::move(building));
  co_return co_await std::move(loading);
}

// Fixes the market argument, which gives the function the signature that load_instruments expects.
// It is no coroutine itself and simply returns the inner awaitable.
awaitable<Expected<MarketRest>> load_linear(RestConfigCachedWithAPI config, Environment environment) {
  return load_contract(contract::kLinear, std::move(config), environment);
}

awaitable<Expected<MarketRest>> load_inverse(RestConfigCachedWithAPI config, Environment environment) {
  return load_contract(contract::kInverse, std::move(config), environment);
}

// The option build takes no market argument, so this loader does not go through load_contract.
awaitable<Expected<MarketRest>> load_option(RestConfigCachedWithAPI config, Environment environment) {
  auto building = option::client::build(std::move(config), environment);
  auto loading = rest_of(std::move(building));
  co_return co_await std::move(loading);
}

}  // namespace

// Of the three markets only this one keeps rows without a category, so such a row is reported by
// the linear listener and by neither of the others.
const Market kLinear{
    .api = API::LinearV5,
    .exchange = ent::Exchange::BybitLinear,
    .category = "linear",
    .keeps_rows_without_category = true,
    .texts = {.positions_target = "qz_exchanges::bybit::linear::ws::private::position_listener",
              .unified_target = "qz_exchanges::bybit::linear::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified position response from websocket stream"},
    .builder_target = "qz_exchanges::bybit::linear::ws::message_builder",
    .load_instruments = &load_linear,
};

const Market kInverse{
    .api = API::InverseV5,
    .exchange = ent::Exchange::BybitInverse,
    .category = "inverse",
    .keeps_rows_without_category = false,
    .texts = {.positions_target = "qz_exchanges::bybit::inverse::ws::private::position_listener",
              .unified_target = "qz_exchanges::bybit::inverse::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified posititon response from websocket stream"},
    .builder_target = "qz_exchanges::bybit::inverse::ws::message_builder",
    .load_instruments = &load_inverse,
};

const Market kOption{
    .api = API::OptionV5,
    .exchange = ent::Exchange::BybitOption,
    .category = "option",
    .keeps_rows_without_category = false,
    .texts = {.positions_target = "qz_exchanges::bybit::option::ws::private::position_listener",
              .unified_target = "qz_exchanges::bybit::option::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified position response from websocket stream"},
    .builder_target = "qz_exchanges::bybit::option::ws::message_builder",
    .load_instruments = &load_option,
};

// One subscription without a pair is enough, because topic_of leaves "position" bare. The three
// markets use the same topic, which is why keep has to sort the rows.
std::vector<pl::SubscriptionMessage> BybitPositions::subscriptions() const {
  return {pl::SubscriptionMessage{.topic = "position", .currency_pair = {}, .params = {}}};
}

// Returns nothing for a frame that is not text, not a JSON object, on another topic or not
// decodable as a push. Login and subscription replies carry no "position" topic and so drop out
// here.
std::optional<BybitPositions::Push> BybitPositions::read(const pl::Frame& frame) const {
  if (frame.kind != pl::Frame::Kind::Text) return std::nullopt;
  auto value = json::parse(frame.payload);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* topic = value->find("topic");
  if (!topic || !topic->is_string() || topic->as_string() != "position") return std::nullopt;
  auto push = json::Codec<Push>::read(*value);
  if (!push) return std::nullopt;
  return std::move(*push);
}

// For kInverse, a row marked "inverse" stays, while one marked "linear" or without a category is
// dropped.
bool BybitPositions::keep(const Row& row) const {
  if (!row.category) return market_->keeps_rows_without_category;
  return *row.category == market_->category;
}

std::string BybitPositions::debug(const Push& push) const {
  return "PrivateWsResponse { id: " + json::debug::str(push.id) + ", topic: " + json::debug::str(push.topic) +
         ", creation_time: " + std::to_string(push.creation_time) +
         ", data: " + json::serialize(json::Codec<std::vector<Row>>::write(push.data)) + " }";
}

Expected<ent::UnifiedPosition> BybitPositions::convert(const Row& row, const records::SymbolInfoMap& map) const {
  return records::into_unified(row, market_->exchange, map);
}

// Time and sequence are filled independently: an updated_time of 0 with seq 5 gives a stamp with
// the sequence alone, while 0 with seq -1 gives no stamp.
std::optional<pl::Stamp> BybitPositions::stamp(const Row& row) const {
  pl::Stamp out;
  // The upper bound keeps the unsigned value well within the signed range, so the cast below
  // cannot turn a huge time negative.
  if (row.updated_time > 0 && row.updated_time < (std::uint64_t{1} << 62))
    out.time_ms = static_cast<std::int64_t>(row.updated_time);
  if (row.seq && *row.seq >= 0) out.sequence = *row.seq;  // -1: never traded
  if (!out.time_ms && !out.sequence) return std::nullopt;
  return out;
}

namespace {

// The market's recipe for the venue-neutral listener opening.
struct BybitStream : open_listener::HostedRowRecipe<BybitPositions, Market, &get_api_name, &base_url,
                                                   EndpointKind::WebsocketPrivate> {
  // The keys go to the login frame and the log target comes from the market; environment and
  // connection settings play no part in building frames.
  std::shared_ptr<const open_listener::MessageBuilder> builder(const open_listener::Keys& keys,
                                                               const std::string& endpoint, Environment,
                                                               const open_listener::WsConnectionSettings&) const {
    return std::make_shared<const message_builder::MessageBuilderBybitV5>(keys.api_key, keys.api_secret, endpoint,
                                                                         market->builder_target);
  }
  awaitable<Expected<Rest>> rest(open_listener::RestConfigCachedWithAPI config, Environment environment) const {
    RestConfigCachedWithAPI rest;  // the REST construction's own client id
    // Only the keys and the cache are carried over from the listener's configuration.
    rest.api_key = std::move(config.api_key);
    rest.api_secret = std::move(config.api_secret);
    rest.cache = std::move(config.cache);
    // Dispatches through the Market constant to the linear, inverse or option loader.
    return market->load_instruments(std::move(rest), environment);
  }
};

}  // namespace

// The recipe stores the address of market, not a copy, so the argument must live as long as the
// recipe is used; kLinear, kInverse and kOption have static lifetime and meet this.
awaitable<std::expected<std::unique_ptr<Client>, WebsocketError>> create(const Market& market,
                                                                        WebsocketConfigCachedWithAPI config) {
  return open_listener::open(BybitStream{{&market}}, std::move(config));
}

// Uses the same recipe as create and the same lifetime rule for market, but opens through
// open_unified and returns a ListenerConstruction.
ListenerConstruction create_listener(const Market& market, WebsocketConfigCachedWithAPI config) {
  return open_listener::open_unified(BybitStream{{&market}}, std::move(config));
}

}  // namespace qz_exchanges::bybit::ws::positions
