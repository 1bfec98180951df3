/*
 * Writes the JSON-RPC frames of the stream and judges the replies to them. No table of pending
 * requests is kept: a request's id is computed from its topic, and the same computation on the
 * reply's side finds the answer that belongs to it. Subscribing, unsubscribing and the login
 * heartbeat all end in one verdict function, which differs for them only in the id and in whether
 * a result is required.
 */
#include "qz-exchanges/src/paradigm/ws/message_builder.hpp"

#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/client/ws/frames.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"

namespace qz_exchanges::paradigm::ws::message_builder {

namespace json = qz_core::utils::json;

namespace {

constexpr std::string_view kLogTarget = "qz_exchanges::paradigm::future_spread_dashboard::ws::message_builder";

Frame request(std::int64_t id, std::string_view method, std::string_view channel) {
  json::Value v(json::Object{{"id", json::Value(id)},
                             {"jsonrpc", json::Value("2.0")},
                             {"method", json::Value(method)},
                             {"params", json::Value(json::Object{{"channel", json::Value(channel)}})}});
  return Frame::text(json::serialize(v));
}

}  // namespace

// The key is percent-encoded so that a character such as "&" or "=" in it cannot end the parameter
// or start another.
std::string endpoint(std::string_view host, std::string_view api_key) {
  return "wss://" + std::string(host) + "/v1/fs?api-key=" + qz_core::client::uri_builder::encode_query_component(api_key) +
         "&cancel_on_disconnect=false";
}

// Doubling the low 30 bits of the hash and adding 2 gives even ids from 2 to 2147483648, which
// leaves 1 to the heartbeat and the odd id after each to the unsubscription. Topic "a" hashes to
// 0xE40C292C, masked 604776748, so it subscribes with 1209553498 and unsubscribes with 1209553499.
// The top of the range does not fit a signed 32-bit integer, hence the 64-bit type.
std::int64_t subscription_id(std::string_view topic) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : topic) h = (h ^ c) * 16777619u;
  return 2 + 2 * static_cast<std::int64_t>(h & 0x3fffffffu);
}

boost::asio::awaitable<std::string> MessageBuilderFutureSpreadDashboard::build_endpoint() const { co_return url_; }

// The id written in this text must stay equal to kHeartbeatId, because login_verdict looks for the
// reply under that constant.
Frame MessageBuilderFutureSpreadDashboard::build_heartbeat() const {
  return Frame::text(R"({"id":1,"jsonrpc":"2.0","method":"heartbeat"})");
}

Frame MessageBuilderFutureSpreadDashboard::build_subscription(SubscriptionMessage subscription) const {
  Frame f = request(subscription_id(subscription.topic), "subscribe", subscription.topic);
  QZ_INFO(kLogTarget, "[build_subscription] Websocket subscription message {}", f.payload);
  return f;
}

Frame MessageBuilderFutureSpreadDashboard::build_unsubscription(SubscriptionMessage subscription) const {
  return request(subscription_id(subscription.topic) + 1, "unsubscribe", subscription.topic);
}

ReplyVerdict verdict_for(std::int64_t id, const Frame& reply, bool result_required) {
  if (reply.kind != Frame::Kind::Text) return ReplyVerdict::unrelated();
  auto doc = json::parse(reply.payload);
  if (!doc || !doc->is_object()) return ReplyVerdict::unrelated();
  const json::Value* got = doc->find("id");
  // The id is compared before the error is read, so a refusal of another request is not taken for
  // this one's.
  if (!got || !got->is_number() || got->to_i64() != id) return ReplyVerdict::unrelated();
  // An "error" that is null counts as absent. Otherwise its "message" text is the refusal, or the
  // whole error as JSON when there is no such text.
  if (const json::Value* error = doc->find("error"); error && !error->is_null()) {
    const json::Value* message = error->is_object() ? error->find("message") : nullptr;
    return ReplyVerdict::refused(message && message->is_string() ? message->as_string() : json::serialize(*error));
  }
  if (result_required && !doc->find("result")) return ReplyVerdict::unrelated();
  return ReplyVerdict::confirmed();
}

// A refusal and an unrelated frame both give false here; subscription_verdict keeps them apart.
bool MessageBuilderFutureSpreadDashboard::verify_subscription(SubscriptionMessage subscription, Frame reply) const {
  return verdict_for(subscription_id(subscription.topic), reply, true).kind == ReplyVerdict::Kind::Confirmed;
}

bool MessageBuilderFutureSpreadDashboard::verify_unsubscription(SubscriptionMessage subscription, Frame reply) const {
  return verdict_for(subscription_id(subscription.topic) + 1, reply, true).kind == ReplyVerdict::Kind::Confirmed;
}

ReplyVerdict MessageBuilderFutureSpreadDashboard::subscription_verdict(const SubscriptionMessage& subscription,
                                                                      const Frame& reply, bool subscribe) const {
  return verdict_for(subscription_id(subscription.topic) + (subscribe ? 0 : 1), reply, true);
}

ReplyVerdict MessageBuilderFutureSpreadDashboard::login_verdict(const Frame& reply) const {
  return verdict_for(kHeartbeatId, reply, false);
}

bool MessageBuilderFutureSpreadDashboard::is_push(const Frame& frame) const {
  auto v = qz_core::client::ws::frames::json_object(frame);
  return v && qz_core::client::ws::frames::text_member(*v, "method") == "subscription";
}

}  // namespace qz_exchanges::paradigm::ws::message_builder
