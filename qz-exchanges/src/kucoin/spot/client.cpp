/*
 * Places KuCoin spot orders, singly or in a batch, on top of the market client that answers the
 * other operations. Single orders go through the inherited place, which differs here only by
 * route. A batch is handled in this code: ids and description first, then the symbol listing, then
 * the body, and only after all of that the request. An error at one of these steps is returned at
 * once and ends the operation.
 */
#include "qz-exchanges/src/kucoin/spot/client.hpp"

#include "qz-core/src/utils/ids.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::kucoin::spot::client {

using kucoin::records::Response;

// No trade_type is given here, and the inherited cancel_all_orders and get_open_orders add a
// market trade type only when that text is not empty.
const market::Market kMarket{.api = kucoin::API::Spot,
                             .exchange = ent::Exchange::KucoinSpot,
                             .log_target = "qz_exchanges::kucoin::spot::rest::client",
                             .sizing = kucoin::orders::Sizing::BaseUnits,
                             .inverse = false};

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           ent::Environment environment) {
  auto building = market::build(kMarket, std::move(config), environment);
  auto record = co_await std::move(building);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Client(std::move(*record));
}

// POST /api/v1/orders, or place_margin_order when the order asks for margin.
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  // The order is moved only after the test has read it. A caller may also call place_margin_order
  // directly, which skips this test.
  if (orders::asks_margin(order)) co_return co_await place_margin_order(std::move(order));
  co_return co_await place(std::move(order), orders::Route::Spot, false);
}

awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_margin_order(
    ent::OrderRequest order) const {
  // With always_borrow false, autoBorrow reaches the body only if the order's own extras carry it.
  co_return co_await place(std::move(order), orders::Route::Margin, false);
}

// POST /api/v1/orders/multi: the orders of one symbol (checked and sized each before anything
// is sent); one unified order per entry of the reply, a refused entry included (its "status"
// and "failMsg" are in `orig`).
awaitable<Expected<std::vector<ent::UnifiedOrder<records::CreateBatchOrderResult>>>> Client::place_batch_order(
    std::vector<ent::OrderRequest> orders) const {
  std::string description = "Place order for [";
  std::vector<std::string> client_oids;
  for (const auto& order : orders) {
    // The id list doubles as the marker for the first order: it is empty only before the first
    // push, so two orders read "[a, b]" with no leading comma.
    if (!client_oids.empty()) description += ", ";
    description += order.debug();
    // Pushes exactly one id per order, because batch_body pairs ids and orders by index.
    client_oids.push_back(order.client_order_id ? order.client_order_id->to_string()
                                                : qz_core::utils::ids::random_uuid_text());
  }
  description += "]";
  std::vector<std::string> named;
  // Names one symbol per order, repeats included. Whether they are all the same symbol is checked
  // later, in batch_body.
  for (const auto& order : orders) named.push_back(orders::symbol_of(order.currency_pair));
  auto listing = record_.listing.for_request(std::move(named), "place_batch_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // One refused order fails the whole batch here, before the request is made.
  auto body = orders::batch_body(orders, (*listed)->rows, client_oids);
  if (!body) co_return std::unexpected(std::move(body.error()));
  kit::Call call{.method = qz_core::client::rest::common::HTTPMethod::POST,
                 .path = "/api/v1/orders/multi",
                 .body = kit::body_value(*body),
                 .description = std::move(description),
                 .operation = "place_batch_order"};
  auto sending = kit::fetch<Response<records::BatchOrders>>(record_.endpoint, std::move(call), "Unable to parse order: ");
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::vector<ent::UnifiedOrder<records::CreateBatchOrderResult>> out;
  out.reserve(reply->result.rows.size());
  // The result follows the rows of the reply, not the request, so its length is not checked
  // against the number of orders. The client order id of each row is what ties it to an order.
  for (auto& row : reply->result.rows) out.push_back(market::listed_order(std::move(row), record_.market.exchange));
  co_return out;
}

}  // namespace qz_exchanges::kucoin::spot::client

QZ_VENUE_REST(qz_exchanges::kucoin::spot::client::Client);
