// Login, subscription and reconnection of Bybit's private stream (`private` is a C++
// keyword, hence `private_`).
//
// The login frame is {"args":[<api key>,<expiry>,<signature>],"op":"auth"}: the expiry is the
// clock in epoch milliseconds plus ten seconds, written as a JSON integer, and the signature
// the lowercase hex HMAC-SHA256, keyed with the API secret, of "GET/realtime" followed by the
// expiry's digits. The subscription frame is {"args":[<topic texts>],"op":"subscribe"}. Both
// are compact with their members in key order. The secret is never sent, logged or printed
// (the connection's log lines redact the login frame).
//
// `PrivateStream::private_persist` opens the stream for a list of topics: it connects, queues
// the login and the subscription, and waits for the venue's answers to both (a refusal, or no
// answer within the reply time-out, fails the call with the venue's reason; a connection lost
// before the answers is made again, with a fresh login and the subscription, at once and then on
// the reconnect policy's waits, the answers on the new one ending the call within the same
// time-out). The stream then
// keeps itself open on the long-lived reconnect policy: when a connection ends (dropped, closed
// by the venue, or silent for `idle_timeout`) it connects again at once with a fresh login and
// the same subscription, checking both answers as the first time, and after each failed
// attempt (a refused login or subscription counts as one, logged at ERROR) waits 1 s, 2 s,
// 4 s ... up to 60 s; the waits start over after a connection that held (policy settings).
// Each reconnection yields one empty item before the new connection's messages (INFO). The
// stream ends only when its owner closes it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange/bybit/src/ws/client/mod.hpp"
#include "qz-core/src/client/ws/reconnect_policy.hpp"
#include "exchange/bybit/src/ws/models/private_.hpp"

namespace bybit::ws::client::private_ {

using models::private_::Topic;

struct PrivateConnectOptions {
  std::string api_key;
  std::string api_secret;  // the HMAC key of the login; never sent or shown
  std::optional<std::string> max_alive_time;

  // PrivateConnectOptions { api_key: "***", api_secret: "***", max_alive_time: None }
  std::string debug() const;
};

inline constexpr std::string_view kPrivatePath = "/v5/private";

// "wss://stream.bybit.com/v5/private" (main network) or the test network's, with
// "?max_alive_time=<value>" appended verbatim when a value is given. Hosts are redirected by
// MARANTHEX_ENDPOINTS when the connection is opened, not here.
std::string make_private_url(const std::optional<std::string>& max_alive_time, bool testnet);

// The login frame's text for an expiry of `now_ms` + 10000.
std::string make_authentication_message(const PrivateConnectOptions& options, std::uint64_t now_ms);
// The same at the current time.
std::string make_authentication_message(const PrivateConnectOptions& options);

// The subscription frame's text for the topic texts, in the given order.
std::string make_subscription_message(const std::vector<std::string>& topics);

std::vector<std::string> topic_texts(const std::vector<Topic>& topics);

inline constexpr const char* kTarget = "bybit::ws::client::private";

struct StreamSettings {
  std::chrono::milliseconds heartbeat{20000};      // ping period of each connection
  std::chrono::milliseconds idle_timeout{60000};   // nothing received this long: a drop
  qz_core::client::ws::reconnect_policy::ReconnectPolicy reconnect;  // waits between attempts
  std::chrono::milliseconds reply_timeout{10000};  // for the login and subscription answers
};

// One connection with the login and the subscription queued as its first frames (in that
// order); nothing waits for the venue's answers here.
boost::asio::awaitable<std::expected<Connection, Error>> private_websocket_conn(std::string url,
                                                                               const PrivateConnectOptions& options,
                                                                               const std::vector<std::string>& topics,
                                                                               ConnectionSettings settings = {});

class PrivateStream {
 public:
  // Opens the stream on the main or the test network (MARANTHEX_ENDPOINTS applies). A first
  // connection that cannot be made is not tried again: its failure is the error, as are a
  // refused login or subscription and answers missing at the reply time-out. A connection lost
  // before the answers came is made again within that time-out.
  static boost::asio::awaitable<std::expected<std::shared_ptr<PrivateStream>, Error>> private_persist(
      std::vector<Topic> topics, bool testnet, PrivateConnectOptions options, StreamSettings settings = {});

  ~PrivateStream();
  PrivateStream(const PrivateStream&) = delete;
  PrivateStream& operator=(const PrivateStream&) = delete;

  // The next item (a message, or nothing); none once the stream is closed. One caller at a time.
  boost::asio::awaitable<std::optional<Item>> next();
  // Ends the stream from any thread: the connection is closed and a wait or a connection
  // attempt in progress is abandoned; `next` then returns none.
  void close();
  bool closed() const { return closed_; }
  // The reconnections made so far: the empty item that follows one is told from a frame that
  // carries no message by this count (read by the caller of `next`).
  std::uint64_t reconnections() const { return reconnections_; }

  struct Opened;  // a confirmed connection and the messages read while confirming it

 private:
  PrivateStream(std::vector<std::string> topics, std::string url, PrivateConnectOptions options,
                StreamSettings settings);
  // One confirmed connection, registered so that `close` can reach it. Its answers are awaited
  // within the reply time-out, or until `*answer_by` (set at this connection when empty).
  boost::asio::awaitable<std::expected<void, Error>> connect(
      std::optional<std::chrono::steady_clock::time_point>* answer_by = nullptr);
  boost::asio::awaitable<void> wait(std::chrono::milliseconds delay);
  struct Waiter;
  static boost::asio::awaitable<void> wait_on(std::shared_ptr<Waiter> w, std::chrono::milliseconds delay,
                                              const std::atomic<bool>* closed);
  std::shared_ptr<MessageStream> current() const;

  const std::vector<std::string> topics_;
  const std::string url_;
  const PrivateConnectOptions options_;
  const StreamSettings settings_;
  qz_core::client::ws::reconnect_policy::Backoff backoff_;
  std::deque<Item> pending_;
  FrameSender sender_;
  std::shared_ptr<Waiter> waiter_;
  mutable std::mutex mutex_;
  std::shared_ptr<MessageStream> stream_;  // under mutex_
  std::atomic<bool> closed_{false};
  const char* awaited_ = "login";  // what the last connection ended unanswered awaited
  std::uint64_t reconnections_ = 0;  // changed by `next` only
};

}  // namespace bybit::ws::client::private_
