// Shared pieces of the REST client tests, beside the stream fixture (ws/listener_support.hpp):
// clients built by the factory against a venue's fake with a shared instrument cache, the one
// request of a route, the venue error a call failed with, an order request.
//
//   class ZoomexClients : public rest_test::ClientFixture<FakeZoomex> {
//    protected:
//     rest_test::Built construct(Exchange kind) { return construct_from(credentials_of(kind)); }
//     rest_test::Client build(Exchange kind) { return expect_client(construct(kind)); }
//   };
//
// The factory call is compiled once (rest_support.cpp), not in every test file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/fake_server.hpp"

namespace rest_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;

using Client = std::unique_ptr<rc::UnifiedRestClient>;
using Built = qz_core::utils::Expected<Client>;

// What a unified call's error display starts with.
inline constexpr const char* kCallFailed = "An error occurred while calling the exchange's rest API: ";

// The client the factory builds for `creds` (its instrument list through `cache`).
Built construct_client(ent::ExchangeCredentials creds, qz_core::cache::SharedTextCache cache);
// The built client; a failure fails the test and gives nullptr.
Client expect_client(Built built);
inline Client build_client(ent::ExchangeCredentials creds, qz_core::cache::SharedTextCache cache) {
  return expect_client(construct_client(std::move(creds), std::move(cache)));
}

// The error text of a failed unified call ("" when it succeeded).
template <class T>
std::string error_text(const rc::UnifiedResult<T>& r) {
  return r ? std::string() : r.error().display();
}

// The venue's error a failed call carries, if any.
const qz_core::domain::exchanges::common::ExchangeError* exchange_error_of(const qz_core::utils::Error& e);
const qz_core::domain::exchanges::common::ExchangeError* exchange_error_of(const rc::UnifiedRestClientError& e);

ent::OrderRequest order(ent::CurrencyPair pair, ent::OrderType type, ent::OrderSide side, double quantity,
                        double price = 0);

// A request's body as JSON (a test failure and null when it is none).
qz_core::utils::json::Value body_of(const qz_core::testkit::RecordedRequest& r);
// The one request of `sent` (a test failure when there is another number of them), and the last
// of one or more.
qz_core::testkit::RecordedRequest only_of(const std::vector<qz_core::testkit::RecordedRequest>& sent,
                                          const std::string& method, const std::string& path);
qz_core::testkit::RecordedRequest last_of(const std::vector<qz_core::testkit::RecordedRequest>& sent,
                                          const std::string& method, const std::string& path);

// A test of a venue's clients: its fake (made from the fixture's arguments) and a shared
// instrument cache; a venue's fixture adds its credentials.
template <class Fake>
class ClientFixture : public ::testing::Test {
 protected:
  ClientFixture() = default;
  template <class First, class... Rest>
  explicit ClientFixture(First&& first, Rest&&... rest)
      : fake_(std::forward<First>(first), std::forward<Rest>(rest)...) {}

  Built construct_from(ent::ExchangeCredentials creds) { return construct_client(std::move(creds), cache_); }
  // The one request of a route since the last clear; the last of one or more.
  qz_core::testkit::RecordedRequest only(const std::string& method, const std::string& path) {
    return only_of(fake_.requests(method, path), method, path);
  }
  qz_core::testkit::RecordedRequest last(const std::string& method, const std::string& path) {
    return last_of(fake_.requests(method, path), method, path);
  }

  Fake fake_;
  qz_core::cache::SharedTextCache cache_ = qz_core::cache::make_text_cache(100);
};

}  // namespace rest_test
