#include "qz-exchanges/src/kucoin/inverse/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::kucoin::inverse::client {

const market::Market kMarket{.api = hosts::API::InverseContract,
                             .exchange = ent::Exchange::KucoinInverse,
                             .log_target = "qz_exchanges::kucoin::inverse::client",
                             .sizing = orders::Sizing::Contracts,
                             .inverse = true};

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           ent::Environment environment) {
  auto building = market::build(kMarket, std::move(config), environment);
  auto record = co_await std::move(building);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Client(std::move(*record));
}

}  // namespace qz_exchanges::kucoin::inverse::client

QZ_VENUE_REST(qz_exchanges::kucoin::inverse::client::Client);
