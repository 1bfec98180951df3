/*
 * Builds REST clients and order requests for tests and unpacks errors and recorded requests.
 * Failed expectations are recorded without ending the test, and the helpers then return a null or
 * default value.
 */
#include "qz-exchanges/tests/client/rest_support.hpp"

#include "qz-core/testkit/testkit.hpp"
#include "qz-exchanges/src/client/factory.hpp"

namespace rest_test {

namespace tk = qz_core::testkit;
using qz_core::domain::exchanges::common::ExchangeError;

Built construct_client(ent::ExchangeCredentials creds, qz_core::cache::SharedTextCache cache) {
  return tk::run(qz_exchanges::client::Client::unified_rest_client(std::move(creds), std::move(cache)));
}

// On failure this returns null after recording the error text, so a caller must check the client
// before using it.
Client expect_client(Built built) {
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  return built ? std::move(*built) : nullptr;
}

const ExchangeError* exchange_error_of(const qz_core::utils::Error& e) { return e.payload_as<ExchangeError>(); }

// Null means either that the error holds no exchange error or that its payload is of another type.
const ExchangeError* exchange_error_of(const rc::UnifiedRestClientError& e) {
  return e.exchange_error() ? exchange_error_of(*e.exchange_error()) : nullptr;
}

ent::OrderRequest order(ent::CurrencyPair pair, ent::OrderType type, ent::OrderSide side, double quantity,
                        double price) {
  return {.currency_pair = std::move(pair), .side = side, .order_type = type, .quantity = quantity, .price = price};
}

qz_core::utils::json::Value body_of(const tk::RecordedRequest& r) {
  auto v = qz_core::utils::json::parse(r.body);
  EXPECT_TRUE(v) << r.body;
  return v ? *v : qz_core::utils::json::Value();
}

// The method and path only label the failure message; the caller passes a list already narrowed to
// them.
tk::RecordedRequest only_of(const std::vector<tk::RecordedRequest>& sent, const std::string& method,
                            const std::string& path) {
  EXPECT_EQ(sent.size(), 1u) << method << " " << path;
  return sent.empty() ? tk::RecordedRequest{} : sent.back();
}

// Takes the newest of several requests, where only_of also demands exactly one.
tk::RecordedRequest last_of(const std::vector<tk::RecordedRequest>& sent, const std::string& method,
                            const std::string& path) {
  EXPECT_FALSE(sent.empty()) << method << " " << path;
  return sent.empty() ? tk::RecordedRequest{} : sent.back();
}

}  // namespace rest_test
