/*
 * Builds JSON-RPC requests and judges their replies without storing any state. request_id derives
 * the id from the subscription itself, jsonrpc_request puts it in the frame, and jsonrpc_verdict
 * needs that same id to recognise the reply. Replies are read through json_object, so a frame that
 * is not text, does not parse or holds no object ends as unrelated, not as an error.
 */
#include "qz-core/src/client/ws/frames.hpp"

#include <utility>

namespace qz_core::client::ws::frames {

namespace json = utils::json;

std::optional<json::Value> json_object(const Frame& frame) {
  if (frame.kind != Frame::Kind::Text) return std::nullopt;
  auto v = json::parse(frame.payload);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

std::string text_member(const json::Value& object, std::string_view key) {
  // An absent member, a non-string one and an empty string all give "", so callers cannot tell
  // them apart.
  const auto* m = object.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

std::optional<bool> flag_member(const json::Value& object, std::string_view key) {
  const auto* m = object.find(key);
  if (!m || !m->is_bool()) return std::nullopt;
  return m->as_bool();
}

std::uint64_t request_id(const SubscriptionMessage& subscription, bool subscribe) {
  // FNV-1a over the request's texts, each ended by a 0xff byte (never part of UTF-8 text) so that no two splits collide.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](std::string_view text) {
    for (unsigned char c : text) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
    h ^= 0xff;
    h *= 0x100000001b3ULL;
  };
  // The direction is hashed too, so that subscribing and unsubscribing the same topic do not share
  // one hash input.
  mix(subscribe ? "subscribe" : "unsubscribe");
  mix(subscription.topic);
  mix(subscription.currency_pair.base);
  mix(subscription.currency_pair.quote);
  // The map iterates in key order, so the order in which parameters were inserted does not change
  // the id.
  for (const auto& [k, v] : subscription.params) {
    mix(k);
    mix(v);
  }
  const std::uint64_t id = h & ((std::uint64_t{1} << 53) - 1);
  // The mask can leave zero, which becomes 1, so ids run from 1 to 2^53 - 1.
  return id == 0 ? 1 : id;
}

Frame jsonrpc_request(std::uint64_t id, std::string_view method, const json::Value& params) {
  json::Object request;
  request.emplace_back("id", json::Value(id));
  request.emplace_back("jsonrpc", json::Value("2.0"));
  request.emplace_back("method", json::Value(method));
  if (!params.is_null()) request.emplace_back("params", params);
  return Frame::text(json::serialize(json::Value(std::move(request))));
}

ReplyVerdict jsonrpc_verdict(const Frame& reply, std::uint64_t id) {
  auto v = json_object(reply);
  if (!v) return ReplyVerdict::unrelated();
  const json::Value* got = v->find("id");
  const std::string wanted = std::to_string(id);
  const bool same = got && ((got->is_number() && got->number_text() == wanted) ||
                            (got->is_string() && got->as_string() == wanted));
  if (!same) return ReplyVerdict::unrelated();
  // A null error does not refuse: {"id":7,"error":null,"result":{}} goes on to the result check
  // and confirms.
  if (const json::Value* error = v->find("error"); error && !error->is_null()) {
    std::string message = error->is_object() ? text_member(*error, "message") : std::string();
    if (message.empty()) message = "the venue refused the request";
    // {"code":-32601,"message":"Method not found"} becomes "Method not found (code -32601)"; an
    // error that is not an object keeps just the general text.
    if (const json::Value* code = error->is_object() ? error->find("code") : nullptr) {
      if (code->is_number()) message += " (code " + code->number_text() + ")";
      else if (code->is_string()) message += " (code " + code->as_string() + ")";
    }
    return ReplyVerdict::refused(std::move(message));
  }
  if (v->find("result")) return ReplyVerdict::confirmed();
  return ReplyVerdict::unrelated();
}

}  // namespace qz_core::client::ws::frames
