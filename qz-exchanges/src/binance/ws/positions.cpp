#include "qz-exchanges/src/binance/ws/positions.hpp"

#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/ws/connection.hpp"

namespace qz_exchanges::binance::ws::positions {

namespace json = qz_core::utils::json;
using qz_exchanges::ws::connection::Connection;

std::optional<json::Value> push_value(const pl::Frame& frame) {
  if (!frame.is_data()) return std::nullopt;
  auto value = json::parse(frame.payload);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* stream = value->find("stream");
  const json::Value* data = value->find("data");
  if (stream && data && data->is_object()) return *data;
  return std::move(*value);
}

namespace {

// What differs between the markets beside their types.
struct Market {
  const message_builder::Stream* stream;
  pl::Texts texts;
};

const Market kLinear{&message_builder::kLinear,
                     {.positions_target = "qz_exchanges::binance::linear::ws::private::position_listener",
                      .unified_target = "qz_exchanges::binance::linear::ws::private::unified_position_listener",
                      .stream_end = "Failed to receive unified position response from websocket stream"}};
const Market kInverse{&message_builder::kInverse,
                      {.positions_target = "qz_exchanges::binance::inverse::ws::private::position_listener",
                       .unified_target = "qz_exchanges::binance::inverse::ws::private::unified_position_listener",
                       .stream_end = "Failed to receive unified position response from websocket stream"}};
const Market kOption{&message_builder::kOption,
                     {.positions_target = "qz_exchanges::binance::option::ws::private::position_listener",
                      .unified_target = "qz_exchanges::binance::option::ws::private::unified_position_listener",
                      .stream_end = "Failed to receive unified position response from websocket stream"}};

bool futures_open(const binance::records::PositionRisk& row) { return row.position_amount != 0; }
bool option_open(const option::records::PositionRisk& row) { return row.position_cost != 0; }

Expected<ent::UnifiedPosition> futures_convert(const binance::records::PositionRisk& row, ent::Exchange exchange,
                                               const ent::SymbolInfoMap& symbols) {
  return binance::records::into_unified(row, exchange, symbols);
}
Expected<ent::UnifiedPosition> option_convert(const option::records::PositionRisk& row, ent::Exchange exchange,
                                              const ent::SymbolInfoMap& symbols) {
  return option::records::into_unified(row, exchange, symbols);
}

// The steps every market takes; P is its push, C its REST client, Row the client's position row.
template <class P, class C, class Row>
awaitable<std::expected<std::unique_ptr<pl::Listener<AccountPushes<P>, RestPositions<C, Row>>>, WebsocketError>> create(
    const Market& market, WebsocketConfigCachedWithAPI config, typename RestPositions<C, Row>::IsOpen open,
    typename RestPositions<C, Row>::Convert convert) {
  using Out = pl::Listener<AccountPushes<P>, RestPositions<C, Row>>;
  const message_builder::Stream& stream = *market.stream;
  std::string client_id =
      config.client_id ? *config.client_id : get_api_name(stream.api, EndpointKind::WebsocketPrivate);
  if (stream.api == API::Option && config.environment == Environment::Testnet)
    co_return std::unexpected(
        WebsocketError::initial_base_url("Binance options have no test network: testnet credentials are refused"));
  auto base = base_url(stream.api, config.environment, EndpointKind::WebsocketPrivate);
  if (!base) co_return std::unexpected(WebsocketError(WebsocketError::Kind::InitialBaseUrl, std::move(base.error())));
  if (config.settings.listen_key_renewal <= std::chrono::nanoseconds::zero())
    co_return std::unexpected(WebsocketError(WebsocketError::Kind::InvalidParams,
                                             qz_core::utils::Error("The listen-key renewal period must be positive")));
  std::string endpoint = "wss://" + *base;

  auto builder = std::make_shared<const message_builder::MessageBuilderBinancePrivate>(stream, config.api_key,
                                                                                 config.environment, endpoint);
  auto opening = Connection::open(qz_exchanges::ws::connection::open_settings(client_id, builder, config));
  auto conn = co_await std::move(opening);
  if (!conn) co_return std::unexpected(std::move(conn.error()));

  auto building = C::create(qz_exchanges::ws::connection::rest_config(config, client_id), config.environment);
  auto built = co_await std::move(building);
  if (!built) co_return std::unexpected(WebsocketError(WebsocketError::Kind::Unknown, std::move(built.error())));
  auto client = std::make_shared<const C>(std::move(*built));

  auto keep_alive = message_builder::KeepAlive::start(std::move(builder), config.settings.listen_key_renewal);
  AccountPushes<P> venue(stream.exchange, market.texts, std::move(keep_alive));
  RestPositions<C, Row> unify(std::move(client), stream.exchange, market.texts.unified_target, client_id, open,
                              convert);
  co_return std::make_unique<Out>(std::move(venue), std::move(*conn), std::move(endpoint), std::move(unify));
}

template <class Client>
qz_exchanges::client::ws_config::ListenerConstruction boxed(Created<Client> creating) {
  auto built = co_await std::move(creating);
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return std::unique_ptr<pl::UnifiedPositionListener>(std::move(*built));
}

}  // namespace

Created<LinearClient> create_linear(WebsocketConfigCachedWithAPI config) {
  return create<FuturesPush, linear::client::Client, binance::records::PositionRisk>(
      kLinear, std::move(config), &futures_open, &futures_convert);
}
Created<InverseClient> create_inverse(WebsocketConfigCachedWithAPI config) {
  return create<FuturesPush, inverse::client::Client, binance::records::PositionRisk>(
      kInverse, std::move(config), &futures_open, &futures_convert);
}
Created<OptionClient> create_option(WebsocketConfigCachedWithAPI config) {
  return create<OptionPush, option::client::Client, option::records::PositionRisk>(
      kOption, std::move(config), &option_open, &option_convert);
}

}  // namespace qz_exchanges::binance::ws::positions

namespace qz_exchanges::binance::ws::positions {

qz_exchanges::client::ws_config::ListenerConstruction create_linear_listener(WebsocketConfigCachedWithAPI config) {
  return boxed<LinearClient>(create_linear(std::move(config)));
}
qz_exchanges::client::ws_config::ListenerConstruction create_inverse_listener(WebsocketConfigCachedWithAPI config) {
  return boxed<InverseClient>(create_inverse(std::move(config)));
}
qz_exchanges::client::ws_config::ListenerConstruction create_option_listener(WebsocketConfigCachedWithAPI config) {
  return boxed<OptionClient>(create_option(std::move(config)));
}

}  // namespace qz_exchanges::binance::ws::positions
