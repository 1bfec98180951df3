#include "qz-exchanges/src/bybit/ws/positions.hpp"

#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/bybit/contract.hpp"
#include "qz-exchanges/src/bybit/option/client.hpp"
#include "qz-exchanges/src/bybit/market.hpp"
#include "qz-exchanges/src/bybit/ws/message_builder.hpp"
#include "qz-exchanges/src/ws/connection.hpp"

namespace qz_exchanges::bybit::ws::positions {

namespace json = qz_core::utils::json;
namespace kit = qz_core::client::rest::request;
using qz_exchanges::client::config::RestConfigCachedWithAPI;
using qz_exchanges::client::ws_config::WebsocketConfigCachedWithAPI;
using qz_exchanges::ws::connection::Connection;
using qz_exchanges::ws::instrument_map::InstrumentMap;

namespace {

// The map of a built REST record, and its refresh through the record's endpoint.
template <class Row>
awaitable<Expected<Instruments>> instruments_of(awaitable<Expected<market::Record<Row>>> building) {
  auto record = co_await std::move(building);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Instruments{std::move(record->unified_symbol_info), std::move(record->refresh)};
}

awaitable<Expected<Instruments>> load_contract(const market::Market& market, RestConfigCachedWithAPI config,
                                               Environment environment) {
  auto building = contract::build(market, std::move(config), environment);
  auto loading = instruments_of(std::move(building));
  co_return co_await std::move(loading);
}

awaitable<Expected<Instruments>> load_linear(RestConfigCachedWithAPI config, Environment environment) {
  return load_contract(contract::kLinear, std::move(config), environment);
}

awaitable<Expected<Instruments>> load_inverse(RestConfigCachedWithAPI config, Environment environment) {
  return load_contract(contract::kInverse, std::move(config), environment);
}

awaitable<Expected<Instruments>> load_option(RestConfigCachedWithAPI config, Environment environment) {
  auto building = option::client::build(std::move(config), environment);
  auto loading = instruments_of(std::move(building));
  co_return co_await std::move(loading);
}

}  // namespace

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

std::vector<pl::SubscriptionMessage> BybitPositions::subscriptions() const {
  return {pl::SubscriptionMessage{.topic = "position", .currency_pair = {}, .params = {}}};
}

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

awaitable<std::expected<std::unique_ptr<Client>, WebsocketError>> create(const Market& market,
                                                                        WebsocketConfigCachedWithAPI config) {
  std::string client_id = config.client_id ? *config.client_id : get_api_name(market.api, EndpointKind::WebsocketPrivate);
  auto host = base_url(market.api, config.environment, EndpointKind::WebsocketPrivate);
  if (!host) co_return std::unexpected(WebsocketError(WebsocketError::Kind::InitialBaseUrl, std::move(host.error())));
  std::string endpoint = "wss://" + *host;

  auto builder = std::make_shared<const message_builder::MessageBuilderBybitV5>(config.api_key, config.api_secret,
                                                                                 endpoint, market.builder_target);
  auto opening = Connection::open(qz_exchanges::ws::connection::open_settings(client_id, std::move(builder), config));
  auto conn = co_await std::move(opening);
  if (!conn) co_return std::unexpected(std::move(conn.error()));

  auto loading = market.load_instruments(qz_exchanges::ws::connection::rest_config(config), config.environment);
  auto instruments = co_await std::move(loading);
  if (!instruments) co_return std::unexpected(WebsocketError(WebsocketError::Kind::Unknown, std::move(instruments.error())));

  auto map = std::make_shared<InstrumentMap>(std::move(instruments->map), std::move(instruments->refresh),
                                             std::string(market.texts.unified_target), client_id);
  BybitPositions venue(market);
  pl::RowUnifier<BybitPositions> unify(venue, std::move(map), client_id);
  co_return std::make_unique<Client>(venue, std::move(*conn), std::move(endpoint), std::move(unify));
}

qz_exchanges::client::ws_config::ListenerConstruction create_listener(const Market& market,
                                                                      WebsocketConfigCachedWithAPI config) {
  auto creating = create(market, std::move(config));
  auto built = co_await std::move(creating);
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return std::unique_ptr<pl::UnifiedPositionListener>(std::move(*built));
}

}  // namespace qz_exchanges::bybit::ws::positions
