#include <gtest/gtest.h>

#include "qz-core/testkit/testkit.hpp"
#include "qzapi/qzapi-management/src/lib.hpp"

namespace {

using qz_core::testkit::LogCapture;
using qz_core::testkit::ScopedEnv;
using qz_core::testkit::TestCa;
using qzapi_management::construct_endpoint;

// The URL is parsed: scheme, host and port decide; text elsewhere does not.
TEST(Endpoint, UrlTable) {
  ScopedEnv roots("SSL_CERT_FILE", TestCa::shared().ca_file());
  struct Case {
    const char* url;
    const char* target;  // empty: refused with "invalid URI"
    bool tls;
  };
  const Case cases[] = {
      {"https://localhost:8443", "localhost:8443", true},
      {"https://Mgmt.Example.com", "mgmt.example.com:443", true},
      {"https://mgmt.example.com/", "mgmt.example.com:443", true},
      {"http://127.0.0.1:50051", "127.0.0.1:50051", false},
      {"http://httpsbox.example", "httpsbox.example:80", false},
      {"HTTP://127.0.0.1", "127.0.0.1:80", false},
      {"https://[::1]:9000", "[::1]:9000", true},
      {"mgmt.example.com", "", false},
      {"mgmt.example.com:443", "", false},
      {"ftp://mgmt.example.com", "", false},
      {"wss://mgmt.example.com", "", false},
      {"https://mgmt.example.com/api", "", false},
      {"https://mgmt.example.com?x=1", "", false},
      {"https://mgmt.example.com#f", "", false},
      {"https://user:pw@mgmt.example.com", "", false},
      {"https://mgmt.example.com:99999", "", false},
      {"https:// spaced", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto e = construct_endpoint(c.url);
    if (!*c.target) {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().text, "invalid URI");
      continue;
    }
    ASSERT_TRUE(e) << e.error().text;
    EXPECT_EQ(e->target(), c.target);
    EXPECT_EQ(e->tls.has_value(), c.tls);
    if (c.tls) {
      EXPECT_EQ(e->tls->server_name, e->host);
      EXPECT_EQ(e->tls->root_certificates, TestCa::shared().ca_pem());
    }
  }
}

TEST(Endpoint, TrustComesFromTheGivenCaOrTheBundle) {
  auto other = TestCa::make();
  auto e = construct_endpoint("https://localhost:1", other->ca_pem());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->tls->root_certificates, other->ca_pem());

  for (const std::string& bad : {std::string("not a certificate"), std::string(""),
                                 TestCa::shared().ca_pem() + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    auto r = construct_endpoint("https://localhost:1", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "transport error");
  }
  // A CA for a clear-text endpoint cannot apply.
  auto plain = construct_endpoint("http://localhost:1", TestCa::shared().ca_pem());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text, "transport error");

  ScopedEnv missing("SSL_CERT_FILE", TestCa::shared().dir() + "/no-such-file.pem");
  auto unreadable = construct_endpoint("https://localhost:1");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text, "transport error");
}

TEST(Endpoint, ClearTextOffLoopbackIsWarnedAbout) {
  struct Case {
    const char* url;
    bool warned;
  };
  const Case cases[] = {{"http://mgmt.example.com:8080", true}, {"http://10.0.0.5", true},
                        {"http://127.0.0.1:8080", false},       {"http://127.9.9.9", false},
                        {"http://localhost:1", false},          {"http://[::1]:1", false}};
  for (const auto& c : cases) {
    LogCapture logs;
    ASSERT_TRUE(construct_endpoint(c.url));
    auto warns = logs.messages("qzapi_management", qz_core::utils::log::Level::Warn);
    EXPECT_EQ(warns.size(), c.warned ? 1u : 0u) << c.url;
    if (c.warned) {
      EXPECT_NE(warns[0].find("the access token travels unencrypted"), std::string::npos) << warns[0];
    }
  }
}

}  // namespace
