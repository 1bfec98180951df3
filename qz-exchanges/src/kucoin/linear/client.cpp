/*
 * Defines the constants of the USDT-margined market, builds its client through the shared
 * contract::create and exposes the order book that the contract client keeps protected.
 */
#include "qz-exchanges/src/kucoin/linear/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::kucoin::linear::client {

// BaseUnits means quantities are amounts of the coin, not lots: with a multiplier of 0.001, 5 lots
// are 0.005.
const market::Market kMarket{.api = kucoin::API::LinearContract,
                             .exchange = ent::Exchange::KucoinLinear,
                             .log_target = "qz_exchanges::kucoin::linear::rest::client",
                             .sizing = orders::Sizing::BaseUnits,
                             .inverse = false,
                             .settle = "USDT"};

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           ent::Environment environment) {
  return contract::create<Client>(kMarket, std::move(config), environment);
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  // The optional parameters are unnamed and have no effect on the snapshot.
  co_return co_await order_book(std::move(pair));
}

}  // namespace qz_exchanges::kucoin::linear::client

QZ_VENUE_REST(qz_exchanges::kucoin::linear::client::Client);
