#include "qz-exchanges/src/bybit/option/client.hpp"

#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"
#include "qz-exchanges/src/bybit/orders.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::bybit::option::client {

namespace os = qz_core::domain::exchanges::entities::option_symbol;

namespace {

std::string by_symbol(const records::GetOptionSymbolData& row) { return row.symbol; }

// Placements: every extra parameter but the typed ones is sent as a string, "Referer" too.
constexpr market::ExtraRules kExtras{.referer_header = false};

}  // namespace

awaitable<Expected<Record>> build(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  Environment environment) {
  auto task = market::build<records::GetOptionSymbolResult>(kOption, std::move(config), environment, &by_symbol);
  co_return co_await std::move(task);
}

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto task = build(std::move(config), environment);
  auto record = co_await std::move(task);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Client(std::move(*record));
}

// ---- Symbols and bodies --------------------------------------------------------------------

Expected<ent::CurrencyPair> Client::option_of(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra,
                                              bool named) {
  if (!os::names_parts(extra)) {
    if (os::names_option(pair.quote)) return pair;
    if (named) return ent::invalid_pair(pair);
  }
  return os::option_pair(pair.base, extra, ent::Exchange::BybitOption);
}

Expected<std::string> Client::symbol_of(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra,
                                        bool named) {
  auto option = option_of(pair, extra, named);
  if (!option) return std::unexpected(std::move(option.error()));
  return option->symbol_by_exchange(ent::Exchange::BybitOption);
}

Expected<std::string> Client::quantity_text(const Listed& listed, const std::string& symbol,
                                            const ent::CurrencyPair& pair, double quantity) {
  auto it = listed.rows.find(symbol);
  if (it == listed.rows.end()) return ent::invalid_pair(pair);
  const auto& lot = it->second.lot_size_filter;
  return market::quantity_text(lot.min_order_qty, lot.max_order_qty, quantity, symbol);
}

Expected<kit::Body> Client::order_entry(const Listed& listed, const ent::OrderRequest& order) const {
  auto pair = option_of(order.currency_pair, order.extra_params);
  if (!pair) return std::unexpected(std::move(pair.error()));
  const std::string symbol = pair->symbol_by_exchange(ent::Exchange::BybitOption);
  auto qty = quantity_text(listed, symbol, *pair, order.quantity);
  if (!qty) return std::unexpected(std::move(qty.error()));
  const ent::Exchange exchange = record_.market.exchange;
  kit::Body body;
  body["symbol"] = json::Value(symbol);
  body["qty"] = json::Value(*qty);
  body["reduceOnly"] = json::Value(order.reduce_only);
  body["positionIdx"] = json::Value(market::position_idx(record_.market, order));
  body["timeInForce"] = json::Value(ent::order::to_exchange_format(market::time_in_force(order), exchange));
  if (order.order_type.kind == ent::OrderType::Kind::Limit) body["price"] = json::Value(json::number::plain(order.price));
  body["side"] = json::Value(ent::order::to_exchange_format(order.side, exchange));
  body["orderType"] = json::Value(order.order_type.to_exchange_format(exchange));
  if (order.client_order_id) body["orderLinkId"] = json::Value(order.client_order_id->value);
  auto applied = market::apply_extras(body, order.extra_params, kExtras, nullptr);
  if (!applied) return std::unexpected(std::move(applied.error()));
  return body;
}

Expected<kit::Body> Client::amend_entry(const Listed& listed, const ent::ReplaceOrderRequest& request) const {
  kit::Body body;
  for (const char* key : {"baseCoin", "settleCoin", "orderFilter"})
    if (const auto* v = orders::find(request.extra_params, key)) body[key] = json::Value(*v);
  auto symbol = symbol_of(request.currency_pair, request.extra_params);
  if (!symbol) return std::unexpected(std::move(symbol.error()));
  auto qty = quantity_text(listed, *symbol, request.currency_pair, request.quantity);
  if (!qty) return std::unexpected(std::move(qty.error()));
  body["symbol"] = json::Value(*symbol);
  body["qty"] = json::Value(*qty);
  market::put_order_id(body, request.order_id);
  body["price"] = json::Value(json::number::plain(request.price));
  return body;
}

// ---- Operations ----------------------------------------------------------------------------

awaitable<Expected<records::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                   std::optional<ent::Params> extra) const {
  std::optional<std::string> key;
  if (pair) {
    auto symbol = symbol_of(*pair, extra);
    if (!symbol) co_return std::unexpected(std::move(symbol.error()));
    key = std::move(*symbol);
  }
  co_return co_await record_.listing.lookup(std::move(key));
}

awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  std::string description = "Place order for " + order.debug();
  auto listing = record_.listing.for_request(symbols_of(std::vector{order}), "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto body = order_entry(**listed, order);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto task = market::create_order(record_.market, record_.endpoint, std::move(*body), std::move(description), std::nullopt);
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(*reply, order, record_.market.exchange);
}

awaitable<Expected<ent::UnifiedOrder<records::ReplaceOrderResult>>> Client::replace_order(
    ent::ReplaceOrderRequest request) const {
  std::string description = "Replace order for " + request.debug();
  auto listing = record_.listing.for_request(symbols_of(std::vector{request}), "replace_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto body = amend_entry(**listed, request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  (*body)["category"] = json::Value(std::string(record_.market.category));
  auto task = kit::fetch<records::Response<records::ReplaceOrderResult>>(
      record_.endpoint, market::post_call("/v5/order/amend", *body, std::move(description), "replace_order"),
      "Unable to parse order: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(*reply, request, record_.market.exchange);
}

awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  auto symbol = symbol_of(*request.currency_pair, request.extra_params);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  auto task = market::cancel_order(record_.market, record_.endpoint, std::move(*symbol), request.order_id);
  co_return co_await std::move(task);
}

awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  auto symbol = symbol_of(request.currency_pair, request.extra_params);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  auto task = market::cancel_all_orders(record_.market, record_.endpoint, std::move(*symbol), request.extra_params);
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderData>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  auto symbol = venue::optional_symbol(pair, [&](const ent::CurrencyPair& p) { return symbol_of(p, extra, true); });
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  auto task = market::get_open_orders(record_.market, record_.endpoint, std::move(*symbol), extra);
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  auto symbol = venue::optional_symbol(pair, [&](const ent::CurrencyPair& p) { return symbol_of(p, extra, true); });
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  auto task = market::get_open_positions(record_.market, record_.endpoint, std::move(*symbol), extra, record_.listing);
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const {
  auto task = market::get_account_balance(record_.market, record_.endpoint, coins, extra);
  co_return co_await std::move(task);
}

// ---- Batches -------------------------------------------------------------------------------

// Batches: one unified order per entry of the reply; one refused request refuses the batch
// before anything is sent.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::CreateBatchOrderResult>>>> Client::place_batch_order(
    std::vector<ent::OrderRequest> orders) const {
  auto symbols = symbols_of(orders);
  return market::place_batch(record_, std::move(symbols), std::move(orders),
                             [this](const auto& listed, const ent::OrderRequest& o) { return order_entry(listed, o); });
}

awaitable<Expected<std::vector<ent::UnifiedOrder<records::ReplaceBatchOrderResult>>>> Client::replace_batch_order(
    std::vector<ent::ReplaceOrderRequest> requests) const {
  auto symbols = symbols_of(requests);
  return market::replace_batch(record_, std::move(symbols), std::move(requests),
                               [this](const auto& listed, const ent::ReplaceOrderRequest& r) {
                                 return amend_entry(listed, r);
                               });
}

awaitable<Expected<std::vector<ent::UnifiedOrder<records::CancelBatchOrderResult>>>> Client::cancel_batch_order(
    std::vector<ent::CancelOrderRequest> requests) const {
  auto entries = market::batch_entries(requests, [](const ent::CancelOrderRequest& request) -> Expected<kit::Body> {
    if (!request.currency_pair) return make_error("Symbol is required!");
    auto symbol = symbol_of(*request.currency_pair, request.extra_params);
    if (!symbol) return std::unexpected(std::move(symbol.error()));
    kit::Body entry;
    entry["symbol"] = json::Value(std::move(*symbol));
    market::put_order_id(entry, request.order_id);
    return entry;
  });
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  auto task = market::send_batch<records::CancelBatchOrderResult, records::CancelBatchOrderInfo>(
      record_.market, record_.endpoint, "/v5/order/cancel-batch", std::move(*entries), "Cancel order",
      "cancel_batch_order", &records::cancel_into_unified);
  co_return co_await std::move(task);
}

}  // namespace qz_exchanges::bybit::option::client

QZ_VENUE_REST(qz_exchanges::bybit::option::client::Client);
