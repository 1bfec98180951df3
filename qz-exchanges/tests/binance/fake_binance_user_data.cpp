/*
 * Plays the venue's side of listen-key streams for tests. A test issues and revokes keys, a new
 * connection is admitted or closed by the key in its target, and pushed text goes to admitted
 * streams whose key still holds. One mutex guards the key set, the admitted list and the counters,
 * and it is released before a frame is sent.
 */
#include "qz-exchanges/tests/binance/fake_binance_user_data.hpp"

#include <string_view>

namespace qz_core::testkit {

namespace {

// The key of a stream target, "" when the target is no stream path.
std::string key_of(std::string_view target) {
  for (std::string_view base : {"/ws/", "/eoptions/ws/"}) {
    if (!target.starts_with(base)) continue;
    std::string_view key = target.substr(base.size());
    // A query or a further path segment disqualifies the target: "/ws/abc?x=1" gives "".
    if (key.find_first_of("/?") != std::string_view::npos) return "";
    return std::string(key);
  }
  return "";
}

}  // namespace

void BinanceUserDataScript::on_open(WsSession& session) {
  const std::string key = key_of(session.target());
  {
    std::lock_guard lock(mu_);
    if (!key.empty() && valid_.contains(key)) {
      accepted_.emplace_back(session.number(), key);
      return;
    }
    ++refused_;
  }
  session.send(WsFrame::close(1008, "Invalid listen key"));
}

std::string BinanceUserDataScript::issue_key() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::lock_guard lock(mu_);
  const std::size_t n = ++issued_;
  std::string key = "Ky" + std::to_string(n) + "x";
  // The filler follows from the count alone, so reruns give the same keys; an overflowing seed
  // just wraps.
  for (std::size_t i = key.size(), seed = n * 7919; i < 64; ++i, seed = seed * 31 + 17)
    key.push_back(kAlphabet[seed % kAlphabet.size()]);
  valid_.insert(key);
  return key;
}

void BinanceUserDataScript::revoke(const std::string& key) {
  std::lock_guard lock(mu_);
  valid_.erase(key);
}

std::size_t BinanceUserDataScript::push(FakeWsServer& server, const std::string& text) {
  std::vector<std::size_t> targets;
  {
    std::lock_guard lock(mu_);
    // Entries are not removed on revoke, so the key is checked again at each push.
    for (const auto& [session, key] : accepted_)
      if (valid_.contains(key)) targets.push_back(session);
  }
  return server.send_each(WsFrame::text(text), targets);
}

std::size_t BinanceUserDataScript::issued() const {
  std::lock_guard lock(mu_);
  return issued_;
}

std::vector<std::string> BinanceUserDataScript::accepted_keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [session, key] : accepted_) out.push_back(key);
  return out;
}

std::size_t BinanceUserDataScript::refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

}  // namespace qz_core::testkit
