#include "qz-exchanges/src/gateio/inverse/client.hpp"

#include "qz-exchanges/src/gateio/inverse/unified.hpp"

namespace qz_exchanges::gateio::inverse::client {

using qz_core::utils::make_error;

awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest) const {
  co_return make_error("not yet implemented");
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  co_return make_error(ent::to_string(exchange()) + " API does not support get open positions yet!");
}

}  // namespace qz_exchanges::gateio::inverse::client

namespace qz_exchanges::gateio::inverse::unified {

qz_exchanges::client::config::UnifiedConstruction create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                         qz_core::domain::exchanges::entities::Environment environment) {
  return futures::create_unified<client::Client>(futures::kInverseRules, std::move(config), environment);
}

}  // namespace qz_exchanges::gateio::inverse::unified
