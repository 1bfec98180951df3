#include "qz-core/testkit/fake_bybit_private.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "qz-core/src/client/rest/signing.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_core::testkit {

namespace json = utils::json;

namespace {

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string conn_id(const WsSession& s) { return fmt::format("fake-conn-{}", s.number()); }

std::string reply(const std::string& op, bool success, const std::string& message, const WsSession& s) {
  json::Value v = json::Value::object();
  v["success"] = success;
  v["ret_msg"] = message;
  v["conn_id"] = conn_id(s);
  v["req_id"] = "";
  v["op"] = op;
  return json::serialize(v);
}

}  // namespace

std::string FakeOrder::json() const {
  json::Value v = json::Value::object();
  auto put = [&v](const char* key, json::Value value) { v[key] = std::move(value); };
  put("category", category);
  put("symbol", symbol);
  put("orderId", order_id);
  put("side", side);
  put("orderType", order_type);
  put("cancelType", "UNKNOWN");
  put("price", price);
  put("qty", qty);
  put("orderIv", "");
  put("timeInForce", time_in_force);
  put("orderStatus", order_status);
  put("orderLinkId", order_link_id);
  put("lastPriceOnCreated", "");
  put("reduceOnly", reduce_only);
  put("leavesQty", "");
  put("leavesValue", "");
  put("cumExecQty", cum_exec_qty);
  put("cumExecValue", "0");
  put("avgPrice", avg_price);
  put("blockTradeId", "");
  put("positionIdx", position_idx);
  put("cumExecFee", "0");
  put("createdTime", created_time);
  put("updatedTime", updated_time);
  put("rejectReason", "EC_NoError");
  put("stopOrderType", "");
  put("tpslMode", "");
  put("triggerPrice", "");
  put("takeProfit", "");
  put("stopLoss", "");
  put("tpTriggerBy", "");
  put("slTriggerBy", "");
  put("tpLimitPrice", "");
  put("slLimitPrice", "");
  put("triggerDirection", 0);
  put("triggerBy", "");
  put("closeOnTrigger", false);
  put("placeType", "");
  put("smpType", "None");
  put("smpGroup", 0);
  put("smpOrderId", "");
  put("feeCurrency", "");
  put("createType", "CreateByUser");
  return json::serialize(v);
}

std::string FakeBybitPrivate::order_push(const std::string& topic, const std::vector<std::string>& records,
                                         const std::string& id) {
  std::string data = "[";
  for (std::size_t i = 0; i < records.size(); ++i) data += (i ? "," : "") + records[i];
  data += "]";
  return fmt::format(R"({{"id":{},"topic":{},"creationTime":{},"data":{}}})", json::quote(id), json::quote(topic),
                     now_ms(), data);
}

std::string FakeBybitPrivate::execution_record(const std::string& order_id) {
  return fmt::format(
      R"({{"category":"linear","symbol":"BTCUSDT","closedSize":"0.5","execFee":"26.3725275","execId":"0ab1bdf7",)"
      R"("execPrice":"95900.1","execQty":"0.5","execType":"Trade","execValue":"47950.05","feeRate":"0.00055",)"
      R"("tradeIv":"","markIv":"","blockTradeId":"","markPrice":"95901.48","indexPrice":"","underlyingPrice":"",)"
      R"("leavesQty":"0","orderId":{},"orderLinkId":"link-1","orderPrice":"94942.5","orderQty":"0.5",)"
      R"("orderType":"Market","stopOrderType":"UNKNOWN","side":"Sell","execTime":"1746270400353","isLeverage":"0",)"
      R"("isMaker":false,"seq":140612148849382}})",
      json::quote(order_id));
}

void FakeBybitPrivate::refuse_logins(std::size_t n, std::string reason) {
  std::lock_guard lock(mutex_);
  refuse_logins_ = n;
  login_refusal_ = std::move(reason);
}
void FakeBybitPrivate::refuse_subscriptions(std::size_t n, std::string reason) {
  std::lock_guard lock(mutex_);
  refuse_subscriptions_ = n;
  subscription_refusal_ = std::move(reason);
}
void FakeBybitPrivate::silence_connections(std::size_t n) {
  std::lock_guard lock(mutex_);
  silence_ = n;
}
std::size_t FakeBybitPrivate::logins() const {
  std::lock_guard lock(mutex_);
  return logins_;
}
std::size_t FakeBybitPrivate::good_logins() const {
  std::lock_guard lock(mutex_);
  return good_logins_;
}
std::size_t FakeBybitPrivate::pings() const {
  std::lock_guard lock(mutex_);
  return pings_;
}
std::vector<std::string> FakeBybitPrivate::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}
std::vector<std::vector<std::string>> FakeBybitPrivate::subscriptions() const {
  std::lock_guard lock(mutex_);
  return subscriptions_;
}

void FakeBybitPrivate::on_open(WsSession& session) {
  std::lock_guard lock(mutex_);
  if (session.target() != "/v5/private") problems_.push_back("connected to " + session.target());
}

void FakeBybitPrivate::login(WsSession& session, const std::string& text) {
  auto doc = json::parse(text);
  std::string problem;
  const json::Value* args = doc ? doc->find("args") : nullptr;
  if (!args || !args->is_array() || args->size() != 3) {
    problem = "login args are not [key, expiry, signature]: " + text;
  } else {
    const auto& a = args->as_array();
    if (!a[0].is_string() || a[0].as_string() != options_.api_key) {
      problem = "login with another key";
    } else if (!a[1].is_number() || !a[1].to_u64()) {
      problem = "login expiry is not a JSON integer";
    } else if (*a[1].to_u64() <= now_ms() || *a[1].to_u64() > now_ms() + 60000) {
      problem = fmt::format("login expiry {} is not within a minute ahead", *a[1].to_u64());
    } else if (!a[2].is_string() ||
               a[2].as_string() !=
                   client::rest::signing::HmacKey(options_.api_secret).sign_hex("GET/realtime" + a[1].number_text())) {
      problem = "login signature does not match";
    }
  }
  std::lock_guard lock(mutex_);
  ++logins_;
  if (!problem.empty()) {
    problems_.push_back(problem);
    session.send(WsFrame::text(reply("auth", false, "Invalid apikey", session)));
    return;
  }
  ++good_logins_;
  if (silence_ > 0) {
    --silence_;
    silent_.push_back(session.number());
    return;
  }
  if (refuse_logins_ > 0) {
    --refuse_logins_;
    session.send(WsFrame::text(reply("auth", false, login_refusal_, session)));
    return;
  }
  logged_in_.push_back(session.number());
  session.send(WsFrame::text(reply("auth", true, "", session)));
}

void FakeBybitPrivate::on_frame(WsSession& session, const WsFrame& frame) {
  if (frame.kind != WsFrame::Kind::Text) return;
  auto doc = json::parse(frame.payload);
  const json::Value* op = doc && doc->is_object() ? doc->find("op") : nullptr;
  const std::string name = op && op->is_string() ? op->as_string() : std::string();
  if (name == "auth") {
    login(session, frame.payload);
    return;
  }
  std::lock_guard lock(mutex_);
  if (std::find(silent_.begin(), silent_.end(), session.number()) != silent_.end()) return;
  if (name == "ping") {
    ++pings_;
    json::Value v = json::Value::object();
    v["req_id"] = "";
    v["op"] = "pong";
    v["args"] = json::Value(json::Array{json::Value(std::to_string(now_ms()))});
    v["conn_id"] = conn_id(session);
    session.send(WsFrame::text(json::serialize(v)));
  } else if (name == "subscribe") {
    std::vector<std::string> topics;
    if (const json::Value* args = doc->find("args"); args && args->is_array())
      for (const auto& t : args->as_array()) topics.push_back(t.is_string() ? t.as_string() : json::serialize(t));
    subscriptions_.push_back(topics);
    const bool authorised =
        std::find(logged_in_.begin(), logged_in_.end(), session.number()) != logged_in_.end();
    if (!authorised) {
      session.send(WsFrame::text(reply("subscribe", false, "Request not authorized", session)));
    } else if (refuse_subscriptions_ > 0) {
      --refuse_subscriptions_;
      session.send(WsFrame::text(reply("subscribe", false, subscription_refusal_, session)));
    } else {
      session.send(WsFrame::text(reply("subscribe", true, "", session)));
    }
  } else {
    problems_.push_back("unexpected frame: " + frame.payload);
  }
}

}  // namespace qz_core::testkit
