// The Bybit V5 private-stream frames, one implementation for every market (each market's
// listener gives it its own log target: `builder_target` in ws/positions).
//
//   login        {"args":["<key>","<expires>","<signature>"],"op":"auth"}   (expires quoted: now + 10 s;
//                signature = hex HMAC-SHA256 of "GET/realtime<expires>"); a key-less builder
//                sends {"op":"ping"} instead and expects no login reply
//   subscribe    {"args":["position"],"op":"subscribe","req_id":"position"}
//   unsubscribe  {"args":["position"],"op":"unsubscribe","req_id":"position"}
//   heartbeat    {"op":"ping"}
//
// Topics: "kline"/"kline_lt" get ".<interval>" (params "interval", default 1), "orderbook" gets
// ".<depth>" (params "depth", default 1); then every topic but the bare "order", "wallet",
// "greeks", "position" and "execution" gets "." and the pair's symbol (base + quote).
//
// Replies are checked: the venue echoes "req_id", so a subscription reply answers only the
// request with its op and topic ("success": false is a refusal with the venue's "ret_msg"; a
// refusal without "req_id" is matched by the topic it names); the login reply ("op": "auth")
// is confirmed by "success": true and refused with its "retMsg" otherwise. Every other frame
// is unrelated to a pending request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/client/rest/signing.hpp"
#include "qz-core/src/client/ws/stream_builder.hpp"

namespace qz_exchanges::bybit::ws::message_builder {

using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::client::ws::transport::Frame;

inline constexpr std::string_view kLogTarget = "qz_exchanges::bybit::ws::message_builder";

class MessageBuilderBybitV5 final : public qz_core::client::ws::stream_builder::RequestBuilder {
 public:
  // The secret becomes the signing key at once; it is not kept as text.
  MessageBuilderBybitV5(std::string api_key, std::string_view api_secret, std::string endpoint,
                        std::string_view log_target = kLogTarget);

  Frame build_auth() const override;
  // The login frame for a given clock reading (milliseconds since the epoch).
  Frame build_auth_at(std::uint64_t now_ms) const;
  Frame build_request(const SubscriptionMessage& subscription, bool is_subscribe) const override;
  ReplyVerdict subscription_verdict(const SubscriptionMessage& subscription, const Frame& reply,
                                    bool subscribe) const override;
  bool expects_login_reply() const override { return !api_key_.empty(); }
  ReplyVerdict login_verdict(const Frame& reply) const override;
  // A push names its topic and carries "data"; the venue's answers name their "op".
  bool is_push(const Frame& frame) const override;
  Frame build_heartbeat() const override;

  // The venue's topic text of a subscription ("position", "kline.60.BTCUSDT").
  static std::string topic_of(const SubscriptionMessage& subscription);

  const std::string& endpoint() const { return endpoint_; }

 private:
  std::string api_key_;
  std::string endpoint_;
  qz_core::client::rest::signing::HmacKey signing_key_;
  std::string log_target_;
};

}  // namespace qz_exchanges::bybit::ws::message_builder
