#include "qz-exchanges/src/bybit/linear/rest/client.hpp"

namespace qz_exchanges::bybit::linear::rest::client {

namespace rcm = bybit::rest_common;
namespace json = qz_core::utils::json;
using qz_core::utils::make_error;

const rcm::Kind& kind() {
  static const rcm::Kind k{.api = API::LinearV5,
                           .exchange = ent::Exchange::BybitLinear,
                           .category = "linear",
                           .log_target = kLogTarget,
                           .hedge_position = true,
                           .full_pages_only = true};
  return k;
}

awaitable<Expected<std::unique_ptr<Client>>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                            Environment environment) {
  co_return co_await create_as<Client>(kind(), std::move(config), environment);
}

// ---- Venue operations only this kind offers ------------------------------------------------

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
  auto reply = co_await rcm::post_reply<models::ReplaceOrderResult>(
      core_, "/v5/order/amend", *body, std::move(description), "replace_order", std::move(extra),
      "Unable to parse order: ");
  if (!reply) co_return std::unexpected(reply.error());
  co_return models::into_unified(*reply, request, ent::Exchange::BybitLinear);
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  rcm::Query query{{"category", "linear"}, {"symbol", pair.symbol()}};
  auto reply = co_await rcm::get_reply<models::OrderBookSnapShotData>(
      core_, "/v5/market/orderbook", query, "Retrieving order book snapshot", "get_order_book_snapshot",
      "Unable to parse order book snapshot: ");
  if (!reply) co_return std::unexpected(reply.error());
  co_return models::into_unified(*reply, ent::Exchange::BybitLinear, core_.unified_symbol_info);
}

namespace {

std::string list_debug(const auto& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].debug();
  return out + "]";
}

// Sends one batch (category "linear", the entries under "request"), reads the venue's reply,
// converts it and logs each entry the venue refused.
template <class Entry, class Info>
awaitable<Expected<std::vector<ent::UnifiedOrder<Entry>>>> send_batch(
    const rcm::Core& core, std::string_view path, json::Array entries, std::string description,
    std::string_view operation,
    std::vector<ent::UnifiedOrder<Entry>> (*convert)(const models::Response<Info>&, ent::Exchange)) {
  rcm::Body body;
  body["category"] = json::Value("linear");
  body["request"] = json::Value(std::move(entries));
  auto reply = co_await rcm::post_reply<Info>(core, path, body, std::move(description), operation, std::nullopt,
                                              "Unable to parse order: ");
  if (!reply) co_return std::unexpected(reply.error());
  auto out = convert(*reply, ent::Exchange::BybitLinear);
  rcm::warn_rejections(core, operation, out);
  co_return out;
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
  co_return co_await send_batch(core_, "/v5/order/create-batch", std::move(entries), std::move(description),
                                "place_batch_order", &models::into_unified);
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
  co_return co_await send_batch(core_, "/v5/order/cancel-batch", std::move(entries), "Cancel batch order",
                                "cancel_batch_order", &models::cancel_into_unified);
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
  co_return co_await send_batch(core_, "/v5/order/amend-batch", std::move(entries), std::move(description),
                                "replace_batch_order", &models::replace_into_unified);
}

}  // namespace qz_exchanges::bybit::linear::rest::client
