// Signed and public Binance requests through the REST transport against the fake venue: the
// signature covers exactly the query that arrives, the key goes only where it is needed, and
// HTTP statuses and error bodies map onto the error taxonomy.
#include <gtest/gtest.h>

#include "qz-core/src/client/rest/exchange_client.hpp"
#include "qz-exchanges/src/binance/error.hpp"
#include "qz-exchanges/src/binance/headers_builder.hpp"
#include "qz-exchanges/tests/binance/fake_binance.hpp"

namespace {

namespace hb = qz_exchanges::binance::headers_builder;
namespace rest = qz_core::client::rest;
namespace tk = qz_core::testkit;
using binance_test::FakeBinance;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using qz_core::domain::exchanges::entities::Exchange;

struct Transport {
  hb::HmacKey key;
  rest::exchange_client::ExchangeClient client;

  Transport(const std::string& api_key, const std::string& secret)
      : key(secret),
        client(qz_core::client::error_handler::ExchangeErrorHandler(
                   "binance-spot", Exchange::BinanceSpot,
                   std::make_shared<qz_exchanges::binance::error::ErrorHandlerBinance>()),
               std::make_shared<hb::HeadersBuilderBinance>(qz_exchanges::binance::API::Spot, api_key, secret, 5000)) {}

  rest::exchange_client::RestResult call(rest::common::HTTPMethod method, const std::string& path, hb::Query query,
                                         bool sign) {
    auto uri = hb::build_uri("api.binance.com", path, query, key, sign, sign);
    EXPECT_TRUE(uri);
    std::optional<rest::headers::ExtraHeaders> extra;
    if (sign) extra = hb::with_api_key();
    return tk::run(client.request(method, *uri, std::nullopt, "test", "test_call", std::move(extra)));
  }
};

TEST(BinanceTransport, SignatureCoversTheQueryAsReceived) {
  FakeBinance fake("key-1", "secret-1");
  fake.serve_signed("POST", "/api/v3/order", "{}");
  fake.serve_public("GET", "/api/v3/depth", "{}");
  Transport t("key-1", "secret-1");

  // Values that would add or override parameters if they were not encoded.
  auto placed = t.call(rest::common::HTTPMethod::POST, "/api/v3/order",
                       {{"symbol", "BTCUSDT"}, {"newClientOrderId", "a&symbol=ETHUSDT&b=c d+e%"}}, true);
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(fake.bad_signatures(), 0);
  auto sent = fake.last("POST", "/api/v3/order");
  EXPECT_EQ(binance_test::param(sent, "newClientOrderId"), "a&symbol=ETHUSDT&b=c d+e%");
  EXPECT_EQ(binance_test::param(sent, "symbol"), "BTCUSDT");
  EXPECT_EQ(binance_test::param_names(sent),
            (std::vector<std::string>{"newClientOrderId", "symbol", "timestamp", "signature"}));
  EXPECT_EQ(sent.header("x-mbx-apikey"), "key-1");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_TRUE(sent.body.empty());

  // A public request carries no key.
  auto book = t.call(rest::common::HTTPMethod::GET, "/api/v3/depth", {{"symbol", "BTCUSDT"}, {"limit", "20"}}, false);
  ASSERT_TRUE(book);
  EXPECT_EQ(fake.key_on_public(), 0);
  EXPECT_EQ(fake.last("GET", "/api/v3/depth").query, "limit=20&symbol=BTCUSDT");

  // Another secret: the venue refuses the signature (-1022); another key: -2015 with 401.
  Transport wrong_secret("key-1", "other");
  auto refused = wrong_secret.call(rest::common::HTTPMethod::POST, "/api/v3/order", {{"symbol", "BTCUSDT"}}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, -1022);
  EXPECT_EQ(fake.bad_signatures(), 1);
  Transport wrong_key("key-2", "secret-1");
  auto unknown = wrong_key.call(rest::common::HTTPMethod::POST, "/api/v3/order", {{"symbol", "BTCUSDT"}}, true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().error_type.kind, Kind::Authentication);
}

TEST(BinanceTransport, ScriptedStatusesAndErrorBodies) {
  FakeBinance fake("k", "s");
  fake.serve_signed("GET", "/api/v3/openOrders", "[]");
  Transport t("k", "s");
  auto get = [&] { return t.call(rest::common::HTTPMethod::GET, "/api/v3/openOrders", {}, true); };

  struct Case {
    std::function<void()> script;
    Kind kind;
    std::optional<std::int64_t> code;
    std::string message;
  } cases[] = {
      {[&] { fake.fail_next("GET", "/api/v3/openOrders", -1003, "Too much request weight used.", 429); },
       Kind::RateLimit, std::nullopt, ""},
      {[&] { fake.fail_next("GET", "/api/v3/openOrders", -1003, "Too much request weight used.", 400); },
       Kind::RateLimit, -1003, "TOO_MANY_REQUETS"},
      {[&] { fake.fail_next("GET", "/api/v3/openOrders", -1014, "Unsupported order combination."); },
       Kind::OrderNotFound, -1014, "Unsupported order combination."},
      {[&] { fake.fail_next("GET", "/api/v3/openOrders", -1021, "Timestamp for this request is outside of the recvWindow."); },
       Kind::Unknown, -1021, "Timestamp for this request is outside of the recvWindow."},
      {[&] { fake.fail_next("GET", "/api/v3/openOrders", -2015, "Invalid API-key, IP, or permissions for action."); },
       Kind::Authentication, -2015, "Invalid API-key, IP, or permissions for action."},
      {[&] { fake.fail_next("GET", "/api/v3/openOrders", -1102, "Mandatory parameter 'symbol' was not sent."); },
       Kind::UnviableParameter, -1102, "Mandatory parameter 'symbol' was not sent."},
      {[&] { fake.fail_next("GET", "/api/v3/openOrders", -1121, "Invalid symbol."); }, Kind::InvalidOrder, -1121,
       "Invalid symbol."},
      {[&] { fake.reply_next("GET", "/api/v3/openOrders", 401, R"({"code":-2015,"msg":"no"})"); }, Kind::Authentication,
       std::nullopt, R"({"code":-2015,"msg":"no"})"},
      {[&] { fake.reply_next("GET", "/api/v3/openOrders", 418, R"({"code":-1003,"msg":"banned"})"); }, Kind::RateLimit,
       std::nullopt, "IP banned by Binance"},
      {[&] { fake.reply_next("GET", "/api/v3/openOrders", 503, "Service Unavailable", "text/plain"); },
       Kind::ServiceUnavailable, std::nullopt, "Service Unavailable"},
  };
  for (auto& c : cases) {
    c.script();
    auto r = get();
    ASSERT_FALSE(r);
    SCOPED_TRACE(r.error().display());
    EXPECT_EQ(r.error().error_type.kind, c.kind);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  // A 200 that is not JSON is no error body: the transport hands it on for the reader to refuse.
  fake.reply_next("GET", "/api/v3/openOrders", 200, "<html>maintenance</html>", "text/html");
  auto html = get();
  ASSERT_TRUE(html);
  EXPECT_EQ(html->content, "<html>maintenance</html>");
}

}  // namespace
