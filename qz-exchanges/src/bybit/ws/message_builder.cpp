/*
 * Writes the login, subscription and heartbeat frames of the private stream and judges the venue's
 * replies to them. The text from topic_of ties both directions together: build_request sends it as
 * argument and as req_id, and subscription_verdict computes it again to recognise the answer. A
 * change to topic_of therefore affects requests and matching alike. The builder keeps no record of
 * pending requests, so the caller passes the subscription in again with each reply.
 */
#include "qz-exchanges/src/bybit/ws/message_builder.hpp"

#include <utility>

#include "qz-core/src/client/ws/frames.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::bybit::ws::message_builder {

namespace json = qz_core::utils::json;
using qz_core::client::ws::frames::flag_member;
using qz_core::client::ws::frames::json_object;
using qz_core::client::ws::frames::text_member;

namespace {

constexpr std::uint64_t kLoginValidityMs = 10000;

Frame ping_frame() { return Frame::text(R"({"op":"ping"})"); }

}  // namespace

// The base is initialised before the members, so it reads endpoint while the text is still there;
// only afterwards is it moved into endpoint_.
MessageBuilderBybitV5::MessageBuilderBybitV5(std::string api_key, std::string_view api_secret, std::string endpoint,
                                             std::string_view log_target)
    : RequestBuilder(qz_core::client::ws::endpoint_source::fixed(endpoint)),
      api_key_(std::move(api_key)),
      endpoint_(std::move(endpoint)),
      signing_key_(api_secret),
      log_target_(log_target) {}

Frame MessageBuilderBybitV5::build_auth() const { return build_auth_at(qz_core::utils::time::get_current_milliseconds()); }

Frame MessageBuilderBybitV5::build_auth_at(std::uint64_t now_ms) const {
  if (api_key_.empty()) return ping_frame();
  // One string serves both the signed text and the frame, so the two cannot differ: at
  // 1700000000000 the frame carries "1700000010000" and the signature covers
  // "GET/realtime1700000010000".
  const std::string expires = std::to_string(now_ms + kLoginValidityMs);
  const std::string signature = signing_key_.sign_hex("GET/realtime" + expires);
  json::Object frame;
  frame.emplace_back("args", json::Value(json::Array{json::Value(api_key_), json::Value(expires), json::Value(signature)}));
  frame.emplace_back("op", json::Value("auth"));
  return Frame::text(json::serialize(json::Value(std::move(frame))));
}

std::string MessageBuilderBybitV5::topic_of(const SubscriptionMessage& s) {
  std::string topic = s.topic;
  // The fallback applies only to an absent key; a key with an empty value is used as it is.
  // Without "depth", an order book on BTCUSDT becomes "orderbook.1.BTCUSDT".
  auto param_or_one = [&s](const char* key) {
    auto it = s.params.find(key);
    return it == s.params.end() ? std::string("1") : it->second;
  };
  if (topic == "kline" || topic == "kline_lt") topic += "." + param_or_one("interval");
  else if (topic == "orderbook") topic += "." + param_or_one("depth");
  static constexpr std::string_view kBare[] = {"order", "wallet", "greeks", "position", "execution"};
  for (auto bare : kBare)
    if (topic == bare) return topic;
  return topic + "." + s.currency_pair.symbol();
}

Frame MessageBuilderBybitV5::build_request(const SubscriptionMessage& subscription, bool is_subscribe) const {
  const std::string topic = topic_of(subscription);
  json::Object frame;
  frame.emplace_back("args", json::Value(json::Array{json::Value(topic)}));
  frame.emplace_back("op", json::Value(is_subscribe ? "subscribe" : "unsubscribe"));
  frame.emplace_back("req_id", json::Value(topic));
  std::string text = json::serialize(json::Value(std::move(frame)));
  QZ_INFO(log_target_, "[build_request] Websocket subscription message {}", text);
  return Frame::text(std::move(text));
}

ReplyVerdict MessageBuilderBybitV5::subscription_verdict(const SubscriptionMessage& subscription, const Frame& reply,
                                                         bool subscribe) const {
  auto v = json_object(reply);
  // The op has to match the direction asked about, so a late unsubscribe reply cannot settle a new
  // subscribe to the same topic.
  if (!v || text_member(*v, "op") != (subscribe ? "subscribe" : "unsubscribe")) return ReplyVerdict::unrelated();
  const auto success = flag_member(*v, "success");
  if (!success) return ReplyVerdict::unrelated();
  const std::string topic = topic_of(subscription);
  const std::string message = text_member(*v, "ret_msg");
  if (v->find("req_id") && text_member(*v, "req_id") == topic)
    return *success ? ReplyVerdict::confirmed() : ReplyVerdict::refused(message);
  // A refusal of a request without its id still names the topic ("Invalid topic: x").
  if (!*success && !v->find("req_id") && message.find(topic) != std::string::npos) return ReplyVerdict::refused(message);
  // A success without req_id also ends here, since nothing in it is taken as proof of which
  // request it answers.
  return ReplyVerdict::unrelated();
}

ReplyVerdict MessageBuilderBybitV5::login_verdict(const Frame& reply) const {
  auto v = json_object(reply);
  if (!v || text_member(*v, "op") != "auth") return ReplyVerdict::unrelated();
  // Unlike in subscription_verdict, a missing flag counts as a refusal here, because an empty
  // optional does not equal true.
  const auto success = flag_member(*v, "success");
  if (success == true) return ReplyVerdict::confirmed();
  std::string message = text_member(*v, "retMsg");
  if (message.empty()) message = text_member(*v, "ret_msg");
  return ReplyVerdict::refused(message.empty() ? "the venue refused the login" : std::move(message));
}

Frame MessageBuilderBybitV5::build_heartbeat() const { return ping_frame(); }

// Both members are required; for "data" only its presence is tested, not its content.
bool MessageBuilderBybitV5::is_push(const Frame& frame) const {
  auto v = json_object(frame);
  return v && !text_member(*v, "topic").empty() && v->find("data");
}

}  // namespace qz_exchanges::bybit::ws::message_builder
