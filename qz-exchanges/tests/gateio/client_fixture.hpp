// The fixture of the Gate.io client tests: the fake Gate.io with every futures route, a mainnet
// and a testnet account, a shared symbol-information cache, and clients built through the
// factory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/gateio/fake_gateio.hpp"

namespace gateio_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;

// What a unified call's error display starts with.
inline constexpr const char* kCalling = "An error occurred while calling the exchange's rest API: ";

inline const qz_core::domain::exchanges::common::ExchangeError* exchange_error_of(const rc::UnifiedRestClientError& e) {
  return e.exchange_error() ? e.exchange_error()->payload_as<qz_core::domain::exchanges::common::ExchangeError>()
                            : nullptr;
}

// A unified call's result with its value dropped (a table of refusals of several operations).
template <class T>
rc::UnifiedResult<void> outcome(rc::UnifiedResult<T> result) {
  if (result) return {};
  return std::unexpected(std::move(result.error()));
}

inline ent::OrderRequest order(ent::CurrencyPair pair, ent::OrderType type, ent::OrderSide side, double quantity,
                               double price = 0) {
  ent::OrderRequest o;
  o.currency_pair = std::move(pair);
  o.order_type = type;
  o.side = side;
  o.quantity = quantity;
  o.price = price;
  return o;
}

inline json::Value body_of(const tk::RecordedRequest& r) {
  auto v = json::parse(r.body);
  EXPECT_TRUE(v) << r.body;
  return v ? *v : json::Value();
}

class ClientFixture : public ::testing::Test {
 protected:
  ClientFixture() {
    fake_.add_account("main-key", "gate-secret");
    fake_.add_account("test-key", "test-secret");
    fake_.serve_futures();
  }

  qz_core::utils::Expected<std::unique_ptr<rc::UnifiedRestClient>> construct(
      ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet, std::string key = "") {
    const bool test = env == ent::Environment::Testnet;
    if (key.empty()) key = test ? "test-key" : "main-key";
    ent::ExchangeCredentials creds(kind, ent::ApiCredentials{key, test ? "test-secret" : "gate-secret", env});
    return tk::run(qz_exchanges::client::Client::unified_rest_client(std::move(creds), cache_));
  }
  std::unique_ptr<rc::UnifiedRestClient> build(ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet) {
    auto r = construct(kind, env);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? std::move(*r) : nullptr;
  }

  // The one request of a route.
  tk::RecordedRequest only(const std::string& method, const std::string& path,
                           FakeGateIo::Host host = FakeGateIo::Host::Futures) {
    auto sent = fake_.requests(method, path, host);
    EXPECT_EQ(sent.size(), 1u) << method << " " << path;
    return sent.empty() ? tk::RecordedRequest{} : sent.back();
  }

  FakeGateIo fake_;
  qz_core::cache::SharedTextCache cache_ = qz_core::cache::make_text_cache(100);
};

}  // namespace gateio_test
