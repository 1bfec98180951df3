/*
 * Checks how a Bybit API family, an environment and an endpoint kind resolve to a host, and how
 * names and cache keys are built on that result. The first test walks a table of expected hosts
 * and asks base_url for Mainnet, Testnet and Demo on each row. The second compares the text of API
 * names and cache keys exactly, since a changed character would make entries stored under the old
 * key unreachable. Both tests also check that a refusal arrives as an error with fixed wording.
 */
#include <gtest/gtest.h>

#include "qz-exchanges/src/bybit/hosts.hpp"

namespace {

using qz_exchanges::bybit::API;
using qz_exchanges::bybit::EndpointKind;
using qz_exchanges::bybit::Environment;
namespace bybit = qz_exchanges::bybit;

// Each row yields three lookups: the two hosts given here, and Demo, whose refusal is the same for
// all rows and so needs no column.
struct Row {
  API api;
  EndpointKind kind;
  const char* mainnet;  // nullptr: refused with "not yet implemented"
  const char* testnet;
};

// Expected values carry no scheme. Rest rows are a bare host, while websocket rows include the
// path. LinearCopyTrade shares the private stream of LinearContract but is refused for the other
// two kinds.
const Row kRows[] = {
    {API::AccountAsset, EndpointKind::Rest, nullptr, nullptr},
    {API::AccountAsset, EndpointKind::WebsocketPrivate, nullptr, nullptr},
    {API::InverseContract, EndpointKind::WebsocketPublic, nullptr, nullptr},
    {API::LinearContract, EndpointKind::Rest, "api.bybit.com", "api-testnet.bybit.com"},
    {API::LinearContract, EndpointKind::WebsocketPublic, "stream.bybit.com/realtime_public",
     "stream-testnet.bybit.com/realtime_public"},
    {API::LinearContract, EndpointKind::WebsocketPrivate, "stream.bybit.com/realtime_private",
     "stream-testnet.bybit.com/realtime_private"},
    {API::Spot, EndpointKind::WebsocketPublic, "stream.bybit.com/spot/quote/ws/v1",
     "stream-testnet.bybit.com/spot/quote/ws/v1"},
    {API::Spot, EndpointKind::WebsocketPrivate, "stream.bybit.com/spot/ws", "stream-testnet.bybit.com/spot/ws"},
    {API::V3, EndpointKind::Rest, "api.bybit.com", "api-testnet.bybit.com"},
    {API::V3, EndpointKind::WebsocketPublic, nullptr, nullptr},
    {API::V5, EndpointKind::WebsocketPrivate, nullptr, nullptr},
    {API::LinearCopyTrade, EndpointKind::Rest, nullptr, nullptr},
    {API::LinearCopyTrade, EndpointKind::WebsocketPublic, nullptr, nullptr},
    {API::LinearCopyTrade, EndpointKind::WebsocketPrivate, "stream.bybit.com/realtime_private",
     "stream-testnet.bybit.com/realtime_private"},
    {API::SpotV5, EndpointKind::WebsocketPublic, "stream.bybit.com/v5/public/spot",
     "stream-testnet.bybit.com/v5/public/spot"},
    {API::LinearV5, EndpointKind::Rest, "api.bybit.com", "api-testnet.bybit.com"},
    {API::LinearV5, EndpointKind::WebsocketPublic, "stream.bybit.com/v5/public/linear",
     "stream-testnet.bybit.com/v5/public/linear"},
    {API::InverseV5, EndpointKind::WebsocketPublic, "stream.bybit.com/v5/public/inverse",
     "stream-testnet.bybit.com/v5/public/inverse"},
    {API::InverseV5, EndpointKind::WebsocketPrivate, "stream.bybit.com/v5/private", "stream-testnet.bybit.com/v5/private"},
    {API::OptionV5, EndpointKind::WebsocketPublic, "stream.bybit.com/v5/public/option",
     "stream-testnet.bybit.com/v5/public/option"},
};

TEST(BybitEndpoints, TableByFamilyEnvironmentAndKind) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(bybit::api_debug(row.api)) + " " + std::string(bybit::endpoint_kind_text(row.kind)));
    for (auto [env, expected] : {std::pair{Environment::Mainnet, row.mainnet}, std::pair{Environment::Testnet, row.testnet}}) {
      auto url = bybit::base_url(row.api, env, row.kind);
      if (expected) {
        // The assertion comes before the dereference, because the result holds either a URL or an
        // error. A failure ends the whole test, so later rows go unchecked.
        ASSERT_TRUE(url) << url.error().display();
        EXPECT_EQ(*url, expected);
      } else {
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error().display(), "not yet implemented");
      }
    }
    // Demo has no endpoint at all, whatever the family and kind.
    auto demo = bybit::base_url(row.api, Environment::Demo, row.kind);
    ASSERT_FALSE(demo);
    EXPECT_EQ(demo.error().display(), "not implemented: Demo environment is not supported on Bybit");
  }
}

TEST(BybitEndpoints, NamesAndCacheKeys) {
  EXPECT_EQ(bybit::to_string(API::LinearV5), "bybit-linear_v5");
  EXPECT_EQ(bybit::to_string(API::LinearCopyTrade), "bybit-linear_copy_trade");
  // The kind follows the family after a hyphen, and "websocket-private" has a hyphen of its own,
  // so a name can't be split back into parts on hyphens alone.
  EXPECT_EQ(bybit::get_api_name(API::LinearV5, EndpointKind::Rest), "bybit-linear_v5-rest");
  EXPECT_EQ(bybit::get_api_name(API::InverseV5, EndpointKind::WebsocketPrivate), "bybit-inverse_v5-websocket-private");

  // A key is the API name, the host and the caller's suffix joined by underscores. The host keeps
  // Mainnet and Testnet data apart under one family.
  EXPECT_EQ(*bybit::get_cache_key(API::LinearV5, Environment::Mainnet, EndpointKind::Rest, "symbol_info"),
            "bybit-linear_v5-rest_api.bybit.com_symbol_info");
  EXPECT_EQ(*bybit::get_cache_key(API::InverseV5, Environment::Testnet, EndpointKind::Rest, "symbol_info"),
            "bybit-inverse_v5-rest_api-testnet.bybit.com_symbol_info");
  // An empty suffix still leaves the trailing underscore.
  EXPECT_EQ(*bybit::get_cache_key(API::SpotV5, Environment::Mainnet, EndpointKind::Rest, ""),
            "bybit-spot_v5-rest_api.bybit.com_");
  // With no host there is no key: the error of the host lookup comes through with the same text.
  auto demo = bybit::get_cache_key(API::LinearV5, Environment::Demo, EndpointKind::Rest, "symbol_info");
  ASSERT_FALSE(demo);
  EXPECT_EQ(demo.error().display(), "not implemented: Demo environment is not supported on Bybit");
}

}  // namespace
