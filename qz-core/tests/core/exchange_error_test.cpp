#include <gtest/gtest.h>

#include "qz-core/src/domain/exchanges/common.hpp"

using namespace qz_core::domain::exchanges::common;
using namespace std::chrono_literals;

TEST(ExchangeError, TextForms) {
  ExchangeError rl(ExchangeErrorType::rate_limit(), "");
  EXPECT_EQ(rl.display(), "Type: RateLimit(None) Message:  Code None");
  ExchangeError banned(ExchangeErrorType::rate_limit(), "IP banned by Binance");
  EXPECT_EQ(banned.debug(), R"(ExchangeError { error_type: RateLimit(None), message: "IP banned by Binance", code: None })");
  EXPECT_EQ(ExchangeErrorType::rate_limit(1800s).debug(), "RateLimit(Some(1800s))");
  EXPECT_EQ(ExchangeErrorType::rate_limit(1500ms).debug(), "RateLimit(Some(1.5s))");
  ExchangeError coded(ExchangeErrorType::Kind::InvalidOrder, "bad \"q\"\n", -1003);
  EXPECT_EQ(coded.display(), "Type: InvalidOrder Message: bad \"q\"\n Code Some(-1003)");
  EXPECT_EQ(coded.debug(), R"(ExchangeError { error_type: InvalidOrder, message: "bad \"q\"\n", code: Some(-1003) })");
  auto sent = ExchangeError::send(qz_core::utils::Error("boom"));
  EXPECT_EQ(sent.message, "boom");
  EXPECT_EQ(sent.error_type, ExchangeErrorType::Kind::Send);
  EXPECT_EQ(sent.code, std::nullopt);
}

TEST(BoxedError, ChainsContext) {
  auto e = qz_core::utils::Error("inner").context("middle").context("outer");
  EXPECT_EQ(e.display(), "outer");
  EXPECT_EQ(e.chain(), "outer: middle: inner");
  EXPECT_EQ(e.debug(), "outer\n\nCaused by:\n    0: middle\n    1: inner");
}
