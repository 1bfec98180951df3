/*
 * Checks how Bybit REST requests are signed, first by calling the header builder directly with a
 * fixed timestamp and then through the hook that the transport uses. Signatures from the first
 * route are compared with stored values. On the second route the builder takes its own timestamp,
 * so the test reads it back from the headers and signs the same text again. The parameter text is
 * the link between both: the encoded query for some methods and the body for others.
 */
#include <gtest/gtest.h>

#include "qz-core/src/client/uri_builder.hpp"
#include "qz-exchanges/src/bybit/signer.hpp"

namespace {

using qz_exchanges::bybit::API;
using qz_exchanges::bybit::signer::HeaderList;
using qz_exchanges::bybit::signer::HeadersBuilderBybit;
using qz_exchanges::bybit::signer::Method;
namespace hb = qz_exchanges::bybit::signer;
namespace rest = qz_core::client::rest;
namespace json = qz_core::utils::json;

// A fixed timestamp, since the signature covers it and a running clock would give a different
// result each time.
constexpr std::uint64_t kTs = 1700000000000;

// Returns a visible marker for a header that is not there, which keeps it apart from a header sent
// with an empty value. Several checks below depend on that difference.
std::string header(const HeaderList& h, std::string_view name) {
  for (const auto& [n, v] : h)
    if (n == name) return v;
  return "<absent>";
}

// Vectors computed independently (HMAC-SHA256 of timestamp + key + window + parameter text
// under "test-secret").
TEST(BybitSigning, Vectors) {
  // The window of 15000 is part of the signed text, so changing it here invalidates every stored
  // signature in the table.
  HeadersBuilderBybit b(API::LinearV5, "test-key", "test-secret", 15000);
  struct Case {
    const char* name;
    Method method;
    std::string param;
    const char* sign;
  } cases[] = {
      {"GET without query", Method::GET, "", "89b4c755c4e13f32614cd05fd36b58ff617fca2189c902acd4f0bcd17d6fd188"},
      {"GET query", Method::GET, "category=linear&symbol=BTCUSDT",
       "0ee7052a64045461fef5a06503084426ef5adb6478927c6334ccebc218269cc7"},
      {"GET encoded value", Method::GET, "category=linear&orderLinkId=a%26b%3Dc%20d",
       "bba70cdb40a1d2c680264fed2d89f15dee0f73170fba01d9ac37c8430c018f67"},
      {"POST body", Method::POST, R"({"category":"linear","orderLinkId":"x&y","qty":"0.01","symbol":"BTCUSDT"})",
       "b588a93ab6806f40e4493d1d301ce44dee2e26cc87aab228e43b5cceee771b8b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = b.headers_for(c.method, kTs, c.param, "");
    EXPECT_EQ(header(h, "X-BAPI-SIGN"), c.sign);
  }
  // The key-less client signs with an empty key and secret.
  HeadersBuilderBybit keyless(API::LinearV5, "", "", 15000);
  auto h = keyless.headers_for(Method::GET, kTs, "category=linear", "");
  EXPECT_EQ(header(h, "X-BAPI-SIGN"), "bcde9789010111f890c7c395473f4a760e4e6807b17016c55dda4e747ee5467f");
  EXPECT_EQ(header(h, "X-BAPI-API-KEY"), "");
}

// Only the V5 family gets the signature headers from this builder. The older spot and copy-trade
// families get no more than a content type and Referer.
TEST(BybitSigning, HeadersByFamily) {
  HeadersBuilderBybit v5(API::SpotV5, "k", "s", 5000);
  auto h = v5.headers_for(Method::GET, kTs, "", "");
  std::vector<std::string> names;
  for (const auto& [n, v] : h) names.push_back(n);
  // Compares the names as a list, so an added, missing or moved header fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"X-BAPI-SIGN", "X-BAPI-API-KEY", "X-BAPI-TIMESTAMP", "X-BAPI-RECV-WINDOW",
                                             "Content-Type", "Referer"}));
  EXPECT_EQ(header(h, "Content-Type"), "application/json");
  EXPECT_EQ(header(h, "X-BAPI-TIMESTAMP"), "1700000000000");
  EXPECT_EQ(header(h, "X-BAPI-RECV-WINDOW"), "5000");
  // Referer is present but empty when no value is given. An absent header would have returned the
  // marker instead.
  EXPECT_EQ(header(h, "Referer"), "");

  HeadersBuilderBybit spot(API::Spot, "k", "s", 5000);
  EXPECT_EQ(spot.headers_for(Method::POST, kTs, "{}", "broker"), (HeaderList{{"Referer", "broker"}}));

  HeadersBuilderBybit copy(API::LinearCopyTrade, "k", "s", 5000);
  // For copy trading a GET carries Referer alone, and a POST adds the form content type.
  EXPECT_EQ(copy.headers_for(Method::GET, kTs, "", ""), (HeaderList{{"Referer", ""}}));
  EXPECT_EQ(copy.headers_for(Method::POST, kTs, "", ""),
            (HeaderList{{"Content-Type", "application/x-www-form-urlencoded"}, {"Referer", ""}}));
}

TEST(BybitSigning, ParameterTextFollowsTheMethod) {
  // GET and DELETE take the text after the question mark and ignore the body. POST does the
  // reverse, ignoring a query even when the URL has one.
  EXPECT_EQ(hb::parameter_text(Method::GET, "https://h/p?category=linear&symbol=BTCUSDT", "{}"),
            "category=linear&symbol=BTCUSDT");
  EXPECT_EQ(hb::parameter_text(Method::DELETE, "https://h/p?a=1", "{\"x\":1}"), "a=1");
  EXPECT_EQ(hb::parameter_text(Method::GET, "https://h/p", ""), "");
  EXPECT_EQ(hb::parameter_text(Method::POST, "https://h/p?a=1", "{\"x\":1}"), "{\"x\":1}");
}

// Through the transport's hook: the signature covers the encoded query exactly as the URI
// builder writes it, and the body text exactly as sent; "Referer" comes from the extra headers.
TEST(BybitSigning, SignsWhatTheTransportSends) {
  auto b = std::make_shared<HeadersBuilderBybit>(API::LinearV5, "test-key", "test-secret", 15000);
  auto ub = qz_core::client::uri_builder::UriBuilder::from_path("/v5/order/realtime");
  ub.add_kv("category", "linear");
  ub.add_kv("orderLinkId", "a&b=c d");
  // Building consumes the builder, hence the move. The query comes out already encoded, and that
  // text is what has to be signed.
  auto uri = std::move(ub).build_uri("api.bybit.com", true);
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->query(), "category=linear&orderLinkId=a%26b%3Dc%20d");

  std::optional<json::Value> payload;
  std::optional<rest::headers::ExtraHeaders> extra = rest::headers::ExtraHeaders{{"Referer", json::Value("brk")}};
  rest::headers::SignInput in{*uri, rest::common::HTTPMethod::GET, uri->path(), uri->query(), "", payload, extra};
  rest::headers::HeaderMap headers;
  b->add_headers(headers, in);
  const std::string ts(*headers.get("X-BAPI-TIMESTAMP"));
  // The signed text is timestamp, key, window and parameters, joined in this order with no
  // separator.
  EXPECT_EQ(*headers.get("X-BAPI-SIGN"), b->sign(ts + "test-key" + "15000" + std::string(uri->query())));
  EXPECT_EQ(*headers.get("Referer"), "brk");

  const std::string body = R"({"category":"linear","symbol":"BTCUSDT"})";
  rest::headers::SignInput post{*uri, rest::common::HTTPMethod::POST, uri->path(), uri->query(), body, payload, std::nullopt};
  rest::headers::HeaderMap post_headers;
  b->add_headers(post_headers, post);
  const std::string pts(*post_headers.get("X-BAPI-TIMESTAMP"));
  // The URI still carries its query here, so equality shows that a POST signs the body alone.
  EXPECT_EQ(*post_headers.get("X-BAPI-SIGN"), b->sign(pts + "test-key" + "15000" + body));
  EXPECT_EQ(*post_headers.get("Referer"), "");
}

// Debug text may end up in logs, so it must show neither the key nor the secret, yet still name
// the hash.
TEST(BybitSigning, DebugShowsNoSecret) {
  HeadersBuilderBybit b(API::LinearV5, "my-key", "my-very-secret", 15000);
  const auto d = b.debug();
  EXPECT_EQ(d.find("my-very-secret"), std::string::npos);
  EXPECT_EQ(d.find("my-key"), std::string::npos);
  EXPECT_NE(d.find("SHA256"), std::string::npos);
}

}  // namespace
