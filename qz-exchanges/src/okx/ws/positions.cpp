#include "qz-exchanges/src/okx/ws/positions.hpp"

#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/okx/market.hpp"
#include "qz-exchanges/src/okx/ws/message_builder.hpp"
#include "qz-exchanges/src/okx/option/client.hpp"
#include "qz-exchanges/src/okx/swap/rules.hpp"
#include "qz-exchanges/src/ws/connection.hpp"

namespace qz_exchanges::okx::ws::positions {

namespace json = qz_core::utils::json;
namespace kit = qz_core::client::rest::request;
using qz_exchanges::client::config::RestConfigCachedWithAPI;
using qz_exchanges::client::ws_config::WebsocketConfigCachedWithAPI;
using qz_exchanges::ws::connection::Connection;
using qz_exchanges::ws::instrument_map::InstrumentMap;

const Market kLinear{
    .api = API::LinearContract,
    .exchange = ent::Exchange::OkxLinear,
    .family = Family::Swap,
    .inst_type = "SWAP",
    .rows = Rows::LinearSwaps,
    .texts = {.positions_target = "qz_exchanges::okx::linear::ws::private::position_listener",
              .unified_target = "qz_exchanges::okx::linear::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified position response from websocket stream"},
    .rest = &swap::kLinearRules.market,
};

const Market kInverse{
    .api = API::InverseContract,
    .exchange = ent::Exchange::OkxInverse,
    .family = Family::Swap,
    .inst_type = "SWAP",
    .rows = Rows::InverseSwaps,
    .texts = {.positions_target = "qz_exchanges::okx::inverse::ws::private::position_listener",
              .unified_target = "qz_exchanges::okx::inverse::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified positions response from websocket stream"},
    .rest = &swap::kInverseRules.market,
};

const Market kOption{
    .api = API::Option,
    .exchange = ent::Exchange::OkxOption,
    .family = Family::Option,
    .inst_type = "OPTION",
    .rows = Rows::Options,
    .texts = {.positions_target = "qz_exchanges::okx::option::ws::private::position_listener",
              .unified_target = "qz_exchanges::okx::option::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified position response from websocket stream"},
    .rest = &option::client::kMarket,
};

bool coin_margined(std::string_view inst_id) {
  // BASE-QUOTE-SWAP: OKX's coin-margined swaps are quoted in USD, the others in a stable coin.
  const auto first = inst_id.find('-');
  if (first == std::string_view::npos) return false;
  const auto second = inst_id.find('-', first + 1);
  return inst_id.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1) ==
         "USD";
}

template <Family F>
std::vector<pl::SubscriptionMessage> OkxPositions<F>::subscriptions() const {
  return {pl::SubscriptionMessage{
      .topic = "positions", .currency_pair = {}, .params = {{"instType", std::string(market_->inst_type)}}}};
}

template <Family F>
std::optional<typename OkxPositions<F>::Push> OkxPositions<F>::read(const pl::Frame& frame) const {
  if (frame.kind != pl::Frame::Kind::Text) return std::nullopt;
  auto value = json::parse(frame.payload);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* arg = value->find("arg");
  const auto* channel = arg && arg->is_object() ? arg->find("channel") : nullptr;
  if (!channel || !channel->is_string() || channel->as_string() != "positions") return std::nullopt;
  auto push = json::Codec<Push>::read(*value);
  if (!push) return std::nullopt;
  return std::move(*push);
}

template <Family F>
bool OkxPositions<F>::keep(const Row& row) const {
  switch (market_->rows) {
    case Rows::LinearSwaps:
      return row.inst_type == "SWAP" && !coin_margined(row.inst_id);
    case Rows::InverseSwaps:
      return row.inst_type == "SWAP" && coin_margined(row.inst_id);
    case Rows::Options:
      return row.inst_type == "OPTION";
  }
  return false;
}

template class OkxPositions<Family::Swap>;
template class OkxPositions<Family::Option>;

namespace {

template <Family F>
awaitable<std::expected<std::unique_ptr<pl::Listener<OkxPositions<F>>>, WebsocketError>> create(
    const Market& market, WebsocketConfigCachedWithAPI config) {
  std::string client_id =
      config.client_id ? *config.client_id : get_api_name(market.api, EndpointKind::WebsocketPrivate);
  auto host = base_url(market.api, config.environment, EndpointKind::WebsocketPrivate);
  if (!host) co_return std::unexpected(WebsocketError(WebsocketError::Kind::InitialBaseUrl, std::move(host.error())));
  std::string endpoint = "wss://" + *host;

  auto builder = std::make_shared<const message_builder::MessageBuilderOkx>(
      config.api_key, config.api_secret, config.api_passphrase, endpoint, market.api);
  auto opening = Connection::open({.client_id = client_id,
                                   .builder = std::move(builder),
                                   .settings = config.settings,
                                   .reconnect_options = std::move(config.reconnect_options)});
  auto conn = co_await std::move(opening);
  if (!conn) co_return std::unexpected(std::move(conn.error()));

  RestConfigCachedWithAPI rest;
  rest.api_key = std::move(config.api_key);
  rest.api_secret = std::move(config.api_secret);  // the REST construction wipes it
  rest.api_passphrase = std::move(config.api_passphrase);
  rest.cache = config.cache;
  auto building = market::build(*market.rest, std::move(rest), config.environment);
  auto record = co_await std::move(building);
  if (!record) co_return std::unexpected(WebsocketError(WebsocketError::Kind::Unknown, std::move(record.error())));
  auto map = std::make_shared<InstrumentMap>(std::move(record->unified_symbol_info), std::move(record->refresh),
                                             std::string(market.texts.unified_target), client_id);
  OkxPositions<F> venue(market);
  pl::RowUnifier<OkxPositions<F>> unify(venue, std::move(map), client_id);
  co_return std::make_unique<pl::Listener<OkxPositions<F>>>(venue, std::move(*conn), std::move(endpoint),
                                                            std::move(unify));
}

template <Family F>
qz_exchanges::client::ws_config::ListenerConstruction create_as_listener(
    const Market& market, WebsocketConfigCachedWithAPI config) {
  auto creating = create<F>(market, std::move(config));
  auto built = co_await std::move(creating);
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return std::unique_ptr<pl::UnifiedPositionListener>(std::move(*built));
}

}  // namespace

qz_exchanges::client::ws_config::ListenerConstruction create_listener(const Market& market,
                                                                      WebsocketConfigCachedWithAPI config) {
  if (market.family == Family::Option) return create_as_listener<Family::Option>(market, std::move(config));
  return create_as_listener<Family::Swap>(market, std::move(config));
}

}  // namespace qz_exchanges::okx::ws::positions
