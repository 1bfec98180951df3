// A fake Zoomex REST host (both markets) on the loopback test kit.
//
// Private routes check what Zoomex checks: a known "api_key", a millisecond "timestamp", a
// "recv_window", and "sign" as the last pair: the lowercase hex HMAC-SHA256 of the query text
// before it, exactly as sent, recomputed here with OpenSSL. A failed check gets Zoomex's own
// refusal (10003 for an unknown key, 10004 for a bad signature). A POST must carry its
// parameters in the query and no body; the linear routes must carry "X-BAPI-SIGN-TYPE: 2", the
// inverse ones the form content type. The public symbol list must come without a query. Replies
// come from the files of qz-exchanges/tests/data/zoomex/ or are scripted per route (used once
// each, first); requests are recorded.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qz-core/testkit/testkit.hpp"

namespace zoomex_test {

namespace tk = qz_core::testkit;

inline std::string data_file(const std::string& name) {
  return tk::source_file("qz-exchanges/tests/data/zoomex/" + name);
}

// Lowercase hex HMAC-SHA256 of `text` under `secret`, independent of the code under test.
inline std::string hex_hmac(const std::string& secret, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

// The pairs of a query as sent, in order (values still encoded).
inline std::vector<std::pair<std::string, std::string>> pairs_of(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at < query.size()) {
    const auto end = std::min(query.find('&', at), query.size());
    const auto pair = query.substr(at, end - at);
    const auto eq = pair.find('=');
    out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    at = end + 1;
  }
  return out;
}
inline std::string value_of(const std::string& query, const std::string& key) {
  for (const auto& [k, v] : pairs_of(query))
    if (k == key) return v;
  return "";
}

// Zoomex's envelope of a refusal (private routes carry the rate-limit fields).
inline std::string refusal_body(std::int64_t code, const std::string& msg, std::int64_t reset_ms = 1684738540559) {
  return R"({"ret_code":)" + std::to_string(code) + R"(,"ret_msg":")" + msg +
         R"(","ext_code":"","ext_info":"","result":null,"time_now":"1684738540.559","rate_limit_status":0,)" +
         R"("rate_limit_reset_ms":)" + std::to_string(reset_ms) + R"(,"rate_limit":100})";
}

inline constexpr const char* kLinearCreate = "/private/v1/order/create/usdt";
inline constexpr const char* kLinearCancel = "/private/v1/order/cancel/usdt";
inline constexpr const char* kLinearList = "/private/v1/order/list/usdt";
inline constexpr const char* kInverseCreate = "/private/v1/order/create/inverse";
inline constexpr const char* kInverseCancel = "/private/v1/order/cancel/inverse";
inline constexpr const char* kInverseList = "/private/v1/order/list/inverse";
inline constexpr const char* kWallet = "/private/v1/asset/wallet/balance";
inline constexpr const char* kSymbols = "/public/v1/symbols";

class FakeZoomex {
 public:
  FakeZoomex() {
    server_.start();
    trust_ = std::make_unique<tk::TrustTestCa>(std::map<std::string, std::string>{
        {"openapi.zoomex.com", server_.base_url()}, {"openapi-testnet.zoomex.com", server_.base_url()}});
    serve_public(kSymbols, "v1_symbols.json");
    serve_private("POST", kLinearCreate, "v1_order_create_usdt.json", true);
    serve_private("POST", kLinearCancel, "v1_order_cancel.json", true);
    serve_private("GET", kLinearList, "v1_order_list_usdt.json", true);
    serve_private("POST", kInverseCreate, "v1_order_create_inverse.json", false);
    serve_private("POST", kInverseCancel, "v1_order_cancel.json", false);
    serve_private("GET", kInverseList, "v1_order_list_inverse.json", false);
    serve_private("GET", kWallet, "v1_wallet_balance.json", std::nullopt);
  }

  void add_account(const std::string& key, const std::string& secret) {
    std::lock_guard lock(mutex_);
    accounts_[key] = secret;
  }

  // The next request of the route (after its checks) gets `reply`.
  void script(const std::string& method, const std::string& path, tk::Reply reply) {
    std::lock_guard lock(mutex_);
    scripted_[method + " " + path].push_back(std::move(reply));
  }
  void script_body(const std::string& method, const std::string& path, std::string body) {
    script(method, path, tk::Reply::json(std::move(body)));
  }

  tk::FakeServer& server() { return server_; }
  // Requests refused by a check (key, signature, headers, body, public query).
  int refused() const { return refused_.load(); }
  std::vector<tk::RecordedRequest> requests(const std::string& method, const std::string& path) const {
    return server_.requests(method, path);
  }

 private:
  std::optional<tk::Reply> scripted(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto& queue = scripted_[method + " " + path];
    if (queue.empty()) return std::nullopt;
    auto reply = std::move(queue.front());
    queue.pop_front();
    return reply;
  }

  tk::Reply refuse(std::int64_t code, const std::string& msg) {
    ++refused_;
    return tk::Reply::json(refusal_body(code, msg));
  }

  void serve_public(const std::string& path, const std::string& file) {
    server_.route("GET", path, [this, path, body = data_file(file)](const tk::RecordedRequest& r) {
      if (!r.query.empty()) return refuse(10001, "params error: a public list takes no query");
      if (auto s = scripted("GET", path)) return *s;
      return tk::Reply::json(body);
    });
  }

  // `linear`: which fixed headers the route needs (none checked for the shared wallet route).
  void serve_private(const std::string& method, const std::string& path, const std::string& file,
                     std::optional<bool> linear) {
    server_.route(method, path, [this, method, path, linear, body = data_file(file)](const tk::RecordedRequest& r) {
      if (auto refused = check(r, linear)) return *refused;
      if (auto s = scripted(method, path)) return *s;
      return tk::Reply::json(body);
    });
  }

  std::optional<tk::Reply> check(const tk::RecordedRequest& r, std::optional<bool> linear) {
    std::string secret;
    {
      std::lock_guard lock(mutex_);
      auto it = accounts_.find(tk::query_value(r, "api_key"));
      if (it == accounts_.end()) return refuse(10003, "Invalid api_key");
      secret = it->second;
    }
    const auto pairs = pairs_of(r.query);
    const auto at = r.query.rfind("&sign=");
    if (pairs.empty() || pairs.back().first != "sign" || at == std::string::npos)
      return refuse(10004, "sign is required as the last pair");
    for (std::size_t i = 1; i < pairs.size() - 1; ++i)
      if (pairs[i - 1].first >= pairs[i].first) return refuse(10004, "params are not in key order");
    const auto ts = value_of(r.query, "timestamp");
    if (ts.size() != 13 || ts.find_first_not_of("0123456789") != std::string::npos)
      return refuse(10002, "invalid timestamp");
    if (value_of(r.query, "recv_window").empty()) return refuse(10002, "recv_window is required");
    if (pairs.back().second != hex_hmac(secret, r.query.substr(0, at))) return refuse(10004, "error sign!");
    if (r.method == "POST" && !r.body.empty()) return refuse(10001, "params error: a body is not signed");
    if (linear && *linear && r.header("x-bapi-sign-type") != "2") return refuse(10004, "sign type is required");
    if (linear && !*linear && r.header("content-type") != "application/x-www-form-urlencoded")
      return refuse(10001, "content type");
    return std::nullopt;
  }

  tk::FakeServer server_;
  std::unique_ptr<tk::TrustTestCa> trust_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> accounts_;
  std::map<std::string, std::deque<tk::Reply>> scripted_;
  std::atomic<int> refused_{0};
};

}  // namespace zoomex_test
