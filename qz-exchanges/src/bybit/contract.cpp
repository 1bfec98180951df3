#include "qz-exchanges/src/bybit/contract.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qz-core/src/client/rest/instruments.hpp"
#include "qz-core/src/client/rest/pager.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/bybit/error.hpp"
#include "qz-exchanges/src/bybit/headers_builder.hpp"
#include "qz-exchanges/src/bybit/params.hpp"

namespace qz_exchanges::bybit::contract {

namespace json = qz_core::utils::json;
namespace dbg = qz_core::utils::json::debug;
namespace pager = qz_core::client::rest::pager;
using qz_core::client::error_handler::ExchangeErrorHandler;
using qz_core::client::rest::common::HTTPMethod;
using qz_core::client::rest::exchange_client::ExchangeClient;
using qz_core::utils::Error;
using qz_core::utils::make_error;
using kit::Call;

namespace {

constexpr std::string_view kOrderParseError = "Unable to parse order: ";

// One page of instruments, open orders or positions: the rows of the reply's "list" and its
// "nextPageCursor".
template <class Result>
auto page_of(Result& result, bool last = false) {
  using Row = typename decltype(result.list)::value_type;
  return pager::Page<Row>{std::move(result.list), result.next_page_cursor, last};
}

// The instrument list of a market, every page of it.
awaitable<Expected<models::GetFuturesSymbolResult>> fetch_instruments(const Market& market,
                                                                       const kit::Endpoint& endpoint) {
  std::string category;
  pager::FetchPage<models::GetFuturesSymbolData> fetch =
      [&](std::optional<std::string> cursor) -> awaitable<Expected<pager::Page<models::GetFuturesSymbolData>>> {
    Call call{.path = "/v5/market/instruments-info",
              .query = {{"category", std::string(market.category)}},
              .description = "Get symbol info",
              .operation = "get_symbol_info"};
    if (cursor) call.query["cursor"] = *cursor;
    auto reply = co_await kit::fetch<models::Response<models::InstrumentPage>>(endpoint, std::move(call),
                                                                                  "Unable to parse symbol info: ");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (category.empty()) category = reply->result.category;
    co_return page_of(reply->result);
  };
  const pager::Listing listing{.too_long = "Instrument list exceeds"};
  auto rows = co_await pager::collect(std::move(fetch), listing);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  co_return models::GetFuturesSymbolResult{category.empty() ? std::string(market.category) : category, std::move(*rows)};
}

// A Bybit call with a JSON body.
Call post_call(std::string_view path, const kit::Body& body, std::string description, std::string_view operation,
               std::optional<ExtraHeaders> extra_headers = std::nullopt) {
  return Call{.method = HTTPMethod::POST,
              .path = path,
              .body = kit::body_value(body),
              .description = std::move(description),
              .operation = operation,
              .extra_headers = std::move(extra_headers)};
}

}  // namespace

void put_order_id(kit::Body& body, const ent::OrderId& id) {
  if (const auto* c = id.client_id()) body["orderLinkId"] = json::Value(c->value);
  else if (const auto* e = id.exchange_id()) body["orderId"] = json::Value(e->value);
}

std::string Record::debug() const {
  return "Client { rest_client: " + endpoint.transport->debug() + ", base_url: " + dbg::str(endpoint.host) +
         ", client_id: " + dbg::str(client_id) + ", symbol_info: " + json::debug::map(symbol_info) +
         ", unified_symbol_info: " + json::debug::map(unified_symbol_info) + " }";
}

awaitable<Expected<Record>> build(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  Environment environment) {
  Record record;
  record.market = market;
  record.client_id = config.client_id ? *config.client_id : to_string(market.api);
  // The host first: an environment without a Bybit host fails before anything else.
  auto host = base_url(market.api, environment, EndpointKind::Rest);
  if (!host) co_return std::unexpected(std::move(host.error()));
  auto signer = std::make_shared<const headers_builder::HeadersBuilderBybit>(
      market.api, std::move(config.api_key), config.api_secret, config.recv_window.value_or(kDefaultRecvWindow));
  std::fill(config.api_secret.begin(), config.api_secret.end(), '\0');
  config.api_secret.clear();
  ExchangeErrorHandler handler(record.client_id, market.exchange, std::make_shared<const error::ErrorHandlerBybit>());
  record.endpoint = kit::Endpoint{std::make_shared<const ExchangeClient>(std::move(handler), std::move(signer)),
                                      *host, std::string(market.log_target), nullptr};

  auto key = get_cache_key(market.api, environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return std::unexpected(std::move(key.error()));
  qz_core::client::rest::instruments::FetchList<models::GetFuturesSymbolResult> fetch = [&] {
    return fetch_instruments(record.market, record.endpoint);
  };
  auto instruments = co_await qz_core::client::rest::instruments::load(config.cache, *key, std::move(fetch),
                                                                       market.log_target);
  if (!instruments) co_return std::unexpected(std::move(instruments.error()));
  auto unified = models::into_unified(*instruments);
  if (!unified) co_return std::unexpected(std::move(unified.error()));
  record.unified_symbol_info = std::move(*unified);
  for (auto& row : instruments->list) {
    auto symbol = row.symbol;
    record.symbol_info.insert_or_assign(std::move(symbol), std::move(row));
  }
  co_return record;
}

// ---- Bodies --------------------------------------------------------------------------------

Expected<std::string> Client::quantity_text(const ent::CurrencyPair& pair, double quantity) const {
  auto it = record_.symbol_info.find(pair.symbol());
  if (it == record_.symbol_info.end()) return make_error("This currency pair is invalid: " + pair.debug());
  const auto& lot = it->second.lot_size_filter;
  return qz_core::client::rest::order_checks::quantity_text(
      {lot.min_order_qty, lot.max_order_qty, qz_core::utils::precision::get_decimal_place(lot.min_order_qty)}, quantity);
}

Expected<kit::Body> Client::order_body(const ent::OrderRequest& order,
                                           std::optional<ExtraHeaders>* extra_headers) const {
  using K = ent::OrderType::Kind;
  const ent::Exchange exchange = record_.market.exchange;
  kit::Body body;
  body["symbol"] = json::Value(order.currency_pair.symbol());
  body["reduceOnly"] = json::Value(order.reduce_only);
  body["side"] = json::Value(ent::order::to_exchange_format(order.side, exchange));
  const K kind = order.order_type.kind;
  if (kind == K::Market || kind == K::StopMarket) body["orderType"] = json::Value("Market");
  else if (kind == K::Limit || kind == K::StopLimit) body["orderType"] = json::Value("Limit");
  else return make_error("Invalid order type: " + order.order_type.debug());

  auto qty = quantity_text(order.currency_pair, order.quantity);
  if (!qty) return std::unexpected(std::move(qty.error()));
  body["qty"] = json::Value(*qty);

  std::string position_idx = "0";
  if (record_.market.hedge_position && order.hedge_mode) {
    const bool buy = order.side == ent::OrderSide::Buy;
    position_idx = (buy != order.reduce_only) ? "1" : "2";
  }
  body["positionIdx"] = json::Value(position_idx);

  ent::TimeInForce tif = order.time_in_force;
  if (order.post_only && kind == K::Limit) tif = ent::TimeInForce::PostOnly;
  else if (kind == K::Market) tif = ent::TimeInForce::IOC;
  body["timeInForce"] = json::Value(ent::order::to_exchange_format(tif, exchange));

  if (kind == K::Limit || kind == K::StopLimit) body["price"] = json::Value(json::number::plain(order.price));
  if (kind == K::StopMarket || kind == K::StopLimit) {
    body["triggerPrice"] = json::Value(json::number::plain(order.order_type.trigger_price));
    body["triggerDirection"] = json::Value(order.order_type.trigger_direction == ent::Direction::Up ? 1 : 2);
  }
  if (order.client_order_id) body["orderLinkId"] = json::Value(order.client_order_id->value);

  if (!order.extra_params) return body;
  for (const auto& [k, v] : *order.extra_params) {
    if (k == "mmp" || k == "closeOnTrigger") {
      if (v != "true" && v != "false")
        return make_error(fmt::format("Unable to parse {} value: {}, error: ParseBoolError", k, dbg::str(v)));
      body[k] = k == "mmp" ? json::Value(v == "true") : json::Value(v);
    } else if (k == "Referer" && extra_headers) {
      if (!*extra_headers) extra_headers->emplace();
      (**extra_headers)["Referer"] = json::Value(v);
    } else if (k == "stopLoss" || k == "takeProfit") {
      auto d = codecs::parse_f64_text(v);
      if (!d)
        return make_error(fmt::format("Unable to parse {} value: {}, error: {}", k, dbg::str(v),
                                      params::parse_float_error_debug(d.error())));
      body[k] = json::Value(json::number::plain(*d));
    } else if (k == "triggerDirection") {
      auto n = params::parse_u8(v);
      if (!n) return std::unexpected(params::unparsable_int("triggerDirection", v, n.error()));
      if (*n != 1 && *n != 2)
        return make_error(fmt::format("Unable to parse triggerDirection value: {}, error: {}", *n,
                                      dbg::str("value must be 1 or 2")));
      body["triggerDirection"] = json::Value(static_cast<int>(*n));
    } else {
      body[k] = json::Value(v);
    }
  }
  return body;
}

Expected<kit::Body> Client::replace_body(const ent::ReplaceOrderRequest& request) const {
  kit::Body body;
  body["symbol"] = json::Value(request.currency_pair.symbol());
  auto qty = quantity_text(request.currency_pair, request.quantity);
  if (!qty) return std::unexpected(std::move(qty.error()));
  body["qty"] = json::Value(*qty);
  put_order_id(body, request.order_id);
  body["price"] = json::Value(json::number::plain(request.price));
  return body;
}

// ---- Operations ----------------------------------------------------------------------------

awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  std::string description = "Place order for " + order.debug();
  std::optional<ExtraHeaders> extra;
  auto body = order_body(order, &extra);
  if (!body) co_return std::unexpected(std::move(body.error()));
  // The category is ours; an extra parameter of the same name has already replaced it.
  body->try_emplace("category", json::Value(std::string(record_.market.category)));
  Call call = post_call("/v5/order/create", *body, std::move(description), "place_order", std::move(extra));
  auto reply = co_await kit::fetch<models::Response<models::CreateOrderResult>>(record_.endpoint, std::move(call),
                                                                                    kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return models::into_unified(*reply, order, record_.market.exchange);
}

awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  kit::Body body;
  body["category"] = json::Value(std::string(record_.market.category));
  body["symbol"] = json::Value(request.currency_pair->symbol());
  put_order_id(body, request.order_id);
  Call call = post_call("/v5/order/cancel", body, "Cancel order", "cancel_order");
  auto reply = co_await kit::fetch<models::Response<models::CancelOrderResult>>(record_.endpoint, std::move(call),
                                                                                    kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return models::cancel_into_unified(*reply, record_.market.exchange);
}

awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  kit::Body body;
  body["category"] = json::Value(std::string(record_.market.category));
  body["symbol"] = json::Value(request.currency_pair.symbol());
  for (const char* key : {"baseCoin", "settleCoin", "orderFilter"})
    if (const auto* v = params::find(request.extra_params, key)) body[key] = json::Value(*v);
  Call call = post_call("/v5/order/cancel-all", body, "Cancel all order", "cancel_all_orders");
  auto sent = co_await kit::send(record_.endpoint, std::move(call));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return Expected<void>{};
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  // The venue's page size: the listing goes on after a page of at least this many rows.
  std::uint64_t page_size = 20;
  if (const auto* limit = params::find(extra, "limit")) {
    auto n = params::parse_u64(*limit);
    if (!n) co_return std::unexpected(params::unparsable_int("limit", *limit, n.error()));
    page_size = *n;
  }
  kit::Query query{{"category", std::string(record_.market.category)}};
  if (pair) query["symbol"] = pair->symbol();
  if (extra) {
    for (const auto& [k, v] : *extra) {
      if (k == "baseCoin" || k == "settleCoin" || k == "orderId" || k == "orderLinkId" || k == "orderFilter" ||
          k == "cursor") {
        query[k] = v;
      } else if (k == "openOnly") {
        auto n = params::parse_u8(v);
        if (!n) co_return std::unexpected(params::unparsable_int("openOnly", v, n.error()));
        if (*n > 2) co_return make_error("Invalid openOnly request params input, only 0,1,2 are valid!");
        query[k] = v;
      } else if (k == "limit") {
        if (auto e = params::check_limit(v)) co_return std::unexpected(std::move(*e));
        query[k] = v;
      }
    }
  }
  // The last page's result (cursor, category) is what every order keeps as its reply.
  models::GetOrderResult last;
  pager::FetchPage<models::GetOrderData> fetch =
      [&](std::optional<std::string> cursor) -> awaitable<Expected<pager::Page<models::GetOrderData>>> {
    Call call{.path = "/v5/order/realtime", .query = query, .description = "Get open orders",
              .operation = "get_open_orders"};
    if (cursor) call.query["cursor"] = *cursor;
    auto reply = co_await kit::fetch<models::Response<models::GetOrderResult>>(record_.endpoint, std::move(call),
                                                                                   kOrderParseError);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    last.next_page_cursor = reply->result.next_page_cursor;
    last.category = reply->result.category;
    const bool short_page = reply->result.list.size() < page_size;
    co_return page_of(reply->result, record_.market.full_pages_only && short_page);
  };
  pager::RowKey<models::GetOrderData> order_id = [](const models::GetOrderData& row) { return row.order_id; };
  const pager::Listing listing{.too_long = "Open orders exceed"};
  auto rows = co_await pager::collect(std::move(fetch), listing, std::move(order_id));
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  last.list = std::move(*rows);
  // A reply without a category lists this client's market.
  if (last.category.empty()) last.category = std::string(record_.market.category);
  co_return models::into_unified(last);
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  kit::Query query{{"category", std::string(record_.market.category)}};
  if (pair) query["symbol"] = pair->symbol();
  for (const char* key : {"limit", "cursor", "baseCoin", "settleCoin"})
    if (const auto* v = params::find(extra, key)) query[key] = *v;
  pager::FetchPage<models::PositionInfo> fetch =
      [&](std::optional<std::string> cursor) -> awaitable<Expected<pager::Page<models::PositionInfo>>> {
    Call call{.path = "/v5/position/list", .query = query, .description = "Get open positions",
              .operation = "get_open_positions"};
    if (cursor) call.query["cursor"] = *cursor;
    auto reply = co_await kit::fetch<models::Response<models::GetPositionResult>>(
        record_.endpoint, std::move(call), "Unable to parse positions: ");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return page_of(reply->result);
  };
  const pager::Listing listing{.too_long = "Positions exceed"};
  auto rows = co_await pager::collect(std::move(fetch), listing);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  // A row that does not convert (a symbol the instrument list does not know, an unknown
  // position index) is left out with a WARN; the others still reach the caller.
  std::vector<ent::UnifiedPosition> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto p = models::into_unified(row, record_.market.exchange, record_.unified_symbol_info);
    if (p) out.push_back(std::move(*p));
    else QZ_WARN(record_.market.log_target, "Skipped the position of {}: {}", row.symbol, p.error().display());
  }
  co_return out;
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const {
  kit::Query query;
  if (coins && !coins->empty()) {
    std::string joined;
    for (std::size_t i = 0; i < coins->size(); ++i) joined += (i ? "," : "") + (*coins)[i];
    query["coin"] = joined;
  }
  const auto* account = params::find(extra, "account_type");
  if (!account) co_return make_error("Account type is required!");
  if (*account != "UNIFIED" && *account != "CONTRACT")
    co_return make_error("Invalid account type, only UNIFIED or CONTRACT are valid!");
  query["accountType"] = *account;
  Call call{.path = "/v5/account/wallet-balance", .query = std::move(query), .description = "Get wallet balance",
            .operation = "get_account_balance"};
  auto reply = co_await kit::fetch<models::Response<models::GetBalanceResult>>(record_.endpoint, std::move(call),
                                                                                   "Unable to parse balance: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return models::into_unified(reply->result, record_.market.exchange);
}

awaitable<Expected<models::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                   std::optional<ent::Params>) const {
  if (!pair) co_return record_.unified_symbol_info;
  const auto symbol = pair->symbol();
  auto it = record_.unified_symbol_info.find(symbol);
  if (it == record_.unified_symbol_info.end()) co_return make_error("Unable to find symbol info for " + symbol);
  co_return models::SymbolInfoMap{{symbol, it->second}};
}

awaitable<Expected<ent::UnifiedFundingRate>> Client::get_funding_rate(ent::CurrencyPair pair) const {
  const ent::Exchange exchange = record_.market.exchange;
  Call call{.path = "/v5/market/tickers",
            .query = {{"category", std::string(record_.market.category)}, {"symbol", pair.symbol_by_exchange(exchange)}},
            .description = "Recent Funding rate for '" + pair.to_string() + "'",
            .operation = "get_funding_rate"};
  auto reply = co_await kit::fetch<models::Response<models::GetFundingRateResult>>(
      record_.endpoint, std::move(call), "Unable to parse funding rate: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (reply->result.list.empty())
    co_return make_error("No ticker in the funding rate reply for " + pair.symbol_by_exchange(exchange));
  co_return models::into_unified(reply->result.list.front(), exchange, record_.unified_symbol_info);
}

}  // namespace qz_exchanges::bybit::contract
