// The login and subscription frames, the private URL and the redaction of login frames.
#include <gtest/gtest.h>

#include "exchange/bybit/src/ws/client/private_.hpp"
#include "exchange/bybit/tests/support.hpp"

namespace bybit_test {
namespace {

namespace pc = bybit::ws::client::private_;

// The overload taking a time works on that value instead of the clock, so the whole frame can be
// compared. The expiry is the time plus 10000 ms: 1700000000000 becomes 1700000010000, and the
// same number appears in both the signed text and the frame.
TEST(PrivateLogin, FrameCarriesKeyExpiryAndSignature) {
  pc::PrivateConnectOptions options{"test-key", "test-secret", std::nullopt};
  // HMAC-SHA256("test-secret", "GET/realtime1700000010000"), computed independently.
  EXPECT_EQ(pc::make_authentication_message(options, 1700000000000),
            R"({"args":["test-key",1700000010000,"977d2a1068009c263a4e3e15a2838ccaf62d1eda4ca2ff08b5456910b481b58b"],"op":"auth"})");

  // A key with a quote is escaped; the expiry stays an unquoted integer.
  options.api_key = "k\"ey";
  // A time of 5 gives the expiry 10005. The signature between the checked start and end is left
  // out of the comparison.
  auto text = pc::make_authentication_message(options, 5);
  EXPECT_TRUE(text.starts_with(R"({"args":["k\"ey",10005,")")) << text;
  EXPECT_TRUE(text.ends_with(R"("],"op":"auth"})")) << text;

  // The clock form: an expiry about ten seconds ahead of now.
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // now_ms is read before the call, so the expiry cannot fall below now_ms + 10000; the upper
  // bound leaves ten seconds for a slow run.
  auto doc = parse(pc::make_authentication_message(options));
  auto expiry = doc.find("args")->as_array()[1].to_i64().value();
  EXPECT_GE(expiry, now_ms + 10000);
  EXPECT_LT(expiry, now_ms + 20000);
}

TEST(PrivateLogin, SubscriptionAndUrl) {
  EXPECT_EQ(pc::make_subscription_message({"order.linear"}), R"({"args":["order.linear"],"op":"subscribe"})");
  EXPECT_EQ(pc::make_subscription_message(pc::topic_texts({pc::Topic::OrderLinear, pc::Topic::Execution})),
            R"({"args":["order.linear","execution"],"op":"subscribe"})");
  // No topics still gives a complete frame with an empty list.
  EXPECT_EQ(pc::make_subscription_message({}), R"({"args":[],"op":"subscribe"})");

  EXPECT_EQ(pc::make_private_url(std::nullopt, false), "wss://stream.bybit.com/v5/private");
  EXPECT_EQ(pc::make_private_url(std::nullopt, true), "wss://stream-testnet.bybit.com/v5/private");
  // The query is added just when a value is given; without one the URL has no trailing "?".
  EXPECT_EQ(pc::make_private_url(std::string("30s"), false), "wss://stream.bybit.com/v5/private?max_alive_time=30s");
}

TEST(PrivateLogin, SecretsStayOutOfLogTexts) {
  pc::PrivateConnectOptions options{"my-api-key", "my-api-secret", std::nullopt};
  auto login = pc::make_authentication_message(options, 1700000000000);
  // The signature is taken from the real frame, so the search below looks for the value that would
  // actually leak.
  auto signature = parse(login).find("args")->as_array()[2].as_string();
  auto redacted = bybit::ws::client::redact_frame(login);
  EXPECT_EQ(redacted, R"({"args":["***",1700000010000,"***"],"op":"auth"})");
  EXPECT_EQ(redacted.find(signature), std::string::npos);
  // Frames without credentials must come through unchanged, or the logs would lose their topics.
  EXPECT_EQ(bybit::ws::client::redact_frame(R"({"op":"ping"})"), R"({"op":"ping"})");
  EXPECT_EQ(bybit::ws::client::redact_frame(R"({"args":["order.linear"],"op":"subscribe"})"),
            R"({"args":["order.linear"],"op":"subscribe"})");
  auto debug = options.debug();
  // "my-api" begins both the key and the secret, so one search covers both.
  EXPECT_EQ(debug.find("my-api"), std::string::npos) << debug;
}

}  // namespace
}  // namespace bybit_test
