// Binance's user-data streams as a FakeWsServer venue mode: the stream named by a listen key in
// the URL ("/ws/<key>" for the futures, "/eoptions/ws/<key>" for options), no login, no
// subscriptions.
//
//   auto venue = std::make_shared<BinanceUserDataScript>();
//   FakeWsServer srv({.tls = true});
//   srv.script(venue);
//   srv.start();
//   ... the REST fake answers each listen-key POST with venue->issue_key() ...
//   venue->push(srv, R"({"e":"ACCOUNT_UPDATE",...})");   // to every open stream
//
// A connection whose target names a key the venue never handed out (or revoked) is closed at
// once with 1008 "Invalid listen key". Keys are 64 letters and digits, as the venue's.
#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qz-core/testkit/fake_ws_server.hpp"

namespace qz_core::testkit {

class BinanceUserDataScript final : public WsScript {
 public:
  void on_open(WsSession& session) override;

  // A new key, valid from now on.
  std::string issue_key();
  // Makes a key invalid for later connections.
  void revoke(const std::string& key);
  // Sends `text` to every open stream with a valid key; returns how many it went to.
  std::size_t push(FakeWsServer& server, const std::string& text);

  std::size_t issued() const;
  // The key of each accepted stream, in the order of the connections.
  std::vector<std::string> accepted_keys() const;
  // How many connections were closed for an unknown key.
  std::size_t refused() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> valid_;
  std::size_t issued_ = 0;
  std::vector<std::pair<std::size_t, std::string>> accepted_;  // session number, key
  std::size_t refused_ = 0;
};

}  // namespace qz_core::testkit
