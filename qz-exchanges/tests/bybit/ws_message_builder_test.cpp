// The Bybit V5 private-stream frames and the checks of the venue's replies (recorded ones
// among them).
#include <gtest/gtest.h>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/bybit/ws/message_builder.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"

namespace bybit_ws_message_builder_test {

namespace json = qz_core::utils::json;
using qz_exchanges::bybit::ws::message_builder::MessageBuilderBybitV5;
using qz_exchanges::bybit::ws::message_builder::ReplyVerdict;
using qz_exchanges::bybit::ws::message_builder::SubscriptionMessage;
using Frame = qz_core::client::ws::transport::Frame;
using Kind = ReplyVerdict::Kind;

// The secret and URL are fixed so that tests can compute the expected signature themselves;
// passing an empty key gives the builder without a login.
MessageBuilderBybitV5 builder(std::string key = "the-key") {
  return MessageBuilderBybitV5(std::move(key), "the-secret", "wss://stream.bybit.com/v5/private");
}

// The defaults stand for a topic with no pair and no parameters, as in sub("position").
SubscriptionMessage sub(std::string topic, std::string base = "", std::string quote = "",
                        std::map<std::string, std::string> params = {}) {
  return SubscriptionMessage{std::move(topic), {std::move(base), std::move(quote)}, std::move(params)};
}

TEST(BybitWsBuilder, LoginFrameQuotesTheExpiryAndSignsIt) {
  // The time is passed in rather than read from a clock, which makes the frame repeatable. The
  // expiry is that time plus 10000 ms: 1700000000000 becomes 1700000010000.
  const auto frame = builder().build_auth_at(1700000000000);
  // The signed text is GET/realtime with the expiry joined on directly, so the digits signed here
  // must be the same digits sent in args.
  const std::string signature = qz_core::testkit::hmac_sha256_hex("the-secret", "GET/realtime1700000010000");
  // Payloads are compared as text: key order and the lack of spaces count, and the expiry is sent
  // as a quoted string, not a number.
  EXPECT_EQ(frame.payload, R"({"args":["the-key","1700000010000",")" + signature + R"("],"op":"auth"})");
  // An HMAC-SHA256 is 32 bytes, hence 64 hex digits. This keeps an empty helper result from making
  // the payload comparison above meaningless.
  ASSERT_EQ(signature.size(), 64u);
  // Without a key: a ping, and no login reply to wait for.
  EXPECT_EQ(builder("").build_auth_at(1700000000000).payload, R"({"op":"ping"})");
  EXPECT_FALSE(builder("").expects_login_reply());
  EXPECT_TRUE(builder().expects_login_reply());
  EXPECT_EQ(builder().build_heartbeat().payload, R"({"op":"ping"})");
  EXPECT_EQ(qz_core::testkit::run(builder().build_endpoint()), "wss://stream.bybit.com/v5/private");
}

TEST(BybitWsBuilder, TopicsAndRequestFrames) {
  // The account topics written in lowercase drop the pair, so order with BTC and USDT stays
  // "order". Other topics end in base plus quote, with an interval or depth in between that
  // defaults to 1: kline gives kline.1.BTCUSDT, and kline.15.BTCUSDT with interval 15. An empty
  // quote leaves just the base, unknown parameters are ignored, and matching is case-sensitive, so
  // "Position" gets the pair.
  const std::vector<std::pair<SubscriptionMessage, std::string>> cases = {
      {sub("position"), "position"},
      {sub("order", "BTC", "USDT"), "order"},
      {sub("execution", "BTC", "USDT"), "execution"},
      {sub("wallet", "BTC", "USDT"), "wallet"},
      {sub("greeks", "BTC", "USDT"), "greeks"},
      {sub("kline", "BTC", "USDT"), "kline.1.BTCUSDT"},
      {sub("kline", "BTC", "USDT", {{"interval", "15"}}), "kline.15.BTCUSDT"},
      {sub("kline_lt", "BTC", "USDT", {{"interval", "5"}}), "kline_lt.5.BTCUSDT"},
      {sub("orderbook", "BTC", "USDT"), "orderbook.1.BTCUSDT"},
      {sub("orderbook", "BTC", "USDT", {{"depth", "50"}, {"other", "x"}}), "orderbook.50.BTCUSDT"},
      {sub("tickers", "BTC", ""), "tickers.BTC"},
      {sub("Position", "BTC", "USDT"), "Position.BTCUSDT"},
  };
  for (const auto& [s, topic] : cases) EXPECT_EQ(MessageBuilderBybitV5::topic_of(s), topic) << s.debug();
  // The req_id repeats the topic. That is what later lets a reply be tied to its request, so the
  // two must stay equal.
  EXPECT_EQ(builder().build_subscription(sub("position")).payload,
            R"({"args":["position"],"op":"subscribe","req_id":"position"})");
  EXPECT_EQ(builder().build_unsubscription(sub("position")).payload,
            R"({"args":["position"],"op":"unsubscribe","req_id":"position"})");
}

TEST(BybitWsBuilder, RepliesConfirmOnlyTheirOwnRequest) {
  // This builder sends nothing before it judges replies, so a verdict rests on the subscription,
  // the frame and the expected operation, not on a record of sent requests.
  const auto b = builder();
  const auto position = sub("position");
  auto text = [](std::string t) { return Frame::text(std::move(t)); };
  const auto recorded = [&](const std::string& name) { return text(bybit_test::data_file("recorded/" + name)); };
  struct Case {
    const char* what;
    Frame reply;
    // True judges the frame as an answer to a subscribe request, false as an answer to an
    // unsubscribe request.
    bool subscribe;
    ReplyVerdict verdict;
  };
  // An ack confirms only when both req_id and op match the request; without an id it is unrelated.
  // A refusal without an id still counts if its ret_msg names the topic, as in "Invalid topic:
  // position". Pushes, pongs, login replies, binary frames and text that is not JSON are unrelated
  // rather than errors.
  const std::vector<Case> cases = {
      {"own ack", text(R"({"success":true,"ret_msg":"","conn_id":"c","req_id":"position","op":"subscribe"})"), true,
       ReplyVerdict::confirmed()},
      {"own unsubscribe ack", text(R"({"success":true,"ret_msg":"","req_id":"position","op":"unsubscribe"})"), false,
       ReplyVerdict::confirmed()},
      {"ack of the other op", text(R"({"success":true,"ret_msg":"","req_id":"position","op":"unsubscribe"})"), true,
       ReplyVerdict::unrelated()},
      {"ack of another topic", recorded("ws_subscription_ack.json"), true, ReplyVerdict::unrelated()},
      {"own refusal",
       text(R"({"success":false,"ret_msg":"Request not authorized","req_id":"position","op":"subscribe"})"), true,
       ReplyVerdict::refused("Request not authorized")},
      {"refusal naming another topic", recorded("ws_subscription_failure.json"), true, ReplyVerdict::unrelated()},
      {"refusal naming the topic, no id", text(R"({"success":false,"ret_msg":"Invalid topic: position","op":"subscribe"})"),
       true, ReplyVerdict::refused("Invalid topic: position")},
      {"ack without an id", text(R"({"success":true,"ret_msg":"","op":"subscribe"})"), true, ReplyVerdict::unrelated()},
      {"login reply", recorded("ws_auth_success.json"), true, ReplyVerdict::unrelated()},
      {"pong", text(R"({"req_id":"","op":"pong","args":["1"],"conn_id":"c"})"), true, ReplyVerdict::unrelated()},
      {"push", recorded("ws_account_position.json"), true, ReplyVerdict::unrelated()},
      {"not JSON", text("pong"), true, ReplyVerdict::unrelated()},
      {"binary", Frame::binary("\x01"), true, ReplyVerdict::unrelated()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b.subscription_verdict(position, c.reply, c.subscribe), c.verdict) << c.what;
    const bool confirmed = c.verdict.kind == Kind::Confirmed;
    // The verify calls reduce the three verdicts to a bool, and both refused and unrelated become
    // false. A caller that must stop waiting on a refusal needs subscription_verdict instead.
    EXPECT_EQ(c.subscribe ? b.verify_subscription(position, c.reply) : b.verify_unsubscription(position, c.reply), confirmed)
        << c.what;
  }
  // The recorded refusal answers its own topic.
  EXPECT_EQ(b.subscription_verdict(sub("invalid.topic", "BTC", "USDT"), recorded("ws_subscription_failure.json"), true),
            ReplyVerdict::refused("Invalid topic: invalid.topic.BTCUSDT"));

  EXPECT_EQ(b.login_verdict(recorded("ws_auth_success.json")), ReplyVerdict::confirmed());
  // A refused login carries the venue's own message as its reason.
  EXPECT_EQ(b.login_verdict(recorded("ws_auth_failure.json")), ReplyVerdict::refused("Invalid apikey"));
  // With no ret_msg in the reply, a fixed text fills in, so a refusal still has a reason to show.
  EXPECT_EQ(b.login_verdict(text(R"({"op":"auth","success":false})")), ReplyVerdict::refused("the venue refused the login"));
  // A subscription ack or a pong leaves the login undecided, so neither can be taken for its
  // answer.
  EXPECT_EQ(b.login_verdict(recorded("ws_subscription_ack.json")), ReplyVerdict::unrelated());
  EXPECT_EQ(b.login_verdict(text(R"({"op":"pong"})")), ReplyVerdict::unrelated());
}

}  // namespace bybit_ws_message_builder_test
