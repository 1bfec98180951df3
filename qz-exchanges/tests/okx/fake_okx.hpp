// A fake OKX V5 REST host on the loopback test kit.
//
// Every request must carry a known OK-ACCESS-KEY with its passphrase, a millisecond RFC 3339
// timestamp, an x-simulated-trading flag that matches the key's environment (a demo key trades
// only with "1", a mainnet key only with "0") and a signature that the fake recomputes itself:
// Base64(HMAC-SHA256(secret, timestamp + method + request target + body)). A request that fails
// a check gets OKX's own refusal (HTTP 401 with 50111, 50105, 50113, 50112 or 50101). Answers
// come from recorded replies, handlers, or replies scripted per route (used once each, first).
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qz-core/testkit/testkit.hpp"

namespace okx_test {

namespace tk = qz_core::testkit;

inline std::string data_file(const std::string& name) { return tk::source_file("qz-exchanges/tests/data/okx/" + name); }

// Base64(HMAC-SHA256(secret, text)), computed here independently of the code under test.
inline std::string okx_signature(const std::string& secret, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(len))));
  return out;
}

inline bool timestamp_ok(const std::string& ts) {
  // 2024-03-05T08:09:10.123Z
  if (ts.size() != 24 || ts[4] != '-' || ts[7] != '-' || ts[10] != 'T' || ts[13] != ':' || ts[16] != ':' ||
      ts[19] != '.' || ts[23] != 'Z')
    return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22})
    if (ts[i] < '0' || ts[i] > '9') return false;
  return true;
}

class FakeOkx {
 public:
  struct Account {
    std::string secret;
    std::string passphrase;
    bool demo = false;
  };

  FakeOkx() {
    server_.start();
    trust_ = std::make_unique<tk::TrustTestCa>(std::map<std::string, std::string>{{"www.okx.com", server_.base_url()}});
  }

  void add_account(const std::string& key, Account account) {
    std::lock_guard lock(mutex_);
    accounts_[key] = std::move(account);
  }

  tk::FakeServer& server() { return server_; }

  // Answers a route once its request passed the checks: a scripted reply first, else `answer`.
  void serve(const std::string& method, const std::string& path,
             std::function<tk::Reply(const tk::RecordedRequest&)> answer) {
    server_.route(method, path, [this, method, path, answer](const tk::RecordedRequest& r) {
      if (auto refused = refusal(r)) {
        ++refused_;
        return *refused;
      }
      {
        std::lock_guard lock(mutex_);
        auto& queue = scripted_[method + " " + path];
        if (!queue.empty()) {
          auto reply = std::move(queue.front());
          queue.pop_front();
          return reply;
        }
      }
      return answer(r);
    });
  }
  void serve_file(const std::string& method, const std::string& path, const std::string& file) {
    serve_body(method, path, data_file(file));
  }
  void serve_body(const std::string& method, const std::string& path, std::string body) {
    serve(method, path, [body = std::move(body)](const tk::RecordedRequest&) { return tk::Reply::json(body); });
  }
  // Every route of the swap clients, answered from recorded replies.
  void serve_swap_recorded() {
    serve_file("GET", "/api/v5/public/instruments", "instruments_swap.json");
    serve_file("POST", "/api/v5/trade/order", "trade_order_place.json");
    serve_file("POST", "/api/v5/trade/cancel-order", "trade_cancel_order.json");
    serve_file("POST", "/api/v5/trade/amend-order", "trade_amend_order.json");
    serve_file("GET", "/api/v5/trade/orders-pending", "orders_pending.json");
    serve_file("POST", "/api/v5/trade/batch-orders", "trade_batch_orders.json");
    serve_file("POST", "/api/v5/trade/cancel-batch-orders", "trade_cancel_batch_orders.json");
    serve_file("POST", "/api/v5/trade/amend-batch-orders", "trade_amend_batch_orders.json");
    serve_file("GET", "/api/v5/account/balance", "account_balance.json");
    serve_file("GET", "/api/v5/market/books", "market_books.json");
    serve_file("GET", "/api/v5/public/funding-rate", "public_funding_rate.json");
    serve_file("GET", "/api/v5/public/mark-price", "public_mark_price.json");
  }

  // The next request of the route (after its checks) gets `reply`.
  void script(const std::string& method, const std::string& path, tk::Reply reply) {
    std::lock_guard lock(mutex_);
    scripted_[method + " " + path].push_back(std::move(reply));
  }
  void script_body(const std::string& method, const std::string& path, std::string body) {
    script(method, path, tk::Reply::json(std::move(body)));
  }

  int refused() const { return refused_.load(); }
  std::vector<tk::RecordedRequest> requests(const std::string& method, const std::string& path) const {
    return server_.requests(method, path);
  }

 private:
  static tk::Reply okx_refusal(const char* code, const char* msg) {
    return tk::Reply::json(std::string(R"({"msg":")") + msg + R"(","code":")" + code + R"("})", 401);
  }

  std::optional<tk::Reply> refusal(const tk::RecordedRequest& r) const {
    Account account;
    {
      std::lock_guard lock(mutex_);
      auto it = accounts_.find(r.header("ok-access-key"));
      if (it == accounts_.end()) return okx_refusal("50111", "Invalid OK-ACCESS-KEY");
      account = it->second;
    }
    if (r.header("ok-access-passphrase") != account.passphrase)
      return okx_refusal("50105", "Invalid OK-ACCESS-PASSPHRASE");
    const std::string ts = r.header("ok-access-timestamp");
    if (!timestamp_ok(ts)) return okx_refusal("50112", "Invalid OK-ACCESS-TIMESTAMP");
    const std::string flag = r.header("x-simulated-trading");
    if (flag != (account.demo ? "1" : "0")) return okx_refusal("50101", "APIKey does not match current environment.");
    if (r.header("ok-access-sign") != okx_signature(account.secret, ts + r.method + r.target + r.body))
      return okx_refusal("50113", "Invalid Sign");
    if (r.header("content-type") != "application/json") return okx_refusal("50113", "Invalid Sign");
    return std::nullopt;
  }

  tk::FakeServer server_;
  std::unique_ptr<tk::TrustTestCa> trust_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::deque<tk::Reply>> scripted_;
  std::atomic<int> refused_{0};
};

}  // namespace okx_test
