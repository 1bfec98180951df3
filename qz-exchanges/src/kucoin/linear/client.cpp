#include "qz-exchanges/src/kucoin/linear/client.hpp"

#include "qz-exchanges/src/kucoin/linear/unified.hpp"

namespace qz_exchanges::kucoin::linear::client {

const market::Market kMarket{.api = hosts::API::LinearContract,
                             .exchange = ent::Exchange::KucoinLinear,
                             .log_target = "qz_exchanges::kucoin::linear::client",
                             .sizing = orders::Sizing::BaseUnits,
                             .inverse = false};

awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  co_return co_await order_book(std::move(pair));
}

}  // namespace qz_exchanges::kucoin::linear::client

namespace qz_exchanges::kucoin::linear::unified {

qz_exchanges::client::config::UnifiedConstruction create(
    qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
    qz_core::domain::exchanges::entities::Environment environment) {
  auto record = co_await market::build(client::kMarket, std::move(config), environment);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return qz_core::domain::exchanges::rest_caller::adapt(qz_core::utils::Expected<client::Client>(client::Client(std::move(*record))));
}

}  // namespace qz_exchanges::kucoin::linear::unified
