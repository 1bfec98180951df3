#include "qz-exchanges/src/client/factory.hpp"

#include <string>

#include "qz-exchanges/src/binance/inverse/rest/unified.hpp"
#include "qz-exchanges/src/binance/linear/rest/unified.hpp"
#include "qz-exchanges/src/binance/option/rest/unified.hpp"
#include "qz-exchanges/src/binance/spot/rest/unified.hpp"
#include "qz-exchanges/src/binance/spotmargin/rest/unified.hpp"
#include "qz-exchanges/src/binance/ws/unified.hpp"
#include "qz-exchanges/src/bybit/copy_trade/rest/unified.hpp"
#include "qz-exchanges/src/bybit/inverse/rest/unified.hpp"
#include "qz-exchanges/src/bybit/linear/rest/unified.hpp"
#include "qz-exchanges/src/bybit/option/rest/unified.hpp"
#include "qz-exchanges/src/bybit/spot/rest/unified.hpp"
#include "qz-exchanges/src/bybit/spotmargin/rest/unified.hpp"
#include "qz-exchanges/src/bybit/ws/positions.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/gateio/inverse/unified.hpp"
#include "qz-exchanges/src/gateio/linear/unified.hpp"
#include "qz-exchanges/src/okx/inverse/rest/unified.hpp"
#include "qz-exchanges/src/okx/linear/rest/unified.hpp"
#include "qz-exchanges/src/okx/option/rest/unified.hpp"
#include "qz-exchanges/src/okx/spot/rest/unified.hpp"
#include "qz-exchanges/src/okx/spotmargin/rest/unified.hpp"
#include "qz-exchanges/src/okx/ws/positions.hpp"

namespace qz_exchanges::client {

namespace ent = qz_core::domain::exchanges::entities;
using qz_core::domain::exchanges::rest_caller::UnifiedRestClient;
using qz_core::utils::Expected;
using qz_core::utils::make_error;

namespace {

config::RestConfigCachedWithAPI rest_config(const ent::ExchangeCredentials& credentials,
                                            qz_core::cache::SharedTextCache cache) {
  config::RestConfigCachedWithAPI c;
  c.api_key = credentials.api_key();
  c.api_secret = credentials.api_secret();
  c.cache = std::move(cache);
  return c;
}

config::RestConfigCachedWithAPIPassphrase passphrase_config(const ent::ExchangeCredentials& credentials,
                                                            qz_core::cache::SharedTextCache cache) {
  config::RestConfigCachedWithAPIPassphrase c;
  c.api_key = credentials.api_key();
  c.api_secret = credentials.api_secret();
  if (const auto* p = credentials.with_passphrase()) c.api_passphrase = p->api_passphrase;
  c.cache = std::move(cache);
  return c;
}

// The position-listener construction of each kind that has one in this build.
using ListenerConstruction = ws_config::ListenerConstruction (*)(ws_config::WebsocketConfigCachedWithAPI);
ListenerConstruction listener_construction_of(ent::Exchange kind) {
  namespace positions = bybit::ws::positions;
  switch (kind) {
    case ent::Exchange::BybitLinear:
      return [](ws_config::WebsocketConfigCachedWithAPI c) { return positions::create_listener(positions::kLinear, std::move(c)); };
    case ent::Exchange::BybitInverse:
      return [](ws_config::WebsocketConfigCachedWithAPI c) { return positions::create_listener(positions::kInverse, std::move(c)); };
    case ent::Exchange::BybitOption:
      return [](ws_config::WebsocketConfigCachedWithAPI c) { return positions::create_listener(positions::kOption, std::move(c)); };
    case ent::Exchange::BinanceLinear: return &binance::ws::unified::create_linear_listener;
    case ent::Exchange::BinanceInverse: return &binance::ws::unified::create_inverse_listener;
    case ent::Exchange::BinanceOption: return &binance::ws::unified::create_option_listener;
    default: return nullptr;
  }
}

// The OKX position listeners (their keys carry a passphrase).
const okx::ws::positions::Market* okx_listener_market(ent::Exchange kind) {
  switch (kind) {
    case ent::Exchange::OkxLinear: return &okx::ws::positions::kLinear;
    case ent::Exchange::OkxInverse: return &okx::ws::positions::kInverse;
    case ent::Exchange::OkxOption: return &okx::ws::positions::kOption;
    default: return nullptr;
  }
}

// Why a kind has no position listener at all, or nothing when it has one.
std::optional<std::string> no_position_listener(ent::Exchange kind) {
  using E = ent::Exchange;
  switch (kind) {
    case E::BinanceSpot: case E::BybitSpot: case E::OkxSpot: case E::KucoinSpot: case E::GateIoSpot:
    case E::BinanceSpotMargin: case E::BybitSpotMargin: case E::OkxSpotMargin: case E::GateIoSpotMargin:
    case E::KucoinSpotMargin: case E::BitmartSpot: case E::BitmartSpotMargin: case E::MexcSpot: case E::GmexSpot:
      return "Spot market does not support position listener";
    case E::BybitCopyTrade: case E::ZoomexLinear: case E::ZoomexInverse: case E::BitmartLinear:
    case E::BitmartInverse: case E::MexcLinear: case E::MexcInverse:
      return "This exchange is has no support yet";
    default: return std::nullopt;
  }
}

}  // namespace

boost::asio::awaitable<Expected<std::unique_ptr<UnifiedRestClient>>> Client::unified_rest_client(
    ent::ExchangeCredentials credentials, qz_core::cache::SharedTextCache cache) {
  const auto kind = credentials.exchange();
  const auto environment = credentials.environment();
  switch (kind) {
    case ent::Exchange::BinanceSpot:
      co_return co_await binance::spot::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BinanceLinear:
      co_return co_await binance::linear::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BinanceInverse:
      co_return co_await binance::inverse::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BinanceOption:
      co_return co_await binance::option::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BinanceSpotMargin:
      co_return co_await binance::spotmargin::rest::unified::create(rest_config(credentials, std::move(cache)),
                                                                    environment);
    case ent::Exchange::BybitLinear:
      co_return co_await bybit::linear::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BybitInverse:
      co_return co_await bybit::inverse::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BybitOption:
      co_return co_await bybit::option::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BybitSpot:
      co_return co_await bybit::spot::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BybitSpotMargin:
      co_return co_await bybit::spotmargin::rest::unified::create(rest_config(credentials, std::move(cache)),
                                                                  environment);
    case ent::Exchange::BybitCopyTrade:
      co_return co_await bybit::copy_trade::rest::unified::create(rest_config(credentials, std::move(cache)),
                                                                  environment);
    case ent::Exchange::OkxLinear:
      co_return co_await okx::linear::rest::unified::create(passphrase_config(credentials, std::move(cache)),
                                                             environment);
    case ent::Exchange::OkxInverse:
      co_return co_await okx::inverse::rest::unified::create(passphrase_config(credentials, std::move(cache)),
                                                              environment);
    case ent::Exchange::OkxOption:
      co_return co_await okx::option::rest::unified::create(passphrase_config(credentials, std::move(cache)),
                                                             environment);
    case ent::Exchange::OkxSpot:
      co_return co_await okx::spot::rest::unified::create(passphrase_config(credentials, std::move(cache)),
                                                           environment);
    case ent::Exchange::OkxSpotMargin:
      co_return co_await okx::spotmargin::rest::unified::create(passphrase_config(credentials, std::move(cache)),
                                                                 environment);
    case ent::Exchange::GateIoLinear:
      co_return co_await gateio::linear::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::GateIoInverse:
      co_return co_await gateio::inverse::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BitmartSpotMargin:
      co_return make_error("This exchange is has no support yet");
    default:
      co_return make_error(std::string(ent::exchange_name(kind)) + " is not available yet: its connector is not built");
  }
}

ws_config::ListenerConstruction Client::unified_position_listener(ent::ExchangeCredentials credentials,
                                                               qz_core::cache::SharedTextCache cache,
                                                               ws_config::WsConnectionSettings settings,
                                                               std::optional<std::string> client_id,
                                                               qz_core::client::ws::models::ReconnectOptions reconnect_options) {
  using qz_core::domain::exchanges::common::WebsocketError;
  const auto kind = credentials.exchange();
  if (auto refusal = no_position_listener(kind)) co_return std::unexpected(WebsocketError::unknown(std::move(*refusal)));
  ws_config::WebsocketConfigCachedWithAPI config;
  config.settings = std::move(settings);
  config.api_key = credentials.api_key();
  config.api_secret = credentials.api_secret();
  config.client_id = std::move(client_id);
  config.reconnect_options = std::move(reconnect_options);
  config.cache = std::move(cache);
  config.environment = credentials.environment();
  if (const auto* okx_market = okx_listener_market(kind)) {
    ws_config::WebsocketConfigCachedWithAPIPassphrase with_passphrase{std::move(config), {}};
    if (const auto* p = credentials.with_passphrase()) with_passphrase.api_passphrase = p->api_passphrase;
    auto okx_task = okx::ws::positions::create_listener(*okx_market, std::move(with_passphrase));
    co_return co_await std::move(okx_task);
  }
  const ListenerConstruction construct = listener_construction_of(kind);
  if (!construct)
    co_return std::unexpected(WebsocketError::unknown(std::string(ent::exchange_name(kind)) +
                                                      " position listener is not available yet: its connector is not built"));
  auto task = construct(std::move(config));
  co_return co_await std::move(task);
}

}  // namespace qz_exchanges::client
