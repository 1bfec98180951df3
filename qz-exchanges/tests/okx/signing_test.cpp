/*
 * Checks the headers that authenticate a request to OKX, first alone and then on requests sent
 * through the client. The header tests use fixed timestamps, so signatures can be compared with
 * known values. The transport tests send through a fake exchange that recomputes the signature
 * from what arrived, so a difference between the signed text and the sent text is refused. The
 * fixture registers the accounts first, and each send builds its own client with the environment
 * and key of that case.
 */
#include <gtest/gtest.h>

#include <memory>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-exchanges/src/okx/error.hpp"
#include "qz-exchanges/src/okx/signer.hpp"
#include "qz-exchanges/tests/okx/fake_okx.hpp"

namespace {

namespace okx = qz_exchanges::okx;
namespace ent = qz_core::domain::exchanges::entities;
namespace rest = qz_core::client::rest;
namespace tk = qz_core::testkit;
namespace kit = qz_core::client::rest::request;
using okx::signer::HeadersBuilderOkx;

// Dereferences the result of create without a check, so it may only be called with an environment
// that create accepts; Testnet is not one of them. The secret and pass phrase are fixed, which is
// what lets the tests vary the key alone.
HeadersBuilderOkx signer(ent::Environment env, std::string key = "okx-key") {
  return *HeadersBuilderOkx::create(okx::API::LinearContract, std::move(key), "okx-secret", "pass phrase", env);
}

TEST(OkxSigning, SignsTimestampMethodTargetAndBody) {
  // Expected signatures computed independently (Python hmac + base64) for secret "okx-secret".
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    const char* sign;
  };
  // The query string is signed as part of the target, and the body is signed exactly as the text
  // given. An empty body adds nothing to the signed text.
  const Case cases[] = {
      {"GET", "/api/v5/account/balance", "", "kWCzhkKoiaE6NM2QYdE9fDMguwEhG/ZVnlwKdSal1xc="},
      {"GET", "/api/v5/public/instruments?instType=SWAP", "", "hmeTF0ZoqKi2bt3U3hZyBKjrScKyBdOg/ovdjKcVVR8="},
      {"POST", "/api/v5/trade/order", R"({"instId":"BTC-USDT-SWAP","sz":"1"})",
       "+x2uoAMu/rNJJKWCBXljRYykifLlCNwav7cfs8nmB2I="},
  };
  const auto s = signer(ent::Environment::Mainnet);
  for (const auto& c : cases) {
    // Taking the timestamp as an argument makes the signature repeatable; a clock reading would
    // change it on every run.
    auto headers = s.headers_for("2024-03-05T08:09:10.123Z", c.method, c.target, c.body);
    // The comparison covers the order of the headers as well as their names and values.
    const okx::signer::HeaderList expected{{"OK-ACCESS-KEY", "okx-key"},
                                                    {"OK-ACCESS-SIGN", c.sign},
                                                    {"OK-ACCESS-TIMESTAMP", "2024-03-05T08:09:10.123Z"},
                                                    {"OK-ACCESS-PASSPHRASE", "pass phrase"},
                                                    {"x-simulated-trading", "0"},
                                                    {"content-type", "application/json"}};
    EXPECT_EQ(headers, expected) << c.target;
  }
  // Element 4 is x-simulated-trading, by the order listed above: 0 for Mainnet, 1 for Demo.
  EXPECT_EQ(signer(ent::Environment::Demo).headers_for("t", "GET", "/", "")[4].second, "1");
}

TEST(OkxSigning, TestnetIsRefusedAndSecretsStayHidden) {
  // The refusal happens on creation, so no builder for Testnet ever exists to sign a request.
  auto testnet = HeadersBuilderOkx::create(okx::API::InverseContract, "k", "s", "p", ent::Environment::Testnet);
  ASSERT_FALSE(testnet);
  EXPECT_EQ(testnet.error().display(), "not implemented: Testnet is not supported on OKX");

  const auto s = *HeadersBuilderOkx::create(okx::API::InverseContract, "KEY-123", "SECRET-456", "PASS-789",
                                            ent::Environment::Demo);
  const auto debug = s.debug();
  // The environment remains visible as the simulated-trading flag 1, while the key and pass phrase
  // are replaced by a marker and the secret does not appear.
  EXPECT_EQ(debug,
            "HeadersBuilderOkx { api_type: InverseContract, api_key: <redacted>, api_passphrase: <redacted>, "
            "x_simulated_trading: \"1\", rkey: Key { algorithm: SHA256 } }");
  for (const char* secret : {"KEY-123", "SECRET-456", "PASS-789"}) EXPECT_EQ(debug.find(secret), std::string::npos);
}

// Requests sent through the transport reach the fake, which recomputes each signature over the
// target and body as they arrived.
class OkxSignedTransport : public ::testing::Test {
 protected:
  // The last value marks a demo account. The signer helper signs with okx-secret whatever the key,
  // so the first two accounts can be matched, and requests under other-secret-key carry a
  // signature the fake cannot reproduce.
  OkxSignedTransport() {
    fake_.add_account("main-key", {"okx-secret", "pass phrase", false});
    fake_.add_account("demo-key", {"okx-secret", "pass phrase", true});
    fake_.add_account("other-secret-key", {"another-secret", "pass phrase", false});
    for (const char* method : {"GET", "POST", "DELETE"})
      fake_.serve_body(method, "/api/v5/echo", R"({"code":"0","msg":"","data":[]})");
  }

  // Sends one request to the echo path and waits for its outcome. An absent payload means no body,
  // which is different from an empty JSON array.
  qz_core::utils::Expected<rest::common::RestResponse> send(ent::Environment env, std::string key,
                                                            rest::common::HTTPMethod method, kit::Query query,
                                                            std::optional<qz_core::utils::json::Value> payload) {
    // Turns a refused reply into the typed error that the refusal test unpacks.
    auto handler = qz_core::client::error_handler::ExchangeErrorHandler(
        "okx-test", ent::Exchange::OkxLinear, std::make_shared<okx::error::ErrorHandlerOkx>());
    kit::Endpoint endpoint{std::make_shared<rest::exchange_client::ExchangeClient>(
                               handler, std::make_shared<HeadersBuilderOkx>(signer(env, std::move(key)))),
                           "www.okx.com", "okx-test", nullptr};
    kit::Call call{.method = method,
                   .path = "/api/v5/echo",
                   .query = std::move(query),
                   .body = std::move(payload),
                   .description = "echo",
                   .operation = "echo"};
    return tk::run(kit::send(endpoint, std::move(call)));
  }

  okx_test::FakeOkx fake_;
};

TEST_F(OkxSignedTransport, EveryShapeOfRequestIsAccepted) {
  using M = rest::common::HTTPMethod;
  namespace json = qz_core::utils::json;
  json::Value body = json::Value::object();
  body["instId"] = "BTC-USDT-SWAP";
  body["reduceOnly"] = true;
  struct Case {
    ent::Environment env;
    const char* key;
    M method;
    kit::Query query;
    std::optional<json::Value> payload;
    const char* target;  // as the fake received it
  };
  // The value a b&c=d arrives as a%20b%26c%3Dd. The fake signs the target as received, so the
  // client has to sign the encoded form; signing the raw value would give another signature and a
  // refusal.
  const Case cases[] = {
      {ent::Environment::Mainnet, "main-key", M::GET, {}, std::nullopt, "/api/v5/echo"},
      {ent::Environment::Mainnet,
       "main-key",
       M::GET,
       {{"instType", "SWAP"}},
       std::nullopt,
       "/api/v5/echo?instType=SWAP"},
      {ent::Environment::Demo,
       "demo-key",
       M::GET,
       {{"after", "a b&c=d"}},
       std::nullopt,
       "/api/v5/echo?after=a%20b%26c%3Dd"},
      {ent::Environment::Demo, "demo-key", M::POST, {}, body, "/api/v5/echo"},
      {ent::Environment::Mainnet, "main-key", M::POST, {}, json::Value::array(), "/api/v5/echo"},
      {ent::Environment::Mainnet, "main-key", M::DELETE, {{"ordId", "1"}}, std::nullopt, "/api/v5/echo?ordId=1"},
  };
  for (const auto& c : cases) {
    // Clears what earlier cases sent, so that the single request found below belongs to this case.
    fake_.server().clear_requests();
    auto r = send(c.env, c.key, c.method, c.query, c.payload);
    ASSERT_TRUE(r) << c.target << ": " << r.error().display();
    auto sent = fake_.server().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, c.target);
  }
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(OkxSignedTransport, TheFakeRefusesWrongEnvironmentsAndSignatures) {
  using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
  struct Case {
    ent::Environment env;
    const char* key;
    const char* code;
  };
  // The first two cases sign correctly but carry the wrong simulated-trading flag for the account.
  // The third has the right flag and a wrong signature, and the fourth uses a key that was never
  // registered.
  const Case cases[] = {
      {ent::Environment::Demo, "main-key", "50101"},     // a mainnet key flagged as demo trading
      {ent::Environment::Mainnet, "demo-key", "50101"},  // a demo key flagged as mainnet
      {ent::Environment::Mainnet, "other-secret-key", "50113"},
      {ent::Environment::Mainnet, "unknown-key", "50111"},
  };
  for (const auto& c : cases) {
    auto r = send(c.env, c.key, rest::common::HTTPMethod::GET, {{"instType", "SWAP"}}, std::nullopt);
    ASSERT_FALSE(r) << c.key;
    const auto* e = r.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
    // The payload is a pointer that is null if the error is of another type, so it is checked
    // before use.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_type.kind, Kind::Authentication);
    EXPECT_EQ(e->code, std::stoll(c.code)) << e->message;
  }
  // One refusal for each of the four cases; a request repeated after its refusal would raise the
  // count.
  EXPECT_EQ(fake_.refused(), 4);
}

}  // namespace
