// The KuCoin venue: its descriptor (`kKucoin`), the description of a market (`Market`, one
// constant per kind) and what the futures and the spot clients share (the unified order of an
// accepted placement, the pages of an order listing). The futures market client is contract/client,
// the spot one spot/market.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/client/rest/pager.hpp"
#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-exchanges/src/kucoin/hosts.hpp"
#include "qz-exchanges/src/kucoin/orders.hpp"
#include "qz-exchanges/src/kucoin/records.hpp"
#include "qz-exchanges/src/venue/descriptor.hpp"
#include "qz-exchanges/src/venue/row_list.hpp"

namespace qz_exchanges::kucoin::market {

using ent::Environment;
using kucoin::API;

// One KuCoin market: one constant per kind (its client's header holds it).
struct Market {
  API api;
  ent::Exchange exchange;
  std::string_view log_target;  // "qz_exchanges::kucoin::linear::rest::client"
  orders::Sizing sizing;
  bool inverse;  // which contracts of the list the market trades
  // Futures: the account a balance reads without asked coins ("currency" of the account
  // overview): "USDT", or empty for each settle currency of the market's contracts.
  std::string_view settle = {};
  // Spot: the "tradeType" the open orders ask when the caller gives none (empty: the venue's
  // default, spot orders).
  std::string_view trade_type = {};
};

// KuCoin: hosts by product and environment, client ids "kucoin-<product>", the KC-API signer,
// the one error table, per-kind cache keys, and the factory rows of the four KuCoin kinds.
extern const venue::Descriptor<Market> kKucoin;

// The unified order of a placement KuCoin accepted: the request's own fields, the venue's order
// id and the client order id that was sent.
template <class R>
ent::UnifiedOrder<R> placed_order(const ent::OrderRequest& order, const std::string& client_oid, ent::Exchange exchange,
                                  std::string order_id, R reply) {
  ent::UnifiedOrder<R> out;
  out.exchange_order_id = ent::ExchangeOrderId(std::move(order_id));
  out.client_order_id = ent::ClientOrderId(client_oid);
  out.symbol = order.currency_pair.symbol("/");
  out.time_in_force = order.time_in_force;
  out.side = order.side;
  out.order_type = order.order_type;
  out.exchange = exchange;
  out.price = order.price;
  out.quantity = order.quantity;
  out.orig = std::move(reply);
  return out;
}

// ---- Listings ------------------------------------------------------------------------------
//
// The futures contracts and the spot symbols are both a bare list of rows in KuCoin's envelope,
// cached as the rows and kept by their venue symbol ("XBTUSDTM", "BTC-USDT").

// The rows of a listing (GET `path` read as Response<[Row]>): a row that does not read is left out
// with a WARN; a reply that does not read fails with `parse_prefix`.
template <class Row>
awaitable<Expected<std::vector<Row>>> fetch_rows(const kit::Endpoint& endpoint, std::string_view path,
                                                 std::string_view parse_prefix) {
  auto sending =
      kit::send(endpoint, kit::make_call(kit::HTTPMethod::GET, path, "Get Symbol Info", "get_symbol_info"));
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto envelope = kit::read_reply<records::Response<json::Value>>(*reply, parse_prefix);
  if (!envelope) co_return std::unexpected(std::move(envelope.error()));
  const qz_core::utils::withheld::Scope scope(reply->withheld);
  auto rows = json::SkipUnreadableRows<Row>::read(envelope->result);
  if (!rows) co_return std::unexpected(kit::parsing_error(*reply, parse_prefix, rows.error()));
  co_return std::move(*rows);
}

namespace detail {
// Each row's unified record (`Unified`, the market's own) under its venue symbol.
template <class Row, ent::UnifiedSymbolInfo (*Unified)(const Row&, const Market&)>
Expected<ent::SymbolInfoMap> unify_rows(const venue::RowList<Row>& list, const Market& market) {
  ent::SymbolInfoMap out;
  for (const auto& row : list.rows) out.insert_or_assign(row.symbol, Unified(row, market));
  return out;
}
template <class Row>
std::string symbol_key(const Row& row) {
  return row.symbol;
}
}  // namespace detail

// The record of a market whose listing is such a list: `venue::load` with the market's `fetch`
// and its rows' unified records (`Unified`), the rows under their venue symbol.
template <class Row, ent::UnifiedSymbolInfo (*Unified)(const Row&, const Market&)>
awaitable<Expected<venue::Record<Market, Row>>> build_listed(
    const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment environment,
    venue::FetchList<Market, venue::RowList<Row>> fetch) {
  auto loading = venue::load<venue::RowList<Row>>(kKucoin, market, std::move(config), environment, fetch,
                                                  &detail::unify_rows<Row, Unified>);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return venue::record_of(std::move(*loaded), &venue::RowList<Row>::rows, &detail::symbol_key<Row>);
}

// Every page of a KuCoin order listing (GET `path` with "currentPage" and "pageSize" 100 added
// to `base`), read as Response<Page> (a page: current_page, total_page, items), while KuCoin says
// there is a next page; at most 100 pages, an order listed on two pages once.
template <class Page>
awaitable<Expected<std::vector<typename decltype(Page::items)::value_type>>> every_order_page(
    const kit::Endpoint& endpoint, kit::Query base, std::string_view path, std::string description,
    std::string_view operation, std::string_view parse_prefix) {
  using Row = typename decltype(Page::items)::value_type;
  namespace pager = qz_core::client::rest::pager;
  pager::FetchPage<Row> fetch = [&](std::optional<std::string> cursor) -> awaitable<Expected<pager::Page<Row>>> {
    kit::Query query = base;
    query["currentPage"] = cursor.value_or("1");
    query["pageSize"] = "100";
    kit::Call call{.path = path, .query = std::move(query), .description = description, .operation = operation};
    auto sending = kit::fetch<records::Response<Page>>(endpoint, std::move(call), parse_prefix);
    auto page = co_await std::move(sending);
    if (!page) co_return std::unexpected(std::move(page.error()));
    auto& data = page->result;
    pager::Page<Row> out{std::move(data.items), {}, true};
    if (data.current_page && data.total_page && *data.current_page < *data.total_page) {
      out.next_cursor = std::to_string(*data.current_page + 1);
      out.last = false;
    }
    co_return out;
  };
  const pager::Listing listing{.too_long = "Open orders exceed"};
  pager::RowKey<Row> key = [](const Row& row) { return row.id; };
  auto collecting = pager::collect(std::move(fetch), listing, std::move(key));
  co_return co_await std::move(collecting);
}

}  // namespace qz_exchanges::kucoin::market
