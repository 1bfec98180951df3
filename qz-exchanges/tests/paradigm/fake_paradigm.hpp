// The fake Paradigm futures-spread REST interface on the loopback test kit: one HTTPS server
// with the test CA, which MARANTHEX_ENDPOINTS puts in place of both REST hosts. Every route
// wants "Authorization: Bearer <key>" (else HTTP 401) and "Paradigm-API-Signature" = Base64
// HMAC-SHA256 under the secret's bytes of "<Paradigm-API-Timestamp>\n<METHOD>\n<target as
// received>\n<body of a POST>", recomputed here (else HTTP 403 with the venue's refusal).
// Strategy and order pages answer by their "cursor". Replies come from
// qz-exchanges/tests/data/paradigm/; one-shot replies queued on the server come before the checks.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "qz-core/testkit/testkit.hpp"
#include "qz-core/testkit/venue_fake.hpp"
#include "qz-exchanges/src/paradigm/hosts.hpp"

namespace paradigm_test {

namespace tk = qz_core::testkit;

inline constexpr tk::DataDir data_file{"qz-exchanges/tests/data/paradigm/"};

inline constexpr const char* kStrategies = "/v1/fs/strategies";
inline constexpr const char* kOrders = "/v1/fs/orders";

class FakeParadigm : public tk::VenueFake {
 public:
  // `secret_bytes`: the decoded secret (the client is given its Base64 text).
  FakeParadigm(const std::string& key, const std::string& secret_bytes)
      : VenueFake([this](const tk::RecordedRequest& r, tk::Access) { return refusal(r); }, {.data = data_file}) {
    add_account(key, {secret_bytes});
    answer_for({"api.fs.prod.paradigm.co", "api.fs.testnet.paradigm.co"});
    serve("GET", kStrategies, [](const tk::RecordedRequest& r) {
      const auto cursor = tk::query_value(r, "cursor");
      if (cursor.empty()) return tk::Reply::json(data_file("strategies_page1.constructed.json"));
      if (cursor == "c1/a+b") return tk::Reply::json(data_file("strategies_page2.constructed.json"));
      return tk::Reply::json(R"({"code":3000,"message":"invalid cursor","data":{}})", 400);
    });
    serve("GET", kOrders, [](const tk::RecordedRequest& r) {
      const auto cursor = tk::query_value(r, "cursor");
      if (cursor.empty()) return tk::Reply::json(data_file("orders_page1.constructed.json"));
      if (cursor == "o-c1") return tk::Reply::json(data_file("orders_page2.constructed.json"));
      return tk::Reply::json(R"({"code":3000,"message":"invalid cursor","data":{}})", 400);
    });
    serve("POST", kOrders, reply(data_file("order_created.constructed.json"), 201));
    serve("DELETE", kOrders, reply("", 204));
  }

 private:
  std::optional<tk::Refusal> refusal(const tk::RecordedRequest& r) const {
    const std::string bearer = r.header("authorization");
    const auto account = bearer.starts_with("Bearer ") ? this->account(bearer.substr(7)) : std::nullopt;
    if (!account)
      return tk::Refusal(tk::Reply::json(R"({"code":1001,"message":"Invalid API key","data":{}})", 401), kBadKey);
    const std::string ts = r.header("paradigm-api-timestamp");
    const std::string body = r.method == "POST" ? r.body : "";
    if (ts.empty() || r.header("paradigm-api-signature") !=
                          tk::hmac_sha256_base64(account->secret, ts + "\n" + r.method + "\n" + r.target + "\n" + body))
      return tk::Refusal(
          tk::Reply::json(R"({"code":1002,"message":"Request signature verification failed","data":{}})", 403),
          kBadSignature);
    return std::nullopt;
  }
};

}  // namespace paradigm_test
