/*
 * Opens the futures-spread stream and wraps it in a position listener. Construction resolves the
 * host, builds the URL with the API key, opens the connection and only then creates the Client, so
 * a failed host lookup or opening returns an error and no listener. The message builder gets the
 * URL with the key, while the Client keeps a redacted copy for display.
 */
#include "qz-exchanges/src/paradigm/ws/client.hpp"

#include "qz-core/src/client/ws/transport.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/paradigm/hosts.hpp"
#include "qz-exchanges/src/paradigm/ws/message_builder.hpp"

namespace qz_exchanges::paradigm::ws::client {

namespace connection = qz_exchanges::ws::connection;
using qz_core::domain::exchanges::common::WebsocketError;

std::string Client::debug() const {
  return "Client { endpoint: " + qz_core::utils::json::debug::str(shown_endpoint_) + " }";
}

// Dropping the sender before returning leaves the receiver with nothing to wait for, so a reader
// sees the end of the channel at once.
boost::asio::awaitable<qz_core::utils::Expected<pa::PositionReceiver>> Client::listen_unified_positions() const {
  auto [sender, receiver] = qz_core::utils::sync::unbounded_queue::channel<pa::PositionBatch>();
  sender.reset();
  co_return std::move(receiver);
}

qz_exchanges::client::ws_config::ListenerConstruction create_listener(
    qz_exchanges::client::ws_config::WebsocketConfigCachedWithAPI config) {
  std::string client_id = config.client_id
                              ? *config.client_id
                              : get_api_name(API::FutureSpreadDashboard, EndpointKind::WebsocketPrivate);
  auto host = base_url(API::FutureSpreadDashboard, config.environment, EndpointKind::WebsocketPrivate);
  if (!host) co_return std::unexpected(WebsocketError::initial_base_url(host.error().display()));
  const std::string url = message_builder::endpoint(*host, config.api_key);
  // The URL already carries the key and nothing below needs the secret, so its characters are
  // overwritten before the config reaches the connection settings.
  std::fill(config.api_secret.begin(), config.api_secret.end(), '\0');
  auto builder = std::make_shared<const message_builder::MessageBuilderFutureSpreadDashboard>(url);
  auto opening = connection::Connection::open(connection::open_settings(client_id, builder, *host, config));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // The client id is moved only here, since the connection settings above still read it.
  co_return std::make_unique<Client>(std::move(client_id), qz_core::client::ws::transport::redact_url(url),
                                     std::move(*opened));
}

}  // namespace qz_exchanges::paradigm::ws::client
