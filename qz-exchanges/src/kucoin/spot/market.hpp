// The KuCoin spot market client, shared by the spot (KucoinSpot) and the spot-margin
// (KucoinSpotMargin) clients: the symbol list, the record a built client holds, its
// construction and the operations both answer alike. Each twin adds its placement.
//
// A client is a `kucoin::market::Market` with the Spot product: the venue's descriptor
// (`market::kKucoin`) signs, checks and keys it like the futures markets. It is built once: the
// symbol list comes from the shared cache under the kind's own key (so a twin never reads the
// other's unified records) or from KuCoin, and the client keeps the symbols by KuCoin's text
// ("BTC-USDT") with their unified records under the same keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-exchanges/src/kucoin/market.hpp"
#include "qz-exchanges/src/kucoin/spot/orders.hpp"
#include "qz-exchanges/src/kucoin/spot/records.hpp"
#include "qz-exchanges/src/venue/row_list.hpp"

namespace qz_exchanges::kucoin::spot::market {

namespace ent = qz_core::domain::exchanges::entities;
using boost::asio::awaitable;
using kucoin::market::Market;
using qz_core::utils::Expected;

// The symbol list as fetched and cached.
using SymbolList = venue::RowList<records::SymbolInfoResult>;

using Record = venue::Record<Market, records::SymbolInfoResult>;

// The unified record of a symbol: the pair, the precisions of the base and price increments,
// the price increment as tick size, base sizes as quantity bounds, quote sizes as amount bounds.
ent::UnifiedSymbolInfo unified_row(const records::SymbolInfoResult& row, const Market& market);

// GET /api/v2/symbols (a symbol that does not read is left out with a WARN).
awaitable<Expected<SymbolList>> fetch_symbols(const venue::Connection<Market>& connection);

// `venue::load` (client id "kucoin-spot" by default) and the symbols by their KuCoin text.
awaitable<Expected<Record>> build(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  ent::Environment environment);

// The unified order of a row KuCoin lists (an open order, an entry of a batch reply): its ids,
// symbol text ("BTC-USDT"), side, type, time in force, price and size as sent.
template <class Row>
ent::UnifiedOrder<Row> listed_order(Row row, ent::Exchange exchange) {
  const auto text = [](const auto& t) -> std::string {
    if constexpr (requires { t.value_or(""); }) return t.value_or("");
    else return t;
  };
  ent::UnifiedOrder<Row> out;
  out.exchange_order_id = ent::ExchangeOrderId(text(row.id));
  out.client_order_id = ent::ClientOrderId(text(row.client_order_id));
  out.symbol = row.symbol;
  out.time_in_force = row.time_in_force;
  out.side = row.side;
  out.order_type = row.order_type;
  out.exchange = exchange;
  out.price = row.price;
  out.quantity = row.size;
  out.orig = std::move(row);
  return out;
}

class Client : public venue::Held<Record> {
 public:
  using Held::Held;

  // By exchange order id (DELETE /api/v1/orders/<id>) or by client order id
  // (DELETE /api/v1/order/client-order/<id>); a reply naming no cancelled order is a ParsingError.
  awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(
      ent::CancelOrderRequest request) const;
  // DELETE /api/v1/orders?symbol=BTC-USDT.
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  // Every page of the account's active orders (at most 100 pages), of the market's trade type
  // unless the extras name one (spot margin: "MARGIN_TRADE").
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  // "Rest API does not support get open positions!"
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  // GET /api/v1/accounts of the market's account ("trade" for spot, "margin" for spot margin),
  // once or once per asked currency.
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  // From the symbols loaded at construction: all, or the pair's ("BTC-USDT").
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
  // GET /api/v3/market/orderbook/level2 of the pair: the whole book.
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const;

 protected:
  // One order on a route (Spot: POST /api/v1/orders, Margin: POST /api/v1/margin/order). The
  // client order id sent (the request's, or a new UUID) is the one returned.
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place(ent::OrderRequest order, orders::Route route,
                                                                          bool always_borrow) const;
};

}  // namespace qz_exchanges::kucoin::spot::market
