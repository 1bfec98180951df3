// Gate.io request signing: the signed text, the digests and the headers of one send.
#include <gtest/gtest.h>

#include <string>

#include "qz-exchanges/src/gateio/signer.hpp"
#include "qz-exchanges/tests/gateio/fake_gateio.hpp"

namespace {

namespace signer = qz_exchanges::gateio::signer;
namespace tk = qz_core::testkit;
using qz_exchanges::gateio::API;

// Fourth line of the signed text for a request without a body: an empty body is still hashed, so
// the line is never left blank.
constexpr const char* kEmptyDigest =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538"
    "327af927da3e";

TEST(GateIoSigning, DigestsAreLowerCaseHex) {
  EXPECT_EQ(signer::body_digest(""), kEmptyDigest);
  // The testkit computes the same digest on its own, so an expected value need not be written out
  // for a body that is not empty.
  EXPECT_EQ(signer::body_digest(R"({"contract":"BTC_USDT"})"), tk::sha512_hex(R"({"contract":"BTC_USDT"})"));
  // HMAC-SHA512 of RFC 4231, test case 2.
  signer::HeadersBuilderGateIo jefe(API::LinearContract, "k", "Jefe", 5000);
  EXPECT_EQ(jefe.sign("what do ya want for nothing?"),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a"
            "6b4b636e070a38bce737");
  // Keys of any length, the empty one included.
  signer::HeadersBuilderGateIo empty(API::Spot, "k", "", 5000);
  EXPECT_EQ(empty.sign("x"), tk::hmac_sha512_hex("", "x"));
  // 300 bytes is longer than the 128-byte block of SHA-512, so HMAC hashes this key down first;
  // the empty key above is padded with zeros instead. The two keys take different paths through
  // the algorithm.
  const std::string long_secret(300, 's');
  signer::HeadersBuilderGateIo long_key(API::Spot, "k", long_secret, 5000);
  EXPECT_EQ(long_key.sign("x"), tk::hmac_sha512_hex(long_secret, "x"));
}

TEST(GateIoSigning, TheSignedTextHasFiveLines) {
  // The lines are method, path, query, body digest and time stamp, joined by line feeds with none
  // at the end. An empty query keeps its line, which is why two line feeds follow the path in the
  // first and third cases.
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    const char* body;
    std::string expected;
  };
  // Must outlive the table below, since the POST case keeps a pointer into it through c_str().
  const std::string body = R"({"contract":"BTC_USDT","size":1})";
  const Case cases[] = {
      {"GET", "/api/v4/futures/usdt/contracts", "", "",
       std::string("GET\n/api/v4/futures/usdt/contracts\n\n") + kEmptyDigest + "\n1700000000"},
      {"GET", "/api/v4/futures/usdt/orders", "contract=BTC_USDT&status=open", "",
       std::string("GET\n/api/v4/futures/usdt/orders\ncontract=BTC_USDT&status=open\n") + kEmptyDigest + "\n1700000000"},
      {"POST", "/api/v4/futures/usdt/orders", "", body.c_str(),
       "POST\n/api/v4/futures/usdt/orders\n\n" + tk::sha512_hex(body) + "\n1700000000"},
      {"DELETE", "/api/v4/futures/usdt/orders", "contract=BTC_USDT", "",
       std::string("DELETE\n/api/v4/futures/usdt/orders\ncontract=BTC_USDT\n") + kEmptyDigest + "\n1700000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signer::signed_text(c.method, c.path, c.query, c.body, "1700000000"), c.expected) << c.method << c.path;
}

TEST(GateIoSigning, OneSendCarriesFiveHeadersInOrder) {
  signer::HeadersBuilderGateIo builder(API::InverseContract, "the-key", "the-secret", 5000);
  // The time stamp is passed in, not read from a clock, so the signature can be worked out again
  // below. The same text has to be signed and sent as the Timestamp header.
  const auto headers = builder.headers_for("1700000000", "PUT", "/api/v4/futures/btc/orders/1", "", R"({"size":1})");
  // An ASSERT, because the checks below index the list and would read past the end of a shorter
  // one.
  ASSERT_EQ(headers.size(), 5u);
  EXPECT_EQ(headers[0], std::make_pair(std::string("KEY"), std::string("the-key")));
  EXPECT_EQ(headers[1].first, "SIGN");
  // Recomputed by the fake exchange's helper from the raw body, not with the builder under test.
  // Note that the helper takes the time stamp last while headers_for takes it first.
  EXPECT_EQ(headers[1].second, gateio_test::gateio_signature("the-secret", "PUT", "/api/v4/futures/btc/orders/1", "",
                                                             R"({"size":1})", "1700000000"));
  EXPECT_EQ(headers[2], std::make_pair(std::string("Timestamp"), std::string("1700000000")));
  EXPECT_EQ(headers[3], std::make_pair(std::string("content-type"), std::string("application/json")));
  EXPECT_EQ(headers[4], std::make_pair(std::string("Accept"), std::string("application/json")));
}

TEST(GateIoSigning, TheDebugTextShowsNoSecret) {
  // The window differs from the 5000 used in the other tests, so the text must show the value
  // given here. The API key is hidden as well as the secret.
  signer::HeadersBuilderGateIo builder(API::LinearContract, "the-key", "the-secret", 7000);
  EXPECT_EQ(builder.debug(),
            "HeadersBuilderGateIo { api_type: LinearContract, api_key: <redacted>, recv_window: 7000, "
            "api_secret: <redacted>, rkey: Key { algorithm: SHA512 } }");
}

}  // namespace
