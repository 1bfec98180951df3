/*
 * Plays the server side of a private WebSocket stream: on_frame() reads the "op" of a text frame
 * and hands it to login(), subscription() or the ping reply. What a connection has achieved is
 * kept per connection number, and push() uses that to pick its recipients. One mutex guards the
 * sessions, the fault settings and the record. on_frame() takes it for the whole handling of a
 * frame, so login() and subscription() run with it held and must not lock it again.
 */
#include "qz-core/testkit/fake_bybit_private.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/venue_fake.hpp"

namespace qz_core::testkit {

namespace json = utils::json;

namespace {

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string conn_id(const WsSession& s) { return fmt::format("fake-conn-{}", s.number()); }

// A missing member and one that is not a string both give empty text, so callers cannot tell them
// from an empty value.
std::string text_of(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// At most 19 digits pass: the largest such number, 9999999999999999999, still fits in 64 unsigned
// bits, so std::stoull in login() cannot overflow on a quoted expiry.
bool decimal_digits(const std::string& s) {
  return !s.empty() && s.size() < 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string auth_reply(bool success, int code, const std::string& message, const WsSession& s) {
  json::Object reply;
  reply.emplace_back("op", "auth");
  reply.emplace_back("success", success);
  reply.emplace_back("retCode", code);
  reply.emplace_back("retMsg", message);
  reply.emplace_back("connId", conn_id(s));
  return json::serialize(json::Value(std::move(reply)));
}

// Counts frames, not mentions: a frame that lists the topic twice adds one.
std::size_t count_naming(const std::vector<std::vector<std::string>>& frames, const std::string& topic) {
  return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [&](const auto& topics) {
    return std::find(topics.begin(), topics.end(), topic) != topics.end();
  }));
}

// The id and topic are quoted here, but data goes in as it is and must already be valid JSON.
// Doubled braces are fmt's escape for single ones, so topic "position", data "[]" and id "p1" give
// {"id":"p1","topic":"position","creationTime":<now>,"data":[]}.
std::string push_frame(const std::string& topic, const std::string& data, const std::string& id) {
  return fmt::format(R"({{"id":{},"topic":{},"creationTime":{},"data":{}}})", json::quote(id), json::quote(topic),
                     now_ms(), data);
}

// A failed login check: the venue's code and words, and the fake's own account of it.
struct LoginProblem {
  int code;
  std::string refusal;
  std::string problem;
};

}  // namespace

// Keys without a field in FakeOrder get fixed values and do not follow the others: raising
// cum_exec_qty leaves cumExecValue at "0" and leavesQty empty.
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

// Only builds the text: nothing is sent and the counter behind push()'s ids does not move. No
// records give an empty list as data.
std::string FakeBybitPrivate::order_push(const std::string& topic, const std::vector<std::string>& records,
                                         const std::string& id) {
  std::string data = "[";
  // The comma goes before every record but the first, so records a and b become [a,b].
  for (std::size_t i = 0; i < records.size(); ++i) data += (i ? "," : "") + records[i];
  data += "]";
  return push_frame(topic, data, id);
}

// Only the order id varies. It is passed as plain text and quoted here, while the other values are
// fixed and do not follow a FakeOrder the test may have changed.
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

// Sets the count instead of adding to it, so a later call replaces what is left and 0 ends the
// fault. The same holds for the other counted faults below.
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
// The refusal stays for the life of the object; a second call for the topic replaces the reason.
// The reason must not be empty, because subscription() reads an empty refusal as acceptance.
void FakeBybitPrivate::refuse_topic(std::string topic, std::string reason) {
  std::lock_guard lock(mutex_);
  refused_topics_[std::move(topic)] = std::move(reason);
}
// The count is used up by logins that pass the checks, not by connections being opened.
void FakeBybitPrivate::silence_connections(std::size_t n) {
  std::lock_guard lock(mutex_);
  silence_ = n;
}
// Every (un)subscription frame that gets as far as its reply uses up one, including those that are
// refused or come before a login.
void FakeBybitPrivate::silence_subscriptions(std::size_t n) {
  std::lock_guard lock(mutex_);
  silent_subscriptions_ = n;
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
std::vector<std::vector<std::string>> FakeBybitPrivate::unsubscriptions() const {
  std::lock_guard lock(mutex_);
  return unsubscriptions_;
}
std::size_t FakeBybitPrivate::subscribe_frames(const std::string& topic) const {
  std::lock_guard lock(mutex_);
  return count_naming(subscriptions_, topic);
}
std::size_t FakeBybitPrivate::unsubscribe_frames(const std::string& topic) const {
  std::lock_guard lock(mutex_);
  return count_naming(unsubscriptions_, topic);
}
// An unknown connection number gives an empty set, the same as a connection without topics.
std::set<std::string> FakeBybitPrivate::topics(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(connection);
  return it == sessions_.end() ? std::set<std::string>{} : it->second.topics;
}

std::size_t FakeBybitPrivate::push(FakeWsServer& server, const std::string& topic, const std::string& data) {
  std::vector<std::size_t> to;
  std::string id;
  {
    // The lock covers only choosing the recipients and the id. It is released before sending, so
    // on_frame() is not held up by the send.
    std::lock_guard lock(mutex_);
    for (const auto& [number, session] : sessions_)
      if (session.logged_in && session.topics.contains(topic)) to.push_back(number);
    // The number rises even when nobody is subscribed; the first push is "fake-push-1".
    id = fmt::format("fake-push-{}", ++pushes_);
  }
  const std::string frame = push_frame(topic, data, id);
  // Sessions are not removed from the map when a connection ends, so the list may name closed
  // ones. The count returned is therefore the server's, not the length of the list.
  return server.send_each(WsFrame::text(frame), to);
}

void FakeBybitPrivate::on_open(WsSession& ws) {
  std::lock_guard lock(mutex_);
  sessions_[ws.number()] = Session{};
  const std::string& target = ws.target();
  // The query is cut off before comparing: "/v5/private?x=1" counts as "/v5/private", and without
  // a "?" the whole target is compared. Another path is only noted as a problem; the session goes
  // on.
  if (target.substr(0, target.find('?')) != "/v5/private") problems_.push_back("connected to " + target);
}

// Runs with mutex_ held by on_frame(). The checks come first, then the silence fault, then the
// refusal fault, and only a login that gets past all three marks the session as logged in.
void FakeBybitPrivate::login(WsSession& ws, Session& session, const std::string& text) {
  auto doc = json::parse(text);
  const json::Value* args = doc ? doc->find("args") : nullptr;
  // Returns the first problem found. The order matters: the shape of args is checked before its
  // items are indexed, and the expiry's form before it is converted and signed.
  auto check = [&]() -> std::optional<LoginProblem> {
    if (!args || !args->is_array() || args->size() != 3)
      return LoginProblem{10001, "Params Error: auth args", "login args are not [key, expiry, signature]: " + text};
    const auto& a = args->as_array();
    if (!a[0].is_string() || a[0].as_string() != options_.api_key)
      return LoginProblem{10003, "Invalid apikey", "login with another key"};
    // Kept as text because the signature covers the text: an expiry of 1746270400353 is signed as
    // "GET/realtime1746270400353", whether it came quoted or not.
    std::string expiry;
    const bool integer = a[1].is_number() && a[1].to_u64();
    const bool quoted = a[1].is_string() && decimal_digits(a[1].as_string());
    if (integer && options_.expiry != Expiry::Quoted) expiry = a[1].number_text();
    else if (quoted && options_.expiry != Expiry::Integer) expiry = a[1].as_string();
    else if (options_.expiry == Expiry::Quoted)
      return LoginProblem{10001, "Params Error: expires must be a quoted number", "login expiry is not a quoted number"};
    else if (options_.expiry == Expiry::Integer)
      return LoginProblem{10001, "Params Error: expires must be an integer", "login expiry is not a JSON integer"};
    else
      return LoginProblem{10001, "Params Error: expires", "login expiry is not a number"};
    const std::uint64_t at = std::stoull(expiry);
    // The present moment is already too late, while exactly a minute ahead still passes: at
    // 1700000000000 the accepted range is 1700000000001 to 1700000060000.
    if (at <= now_ms() || at > now_ms() + 60000)
      return LoginProblem{10002, "Request expired", fmt::format("login expiry {} is not within a minute ahead", expiry)};
    if (!a[2].is_string() || a[2].as_string() != hmac_sha256_hex(options_.api_secret, "GET/realtime" + expiry))
      return LoginProblem{10004, "error sign!", "login signature does not match"};
    return std::nullopt;
  };
  const auto problem = check();
  // Counts every login frame, while good_logins_ below also includes logins that are then silenced
  // or refused by a fault.
  ++logins_;
  // A failed check uses up none of the fault counts, so they wait for a login that passes.
  if (problem) {
    problems_.push_back(problem->problem);
    ws.send(WsFrame::text(auth_reply(false, problem->code, problem->refusal, ws)));
    return;
  }
  ++good_logins_;
  // Silence goes before refusal and leaves the refusal count alone: with one of each set, the
  // first good login gets no answer, the second is refused and the third is accepted.
  if (silence_ > 0) {
    --silence_;
    session.silent = true;
    return;
  }
  if (refuse_logins_ > 0) {
    --refuse_logins_;
    ws.send(WsFrame::text(auth_reply(false, 10003, login_refusal_, ws)));
    return;
  }
  session.logged_in = true;
  ws.send(WsFrame::text(auth_reply(true, 0, "", ws)));
}

void FakeBybitPrivate::subscription(WsSession& ws, Session& session, const std::string& op, const std::string& text) {
  // No check for a failed parse is needed here: on_frame() has already read "op" from this same
  // text.
  auto doc = json::parse(text);
  const bool subscribe = op == "subscribe";
  std::vector<std::string> topics;
  // Args that are missing or not a list give no topics; an item that is not a string is kept as
  // its JSON text, so the record still shows it.
  if (const json::Value* args = doc->find("args"); args && args->is_array())
    for (const auto& t : args->as_array()) topics.push_back(t.is_string() ? t.as_string() : json::serialize(t));
  (subscribe ? subscriptions_ : unsubscriptions_).push_back(topics);
  std::string refusal;
  // The login test comes first, so a frame sent too early does not use up a counted refusal.
  // Unsubscribing after a login is not refused.
  if (!session.logged_in) {
    refusal = "Request not authorized";
  } else if (subscribe && refuse_subscriptions_ > 0) {
    --refuse_subscriptions_;
    refusal = subscription_refusal_;
  } else if (subscribe) {
    // The first refused topic in the frame's order supplies the reason, and it refuses the whole
    // frame: if "order" is refused, ["position","order"] adds neither.
    for (const auto& t : topics)
      if (auto it = refused_topics_.find(t); it != refused_topics_.end() && refusal.empty()) refusal = it->second;
  }
  if (refusal.empty()) {
    for (const auto& t : topics) {
      if (subscribe) session.topics.insert(t);
      else session.topics.erase(t);
    }
  }
  // Comes after the topics were changed, so an unanswered subscription still receives pushes.
  if (silent_subscriptions_ > 0) {
    --silent_subscriptions_;
    return;
  }
  json::Object reply;
  reply.emplace_back("success", refusal.empty());
  reply.emplace_back("ret_msg", refusal);
  reply.emplace_back("conn_id", conn_id(ws));
  // Echoed as the JSON value it arrived as, so a number stays a number.
  if (const json::Value* id = doc->find("req_id")) reply.emplace_back("req_id", *id);
  reply.emplace_back("op", op);
  ws.send(WsFrame::text(json::serialize(json::Value(std::move(reply)))));
}

void FakeBybitPrivate::on_frame(WsSession& ws, const WsFrame& frame) {
  if (frame.kind != WsFrame::Kind::Text) return;
  auto doc = json::parse(frame.payload);
  // Text that is not a JSON object gets an empty op and ends up in the last branch as an
  // unexpected frame.
  const std::string op = doc && doc->is_object() ? text_of(*doc, "op") : std::string();
  std::lock_guard lock(mutex_);
  Session& session = sessions_[ws.number()];
  if (op == "auth") return login(ws, session, frame.payload);
  // Frames dropped here are missing from pings() and from the subscription record as well.
  if (session.silent) return;
  if (op == "ping") {
    ++pings_;
    json::Object reply;
    reply.emplace_back("req_id", text_of(*doc, "req_id"));
    reply.emplace_back("op", "pong");
    reply.emplace_back("args", json::Array{json::Value(std::to_string(now_ms()))});
    reply.emplace_back("conn_id", conn_id(ws));
    ws.send(WsFrame::text(json::serialize(json::Value(std::move(reply)))));
  } else if (op == "subscribe" || op == "unsubscribe") {
    subscription(ws, session, op, frame.payload);
  } else {
    problems_.push_back("unexpected frame: " + frame.payload);
    json::Object reply;
    reply.emplace_back("success", false);
    reply.emplace_back("ret_msg", "error:unknown op " + op);
    reply.emplace_back("conn_id", conn_id(ws));
    reply.emplace_back("op", op);
    ws.send(WsFrame::text(json::serialize(json::Value(std::move(reply)))));
  }
}

}  // namespace qz_core::testkit
