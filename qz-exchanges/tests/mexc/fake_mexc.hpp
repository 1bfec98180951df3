// The fake MEXC on the loopback test kit: api.mexc.com, which serves the contract interface
// (/api/v1/...) and the spot interface (/api/v3/...), as one HTTPS server with the test CA
// (MARANTHEX_ENDPOINTS points api.mexc.com at it). The old contract host contract.mexc.com is no
// host of MEXC's table, so no setting may name it (client/factory_kinds_test.cpp).
//
// Contract host: a private route wants "ApiKey" (the account's key), a millisecond
// "Request-Time" and "Signature" = hex HMAC-SHA256(secret, key + time + the query as received
// (GET, DELETE) or the body as received (POST)), recomputed here; a refusal is MEXC's envelope
// {"success": false, "code": 401 | 602, "message": ...} with HTTP 200, as the venue answers.
// Spot host: a private route wants "X-MEXC-APIKEY", a "timestamp" and "signature" last = hex
// HMAC-SHA256 of the query text before it; refusals are {"code": 10072 | 700002, "msg"} with
// HTTP 400. Public routes answer anything and count requests that carried a key. Scripted
// replies (per route, used once each, first) come before the checks. Replies start from the
// recorded samples in qz-exchanges/tests/data/mexc/. The contract list holds both futures
// markets, as the venue's does: the documented USDT-settled rows and a coin-settled one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-core/testkit/venue_fake.hpp"

namespace mexc_test {

namespace tk = qz_core::testkit;
namespace json = qz_core::utils::json;

inline constexpr tk::DataDir data_file{"qz-exchanges/tests/data/mexc/"};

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
// A coin-settled contract in the documented row's shape: BTC_USD, quoted in USD and settled in
// BTC, one contract worth 100 USD (the documentation shows USDT-settled rows only).
inline json::Value coin_settled_row() {
  auto doc = *json::parse(data_file("contract_detail.docexample.json"));
  json::Value row = doc["data"].as_array().front();
  row["symbol"] = json::Value("BTC_USD");
  row["displayName"] = json::Value("BTC_USD");
  row["displayNameEn"] = json::Value("BTC_USD");
  row["quoteCoin"] = json::Value("USD");
  row["settleCoin"] = json::Value("BTC");
  row["contractSize"] = json::Value(100);
  row["minVol"] = json::Value(1);
  row["maxVol"] = json::Value(500000);
  return row;
}
// The documented contract list (BTC_USDT, ETH_USDT) with the coin-settled BTC_USD among them.
inline std::string two_market_contract_list() {
  auto doc = *json::parse(data_file("contract_detail.docexample.json"));
  auto& rows = doc["data"].as_array();
  rows.insert(rows.begin() + 1, coin_settled_row());
  return json::serialize(doc);
}
// The documented positions (one ETH_USDT long) with a short of 7 contracts of BTC_USD beside it.
inline std::string two_market_positions() {
  auto doc = *json::parse(data_file("contract_open_positions.vendordoc.json"));
  auto& rows = doc["data"].as_array();
  json::Value btc_usd = rows.front();
  btc_usd["positionId"] = json::Value(1394651);
  btc_usd["symbol"] = json::Value("BTC_USD");
  btc_usd["positionType"] = json::Value(2);
  btc_usd["openType"] = json::Value(2);
  btc_usd["holdVol"] = json::Value(7);
  btc_usd["holdAvgPrice"] = json::Value(60000);
  rows.push_back(std::move(btc_usd));
  return json::serialize(doc);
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

class FakeMexc : public tk::VenueFake {
 public:
  enum Host : std::size_t { Api = 0 };

  FakeMexc(const std::string& key, const std::string& secret)
      : VenueFake([this](const tk::RecordedRequest& r, tk::Access access) { return refusal(r, access); },
                  {.hosts = 1, .data = data_file}) {
    add_account(key, {secret});
    answer_for({"api.mexc.com"}, Host::Api);
  }

  // Both interfaces answer on the one host; the two names say which interface a test reads.
  tk::FakeServer& contract() { return server(Host::Api); }
  tk::FakeServer& spot() { return server(Host::Api); }

  // The routes of either interface (it goes by the path: "/api/v3/" is the spot one).
  void contract_private(const std::string& method, const std::string& path, Answer answer) {
    serve(method, path, std::move(answer));
  }
  void contract_private(const std::string& method, const std::string& path, std::string body) {
    serve_body(method, path, std::move(body));
  }
  void contract_public(const std::string& path, std::string body) {
    serve_body("GET", path, std::move(body), tk::Access::Public);
  }
  void spot_private(const std::string& method, const std::string& path, std::string body) {
    serve_body(method, path, std::move(body));
  }
  void spot_public(const std::string& path, std::string body) {
    serve_body("GET", path, std::move(body), tk::Access::Public);
  }

  // Every contract route the clients use, from the samples: the contract list of the
  // documentation example (BTC_USDT, ETH_USDT) with a coin-settled BTC_USD, orders, positions of
  // both markets, assets.
  void install_contract() {
    contract_public("/api/v1/contract/detail", two_market_contract_list());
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
    contract_private("GET", "/api/v1/private/position/open_positions", two_market_positions());
    contract_private("GET", "/api/v1/private/account/assets", data_file("contract_account_assets.vendordoc.json"));
    // The documented depth is the envelope's "data".
    for (const char* symbol : {"BTC_USDT", "BTC_USD"})
      contract_public(std::string("/api/v1/contract/depth/") + symbol,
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

 private:
  std::optional<tk::Refusal> refusal(const tk::RecordedRequest& r, tk::Access access) {
    const bool spot = r.path.starts_with("/api/v3/");
    if (access == tk::Access::Public) {
      if (spot ? r.has_header("x-mexc-apikey") : r.has_header("apikey") || r.has_header("signature"))
        note(kKeyOnPublic);
      return std::nullopt;
    }
    const std::string key = r.header(spot ? "x-mexc-apikey" : "apikey");
    const auto account = this->account(key);
    if (spot) {
      if (!account) return tk::Refusal(tk::Reply::json(spot_error(10072, "Api key info invalid"), 400), kBadKey);
      const auto at = r.query.rfind("&signature=");
      if (at == std::string::npos || tk::query_value(r, "timestamp").empty() ||
          r.query.substr(at + 11) != tk::hmac_sha256_hex(account->secret, r.query.substr(0, at)))
        return tk::Refusal(tk::Reply::json(spot_error(700002, "Signature for this request is not valid."), 400),
                           kBadSignature);
      return std::nullopt;
    }
    if (!account) return tk::Refusal(tk::Reply::json(contract_error(401, "Not logged in")), kBadKey);
    const std::string time = r.header("request-time");
    const std::string params = r.method == "POST" ? r.body : r.query;
    if (time.empty() || r.header("signature") != tk::hmac_sha256_hex(account->secret, key + time + params))
      return tk::Refusal(tk::Reply::json(contract_error(602, "Signature verification failed!")), kBadSignature);
    return std::nullopt;
  }
};

}  // namespace mexc_test
