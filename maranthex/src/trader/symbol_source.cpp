/*
 * Answers instrument queries through one REST client shared by all copies of the returned source.
 * Each query makes sure the client exists, then awaits the map for its pair; a failure of either
 * step becomes the query's error.
 */
#include "maranthex/src/trader/symbol_source.hpp"

#include "qz-core/src/cache/cache.hpp"
#include "qz-exchanges/src/client/factory.hpp"

namespace maranthex::trader::local_trader {

namespace {
struct SharedClient {
  std::unique_ptr<qz_core::domain::exchanges::rest_caller::UnifiedRestClient> client;
};
}  // namespace

SymbolInfoSource bybit_linear_symbol_source() {
  auto shared = std::make_shared<SharedClient>();
  // The coroutine reaches `shared` through the closure, so the closure must stay alive until the
  // awaitable finishes.
  return [shared](CurrencyPair pair) -> boost::asio::awaitable<Expected<entities::market::SymbolInfoMap>> {
    using Result = Expected<entities::market::SymbolInfoMap>;
    if (!shared->client) {
      auto creds = entities::ExchangeCredentials::from_exchange_public(Exchange::BybitLinear,
                                                                       entities::Environment::Mainnet);
      auto built = co_await qz_exchanges::client::Client::unified_rest_client(std::move(creds),
                                                                              qz_core::cache::make_text_cache(100));
      // Returning before the assignment leaves `client` null, so the next query tries to build it
      // again.
      if (!built) co_return Result(std::unexpected(built.error()));
      shared->client = std::move(*built);
    }
    auto infos = co_await shared->client->unified_symbol_info(pair, std::nullopt);
    if (!infos) co_return Result(std::unexpected(infos.error().boxed()));
    co_return Result(std::move(*infos));
  };
}

}  // namespace maranthex::trader::local_trader
