// The KuCoin venue (its descriptor) and the futures market client, one for the linear
// (USDT-margined) and the inverse (coin-margined) market: the description of a market (`Market`,
// one constant per kind), the record a built client holds, its construction and its operations.
//
// A client signs every request (signer.hpp), checks every reply (error.hpp), reads the venue's
// records (records.hpp) and builds its requests from orders.hpp. It is built once: the active
// contract list comes from the shared cache under the kind's own key or from KuCoin, and the
// client keeps its market's contracts (linear ones or inverse ones) by contract symbol, with
// their unified records under the same keys. It never changes afterwards, so its operations
// may run concurrently.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/rest/pager.hpp"
#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/kucoin/hosts.hpp"
#include "qz-exchanges/src/kucoin/orders.hpp"
#include "qz-exchanges/src/kucoin/records.hpp"
#include "qz-exchanges/src/venue/descriptor.hpp"

namespace qz_exchanges::kucoin::market {

namespace ent = qz_core::domain::exchanges::entities;
namespace kit = qz_core::client::rest::request;
using boost::asio::awaitable;
using ent::Environment;
using kucoin::API;
using qz_core::utils::Expected;

// One KuCoin market: one constant per kind (its client's header holds it).
struct Market {
  API api;
  ent::Exchange exchange;
  std::string_view log_target;  // "qz_exchanges::kucoin::linear::client"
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

// The market's contracts as fetched (only those it trades) and cached.
struct ContractList {
  std::vector<records::SymbolInfoResult> rows;
};

// What a built client holds: connection, contracts by contract symbol ("XBTUSDTM") with their
// unified records under the same keys, and the list's refresh.
using Record = venue::Record<Market, records::SymbolInfoResult>;

// The unified record of a contract: the pair with bitcoin as "BTC" (KuCoin's "XBT"), the
// precisions of the tick size and of one lot, the tick size, and the order bounds in the
// market's unit (linear: lot_size and max_order_qty lots times the multiplier in base units;
// inverse: contracts), the amounts in lots, and the multiplier (inverse: its magnitude).
ent::UnifiedSymbolInfo unified_row(const records::SymbolInfoResult& row, const Market& market);

// The active contracts of the market from KuCoin (GET /api/v1/contracts/active): a contract that
// does not read is left out with a WARN, and so are the other market's.
awaitable<Expected<ContractList>> fetch_contracts(const venue::Connection<Market>& connection);

// Builds the record: `venue::load` (client id "kucoin-linear_contract" / "kucoin-inverse_contract"
// by default, signer, transport, host, the contract list from the shared cache under the kind's
// key or from KuCoin).
awaitable<Expected<Record>> build(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  Environment environment);

// A market client C (a `Client` with its market's extras) over `build`'s record.
template <class C>
awaitable<Expected<C>> create(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                              Environment environment) {
  auto building = build(market, std::move(config), environment);
  auto record = co_await std::move(building);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return C(std::move(*record));
}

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

class Client : public venue::Held<Record> {
 public:
  using Held::Held;

  // The order on the contract its pair names (the unified BTC/USDT or the venue's XBT/USDTM),
  // sized in whole lots. The client order id sent (the request's, or a new UUID) is the one
  // returned.
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  // By exchange order id, or by client order id (with the pair's contract when one is given).
  awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(
      ent::CancelOrderRequest request) const;
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  // Every page of the account's active orders (at most 100 pages of 100).
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  // Not offered: positions come from the private stream.
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  // The account overview once per asked currency, or, without asked coins, of the market's
  // settle currency (`Market::settle`: USDT; the inverse market each settle currency of its
  // contracts, in code order); bitcoin is "BTC" on the unified side (asked and reported), "XBT"
  // at KuCoin.
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  // From the contracts loaded at construction: all, or the one a pair names.
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
  // The contract's funding rate and the time of the next funding; a contract without a rate
  // or a funding time is an error, never a rate of 0 or the present time.
  awaitable<Expected<ent::UnifiedFundingRate>> get_funding_rate(ent::CurrencyPair pair) const;

 protected:
  // The level-2 snapshot of the pair's contract, sizes in the market's unit.
  awaitable<Expected<ent::UnifiedOrderBook>> order_book(ent::CurrencyPair pair) const;
};

}  // namespace qz_exchanges::kucoin::market

// The cached form of a contract list: the list itself.
template <>
struct qz_core::utils::json::Codec<qz_exchanges::kucoin::market::ContractList> {
  using L = qz_exchanges::kucoin::market::ContractList;
  static Result<L> read(const Value& v) {
    auto rows = Codec<std::vector<qz_exchanges::kucoin::records::SymbolInfoResult>>::read(v);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return L{std::move(*rows)};
  }
  static Value write(const L& l) { return Codec<std::vector<qz_exchanges::kucoin::records::SymbolInfoResult>>::write(l.rows); }
};
