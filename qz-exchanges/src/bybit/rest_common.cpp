#include "qz-exchanges/src/bybit/rest_common.hpp"

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/bybit/error.hpp"
#include "qz-exchanges/src/bybit/headers_builder.hpp"

namespace qz_exchanges::bybit::rest_common {

using qz_core::client::error_handler::ExchangeErrorHandler;
using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;
using qz_core::utils::make_error;
namespace dbg = qz_core::utils::json::debug;

namespace {

Error exchange_error(const ExchangeError& e) { return e.boxed(); }

std::string f64_debug(double d) { return json::number::debug(d); }

// Rust-like debug of the integer parse errors, from our reader's texts.
std::string int_kind(const std::string& msg) {
  if (msg == "cannot parse integer from empty string") return "Empty";
  if (msg == "number too large to fit in target type") return "PosOverflow";
  if (msg == "number too small to fit in target type") return "NegOverflow";
  return "InvalidDigit";
}

json::Result<std::uint64_t> parse_u64_param(std::string_view text) { return codecs::parse_u64_text(text); }

const std::string* find_param(const std::optional<ent::Params>& extra, std::string_view key) {
  if (!extra) return nullptr;
  auto it = extra->find(std::string(key));
  return it == extra->end() ? nullptr : &it->second;
}

// Checks "limit" in 1..50; the caller's text is what is sent.
std::optional<Error> check_limit(const std::string& value) {
  auto n = parse_u8(value);
  if (!n)
    return Error(fmt::format("Unable to parse limit value: {}, error: {}", dbg::str(value),
                             parse_int_error_debug(n.error())));
  if (*n < 1 || *n > 50) return Error("Invalid limit request params input, must within 1 to 50!");
  return std::nullopt;
}

json::Value body_value(const Body& body) { return json::write(body); }

}  // namespace

std::string parse_int_error_debug(const json::Error& e) { return "ParseIntError { kind: " + int_kind(e.message) + " }"; }

std::string parse_float_error_debug(const json::Error& e) {
  return std::string("ParseFloatError { kind: ") +
         (e.message == "cannot parse float from empty string" ? "Empty" : "Invalid") + " }";
}

json::Result<std::uint8_t> parse_u8(std::string_view text) {
  auto r = codecs::parse_u64_text(text);
  if (!r) return std::unexpected(r.error());
  if (*r > 255) return json::fail("number too large to fit in target type");
  return static_cast<std::uint8_t>(*r);
}

Error parsing_error(std::string_view prefix, const json::Error& e) {
  return exchange_error(ExchangeError(ExchangeErrorType::Kind::ParsingError,
                                      std::string(prefix) + "Error(" + dbg::str(e.message) + ")"));
}

std::string Core::debug() const {
  return "Client { rest_client: " + rest_client->debug() + ", base_url: " + dbg::str(base_url) +
         ", client_id: " + dbg::str(client_id) + ", symbol_info: " + models::map_debug(symbol_info) +
         ", unified_symbol_info: " + models::map_debug(unified_symbol_info) + " }";
}

// ---- Helpers -------------------------------------------------------------------------------

Expected<qz_core::client::http::uri::Uri> make_uri(const std::string& host, std::string_view path, const Query& query) {
  auto b = qz_core::client::uri_builder::UriBuilder::from_path(path);
  for (const auto& [k, v] : query) b.add_kv(k, v);
  return std::move(b).build_uri(host, !query.empty());
}

void log_raw(const Core& core, std::string_view operation, const RestResponse& response) {
  QZ_DEBUG(core.kind.log_target, "Raw response from [{}]: {}", operation, response.debug());
}

awaitable<Expected<RestResponse>> send_get(const Core& core, std::string_view path, const Query& query,
                                           std::string description, std::string_view operation) {
  auto uri = make_uri(core.base_url, path, query);
  if (!uri) co_return std::unexpected(uri.error());
  auto r = co_await core.rest_client->get(std::move(*uri), std::nullopt, std::move(description), operation);
  if (!r) co_return std::unexpected(exchange_error(r.error()));
  log_raw(core, operation, *r);
  co_return std::move(*r);
}

awaitable<Expected<RestResponse>> send_post(const Core& core, std::string_view path, const Body& body,
                                            std::string description, std::string_view operation,
                                            std::optional<ExtraHeaders> extra_headers) {
  auto uri = make_uri(core.base_url, path, {});
  if (!uri) co_return std::unexpected(uri.error());
  auto r = co_await core.rest_client->post(std::move(*uri), body_value(body), std::move(description), operation,
                                           std::move(extra_headers));
  if (!r) co_return std::unexpected(exchange_error(r.error()));
  log_raw(core, operation, *r);
  co_return std::move(*r);
}

// ---- Construction --------------------------------------------------------------------------

awaitable<Expected<models::GetFuturesSymbolResult>> get_symbol_info(const Kind& kind, const std::string& host,
                                                                    const ExchangeClient& rest_client,
                                                                    std::optional<ent::CurrencyPair> pair,
                                                                    std::optional<ent::Params> extra) {
  Query query;
  query["category"] = std::string(kind.category);
  if (pair) query["symbol"] = pair->symbol();
  if (extra) {
    for (const auto& [k, v] : *extra) {
      if (k == "baseCoin" || k == "cursor") {
        query[k] = v;
      } else if (k == "limit") {
        if (auto e = check_limit(v)) co_return std::unexpected(std::move(*e));
        query[k] = v;
      }
    }
  }
  models::GetFuturesSymbolResult all;
  std::set<std::string> seen;
  for (std::size_t page = 0;; ++page) {
    if (page >= kMaxPages)
      co_return make_error(fmt::format("Instrument list exceeds {} pages; refusing a partial list", kMaxPages));
    auto uri = make_uri(host, "/v5/market/instruments-info", query);
    if (!uri) co_return std::unexpected(uri.error());
    auto r = co_await rest_client.get(std::move(*uri), std::nullopt, "Get symbol info", "get_symbol_info");
    if (!r) co_return std::unexpected(exchange_error(r.error()));
    QZ_DEBUG(kind.log_target, "Raw response from [get_symbol_info]: {}", r->debug());
    auto doc = json::parse(r->content);
    if (!doc) co_return std::unexpected(parsing_error("Unable to parse symbol info: ", doc.error()));
    auto reply = json::read<models::Response<models::GetFuturesSymbolResult>>(*doc);
    if (!reply) co_return std::unexpected(parsing_error("Unable to parse symbol info: ", reply.error()));
    if (page == 0) all.category = reply->result.category;
    for (auto& row : reply->result.list) all.list.push_back(std::move(row));
    // The cursor of the next page, when the venue gives one.
    std::string cursor;
    if (const auto* result = doc->find("result"); result && result->is_object())
      if (const auto* c = result->find("nextPageCursor"); c && c->is_string()) cursor = c->as_string();
    if (cursor.empty() || !seen.insert(cursor).second) break;
    query["cursor"] = cursor;
  }
  co_return all;
}

awaitable<Expected<Core>> build(Kind kind, qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment env) {
  Core core;
  core.kind = kind;
  core.client_id = config.client_id ? *config.client_id : to_string(kind.api);
  // The host first: an environment without a Bybit host fails before anything else.
  auto host = base_url(kind.api, env, EndpointKind::Rest);
  if (!host) co_return std::unexpected(host.error());
  core.base_url = *host;
  auto signer = std::make_shared<const headers_builder::HeadersBuilderBybit>(
      kind.api, std::move(config.api_key), config.api_secret, config.recv_window.value_or(kDefaultRecvWindow));
  if (!config.api_secret.empty()) {
    std::fill(config.api_secret.begin(), config.api_secret.end(), '\0');
    config.api_secret.clear();
  }
  ExchangeErrorHandler handler(core.client_id, kind.exchange, std::make_shared<const error::ErrorHandlerBybit>(),
                               false);
  core.rest_client = std::make_shared<const ExchangeClient>(std::move(handler), std::move(signer));

  auto key = get_cache_key(kind.api, env, EndpointKind::Rest, "symbol_info");
  if (!key) co_return std::unexpected(key.error());
  if (!config.cache) co_return make_error("No symbol-information cache was given");

  std::optional<models::GetFuturesSymbolResult> instruments;
  if (auto cached = config.cache->get(*key)) {
    auto read = json::from_str<models::GetFuturesSymbolResult>(*cached);
    if (read) {
      instruments = std::move(*read);
    } else {
      QZ_WARN(kind.log_target, "Cached symbol info under {} does not read ({}); fetching it again", *key,
              read.error().message);
    }
  }
  if (!instruments) {
    auto fetched = co_await get_symbol_info(kind, core.base_url, *core.rest_client, std::nullopt, std::nullopt);
    if (!fetched) co_return std::unexpected(fetched.error());
    auto inserted = config.cache->insert(*key, models::write_cache_text(*fetched));
    if (!inserted) co_return std::unexpected(inserted.error());
    instruments = std::move(*fetched);
  }
  auto unified = models::into_unified(*instruments);
  if (!unified) co_return std::unexpected(unified.error());
  core.unified_symbol_info = std::move(*unified);
  for (auto& row : instruments->list) {
    auto symbol = row.symbol;
    core.symbol_info.insert_or_assign(std::move(symbol), std::move(row));
  }
  co_return core;
}

// ---- Operations ----------------------------------------------------------------------------

Expected<models::SymbolInfoMap> lookup_symbol_info(const Core& core, const std::optional<ent::CurrencyPair>& pair) {
  if (!pair) return core.unified_symbol_info;
  const auto symbol = pair->symbol();
  auto it = core.unified_symbol_info.find(symbol);
  if (it == core.unified_symbol_info.end()) return make_error("Unable to find symbol info for " + symbol);
  return models::SymbolInfoMap{{symbol, it->second}};
}

namespace {

// The instrument of a pair and the checked, truncated quantity text.
Expected<std::string> checked_qty(const Core& core, const ent::CurrencyPair& pair, double quantity) {
  auto it = core.symbol_info.find(pair.symbol());
  if (it == core.symbol_info.end()) return make_error("This currency pair is invalid: " + pair.debug());
  const double min = it->second.lot_size_filter.min_order_qty;
  const double max = it->second.lot_size_filter.max_order_qty;
  if (!(min <= quantity && quantity <= max))
    return make_error(fmt::format("The quantity is invalid: {}, quantity must be within: {}, and: {}",
                                  f64_debug(quantity), f64_debug(min), f64_debug(max)));
  const auto places = qz_core::utils::precision::get_decimal_place(min);
  return json::number::plain(qz_core::utils::precision::round_with_precision(places, quantity));
}

void put_order_id(Body& body, const ent::OrderId& id) {
  if (const auto* c = id.client_id()) body["orderLinkId"] = json::Value(c->value);
  else if (const auto* e = id.exchange_id()) body["orderId"] = json::Value(e->value);
}

}  // namespace

Expected<Body> order_body(const Core& core, const ent::OrderRequest& order, bool hedge_position,
                          std::optional<ExtraHeaders>* extra_headers) {
  using K = ent::OrderType::Kind;
  Body body;
  body["symbol"] = json::Value(order.currency_pair.symbol());
  body["reduceOnly"] = json::Value(order.reduce_only);
  body["side"] = json::Value(ent::order::to_exchange_format(order.side, core.kind.exchange));
  const K kind = order.order_type.kind;
  if (kind == K::Market || kind == K::StopMarket) body["orderType"] = json::Value("Market");
  else if (kind == K::Limit || kind == K::StopLimit) body["orderType"] = json::Value("Limit");
  else return make_error("Invalid order type: " + order.order_type.debug());

  auto qty = checked_qty(core, order.currency_pair, order.quantity);
  if (!qty) return std::unexpected(qty.error());
  body["qty"] = json::Value(*qty);

  std::string position_idx = "0";
  if (hedge_position && order.hedge_mode) {
    const bool buy = order.side == ent::OrderSide::Buy;
    position_idx = (buy != order.reduce_only) ? "1" : "2";
  }
  body["positionIdx"] = json::Value(position_idx);

  ent::TimeInForce tif = order.time_in_force;
  if (order.post_only && kind == K::Limit) tif = ent::TimeInForce::PostOnly;
  else if (kind == K::Market) tif = ent::TimeInForce::IOC;
  body["timeInForce"] = json::Value(ent::order::to_exchange_format(tif, core.kind.exchange));

  if (kind == K::Limit || kind == K::StopLimit) body["price"] = json::Value(json::number::plain(order.price));
  if (kind == K::StopMarket || kind == K::StopLimit) {
    body["triggerPrice"] = json::Value(json::number::plain(order.order_type.trigger_price));
    body["triggerDirection"] = json::Value(order.order_type.trigger_direction == ent::Direction::Up ? 1 : 2);
  }
  if (order.client_order_id) body["orderLinkId"] = json::Value(order.client_order_id->value);

  if (order.extra_params) {
    for (const auto& [k, v] : *order.extra_params) {
      if (k == "mmp") {
        if (v != "true" && v != "false")
          return make_error(fmt::format("Unable to parse mmp value: {}, error: ParseBoolError", dbg::str(v)));
        body["mmp"] = json::Value(v == "true");
      } else if (k == "Referer" && extra_headers) {
        if (!*extra_headers) extra_headers->emplace();
        (**extra_headers)["Referer"] = json::Value(v);
      } else if (k == "stopLoss" || k == "takeProfit") {
        auto d = codecs::parse_f64_text(v);
        if (!d)
          return make_error(fmt::format("Unable to parse {} value: {}, error: {}", k, dbg::str(v),
                                        parse_float_error_debug(d.error())));
        body[k] = json::Value(json::number::plain(*d));
      } else if (k == "closeOnTrigger") {
        if (v != "true" && v != "false")
          return make_error(fmt::format("Unable to parse closeOnTrigger value: {}, error: ParseBoolError", dbg::str(v)));
        body["closeOnTrigger"] = json::Value(v);
      } else if (k == "triggerDirection") {
        auto n = parse_u8(v);
        if (!n)
          return make_error(fmt::format("Unable to parse triggerDirection value: {}, error: {}", dbg::str(v),
                                        parse_int_error_debug(n.error())));
        if (*n != 1 && *n != 2)
          return make_error(fmt::format("Unable to parse triggerDirection value: {}, error: {}", *n,
                                        dbg::str("value must be 1 or 2")));
        body["triggerDirection"] = json::Value(static_cast<int>(*n));
      } else {
        body[k] = json::Value(v);
      }
    }
  }
  return body;
}

Expected<Body> replace_body(const Core& core, const ent::ReplaceOrderRequest& request) {
  Body body;
  body["symbol"] = json::Value(request.currency_pair.symbol());
  auto qty = checked_qty(core, request.currency_pair, request.quantity);
  if (!qty) return std::unexpected(qty.error());
  body["qty"] = json::Value(*qty);
  put_order_id(body, request.order_id);
  body["price"] = json::Value(json::number::plain(request.price));
  return body;
}

awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> place_order(const Core& core, ent::OrderRequest order,
                                                                              bool hedge_position) {
  std::string description = "Place order for " + order.debug();
  std::optional<ExtraHeaders> extra;
  auto body = order_body(core, order, hedge_position, &extra);
  if (!body) co_return std::unexpected(body.error());
  // The category is ours; an extra parameter of the same name has already replaced it.
  body->try_emplace("category", json::Value(std::string(core.kind.category)));
  auto reply = co_await post_reply<models::CreateOrderResult>(core, "/v5/order/create", *body, std::move(description),
                                                              "place_order", std::move(extra),
                                                              "Unable to parse order: ");
  if (!reply) co_return std::unexpected(reply.error());
  co_return models::into_unified(*reply, order, core.kind.exchange);
}

awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> cancel_order(const Core& core,
                                                                               ent::CancelOrderRequest request) {
  Body body;
  body["category"] = json::Value(std::string(core.kind.category));
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  body["symbol"] = json::Value(request.currency_pair->symbol());
  put_order_id(body, request.order_id);
  auto reply = co_await post_reply<models::CancelOrderResult>(core, "/v5/order/cancel", body, "Cancel order",
                                                              "cancel_order", std::nullopt, "Unable to parse order: ");
  if (!reply) co_return std::unexpected(reply.error());
  co_return models::cancel_into_unified(*reply, core.kind.exchange);
}

awaitable<Expected<void>> cancel_all_orders(const Core& core, ent::CancelAllOrdersRequest request) {
  Body body;
  body["category"] = json::Value(std::string(core.kind.category));
  body["symbol"] = json::Value(request.currency_pair.symbol());
  for (const char* key : {"baseCoin", "settleCoin", "orderFilter"})
    if (const auto* v = find_param(request.extra_params, key)) body[key] = json::Value(*v);
  auto r = co_await send_post(core, "/v5/order/cancel-all", body, "Cancel all order", "cancel_all_orders",
                              std::nullopt);
  if (!r) co_return std::unexpected(r.error());
  co_return Expected<void>{};
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> get_open_orders(
    const Core& core, std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra, bool full_pages_only) {
  std::uint64_t threshold = 20;
  if (const auto* limit = find_param(extra, "limit")) {
    auto n = parse_u64_param(*limit);
    if (!n)
      co_return make_error(fmt::format("Unable to parse limit value: {}, error: {}", dbg::str(*limit),
                                       parse_int_error_debug(n.error())));
    threshold = *n;
  }
  std::optional<std::string> cursor;
  std::set<std::string> seen;
  std::vector<models::GetOrderData> rows;
  models::GetOrderResult last;
  for (std::size_t page = 0;; ++page) {
    if (page >= kMaxPages)
      co_return make_error(fmt::format("Open orders exceed {} pages; refusing a partial list", kMaxPages));
    Query query;
    query["category"] = std::string(core.kind.category);
    if (pair) query["symbol"] = pair->symbol();
    if (extra) {
      for (const auto& [k, v] : *extra) {
        if (k == "baseCoin" || k == "settleCoin" || k == "orderId" || k == "orderLinkId" || k == "orderFilter" ||
            k == "cursor") {
          query[k] = v;
        } else if (k == "openOnly") {
          auto n = parse_u8(v);
          if (!n)
            co_return make_error(fmt::format("Unable to parse openOnly value: {}, error: {}", dbg::str(v),
                                             parse_int_error_debug(n.error())));
          if (*n > 2) co_return make_error("Invalid openOnly request params input, only 0,1,2 are valid!");
          query[k] = v;
        } else if (k == "limit") {
          if (auto e = check_limit(v)) co_return std::unexpected(std::move(*e));
          query[k] = v;
        }
      }
    }
    if (cursor) query["cursor"] = *cursor;
    auto reply = co_await get_reply<models::GetOrderResult>(core, "/v5/order/realtime", query, "Get open orders",
                                                            "get_open_orders", "Unable to parse order: ");
    if (!reply) co_return std::unexpected(reply.error());
    const std::size_t count = reply->result.list.size();
    for (auto& row : reply->result.list) rows.push_back(std::move(row));
    last = std::move(reply->result);
    const std::string& next = last.next_page_cursor;
    if (full_pages_only && count < threshold) break;
    if (next.empty() || !seen.insert(next).second) break;
    cursor = next;
  }
  last.list = std::move(rows);
  co_return models::into_unified(last);
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(const Core& core,
                                                                          std::optional<ent::CurrencyPair> pair,
                                                                          std::optional<ent::Params> extra) {
  Query query;
  query["category"] = std::string(core.kind.category);
  if (pair) query["symbol"] = pair->symbol();
  for (const char* key : {"limit", "cursor", "baseCoin", "settleCoin"})
    if (const auto* v = find_param(extra, key)) query[key] = *v;
  std::vector<models::PositionInfo> rows;
  std::set<std::string> seen;
  for (std::size_t page = 0;; ++page) {
    if (page >= kMaxPages)
      co_return make_error(fmt::format("Positions exceed {} pages; refusing a partial list", kMaxPages));
    auto reply = co_await get_reply<models::GetPositionResult>(core, "/v5/position/list", query, "Get open positions",
                                                               "get_open_positions", "Unable to parse positions: ");
    if (!reply) co_return std::unexpected(reply.error());
    for (auto& row : reply->result.list) rows.push_back(std::move(row));
    const std::string& next = reply->result.next_page_cursor;
    if (next.empty() || !seen.insert(next).second) break;
    query["cursor"] = next;
  }
  auto symbols = lookup_symbol_info(core, std::nullopt);
  if (!symbols) co_return std::unexpected(symbols.error());
  std::vector<ent::UnifiedPosition> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto p = models::into_unified(row, core.kind.exchange, *symbols);
    if (!p) co_return std::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  co_return out;
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(const Core& core,
                                                                          std::optional<std::vector<std::string>> coins,
                                                                          std::optional<ent::Params> extra) {
  Query query;
  if (coins && !coins->empty()) {
    std::string joined;
    for (std::size_t i = 0; i < coins->size(); ++i) joined += (i ? "," : "") + (*coins)[i];
    query["coin"] = joined;
  }
  const auto* account = find_param(extra, "account_type");
  if (!account) co_return make_error("Account type is required!");
  if (*account != "UNIFIED" && *account != "CONTRACT")
    co_return make_error("Invalid account type, only UNIFIED or CONTRACT are valid!");
  query["accountType"] = *account;
  auto reply = co_await get_reply<models::GetBalanceResult>(core, "/v5/account/wallet-balance", query,
                                                            "Get wallet balance", "get_account_balance",
                                                            "Unable to parse balance: ");
  if (!reply) co_return std::unexpected(reply.error());
  co_return models::into_unified(reply->result, core.kind.exchange);
}

awaitable<Expected<ent::UnifiedFundingRate>> get_funding_rate(const Core& core, ent::CurrencyPair pair) {
  Query query;
  query["category"] = std::string(core.kind.category);
  query["symbol"] = pair.symbol_by_exchange(core.kind.exchange);
  auto reply = co_await get_reply<models::GetFundingRateResult>(
      core, "/v5/market/tickers", query, "Recent Funding rate for '" + pair.to_string() + "'", "get_funding_rate",
      "Unable to parse funding rate: ");
  if (!reply) co_return std::unexpected(reply.error());
  if (reply->result.list.empty())
    co_return make_error("No ticker in the funding rate reply for " + pair.symbol_by_exchange(core.kind.exchange));
  auto symbols = lookup_symbol_info(core, std::nullopt);
  if (!symbols) co_return std::unexpected(symbols.error());
  co_return models::into_unified(reply->result.list.front(), core.kind.exchange, *symbols);
}

void warn_rejection(const Core& core, std::string_view operation, std::size_t index, const std::string& order_link_id,
                    const std::string& symbol, const models::BatchEntryStatus& status) {
  QZ_WARN(core.kind.log_target, "[{}] entry {} ({} {}) was rejected: code {}, {}", operation, index, symbol,
          order_link_id, status.code, status.msg);
}

}  // namespace qz_exchanges::bybit::rest_common
