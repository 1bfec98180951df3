/*
 * Binds the shared OKX market client to the spot rules: construction goes through market::create
 * and the snapshot through the inherited order_book.
 */
#include "qz-exchanges/src/okx/spot/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::okx::spot::client {

// Twenty-five levels a side, as sent.
awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  co_return co_await order_book(std::move(pair));
}

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  // kSpotRules serves twice: its market part sets up the record, and the whole becomes the
  // client's rules_.
  return market::create<Client>(kSpotRules.market, std::move(config), environment, kSpotRules);
}

}  // namespace qz_exchanges::okx::spot::client

QZ_VENUE_REST(qz_exchanges::okx::spot::client::Client);
