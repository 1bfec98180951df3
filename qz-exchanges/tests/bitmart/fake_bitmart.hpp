// A fake Bitmart on the loopback test kit: its two REST hosts (spot api-cloud.bitmart.com and
// futures api-cloud-v2.bitmart.com), each a server of its own, so a call that goes to the wrong
// host finds no route.
//
// Every route has its access. A keyed route needs a known "X-BM-KEY"; a signed route also an
// "X-BM-TIMESTAMP" within a minute of now and "X-BM-SIGN", which the fake recomputes itself with
// OpenSSL: hex HMAC-SHA256(secret, timestamp + "#" + memo + "#" + body, or the query for a GET).
// A request that fails a check gets Bitmart's refusal envelope under HTTP 401 (30002 unknown
// key, 30007 timestamp, 30005 signature). A futures order that opens a position must carry
// "open_type" (cross or isolated) and a "leverage", as Bitmart's does; without them the fake
// refuses it (40011, HTTP 400). Answers come from the recorded replies in
// qz-exchanges/tests/data/bitmart/, or replies scripted per route (used once each, first).
// Requests are recorded, so tests count them and read what was sent.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/testkit.hpp"

namespace bitmart_test {

namespace tk = qz_core::testkit;
namespace json = qz_core::utils::json;

inline std::string data_file(const std::string& name) {
  return tk::source_file("qz-exchanges/tests/data/bitmart/" + name);
}

// Lower-case hex HMAC-SHA256, computed independently of the code under test.
inline std::string hmac_hex(const std::string& secret, const std::string& text) {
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

// Bitmart's envelope around `data` (a JSON text), with its code and message.
inline std::string envelope(const std::string& data, long code = 1000, const std::string& message = "OK") {
  return R"({"code":)" + std::to_string(code) + R"(,"message":)" + json::quote(message) +
         R"(,"trace":"fake-trace","data":)" + data + "}";
}

// The contract list: the documented BTCUSDT contract followed by the recorded LTCUSDT, ADAUSDT
// and XRPUSDT entries, and a coin-margined BTCUSD (the documented contract quoted in USD; every
// recorded contract is USDT's). The recorded entries were kept without their envelope; the fake
// puts them back into the documented one.
inline std::string contract_list() {
  auto doc = json::parse(data_file("contract_public_details.docexample.json")).value();
  auto entries = json::parse(data_file("contract_public_details_entries.trimmed.json")).value();
  auto& symbols = (*doc.find("data"))["symbols"].as_array();
  json::Value coin_margined = symbols.front();
  coin_margined["symbol"] = json::Value("BTCUSD");
  coin_margined["quote_currency"] = json::Value("USD");
  coin_margined["index_name"] = json::Value("BTCUSD");
  for (auto& e : entries.as_array()) symbols.push_back(e);
  symbols.push_back(std::move(coin_margined));
  return json::serialize(doc);
}

// The spot symbol list: the recorded entries (kept without their envelope) in one.
inline std::string spot_symbol_list() {
  return envelope(R"({"symbols":)" + data_file("spot_v1_symbols_details_entries.trimmed.json") + "}");
}

enum class Access : std::uint8_t { Public, Keyed, Signed };

class FakeBitmart {
 public:
  struct Account {
    std::string secret;
    std::string memo;
  };

  FakeBitmart() {
    spot_.start();
    futures_.start();
    trust_ = std::make_unique<tk::TrustTestCa>(std::map<std::string, std::string>{
        {"api-cloud.bitmart.com", spot_.base_url()}, {"api-cloud-v2.bitmart.com", futures_.base_url()}});
    serve_recorded();
  }

  void add_account(const std::string& key, Account account) {
    std::lock_guard lock(mutex_);
    accounts_[key] = std::move(account);
  }

  tk::FakeServer& spot() { return spot_; }
  tk::FakeServer& futures() { return futures_; }

  // Answers a route once its request passed the checks of its access: a scripted reply first,
  // else `answer`.
  void serve(tk::FakeServer& host, const std::string& method, const std::string& path, Access access,
             std::function<tk::Reply(const tk::RecordedRequest&)> answer) {
    host.route(method, path, [this, access, key = method + " " + path, answer](const tk::RecordedRequest& r) {
      if (auto refused = refusal(r, access)) {
        ++refused_;
        return *refused;
      }
      {
        std::lock_guard lock(mutex_);
        auto& queue = scripted_[key];
        if (!queue.empty()) {
          auto reply = std::move(queue.front());
          queue.pop_front();
          return reply;
        }
      }
      return answer(r);
    });
  }
  void serve_body(tk::FakeServer& host, const std::string& method, const std::string& path, Access access,
                  std::string body) {
    serve(host, method, path, access, [body = std::move(body)](const tk::RecordedRequest&) { return tk::Reply::json(body); });
  }

  // The next request of the route (after its checks) gets `reply`.
  void script(const std::string& method, const std::string& path, tk::Reply reply) {
    std::lock_guard lock(mutex_);
    scripted_[method + " " + path].push_back(std::move(reply));
  }
  void script_body(const std::string& method, const std::string& path, std::string body, std::uint16_t status = 200) {
    script(method, path, tk::Reply::json(std::move(body), status));
  }

  int refused() const { return refused_.load(); }
  std::vector<tk::RecordedRequest> requests(const std::string& method, const std::string& path) const {
    auto from_spot = spot_.requests(method, path);
    auto from_futures = futures_.requests(method, path);
    from_spot.insert(from_spot.end(), from_futures.begin(), from_futures.end());
    return from_spot;
  }
  std::size_t count(const std::string& method, const std::string& path) const { return requests(method, path).size(); }
  std::size_t total() const { return spot_.requests().size() + futures_.requests().size(); }
  void clear() {
    spot_.clear_requests();
    futures_.clear_requests();
  }

 private:
  void serve_recorded() {
    auto file = [](const char* name) { return data_file(name); };
    serve_body(futures_, "GET", "/contract/public/details", Access::Public, contract_list());
    serve_body(futures_, "GET", "/contract/public/depth", Access::Public, file("contract_depth.docexample.json"));
    serve(futures_, "POST", "/contract/private/submit-order", Access::Signed,
          [placed = file("contract_submit_order.docexample.json")](const tk::RecordedRequest& r) {
            auto body = json::parse(r.body);
            if (!body || !body->is_object()) return tk::Reply::json(envelope("{}", 40011, "Invalid parameter"), 400);
            const json::Value* side = body->find("side");
            const bool opens = side && side->is_number() && (side->number_text() == "1" || side->number_text() == "4");
            const json::Value* open_type = body->find("open_type");
            const json::Value* leverage = body->find("leverage");
            const bool margin_given = open_type && open_type->is_string() &&
                                      (open_type->as_string() == "cross" || open_type->as_string() == "isolated");
            if (opens && (!margin_given || !leverage || !leverage->is_string() || leverage->as_string().empty()))
              return tk::Reply::json(envelope("{}", 40011, "open_type and leverage are required to open"), 400);
            return tk::Reply::json(placed);
          });
    serve_body(futures_, "POST", "/contract/private/cancel-order", Access::Signed,
               file("contract_cancel_order.docexample.json"));
    serve_body(futures_, "POST", "/contract/private/cancel-orders", Access::Signed,
               file("contract_cancel_orders.docexample.json"));
    serve_body(futures_, "GET", "/contract/private/get-open-orders", Access::Keyed,
               file("contract_open_orders.docexample.json"));
    serve_body(futures_, "GET", "/contract/private/position", Access::Keyed, file("contract_position.docexample.json"));
    serve_body(futures_, "GET", "/contract/private/assets-detail", Access::Keyed,
               file("contract_assets_detail.recorded.json"));
    serve_body(spot_, "GET", "/spot/v1/symbols/details", Access::Public, spot_symbol_list());
    serve_body(spot_, "GET", "/spot/quotation/v3/books", Access::Public, file("spot_order_book.docexample.json"));
    serve_body(spot_, "POST", "/spot/v2/submit_order", Access::Signed, file("spot_submit_order.docexample.json"));
    serve_body(spot_, "POST", "/spot/v3/cancel_order", Access::Signed, file("spot_v3_cancel_order.recorded.json"));
    serve_body(spot_, "POST", "/spot/v4/cancel_all", Access::Signed, file("spot_cancel_all.docexample.json"));
    serve_body(spot_, "POST", "/spot/v4/query/open-orders", Access::Signed, file("spot_open_orders.docexample.json"));
    serve_body(spot_, "GET", "/spot/v1/wallet", Access::Keyed, file("spot_v1_wallet.recorded.json"));
  }

  static tk::Reply refuse(long code, const char* message) {
    return tk::Reply::json(envelope("{}", code, message), 401);
  }

  std::optional<tk::Reply> refusal(const tk::RecordedRequest& r, Access access) const {
    if (access == Access::Public) return std::nullopt;
    Account account;
    {
      std::lock_guard lock(mutex_);
      auto it = accounts_.find(r.header("x-bm-key"));
      if (it == accounts_.end()) return refuse(30002, "Header X-BM-KEY not found");
      account = it->second;
    }
    if (access == Access::Keyed) return std::nullopt;
    const std::string ts = r.header("x-bm-timestamp");
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    long long sent = -1;
    try {
      std::size_t used = 0;
      sent = std::stoll(ts, &used);
      if (used != ts.size()) sent = -1;
    } catch (...) {
      sent = -1;
    }
    if (sent < 0 || std::llabs(now - sent) > 60000) return refuse(30007, "Header X-BM-TIMESTAMP range. Within a minute");
    const std::string& payload = r.method == "GET" ? r.query : r.body;
    if (r.header("x-bm-sign") != hmac_hex(account.secret, ts + "#" + account.memo + "#" + payload))
      return refuse(30005, "Header X-BM-SIGN is wrong");
    return std::nullopt;
  }

  tk::FakeServer spot_;
  tk::FakeServer futures_;
  std::unique_ptr<tk::TrustTestCa> trust_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::deque<tk::Reply>> scripted_;
  std::atomic<int> refused_{0};
};

}  // namespace bitmart_test
