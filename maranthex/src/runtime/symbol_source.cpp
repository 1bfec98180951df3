// The simulated trader's instrument source: one key-less Bybit linear main-network client with
// its own symbol-information cache (capacity 100), built on first use and shared afterwards.
#include <memory>
#include <mutex>

#include "maranthex/src/runtime/engine.hpp"
#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-exchanges/src/client/factory.hpp"

namespace maranthex::runtime::engine {

namespace {
namespace entities = qz_core::domain::exchanges::entities;
using Client = qz_core::domain::exchanges::rest_caller::UnifiedRestClient;
}  // namespace

trader::local_trader::SymbolInfoSource default_symbol_source() {
  // One client per source: each run builds its own, as the trader does.
  auto holder = std::make_shared<std::shared_ptr<Client>>();
  return [holder](entities::CurrencyPair pair) -> boost::asio::awaitable<Expected<entities::market::SymbolInfoMap>> {
    if (!*holder) {
      auto creds = entities::ExchangeCredentials::from_exchange_public(entities::Exchange::BybitLinear,
                                                                       entities::Environment::Mainnet);
      auto built = co_await qz_exchanges::client::Client::unified_rest_client(std::move(creds),
                                                                              qz_core::cache::make_text_cache(100));
      if (!built) co_return std::unexpected(std::move(built.error()));
      *holder = std::shared_ptr<Client>(std::move(*built));
    }
    auto client = *holder;
    auto info = co_await client->unified_symbol_info(std::move(pair), std::nullopt);
    if (!info) co_return std::unexpected(info.error().boxed());
    co_return std::move(*info);
  };
}

}  // namespace maranthex::runtime::engine
