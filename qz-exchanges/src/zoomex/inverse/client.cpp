#include "qz-exchanges/src/zoomex/inverse/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::zoomex::inverse::client {

namespace {

using Row = records::SymbolInfoResult;

// The instrument list as a placement reads it: the rows by name and their unified records.
awaitable<Expected<venue::Listed<Row>>> read_symbols(market::Connection connection) {
  auto task = market::fetch_symbols(connection);
  auto list = co_await std::move(task);
  if (!list) co_return std::unexpected(std::move(list.error()));
  venue::Listed<Row> out;
  out.unified = records::into_unified(*list, connection.market.exchange, connection.market.log_target);
  for (auto& row : list->rows) {
    auto name = row.name;
    out.rows.insert_or_assign(std::move(name), std::move(row));
  }
  co_return out;
}

}  // namespace

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           ent::Environment environment) {
  auto connected = venue::connect(market::kZoomex, kInverse, config, environment);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  // Built without a request: the list is read when a placement first names a symbol (and again,
  // as every listing is, for a symbol it lacks).
  venue::Listing<Row>::Read read = [connection = *connected] { return read_symbols(connection); };
  venue::Listing<Row> listing(venue::Listed<Row>{}, std::move(read), std::string(kInverse.log_target),
                              venue::listing::kAnswered, venue::listing::kFresh,
                              connected->endpoint.transport->account());
  co_return Client(market::Record{std::move(*connected), std::move(listing), {}});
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
