// A fake Binance on the loopback test kit (HTTPS with the test CA; every Binance REST host
// points at it through MARANTHEX_ENDPOINTS).
//
// Signed routes check, like the venue, the "X-MBX-APIKEY" header (a wrong or missing key gets
// HTTP 401 with code -2015), then recompute "signature" over the exact query text received
// before it (a mismatch, or a signature that is not the last parameter, gets HTTP 400 with code
// -1022); they also want a "timestamp" and no body. Public routes answer anything, and count
// requests that carried the API key. One-shot scripted replies (error bodies, statuses, a
// non-JSON 200) are answered before any check. Replies start from the recorded samples. The
// fake recomputes signatures itself (the test kit's helpers), never with the signer under test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-core/testkit/venue_fake.hpp"
#include "qz-exchanges/src/binance/hosts.hpp"
#include "qz-exchanges/tests/binance/samples.hpp"
#include "qz-exchanges/tests/client/rest_support.hpp"

namespace binance_test {

namespace tk = qz_core::testkit;
namespace ent = qz_core::domain::exchanges::entities;

// The venue's clock now, in milliseconds: what a change it makes is stamped with ("T",
// "updateTime").
inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The decoded value of a parameter, "" when absent.
inline std::string param(const tk::RecordedRequest& r, std::string_view key) { return tk::query_value(r, key); }
inline bool has_param(const tk::RecordedRequest& r, std::string_view key) { return tk::has_query_key(r, key); }
// The parameter names in the order sent.
inline std::vector<std::string> param_names(const tk::RecordedRequest& r) {
  std::vector<std::string> out;
  for (const auto& [k, v] : tk::query_pairs(r.query)) out.push_back(tk::percent_decoded(k));
  return out;
}

inline std::string error_body(int code, const std::string& msg) {
  return R"({"code":)" + std::to_string(code) + R"(,"msg":)" + json::quote(msg) + "}";
}

class FakeBinance : public tk::VenueFake {
 public:
  FakeBinance(const std::string& key, const std::string& secret)
      : VenueFake([this](const tk::RecordedRequest& r, tk::Access access) { return refusal(r, access); }) {
    add_account(key, {secret});
    namespace bn = qz_exchanges::binance;
    std::vector<std::string> hosts;
    for (auto host : {bn::kSpotRestHost, bn::kSpotTestnetHost, bn::kLinearRestHost, bn::kFuturesTestnetRestHost,
                      bn::kInverseRestHost, bn::kOptionRestHost})
      hosts.emplace_back(host);
    answer_for(hosts);
  }
  ~FakeBinance() { stop(); }  // before the order ids its routes hand out

  // The routes of the signed (private) interface, of the keyed one (the venue's market-data
  // routes: a key, no signature) and of the public one.
  void serve_signed(const std::string& method, const std::string& path, Answer answer) {
    serve(method, path, std::move(answer), tk::Access::Signed);
  }
  void serve_signed(const std::string& method, const std::string& path, std::string body) {
    serve_body(method, path, std::move(body), tk::Access::Signed);
  }
  void serve_keyed(const std::string& method, const std::string& path, std::string body) {
    serve_body(method, path, std::move(body), tk::Access::Keyed);
  }
  void serve_public(const std::string& method, const std::string& path, Answer answer) {
    serve(method, path, std::move(answer), tk::Access::Public);
  }
  void serve_public(const std::string& method, const std::string& path, std::string body) {
    serve_body(method, path, std::move(body), tk::Access::Public);
  }

  // The listen-key POSTs of the user-data streams (/fapi, /dapi, /eapi): they want the API key
  // header and nothing else (no query, no body); each is answered with the recorded reply
  // holding a key from `issue`.
  void serve_listen_keys(std::function<std::string()> issue) {
    for (const char* path : {"/fapi/v1/listenKey", "/dapi/v1/listenKey", "/eapi/v1/listenKey"}) {
      serve("POST", path, [issue](const tk::RecordedRequest& r) {
        if (!r.query.empty() || !r.body.empty())
          return tk::Reply::json(error_body(-1104, "Not all sent parameters were read."), 400);
        auto v = *json::parse(data_file("usdm/listenKey.json"));
        v["listenKey"] = json::Value(issue());
        return tk::Reply::json(json::serialize(v));
      }, tk::Access::Keyed);
    }
  }

  // The next request to the route gets the venue's error body with `code` (HTTP `status`).
  void fail_next(const std::string& method, const std::string& path, int code, const std::string& msg,
                 std::uint16_t status = 400) {
    server().enqueue(method, path, tk::Reply::json(error_body(code, msg), status));
  }
  // The next request to the route gets this status and body.
  void reply_next(const std::string& method, const std::string& path, std::uint16_t status, std::string body,
                  std::string content_type = "application/json") {
    tk::Reply r = tk::Reply::json(std::move(body), status);
    r.headers = {{"content-type", std::move(content_type)}};
    server().enqueue(method, path, std::move(r));
  }

  // Every spot route of the clients, answered from the recorded samples; orders echo what
  // was asked (symbol, side, quantity, price, type, ids).
  void install_spot() {
    serve_public("GET", "/api/v3/exchangeInfo", spot_exchange_info());
    serve_public("GET", "/api/v3/depth", data_file("spot/depth_response.json"));
    serve_signed("POST", "/api/v3/order", [this](const tk::RecordedRequest& r) {
      auto v = *json::parse(data_file("spot/new_order_full_response.json"));
      v["symbol"] = json::Value(param(r, "symbol"));
      v["orderId"] = json::Value(next_id());
      v["clientOrderId"] = json::Value(has_param(r, "newClientOrderId") ? param(r, "newClientOrderId") : "venue-id");
      v["side"] = json::Value(param(r, "side"));
      v["origQty"] = json::Value(param(r, "quantity"));
      v["price"] = json::Value(has_param(r, "price") ? param(r, "price") : "0");
      v["type"] = json::Value(param(r, "type"));
      v["timeInForce"] = json::Value(has_param(r, "timeInForce") ? param(r, "timeInForce") : "GTC");
      return tk::Reply::json(json::serialize(v));
    });
    serve_signed("DELETE", "/api/v3/order", [](const tk::RecordedRequest& r) {
      auto v = *json::parse(data_file("spot/cancel_order_response.json"));
      v["symbol"] = json::Value(param(r, "symbol"));
      if (has_param(r, "orderId")) v["orderId"] = json::Value(json::NumberText{param(r, "orderId")});
      if (has_param(r, "origClientOrderId")) v["origClientOrderId"] = json::Value(param(r, "origClientOrderId"));
      return tk::Reply::json(json::serialize(v));
    });
    serve_signed("DELETE", "/api/v3/openOrders", "[]");
    serve_signed("GET", "/api/v3/openOrders", data_file("spot/open_orders_response.json"));
    serve_signed("GET", "/sapi/v1/capital/config/getall", spot_balances());
  }

  // The routes and replies of one futures market.
  struct Futures {
    std::string prefix;         // "/fapi/v1"
    std::string position_path;  // "/fapi/v2/positionRisk"
    std::string account_path;   // "/fapi/v2/account"
    std::string exchange_info, depth, premium_index, positions, account, open_orders;
    std::string created, modified, cancelled;  // the order replies the echoes start from
  };

  // Every futures route of a client, answered from the recorded samples; orders echo what was
  // asked. A batch entry whose client order id starts with "reject" is refused with -2022.
  void install_futures(Futures f) {
    serve_public("GET", f.prefix + "/exchangeInfo", f.exchange_info);
    serve_public("GET", f.prefix + "/depth", f.depth);
    serve_public("GET", f.prefix + "/premiumIndex", [rows = f.premium_index](const tk::RecordedRequest& r) {
      return tk::Reply::json(rows_of_symbol(rows, param(r, "symbol")));
    });
    serve_signed("POST", f.prefix + "/order", [this, created = f.created](const tk::RecordedRequest& r) {
      std::map<std::string, std::string> order;
      for (auto& [k, v] : tk::query_pairs(r.query)) order[tk::percent_decoded(k)] = tk::percent_decoded(v);
      return tk::Reply::json(json::serialize(echo_created(created, order)));
    });
    serve_signed("DELETE", f.prefix + "/order", [cancelled = f.cancelled](const tk::RecordedRequest& r) {
      return tk::Reply::json(json::serialize(
          echo_cancelled(cancelled, param(r, "symbol"), param(r, "orderId"), param(r, "origClientOrderId"))));
    });
    serve_signed("PUT", f.prefix + "/order", [modified = f.modified](const tk::RecordedRequest& r) {
      std::map<std::string, std::string> order;
      for (auto& [k, v] : tk::query_pairs(r.query)) order[tk::percent_decoded(k)] = tk::percent_decoded(v);
      return tk::Reply::json(json::serialize(echo_modified(modified, order)));
    });
    serve_signed("DELETE", f.prefix + "/allOpenOrders",
                 R"({"code":200,"msg":"The operation of cancel all open order is done."})");
    serve_signed("GET", f.prefix + "/openOrders", f.open_orders);
    serve_signed("GET", f.position_path, f.positions);
    serve_signed("GET", f.account_path, f.account);
    serve_signed("POST", f.prefix + "/batchOrders", [this, created = f.created](const tk::RecordedRequest& r) {
      json::Array out;
      for (const auto& e : batch_param(r, "batchOrders")) {
        std::map<std::string, std::string> order;
        for (const auto& [k, v] : e.as_object()) order[k] = v.as_string();
        if (order["newClientOrderId"].rfind("reject", 0) == 0)
          out.push_back(*json::parse(error_body(-2022, "ReduceOnly Order is rejected.")));
        else
          out.push_back(echo_created(created, order));
      }
      return tk::Reply::json(json::serialize(json::Value(std::move(out))));
    });
    serve_signed("PUT", f.prefix + "/batchOrders", [modified = f.modified](const tk::RecordedRequest& r) {
      json::Array out;
      for (const auto& e : batch_param(r, "batchOrders")) {
        std::map<std::string, std::string> order;
        for (const auto& [k, v] : e.as_object()) order[k] = v.as_string();
        out.push_back(echo_modified(modified, order));
      }
      return tk::Reply::json(json::serialize(json::Value(std::move(out))));
    });
    serve_signed("DELETE", f.prefix + "/batchOrders", [cancelled = f.cancelled](const tk::RecordedRequest& r) {
      json::Array out;
      for (const auto& id : batch_param(r, "orderIdList"))
        out.push_back(echo_cancelled(cancelled, param(r, "symbol"), id.number_text(), ""));
      for (const auto& id : batch_param(r, "origClientOrderIdList"))
        out.push_back(echo_cancelled(cancelled, param(r, "symbol"), "", id.as_string()));
      return tk::Reply::json(json::serialize(json::Value(std::move(out))));
    });
  }

  void install_usdm() {
    install_futures({.prefix = "/fapi/v1",
                     .position_path = "/fapi/v2/positionRisk",
                     .account_path = "/fapi/v2/account",
                     .exchange_info = usdm_exchange_info(),
                     .depth = data_file("usdm/depth.json"),
                     .premium_index = data_file("usdm/premium_index.json"),
                     .positions = data_file("usdm/position_risk.json"),
                     .account = data_file("usdm/account_info_v2.json"),
                     .open_orders = "[" + usdm_order_create() + "]",
                     .created = usdm_order_create(),
                     .modified = usdm_order_modify(),
                     .cancelled = usdm_order_cancel()});
  }

  // Every COIN-M route of the client (/dapi/).
  void install_coinm() {
    install_futures({.prefix = "/dapi/v1",
                     .position_path = "/dapi/v1/positionRisk",
                     .account_path = "/dapi/v1/account",
                     .exchange_info = coinm_exchange_info(),
                     .depth = data_file("coinm/depth.json"),
                     .premium_index = data_file("coinm/premiumIndex.json"),
                     .positions = coinm_position_risk(),
                     .account = data_file("coinm/account.json"),
                     .open_orders = coinm_open_orders(),
                     .created = coinm_order_create(),
                     .modified = coinm_order_modify(),
                     .cancelled = coinm_order_cancel()});
  }

  // Every options route of the client (/eapi/). The account reply has the USD-M account's
  // form (nothing of it is recorded for options).
  void install_options() {
    serve_public("GET", "/eapi/v1/exchangeInfo", option_exchange_info());
    serve_signed("POST", "/eapi/v1/order", [this](const tk::RecordedRequest& r) {
      auto v = *json::parse(option_order_create());
      v["orderId"] = json::Value(next_id());
      for (const char* key : {"symbol", "side", "type", "quantity"}) v[key] = json::Value(param(r, key));
      v["price"] = json::Value(has_param(r, "price") ? param(r, "price") : "0");
      v["timeInForce"] = json::Value(has_param(r, "timeInForce") ? param(r, "timeInForce") : "GTC");
      v["reduceOnly"] = json::Value(param(r, "reduceOnly") == "true");
      v["clientOrderId"] = json::Value(param(r, "clientOrderId"));
      return tk::Reply::json(json::serialize(v));
    });
    serve_signed("DELETE", "/eapi/v1/order", [](const tk::RecordedRequest& r) {
      auto v = *json::parse(option_order_cancel());
      v["symbol"] = json::Value(param(r, "symbol"));
      if (has_param(r, "orderId")) v["orderId"] = json::Value(json::NumberText{param(r, "orderId")});
      if (has_param(r, "origClientOrderId")) v["clientOrderId"] = json::Value(param(r, "origClientOrderId"));
      v["status"] = json::Value("CANCELLED");
      return tk::Reply::json(json::serialize(v));
    });
    serve_signed("DELETE", "/eapi/v1/allOpenOrders", R"({"code":0,"msg":"success"})");
    serve_signed("GET", "/eapi/v1/openOrders", "[" + option_order_cancel() + "]");
    serve_signed("GET", "/eapi/v1/position", [](const tk::RecordedRequest& r) {
      return tk::Reply::json(rows_of_symbol(option_positions(), param(r, "symbol")));
    });
    serve_signed("GET", "/eapi/v2/account", data_file("usdm/account_info_v2.json"));
  }

  // Every spot-margin route of the client: the spot exchange information, book and coins, and
  // the margin routes (/sapi/v1/margin/).
  void install_margin() {
    serve_public("GET", "/api/v3/exchangeInfo", spot_exchange_info());
    serve_public("GET", "/api/v3/depth", data_file("spot/depth_response.json"));
    serve_signed("GET", "/sapi/v1/capital/config/getall", spot_balances());
    serve_signed("POST", "/sapi/v1/margin/order", [this](const tk::RecordedRequest& r) {
      auto v = *json::parse(data_file("margin/order_create.json"));
      v["orderId"] = json::Value(next_id());
      v["symbol"] = json::Value(param(r, "symbol"));
      v["clientOrderId"] = json::Value(has_param(r, "newClientOrderId") ? param(r, "newClientOrderId") : "venue-id");
      v["side"] = json::Value(param(r, "side"));
      v["type"] = json::Value(param(r, "type"));
      v["origQty"] = json::Value(param(r, "quantity"));
      v["price"] = json::Value(has_param(r, "price") ? param(r, "price") : "0");
      return tk::Reply::json(json::serialize(v));
    });
    serve_signed("DELETE", "/sapi/v1/margin/order", [](const tk::RecordedRequest& r) {
      auto v = *json::parse(margin_order_cancel());
      v["symbol"] = json::Value(param(r, "symbol"));
      if (has_param(r, "orderId")) v["orderId"] = json::Value(param(r, "orderId"));  // the venue's text form
      if (has_param(r, "origClientOrderId")) v["origClientOrderId"] = json::Value(param(r, "origClientOrderId"));
      return tk::Reply::json(json::serialize(v));
    });
    serve_signed("DELETE", "/sapi/v1/margin/openOrders", "[" + margin_order_cancel() + "]");
    serve_signed("GET", "/sapi/v1/margin/openOrders", data_file("margin/openOrders.json"));
    serve_keyed("GET", "/sapi/v1/margin/allAssets", margin_assets());
    serve_signed("GET", "/sapi/v1/margin/account", data_file("margin/account.json"));
    serve_signed("GET", "/sapi/v1/margin/next-hourly-interest-rate", data_file("margin/next_hourly_interest_rate.json"));
  }

  // Every route of a kind's client.
  void install(qz_core::domain::exchanges::entities::Exchange kind) {
    using E = qz_core::domain::exchanges::entities::Exchange;
    switch (kind) {
      case E::BinanceSpot: install_spot(); break;
      case E::BinanceLinear: install_usdm(); break;
      case E::BinanceInverse: install_coinm(); break;
      case E::BinanceOption: install_options(); break;
      case E::BinanceSpotMargin: install_margin(); break;
      default: ADD_FAILURE() << "the fake has no routes for this kind"; break;
    }
  }

 private:
  std::uint64_t next_id() { return ++ids_; }

  // The elements of a JSON-list parameter ([] when absent).
  static json::Array batch_param(const tk::RecordedRequest& r, const std::string& key) {
    if (!has_param(r, key)) return {};
    auto v = json::parse(param(r, key));
    return v && v->is_array() ? v->as_array() : json::Array{};
  }

  // The rows of a JSON array whose "symbol" is `symbol` (all of them when it is empty; a reply
  // that is no array as it is).
  static std::string rows_of_symbol(const std::string& rows, const std::string& symbol) {
    auto v = json::parse(rows);
    if (!v || !v->is_array() || symbol.empty()) return rows;
    json::Array out;
    for (const auto& row : v->as_array())
      if (const auto* s = row.find("symbol"); s && s->is_string() && s->as_string() == symbol) out.push_back(row);
    return json::serialize(json::Value(std::move(out)));
  }

  // A placement reply echoing the order's parameters.
  json::Value echo_created(const std::string& sample, std::map<std::string, std::string>& order) {
    auto v = *json::parse(sample);
    v["orderId"] = json::Value(next_id());
    v["symbol"] = json::Value(order["symbol"]);
    v["side"] = json::Value(order["side"]);
    v["type"] = json::Value(order["type"]);
    v["origType"] = json::Value(order["type"]);
    v["positionSide"] = json::Value(order["positionSide"]);
    v["origQty"] = json::Value(order.contains("quantity") ? order["quantity"] : "0");
    v["price"] = json::Value(order.contains("price") ? order["price"] : "0");
    v["reduceOnly"] = json::Value(order["reduceOnly"] == "true");
    v["closePosition"] = json::Value(order["closePosition"] == "true");
    v["clientOrderId"] = json::Value(order.contains("newClientOrderId") ? order["newClientOrderId"] : "venue-id");
    if (order.contains("timeInForce")) v["timeInForce"] = json::Value(order["timeInForce"]);
    return v;
  }
  static json::Value echo_modified(const std::string& sample, std::map<std::string, std::string>& order) {
    auto v = *json::parse(sample);
    if (order.contains("orderId")) v["orderId"] = json::Value(json::NumberText{order["orderId"]});
    if (order.contains("origClientOrderId")) v["clientOrderId"] = json::Value(order["origClientOrderId"]);
    v["symbol"] = json::Value(order["symbol"]);
    v["side"] = json::Value(order["side"]);
    v["origQty"] = json::Value(order["quantity"]);
    v["price"] = json::Value(order["price"]);
    return v;
  }
  static json::Value echo_cancelled(const std::string& sample, const std::string& symbol, const std::string& order_id,
                                    const std::string& client_id) {
    auto v = *json::parse(sample);
    v["symbol"] = json::Value(symbol);
    if (!order_id.empty()) v["orderId"] = json::Value(json::NumberText{order_id});
    if (!client_id.empty()) v["clientOrderId"] = json::Value(client_id);
    return v;
  }

  std::optional<tk::Refusal> refusal(const tk::RecordedRequest& r, tk::Access access) {
    if (access == tk::Access::Public) {
      if (r.has_header("x-mbx-apikey")) note(kKeyOnPublic);
      return std::nullopt;
    }
    const auto account = r.has_header("x-mbx-apikey") ? this->account(r.header("x-mbx-apikey")) : std::nullopt;
    if (!account)
      return tk::Refusal(
          tk::Reply::json(error_body(-2015, "Invalid API-key, IP, or permissions for action."), 401), kBadKey);
    if (access == tk::Access::Keyed) return std::nullopt;
    if (!signature_ok(r, account->secret))
      return tk::Refusal(tk::Reply::json(error_body(-1022, "Signature for this request is not valid."), 400),
                         kBadSignature);
    if (!has_param(r, "timestamp") || has_param(r, "recvWindow") || !r.body.empty())
      return tk::Reply::json(error_body(-1102, "Mandatory parameter 'timestamp' was not sent."), 400);
    return std::nullopt;
  }

  // The signature: the last parameter, over the exact query text before it.
  static bool signature_ok(const tk::RecordedRequest& r, const std::string& secret) {
    const std::string marker = "&signature=";
    auto at = r.query.rfind(marker);
    std::string signed_text, signature;
    if (at == std::string::npos) {
      if (r.query.rfind("signature=", 0) != 0) return false;
      signature = r.query.substr(10);
    } else {
      signed_text = r.query.substr(0, at);
      signature = r.query.substr(at + marker.size());
    }
    return signature.find('&') == std::string::npos && signature == tk::hmac_sha256_hex(secret, signed_text);
  }

  std::atomic<std::uint64_t> ids_{1000};
};

// A client of `kind` built through the factory (the key and secret the fixtures' fakes expect).
inline rest_test::Client build_client(ent::Exchange kind, qz_core::cache::SharedTextCache cache,
                                      ent::Environment env = ent::Environment::Mainnet, std::string key = "the-key",
                                      std::string secret = "the-secret") {
  return rest_test::build_client(
      ent::ExchangeCredentials::from_exchange_public(kind, env, std::move(key), std::move(secret)), std::move(cache));
}

// An order for BTC/USDT.
inline ent::OrderRequest order(ent::OrderType type, ent::OrderSide side, double qty, double price) {
  return rest_test::order(ent::CurrencyPair("BTC", "USDT"), type, side, qty, price);
}

// A client of `kind` built through the factory against a fake with every route of its market
// installed; at the end no request came with a wrong key or signature, nor with the key on a
// public route.
template <qz_core::domain::exchanges::entities::Exchange kind>
class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.install(kind);
    client = build_client(kind, qz_core::cache::make_text_cache(100));
    ASSERT_TRUE(client);
  }
  void TearDown() override {
    EXPECT_EQ(fake.bad_signatures(), 0);
    EXPECT_EQ(fake.bad_keys(), 0);
    EXPECT_EQ(fake.key_on_public(), 0);
  }
  std::size_t sent(const std::string& method, const std::string& path) { return fake.requests(method, path).size(); }

  FakeBinance fake{"the-key", "the-secret"};
  std::unique_ptr<qz_core::domain::exchanges::rest_caller::UnifiedRestClient> client;
};

}  // namespace binance_test
