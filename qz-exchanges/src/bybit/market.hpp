// What every Bybit V5 market client shares (contract, option, spot and spot margin): the
// market's traits, the record a client holds and its construction (signer, transport, host,
// instrument list from the shared cache or every page of it from the venue), and the
// operations whose only differences between the markets are the category, the symbol text and
// the exchange kind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qz-core/src/client/rest/batch.hpp"
#include "qz-core/src/client/rest/pager.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/bybit/hosts.hpp"
#include "qz-exchanges/src/bybit/records.hpp"
#include "qz-exchanges/src/venue/descriptor.hpp"

namespace qz_exchanges::bybit::market {

using qz_core::client::rest::headers::ExtraHeaders;

// The fixed traits of one V5 market client.
struct Market {
  API api;
  ent::Exchange exchange;
  std::string_view category;    // the V5 category: "linear", "inverse", "option", "spot"
  std::string_view log_target;  // "qz_exchanges::bybit::linear::rest::client"
  // Placements send the request's hedge position (positionIdx); otherwise always "0".
  bool hedge_position = false;
  // The open-order listing goes on only after a full page.
  bool full_pages_only = false;
  // Receive window of the signer when the configuration gives none (milliseconds).
  std::uint64_t recv_window = 15000;
  // The spot transports judge reply bodies without the code table (every code is Unknown).
  bool plain_errors = false;
};

// The Bybit venue: hosts per network (Demo has none), the HMAC-SHA256 header signer with the
// market's default receive window, the V5 code table (the spot transports: every code Unknown),
// cache keys naming the API family and the network's host, and the factory rows of its kinds.
QZ_VENUE_MARKET(kBybit);

// ---- Instrument lists ----------------------------------------------------------------------

// One request of an instrument list (GET /v5/market/instruments-info with `query`), its
// reply's page of rows.
template <class Page>
awaitable<Expected<Page>> instruments_page(const kit::Endpoint& endpoint, kit::Query query) {
  kit::Call call{.path = "/v5/market/instruments-info",
                 .query = std::move(query),
                 .description = "Get symbol info",
                 .operation = "get_symbol_info"};
  auto task = kit::fetch<records::Response<Page>>(endpoint, std::move(call), "Unable to parse symbol info: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->result);
}

// Every page of a market's instrument list (query category=<category>), as one list record of
// the market's category. A page without a category lists the market's.
template <class List>
awaitable<Expected<List>> fetch_instruments(const Connection& connection) {
  namespace pager = qz_core::client::rest::pager;
  using Page = typename records::PageOf<List>::type;
  using Row = typename decltype(List::list)::value_type;
  const Market& market = connection.market;
  const kit::Endpoint& endpoint = connection.endpoint;
  std::string category;
  pager::FetchPage<Row> fetch = [&](std::optional<std::string> cursor) -> awaitable<Expected<pager::Page<Row>>> {
    kit::Query query{{"category", std::string(market.category)}};
    if (cursor) query["cursor"] = *cursor;
    auto task = instruments_page<Page>(endpoint, std::move(query));
    auto reply = co_await std::move(task);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (category.empty()) category = reply->category;
    co_return pager::Page<Row>{std::move(reply->list), reply->next_page_cursor};
  };
  auto walk = pager::collect(std::move(fetch), pager::Listing{.too_long = "Instrument list exceeds"});
  auto rows = co_await std::move(walk);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  List out;
  out.category = category.empty() ? std::string(market.category) : category;
  out.list = std::move(*rows);
  co_return out;
}

template <class List>
Expected<records::SymbolInfoMap> unify_list(const List& list, const Market&) {
  return into_unified(list);
}

// Builds the record of a market whose instrument list is `List` (the venue's construction: the
// list from the shared cache or the venue, its unified conversion; an error fails the build and
// the list stays cached) with the rows under `row_key`.
template <class List, class Row = typename decltype(List::list)::value_type>
awaitable<Expected<Record<Row>>> build(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                       Environment environment, std::string (*row_key)(const Row&),
                                       qz_exchanges::venue::FetchList<Market, List> fetch = &fetch_instruments<List>) {
  auto loading = qz_exchanges::venue::load<List>(kBybit, market, std::move(config), environment, fetch, &unify_list<List>);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return qz_exchanges::venue::record_of(std::move(*loaded), &List::list, row_key);
}

using qz_exchanges::venue::lookup_symbol_info;

// ---- Bodies --------------------------------------------------------------------------------

// How a market treats the extra parameters of a placement that have a meaning of their own.
struct ExtraRules {
  // "mmp", "closeOnTrigger" and "triggerDirection" are checked and typed (else strings as given).
  bool typed_flags = true;
  // "closeOnTrigger" is sent as a JSON boolean (else as the string "true" / "false").
  bool close_on_trigger_as_bool = false;
  // "auto_borrow" / "auto_repay" ("true" / "false") become "isLeverage" 1 / 0.
  bool borrow_flags = false;
  // "Referer" goes to the request header when headers are taken (else it stays in the body).
  bool referer_header = true;
};

// Applies the extra parameters last: "mmp", "closeOnTrigger" (exactly "true" or "false"),
// "stopLoss" / "takeProfit" (decimal numbers, sent in plain notation), "triggerDirection" (1 or
// 2, sent as a number), the market's own rules, every other key as a string under its name
// (replacing a computed key of the same name). Keys in `protected_keys` may not be replaced:
// such an extra parameter is refused. Stops at the first refused value; the message names it.
Expected<void> apply_extras(kit::Body& body, const std::optional<ent::Params>& extra, const ExtraRules& rules,
                            std::optional<ExtraHeaders>* headers,
                            std::initializer_list<std::string_view> protected_keys = {});

// The quantity text of an order on a lot: within [min, max] (else "The quantity is invalid: ..."),
// truncated to the decimal places of the minimum (a minimum without a decimal form is an error).
Expected<std::string> quantity_text(double min_qty, double max_qty, double quantity, std::string_view symbol);

// positionIdx of a placement: "0" unless the market sends the hedge position and the order is
// in hedge mode; then "1" for a buy that opens or a sell that reduces, "2" otherwise.
std::string position_idx(const Market& market, const ent::OrderRequest& order);
// The time in force sent: PostOnly for a post-only limit order, IOC for a market order, else
// the request's.
ent::TimeInForce time_in_force(const ent::OrderRequest& order);

// "orderLinkId" for a client order id, "orderId" for an exchange order id.
void put_order_id(kit::Body& body, const ent::OrderId& id);

// A POST call with a JSON body.
kit::Call post_call(std::string_view path, const kit::Body& body, std::string description, std::string_view operation,
                    std::optional<ExtraHeaders> extra_headers = std::nullopt);

// "[a, b]": the debug texts of a request list.
template <class T>
std::string list_debug(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].debug();
  return out + "]";
}

// ---- Operations ----------------------------------------------------------------------------

// A create reply read as `Reply` (an envelope around CreateOrderResult) to a placement whose
// body is `body`. A reply the venue accepted (its status check passed) that does not read in full
// but names the order, under the "orderLinkId" the body sent where it sent one, gives the ids it
// has, with a WARN under `log_target`: the order exists, and a failure would invite a second one.
// One that names no order, or not under the client order id sent (none, "" or another), is the
// read's failure alone (an unknown outcome, told once by the call's error).
template <class Reply>
Expected<Reply> read_created(const qz_core::client::rest::common::RestResponse& sent, const kit::Body& body,
                             std::string_view log_target) {
  auto reply = kit::read_reply<Reply>(sent, "Unable to parse order: ");
  if (reply) return reply;
  auto ids = records::accepted_order_ids(sent.content);
  if (!ids || !ent::ExchangeOrderId(ids->order_id).names_an_order()) return reply;
  if (auto link = body.find("orderLinkId");
      link != body.end() && link->second.is_string() && !link->second.as_string().empty() &&
      ids->order_link_id != link->second.as_string())
    return reply;
  QZ_WARN(log_target, "{}",
          sent.shown(fmt::format("[place_order] The order was accepted but its reply does not read ({}); going on "
                                 "with orderId {} and orderLinkId {}",
                                 reply.error().display(), qz_core::utils::json::debug::str(ids->order_id),
                                 qz_core::utils::json::debug::str(ids->order_link_id))));
  Reply accepted;
  accepted.result = std::move(*ids);
  return accepted;
}

// POST /v5/order/create with the body (its "category" the market's unless an extra parameter
// set it), its reply read by `read_created`.
awaitable<Expected<records::Response<records::CreateOrderResult>>> create_order(const Market& market,
                                                                             const kit::Endpoint& endpoint,
                                                                             kit::Body body, std::string description,
                                                                             std::optional<ExtraHeaders> headers);

// POST /v5/order/cancel for `symbol` and the order id, plus the body entries given.
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(const Market& market,
                                                                              const kit::Endpoint& endpoint,
                                                                              std::string symbol, const ent::OrderId& id,
                                                                              kit::Body more = {});
// POST /v5/order/cancel-all for `symbol` with the extra parameters "baseCoin", "settleCoin" and
// "orderFilter". Done on Bybit's confirmation (retCode 0, a result listing the cancelled orders,
// "success" "1" where the reply gives it); any other reply is an unknown outcome.
awaitable<Expected<void>> cancel_all_orders(const Market& market, const kit::Endpoint& endpoint, std::string symbol,
                                            const std::optional<ent::Params>& extra);

// GET /v5/order/realtime, every page ("limit" 1..50, "openOnly" 0..2, "baseCoin",
// "settleCoin", "orderId", "orderLinkId", "orderFilter", "cursor"); stops on an empty or
// repeated cursor (and, for a full-pages market, after a short page); more than 100 pages is an
// error; an order seen on two pages is returned once. Each order keeps its own row.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderData>>>> get_open_orders(
    const Market& market, const kit::Endpoint& endpoint, std::optional<std::string> symbol,
    const std::optional<ent::Params>& extra);

// GET /v5/position/list, every page ("limit", "cursor", "baseCoin", "settleCoin" passed on),
// converted with the symbol map (a row that does not convert is left out with a WARN).
// A row naming a symbol the listing lacks reads it again first; one of a symbol still unlisted
// is left out too.
awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(const Market& market,
                                                                          const kit::Endpoint& endpoint,
                                                                          std::optional<std::string> symbol,
                                                                          const std::optional<ent::Params>& extra,
                                                                          const qz_exchanges::venue::SymbolListing& listing);

// The same rows as the venue wrote them (every page; linear asks one settlement coin at a time).
awaitable<Expected<std::vector<json::Value>>> position_values(const Market& market, const kit::Endpoint& endpoint,
                                                              std::optional<std::string> settle_coin);

// GET /v5/account/wallet-balance ("account_type" UNIFIED or CONTRACT is required; "coin" the
// coins joined by ","); balances of the market's kind.
awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
    const Market& market, const kit::Endpoint& endpoint, const std::optional<std::vector<std::string>>& coins,
    const std::optional<ent::Params>& extra);

// GET /v5/market/orderbook (category and symbol); the reply's symbol must be listed (the listing
// read again where it lacks it).
awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(const Market& market, const kit::Endpoint& endpoint,
                                                                   std::string symbol,
                                                                   const qz_exchanges::venue::SymbolListing& listing,
                                                                   std::string_view parse_prefix);

// POST of one batch: {"category": <market's>, "request": [entries]}; the reply converted and
// every entry the venue refused logged (WARN).
template <class Entry, class Info>
awaitable<Expected<std::vector<ent::UnifiedOrder<Entry>>>> send_batch(
    const Market& market, const kit::Endpoint& endpoint, std::string_view path, qz_core::utils::json::Array entries,
    std::string description, std::string_view operation,
    std::vector<ent::UnifiedOrder<Entry>> (*convert)(const records::Response<Info>&, ent::Exchange)) {
  kit::Body body;
  body["category"] = qz_core::utils::json::Value(std::string(market.category));
  body["request"] = qz_core::utils::json::Value(std::move(entries));
  auto task = kit::send(endpoint, post_call(path, body, std::move(description), operation));
  auto sent = co_await std::move(task);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<records::Response<Info>>(*sent, "Unable to parse order: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto out = convert(*reply, market.exchange);
  qz_core::client::rest::batch::warn_rejections(market.log_target, operation, out, sent->withheld);
  co_return out;
}

using kit::batch_entries;

// A batch of `Request`s on the instruments they name (`symbols`, read again where the listing
// lacks one): one entry each (`entry(listed, request)`; the first it refuses refuses the batch
// before anything is sent), POST to `path`, the reply one unified order per entry (`send_batch`).
template <class Entry, class Info, class Row, class Request, class MakeEntry>
awaitable<Expected<std::vector<ent::UnifiedOrder<Entry>>>> send_listed_batch(
    const Record<Row>& record, std::vector<std::string> symbols, std::vector<Request> requests, MakeEntry entry,
    std::string_view path, std::string description, std::string_view operation,
    std::vector<ent::UnifiedOrder<Entry>> (*convert)(const records::Response<Info>&, ent::Exchange)) {
  auto listing = record.listing.for_request(std::move(symbols), operation);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto entries = batch_entries(requests, [&](const Request& r) { return entry(**listed, r); });
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  auto task = send_batch<Entry, Info>(record.market, record.endpoint, path, std::move(*entries), std::move(description),
                                      operation, convert);
  co_return co_await std::move(task);
}

// The placements of a batch (POST /v5/order/create-batch) whose entries `entry` makes.
template <class Row, class MakeEntry>
awaitable<Expected<std::vector<ent::UnifiedOrder<records::CreateBatchOrderResult>>>> place_batch(
    const Record<Row>& record, std::vector<std::string> symbols, std::vector<ent::OrderRequest> orders,
    MakeEntry entry) {
  std::string description = "Place batch order for " + list_debug(orders);
  return send_listed_batch<records::CreateBatchOrderResult, records::CreateBatchOrderInfo>(
      record, std::move(symbols), std::move(orders), std::move(entry), "/v5/order/create-batch",
      std::move(description), "place_batch_order", &records::into_unified);
}

// The amendments of a batch (POST /v5/order/amend-batch) whose entries `entry` makes.
template <class Row, class MakeEntry>
awaitable<Expected<std::vector<ent::UnifiedOrder<records::ReplaceBatchOrderResult>>>> replace_batch(
    const Record<Row>& record, std::vector<std::string> symbols, std::vector<ent::ReplaceOrderRequest> requests,
    MakeEntry entry) {
  std::string description = "Replace order for " + list_debug(requests);
  return send_listed_batch<records::ReplaceBatchOrderResult, records::ReplaceBatchOrderInfo>(
      record, std::move(symbols), std::move(requests), std::move(entry), "/v5/order/amend-batch",
      std::move(description), "replace_batch_order", &records::replace_into_unified);
}

// ---- Client bases --------------------------------------------------------------------------

// The identity every market client answers from its record.
template <class Row>
using Held = qz_exchanges::venue::Held<Record<Row>>;

// The operations of the markets that name an instrument by its pair's joined symbol (BTCUSDT):
// the contract and spot markets.
template <class Row>
class PairMarket : public Held<Row> {
 public:
  using Held<Row>::Held;

  // From the listing (the extra parameters are not used).
  awaitable<Expected<records::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                             std::optional<ent::Params>) const {
    return this->record_.listing.lookup(symbol_of(pair));
  }
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const {
    auto task = market::cancel_all_orders(this->record_.market, this->record_.endpoint, request.currency_pair.symbol(),
                                      request.extra_params);
    co_return co_await std::move(task);
  }
  // Every page of the listing; an order seen on two pages is returned once.
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderData>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
    auto task = market::get_open_orders(this->record_.market, this->record_.endpoint, symbol_of(pair), extra);
    co_return co_await std::move(task);
  }
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const {
    auto task = market::get_account_balance(this->record_.market, this->record_.endpoint, coins, extra);
    co_return co_await std::move(task);
  }

 protected:
  static std::optional<std::string> symbol_of(const std::optional<ent::CurrencyPair>& pair) {
    if (!pair) return std::nullopt;
    return pair->symbol();
  }
};

}  // namespace qz_exchanges::bybit::market
