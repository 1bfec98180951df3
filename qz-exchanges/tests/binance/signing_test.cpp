// Binance hosts, cache keys, request signing and headers.
#include <gtest/gtest.h>

#include "qz-exchanges/src/binance/signer.hpp"
#include "qz-exchanges/src/binance/market.hpp"
#include "qz-exchanges/src/binance/hosts.hpp"

namespace {

namespace bn = qz_exchanges::binance;
namespace hb = qz_exchanges::binance::signer;
namespace rest = qz_core::client::rest;
namespace kit = qz_core::client::rest::request;
using bn::API;
using bn::EndpointKind;
using qz_core::domain::exchanges::entities::Environment;

// Folds both outcomes into one string, so a family without a host shows its error text in the
// failed comparison instead of an empty result being dereferenced.
std::string url(API api, Environment env, EndpointKind kind) {
  auto r = bn::base_url(api, env, kind);
  return r ? *r : "error: " + r.error().display();
}

// Each row is checked four times: the REST host, the public and private websocket hosts, and the
// refusal of Demo. The two futures families share a REST host on the test network but not a
// websocket host, and options have the same hosts on both networks.
TEST(BinanceHosts, FamiliesNetworksAndKinds) {
  struct Case {
    API api;
    Environment env;
    const char* rest;
    const char* ws;
  } cases[] = {
      {API::Spot, Environment::Mainnet, "api.binance.com", "stream.binance.com:443/ws"},
      {API::Spot, Environment::Testnet, "testnet.binance.vision", "testnet.binance.vision/ws"},
      {API::LinearContract, Environment::Mainnet, "fapi.binance.com", "fstream.binance.com/ws"},
      {API::LinearContract, Environment::Testnet, "testnet.binancefuture.com", "stream.binancefuture.com/ws"},
      {API::InverseContract, Environment::Mainnet, "dapi.binance.com", "dstream.binance.com/ws"},
      {API::InverseContract, Environment::Testnet, "testnet.binancefuture.com", "dstream.binancefuture.com/ws"},
      {API::Option, Environment::Mainnet, "eapi.binance.com", "nbstream.binance.com/eoptions/ws"},
      {API::Option, Environment::Testnet, "eapi.binance.com", "nbstream.binance.com/eoptions/ws"},
  };
  for (const auto& c : cases) {
    // The expectations below are shared by eight rows, so the trace is what tells which family and
    // network failed.
    SCOPED_TRACE(std::string(qz_core::utils::json::enum_name(c.api)) + " " +
                 std::string(qz_core::domain::exchanges::entities::environment_name(c.env)));
    EXPECT_EQ(url(c.api, c.env, EndpointKind::Rest), c.rest);
    EXPECT_EQ(url(c.api, c.env, EndpointKind::WebsocketPublic), c.ws);
    // The table has one websocket column because the private host is expected to equal the public
    // one.
    EXPECT_EQ(url(c.api, c.env, EndpointKind::WebsocketPrivate), c.ws);
    auto demo = bn::base_url(c.api, Environment::Demo, EndpointKind::Rest);
    // An ASSERT, since the next line reads the error, which a successful result does not have.
    ASSERT_FALSE(demo);
    EXPECT_EQ(demo.error().display(), "not implemented: Demo environment is not supported on Binance");
  }
  // to_string names the family alone; get_api_name adds the endpoint kind after a dash. The
  // underscore in "linear_contract" stays inside the family part.
  EXPECT_EQ(bn::to_string(API::Spot), "binance-spot");
  EXPECT_EQ(bn::get_api_name(API::LinearContract, EndpointKind::Rest), "binance-linear_contract-rest");
  EXPECT_EQ(bn::get_api_name(API::InverseContract, EndpointKind::WebsocketPublic),
            "binance-inverse_contract-websocket-public");
}

// A key joins four parts with underscores: the API name, the network, the host and the caller's
// suffix. Dropping the API name or the network would let two tables with different contents
// overwrite each other in one cache.
TEST(BinanceHosts, CacheKeysKeepFamiliesAndNetworksApart) {
  auto key = [](API api, Environment env) {
    auto k = bn::get_cache_key(api, env, EndpointKind::Rest, "symbol_info");
    return k ? *k : "error: " + k.error().display();
  };
  EXPECT_EQ(key(API::Spot, Environment::Mainnet), "binance-spot-rest_mainnet_api.binance.com_symbol_info");
  // One test-network host serves both futures families; their keys still differ.
  EXPECT_NE(key(API::LinearContract, Environment::Testnet), key(API::InverseContract, Environment::Testnet));
  // The host part is the one the inverse family has too, so "linear_contract" is what separates
  // the two keys.
  EXPECT_EQ(key(API::LinearContract, Environment::Testnet),
            "binance-linear_contract-rest_testnet_testnet.binancefuture.com_symbol_info");
  // Options share their host across networks; the key names the network.
  EXPECT_NE(key(API::Option, Environment::Mainnet), key(API::Option, Environment::Testnet));
  // The key contains the host, so where there is no host there is no key: the error is the one
  // base_url gives.
  EXPECT_EQ(key(API::Spot, Environment::Demo), "error: not implemented: Demo environment is not supported on Binance");
}

// One call of make_uri: the parameters in whatever order the caller lists them, whether the
// endpoint has a signer, and the exact target expected.
struct SignCase {
  const char* name;
  kit::Query params;
  bool sign;
  const char* target;  // expected path and query
};

// Signatures computed independently (HMAC-SHA256 under "test-secret" of the query text).
TEST(BinanceSigning, Vectors) {
  // The last member is the query signer. With a null one, make_uri builds the query without a
  // signature; the two endpoints differ in nothing else.
  const kit::Endpoint unsigned_endpoint{nullptr, "api.binance.com", "", nullptr};
  const kit::Endpoint signed_endpoint{nullptr, "api.binance.com", "",
                                      std::make_shared<qz_exchanges::binance::signer::QuerySignerBinance>("test-secret")};
  // The signature covers the escaped text. Thus "a&b=c d" goes out as a%26b%3Dc%20d and is signed
  // in that form; left unescaped, it would split into a second parameter. In the JSON list the
  // brackets, braces and quotes are escaped while the colon stays.
  const SignCase cases[] = {
      {"empty, unsigned", {}, false, "/api/v3/exchangeInfo"},
      {"timestamp only",
       {{"timestamp", "1700000000000"}},
       true,
       "/api/v3/exchangeInfo?timestamp=1700000000000&signature=dccf2651b1d8329665bfddb0798eccd4650d986a9cfe5547b2f5822131e7620b"},
      {"keys in byte order, signature last",
       {{"symbol", "BTCUSDT"},
        {"side", "BUY"},
        {"type", "LIMIT"},
        {"quantity", "0.001"},
        {"price", "30000"},
        {"timeInForce", "GTC"},
        {"newClientOrderId", "my-1"},
        {"timestamp", "1700000000000"}},
       true,
       "/api/v3/exchangeInfo?newClientOrderId=my-1&price=30000&quantity=0.001&side=BUY&symbol=BTCUSDT&timeInForce=GTC&"
       "timestamp=1700000000000&type=LIMIT&signature=94bbf5fbffd98a6c9682924a5b210e7b48791e2216e7ce4232ceee69894c63ca"},
      {"a value holding & and = stays one value, signed as sent",
       {{"newClientOrderId", "a&b=c d"}, {"symbol", "BTCUSDT"}, {"timestamp", "1700000000000"}},
       true,
       "/api/v3/exchangeInfo?newClientOrderId=a%26b%3Dc%20d&symbol=BTCUSDT&timestamp=1700000000000&signature="
       "1fe54bc16f79d20e4b42f670fdb206dadfb8c5736a9a8e9ef86b056f030f4f33"},
      {"a JSON list parameter",
       {{"batchOrders", R"([{"symbol":"BTCUSDT"}])"}, {"timestamp", "1700000000000"}},
       true,
       "/api/v3/exchangeInfo?batchOrders=%5B%7B%22symbol%22:%22BTCUSDT%22%7D%5D&timestamp=1700000000000&signature="
       "2f7b277d70340667cac9e2f1af5344e2e2d0f9d6ab63eb67812c9b913c0bdc77"},
      {"unsigned parameters", {{"symbol", "BTCUSDT"}, {"limit", "20"}}, false, "/api/v3/exchangeInfo?limit=20&symbol=BTCUSDT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto uri = kit::make_uri(c.sign ? signed_endpoint : unsigned_endpoint, "/api/v3/exchangeInfo", c.params);
    ASSERT_TRUE(uri) << uri.error().display();
    // Comparing the whole target checks key order, escaping and the signature's place at the end
    // in one step.
    EXPECT_EQ(uri->target, c.target);
    EXPECT_EQ(uri->scheme, "https");
    EXPECT_EQ(uri->host, "api.binance.com");
  }
  // The signer's debug text names the algorithm only.
  EXPECT_EQ(signed_endpoint.query_signer->debug(), "Key { algorithm: SHA256 }");
}

TEST(BinanceSigning, ApiKeyOnlyOnRequestsThatAskForIt) {
  hb::HeadersBuilderBinance b(API::Spot, "my-key", "my-secret", 5000);
  auto uri = qz_core::client::http::uri::Uri::parse("https://api.binance.com/api/v3/depth?symbol=BTCUSDT");
  ASSERT_TRUE(uri);
  const std::optional<qz_core::utils::json::Value> payload;
  // Starts from an empty map on every call, so a header set for one request cannot show up in the
  // next and the count below is exact.
  auto headers_of = [&](const std::optional<rest::headers::ExtraHeaders>& extra) {
    rest::headers::HeaderMap h;
    rest::headers::SignInput in{*uri, rest::common::HTTPMethod::GET, uri->path(), uri->query(), "", payload, extra};
    b.add_headers(h, in);
    return h;
  };
  auto pub = headers_of(std::nullopt);
  EXPECT_EQ(pub.get("Content-Type"), "application/json");
  EXPECT_FALSE(pub.contains("X-MBX-APIKEY"));
  // The extra headers from with_api_key are the request's way to ask for the key; without them, as
  // above, the builder leaves it out.
  auto priv = headers_of(hb::with_api_key());
  EXPECT_EQ(priv.get("X-MBX-APIKEY"), "my-key");
  // Two headers are Content-Type and X-MBX-APIKEY: whatever marks the request as wanting the key
  // is not sent as a header of its own.
  EXPECT_EQ(priv.size(), 2u);
  // The debug text shows neither the key nor the secret.
  const auto d = b.debug();
  EXPECT_EQ(d.find("my-key"), std::string::npos);
  EXPECT_EQ(d.find("my-secret"), std::string::npos);
  // The receive window of 5000 given to the constructor shows up here, though it added no header
  // above.
  EXPECT_EQ(d, "HeadersBuilderBinance { api_type: Spot, api_key: <redacted>, recv_window: 5000, rkey: Key { algorithm: SHA256 } }");
}

}  // namespace
