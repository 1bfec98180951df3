#include "qz-exchanges/src/okx/ws/message_builder.hpp"

#include <map>
#include <optional>
#include <utility>

#include "qz-core/src/client/ws/frames.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::okx::ws::message_builder {

using qz_core::client::ws::frames::json_object;
using qz_core::client::ws::frames::text_member;

namespace {

// The argument of a subscription: "channel" and the parameters, keys sorted.
std::map<std::string, std::string> argument_of(const SubscriptionMessage& s) {
  std::map<std::string, std::string> arg{{"channel", s.topic}};
  for (const auto& [k, v] : s.params) arg[k] = v;
  return arg;
}

// OKX's words for a refusal: its message, and its code.
std::string refusal_text(const json::Value& v) {
  std::string message = text_member(v, "msg");
  const std::string code = text_member(v, "code");
  if (message.empty()) message = "the venue refused the request";
  return code.empty() ? message : message + " (code " + code + ")";
}

}  // namespace

MessageBuilderOkx::MessageBuilderOkx(std::string api_key, std::string_view api_secret, std::string api_passphrase,
                                     std::string endpoint, API api)
    : RequestBuilder(qz_core::client::ws::endpoint_source::fixed(endpoint)),
      api_key_(std::move(api_key)),
      api_passphrase_(std::move(api_passphrase)),
      endpoint_(std::move(endpoint)),
      api_(api),
      signing_key_(api_secret) {}

Frame MessageBuilderOkx::build_auth() const {
  return build_auth_at(qz_core::utils::time::get_current_milliseconds() / 1000);
}

Frame MessageBuilderOkx::build_auth_at(std::uint64_t now_s) const {
  const std::string timestamp = std::to_string(now_s);
  json::Object login;
  login.emplace_back("apiKey", json::Value(api_key_));
  login.emplace_back("passphrase", json::Value(api_passphrase_));
  login.emplace_back("sign", json::Value(signing_key_.sign_base64(timestamp + "GET/users/self/verify")));
  login.emplace_back("timestamp", json::Value(timestamp));
  json::Object frame;
  frame.emplace_back("args", json::Value(json::Array{json::Value(std::move(login))}));
  frame.emplace_back("op", json::Value("login"));
  return Frame::text(json::serialize(json::Value(std::move(frame))));
}

Frame MessageBuilderOkx::build_request(const SubscriptionMessage& subscription, bool subscribe) const {
  json::Object arg;
  for (auto& [k, v] : argument_of(subscription)) arg.emplace_back(k, json::Value(v));
  json::Object frame;
  frame.emplace_back("args", json::Value(json::Array{json::Value(std::move(arg))}));
  frame.emplace_back("op", json::Value(subscribe ? "subscribe" : "unsubscribe"));
  return Frame::text(json::serialize(json::Value(std::move(frame))));
}

ReplyVerdict MessageBuilderOkx::subscription_verdict(const SubscriptionMessage& subscription, const Frame& reply,
                                                     bool subscribe) const {
  auto v = json_object(reply);
  if (!v) return ReplyVerdict::unrelated();
  const std::string event = text_member(*v, "event");
  if (event == "error") return ReplyVerdict::refused(refusal_text(*v));
  if (event != (subscribe ? "subscribe" : "unsubscribe")) return ReplyVerdict::unrelated();
  const auto* arg = v->find("arg");
  if (!arg || !arg->is_object()) return ReplyVerdict::unrelated();
  for (const auto& [k, expected] : argument_of(subscription))
    if (text_member(*arg, k) != expected) return ReplyVerdict::unrelated();
  return ReplyVerdict::confirmed();
}

ReplyVerdict MessageBuilderOkx::login_verdict(const Frame& reply) const {
  auto v = json_object(reply);
  if (!v) return ReplyVerdict::unrelated();
  const std::string event = text_member(*v, "event");
  if (event == "login" && text_member(*v, "code") == "0") return ReplyVerdict::confirmed();
  if (event == "login" || event == "error") return ReplyVerdict::refused(refusal_text(*v));
  return ReplyVerdict::unrelated();
}

Frame MessageBuilderOkx::build_heartbeat() const { return Frame::text("ping"); }

bool MessageBuilderOkx::is_push(const Frame& frame) const {
  auto v = json_object(frame);
  return v && v->find("arg") && v->find("data") && !v->find("event");
}

}  // namespace qz_exchanges::okx::ws::message_builder
