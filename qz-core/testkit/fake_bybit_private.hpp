// Bybit's private stream as a venue mode of the WebSocket fake (fake_ws_server.hpp).
//
//   FakeWsServer srv({.tls = true});
//   auto venue = std::make_shared<FakeBybitPrivate>(FakeBybitPrivate::Options{"key", "secret"});
//   srv.script(venue);
//   srv.start();
//   TrustTestCa trust({{"stream.bybit.com", srv.base_url()}});   // the client connects here
//   ... srv.send(WsFrame::text(FakeBybitPrivate::order_push("order.linear", {FakeOrder{}.json()})));
//
// It checks every login frame {"args":[key, expiry, signature],"op":"auth"}: the key, an expiry
// that is a JSON integer in the future (within a minute), and the lowercase hex HMAC-SHA256 of
// "GET/realtime<expiry>" under the secret; a login that fails a check is answered with success
// false and its reason kept in `problems()`. It answers subscriptions (success false before a
// login, or when told to refuse) and {"op":"ping"} heartbeats ({"op":"pong","args":[<ms>]}),
// and can refuse or ignore the next logins and subscriptions. Replies use the private stream's
// snake_case keys. Pushes carry numbers as strings, as the venue sends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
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
  struct Options {
    std::string api_key = "test-key";
    std::string api_secret = "test-secret";
  };

  FakeBybitPrivate() : FakeBybitPrivate(Options{}) {}
  explicit FakeBybitPrivate(Options options) : options_(std::move(options)) {}

  // The next `n` logins (or subscriptions) that pass the checks are answered with success
  // false and `reason`.
  void refuse_logins(std::size_t n, std::string reason = "Invalid apikey");
  void refuse_subscriptions(std::size_t n, std::string reason = "Invalid topic");
  // The next `n` connections that log in get no answer to anything.
  void silence_connections(std::size_t n);

  // What the fake saw.
  std::size_t logins() const;           // login frames received (valid or not)
  std::size_t good_logins() const;      // logins that passed every check
  std::size_t pings() const;            // heartbeat frames received
  std::vector<std::string> problems() const;  // every failed check and unexpected frame
  // The topics of each subscription frame, in arrival order.
  std::vector<std::vector<std::string>> subscriptions() const;

  // A push of records (JSON texts) on a topic.
  static std::string order_push(const std::string& topic, const std::vector<std::string>& records,
                                const std::string& id = "push-1");
  // A recorded execution record of the venue (numbers as strings), with the given order id.
  static std::string execution_record(const std::string& order_id = "order-1");

  void on_open(WsSession& session) override;
  void on_frame(WsSession& session, const WsFrame& frame) override;

 private:
  void login(WsSession& session, const std::string& text);

  const Options options_;
  mutable std::mutex mutex_;
  std::size_t refuse_logins_ = 0;
  std::string login_refusal_;
  std::size_t refuse_subscriptions_ = 0;
  std::string subscription_refusal_;
  std::size_t silence_ = 0;
  std::vector<std::size_t> silent_;  // connections that get no answers
  std::size_t logins_ = 0;
  std::size_t good_logins_ = 0;
  std::size_t pings_ = 0;
  std::vector<std::string> problems_;
  std::vector<std::vector<std::string>> subscriptions_;
  std::vector<std::size_t> logged_in_;  // connections with a good login
};

}  // namespace qz_core::testkit
