/*
 * Runs the OKX swap client. build makes the signer, the transport and the instrument maps once and
 * stores them in a Record, which the const client methods then read without changing. An order
 * call first turns the request into a body, using the rules and for placing or amending also the
 * instrument map, then posts it and converts the reply; a body that cannot be built means no
 * request is sent. Batches share elements_of and send_batch, while queries go through get and
 * kit::fetch. Errors travel back as Expected values.
 */
#include "qz-exchanges/src/okx/swap/client.hpp"

#include <algorithm>

#include "qz-core/src/client/rest/batch.hpp"
#include "qz-core/src/client/rest/instruments.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/okx/error.hpp"
#include "qz-exchanges/src/okx/headers_builder.hpp"

namespace qz_exchanges::okx::swap {

namespace dbg = json::debug;
using qz_core::client::error_handler::ExchangeErrorHandler;
using qz_core::client::rest::common::HTTPMethod;
using qz_core::client::rest::exchange_client::ExchangeClient;
using qz_core::utils::make_error;

namespace {

constexpr std::string_view kOrderParseError = "Unable to parse order: ";
constexpr std::string_view kCancelParseError = "Unable to parse cancel order: ";

template <class T>
std::string list_debug(const std::vector<T>& items) {
  // The separator goes before each item but the first, so items a and b give "[a, b]" and an empty
  // list gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].debug();
  return out + "]";
}

// The SWAP instrument list of the client's environment.
awaitable<Expected<models::Response<models::SymbolInfoResult>>> fetch_instruments(const SwapRules& rules,
                                                                                  const kit::Endpoint& endpoint) {
  // rules and endpoint are held by reference across the await, so the caller has to keep both
  // alive until the fetch is finished.
  kit::Call call{.path = "/api/v5/public/instruments",
                 .query = {{"instType", std::string(inst_type(rules.api))}},
                 .description = "Get Symbol Info",
                 .operation = "get_symbol_info"};
  co_return co_await kit::fetch<models::Response<models::SymbolInfoResult>>(endpoint, std::move(call),
                                                                            "Unable to parse symbol info result: ");
}

// The body objects of a batch, in request order; the first request that cannot become one
// ends the call with its error.
template <class Request, class Build>
Expected<json::Array> elements_of(const std::vector<Request>& requests, Build build) {
  // The whole array is built before anything is sent. If the second of three requests fails, the
  // third is not built and the first does not reach the exchange either. An empty request list
  // gives an empty array, not an error.
  json::Array out;
  out.reserve(requests.size());
  for (const auto& request : requests) {
    auto body = build(request);
    if (!body) return std::unexpected(std::move(body.error()));
    out.push_back(kit::body_value(*body));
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
  // Only a failure of the whole call returns an error here. A single rejected element is logged
  // below and stays in the returned list, so callers must look at each order and not just at the
  // Expected.
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto orders = models::batch_orders(*reply, record.rules.exchange);
  qz_core::client::rest::batch::warn_rejections(record.rules.log_target, operation, orders);
  co_return orders;
}

}  // namespace

// Prints both instrument maps in full, so the text grows with the number of listed instruments.
// The transport describes itself through its own debug.
std::string Record::debug() const {
  return "Client { rest_client: " + endpoint.transport->debug() + ", base_url: " + dbg::str(endpoint.host) +
         ", client_id: " + dbg::str(client_id) + ", env: " + std::string(ent::environment_name(env)) +
         ", symbol_info: " + dbg::map(symbol_info) + ", unified_symbol_info: " + dbg::map(unified_symbol_info) + " }";
}

// The order of steps matters: the signer goes into the transport, the transport into the endpoint,
// and the endpoint is needed to request the instrument list. A Record is returned only when all of
// these steps succeed.
awaitable<Expected<Record>> build(const SwapRules& rules,
                                  qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
                                  Environment environment) {
  Record record;
  record.rules = rules;
  record.env = environment;
  // Without a configured client id the name of the API stands in, so the error handler and the
  // debug text have an id to show.
  record.client_id = config.client_id ? *config.client_id : to_string(rules.api);
  auto signer = headers_builder::HeadersBuilderOkx::create(rules.api, std::move(config.api_key), config.api_secret,
                                                           std::move(config.api_passphrase), environment);
  // The signer has to be created before this, as it reads the secret. The text is overwritten
  // before the result is checked, so a refused environment passes through the wipe as well.
  std::fill(config.api_secret.begin(), config.api_secret.end(), '\0');
  config.api_secret.clear();
  if (!signer) co_return std::unexpected(std::move(signer.error()));
  auto host = base_url(rules.api, environment, EndpointKind::Rest);
  if (!host) co_return std::unexpected(std::move(host.error()));
  // The handler takes record.client_id, so the id must be set before this line.
  ExchangeErrorHandler handler(record.client_id, rules.exchange, std::make_shared<const error::ErrorHandlerOkx>());
  record.endpoint = kit::Endpoint{
      std::make_shared<const ExchangeClient>(
          std::move(handler), std::make_shared<const headers_builder::HeadersBuilderOkx>(std::move(*signer))),
      *host, std::string(rules.log_target), nullptr};

  // The key includes API and environment, which separates the instrument lists of, for example,
  // two environments of the same API.
  auto key = get_cache_key(rules.api, environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return std::unexpected(std::move(key.error()));
  // The lambda captures record by reference and reads record.endpoint when it runs, so the
  // endpoint must be filled in by now. record lives in this coroutine, which waits for load below,
  // and thus outlasts the fetch.
  qz_core::client::rest::instruments::FetchList<models::Response<models::SymbolInfoResult>> fetch = [&] {
    return fetch_instruments(record.rules, record.endpoint);
  };
  auto instruments =
      co_await qz_core::client::rest::instruments::load(config.cache, *key, std::move(fetch), rules.log_target);
  if (!instruments) co_return std::unexpected(std::move(instruments.error()));
  // The unified map has to be made before the loop below, because the loop moves the rows out of
  // instruments.
  auto unified = models::into_unified(*instruments, rules.exchange);
  if (!unified) co_return std::unexpected(std::move(unified.error()));
  record.unified_symbol_info = std::move(*unified);
  for (auto& row : instruments->result) {
    // Rows that fail usable are left out of symbol_info, the map that order bodies are checked
    // against.
    if (!models::usable(row)) continue;
    // The id is copied so that the row moved into the map keeps its own instrument_id. If two rows
    // share an id, the later one replaces the earlier.
    auto id = row.instrument_id;
    record.symbol_info.insert_or_assign(std::move(id), std::move(row));
  }
  co_return record;
}

// Sets no query, so whatever the call has to say must be in the body.
kit::Call Client::post(std::string_view path, json::Value body, std::string description, std::string_view operation) {
  return kit::Call{.method = HTTPMethod::POST,
                   .path = path,
                   .body = std::move(body),
                   .description = std::move(description),
                   .operation = operation};
}

// Leaves the method and body at the defaults of kit::Call, the counterpart of post, which sets
// both.
kit::Call Client::get(std::string_view path, Query query, std::string description, std::string_view operation) {
  return kit::Call{
      .path = path, .query = std::move(query), .description = std::move(description), .operation = operation};
}

// ---- Orders --------------------------------------------------------------------------------

awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  std::string description = "Place order for " + order.debug();
  // The body is checked against the instruments loaded by build, so a bad order costs no round
  // trip.
  auto body = place_body(record_.rules, record_.symbol_info, order);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto call = post("/api/v5/trade/order", kit::body_value(*body), std::move(description), "place_order");
  auto reply = co_await kit::fetch<models::Response<models::CreateOrderResult>>(record_.endpoint, std::move(call),
                                                                                kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto placed = models::single_order(*reply, kOrderParseError, record_.rules.exchange);
  if (!placed) co_return std::unexpected(std::move(placed.error()));
  // From here on the fields are filled from the request, not from the reply. They tell what was
  // asked for: a limit order sent at 100 reports price 100, whatever the exchange later does with
  // it.
  placed->symbol = order.currency_pair.symbol("/");
  placed->time_in_force = order.time_in_force;
  placed->side = order.side;
  placed->order_type = order.order_type;
  placed->price = order.price;
  placed->quantity = order.quantity;
  // When the rules do not report reduce-only, the field keeps what single_order gave it, even if
  // the request had the flag set.
  if (record_.rules.reports_reduce_only) placed->is_reduce_only = order.reduce_only;
  co_return std::move(*placed);
}

awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  // Cancelling needs the rules but not the instrument map, so no size or price limits come into
  // play.
  auto body = cancel_body(record_.rules, request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto call = post("/api/v5/trade/cancel-order", kit::body_value(*body), "Cancel order", "cancel_order");
  auto reply = co_await kit::fetch<models::Response<models::CancelOrderResult>>(record_.endpoint, std::move(call),
                                                                                kCancelParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return models::single_order(*reply, kCancelParseError, record_.rules.exchange);
}

awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest) const {
  // Makes no request: the warning goes to the log and the same text to the caller, who has to
  // cancel orders singly or with cancel_batch_order.
  QZ_WARN(record_.rules.log_target, "OKX has no [cancel_all_orders]");
  co_return make_error("OKX has no [cancel_all_orders]");
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  // The pair and the extra parameters are both optional and are passed on as they came; if no
  // query can be made from them, the call ends before the request.
  auto query = open_orders_query(record_.rules, pair, extra);
  if (!query) co_return std::unexpected(std::move(query.error()));
  auto call = get("/api/v5/trade/orders-pending", std::move(*query), "Get all order", "get_open_orders");
  auto reply = co_await kit::fetch<models::Response<models::GetOrderResult>>(record_.endpoint, std::move(call),
                                                                             kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return models::into_unified(*reply, record_.rules.exchange, record_.rules.reports_reduce_only);
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  // Ignores both arguments and sends nothing; the error starts with the name of the exchange, as
  // several rule sets share this client.
  co_return make_error(ent::to_string(record_.rules.exchange) + " API does not support get open positions yet!");
}

// ---- Account and market data ---------------------------------------------------------------

awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params>) const {
  // An absent coin list is handed to balance_query as it is, so the choice between all coins and
  // some is made there.
  auto call = get("/api/v5/account/balance", balance_query(coins), "Get Balance", "get_account_balance");
  auto reply = co_await kit::fetch<models::Response<models::GetBalanceResult>>(record_.endpoint, std::move(call),
                                                                               "Unable to parse balance: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return models::into_unified(*reply, record_.rules.exchange);
}

awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params>) const {
  // Answers from the map loaded by build and sends nothing, so instruments listed after
  // construction do not show up. Without a pair the caller gets a copy of the whole map, with one
  // a map of a single entry.
  if (!pair) co_return record_.unified_symbol_info;
  const auto key = pair->symbol_by_exchange(record_.rules.exchange);
  auto it = record_.unified_symbol_info.find(key);
  // An unknown pair is an error and not an empty map, which lets callers read the entry without
  // testing for it.
  if (it == record_.unified_symbol_info.end()) co_return make_error("Unable to find symbol info for " + key);
  co_return ent::SymbolInfoMap{{key, it->second}};
}

awaitable<Expected<models::MarkPriceData>> Client::get_markprice(ent::CurrencyPair pair) const {
  constexpr std::string_view kPrefix = "Unable to parse mark price data: ";
  // The instrument type comes from the rules' API, while the id is the pair written in the
  // exchange's own form.
  Query query{{"instId", pair.symbol_by_exchange(record_.rules.exchange)},
              {"instType", std::string(inst_type(record_.rules.api))}};
  auto call =
      get("/api/v5/public/mark-price", std::move(query), "Mark price for '" + pair.debug() + "'", "get_markprice");
  auto reply = co_await kit::fetch<models::Response<models::MarkPriceData>>(record_.endpoint, std::move(call), kPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto first = models::first_record(*reply, kPrefix);
  if (!first) co_return std::unexpected(std::move(first.error()));
  // The record is copied out, since first refers into reply, which ends with this coroutine.
  co_return **first;
}

awaitable<Expected<ent::UnifiedFundingRate>> Client::get_funding_rate(ent::CurrencyPair pair) const {
  constexpr std::string_view kPrefix = "Unable to parse funding rate: ";
  // Makes two requests in turn, the funding rate and then the mark price, because the unified
  // result needs both. If the first fails the second is not sent. The two values are therefore
  // read at slightly different moments.
  Query query{{"instId", pair.symbol_by_exchange(record_.rules.exchange)}};
  auto call = get("/api/v5/public/funding-rate", std::move(query), "funding rate for '" + pair.debug() + "'",
                  "get_funding_rate");
  auto reply =
      co_await kit::fetch<models::Response<models::FundingRateData>>(record_.endpoint, std::move(call), kPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto first = models::first_record(*reply, kPrefix);
  if (!first) co_return std::unexpected(std::move(first.error()));
  // The pair may be moved only here, after its last use in the query and the description. reply
  // stays alive across this await, which keeps first valid for the conversion below.
  auto mark = co_await get_markprice(std::move(pair));
  if (!mark) co_return std::unexpected(std::move(mark.error()));
  // The instrument map is passed along with the mark price, so the result draws on data from build
  // as well as on the two replies.
  co_return models::into_unified(**first, record_.unified_symbol_info, mark->mark_price, record_.rules.exchange);
}

// ---- Batches -------------------------------------------------------------------------------

awaitable<Expected<std::vector<ent::UnifiedOrder<models::CreateBatchOrderResult>>>> Client::place_batch_order(
    std::vector<ent::OrderRequest> orders) const {
  std::string description = "Place order for " + list_debug(orders);
  // Each element goes through the same place_body as a single order, so both ways of placing apply
  // the same checks. Unlike place_order, the results are not filled in from the requests.
  auto elements = elements_of(orders, [&](const auto& o) { return place_body(record_.rules, record_.symbol_info, o); });
  if (!elements) co_return std::unexpected(std::move(elements.error()));
  co_return co_await send_batch<models::CreateBatchOrderResult>(record_, "/api/v5/trade/batch-orders",
                                                                std::move(*elements), std::move(description),
                                                                "place_batch_order", kOrderParseError);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::CancelBatchOrderResult>>>> Client::cancel_batch_order(
    std::vector<ent::CancelOrderRequest> requests) const {
  // Uses the same cancel_body as cancel_order; one request without a valid body stops the whole
  // batch before it is sent.
  auto elements = elements_of(requests, [&](const auto& r) { return cancel_body(record_.rules, r); });
  if (!elements) co_return std::unexpected(std::move(elements.error()));
  std::string description = "Cancel batch order";
  co_return co_await send_batch<models::CancelBatchOrderResult>(record_, "/api/v5/trade/cancel-batch-orders",
                                                                std::move(*elements), std::move(description),
                                                                "cancel_batch_order", kCancelParseError);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::ReplaceBatchOrderResult>>>> Client::replace_batch_order(
    std::vector<ent::ReplaceOrderRequest> requests) const {
  std::string description = "Replace batch order for " + list_debug(requests);
  auto elements =
      elements_of(requests, [&](const auto& r) { return amend_body(record_.rules, record_.symbol_info, r); });
  if (!elements) co_return std::unexpected(std::move(elements.error()));
  co_return co_await send_batch<models::ReplaceBatchOrderResult>(record_, "/api/v5/trade/amend-batch-orders",
                                                                 std::move(*elements), std::move(description),
                                                                 "replace_batch_order", kOrderParseError);
}

}  // namespace qz_exchanges::okx::swap
