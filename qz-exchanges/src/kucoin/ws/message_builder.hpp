// KuCoin's private-stream frames and its token handshake, for every KuCoin market.
//
//   endpoint     before every connection attempt: a signed POST /api/v1/bullet-private (public
//                streams: /api/v1/bullet-public) on the product's REST host gives a token and
//                the instance servers (an endpoint source: endpoint_source::rest_call); the URL
//                is the first server's endpoint, "?token=<token>&connectId=<32 hex digits>" (the
//                token percent-encoded). A failed request, a reply without a token or without a
//                server fails the attempt.
//   login        none: the token admits the connection, and KuCoin greets it with
//                {"id": "..", "type": "welcome"}, which confirms it ({"type": "error"} refuses)
//   subscribe    {"id":<n>,"privateChannel":true,"response":true,"topic":"/contract/positionAll",
//                 "type":"subscribe"} (privateChannel: the subscription's "privateChannel"
//                parameter read as a boolean); unsubscribe likewise with "type":"unsubscribe"
//   confirmed    {"id": "<n>", "type": "ack"} with the request's id; {"type": "error"} with that id
//                (or none) refuses it with KuCoin's words; every other frame is unrelated
//   heartbeat    {"id":"<random>","type":"ping"} (KuCoin answers "pong"), every "pingInterval" of
//                the first server of the last token reply (18 s), else the settings' period
//
// A request's id is derived from the request (frames::request_id), so its reply can be matched.
// The token never reaches a log line: the token reply is not logged raw (the REST layer masks
// its "token"), and no URL with a token is shown.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/client/ws/stream_builder.hpp"
#include "qz-exchanges/src/kucoin/hosts.hpp"
#include "qz-exchanges/src/kucoin/ws/records.hpp"

namespace qz_exchanges::kucoin::ws::message_builder {

using kucoin::EndpointKind;
using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::client::ws::transport::Frame;

// The path of the token request of a stream kind.
std::string_view bullet_path(EndpointKind kind);

// The stream URL of a token reply: the first server's endpoint with the token and connect id as
// query parameters. No server, or an empty token or endpoint, is an error (naming no token).
Expected<std::string> stream_url(const records::BulletData& data, std::string_view connect_id);

class MessageBuilderKucoin final : public qz_core::client::ws::stream_builder::StreamBuilder {
 public:
  // `token_endpoint`: the signed transport of the product's REST host (without one, every
  // connection attempt fails with its error).
  MessageBuilderKucoin(Expected<kit::Endpoint> token_endpoint, EndpointKind kind);

  Frame build_subscription(SubscriptionMessage subscription) const override;
  Frame build_unsubscription(SubscriptionMessage subscription) const override;
  static Frame build_request(const SubscriptionMessage& subscription, bool subscribe);
  ReplyVerdict subscription_verdict(const SubscriptionMessage& subscription, const Frame& reply,
                                    bool subscribe) const override;
  bool expects_login_reply() const override { return true; }
  ReplyVerdict login_verdict(const Frame& reply) const override;
  // A push is of "type" "message" (the answers: "welcome", "ack", "pong", "error").
  bool is_push(const Frame& frame) const override;
  Frame build_heartbeat() const override;
  // The ping interval of the last token reply, when it named one.
  std::optional<std::chrono::nanoseconds> heartbeat_interval() const override;

 private:
  MessageBuilderKucoin(Expected<kit::Endpoint> token_endpoint, EndpointKind kind,
                       std::shared_ptr<std::atomic<std::uint64_t>> ping_interval_ms);
  std::shared_ptr<std::atomic<std::uint64_t>> ping_interval_ms_;  // 0: none named
};

}  // namespace qz_exchanges::kucoin::ws::message_builder
