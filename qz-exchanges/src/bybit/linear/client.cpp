/*
 * Adds amendments, the order book snapshot and batches for linear contracts to the operations of
 * the contract client. Order and amendment bodies are built against the instrument listing reached
 * through record_, while batch cancels need just the symbol and order id. Replies are converted
 * into unified orders or a unified book, and failures travel back as the unexpected side of the
 * result.
 */
#include "qz-exchanges/src/bybit/linear/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::bybit::linear::client {

using qz_core::client::rest::headers::ExtraHeaders;

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  return contract::create<Client>(contract::kLinear, std::move(config), environment);
}

awaitable<Expected<ent::UnifiedOrder<records::ReplaceOrderResult>>> Client::replace_order(
    ent::ReplaceOrderRequest request) const {
  std::string description = "Replace order for " + request.debug();
  // The listing has to be awaited before the body is built, because replace_body takes it as
  // input. A failure in either step returns here and no amendment is sent.
  auto listing = record_.listing.for_request({request.currency_pair.symbol()}, "replace_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto body = replace_body(**listed, request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  (*body)["category"] = json::Value(std::string(record_.market.category));
  // Of extra_params, only "Referer" becomes a header here: {"Referer": "abc"} gives one extra
  // header, while absent params or a map without that key leave extra empty.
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
  auto task = kit::fetch<records::Response<records::ReplaceOrderResult>>(record_.endpoint, std::move(call),
                                                                       "Unable to parse order: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The conversion still takes request, so the steps above may read it but must not move from it.
  co_return records::into_unified(*reply, request, record_.market.exchange);
}

// The second parameter is unnamed and ignored: extra params have no effect on the snapshot.
awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  auto task = market::get_order_book_snapshot(record_.market, record_.endpoint, pair.symbol(), record_.listing,
                                              "Unable to parse order book snapshot: ");
  co_return co_await std::move(task);
}

// Batches: one unified order per entry in reply order; an entry the venue refused has no
// exchange order id, carries the verdict and is logged (WARN).
awaitable<Expected<std::vector<ent::UnifiedOrder<records::CreateBatchOrderResult>>>> Client::place_batch_order(
    std::vector<ent::OrderRequest> orders) const {
  // Collected in its own statement because the call below moves orders. C++ does not fix the order
  // in which arguments are evaluated, so symbols_of(orders) written inline could see an emptied
  // vector.
  auto symbols = symbols_of(orders);
  // Returned without co_await, so this function's frame is gone by the time the work runs. The
  // lambda holds this, hence the client must outlive the operation.
  return market::place_batch(record_, std::move(symbols), std::move(orders),
                             [this](const auto& listed, const ent::OrderRequest& o) {
                               return order_body(listed, o, nullptr);
                             });
}

awaitable<Expected<std::vector<ent::UnifiedOrder<records::CancelBatchOrderResult>>>> Client::cancel_batch_order(
    std::vector<ent::CancelOrderRequest> requests) const {
  // One request without a currency pair fails the whole batch before sending: with three cancels
  // and no pair on the second, the caller gets "Symbol is required!" and none is cancelled.
  auto entries = market::batch_entries(requests, [](const ent::CancelOrderRequest& request) -> Expected<kit::Body> {
    if (!request.currency_pair) return make_error("Symbol is required!");
    kit::Body entry;
    entry["symbol"] = json::Value(request.currency_pair->symbol());
    market::put_order_id(entry, request.order_id);
    return entry;
  });
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  auto task = market::send_batch<records::CancelBatchOrderResult, records::CancelBatchOrderInfo>(
      record_.market, record_.endpoint, "/v5/order/cancel-batch", std::move(*entries), "Cancel batch order",
      "cancel_batch_order", &records::cancel_into_unified);
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<records::ReplaceBatchOrderResult>>>> Client::replace_batch_order(
    std::vector<ent::ReplaceOrderRequest> requests) const {
  // As in place_batch_order, the symbols are taken before requests is moved away, and the lambda's
  // this requires the client to stay alive until the operation ends.
  auto symbols = symbols_of(requests);
  return market::replace_batch(record_, std::move(symbols), std::move(requests),
                               [this](const auto& listed, const ent::ReplaceOrderRequest& r) {
                                 return replace_body(listed, r);
                               });
}

}  // namespace qz_exchanges::bybit::linear::client

QZ_VENUE_REST(qz_exchanges::bybit::linear::client::Client);
