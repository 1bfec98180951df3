#include "qz-exchanges/src/kucoin/ws/positions.hpp"

#include <utility>

#include "qz-core/src/client/rest/instruments.hpp"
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
using qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase;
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

// The market's contracts fetched again from KuCoin and stored in the shared cache (so the next
// client reads the fresh list), as the unified map.
awaitable<Expected<ent::SymbolInfoMap>> refetch(market::Market market, kit::Endpoint endpoint,
                                                qz_core::cache::SharedTextCache cache, std::string key) {
  auto fetching = market::fetch_contracts(endpoint);
  auto list = co_await std::move(fetching);
  if (!list) co_return std::unexpected(std::move(list.error()));
  if (cache) {
    if (auto stored = cache->insert(key, json::to_string(*list)); !stored)
      QZ_WARN(market.log_target, "Failed to store the contract list under {}: {}", key, stored.error().display());
  }
  ent::SymbolInfoMap out;
  for (const auto& row : *list)
    if (row.inverse() == market.inverse) out.insert_or_assign(row.symbol, market::unified_row(row, market));
  co_return out;
}

awaitable<std::expected<std::unique_ptr<Client>, WebsocketError>> create(const Market& market,
                                                                         WebsocketConfigCachedWithAPIPassphrase config) {
  const market::Market& rest_market = *market.rest;
  std::string client_id = config.client_id
                              ? *config.client_id
                              : hosts::get_api_name(rest_market.api, hosts::EndpointKind::WebsocketPrivate);
  auto token_endpoint = market::endpoint(rest_market, client_id, config.environment, config.api_key,
                                         config.api_secret, config.api_passphrase);
  auto builder = std::make_shared<const message_builder::MessageBuilderKucoin>(
      std::move(token_endpoint), hosts::EndpointKind::WebsocketPrivate);
  auto opening = Connection::open({.client_id = client_id,
                                   .builder = builder,
                                   .settings = config.settings,
                                   .reconnect_options = std::move(config.reconnect_options)});
  auto conn = co_await std::move(opening);
  if (!conn) co_return std::unexpected(std::move(conn.error()));

  RestConfigCachedWithAPIPassphrase rest;
  rest.api_key = std::move(config.api_key);
  rest.api_secret = std::move(config.api_secret);  // the REST construction wipes it
  rest.api_passphrase = std::move(config.api_passphrase);
  rest.cache = config.cache;
  auto building = market::build(rest_market, std::move(rest), config.environment);
  auto record = co_await std::move(building);
  if (!record) co_return std::unexpected(WebsocketError(WebsocketError::Kind::Unknown, std::move(record.error())));

  qz_exchanges::ws::instrument_map::Refresh refresh =
      [rest_market = record->market, endpoint = record->endpoint, cache = config.cache,
       key = hosts::cache_key(rest_market.exchange, rest_market.api, config.environment)] {
        return refetch(rest_market, endpoint, cache, key);
      };
  auto map = std::make_shared<InstrumentMap>(std::move(record->unified_symbol_info), std::move(refresh),
                                             std::string(market.texts.unified_target), client_id);
  KucoinPositions venue(market);
  pl::RowUnifier<KucoinPositions> unify(venue, std::move(map), client_id);
  co_return std::make_unique<Client>(venue, std::move(*conn), builder->last_endpoint(), std::move(unify));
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
