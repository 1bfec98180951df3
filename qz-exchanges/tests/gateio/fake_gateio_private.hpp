// Gate.io's private streams ("/v4/ws/usdt", "/v4/ws/btc" on the futures stream host, "/v4/ws" on
// the options one) as a FakeWsServer venue mode.
//
//   auto venue = std::make_shared<GateIoPrivateScript>("key", "secret", "1666");
//   FakeWsServer srv({.tls = true});
//   srv.script(venue);
//   srv.start();
//   ... build the listener, let it subscribe ...
//   venue->push(srv, "/v4/ws/usdt", "futures.positions", <a recorded push>);
//
// Every subscription must carry Gate.io's auth object: the known KEY, method "api_key", and SIGN =
// hex HMAC-SHA512(secret, "channel=<channel>&event=subscribe&time=<time>") with "time" in whole
// seconds within a minute of now (recomputed here with OpenSSL). A futures channel is served on
// the futures paths, an options channel on "/v4/ws"; a futures position subscription must name
// the account's user id first ([user, contract]). The replies are Gate.io's:
//   {"time":..,"time_ms":..,"channel":<channel>,"event":"subscribe","payload":[..],"error":null,
//    "result":{"status":"success"}}
//   {"time":..,"time_ms":..,"channel":<channel>,"event":"subscribe","error":{"code":4,
//    "message":"..."},"result":null}                              (refused; code 2 for arguments)
// the same for "unsubscribe", and "futures.pong" to "futures.ping". Pushes go to the sessions
// of a path subscribed to the push's channel. What each session did is recorded (it changes
// after the server's event for a frame: poll it).
#pragma once

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"
#include "qz-core/testkit/fake_ws_server.hpp"
#include "qz-exchanges/tests/gateio/fake_gateio.hpp"

namespace gateio_test {

class GateIoPrivateScript final : public tk::WsScript {
 public:
  GateIoPrivateScript(std::string key, std::string secret, std::string user)
      : key_(std::move(key)), secret_(std::move(secret)), user_(std::move(user)) {}

  void on_open(tk::WsSession& s) override {
    std::lock_guard lock(mu_);
    sessions_[s.number()] = Session{s.target(), {}};
  }

  void on_frame(tk::WsSession& s, const tk::WsFrame& frame) override {
    if (frame.kind != tk::WsFrame::Kind::Text) return;
    auto v = json::parse(frame.payload);
    if (!v || !v->is_object()) return;
    std::lock_guard lock(mu_);
    Session& session = sessions_[s.number()];
    const std::string channel = text(*v, "channel");
    const std::string event = text(*v, "event");
    if (channel == "futures.ping" || channel == "options.ping") {
      ++pings_;
      const std::string pong = channel.substr(0, channel.find('.')) + ".pong";
      s.send(tk::WsFrame::text(reply(pong, "", json::Value(), json::Value())));
      return;
    }
    if (event == "unsubscribe") {
      ++unsubscribe_frames_[channel];
      session.channels.erase(channel);
      s.send(tk::WsFrame::text(reply(channel, event, json::Value(), success())));
      return;
    }
    if (event != "subscribe") return;
    ++subscribe_frames_[channel];
    const json::Value payload = v->find("payload") ? *v->find("payload") : json::Value(json::Array{});
    payloads_.push_back(json::serialize(payload));
    if (auto refusal = refusal_of(*v, session, channel, payload)) {
      s.send(tk::WsFrame::text(reply(channel, event, *refusal, json::Value())));
      return;
    }
    session.channels.insert(channel);
    s.send(tk::WsFrame::text(reply(channel, event, json::Value(), success(), payload)));
  }

  // Later subscriptions of `channel` are refused with code 2 and `message`.
  void refuse_channel(std::string channel, std::string message) {
    std::lock_guard lock(mu_);
    refused_[std::move(channel)] = std::move(message);
  }

  // Sends `push` (a frame's text) to every open session of `path` subscribed to `channel`;
  // returns how many sessions it went to.
  std::size_t push(tk::FakeWsServer& server, const std::string& path, const std::string& channel,
                   const std::string& push) {
    std::vector<std::size_t> to;
    {
      std::lock_guard lock(mu_);
      for (const auto& [number, session] : sessions_)
        if (session.target == path && session.channels.contains(channel)) to.push_back(number);
    }
    return server.send_each(tk::WsFrame::text(push), to);
  }

  std::set<std::string> channels(std::size_t session) const {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session);
    return it == sessions_.end() ? std::set<std::string>{} : it->second.channels;
  }
  std::size_t subscribe_frames(const std::string& channel) const { return count(subscribe_frames_, channel); }
  std::size_t unsubscribe_frames(const std::string& channel) const { return count(unsubscribe_frames_, channel); }
  // The payload of every subscription, in arrival order ("[\"1666\",\"!all\"]").
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mu_);
    return payloads_;
  }
  std::size_t pings() const {
    std::lock_guard lock(mu_);
    return pings_;
  }

 private:
  struct Session {
    std::string target;
    std::set<std::string> channels;
  };

  static std::string text(const json::Value& v, std::string_view key) {
    const auto* m = v.find(key);
    return m && m->is_string() ? m->as_string() : std::string();
  }
  static json::Value success() {
    json::Object result;
    result.emplace_back("status", json::Value("success"));
    return json::Value(std::move(result));
  }
  static json::Value error(int code, const std::string& message) {
    json::Object e;
    e.emplace_back("code", json::Value(code));
    e.emplace_back("message", json::Value(message));
    return json::Value(std::move(e));
  }
  static std::string reply(const std::string& channel, const std::string& event, json::Value error, json::Value result,
                           std::optional<json::Value> payload = std::nullopt) {
    const auto ms = qz_core::utils::time::get_current_milliseconds();
    json::Object r;
    r.emplace_back("time", json::Value(ms / 1000));
    r.emplace_back("time_ms", json::Value(ms));
    r.emplace_back("channel", json::Value(channel));
    r.emplace_back("event", json::Value(event));
    if (payload) r.emplace_back("payload", std::move(*payload));
    r.emplace_back("error", std::move(error));
    r.emplace_back("result", std::move(result));
    return json::serialize(json::Value(std::move(r)));
  }
  std::size_t count(const std::map<std::string, std::size_t>& counts, const std::string& channel) const {
    std::lock_guard lock(mu_);
    auto it = counts.find(channel);
    return it == counts.end() ? 0 : it->second;
  }

  // Why Gate.io would refuse a subscription, as its error object.
  std::optional<json::Value> refusal_of(const json::Value& v, const Session& session, const std::string& channel,
                                        const json::Value& payload) const {
    const auto* auth = v.find("auth");
    if (!auth || !auth->is_object() || text(*auth, "method") != "api_key" || text(*auth, "KEY") != key_)
      return error(4, "invalid key");
    const auto* time = v.find("time");
    if (!time || !time->is_number()) return error(4, "invalid time");
    const std::string t = time->number_text();
    const auto now = static_cast<long long>(qz_core::utils::time::get_current_milliseconds() / 1000);
    if (t.find_first_not_of("0123456789") != std::string::npos || std::llabs(std::stoll(t) - now) > 60)
      return error(4, "request expired");
    if (text(*auth, "SIGN") != tk::hmac_sha512_hex(secret_, "channel=" + channel + "&event=subscribe&time=" + t))
      return error(4, "signature mismatch");
    const bool options_path = session.target == "/v4/ws" || session.target == "/v4/ws/";
    if (channel.starts_with("options.") != options_path) return error(2, "unknown channel " + channel);
    if (channel == "futures.positions") {
      const bool named = payload.is_array() && payload.as_array().size() == 2 &&
                         payload.as_array()[0].is_string() && payload.as_array()[0].as_string() == user_;
      if (!named) return error(2, "invalid argument: payload must be [user id, contract]");
    }
    if (auto it = refused_.find(channel); it != refused_.end()) return error(2, it->second);
    return std::nullopt;
  }

  std::string key_;
  std::string secret_;
  std::string user_;
  mutable std::mutex mu_;
  std::map<std::size_t, Session> sessions_;
  std::map<std::string, std::string> refused_;
  std::map<std::string, std::size_t> subscribe_frames_;
  std::map<std::string, std::size_t> unsubscribe_frames_;
  std::vector<std::string> payloads_;
  std::size_t pings_ = 0;
};

}  // namespace gateio_test
