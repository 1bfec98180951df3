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

#include "qz-exchanges/src/kucoin/market.hpp"
#include "qz-exchanges/src/kucoin/spot/orders.hpp"
#include "qz-exchanges/src/kucoin/spot/records.hpp"
#include "qz-exchanges/src/venue/operations.hpp"
#include "qz-exchanges/src/venue/row_list.hpp"

namespace qz_exchanges::kucoin::spot::market {

using kucoin::market::Market;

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

  venue::operation::CancelOrder<records::CancelOrderResult> cancel_order;
  venue::operation::CancelAllOrders cancel_all_orders;
  venue::operation::OpenOrders<records::GetOrderResult> get_open_orders;
  QZ_VENUE_ACCOUNT_OPERATIONS;
  QZ_VENUE_MARKET_OPERATIONS;

 protected:
  // One order on a route (Spot: POST /api/v1/orders, Margin: POST /api/v1/margin/order). The
  // client order id sent (the request's, or a new UUID) is the one returned.
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place(ent::OrderRequest order, orders::Route route,
                                                                          bool always_borrow) const;
};

}  // namespace qz_exchanges::kucoin::spot::market
