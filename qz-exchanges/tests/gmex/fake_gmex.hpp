// The fake GMEX on the loopback test kit: one HTTPS server with the test CA, which
// MARANTHEX_ENDPOINTS puts in place of both GMEX hosts (main and test network). Every route wants
// the account's key in "api-key" (else HTTP 401 with GMEX's envelope) and answers from the
// replies in qz-exchanges/tests/data/gmex/ (a placement's under the client order id it sent).
// Scripted one-shot replies come before the routes.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-core/testkit/venue_fake.hpp"
#include "qz-exchanges/src/gmex/hosts.hpp"

namespace gmex_test {

namespace tk = qz_core::testkit;

inline constexpr tk::DataDir data_file{"qz-exchanges/tests/data/gmex/"};

inline constexpr const char* kMarketList = "/api/open/exchange/getMarketList";
inline constexpr const char* kPlace = "/api/open/exchange/storeEntrust";
inline constexpr const char* kCancel = "/api/open/exchange/cancelEntrust";
inline constexpr const char* kOpenOrders = "/api/open/exchange/getCurrentEntrust";

// The recorded placement reply for the order sent: the order under the client order id the
// request carried ("COrdId"), as the venue names the order it placed.
inline std::string placed(const tk::RecordedRequest& r) {
  namespace json = qz_core::utils::json;
  auto reply = *json::parse(data_file("rest_OrderNew.vendordoc.json"));
  if (auto sent = json::parse(r.body); sent && sent->is_object())
    if (const auto* id = sent->find("client_order_id")) reply["data"]["COrdId"] = *id;
  return json::serialize(reply);
}

class FakeGmex : public tk::VenueFake {
 public:
  explicit FakeGmex(const std::string& key)
      : VenueFake([this](const tk::RecordedRequest& r, tk::Access) { return refusal(r); }, {.data = data_file}) {
    add_account(key, {""});
    answer_for({std::string(qz_exchanges::gmex::kMainnetRestHost), std::string(qz_exchanges::gmex::kTestnetRestHost)});
    serve_file("GET", kMarketList, "market_list.constructed.json", tk::Access::Keyed);
    serve("POST", kPlace, [](const tk::RecordedRequest& r) { return tk::Reply::json(placed(r)); }, tk::Access::Keyed);
    serve_file("POST", kCancel, "rest_OrderDel.vendordoc.json", tk::Access::Keyed);
    serve_file("GET", kOpenOrders, "open_orders.constructed.json", tk::Access::Keyed);
  }

 private:
  std::optional<tk::Refusal> refusal(const tk::RecordedRequest& r) const {
    if (r.has_header("api-key") && account(r.header("api-key"))) return std::nullopt;
    return tk::Refusal(tk::Reply::json(R"({"code":401,"message":"invalid api-key","data":null})", 401), kBadKey);
  }
};

}  // namespace gmex_test
