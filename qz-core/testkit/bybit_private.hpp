// Bybit's V5 private stream ("/v5/private") as a FakeWsServer venue mode.
//
//   auto venue = std::make_shared<BybitPrivateScript>("key", "secret");
//   FakeWsServer srv({.tls = true});
//   srv.script(venue);
//   srv.start();
//   TrustTestCa trust({{"stream.bybit.com", srv.base_url()}, ...});
//   ... build the client, let it log in and subscribe "position" ...
//   venue->push(srv, "position", R"([{"symbol":"BTCUSDT",...}])");
//
// The venue checks the login frame {"args":[key, expires, signature],"op":"auth"}: the key,
// the expiry (a quoted decimal text of epoch milliseconds, or a JSON integer when
// `expiry_quoted` is false; not in the past) and the signature (hex HMAC-SHA256 of
// "GET/realtime" + expires under the secret). It answers as the venue does:
//   auth         {"op":"auth","success":true|false,"retCode":0|...,"retMsg":"...","connId":"..."}
//   subscribe    {"success":true|false,"ret_msg":"...","conn_id":"...","req_id":<echoed>,"op":"subscribe"}
//                (also for unsubscribe; before a login: "Request not authorized")
//   ping         {"req_id":"","op":"pong","args":["<ms>"],"conn_id":"..."}
// and pushes {"id":..,"topic":..,"creationTime":..,"data":<rows>} to the logged-in sessions
// that subscribed the topic. Faults: refused logins, refused topics, unanswered logins and
// subscriptions. Everything it received is on the server's record; its own record says what
// each session did (it changes after the server's event for the frame: poll it rather than
// waiting with the server's wait_for).
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qz-core/testkit/fake_ws_server.hpp"

namespace qz_core::testkit {

class BybitPrivateScript final : public WsScript {
 public:
  BybitPrivateScript(std::string key, std::string secret, bool expiry_quoted = true);

  void on_open(WsSession& session) override;
  void on_frame(WsSession& session, const WsFrame& frame) override;

  // Every later login is refused with `message` (retCode 10003), or accepted again.
  void refuse_logins(bool refuse, std::string message = "Invalid apikey");
  // Later subscriptions of `topic` are refused ("success": false, "ret_msg": message).
  void refuse_topic(std::string topic, std::string message);
  // Later logins / (un)subscriptions get no answer at all.
  void stay_silent(bool logins, bool subscriptions);

  // Sends a push of `topic` with `data` (JSON text, e.g. a list of rows) to every open session
  // that is logged in and subscribed to it; returns how many sessions it went to.
  std::size_t push(FakeWsServer& server, const std::string& topic, const std::string& data);

  std::size_t logins() const;                      // accepted logins, all sessions
  std::vector<std::string> login_failures() const;  // the refusal of each refused login
  // The topics a session (by its number) is subscribed to now.
  std::set<std::string> topics(std::size_t session) const;
  // How many (un)subscribe frames of a topic all sessions sent.
  std::size_t subscribe_frames(const std::string& topic) const;
  std::size_t unsubscribe_frames(const std::string& topic) const;

 private:
  struct Session {
    bool logged_in = false;
    std::set<std::string> topics;
  };
  void answer_auth(WsSession& s, Session& state, const std::string& frame_text);

  std::string key_;
  std::string secret_;
  bool expiry_quoted_;
  mutable std::mutex mu_;
  std::map<std::size_t, Session> sessions_;
  bool refuse_logins_ = false;
  std::string login_refusal_;
  std::map<std::string, std::string> refused_topics_;
  bool silent_logins_ = false;
  bool silent_subscriptions_ = false;
  std::size_t logins_ = 0;
  std::vector<std::string> login_failures_;
  std::map<std::string, std::size_t> subscribe_frames_;
  std::map<std::string, std::size_t> unsubscribe_frames_;
  std::size_t pushes_ = 0;
};

}  // namespace qz_core::testkit
