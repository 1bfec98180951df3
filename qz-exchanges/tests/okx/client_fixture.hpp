// The fixture of the OKX client tests: the fake OKX with every recorded route, a mainnet and a
// demo account, a shared symbol-information cache, and clients built through the factory.
#pragma once

#include <gtest/gtest.h>

#include "qz-exchanges/tests/client/rest_support.hpp"
#include "qz-exchanges/tests/okx/fake_okx.hpp"

namespace okx_test {

namespace ent = qz_core::domain::exchanges::entities;

class ClientFixture : public rest_test::ClientFixture<FakeOkx> {
 protected:
  ClientFixture() {
    fake_.add_account("main-key", {"okx-secret", "pass phrase", false});
    fake_.add_account("demo-key", {"demo-secret", "demo phrase", true});
    fake_.serve_markets_recorded();
  }

  rest_test::Built construct(ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet) {
    const bool demo = env == ent::Environment::Demo;
    return construct_from(ent::ExchangeCredentials(
        kind, ent::ApiCredentialsWithPassphrase{demo ? "demo-key" : "main-key", demo ? "demo-secret" : "okx-secret",
                                                demo ? "demo phrase" : "pass phrase", env}));
  }
  rest_test::Client build(ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet) {
    return rest_test::expect_client(construct(kind, env));
  }
};

}  // namespace okx_test
