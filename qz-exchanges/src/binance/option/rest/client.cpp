/*
 * Places, cancels and lists option orders over REST, and reads positions, balances and symbol
 * rules, handing most results back in the unified types. A method that is given a currency pair
 * first resolves it to a venue symbol through one helper, then puts that symbol in the query of a
 * Call, which the shared binance REST helpers send over the connection held in record_. Placement
 * and symbol info also read the symbol maps in that record, so they fail for a symbol the maps
 * lack. Errors come back as the error side of Expected, and a request that cannot be built is not
 * sent.
 */
#include "qz-exchanges/src/binance/option/rest/client.hpp"

#include <fmt/format.h>

#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/binance/option/rest/unified.hpp"
#include "qz-exchanges/src/client/construct.hpp"

namespace qz_exchanges::binance::option::rest::client {

namespace json = qz_core::utils::json;
namespace brest = binance::rest;
namespace kit = qz_core::client::rest::request;
namespace precision = qz_core::utils::precision;
namespace option_symbol = qz_core::domain::exchanges::entities::option_symbol;
using brest::Call;
using qz_core::client::rest::common::HTTPMethod;
using qz_core::utils::make_error;

namespace {

// Fixes the exchange to BinanceOption so that placing, cancelling and querying derive the symbol
// in the same way. Callers have to pass on the extra parameters they received, because the
// resolver takes them together with the pair.
Expected<std::string> symbol_of(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra) {
  return option_symbol::from_params(pair, extra, ent::Exchange::BinanceOption);
}

// The query of a placement (without "timestamp" and "signature").
Expected<brest::Query> order_query(const Record& record, const ent::OrderRequest& order) {
  constexpr auto exchange = ent::Exchange::BinanceOption;
  brest::Query q;
  if (order.client_order_id) q["clientOrderId"] = order.client_order_id->to_string();
  auto symbol = symbol_of(order.currency_pair, order.extra_params);
  if (!symbol) return std::unexpected(std::move(symbol.error()));
  // The lookup has to come before the symbol is moved into the query, since a moved-from string
  // can no longer serve as a key.
  auto it = record.symbol_info.find(*symbol);
  if (it == record.symbol_info.end()) return make_error("This currency pair is invalid: " + order.currency_pair.debug());
  q["symbol"] = std::move(*symbol);
  const auto rules = binance::models::futures_rules(it->second.filters);
  // Both rules must be present for every order type, market orders included, although a market
  // order sends no price.
  if (!rules.price) return make_error("no min_price");
  if (!rules.lot) return make_error("no min_qty");
  const double qty = order.quantity;
  // The test is written as a negated range so that NaN is refused too, as it fails both
  // comparisons. With a range of 0.01 to 100, both 0.01 and 100 pass, while 0.001 is refused.
  if (!(qty >= rules.lot->min_qty && qty <= rules.lot->max_qty))
    return make_error(fmt::format("The quantity is invalid: {}, quantity must be within: {} and: {}",
                                  json::number::debug(qty), json::number::debug(rules.lot->min_qty),
                                  json::number::debug(rules.lot->max_qty)));
  // The decimals of the smallest quantity set the precision of the one sent: a minimum of 0.01 has
  // two, so 1.234 goes out as 1.23.
  auto places = binance::models::decimal_places_of("LOT_SIZE", "minQty", rules.lot->min_qty);
  if (!places) return std::unexpected(std::move(places.error()));
  q["quantity"] = json::number::plain(precision::round_with_precision(*places, qty));
  // A market order carries neither a price nor a time in force, so both keys stay out of its
  // query.
  if (order.order_type.kind != ent::OrderType::Kind::Market) {
    q["price"] = json::number::plain(order.price);
    // post_only takes precedence over whatever time_in_force the order also holds.
    q["timeInForce"] =
        ent::order::to_exchange_format(order.post_only ? ent::TimeInForce::PostOnly : order.time_in_force, exchange);
  }
  // The key is present only when it is true; in hedge mode the flag is left out without an error.
  if (order.reduce_only && !order.hedge_mode) q["reduceOnly"] = "true";
  q["side"] = ent::order::to_exchange_format(order.side, exchange);
  q["type"] = order.order_type.to_exchange_format(exchange);
  // Just these two extras are copied into the query, with their values unchanged. Other entries
  // are not forwarded from here.
  if (order.extra_params)
    for (const char* key : {"isMmp", "newOrderRespType"})
      if (auto e = order.extra_params->find(key); e != order.extra_params->end()) q[key] = e->second;
  return q;
}

}  // namespace

// The order is taken by value, so the coroutine frame owns it across suspensions. The client
// itself is reached through this and has to stay alive until the awaitable finishes.
awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  std::string description = "Place order for " + order.debug();
  auto query = order_query(record_, order);
  if (!query) co_return std::unexpected(std::move(query.error()));
  Call call{.method = HTTPMethod::POST, .path = "/eapi/v1/order", .query = std::move(*query),
            .description = std::move(description), .operation = "place_order"};
  const auto convert = [](models::CreateOrderResult&& r) { return models::into_unified(std::move(r)); };
  auto task = brest::order_call<models::CreateOrderResult>(record_.connection, std::move(call), convert);
  co_return co_await std::move(task);
}

// The symbol is rebuilt from the pair and extra parameters, not looked up by order id, so the
// caller must supply values that give the same symbol the order was placed with. Path and symbol
// match a placement; the DELETE method makes it a cancel.
awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  // The pair is optional in the request type but required here, and the next step dereferences it.
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  auto symbol = symbol_of(*request.currency_pair, request.extra_params);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  Call call{.method = HTTPMethod::DELETE, .path = "/eapi/v1/order",
            .query = brest::cancel_params(std::move(*symbol), request.order_id), .description = "Cancel order",
            .operation = "cancel_order"};
  const auto convert = [](models::CancelOrderResult&& r) { return models::into_unified(std::move(r)); };
  auto task = brest::order_call<models::CancelOrderResult>(record_.connection, std::move(call), convert);
  co_return co_await std::move(task);
}

// Acts on one symbol per call. The response body is dropped, so success means only that the send
// returned no error, not that a given order was cancelled.
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  auto symbol = symbol_of(request.currency_pair, request.extra_params);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  Call call{.method = HTTPMethod::DELETE, .path = "/eapi/v1/allOpenOrders", .description = "Cancel all order",
            .operation = "cancel_all_orders"};
  call.query["symbol"] = std::move(*symbol);
  auto r = co_await brest::send(record_.connection, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return Expected<void>{};
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  Call call{.path = "/eapi/v1/openOrders", .description = "Get open orders", .operation = "get_open_orders"};
  // Without a pair no symbol is put in the query, so the request is not narrowed to one contract.
  if (pair) {
    auto symbol = symbol_of(*pair, extra);
    if (!symbol) co_return std::unexpected(std::move(symbol.error()));
    call.query["symbol"] = std::move(*symbol);
  }
  // Runs with or without a pair, and a failure here stops the request before it is sent.
  auto filtered = brest::open_order_filters(call.query, extra, kOpenOrderFilters);
  if (!filtered) co_return std::unexpected(std::move(filtered.error()));
  const auto convert = [](models::GetOrderResult&& row) { return models::into_unified(std::move(row)); };
  auto task = brest::list_orders<models::GetOrderResult>(record_.connection, std::move(call), convert);
  co_return co_await std::move(task);
}

// Takes a venue symbol as it stands, unlike the methods that resolve a pair, and returns the
// venue's own rows. get_open_positions builds on it for the unified form.
awaitable<Expected<std::vector<models::PositionRisk>>> Client::position_information(
    std::optional<std::string> symbol) const {
  Call call{.path = "/eapi/v1/position",
            .description = "Position information for '" +
                           json::debug::opt(symbol, [](const std::string& s) { return json::debug::str(s); }) + "'",
            .operation = "position_information"};
  if (symbol) call.query["symbol"] = *symbol;
  auto r = co_await brest::send(record_.connection, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return kit::read_rows<models::PositionRisk>(*r, "Unable to parse positions: ");
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                                  std::optional<ent::Params> extra) const {
  std::optional<std::string> symbol;
  if (pair) {
    auto s = symbol_of(*pair, extra);
    if (!s) co_return std::unexpected(std::move(s.error()));
    symbol = std::move(*s);
  }
  auto rows = co_await position_information(std::move(symbol));
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  // The lambda captures this to reach the symbol map. Conversion involves no co_await, so the
  // capture is not held across a suspension.
  co_return brest::convert_rows(
      record_.connection, std::move(*rows),
      [this](models::PositionRisk&& row) {
        return models::into_unified(row, ent::Exchange::BinanceOption, record_.unified_symbol_info);
      },
      "position row");
}

// Both parameters are unnamed and have no effect: neither an asset list nor extras narrow the
// request or the result.
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(std::optional<std::vector<std::string>>,
                                                                                  std::optional<ent::Params>) const {
  Call call{.path = "/eapi/v2/account", .description = "Get wallet balance", .operation = "get_account_balance"};
  auto account = co_await brest::fetch<models::GetBalanceResult>(record_.connection, std::move(call),
                                                                 "Unable to parse order: ");
  if (!account) co_return std::unexpected(std::move(account.error()));
  // The conversion is borrowed from the linear models; the exchange argument is what marks these
  // balances as option ones.
  co_return linear::rest::models::into_unified(*account, ent::Exchange::BinanceOption);
}

// Answers from the record without any network call, so the data is as fresh as the record. No pair
// yields the whole map; a pair yields a map with one entry or an error, never an empty map.
awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params> extra) const {
  if (!pair) co_return record_.unified_symbol_info;
  auto symbol = symbol_of(*pair, extra);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  auto it = record_.unified_symbol_info.find(*symbol);
  if (it == record_.unified_symbol_info.end()) co_return make_error("Unable to find symbol info for " + *symbol);
  co_return ent::SymbolInfoMap{{*symbol, it->second}};
}

}  // namespace qz_exchanges::binance::option::rest::client

namespace qz_exchanges::binance::option::rest::unified {

// Takes over the configuration and lets the shared construct template build the option client for
// the chosen environment.
qz_exchanges::client::config::UnifiedConstruction create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                         Environment environment) {
  return qz_exchanges::client::construct<client::Client>(std::move(config), environment);
}

}  // namespace qz_exchanges::binance::option::rest::unified
