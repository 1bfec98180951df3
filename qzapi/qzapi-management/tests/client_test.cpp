// The channel and the secret service client against a real gRPC server on loopback.
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "qz-core/testkit/testkit.hpp"
#include "qzapi/qzapi-management/src/lib.hpp"
#include "qzapi/qzapi-testkit/src/fake_management.hpp"

namespace {

using qz_core::testkit::ScopedEnv;
using qz_core::testkit::TestCa;
using qzapi_management::ChannelOptions;
using qzapi_management::Management;
using qzapi_testkit::FakeManagement;
using qzapi_testkit::FakeManagementOptions;
using qzapi_utils::Status;
using qzapi_utils::StatusCode;
namespace services = qzapi_management::protos::services;

std::shared_ptr<const qzapi_utils::AuthInterceptor> token(std::string t) {
  return std::make_shared<const qzapi_utils::TokenAuthInterceptor>(t);
}

services::GetSecretsByUserResponse one_secret(const std::string& id) {
  services::GetSecretsByUserResponse r;
  r.add_secrets()->mutable_secret()->set_id(id);
  return r;
}

constexpr ChannelOptions kQuick{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};

TEST(ManagementClient, CallsOverTlsOnAnyPortAndOverLoopbackClearText) {
  ScopedEnv roots("SSL_CERT_FILE", TestCa::shared().ca_file());
  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "tls" : "clear text");
    FakeManagement srv({.tls = tls});
    srv.set_reply(one_secret("s1"));
    auto m = Management::with_interceptor(srv.url(), token("tok-1"), kQuick);
    ASSERT_TRUE(m) << m.error().text;
    auto reply = m->secret_service().get_secrets_by_user({});
    ASSERT_TRUE(reply) << reply.error().to_string();
    ASSERT_EQ(reply->secrets_size(), 1);
    EXPECT_EQ(reply->secrets(0).secret().id(), "s1");
    EXPECT_EQ(srv.authorizations(), (std::vector<std::vector<std::string>>{{"Token tok-1"}}));
  }
}

// TLS trusts the configured roots only and checks the host name; it never falls back.
TEST(ManagementClient, TlsFailuresRefuseTheConnection) {
  auto foreign = TestCa::make();
  auto misnamed = TestCa::make("DNS:other.example");
  struct Case {
    const char* label;
    std::string trusted_ca_file;
    FakeManagementOptions server;
    bool https;
  };
  const Case cases[] = {
      {"certificate from another CA", TestCa::shared().ca_file(),
       {.tls = true, .cert_pem = foreign->cert_pem(), .key_pem = foreign->key_pem()}, true},
      {"certificate for another name", misnamed->ca_file(),
       {.tls = true, .cert_pem = misnamed->cert_pem(), .key_pem = misnamed->key_pem()}, true},
      {"https to a clear-text server", TestCa::shared().ca_file(), {.tls = false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv roots("SSL_CERT_FILE", c.trusted_ca_file);
    FakeManagement srv(c.server);
    auto m = Management::with_interceptor("https://localhost:" + std::to_string(srv.port()), token("t"), kQuick);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text, "transport error");
    EXPECT_EQ(srv.calls(), 0u);
  }
}

TEST(ManagementClient, ConnectingIsBounded) {
  ScopedEnv roots("SSL_CERT_FILE", TestCa::shared().ca_file());
  // A port that accepts connections but never speaks (the kernel completes them).
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto silent_url = "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  // A port nobody listens on.
  std::uint16_t closed_port = 0;
  {
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  for (const auto& url : {silent_url, "http://127.0.0.1:" + std::to_string(closed_port)}) {
    auto m = Management::with_interceptor(url, token("t"), {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
    ASSERT_FALSE(m) << url;
    EXPECT_EQ(m.error().text, "transport error");
  }
}

TEST(ManagementClient, CallsAreBoundedAndServerStatusesPassThrough) {
  FakeManagement srv;
  auto m = Management::with_interceptor(srv.url(), token("t"), {std::chrono::milliseconds(2000), std::chrono::milliseconds(200)});
  ASSERT_TRUE(m);
  srv.set_delay(std::chrono::milliseconds(30'000));
  auto slow = m->secret_service().get_secrets_by_user({});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().code, StatusCode::DeadlineExceeded);

  srv.set_delay(std::chrono::milliseconds(0));
  srv.set_status(Status{StatusCode::PermissionDenied, "no"});
  auto denied = m->secret_service().get_secrets_by_user({});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), (Status{StatusCode::PermissionDenied, "no"}));
}

// A server gone after the connection was made: the call finds the channel failing instead of
// ready (once the channel has seen the connection close; a call racing that sees gRPC's own
// Unavailable).
TEST(ManagementClient, AChannelLostBeforeTheCallIsNotReady) {
  auto srv = std::make_unique<FakeManagement>();
  auto m = Management::with_interceptor(srv->url(), token("t"), kQuick);
  ASSERT_TRUE(m);
  srv.reset();
  std::expected<services::GetSecretsByUserResponse, Status> r;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    r = m->secret_service().get_secrets_by_user({});
    ASSERT_FALSE(r);
  } while (r.error().code == StatusCode::Unavailable && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(r.error(), (Status{StatusCode::Unknown, "Service was not ready: transport error"}));
}

// A token the metadata cannot carry ends the call before anything is sent.
TEST(ManagementClient, UnsendableTokensFailWithoutSending) {
  FakeManagement srv;
  for (const std::string& t : {std::string("a\nb"), std::string("a\x7f"), std::string("caf\xc3\xa9"), std::string("a\tb")}) {
    SCOPED_TRACE(t);
    auto m = Management::with_interceptor(srv.url(), token(t), kQuick);
    ASSERT_TRUE(m);
    auto r = m->secret_service().get_secrets_by_user({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (Status{StatusCode::Internal, "Failed to parse metadata"}));
  }
  EXPECT_EQ(srv.calls(), 0u);
}

}  // namespace
