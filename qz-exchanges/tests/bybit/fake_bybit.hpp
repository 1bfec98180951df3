// A fake Bybit on the loopback test kit: every request's signature is checked against the
// key and secret the fake was made with, and answers come from recorded V5 replies.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qz-core/testkit/testkit.hpp"
#include "qz-exchanges/src/bybit/headers_builder.hpp"

namespace bybit_test {

namespace tk = qz_core::testkit;

inline std::string data_file(const std::string& name) {
  return tk::source_file("qz-exchanges/tests/data/bybit/" + name);
}

// The value of one query parameter ("" when absent); values are compared encoded.
inline std::string query_param(const std::string& query, const std::string& key) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    auto end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    auto pair = query.substr(pos, end - pos);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string::npos ? "" : pair.substr(eq + 1);
    pos = end + 1;
  }
  return "";
}

class FakeBybit {
 public:
  FakeBybit(std::string key, std::string secret) : key_(std::move(key)), secret_(std::move(secret)) {
    server_.start();
    trust_ = std::make_unique<tk::TrustTestCa>(std::map<std::string, std::string>{
        {"api.bybit.com", server_.base_url()}, {"api-testnet.bybit.com", server_.base_url()}});
  }

  tk::FakeServer& server() { return server_; }

  // Answers `method path` with `answer(request)` once its signature has been checked; a
  // request with a wrong signature or key gets Bybit's 10004 reply instead.
  void serve(const std::string& method, const std::string& path, std::function<tk::Reply(const tk::RecordedRequest&)> answer) {
    server_.route(method, path, [this, answer](const tk::RecordedRequest& r) {
      if (!signature_ok(r)) {
        ++bad_signatures_;
        return tk::Reply::json(R"({"retCode":10004,"retMsg":"error sign!","result":{},"retExtInfo":{},"time":1})");
      }
      return answer(r);
    });
  }
  void serve_file(const std::string& method, const std::string& path, const std::string& file) {
    auto body = data_file(file);
    serve(method, path, [body](const tk::RecordedRequest&) { return tk::Reply::json(body); });
  }
  // Pages by the "cursor" query value ("" for the first page).
  void serve_pages(const std::string& path, std::map<std::string, std::string> files_by_cursor) {
    std::map<std::string, std::string> bodies;
    for (auto& [cursor, file] : files_by_cursor) bodies[cursor] = data_file(file);
    serve("GET", path, [bodies](const tk::RecordedRequest& r) {
      auto it = bodies.find(query_param(r.query, "cursor"));
      if (it == bodies.end()) return tk::Reply::with_status(404, R"({"error":"unknown cursor"})");
      return tk::Reply::json(it->second);
    });
  }

  int bad_signatures() const { return bad_signatures_.load(); }
  std::vector<tk::RecordedRequest> requests(const std::string& method, const std::string& path) const {
    return server_.requests(method, path);
  }

 private:
  bool signature_ok(const tk::RecordedRequest& r) const {
    if (r.header("x-bapi-api-key") != key_) return false;
    const std::string param = r.method == "GET" || r.method == "DELETE" ? r.query : r.body;
    qz_exchanges::bybit::headers_builder::HmacKey mac(secret_);
    const auto expected =
        mac.sign_hex(r.header("x-bapi-timestamp") + key_ + r.header("x-bapi-recv-window") + param);
    return r.header("x-bapi-sign") == expected && r.header("x-bapi-recv-window") == "15000";
  }

  std::string key_, secret_;
  tk::FakeServer server_;
  std::unique_ptr<tk::TrustTestCa> trust_;
  std::atomic<int> bad_signatures_{0};
};

}  // namespace bybit_test
