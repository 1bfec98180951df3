// The Paradigm futures-spread REST client (ParadigmFutureSpreadDashboard): the strategy list
// loaded once (shared cache, or every page from the venue), strategy orders (place, replace,
// cancel, cancel all), the open orders over every page, a strategy's order book. Orders name
// their strategy in the extra parameter "strategy_name"; the book in "strategy_id".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/paradigm/market.hpp"
#include "qz-exchanges/src/paradigm/records.hpp"

namespace qz_exchanges::paradigm::spread::client {

namespace ent = qz_core::domain::exchanges::entities;
using boost::asio::awaitable;
using qz_core::utils::Expected;
using Record = market::Record<records::Strategy>;

inline constexpr market::Market kSpread{.api = API::FutureSpreadDashboard,
                                        .exchange = ent::Exchange::ParadigmFutureSpreadDashboard,
                                        .log_target = "qz_exchanges::paradigm::future_spread_dashboard::rest::client"};

class Client final : public qz_exchanges::venue::Held<Record> {
 public:
  using Held::Held;
  static awaitable<Expected<Client>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                            Environment environment);

  // POST /v1/fs/orders on the strategy named by "strategy_name" (required), LIMIT or MARKET,
  // GOOD_TILL_CANCELED or IMMEDIATE_OR_CANCEL; the client order id travels as "label".
  awaitable<Expected<ent::UnifiedOrder<records::Order>>> place_order(ent::OrderRequest order) const;
  // POST /v1/fs/orders/{id}/replace: amount, price, type (by exchange order id only).
  awaitable<Expected<ent::UnifiedOrder<records::Order>>> replace_order(ent::ReplaceOrderRequest order) const;
  // DELETE /v1/fs/orders/{id} (by exchange order id only).
  awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(
      ent::CancelOrderRequest request) const;
  // DELETE /v1/fs/orders: every open order of the account's desk, whatever the pair (Paradigm's
  // cancel-all takes no strategy), with a WARN saying so.
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  // GET /v1/fs/orders, every page.
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::Order>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  // "not implemented"
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  // "not implemented"
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  // Every strategy's symbol information under its name, whatever the arguments.
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
  // GET /v1/fs/strategies/{strategy_id}/order-book ("strategy_id is required!").
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const;
};

}  // namespace qz_exchanges::paradigm::spread::client
