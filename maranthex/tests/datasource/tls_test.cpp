// https and wss endpoints: the peer's chain and name are checked against SSL_CERT_FILE.
#include <gtest/gtest.h>

#include "maranthex/src/datasource/client.hpp"
#include "maranthex/tests/datasource/service_fixture.hpp"
#include "qz-core/testkit/testkit.hpp"

namespace datasource_tls_test {

using namespace maranthex::datasource::client;
using datasource_test::run;
using qz_core::testkit::FakeServer;
using qz_core::testkit::Reply;
using qz_core::testkit::ScopedEnv;
using qz_core::testkit::TestCa;

// The same topic is the key of the canned reply in SetUp; change one and the lookup of the
// downloaded rows no longer finds them.
const std::string kBtc = "candles-1m-BTC/USD-bybit";

class DatasourceTls : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so a route replaced in one test does not carry over
  // to the next.
  void SetUp() override {
    server_.route("GET", "/historical_candles_normalized",
                  Reply::json(R"({"candles-1m-BTC/USD-bybit":[{"start":"60000","close":"1.5"}]})"));
    // A TLS peer that declines the upgrade: reaching its answer proves the TLS handshake.
    server_.route("GET", "/ws", Reply::with_status(403, "tls ok"));
    server_.start();
  }
  FakeServer server_;
};

TEST_F(DatasourceTls, HttpsDownloadTrustsTheConfiguredRoots) {
  // Stays in force for both downloads below, so the roots are the only setting that differs
  // between them.
  ScopedEnv host("DATASOURCE_RESTFUL_HOST", "https://localhost:" + std::to_string(server_.port()));
  {
    ScopedEnv roots("SSL_CERT_FILE", TestCa::shared().ca_file());
    // The client is a temporary that lives to the end of this statement; run blocks until the
    // coroutine has finished, so the coroutine never outlives it.
    auto r = run(DataSourceClient{}.retrieve_historical_candles({kBtc}, 1, std::nullopt, "key", "secret"));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->at(kBtc).at(0).at("close"), "1.5");
    auto req = server_.requests().back();
    EXPECT_EQ(req.header("x-maranthex-api-key"), "key");
    EXPECT_EQ(req.header("x-maranthex-api-secret"), "secret");
  }
  // A separately made CA that did not issue the server's certificate: with it as the only
  // configured root, the same download has to fail.
  auto foreign = TestCa::make();
  ScopedEnv roots("SSL_CERT_FILE", foreign->ca_file());
  auto r = run(DataSourceClient{}.retrieve_historical_candles({kBtc}, 1, std::nullopt, "key", "secret"));
  EXPECT_FALSE(r.has_value());
}

TEST_F(DatasourceTls, AnUnreadableReplyNamesTheHostThatSentIt) {
  // Takes the place of the SetUp reply for this path. The JSON stops right after the key "start",
  // so the status is 200 but the body cannot be parsed.
  server_.route("GET", "/historical_candles_normalized", Reply::json(R"({"candles-1m-BTC/USD-bybit":[{"start")"));
  ScopedEnv roots("SSL_CERT_FILE", TestCa::shared().ca_file());
  ScopedEnv host("DATASOURCE_RESTFUL_HOST", "https://localhost:" + std::to_string(server_.port()));
  auto r = run(DataSourceClient{}.retrieve_historical_candles({kBtc}, 1, std::nullopt, "key", "secret"));
  ASSERT_FALSE(r.has_value());
  // Position 0 means the message begins with this text; the parser's own detail after "incomplete
  // JSON" is left open.
  EXPECT_EQ(r.error().display().find("HTTP 200 OK with a body that does not read (incomplete JSON"), 0u)
      << r.error().display();
  EXPECT_TRUE(r.error().display().ends_with(" (host localhost:" + std::to_string(server_.port()) +
                                            ", from DATASOURCE_RESTFUL_HOST)"))
      << r.error().display();
}

TEST_F(DatasourceTls, WssChecksChainAndHostName) {
  const std::string port = std::to_string(server_.port());
  // The certificate names only elsewhere.test, while the client dials localhost. Declared before
  // the server that is given a raw pointer to it, so it is destroyed after that server.
  auto other_name = TestCa::make("DNS:elsewhere.test");
  FakeServer misnamed(FakeServer::Options{true, other_name.get()});
  misnamed.route("GET", "/ws", Reply::with_status(403, "tls ok"));
  misnamed.start();
  auto foreign = TestCa::make();
  struct Case {
    std::string roots, url;
    bool reaches_peer;
  };
  const std::vector<Case> cases = {
      {TestCa::shared().ca_file(), "wss://localhost:" + port + "/ws", true},
      {TestCa::shared().ca_file(), "wss://127.0.0.1:" + port + "/ws", true},
      {foreign->ca_file(), "wss://localhost:" + port + "/ws", false},              // unknown issuer
      {other_name->ca_file(), "wss://localhost:" + std::to_string(misnamed.port()) + "/ws", false},  // wrong name
  };
  for (const auto& c : cases) {
    ScopedEnv roots("SSL_CERT_FILE", c.roots);
    ScopedEnv url("DATASOURCE_WS_URL", c.url);
    auto s = run(DataSourceClient{}.subscribe_persist("key", "secret", {kBtc}));
    // No case yields a subscription, since even a trusted peer answers 403; the error tells a
    // finished handshake from a refused one.
    ASSERT_FALSE(s.has_value());
    if (c.reaches_peer) {
      EXPECT_EQ(s.error().display(), "Connection rejected: [Code: 403 Forbidden] tls ok (host " +
                                         c.url.substr(6, c.url.size() - 9) + ", from DATASOURCE_WS_URL)")
          << c.url;
    } else {
      EXPECT_EQ(s.error().kind, Error::Kind::ConnectFailed) << c.url << ": " << s.error().display();
    }
  }
}

}  // namespace datasource_tls_test
