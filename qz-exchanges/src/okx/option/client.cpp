/*
 * Joins the shared OKX market client to the option body builders in orders. Each amendment path
 * awaits the instrument listing, builds its bodies from the listed rows, and only then calls amend
 * or amend_batch, so a listing or sizing error ends the operation before that call. placement is
 * handed a listing by its caller, so it waits for nothing.
 */
#include "qz-exchanges/src/okx/option/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::okx::option::client {

Expected<market::Body> Client::placement(const market::Listed& listed, const ent::OrderRequest& order,
                                         double price) const {
  return orders::place_body(listed.rows, order, price);
}

// The order's new size (contracts) and price; a refused amendment is its own error.
awaitable<Expected<ent::UnifiedOrder<records::ReplaceOrderResult>>> Client::replace_order(
    ent::ReplaceOrderRequest request) const {
  auto listing = instruments_for(std::vector{request}, "replace_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // amend_body finds the option in these rows and reads its limits through a pointer into them, so
  // the listing has to stay alive until the body is built.
  auto body = orders::amend_body((*listed)->rows, request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return co_await amend(std::move(*body), request);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<records::ReplaceBatchOrderResult>>>> Client::replace_batch_order(
    std::vector<ent::ReplaceOrderRequest> requests) const {
  std::string description = "Replace batch order for " + qz_core::utils::json::debug::value(requests);
  auto listing = instruments_for(requests, "replace_batch_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // The lambda borrows the awaited rows, so one listing serves the whole batch.
  auto elements = kit::batch_entries(requests, [&](const auto& r) { return orders::amend_body((*listed)->rows, r); });
  if (!elements) co_return std::unexpected(std::move(elements.error()));
  co_return co_await amend_batch(std::move(*elements), std::move(description));
}

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  return market::create<Client>(kMarket, std::move(config), environment);
}

}  // namespace qz_exchanges::okx::option::client

QZ_VENUE_REST(qz_exchanges::okx::option::client::Client);
