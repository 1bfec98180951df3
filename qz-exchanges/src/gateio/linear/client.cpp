/*
 * Binds the shared contract client to the linear rules and adds the native contract list and a
 * user id in the debug text.
 */
#include "qz-exchanges/src/gateio/linear/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::gateio::linear::client {

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto built = co_await contract::build(contract::kLinearRules, std::move(config), environment);
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return Client(std::move(*built), contract::kLinearRules);
}

awaitable<Expected<orders::Contracts>> Client::get_native_symbol_info() const {
  co_return co_await contract::native_contracts(record_, rules());
}

std::string Client::debug() const {
  std::string text = contract::Client::debug();  // "Client { ... }"
  // The base text ends in " }", so inserting two characters before its end keeps the brace last:
  // "Client { a: 1 }" becomes "Client { a: 1, user_id: 10000001 }".
  text.insert(text.size() - 2, ", user_id: " + std::to_string(kUserId));
  return text;
}

}  // namespace qz_exchanges::gateio::linear::client

QZ_VENUE_REST(qz_exchanges::gateio::linear::client::Client);
