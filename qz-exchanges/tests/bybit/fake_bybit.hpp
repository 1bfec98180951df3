// A fake Bybit on the loopback test kit: every request's signature is checked against the
// key and secret the fake was made with, and answers come from recorded V5 replies.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-exchanges/src/bybit/signer.hpp"
#include "qz-exchanges/src/client/factory.hpp"

namespace bybit_test {

namespace tk = qz_core::testkit;
namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;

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

// The recorded private-stream position row under another symbol and category (none: the key
// is left out), as JSON text; `rows` makes the list a push carries.
inline std::string position_row(const std::string& symbol, std::optional<std::string> category) {
  namespace json = qz_core::utils::json;
  static const json::Value recorded =
      json::parse(data_file("recorded/ws_account_position.json"))->find("data")->as_array()[0];
  json::Value r = recorded;
  r["symbol"] = json::Value(symbol);
  auto& members = r.as_object();
  std::erase_if(members, [](const auto& m) { return m.first == "category"; });
  if (category) members.emplace_back("category", json::Value(*category));
  return json::serialize(r);
}
inline std::string rows(std::initializer_list<std::string> list) {
  std::string out = "[";
  for (const auto& r : list) out += (out.size() > 1 ? "," : "") + r;
  return out + "]";
}

// A client built through the factory (a failure fails the test and gives nullptr).
inline std::unique_ptr<rc::UnifiedRestClient> build_client(ent::ExchangeCredentials creds,
                                                           qz_core::cache::SharedTextCache cache) {
  auto r = tk::run(qz_exchanges::client::Client::unified_rest_client(std::move(creds), std::move(cache)));
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? std::move(*r) : nullptr;
}

// The error text of a failed unified call ("" when it succeeded).
template <class T>
std::string error_text(const rc::UnifiedResult<T>& r) {
  return r ? std::string() : r.error().display();
}

// The ExchangeError a unified call failed with, when it carries one.
inline const qz_core::domain::exchanges::common::ExchangeError* exchange_error_of(const rc::UnifiedRestClientError& e) {
  const auto* boxed = e.exchange_error();
  return boxed ? boxed->payload_as<qz_core::domain::exchanges::common::ExchangeError>() : nullptr;
}

class FakeBybit {
 public:
  // `recv_window`: the receive window every signed request must carry (the spot clients' is 5000).
  FakeBybit(std::string key, std::string secret, std::string recv_window = "15000")
      : key_(std::move(key)), secret_(std::move(secret)), recv_window_(std::move(recv_window)) {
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
    qz_exchanges::bybit::signer::HmacKey mac(secret_);
    const auto expected =
        mac.sign_hex(r.header("x-bapi-timestamp") + key_ + r.header("x-bapi-recv-window") + param);
    return r.header("x-bapi-sign") == expected && r.header("x-bapi-recv-window") == recv_window_;
  }

  std::string key_, secret_, recv_window_;
  tk::FakeServer server_;
  std::unique_ptr<tk::TrustTestCa> trust_;
  std::atomic<int> bad_signatures_{0};
};

}  // namespace bybit_test
