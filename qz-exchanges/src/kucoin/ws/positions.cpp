#include "qz-exchanges/src/kucoin/ws/positions.hpp"

#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/kucoin/inverse/client.hpp"
#include "qz-exchanges/src/kucoin/linear/client.hpp"
#include "qz-exchanges/src/kucoin/contract/client.hpp"
#include "qz-exchanges/src/kucoin/market.hpp"
#include "qz-exchanges/src/kucoin/ws/message_builder.hpp"

namespace qz_exchanges::kucoin::ws::positions {

using ent::Environment;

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

// The market's recipe for the venue-neutral listener opening.
struct KucoinStream : open_listener::RowRecipe<KucoinPositions, Market> {

  std::string client_id() const {
    return kucoin::get_api_name(market->rest->api, kucoin::EndpointKind::WebsocketPrivate);
  }
  // Where the stream's addresses come from: the token request of the environment's REST host.
  Expected<std::string> endpoint(Environment environment) const {
    return "https://" + std::string(kucoin::host(market->rest->api, environment, kucoin::EndpointKind::Rest)) +
           std::string(message_builder::bullet_path(kucoin::EndpointKind::WebsocketPrivate));
  }
  std::shared_ptr<const open_listener::MessageBuilder> builder(const open_listener::Keys& keys, const std::string&,
                                                               Environment environment,
                                                               const open_listener::WsConnectionSettings&) const {
    // The signed transport of the token requests (under the stream's name in its log lines).
    RestConfigCachedWithAPI token;
    token.api_key = keys.api_key;
    token.api_secret = keys.api_secret;  // this copy is wiped by connect
    token.api_passphrase = keys.api_passphrase;
    token.client_id = client_id();
    auto connected = venue::connect(kucoin::market::kKucoin, *market->rest, token, environment);
    Expected<kit::Endpoint> endpoint = connected ? Expected<kit::Endpoint>(connected->endpoint)
                                                 : std::unexpected(std::move(connected.error()));
    return std::make_shared<const message_builder::MessageBuilderKucoin>(std::move(endpoint),
                                                                         kucoin::EndpointKind::WebsocketPrivate);
  }
  awaitable<Expected<Rest>> rest(RestConfigCachedWithAPI config, Environment environment) const {
    config.client_id.reset();  // the REST construction's own client id
    auto building = kucoin::contract::build(*market->rest, std::move(config), environment);
    auto record = co_await std::move(building);
    if (!record) co_return std::unexpected(std::move(record.error()));
    Rest out;
    out.snapshot = [site = market, endpoint = record->endpoint]() -> awaitable<Expected<pl::StateRows>> {
      // The account's open positions, in the push record's form; the market's are kept.
      kit::Call call{.path = "/api/v1/positions", .description = "Get positions", .operation = "get_open_positions"};
      auto sending = kit::send(endpoint, std::move(call));
      auto reply = co_await std::move(sending);
      if (!reply) co_return std::unexpected(std::move(reply.error()));
      auto rows = records::position_values(reply->content);
      if (!rows) co_return std::unexpected(kit::parsing_error("Unable to parse positions: ", rows.error()));
      auto state = open_listener::state_rows(Venue(*site), *rows, "symbol");
      // Its "currentTimestamp" is the read's own moment, not when the position last changed: it
      // tells nothing of the row against a push (a lagging read would outrank the pushes after
      // it), only that a row taken from it follows every push made before it.
      for (auto& row : state)
        if (row.stamp) row.stamp->moment = true;
      co_return state;
    };
    out.instruments.map = *record->listing.symbols();
    out.instruments.refresh = std::move(record->refresh);
    co_return out;
  }
};

}  // namespace

ListenerConstruction create_listener(const Market& market, WebsocketConfigCachedWithAPI config) {
  return open_listener::open_unified(KucoinStream{{&market}}, std::move(config));
}

}  // namespace qz_exchanges::kucoin::ws::positions
