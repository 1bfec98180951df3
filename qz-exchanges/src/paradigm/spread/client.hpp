// The Paradigm futures-spread REST client (ParadigmFutureSpreadDashboard): the strategy list
// loaded once (shared cache, or every page from the venue), strategy orders (place, replace,
// cancel, cancel all), the open orders over every page, a strategy's order book. Orders name
// their strategy in the extra parameter "strategy_name"; the book in "strategy_id".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qz-exchanges/src/paradigm/market.hpp"
#include "qz-exchanges/src/paradigm/records.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::paradigm::spread::client {

using Record = market::Record<records::Strategy>;

inline constexpr market::Market kSpread{.api = API::FutureSpreadDashboard,
                                        .exchange = ent::Exchange::ParadigmFutureSpreadDashboard,
                                        .log_target = "qz_exchanges::paradigm::future_spread_dashboard::rest::client"};

class Client final : public qz_exchanges::venue::Held<Record> {
 public:
  using Held::Held;
  static venue::operation::Create<Client> create;

  QZ_VENUE_ORDER_OPERATIONS(records::Order, records::CancelOrderResult, records::Order);
  venue::operation::ReplaceOrder<records::Order> replace_order;
  QZ_VENUE_ACCOUNT_OPERATIONS;
  QZ_VENUE_MARKET_OPERATIONS;
};

}  // namespace qz_exchanges::paradigm::spread::client
