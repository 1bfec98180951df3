// A fake Gate.io REST venue on the loopback test kit: one server for the futures host (and the
// test network's one host), one for the spot host, so a test sees which host a call went to.
//
// Every request must carry a known KEY, a Timestamp in whole seconds within a minute of now and
// a SIGN the fake recomputes itself over the request as it arrived:
//   hex(HMAC-SHA512(secret, METHOD \n path \n query \n hex(SHA-512(body)) \n Timestamp)).
// A request that fails a check gets Gate.io's refusal (HTTP 401 with the label
// MISSING_REQUIRED_HEADER, INVALID_KEY, REQUEST_EXPIRED or INVALID_SIGNATURE). Answers come from
// the replies recorded in qz-exchanges/tests/data/gateio (see `serve_futures`), handlers, or
// replies scripted per route (used once each, first); requests are recorded.
//
// Options, spot and cross-margin routes are added the same way (`serve`, `serve_file`).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-core/testkit/venue_fake.hpp"
#include "qz-exchanges/src/gateio/records.hpp"

namespace gateio_test {

namespace tk = qz_core::testkit;
namespace json = qz_core::utils::json;

inline constexpr tk::DataDir data_file{"qz-exchanges/tests/data/gateio/"};

// A futures position row as Gate.io stamps a change made now, from the fake venue's clock: a
// pushed row's "time" (seconds) and "time_ms", a read row's "update_time" (seconds), and the
// position's "update_id" of both (a row made later is stamped later).
inline void stamp_now(json::Value& row) {
  const auto now = tk::venue_clock_ms();
  if (row.find("time_ms") || row.find("time")) {
    row["time"] = json::Value(now / 1000);
    row["time_ms"] = json::Value(now);
  }
  if (row.find("update_time")) row["update_time"] = json::Value(now / 1000);
  row["update_id"] = json::Value(now);
}

// Gate.io's signature of a request, computed independently of the code under test.
inline std::string gateio_signature(const std::string& secret, const std::string& method, const std::string& path,
                                    const std::string& query, const std::string& body, const std::string& ts) {
  return tk::hmac_sha512_hex(secret, method + "\n" + path + "\n" + query + "\n" + tk::sha512_hex(body) + "\n" + ts);
}

// A contract with the fields the sizing and conversions read.
inline qz_exchanges::gateio::records::Contract contract(std::string name, double multiplier, double round, double min,
                                                        double max) {
  qz_exchanges::gateio::records::Contract c;
  c.name = std::move(name);
  c.quanto_multiplier = multiplier;
  c.order_price_round = round;
  c.order_size_min = min;
  c.order_size_max = max;
  return c;
}

// A Gate.io refusal body.
inline std::string label_body(const std::string& label, const std::string& message) {
  return R"({"label":")" + label + R"(","message":")" + message + R"("})";
}

// The recorded USDT-settled contract list, completed with a BTC_USDT contract: the recorded
// ADA_USDT row renamed, with a multiplier of 0.0001 and bounds 1 to 1000000 (the recorded order
// replies of the documentation name BTC_USDT).
inline std::string usdt_contracts() {
  auto list = json::parse(data_file("futures_usdt_contracts.trimmed.json"));
  auto btc = list->as_array().front();
  btc["name"] = "BTC_USDT";
  btc["quanto_multiplier"] = "0.0001";
  btc["order_price_round"] = "0.1";
  btc["order_size_min"] = "1";
  btc["order_size_max"] = "1000000";
  list->as_array().push_back(std::move(btc));
  return json::serialize(*list);
}
// One contract of a list by name, as the single-contract route answers it.
inline std::string contract_named(const std::string& list, const std::string& name) {
  const auto parsed = json::parse(list);
  for (const auto& c : parsed->as_array())
    if (c.find("name")->as_string() == name) return json::serialize(c);
  return label_body("CONTRACT_NOT_FOUND", "contract not found");
}

// The recorded place-order reply reshaped to the order that was sent: the documentation's reply
// is one fixed BTC_USDT order, and the fake answers each order with its own contract, size,
// price and text in that shape (a spot order with its pair, amount, price, text, side, type and
// time in force). A trailing "/<id>" of the path becomes the id (a spot id is a text).
inline std::string order_reply(const tk::RecordedRequest& r, const std::string& file, bool spot = false) {
  auto reply = *json::parse(data_file(file));
  if (auto sent = json::parse(r.body); sent && sent->is_object()) {
    static constexpr std::array<const char*, 4> kFutures = {"contract", "size", "price", "text"};
    static constexpr std::array<const char*, 7> kSpot = {"currency_pair", "amount", "price", "text",
                                                         "side", "type", "time_in_force"};
    auto copy = [&](const auto& keys) {
      for (const char* key : keys)
        if (const auto* v = sent->find(key)) reply[key] = *v;
    };
    if (spot) copy(kSpot);
    else copy(kFutures);
  }
  if (auto slash = r.path.rfind('/'); r.method != "POST" && slash != std::string::npos) {
    // The order the path names: by its client id ("t-...") or its id.
    const auto id = r.path.substr(slash + 1);
    if (id.starts_with("t-")) reply["text"] = id;
    else if (spot) reply["id"] = id;
    else if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) reply["id"] = json::NumberText{id};
  }
  return json::serialize(reply);
}

class FakeGateIo : public tk::VenueFake {
 public:
  // Which of the venue's hosts a route is on.
  enum Host : std::size_t { Futures = 0, Spot = 1 };

  FakeGateIo()
      : VenueFake([this](const tk::RecordedRequest& r, tk::Access) { return refusal(r); },
                  {.hosts = 2, .data = data_file}) {
    answer_for({"fx-api.gateio.ws", "fx-api-testnet.gateio.ws"}, Host::Futures);
    answer_for({"api.gateio.ws"}, Host::Spot);
  }

  // Every route of the USDT- and BTC-settled futures clients, from the recorded replies.
  void serve_futures() {
    const auto usdt = usdt_contracts();
    const auto btc = data_file("futures_btc_contracts_funding.recorded.json");
    for (const std::string settle : {"usdt", "btc"}) {
      const std::string base = "/api/v4/futures/" + settle;
      const auto& list = settle == "usdt" ? usdt : btc;
      serve_body("GET", base + "/contracts", list);
      const auto parsed = json::parse(list);
      for (const auto& c : parsed->as_array()) {
        const auto name = c.find("name")->as_string();
        serve_body("GET", base + "/contracts/" + name, contract_named(list, name));
      }
      serve("POST", base + "/orders",
            [](const tk::RecordedRequest& r) { return tk::Reply::json(order_reply(r, "futures_usdt_place_order.docexample.json"), 201); });
      serve("DELETE", base + "/orders", [](const tk::RecordedRequest&) {
        return tk::Reply::json(data_file("futures_usdt_cancel_all_orders.docexample.json"));
      });
      serve_file("GET", base + "/orders", "futures_usdt_open_orders.docexample.json");
      serve_file("GET", base + "/positions", "futures_usdt_positions.docexample.json");
      serve_file("GET", base + "/order_book", "futures_usdt_order_book.docexample.json");
      // The documented reply of a price-triggered placement is the order id alone.
      serve_body("POST", base + "/price_orders", R"({"id":1432329})");
      serve("POST", base + "/batch_orders", [](const tk::RecordedRequest& r) {
        json::Array out;
        const auto sent = json::parse(r.body);
        for (const auto& e : sent->as_array()) {
          tk::RecordedRequest one = r;
          one.body = json::serialize(e);
          auto placed = *json::parse(order_reply(one, "futures_usdt_place_order.docexample.json"));
          placed["succeeded"] = true;
          out.push_back(std::move(placed));
        }
        return tk::Reply::json(json::serialize(json::Value(std::move(out))));
      });
    }
    // The recorded futures account is the USDT one; the BTC-settled account is the same reply in BTC.
    serve_file("GET", "/api/v4/futures/usdt/accounts", "futures_usdt_accounts.docexample.json");
    serve("GET", "/api/v4/futures/btc/accounts", [](const tk::RecordedRequest&) {
      auto account = *json::parse(data_file("futures_usdt_accounts.docexample.json"));
      account["currency"] = "BTC";
      return tk::Reply::json(json::serialize(account));
    });
    serve_file("GET", "/api/v4/margin/cross/accounts", "margin_cross_accounts.docexample.json",
               tk::Access::Signed, Host::Spot);
  }
  // Every route of the spot client, on the spot host, from the recorded replies.
  void serve_spot() {
    serve_file("GET", "/api/v4/spot/currency_pairs", "spot_currency_pairs.trimmed.json",
               tk::Access::Signed, Host::Spot);
    serve("POST", "/api/v4/spot/orders", [](const tk::RecordedRequest& r) {
      return tk::Reply::json(order_reply(r, "spot_place_order.docexample.json", true), 201);
    }, tk::Access::Signed, Host::Spot);
    serve_file("DELETE", "/api/v4/spot/orders", "spot_cancel_all_orders.docexample.json",
               tk::Access::Signed, Host::Spot);
    // Open orders: the documented BTC_USDT order, open, and the recorded market buy (a finished
    // order, recorded on LTC_USDT) moved to ETH_USDT, a listed pair.
    serve("GET", "/api/v4/spot/orders", [](const tk::RecordedRequest&) {
      auto limit = *json::parse(data_file("spot_cancel_order.docexample.json"));
      limit["status"] = "open";
      auto market = json::parse(data_file("spot_orders_finished.recorded.json"))->as_array().front();
      market["currency_pair"] = "ETH_USDT";
      json::Array rows;
      rows.push_back(std::move(limit));
      rows.push_back(std::move(market));
      return tk::Reply::json(json::serialize(json::Value(std::move(rows))));
    }, tk::Access::Signed, Host::Spot);
    serve_file("GET", "/api/v4/spot/order_book", "spot_order_book.recorded.json", tk::Access::Signed, Host::Spot);
    // Batches: each element placed (the documented order in the element's terms) or cancelled.
    serve("POST", "/api/v4/spot/batch_orders", [](const tk::RecordedRequest& r) {
      json::Array out;
      const auto sent = json::parse(r.body);
      for (const auto& e : sent->as_array()) {
        tk::RecordedRequest one = r;
        one.body = json::serialize(e);
        auto placed = *json::parse(order_reply(one, "spot_place_order.docexample.json", true));
        placed["succeeded"] = true;
        out.push_back(std::move(placed));
      }
      return tk::Reply::json(json::serialize(json::Value(std::move(out))));
    }, tk::Access::Signed, Host::Spot);
    serve("POST", "/api/v4/spot/cancel_batch_orders", [](const tk::RecordedRequest& r) {
      json::Array out;
      const auto sent = json::parse(r.body);
      for (const auto& e : sent->as_array()) {
        auto entry = e;
        entry["succeeded"] = true;
        out.push_back(std::move(entry));
      }
      return tk::Reply::json(json::serialize(json::Value(std::move(out))));
    }, tk::Access::Signed, Host::Spot);
  }
  // The cross-margin currencies: the documented BTC row, and an ETH row made from it (not
  // lending now: status 0), so that a currency the account owes is listed.
  void serve_margin_currencies() {
    serve("GET", "/api/v4/margin/cross/currencies", [](const tk::RecordedRequest&) {
      auto rows = *json::parse(data_file("margin_cross_currencies.docexample.json"));
      auto eth = rows.as_array().front();
      eth["name"] = "ETH";
      eth["rate"] = "0.0003";
      eth["status"] = 0;
      rows.as_array().push_back(std::move(eth));
      return tk::Reply::json(json::serialize(rows));
    }, tk::Access::Signed, Host::Spot);
  }
  // Every route of the options client (futures host), from the documented replies. The documented
  // contract (BTC_USDT-20211130-65000-C) lists BTC_USDT; ETH_USDT lists the same row renamed to
  // ETH_USDT-20211130-3000-P; the list without an underlying holds both and a SOL_USDT contract
  // (SOL_USDT-20211130-100-C, multiplier 1). The documented order and position name contracts the
  // list lacks: they are moved to the listed one.
  void serve_options() {
    serve("GET", "/api/v4/options/contracts", [](const tk::RecordedRequest& r) {
      auto rows = *json::parse(data_file("options_contracts.docexample.json"));
      const auto renamed = [&](const char* name, const char* underlying, bool call, const char* strike,
                               const char* multiplier) {
        auto row = rows.as_array().front();
        row["name"] = name;
        row["underlying"] = underlying;
        row["is_call"] = call;
        row["strike_price"] = strike;
        row["multiplier"] = multiplier;
        return row;
      };
      auto eth = renamed("ETH_USDT-20211130-3000-P", "ETH_USDT", false, "3000", "0.001");
      if (r.query == "underlying=ETH_USDT") {
        rows.as_array().front() = std::move(eth);
      } else if (r.query.empty()) {
        auto sol = renamed("SOL_USDT-20211130-100-C", "SOL_USDT", true, "100", "1");
        rows.as_array().push_back(std::move(eth));
        rows.as_array().push_back(std::move(sol));
      }
      return tk::Reply::json(json::serialize(rows));
    });
    serve("POST", "/api/v4/options/orders", [](const tk::RecordedRequest& r) {
      return tk::Reply::json(order_reply(r, "options_place_order.docexample.json"), 201);
    });
    serve("DELETE", "/api/v4/options/orders", [](const tk::RecordedRequest&) {
      return tk::Reply::json(data_file("options_cancel_all_orders.docexample.json"));
    });
    serve("GET", "/api/v4/options/orders", [](const tk::RecordedRequest&) {
      auto rows = *json::parse(data_file("options_orders.docexample.json"));
      rows.as_array().front()["contract"] = "BTC_USDT-20211130-65000-C";
      return tk::Reply::json(json::serialize(rows));
    });
    serve("GET", "/api/v4/options/positions", [](const tk::RecordedRequest&) {
      auto rows = *json::parse(data_file("options_positions.docexample.json"));
      rows.as_array().front()["contract"] = "BTC_USDT-20211130-65000-C";
      return tk::Reply::json(json::serialize(rows));
    });
    // The documented order (a filled one) as a cancellation answers: finished as cancelled.
    serve("DELETE", "/api/v4/options/orders/2", [](const tk::RecordedRequest& r) {
      auto reply = *json::parse(order_reply(r, "options_cancel_order.docexample.json"));
      reply["contract"] = "BTC_USDT-20211130-65000-C";
      reply["finish_as"] = "cancelled";
      return tk::Reply::json(json::serialize(reply));
    });
  }
  // A cancellation answers with the documented order (a filled one) as cancelled.
  void serve_spot_order(const std::string& id) {
    const std::string path = "/api/v4/spot/orders/" + id;
    serve("DELETE", path, [](const tk::RecordedRequest& r) {
      auto reply = *json::parse(order_reply(r, "spot_cancel_order.docexample.json", true));
      reply["status"] = "cancelled";
      reply["finish_as"] = "cancelled";
      return tk::Reply::json(json::serialize(reply));
    }, tk::Access::Signed, Host::Spot);
    serve("PATCH", path, [](const tk::RecordedRequest& r) {
      return tk::Reply::json(order_reply(r, "spot_place_order.docexample.json", true));
    }, tk::Access::Signed, Host::Spot);
  }

  // Single-order routes have a path parameter; the kit routes by exact path.
  void serve_order(const std::string& settle, const std::string& id) {
    const std::string path = "/api/v4/futures/" + settle + "/orders/" + id;
    serve("DELETE", path, [](const tk::RecordedRequest& r) {
      return tk::Reply::json(order_reply(r, "futures_usdt_cancel_order.docexample.json"));
    });
    serve("PUT", path, [](const tk::RecordedRequest& r) {
      return tk::Reply::json(order_reply(r, "futures_usdt_place_order.docexample.json"));
    });
  }



  void script_label(const std::string& method, const std::string& path, const std::string& label,
                    std::uint16_t status = 400) {
    script(method, path, tk::Reply::json(label_body(label, "refused by the fake"), status));
  }

  std::vector<tk::RecordedRequest> requests(const std::string& method, const std::string& path,
                                            Host host = Host::Futures) const {
    return server(host).requests(method, path);
  }

 private:
  static tk::Reply refuse(const std::string& label, const std::string& message) {
    return tk::Reply::json(label_body(label, message), 401);
  }

  std::optional<tk::Refusal> refusal(const tk::RecordedRequest& r) const {
    if (!r.has_header("KEY") || !r.has_header("SIGN") || !r.has_header("Timestamp"))
      return refuse("MISSING_REQUIRED_HEADER", "Missing required header: KEY, SIGN or Timestamp");
    const auto account = this->account(r.header("KEY"));
    if (!account) return refuse("INVALID_KEY", "Invalid key provided");
    const std::string ts = r.header("Timestamp");
    if (ts.empty() || ts.find_first_not_of("0123456789") != std::string::npos)
      return refuse("REQUEST_EXPIRED", "Request timestamp is not valid");
    if (!tk::near_now(ts, std::chrono::seconds(1), std::chrono::seconds(60)))
      return refuse("REQUEST_EXPIRED", "Request timestamp expired");
    if (r.header("SIGN") != gateio_signature(account->secret, r.method, r.path, r.query, r.body, ts))
      return refuse("INVALID_SIGNATURE", "Signature mismatch");
    return std::nullopt;
  }
};

}  // namespace gateio_test
