#include "qz-exchanges/src/bybit/linear/rest/client.hpp"

#include "qz-core/src/domain/exchanges/traits.hpp"
#include "qz-exchanges/src/bybit/unified_adapt.hpp"

namespace qz_exchanges::bybit::linear::rest::client {

namespace rcm = bybit::rest_common;
namespace ua = bybit::unified_adapt;
namespace json = qz_core::utils::json;
using qz_core::utils::make_error;

const rcm::Kind& kind() {
  static const rcm::Kind k{API::LinearV5, ent::Exchange::BybitLinear, "linear", kLogTarget};
  return k;
}

awaitable<Expected<std::unique_ptr<Client>>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                            Environment environment) {
  auto core = co_await rcm::build(kind(), std::move(config), environment);
  if (!core) co_return std::unexpected(core.error());
  co_return std::unique_ptr<Client>(new Client(std::move(*core)));
}

awaitable<std::string> Client::base_url() const { co_return core_.base_url; }

// ---- Venue operations ----------------------------------------------------------------------

awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  co_return co_await rcm::place_order(core_, std::move(order), true);
}

awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  co_return co_await rcm::cancel_order(core_, std::move(request));
}

awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  co_return co_await rcm::cancel_all_orders(core_, std::move(request));
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  co_return co_await rcm::get_open_orders(core_, std::move(pair), std::move(extra), true);
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  co_return co_await rcm::get_open_positions(core_, std::move(pair), std::move(extra));
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const {
  co_return co_await rcm::get_account_balance(core_, std::move(coins), std::move(extra));
}

awaitable<Expected<models::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                   std::optional<ent::Params>) const {
  co_return rcm::lookup_symbol_info(core_, pair);
}

awaitable<Expected<ent::UnifiedOrder<models::ReplaceOrderResult>>> Client::replace_order(
    ent::ReplaceOrderRequest request) const {
  std::string description = "Replace order for " + request.debug();
  auto body = rcm::replace_body(core_, request);
  if (!body) co_return std::unexpected(body.error());
  (*body)["category"] = json::Value("linear");
  std::optional<rcm::ExtraHeaders> extra;
  if (request.extra_params)
    if (auto it = request.extra_params->find("Referer"); it != request.extra_params->end())
      extra = rcm::ExtraHeaders{{"Referer", json::Value(it->second)}};
  auto r = co_await rcm::send_post(core_, "/v5/order/amend", *body, std::move(description), "replace_order",
                                   std::move(extra));
  if (!r) co_return std::unexpected(r.error());
  auto reply = rcm::read_reply<models::ReplaceOrderResult>(*r, "Unable to parse order: ");
  if (!reply) co_return std::unexpected(reply.error());
  co_return models::into_unified(*reply, request, ent::Exchange::BybitLinear);
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  rcm::Query query{{"category", "linear"}, {"symbol", pair.symbol()}};
  auto r = co_await rcm::send_get(core_, "/v5/market/orderbook", query, "Retrieving order book snapshot",
                                  "get_order_book_snapshot");
  if (!r) co_return std::unexpected(r.error());
  auto reply = rcm::read_reply<models::OrderBookSnapShotData>(*r, "Unable to parse order book snapshot: ");
  if (!reply) co_return std::unexpected(reply.error());
  co_return models::into_unified(*reply, ent::Exchange::BybitLinear, core_.unified_symbol_info);
}

awaitable<Expected<ent::UnifiedFundingRate>> Client::get_funding_rate(ent::CurrencyPair pair) const {
  co_return co_await rcm::get_funding_rate(core_, std::move(pair));
}

namespace {

std::string list_debug(const auto& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].debug();
  return out + "]";
}

rcm::Body batch_body(json::Array entries) {
  rcm::Body body;
  body["category"] = json::Value("linear");
  body["request"] = json::Value(std::move(entries));
  return body;
}

}  // namespace

awaitable<Expected<std::vector<ent::UnifiedOrder<models::CreateBatchOrderResult>>>> Client::place_batch_order(
    std::vector<ent::OrderRequest> orders) const {
  std::string description = "Place batch order for " + list_debug(orders);
  json::Array entries;
  entries.reserve(orders.size());
  for (const auto& order : orders) {
    auto entry = rcm::order_body(core_, order, true, nullptr);
    if (!entry) co_return std::unexpected(entry.error());
    entries.push_back(json::write(*entry));
  }
  auto r = co_await rcm::send_post(core_, "/v5/order/create-batch", batch_body(std::move(entries)),
                                   std::move(description), "place_batch_order", std::nullopt);
  if (!r) co_return std::unexpected(r.error());
  auto reply = rcm::read_reply<models::CreateBatchOrderInfo>(*r, "Unable to parse order: ");
  if (!reply) co_return std::unexpected(reply.error());
  auto out = models::into_unified(*reply, ent::Exchange::BybitLinear);
  rcm::warn_rejections(core_, "place_batch_order", out);
  co_return out;
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::CancelBatchOrderResult>>>> Client::cancel_batch_order(
    std::vector<ent::CancelOrderRequest> requests) const {
  json::Array entries;
  entries.reserve(requests.size());
  for (const auto& request : requests) {
    if (!request.currency_pair) co_return make_error("Symbol is required!");
    rcm::Body entry;
    entry["symbol"] = json::Value(request.currency_pair->symbol());
    if (const auto* c = request.order_id.client_id()) entry["orderLinkId"] = json::Value(c->value);
    else if (const auto* e = request.order_id.exchange_id()) entry["orderId"] = json::Value(e->value);
    entries.push_back(json::write(entry));
  }
  auto r = co_await rcm::send_post(core_, "/v5/order/cancel-batch", batch_body(std::move(entries)),
                                   "Cancel batch order", "cancel_batch_order", std::nullopt);
  if (!r) co_return std::unexpected(r.error());
  auto reply = rcm::read_reply<models::CancelBatchOrderInfo>(*r, "Unable to parse order: ");
  if (!reply) co_return std::unexpected(reply.error());
  auto out = models::cancel_into_unified(*reply, ent::Exchange::BybitLinear);
  rcm::warn_rejections(core_, "cancel_batch_order", out);
  co_return out;
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::ReplaceBatchOrderResult>>>> Client::replace_batch_order(
    std::vector<ent::ReplaceOrderRequest> requests) const {
  std::string description = "Replace order for " + list_debug(requests);
  json::Array entries;
  entries.reserve(requests.size());
  for (const auto& request : requests) {
    auto entry = rcm::replace_body(core_, request);
    if (!entry) co_return std::unexpected(entry.error());
    entries.push_back(json::write(*entry));
  }
  auto r = co_await rcm::send_post(core_, "/v5/order/amend-batch", batch_body(std::move(entries)),
                                   std::move(description), "replace_batch_order", std::nullopt);
  if (!r) co_return std::unexpected(r.error());
  auto reply = rcm::read_reply<models::ReplaceBatchOrderInfo>(*r, "Unable to parse order: ");
  if (!reply) co_return std::unexpected(reply.error());
  auto out = models::replace_into_unified(*reply, ent::Exchange::BybitLinear);
  rcm::warn_rejections(core_, "replace_batch_order", out);
  co_return out;
}

awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> Client::get_spot_margin_info(
    std::vector<std::string>) const {
  co_return std::unexpected(
      qz_core::domain::exchanges::traits::not_implemented(ent::Exchange::BybitLinear, "get_spot_margin_info"));
}

// ---- Unified interface ---------------------------------------------------------------------

rc::UnifiedTask<rc::OrderResponse> Client::unified_create_order(ent::OrderRequest request) {
  co_return ua::order(co_await place_order(std::move(request)));
}
rc::UnifiedTask<rc::OrderResponse> Client::unified_replace_order(ent::ReplaceOrderRequest request) {
  co_return ua::order(co_await replace_order(std::move(request)));
}
rc::UnifiedTask<rc::OrderResponse> Client::unified_cancel_order(ent::CancelOrderRequest request) {
  co_return ua::order(co_await cancel_order(std::move(request)));
}
rc::UnifiedTask<void> Client::unified_cancel_all_orders(ent::CancelAllOrdersRequest request) {
  co_return ua::pass(co_await cancel_all_orders(std::move(request)));
}
rc::UnifiedTask<std::vector<ent::UnifiedGetOrder>> Client::unified_get_open_orders(
    std::optional<ent::CurrencyPair> symbol, std::optional<ent::Params> params) {
  co_return ua::open_orders(co_await get_open_orders(std::move(symbol), std::move(params)));
}
rc::UnifiedTask<std::vector<ent::UnifiedPosition>> Client::unified_get_open_positions(
    std::optional<ent::CurrencyPair> symbol, std::optional<ent::Params> params) {
  co_return ua::pass(co_await get_open_positions(std::move(symbol), std::move(params)));
}
rc::UnifiedTask<std::vector<ent::UnifiedBalance>> Client::unified_get_wallet_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params> params) {
  co_return ua::pass(co_await get_account_balance(std::move(coins), std::move(params)));
}
rc::UnifiedTask<models::SymbolInfoMap> Client::unified_symbol_info(std::optional<ent::CurrencyPair> symbol,
                                                                   std::optional<ent::Params> params) {
  co_return ua::pass(co_await get_symbol_info(std::move(symbol), std::move(params)));
}
rc::UnifiedTask<ent::UnifiedOrderBook> Client::unified_order_book_snapshot(ent::CurrencyPair symbol,
                                                                           std::optional<ent::Params> params) {
  co_return ua::pass(co_await get_order_book_snapshot(std::move(symbol), std::move(params)));
}
rc::UnifiedTask<ent::UnifiedFundingRate> Client::unified_funding_rate(ent::CurrencyPair symbol) {
  co_return ua::pass(co_await get_funding_rate(std::move(symbol)));
}
rc::UnifiedTask<std::vector<rc::OrderResponse>> Client::unified_batch_create_order(
    std::vector<ent::OrderRequest> requests) {
  co_return ua::orders(co_await place_batch_order(std::move(requests)));
}
rc::UnifiedTask<std::vector<rc::OrderResponse>> Client::unified_batch_replace_order(
    std::vector<ent::ReplaceOrderRequest> requests) {
  co_return ua::orders(co_await replace_batch_order(std::move(requests)));
}
rc::UnifiedTask<std::vector<rc::OrderResponse>> Client::unified_batch_cancel_order(
    std::vector<ent::CancelOrderRequest> requests) {
  co_return ua::orders(co_await cancel_batch_order(std::move(requests)));
}
rc::UnifiedTask<std::vector<ent::UnifiedSpotMarginInfo>> Client::unified_get_spot_margin_info(
    std::vector<std::string> coins) {
  co_return ua::pass(co_await get_spot_margin_info(std::move(coins)));
}

}  // namespace qz_exchanges::bybit::linear::rest::client
