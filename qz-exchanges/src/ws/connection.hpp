// One private-stream connection of a venue, shared by its client and by the tasks of the
// listeners started on it: the generic WebSocket client, the login check of its first
// connection, and subscriptions counted per holder.
//
//   auto conn = co_await Connection::open({.client_id = id, .builder = builder, .settings = s});
//   auto rx = (*conn)->incoming();                       // before subscribing: nothing is missed
//   co_await (*conn)->acquire({position});               // the first holder subscribes
//   ...
//   co_await (*conn)->release({position}, on_last);      // the last holder unsubscribes
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/ws/exchange_client.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/sync/async_mutex.hpp"
#include "qz-core/src/utils/sync/unbounded_queue.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/client/ws_config.hpp"

namespace qz_exchanges::ws::connection {

using qz_core::client::ws::exchange_client::ExchangeClient;
using qz_core::client::ws::exchange_client::ExchangeClientError;
using qz_core::client::ws::exchange_client::IncomingReceiver;
using qz_core::client::ws::messages::MessageBuilder;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::domain::exchanges::common::WebsocketError;

struct OpenSettings {
  std::string client_id;
  std::shared_ptr<const MessageBuilder> builder;
  // The venue's address of the stream (a URL or host and path): what MARANTHEX_ENDPOINTS is
  // checked for (`client::host_check`).
  std::string endpoint;
  client::ws_config::WsConnectionSettings settings = client::ws_config::WsConnectionSettings::listener();
  qz_core::client::ws::models::ReconnectOptions reconnect_options =
      qz_core::client::ws::models::ReconnectOptions::long_lived();
  // The account's credentials, which no text of the connection shows (ExchangeClientConfig::account).
  qz_core::utils::withheld::Withheld account{};
};

// The connection settings of a listener's client built from its configuration: the client id,
// its builder, the stream's address, the configuration's settings and reconnect options (moved
// out) and its credentials as the texts withhold them.
OpenSettings open_settings(std::string client_id, std::shared_ptr<const MessageBuilder> builder,
                           std::string endpoint, client::ws_config::WebsocketConfigCachedWithAPI& config);
// The REST configuration of the same market's client: key, secret and passphrase moved out of
// `config` (the REST construction wipes the secret), the shared cache, and the client id when
// one is given.
client::config::RestConfigCachedWithAPI rest_config(client::ws_config::WebsocketConfigCachedWithAPI& config,
                                                    std::optional<std::string> client_id = std::nullopt);
// The connections a client makes, for the listeners that act on a reconnection (their streams
// may have missed changes while it was down).
class Reconnections {
 public:
  // After every connection the client makes (the first included), before it is read.
  void connected();
  // One item (the connection's number: 2, 3, ...) per connection made from now on.
  qz_core::utils::sync::unbounded_queue::Receiver<std::uint64_t> watch();

 private:
  std::mutex mu_;
  std::uint64_t count_ = 0;
  std::vector<qz_core::utils::sync::unbounded_queue::Sender<std::uint64_t>> watchers_;
};

class Connection {
 public:
  // Makes the first connection (as the reconnect options allow; the client checks the login
  // when the builder expects a reply to it, at most the subscription time-out, on this and
  // every later connection). Fails with WebsocketClient carrying the client's error: the
  // connection could not be made, or Login with the venue's words (refused) or "no reply
  // within <time-out>". Nothing is left running after a failure.
  static boost::asio::awaitable<std::expected<std::shared_ptr<Connection>, WebsocketError>> open(OpenSettings settings);

  const std::string& client_id() const { return client_.client_id(); }
  const ExchangeClient& client() const { return client_; }
  // A receiver of every frame read from now on (take it before subscribing).
  IncomingReceiver incoming() const { return client_.incoming(); }
  // Hands every frame read from now on to `tap` (see exchange_client::FrameTap); take it before
  // subscribing. `remove_tap` lets it go at once.
  void add_tap(std::shared_ptr<qz_core::client::ws::exchange_client::FrameTap> tap) const {
    client_.add_tap(std::move(tap));
  }
  void remove_tap(const qz_core::client::ws::exchange_client::FrameTap* tap) const { client_.remove_tap(tap); }
  // A receiver of one item per reconnection from now on (logged in and subscriptions
  // confirmed again).
  qz_core::utils::sync::unbounded_queue::Receiver<std::uint64_t> reconnections() const {
    return reconnections_->watch();
  }

  // Takes a hold on each subscription: the ones nobody held are subscribed (together, in
  // order); a subscription the connection already carries counts as subscribed. On failure no
  // hold of this call is kept. Holds are taken and given up one call at a time.
  boost::asio::awaitable<std::expected<void, ExchangeClientError>> acquire(std::vector<SubscriptionMessage> list);
  // Gives the holds up; the subscriptions nobody holds any more are unsubscribed (unless
  // `unsubscribe` is false: the connection is gone), after `before_unsubscribe(them)`; their
  // confirmation is awaited at most the close time-out (a release never waits long for a peer).
  // Returns the unsubscription's result, or nothing when no frame was sent.
  boost::asio::awaitable<std::optional<std::expected<void, ExchangeClientError>>> release(
      std::vector<SubscriptionMessage> list, bool unsubscribe = true,
      std::function<void(const std::vector<SubscriptionMessage>&)> before_unsubscribe = {});
  // How many holds a subscription has.
  std::size_t holders(const SubscriptionMessage& m) const;

  explicit Connection(ExchangeClient client,
                      std::chrono::nanoseconds close_timeout = client::ws_config::WsConnectionSettings{}.close_timeout,
                      std::shared_ptr<Reconnections> reconnections = std::make_shared<Reconnections>())
      : client_(std::move(client)), close_timeout_(close_timeout), reconnections_(std::move(reconnections)) {}

 private:
  ExchangeClient client_;
  std::chrono::nanoseconds close_timeout_;
  std::shared_ptr<Reconnections> reconnections_;
  std::shared_ptr<qz_core::utils::sync::async_mutex::AsyncMutex> holds_mutex_ =
      std::make_shared<qz_core::utils::sync::async_mutex::AsyncMutex>();
  mutable std::mutex counts_mu_;
  std::vector<std::pair<SubscriptionMessage, std::size_t>> counts_;  // few entries
};

}  // namespace qz_exchanges::ws::connection
