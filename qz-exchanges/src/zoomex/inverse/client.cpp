#include "qz-exchanges/src/zoomex/inverse/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::zoomex::inverse::client {

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           ent::Environment environment) {
  auto connected = venue::connect(market::kZoomex, kInverse, config, environment);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  co_return Client(market::Record{std::move(*connected), {}, {}});
}

// The instruments fetched now (unsigned GET /public/v1/symbols), all or the pair's entry.
awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params>) const {
  auto task = market::fetch_symbols(record_);
  auto list = co_await std::move(task);
  if (!list) co_return std::unexpected(std::move(list.error()));
  co_return qz_exchanges::venue::lookup_symbol_info(
      records::into_unified(*list, record_.market.exchange, record_.market.log_target), pair, exchange());
}

}  // namespace qz_exchanges::zoomex::inverse::client

QZ_VENUE_REST(qz_exchanges::zoomex::inverse::client::Client);
