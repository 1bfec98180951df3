// What the exchange WebSocket client asks of a venue: the message builder, and the description
// of one topic subscription.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/ws/transport.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_core::client::ws::messages {

using transport::Frame;
using CurrencyPair = domain::exchanges::entities::CurrencyPair;

// One topic subscription. Two are the same entry of a client's subscription set when topic,
// pair and the whole parameter map are equal.
struct SubscriptionMessage {
  std::string topic;
  CurrencyPair currency_pair;  // a placeholder pair for builders that need none
  std::map<std::string, std::string> params;  // builder-specific extra arguments

  bool operator==(const SubscriptionMessage&) const = default;
  // SubscriptionMessage { topic: "orders", currency_pair: CurrencyPair { base: "BTC", quote:
  // "USDT" }, params: {"instType": "SWAP"} }
  std::string debug() const;
};

// What a received frame says about a request waiting for its reply (a login, a subscription).
struct ReplyVerdict {
  enum class Kind : std::uint8_t {
    Confirmed,  // the reply accepts the request
    Rejected,   // a reply the request does not accept yet: it is sent again (subscriptions)
    Refused,    // the venue refuses the request; `message` holds its words
    Unrelated,  // not a reply to this request: keep waiting
  };
  Kind kind = Kind::Unrelated;
  std::string message;

  static ReplyVerdict confirmed() { return {Kind::Confirmed, {}}; }
  static ReplyVerdict rejected() { return {Kind::Rejected, {}}; }
  static ReplyVerdict refused(std::string why) { return {Kind::Refused, std::move(why)}; }
  static ReplyVerdict unrelated() { return {Kind::Unrelated, {}}; }
  bool operator==(const ReplyVerdict&) const = default;
};

// Everything particular to one venue stream. The client holds one builder and calls it from
// several tasks at once: every operation is const and must be safe from any thread (builders
// are plain copyable values; what a copy shares, such as a REST client, synchronises itself).
// No frame operation fails: a builder that cannot do better answers with a harmless frame (no
// login: its heartbeat; no subscriptions: an empty ping); an endpoint that cannot be had is an
// error of `try_build_endpoint`.
class MessageBuilder {
 public:
  virtual ~MessageBuilder() = default;

  // The URL of the next connection attempt (asked anew at every attempt; may do network work).
  virtual boost::asio::awaitable<std::string> build_endpoint() const = 0;
  // The same, or why there is none (a venue that must ask for a key first): the attempt then
  // fails and the reconnect schedule goes on. By default build_endpoint's text. The client
  // asks this one.
  virtual boost::asio::awaitable<utils::Expected<std::string>> try_build_endpoint() const;
  // The login frame, queued after every successful connection.
  virtual Frame build_auth() const = 0;
  virtual Frame build_subscription(SubscriptionMessage subscription) const = 0;
  virtual Frame build_unsubscription(SubscriptionMessage subscription) const = 0;
  // Whether a received frame confirms the (un)subscription.
  virtual bool verify_subscription(SubscriptionMessage subscription, Frame reply) const = 0;
  virtual bool verify_unsubscription(SubscriptionMessage subscription, Frame reply) const = 0;
  // The frame the heartbeat task queues after its empty ping.
  virtual Frame build_heartbeat() const = 0;
  // The heartbeat period the venue asked for on the last connection (KuCoin's token reply names
  // one), which replaces the configured one from the next heartbeat on; nothing by default.
  virtual std::optional<std::chrono::nanoseconds> heartbeat_interval() const { return std::nullopt; }

  // What a received frame says about a pending (un)subscription. By default the answer of
  // verify_subscription / verify_unsubscription: confirmed, or rejected (sent again). A builder
  // that can tell its own replies apart answers Unrelated for the others and Refused for a
  // refusal, which ends the request with the venue's words.
  virtual ReplyVerdict subscription_verdict(const SubscriptionMessage& subscription, const Frame& reply,
                                            bool subscribe) const {
    const bool ok = subscribe ? verify_subscription(subscription, reply) : verify_unsubscription(subscription, reply);
    return ok ? ReplyVerdict::confirmed() : ReplyVerdict::rejected();
  }
  // Whether the venue answers the login frame (false: no login, or none it answers).
  virtual bool expects_login_reply() const { return false; }
  // What a received frame says about the login of the connection. Besides the data frames it
  // sees the pongs the connection gets meanwhile (a Pong frame: the answer of a login frame that
  // is a ping) and the venue's close frame, which it may read as a refusal (else the close is a
  // lost connection).
  virtual ReplyVerdict login_verdict(const Frame& /*reply*/) const { return ReplyVerdict::unrelated(); }

  // Whether a received frame is a push: data of a subscription the venue sends of its own, not an
  // answer to a request (a login, a subscription, a heartbeat). A connection that delivered one
  // has proven itself: its loss starts the reconnection waits from the first again, however soon
  // it came. Asked of each frame a connection reads until its first push; false by default.
  virtual bool is_push(const Frame& /*frame*/) const { return false; }

  // Whether a received frame says that the venue has ended the stream although the socket is
  // still open (Binance's "listenKeyExpired"): the words for the log line, or nothing for any
  // other frame. The client then takes the connection as lost and connects again, asking
  // `try_build_endpoint` for a fresh address.
  virtual std::optional<std::string> ends_connection(const Frame& /*frame*/) const { return std::nullopt; }
  // A received frame as a log line may show it: a builder whose venue pushes secrets (a listen
  // key) hides them here.
  virtual std::string shown(const Frame& frame) const { return frame.display(); }
};

}  // namespace qz_core::client::ws::messages

template <>
struct std::hash<qz_core::client::ws::messages::SubscriptionMessage> {
  std::size_t operator()(const qz_core::client::ws::messages::SubscriptionMessage& m) const noexcept;
};
