// The credential fetch against a real SecretService on loopback, over TLS and clear text.
#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "qz-core/testkit/testkit.hpp"
#include "qzapi/qzapi-management-exchange/src/fetch.hpp"
#include "qzapi/qzapi-management/src/json.hpp"
#include "qzapi/qzapi-testkit/src/fake_management.hpp"

namespace {

namespace asio = boost::asio;
namespace services = qzapi_management::protos::services;
using qz_core::domain::exchanges::entities::Environment;
using qz_core::domain::exchanges::entities::Exchange;
using qz_core::domain::exchanges::entities::ExchangeCredentials;
using qz_core::testkit::LogCapture;
using qz_core::testkit::ScopedEnv;
using qz_core::testkit::TestCa;
using qz_core::utils::log::Level;
using qzapi_management_exchange::fetch::fetch_exchange_credential;
using qzapi_management_exchange::fetch::FetchOptions;
using qzapi_testkit::FakeManagement;

constexpr const char* kKey = "KEYABCDEFGHIJKLMNOPQ";
constexpr const char* kSecret = "SECRET-0123456789";
constexpr FetchOptions kQuick{std::chrono::milliseconds(3000), std::chrono::milliseconds(3000)};

std::string creds(const std::string& key, const std::string& env, const std::string& exchange = "bybit_linear") {
  return R"({"exchange":")" + exchange + R"(","api_key":")" + key + R"(","api_secret":")" + kSecret +
         R"(","environment":")" + env + R"("})";
}
std::string secret(const std::string& id, const std::string& values) {
  return R"({"secret":{"id":")" + id + R"(","email":"u@x","name":"n","created_at":1,"updated_at":2},"values":)" + values +
         "}";
}
std::string exchange_secret(const std::string& id, const std::string& data, const std::string& type = "exchange") {
  return secret(id, R"({"type":")" + type + R"(","data":)" + data + "}");
}

// The scripted store: the wanted secret and its look-alikes.
services::GetSecretsByUserResponse store() {
  std::string json = std::string(R"({"secrets":[)") +
                     exchange_secret("other", creds("OTHERKEY000", "mainnet")) + "," +
                     R"({"secret":null,"values":{"type":"exchange","data":)" + creds("NOSECRETKEY", "mainnet") + "}}," +
                     exchange_secret("WANTED", creds("UPPERKEY000", "mainnet")) + "," +
                     exchange_secret("wanted", creds(kKey, "mainnet")) + "," +
                     exchange_secret("wanted", creds("LATERKEY000", "mainnet")) + "," +
                     exchange_secret("typed", creds("TYPEDKEY000", "mainnet"), "Exchange") + "," +
                     exchange_secret("testnet-only", creds("TESTKEY0000", "testnet")) + "," +
                     exchange_secret("broken", R"({"exchange":"bybit_linear","api_key":"BROKENKEY"})") + "," +
                     exchange_secret("scalar", "7") + "]}";
  auto r = qzapi_management::json::from_str<services::GetSecretsByUserResponse>(json);
  EXPECT_TRUE(r) << r.error().message;
  return *r;
}

// (Spawned coroutines need a result with a default value, hence the optional.)
asio::awaitable<std::optional<qz_core::utils::Expected<ExchangeCredentials>>> fetch_task(
    std::string id, std::string token, Exchange e, Environment env, std::optional<std::string> url, FetchOptions o) {
  auto op = fetch_exchange_credential(std::move(id), std::move(token), e, env, std::move(url), o);
  auto r = co_await std::move(op);
  co_return r;
}

qz_core::utils::Expected<ExchangeCredentials> fetch(std::string id, std::string token, Exchange e, Environment env,
                                                    std::optional<std::string> url, FetchOptions o = kQuick) {
  return *qz_core::testkit::run(fetch_task(std::move(id), std::move(token), e, env, std::move(url), o));
}

class Fetch : public ::testing::Test {
 protected:
  ScopedEnv roots_{"SSL_CERT_FILE", TestCa::shared().ca_file()};
  FakeManagement tls_{{.tls = true}};
  FakeManagement plain_{};
  ScopedEnv url_{"MANAGEMENT_API_URL", tls_.url()};

  void SetUp() override {
    tls_.set_reply(store());
    plain_.set_reply(store());
  }
};

TEST_F(Fetch, ChoosesTheCredentialOverTlsAndClearText) {
  for (auto* srv : {&tls_, &plain_}) {
    SCOPED_TRACE(srv->url());
    auto c = fetch("wanted", "tok-123", Exchange::BybitLinear, Environment::Mainnet, srv->url());
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(c->exchange(), Exchange::BybitLinear);
    EXPECT_EQ(c->environment(), Environment::Mainnet);
    EXPECT_EQ(c->api_key(), kKey);  // the earlier of two matches
    EXPECT_EQ(c->api_secret(), kSecret);
    EXPECT_EQ(srv->authorizations(), (std::vector<std::vector<std::string>>{{"Token tok-123"}}));
  }
}

TEST_F(Fetch, UsesTheVariableWhenNoUrlIsGiven) {
  auto c = fetch("testnet-only", "t", Exchange::BybitLinear, Environment::Testnet, std::nullopt);
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->api_key(), "TESTKEY0000");
  EXPECT_EQ(tls_.calls(), 1u);
}

TEST_F(Fetch, SecretsThatAreNotTheWantedOneAreNotRegistered) {
  struct Case {
    const char* id;
    Exchange exchange;
    Environment env;
    const char* error;
  };
  const Case cases[] = {
      {"missing", Exchange::BybitLinear, Environment::Mainnet, "Secret for BybitLinear(Mainnet) was not registered"},
      {"Wanted", Exchange::BybitLinear, Environment::Mainnet, "Secret for BybitLinear(Mainnet) was not registered"},
      {"wanted ", Exchange::BybitLinear, Environment::Mainnet, "Secret for BybitLinear(Mainnet) was not registered"},
      {"wanted", Exchange::BybitInverse, Environment::Mainnet, "Secret for BybitInverse(Mainnet) was not registered"},
      {"wanted", Exchange::BybitLinear, Environment::Testnet, "Secret for BybitLinear(Testnet) was not registered"},
      {"testnet-only", Exchange::BybitLinear, Environment::Mainnet, "Secret for BybitLinear(Mainnet) was not registered"},
      {"typed", Exchange::BybitLinear, Environment::Mainnet, "Secret for BybitLinear(Mainnet) was not registered"},
      {"broken", Exchange::BybitLinear, Environment::Mainnet, "Secret for BybitLinear(Mainnet) was not registered"},
      {"scalar", Exchange::BybitLinear, Environment::Mainnet, "Secret for BybitLinear(Mainnet) was not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    LogCapture logs;
    auto r = fetch(c.id, "t", c.exchange, c.env, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(logs.messages("maranthex::utils", Level::Error), std::vector<std::string>{c.error});
    EXPECT_EQ(logs.messages("maranthex::trader::management", Level::Info),
              std::vector<std::string>{"Connected to management api"});
  }
}

TEST_F(Fetch, LogsShowNeitherTheSecretNorTheWholeKey) {
  LogCapture logs;
  ASSERT_TRUE(fetch("wanted", "tok-123", Exchange::BybitLinear, Environment::Mainnet, std::nullopt));
  ASSERT_TRUE(fetch("broken", "tok-123", Exchange::BybitLinear, Environment::Mainnet, std::nullopt).error().display().size());
  auto infos = logs.messages("maranthex::trader::management", Level::Info);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0], "Connected to management api");
  EXPECT_EQ(infos[1], "Found an exchange secret with id wanted for bybit_linear(mainnet) with API key: KEY...OPQ");
  auto all = logs.all_text();
  for (const char* hidden : {kKey, kSecret, "BROKENKEY", "tok-123"})
    EXPECT_EQ(all.find(hidden), std::string::npos) << hidden << " in:\n" << all;
}

TEST_F(Fetch, ServiceFailuresAreReportedWithTheirStatus) {
  tls_.require_token("good");
  LogCapture logs;
  auto refused = fetch("wanted", "bad", Exchange::BybitLinear, Environment::Mainnet, std::nullopt);
  ASSERT_FALSE(refused);
  // The failure names the service's host and the setting that chose it.
  const std::string from_variable = " (host localhost:" + std::to_string(tls_.port()) + ", from MANAGEMENT_API_URL)";
  EXPECT_EQ(refused.error().display(),
            "Failed to fetch secrets from management api: status: Unauthenticated, message: \"Invalid token.\"" +
                from_variable);
  // Returned, not logged.
  EXPECT_TRUE(logs.messages("maranthex::utils", Level::Error).empty());

  auto control = fetch("wanted", "go\nod", Exchange::BybitLinear, Environment::Mainnet, std::nullopt);
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error().display(),
            "Failed to fetch secrets from management api: status: Internal, message: \"Failed to parse metadata\"" +
                from_variable);
  EXPECT_EQ(tls_.calls(), 1u);  // the control-byte token was never sent
}

TEST_F(Fetch, ConnectionFailuresAreLogged) {
  auto foreign = TestCa::make();
  FakeManagement untrusted({.tls = true, .cert_pem = foreign->cert_pem(), .key_pem = foreign->key_pem()});
  struct Case {
    std::string url;
    std::string error;
  };
  auto from_argument = [](std::uint16_t port) {
    return " (host localhost:" + std::to_string(port) + ", from the api_url argument)";
  };
  const Case cases[] = {
      {untrusted.url(), "Failed connecting to management api: transport error" + from_argument(untrusted.port())},
      {"https://localhost:" + std::to_string(plain_.port()),
       "Failed connecting to management api: transport error" + from_argument(plain_.port())},
      {"localhost:" + std::to_string(tls_.port()),
       "Failed connecting to management api: invalid URI (from the api_url argument)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    LogCapture logs;
    auto r = fetch("wanted", "t", Exchange::BybitLinear, Environment::Mainnet, c.url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(logs.messages("maranthex::utils", Level::Error), std::vector<std::string>{c.error});
    EXPECT_TRUE(logs.messages("maranthex::trader::management", Level::Info).empty());
  }
  EXPECT_EQ(untrusted.calls() + plain_.calls(), 0u);
}

TEST_F(Fetch, TheVariableIsRequiredEvenWithAUrl) {
  for (std::optional<std::string> url : {std::optional<std::string>(tls_.url()), std::optional<std::string>()}) {
    std::string saved = std::getenv("MANAGEMENT_API_URL");
    ::unsetenv("MANAGEMENT_API_URL");
    auto r = fetch("wanted", "t", Exchange::BybitLinear, Environment::Mainnet, url);
    ::setenv("MANAGEMENT_API_URL", saved.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "`MANAGEMENT_API_URL` must be defined in the environment for using Trader");
  }
  EXPECT_EQ(tls_.calls(), 0u);
  // A given URL replaces the variable's value.
  ScopedEnv elsewhere("MANAGEMENT_API_URL", "http://127.0.0.1:1");
  ASSERT_TRUE(fetch("wanted", "t", Exchange::BybitLinear, Environment::Mainnet, tls_.url()));
}

// The awaiting executor keeps running while the fetch waits on the network.
TEST_F(Fetch, DoesNotBlockTheAwaitingThread) {
  tls_.set_delay(std::chrono::milliseconds(60'000));
  asio::io_context loop;  // one thread: this one
  std::atomic<bool> fetched = false;
  bool timer_ran_first = false;
  std::optional<qz_core::utils::Expected<ExchangeCredentials>> result;
  auto task = [&]() -> asio::awaitable<void> {
    auto op = fetch_exchange_credential("wanted", "t", Exchange::BybitLinear, Environment::Mainnet, std::nullopt,
                                        {std::chrono::milliseconds(3000), std::chrono::milliseconds(1000)});
    auto r = co_await std::move(op);
    result = std::move(r);
    fetched = true;
  };
  asio::co_spawn(loop, task, asio::detached);
  asio::steady_timer timer(loop, std::chrono::milliseconds(1));
  timer.async_wait([&](auto) { timer_ran_first = !fetched; });
  loop.run();
  EXPECT_TRUE(timer_ran_first);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().display().starts_with("Failed to fetch secrets from management api: status: DeadlineExceeded"))
      << result->error().display();
}

}  // namespace
