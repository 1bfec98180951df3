/*
 * Checks how Bybit reply bodies become exchange errors. Most tests call check_body with a body, an
 * optional reset header and a fixed clock, and read back either nothing, for success, or an error
 * with a kind, a code and a message. Two tests go through the handler classes instead, which take
 * a whole response and find the header themselves. The general handler knows rate limits and the
 * wait they ask for; the spot handler maps far fewer codes.
 */
#include <gtest/gtest.h>

#include "qz-exchanges/src/bybit/error.hpp"

namespace {

namespace be = qz_exchanges::bybit::error;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using namespace std::chrono_literals;

// A fixed time in milliseconds, the unit of the reset header, so that expected waits are exact
// differences.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000));

TEST(BybitErrorMapping, CodeTable) {
  // The rows cover three spellings of the object keys (retCode/retMsg, ret_code/ret_msg, code/msg)
  // and an array form with the message first and the code second. Codes without a kind of their
  // own, such as 10004 and -1, become Unknown but keep their code and message.
  struct Case {
    std::string body;
    std::optional<Kind> kind;  // none: no error
    std::optional<std::int64_t> code;
    std::string message;
  } cases[] = {
      {R"({"retCode":0,"retMsg":"OK","result":{},"retExtInfo":{},"time":1})", std::nullopt, std::nullopt, ""},
      {R"({"ret_code":0,"ret_msg":"OK"})", std::nullopt, std::nullopt, ""},
      {R"({"code":0,"msg":"OK"})", std::nullopt, std::nullopt, ""},
      {R"({"retCode":10003,"retMsg":"bad key"})", Kind::Authentication, 10003, "bad key"},
      {R"({"retCode":10005,"retMsg":"perm"})", Kind::Authentication, 10005, "perm"},
      {R"({"retCode":10007,"retMsg":"x"})", Kind::Authentication, 10007, "x"},
      {R"({"retCode":100028,"retMsg":"x"})", Kind::Authentication, 100028, "x"},
      {R"({"retCode":110001,"retMsg":"no order"})", Kind::OrderNotFound, 110001, "no order"},
      {R"({"retCode":170213,"retMsg":"Order does not exist."})", Kind::OrderNotFound, 170213, "Order does not exist."},
      {R"({"retCode":110004,"retMsg":"x"})", Kind::InsufficientFunds, 110004, "x"},
      {R"({"retCode":110012,"retMsg":"x"})", Kind::InsufficientFunds, 110012, "x"},
      {R"({"retCode":170131,"retMsg":"Balance insufficient"})", Kind::InsufficientFunds, 170131, "Balance insufficient"},
      {R"({"retCode":110003,"retMsg":"x"})", Kind::InvalidOrder, 110003, "x"},
      {R"({"retCode":110008,"retMsg":"x"})", Kind::InvalidOrder, 110008, "x"},
      {R"({"retCode":110019,"retMsg":"x"})", Kind::InvalidOrder, 110019, "x"},
      {R"({"retCode":110032,"retMsg":"x"})", Kind::InvalidOrder, 110032, "x"},
      {R"({"retCode":111010,"retMsg":"x"})", Kind::InvalidOrder, 111010, "x"},
      {R"({"retCode":110007,"retMsg":"ab not enough"})", Kind::InsufficientFunds, 110007, "ab not enough"},
      {R"({"retCode":10004,"retMsg":"error sign"})", Kind::Unknown, 10004, "error sign"},
      {R"({"retCode":-1,"retMsg":"neg"})", Kind::Unknown, -1, "neg"},
      {R"(["msg in array", 110007])", Kind::InsufficientFunds, 110007, "msg in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto e = be::check_body(c.body, std::nullopt, kNow);
    // A zero code must give no error at all, so there is nothing further to compare.
    if (!c.kind) {
      EXPECT_FALSE(e);
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_type.kind, *c.kind);
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->message, c.message);
  }
}

TEST(BybitErrorMapping, RateLimitWithAndWithoutResetHeader) {
  for (std::int64_t code : {10006, 10018}) {
    const std::string body = R"({"retCode":)" + std::to_string(code) + R"(,"retMsg":"Too many visits!"})";
    // The header is an absolute time, not a duration: 1700000001500 less the fixed 1700000000000
    // leaves a wait of 1500 ms.
    auto with = be::check_body(body, "1700000001500", kNow);
    ASSERT_TRUE(with);
    EXPECT_EQ(with->error_type.kind, Kind::RateLimit);
    EXPECT_EQ(with->error_type.retry_after, std::chrono::nanoseconds(1500ms));
    // The wait, the venue's code and its words.
    EXPECT_EQ(with->code, code);
    EXPECT_EQ(with->message, "Too many visits!");

    // Without the header it is still a rate limit, with the venue's code and message.
    auto without = be::check_body(body, std::nullopt, kNow);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->error_type.kind, Kind::RateLimit);
    // No header means no known wait, which differs from a wait of zero: a caller must not read the
    // empty value as permission to retry at once.
    EXPECT_EQ(without->error_type.retry_after, std::nullopt);
    EXPECT_EQ(without->code, code);
    EXPECT_EQ(without->message, "Too many visits!");
  }
  // The first header used with this body lies 1000 ms before the fixed clock. The wait is held at
  // zero instead of going negative.
  const std::string body = R"({"retCode":10006,"retMsg":"x"})";
  // A reset already past: retry at once; an unusable header still reports the rate limit.
  EXPECT_EQ(be::check_body(body, "1699999999000", kNow)->error_type.retry_after, std::chrono::nanoseconds(0));
  auto bad = be::check_body(body, "soon", kNow);
  EXPECT_EQ(bad->error_type.kind, Kind::RateLimit);
  EXPECT_EQ(bad->error_type.retry_after, std::nullopt);
  // The reason the header was unusable is added in parentheses after the venue's own words, so
  // neither is lost.
  EXPECT_EQ(bad->message, "x (failed to parse the reset timestamp to u64)");
  EXPECT_EQ(bad->code, 10006);
}

TEST(BybitErrorMapping, HandlerReadsTheResetHeaderWithoutRegardToCase) {
  qz_core::client::rest::common::RestResponse r;
  r.status = 200;
  r.content = R"({"retCode":10018,"retMsg":"x"})";
  // check_error takes no clock, so the reset is set 60 s ahead of the real one. The test asks just
  // for more than 30 s, which leaves room for a slow run.
  const auto reset = std::chrono::duration_cast<std::chrono::milliseconds>(
                         (std::chrono::system_clock::now() + 60s).time_since_epoch())
                         .count();
  // The name is in lower case here, while the spot test below writes it with capitals.
  r.header.append("x-bapi-limit-reset-timestamp", std::to_string(reset));
  auto e = be::ErrorHandlerBybit().check_error(r);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type.kind, Kind::RateLimit);
  ASSERT_TRUE(e->error_type.retry_after);
  EXPECT_GT(*e->error_type.retry_after, std::chrono::nanoseconds(30s));
}

TEST(BybitErrorMapping, UnreadableBodies) {
  // In order: a code sent as a string, a missing message, an empty body, the code given under two
  // spellings, text after the JSON, and an array without a code.
  for (std::string body : {std::string(R"({"retCode":"0","retMsg":"OK"})"), std::string(R"({"retCode":0})"),
                           std::string(""), std::string(R"({"retCode":0,"code":0,"retMsg":"OK"})"),
                           std::string(R"({"retCode":0,"retMsg":"OK"} trailing)"), std::string(R"(["only msg"])")}) {
    SCOPED_TRACE(body);
    auto e = be::check_body(body, std::nullopt, kNow);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_type.kind, Kind::ParsingError);
    // Some of these bodies do contain a zero code, yet none is reported: a body that can't be read
    // whole must pass neither as a success nor as a venue code.
    EXPECT_EQ(e->code, std::nullopt);
    EXPECT_TRUE(e->message.starts_with("Unable to parse response.content: ")) << e->message;
    // The raw body closes the message after a line break, so a log shows what the venue sent.
    EXPECT_TRUE(e->message.ends_with("\n" + body)) << e->message;
  }
  // The parser names a field by its shortest spelling, so a missing retMsg is reported as `msg`,
  // and retCode beside code counts as `code` twice.
  EXPECT_NE(be::check_body(R"({"retCode":0})", std::nullopt, kNow)->message.find("missing field `msg`"),
            std::string::npos);
  EXPECT_NE(be::check_body(R"({"retCode":0,"code":0,"retMsg":"OK"})", std::nullopt, kNow)->message.find("duplicate field `code`"),
            std::string::npos);
}

// The same 10006 that the general mapping turns into a rate limit is Unknown here, even with a
// reset header present. Code and message still come through, so callers can tell the cases apart
// by code.
TEST(BybitErrorMapping, SpotHandlerKnowsNoCodes) {
  qz_core::client::rest::common::RestResponse r;
  r.content = R"({"retCode":10006,"retMsg":"Too many visits!"})";
  r.header.append("X-Bapi-Limit-Reset-Timestamp", "1700000001500");
  auto e = be::ErrorHandlerBybitSpot().check_error(r);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type.kind, Kind::Unknown);
  EXPECT_EQ(e->code, 10006);
  EXPECT_EQ(e->message, "Too many visits!");
  // Only insufficient funds and unknown orders have their kinds.
  for (const auto& [code, kind] : {std::pair{170131, Kind::InsufficientFunds}, std::pair{170213, Kind::OrderNotFound},
                                   std::pair{110007, Kind::InsufficientFunds}, std::pair{10003, Kind::Unknown}}) {
    r.content = R"({"retCode":)" + std::to_string(code) + R"(,"retMsg":"m"})";
    EXPECT_EQ(be::ErrorHandlerBybitSpot().check_error(r)->error_type.kind, kind) << code;
  }
}

}  // namespace
