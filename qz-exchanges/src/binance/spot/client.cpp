#include "qz-exchanges/src/binance/spot/client.hpp"

#include <cmath>

#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::binance::spot::client {

using market::Call;

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  return market::create<Client, records::SymbolInfoResult, &records::into_unified>(kMarket, std::move(config),
                                                                                  environment,
                                                                                  &records::SymbolInfoResult::symbols);
}

awaitable<Expected<orders::Query>> valued_order_query(const market::Connection& connection,
                                                      const orders::SymbolMap& symbols, const ent::OrderRequest& order) {
  std::optional<double> value_price = order.price;
  // A stop-market order without a price is valued at its trigger.
  if (order.order_type.kind == ent::OrderType::Kind::StopMarket && !(std::isfinite(order.price) && order.price > 0))
    value_price = order.order_type.trigger_price;
  // A market order without a price is valued at the book (for a symbol the client knows).
  if (orders::needs_reference_price(order) && symbols.contains(order.currency_pair.symbol())) {
    auto task = market::reference_price(connection, "/api/v3/depth", order.currency_pair, order.side);
    value_price = co_await std::move(task);
    if (!value_price)
      QZ_WARN(connection.market.log_target, "The order value of a market order for {} is not checked: no reference price",
              order.currency_pair.to_string());
  }
  co_return orders::order_query(symbols, order, value_price);
}

// Checked against the symbol's filters before anything is sent. A market order without a
// price is checked for its value at the order book's best price (ask to buy, bid to sell);
// when the book cannot be read the value check is skipped and the reason logged.
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  std::string description = "Place order for " + order.debug();
  auto listing = record_.listing.for_request({order.currency_pair.symbol()}, "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto query = co_await valued_order_query(record_, (*listed)->rows, order);
  if (!query) co_return std::unexpected(std::move(query.error()));
  Call call{.method = HTTPMethod::POST, .path = "/api/v3/order", .query = std::move(*query),
            .description = std::move(description), .operation = "place_order"};
  auto reply = co_await market::fetch_order<records::CreateOrderResult>(record_, std::move(call),
                                                                      "Unable to parse order: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(std::move(*reply));
}

// By exchange order id or client order id; the pair is required ("Symbol is required!").
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  Call call{.method = HTTPMethod::DELETE, .path = "/api/v3/order",
            .query = market::cancel_params(request.currency_pair->symbol(), request.order_id),
            .description = "Cancel order", .operation = "cancel_order"};
  auto reply = co_await market::fetch_order<records::CancelOrderResult>(record_, std::move(call),
                                                                      "Unable to parse order: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(std::move(*reply));
}

// Every open order of the pair; done when the venue lists what it cancelled (any other reply
// is an unknown outcome).
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  Call call{.method = HTTPMethod::DELETE, .path = "/api/v3/openOrders", .description = "Cancel all order",
            .operation = "cancel_all_orders"};
  call.query["symbol"] = request.currency_pair.base + request.currency_pair.quote;
  co_return co_await venue::confirmed(market::send(record_, std::move(call)), venue::SuccessReply::list(),
                                      "cancel_all_orders");
}

// Extra parameters "orderId", "startTime", "endTime", "orderLinkId" and "limit" (1 to 1000).
// A row that does not read is left out with a WARN.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  Call call{.path = "/api/v3/openOrders", .description = "Get open orders", .operation = "get_open_orders"};
  if (pair) call.query["symbol"] = pair->symbol();
  auto filtered = market::open_order_filters(call.query, extra, kOpenOrderFilters);
  if (!filtered) co_return std::unexpected(std::move(filtered.error()));
  const auto convert = [](records::GetOrderResult&& row) { return records::into_unified(std::move(row)); };
  auto task = market::list_orders<records::GetOrderResult>(record_, std::move(call), convert);
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> coin_balances(const market::Connection& connection) {
  Call call{.path = "/sapi/v1/capital/config/getall", .description = "Get wallet balance",
            .operation = "get_account_balance"};
  auto reply = co_await market::send(connection, std::move(call));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // One coin that does not read is left out with a WARN; the others are kept.
  auto coins = qz_core::client::rest::request::read_rows<records::GetBalanceResult>(*reply, "Unable to parse order: ");
  if (!coins) co_return std::unexpected(std::move(coins.error()));
  auto balances = records::into_unified(*coins);
  for (auto& b : balances) b.exchange = connection.market.exchange;
  co_return balances;
}

// Spot has no positions: "Rest API does not support get open positions!".
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Shared::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  co_return make_unsupported(std::string(market::kNoPositions));
}

// Every coin of the account: wallet = free + locked, available = free (the coin list and
// parameters are not used).
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Shared::get_account_balance(std::optional<std::vector<std::string>>,
                                                                                  std::optional<ent::Params>) const {
  co_return co_await coin_balances(record_);
}

// From the exchange information (read again for a symbol it lacks).
awaitable<Expected<ent::SymbolInfoMap>> Shared::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params>) const {
  co_return co_await market::symbol_info(record_.listing, std::move(pair), exchange());
}

// Depth 20 unless the extra parameter "limit" says otherwise.
awaitable<Expected<ent::UnifiedOrderBook>> Shared::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params> extra) const {
  co_return co_await market::order_book(record_, "/api/v3/depth", std::move(pair), std::move(extra), record_.listing);
}

}  // namespace qz_exchanges::binance::spot::client

QZ_VENUE_REST(qz_exchanges::binance::spot::client::Client);
