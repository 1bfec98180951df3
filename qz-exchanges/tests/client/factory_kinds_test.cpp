// The factory's rows: each Bybit kind gets its own client; Demo credentials and kinds without a
// connector are error values that name the reason; every kind has its venue's row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/tests/client/ws_support.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/src/client/known_hosts.hpp"
#include "qz-exchanges/src/client/rows.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit_markets.hpp"

namespace {

namespace tk = qz_core::testkit;
using namespace bybit_test;

ent::ExchangeCredentials creds(ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet) {
  return ent::ExchangeCredentials::from_exchange_public(kind, env, "f-key", "f-secret");
}

// A malformed endpoint setting is a configuration error at the first use, naming the setting and
// the bad entry: no REST call and no stream goes to a venue's real host instead.
TEST(FactoryKinds, AMalformedEndpointSettingIsAnErrorNeverAFallback) {
  const char* var = qz_core::client::endpoints::kEnvVar;
  const char* was = std::getenv(var);
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  struct Case {
    const char* setting;
    const char* named;  // what the error says
  } cases[] = {
      {"not json", "MARANTHEX_ENDPOINTS is not valid JSON"},
      {R"(["api.bybit.com"])", "MARANTHEX_ENDPOINTS must be a JSON object"},
      {R"({"api.bybit.com": 8443})", "MARANTHEX_ENDPOINTS: the value for api.bybit.com must be a string"},
      {R"({"stream.bybit.com": "wss://127.0.0.1:9443", "api.bybit.com": "127.0.0.1:8443"})",
       "MARANTHEX_ENDPOINTS: the value for api.bybit.com is not an absolute URL"},
      // Keys that match no host: the calls would go to the real api.bybit.com.
      {R"({"https://api.bybit.com": "https://127.0.0.1:8443"})",
       R"(MARANTHEX_ENDPOINTS: the key "https://api.bybit.com" is not a bare host name)"},
      {R"({"api.bybit.com:443": "https://127.0.0.1:8443"})",
       R"(MARANTHEX_ENDPOINTS: the key "api.bybit.com:443" is not a bare host name)"},
      {R"({"api.bybit.com.": "https://127.0.0.1:8443"})",
       R"(MARANTHEX_ENDPOINTS: the key "api.bybit.com." is not a bare host name)"},
      // Keys of the bare form that name no host this library calls: nothing would be diverted.
      {R"({"api.bybt.com": "https://127.0.0.1:8443"})",
       R"(MARANTHEX_ENDPOINTS: the key "api.bybt.com" names no host this library calls; Bybit's hosts: )"
       "api.bybit.com, stream.bybit.com, api-testnet.bybit.com, stream-testnet.bybit.com"},
      {R"({"api.bybit.com": "https://127.0.0.1:8443", "bybit.com": "https://127.0.0.1:8443"})",
       R"(MARANTHEX_ENDPOINTS: the key "bybit.com" names no host this library calls; Bybit's hosts: )"},
      {R"({"-api.bybit.com": "https://127.0.0.1:8443"})",
       R"(MARANTHEX_ENDPOINTS: the key "-api.bybit.com" names no host this library calls; Bybit's hosts: )"},
      {R"({"stream.bybit.com": "wss://127.0.0.1:9443", "127.0.0.1": "https://127.0.0.1:8443"})",
       R"(MARANTHEX_ENDPOINTS: the key "127.0.0.1" names no host this library calls; Bybit's hosts: )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ::setenv(var, c.setting, 1);
    auto cache = qz_core::cache::make_text_cache(10);
    auto rest = rest_test::construct_client(creds(ent::Exchange::BybitLinear), cache);
    ASSERT_FALSE(rest);
    EXPECT_NE(rest.error().display().find("Invalid configuration: " + std::string(c.named)), std::string::npos)
        << rest.error().display();
    auto listener = ws_test::run(qz_exchanges::client::Client::unified_position_listener(
        creds(ent::Exchange::BybitLinear), cache, qz_exchanges::client::ws_config::WsConnectionSettings::listener(),
        std::nullopt, ws_test::fast_retries()));
    ASSERT_FALSE(listener);
    EXPECT_NE(listener.error().display().find(c.named), std::string::npos) << listener.error().display();
  }
  if (saved) ::setenv(var, saved->c_str(), 1);
  else ::unsetenv(var);
}

// The hosts a key may name: every venue's table (each family, network and endpoint kind) and the
// stream servers KuCoin's token replies name, under the venue names of the kinds table.
TEST(FactoryKinds, TheKnownHostsAreEveryVenuesTable) {
  const auto& known = qz_exchanges::client::known_hosts();
  std::set<std::string> owners, hosts;
  for (const auto& owner : known) {
    owners.insert(owner.name);
    hosts.insert(owner.hosts.begin(), owner.hosts.end());
  }
  for (auto kind : ent::all_exchanges()) EXPECT_TRUE(owners.contains(std::string(ent::kinds::kind(kind).venue)));
  for (const char* host :
       {"api.bybit.com", "stream-testnet.bybit.com", "testnet.binancefuture.com", "stream.binance.com",
        "nbstream.binance.com", "www.okx.com", "wspap.okx.com", "openapi-v2.kucoin.com",
        "api-sandbox-futures.kucoin.com", "ws-api-futures.kucoin.com", "ws-api-spot.kucoin.com",
        "fx-api-testnet.gateio.ws", "op-ws.gateio.live", "api.mexc.com", "wbs-api.mexc.com",
        "stream-testnet.zoomex.com", "openapi-ws-v2.bitmart.com", "api-trade.testnet.gmex.io",
        "ws.api.fs.testnet.paradigm.co"})
    EXPECT_TRUE(hosts.contains(host)) << host;
  for (const char* host : {"contract.mexc.com", "bybit.com", "127.0.0.1", ""})
    EXPECT_FALSE(hosts.contains(host)) << host;
  EXPECT_EQ(qz_exchanges::client::host_check("wss://Stream.Bybit.com:443/v5/private?x=1").in_use, "stream.bybit.com");
}

TEST(FactoryKinds, EachBybitKindGetsItsOwnClient) {
  struct Case {
    ent::Exchange kind;
    const char* recv_window;
    const char* list_path;
    const char* list_query;
    const char* list_file;
    const char* client_id;
  } cases[] = {
      {ent::Exchange::BybitOption, "15000", "/v5/market/instruments-info", "category=option", "option_instruments.json",
       "bybit-option_v5"},
      {ent::Exchange::BybitSpot, "5000", "/v5/market/instruments-info", "category=spot", "spot_instruments.json",
       "bybit-spot_v5"},
      {ent::Exchange::BybitSpotMargin, "5000", "/v5/market/instruments-info", "category=spot", "spot_instruments.json",
       "bybit-spot_v5"},
      {ent::Exchange::BybitCopyTrade, "15000", "/contract/v3/public/copytrading/symbol/list", "",
       "copytrade_symbol_list.json", "bybit-v3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ent::exchange_name(c.kind));
    FakeBybit fake("f-key", "f-secret", c.recv_window);
    fake.serve_file("GET", c.list_path, c.list_file);
    auto cache = qz_core::cache::make_text_cache(10);

    // Demo has no Bybit host: refused before any request or cache access.
    auto demo = rest_test::construct_client(creds(c.kind, ent::Environment::Demo), cache);
    ASSERT_FALSE(demo);
    EXPECT_EQ(demo.error().display(), "not implemented: Demo environment is not supported on Bybit");
    EXPECT_TRUE(fake.server().requests().empty());
    auto* memory = dynamic_cast<qz_core::cache::InMemoryCache<std::string, std::string>*>(cache.get());
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->size(), 0u);

    auto client = build_client(creds(c.kind), cache);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->exchange(), c.kind);
    EXPECT_EQ(client->client_id(), c.client_id);
    EXPECT_EQ(tk::run(client->base_url()), "api.bybit.com");
    auto sent = fake.server().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, c.list_path);
    EXPECT_EQ(sent[0].query, c.list_query);
    EXPECT_EQ(memory->size(), 1u);
    EXPECT_EQ(fake.bad_signatures(), 0);
    EXPECT_EQ(client->debug().find("f-secret"), std::string::npos);
  }
}

// Every kind has its venue's row in the factory, with a construction or a refusal of its REST
// client and of its position listener.
TEST(FactoryKinds, EveryKindHasItsVenuesRow) {
  for (auto kind : ent::all_exchanges()) {
    SCOPED_TRACE(ent::exchange_name(kind));
    const auto* row = qz_exchanges::client::rows::row_of(kind);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->kind, kind);
    EXPECT_TRUE(row->rest || !row->rest_refusal.empty());
    EXPECT_TRUE(row->listener || !row->listener_refusal.empty());
  }
}

// A spot or spot-margin kind refuses a position listener with the spot text, and only such a kind
// gives that refusal.
TEST(FactoryKinds, OnlySpotKindsRefuseAListenerAsSpot) {
  namespace rows = qz_exchanges::client::rows;
  using ent::kinds::Market;
  for (auto kind : ent::all_exchanges()) {
    SCOPED_TRACE(ent::exchange_name(kind));
    const auto* row = rows::row_of(kind);
    ASSERT_NE(row, nullptr);
    const auto market = ent::kinds::kind(kind).market;
    const bool spot = market == Market::Spot || market == Market::SpotMargin;
    EXPECT_EQ(row->listener_refusal == rows::kSpotHasNoListener, spot);
    if (spot) {
      EXPECT_EQ(row->listener, nullptr);
    }
  }
}

// A kind whose row refuses a REST client is answered with that refusal before anything is built.
TEST(FactoryKinds, KindsWithoutAConnectorNameThemselves) {
  auto cache = qz_core::cache::make_text_cache(10);
  for (auto kind : ent::all_exchanges()) {
    const auto* row = qz_exchanges::client::rows::row_of(kind);
    if (!row || row->rest) continue;
    SCOPED_TRACE(ent::exchange_name(kind));
    auto r = rest_test::construct_client(creds(kind), cache);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), row->rest_refusal);
  }
  // Bitmart's margin kind has no connector.
  auto margin = rest_test::construct_client(creds(ent::Exchange::BitmartSpotMargin), cache);
  ASSERT_FALSE(margin);
  EXPECT_EQ(margin.error().display(), "This exchange is has no support yet");
}

}  // namespace
