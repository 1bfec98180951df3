// The base of every venue's message builder: the endpoint from an endpoint source, the
// subscription checks answered by the builder's verdict, and the defaults a venue without
// them gets (no login: its heartbeat frame; any frame confirms a request).
//
//   class MyBuilder final : public StreamBuilder {
//    public:
//     explicit MyBuilder(std::string url) : StreamBuilder(endpoint_source::fixed(std::move(url))) {}
//     Frame build_subscription(SubscriptionMessage s) const override;
//     Frame build_unsubscription(SubscriptionMessage s) const override;
//     Frame build_heartbeat() const override;
//     // optional: build_auth + expects_login_reply + login_verdict, subscription_verdict
//     // (e.g. frames::jsonrpc_verdict), ends_connection, shown
//   };
//
// (a builder on `RequestBuilder` writes `build_request(s, subscribe)` in place of the two.)
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/ws/endpoint_source.hpp"
#include "qz-core/src/client/ws/messages.hpp"

namespace qz_core::client::ws::stream_builder {

using endpoint_source::EndpointSource;
using messages::ReplyVerdict;
using messages::SubscriptionMessage;
using transport::Frame;

class StreamBuilder : public messages::MessageBuilder {
 public:
  explicit StreamBuilder(std::shared_ptr<const EndpointSource> endpoint) : endpoint_(std::move(endpoint)) {}

  // The source's next URL (a failed source is a failed attempt); "" when it has none.
  boost::asio::awaitable<utils::Expected<std::string>> try_build_endpoint() const override;
  boost::asio::awaitable<std::string> build_endpoint() const override;
  // No login message: the heartbeat frame (a venue with a login overrides this).
  Frame build_auth() const override { return build_heartbeat(); }
  // The verdict says it (confirmed or not).
  bool verify_subscription(SubscriptionMessage subscription, Frame reply) const override;
  bool verify_unsubscription(SubscriptionMessage subscription, Frame reply) const override;
  // The default verdict: any frame that arrives confirms the request (a venue whose replies
  // can be told apart overrides this).
  ReplyVerdict subscription_verdict(const SubscriptionMessage& subscription, const Frame& reply,
                                    bool subscribe) const override;

  const EndpointSource& endpoint_source() const { return *endpoint_; }

 private:
  std::shared_ptr<const EndpointSource> endpoint_;
};

// A builder whose subscription and unsubscription frames differ only by their operation: it
// writes `build_request(subscription, subscribe)` once.
class RequestBuilder : public StreamBuilder {
 public:
  using StreamBuilder::StreamBuilder;

  Frame build_subscription(SubscriptionMessage subscription) const override {
    return build_request(subscription, true);
  }
  Frame build_unsubscription(SubscriptionMessage subscription) const override {
    return build_request(subscription, false);
  }
  virtual Frame build_request(const SubscriptionMessage& subscription, bool subscribe) const = 0;
};

}  // namespace qz_core::client::ws::stream_builder
