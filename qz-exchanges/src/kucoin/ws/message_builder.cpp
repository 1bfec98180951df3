/*
 * Builds the frames of a KuCoin stream and judges the replies to them. Before connecting, a REST
 * call fetches a token, and address_of turns the reply into the stream URL. The same step stores
 * the server's ping interval in an atomic shared with the builder, which heartbeat_interval reads
 * later. Verdict methods match a reply to its request by recomputing the id that build_request
 * sent.
 */
#include "qz-exchanges/src/kucoin/ws/message_builder.hpp"

#include <algorithm>
#include <cstdint>
#include <random>

#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/client/ws/frames.hpp"
#include "qz-core/src/utils/ids.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"

namespace qz_exchanges::kucoin::ws::message_builder {

namespace frames = qz_core::client::ws::frames;
namespace endpoint_source = qz_core::client::ws::endpoint_source;

namespace {

constexpr std::string_view kLogTarget = "qz_exchanges::kucoin::ws::message_builder";

// One engine per thread, seeded on that thread's first call, so concurrent callers share no
// generator state and need no lock.
std::uint32_t random_id() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint32_t>(engine());
}

// A member as text: strings as they are, numbers as their literal ("" when absent).
std::string text_of(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  if (m && m->is_number()) return m->number_text();
  return frames::text_member(v, key);
}

// KuCoin's words for a refusal: its "data" (or "msg") and its code.
std::string refusal_text(const json::Value& v) {
  std::string message = text_of(v, "data");
  if (message.empty()) message = text_of(v, "msg");
  if (message.empty()) message = "the venue refused the request";
  const std::string code = text_of(v, "code");
  return code.empty() ? message : message + " (code " + code + ")";
}

// Only the exact text "true" makes a channel private; a missing parameter or another spelling such
// as "True" counts as public.
bool private_channel(const SubscriptionMessage& s) {
  auto it = s.params.find("privateChannel");
  return it != s.params.end() && it->second == "true";
}

// The URL of a token reply body, with a fresh connect id; the first server's ping interval goes
// to `ping_interval_ms`.
Expected<std::string> address_of(std::string_view body, std::atomic<std::uint64_t>& ping_interval_ms) {
  auto envelope = json::from_str<kucoin::records::Response<records::BulletData>>(body);
  if (!envelope) return make_error(envelope.error().display());
  std::string connect_id = qz_core::utils::ids::random_uuid_text();
  // Removing the four dashes of the UUID text leaves 32 hexadecimal digits.
  std::erase(connect_id, '-');
  auto url = stream_url(envelope->result, connect_id);
  // Runs only after stream_url has accepted the reply, so front() has an element to return. A
  // refused reply leaves the earlier interval in place, and a server that names none stores 0.
  if (url) ping_interval_ms = envelope->result.instance_servers.front().ping_interval.value_or(0);
  return url;
}

std::shared_ptr<const endpoint_source::EndpointSource> tokens(
    Expected<kit::Endpoint> endpoint, EndpointKind kind, std::shared_ptr<std::atomic<std::uint64_t>> ping_interval) {
  // A bad endpoint does not throw from the constructor; it becomes a source that carries the
  // error.
  if (!endpoint) return endpoint_source::refused(std::move(endpoint.error()));
  endpoint_source::RestCall call;
  call.endpoint = std::move(*endpoint);
  call.endpoint.log_target = std::string(kLogTarget);
  call.path = std::string(bullet_path(kind));
  call.description = "Get bullet token";
  // The lambda holds its own share of the atomic, so the counter outlives the builder if the
  // source does.
  call.address = [ping_interval = std::move(ping_interval)](std::string_view body) {
    return address_of(body, *ping_interval);
  };
  call.request_failure = "unable to fetch kucoin bullet due to ";
  call.reply_failure = "Unable to parse bullet response from Kucoin due to ";
  return endpoint_source::rest_call(std::move(call));
}

}  // namespace

std::string_view bullet_path(EndpointKind kind) {
  return kind == EndpointKind::WebsocketPrivate ? "/api/v1/bullet-private" : "/api/v1/bullet-public";
}

Expected<std::string> stream_url(const records::BulletData& data, std::string_view connect_id) {
  if (data.instance_servers.empty()) return make_error("KuCoin gave no instance server for the stream");
  const std::string& endpoint = data.instance_servers.front().endpoint;
  if (endpoint.empty()) return make_error("KuCoin gave an instance server without an endpoint");
  if (data.token.empty()) return make_error("KuCoin gave no token for the stream");
  std::string url = endpoint;
  // The endpoint may already carry a query, in which case the token is joined with "&" instead of
  // starting a second "?".
  url += endpoint.find('?') == std::string::npos ? '?' : '&';
  url += "token=" + qz_core::client::uri_builder::encode_query_component(data.token);
  url += "&connectId=" + qz_core::client::uri_builder::encode_query_component(connect_id);
  return url;
}

// Creates the shared counter and delegates, because the token source and the member need the same
// one. It starts at 0, meaning no interval is known yet.
MessageBuilderKucoin::MessageBuilderKucoin(Expected<kit::Endpoint> token_endpoint, EndpointKind kind)
    : MessageBuilderKucoin(std::move(token_endpoint), kind, std::make_shared<std::atomic<std::uint64_t>>(0)) {}

// The base is initialized before the member, so it gets a copy of the pointer and only the member
// takes it by move. Moving it in the base call would leave the member null, and heartbeat_interval
// dereferences it.
MessageBuilderKucoin::MessageBuilderKucoin(Expected<kit::Endpoint> token_endpoint, EndpointKind kind,
                                           std::shared_ptr<std::atomic<std::uint64_t>> ping_interval_ms)
    : StreamBuilder(tokens(std::move(token_endpoint), kind, ping_interval_ms)),
      ping_interval_ms_(std::move(ping_interval_ms)) {}

std::optional<std::chrono::nanoseconds> MessageBuilderKucoin::heartbeat_interval() const {
  const std::uint64_t ms = *ping_interval_ms_;
  if (ms == 0) return std::nullopt;
  // The cap of one day, 86,400,000 ms, keeps the conversion to nanoseconds within range whatever
  // the server sends. An interval of 18000 becomes 18 seconds.
  return std::chrono::milliseconds(std::min<std::uint64_t>(ms, 24 * 3600 * 1000));
}

Frame MessageBuilderKucoin::build_request(const SubscriptionMessage& subscription, bool subscribe) {
  json::Object frame;
  // The id depends on the subscription and on the direction, and subscription_verdict recomputes
  // it from the same two inputs; change both places together.
  frame.emplace_back("id", json::Value(frames::request_id(subscription, subscribe)));
  frame.emplace_back("privateChannel", json::Value(private_channel(subscription)));
  frame.emplace_back("response", json::Value(true));
  frame.emplace_back("topic", json::Value(subscription.topic));
  frame.emplace_back("type", json::Value(subscribe ? "subscribe" : "unsubscribe"));
  std::string text = json::serialize(json::Value(std::move(frame)));
  QZ_INFO(kLogTarget, "[build_request] Websocket subscription message {}", text);
  return Frame::text(std::move(text));
}

Frame MessageBuilderKucoin::build_subscription(SubscriptionMessage subscription) const {
  return build_request(subscription, true);
}

Frame MessageBuilderKucoin::build_unsubscription(SubscriptionMessage subscription) const {
  return build_request(subscription, false);
}

ReplyVerdict MessageBuilderKucoin::subscription_verdict(const SubscriptionMessage& subscription, const Frame& reply,
                                                        bool subscribe) const {
  auto v = frames::json_object(reply);
  if (!v) return ReplyVerdict::unrelated();
  const std::string type = frames::text_member(*v, "type");
  // Read with text_of so that an id sent as the number 7 and one sent as the text "7" both equal
  // the expected "7".
  const std::string id = text_of(*v, "id");
  const std::string expected = std::to_string(frames::request_id(subscription, subscribe));
  if (type == "ack" && id == expected) return ReplyVerdict::confirmed();
  // An error without an id cannot be matched, so it counts against the request being judged. With
  // expected id 7, an error for 8 is unrelated.
  if (type == "error" && (id.empty() || id == expected)) return ReplyVerdict::refused(refusal_text(*v));
  return ReplyVerdict::unrelated();
}

ReplyVerdict MessageBuilderKucoin::login_verdict(const Frame& reply) const {
  auto v = frames::json_object(reply);
  if (!v) return ReplyVerdict::unrelated();
  const std::string type = frames::text_member(*v, "type");
  // The token travels in the URL, so the server's welcome frame serves as the login confirmation.
  if (type == "welcome") return ReplyVerdict::confirmed();
  if (type == "error") return ReplyVerdict::refused(refusal_text(*v));
  return ReplyVerdict::unrelated();
}

Frame MessageBuilderKucoin::build_heartbeat() const {
  json::Object frame;
  frame.emplace_back("id", json::Value(std::to_string(random_id())));
  frame.emplace_back("type", json::Value("ping"));
  return Frame::text(json::serialize(json::Value(std::move(frame))));
}

bool MessageBuilderKucoin::is_push(const Frame& frame) const {
  auto v = frames::json_object(frame);
  // Acknowledgements, welcomes and errors have other types, so they are not taken for market data;
  // a frame that is not a JSON object is no push either.
  return v && frames::text_member(*v, "type") == "message";
}

}  // namespace qz_exchanges::kucoin::ws::message_builder
