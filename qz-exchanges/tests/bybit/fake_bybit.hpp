// A fake Bybit on the loopback test kit: every request's signature is checked against the
// key and secret the fake was made with (recomputed by the kit, independently of the signer
// under test), and answers come from recorded V5 replies.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-core/testkit/venue_fake.hpp"

namespace bybit_test {

namespace tk = qz_core::testkit;

inline constexpr tk::DataDir data_file{"qz-exchanges/tests/data/bybit/"};

// A position row as the venue stamps a change made now: "updatedTime" and "seq" from the fake
// venue's clock (a row made later is stamped later, whether pushed or read).
inline void stamp_now(qz_core::utils::json::Value& row) {
  namespace json = qz_core::utils::json;
  const auto now = tk::venue_clock_ms();
  row["updatedTime"] = json::Value(std::to_string(now));
  row["seq"] = json::Value(now);
}

// The recorded private-stream position row under another symbol and category (none: the key
// is left out), stamped now, as JSON text; `rows` makes the list a push carries.
inline std::string position_row(const std::string& symbol, std::optional<std::string> category) {
  namespace json = qz_core::utils::json;
  static const json::Value recorded =
      json::parse(data_file("recorded/ws_account_position.json"))->find("data")->as_array()[0];
  json::Value r = recorded;
  stamp_now(r);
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

class FakeBybit : public tk::VenueFake {
 public:
  // `recv_window`: the receive window every signed request must carry (the spot clients' is 5000).
  FakeBybit(std::string key, std::string secret, std::string recv_window = "15000")
      : VenueFake([this](const tk::RecordedRequest& r, tk::Access) { return refusal(r); },
                  {.data = data_file}),
        key_(std::move(key)),
        secret_(std::move(secret)),
        recv_window_(std::move(recv_window)) {
    answer_for({"api.bybit.com", "api-testnet.bybit.com"});
  }
  ~FakeBybit() { stop(); }  // before the key, secret and window its check reads

  // Pages by the "cursor" query value ("" for the first page).
  void serve_pages(const std::string& path, std::map<std::string, std::string> files_by_cursor) {
    std::map<std::string, std::string> bodies;
    for (auto& [cursor, file] : files_by_cursor) bodies[cursor] = data_file(file);
    serve("GET", path, [bodies](const tk::RecordedRequest& r) {
      auto it = bodies.find(tk::query_value(r, "cursor"));
      if (it == bodies.end()) return tk::Reply::with_status(404, R"({"error":"unknown cursor"})");
      return tk::Reply::json(it->second);
    });
  }

 private:
  // A request with a wrong key or signature gets Bybit's 10004 reply.
  std::optional<tk::Refusal> refusal(const tk::RecordedRequest& r) const {
    const std::string param = r.method == "GET" || r.method == "DELETE" ? r.query : r.body;
    const auto expected =
        tk::hmac_sha256_hex(secret_, r.header("x-bapi-timestamp") + key_ + r.header("x-bapi-recv-window") + param);
    if (r.header("x-bapi-api-key") == key_ && r.header("x-bapi-sign") == expected &&
        r.header("x-bapi-recv-window") == recv_window_)
      return std::nullopt;
    return tk::Refusal(
        tk::Reply::json(R"({"retCode":10004,"retMsg":"error sign!","result":{},"retExtInfo":{},"time":1})"),
        kBadSignature);
  }

  std::string key_, secret_, recv_window_;
};

}  // namespace bybit_test
