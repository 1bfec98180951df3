/*
 * Plays the server side of a private WebSocket stream: it checks login frames, keeps the
 * subscriptions of each session and sends pushes to the sessions that match. Incoming frames enter
 * through on_frame, which answers pings, hands logins to answer_login and handles (un)subscribe
 * requests itself. A session must log in before its subscriptions are accepted, and push looks at
 * both conditions. The sessions, counters and fault switches share one mutex, so a test can change
 * faults or read counts while the server delivers frames.
 */
#include "qz-exchanges/tests/okx/fake_okx_private.hpp"

#include <chrono>
#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/venue_fake.hpp"

namespace qz_core::testkit {

namespace json = utils::json;

namespace {

std::string conn_id(std::size_t session) { return "fake-conn-" + std::to_string(session); }

// A missing member and one that is not a string both read as empty text, so a login with a numeric
// timestamp is treated like one without any.
std::string text_of(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

std::string event(std::string_view name, std::string_view code, std::string_view msg, std::size_t session) {
  json::Object reply;
  reply.emplace_back("event", json::Value(std::string(name)));
  reply.emplace_back("code", json::Value(std::string(code)));
  reply.emplace_back("msg", json::Value(std::string(msg)));
  reply.emplace_back("connId", json::Value(conn_id(session)));
  return json::serialize(json::Value(std::move(reply)));
}

}  // namespace

OkxPrivateScript::OkxPrivateScript(std::string key, std::string secret, std::string passphrase)
    : key_(std::move(key)), secret_(std::move(secret)), passphrase_(std::move(passphrase)) {}

void OkxPrivateScript::on_open(WsSession& session) {
  std::lock_guard lock(mu_);
  // A new session starts logged out and without subscriptions, so a client that reconnects has to
  // do both again.
  sessions_[session.number()] = Session{};
}

void OkxPrivateScript::refuse_logins(bool refuse, std::string message) {
  // The switch is read when a login arrives; sessions already logged in stay so.
  std::lock_guard lock(mu_);
  refuse_logins_ = refuse;
  login_refusal_ = std::move(message);
}

void OkxPrivateScript::refuse_channel(std::string channel, std::string message) {
  std::lock_guard lock(mu_);
  // A second call for the same channel replaces its message. Subscriptions made earlier are kept.
  refused_channels_[std::move(channel)] = std::move(message);
}

void OkxPrivateScript::stay_silent(bool logins, bool subscriptions) {
  std::lock_guard lock(mu_);
  silent_logins_ = logins;
  silent_subscriptions_ = subscriptions;
}

// Runs with mu_ already held by on_frame. Locking it again here would be an error, as std::mutex
// is not recursive.
void OkxPrivateScript::answer_login(WsSession& s, Session& state, const std::string& frame_text) {
  auto refuse = [&](std::string_view code, std::string message) {
    // The failure is recorded before the silence check, so a test can still see a refusal that the
    // client was not told about.
    login_failures_.push_back(message);
    if (!silent_logins_) s.send(WsFrame::text(event("error", code, message, s.number())));
  };
  auto v = json::parse(frame_text);
  const auto* args = v ? v->find("args") : nullptr;
  if (!args || !args->is_array() || args->as_array().size() != 1 || !args->as_array()[0].is_object())
    return refuse("60002", "Login failed: args must hold one object");
  const auto& a = args->as_array()[0];
  if (text_of(a, "apiKey") != key_) return refuse("60005", "Invalid OK-ACCESS-KEY");
  if (text_of(a, "passphrase") != passphrase_) return refuse("60024", "Wrong passphrase");
  const std::string ts = text_of(a, "timestamp");
  if (!near_now(ts, std::chrono::seconds(1), std::chrono::seconds(30))) return refuse("60004", "Invalid timestamp");
  // The signature is recomputed over the timestamp exactly as received, followed by the fixed
  // method and path.
  if (text_of(a, "sign") != hmac_sha256_base64(secret_, ts + "GET/users/self/verify"))
    return refuse("60007", "Invalid sign");
  // The scripted refusal comes last, so a frame with a wrong signature still reports 60007 while
  // logins are being refused.
  if (refuse_logins_) return refuse("60009", login_refusal_);
  state.logged_in = true;
  ++logins_;
  if (!silent_logins_) s.send(WsFrame::text(event("login", "0", "", s.number())));
}

void OkxPrivateScript::on_frame(WsSession& s, const WsFrame& frame) {
  if (frame.kind != WsFrame::Kind::Text) return;
  std::lock_guard lock(mu_);
  Session& state = sessions_[s.number()];
  // Handled before the JSON parse, because the bare word is not JSON and would be answered with
  // 60012. It needs no login.
  if (frame.payload == "ping") {
    ++pings_;
    s.send(WsFrame::text("pong"));
    return;
  }
  auto v = json::parse(frame.payload);
  if (!v || !v->is_object()) {
    s.send(WsFrame::text(event("error", "60012", "Invalid request: " + frame.payload, s.number())));
    return;
  }
  const std::string op = text_of(*v, "op");
  if (op == "login") return answer_login(s, state, frame.payload);
  const bool subscribe = op == "subscribe";
  if (!subscribe && op != "unsubscribe") {
    s.send(WsFrame::text(event("error", "60012", "Invalid request: " + frame.payload, s.number())));
    return;
  }
  // A key looks like "positions:SWAP"; without an instType it is "positions:". Arguments that are
  // not objects are dropped.
  std::vector<std::pair<std::string, json::Value>> args;  // key, argument
  if (const auto* list = v->find("args"); list && list->is_array())
    for (const auto& arg : list->as_array())
      if (arg.is_object()) args.emplace_back(text_of(arg, "channel") + ":" + text_of(arg, "instType"), arg);
  std::string refusal;
  std::string code;
  if (!state.logged_in) {
    refusal = "Please log in";
    code = "60011";
  }
  for (const auto& [key, arg] : args) {
    // Counted before any refusal is answered, so refused requests count too. An argument repeated
    // within one frame counts twice.
    ++(subscribe ? subscribe_frames_ : unsubscribe_frames_)[key];
    // A missing login takes precedence over a refused channel, and the first refused channel
    // supplies the message. Unsubscribing from a refused channel is still allowed.
    if (auto it = refused_channels_.find(text_of(arg, "channel"));
        subscribe && refusal.empty() && it != refused_channels_.end()) {
      refusal = it->second;
      code = "60018";
    }
  }
  // One refused argument rejects the whole frame: none of its other channels is subscribed.
  if (!refusal.empty()) {
    if (!silent_subscriptions_) s.send(WsFrame::text(event("error", code, refusal, s.number())));
    return;
  }
  for (const auto& [key, arg] : args) {
    if (subscribe) state.subscriptions.insert(key);
    else state.subscriptions.erase(key);
    // Silence drops the answer but not the effect: the subscription is already stored, so push
    // still reaches this session.
    if (silent_subscriptions_) continue;
    json::Object reply;
    reply.emplace_back("event", json::Value(op));
    reply.emplace_back("arg", arg);
    reply.emplace_back("connId", json::Value(conn_id(s.number())));
    s.send(WsFrame::text(json::serialize(json::Value(std::move(reply)))));
  }
}

std::size_t OkxPrivateScript::push(FakeWsServer& server, const std::string& channel, const std::string& inst_type,
                                   const std::string& data) {
  const std::string key = channel + ":" + inst_type;
  // Receivers are collected under the lock and the sending happens after its release, so mu_ is
  // not held during send_each.
  std::vector<std::size_t> to;
  {
    std::lock_guard lock(mu_);
    for (const auto& [number, state] : sessions_)
      if (state.logged_in && state.subscriptions.contains(key)) to.push_back(number);
  }
  // The data text is inserted unparsed and must already be valid JSON; the channel and instrument
  // type are quoted here.
  const std::string text = "{\"arg\":{\"channel\":" + json::quote(channel) + ",\"instType\":" + json::quote(inst_type) +
                           ",\"uid\":\"77982378738415879\"},\"data\":" + data + "}";
  return server.send_each(WsFrame::text(text), to);
}

std::size_t OkxPrivateScript::logins() const {
  std::lock_guard lock(mu_);
  return logins_;
}

std::size_t OkxPrivateScript::pings() const {
  std::lock_guard lock(mu_);
  return pings_;
}

std::vector<std::string> OkxPrivateScript::login_failures() const {
  std::lock_guard lock(mu_);
  return login_failures_;
}

std::set<std::string> OkxPrivateScript::subscriptions(std::size_t session) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session);
  // An unknown session gives an empty set and adds no entry.
  return it == sessions_.end() ? std::set<std::string>{} : it->second.subscriptions;
}

std::size_t OkxPrivateScript::subscribe_frames(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = subscribe_frames_.find(key);
  return it == subscribe_frames_.end() ? 0 : it->second;
}

std::size_t OkxPrivateScript::unsubscribe_frames(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = unsubscribe_frames_.find(key);
  return it == unsubscribe_frames_.end() ? 0 : it->second;
}

}  // namespace qz_core::testkit
