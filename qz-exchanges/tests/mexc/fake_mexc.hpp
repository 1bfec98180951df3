// The fake MEXC on the loopback test kit: the contract host and the spot host, each its own
// HTTPS server with the test CA (MARANTHEX_ENDPOINTS points contract.mexc.com and api.mexc.com
// at them).
//
// Contract host: a private route wants "ApiKey" (the account's key), a millisecond
// "Request-Time" and "Signature" = hex HMAC-SHA256(secret, key + time + the query as received
// (GET, DELETE) or the body as received (POST)), recomputed here; a refusal is MEXC's envelope
// {"success": false, "code": 401 | 602, "message": ...} with HTTP 200, as the venue answers.
// Spot host: a private route wants "X-MEXC-APIKEY", a "timestamp" and "signature" last = hex
// HMAC-SHA256 of the query text before it; refusals are {"code": 10072 | 700002, "msg"} with
// HTTP 400. Public routes answer anything and count requests that carried a key. Scripted
// replies (per route, used once each, first) come before the checks. Replies start from the
// recorded samples in qz-exchanges/tests/data/mexc/.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qz-core/src/client/rest/signing.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-exchanges/src/mexc/hosts.hpp"

namespace mexc_test {

namespace tk = qz_core::testkit;
namespace json = qz_core::utils::json;

inline std::string data_file(const std::string& name) {
  return tk::source_file("qz-exchanges/tests/data/mexc/" + name);
}

// The recorded contract rows (the recording kept the rows of the list without its envelope):
// the list as the venue sends it.
inline std::string recorded_contract_list() {
  return R"({"success":true,"code":0,"data":)" + data_file("contract_detail_entries.trimmed.json") + "}";
}
// The recorded spot symbols (the recording kept the "symbols" rows only): the exchange
// information as the venue sends it.
inline std::string recorded_exchange_info() {
  return R"({"timezone":"CST","serverTime":1737623435453,"rateLimits":[],"exchangeFilters":[],"symbols":)" +
         data_file("spot_v3_exchange_info_symbols.trimmed.json") + "}";
}
// A contract refusal in the recorded envelope's shape with another code and message.
inline std::string contract_error(int code, const std::string& message) {
  auto v = *json::parse(data_file("contract_error_envelope.vendordoc.json"));
  v["code"] = json::Value(code);
  v["message"] = json::Value(message);
  return json::serialize(v);
}
inline std::string spot_error(int code, const std::string& msg) {
  return R"({"code":)" + std::to_string(code) + R"(,"msg":)" + json::quote(msg) + "}";
}

// The value of one query parameter as sent, decoded ("" when absent).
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

class FakeMexc {
 public:
  using Answer = std::function<tk::Reply(const tk::RecordedRequest&)>;

  FakeMexc(std::string key, const std::string& secret) : key_(std::move(key)), mac_(secret) {
    contract_.start();
    spot_.start();
    trust_ = std::make_unique<tk::TrustTestCa>(
        std::map<std::string, std::string>{{std::string(qz_exchanges::mexc::kContractRestHost), contract_.base_url()},
                                           {std::string(qz_exchanges::mexc::kSpotRestHost), spot_.base_url()}});
  }

  tk::FakeServer& contract() { return contract_; }
  tk::FakeServer& spot() { return spot_; }

  void contract_private(const std::string& method, const std::string& path, Answer answer) {
    contract_.route(method, path, [this, answer](const tk::RecordedRequest& r) {
      if (r.header("apikey") != key_) {
        ++bad_keys_;
        return tk::Reply::json(contract_error(401, "Not logged in"));
      }
      const std::string time = r.header("request-time");
      const std::string params = r.method == "POST" ? r.body : r.query;
      if (time.empty() || r.header("signature") != mac_.sign_hex(key_ + time + params)) {
        ++bad_signatures_;
        return tk::Reply::json(contract_error(602, "Signature verification failed!"));
      }
      return answer(r);
    });
  }
  void contract_private(const std::string& method, const std::string& path, std::string body) {
    contract_private(method, path,
                     [body = std::move(body)](const tk::RecordedRequest&) { return tk::Reply::json(body); });
  }
  void contract_public(const std::string& path, std::string body) {
    contract_.route("GET", path, [this, body = std::move(body)](const tk::RecordedRequest& r) {
      if (r.has_header("apikey") || r.has_header("signature")) ++key_on_public_;
      return tk::Reply::json(body);
    });
  }

  void spot_private(const std::string& method, const std::string& path, Answer answer) {
    spot_.route(method, path, [this, answer](const tk::RecordedRequest& r) {
      if (r.header("x-mexc-apikey") != key_) {
        ++bad_keys_;
        return tk::Reply::json(spot_error(10072, "Api key info invalid"), 400);
      }
      const auto at = r.query.rfind("&signature=");
      if (at == std::string::npos || param(r, "timestamp").empty() ||
          r.query.substr(at + 11) != mac_.sign_hex(r.query.substr(0, at))) {
        ++bad_signatures_;
        return tk::Reply::json(spot_error(700002, "Signature for this request is not valid."), 400);
      }
      return answer(r);
    });
  }
  void spot_private(const std::string& method, const std::string& path, std::string body) {
    spot_private(method, path, [body = std::move(body)](const tk::RecordedRequest&) { return tk::Reply::json(body); });
  }
  void spot_public(const std::string& path, std::string body) {
    spot_.route("GET", path, [this, body = std::move(body)](const tk::RecordedRequest& r) {
      if (r.has_header("x-mexc-apikey")) ++key_on_public_;
      return tk::Reply::json(body);
    });
  }

  // Every contract route the clients use, from the samples: the contract list of the
  // documentation example (BTC_USDT, ETH_USDT; the reply as sent), orders, positions, assets.
  void install_contract() {
    contract_public("/api/v1/contract/detail", data_file("contract_detail.docexample.json"));
    contract_private("POST", "/api/v1/private/order/submit", data_file("contract_order_create.docexample.json"));
    // The recorded cancellation lists three ids with their verdicts; the venue answers for the
    // ids it was asked about.
    contract_private("POST", "/api/v1/private/order/cancel", [](const tk::RecordedRequest& r) {
      auto sample = *json::parse(data_file("contract_order_cancel.vendordoc.json"));
      auto asked = *json::parse(r.body);
      json::Array entries;
      for (const auto& e : sample["data"].as_array())
        for (const auto& id : asked.as_array())
          if (e.find("orderId")->number_text() == id.number_text()) entries.push_back(e);
      sample["data"] = json::Value(std::move(entries));
      return tk::Reply::json(json::serialize(sample));
    });
    // No sample: the documented success envelope.
    contract_private("POST", "/api/v1/private/order/cancel_with_external", R"({"success":true,"code":0})");
    contract_private("POST", "/api/v1/private/order/cancel_all",
                     data_file("contract_order_cancel_all.docexample.json"));
    contract_private("GET", "/api/v1/private/position/open_positions",
                     data_file("contract_open_positions.vendordoc.json"));
    contract_private("GET", "/api/v1/private/account/assets", data_file("contract_account_assets.vendordoc.json"));
    // The documented depth is the envelope's "data".
    contract_public("/api/v1/contract/depth/BTC_USDT",
                    R"({"success":true,"code":0,"data":)" + data_file("contract_depth.vendordoc.json") + "}");
  }

  // Every spot route the client uses, from the samples (the recorded symbols as the exchange
  // information; the recorded IOC placement as the new-order reply).
  void install_spot() {
    spot_public("/api/v3/exchangeInfo", recorded_exchange_info());
    spot_public("/api/v3/depth", data_file("spot_v3_depth.vendordoc.json"));
    spot_private("POST", "/api/v3/order", data_file("spot_v3_place_order_ioc.recorded.json"));
    spot_private("DELETE", "/api/v3/order", data_file("spot_v3_cancel_order.vendordoc.json"));
    spot_private("DELETE", "/api/v3/openOrders", data_file("spot_v3_cancel_open_orders.vendordoc.json"));
    spot_private("GET", "/api/v3/openOrders", data_file("spot_v3_all_orders.recorded.json"));
    spot_private("GET", "/api/v3/account", data_file("spot_v3_account.vendordoc.json"));
  }

  int bad_signatures() const { return bad_signatures_; }
  int bad_keys() const { return bad_keys_; }
  int key_on_public() const { return key_on_public_; }

 private:
  std::string key_;
  qz_core::client::rest::signing::HmacKey mac_;
  tk::FakeServer contract_;
  tk::FakeServer spot_;
  std::unique_ptr<tk::TrustTestCa> trust_;
  std::atomic<int> bad_signatures_{0};
  std::atomic<int> bad_keys_{0};
  std::atomic<int> key_on_public_{0};
};

}  // namespace mexc_test
