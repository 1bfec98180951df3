#include <gtest/gtest.h>

#include "qzapi/qzapi-utils/src/lib.hpp"

namespace {

using qzapi_utils::Metadata;
using qzapi_utils::Status;
using qzapi_utils::StatusCode;
using qzapi_utils::TokenAuthInterceptor;

TEST(TokenAuthInterceptor, HeaderValueTable) {
  struct Case {
    std::string token;
    std::optional<std::string> value;  // none: the call ends with "Failed to parse metadata"
  };
  const Case cases[] = {
      {"abc123", "Token abc123"},
      {"", "Token "},
      {" padded ", "Token  padded "},
      {"a\tb", "Token a\tb"},
      {"caf\xc3\xa9", "Token caf\xc3\xa9"},
      {"a\nb", std::nullopt},
      {"a\rb", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"\x1f", std::nullopt},
      {"a\x7f", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    auto r = TokenAuthInterceptor(c.token).auth_interceptor({});
    if (c.value) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, (Metadata{{"authorization", *c.value}}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), (Status{StatusCode::Internal, "Failed to parse metadata"}));
      EXPECT_EQ(r.error().to_string(), "status: Internal, message: \"Failed to parse metadata\"");
    }
  }
}

TEST(TokenAuthInterceptor, ReplacesEveryEarlierAuthorizationAndKeepsOtherEntries) {
  Metadata md{{"authorization", "old1"}, {"x-request", "1"}, {"authorization", "old2"}};
  auto r = TokenAuthInterceptor("t").auth_interceptor(md);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Metadata{{"x-request", "1"}, {"authorization", "Token t"}}));
}

TEST(TokenAuthInterceptor, DebugTextHidesTheToken) {
  EXPECT_EQ(TokenAuthInterceptor("s3cr3t").debug(), "TokenAuthInterceptor { token: <redacted> }");
}

TEST(Status, TextNamesTheCodeAndEscapesTheMessage) {
  EXPECT_EQ((Status{StatusCode::Unauthenticated, "bad \"token\"\n"}).to_string(),
            "status: Unauthenticated, message: \"bad \\\"token\\\"\\n\"");
  EXPECT_EQ(qzapi_utils::code_name(static_cast<StatusCode>(42)), "Code(42)");
}

}  // namespace
