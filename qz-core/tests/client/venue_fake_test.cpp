// The test kit's readers of what a client sent, which every venue fake checks requests with: the
// query as sent and as a venue decodes it, and time stamps near now.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "qz-core/testkit/testkit.hpp"
#include "qz-core/testkit/venue_fake.hpp"

namespace client_venue_fake_test {

namespace tk = qz_core::testkit;
using namespace std::chrono_literals;

TEST(VenueFakeQuery, PairsAsSentValuesAsDecoded) {
  const std::string query = "symbol=BTC%2DUSDT&id=a%26b%3Dc&plus=1+2&bad=%zz%4&flag&symbol=ETH&empty=";
  const tk::RecordedRequest r{.method = "GET", .target = "/x?" + query, .path = "/x", .query = query};
  const auto pairs = tk::query_pairs(query);
  ASSERT_EQ(pairs.size(), 7u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"id", "a%26b%3Dc"}));
  EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"flag", ""}));
  struct Case {
    const char* key;
    const char* decoded;
    const char* raw;
  } cases[] = {
      {"symbol", "BTC-USDT", "BTC%2DUSDT"},  // the first of a repeated key
      {"id", "a&b=c", "a%26b%3Dc"},
      {"plus", "1+2", "1+2"},      // "+" is itself
      {"bad", "%zz%4", "%zz%4"},   // a broken escape stays as sent
      {"flag", "", ""},
      {"empty", "", ""},
      {"missing", "", ""},
      {"sym", "", ""},  // keys match whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(tk::query_value(r, c.key), c.decoded);
    EXPECT_EQ(tk::raw_query_value(query, c.key), c.raw);
  }
  EXPECT_TRUE(tk::has_query_key(r, "flag"));
  EXPECT_FALSE(tk::has_query_key(r, "missing"));
  EXPECT_TRUE(tk::query_pairs("").empty());
}

TEST(VenueFakeTime, NearNowInSecondsOrMilliseconds) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  EXPECT_TRUE(tk::near_now(std::to_string(s - 20), 1s, 30s));
  EXPECT_FALSE(tk::near_now(std::to_string(s - 40), 1s, 30s));
  EXPECT_TRUE(tk::near_now(std::to_string(ms + 4000), 1ms, 5s));
  EXPECT_FALSE(tk::near_now(std::to_string(ms + 6000), 1ms, 5s));
  EXPECT_FALSE(tk::near_now(std::to_string(ms), 1s, 60s));  // milliseconds where seconds are due
  for (const char* text : {"", "-1", "+1700000000", "1700000000.5", " 1700000000", "99999999999999999999"})
    EXPECT_FALSE(tk::near_now(text, 1s, 60s)) << text;
}

}  // namespace client_venue_fake_test
