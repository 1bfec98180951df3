#include "qz-exchanges/src/kucoin/linear/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::kucoin::linear::client {

const market::Market kMarket{.api = hosts::API::LinearContract,
                             .exchange = ent::Exchange::KucoinLinear,
                             .log_target = "qz_exchanges::kucoin::linear::client",
                             .sizing = orders::Sizing::BaseUnits,
                             .inverse = false};

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           ent::Environment environment) {
  auto building = market::build(kMarket, std::move(config), environment);
  auto record = co_await std::move(building);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Client(std::move(*record));
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  co_return co_await order_book(std::move(pair));
}

}  // namespace qz_exchanges::kucoin::linear::client

QZ_VENUE_REST(qz_exchanges::kucoin::linear::client::Client);
