/*
 * Checks how request addresses are put together, taken apart and redirected. A builder collects a
 * path and key-value pairs, escapes what is added, and gives up its contents when the URI is
 * built, so a builder serves one build. The parsed URI form is then tested directly for what it
 * accepts and how it splits host, port and path. The last group covers a JSON setting that maps
 * host names to replacement base addresses: first how a URL is rewritten, then which keys and
 * values make the whole setting an error. Failures come back as values whose text is compared,
 * often word for word, so rewording a message means changing it here too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/src/client/http/uri.hpp"
#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/testkit/test_ca.hpp"

namespace {

using qz_core::client::endpoints::EndpointOverrides;
using qz_core::client::http::uri::Uri;
using qz_core::client::uri_builder::encode_query_component;
using qz_core::client::uri_builder::UriBuilder;

TEST(UriBuilder, PathWithoutPairsHasNoQuestionMarkEitherWay) {
  for (bool with_query : {true, false}) {
    auto b = UriBuilder::from_path("/v5/market/time");
    EXPECT_EQ(b.query(), "");
    // Building takes the builder as an rvalue, so each pass of the loop makes a fresh one.
    auto uri = std::move(b).build_uri("api.bybit.com", with_query);
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->to_string(), "https://api.bybit.com/v5/market/time");
    EXPECT_FALSE(uri->has_query());
  }
}

// The query comes back as the second value even when it is left out of the URI, so a caller can
// use the exact bytes elsewhere. With false, the URI's own query is "" while the second value is
// still "a=1&b=2".
TEST(UriBuilder, PairsKeepOrderAndQueryBytesSurviveWithoutQuery) {
  for (bool with_query : {true, false}) {
    auto b = UriBuilder::from_path("/p");
    b.add_kv("a", "1");
    b.add_kv("b", "2");
    EXPECT_EQ(b.query(), "a=1&b=2");
    auto r = std::move(b).build_uri_and_query("host.example:8443", with_query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second, "a=1&b=2");
    EXPECT_EQ(r->first.query(), with_query ? "a=1&b=2" : "");
    EXPECT_EQ(r->first.authority(), "host.example:8443");
    EXPECT_EQ(r->first.path(), "/p");
  }
}

// Pairs are appended as given: a repeated key is neither merged nor replaced, an empty key still
// writes its "=", and an empty value leaves "e=" rather than a bare "e". The integer 2 is written
// as decimal text.
TEST(UriBuilder, RepeatedKeyEmptyKeyAndEmptyValue) {
  auto b = UriBuilder::from_path("/p");
  b.add_kv("k", "1");
  b.add_kv("k", 2);
  b.add_kv("", "x");
  b.add_kv("e", "");
  EXPECT_EQ(b.query(), "k=1&k=2&=x&e=");
}

// Outside text can not add or change parameters of a signed request.
TEST(UriBuilder, ValueWithAmpersandAndEqualsStaysOneValue) {
  auto b = UriBuilder::from_path("/v5/order/realtime");
  b.add_kv("symbol", "BTCUSDT&category=spot");
  // An unescaped "#" would start a fragment and cut off the rest of the query, so it has to become
  // %23.
  b.add_kv("orderLinkId", "a=b#c");
  EXPECT_EQ(b.query(), "symbol=BTCUSDT%26category%3Dspot&orderLinkId=a%3Db%23c");
  auto uri = std::move(b).build_uri("api.bybit.com", true);
  ASSERT_TRUE(uri);
  // The same text before and after the build shows that escaping happens once, when the pair is
  // added. A second pass would turn %26 into %2526.
  EXPECT_EQ(uri->query(), "symbol=BTCUSDT%26category%3Dspot&orderLinkId=a%3Db%23c");
}

TEST(UriBuilder, EncodingTable) {
  struct Case {
    const char* raw;
    const char* encoded;
  } cases[] = {
      {"USDT,BTC", "USDT,BTC"},       // "," stays: "coin=USDT,BTC"
      {"10:30", "10:30"},             // ":" stays
      {"BTC-USDT_1.0~", "BTC-USDT_1.0~"},
      {"a b", "a%20b"},
      {"1+1", "1%2B1"},
      {"100%", "100%25"},
      {"x?y", "x%3Fy"},
      {"a;b", "a%3Bb"},
      {"line\nbreak", "line%0Abreak"},
      {"\xC3\xA9", "%C3%A9"},  // non-ASCII bytes
  };
  // Streaming the raw text names the failing row. Rows are C strings, so a NUL byte can't be
  // tested through this table.
  for (const auto& c : cases) EXPECT_EQ(encode_query_component(c.raw), c.encoded) << c.raw;
}

TEST(UriBuilder, DynamicPathSegmentIsEncoded) {
  auto b = UriBuilder::from_path("/v1/fs/strategies");
  // The slash inside the segment becomes %2F, so "a/b c" stays one path level instead of two. The
  // builder writes the separating "/" before each segment itself.
  b.add_path_segment("a/b c");
  b.add_path_segment("order-book");
  b.add_kv("x", "1");
  auto uri = std::move(b).build_uri("api.example.com", true);
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->target, "/v1/fs/strategies/a%2Fb%20c/order-book?x=1");
}

// An HTTP request target needs a leading slash, so an empty path becomes "/" and the target is not
// left starting with "?".
TEST(UriBuilder, EmptyPathWithPairsIsTheRoot) {
  auto b = UriBuilder::from_path("");
  b.add_kv("a", "1");
  auto uri = std::move(b).build_uri("api.example.com", true);
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->path(), "/");
  EXPECT_EQ(uri->query(), "a=1");
}

TEST(UriBuilder, LongPathGrowsTheBuffer) {
  std::string path = "/" + std::string(3000, 'p');
  auto small = UriBuilder::from_path(path);
  // The same 3001-byte path goes through both ways of making a builder; equal URIs show that the
  // 8192 given here has no effect on the result.
  auto large = UriBuilder(8192, path);
  small.add_kv("a", "1");
  large.add_kv("a", "1");
  auto u1 = std::move(small).build_uri("h.example", true);
  auto u2 = std::move(large).build_uri("h.example", true);
  ASSERT_TRUE(u1 && u2);
  EXPECT_EQ(*u1, *u2);
}

TEST(UriBuilder, Failures) {
  // The path given to from_path is not escaped, unlike a segment added later, so its space is
  // refused. The error appears only at the build, since from_path itself returns a builder.
  EXPECT_EQ(UriBuilder::from_path("/a b").build_uri("h.example", false).error().display(),
            "Unable create PathAndQuery from UriQueryBuilder");
  EXPECT_EQ(UriBuilder::from_path("/a").build_uri("h.example/x", false).error().display(),
            "Unable build authority for url");
  EXPECT_EQ(UriBuilder::from_path("/a").build_uri("", false).error().display(), "Unable build authority for url");
  // Ports are 16-bit, so 99999 is above the limit of 65535.
  EXPECT_EQ(UriBuilder::from_path("/a").build_uri("h.example:99999", false).error().display(),
            "Unable build authority for url");
}

TEST(Uri, ParseRefusesWhatARequestLineCannotCarry) {
  EXPECT_TRUE(Uri::parse("https://127.0.0.1:8443/v5?x=1"));
  EXPECT_TRUE(Uri::parse("wss://stream.bybit.com/v5/private"));
  EXPECT_FALSE(Uri::parse("https://h.example/a b"));
  // A line break would end the request line early and let "X: y" pass as a header.
  EXPECT_FALSE(Uri::parse("https://h.example/a\r\nX: y"));
  EXPECT_FALSE(Uri::parse("https://h.example/#frag"));
  EXPECT_FALSE(Uri::parse("ftp://h.example/"));
  auto u = Uri::parse("https://[::1]:9/x");
  ASSERT_TRUE(u);
  // The host is kept without brackets, and the authority puts them back, because otherwise the
  // colons of an IPv6 address could not be told from the one before the port.
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->authority(), "[::1]:9");
}

TEST(EndpointOverrides, RewritesRestAndWebsocketUrls) {
  auto o = EndpointOverrides::from_json(
      R"({"api.bybit.com": "https://127.0.0.1:8443", "stream.bybit.com": "https://127.0.0.1:9443/prefix/"})");
  ASSERT_TRUE(o);
  // Scheme, host and port come from the replacement base, while path and query come from the
  // original URL.
  EXPECT_EQ(o->apply_url("https://api.bybit.com/v5/order/create?a=1"), "https://127.0.0.1:8443/v5/order/create?a=1");
  // The base's trailing slash and the path's leading one are joined into a single slash. The
  // result stays a WebSocket address although the base is written with https.
  EXPECT_EQ(o->apply_url("wss://stream.bybit.com/v5/private"), "wss://127.0.0.1:9443/prefix/v5/private");
  EXPECT_EQ(o->apply_url("https://API.BYBIT.COM/x"), "https://127.0.0.1:8443/x");
  EXPECT_EQ(o->apply_url("https://api.okx.com/x"), "https://api.okx.com/x");
  auto plain = EndpointOverrides::from_json(R"({"stream.bybit.com": "http://127.0.0.1:1"})");
  ASSERT_TRUE(plain);
  // The base decides whether TLS is used: an http base turns wss into ws.
  EXPECT_EQ(plain->apply_url("wss://stream.bybit.com/v5/public/linear"), "ws://127.0.0.1:1/v5/public/linear");
}

TEST(EndpointOverrides, BadSettingIsAnErrorValue) {
  // One row per kind of bad setting: text that isn't JSON, JSON that isn't an object, a value that
  // isn't a string, and an address without a scheme.
  for (const char* bad : {"not json", "[]", R"({"a": 1})", R"({"a": "127.0.0.1:80"})"}) {
    auto o = EndpointOverrides::from_json(bad);
    ASSERT_FALSE(o) << bad;
    EXPECT_NE(o.error().display().find("MARANTHEX_ENDPOINTS"), std::string::npos);
  }
}

// A key that is not the host as a URL carries it would match nothing, and the calls meant for
// the loopback base would go to the real host: such a key is refused, naming it.
TEST(EndpointOverrides, OnlyBareHostNamesAreKeys) {
  for (const char* key : {"https://api.bybit.com", "api.bybit.com:443", "api.bybit.com.", "api.bybit.com/v5",
                          "//api.bybit.com", "", ".api.bybit.com", "api..bybit.com", " api.bybit.com", "[::1]",
                          "api_bybit.com", "user@api.bybit.com"}) {
    SCOPED_TRACE(key);
    // The key is pasted into the JSON unescaped, so a row added above must not hold a quote or a
    // backslash.
    auto o = EndpointOverrides::from_json(R"({")" + std::string(key) + R"(": "https://127.0.0.1:1"})");
    ASSERT_FALSE(o);
    EXPECT_NE(o.error().display().find(std::string("MARANTHEX_ENDPOINTS: the key \"") + key +
                                       "\" is not a bare host name"),
              std::string::npos)
        << o.error().display();
  }
  // Upper case, an IPv4 address and a single label without a dot all count as bare host names.
  auto good = EndpointOverrides::from_json(
      R"({"API.Bybit.com": "https://127.0.0.1:1", "127.0.0.2": "https://127.0.0.1:2", "fx-api": "https://127.0.0.1:3"})");
  ASSERT_TRUE(good) << good.error().display();
  EXPECT_EQ(good->apply_url("https://api.bybit.com/x"), "https://127.0.0.1:1/x");
  EXPECT_EQ(good->apply_url("https://127.0.0.2/x"), "https://127.0.0.1:2/x");
  EXPECT_EQ(good->apply_url("https://fx-api/x"), "https://127.0.0.1:3/x");
}

// With the hosts the library calls, a key that names none of them (it would divert nothing, and
// the calls meant for a fake would go to the venue) is an error naming the hosts of the venue in
// use; a key of any venue's host is kept.
TEST(EndpointOverrides, AKeyNamingNoKnownHostIsAnErrorNamingTheVenuesHosts) {
  using qz_core::client::endpoints::HostCheck;
  using qz_core::client::endpoints::KnownHosts;
  const KnownHosts known = {{"Bybit", {"api.bybit.com", "stream.bybit.com"}}, {"Binance", {"fapi.binance.com"}}};
  // These keys get past the bare-name check, even "-api.bybit.com", and fail only against the
  // known hosts.
  for (const char* key : {"api.bybt.com", "bybit.com", "-api.bybit.com", "127.0.0.1", "API.bybit.co"}) {
    SCOPED_TRACE(key);
    // A valid key stands beside the bad one, showing that one bad key refuses the whole setting.
    const std::string setting = R"({"api.bybit.com": "https://127.0.0.1:1", ")" + std::string(key) +
                                R"(": "https://127.0.0.1:2"})";
    // The second member is the host the caller is about to use. It is listed under Bybit, so the
    // message names that venue's hosts and leaves out Binance's. The list is passed by pointer and
    // must live through the call.
    auto o = EndpointOverrides::from_json(setting, HostCheck{&known, "stream.bybit.com"});
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().display(), std::string("MARANTHEX_ENDPOINTS: the key \"") + key +
                                       "\" names no host this library calls; Bybit's hosts: api.bybit.com, "
                                       "stream.bybit.com");
    // A caller whose host no venue lists is shown every venue's.
    auto elsewhere = EndpointOverrides::from_json(setting, HostCheck{&known, "stream.venue.test"});
    ASSERT_FALSE(elsewhere);
    EXPECT_TRUE(elsewhere.error().display().ends_with(
        "names no host this library calls; the hosts it calls: Bybit: api.bybit.com, stream.bybit.com; Binance: "
        "fapi.binance.com"))
        << elsewhere.error().display();
    EXPECT_TRUE(EndpointOverrides::from_json(setting)) << "unchecked without the known hosts";
  }
  // The hosts of the historical-data and management services are called, but settings of their
  // own choose their addresses: a key naming one is refused, naming them. A data service set
  // elsewhere leaves its host to the venues' check (a loopback fake may stand for both).
  {
    const std::string data = "\" names the host of the historical-data service, whose addresses "
                             "DATASOURCE_RESTFUL_HOST and DATASOURCE_WS_URL choose (MARANTHEX_ENDPOINTS diverts the "
                             "venues' hosts only)";
    const std::string management = "\" names the host of the management service, whose address MANAGEMENT_API_URL "
                                   "chooses (MARANTHEX_ENDPOINTS diverts the venues' hosts only)";
    const std::string unknown = "\" names no host this library calls; Bybit's hosts: api.bybit.com, stream.bybit.com";
    struct Case {
      const char* key;
      const char* var;  // set to https://data.example.test/v1 (wss://stream.example.test/ws)
      std::string told;
    };
    // A null variable leaves the environment as it is. In the third row the REST address has
    // moved, yet the old name is still refused as the data service's. In the fourth the management
    // address is set to data.example.test, so that key now gets the management message.
    const std::vector<Case> cases = {
        {"data.maranthex.io", nullptr, data},
        {"Data.Maranthex.IO", nullptr, data},
        {"data.maranthex.io", "DATASOURCE_RESTFUL_HOST", data},
        {"data.example.test", "MANAGEMENT_API_URL", management},
        {"data.example.test", "DATASOURCE_RESTFUL_HOST", unknown},
        {"stream.example.test", "DATASOURCE_WS_URL", unknown},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.key) + (c.var ? std::string(" ") + c.var : ""));
      // Declared inside the loop so that its object ends with each pass, and left empty for rows
      // without a variable.
      std::optional<qz_core::testkit::ScopedEnv> set;
      if (c.var)
        set.emplace(c.var, std::string(c.var) == "DATASOURCE_WS_URL" ? "wss://stream.example.test/ws"
                                                                     : "https://data.example.test/v1");
      auto o = EndpointOverrides::from_json(R"({")" + std::string(c.key) + R"(": "https://127.0.0.1:1"})",
                                            HostCheck{&known, "api.bybit.com"});
      ASSERT_FALSE(o);
      // The key is quoted as it was written: "Data.Maranthex.IO" keeps its capitals in the message
      // although it matched without regard to case.
      EXPECT_EQ(o.error().display(), std::string("MARANTHEX_ENDPOINTS: the key \"") + c.key + c.told);
    }
  }
  // The caller's host belongs to one venue and the second key to another, and both are accepted.
  // "API.Bybit.com" also shows that the known hosts are compared without regard to case.
  auto kept = EndpointOverrides::from_json(
      R"({"API.Bybit.com": "https://127.0.0.1:1", "fapi.binance.com": "https://127.0.0.1:2"})",
      HostCheck{&known, "api.bybit.com"});
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->apply_url("https://fapi.binance.com/x"), "https://127.0.0.1:2/x");
}

}  // namespace
