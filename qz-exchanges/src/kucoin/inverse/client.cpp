#include "qz-exchanges/src/kucoin/inverse/client.hpp"

#include "qz-exchanges/src/kucoin/inverse/unified.hpp"

namespace qz_exchanges::kucoin::inverse::client {

const market::Market kMarket{.api = hosts::API::InverseContract,
                             .exchange = ent::Exchange::KucoinInverse,
                             .log_target = "qz_exchanges::kucoin::inverse::client",
                             .sizing = orders::Sizing::Contracts,
                             .inverse = true};

}  // namespace qz_exchanges::kucoin::inverse::client

namespace qz_exchanges::kucoin::inverse::unified {

qz_exchanges::client::config::UnifiedConstruction create(
    qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
    qz_core::domain::exchanges::entities::Environment environment) {
  auto record = co_await market::build(client::kMarket, std::move(config), environment);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return qz_core::domain::exchanges::rest_caller::adapt(
      qz_core::utils::Expected<client::Client>(client::Client(std::move(*record))));
}

}  // namespace qz_exchanges::kucoin::inverse::unified
