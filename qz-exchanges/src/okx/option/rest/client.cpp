/*
 * Serves option placements and amendments from the instrument rows the client already holds in
 * record_, so no listing is awaited. Each path builds its bodies first and reaches amend or
 * amend_batch only when that succeeded. The create function at the end hands this client type and
 * the option market's constants to the shared construction code.
 */
#include "qz-exchanges/src/okx/option/rest/client.hpp"

#include "qz-exchanges/src/okx/option/rest/unified.hpp"

namespace qz_exchanges::okx::option::rest::client {

Expected<market::Body> Client::placement(const ent::OrderRequest& order, double price) const {
  return orders::place_body(record_.symbol_info, order, price);
}

awaitable<Expected<ent::UnifiedOrder<models::ReplaceOrderResult>>> Client::replace_order(
    ent::ReplaceOrderRequest request) const {
  // The size check runs against the rows in record_, and a refusal returns here with nothing
  // handed to amend.
  auto body = orders::amend_body(record_.symbol_info, request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return co_await amend(std::move(*body), request);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::ReplaceBatchOrderResult>>>> Client::replace_batch_order(
    std::vector<ent::ReplaceOrderRequest> requests) const {
  std::string description = "Replace batch order for " + qz_core::utils::json::debug::value(requests);
  auto elements =
      market::elements_of(requests, [&](const auto& r) { return orders::amend_body(record_.symbol_info, r); });
  // An error from elements_of ends the whole batch before amend_batch is called.
  if (!elements) co_return std::unexpected(std::move(elements.error()));
  co_return co_await amend_batch(std::move(*elements), std::move(description));
}

}  // namespace qz_exchanges::okx::option::rest::client

namespace qz_exchanges::okx::option::rest::unified {

qz_exchanges::client::config::UnifiedConstruction create(
    qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
    qz_core::domain::exchanges::entities::Environment environment) {
  return market::create_unified<client::Client>(client::kMarket, std::move(config), environment);
}

}  // namespace qz_exchanges::okx::option::rest::unified
