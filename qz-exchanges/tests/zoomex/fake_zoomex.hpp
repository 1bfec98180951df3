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

#include <cstdint>
#include <optional>
#include <string>

#include "qz-core/testkit/testkit.hpp"
#include "qz-core/testkit/venue_fake.hpp"

namespace zoomex_test {

namespace tk = qz_core::testkit;

inline constexpr tk::DataDir data_file{"qz-exchanges/tests/data/zoomex/"};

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

class FakeZoomex : public tk::VenueFake {
 public:
  FakeZoomex()
      : VenueFake([this](const tk::RecordedRequest& r, tk::Access access) { return refusal(r, access); },
                  {.data = data_file}) {
    answer_for({"openapi.zoomex.com", "openapi-testnet.zoomex.com"});
    serve_file("GET", kSymbols, "v1_symbols.json", tk::Access::Public);
    serve_file("POST", kLinearCreate, "v1_order_create_usdt.json");
    serve_file("POST", kLinearCancel, "v1_order_cancel.json");
    serve_file("GET", kLinearList, "v1_order_list_usdt.json");
    serve_file("POST", kInverseCreate, "v1_order_create_inverse.json");
    serve_file("POST", kInverseCancel, "v1_order_cancel.json");
    serve_file("GET", kInverseList, "v1_order_list_inverse.json");
    serve_file("GET", kWallet, "v1_wallet_balance.json");
  }

 private:
  static tk::Reply refuse(std::int64_t code, const std::string& msg) {
    return tk::Reply::json(refusal_body(code, msg));
  }

  // A private route's fixed headers: the linear ones ("/usdt") want the signature type, the
  // inverse ones the form content type; the shared wallet route neither.
  std::optional<tk::Refusal> refusal(const tk::RecordedRequest& r, tk::Access access) const {
    if (access == tk::Access::Public) {
      if (!r.query.empty()) return refuse(10001, "params error: a public list takes no query");
      return std::nullopt;
    }
    const auto account = this->account(tk::query_value(r, "api_key"));
    if (!account) return refuse(10003, "Invalid api_key");
    const auto pairs = tk::query_pairs(r.query);
    const auto at = r.query.rfind("&sign=");
    if (pairs.empty() || pairs.back().first != "sign" || at == std::string::npos)
      return refuse(10004, "sign is required as the last pair");
    for (std::size_t i = 1; i < pairs.size() - 1; ++i)
      if (pairs[i - 1].first >= pairs[i].first) return refuse(10004, "params are not in key order");
    const auto ts = tk::raw_query_value(r.query, "timestamp");
    if (ts.size() != 13 || ts.find_first_not_of("0123456789") != std::string::npos)
      return refuse(10002, "invalid timestamp");
    if (tk::raw_query_value(r.query, "recv_window").empty()) return refuse(10002, "recv_window is required");
    if (pairs.back().second != tk::hmac_sha256_hex(account->secret, r.query.substr(0, at)))
      return refuse(10004, "error sign!");
    if (r.method == "POST" && !r.body.empty()) return refuse(10001, "params error: a body is not signed");
    if (r.path.ends_with("/usdt") && r.header("x-bapi-sign-type") != "2") return refuse(10004, "sign type is required");
    if (r.path.ends_with("/inverse") && r.header("content-type") != "application/x-www-form-urlencoded")
      return refuse(10001, "content type");
    return std::nullopt;
  }
};

}  // namespace zoomex_test
