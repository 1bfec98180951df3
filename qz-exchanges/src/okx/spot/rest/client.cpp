/*
 * Gives the spot REST client its order-book snapshot and a factory that wraps the client for
 * callers of the unified interface. Both only forward: the snapshot to the inherited order_book,
 * the factory to spot::create_unified with the spot rules.
 */
#include "qz-exchanges/src/okx/spot/rest/client.hpp"

#include "qz-exchanges/src/okx/spot/rest/unified.hpp"

namespace qz_exchanges::okx::spot::rest::client {

awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  co_return co_await order_book(std::move(pair));
}

}  // namespace qz_exchanges::okx::spot::rest::client

namespace qz_exchanges::okx::spot::rest::unified {

qz_exchanges::client::config::UnifiedConstruction create(
    qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
    qz_core::domain::exchanges::entities::Environment environment) {
  return spot::create_unified<client::Client>(kSpotRules, std::move(config), environment);
}

}  // namespace qz_exchanges::okx::spot::rest::unified
