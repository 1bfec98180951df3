// The GMEX spot client (GmexSpot): the market list loaded once (shared cache or the venue),
// placements and cancellations, the open orders. Every other operation of the unified interface
// is refused ("GmexSpot has yet to implement ..."). Built once; its operations may run at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qz-exchanges/src/gmex/market.hpp"
#include "qz-exchanges/src/gmex/records.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::gmex::spot::client {

using Record = market::Record<records::Market>;

inline constexpr market::Market kSpot{
    .api = API::Spot, .exchange = ent::Exchange::GmexSpot, .log_target = "qz_exchanges::gmex::spot::rest::client"};

class Client final : public qz_exchanges::venue::Held<Record> {
 public:
  using Held::Held;
  static venue::operation::Create<Client> create;

  venue::operation::PlaceOrder<records::OrderReply> place_order;
  venue::operation::CancelOrder<records::OrderReply> cancel_order;
  venue::operation::OpenOrders<records::OpenOrder> get_open_orders;
  venue::operation::SymbolInfo get_symbol_info;
};

}  // namespace qz_exchanges::gmex::spot::client
