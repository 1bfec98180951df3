// The Gate.io error-label table and the reply check every Gate.io client shares.
#include <gtest/gtest.h>

#include <string>

#include "qz-exchanges/src/gateio/error.hpp"
#include "qz-exchanges/tests/gateio/fake_gateio.hpp"

namespace {

namespace error = qz_exchanges::gateio::error;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;

// Every label here yields an error, listed or not. A label the table lacks, such as
// POSITION_HOLDING, still counts as a refusal and only its kind falls back to Unknown.
TEST(GateIoErrors, LabelsMapToTheirKinds) {
  // Matching is exact: "invalid_key" in lower case and "INVALID_KEY " with a trailing space both
  // come out Unknown, so a lookup that trims or folds case would fail here.
  const std::pair<const char*, Kind> cases[] = {
      {"INVALID_SIGNATURE", Kind::Authentication},   {"INVALID_KEY", Kind::Authentication},
      {"REQUEST_EXPIRED", Kind::Authentication},     {"MISSING_REQUIRED_HEADER", Kind::Authentication},
      {"IP_FORBIDDEN", Kind::Authentication},        {"NOT_FOUND", Kind::UnviableParameter},
      {"INVALID_PARAM_VALUE", Kind::UnviableParameter}, {"MISSING_REQUIRED_PARAM", Kind::UnviableParameter},
      {"ORDER_NOT_FOUND", Kind::InvalidOrder},       {"ORDER_FINISHED", Kind::InvalidOrder},
      {"SIZE_TOO_SMALL", Kind::InvalidOrder},        {"ORDER_CLOSED", Kind::InvalidOrder},
      {"AMOUNT_TOO_LITTLE", Kind::InvalidOrder},     {"INSUFFICIENT_AVAILABLE", Kind::InsufficientFunds},
      {"BALANCE_NOT_ENOUGH", Kind::InsufficientFunds}, {"invalid_key", Kind::Unknown},
      {"INVALID_KEY ", Kind::Unknown},               {"", Kind::Unknown},
      {"POSITION_HOLDING", Kind::Unknown},
  };
  for (const auto& [label, kind] : cases) {
    const auto e = error::check_body(gateio_test::label_body(label, "any text"));
    // The assertion ends the test on an empty result, before the lines below dereference it.
    ASSERT_TRUE(e) << label;
    EXPECT_EQ(e->error_type.kind, kind) << label;
    // The venue's message beside the label (for any status, as a rate limit's refusal keeps it).
    EXPECT_EQ(e->message, std::string(label) + (*label ? ": " : "") + "any text");
    // The label is text and goes into the message; the code stays unset.
    EXPECT_FALSE(e->code);
  }
  EXPECT_EQ(error::check_body(gateio_test::data_file("error_label_message.docexample.json"))->error_type.kind,
            Kind::UnviableParameter);
}

// What a refusal keeps of a body (a rate limit's and any other): the label and the message.
TEST(GateIoErrors, TheRefusalWordsAreTheLabelAndTheMessage) {
  // The ": " separator appears only when both parts are non-empty, so an empty label gives "slow
  // down" alone.
  const std::pair<std::string, std::string> cases[] = {
      {gateio_test::label_body("TOO_MANY_REQUESTS", "Request Rate limit Exceeded"),
       "TOO_MANY_REQUESTS: Request Rate limit Exceeded"},
      {gateio_test::label_body("TOO_MANY_REQUESTS", ""), "TOO_MANY_REQUESTS"},
      {gateio_test::label_body("", "slow down"), "slow down"},
  };
  for (const auto& [body, words] : cases) {
    const auto e = error::refusal_words(body);
    ASSERT_TRUE(e) << body;
    EXPECT_EQ(e->message, words);
    EXPECT_FALSE(e->code);
  }
  // A body that is not a label record gives no words at all, rather than its raw text.
  EXPECT_FALSE(error::refusal_words("<html>Too Many Requests</html>"));
  EXPECT_FALSE(error::refusal_words(""));
}

TEST(GateIoErrors, OnlyTheLabelRecordIsAnError) {
  // The record is also read from an array by position, label first and message second.
  EXPECT_EQ(error::check_body(R"(["FORBIDDEN","no"])")->error_type.kind, Kind::Authentication);
  // Key order does not matter, and unknown members are skipped even when they hold nested values.
  EXPECT_EQ(error::check_body(R"({"message":"m","label":"READ_ONLY","extra":[1,{"a":null}]})")->error_type.kind,
            Kind::Authentication);
  // Near misses: no message, a numeric label, a repeated label, a record wrapped in an array, text
  // after the object. An empty result also covers an empty body and an HTML page, so it does not
  // show that the body is a usable reply.
  for (const std::string& body : std::vector<std::string>{
           R"({"label":"SIZE_TOO_SMALL"})", R"({"label":1,"message":"m"})", R"({"label":"A","message":"m","label":"B"})",
        R"([{"label":"A","message":"m"}])", "", "<html>Bad Gateway</html>", R"({"label":"A","message":"m"} x)",
        gateio_test::data_file("futures_usdt_place_order.docexample.json"),
        gateio_test::data_file("futures_usdt_open_orders.docexample.json")})
    EXPECT_FALSE(error::check_body(body)) << body;
}

}  // namespace
