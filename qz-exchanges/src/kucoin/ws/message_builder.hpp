// KuCoin's private-stream frames and its token handshake, for every KuCoin market.
//
//   endpoint     before every connection attempt: a signed POST /api/v1/bullet-private (public
//                streams: /api/v1/bullet-public) on the product's REST host gives a token and
//                the instance servers; the URL is the first server's endpoint,
//                "?token=<token>&connectId=<32 hex digits>" (the token percent-encoded). A
//                failed request, a reply without a token or without a server fails the attempt.
//   login        none: the token admits the connection, and KuCoin greets it with
//                {"id": "..", "type": "welcome"}, which confirms it ({"type": "error"} refuses)
//   subscribe    {"id":<n>,"privateChannel":true,"response":true,"topic":"/contract/positionAll",
//                 "type":"subscribe"} (privateChannel: the subscription's "privateChannel"
//                parameter read as a boolean); unsubscribe likewise with "type":"unsubscribe"
//   confirmed    {"id": "<n>", "type": "ack"} with the request's id; {"type": "error"} with that id
//                (or none) refuses it with KuCoin's words; every other frame is unrelated
//   heartbeat    {"id":"<random>","type":"ping"} (KuCoin answers "pong")
//
// A request's id is derived from its topic, channel and kind, so a reply can be matched to it.
// The token never reaches a log line: the URL of the latest connection is kept with its query
// hidden.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/client/ws/messages.hpp"
#include "qz-exchanges/src/kucoin/hosts.hpp"
#include "qz-exchanges/src/kucoin/ws/records.hpp"

namespace qz_exchanges::kucoin::ws::message_builder {

namespace kit = qz_core::client::rest::request;
using hosts::EndpointKind;
using qz_core::client::ws::messages::MessageBuilder;
using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::client::ws::transport::Frame;
using qz_core::utils::Expected;

// The stream URL of a token reply: the first server's endpoint with the token and connect id as
// query parameters. No server, or an empty token or endpoint, is an error.
Expected<std::string> stream_url(const records::BulletData& data, std::string_view connect_id);

// The token handshake: the signed POST on `endpoint` (private or public path by `kind`) and the
// URL of its reply, with a fresh connect id. Every call asks anew.
boost::asio::awaitable<Expected<std::string>> fetch_stream_url(const kit::Endpoint& endpoint, EndpointKind kind);

class MessageBuilderKucoin final : public MessageBuilder {
 public:
  // `token_endpoint`: the signed transport of the product's REST host.
  MessageBuilderKucoin(kit::Endpoint token_endpoint, EndpointKind kind);

  // The URL with a fresh token, or "" when the handshake failed (logged at ERROR).
  boost::asio::awaitable<std::string> build_endpoint() const override;
  boost::asio::awaitable<Expected<std::string>> try_build_endpoint() const override;
  // The ping frame: KuCoin needs no login message.
  Frame build_auth() const override { return build_heartbeat(); }
  Frame build_subscription(SubscriptionMessage subscription) const override;
  Frame build_unsubscription(SubscriptionMessage subscription) const override;
  static Frame build_request(const SubscriptionMessage& subscription, bool subscribe);
  // The id of a (un)subscription request, as KuCoin echoes it.
  static std::string request_id(const SubscriptionMessage& subscription, bool subscribe);
  bool verify_subscription(SubscriptionMessage subscription, Frame reply) const override;
  bool verify_unsubscription(SubscriptionMessage subscription, Frame reply) const override;
  ReplyVerdict subscription_verdict(const SubscriptionMessage& subscription, const Frame& reply,
                                    bool subscribe) const override;
  bool expects_login_reply() const override { return true; }
  ReplyVerdict login_verdict(const Frame& reply) const override;
  Frame build_heartbeat() const override;

  // The URL of the latest connection attempt with its query hidden ("" before the first).
  std::string last_endpoint() const;

 private:
  struct Latest {
    mutable std::mutex mu;
    std::string url;
  };
  kit::Endpoint token_endpoint_;
  EndpointKind kind_;
  std::shared_ptr<Latest> latest_ = std::make_shared<Latest>();
};

}  // namespace qz_exchanges::kucoin::ws::message_builder
