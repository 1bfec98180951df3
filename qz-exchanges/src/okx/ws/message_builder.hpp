// OKX's private-stream frames ("wss://ws.okx.com:8443/ws/v5/private"; demo trading
// "wss://wspap.okx.com:8443/ws/v5/private?brokerId=9999"), for every OKX market.
//
//   login        {"args":[{"apiKey":"<key>","passphrase":"<passphrase>","sign":"<signature>",
//                          "timestamp":"<s>"}],"op":"login"}
//                (timestamp: epoch seconds as text; signature: Base64 HMAC-SHA256 of
//                timestamp + "GET" + "/users/self/verify" under the secret)
//   subscribe    {"args":[{"channel":"positions","instType":"SWAP"}],"op":"subscribe"}
//   unsubscribe  the same with "op":"unsubscribe"
//   heartbeat    the text "ping" (OKX answers "pong")
//
// A subscription's argument is "channel" = its topic and its parameters (a parameter named
// "channel" replaces the topic), keys sorted; the pair is not used.
//
// Replies are checked: the login is confirmed by {"event":"login","code":"0"} and refused by an
// "error" event (or a login reply with another code), with OKX's "msg"; a subscription is
// confirmed by {"event":"subscribe"} carrying its own argument (unsubscription likewise) and
// refused by an "error" event. Every other frame is unrelated to a pending request. The login
// frame is never written to a log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/client/rest/signing.hpp"
#include "qz-core/src/client/ws/stream_builder.hpp"
#include "qz-exchanges/src/okx/hosts.hpp"

namespace qz_exchanges::okx::ws::message_builder {

using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::client::ws::transport::Frame;

class MessageBuilderOkx final : public qz_core::client::ws::stream_builder::RequestBuilder {
 public:
  // The secret becomes the signing key at once; it is not kept as text. `endpoint` is the URL
  // the client connects to.
  MessageBuilderOkx(std::string api_key, std::string_view api_secret, std::string api_passphrase, std::string endpoint,
                    API api);

  Frame build_auth() const override;
  // The login frame for a given clock reading (seconds since the epoch).
  Frame build_auth_at(std::uint64_t now_s) const;
  Frame build_request(const SubscriptionMessage& subscription, bool subscribe) const override;
  ReplyVerdict subscription_verdict(const SubscriptionMessage& subscription, const Frame& reply,
                                    bool subscribe) const override;
  bool expects_login_reply() const override { return true; }
  ReplyVerdict login_verdict(const Frame& reply) const override;
  // A push names its channel ("arg") and carries "data"; the venue's answers are "event"s.
  bool is_push(const Frame& frame) const override;
  Frame build_heartbeat() const override;

  const std::string& endpoint() const { return endpoint_; }
  API api() const { return api_; }

 private:
  std::string api_key_;
  std::string api_passphrase_;
  std::string endpoint_;
  API api_;
  qz_core::client::rest::signing::HmacKey signing_key_;
};

}  // namespace qz_exchanges::okx::ws::message_builder
