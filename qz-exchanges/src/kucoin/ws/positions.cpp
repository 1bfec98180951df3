#include "qz-exchanges/src/kucoin/ws/positions.hpp"

#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/kucoin/inverse/client.hpp"
#include "qz-exchanges/src/kucoin/linear/client.hpp"
#include "qz-exchanges/src/kucoin/market.hpp"
#include "qz-exchanges/src/kucoin/ws/message_builder.hpp"
#include "qz-exchanges/src/ws/connection.hpp"

namespace qz_exchanges::kucoin::ws::positions {

namespace json = qz_core::utils::json;
namespace kit = qz_core::client::rest::request;
using boost::asio::awaitable;
using qz_core::domain::exchanges::common::WebsocketError;
using qz_exchanges::client::config::RestConfigCachedWithAPI;
using qz_exchanges::client::ws_config::WebsocketConfigCachedWithAPIPassphrase;
using qz_exchanges::ws::connection::Connection;
using qz_exchanges::ws::instrument_map::InstrumentMap;

const Market kLinear{
    .rest = &linear::client::kMarket,
    .texts = {.positions_target = "qz_exchanges::kucoin::linear::ws::private::position_listener",
              .unified_target = "qz_exchanges::kucoin::linear::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified position response from websocket stream"},
};

const Market kInverse{
    .rest = &inverse::client::kMarket,
    .texts = {.positions_target = "qz_exchanges::kucoin::inverse::ws::private::position_listener",
              .unified_target = "qz_exchanges::kucoin::inverse::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified position response from websocket stream"},
};

pl::SubscriptionMessage position_subscription() {
  return pl::SubscriptionMessage{
      .topic = "/contract/positionAll", .currency_pair = {}, .params = {{"privateChannel", "true"}}};
}

ent::Exchange KucoinPositions::exchange() const { return market_->rest->exchange; }

std::optional<KucoinPositions::Push> KucoinPositions::read(const pl::Frame& frame) const {
  if (frame.kind != pl::Frame::Kind::Text) return std::nullopt;
  return records::read_push(frame.payload);
}

bool KucoinPositions::keep(const Row& row) const {
  // USDT- and USDC-margined contracts settle in the stable coin; coin-margined ones in the coin.
  const auto stable = [](std::string_view s) { return s == "USDT" || s == "USDC"; };
  const bool linear = row.settle_currency
                          ? stable(*row.settle_currency)
                          : row.symbol.find("USDT") != std::string::npos || row.symbol.find("USDC") != std::string::npos;
  return linear != market_->rest->inverse;
}

Expected<ent::UnifiedPosition> KucoinPositions::convert(const Row& row, const ent::SymbolInfoMap& map) const {
  return records::into_unified(row, market_->rest->exchange, market_->rest->sizing, map);
}

namespace {

awaitable<std::expected<std::unique_ptr<Client>, WebsocketError>> create(const Market& market,
                                                                         WebsocketConfigCachedWithAPIPassphrase config) {
  const market::Market& rest_market = *market.rest;
  std::string client_id = config.client_id
                              ? *config.client_id
                              : hosts::get_api_name(rest_market.api, hosts::EndpointKind::WebsocketPrivate);
  // The signed transport of the token requests (the stream's name in its log lines).
  RestConfigCachedWithAPI token_config;
  token_config.api_key = config.api_key;
  token_config.api_secret = config.api_secret;  // the copy is wiped by connect
  token_config.api_passphrase = config.api_passphrase;
  token_config.client_id = client_id;
  auto connected = venue::connect(market::kKucoin, rest_market, token_config, config.environment);
  if (!connected) co_return std::unexpected(WebsocketError(WebsocketError::Kind::Unknown, std::move(connected.error())));
  auto builder = std::make_shared<const message_builder::MessageBuilderKucoin>(connected->endpoint,
                                                                               hosts::EndpointKind::WebsocketPrivate);
  auto opening = Connection::open({.client_id = client_id,
                                   .builder = builder,
                                   .settings = config.settings,
                                   .reconnect_options = std::move(config.reconnect_options)});
  auto conn = co_await std::move(opening);
  if (!conn) co_return std::unexpected(std::move(conn.error()));

  RestConfigCachedWithAPI rest;
  rest.api_key = std::move(config.api_key);
  rest.api_secret = std::move(config.api_secret);  // the REST construction wipes it
  rest.api_passphrase = std::move(config.api_passphrase);
  rest.cache = config.cache;
  auto building = market::build(rest_market, std::move(rest), config.environment);
  auto record = co_await std::move(building);
  if (!record) co_return std::unexpected(WebsocketError(WebsocketError::Kind::Unknown, std::move(record.error())));

  auto map = std::make_shared<InstrumentMap>(std::move(record->unified_symbol_info), std::move(record->refresh),
                                             std::string(market.texts.unified_target), client_id);
  KucoinPositions positions(market);
  pl::RowUnifier<KucoinPositions> unify(positions, std::move(map), client_id);
  co_return std::make_unique<Client>(positions, std::move(*conn), builder->last_endpoint(), std::move(unify));
}

}  // namespace

qz_exchanges::client::ws_config::ListenerConstruction create_listener(const Market& market,
                                                                      WebsocketConfigCachedWithAPIPassphrase config) {
  auto creating = create(market, std::move(config));
  auto built = co_await std::move(creating);
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return std::unique_ptr<pl::UnifiedPositionListener>(std::move(*built));
}

}  // namespace qz_exchanges::kucoin::ws::positions
