/*
 * Builds the linear client by loading its instrument list up front, then answers symbol lookups
 * from the listing made of it. The two helpers adapt the list for the shared loader: one names the
 * key of a row, the other makes the unified records.
 */
#include "qz-exchanges/src/zoomex/linear/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::zoomex::linear::client {

namespace {

// Placements look a row up by the pair's symbol, so this key has to be spelled the same way.
std::string by_name(const records::SymbolInfoResult& row) { return row.name; }

Expected<ent::SymbolInfoMap> unify_linear(const records::SymbolList& list, const market::Market& m) {
  return records::into_unified(list, m.exchange, m.log_target);
}

}  // namespace

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           ent::Environment environment) {
  auto loading = venue::load<records::SymbolList>(market::kZoomex, kLinear, std::move(config), environment,
                                                  &market::fetch_symbols, &unify_linear);
  auto loaded = co_await std::move(loading);
  // A list that cannot be loaded fails the whole construction, so no client exists without one.
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return Client(venue::record_of(std::move(*loaded), &records::SymbolList::rows, &by_name));
}

// From the listing (the extra parameters are not used).
awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params>) const {
  co_return co_await record_.listing.lookup(std::move(pair), exchange());
}

}  // namespace qz_exchanges::zoomex::linear::client

QZ_VENUE_REST(qz_exchanges::zoomex::linear::client::Client);
