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

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-core/testkit/venue_fake.hpp"

namespace bitmart_test {

namespace tk = qz_core::testkit;
namespace json = qz_core::utils::json;

inline constexpr tk::DataDir data_file{"qz-exchanges/tests/data/bitmart/"};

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

class FakeBitmart : public tk::VenueFake {
 public:
  using Access = tk::Access;
  enum Host : std::size_t { Spot = 0, Futures = 1 };

  FakeBitmart()
      : VenueFake([this](const tk::RecordedRequest& r, Access access) { return refusal(r, access); },
                  {.hosts = 2, .data = data_file}) {
    answer_for({"api-cloud.bitmart.com"}, Host::Spot);
    answer_for({"api-cloud-v2.bitmart.com"}, Host::Futures);
    serve_recorded();
  }

  tk::FakeServer& spot() { return server(Host::Spot); }
  tk::FakeServer& futures() { return server(Host::Futures); }

 private:
  void serve_recorded() {
    serve_body("GET", "/contract/public/details", contract_list(), Access::Public, Host::Futures);
    serve_file("GET", "/contract/public/depth", "contract_depth.docexample.json", Access::Public, Host::Futures);
    serve("POST", "/contract/private/submit-order",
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
          },
          Access::Signed, Host::Futures);
    serve_file("POST", "/contract/private/cancel-order", "contract_cancel_order.docexample.json", Access::Signed,
               Host::Futures);
    serve_file("POST", "/contract/private/cancel-orders", "contract_cancel_orders.docexample.json", Access::Signed,
               Host::Futures);
    serve_file("GET", "/contract/private/get-open-orders", "contract_open_orders.docexample.json", Access::Keyed,
               Host::Futures);
    serve_file("GET", "/contract/private/position", "contract_position.docexample.json", Access::Keyed,
               Host::Futures);
    serve_file("GET", "/contract/private/assets-detail", "contract_assets_detail.recorded.json", Access::Keyed,
               Host::Futures);
    serve_body("GET", "/spot/v1/symbols/details", spot_symbol_list(), Access::Public, Host::Spot);
    serve_file("GET", "/spot/quotation/v3/books", "spot_order_book.docexample.json", Access::Public, Host::Spot);
    serve_file("POST", "/spot/v2/submit_order", "spot_submit_order.docexample.json", Access::Signed, Host::Spot);
    serve_file("POST", "/spot/v3/cancel_order", "spot_v3_cancel_order.recorded.json", Access::Signed, Host::Spot);
    serve_file("POST", "/spot/v4/cancel_all", "spot_cancel_all.docexample.json", Access::Signed, Host::Spot);
    serve_file("POST", "/spot/v4/query/open-orders", "spot_open_orders.docexample.json", Access::Signed, Host::Spot);
    serve_file("GET", "/spot/v1/wallet", "spot_v1_wallet.recorded.json", Access::Keyed, Host::Spot);
  }

  static tk::Reply refuse(long code, const char* message) {
    return tk::Reply::json(envelope("{}", code, message), 401);
  }

  std::optional<tk::Refusal> refusal(const tk::RecordedRequest& r, Access access) const {
    if (access == Access::Public) return std::nullopt;
    const auto account = this->account(r.header("x-bm-key"));
    if (!account) return refuse(30002, "Header X-BM-KEY not found");
    if (access == Access::Keyed) return std::nullopt;
    const std::string ts = r.header("x-bm-timestamp");
    if (!tk::near_now(ts, std::chrono::milliseconds(1), std::chrono::minutes(1)))
      return refuse(30007, "Header X-BM-TIMESTAMP range. Within a minute");
    const std::string& payload = r.method == "GET" ? r.query : r.body;
    if (r.header("x-bm-sign") != tk::hmac_sha256_hex(account->secret, ts + "#" + account->passphrase + "#" + payload))
      return refuse(30005, "Header X-BM-SIGN is wrong");
    return std::nullopt;
  }
};

}  // namespace bitmart_test
