// Signed and public Binance calls of the shared REST layer against the fake venue: the signature
// covers exactly the query that arrives, the key goes only where it is needed, and HTTP
// statuses and error bodies map onto the error taxonomy.
#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/binance/market.hpp"
#include "qz-exchanges/tests/binance/fake_binance.hpp"

namespace {

namespace market = qz_exchanges::binance::market;
namespace tk = qz_core::testkit;
using binance_test::FakeBinance;
using qz_core::client::rest::common::HTTPMethod;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
namespace ent = qz_core::domain::exchanges::entities;

constexpr market::Market kTestMarket{qz_exchanges::binance::API::Spot, ent::Exchange::BinanceSpot,
                                    "qz_exchanges::binance::spot::rest::client", "/api/v3/exchangeInfo"};

// The config is a local copy, so connect can wipe its secret field without touching the caller's
// strings. Tests that need other credentials build a second connection here and talk to the same
// fake.
market::Connection connection(const std::string& key, const std::string& secret) {
  qz_exchanges::client::config::RestConfigCachedWithAPI config;
  config.api_key = key;
  config.api_secret = secret;
  auto c = market::connect(kTestMarket, config, ent::Environment::Mainnet);
  EXPECT_TRUE(c);
  EXPECT_TRUE(config.api_secret.empty());  // the secret text does not outlive the connection
  return *c;
}

// Drives one request to its end: tk::run waits for what market::send yields, so the test reads a
// plain Expected. path is a view, so its text has to outlive the call, as the string literals used
// here do.
qz_core::utils::Expected<qz_core::client::rest::common::RestResponse> call(const market::Connection& c, HTTPMethod method,
                                                                           std::string_view path, market::Query query,
                                                                           bool signed_call = true) {
  market::Call call{.method = method, .path = path, .query = std::move(query), .description = "test",
                   .operation = "test_call", .signed_call = signed_call};
  return tk::run(market::send(c, std::move(call)));
}

// Gives the typed payload of an error, or null when the error carries something else. It points
// into the error, so the failed result has to stay in a local variable while the pointer is used.
const qz_core::domain::exchanges::common::ExchangeError* exchange_error(const qz_core::utils::Error& e) {
  return e.payload_as<qz_core::domain::exchanges::common::ExchangeError>();
}

TEST(BinanceTransport, SignatureCoversTheQueryAsReceived) {
  // The fake accepts this key and secret; the last two calls change one of them at a time, so each
  // refusal has a single cause.
  FakeBinance fake("key-1", "secret-1");
  fake.serve_signed("POST", "/api/v3/order", "{}");
  fake.serve_public("GET", "/api/v3/depth", "{}");
  const auto c = connection("key-1", "secret-1");
  EXPECT_EQ(c.client_id, "binance-spot");

  // Values that would add or override parameters if they were not encoded; a stale timestamp.
  const auto before = qz_core::utils::time::get_current_milliseconds();
  // Unencoded, the & would end the client id and add a second symbol, the + would decode to a
  // space and the bare % would start an escape. The fake has to get the text back whole.
  auto placed = call(c, HTTPMethod::POST, "/api/v3/order",
                     {{"symbol", "BTCUSDT"}, {"newClientOrderId", "a&symbol=ETHUSDT&b=c d+e%"}, {"timestamp", "1"}});
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(fake.bad_signatures(), 0);
  auto sent = fake.last("POST", "/api/v3/order");
  EXPECT_EQ(binance_test::param(sent, "newClientOrderId"), "a&symbol=ETHUSDT&b=c d+e%");
  EXPECT_EQ(binance_test::param(sent, "symbol"), "BTCUSDT");
  // The transport's clock replaces the caller's "1", so the time sent cannot lie before one taken
  // ahead of the call.
  EXPECT_GE(std::stoull(binance_test::param(sent, "timestamp")), before);
  // One timestamp, no parameter b, and the rest in name order: symbol was passed first and
  // newClientOrderId leaves first. The signature comes last because it is computed over the text
  // before it.
  EXPECT_EQ(binance_test::param_names(sent),
            (std::vector<std::string>{"newClientOrderId", "symbol", "timestamp", "signature"}));
  EXPECT_EQ(sent.header("x-mbx-apikey"), "key-1");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  // A signed POST carries its parameters in the query, so the body stays empty although the
  // content type says JSON.
  EXPECT_TRUE(sent.body.empty());

  // A public call carries neither key nor signature.
  auto book = call(c, HTTPMethod::GET, "/api/v3/depth", {{"symbol", "BTCUSDT"}, {"limit", "20"}}, false);
  ASSERT_TRUE(book);
  EXPECT_EQ(fake.key_on_public(), 0);
  // The whole query is compared, so a timestamp or signature added to a public call would fail
  // here.
  EXPECT_EQ(fake.last("GET", "/api/v3/depth").query, "limit=20&symbol=BTCUSDT");

  // A control character is refused before anything is sent.
  const auto count = fake.requests("POST", "/api/v3/order").size();
  auto refused = call(c, HTTPMethod::POST, "/api/v3/order", {{"newClientOrderId", "a\nb"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "The query parameter \"newClientOrderId\" holds a control character");
  // An equal count shows that the refusal came from the client and not from the fake.
  EXPECT_EQ(fake.requests("POST", "/api/v3/order").size(), count);

  // Another secret: the venue refuses the signature (-1022); another key: 401, -2015.
  auto wrong_secret = call(connection("key-1", "other"), HTTPMethod::POST, "/api/v3/order", {{"symbol", "BTCUSDT"}});
  ASSERT_FALSE(wrong_secret);
  ASSERT_TRUE(exchange_error(wrong_secret.error()));
  EXPECT_EQ(exchange_error(wrong_secret.error())->code, -1022);
  // The count was 0 after the first order, so this refusal is the one that raised it.
  EXPECT_EQ(fake.bad_signatures(), 1);
  auto wrong_key = call(connection("key-2", "secret-1"), HTTPMethod::POST, "/api/v3/order", {{"symbol", "BTCUSDT"}});
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(exchange_error(wrong_key.error())->error_type.kind, Kind::Authentication);
}

TEST(BinanceTransport, ScriptedStatusesAndErrorBodies) {
  FakeBinance fake("k", "s");
  fake.serve_signed("GET", "/api/v3/openOrders", "[]");
  const auto c = connection("k", "s");
  auto get = [&] { return call(c, HTTPMethod::GET, "/api/v3/openOrders", {}); };

  // script queues a reply for the next request, and the other fields say what the client must make
  // of it. code is empty where the body is not the venue's JSON, as with the 503 and the 502.
  struct Case {
    std::function<void()> script;
    Kind kind;
    std::optional<std::int64_t> code;
    std::string message;
  } cases[] = {
      {[&] { fake.fail_next("GET", "/api/v3/openOrders", -1003, "Too much request weight used.", 429); },
       Kind::RateLimit, -1003, "Too much request weight used."},
      {[&] { fake.fail_next("GET", "/api/v3/openOrders", -1003, "Too much request weight used.", 400); },
       Kind::RateLimit, -1003, "Too much request weight used."},
      {[&] { fake.fail_next("GET", "/api/v3/openOrders", -2019, "Margin is insufficient."); },
       Kind::InsufficientFunds, -2019, "Margin is insufficient."},
      {[&] { fake.fail_next("GET", "/api/v3/openOrders", -2011, "Unknown order sent."); }, Kind::OrderNotFound, -2011,
       "Unknown order sent."},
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
       -2015, "no"},
      {[&] { fake.reply_next("GET", "/api/v3/openOrders", 418, R"({"code":-1003,"msg":"banned"})"); }, Kind::RateLimit,
       -1003, "IP banned by Binance: banned"},
      {[&] { fake.reply_next("GET", "/api/v3/openOrders", 503, "Service Unavailable", "text/plain"); },
       Kind::ServiceUnavailable, std::nullopt, "Service Unavailable"},
      {[&] { fake.reply_next("GET", "/api/v3/openOrders", 502, "<html>Bad Gateway</html>", "text/html"); },
       Kind::ServiceUnavailable, std::nullopt, "Server error 502: <html>Bad Gateway</html>"},
  };
  // The loop's c hides the connection of that name; get captured the connection by reference
  // earlier and still calls through it.
  for (auto& c : cases) {
    c.script();
    auto r = get();
    ASSERT_FALSE(r);
    const auto* e = exchange_error(r.error());
    ASSERT_TRUE(e) << r.error().display();
    SCOPED_TRACE(e->display());
    // The venue's code can decide the kind whatever the status: -1003 is a rate limit with HTTP
    // 429 and with 400 alike. Without a code the status decides, as for 502 and 503.
    EXPECT_EQ(e->error_type.kind, c.kind);
    EXPECT_EQ(e->code, c.code);
    // Two statuses add a prefix: 418 turns "banned" into "IP banned by Binance: banned", and 502
    // puts "Server error 502: " before the body. The 503 body is kept as it is.
    EXPECT_EQ(e->message, c.message);
  }
  // A 429 keeps the venue's Retry-After, and so does a ban (418: the ban's length is what a
  // caller needs), with the venue's code and words.
  for (std::uint16_t status : {429, 418}) {
    tk::Reply limited = tk::Reply::json(
        binance_test::error_body(-1003, "Way too many requests; IP banned until 1659146400000."), status);
    limited.headers.emplace_back("retry-after", "7");
    fake.server().enqueue("GET", "/api/v3/openOrders", limited);
    auto waited = get();
    ASSERT_FALSE(waited);
    const auto* e = exchange_error(waited.error());
    EXPECT_EQ(e->error_type.retry_after, std::chrono::seconds(7)) << status;
    EXPECT_EQ(e->code, -1003) << status;
    // The end alone is compared, because the 418 message starts with the ban prefix and the 429
    // message does not.
    EXPECT_TRUE(e->message.ends_with("Way too many requests; IP banned until 1659146400000.")) << e->message;
  }
  // A 200 that is not JSON is no error body: the transport hands it on for the reader to refuse.
  fake.reply_next("GET", "/api/v3/openOrders", 200, "<html>maintenance</html>", "text/html");
  auto html = get();
  ASSERT_TRUE(html);
  EXPECT_EQ(html->content, "<html>maintenance</html>");
}

}  // namespace
