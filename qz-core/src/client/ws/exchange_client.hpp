// The one generic WebSocket client of every venue's private stream.
//
//   ExchangeClientConfig cfg;
//   cfg.client_id = "bybit-private";
//   cfg.message_builder = std::make_shared<MessageBuilderBybitV5>(...);
//   cfg.subscription_config = {5, 1s, 10s};
//   cfg.heartbeat_config = HeartbeatConfig{{5, 1s, 10s}, 20s};
//   auto client = co_await ExchangeClient::create(std::move(cfg));     // first connection made
//   auto rx = client->incoming();                                      // every data frame from now on
//   co_await client->subscribe({SubscriptionMessage{"order", pair, {}}});
//   auto frame = co_await rx.recv();
//
// A client owns one reconnecting connection to the URL its builder names (rewritten by the
// MARANTHEX_ENDPOINTS setting) and three tasks on the shared run time:
//   - the writer sends the frames queued on the out-queue (at most 64 items: a subscription
//     beyond that is refused with QueueSend);
//   - the reader hands every data frame to the client's taps (consumers that take each frame as
//     it is read, before any bound: a position listener folds what it keeps there), then to the
//     incoming broadcast, and ends when the connection has ended for good (closed by its owner,
//     or given up). It never waits for a reader: the socket is read whatever the readers do, so
//     pings are answered and a close frame or a silent peer is noticed even while nobody takes
//     the frames. They wait in the broadcast, 65535 and 4 MiB at most (held for the first reader
//     while none is active and no tap took them; beyond a bound the oldest are dropped: a WARN
//     when a run of drops starts, an INFO with the count when it ends);
//   - the heartbeat task (when configured) queues an empty ping and the builder's heartbeat
//     frame at once and every `interval` (or the period the builder says the venue asked for),
//     while the out-queue is nearly empty.
// Every connection attempt (the first and each reconnection) sends the login frame and, when
// the builder expects a reply, judges the venue's answer; then every confirmed subscription is
// sent again and judged as `subscribe` judges it. A refusal or no answer within the
// subscription time-out fails the attempt: the first connection fails with Login /
// SubscriptionRefused / SubscriptionTimeout, a reconnection is retried on the schedule (ERROR
// per failed attempt, a venue's close frame named by its code and reason). Frames read meanwhile
// come out first. Then the subscriptions a `subscribe` call still waits for (the connection
// before was lost under it) are sent too: the call judges the answer on the new connection,
// within its one time-out. No subscription goes twice on one connection. Pings are answered by
// the WebSocket layer, one pong each. A close frame the owner did not ask for, a frame the builder
// says ends the stream, and a connection silent for `idle_timeout` (WARN) are losses: the
// client connects again.
//
// Releasing the client (or `close()`) ends all three tasks and closes the connection with a
// close frame; a write still under way and the closing handshake get `close_timeout` in all,
// then the socket is shut: nothing of a client outlives its owner for long.
//
// Settings names. The settings also go by other names; this code uses one naming, and the
// others map onto it so:
//   subscription_config.max_retries     = max_resends      (re-sends after a rejected reply)
//   subscription_config.retry_interval  = resend_interval
//   subscription_config.timeout         = subscription_timeout
//   heartbeat_config                    = heartbeat_options
//     .interval, .retry.max_retries, .retry.retry_interval, .retry.timeout
//                                       = interval, max_retries, retry_interval, timeout
//   client_id                           = id
//   incoming()                          = message_broadcast (the inactive end that mints receivers)
//   ExchangeClient::create              = new
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/src/client/ws/messages.hpp"
#include "qz-core/src/client/ws/models.hpp"
#include "qz-core/src/client/ws/transport.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/sync/bounded_broadcast.hpp"
#include "qz-core/src/utils/withheld.hpp"

namespace qz_core::client::ws::exchange_client {

inline constexpr std::string_view kLogTarget = "qz_core::client::ws::exchange_client";
inline constexpr std::size_t kIncomingCapacity = 65535;
inline constexpr std::size_t kIncomingBytes = std::size_t{4} << 20;

using messages::MessageBuilder;
using messages::SubscriptionMessage;
using models::ReconnectOptions;
using models::WsMessage;
using transport::Frame;
using transport::SocketError;
using Duration = std::chrono::nanoseconds;

struct RetryConfig {
  std::optional<std::uint64_t> max_retries;  // absent: no limit
  Duration retry_interval{std::chrono::seconds(1)};  // must not be zero
  Duration timeout{std::chrono::seconds(10)};
};

struct HeartbeatConfig {
  RetryConfig retry;                            // max_retries 0: the task never sends
  Duration interval{std::chrono::seconds(20)};  // must not be zero
};

// The credentials a client's texts never show: the account's (fixed), and those its latest two
// connections carried: the URL's (a token or a listen key: `transport::url_credentials`), the
// login's key, passphrase and signature and a subscription's own signature
// (`Withheld::add_in_json`). A venue may quote them back (a refused login echoed, a close reason
// naming the listen key, a push row naming the key): no text made of a received frame (a log
// line, a refusal, a close reason, a listener's WARN) shows them. Shared by the client and the
// listeners that write texts of its frames.
class StreamCredentials {
 public:
  explicit StreamCredentials(utils::withheld::Withheld account = {});

  // A new connection to `url` (before any frame of it is sent).
  void connected(std::string_view url);
  // A frame sent on the current connection.
  void sending(const Frame& frame);
  // All of them now (a snapshot: cheap to take for every frame read).
  std::shared_ptr<const utils::withheld::Withheld> withheld() const;
  // `text` without them.
  std::string shown(std::string_view text) const { return withheld()->shown(text); }

 private:
  void gather();  // `all_` anew (under the lock)

  const utils::withheld::Withheld account_;
  mutable std::mutex mu_;
  utils::withheld::Withheld current_;
  utils::withheld::Withheld previous_;
  std::shared_ptr<const utils::withheld::Withheld> all_;
};

struct ExchangeClientConfig {
  // subscribe/unsubscribe: `timeout` per confirmation, `max_retries` re-sends after rejected
  // replies, `retry_interval` apart.
  RetryConfig subscription_config;
  std::optional<HeartbeatConfig> heartbeat_config;
  // The caller's idea of the endpoint; not used: every attempt asks the builder.
  std::string url;
  std::string client_id;  // "[client_id]" heads every log line of the client
  std::shared_ptr<const MessageBuilder> message_builder;
  ReconnectOptions reconnect_options = ReconnectOptions::defaults();
  // Liveness: a connection that receives nothing (no frame, no pong) this long is taken as
  // dropped and made again, with a WARN naming the client. None: no bound.
  std::optional<Duration> idle_timeout;
  // A close abandons what is still being written, and the closing handshake, after this long:
  // the socket is then closed and every task of the client ends, whatever the peer does.
  Duration close_timeout{std::chrono::seconds(1)};
  // The bytes of frames the incoming broadcast holds at most (the payloads; the newest frame is
  // held whatever its size).
  std::size_t incoming_bytes = kIncomingBytes;
  // What the keys of MARANTHEX_ENDPOINTS must name (a venue's stream: every host this library
  // calls, and its own host); by default they are not checked.
  endpoints::HostCheck hosts{};
  // The account's credentials (its key, secret and passphrase), withheld by every text of the
  // client besides those its connections carry (StreamCredentials).
  utils::withheld::Withheld account{};

  // The settings every private position listener uses: subscriptions 5 re-sends 1 s apart with
  // a 10 s time-out, a heartbeat every 20 s, nothing received for three heartbeat periods (60 s)
  // is a drop, the default reconnect options.
  static ExchangeClientConfig listener(std::string client_id, std::string url,
                                       std::shared_ptr<const MessageBuilder> builder);
};

// The error of `create`, `subscribe` and `unsubscribe`.
class ExchangeClientError {
 public:
  enum class Kind : std::uint8_t {
    InitialConnection,       // never built by the client
    Websocket,               // the first connection was given up: the last attempt's error
    SerDe,                   // never built by the client
    Send,                    // never built by the client
    QueueSend,               // the writer has ended: the unsent item
    Close,                   // never built by the client
    Receive,                 // never built by the client
    SubscriptionTimeout,     // no confirmation of a subscription in time
    TopicAlreadySubscribed,  // subscribe: already recorded
    TopicNotFound,           // unsubscribe: not recorded
    EndOfStream,             // never built by the client
    InvalidConfig,           // create: a zero period
    SubscriptionRefused,     // subscribe/unsubscribe: the venue refused it (its words)
    Login,                   // the venue refused the login or never answered it (built by the
                             // connectors that wait for the login reply)
    UnsubscriptionTimeout,   // no confirmation of an unsubscription in time
  };

  static ExchangeClientError initial_connection(std::string address);
  static ExchangeClientError websocket(SocketError e);
  static ExchangeClientError serde(std::string message);
  static ExchangeClientError send(Frame unsent);
  static ExchangeClientError queue_send(WsMessage unsent);
  static ExchangeClientError close();
  static ExchangeClientError receive();
  static ExchangeClientError subscription_timeout(std::string timeout_text, std::string topic);
  static ExchangeClientError unsubscription_timeout(std::string timeout_text, std::string topic);
  static ExchangeClientError topic_already_subscribed(std::string topic);
  static ExchangeClientError topic_not_found(std::string topic);
  static ExchangeClientError end_of_stream();
  static ExchangeClientError invalid_config(std::string message);
  static ExchangeClientError subscription_refused(std::string topic, std::string message);
  static ExchangeClientError login(std::string message);

  Kind kind() const { return kind_; }
  // "Websocket error: ...", "Timeout after 5s when subscribing to 'orders'", ...
  std::string display() const;
  // Websocket(Io("...")), SubscriptionTimeout("5s", "orders"), EndOfStream, ...
  std::string debug() const;
  // The text of the wrapped error, for the kinds that wrap one.
  std::optional<std::string> cause() const;
  // The system's boxed error: the display text with the cause under it.
  utils::Error boxed() const;

  const SocketError* socket_error() const { return std::get_if<SocketError>(&payload_); }
  const WsMessage* unsent_message() const { return std::get_if<WsMessage>(&payload_); }
  const Frame* unsent_frame() const { return std::get_if<Frame>(&payload_); }
  // The topic (subscription kinds), the address (InitialConnection) or the message.
  const std::string& text() const { return text_; }
  // SubscriptionTimeout, UnsubscriptionTimeout: the time-out; SubscriptionRefused: the venue's words.
  const std::string& timeout_text() const { return detail_; }

 private:
  ExchangeClientError(Kind k, std::string text = {}) : kind_(k), text_(std::move(text)) {}
  template <class Payload>
  static ExchangeClientError carrying(Kind k, Payload p) {
    ExchangeClientError out(k);
    out.payload_ = std::move(p);
    return out;
  }
  Kind kind_;
  std::string text_;
  std::string detail_;
  std::variant<std::monostate, SocketError, Frame, WsMessage> payload_;
};

namespace detail {
struct Core;
}

using IncomingReceiver = utils::sync::bounded_broadcast::Receiver<Frame>;

// A consumer of the frames a client reads, called on the reader's strand with every data frame
// as it is read, in order, before the frame is broadcast: what it keeps it shapes there (a
// position listener folds by position), so no bound of the broadcast loses any of it. It must
// not wait.
class FrameTap {
 public:
  virtual ~FrameTap() = default;
  // Takes a frame; false once it wants no more (it is then let go).
  virtual bool take(const Frame& frame) = 0;
  // The connection has ended for good (or the client was closed): no frame follows. Called once.
  virtual void ended() = 0;
};

class ExchangeClient {
 public:
  // Makes the first connection (at most one attempt plus one per wait of the retry schedule)
  // and starts the tasks. Fails with `Websocket` (the last attempt's error; no task started) or
  // `InvalidConfig` (a zero heartbeat interval, heartbeat retry interval or re-send interval).
  static boost::asio::awaitable<std::expected<ExchangeClient, ExchangeClientError>> create(
      ExchangeClientConfig config);

  // An empty client (only to be assigned or destroyed).
  ExchangeClient() = default;
  ExchangeClient(ExchangeClient&&) noexcept;
  ExchangeClient& operator=(ExchangeClient&&) noexcept;
  ExchangeClient(const ExchangeClient&) = delete;
  ExchangeClient& operator=(const ExchangeClient&) = delete;
  ~ExchangeClient();  // close()

  // For each message in order: refused when already recorded, its frame queued, then recorded
  // once a received frame confirms it (re-sending after rejected replies), SubscriptionRefused
  // when the builder reads a refusal, or SubscriptionTimeout (`timeout` after its frame was
  // queued). While it waits, every reconnection sends it again. Stops at the first failure.
  boost::asio::awaitable<std::expected<void, ExchangeClientError>> subscribe(
      std::vector<SubscriptionMessage> messages) const;
  // The mirror image: refused when not recorded, removed once confirmed.
  boost::asio::awaitable<std::expected<void, ExchangeClientError>> unsubscribe(
      std::vector<SubscriptionMessage> messages) const;

  // A receiver of every data frame the client reads from now on (the first one activated while
  // none was, also of the frames read meanwhile). A receiver that stops taking frames loses the
  // oldest once 65535 (or 4 MiB of them) wait for it; the client's reader goes on. Drop it when
  // done.
  IncomingReceiver incoming() const;
  // Hands every data frame read from now on to `tap` (see FrameTap) until its `take` says no
  // more; once the connection has ended for good, `ended` is called (at once when it has ended
  // already).
  void add_tap(std::shared_ptr<FrameTap> tap) const;
  // Lets a tap go now (its `ended` is not called).
  void remove_tap(const FrameTap* tap) const;
  // The bytes of frames the incoming broadcast holds now.
  std::size_t incoming_bytes() const;

  // Ends the tasks and closes the connection (a close frame, then the peer's answer). Later
  // subscriptions fail with QueueSend; receivers get what is held for them, then Closed.
  void close();

  const std::string& client_id() const;
  const RetryConfig& subscription_config() const;
  // The confirmed subscriptions (re-sent after every reconnection), in no particular order.
  std::vector<SubscriptionMessage> subscriptions() const;
  // What the client's texts withhold, for those who write texts of its frames (never null).
  std::shared_ptr<const StreamCredentials> credentials() const;

  // How many writer, reader and heartbeat tasks of all clients of the process are running.
  static std::size_t running_tasks();

 private:
  explicit ExchangeClient(std::shared_ptr<detail::Core> core);
  std::shared_ptr<detail::Core> core_;
};

}  // namespace qz_core::client::ws::exchange_client
