// Gate.io's private-stream frames, for the three markets with a private stream: USDT-settled
// futures ("wss://fx-ws.gateio.ws/v4/ws/usdt"), BTC-settled futures (".../v4/ws/btc") and options
// ("wss://op-ws.gateio.live/v4/ws"). One builder type; `Stream` says which market it speaks for.
//
//   login        none: every subscription carries its own signature (the connection's first
//                frame is the heartbeat)
//   subscribe    {"auth":{"KEY":"<key>","SIGN":"<signature>","method":"api_key"},
//                 "channel":"futures.positions","event":"subscribe","payload":[...],"time":<s>}
//                SIGN = lower-case hex HMAC-SHA512(secret, "channel=<channel>&event=subscribe&time=<s>")
//   unsubscribe  {"channel":"futures.positions","event":"unsubscribe","time":<s>}
//   heartbeat    {"channel":"futures.ping","time":<ms>} (Gate.io answers "futures.pong")
//
// Channel: the market's prefix ("futures." / "options.") and the topic; "cross_balances" is
// "spot.cross_balances" for the USDT-settled and options streams, both ways. Payload of
// "positions" and "orders": [<user_id>, <contract>] when the subscription names a "user_id"
// (the BTC-settled stream requires one: without it the builder sends its heartbeat instead, with
// an ERROR, and the subscription is not confirmed), else [<contract>]; [] for every other topic.
// Keys are written in byte order, compactly.
//
// Replies are checked: Gate.io answers a request on its own channel and event, with
// "error": {"code": .., "message": ..} when it refuses it (the refusal carries Gate.io's message
// and code) and "result": {"status": "success"} when it accepts it. Every other frame (pushes,
// pongs, replies on other channels) is unrelated. A subscription frame carries the signature:
// no log line shows it (the builder logs the channel only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/client/ws/stream_builder.hpp"
#include "qz-exchanges/src/gateio/signer.hpp"

namespace qz_exchanges::gateio::ws::message_builder {

using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::client::ws::transport::Frame;

enum class Stream : std::uint8_t { UsdtFutures, BtcFutures, Options };

// "futures.positions", "options.positions", "spot.cross_balances" (the BTC-settled stream's is
// "futures.cross_balances"): the same channel to subscribe and to unsubscribe.
std::string channel_of(Stream stream, std::string_view topic);

class MessageBuilderGateIoPrivate final : public qz_core::client::ws::stream_builder::StreamBuilder {
 public:
  // The secret becomes the signing key at once; it is not kept as text. `endpoint` is the URL
  // the client connects to.
  MessageBuilderGateIoPrivate(Stream stream, std::string api_key, std::string_view api_secret, std::string endpoint);

  Frame build_subscription(SubscriptionMessage subscription) const override;
  Frame build_unsubscription(SubscriptionMessage subscription) const override;
  Frame build_heartbeat() const override;
  ReplyVerdict subscription_verdict(const SubscriptionMessage& subscription, const Frame& reply,
                                    bool subscribe) const override;
  // A push is an "update" (or "all") event; the answers are "subscribe", "unsubscribe", pongs.
  bool is_push(const Frame& frame) const override;

  // The subscribe frame at a given clock reading (seconds since the epoch).
  Frame subscription_at(const SubscriptionMessage& subscription, std::uint64_t now_s) const;
  // The SIGN of a request on `channel` at `now_s`.
  std::string signature(std::string_view channel, std::string_view event, std::uint64_t now_s) const;

  Stream stream() const { return stream_; }
  const std::string& endpoint() const { return endpoint_; }

 private:
  Stream stream_;
  std::string api_key_;
  std::string endpoint_;
  signer::HeadersBuilderGateIo signer_;
};

}  // namespace qz_exchanges::gateio::ws::message_builder
