// The fixture of the OKX client tests: the fake OKX with every recorded route, a mainnet and a
// demo account, a shared symbol-information cache, and clients built through the factory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/okx/fake_okx.hpp"

namespace okx_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;

inline const qz_core::domain::exchanges::common::ExchangeError* exchange_error_of(const qz_core::utils::Error& e) {
  return e.payload_as<qz_core::domain::exchanges::common::ExchangeError>();
}
inline const qz_core::domain::exchanges::common::ExchangeError* exchange_error_of(const rc::UnifiedRestClientError& e) {
  return e.exchange_error() ? exchange_error_of(*e.exchange_error()) : nullptr;
}

inline ent::OrderRequest order(ent::CurrencyPair pair, ent::OrderType type, ent::OrderSide side, double quantity,
                               double price) {
  ent::OrderRequest o;
  o.currency_pair = std::move(pair);
  o.order_type = type;
  o.side = side;
  o.quantity = quantity;
  o.price = price;
  return o;
}

class ClientFixture : public ::testing::Test {
 protected:
  ClientFixture() {
    fake_.add_account("main-key", {"okx-secret", "pass phrase", false});
    fake_.add_account("demo-key", {"demo-secret", "demo phrase", true});
    fake_.serve_markets_recorded();
  }

  qz_core::utils::Expected<std::unique_ptr<rc::UnifiedRestClient>> construct(
      ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet) {
    const bool demo = env == ent::Environment::Demo;
    ent::ExchangeCredentials creds(
        kind, ent::ApiCredentialsWithPassphrase{demo ? "demo-key" : "main-key", demo ? "demo-secret" : "okx-secret",
                                                demo ? "demo phrase" : "pass phrase", env});
    return tk::run(qz_exchanges::client::Client::unified_rest_client(std::move(creds), cache_));
  }
  std::unique_ptr<rc::UnifiedRestClient> build(ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet) {
    auto r = construct(kind, env);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? std::move(*r) : nullptr;
  }

  // The one request of a route since the last clear.
  tk::RecordedRequest only(const std::string& method, const std::string& path) {
    auto sent = fake_.requests(method, path);
    EXPECT_EQ(sent.size(), 1u) << method << " " << path;
    return sent.empty() ? tk::RecordedRequest{} : sent.back();
  }

  FakeOkx fake_;
  qz_core::cache::SharedTextCache cache_ = qz_core::cache::make_text_cache(100);
};

}  // namespace okx_test
