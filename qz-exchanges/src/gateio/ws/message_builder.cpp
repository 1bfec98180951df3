/*
 * Turns topics into signed Gate.io private-stream frames and sorts incoming frames into replies
 * and pushes. Subscribing, unsubscribing and reply matching take the channel from channel_of, so a
 * reply counts for a request only when it names the channel that request was sent on. Nothing in
 * the builder changes after construction, and its methods are const. The build methods read the
 * clock themselves, while subscription_at takes the time as an argument, so the same reading and
 * input give the same subscribe frame.
 */
#include "qz-exchanges/src/gateio/ws/message_builder.hpp"

#include <utility>

#include "qz-core/src/client/ws/frames.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::gateio::ws::message_builder {

namespace frames = qz_core::client::ws::frames;

namespace {

constexpr std::string_view kBuilderTarget = "qz_exchanges::gateio::ws::message_builder";

// A missing key reads as an empty string, so callers cannot tell it from a key stored with an
// empty value.
std::string param_of(const SubscriptionMessage& s, const std::string& key) {
  auto it = s.params.find(key);
  return it == s.params.end() ? std::string() : it->second;
}

// Gate.io's words for a refused request: the error's message and code.
std::string refusal_of(const json::Value& error) {
  if (error.is_string()) return error.as_string();
  std::string message = error.is_object() ? frames::text_member(error, "message") : std::string();
  // An object without a message, or an error that is neither string nor object, still gets a
  // readable reason.
  if (message.empty()) message = "the venue refused the request";
  const auto* code = error.is_object() ? error.find("code") : nullptr;
  // Only a numeric code is appended: {"code":2,"message":"bad topic"} gives "bad topic (code 2)",
  // while a code sent as a string is left out.
  if (code && code->is_number()) return message + " (code " + code->number_text() + ")";
  return message;
}

}  // namespace

std::string channel_of(Stream stream, std::string_view topic) {
  // This test must precede the prefix rule below, which would otherwise turn the topic into
  // "options.cross_balances" or "futures.cross_balances" for the streams that need the spot
  // channel.
  if (topic == "cross_balances" && stream != Stream::BtcFutures) return "spot.cross_balances";
  return std::string(stream == Stream::Options ? "options." : "futures.") + std::string(topic);
}

// The initialisers run base first, then in the order the fields are declared. The base and
// api_key_ therefore copy their arguments before endpoint_ and signer_ move from them; declaring
// signer_ ahead of api_key_ would leave the KEY field built from a moved-from string.
MessageBuilderGateIoPrivate::MessageBuilderGateIoPrivate(Stream stream, std::string api_key,
                                                         std::string_view api_secret, std::string endpoint)
    : StreamBuilder(qz_core::client::ws::endpoint_source::fixed(endpoint)),
      stream_(stream),
      api_key_(api_key),
      endpoint_(std::move(endpoint)),
      signer_(stream == Stream::Options      ? gateio::API::Option
              : stream == Stream::BtcFutures ? gateio::API::InverseContract
                                             : gateio::API::LinearContract,
              std::move(api_key), api_secret, 0) {}

// The signed text for channel futures.orders at 1700000000 is
// "channel=futures.orders&event=subscribe&time=1700000000". The frame must send these same three
// values, or the signature does not match it.
std::string MessageBuilderGateIoPrivate::signature(std::string_view channel, std::string_view event,
                                                   std::uint64_t now_s) const {
  return signer_.sign("channel=" + std::string(channel) + "&event=" + std::string(event) +
                      "&time=" + std::to_string(now_s));
}

Frame MessageBuilderGateIoPrivate::subscription_at(const SubscriptionMessage& subscription, std::uint64_t now_s) const {
  const std::string channel = channel_of(stream_, subscription.topic);
  json::Array payload;
  if (subscription.topic == "positions" || subscription.topic == "orders") {
    const std::string user = param_of(subscription, "user_id");
    if (user.empty() && stream_ == Stream::BtcFutures) {
      QZ_ERROR(kBuilderTarget,
               "[build_subscription] The BTC-settled channel {} needs a user id: nothing is subscribed", channel);
      return build_heartbeat();
    }
    // The user id comes before the contract because the payload is positional: user "42" with
    // contract "!all" gives ["42","!all"], and without a user the array is ["!all"]. The contract
    // is added even when the parameter is missing, then as an empty string.
    if (!user.empty()) payload.emplace_back(user);
    payload.emplace_back(param_of(subscription, "contract"));
  }
  json::Object auth;
  auth.emplace_back("KEY", json::Value(api_key_));
  auth.emplace_back("SIGN", json::Value(signature(channel, "subscribe", now_s)));
  auth.emplace_back("method", json::Value("api_key"));
  json::Object frame;
  frame.emplace_back("auth", json::Value(std::move(auth)));
  frame.emplace_back("channel", json::Value(channel));
  frame.emplace_back("event", json::Value("subscribe"));
  frame.emplace_back("payload", json::Value(std::move(payload)));
  // This has to be the reading that was signed above; a second look at the clock could fall in the
  // next second and break the signature.
  frame.emplace_back("time", json::Value(now_s));
  // The frame carries the signature: the channel is what a log line shows.
  QZ_INFO(kBuilderTarget, "[build_subscription] Websocket subscription message on channel {}", channel);
  return Frame::text(json::serialize(json::Value(std::move(frame))));
}

Frame MessageBuilderGateIoPrivate::build_subscription(SubscriptionMessage subscription) const {
  return subscription_at(subscription, qz_core::utils::time::get_current_timestamp_in_seconds());
}

// The subscription's parameters are ignored: the request names the channel only, with no signature
// and no payload.
Frame MessageBuilderGateIoPrivate::build_unsubscription(SubscriptionMessage subscription) const {
  json::Object frame;
  frame.emplace_back("channel", json::Value(channel_of(stream_, subscription.topic)));
  frame.emplace_back("event", json::Value("unsubscribe"));
  frame.emplace_back("time", json::Value(qz_core::utils::time::get_current_timestamp_in_seconds()));
  return Frame::text(json::serialize(json::Value(std::move(frame))));
}

Frame MessageBuilderGateIoPrivate::build_heartbeat() const {
  json::Object frame;
  frame.emplace_back("channel", json::Value("futures.ping"));
  frame.emplace_back("time", json::Value(qz_core::utils::time::get_current_milliseconds()));
  auto text = json::serialize(json::Value(std::move(frame)));
  QZ_INFO(kBuilderTarget, "Websocket heartbeat message {}", text);
  return Frame::text(std::move(text));
}

ReplyVerdict MessageBuilderGateIoPrivate::subscription_verdict(const SubscriptionMessage& subscription,
                                                               const Frame& reply, bool subscribe) const {
  auto v = frames::json_object(reply);
  if (!v) return ReplyVerdict::unrelated();
  // Event and channel are compared before the error is looked at, so a refusal meant for another
  // request is not charged to this subscription.
  if (frames::text_member(*v, "event") != (subscribe ? "subscribe" : "unsubscribe")) return ReplyVerdict::unrelated();
  const std::string channel = frames::text_member(*v, "channel");
  if (channel != channel_of(stream_, subscription.topic)) return ReplyVerdict::unrelated();
  // An "error" member that is null counts as no error. With event and channel matched, its absence
  // alone confirms the request; "result" is not read.
  if (const auto* error = v->find("error"); error && !error->is_null())
    return ReplyVerdict::refused(refusal_of(*error));
  return ReplyVerdict::confirmed();
}

bool MessageBuilderGateIoPrivate::is_push(const Frame& frame) const {
  auto v = frames::json_object(frame);
  if (!v) return false;
  const std::string event = frames::text_member(*v, "event");
  return event == "update" || event == "all";
}

}  // namespace qz_exchanges::gateio::ws::message_builder
