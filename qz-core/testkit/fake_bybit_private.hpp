// Bybit's V5 private stream ("/v5/private") as a venue mode of the WebSocket fake
// (fake_ws_server.hpp): the venue of the private order stream and of the position streams.
//
//   FakeWsServer srv({.tls = true});
//   auto venue = std::make_shared<FakeBybitPrivate>(FakeBybitPrivate::Options{"key", "secret"});
//   srv.script(venue);
//   srv.start();
//   TrustTestCa trust({{"stream.bybit.com", srv.base_url()}});   // the client connects here
//   ... the client logs in and subscribes ...
//   venue->push(srv, "position", R"([{"symbol":"BTCUSDT",...}])");   // to subscribed sessions
//   srv.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {FakeOrder{}.json()})));
//
// It checks every login frame {"args":[key, expiry, signature],"op":"auth"}: the key, the
// expiry in the form the options name (a JSON integer, a quoted decimal text, or either) and
// in the future within a minute, and the lowercase hex HMAC-SHA256 of "GET/realtime<expiry>"
// under the secret. A failed check is kept in `problems()` and refused in the venue's words.
// It answers as the venue does (the recorded reply shapes):
//   auth         {"op":"auth","success":true|false,"retCode":0|...,"retMsg":"...","connId":"..."}
//   subscribe    {"success":true|false,"ret_msg":"...","conn_id":"...","req_id":<echoed>,"op":"subscribe"}
//                (also unsubscribe; "req_id" only when the frame had one; before a login:
//                "Request not authorized")
//   ping         {"req_id":"","op":"pong","args":["<ms>"],"conn_id":"..."}
// Faults: refused logins, subscriptions or topics, connections or subscriptions left
// unanswered. Its record (logins, pings, subscription frames, each session's topics, problems)
// changes after the server's event for a frame: poll it rather than waiting with `wait_for`.
// Pushes carry numbers as strings, as the venue sends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qz-core/testkit/fake_ws_server.hpp"

namespace qz_core::testkit {

// One order record as the venue pushes it (every key the venue sends; numbers as strings).
struct FakeOrder {
  std::string category = "linear";
  std::string symbol = "BTCUSDT";
  std::string order_id = "order-1";
  std::string order_link_id = "link-1";
  std::string side = "Buy";
  std::string order_type = "Limit";
  std::string order_status = "New";
  std::string time_in_force = "GTC";
  std::string price = "30000";
  std::string qty = "0.010";
  std::string avg_price = "";
  std::string cum_exec_qty = "0";
  int position_idx = 0;
  bool reduce_only = false;
  std::string created_time = "1700000000000";
  std::string updated_time = "1700000005000";

  // The record's JSON text.
  std::string json() const;
};

class FakeBybitPrivate final : public WsScript {
 public:
  // The login expiry's JSON form: the order stream writes an integer, the position streams a
  // quoted text.
  enum class Expiry { Integer, Quoted, Either };
  struct Options {
    std::string api_key = "test-key";
    std::string api_secret = "test-secret";
    Expiry expiry = Expiry::Integer;
  };
  // A fault count that never runs out.
  static constexpr std::size_t kAlways = std::numeric_limits<std::size_t>::max();

  FakeBybitPrivate() : FakeBybitPrivate(Options{}) {}
  explicit FakeBybitPrivate(Options options) : options_(std::move(options)) {}

  // The next `n` logins that pass the checks are refused with `reason` (retCode 10003).
  void refuse_logins(std::size_t n, std::string reason = "Invalid apikey");
  // The next `n` subscription frames of a logged-in session are refused with `reason`.
  void refuse_subscriptions(std::size_t n, std::string reason = "Invalid topic");
  // Every later subscription of `topic` is refused with `reason`.
  void refuse_topic(std::string topic, std::string reason);
  // The next `n` connections that log in get no answer to anything (the login included).
  void silence_connections(std::size_t n);
  // The next `n` (un)subscription frames take effect but get no answer.
  void silence_subscriptions(std::size_t n);

  // What the fake saw.
  std::size_t logins() const;                 // login frames received (good or not)
  std::size_t good_logins() const;            // logins that passed every check
  std::size_t pings() const;                  // heartbeat frames received
  std::vector<std::string> problems() const;  // every failed check and unexpected frame
  // The topics of each subscription (unsubscription) frame, in arrival order.
  std::vector<std::vector<std::string>> subscriptions() const;
  std::vector<std::vector<std::string>> unsubscriptions() const;
  // How many (un)subscription frames named `topic`.
  std::size_t subscribe_frames(const std::string& topic) const;
  std::size_t unsubscribe_frames(const std::string& topic) const;
  // The topics a connection (by its number) is subscribed to now.
  std::set<std::string> topics(std::size_t connection) const;

  // Sends a push of `topic` with `data` (JSON text: the list of records) to every open
  // connection that is logged in and subscribed to it; returns how many it went to.
  std::size_t push(FakeWsServer& server, const std::string& topic, const std::string& data);

  // A push of records (JSON texts) on a topic.
  static std::string order_push(const std::string& topic, const std::vector<std::string>& records,
                                const std::string& id = "push-1");
  // A recorded execution record of the venue (numbers as strings), with the given order id.
  static std::string execution_record(const std::string& order_id = "order-1");

  void on_open(WsSession& session) override;
  void on_frame(WsSession& session, const WsFrame& frame) override;

 private:
  struct Session {
    bool logged_in = false;
    bool silent = false;
    std::set<std::string> topics;
  };
  void login(WsSession& ws, Session& session, const std::string& text);
  void subscription(WsSession& ws, Session& session, const std::string& op, const std::string& text);

  const Options options_;
  mutable std::mutex mutex_;
  std::map<std::size_t, Session> sessions_;
  std::size_t refuse_logins_ = 0;
  std::string login_refusal_;
  std::size_t refuse_subscriptions_ = 0;
  std::string subscription_refusal_;
  std::map<std::string, std::string> refused_topics_;
  std::size_t silence_ = 0;
  std::size_t silent_subscriptions_ = 0;
  std::size_t logins_ = 0;
  std::size_t good_logins_ = 0;
  std::size_t pings_ = 0;
  std::size_t pushes_ = 0;
  std::vector<std::string> problems_;
  std::vector<std::vector<std::string>> subscriptions_;
  std::vector<std::vector<std::string>> unsubscriptions_;
};

}  // namespace qz_core::testkit
