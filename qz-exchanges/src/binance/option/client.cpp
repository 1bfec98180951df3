#include "qz-exchanges/src/binance/option/client.hpp"

#include <fmt/format.h>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::binance::option::client {

namespace precision = qz_core::utils::precision;
namespace checks = qz_core::client::rest::order_checks;
namespace option_symbol = qz_core::domain::exchanges::entities::option_symbol;
using market::Call;

namespace {

Expected<std::string> symbol_of(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra) {
  return option_symbol::from_params(pair, extra, ent::Exchange::BinanceOption);
}

// The query of a placement (without "timestamp" and "signature").
Expected<market::Query> order_query(const venue::Listed<records::SymbolData>& listed, const ent::OrderRequest& order) {
  constexpr auto exchange = ent::Exchange::BinanceOption;
  market::Query q;
  if (order.client_order_id) q["clientOrderId"] = order.client_order_id->to_string();
  auto symbol = symbol_of(order.currency_pair, order.extra_params);
  if (!symbol) return std::unexpected(std::move(symbol.error()));
  auto it = listed.rows.find(*symbol);
  if (it == listed.rows.end()) return ent::invalid_pair(order.currency_pair);
  q["symbol"] = std::move(*symbol);
  const auto rules = binance::records::futures_rules(it->second.filters);
  if (!rules.price) return make_error("no min_price");
  if (!rules.lot) return make_error("no min_qty");
  const double qty = order.quantity;
  checks::LotSize lot{.min_qty = rules.lot->min_qty, .max_qty = rules.lot->max_qty, .and_text = " and: "};
  if (!(qty >= lot.min_qty && qty <= lot.max_qty)) return std::unexpected(checks::invalid_quantity(lot, qty));
  auto places = binance::records::decimal_places_of("LOT_SIZE", "minQty", rules.lot->min_qty);
  if (!places) return std::unexpected(std::move(places.error()));
  lot.decimals = *places;
  auto quantity = checks::quantity_text(lot, qty);
  if (!quantity) return std::unexpected(std::move(quantity.error()));
  q["quantity"] = std::move(*quantity);
  if (order.order_type.kind != ent::OrderType::Kind::Market) {
    q["price"] = json::number::plain(order.price);
    q["timeInForce"] =
        ent::order::to_exchange_format(order.post_only ? ent::TimeInForce::PostOnly : order.time_in_force, exchange);
  }
  if (order.reduce_only && !order.hedge_mode) q["reduceOnly"] = "true";
  q["side"] = ent::order::to_exchange_format(order.side, exchange);
  q["type"] = order.order_type.to_exchange_format(exchange);
  if (order.extra_params)
    for (const char* key : {"isMmp", "newOrderRespType"})
      if (auto e = order.extra_params->find(key); e != order.extra_params->end()) q[key] = e->second;
  return q;
}

}  // namespace

// The option must be one the client knows ("This currency pair is invalid: <pair>"), its
// filters present ("no min_price", "no min_qty") and the quantity within LOT_SIZE ("The
// quantity is invalid: <q>, quantity must be within: <min> and: <max>"); the quantity is
// truncated to the decimals of the minimum. Nothing is sent when a check fails.
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  std::string description = "Place order for " + order.debug();
  std::vector<std::string> named;
  if (auto symbol = symbol_of(order.currency_pair, order.extra_params)) named.push_back(std::move(*symbol));
  auto listing = record_.listing.for_request(std::move(named), "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto query = order_query(**listed, order);
  if (!query) co_return std::unexpected(std::move(query.error()));
  auto task = market::place_call<records::CreateOrderResult>(record_, "/eapi/v1/order", std::move(*query),
                                                            std::move(description));
  co_return co_await std::move(task);
}

// By exchange order id or client order id; the pair is required ("Symbol is required!").
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  auto symbol = symbol_of(*request.currency_pair, request.extra_params);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  auto task =
      market::cancel_call<records::CancelOrderResult>(record_, "/eapi/v1/order", std::move(*symbol), request.order_id);
  co_return co_await std::move(task);
}

// Every open order of the option; done on the venue's confirmation {"code": 0, "msg":
// "success"} (any other reply is an unknown outcome).
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  auto symbol = symbol_of(request.currency_pair, request.extra_params);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  Call call{.method = HTTPMethod::DELETE, .path = "/eapi/v1/allOpenOrders", .description = "Cancel all order",
            .operation = "cancel_all_orders"};
  call.query["symbol"] = std::move(*symbol);
  co_return co_await venue::confirmed(market::send(record_, std::move(call)), venue::SuccessReply::code_of("code", 0),
                                      "cancel_all_orders");
}

// The open orders (of one option when a pair is given), filtered by kOpenOrderFilters and
// "limit" (1 to 1000); a row that does not read is left out with a WARN.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  Call call{.path = "/eapi/v1/openOrders", .description = "Get open orders", .operation = "get_open_orders"};
  if (pair) {
    auto symbol = symbol_of(*pair, extra);
    if (!symbol) co_return std::unexpected(std::move(symbol.error()));
    call.query["symbol"] = std::move(*symbol);
  }
  auto filtered = market::open_order_filters(call.query, extra, kOpenOrderFilters);
  if (!filtered) co_return std::unexpected(std::move(filtered.error()));
  const auto convert = [](records::GetOrderResult&& row) { return records::into_unified(std::move(row)); };
  auto task = market::list_orders<records::GetOrderResult>(record_, std::move(call), convert);
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<records::PositionRisk>>> Client::position_information(
    std::optional<std::string> symbol) const {
  Call call{.path = "/eapi/v1/position",
            .description = "Position information for '" +
                           json::debug::opt(symbol, [](const std::string& s) { return json::debug::str(s); }) + "'",
            .operation = "position_information"};
  if (symbol) call.query["symbol"] = *symbol;
  auto r = co_await market::send(record_, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return kit::read_rows<records::PositionRisk>(*r, "Unable to parse positions: ");
}

// Every position row as a unified position; a row that does not convert (an option listed
// after the client was built, an undeterminable side) is left out with a WARN naming it.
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
  auto listing = record_.listing.symbols_for(record_.listing.lacking_named(*rows, &records::PositionRisk::symbol),
                                             "get_open_positions");
  auto symbols = co_await std::move(listing);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  co_return venue::convert_symbol_rows(
      std::move(*rows),
      [&symbols](records::PositionRisk&& row) {
        return records::into_unified(row, ent::Exchange::BinanceOption, **symbols);
      },
      "position row", record_.market.log_target, record_.endpoint.transport->account());
}

// Every asset of the options account (the coin list and parameters are not used).
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(std::optional<std::vector<std::string>>,
                                                                                  std::optional<ent::Params>) const {
  Call call{.path = "/eapi/v2/account", .description = "Get wallet balance", .operation = "get_account_balance"};
  auto account = co_await market::fetch<records::GetBalanceResult>(record_, std::move(call),
                                                                 "Unable to parse order: ");
  if (!account) co_return std::unexpected(std::move(account.error()));
  co_return linear::records::into_unified(*account, ent::Exchange::BinanceOption);
}

// All options, or the one a pair and its extra parameters name, under its symbol ("Unable to
// find symbol info for <symbol>").
awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params> extra) const {
  if (!pair) co_return *record_.listing.symbols();
  auto symbol = symbol_of(*pair, extra);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  co_return co_await record_.listing.lookup(std::move(*symbol));
}

}  // namespace qz_exchanges::binance::option::client

QZ_VENUE_REST(qz_exchanges::binance::option::client::Client);
