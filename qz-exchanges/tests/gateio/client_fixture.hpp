// The fixture of the Gate.io client tests: the fake Gate.io with every futures route, a mainnet
// and a testnet account, a shared symbol-information cache, and clients built through the
// factory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "qz-exchanges/tests/client/rest_support.hpp"
#include "qz-exchanges/tests/gateio/fake_gateio.hpp"

namespace gateio_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;

// What a unified call's error display starts with.
inline constexpr const char* kCalling = rest_test::kCallFailed;

// A unified call's result with its value dropped (a table of refusals of several operations).
template <class T>
rc::UnifiedResult<void> outcome(rc::UnifiedResult<T> result) {
  if (result) return {};
  return std::unexpected(std::move(result.error()));
}

class ClientFixture : public rest_test::ClientFixture<FakeGateIo> {
 protected:
  ClientFixture() {
    fake_.add_account("main-key", {"gate-secret"});
    fake_.add_account("test-key", {"test-secret"});
    fake_.serve_futures();
  }

  rest_test::Built construct(ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet,
                             std::string key = "") {
    const bool test = env == ent::Environment::Testnet;
    if (key.empty()) key = test ? "test-key" : "main-key";
    return construct_from(
        ent::ExchangeCredentials(kind, ent::ApiCredentials{key, test ? "test-secret" : "gate-secret", env}));
  }
  rest_test::Client build(ent::Exchange kind, ent::Environment env = ent::Environment::Mainnet) {
    return rest_test::expect_client(construct(kind, env));
  }

  // The one request of a route.
  tk::RecordedRequest only(const std::string& method, const std::string& path,
                           FakeGateIo::Host host = FakeGateIo::Host::Futures) {
    return rest_test::only_of(fake_.requests(method, path, host), method, path);
  }
};

}  // namespace gateio_test
