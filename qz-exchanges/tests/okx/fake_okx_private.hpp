// OKX's private stream ("/ws/v5/private") as a FakeWsServer venue mode.
//
//   auto venue = std::make_shared<OkxPrivateScript>("key", "secret", "passphrase");
//   FakeWsServer srv({.tls = true});
//   srv.script(venue);
//   srv.start();
//   TrustTestCa trust({{"ws.okx.com", srv.base_url()}, ...});
//   ... build the client, let it log in and subscribe "positions" ...
//   venue->push(srv, "positions", "SWAP", R"([{"instId":"BTC-USDT-SWAP",...}])");
//
// The venue checks the login frame {"args":[{"apiKey","passphrase","sign","timestamp"}],"op":"login"}:
// the key, the passphrase, the timestamp (epoch seconds as decimal text, within 30 s of now)
// and the signature (Base64 HMAC-SHA256 of timestamp + "GET" + "/users/self/verify" under the
// secret, recomputed here with the test kit's signature helper). It answers as OKX does:
//   login        {"event":"login","code":"0","msg":"","connId":"..."}, or
//                {"event":"error","code":"6000x","msg":"...","connId":"..."}
//   subscribe    {"event":"subscribe","arg":{<the argument>},"connId":"..."} per argument (also
//                unsubscribe); before a login or for a refused channel an "error" event
//   "ping"       "pong"
// and pushes {"arg":{"channel":..,"instType":..,"uid":..},"data":<rows>} to the logged-in
// sessions that subscribed that channel and instrument type. Faults: refused logins, refused
// channels, unanswered logins and subscriptions. Its own record says what each session did (it
// changes after the server's event for the frame: poll it).
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qz-core/testkit/fake_ws_server.hpp"

namespace qz_core::testkit {

class OkxPrivateScript final : public WsScript {
 public:
  OkxPrivateScript(std::string key, std::string secret, std::string passphrase);

  void on_open(WsSession& session) override;
  void on_frame(WsSession& session, const WsFrame& frame) override;

  // Every later login is refused with an error event (code 60009, `message`), or accepted again.
  void refuse_logins(bool refuse, std::string message = "Login failed.");
  // Later subscriptions of `channel` are refused with an error event (code 60018, `message`).
  void refuse_channel(std::string channel, std::string message);
  // Later logins / (un)subscriptions get no answer at all.
  void stay_silent(bool logins, bool subscriptions);

  // Sends a push of `channel` / `inst_type` with `data` (JSON text, a list of rows) to every open
  // session that is logged in and subscribed to it; returns how many sessions it went to.
  std::size_t push(FakeWsServer& server, const std::string& channel, const std::string& inst_type,
                   const std::string& data);

  std::size_t logins() const;                       // accepted logins, all sessions
  std::vector<std::string> login_failures() const;  // the refusal of each refused login
  // What a session (by its number) is subscribed to now: "<channel>:<instType>".
  std::set<std::string> subscriptions(std::size_t session) const;
  // How many (un)subscribe frames named "<channel>:<instType>", all sessions.
  std::size_t subscribe_frames(const std::string& key) const;
  std::size_t unsubscribe_frames(const std::string& key) const;
  std::size_t pings() const;

 private:
  struct Session {
    bool logged_in = false;
    std::set<std::string> subscriptions;
  };
  void answer_login(WsSession& s, Session& state, const std::string& frame_text);

  std::string key_;
  std::string secret_;
  std::string passphrase_;
  mutable std::mutex mu_;
  std::map<std::size_t, Session> sessions_;
  bool refuse_logins_ = false;
  std::string login_refusal_;
  std::map<std::string, std::string> refused_channels_;
  bool silent_logins_ = false;
  bool silent_subscriptions_ = false;
  std::size_t logins_ = 0;
  std::size_t pings_ = 0;
  std::vector<std::string> login_failures_;
  std::map<std::string, std::size_t> subscribe_frames_;
  std::map<std::string, std::size_t> unsubscribe_frames_;
};

}  // namespace qz_core::testkit
