/*
 * Pins how OKX addresses and names are formed by comparing them with literal text: host and path
 * per environment and endpoint kind, display names, cache keys and the rule for client order ids.
 * Helpers that can refuse return a value or an error, and the tables mark which of the two a row
 * expects. No connection is opened.
 */
#include "qz-exchanges/src/okx/hosts.hpp"

#include <gtest/gtest.h>

namespace {

namespace okx = qz_exchanges::okx;
using ent_env = qz_core::domain::exchanges::entities::Environment;
using okx::API;
using okx::EndpointKind;

TEST(OkxAddresses, PerEnvironmentAndKind) {
  struct Case {
    ent_env env;
    EndpointKind kind;
    const char* url;  // nullptr: refused
  };
  const Case cases[] = {
      {ent_env::Mainnet, EndpointKind::Rest, "www.okx.com"},
      {ent_env::Mainnet, EndpointKind::WebsocketPublic, "ws.okx.com:8443/ws/v5/public"},
      {ent_env::Mainnet, EndpointKind::WebsocketPrivate, "ws.okx.com:8443/ws/v5/private"},
      {ent_env::Demo, EndpointKind::Rest, "www.okx.com"},
      {ent_env::Demo, EndpointKind::WebsocketPublic, "wspap.okx.com:8443/ws/v5/public?brokerId=9999"},
      {ent_env::Demo, EndpointKind::WebsocketPrivate, "wspap.okx.com:8443/ws/v5/private?brokerId=9999"},
      {ent_env::Testnet, EndpointKind::Rest, nullptr},
      {ent_env::Testnet, EndpointKind::WebsocketPrivate, nullptr},
  };
  // Each row runs for all four products, so an address may depend on environment and kind only.
  for (API api : {API::InverseContract, API::LinearContract, API::Spot, API::Option})
    for (const auto& c : cases) {
      auto url = okx::base_url(api, c.env, c.kind);
      if (c.url) {
        ASSERT_TRUE(url);
        EXPECT_EQ(*url, c.url);
      } else {
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error().display(), "not implemented: Testnet is not supported on OKX");
      }
    }
  EXPECT_EQ(okx::env_to_header_value(ent_env::Mainnet).value(), "0");
  EXPECT_EQ(okx::env_to_header_value(ent_env::Demo).value(), "1");
  EXPECT_FALSE(okx::env_to_header_value(ent_env::Testnet));
}

TEST(OkxAddresses, NamesAndCacheKeys) {
  EXPECT_EQ(okx::to_string(API::LinearContract), "okx-linear_contract");
  EXPECT_EQ(okx::get_api_name(API::Spot, EndpointKind::Rest), "okx-spot-rest");
  EXPECT_EQ(okx::get_api_name(API::InverseContract, EndpointKind::WebsocketPublic),
            "okx-inverse_contract-websocket-public");

  // Kind and suffix are held fixed, so two keys can differ only through product or environment.
  auto key = [](API api, ent_env env) {
    return okx::get_cache_key(api, env, EndpointKind::Rest, "symbol_info").value();
  };
  EXPECT_EQ(key(API::LinearContract, ent_env::Mainnet), "okx-swap-rest_mainnet_www.okx.com_symbol_info");
  // Both swap products list the same SWAP instruments and share the entry; spot and options
  // never read it, and demo trading keeps its own list.
  EXPECT_EQ(key(API::InverseContract, ent_env::Mainnet), key(API::LinearContract, ent_env::Mainnet));
  EXPECT_NE(key(API::Spot, ent_env::Mainnet), key(API::LinearContract, ent_env::Mainnet));
  EXPECT_NE(key(API::Option, ent_env::Mainnet), key(API::Spot, ent_env::Mainnet));
  EXPECT_NE(key(API::LinearContract, ent_env::Demo), key(API::LinearContract, ent_env::Mainnet));
  // The key contains the host, and Testnet has none, so the refusal carries over to the key.
  EXPECT_FALSE(okx::get_cache_key(API::Spot, ent_env::Testnet, EndpointKind::Rest, "symbol_info"));
}

TEST(OkxAddresses, ClientOrderIds) {
  // The second and third ids mark the limit: 26 letters and 6 digits make 32 characters and pass,
  // one digit more is refused. The newline and the two-byte accented letter must not slip through
  // as alphanumerics.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"abcdefghijklmnopqrstuvwxyz012345", true},
      {"abcdefghijklmnopqrstuvwxyz0123456", false},
      {"0123456789", true},
      {"OnlyLetters", true},
      {"with-dash", false},
      {"with_underscore", false},
      {"trailing\n", false},
      {"caf\xc3\xa9", false},
  };
  for (auto [id, ok] : cases) {
    auto r = okx::validate_client_order_id(id);
    EXPECT_EQ(r.has_value(), ok) << id;
    if (!ok) {
      EXPECT_EQ(r.error().display(),
                "ClientOrderId can only exists a combination of case-sensitive alphanumerics, all numbers, or all "
                "letters of up to 32 characters.");
    }
  }
}

}  // namespace
