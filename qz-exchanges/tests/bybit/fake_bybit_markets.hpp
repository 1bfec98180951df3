// The option, spot and copy-trading routes of the fake Bybit (fake_bybit.hpp): V5 batch routes
// that answer each entry of the request, and a copy-trading venue whose open orders (with their
// copyTradeOrderStatus) a test sets and whose closes it can make fail. Every route goes
// through FakeBybit::serve, so every signature is checked; the server records each request
// (with its headers, "Referer" among them) in arrival order.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"
#include "qz-exchanges/tests/client/rest_support.hpp"

namespace bybit_test {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;

// The client tests' pieces (client/rest_support.hpp) under the names the Bybit tests use.
using rest_test::build_client;
using rest_test::error_text;
using rest_test::exchange_error_of;
inline const std::string kCallPrefix = rest_test::kCallFailed;

inline std::string error_reply(int code, const std::string& msg) {
  return R"({"retCode":)" + std::to_string(code) + R"(,"retMsg":)" + json::quote(msg) +
         R"(,"result":{},"retExtInfo":{},"time":1})";
}

inline std::string ok_reply(const json::Value& result) {
  return R"({"retCode":0,"retMsg":"OK","result":)" + json::serialize(result) + R"(,"retExtInfo":{},"time":1})";
}

// The text of a member of a request body ("" when absent or not a string).
inline std::string body_text(const json::Value& body, std::string_view key) {
  const auto* v = body.is_object() ? body.find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : std::string();
}

// "GET /v5/order/realtime", "POST /v5/order/create", ... in arrival order.
inline std::vector<std::string> request_sequence(FakeBybit& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.server().requests()) out.push_back(r.method + " " + r.path);
  return out;
}

// POST /v5/order/create answered with the recorded placement reply under the link id the request
// sent (the venue acknowledges a placement under the client order id it was given).
inline void serve_create_echo(FakeBybit& fake) {
  fake.serve("POST", "/v5/order/create", [](const tk::RecordedRequest& r) {
    auto reply = *json::parse(data_file("order_create.json"));
    if (auto body = json::parse(r.body); body && body->is_object() && body->find("orderLinkId"))
      reply["result"]["orderLinkId"] = *body->find("orderLinkId");
    return tk::Reply::json(json::serialize(reply));
  });
}

// A V5 batch route: one acknowledged entry per entry of the request's "request" array, in its
// order, ids made from the entry's (orderLinkId "x" gives orderId "id-x"); "createAt" on the
// create route.
inline void serve_batch_echo(FakeBybit& fake, const std::string& path, bool create_at) {
  fake.serve("POST", path, [create_at](const tk::RecordedRequest& r) {
    auto body = json::parse(r.body);
    if (!body || !body->is_object() || !body->find("request") || !body->find("request")->is_array())
      return tk::Reply::json(error_reply(10001, "request must be a list"));
    json::Array list;
    json::Array statuses;
    for (const auto& e : body->find("request")->as_array()) {
      json::Object entry;
      const auto link = body_text(e, "orderLinkId");
      const auto id = body_text(e, "orderId");
      entry.emplace_back("category", json::Value(body_text(*body, "category")));
      entry.emplace_back("symbol", json::Value(body_text(e, "symbol")));
      entry.emplace_back("orderId", json::Value(id.empty() ? "id-" + link : id));
      entry.emplace_back("orderLinkId", json::Value(link));
      if (create_at) entry.emplace_back("createAt", json::Value("1700000000000"));
      list.emplace_back(std::move(entry));
      json::Object status;
      status.emplace_back("code", json::Value(0));
      status.emplace_back("msg", json::Value("OK"));
      statuses.emplace_back(std::move(status));
    }
    json::Object result;
    result.emplace_back("list", json::Value(std::move(list)));
    json::Object ext;
    ext.emplace_back("list", json::Value(std::move(statuses)));
    return tk::Reply::json(R"({"retCode":0,"retMsg":"OK","result":)" + json::serialize(json::Value(std::move(result))) +
                           R"(,"retExtInfo":)" + json::serialize(json::Value(std::move(ext))) + R"(,"time":1})");
  });
}

// The copy-trading venue of the V3 interface.
class CopyTradeVenue {
 public:
  static constexpr const char* kPrefix = "/contract/v3/private/copytrading";

  struct OpenOrder {
    std::string order_id;
    std::string symbol;
    std::string side;  // "Buy" / "Sell"
    double qty = 0;
    std::string status;  // copyTradeOrderStatus, "OpenOrderFilled" for a filled opening order
  };

  explicit CopyTradeVenue(FakeBybit& fake) {
    fake.serve_file("GET", "/contract/v3/public/copytrading/symbol/list", "copytrade_symbol_list.json");
    fake.serve_file("GET", std::string(kPrefix) + "/position/list", "copytrade_position_list.json");
    fake.serve_file("GET", std::string(kPrefix) + "/wallet/balance", "copytrade_wallet_balance.json");
    fake.serve("GET", std::string(kPrefix) + "/order/list", [this](const tk::RecordedRequest& r) { return list(r); });
    fake.serve("POST", std::string(kPrefix) + "/order/close", [this](const tk::RecordedRequest& r) { return close(r); });
    fake.serve("POST", std::string(kPrefix) + "/order/create", [this](const tk::RecordedRequest& r) { return create(r); });
    // A cancellation names the order by both ids (the link id's order is "ct-of-<link id>").
    fake.serve("POST", std::string(kPrefix) + "/order/cancel", [](const tk::RecordedRequest& r) {
      auto body = json::parse(r.body);
      const auto id = body ? body_text(*body, "orderId") : "";
      const auto link = body ? body_text(*body, "orderLinkId") : "";
      json::Object ids;
      ids.emplace_back("orderId", json::Value(id.empty() ? "ct-of-" + link : id));
      ids.emplace_back("orderLinkId", json::Value(link));
      return tk::Reply::json(ok_reply(json::Value(std::move(ids))));
    });
  }

  void set_open_orders(std::vector<OpenOrder> orders) {
    std::lock_guard lock(m_);
    open_ = std::move(orders);
  }
  // The close of this order answers with an exchange error.
  void fail_close(const std::string& order_id, int code, const std::string& msg) {
    std::lock_guard lock(m_);
    failing_closes_[order_id] = error_reply(code, msg);
  }
  // The next create answers with this body.
  void set_create_reply(std::string body) {
    std::lock_guard lock(m_);
    create_reply_ = std::move(body);
  }
  std::vector<std::string> closed() const {
    std::lock_guard lock(m_);
    return closed_;
  }
  std::vector<OpenOrder> open_orders() const {
    std::lock_guard lock(m_);
    return open_;
  }

 private:
  static json::Value row(const OpenOrder& o) {
    json::Object r;
    r.emplace_back("symbol", json::Value(o.symbol));
    r.emplace_back("side", json::Value(o.side));
    r.emplace_back("leverage", json::Value("10"));
    r.emplace_back("orderId", json::Value(o.order_id));
    r.emplace_back("orderLinkId", json::Value(""));
    r.emplace_back("orderType", json::Value("Market"));
    r.emplace_back("price", json::Value("20000"));
    r.emplace_back("qty", json::Value(json::number::plain(o.qty)));
    r.emplace_back("timeInForce", json::Value("ImmediateOrCancel"));
    r.emplace_back("orderStatus", json::Value("Filled"));
    r.emplace_back("copyTradeOrderStatus", json::Value(o.status));
    r.emplace_back("isIsolated", json::Value(true));
    r.emplace_back("leavesQty", json::Value("0"));
    r.emplace_back("leavesValue", json::Value("0"));
    r.emplace_back("cumExecQty", json::Value(json::number::plain(o.qty)));
    r.emplace_back("cumExecValue", json::Value("0"));
    r.emplace_back("cumExecFee", json::Value("0"));
    r.emplace_back("takeProfit", json::Value(""));
    r.emplace_back("stopLoss", json::Value(""));
    r.emplace_back("tpTriggerBy", json::Value("UNKNOWN"));
    r.emplace_back("slTriggerBy", json::Value("UNKNOWN"));
    r.emplace_back("createdTime", json::Value("1670836410404"));
    r.emplace_back("updatedTime", json::Value("1670836410404"));
    return json::Value(std::move(r));
  }

  tk::Reply list(const tk::RecordedRequest& r) {
    const auto symbol = tk::query_value(r, "symbol");
    json::Array rows;
    {
      std::lock_guard lock(m_);
      for (const auto& o : open_)
        if (symbol.empty() || o.symbol == symbol) rows.push_back(row(o));
    }
    json::Object result;
    result.emplace_back("list", json::Value(std::move(rows)));
    return tk::Reply::json(ok_reply(json::Value(std::move(result))));
  }

  tk::Reply close(const tk::RecordedRequest& r) {
    auto body = json::parse(r.body);
    const auto parent = body ? body_text(*body, "parentOrderId") : std::string();
    std::lock_guard lock(m_);
    if (auto it = failing_closes_.find(parent); it != failing_closes_.end()) return tk::Reply::json(it->second);
    std::erase_if(open_, [&](const OpenOrder& o) { return o.order_id == parent; });
    closed_.push_back(parent);
    json::Object ids;
    ids.emplace_back("orderId", json::Value("close-" + parent));
    ids.emplace_back("orderLinkId", json::Value(""));
    return tk::Reply::json(ok_reply(json::Value(std::move(ids))));
  }

  tk::Reply create(const tk::RecordedRequest& r) {
    auto body = json::parse(r.body);
    std::lock_guard lock(m_);
    if (create_reply_) {
      auto reply = std::move(*create_reply_);
      create_reply_.reset();
      return tk::Reply::json(std::move(reply));
    }
    json::Object ids;
    ids.emplace_back("orderId", json::Value("ct-created-" + std::to_string(++created_)));
    ids.emplace_back("orderLinkId", json::Value(body ? body_text(*body, "orderLinkId") : ""));
    return tk::Reply::json(ok_reply(json::Value(std::move(ids))));
  }

  mutable std::mutex m_;
  std::vector<OpenOrder> open_;
  std::map<std::string, std::string> failing_closes_;
  std::optional<std::string> create_reply_;
  std::vector<std::string> closed_;
  int created_ = 0;
};

}  // namespace bybit_test
