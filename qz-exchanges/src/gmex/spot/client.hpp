// The GMEX spot client (GmexSpot): the market list loaded once (shared cache or the venue),
// placements and cancellations, the open orders. Every other operation of the unified interface
// is refused ("GmexSpot has yet to implement ..."). Built once; its operations may run at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/gmex/market.hpp"
#include "qz-exchanges/src/gmex/records.hpp"

namespace qz_exchanges::gmex::spot::client {

namespace ent = qz_core::domain::exchanges::entities;
using boost::asio::awaitable;
using qz_core::utils::Expected;
using Record = market::Record<records::Market>;

inline constexpr market::Market kSpot{
    .api = API::Spot, .exchange = ent::Exchange::GmexSpot, .log_target = "qz_exchanges::gmex::spot::rest::client"};

class Client final : public qz_exchanges::venue::Held<Record> {
 public:
  using Held::Held;
  static awaitable<Expected<Client>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                            Environment environment);

  // POST /api/open/exchange/storeEntrust: quantity checked against the market's min_qty and
  // truncated to its decimals (a market buy sends the quote amount, quantity x price); Market,
  // Limit and post-only Limit only. The reply's order id and the client order id sent come back.
  awaitable<Expected<ent::UnifiedOrder<records::OrderReply>>> place_order(ent::OrderRequest order) const;
  // POST /api/open/exchange/cancelEntrust: by client order id, or by exchange order id with the
  // pair and the extra parameter "side" (buy or sell), which are then required.
  awaitable<Expected<ent::UnifiedOrder<records::OrderReply>>> cancel_order(ent::CancelOrderRequest request) const;
  // GET /api/open/exchange/getCurrentEntrust (the pair's orders, or all); one page.
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::OpenOrder>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
};

}  // namespace qz_exchanges::gmex::spot::client
