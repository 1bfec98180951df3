// Paradigm's futures-spread stream as the kind's position listener: one JSON-RPC connection
// (reconnecting, its heartbeat request sent and answered on every connection, and every
// heartbeat period when the settings carry one). It subscribes to nothing and offers no
// positions: each `listen_unified_positions` gives a channel that is already closed. The
// connection ends with the listener. The key in the URL shows as "***" in every text.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/position_aggregator.hpp"
#include "qz-exchanges/src/client/ws_config.hpp"
#include "qz-exchanges/src/ws/connection.hpp"

namespace qz_exchanges::paradigm::ws::client {

namespace pa = qz_core::domain::exchanges::position_aggregator;

class Client final : public pa::UnifiedPositionListener {
 public:
  Client(std::string client_id, std::string shown_endpoint,
         std::shared_ptr<qz_exchanges::ws::connection::Connection> connection)
      : client_id_(std::move(client_id)), shown_endpoint_(std::move(shown_endpoint)),
        connection_(std::move(connection)) {}

  // The stream's URL with the key hidden.
  std::string base_url() const override { return shown_endpoint_; }
  std::string client_id() const override { return client_id_; }
  qz_core::domain::exchanges::entities::Exchange exchange() const override {
    return qz_core::domain::exchanges::entities::Exchange::ParadigmFutureSpreadDashboard;
  }
  // Client { endpoint: "wss://.../v1/fs?api-key=***&cancel_on_disconnect=***" }
  std::string debug() const override;
  boost::asio::awaitable<qz_core::utils::Expected<pa::PositionReceiver>> listen_unified_positions() const override;

  const qz_exchanges::ws::connection::Connection& connection() const { return *connection_; }

 private:
  std::string client_id_;
  std::string shown_endpoint_;
  std::shared_ptr<qz_exchanges::ws::connection::Connection> connection_;
};

// The factory row's construction: client id (default "paradigm-future_spread_dashboard-websocket-private"),
// the environment's host (Demo refused), the connection with its checked heartbeat.
qz_exchanges::client::ws_config::ListenerConstruction create_listener(
    qz_exchanges::client::ws_config::WebsocketConfigCachedWithAPI config);

}  // namespace qz_exchanges::paradigm::ws::client
