// The Gate.io spot REST clients: `Shared`, written once for the spot (GateIoSpot) and the
// cross-margin (GateIoSpotMargin, spotmargin/client.hpp) kinds under their row of `Rules`, and
// the spot client. Both trade currency pairs on the cross-margin account: orders (place, amend
// the price, cancel one or all, open orders), the cross-margin balances and the order book;
// positions are refused ("Rest API does not support get open positions!"), the funding rate as
// not implemented. The spot client also places and cancels batches; a cross-margin order
// borrows what the account lacks ("auto_borrow").
//
// Every construction downloads the currency-pair list (orders are checked against it); the
// unified symbol map comes from the shared cache while the cached map holds every listed pair
// (market::cached_symbols). A pair, an open order that does not read or convert is left out
// with a WARN.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qz-exchanges/src/gateio/market.hpp"
#include "qz-exchanges/src/gateio/spot/orders.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::gateio::spot::client {

using market::Environment;

// What the two kinds differ in.
struct Rules {
  market::Market market;
  bool borrow;  // orders send "auto_borrow": true
};

inline constexpr Rules kSpotRules{.market = {.api = gateio::API::Spot,
                                             .exchange = ent::Exchange::GateIoSpot,
                                             .log_target = "qz_exchanges::gateio::spot::rest::client"},
                                  .borrow = false};
inline constexpr Rules kMarginRules{.market = {.api = gateio::API::Spot,
                                               .exchange = ent::Exchange::GateIoSpotMargin,
                                               .log_target = "qz_exchanges::gateio::spotmargin::rest::client"},
                                    .borrow = true};

class Shared : public venue::Held<market::Record<records::Pair>> {
 public:
  Shared(market::Record<records::Pair> record, const Rules& rules) : Held(std::move(record)), rules_(rules) {}

  // What both kinds offer.
  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResult);
  venue::operation::ReplaceOrder<records::CreateOrderResult> replace_order;
  QZ_VENUE_ACCOUNT_OPERATIONS;
  QZ_VENUE_MARKET_OPERATIONS;

 protected:
  // Connects through the venue's descriptor (Demo refused first), downloads the pair list and
  // fills the unified map from the cache or the download (market::cached_symbols).
  static awaitable<Expected<market::Record<records::Pair>>> build(
      const Rules& rules, qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment environment);

  // The spot kind's batches.
  venue::operation::PlaceBatch<records::CreateBatchOrderResult> place_batch_order;
  venue::operation::CancelBatch<records::CancelBatchOrderResult> cancel_batch_order;

  Rules rules_;
};

// GateIoSpot.
class Client final : public Shared {
 public:
  using Shared::Shared;
  static venue::operation::Create<Client> create;

  using Shared::cancel_batch_order;
  using Shared::place_batch_order;
};

}  // namespace qz_exchanges::gateio::spot::client
