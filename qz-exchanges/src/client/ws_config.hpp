// Construction input of the connectors' private WebSocket clients (the position listeners),
// filled by the position-listener factory.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/client/ws/exchange_client.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/position_aggregator.hpp"

namespace qz_exchanges::client::ws_config {

// The generic WebSocket client's settings: how subscriptions are confirmed (time-out per
// reply, re-sends) and the heartbeat (none: no heartbeat task).
struct WsConnectionSettings {
  qz_core::client::ws::exchange_client::RetryConfig subscription;
  std::optional<qz_core::client::ws::exchange_client::HeartbeatConfig> heartbeat;
  // How often a stream whose URL carries a key asks the venue for it again (keeping it valid).
  std::chrono::nanoseconds listen_key_renewal = std::chrono::minutes(30);
  // Liveness: a connection that receives nothing (no frame, no pong) this long is taken as
  // dropped and made again (a WARN names the stream). None: no bound.
  std::optional<std::chrono::nanoseconds> idle_timeout;
  // How long a release may wait for the peer: the unsubscription's reply, then (the connection
  // being closed) a write under way and the closing handshake, each abandoned after it.
  std::chrono::nanoseconds close_timeout = std::chrono::seconds(1);
  // The shortest time between two REST reads of a listener's positions (Binance reads them on
  // every push; every listener after a reconnection): pushes arriving meanwhile are answered by
  // one later read. 1 s keeps a flood at 60 reads of weight 5 a minute, an eighth of Binance's
  // smallest request-weight limit (2400 a minute).
  std::chrono::nanoseconds rest_read_interval = std::chrono::seconds(1);
  // The shortest time between two refreshes of a listener's instrument list (made, apart from the
  // conversion, when a row names a contract the list lacks; such a row is left out, and the whole
  // state is read again once a refresh brings its contract).
  std::chrono::nanoseconds instrument_refresh_interval = std::chrono::seconds(1);
  // How long after a row first names a contract the list lacks the refreshes keep looking for it
  // (the venue may list a contract a little after it pushes its rows); after that, a refresh that
  // does not bring it leaves it to a later row to ask again.
  std::chrono::nanoseconds instrument_retry_for = std::chrono::seconds(5);
  // How many batches a listener's receiver holds unread before newer ones are folded into the
  // last (positions are state: the newest row of each position, a hedge leg by its leg, is kept;
  // a WARN when a run of folds starts, once per run: a run ends once the receiver holds half the
  // bound or less again).
  std::size_t receiver_cap = 256;
  // The bytes of frames the connection holds for readers that have not taken them (the frames a
  // listener keeps are folded as they are read and are not among them).
  std::size_t incoming_bytes = qz_core::client::ws::exchange_client::kIncomingBytes;

  // The values every trader's listener uses: 5 re-sends 1 s apart, a 10 s time-out, a
  // heartbeat every 20 s and nothing received for 60 s taken as a drop.
  static WsConnectionSettings listener();
};

// Key, secret and passphrase (the keys that have one: OKX, KuCoin; empty otherwise), an optional
// client id (each connector has its default), the connection settings and reconnect options
// (handed on unchanged), the shared symbol-information cache and the environment.
struct WebsocketConfigCachedWithAPI {
  WsConnectionSettings settings = WsConnectionSettings::listener();
  std::string api_key;
  std::string api_secret;
  std::string api_passphrase;
  std::optional<std::string> client_id;
  qz_core::client::ws::models::ReconnectOptions reconnect_options =
      qz_core::client::ws::models::ReconnectOptions::long_lived();
  qz_core::cache::SharedTextCache cache;
  qz_core::domain::exchanges::entities::Environment environment =
      qz_core::domain::exchanges::entities::Environment::Mainnet;
};

// What a market's listener construction gives the factory: its private client behind the
// unified interface, or the construction's error.
using ListenerConstruction = boost::asio::awaitable<
    std::expected<std::unique_ptr<qz_core::domain::exchanges::position_aggregator::UnifiedPositionListener>,
                  qz_core::domain::exchanges::common::WebsocketError>>;

inline WsConnectionSettings WsConnectionSettings::listener() {
  const auto c = qz_core::client::ws::exchange_client::ExchangeClientConfig::listener({}, {}, nullptr);
  WsConnectionSettings s;
  s.subscription = c.subscription_config;
  s.heartbeat = c.heartbeat_config;
  s.idle_timeout = c.idle_timeout;
  s.close_timeout = c.close_timeout;
  return s;
}

}  // namespace qz_exchanges::client::ws_config
