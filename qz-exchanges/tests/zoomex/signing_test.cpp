// Zoomex query signing: the signer's pairs among the call's in key order, "sign" last over the
// query exactly as sent (percent-encoded), and the fixed headers of each product.
#include <gtest/gtest.h>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/client/uri_builder.hpp"
#include "qz-exchanges/src/zoomex/hosts.hpp"
#include "qz-exchanges/src/zoomex/signer.hpp"
#include "qz-exchanges/tests/zoomex/fake_zoomex.hpp"

namespace zoomex_signing_test {

namespace kit = qz_core::client::rest::request;
using qz_exchanges::zoomex::API;
using qz_exchanges::zoomex::signer::HeadersBuilderZoomex;
using qz_exchanges::zoomex::signer::QuerySignerZoomex;
using qz_core::testkit::hmac_sha256_hex;

// Passed to the signer in place of a real clock, which makes the signed text, and with it the
// HMAC, the same on every run.
std::uint64_t fixed_clock() { return 1700000000123ull; }

// Builds the address the way a signed call would and returns only its query. Nothing is sent, so
// the endpoint's first member can stay null. The query is copied into a string of its own because
// uri ends with this function.
std::string signed_query(const kit::Query& pairs, std::uint64_t recv_window = 1500) {
  kit::Endpoint endpoint{nullptr, "openapi.zoomex.com", "test",
                         std::make_shared<const QuerySignerZoomex>("key-1", "secret-1", recv_window, &fixed_clock)};
  auto uri = kit::make_uri(endpoint, "/private/v1/order/list/usdt", pairs);
  EXPECT_TRUE(uri);
  EXPECT_EQ(uri->path(), "/private/v1/order/list/usdt");
  return std::string(uri->query());
}

// The signing cases use this helper to compute the expected signature, so it is first held against
// a published vector. Without that, a wrong helper would make those results meaningless.
TEST(ZoomexSigning, TheIndependentHmacIsRight) {
  // RFC 4231, test case 2.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// The expected texts are written out by hand, which pins both the key order and the encoding. In
// the third case limit=50 lands between api_key and recv_window, while the caller's "other", "1"
// and "99" disappear instead of being sent twice. In the last case "&" becomes %26 and "=" becomes
// %3D; left bare, they would split the value into further pairs.
TEST(ZoomexSigning, SignedQueries) {
  struct Case {
    const char* what;
    kit::Query pairs;
    std::uint64_t recv_window;
    std::string signed_text;  // everything before "&sign="
  } cases[] = {
      {"no pairs of its own", {}, 1500, "api_key=key-1&recv_window=1500&timestamp=1700000000123"},
      {"symbol and timestamp sort before sign",
       {{"symbol", "BTCUSDT"}},
       1500,
       "api_key=key-1&recv_window=1500&symbol=BTCUSDT&timestamp=1700000000123"},
      {"the signer's values replace the caller's",
       {{"api_key", "other"}, {"timestamp", "1"}, {"recv_window", "99"}, {"limit", "50"}},
       1500,
       "api_key=key-1&limit=50&recv_window=1500&timestamp=1700000000123"},
      {"a receive window of 0", {{"page", "2"}}, 0, "api_key=key-1&page=2&recv_window=0&timestamp=1700000000123"},
      {"values are percent-encoded and signed as sent",
       {{"order_link_id", "a b&c=d#\xc3\xa9"}, {"take_profit", "31000"}},
       1500,
       "api_key=key-1&order_link_id=a%20b%26c%3Dd%23%C3%A9&recv_window=1500&take_profit=31000&timestamp=1700000000123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The HMAC covers the encoded text up to, but not including, "&sign=". Signing the raw values,
    // or appending a pair after the signature, would fail here.
    EXPECT_EQ(signed_query(c.pairs, c.recv_window),
              c.signed_text + "&sign=" + hmac_sha256_hex("secret-1", c.signed_text));
  }
}

TEST(ZoomexSigning, FixedHeadersPerProductAndNoSecretInDebugTexts) {
  auto uri = qz_core::client::uri_builder::UriBuilder::from_path("/x").build_uri("openapi.zoomex.com", false);
  ASSERT_TRUE(uri);
  std::optional<qz_core::utils::json::Value> payload;
  std::optional<qz_core::client::rest::headers::ExtraHeaders> extra =
      qz_core::client::rest::headers::ExtraHeaders{{"Referer", qz_core::utils::json::Value("broker")}};
  qz_core::client::rest::headers::SignInput input{*uri, kit::HTTPMethod::POST, "/x", "", "", payload, extra};

  qz_core::client::http::client::HeaderMap linear;
  // Only the signature type has a value. The other four headers are present but blank, since the
  // key, timestamp, window and signature travel in the query.
  HeadersBuilderZoomex(API::LinearContract).add_headers(linear, input);
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // Header names are kept lowercase; the caller's "Referer" is not among them.
  EXPECT_EQ(linear.entries(), (Entries{{"x-bapi-sign-type", "2"},
                                       {"x-bapi-api-key", ""},
                                       {"x-bapi-api-timestamp", ""},
                                       {"x-bapi-api-sign", ""},
                                       {"x-bapi-api-recv-window", ""}}));
  qz_core::client::http::client::HeaderMap inverse;
  HeadersBuilderZoomex(API::InverseContract).add_headers(inverse, input);
  EXPECT_EQ(inverse.entries(), (Entries{{"content-type", "application/x-www-form-urlencoded"}}));

  QuerySignerZoomex signer("key-1", "secret-1", 1500);
  // The whole text is compared, so neither "key-1" nor "secret-1" can slip into it, while the
  // receive window stays readable.
  EXPECT_EQ(signer.debug(), "QuerySignerZoomex { api_key: <redacted>, recv_window: 1500, rkey: Key { algorithm: SHA256 } }");
  EXPECT_EQ(HeadersBuilderZoomex(API::InverseContract).debug(), "HeadersBuilderZoomex { api_type: InverseContract }");
}

TEST(ZoomexSigning, EndpointsAndCacheKeys) {
  namespace hosts = qz_exchanges::zoomex;
  using hosts::EndpointKind;
  using Env = qz_core::domain::exchanges::entities::Environment;
  EXPECT_EQ(hosts::base_url(API::LinearContract, Env::Testnet, EndpointKind::WebsocketPrivate).value(),
            "stream-testnet.zoomex.com/usdt_private");
  EXPECT_EQ(hosts::base_url(API::InverseContract, Env::Mainnet, EndpointKind::WebsocketPublic).value(),
            "stream.zoomex.com/inverse");
  // Both products share one REST host per environment; the websocket addresses above differ by
  // path.
  EXPECT_EQ(hosts::base_url(API::InverseContract, Env::Testnet, EndpointKind::Rest).value(),
            hosts::base_url(API::LinearContract, Env::Testnet, EndpointKind::Rest).value());
  // The key joins product, endpoint kind, environment, host and the caller's suffix, so lists of
  // different products or environments do not overwrite each other.
  EXPECT_EQ(hosts::get_cache_key(API::LinearContract, Env::Mainnet, EndpointKind::Rest, "symbol_info").value(),
            "zoomex-linear_contract-rest_mainnet_openapi.zoomex.com_symbol_info");
  // An unsupported environment comes back as an error, not as a key built on some other host.
  auto demo = hosts::get_cache_key(API::LinearContract, Env::Demo, EndpointKind::Rest, "symbol_info");
  ASSERT_FALSE(demo);
  EXPECT_EQ(demo.error().display(), "not implemented: Demo environment is not supported on Zoomex");
}

}  // namespace zoomex_signing_test
