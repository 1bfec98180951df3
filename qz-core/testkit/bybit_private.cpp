/*
 * Plays the server side of a private WebSocket protocol with logins, pings and topic
 * subscriptions, for use with a fake server. Opening a connection resets its session entry; each
 * text frame is then parsed and dispatched on its "op", and a successful login is what lets later
 * subscriptions take effect. The scripting methods set refusals and silences that later frames
 * meet, and pushes go to sessions that are logged in and hold the topic. Script settings, sessions
 * and counters share one mutex, which the public methods take themselves.
 */
#include "qz-core/testkit/bybit_private.hpp"

#include <utility>

#include "qz-core/src/client/rest/signing.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_core::testkit {

namespace json = utils::json;

namespace {

std::string conn_id(std::size_t session) { return "fake-conn-" + std::to_string(session); }

std::string text_of(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

bool all_digits(const std::string& s) {
  // Without this an empty string would pass the loop and count as a number.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

BybitPrivateScript::BybitPrivateScript(std::string key, std::string secret, bool expiry_quoted)
    : key_(std::move(key)), secret_(std::move(secret)), expiry_quoted_(expiry_quoted) {}

void BybitPrivateScript::on_open(WsSession& session) {
  std::lock_guard lock(mu_);
  // Assigning replaces whatever was kept under the same number, so a login or topics from before
  // do not carry over.
  sessions_[session.number()] = Session{};
}

// Affects later logins only; sessions already logged in stay so. The message is used only while
// refusing.
void BybitPrivateScript::refuse_logins(bool refuse, std::string message) {
  std::lock_guard lock(mu_);
  refuse_logins_ = refuse;
  login_refusal_ = std::move(message);
}

void BybitPrivateScript::refuse_topic(std::string topic, std::string message) {
  std::lock_guard lock(mu_);
  refused_topics_[std::move(topic)] = std::move(message);
}

// Silence withholds the replies only: logins and subscriptions are still checked, counted and
// applied. Pings and unknown ops are answered regardless.
void BybitPrivateScript::stay_silent(bool logins, bool subscriptions) {
  std::lock_guard lock(mu_);
  silent_logins_ = logins;
  silent_subscriptions_ = subscriptions;
}

// Runs with mu_ already held by on_frame, so it takes no lock itself. The checks go in a fixed
// order (argument count, key, expiry, signature, scripted refusal), and the first that fails
// decides the code.
void BybitPrivateScript::answer_auth(WsSession& s, Session& state, const std::string& frame_text) {
  auto refuse = [&](int code, std::string message) {
    // Recorded before the message is moved into the reply, and also when the reply is withheld.
    login_failures_.push_back(message);
    json::Object reply;
    reply.emplace_back("op", "auth");
    reply.emplace_back("success", false);
    reply.emplace_back("retCode", code);
    reply.emplace_back("retMsg", std::move(message));
    reply.emplace_back("connId", conn_id(s.number()));
    if (!silent_logins_) s.send(WsFrame::text(json::serialize(json::Value(std::move(reply)))));
  };
  auto v = json::parse(frame_text);
  const auto* args = v ? v->find("args") : nullptr;
  if (!args || !args->is_array() || args->as_array().size() != 3) return refuse(10001, "Params Error: auth args");
  const auto& a = args->as_array();
  if (!a[0].is_string() || a[0].as_string() != key_) return refuse(10003, "Invalid apikey");
  std::string expires;
  // Only the configured JSON form is accepted: with expiry_quoted_ set, "1700000000000" passes and
  // the bare number is refused; otherwise the reverse. Both end as the same digits, which the
  // signature check reuses.
  if (expiry_quoted_ && a[1].is_string() && all_digits(a[1].as_string())) expires = a[1].as_string();
  else if (!expiry_quoted_ && a[1].is_number() && a[1].to_u64()) expires = std::to_string(*a[1].to_u64());
  else return refuse(10001, "Params Error: expires must be " + std::string(expiry_quoted_ ? "a quoted number" : "an integer"));
  // An expiry equal to the current millisecond still passes; only an earlier one is refused.
  if (std::stoull(expires) < utils::time::get_current_milliseconds()) return refuse(10002, "Request expired");
  // The signed text is the prefix followed directly by the digits, such as
  // "GET/realtime1700000000000".
  const std::string expected = client::rest::signing::HmacKey(secret_).sign_hex("GET/realtime" + expires);
  if (!a[2].is_string() || a[2].as_string() != expected) return refuse(10004, "error sign!");
  // Comes last, so a login with a wrong key or signature still gets its own error while logins are
  // being refused.
  if (refuse_logins_) return refuse(10003, login_refusal_);
  state.logged_in = true;
  ++logins_;
  if (silent_logins_) return;
  json::Object reply;
  reply.emplace_back("op", "auth");
  reply.emplace_back("success", true);
  reply.emplace_back("retCode", 0);
  reply.emplace_back("retMsg", "");
  reply.emplace_back("connId", conn_id(s.number()));
  s.send(WsFrame::text(json::serialize(json::Value(std::move(reply)))));
}

void BybitPrivateScript::on_frame(WsSession& s, const WsFrame& frame) {
  if (frame.kind != WsFrame::Kind::Text) return;
  std::lock_guard lock(mu_);
  Session& state = sessions_[s.number()];
  auto v = json::parse(frame.payload);
  // Text that is not a JSON object gets no reply at all.
  if (!v || !v->is_object()) return;
  const std::string op = text_of(*v, "op");
  if (op == "auth") return answer_auth(s, state, frame.payload);
  if (op == "ping") {
    json::Object reply;
    // A ping without a string "req_id" is answered with an empty one, and no login is needed.
    reply.emplace_back("req_id", text_of(*v, "req_id"));
    reply.emplace_back("op", "pong");
    reply.emplace_back("args", json::Array{json::Value(std::to_string(utils::time::get_current_milliseconds()))});
    reply.emplace_back("conn_id", conn_id(s.number()));
    s.send(WsFrame::text(json::serialize(json::Value(std::move(reply)))));
    return;
  }
  const bool subscribe = op == "subscribe";
  if (!subscribe && op != "unsubscribe") {
    json::Object reply;
    reply.emplace_back("success", false);
    reply.emplace_back("ret_msg", "error:unknown op " + op);
    reply.emplace_back("conn_id", conn_id(s.number()));
    reply.emplace_back("op", op);
    s.send(WsFrame::text(json::serialize(json::Value(std::move(reply)))));
    return;
  }
  std::vector<std::string> topics;
  if (const auto* args = v->find("args"); args && args->is_array())
    for (const auto& t : args->as_array())
      if (t.is_string()) topics.push_back(t.as_string());
  std::string refusal;
  if (!state.logged_in) refusal = "Request not authorized";
  for (const auto& t : topics) {
    // Counts every mention of a topic, even in a frame that is refused or left unanswered; a topic
    // listed twice in one frame adds two.
    ++(subscribe ? subscribe_frames_ : unsubscribe_frames_)[t];
    // A missing login takes precedence, then the first refused topic in frame order. Unsubscribing
    // is not subject to refused topics.
    if (auto it = refused_topics_.find(t); subscribe && refusal.empty() && it != refused_topics_.end())
      refusal = it->second;
  }
  // A frame applies whole or not at all: if one of two topics is refused, neither is added.
  if (refusal.empty()) {
    for (const auto& t : topics) {
      if (subscribe) state.topics.insert(t);
      else state.topics.erase(t);
    }
  }
  if (silent_subscriptions_) return;
  json::Object reply;
  reply.emplace_back("success", refusal.empty());
  reply.emplace_back("ret_msg", refusal);
  reply.emplace_back("conn_id", conn_id(s.number()));
  // Echoed with whatever JSON type the client used, and left out if the client sent none.
  if (const auto* id = v->find("req_id")) reply.emplace_back("req_id", *id);
  reply.emplace_back("op", op);
  s.send(WsFrame::text(json::serialize(json::Value(std::move(reply)))));
}

// `data` is spliced in unquoted, so it must already be valid JSON. Returns how many sends the
// server accepted, which can be fewer than the sessions chosen.
std::size_t BybitPrivateScript::push(FakeWsServer& server, const std::string& topic, const std::string& data) {
  std::vector<std::size_t> to;
  std::string id;
  {
    // The lock covers choosing the recipients and numbering the push; it is released before the
    // server is called.
    std::lock_guard lock(mu_);
    for (const auto& [number, state] : sessions_)
      if (state.logged_in && state.topics.contains(topic)) to.push_back(number);
    id = "fake-push-" + std::to_string(++pushes_);
  }
  const std::string text = "{\"id\":" + json::quote(id) + ",\"topic\":" + json::quote(topic) +
                           ",\"creationTime\":" + std::to_string(utils::time::get_current_milliseconds()) +
                           ",\"data\":" + data + "}";
  std::size_t sent = 0;
  for (auto number : to)
    if (server.send(WsFrame::text(text), number)) ++sent;
  return sent;
}

std::size_t BybitPrivateScript::logins() const {
  std::lock_guard lock(mu_);
  return logins_;
}

std::vector<std::string> BybitPrivateScript::login_failures() const {
  std::lock_guard lock(mu_);
  return login_failures_;
}

// Gives a copy, so the caller can inspect it without the lock. An unknown session and one without
// topics both give an empty set.
std::set<std::string> BybitPrivateScript::topics(std::size_t session) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session);
  return it == sessions_.end() ? std::set<std::string>{} : it->second.topics;
}

std::size_t BybitPrivateScript::subscribe_frames(const std::string& topic) const {
  std::lock_guard lock(mu_);
  auto it = subscribe_frames_.find(topic);
  // Looks up without inserting, so a topic never mentioned reads as 0.
  return it == subscribe_frames_.end() ? 0 : it->second;
}

std::size_t BybitPrivateScript::unsubscribe_frames(const std::string& topic) const {
  std::lock_guard lock(mu_);
  auto it = unsubscribe_frames_.find(topic);
  return it == unsubscribe_frames_.end() ? 0 : it->second;
}

}  // namespace qz_core::testkit
