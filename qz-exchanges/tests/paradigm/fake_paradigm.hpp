// The fake Paradigm futures-spread REST interface on the loopback test kit: one HTTPS server
// with the test CA, which MARANTHEX_ENDPOINTS puts in place of both REST hosts. Every route
// wants "Authorization: Bearer <key>" (else HTTP 401) and "Paradigm-API-Signature" = Base64
// HMAC-SHA256 under the secret's bytes of "<Paradigm-API-Timestamp>\n<METHOD>\n<target as
// received>\n<body of a POST>", recomputed here (else HTTP 403 with the venue's refusal).
// Strategy and order pages answer by their "cursor". Replies come from
// qz-exchanges/tests/data/paradigm/; one-shot replies come before the routes.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "qz-core/src/client/rest/signing.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-exchanges/src/paradigm/hosts.hpp"

namespace paradigm_test {

namespace tk = qz_core::testkit;

inline std::string data_file(const std::string& name) {
  return tk::source_file("qz-exchanges/tests/data/paradigm/" + name);
}

// The decoded value of a query parameter ("" when absent).
inline std::string param(const tk::RecordedRequest& r, const std::string& key) {
  std::size_t at = 0;
  while (at <= r.query.size()) {
    const auto end = std::min(r.query.find('&', at), r.query.size());
    const auto pair = r.query.substr(at, end - at);
    if (pair.starts_with(key + "=")) {
      std::string out;
      const auto raw = pair.substr(key.size() + 1);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
          out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          out.push_back(raw[i]);
        }
      }
      return out;
    }
    at = end + 1;
  }
  return "";
}

inline constexpr const char* kStrategies = "/v1/fs/strategies";
inline constexpr const char* kOrders = "/v1/fs/orders";

class FakeParadigm {
 public:
  using Answer = std::function<tk::Reply(const tk::RecordedRequest&)>;

  // `secret_bytes`: the decoded secret (the client is given its Base64 text).
  FakeParadigm(std::string key, const std::string& secret_bytes) : key_(std::move(key)), mac_(secret_bytes) {
    server_.start();
    trust_ = std::make_unique<tk::TrustTestCa>(std::map<std::string, std::string>{
        {std::string(qz_exchanges::paradigm::kMainnetRestHost), server_.base_url()},
        {std::string(qz_exchanges::paradigm::kTestnetRestHost), server_.base_url()}});
    signed_route("GET", kStrategies, [](const tk::RecordedRequest& r) {
      const auto cursor = param(r, "cursor");
      if (cursor.empty()) return tk::Reply::json(data_file("strategies_page1.constructed.json"));
      if (cursor == "c1/a+b") return tk::Reply::json(data_file("strategies_page2.constructed.json"));
      return tk::Reply::json(R"({"code":3000,"message":"invalid cursor","data":{}})", 400);
    });
    signed_route("GET", kOrders, [](const tk::RecordedRequest& r) {
      const auto cursor = param(r, "cursor");
      if (cursor.empty()) return tk::Reply::json(data_file("orders_page1.constructed.json"));
      if (cursor == "o-c1") return tk::Reply::json(data_file("orders_page2.constructed.json"));
      return tk::Reply::json(R"({"code":3000,"message":"invalid cursor","data":{}})", 400);
    });
    signed_route("POST", kOrders, reply(data_file("order_created.constructed.json"), 201));
    signed_route("DELETE", kOrders, reply("", 204));
  }

  void signed_route(const std::string& method, const std::string& path, Answer answer) {
    server_.route(method, path, [this, answer = std::move(answer)](const tk::RecordedRequest& r) {
      if (r.header("authorization") != "Bearer " + key_) {
        ++bad_keys_;
        return tk::Reply::json(R"({"code":1001,"message":"Invalid API key","data":{}})", 401);
      }
      const std::string ts = r.header("paradigm-api-timestamp");
      const std::string body = r.method == "POST" ? r.body : "";
      if (ts.empty() || r.header("paradigm-api-signature") !=
                            mac_.sign_base64(ts + "\n" + r.method + "\n" + r.target + "\n" + body)) {
        ++bad_signatures_;
        return tk::Reply::json(R"({"code":1002,"message":"Request signature verification failed","data":{}})", 403);
      }
      return answer(r);
    });
  }
  static Answer reply(std::string body, std::uint16_t status = 200) {
    return [body = std::move(body), status](const tk::RecordedRequest&) { return tk::Reply::json(body, status); };
  }

  tk::FakeServer& server() { return server_; }
  int bad_keys() const { return bad_keys_; }
  int bad_signatures() const { return bad_signatures_; }

 private:
  std::string key_;
  qz_core::client::rest::signing::HmacKey mac_;
  tk::FakeServer server_;
  std::unique_ptr<tk::TrustTestCa> trust_;
  std::atomic<int> bad_keys_{0};
  std::atomic<int> bad_signatures_{0};
};

}  // namespace paradigm_test
