/*
 * Feeds response bodies to check_body and checks which of them come back as errors, with which
 * kind, code and message. The bodies come from three places: a template filled with one code at a
 * time, recorded replies on disk, and literals written in the test. A plain success gives no
 * error, and so does a code 1 or 2 reply with per-order elements, which is left to the order
 * operations. A body that cannot be read becomes a parsing error that quotes the body.
 */
#include "qz-exchanges/src/okx/error.hpp"

#include <gtest/gtest.h>

#include "qz-exchanges/tests/okx/fake_okx.hpp"

namespace {

namespace okx = qz_exchanges::okx;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using okx::error::check_body;

TEST(OkxErrors, CodeTable) {
  struct Case {
    const char* code;  // as the body carries it (with its JSON quotes, or a bare number)
    std::optional<Kind> kind;
    std::optional<std::int64_t> error_code;
    const char* message;
  };
  // Neighbouring codes pin the edges where the kind changes: 50099 is Unknown but 50100 is
  // Authentication, 50120 is Authentication but 50121 is Unknown, and 51326 is InvalidOrder but
  // 51327 is Unknown. Keep both sides of an edge when changing the mapping.
  const Case cases[] = {
      {R"("0")", std::nullopt, std::nullopt, ""},
      {"0", std::nullopt, std::nullopt, ""},
      // A rate limit keeps OKX's code and words.
      {R"("50011")", Kind::RateLimit, 50011, "m"},
      {"50011", Kind::RateLimit, 50011, "m"},
      {R"("52916")", Kind::InsufficientFunds, 52916, "m"},
      {R"("52915")", Kind::Unknown, 52915, "m"},
      {R"("52917")", Kind::Unknown, 52917, "m"},
      {R"("50099")", Kind::Unknown, 50099, "m"},
      {R"("50100")", Kind::Authentication, 50100, "m"},
      {"50113", Kind::Authentication, 50113, "m"},
      {R"("50120")", Kind::Authentication, 50120, "m"},
      {R"("50121")", Kind::Unknown, 50121, "m"},
      {R"("50999")", Kind::Unknown, 50999, "m"},
      {R"("51000")", Kind::InvalidOrder, 51000, "m"},
      // Insufficient funds and unknown orders have their own kinds.
      {R"("51008")", Kind::InsufficientFunds, 51008, "m"},
      {R"("51119")", Kind::InsufficientFunds, 51119, "m"},
      {R"("51127")", Kind::InsufficientFunds, 51127, "m"},
      {R"("51131")", Kind::InsufficientFunds, 51131, "m"},
      {R"("51009")", Kind::InvalidOrder, 51009, "m"},
      {R"("51603")", Kind::OrderNotFound, 51603, "m"},
      {R"("51326")", Kind::InvalidOrder, 51326, "m"},
      {R"("51327")", Kind::Unknown, 51327, "m"},
      {R"("-1")", Kind::Unknown, -1, "m"},
      {R"("1")", Kind::Unknown, 1, "m"},  // a code-1 reply without per-order elements
  };
  for (const auto& c : cases) {
    // The code is spliced in without added quotes, so "50011" as a string and 50011 as a bare
    // number both reach the reader and must give the same result.
    const std::string body = std::string(R"({"code":)") + c.code + R"(,"msg":"m","data":[]})";
    auto e = check_body(body);
    // Presence is asserted first because the lines below dereference both optionals; the two
    // success rows leave the loop body at the continue.
    ASSERT_EQ(e.has_value(), c.kind.has_value()) << body;
    if (!e) continue;
    EXPECT_EQ(e->error_type.kind, *c.kind) << body;
    EXPECT_EQ(e->code, c.error_code) << body;
    EXPECT_EQ(e->message, c.message) << body;
    // Even the rate limit rows carry no retry time, since the body alone is given to check_body.
    EXPECT_FALSE(e->error_type.retry_after);
  }
}

TEST(OkxErrors, RecordedErrorBodies) {
  struct Case {
    const char* file;
    Kind kind;
    std::optional<std::int64_t> code;
  };
  const Case cases[] = {
      {"error_50011_too_many_requests.json", Kind::RateLimit, 50011},
      {"error_50111_invalid_access_key.json", Kind::Authentication, 50111},
      {"error_50113_invalid_sign_2021_numeric.json", Kind::Authentication, 50113},
      {"error_51000_parameter_instId.json", Kind::InvalidOrder, 51000},
      {"error_50102_timestamp_expired_demo.json", Kind::Authentication, 50102},
  };
  for (const auto& c : cases) {
    auto e = check_body(okx_test::data_file(c.file));
    ASSERT_TRUE(e) << c.file;
    EXPECT_EQ(e->error_type.kind, c.kind) << c.file;
    EXPECT_EQ(e->code, c.code) << c.file;
  }
}

TEST(OkxErrors, PartialFailuresReachTheOperations) {
  // Code 1 or 2 with per-order verdicts: the order operation reads each element.
  EXPECT_FALSE(check_body(okx_test::data_file("error_code1_sCode51000_ordId.json")));
  // The second order failed with 51008, yet no error is returned here; otherwise the caller would
  // lose the verdict on order 1, which was accepted.
  EXPECT_FALSE(check_body(
      R"({"code":"2","msg":"Batch operation partially succeeded","data":[{"ordId":"1","clOrdId":"","sCode":"0","sMsg":""},{"ordId":"","clOrdId":"","sCode":"51008","sMsg":"Insufficient balance"}]})"));
  // Any other code with elements still fails the call.
  auto e = check_body(R"({"code":"50001","msg":"busy","data":[{"sCode":"0"}]})");
  // The element says sCode 0, but the outer 50001 decides.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 50001);
}

TEST(OkxErrors, UnreadableBodies) {
  struct Case {
    std::string body;
    const char* reader_error;
  };
  const Case cases[] = {
      {R"({"code":"0","data":[]})", "missing field `msg`"},
      {R"({"code":"0","msg":null})", "invalid type: null, expected a string"},
      {R"({"ret_code":"0","ret_msg":""})", "missing field `msg`"},
      {R"({"code":"1.5","msg":""})", ""},
      {R"({"code":"0","code":"0","msg":""})", "duplicate field `code`"},
      {"<html>busy</html>", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto e = check_body(c.body);
    ASSERT_TRUE(e) << c.body;
    EXPECT_EQ(e->error_type.kind, Kind::ParsingError);
    // No code is reported even where the body held one: {"code":"0","data":[]} fails on the
    // missing msg, and its 0 is dropped.
    EXPECT_FALSE(e->code);
    EXPECT_TRUE(e->message.starts_with("Unable to parse response.content: Error(")) << e->message;
    // The raw body follows the reader's error on a new line, unshortened, so a reply such as an
    // HTML page can be recognised from the message.
    EXPECT_TRUE(e->message.ends_with(")\n" + c.body)) << e->message;
    EXPECT_NE(e->message.find(c.reader_error), std::string::npos) << e->message;
  }
}

}  // namespace
