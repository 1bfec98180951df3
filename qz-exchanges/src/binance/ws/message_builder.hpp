// Binance's user-data streams (USD-M, COIN-M, options): no login frame and no subscription; the
// stream is named by a listen key in the URL, obtained by a POST that carries only the API key
// and asked for again at every connection attempt and, to keep it valid, at a fixed period.
//
//   MessageBuilderBinancePrivate builder(message_builder::kLinear, api_key, Environment::Mainnet,
//                                        "wss://fstream.binance.com/ws");
//   auto url = co_await builder.try_build_endpoint();  // "wss://fstream.binance.com/ws/<key>"
//
// The key is a secret: no log line or error text shows it (the REST layer masks "listenKey" in
// its response record, the WebSocket layer hides long path segments of every URL it shows).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/ws/stream_builder.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/sync/unbounded_queue.hpp"
#include "qz-exchanges/src/binance/hosts.hpp"

namespace qz_exchanges::binance::ws::message_builder {

using qz_core::client::ws::messages::Frame;
using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::messages::SubscriptionMessage;

// What differs between the three user-data streams.
struct Stream {
  API api;
  ent::Exchange exchange;
  std::string_view listen_key_path;  // "/fapi/v1/listenKey"
  std::string_view builder_target;   // the builder's log target
};

extern const Stream kLinear;
extern const Stream kInverse;
extern const Stream kOption;

// The stream's frames and endpoint. The endpoint source (one listen-key POST per connection
// attempt) is shared by copies; the builder keeps the API key (for the key header) and no
// secret.
class MessageBuilderBinancePrivate final : public qz_core::client::ws::stream_builder::StreamBuilder {
 public:
  // `url`: "wss://" and the stream base ("wss://fstream.binance.com/ws"). Demo has no Binance
  // host: every endpoint is then refused before anything is sent.
  MessageBuilderBinancePrivate(const Stream& stream, std::string api_key, ent::Environment environment,
                               std::string url);

  // (try_build_endpoint) A fresh listen key (one POST to the stream's path on its REST host,
  // with the key header and nothing else) and the endpoint `url` + "/" + key. Fails with "Error
  // while getting listen key: " and the reason (the REST error, a reply that is no JSON object
  // with a "listenKey" text of letters and digits), logged at ERROR.
  // Every frame is an empty ping: the stream has no login and no subscriptions.
  Frame build_auth() const override { return Frame::ping(); }
  // The stream's verdict on the listen key of a connection: it answers the connection's first
  // frame (its empty ping) with a pong once it took the key, and refuses a key it does not know
  // (or no longer knows) by closing the connection with 1008, which names the code and the
  // venue's reason ("the stream refused the listen key: 1008 Invalid listen key"). A refusal
  // at the first connection fails it (the subscription raises), a later one fails that attempt.
  bool expects_login_reply() const override { return true; }
  ReplyVerdict login_verdict(const Frame& reply) const override;
  Frame build_subscription(SubscriptionMessage) const override { return Frame::ping(); }
  Frame build_unsubscription(SubscriptionMessage) const override { return Frame::ping(); }
  Frame build_heartbeat() const override { return Frame::ping(); }
  // "listenKeyExpired": the key of the connection is no longer valid (a fresh one is asked for).
  std::optional<std::string> ends_connection(const Frame& frame) const override;
  // Every event the stream sends names its type ("e"); the stream answers nothing else in text.
  bool is_push(const Frame& frame) const override;
  // Pushes with their "listenKey" values hidden.
  std::string shown(const Frame& frame) const override;

  const std::string& url() const { return url_; }

 private:
  std::string url_;
};

// Keeps a stream's listen key valid: asks the builder for a key every `period` until the guard
// is gone (the task then ends at once, or after the request under way). Failures show only in
// the builder's own log line.
class KeepAlive {
 public:
  static std::shared_ptr<KeepAlive> start(std::shared_ptr<const qz_core::client::ws::messages::MessageBuilder> builder,
                                          std::chrono::nanoseconds period);
  explicit KeepAlive(qz_core::utils::sync::unbounded_queue::Sender<std::monostate> stop) : stop_(std::move(stop)) {}

 private:
  qz_core::utils::sync::unbounded_queue::Sender<std::monostate> stop_;  // its end stops the task
};

}  // namespace qz_exchanges::binance::ws::message_builder
