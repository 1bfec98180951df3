// The fake GMEX on the loopback test kit: one HTTPS server with the test CA, which
// MARANTHEX_ENDPOINTS puts in place of both GMEX hosts (main and test network). Every route wants
// the account's key in "api-key" (else HTTP 401 with GMEX's envelope) and answers from the
// replies in qz-exchanges/tests/data/gmex/. Scripted one-shot replies come before the routes.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "qz-core/testkit/testkit.hpp"
#include "qz-exchanges/src/gmex/hosts.hpp"

namespace gmex_test {

namespace tk = qz_core::testkit;

inline std::string data_file(const std::string& name) {
  return tk::source_file("qz-exchanges/tests/data/gmex/" + name);
}

inline constexpr const char* kMarketList = "/api/open/exchange/getMarketList";
inline constexpr const char* kPlace = "/api/open/exchange/storeEntrust";
inline constexpr const char* kCancel = "/api/open/exchange/cancelEntrust";
inline constexpr const char* kOpenOrders = "/api/open/exchange/getCurrentEntrust";

class FakeGmex {
 public:
  explicit FakeGmex(std::string key) : key_(std::move(key)) {
    server_.start();
    trust_ = std::make_unique<tk::TrustTestCa>(
        std::map<std::string, std::string>{{std::string(qz_exchanges::gmex::kMainnetRestHost), server_.base_url()},
                                           {std::string(qz_exchanges::gmex::kTestnetRestHost), server_.base_url()}});
    keyed("GET", kMarketList, data_file("market_list.constructed.json"));
    keyed("POST", kPlace, data_file("rest_OrderNew.vendordoc.json"));
    keyed("POST", kCancel, data_file("rest_OrderDel.vendordoc.json"));
    keyed("GET", kOpenOrders, data_file("open_orders.constructed.json"));
  }

  // A route that answers `body` to requests carrying the key.
  void keyed(const std::string& method, const std::string& path, std::string body) {
    server_.route(method, path, [this, body = std::move(body)](const tk::RecordedRequest& r) {
      if (r.header("api-key") != key_) {
        ++bad_keys_;
        return tk::Reply::json(R"({"code":401,"message":"invalid api-key","data":null})", 401);
      }
      return tk::Reply::json(body);
    });
  }

  tk::FakeServer& server() { return server_; }
  int bad_keys() const { return bad_keys_; }

 private:
  std::string key_;
  tk::FakeServer server_;
  std::unique_ptr<tk::TrustTestCa> trust_;
  std::atomic<int> bad_keys_{0};
};

}  // namespace gmex_test
