#include "qz-exchanges/src/okx/market.hpp"

#include <algorithm>
#include <cmath>

#include "qz-core/src/client/rest/batch.hpp"
#include "qz-core/src/client/rest/instruments.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/okx/error.hpp"
#include "qz-exchanges/src/okx/headers_builder.hpp"
#include "qz-exchanges/src/okx/inverse/rest/unified.hpp"
#include "qz-exchanges/src/okx/linear/rest/unified.hpp"
#include "qz-exchanges/src/okx/option/rest/unified.hpp"
#include "qz-exchanges/src/okx/spot/rest/unified.hpp"
#include "qz-exchanges/src/okx/spotmargin/rest/unified.hpp"
#include "qz-exchanges/src/okx/ws/positions.hpp"
#include "qz-exchanges/src/client/rows.hpp"

namespace qz_exchanges::okx::market {

namespace dbg = json::debug;
using qz_core::client::error_handler::ExchangeErrorHandler;
using qz_core::client::rest::common::HTTPMethod;
using qz_core::client::rest::exchange_client::ExchangeClient;
using qz_core::utils::make_error;
using Listing = models::Response<models::SymbolInfoResult>;

namespace {

constexpr std::string_view kOrderParseError = "Unable to parse order: ";
constexpr std::string_view kCancelParseError = "Unable to parse cancel order: ";

awaitable<Expected<Listing>> fetch_one(const kit::Endpoint& endpoint, kit::Query query) {
  kit::Call call{.path = "/api/v5/public/instruments",
                 .query = std::move(query),
                 .description = "Get Symbol Info",
                 .operation = "get_symbol_info"};
  co_return co_await kit::fetch<Listing>(endpoint, std::move(call), "Unable to parse symbol info result: ");
}

// The instruments orders are checked against: those the kind can size orders with.
models::Instruments native_map(Listing&& listing, Exchange exchange) {
  models::Instruments out;
  for (auto& row : listing.result) {
    if (!models::usable(row, exchange)) continue;
    auto id = row.instrument_id;
    out.insert_or_assign(std::move(id), std::move(row));
  }
  return out;
}

// A batch of elements in one POST; its reply is read element by element.
template <class Ack>
awaitable<Expected<std::vector<ent::UnifiedOrder<Ack>>>> send_batch(const Record& record, std::string_view path,
                                                                    json::Array elements, std::string description,
                                                                    std::string_view operation,
                                                                    std::string_view parse_prefix) {
  kit::Call call{.method = HTTPMethod::POST,
                 .path = path,
                 .body = json::Value(std::move(elements)),
                 .description = std::move(description),
                 .operation = operation};
  auto reply = co_await kit::fetch<models::Response<Ack>>(record.endpoint, std::move(call), parse_prefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto orders = models::batch_orders(*reply, record.market.exchange);
  qz_core::client::rest::batch::warn_rejections(record.market.log_target, operation, orders);
  co_return orders;
}

bool market_buy(const ent::OrderRequest& order) {
  return order.order_type.kind == ent::OrderType::Kind::Market && order.side == ent::OrderSide::Buy;
}

}  // namespace

awaitable<Expected<Listing>> fetch_listing(const Market& market, const kit::Endpoint& endpoint) {
  const std::string type(inst_type(market.api));
  if (market.families.empty()) {
    auto one = fetch_one(endpoint, {{"instType", type}});
    co_return co_await std::move(one);
  }
  std::optional<Listing> merged;
  for (const auto family : market.families) {
    auto task = fetch_one(endpoint, {{"instType", type}, {"instFamily", std::string(family)}});
    auto part = co_await std::move(task);
    if (!part) co_return std::unexpected(std::move(part.error()));
    if (!merged) {
      merged = std::move(*part);
    } else {
      auto& rows = merged->result;
      rows.insert(rows.end(), std::make_move_iterator(part->result.begin()),
                  std::make_move_iterator(part->result.end()));
    }
  }
  co_return std::move(*merged);
}

std::string Record::debug() const {
  return "Client { rest_client: " + endpoint.transport->debug() + ", base_url: " + dbg::str(endpoint.host) +
         ", client_id: " + dbg::str(client_id) + ", env: " + std::string(ent::environment_name(env)) +
         ", symbol_info: " + dbg::map(symbol_info) + ", unified_symbol_info: " + dbg::map(unified_symbol_info) + " }";
}

awaitable<Expected<Record>> build(const Market& market,
                                  qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
                                  Environment environment) {
  Record record;
  record.market = market;
  record.env = environment;
  record.client_id = config.client_id ? *config.client_id : to_string(market.api);
  auto signer = headers_builder::HeadersBuilderOkx::create(market.api, std::move(config.api_key), config.api_secret,
                                                           std::move(config.api_passphrase), environment);
  std::fill(config.api_secret.begin(), config.api_secret.end(), '\0');
  config.api_secret.clear();
  if (!signer) co_return std::unexpected(std::move(signer.error()));
  auto host = base_url(market.api, environment, EndpointKind::Rest);
  if (!host) co_return std::unexpected(std::move(host.error()));
  ExchangeErrorHandler handler(record.client_id, market.exchange, std::make_shared<const error::ErrorHandlerOkx>());
  record.endpoint = kit::Endpoint{
      std::make_shared<const ExchangeClient>(
          std::move(handler), std::make_shared<const headers_builder::HeadersBuilderOkx>(std::move(*signer))),
      *host, std::string(market.log_target), nullptr};

  auto key = get_cache_key(market.api, environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return std::unexpected(std::move(key.error()));
  qz_core::client::rest::instruments::FetchList<Listing> fetch = [&] {
    return fetch_listing(record.market, record.endpoint);
  };
  auto listing =
      co_await qz_core::client::rest::instruments::load(config.cache, *key, std::move(fetch), market.log_target);
  if (!listing) co_return std::unexpected(std::move(listing.error()));
  auto unified = models::into_unified(*listing, market.exchange);
  if (!unified) co_return std::unexpected(std::move(unified.error()));
  record.unified_symbol_info = std::move(*unified);
  if (market.second_listing) {
    auto task = fetch_listing(record.market, record.endpoint);
    listing = co_await std::move(task);
    if (!listing) co_return std::unexpected(std::move(listing.error()));
  }
  record.symbol_info = native_map(std::move(*listing), market.exchange);
  co_return record;
}

// ---- Helpers -------------------------------------------------------------------------------

Expected<std::string> Client::instrument_id(const ent::CurrencyPair& pair,
                                            const std::optional<ent::Params>& extra) const {
  if (record_.market.instrument_id) return record_.market.instrument_id(pair, extra);
  return pair.symbol_by_exchange(record_.market.exchange);
}

kit::Call Client::post(std::string_view path, json::Value body, std::string description, std::string_view operation) {
  return kit::Call{.method = HTTPMethod::POST,
                   .path = path,
                   .body = std::move(body),
                   .description = std::move(description),
                   .operation = operation};
}

kit::Call Client::get(std::string_view path, Query query, std::string description, std::string_view operation) {
  return kit::Call{
      .path = path, .query = std::move(query), .description = std::move(description), .operation = operation};
}

awaitable<Expected<double>> Client::order_price(const ent::OrderRequest& order) const {
  if (!record_.market.values_market_buys || !market_buy(order) || (std::isfinite(order.price) && order.price > 0))
    co_return order.price;
  // A market buy without a price: valued at the best ask of its instrument, once the
  // instrument is known.
  auto id = instrument_id(order.currency_pair, order.extra_params);
  if (!id) co_return std::unexpected(std::move(id.error()));
  if (auto known = orders::instrument(record_.symbol_info, *id, order.currency_pair); !known)
    co_return std::unexpected(std::move(known.error()));
  constexpr std::string_view kPrefix = "Unable to parse ob_data: ";
  auto call = get("/api/v5/market/books", Query{{"instId", *id}, {"sz", "1"}}, "Reference price of a market buy",
                  "get_order_book_snapshot");
  auto reply =
      co_await kit::fetch<models::Response<models::OrderBookSnapShotData>>(record_.endpoint, std::move(call), kPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto first = models::first_record(*reply, kPrefix);
  if (!first) co_return std::unexpected(std::move(first.error()));
  const auto& asks = (*first)->asks;
  if (asks.empty() || !std::isfinite(asks.front().price) || asks.front().price <= 0)
    co_return make_error("A market buy of " + *id + " has no price and its order book no ask to value it at");
  QZ_INFO(record_.market.log_target, "A market buy of {} without a price is valued at the best ask {}", *id,
          json::number::plain(asks.front().price));
  co_return asks.front().price;
}

// ---- Orders --------------------------------------------------------------------------------

awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  std::string description = "Place order for " + order.debug();
  auto price_task = order_price(order);
  auto price = co_await std::move(price_task);
  if (!price) co_return std::unexpected(std::move(price.error()));
  auto body = placement(order, *price);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto call = post("/api/v5/trade/order", kit::body_value(*body), std::move(description), "place_order");
  auto reply = co_await kit::fetch<models::Response<models::CreateOrderResult>>(record_.endpoint, std::move(call),
                                                                                kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto placed = models::single_order(*reply, kOrderParseError, record_.market.exchange);
  if (!placed) co_return std::unexpected(std::move(placed.error()));
  if (record_.market.instrument_id) placed->symbol = body->at("instId").as_string();
  else placed->symbol = order.currency_pair.symbol("/");
  placed->time_in_force = order.time_in_force;
  placed->side = order.side;
  placed->order_type = order.order_type;
  placed->price = order.price;
  placed->quantity = order.quantity;
  if (record_.market.reports_reduce_only) placed->is_reduce_only = order.reduce_only;
  co_return std::move(*placed);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::CreateBatchOrderResult>>>> Client::place_batch_order(
    std::vector<ent::OrderRequest> orders) const {
  std::string description = "Place order for " + json::debug::value(orders);
  json::Array elements;
  elements.reserve(orders.size());
  for (const auto& order : orders) {
    auto price_task = order_price(order);
    auto price = co_await std::move(price_task);
    if (!price) co_return std::unexpected(std::move(price.error()));
    auto body = placement(order, *price);
    if (!body) co_return std::unexpected(std::move(body.error()));
    elements.push_back(kit::body_value(*body));
  }
  co_return co_await send_batch<models::CreateBatchOrderResult>(record_, "/api/v5/trade/batch-orders",
                                                                std::move(elements), std::move(description),
                                                                "place_batch_order", kOrderParseError);
}

awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  if (!request.currency_pair) co_return make_error("Currency pair is required");
  auto id = instrument_id(*request.currency_pair, request.extra_params);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto call = post("/api/v5/trade/cancel-order", kit::body_value(orders::cancel_body(*id, request.order_id)),
                   "Cancel order", "cancel_order");
  auto reply = co_await kit::fetch<models::Response<models::CancelOrderResult>>(record_.endpoint, std::move(call),
                                                                                kCancelParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return models::single_order(*reply, kCancelParseError, record_.market.exchange);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::CancelBatchOrderResult>>>> Client::cancel_batch_order(
    std::vector<ent::CancelOrderRequest> requests) const {
  auto elements = elements_of(requests, [&](const ent::CancelOrderRequest& r) -> Expected<Body> {
    if (!r.currency_pair) return make_error("Currency pair is required");
    auto id = instrument_id(*r.currency_pair, r.extra_params);
    if (!id) return std::unexpected(std::move(id.error()));
    return orders::cancel_body(*id, r.order_id);
  });
  if (!elements) co_return std::unexpected(std::move(elements.error()));
  std::string description = "Cancel batch order";
  co_return co_await send_batch<models::CancelBatchOrderResult>(record_, "/api/v5/trade/cancel-batch-orders",
                                                                std::move(*elements), std::move(description),
                                                                "cancel_batch_order", kCancelParseError);
}

awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest) const {
  QZ_WARN(record_.market.log_target, "OKX has no [cancel_all_orders]");
  co_return make_error("OKX has no [cancel_all_orders]");
}

awaitable<Expected<ent::UnifiedOrder<models::ReplaceOrderResult>>> Client::amend(
    Body body, const ent::ReplaceOrderRequest& request) const {
  std::string description = "Replace order for " + request.debug();
  auto call = post("/api/v5/trade/amend-order", kit::body_value(body), std::move(description), "replace_order");
  auto reply = co_await kit::fetch<models::Response<models::ReplaceOrderResult>>(record_.endpoint, std::move(call),
                                                                                 kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto amended = models::single_order(*reply, kOrderParseError, record_.market.exchange);
  if (!amended) co_return std::unexpected(std::move(amended.error()));
  amended->symbol = request.currency_pair.symbol("/");
  amended->side = request.side;
  amended->price = request.price;
  amended->quantity = request.quantity;
  amended->is_reduce_only = request.reduce_only;
  co_return std::move(*amended);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::ReplaceBatchOrderResult>>>> Client::amend_batch(
    json::Array elements, std::string description) const {
  co_return co_await send_batch<models::ReplaceBatchOrderResult>(record_, "/api/v5/trade/amend-batch-orders",
                                                                 std::move(elements), std::move(description),
                                                                 "replace_batch_order", kOrderParseError);
}

// ---- Account and market data ---------------------------------------------------------------

awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  std::optional<std::string> id;
  if (pair) {
    auto named = instrument_id(*pair, extra);
    if (!named) co_return std::unexpected(std::move(named.error()));
    id = std::move(*named);
  }
  auto query = orders::open_orders_query(inst_type(record_.market.api), id, extra);
  if (!query) co_return std::unexpected(std::move(query.error()));
  auto call = get("/api/v5/trade/orders-pending", std::move(*query), "Get all order", "get_open_orders");
  auto reply = co_await kit::fetch<models::Response<models::GetOrderResult>>(record_.endpoint, std::move(call),
                                                                             kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return models::into_unified(*reply, record_.market.exchange, record_.market.reports_reduce_only);
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  if (!record_.market.no_positions.empty()) co_return make_error(std::string(record_.market.no_positions));
  co_return make_error(ent::to_string(record_.market.exchange) + " API does not support get open positions yet!");
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params>) const {
  auto call = get("/api/v5/account/balance", orders::balance_query(coins), "Get Balance", "get_account_balance");
  auto reply = co_await kit::fetch<models::Response<models::GetBalanceResult>>(record_.endpoint, std::move(call),
                                                                               "Unable to parse balance: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return models::into_unified(*reply, record_.market.exchange);
}

awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params> extra) const {
  if (!pair) co_return record_.unified_symbol_info;
  auto key = instrument_id(*pair, extra);
  if (!key) co_return std::unexpected(std::move(key.error()));
  auto it = record_.unified_symbol_info.find(*key);
  if (it == record_.unified_symbol_info.end()) co_return make_error("Unable to find symbol info for " + *key);
  co_return ent::SymbolInfoMap{{*key, it->second}};
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::order_book(ent::CurrencyPair pair) const {
  constexpr std::string_view kPrefix = "Unable to parse ob_data: ";
  Query query{{"instId", pair.symbol_by_exchange(record_.market.exchange)}, {"sz", "25"}};
  auto call = get("/api/v5/market/books", std::move(query), "Get order book snapshot", "get_order_book_snapshot");
  auto reply =
      co_await kit::fetch<models::Response<models::OrderBookSnapShotData>>(record_.endpoint, std::move(call), kPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto first = models::first_record(*reply, kPrefix);
  if (!first) co_return std::unexpected(std::move(first.error()));
  co_return models::into_unified(**first, std::move(pair), record_.market.exchange);
}

}  // namespace qz_exchanges::okx::market

// ---- The factory rows ------------------------------------------------------------------------

namespace qz_exchanges::okx {

namespace {

namespace rows = qz_exchanges::client::rows;
using qz_core::domain::exchanges::entities::Exchange;

template <const ws::positions::Market* M>
qz_exchanges::client::ws_config::ListenerConstruction listener(
    qz_exchanges::client::ws_config::WebsocketConfigCachedWithAPI config) {
  return ws::positions::create_listener(*M, std::move(config));
}

constexpr rows::Row kRows[] = {
    {.kind = Exchange::OkxLinear,
     .rest = &linear::rest::unified::create,
     .listener = &listener<&ws::positions::kLinear>},
    {.kind = Exchange::OkxInverse,
     .rest = &inverse::rest::unified::create,
     .listener = &listener<&ws::positions::kInverse>},
    {.kind = Exchange::OkxOption,
     .rest = &option::rest::unified::create,
     .listener = &listener<&ws::positions::kOption>},
    {.kind = Exchange::OkxSpot, .rest = &spot::rest::unified::create, .listener_refusal = rows::kSpotHasNoListener},
    {.kind = Exchange::OkxSpotMargin,
     .rest = &spotmargin::rest::unified::create,
     .listener_refusal = rows::kSpotHasNoListener},
};

}  // namespace

std::span<const rows::Row> factory_rows() { return kRows; }

}  // namespace qz_exchanges::okx
