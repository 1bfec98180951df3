#include "qz-exchanges/src/gateio/inverse/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::gateio::inverse::client {

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto built = co_await contract::build(contract::kInverseRules, std::move(config), environment);
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return Client(std::move(*built), contract::kInverseRules);
}

// "not yet implemented", a refusal of an operation the kind does not offer; nothing is sent.
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest) const {
  co_return make_unsupported("not yet implemented");
}

// "gate_io_inverse API does not support get open positions yet!"; nothing is sent.
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  co_return make_unsupported(ent::to_string(exchange()) + " API does not support get open positions yet!");
}

}  // namespace qz_exchanges::gateio::inverse::client

QZ_VENUE_REST(qz_exchanges::gateio::inverse::client::Client);
