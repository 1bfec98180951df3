/*
 * Supplies the defaults a venue's builder inherits: both endpoint calls ask the same source for
 * its next URL, and both verify calls reduce the overridable verdict to yes or no.
 */
#include "qz-core/src/client/ws/stream_builder.hpp"

namespace qz_core::client::ws::stream_builder {

boost::asio::awaitable<utils::Expected<std::string>> StreamBuilder::try_build_endpoint() const {
  auto asking = endpoint_->next();
  co_return co_await std::move(asking);
}

boost::asio::awaitable<std::string> StreamBuilder::build_endpoint() const {
  auto asking = endpoint_->next();
  auto url = co_await std::move(asking);
  // The error is dropped here; a caller that needs the reason uses try_build_endpoint.
  co_return url ? std::move(*url) : std::string();
}

bool StreamBuilder::verify_subscription(SubscriptionMessage subscription, Frame reply) const {
  return subscription_verdict(subscription, reply, true).kind == ReplyVerdict::Kind::Confirmed;
}

bool StreamBuilder::verify_unsubscription(SubscriptionMessage subscription, Frame reply) const {
  return subscription_verdict(subscription, reply, false).kind == ReplyVerdict::Kind::Confirmed;
}

ReplyVerdict StreamBuilder::subscription_verdict(const SubscriptionMessage&, const Frame&, bool) const {
  return ReplyVerdict::confirmed();
}

}  // namespace qz_core::client::ws::stream_builder
