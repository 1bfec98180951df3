/*
 * Adds the single amendment and the order book snapshot to the shared swap client, and builds that
 * client from kLinearRules. An amendment first waits for the instrument listing, then turns the
 * request into a body against its rows, and posts only when both steps succeed.
 */
#include "qz-exchanges/src/okx/linear/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::okx::linear::client {

// The order's new size (contracts) and price; a refused amendment is its own error.
awaitable<Expected<ent::UnifiedOrder<records::ReplaceOrderResult>>> Client::replace_order(
    ent::ReplaceOrderRequest request) const {
  auto listing = instruments_for(std::vector{request}, "replace_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // The rows come from the listing just awaited, so the contract count follows that listing's lot
  // and contract value.
  auto body = contract::amend_body(rules_, (*listed)->rows, request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return co_await amend(std::move(*body), request);
}

// Twenty-five levels a side, as sent.
awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  co_return co_await order_book(std::move(pair));
}

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  return market::create<Client>(contract::kLinearRules.market, std::move(config), environment, contract::kLinearRules);
}

}  // namespace qz_exchanges::okx::linear::client

QZ_VENUE_REST(qz_exchanges::okx::linear::client::Client);
