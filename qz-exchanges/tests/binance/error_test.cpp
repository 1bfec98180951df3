// The one Binance error-code table, for every Binance market.
#include <gtest/gtest.h>

#include "qz-exchanges/src/binance/error.hpp"
#include "qz-exchanges/tests/binance/samples.hpp"

namespace {

namespace be = qz_exchanges::binance::error;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;

TEST(BinanceErrors, CodeTable) {
  struct Case {
    std::int64_t code;
    Kind kind;
    std::int64_t reported;
    bool own_message;  // the body's msg is kept
  } cases[] = {
      // A rate limit keeps the venue's code and words (they say which limit, and until when a ban lasts).
      {-1003, Kind::RateLimit, -1003, true}, {-1015, Kind::RateLimit, -1015, true},
      {-1014, Kind::OrderNotFound, -1014, true}, {-1000, Kind::Unknown, -1000, true},
      {-1001, Kind::Unknown, -1001, true},     {-1002, Kind::Unknown, -1002, true},
      {-1004, Kind::ServiceUnavailable, -1004, true}, {-1008, Kind::ServiceUnavailable, -1008, true},
      {-1009, Kind::Unknown, -1009, true},     {-1013, Kind::Unknown, -1013, true},
      {-1021, Kind::Unknown, -1021, true},     {-1022, Kind::Unknown, -1022, true},
      {-1101, Kind::UnviableParameter, -1101, true}, {-1102, Kind::UnviableParameter, -1102, true},
      {-1106, Kind::UnviableParameter, -1106, true}, {-1107, Kind::Unknown, -1107, true},
      {-1108, Kind::InvalidOrder, -1108, true}, {-1121, Kind::InvalidOrder, -1121, true},
      {-1136, Kind::InvalidOrder, -1136, true}, {-1137, Kind::Unknown, -1137, true},
      {-2014, Kind::Authentication, -2014, true}, {-2015, Kind::Authentication, -2015, true},
      {-2016, Kind::Unknown, -2016, true},     {-2017, Kind::Authentication, -2017, true},
      {-2010, Kind::Unknown, -2010, true},     {-2011, Kind::OrderNotFound, -2011, true},
      {-2012, Kind::Unknown, -2012, true},     {-2013, Kind::OrderNotFound, -2013, true},
      {-2018, Kind::InsufficientFunds, -2018, true}, {-2019, Kind::InsufficientFunds, -2019, true},
      {-2020, Kind::Unknown, -2020, true},     {-2022, Kind::Unknown, -2022, true},
      {-4056, Kind::Authentication, -4056, true}, {-4057, Kind::Authentication, -4057, true},
      {1, Kind::Unknown, 1, true},             {201, Kind::Unknown, 201, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto e = be::check_body(R"({"code":)" + std::to_string(c.code) + R"(,"msg":"venue text","extra":[1]})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_type.kind, c.kind);
    EXPECT_EQ(e->code, c.reported);
    EXPECT_EQ(e->message, c.own_message ? "venue text" : "");
    EXPECT_FALSE(e->error_type.retry_after);
  }
}

TEST(BinanceErrors, OnlyAnErrorRecordIsAnError) {
  for (const char* body : {"", "[]", "[{\"code\":-1003,\"msg\":\"x\"}]", "<html>busy</html>", "{\"code\":\"-1003\",\"msg\":\"x\"}",
                           "{\"code\":-1003}", "{\"code\":-1003.5,\"msg\":\"x\"}", "{\"code\":-1003,\"msg\":null}",
                           "{\"code\":-1003,\"msg\":\"x\",\"code\":-1014}", "{\"code\":-1003,\"msg\":\"x\"} trailing",
                           R"({"orderId":28,"symbol":"BTCUSDT"})"}) {
    EXPECT_FALSE(be::check_body(body)) << body;
  }
  // The futures markets confirm with code 200, the options market with code 0; that is no error.
  EXPECT_FALSE(be::check_body(R"({"code":200,"msg":"The operation of cancel all open order is done."})"));
  EXPECT_FALSE(be::check_body(R"({"code":0,"msg":"success"})"));
  // The array form holds the message first, then the code.
  auto arr = be::check_body(R"(["gone",-1014])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->error_type.kind, Kind::OrderNotFound);
  EXPECT_EQ(arr->message, "gone");
}

TEST(BinanceErrors, RecordedBodies) {
  auto key = be::check_body(binance_test::data_file("errors/invalid_key_-2015.json"));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->display(),
            "Type: Authentication Message: Invalid API-key, IP, or permissions for action. Code Some(-2015)");
  auto window = be::check_body(binance_test::data_file("errors/recv_window_-1021.json"));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->error_type.kind, Kind::Unknown);
  EXPECT_EQ(window->code, -1021);
}

}  // namespace
