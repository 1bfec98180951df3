/*
 * Turns option requests into Bybit V5 REST calls. A client comes from create, which awaits build
 * for the instrument record and keeps it as record_; the operations are const and read market,
 * endpoint and instrument maps from it. An operation on one option first makes the venue symbol
 * from the pair's base and the extra parameters, then hands the symbol or a finished body to a
 * shared v5 or kit helper. Placements and amendments also pass the quantity through the
 * instrument's limits before sending. Single and batch forms share order_entry and amend_entry, so
 * a change there reaches both.
 */
#include "qz-exchanges/src/bybit/option/rest/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

#include "qz-exchanges/src/bybit/params.hpp"
#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"

namespace qz_exchanges::bybit::option::rest::client {

namespace json = qz_core::utils::json;
namespace os = qz_core::domain::exchanges::entities::option_symbol;
using qz_core::utils::make_error;

namespace {

// Handed to v5::build as the key of a row. quantity_text looks instruments up by venue symbol, so
// a different key here would make its lookups miss and orders be refused.
std::string by_symbol(const models::GetOptionSymbolData& row) { return row.symbol; }

// Placements: every extra parameter but the typed ones is sent as a string, "Referer" too.
constexpr v5::ExtraRules kExtras{.referer_header = false};

}  // namespace

awaitable<Expected<Record>> build(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  Environment environment) {
  auto task = v5::build<models::GetOptionSymbolResult>(kOption, std::move(config), environment, &by_symbol);
  co_return co_await std::move(task);
}

// When the record can't be built, its error goes to the caller and no Client is made, so the
// operations can rely on record_ coming from a successful build.
awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto task = build(std::move(config), environment);
  auto record = co_await std::move(task);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Client(std::move(*record));
}

// ---- Symbols and bodies --------------------------------------------------------------------

Expected<std::string> Client::symbol_of(std::string_view base, const std::optional<ent::Params>& extra) {
  // Only the base goes in: with the same extra parameters, BTC/USDT and BTC/USDC give the same
  // symbol. The instrument list is not consulted, so a name that reads well passes here even if
  // the list has no such option.
  auto pair = os::option_pair(base, extra, ent::Exchange::BybitOption);
  if (!pair) return std::unexpected(std::move(pair.error()));
  return pair->symbol_by_exchange(ent::Exchange::BybitOption);
}

Expected<std::string> Client::quantity_text(const std::string& symbol, const ent::CurrencyPair& pair,
                                            double quantity) const {
  // The key must be the venue symbol, not the pair's own text. The pair serves only to name the
  // option in the refusal.
  auto it = record_.symbol_info.find(symbol);
  if (it == record_.symbol_info.end()) return make_error("This currency pair is invalid: " + pair.debug());
  // The limits are those of this one instrument; the symbol goes along with them and the quantity.
  const auto& lot = it->second.lot_size_filter;
  return v5::quantity_text(lot.min_order_qty, lot.max_order_qty, quantity, symbol);
}

Expected<kit::Body> Client::order_entry(const ent::OrderRequest& order) const {
  // Calls option_pair directly instead of symbol_of because the pair itself is needed again, to
  // name the option if quantity_text refuses it.
  auto pair = os::option_pair(order.currency_pair.base, order.extra_params, ent::Exchange::BybitOption);
  if (!pair) return std::unexpected(std::move(pair.error()));
  const std::string symbol = pair->symbol_by_exchange(ent::Exchange::BybitOption);
  // Checked before the body is begun, so an unknown instrument or a refused quantity ends the
  // placement with nothing sent.
  auto qty = quantity_text(symbol, *pair, order.quantity);
  if (!qty) return std::unexpected(std::move(qty.error()));
  const ent::Exchange exchange = record_.market.exchange;
  kit::Body body;
  body["symbol"] = json::Value(symbol);
  body["qty"] = json::Value(*qty);
  body["reduceOnly"] = json::Value(order.reduce_only);
  body["positionIdx"] = json::Value(v5::position_idx(record_.market, order));
  body["timeInForce"] = json::Value(ent::order::to_exchange_format(v5::time_in_force(order), exchange));
  // Only a limit order carries a price; for other kinds the key is left out, whatever order.price
  // holds.
  if (order.order_type.kind == ent::OrderType::Kind::Limit) body["price"] = json::Value(json::number::plain(order.price));
  body["side"] = json::Value(ent::order::to_exchange_format(order.side, exchange));
  body["orderType"] = json::Value(order.order_type.to_exchange_format(exchange));
  if (order.client_order_id) body["orderLinkId"] = json::Value(order.client_order_id->value);
  // Runs after the typed fields are set and can fail. A failure drops the whole body, so a
  // half-filled one never reaches the caller.
  auto applied = v5::apply_extras(body, order.extra_params, kExtras, nullptr);
  if (!applied) return std::unexpected(std::move(applied.error()));
  return body;
}

Expected<kit::Body> Client::amend_entry(const ent::ReplaceOrderRequest& request) const {
  kit::Body body;
  // These three parameters are copied as the caller wrote them, and one that is absent adds no
  // key. Other extra parameters are not copied into an amendment, unlike a placement, which hands
  // them all to apply_extras.
  for (const char* key : {"baseCoin", "settleCoin", "orderFilter"})
    if (const auto* v = params::find(request.extra_params, key)) body[key] = json::Value(*v);
  auto symbol = symbol_of(request.currency_pair.base, request.extra_params);
  if (!symbol) return std::unexpected(std::move(symbol.error()));
  // The refusal names the caller's pair here, while order_entry names the option pair built from
  // the parameters.
  auto qty = quantity_text(*symbol, request.currency_pair, request.quantity);
  if (!qty) return std::unexpected(std::move(qty.error()));
  body["symbol"] = json::Value(*symbol);
  body["qty"] = json::Value(*qty);
  v5::put_order_id(body, request.order_id);
  // Quantity and price are both written on every amendment, so a caller changing just one must
  // still fill in the other with the value to keep.
  body["price"] = json::Value(json::number::plain(request.price));
  return body;
}

// ---- Operations ----------------------------------------------------------------------------

awaitable<Expected<models::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                   std::optional<ent::Params> extra) const {
  // Stays empty when no pair is given, and the extra parameters are then not read. With a pair,
  // they must name an option or the lookup is not reached.
  std::optional<std::string> key;
  if (pair) {
    auto symbol = symbol_of(pair->base, extra);
    if (!symbol) co_return std::unexpected(std::move(symbol.error()));
    key = std::move(*symbol);
  }
  co_return v5::lookup_symbol_info(record_.unified_symbol_info, key);
}

awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  // The order is a by-value parameter, so it lives in the coroutine frame and can still be read
  // after the await, when into_unified joins it with the reply.
  std::string description = "Place order for " + order.debug();
  auto body = order_entry(order);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto task = v5::create_order(record_.market, record_.endpoint, std::move(*body), std::move(description), std::nullopt);
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return models::into_unified(*reply, order, record_.market.exchange);
}

awaitable<Expected<ent::UnifiedOrder<models::ReplaceOrderResult>>> Client::replace_order(
    ent::ReplaceOrderRequest request) const {
  std::string description = "Replace order for " + request.debug();
  // amend_entry leaves the category out because batch entries are made by it too; the single call
  // adds it to the body just below, before posting.
  auto body = amend_entry(request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  (*body)["category"] = json::Value(std::string(record_.market.category));
  // The body is passed dereferenced, so this must stay after the error check above.
  auto task = kit::fetch<models::Response<models::ReplaceOrderResult>>(
      record_.endpoint, v5::post_call("/v5/order/amend", *body, std::move(description), "replace_order"),
      "Unable to parse order: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return models::into_unified(*reply, request, record_.market.exchange);
}

awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  // The pair is optional in this request, but without its base no symbol can be made, so an order
  // id alone is not enough.
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  auto symbol = symbol_of(request.currency_pair->base, request.extra_params);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  // No instrument lookup comes before this, unlike placing or amending: an option absent from the
  // loaded list is not refused here.
  auto task = v5::cancel_order(record_.market, record_.endpoint, std::move(*symbol), request.order_id);
  co_return co_await std::move(task);
}

awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  // The extra parameters serve twice: they name the option here and are handed on with the call
  // below.
  auto symbol = symbol_of(request.currency_pair.base, request.extra_params);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  auto task = v5::cancel_all_orders(record_.market, record_.endpoint, std::move(*symbol), request.extra_params);
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderData>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  // An empty symbol means that no pair was given, and it is handed on like that. A pair whose
  // parameters don't name an option is an error and does not fall back to the unfiltered listing.
  std::optional<std::string> symbol;
  if (pair) {
    auto s = symbol_of(pair->base, extra);
    if (!s) co_return std::unexpected(std::move(s.error()));
    symbol = std::move(*s);
  }
  auto task = v5::get_open_orders(record_.market, record_.endpoint, std::move(symbol), extra);
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  std::optional<std::string> symbol;
  if (pair) {
    auto s = symbol_of(pair->base, extra);
    if (!s) co_return std::unexpected(std::move(s.error()));
    symbol = std::move(*s);
  }
  // Takes the same optional symbol as the order listing, plus the unified instrument map, which is
  // lent from record_ and so needs the client to outlive the await.
  auto task = v5::get_open_positions(record_.market, record_.endpoint, std::move(symbol), extra,
                                     record_.unified_symbol_info);
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const {
  // Balances belong to no single option, so no symbol is made and the caller's coins and
  // parameters go on as given.
  auto task = v5::get_account_balance(record_.market, record_.endpoint, coins, extra);
  co_return co_await std::move(task);
}

// ---- Batches -------------------------------------------------------------------------------

awaitable<Expected<std::vector<ent::UnifiedOrder<models::CreateBatchOrderResult>>>> Client::place_batch_order(
    std::vector<ent::OrderRequest> orders) const {
  std::string description = "Place batch order for " + v5::list_debug(orders);
  // Each entry is made by the function that serves single placements, so both follow the same
  // checks. An error from here ends the operation before send_batch, so no part of the batch is
  // sent.
  auto entries = v5::batch_entries(orders, [this](const ent::OrderRequest& o) { return order_entry(o); });
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  auto task = v5::send_batch<models::CreateBatchOrderResult, models::CreateBatchOrderInfo>(
      record_.market, record_.endpoint, "/v5/order/create-batch", std::move(*entries), std::move(description),
      "place_batch_order", &models::into_unified);
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::ReplaceBatchOrderResult>>>> Client::replace_batch_order(
    std::vector<ent::ReplaceOrderRequest> requests) const {
  std::string description = "Replace order for " + v5::list_debug(requests);
  // Entries carry no category of their own; the market handed to send_batch is the one source of
  // it here.
  auto entries = v5::batch_entries(requests, [this](const ent::ReplaceOrderRequest& r) { return amend_entry(r); });
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  auto task = v5::send_batch<models::ReplaceBatchOrderResult, models::ReplaceBatchOrderInfo>(
      record_.market, record_.endpoint, "/v5/order/amend-batch", std::move(*entries), std::move(description),
      "replace_batch_order", &models::replace_into_unified);
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::CancelBatchOrderResult>>>> Client::cancel_batch_order(
    std::vector<ent::CancelOrderRequest> requests) const {
  // The lambda captures nothing, since symbol_of is static and a cancellation needs neither limits
  // nor the record. A request without a pair is refused with the same text as in cancel_order.
  auto entries = v5::batch_entries(requests, [](const ent::CancelOrderRequest& request) -> Expected<kit::Body> {
    if (!request.currency_pair) return make_error("Symbol is required!");
    auto symbol = symbol_of(request.currency_pair->base, request.extra_params);
    if (!symbol) return std::unexpected(std::move(symbol.error()));
    kit::Body entry;
    entry["symbol"] = json::Value(std::move(*symbol));
    v5::put_order_id(entry, request.order_id);
    return entry;
  });
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  // The entries are moved out, so they must not be read after this call.
  auto task = v5::send_batch<models::CancelBatchOrderResult, models::CancelBatchOrderInfo>(
      record_.market, record_.endpoint, "/v5/order/cancel-batch", std::move(*entries), "Cancel order",
      "cancel_batch_order", &models::cancel_into_unified);
  co_return co_await std::move(task);
}

}  // namespace qz_exchanges::bybit::option::rest::client

QZ_VENUE_REST(qz_exchanges::bybit::option::rest::client::Client);
