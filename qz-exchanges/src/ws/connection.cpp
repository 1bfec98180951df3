/*
 * Opens a private-stream connection and shares its subscriptions among several holders. open turns
 * the settings into a client configuration and hooks a Reconnections counter into the connect
 * callback, which then notifies watchers. acquire subscribes what has no holder yet and then
 * counts the holds; release counts down and unsubscribes what reached zero. holds_mutex_ puts
 * these calls in sequence across their awaits, while counts_mu_ guards only the short accesses to
 * counts_.
 */
#include "qz-exchanges/src/ws/connection.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/client/known_hosts.hpp"

namespace qz_exchanges::ws::connection {

namespace asio = boost::asio;
using qz_core::client::ws::exchange_client::ExchangeClientConfig;

namespace {

// Makes a wait complete with a tuple holding its error code instead of throwing, so a cancelled
// timer raises nothing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

WebsocketError client_error(const ExchangeClientError& e) {
  return WebsocketError(WebsocketError::Kind::WebsocketClient, e.boxed());
}

}  // namespace

OpenSettings open_settings(std::string client_id, std::shared_ptr<const MessageBuilder> builder,
                           std::string endpoint, client::ws_config::WebsocketConfigCachedWithAPI& config) {
  // The credentials are collected here while config still has them. rest_config moves them out of
  // the same object, so this function has to run first when both are used.
  qz_core::utils::withheld::Withheld account;
  for (const auto* value : {&config.api_key, &config.api_secret, &config.api_passphrase}) account.add(*value);
  return {.client_id = std::move(client_id),
          .builder = std::move(builder),
          .endpoint = std::move(endpoint),
          .settings = config.settings,
          .reconnect_options = std::move(config.reconnect_options),
          .account = std::move(account)};
}

client::config::RestConfigCachedWithAPI rest_config(client::ws_config::WebsocketConfigCachedWithAPI& config,
                                                    std::optional<std::string> client_id) {
  client::config::RestConfigCachedWithAPI rest;
  rest.api_key = std::move(config.api_key);
  rest.api_secret = std::move(config.api_secret);
  rest.api_passphrase = std::move(config.api_passphrase);
  rest.client_id = std::move(client_id);
  rest.cache = config.cache;
  return rest;
}

asio::awaitable<std::expected<std::shared_ptr<Connection>, WebsocketError>> Connection::open(OpenSettings settings) {
  auto builder = settings.builder;
  ExchangeClientConfig config;
  config.subscription_config = settings.settings.subscription;
  config.heartbeat_config = settings.settings.heartbeat;
  config.client_id = settings.client_id;
  config.message_builder = builder;
  config.reconnect_options = std::move(settings.reconnect_options);
  config.idle_timeout = settings.settings.idle_timeout;
  config.close_timeout = settings.settings.close_timeout;
  config.incoming_bytes = settings.settings.incoming_bytes;
  config.hosts = client::host_check(settings.endpoint);
  config.account = std::move(settings.account);
  auto reconnections = std::make_shared<Reconnections>();
  // Installed before the configuration is moved into create, so the first connection is counted
  // too. The weak pointer keeps the callback from extending the counter's life: once its owners
  // are gone, the callback does nothing.
  config.reconnect_options.hijack_on_connect_callback([weak = std::weak_ptr<Reconnections>(reconnections)] {
    if (auto r = weak.lock()) r->connected();
  });
  auto creating = ExchangeClient::create(std::move(config));
  auto client = co_await std::move(creating);
  if (!client) co_return std::unexpected(client_error(client.error()));
  co_return std::make_shared<Connection>(std::move(*client), settings.settings.close_timeout, std::move(reconnections));
}

// The first connection raises count_ to 1 and notifies nobody; the second sends 2 to each watcher.
// A watcher whose send fails is erased in the same pass.
void Reconnections::connected() {
  std::lock_guard lock(mu_);
  const std::uint64_t n = ++count_;
  if (n == 1) return;
  std::erase_if(watchers_, [n](const auto& tx) { return !tx.send(n); });
}

// The sender is registered under the lock that connected() takes, so a watcher added after
// connection 2 receives 3 as its first item.
qz_core::utils::sync::unbounded_queue::Receiver<std::uint64_t> Reconnections::watch() {
  auto [tx, rx] = qz_core::utils::sync::unbounded_queue::channel<std::uint64_t>();
  std::lock_guard lock(mu_);
  watchers_.push_back(std::move(tx));
  return std::move(rx);
}

// Takes counts_mu_ itself, and that mutex is not recursive, so a caller must not already hold it.
std::size_t Connection::holders(const SubscriptionMessage& m) const {
  std::lock_guard lock(counts_mu_);
  for (const auto& [entry, n] : counts_)
    if (entry == m) return n;
  return 0;
}

asio::awaitable<std::expected<void, ExchangeClientError>> Connection::acquire(std::vector<SubscriptionMessage> list) {
  // Held until this call returns, the subscription's await included. Otherwise a second acquire
  // could count a hold on a subscription that is still pending and may fail.
  auto locking = holds_mutex_->lock();
  auto guard = co_await std::move(locking);
  if (!guard.owns()) co_return std::unexpected(ExchangeClientError::end_of_stream());  // the caller was cancelled
  std::vector<SubscriptionMessage> fresh;
  // Repeats within list are sent once but counted each time below: acquiring {A, A} from zero
  // subscribes A once and leaves two holds, which take two releases of A to clear.
  for (const auto& m : list)
    if (holders(m) == 0 && std::find(fresh.begin(), fresh.end(), m) == fresh.end()) fresh.push_back(m);
  if (!fresh.empty()) {
    auto subscribing = client_.subscribe(fresh);
    auto subscribed = co_await std::move(subscribing);
    // Already carried (a reconnection re-sent it, or an unsubscription that failed left it).
    if (!subscribed && subscribed.error().kind() != ExchangeClientError::Kind::TopicAlreadySubscribed)
      co_return std::unexpected(std::move(subscribed.error()));
  }
  // Counting starts only after the subscription succeeded, which is why a failed call leaves no
  // hold behind.
  std::lock_guard lock(counts_mu_);
  for (const auto& m : list) {
    auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& e) { return e.first == m; });
    if (it == counts_.end()) counts_.emplace_back(m, 1);
    else ++it->second;
  }
  co_return std::expected<void, ExchangeClientError>{};
}

asio::awaitable<std::optional<std::expected<void, ExchangeClientError>>> Connection::release(
    std::vector<SubscriptionMessage> list, bool unsubscribe,
    std::function<void(const std::vector<SubscriptionMessage>&)> before_unsubscribe) {
  auto locking = holds_mutex_->lock();
  auto guard = co_await std::move(locking);  // a cancelled wait still gives the holds up
  std::vector<SubscriptionMessage> last;
  {
    std::lock_guard lock(counts_mu_);
    for (const auto& m : list) {
      auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& e) { return e.first == m; });
      // A subscription without a hold is skipped, so a surplus release cannot take a count below
      // zero.
      if (it == counts_.end()) continue;
      // With two holders the first release leaves 1 and sends nothing; the second reaches 0, drops
      // the entry and queues the topic for unsubscription.
      if (--it->second == 0) {
        last.push_back(m);
        counts_.erase(it);
      }
    }
  }
  if (last.empty() || !unsubscribe) co_return std::nullopt;
  // Runs after counts_mu_ is let go, so the callback may call holders(), which already gives 0 for
  // these subscriptions.
  if (before_unsubscribe) before_unsubscribe(last);
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, close_timeout_);
  auto unsubscribing = client_.unsubscribe(last);
  auto expiry = timer.async_wait(kTuple);
  // Whichever finishes first cancels the other. Index 1 means the timer won, index 0 carries the
  // client's own result.
  auto raced = std::move(unsubscribing) || std::move(expiry);
  auto r = co_await std::move(raced);
  if (r.index() == 1) {
    // The error names only the first topic, even when several were sent; last is not empty here
    // because of the early return above. The holds stay given up after a time-out or failure, so a
    // later acquire subscribes again and accepts TopicAlreadySubscribed.
    auto timeout = ExchangeClientError::unsubscription_timeout(qz_core::utils::json::debug::duration(close_timeout_),
                                                               last.front().topic);
    co_return std::optional<std::expected<void, ExchangeClientError>>(std::unexpected(std::move(timeout)));
  }
  co_return std::optional<std::expected<void, ExchangeClientError>>(std::move(std::get<0>(r)));
}

}  // namespace qz_exchanges::ws::connection
