// A fake KuCoin on the loopback test kit: the futures and spot REST hosts and the private stream.
//
// REST (FakeKucoin): every request must carry a known KC-API-KEY, KC-API-KEY-VERSION "2", a
// KC-API-PASSPHRASE that is the Base64 HMAC-SHA256 of the account's passphrase, a millisecond
// KC-API-TIMESTAMP within 5 s of now and a KC-API-SIGN that the fake recomputes itself:
// Base64(HMAC-SHA256(secret, timestamp + method + target + body)). A request that fails a check
// gets KuCoin's refusal (HTTP 401 with 400003, 400004, 400002, 400005). Routes answer from the
// recorded replies, from handlers or from replies scripted per route (used once each, first):
// the contract list and each contract, placement (echoing an order id), cancellations, the
// open orders in pages, the account overview (per "currency", KuCoin's default XBT without one),
// the book, the spot orders (per "tradeType", KuCoin's default TRADE without one), and the token
// request (POST /api/v1/bullet-private), which issues a fresh token per call.
//
// Stream (KucoinPrivateScript, a FakeWsServer mode): a connection must name an issued, unused
// token and a 32-hex-digit connectId in its query ("?token=..&connectId=.."), else it gets an
// error frame and is closed. It is greeted with {"id": <connectId>, "type": "welcome"}, answers
// {"type": "ping"} with "pong", (un)subscriptions with {"id": "<id>", "type": "ack"} (a refused
// topic, or a private topic without "privateChannel": true, with an "error" frame), and pushes
// position messages to the sessions subscribed to "/contract/positionAll".
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-core/testkit/venue_fake.hpp"

namespace kucoin_test {

namespace tk = qz_core::testkit;
namespace json = qz_core::utils::json;

inline constexpr tk::DataDir data_file{"qz-exchanges/tests/data/kucoin/"};

// A position row as KuCoin stamps it: "currentTimestamp" now, from the fake venue's clock (the
// time of a pushed change, the time of a read; a row made later is stamped later).
inline void stamp_now(json::Value& row) { row["currentTimestamp"] = json::Value(tk::venue_clock_ms()); }

inline std::string ok_body(const std::string& data) { return R"({"code":"200000","data":)" + data + "}"; }

// One page of an order listing: {"currentPage", "pageSize", "totalNum", "totalPage", "items"}.
inline std::string orders_page(int current, int total, std::initializer_list<std::string> rows) {
  std::string items;
  for (const auto& r : rows) items += (items.empty() ? "" : ",") + r;
  return ok_body(R"({"currentPage":)" + std::to_string(current) + R"(,"pageSize":100,"totalNum":)" +
                 std::to_string(rows.size()) + R"(,"totalPage":)" + std::to_string(total) + R"(,"items":[)" + items +
                 "]}");
}

// The recorded contract list (XBTUSDTM, XBTUSDM, ETHUSDTM) and one contract of it as the reply
// of GET /api/v1/contracts/<symbol> (the list's entry in the single-contract envelope).
inline std::string contracts_reply() { return data_file("futures_contracts_active.trimmed.json"); }
inline std::optional<json::Value> recorded_contract(const std::string& symbol) {
  auto doc = json::parse(contracts_reply());
  for (const auto& c : doc->find("data")->as_array())
    if (c.find("symbol")->as_string() == symbol) return c;
  return std::nullopt;
}

// The tokens the REST fake issued and the stream has seen.
class TokenBook {
 public:
  std::string issue() {
    std::lock_guard lock(mu_);
    // KuCoin's tokens carry "+", "/", "." and "=" (the recorded one ends in "==").
    std::string token = "tk" + std::to_string(issued_.size() + 1) + "+A/b.c_d-E==";
    issued_.push_back(token);
    return token;
  }
  // Whether a connection may use `token` (issued, not used before); marks it used.
  bool admit(const std::string& token) {
    std::lock_guard lock(mu_);
    if (std::find(issued_.begin(), issued_.end(), token) == issued_.end()) return false;
    return used_.insert(token).second;
  }
  std::size_t issued() const {
    std::lock_guard lock(mu_);
    return issued_.size();
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mu_);
    return issued_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> issued_;
  std::set<std::string> used_;
};

class FakeKucoin : public tk::VenueFake {
 public:
  FakeKucoin()
      : VenueFake([this](const tk::RecordedRequest& r, tk::Access) { return refusal(r); },
                  {.data = data_file}) {
    answer_for({"api-futures.kucoin.com", "api-sandbox-futures.kucoin.com", "api.kucoin.com",
                "openapi-sandbox.kucoin.com"});
  }
  ~FakeKucoin() { stop(); }  // before the token book and the counter its routes use
  // Also points the stream's host at a WebSocket fake (the instance server of the tokens).
  void point_stream_at(const std::string& ws_base_url) { point("ws-api-futures.kucoin.com", ws_base_url); }

  const std::shared_ptr<TokenBook>& tokens() const { return tokens_; }

  // Every futures route from the recorded replies; open orders as one recorded page.
  void serve_recorded() {
    serve_body("GET", "/api/v1/contracts/active", contracts_reply());
    for (const char* symbol : {"XBTUSDTM", "XBTUSDM", "ETHUSDTM"})
      serve_body("GET", std::string("/api/v1/contracts/") + symbol, ok_body(json::serialize(*recorded_contract(symbol))));
    serve("POST", "/api/v1/orders", [this](const tk::RecordedRequest& r) {
      auto body = json::parse(r.body);
      const auto* oid = body && body->is_object() ? body->find("clientOid") : nullptr;
      const std::string id = "2341251509566259" + std::to_string(10 + placed_++);
      return tk::Reply::json(ok_body(R"({"orderId":")" + id + R"(","clientOid":")" +
                                     (oid && oid->is_string() ? oid->as_string() : "") + R"("})"));
    });
    serve_file("DELETE", "/api/v1/orders", "futures_cancel_all_orders.docexample.json");
    serve_file("GET", "/api/v1/orders", "futures_orders_active.vendordoc.json");
    // The account of the asked "currency": KuCoin's default is XBT (the documented XBT account),
    // any other currency the recorded account under that currency.
    serve("GET", "/api/v1/account-overview", [](const tk::RecordedRequest& r) {
      const auto currency = tk::query_value(r, "currency");
      if (currency.empty() || currency == "XBT")
        return tk::Reply::json(data_file("futures_account_overview.docexample.json"));
      auto doc = *json::parse(data_file("futures_account_overview.vendordoc.json"));
      (*doc.find("data"))["currency"] = json::Value(currency);
      return tk::Reply::json(json::serialize(doc));
    });
    serve_file("GET", "/api/v1/level2/snapshot", "futures_order_book_snapshot.docexample.json");
    serve_file("GET", "/api/v1/positions", "futures_positions.docexample.json");
    serve_tokens();
  }
  // Every spot and margin route (the spot host's paths) from the recorded replies: the symbol
  // list, placement on both routes (echoing an order id), cancellations, one page of the
  // recorded orders, the trade accounts, the book and the margin account. The lending market
  // (GET /api/v3/project/list) has no recorded reply: tests serve it.
  void serve_spot_recorded() {
    serve_file("GET", "/api/v2/symbols", "spot_symbols_v2.trimmed.json");
    for (const char* path : {"/api/v1/orders", "/api/v1/margin/order"}) {
      serve("POST", path, [this](const tk::RecordedRequest&) {
        const std::string id = "5bd6e9286d99522a52e4" + std::to_string(1000 + placed_++);
        return tk::Reply::json(ok_body("{\"orderId\":\"" + id + "\"}"));
      });
    }
    serve_file("DELETE", "/api/v1/orders", "spot_cancel_all_orders.docexample.json");
    // The orders of the asked "tradeType": KuCoin's default is TRADE (the recorded spot order);
    // MARGIN_TRADE lists a cross-margin order made from it (id "margin-1").
    serve("GET", "/api/v1/orders", [](const tk::RecordedRequest& r) {
      const auto trade_type = tk::query_value(r, "tradeType");
      auto doc = *json::parse(data_file("spot_closed_orders.recorded.json"));
      if (trade_type.empty() || trade_type == "TRADE") return tk::Reply::json(json::serialize(doc));
      auto& items = (*doc.find("data"))["items"].as_array();
      if (trade_type == "MARGIN_TRADE") {
        items.front()["tradeType"] = json::Value(trade_type);
        items.front()["id"] = json::Value("margin-1");
      } else {
        items.clear();
      }
      return tk::Reply::json(json::serialize(doc));
    });
    serve_file("GET", "/api/v1/accounts", "spot_accounts_balance.recorded.json");
    serve_file("GET", "/api/v3/market/orderbook/level2", "spot_order_book.recorded.json");
    serve_file("GET", "/api/v1/margin/account", "margin_account_v1.docexample.json");
  }
  // DELETE /api/v1/orders/<id>: the recorded reply naming `id`.
  void serve_cancel(const std::string& id) {
    serve_body("DELETE", "/api/v1/orders/" + id, ok_body(R"({"cancelledOrderIds":[")" + id + R"("]})"));
  }
  // DELETE /api/v1/orders/client-order/<client id>.
  void serve_cancel_client(const std::string& client_id) {
    serve_body("DELETE", "/api/v1/orders/client-order/" + client_id, ok_body(R"({"clientOid":")" + client_id + R"("})"));
  }
  // The token request: the recorded reply with a fresh token each time.
  void serve_tokens() {
    serve("POST", "/api/v1/bullet-private", [this](const tk::RecordedRequest&) {
      auto doc = *json::parse(data_file("futures_bullet_private.vendordoc.json"));
      (*doc.find("data"))["token"] = json::Value(tokens_->issue());
      return tk::Reply::json(json::serialize(doc));
    });
  }

 private:
  static tk::Reply kucoin_refusal(const char* code, const char* msg) {
    return tk::Reply::json(std::string(R"({"code":")") + code + R"(","msg":")" + msg + R"("})", 401);
  }

  std::optional<tk::Refusal> refusal(const tk::RecordedRequest& r) const {
    const auto account = this->account(r.header("kc-api-key"));
    if (!account) return kucoin_refusal("400003", "KC-API-KEY not exists");
    if (r.header("kc-api-key-version") != "2") return kucoin_refusal("400003", "KC-API-KEY-VERSION not supported");
    if (r.header("kc-api-passphrase") != tk::hmac_sha256_base64(account->secret, account->passphrase))
      return kucoin_refusal("400004", "Invalid KC-API-PASSPHRASE");
    const std::string ts = r.header("kc-api-timestamp");
    if (!tk::near_now(ts, std::chrono::milliseconds(1), std::chrono::seconds(5)))
      return kucoin_refusal("400002", "Invalid KC-API-TIMESTAMP");
    if (r.header("kc-api-sign") != tk::hmac_sha256_base64(account->secret, ts + r.method + r.target + r.body))
      return kucoin_refusal("400005", "Invalid KC-API-SIGN");
    if (r.header("content-type") != "application/json") return kucoin_refusal("400005", "Invalid KC-API-SIGN");
    return std::nullopt;
  }

  std::shared_ptr<TokenBook> tokens_ = std::make_shared<TokenBook>();
  std::atomic<int> placed_{0};
};

// KuCoin's private stream as a FakeWsServer mode (see the top of this file).
class KucoinPrivateScript final : public tk::WsScript {
 public:
  explicit KucoinPrivateScript(std::shared_ptr<TokenBook> tokens) : tokens_(std::move(tokens)) {}

  void on_open(tk::WsSession& s) override {
    const auto& target = s.target();
    const auto q = target.find('?');
    const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    const std::string token = tk::query_value(query, "token");
    const std::string connect_id = tk::query_value(query, "connectId");
    const bool id_ok = connect_id.size() == 32 && std::all_of(connect_id.begin(), connect_id.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       });
    std::lock_guard lock(mu_);
    if (!id_ok || !tokens_->admit(token)) {
      refused_connections_.push_back(target);
      s.send(tk::WsFrame::text(R"({"id":")" + connect_id + R"(","type":"error","code":401,"data":"token is invalid"})"));
      s.send(tk::WsFrame::close(1008));
      return;
    }
    sessions_[s.number()].token = token;
    s.send(tk::WsFrame::text(R"({"id":")" + connect_id + R"(","type":"welcome"})"));
  }

  void on_frame(tk::WsSession& s, const tk::WsFrame& f) override {
    if (f.kind != tk::WsFrame::Kind::Text) return;
    auto v = json::parse(f.payload);
    if (!v || !v->is_object()) return;
    const auto text = [&](const char* key) {
      const auto* m = v->find(key);
      if (!m) return std::string();
      return m->is_string() ? m->as_string() : m->is_number() ? m->number_text() : std::string();
    };
    const std::string type = text("type");
    const std::string id = text("id");
    std::lock_guard lock(mu_);
    if (type == "ping") {
      ++pings_;
      s.send(tk::WsFrame::text(R"({"id":")" + id + R"(","type":"pong","timestamp":1700000000000000})"));
      return;
    }
    if (type != "subscribe" && type != "unsubscribe") return;
    const std::string topic = text("topic");
    const auto* priv = v->find("privateChannel");
    const bool private_channel = priv && priv->is_bool() && priv->as_bool();
    auto& session = sessions_[s.number()];
    if (type == "subscribe") {
      ++subscribe_frames_[topic];
      if (silent_) return;
      auto refused = refused_topics_.find(topic);
      if (refused != refused_topics_.end() || (topic.starts_with("/contract/position") && !private_channel)) {
        const std::string why = refused != refused_topics_.end() ? refused->second : "private channel required";
        s.send(tk::WsFrame::text(R"({"id":")" + id + R"(","type":"error","code":404,"data":")" + why + R"("})"));
        return;
      }
      session.topics.insert(topic);
    } else {
      ++unsubscribe_frames_[topic];
      session.topics.erase(topic);
    }
    s.send(tk::WsFrame::text(R"({"id":")" + id + R"(","type":"ack"})"));
  }

  // Later subscriptions of `topic` are refused with an error frame carrying `why`.
  void refuse_topic(std::string topic, std::string why) {
    std::lock_guard lock(mu_);
    refused_topics_[std::move(topic)] = std::move(why);
  }
  // Later subscriptions get no answer.
  void stay_silent(bool silent) {
    std::lock_guard lock(mu_);
    silent_ = silent;
  }

  // Sends `frame` (a whole message) to every open session subscribed to `topic`; returns how
  // many sessions it went to.
  std::size_t push(tk::FakeWsServer& server, const std::string& topic, const std::string& frame) {
    std::vector<std::size_t> to;
    {
      std::lock_guard lock(mu_);
      for (const auto& [n, session] : sessions_)
        if (session.topics.contains(topic)) to.push_back(n);
    }
    return server.send_each(tk::WsFrame::text(frame), to);
  }

  std::set<std::string> topics(std::size_t session) const {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session);
    return it == sessions_.end() ? std::set<std::string>{} : it->second.topics;
  }
  std::string token_of(std::size_t session) const {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session);
    return it == sessions_.end() ? std::string() : it->second.token;
  }
  std::size_t subscribe_frames(const std::string& topic) const {
    std::lock_guard lock(mu_);
    auto it = subscribe_frames_.find(topic);
    return it == subscribe_frames_.end() ? 0 : it->second;
  }
  std::size_t unsubscribe_frames(const std::string& topic) const {
    std::lock_guard lock(mu_);
    auto it = unsubscribe_frames_.find(topic);
    return it == unsubscribe_frames_.end() ? 0 : it->second;
  }
  std::size_t pings() const {
    std::lock_guard lock(mu_);
    return pings_;
  }
  std::vector<std::string> refused_connections() const {
    std::lock_guard lock(mu_);
    return refused_connections_;
  }

 private:
  struct Session {
    std::string token;
    std::set<std::string> topics;
  };
  std::shared_ptr<TokenBook> tokens_;
  mutable std::mutex mu_;
  std::map<std::size_t, Session> sessions_;
  std::map<std::string, std::string> refused_topics_;
  bool silent_ = false;
  std::size_t pings_ = 0;
  std::map<std::string, std::size_t> subscribe_frames_;
  std::map<std::string, std::size_t> unsubscribe_frames_;
  std::vector<std::string> refused_connections_;
};

}  // namespace kucoin_test
