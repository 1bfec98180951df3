// The WebSocket client's records: error kinds and their texts, duration texts, subscription
// entries, reconnect options, frames, and the redaction of URLs for log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "qz-core/src/client/ws/exchange_client.hpp"
#include "qz-core/src/client/ws/models.hpp"
#include "qz-core/src/client/ws/transport.hpp"
#include "qz-core/src/utils/json.hpp"

namespace client_ws_records_test {

using namespace std::chrono_literals;
using qz_core::client::ws::exchange_client::ExchangeClientError;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::client::ws::models::ReconnectOptions;
using qz_core::client::ws::models::WsMessage;
using qz_core::client::ws::transport::Frame;
using qz_core::client::ws::transport::redact_url;
using qz_core::client::ws::transport::SocketError;
using Kind = ExchangeClientError::Kind;

TEST(WsErrors, EveryKindHasItsTextDiagnosticFormAndCause) {
  struct Case {
    ExchangeClientError error;
    Kind kind;
    std::string display;
    std::string debug;
    bool has_cause;
  };
  const std::vector<Case> cases = {
      {ExchangeClientError::initial_connection("wss://x/y"), Kind::InitialConnection,
       "Failed to establish websocket connection to 'wss://x/y'", "InitialConnection(\"wss://x/y\")", false},
      {ExchangeClientError::websocket(SocketError::exhausted()), Kind::Websocket,
       "Websocket error: I/O error: Exhausted from retries", "Websocket(Io(\"Exhausted from retries\"))", true},
      {ExchangeClientError::serde("expected value at line 1 column 1"), Kind::SerDe,
       "Serialization error: expected value at line 1 column 1", "SerDe(\"expected value at line 1 column 1\")", true},
      {ExchangeClientError::send(Frame::text("secret frame")), Kind::Send, "Send error: sending into a closed channel",
       "Send(SendError(..))", true},
      {ExchangeClientError::queue_send(WsMessage::authentication(Frame::text("secret login"))), Kind::QueueSend,
       "Send error: sending on a closed channel", "QueueSend(SendError { .. })", true},
      {ExchangeClientError::close(), Kind::Close, "Close error: channel closed", "Close(SendError(..))", true},
      {ExchangeClientError::receive(), Kind::Receive, "Receive error: receiving on a closed channel",
       "Receive(RecvError)", true},
      {ExchangeClientError::subscription_timeout("5s", "orders"), Kind::SubscriptionTimeout,
       "Timeout after 5s when subscribing to 'orders'", "SubscriptionTimeout(\"5s\", \"orders\")", false},
      {ExchangeClientError::unsubscription_timeout("1s", "position"), Kind::UnsubscriptionTimeout,
       "Timeout after 1s when unsubscribing from 'position'", "UnsubscriptionTimeout(\"1s\", \"position\")", false},
      {ExchangeClientError::topic_already_subscribed("a\"b"), Kind::TopicAlreadySubscribed,
       "Topic 'a\"b' is already subscribed", "TopicAlreadySubscribed(\"a\\\"b\")", false},
      {ExchangeClientError::topic_not_found("position"), Kind::TopicNotFound,
       "Topic 'position' has not been subscribed before", "TopicNotFound(\"position\")", false},
      {ExchangeClientError::end_of_stream(), Kind::EndOfStream, "Websocket stream had ended", "EndOfStream", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.display;
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.cause().has_value(), c.has_cause) << c.display;
    auto boxed = c.error.boxed();
    EXPECT_EQ(boxed.display(), c.display);
    EXPECT_EQ(boxed.messages().size(), c.has_cause ? 2u : 1u) << c.display;
    EXPECT_EQ(c.error.debug().find("secret"), std::string::npos);  // no held frame is shown
  }
}

TEST(WsErrors, DurationTexts) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  for (const auto& c : {Case{5s, "5s"}, Case{1500ms, "1.5s"}, Case{250ms, "250ms"}, Case{1500ns, "1.5µs"},
                        Case{0ns, "0ns"}, Case{2s, "2s"}, Case{100ms, "100ms"}, Case{1001ms, "1.001s"},
                        Case{999ns, "999ns"}, Case{1250us, "1.25ms"}}) {
    auto e = ExchangeClientError::subscription_timeout(qz_core::utils::json::debug::duration(c.d), "t");
    EXPECT_EQ(e.display(), std::string("Timeout after ") + c.text + " when subscribing to 't'");
  }
}

TEST(WsRecords, SubscriptionEntriesCompareWholeRecords) {
  SubscriptionMessage a{"orders", {"BTC", "USDT"}, {{"a", "1"}, {"b", "2"}}};
  SubscriptionMessage same_other_order{"orders", {"BTC", "USDT"}, {{"b", "2"}, {"a", "1"}}};
  SubscriptionMessage other_param{"orders", {"BTC", "USDT"}, {{"a", "1"}, {"b", "3"}}};
  SubscriptionMessage other_quote{"orders", {"BTC", "USDC"}, {{"a", "1"}, {"b", "2"}}};
  std::unordered_set<SubscriptionMessage> set{a, same_other_order, other_param, other_quote};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(std::hash<SubscriptionMessage>{}(a), std::hash<SubscriptionMessage>{}(same_other_order));
  auto copy = a;
  copy.params["c"] = "3";
  EXPECT_EQ(a.params.size(), 2u);
  EXPECT_EQ(a.debug(),
            "SubscriptionMessage { topic: \"orders\", currency_pair: CurrencyPair { base: \"BTC\", quote: \"USDT\" }, "
            "params: {\"a\": \"1\", \"b\": \"2\"} }");
  const SubscriptionMessage bare{"x\n", {}, {}};
  EXPECT_TRUE(bare.debug().ends_with("params: {} }"));
  EXPECT_NE(bare.debug().find("\"x\\n\""), std::string::npos);
}

TEST(WsRecords, DefaultReconnectOptionsAndTheHijackedCallback) {
  auto o = ReconnectOptions::defaults();
  EXPECT_FALSE(o.fail_fast_on_first_connect);
  auto one = o.retry_schedule();
  auto two = o.retry_schedule();
  EXPECT_EQ(one, std::vector<std::chrono::nanoseconds>(5, 100ms));
  one.clear();
  EXPECT_EQ(two.size(), 5u);
  std::vector<std::string> calls;
  o.on_connect = [&] { calls.push_back("old"); };
  o.hijack_on_connect_callback([&] { calls.push_back("H"); });
  o.hijack_on_connect_callback([&] { calls.push_back("G"); });
  o.fail_fast_on_first_connect = true;
  auto c = std::move(o).into_reconnect_config();
  c.on_connect();
  EXPECT_EQ(calls, (std::vector<std::string>{"G", "H", "old"}));
  EXPECT_TRUE(c.exit_if_first_connect_fails);
  auto waits = c.retry_schedule();
  int n = 0;
  while (auto w = waits()) {
    EXPECT_EQ(*w, 100ms);
    ++n;
  }
  EXPECT_EQ(n, 5);
}

TEST(WsRecords, FrameTextsForLogLines) {
  EXPECT_EQ(Frame::text("hello").display(), "hello");
  EXPECT_EQ(Frame::binary("abc").display(), "abc");
  EXPECT_EQ(Frame::binary(std::string("\xff\xfe\x00", 3)).display(), "Binary Data<length=3>");
  EXPECT_EQ(Frame::close(1000, "bye").debug(), "Close(Some(1000, \"bye\"))");
  EXPECT_EQ(Frame::close().debug(), "Close(None)");
}

TEST(WsRecords, UrlsAreRedactedForLogsAndErrors) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"wss://stream.bybit.com/v5/private", "wss://stream.bybit.com/v5/private"},
      {"wss://fstream.binance.com/ws/pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1",
       "wss://fstream.binance.com/ws/***"},
      {"wss://ws-api-futures.kucoin.com/?token=2neAiuYvAU61ZD&[connectId=abc]",
       "wss://ws-api-futures.kucoin.com/?token=***&[connectId=***"},
      {"wss://ws.paradigm.trade/v1/fs?api-key=KEY&cancel_on_disconnect=false",
       "wss://ws.paradigm.trade/v1/fs?api-key=***&cancel_on_disconnect=***"},
      {"wss://user:pass@host:8443/ws#frag", "wss://host:8443/ws"},
      {"", ""},
      {"Error while getting listen key", "Error while getting listen key"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.url), c.shown) << c.url;
}

// What a URL carries that no text may show: its long path segments (a listen key) and the values
// of the query pairs named as a credential, as written and with their escapes read; not a short
// segment, an id or a flag.
TEST(WsRecords, TheCredentialsAUrlCarries) {
  struct Case {
    const char* url;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"wss://stream.bybit.com/v5/private", {}},
      {"wss://fstream.binance.com/ws/pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1",
       {"pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1"}},
      {"wss://ws-api-futures.kucoin.com/?token=2neAiuYvAU61ZD%2B0a&connectId=abc123", {"2neAiuYvAU61ZD%2B0a",
                                                                                      "2neAiuYvAU61ZD+0a"}},
      {"wss://ws.paradigm.trade/v1/fs?api-key=KEYKEY&cancel_on_disconnect=false", {"KEYKEY"}},
      {"wss://host/ws#token=fragment", {}},
      {"Error while getting listen key", {}},
  };
  for (const auto& c : cases) {
    auto values = qz_core::client::ws::transport::url_credentials(c.url).values();
    std::sort(values.begin(), values.end());
    auto expected = c.values;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(values, expected) << c.url;
  }
}

TEST(WsRecords, SocketErrorKindsThatCountAsALoss) {
  using K = SocketError::Kind;
  for (auto k : {K::Closed, K::AlreadyClosed, K::Io, K::Tls, K::Protocol})
    EXPECT_TRUE((SocketError{k, "x", 0, {}}.is_disconnect())) << static_cast<int>(k);
  for (auto k : {K::Capacity, K::SendQueueFull, K::Utf8, K::Url, K::Http, K::HttpFormat})
    EXPECT_FALSE((SocketError{k, "x", 0, {}}.is_disconnect())) << static_cast<int>(k);
}

}  // namespace client_ws_records_test
