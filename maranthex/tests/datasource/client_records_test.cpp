// The client's readers and writers that need no service: error bodies, replies, live data
// messages, query encoding, the subscription message, error texts and the back-off.
#include <gtest/gtest.h>

#include <cstdlib>

#include "maranthex/src/datasource/client.hpp"

namespace {

using namespace maranthex::datasource::client;

// An error body is an object with a single `_error` text, whatever its other fields, or an array
// of exactly one text. A non-text or repeated `_error`, or a longer array, is read as no error at
// all, as is an ordinary reply.
TEST(DatasourceRecords, ErrorBodyForms) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: not an error body
  };
  const Case cases[] = {
      {R"({"_error":"bad topic"})", "bad topic"},
      {R"({"status":404,"_error":"bad topic","x":[1]})", "bad topic"},
      {R"(["only one"])", "only one"},
      {R"({"_error":5})", nullptr},
      {R"({"_error":"a","_error":"b"})", nullptr},
      {R"(["a","b"])", nullptr},
      {R"([5])", nullptr},
      {R"({"candles-1m-BTC/USD-x":[]})", nullptr},
      {"<html>502</html>", nullptr},
  };
  for (const auto& c : cases) {
    auto e = DatasourceError::read(c.body);
    if (c.error) {
      // This has to be an ASSERT: the next line dereferences `e`, which is undefined when it is
      // empty.
      ASSERT_TRUE(e.has_value()) << c.body;
      EXPECT_EQ(e->error, c.error);
    } else {
      EXPECT_FALSE(e.has_value()) << c.body;
    }
  }
  EXPECT_EQ((DatasourceError{"say \"no\"\\\n"}).debug(), R"(DatasourceError { _error: "say \"no\"\\\n" })");
}

// A single number or null among the values refuses the whole reply, while a topic with an empty
// list of rows is valid.
TEST(DatasourceRecords, ReplyRowsMustHoldTextValues) {
  auto ok = read_reply(R"({"t":[{"start":"1","open":"2"}],"u":[]})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->at("t").at(0).at("open"), "2");
  EXPECT_TRUE(ok->at("u").empty());
  for (const char* bad : {R"({"t":[{"start":1}]})", R"({"t":[{"start":null}]})", R"({"_error":5})", "[]", "<html>"})
    EXPECT_FALSE(read_reply(bad).has_value()) << bad;
}

// A message is an array of exactly two elements, a topic text and an object of texts; a third
// element or a missing object refuses it.
TEST(DatasourceRecords, LiveDataMessageShape) {
  auto ok = read_data_message(R"(["candles-1m-BTC/USD-bybit",{"start":"1","confirm":"true"}])");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->first, "candles-1m-BTC/USD-bybit");
  EXPECT_EQ(ok->second.at("confirm"), "true");
  for (const char* bad : {R"(["t",{"start":1}])", R"(["t",{},3])", R"([1,{}])", R"(["t"])", R"({"_error":"x"})"})
    EXPECT_FALSE(read_data_message(bad).has_value()) << bad;
}

TEST(DatasourceRecords, FormEncodingOfQueryValues) {
  // A space becomes "+", so a literal plus has to become "%2B" to stay distinguishable from it.
  EXPECT_EQ(form_encode(R"(["a|b|c?x=1&y=2+3 z"])"), "%5B%22a%7Cb%7Cc%3Fx%3D1%26y%3D2%2B3+z%22%5D");
  // Besides letters and digits, only "*", "-", "." and "_" pass unchanged here; the tilde is
  // escaped, unlike in plain URI encoding.
  EXPECT_EQ(form_encode("AZaz09*-._~/"), "AZaz09*-._%7E%2F");
  // Escaping works byte by byte, so one character of two UTF-8 bytes gives two escapes.
  EXPECT_EQ(form_encode("\xC3\xA9"), "%C3%A9");
}

TEST(DatasourceRecords, SubscriptionMessageIsCompactAndEscaped) {
  EXPECT_EQ(DataSourceClient::create_subscription_message({"candles-1m-BTC/USD-bybit", "a|b|c"}, "k\"ey", "s\\e\x01\xC3\xA9"),
            R"({"api_key":"k\"ey","api_secret":"s\\e\u0001)"
            "\xC3\xA9"
            R"(","topics":["candles-1m-BTC/USD-bybit","a|b|c"]})");
  EXPECT_EQ(DataSourceClient::create_subscription_message({}, "k", "s"), R"({"api_key":"k","api_secret":"s","topics":[]})");
}

TEST(DatasourceRecords, ErrorTexts) {
  // The display text adds the standard phrase for the status (403 gives "Forbidden"); the debug
  // text keeps the bare number.
  Error rejected{Error::Kind::ConnectRejected, {}, 403, "go away"};
  EXPECT_EQ(rejected.display(), "Connection rejected: [Code: 403 Forbidden] go away");
  EXPECT_EQ(rejected.debug(), R"(ConnectRejected { status: 403, reason: "go away" })");
  EXPECT_EQ(rejected.boxed().display(), rejected.display());
  Error failed{Error::Kind::ConnectFailed, "refused"};
  EXPECT_EQ(failed.display(), "Failed to connect: refused");
  // A closed connection takes its text from the fourth member, the reason, and leaves out the
  // status of 0.
  EXPECT_EQ((Error{Error::Kind::ConnectionClosed, {}, 0, "bye"}).display(), "Connection closed: bye");
  EXPECT_EQ((Error{Error::Kind::SendWSMessage, "closed"}).display(), "Failed to send websocket message: closed");
  EXPECT_EQ((Error{Error::Kind::Deserialization, "eof"}).display(), "Failed to deserialize message from server: eof");
}

TEST(DatasourceRecords, EndpointsFromEnvironmentOrDefaults) {
  // Values inherited from the caller's environment would hide the defaults, so both variables are
  // cleared first.
  unsetenv("DATASOURCE_RESTFUL_HOST");
  unsetenv("DATASOURCE_WS_URL");
  EXPECT_EQ(DataSourceClient::restful_endpoint("/historical_candles_normalized"),
            "https://data.maranthex.io/historical_candles_normalized");
  EXPECT_EQ(DataSourceClient::ws_url(), "wss://data.maranthex.io/ws");
  setenv("DATASOURCE_RESTFUL_HOST", "http://127.0.0.1:9/", 1);
  setenv("DATASOURCE_WS_URL", "ws://127.0.0.1:9/feed?x=1", 1);
  // The path is appended to the host unchanged, so a host ending in "/" gives a double slash. That
  // the new values show up at all means the environment is read again after the first calls.
  EXPECT_EQ(DataSourceClient::restful_endpoint("/historical_data_normalized"),
            "http://127.0.0.1:9//historical_data_normalized");
  EXPECT_EQ(DataSourceClient::ws_url(), "ws://127.0.0.1:9/feed?x=1");
  // The environment belongs to the whole process, so values left set would reach tests that run
  // later in it.
  unsetenv("DATASOURCE_RESTFUL_HOST");
  unsetenv("DATASOURCE_WS_URL");
}

}  // namespace
