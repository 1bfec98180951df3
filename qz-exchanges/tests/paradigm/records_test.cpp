// Paradigm's signed text, its secret's Base64 rule and the status of an order by its state and
// filled amount.

#include <gtest/gtest.h>

#include <string>

#include "qz-core/src/client/http/uri.hpp"
#include "qz-exchanges/src/paradigm/records.hpp"
#include "qz-exchanges/src/paradigm/signer.hpp"

namespace paradigm_records_test {
namespace {

namespace pd = qz_exchanges::paradigm;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::client::rest::common::HTTPMethod;

TEST(ParadigmSigner, SignsTimestampMethodTargetAndOnlyTheBodyOfWrites) {
  // These stay empty in all cases, so the expected texts come from the method, path, query and
  // body alone.
  const qz_core::client::http::uri::Uri uri;
  const std::optional<qz_core::utils::json::Value> payload;
  const std::optional<qz_core::client::rest::headers::ExtraHeaders> extra;
  struct Case {
    HTTPMethod method;
    std::string_view path, query, body;
    std::string expected;
  };
  // The "?" appears only with a non-empty query, and an empty path is signed as "/". The DELETE
  // case passes "{}" yet its text ends after the target's line break: of the methods here only
  // POST signs its body, while the line break before it stays.
  const Case cases[] = {
      {HTTPMethod::GET, "/v1/fs/strategies", "cursor=abc", "", "1\nGET\n/v1/fs/strategies?cursor=abc\n"},
      {HTTPMethod::GET, "/v1/fs/orders", "", "", "1\nGET\n/v1/fs/orders\n"},
      {HTTPMethod::POST, "/v1/fs/orders", "", R"({"a":"x","b":1})", "1\nPOST\n/v1/fs/orders\n{\"a\":\"x\",\"b\":1}"},
      {HTTPMethod::DELETE, "/v1/fs/orders", "", "{}", "1\nDELETE\n/v1/fs/orders\n"},
      {HTTPMethod::GET, "", "", "", "1\nGET\n/\n"},
  };
  for (const auto& c : cases) {
    const qz_core::client::rest::headers::SignInput input{uri, c.method, c.path, c.query, c.body, payload, extra};
    EXPECT_EQ(pd::signer::sign_payload("1", input), c.expected);
  }
}

TEST(ParadigmSigner, TheSecretMustBeCanonicalBase64) {
  // `bytes` without a value means that the text must be refused. This differs from the empty text,
  // which decodes to zero bytes.
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // Two bytes fill 16 of the 18 bits in three characters, so the last two bits must be zero. "I"
  // is 8 (001000) and passes; "J" is 9 (001001) and leaves a stray 1, although a lax decoder would
  // read "ab" from both.
  const Case cases[] = {
      {"cGFyYWRpZ20=", "paradigm"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"", ""},
      {"YWI", std::nullopt},     // no padding
      {"YWJ=", std::nullopt},    // stray bits
      {"YW=j", std::nullopt},    // inner padding
      {"YW I=", std::nullopt},   // a blank
      {"YWI=\n", std::nullopt},  // a line break
      {"Y-I_", std::nullopt},    // URL alphabet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = pd::signer::decode_base64(c.text);
    // Both sides must agree on having a value before either is dereferenced below.
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value());
    if (decoded) {
      EXPECT_EQ(*decoded, *c.bytes);
    }
  }
  auto signer = pd::signer::HeaderBuilderParadigm::create("key", "cGFyYWRpZ20=", 15000);
  ASSERT_TRUE(signer);
  // HMAC-SHA256 under "paradigm" of "m", in Base64 (Python's hmac and base64 give the same).
  EXPECT_EQ(signer->sign("m"), "AtBfcSmHT6AOBp33vGpc2ITMPAkxNx4oVqNS2ofIcKc=");
  // The debug text hides the API key and names only the algorithm for the secret, so it can be
  // logged.
  EXPECT_EQ(signer->debug(),
            "HeaderBuilderParadigm { api_type: FutureSpreadDashboard, api_key: <redacted>, recv_window: 15000, "
            "rkey: Key { algorithm: SHA256 } }");
}

TEST(ParadigmOrders, AClosedOrderIsFilledOrCancelledByItsFilledAmount) {
  struct Case {
    std::string state;
    std::optional<double> amount, filled;
    ent::OrderStatus status;
  };
  // CLOSED alone does not decide: 10 of 10 is Filled, while 4 of 10 is Cancelled despite the
  // partial fill. An absent filled amount counts as not filled. With 0 of 0 the amounts are equal,
  // but nothing was traded, so equality is not enough for Filled.
  const Case cases[] = {
      {"OPEN", 10, 0, ent::OrderStatus::Created},
      {"CLOSED", 10, 10, ent::OrderStatus::Filled},
      {"CLOSED", 10, 4, ent::OrderStatus::Cancelled},
      {"CLOSED", 10, std::nullopt, ent::OrderStatus::Cancelled},
      {"CLOSED", 0, 0, ent::OrderStatus::Cancelled},
      {"REJECTED", 1, 0, ent::OrderStatus::Rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    pd::records::Order o;
    o.id = "o";
    o.state = c.state;
    o.amount_decimal = c.amount;
    o.filled_amount_decimal = c.filled;
    auto status = pd::records::status_of(o);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.status);
  }
  // An unknown state yields no status at all instead of falling back to a default one.
  pd::records::Order unknown;
  unknown.state = "WEIRD";
  EXPECT_FALSE(pd::records::status_of(unknown));
}

}  // namespace
}  // namespace paradigm_records_test
