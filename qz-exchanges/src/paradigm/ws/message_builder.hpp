// Paradigm's futures-spread JSON-RPC 2.0 stream: the account's key travels in the URL's query
// ("wss://<host>/v1/fs?api-key=<key>&cancel_on_disconnect=false", the key percent-encoded); the
// login of every connection is the heartbeat request {"id":1,"jsonrpc":"2.0","method":"heartbeat"},
// answered {"id":1,"jsonrpc":"2.0"} (no "result"), an "error" member being a refusal.
// Subscriptions carry an id of their own (one per topic) and are confirmed by the reply of that
// id with a "result"; every other frame is unrelated to them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/client/ws/messages.hpp"

namespace qz_exchanges::paradigm::ws::message_builder {

using qz_core::client::ws::messages::Frame;
using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::messages::SubscriptionMessage;

inline constexpr std::int64_t kHeartbeatId = 1;

// "wss://<host>/v1/fs?api-key=<key, percent-encoded>&cancel_on_disconnect=false"
std::string endpoint(std::string_view host, std::string_view api_key);
// The id of a topic's subscription (2 and up; the unsubscription's is the next one).
std::int64_t subscription_id(std::string_view topic);

class MessageBuilderFutureSpreadDashboard final : public qz_core::client::ws::messages::MessageBuilder {
 public:
  explicit MessageBuilderFutureSpreadDashboard(std::string url) : url_(std::move(url)) {}

  boost::asio::awaitable<std::string> build_endpoint() const override;
  Frame build_auth() const override { return build_heartbeat(); }
  Frame build_heartbeat() const override;
  Frame build_subscription(SubscriptionMessage subscription) const override;
  Frame build_unsubscription(SubscriptionMessage subscription) const override;
  bool verify_subscription(SubscriptionMessage subscription, Frame reply) const override;
  bool verify_unsubscription(SubscriptionMessage subscription, Frame reply) const override;
  ReplyVerdict subscription_verdict(const SubscriptionMessage& subscription, const Frame& reply,
                                    bool subscribe) const override;
  bool expects_login_reply() const override { return true; }
  ReplyVerdict login_verdict(const Frame& reply) const override;
  // A push is a "subscription" notification (the answers carry their request's id).
  bool is_push(const Frame& frame) const override;

 private:
  std::string url_;
};

// What a frame says about the request of `id`: its reply with a result (or, for the heartbeat,
// any reply) confirms, one with an "error" refuses in the venue's words, anything else is
// unrelated.
ReplyVerdict verdict_for(std::int64_t id, const Frame& reply, bool result_required);

}  // namespace qz_exchanges::paradigm::ws::message_builder
