/*
 * Implements amendments, the order book snapshot and batches for linear contracts, plus the
 * factory that puts this client behind the unified interface. The batch operations share one path:
 * entries_of turns the requests into JSON bodies, then send_batch posts them, converts the reply
 * and logs refusals. Every body is built before the request goes out, so an entry that cannot be
 * built stops the batch with nothing sent. All operations read the market and endpoint from
 * record_ and do not modify the client.
 */
#include "qz-exchanges/src/bybit/linear/rest/client.hpp"

#include "qz-core/src/client/rest/batch.hpp"
#include "qz-exchanges/src/bybit/linear/rest/unified.hpp"

namespace qz_exchanges::bybit::linear::rest::client {

namespace json = qz_core::utils::json;
namespace kit = qz_core::client::rest::request;
using qz_core::client::rest::common::HTTPMethod;
using qz_core::client::rest::headers::ExtraHeaders;
using qz_core::utils::make_error;

awaitable<Expected<ent::UnifiedOrder<models::ReplaceOrderResult>>> Client::replace_order(
    ent::ReplaceOrderRequest request) const {
  std::string description = "Replace order for " + request.debug();
  // A body that cannot be built ends the operation here, before any request. The category is added
  // afterwards because it comes from the client's market, not from the request.
  auto body = replace_body(request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  (*body)["category"] = json::Value(std::string(record_.market.category));
  // Stays empty unless extra_params holds "Referer". That value goes out as a request header; this
  // function looks at no other key.
  std::optional<ExtraHeaders> extra;
  if (request.extra_params)
    if (auto it = request.extra_params->find("Referer"); it != request.extra_params->end())
      extra = ExtraHeaders{{"Referer", json::Value(it->second)}};
  kit::Call call{.method = HTTPMethod::POST,
                     .path = "/v5/order/amend",
                     .body = kit::body_value(*body),
                     .description = std::move(description),
                     .operation = "replace_order",
                     .extra_headers = std::move(extra)};
  auto reply = co_await kit::fetch<models::Response<models::ReplaceOrderResult>>(
      record_.endpoint, std::move(call), "Unable to parse order: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // request is needed again for the conversion, so nothing above may move from it.
  co_return models::into_unified(*reply, request, record_.market.exchange);
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  // The market's category and the pair's symbol are the whole query. The caller's params are
  // ignored, so a depth passed there has no effect.
  kit::Call call{.path = "/v5/market/orderbook",
                     .query = {{"category", std::string(record_.market.category)}, {"symbol", pair.symbol()}},
                     .description = "Retrieving order book snapshot",
                     .operation = "get_order_book_snapshot"};
  auto reply = co_await kit::fetch<models::Response<models::OrderBookSnapShotData>>(
      record_.endpoint, std::move(call), "Unable to parse order book snapshot: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return models::into_unified(*reply, record_.market.exchange, record_.unified_symbol_info);
}

namespace {

// Joins the items' debug texts for request descriptions: two items printing as a and b give "[a,
// b]", and an empty list gives "[]". The separator is skipped at index 0.
std::string list_debug(const auto& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].debug();
  return out + "]";
}

// Sends one batch (the market's category, the entries under "request"), reads the venue's
// reply, converts it and logs each entry the venue refused.
template <class Entry, class Info>
awaitable<Expected<std::vector<ent::UnifiedOrder<Entry>>>> send_batch(
    const contract::Record& record, std::string_view path, json::Array entries, std::string description,
    std::string_view operation,
    std::vector<ent::UnifiedOrder<Entry>> (*convert)(const models::Response<Info>&, ent::Exchange)) {
  // record, path and operation are held by reference or view across the co_await below, so what
  // they refer to must outlive the call. The callers pass the client's own record_ and string
  // literals and await at once, which leaves the client's lifetime as the condition to keep.
  kit::Body body;
  body["category"] = json::Value(std::string(record.market.category));
  body["request"] = json::Value(std::move(entries));
  kit::Call call{.method = HTTPMethod::POST,
                     .path = path,
                     .body = kit::body_value(body),
                     .description = std::move(description),
                     .operation = operation};
  auto reply = co_await kit::fetch<models::Response<Info>>(record.endpoint, std::move(call),
                                                              "Unable to parse order: ");
  // Covers failures of the request as a whole. A refusal of single entries does not end up here;
  // it is part of a reply that was read successfully.
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Entry and Info are deduced from convert alone, since no other parameter mentions them. When a
  // caller passes an overloaded name such as models::into_unified, exactly one overload may fit
  // this two-parameter shape; a second fitting one would break the deduction.
  auto out = convert(*reply, record.market.exchange);
  // Logging only reads the converted entries. Refused ones stay in the result, so callers must
  // inspect each entry rather than take a returned vector as full success.
  qz_core::client::rest::batch::warn_rejections(record.market.log_target, operation, out);
  co_return out;
}

// The body of each entry, or the first entry's failure.
template <class Request, class BodyOf>
Expected<json::Array> entries_of(const std::vector<Request>& requests, BodyOf body_of) {
  // Entries keep the order of the requests, and an empty list yields an empty array, not an error.
  json::Array entries;
  entries.reserve(requests.size());
  for (const auto& request : requests) {
    Expected<kit::Body> entry = body_of(request);
    // Stops at the first failure and drops the bodies built so far: if the second of three
    // requests fails, the third is never looked at and its problems go unreported.
    if (!entry) return std::unexpected(std::move(entry.error()));
    entries.push_back(kit::body_value(*entry));
  }
  return entries;
}

}  // namespace

awaitable<Expected<std::vector<ent::UnifiedOrder<models::CreateBatchOrderResult>>>> Client::place_batch_order(
    std::vector<ent::OrderRequest> orders) const {
  std::string description = "Place batch order for " + list_debug(orders);
  // entries_of runs the lambda to completion before anything suspends, so neither the lambda nor
  // its references to orders need to survive the network call.
  auto entries = entries_of(orders, [this](const ent::OrderRequest& order) { return order_body(order, nullptr); });
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  co_return co_await send_batch(record_, "/v5/order/create-batch", std::move(*entries), std::move(description),
                                "place_batch_order", &models::into_unified);
}

// requests is taken by value, so the coroutine frame owns the entries even if the caller's vector
// is gone before the awaitable runs.
awaitable<Expected<std::vector<ent::UnifiedOrder<models::CancelBatchOrderResult>>>> Client::cancel_batch_order(
    std::vector<ent::CancelOrderRequest> requests) const {
  auto entries = entries_of(requests, [](const ent::CancelOrderRequest& request) -> Expected<kit::Body> {
    // The pair is optional in a cancel request but required here, because the entry is addressed
    // by symbol. The explicit return type lets the lambda return either this error or a body.
    if (!request.currency_pair) return make_error("Symbol is required!");
    kit::Body entry;
    entry["symbol"] = json::Value(request.currency_pair->symbol());
    contract::put_order_id(entry, request.order_id);
    return entry;
  });
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  co_return co_await send_batch(record_, "/v5/order/cancel-batch", std::move(*entries), "Cancel batch order",
                                "cancel_batch_order", &models::cancel_into_unified);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::ReplaceBatchOrderResult>>>> Client::replace_batch_order(
    std::vector<ent::ReplaceOrderRequest> requests) const {
  std::string description = "Replace order for " + list_debug(requests);
  // replace_body is the builder replace_order uses too, so a change to it affects single and batch
  // amendments alike. The category is not set per entry; send_batch puts it once beside the list.
  auto entries = entries_of(requests, [this](const ent::ReplaceOrderRequest& request) { return replace_body(request); });
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  co_return co_await send_batch(record_, "/v5/order/amend-batch", std::move(*entries), std::move(description),
                                "replace_batch_order", &models::replace_into_unified);
}

}  // namespace qz_exchanges::bybit::linear::rest::client

namespace qz_exchanges::bybit::linear::rest::unified {

// Ties the unified interface to this linear client: contract::kLinear selects the market, and
// config is moved on, so it is consumed by the call.
qz_exchanges::client::config::UnifiedConstruction create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                         qz_core::domain::exchanges::entities::Environment environment) {
  return contract::create_unified<client::Client>(contract::kLinear, std::move(config), environment);
}

}  // namespace qz_exchanges::bybit::linear::rest::unified
