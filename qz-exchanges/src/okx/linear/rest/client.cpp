#include "qz-exchanges/src/okx/linear/rest/client.hpp"

#include "qz-exchanges/src/okx/linear/rest/unified.hpp"

namespace qz_exchanges::okx::linear::rest::client {

awaitable<Expected<ent::UnifiedOrder<models::ReplaceOrderResult>>> Client::replace_order(
    ent::ReplaceOrderRequest request) const {
  constexpr std::string_view kPrefix = "Unable to parse order: ";
  std::string description = "Replace order for " + request.debug();
  auto body = swap::amend_body(record_.rules, record_.symbol_info, request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto call = post("/api/v5/trade/amend-order", swap::kit::body_value(*body), std::move(description), "replace_order");
  auto reply = co_await swap::kit::fetch<models::Response<models::ReplaceOrderResult>>(record_.endpoint,
                                                                                       std::move(call), kPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto amended = models::single_order(*reply, kPrefix, record_.rules.exchange);
  if (!amended) co_return std::unexpected(std::move(amended.error()));
  amended->symbol = request.currency_pair.symbol("/");
  amended->side = request.side;
  amended->price = request.price;
  amended->quantity = request.quantity;
  amended->is_reduce_only = request.reduce_only;
  co_return std::move(*amended);
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  constexpr std::string_view kPrefix = "Unable to parse ob_data: ";
  swap::Query query{{"instId", pair.symbol_by_exchange(record_.rules.exchange)}, {"sz", "25"}};
  auto call = get("/api/v5/market/books", std::move(query), "Get order book snapshot", "get_order_book_snapshot");
  auto reply = co_await swap::kit::fetch<models::Response<models::OrderBookSnapShotData>>(record_.endpoint,
                                                                                          std::move(call), kPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto first = models::first_record(*reply, kPrefix);
  if (!first) co_return std::unexpected(std::move(first.error()));
  co_return models::into_unified(**first, std::move(pair), record_.rules.exchange);
}

}  // namespace qz_exchanges::okx::linear::rest::client

namespace qz_exchanges::okx::linear::rest::unified {

qz_exchanges::client::config::UnifiedConstruction create(
    qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
    qz_core::domain::exchanges::entities::Environment environment) {
  return swap::create_unified<client::Client>(swap::kLinearRules, std::move(config), environment);
}

}  // namespace qz_exchanges::okx::linear::rest::unified
