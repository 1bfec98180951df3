// The fixture of the KuCoin client tests: the fake KuCoin with an account, a shared
// symbol-information cache, and clients built through the factory (a test adds the routes of its
// markets).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "qz-exchanges/tests/client/rest_support.hpp"
#include "qz-exchanges/tests/kucoin/fake_kucoin.hpp"

namespace kucoin_test {

namespace ent = qz_core::domain::exchanges::entities;

class ClientFixture : public rest_test::ClientFixture<FakeKucoin> {
 protected:
  ClientFixture() { fake_.add_account("kc-key", {"kc-secret", "kc pass phrase"}); }

  rest_test::Built construct(ent::Exchange kind, std::string secret = "kc-secret",
                             ent::Environment env = ent::Environment::Mainnet) {
    return construct_from(ent::ExchangeCredentials(
        kind, ent::ApiCredentialsWithPassphrase{"kc-key", std::move(secret), "kc pass phrase", env}));
  }
  rest_test::Client build(ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet) {
    return rest_test::expect_client(construct(kind, "kc-secret", env));
  }
};

}  // namespace kucoin_test
