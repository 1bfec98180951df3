// A fake OKX V5 REST host on the loopback test kit.
//
// Every request must carry a known OK-ACCESS-KEY with its passphrase, a millisecond RFC 3339
// timestamp, an x-simulated-trading flag that matches the key's environment (a demo key trades
// only with "1", a mainnet key only with "0") and a signature that the fake recomputes itself:
// Base64(HMAC-SHA256(secret, timestamp + method + request target + body)). A request that fails
// a check gets OKX's own refusal (HTTP 401 with 50111, 50105, 50113, 50112 or 50101). Answers
// come from recorded replies, handlers, or replies scripted per route (used once each, first).
// The instrument route answers per "instType" (and per "instFamily" for options), the order-book
// route per instrument; requests are recorded, so tests count them.
#pragma once

#include <optional>
#include <string>

#include "qz-core/testkit/testkit.hpp"
#include "qz-core/testkit/venue_fake.hpp"

namespace okx_test {

namespace tk = qz_core::testkit;

inline constexpr tk::DataDir data_file{"qz-exchanges/tests/data/okx/"};

// A position row (pushed or read) as OKX stamps a change made now: "uTime" from the fake venue's
// clock (a row made later is stamped later).
inline void stamp_now(qz_core::utils::json::Value& row) {
  row["uTime"] = qz_core::utils::json::Value(std::to_string(tk::venue_clock_ms()));
}

// The recorded option instruments of a family: BTC-USD as recorded, ETH-USD the same strikes
// renamed; other families list nothing.
inline std::string option_instruments(const std::string& family) {
  auto text = data_file("instruments_option_btc-usd.json");
  if (family == "BTC-USD") return text;
  if (family != "ETH-USD") return R"({"code":"0","msg":"","data":[]})";
  for (std::size_t at = text.find("BTC"); at != std::string::npos; at = text.find("BTC", at))
    text.replace(at, 3, "ETH");
  return text;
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

class FakeOkx : public tk::VenueFake {
 public:
  FakeOkx()
      : VenueFake([this](const tk::RecordedRequest& r, tk::Access) { return refusal(r); },
                  {.data = data_file}) {
    answer_for({"www.okx.com"});
  }

  // The instrument lists: SWAP, SPOT and OPTION per family.
  void serve_instruments() {
    serve("GET", "/api/v5/public/instruments", [](const tk::RecordedRequest& r) {
      const auto type = tk::query_value(r, "instType");
      if (type == "OPTION") return tk::Reply::json(option_instruments(tk::query_value(r, "instFamily")));
      return tk::Reply::json(data_file(type == "SPOT" ? "instruments_spot.json" : "instruments_swap.json"));
    });
  }
  // Every route of the swap clients, answered from recorded replies.
  void serve_swap_recorded() {
    serve_instruments();
    serve_file("POST", "/api/v5/trade/order", "trade_order_place.json");
    serve_file("POST", "/api/v5/trade/cancel-order", "trade_cancel_order.json");
    serve_file("POST", "/api/v5/trade/amend-order", "trade_amend_order.json");
    serve_file("GET", "/api/v5/trade/orders-pending", "orders_pending.json");
    serve_file("POST", "/api/v5/trade/batch-orders", "trade_batch_orders.json");
    serve_file("POST", "/api/v5/trade/cancel-batch-orders", "trade_cancel_batch_orders.json");
    serve_file("POST", "/api/v5/trade/amend-batch-orders", "trade_amend_batch_orders.json");
    serve_file("GET", "/api/v5/account/balance", "account_balance.json");
    serve("GET", "/api/v5/market/books", [](const tk::RecordedRequest& r) {
      const bool swap = tk::query_value(r, "instId").ends_with("-SWAP");
      return tk::Reply::json(data_file(swap ? "market_books.json" : "market_books_spot.json"));
    });
    serve_file("GET", "/api/v5/public/funding-rate", "public_funding_rate.json");
    serve_file("GET", "/api/v5/public/mark-price", "public_mark_price.json");
  }
  // The routes the option, spot and spot-margin clients add.
  void serve_markets_recorded() {
    serve_swap_recorded();
    serve_file("GET", "/api/v5/public/interest-rate-loan-quota", "public_interest_rate_loan_quota.json");
  }

  // The next request of the route is refused in its one element (code 1 with the element's
  // sCode/sMsg), or accepted with no element at all.
  void script_element_refusal(const std::string& method, const std::string& path, const std::string& s_code,
                              const std::string& s_msg) {
    script_body(method, path,
                R"({"code":"1","msg":"All operations failed","data":[{"ordId":"","clOrdId":"","tag":"","sCode":")" +
                    s_code + R"(","sMsg":")" + s_msg + R"("}]})");
  }
  void script_empty_data(const std::string& method, const std::string& path) {
    script_body(method, path, R"({"code":"0","msg":"","data":[]})");
  }

 private:
  static tk::Reply okx_refusal(const char* code, const char* msg) {
    return tk::Reply::json(std::string(R"({"msg":")") + msg + R"(","code":")" + code + R"("})", 401);
  }

  std::optional<tk::Refusal> refusal(const tk::RecordedRequest& r) const {
    const auto account = this->account(r.header("ok-access-key"));
    if (!account) return okx_refusal("50111", "Invalid OK-ACCESS-KEY");
    if (r.header("ok-access-passphrase") != account->passphrase)
      return okx_refusal("50105", "Invalid OK-ACCESS-PASSPHRASE");
    const std::string ts = r.header("ok-access-timestamp");
    if (!timestamp_ok(ts)) return okx_refusal("50112", "Invalid OK-ACCESS-TIMESTAMP");
    const std::string flag = r.header("x-simulated-trading");
    if (flag != (account->demo ? "1" : "0")) return okx_refusal("50101", "APIKey does not match current environment.");
    if (r.header("ok-access-sign") != tk::hmac_sha256_base64(account->secret, ts + r.method + r.target + r.body))
      return okx_refusal("50113", "Invalid Sign");
    if (r.header("content-type") != "application/json") return okx_refusal("50113", "Invalid Sign");
    return std::nullopt;
  }
};

}  // namespace okx_test
