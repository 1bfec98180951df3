#include "qz-exchanges/src/kucoin/ws/message_builder.hpp"

#include <cstdint>
#include <optional>
#include <random>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/client/ws/transport.hpp"
#include "qz-core/src/utils/ids.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"

namespace qz_exchanges::kucoin::ws::message_builder {

namespace json = qz_core::utils::json;
using qz_core::utils::make_error;

namespace {

constexpr std::string_view kLogTarget = "qz_exchanges::kucoin::ws::message_builder";
constexpr std::string_view kBulletParseError = "Unable to parse bullet response from Kucoin due to ";

std::uint32_t random_id() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint32_t>(engine());
}

// A text frame read as a JSON object, or nothing.
std::optional<json::Value> object_of(const Frame& f) {
  if (f.kind != Frame::Kind::Text) return std::nullopt;
  auto v = json::parse(f.payload);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

// A member as text: strings as they are, numbers as their literal ("" when absent).
std::string text_member(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  if (!m) return {};
  if (m->is_string()) return m->as_string();
  if (m->is_number()) return m->number_text();
  return {};
}

// KuCoin's words for a refusal: its "data" (or "msg") and its code.
std::string refusal_text(const json::Value& v) {
  std::string message = text_member(v, "data");
  if (message.empty()) message = text_member(v, "msg");
  if (message.empty()) message = "the venue refused the request";
  const std::string code = text_member(v, "code");
  return code.empty() ? message : message + " (code " + code + ")";
}

bool private_channel(const SubscriptionMessage& s) {
  auto it = s.params.find("privateChannel");
  return it != s.params.end() && it->second == "true";
}

// FNV-1a: a stable number for a request, so its reply can be told from others.
std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

Expected<std::string> stream_url(const records::BulletData& data, std::string_view connect_id) {
  if (data.instance_servers.empty()) return make_error("KuCoin gave no instance server for the stream");
  const std::string& endpoint = data.instance_servers.front().endpoint;
  if (endpoint.empty()) return make_error("KuCoin gave an instance server without an endpoint");
  if (data.token.empty()) return make_error("KuCoin gave no token for the stream");
  std::string url = endpoint;
  url += endpoint.find('?') == std::string::npos ? '?' : '&';
  url += "token=" + qz_core::client::uri_builder::encode_query_component(data.token);
  url += "&connectId=" + qz_core::client::uri_builder::encode_query_component(connect_id);
  return url;
}

boost::asio::awaitable<Expected<std::string>> fetch_stream_url(const kit::Endpoint& endpoint, EndpointKind kind) {
  const std::string_view path =
      kind == EndpointKind::WebsocketPrivate ? "/api/v1/bullet-private" : "/api/v1/bullet-public";
  auto uri = kit::make_uri(endpoint, path, {});
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  // The reply holds the token: it is not logged raw (the transport's response record masks it).
  auto requesting = endpoint.transport->request(qz_core::client::rest::common::HTTPMethod::POST, std::move(*uri),
                                                std::nullopt, "Get bullet token", "login");
  auto reply = co_await std::move(requesting);
  if (!reply) co_return std::unexpected(reply.error().boxed());
  auto envelope = json::from_str<kucoin::records::Response<records::BulletData>>(reply->content);
  if (!envelope)
    co_return std::unexpected(qz_core::utils::Error(std::string(kBulletParseError) + envelope.error().debug()));
  std::string connect_id = qz_core::utils::ids::random_uuid_text();
  std::erase(connect_id, '-');
  co_return stream_url(envelope->result, connect_id);
}

MessageBuilderKucoin::MessageBuilderKucoin(kit::Endpoint token_endpoint, EndpointKind kind)
    : token_endpoint_(std::move(token_endpoint)), kind_(kind) {}

boost::asio::awaitable<Expected<std::string>> MessageBuilderKucoin::try_build_endpoint() const {
  auto fetching = fetch_stream_url(token_endpoint_, kind_);
  auto url = co_await std::move(fetching);
  if (!url) {
    QZ_ERROR(kLogTarget, "unable to fetch kucoin bullet due to {}", url.error().display());
    co_return std::unexpected(std::move(url.error()));
  }
  {
    std::lock_guard lock(latest_->mu);
    latest_->url = qz_core::client::ws::transport::redact_url(*url);
  }
  co_return std::move(*url);
}

boost::asio::awaitable<std::string> MessageBuilderKucoin::build_endpoint() const {
  auto trying = try_build_endpoint();
  auto url = co_await std::move(trying);
  co_return url ? std::move(*url) : std::string();
}

std::string MessageBuilderKucoin::last_endpoint() const {
  std::lock_guard lock(latest_->mu);
  return latest_->url;
}

std::string MessageBuilderKucoin::request_id(const SubscriptionMessage& subscription, bool subscribe) {
  std::string key = std::string(subscribe ? "subscribe " : "unsubscribe ") + subscription.topic;
  if (private_channel(subscription)) key += " private";
  // Within the range of a JSON number that every reader keeps exact.
  return std::to_string(stable_hash(key) % 9007199254740991ull);
}

Frame MessageBuilderKucoin::build_request(const SubscriptionMessage& subscription, bool subscribe) {
  json::Object frame;
  frame.emplace_back("id", json::Value(json::NumberText{request_id(subscription, subscribe)}));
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
  auto v = object_of(reply);
  if (!v) return ReplyVerdict::unrelated();
  const std::string type = text_member(*v, "type");
  const std::string id = text_member(*v, "id");
  const std::string expected = request_id(subscription, subscribe);
  if (type == "ack" && id == expected) return ReplyVerdict::confirmed();
  if (type == "error" && (id.empty() || id == expected)) return ReplyVerdict::refused(refusal_text(*v));
  return ReplyVerdict::unrelated();
}

bool MessageBuilderKucoin::verify_subscription(SubscriptionMessage subscription, Frame reply) const {
  return subscription_verdict(subscription, reply, true).kind == ReplyVerdict::Kind::Confirmed;
}

bool MessageBuilderKucoin::verify_unsubscription(SubscriptionMessage subscription, Frame reply) const {
  return subscription_verdict(subscription, reply, false).kind == ReplyVerdict::Kind::Confirmed;
}

ReplyVerdict MessageBuilderKucoin::login_verdict(const Frame& reply) const {
  auto v = object_of(reply);
  if (!v) return ReplyVerdict::unrelated();
  const std::string type = text_member(*v, "type");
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

}  // namespace qz_exchanges::kucoin::ws::message_builder
