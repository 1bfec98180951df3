/*
 * Carries out the linear swap client's single amendment and order book snapshot, and creates its
 * unified form from kLinearRules. An amendment body is checked against record_.symbol_info, the
 * instrument rows the client already holds, and a refusal ends the call before amend is reached.
 */
#include "qz-exchanges/src/okx/linear/rest/client.hpp"

#include "qz-exchanges/src/okx/linear/rest/unified.hpp"

namespace qz_exchanges::okx::linear::rest::client {

awaitable<Expected<ent::UnifiedOrder<models::ReplaceOrderResult>>> Client::replace_order(
    ent::ReplaceOrderRequest request) const {
  auto body = swap::amend_body(rules_, record_.symbol_info, request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return co_await amend(std::move(*body), request);
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  // The extra parameters are unnamed, so they have no effect on the snapshot.
  co_return co_await order_book(std::move(pair));
}

}  // namespace qz_exchanges::okx::linear::rest::client

namespace qz_exchanges::okx::linear::rest::unified {

qz_exchanges::client::config::UnifiedConstruction create(
    qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
    qz_core::domain::exchanges::entities::Environment environment) {
  return swap::create_unified<client::Client>(swap::kLinearRules, std::move(config), environment);
}

}  // namespace qz_exchanges::okx::linear::rest::unified
