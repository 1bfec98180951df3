/*
 * Implements the REST operations the OKX clients share, plus the table that ties each exchange
 * kind to its client class. build loads the instrument listing into a Record; the operations then
 * read that record for the instrument ids, the endpoint and the flags that tell the kinds apart.
 * Order calls turn requests into JSON bodies, send them, read the reply element by element, and
 * fill in from the request what the reply does not say. For kinds that count contracts, sizes are
 * turned back into the unified quantity with contract_size on the way out.
 */
#include "qz-exchanges/src/okx/market.hpp"

#include <algorithm>
#include <cmath>

#include "qz-core/src/client/rest/batch.hpp"
#include "qz-core/src/client/rest/instruments.hpp"
#include "qz-core/src/client/rest/pager.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/okx/error.hpp"
#include "qz-exchanges/src/okx/signer.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"
#include "qz-exchanges/src/okx/inverse/client.hpp"
#include "qz-exchanges/src/okx/linear/client.hpp"
#include "qz-exchanges/src/okx/option/client.hpp"
#include "qz-exchanges/src/okx/spot/client.hpp"
#include "qz-exchanges/src/okx/spotmargin/client.hpp"
#include "qz-exchanges/src/okx/ws/positions.hpp"
#include "qz-exchanges/src/venue/market_rows.hpp"

namespace qz_exchanges::okx::market {

namespace dbg = json::debug;
using qz_core::client::error_handler::ExchangeErrorHandler;
using qz_core::client::rest::exchange_client::ExchangeClient;
namespace pager = qz_core::client::rest::pager;
using Listing = records::Response<records::SymbolInfoResult>;

namespace {

constexpr std::string_view kOrderParseError = "Unable to parse order: ";
constexpr std::string_view kCancelParseError = "Unable to parse cancel order: ";

// `show_uri`: the URI is logged at INFO first (the option listing's "Base url: <URI>").
awaitable<Expected<Listing>> fetch_one(const kit::Endpoint& endpoint, kit::Query query, bool show_uri = false) {
  // The URI is made here for the log line alone; if it cannot be made, the line is left out and
  // the fetch still goes ahead. This must come before the call below, which moves the query away.
  if (show_uri && qz_core::utils::log::enabled(endpoint.log_target, qz_core::utils::log::Level::Info)) {
    if (auto uri = kit::make_uri(endpoint, "/api/v5/public/instruments", query))
      QZ_INFO(endpoint.log_target, "Base url: {}", uri->to_string());
  }
  kit::Call call{.path = "/api/v5/public/instruments",
                 .query = std::move(query),
                 .description = "Get Symbol Info",
                 .operation = "get_symbol_info"};
  co_return co_await kit::fetch<Listing>(endpoint, std::move(call), "Unable to parse symbol info result: ");
}

// The instruments orders are checked against: those the kind can size orders with.
records::Instruments native_map(Listing&& listing, Exchange exchange) {
  // Rows that usable rejects for this exchange are dropped, so an order naming such an instrument
  // finds no row. When an id occurs twice, the later row replaces the earlier one.
  records::Instruments out;
  for (auto& row : listing.result) {
    if (!records::usable(row, exchange)) continue;
    // The id is copied out first because the same insert_or_assign call moves the row; the key
    // must not be read from a row that is being moved.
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
  // The record and the text views are held by reference across the awaits, so a caller must await
  // this at once, as the batch operations do. A failed send or an unreadable reply fails the whole
  // batch; otherwise the result has one list of orders, and warn_rejections logs from it.
  kit::Call call{.method = HTTPMethod::POST,
                 .path = path,
                 .body = json::Value(std::move(elements)),
                 .description = std::move(description),
                 .operation = operation};
  auto sent = co_await kit::send(record.endpoint, std::move(call));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<records::Response<Ack>>(*sent, parse_prefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto orders = records::batch_orders(*reply, record.market.exchange);
  qz_core::client::rest::batch::warn_rejections(record.market.log_target, operation, orders, sent->withheld);
  co_return orders;
}

// Gives into_unified the plain function form that build passes to load by address; the exchange
// comes from the market row.
Expected<ent::SymbolInfoMap> unify_listing(const Listing& listing, const Market& market) {
  return records::into_unified(listing, market.exchange);
}

// How many order rows a reply's "data" holds, and the id ("ordId") of its last row.
struct PageExtent {
  std::size_t rows = 0;
  std::string last_id;
};
// Reads the raw body instead of the parsed records, because get_open_orders needs the row count as
// the venue sent it. A body that does not parse, or has no "data" list or an empty one, gives 0
// rows and no id.
PageExtent page_extent(std::string_view body) {
  PageExtent out;
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return out;
  const auto* data = doc->find("data");
  if (!data || !data->is_array() || data->as_array().empty()) return out;
  out.rows = data->as_array().size();
  const auto& last = data->as_array().back();
  // A last row that is not an object, or whose "ordId" is not text, leaves last_id empty while the
  // row count still stands.
  const auto* id = last.is_object() ? last.find("ordId") : nullptr;
  if (id && id->is_string()) out.last_id = std::string(id->as_string());
  return out;
}

bool market_buy(const ent::OrderRequest& order) {
  return order.order_type.kind == ent::OrderType::Kind::Market && order.side == ent::OrderSide::Buy;
}

}  // namespace

// A kind without families needs one request for its instrument type. With families, each one is
// asked in turn and the rows are joined in that order; the first failure ends the fetch and drops
// what was gathered, so a partial listing is not returned.
awaitable<Expected<Listing>> fetch_listing(const Connection& connection) {
  const Market& market = connection.market;
  const kit::Endpoint& endpoint = connection.endpoint;
  const std::string type(inst_type(market.api));
  if (market.families.empty()) {
    auto one = fetch_one(endpoint, {{"instType", type}});
    co_return co_await std::move(one);
  }
  std::optional<Listing> merged;
  for (const auto family : market.families) {
    auto task = fetch_one(endpoint, {{"instType", type}, {"instFamily", std::string(family)}},
                          market.exchange == Exchange::OkxOption);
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
  // The loop ran at least once, since empty families returned above, so merged holds a value here.
  co_return std::move(*merged);
}

// The listing is loaded through the kOkx descriptor with fetch_listing and unify_listing, and the
// record is then made from the loaded list with native_map. A failure at any step means no record,
// and so no client.
awaitable<Expected<Record>> build(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  Environment environment) {
  auto loading = qz_exchanges::venue::load<Listing>(kOkx, market, std::move(config), environment, &fetch_listing,
                                                    &unify_listing);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  // Such a market fetches the listing again over the connection just made and puts it in place of
  // the loaded list. This must happen before record_with, which consumes the list.
  if (market.second_listing) {
    auto task = fetch_listing(loaded->connection);
    auto second = co_await std::move(task);
    if (!second) co_return std::unexpected(std::move(second.error()));
    loaded->list = std::move(*second);
  }
  const Exchange exchange = market.exchange;
  // The exchange is captured by value, so the function holds no reference to the market parameter.
  co_return venue::record_with<records::SymbolInfoResult>(
      std::move(*loaded), [exchange](Listing& listing) { return native_map(std::move(listing), exchange); });
}

// ---- Helpers -------------------------------------------------------------------------------

Expected<std::string> Client::instrument_id(const ent::CurrencyPair& pair,
                                            const std::optional<ent::Params>& extra) const {
  // A kind's own function decides the id when it has one, and it is the only path that sees the
  // extra parameters; otherwise the pair alone names the instrument.
  if (record_.market.instrument_id) return record_.market.instrument_id(pair, extra);
  return pair.symbol_by_exchange(record_.market.exchange);
}

kit::Call Client::post(std::string_view path, json::Value body, std::string description, std::string_view operation) {
  return kit::post_call(path, std::move(body), std::move(description), operation);
}

kit::Call Client::get(std::string_view path, Query query, std::string description, std::string_view operation) {
  return kit::make_call(HTTPMethod::GET, path, std::move(description), operation, std::move(query));
}

// The request's price is returned unchanged unless three things hold together: the kind values
// market buys, the order is a market buy, and its price is not a finite number above zero. A limit
// buy at 0 therefore returns 0 here and is left to later checks, while a market buy at 0 or NaN
// goes on to the order book.
awaitable<Expected<double>> Client::order_price(const Listed& listed, const ent::OrderRequest& order) const {
  if (!record_.market.values_market_buys || !market_buy(order) || (std::isfinite(order.price) && order.price > 0))
    co_return order.price;
  // A market buy without a price: valued at the best ask of its instrument, once the
  // instrument is known.
  auto id = instrument_id(order.currency_pair, order.extra_params);
  if (!id) co_return std::unexpected(std::move(id.error()));
  if (auto known = orders::instrument(listed.rows, *id, order.currency_pair); !known)
    co_return std::unexpected(std::move(known.error()));
  constexpr std::string_view kPrefix = "Unable to parse ob_data: ";
  // One level is enough, since only the first ask is read.
  auto call = get("/api/v5/market/books", Query{{"instId", *id}, {"sz", "1"}}, "Reference price of a market buy",
                  "get_order_book_snapshot");
  auto reply =
      co_await kit::fetch<records::Response<records::OrderBookSnapShotData>>(record_.endpoint, std::move(call), kPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto first = records::first_record(*reply, kPrefix);
  if (!first) co_return std::unexpected(std::move(first.error()));
  const auto& asks = (*first)->asks;
  // Without a positive, finite ask there is nothing to value the order at, so the order fails here
  // instead of being built with a price of zero.
  if (asks.empty() || !std::isfinite(asks.front().price) || asks.front().price <= 0)
    co_return make_error("A market buy of " + *id + " has no price and its order book no ask to value it at");
  QZ_INFO(record_.market.log_target, "A market buy of {} without a price is valued at the best ask {}", *id,
          json::number::plain(asks.front().price));
  co_return asks.front().price;
}

// ---- Orders --------------------------------------------------------------------------------

awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  // The order is described before any step runs, so the text shows the request as given and not
  // the reference price found later.
  std::string description = "Place order for " + order.debug();
  auto listing = instruments_for(std::vector{order}, "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto price_task = order_price(**listed, order);
  auto price = co_await std::move(price_task);
  if (!price) co_return std::unexpected(std::move(price.error()));
  // The price found above serves to build and check the body. It is not copied to the result:
  // placed->price below is the request's own price, so a market buy given at 0 is reported at 0
  // even when it was valued at the best ask.
  auto body = placement(**listed, order, *price);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto call = post("/api/v5/trade/order", kit::body_value(*body), std::move(description), "place_order");
  auto reply = co_await kit::fetch<records::Response<records::CreateOrderResult>>(record_.endpoint, std::move(call),
                                                                                kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto placed = records::single_order(*reply, "place_order", record_.market.exchange);
  if (!placed) co_return std::unexpected(std::move(placed.error()));
  // A kind with its own id function reports the instrument id that was sent, read back from the
  // body; the others report the pair joined with a slash.
  if (record_.market.instrument_id) placed->symbol = body->at("instId").as_string();
  else placed->symbol = order.currency_pair.symbol("/");
  placed->time_in_force = order.time_in_force;
  placed->side = order.side;
  placed->order_type = order.order_type;
  placed->price = order.price;
  // Rounding to lots can make the order smaller than asked. With a contract size of 0.01 and "sz"
  // of "12", a request for 0.129 is reported as 0.12.
  placed->quantity = sent_quantity(*body, "sz", (*listed)->rows, order.quantity);
  if (record_.market.reports_reduce_only) placed->is_reduce_only = order.reduce_only;
  co_return std::move(*placed);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<records::CreateBatchOrderResult>>>> Client::place_batch_order(
    std::vector<ent::OrderRequest> orders) const {
  std::string description = "Place order for " + json::debug::value(orders);
  auto listing = instruments_for(orders, "place_batch_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  json::Array elements;
  elements.reserve(orders.size());
  // Elements are built one by one in request order, and the POST follows only when the last one is
  // done. The first order that cannot be priced or built ends the call, so no order of the batch
  // is placed. Orders that need a reference price each cost a request of their own here.
  for (const auto& order : orders) {
    auto price_task = order_price(**listed, order);
    auto price = co_await std::move(price_task);
    if (!price) co_return std::unexpected(std::move(price.error()));
    auto body = placement(**listed, order, *price);
    if (!body) co_return std::unexpected(std::move(body.error()));
    elements.push_back(kit::body_value(*body));
  }
  co_return co_await send_batch<records::CreateBatchOrderResult>(record_, "/api/v5/trade/batch-orders",
                                                                std::move(elements), std::move(description),
                                                                "place_batch_order", kOrderParseError);
}

awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  // The instrument id is derived from the pair, so an order id alone is not enough to cancel.
  if (!request.currency_pair) co_return make_error("Currency pair is required");
  auto id = instrument_id(*request.currency_pair, request.extra_params);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto call = post("/api/v5/trade/cancel-order", kit::body_value(orders::cancel_body(*id, request.order_id)),
                   "Cancel order", "cancel_order");
  auto reply = co_await kit::fetch<records::Response<records::CancelOrderResult>>(record_.endpoint, std::move(call),
                                                                                kCancelParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The reply is passed without being moved because its first element is read again below for both
  // ids. That read needs a non-empty result, so it has to stay behind this check.
  auto cancelled = records::single_order(*reply, "cancel_order", record_.market.exchange);
  if (!cancelled) co_return std::unexpected(std::move(cancelled.error()));
  // Both ids are in every element: an order id that names no order ("") names none by its client id.
  const auto& ack = reply->result.front();
  co_return venue::named_cancelled(std::move(*cancelled), request.order_id, ack.order_id, ack.order_link_id);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<records::CancelBatchOrderResult>>>> Client::cancel_batch_order(
    std::vector<ent::CancelOrderRequest> requests) const {
  // A request without a pair, or whose id cannot be derived, yields an error from the lambda. When
  // batch_entries hands back an error, the call ends before anything is sent.
  auto elements = kit::batch_entries(requests, [&](const ent::CancelOrderRequest& r) -> Expected<Body> {
    if (!r.currency_pair) return make_error("Currency pair is required");
    auto id = instrument_id(*r.currency_pair, r.extra_params);
    if (!id) return std::unexpected(std::move(id.error()));
    return orders::cancel_body(*id, r.order_id);
  });
  if (!elements) co_return std::unexpected(std::move(elements.error()));
  std::string description = "Cancel batch order";
  co_return co_await send_batch<records::CancelBatchOrderResult>(record_, "/api/v5/trade/cancel-batch-orders",
                                                                std::move(*elements), std::move(description),
                                                                "cancel_batch_order", kCancelParseError);
}

// OKX has no such call: "OKX has no [cancel_all_orders]", a refusal of an operation the kind does
// not offer; nothing is sent.
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest) const {
  co_return make_unsupported("OKX has no [cancel_all_orders]");
}

// The request is a reference held across the awaits, so the caller must keep it alive until the
// amendment ends; a client does so by awaiting this with its own parameter. The body is taken by
// value because it is read again after the reply.
awaitable<Expected<ent::UnifiedOrder<records::ReplaceOrderResult>>> Client::amend(
    Body body, const ent::ReplaceOrderRequest& request) const {
  std::string description = "Replace order for " + request.debug();
  auto call = post("/api/v5/trade/amend-order", kit::body_value(body), std::move(description), "replace_order");
  auto reply = co_await kit::fetch<records::Response<records::ReplaceOrderResult>>(record_.endpoint, std::move(call),
                                                                                 kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto amended = records::single_order(*reply, "replace_order", record_.market.exchange);
  if (!amended) co_return std::unexpected(std::move(amended.error()));
  amended->symbol = request.currency_pair.symbol("/");
  amended->side = request.side;
  amended->price = request.price;
  // The size is read back from the body's "newSz" with the listing as it stands after the reply.
  // If the instrument or the member is absent, the requested quantity is reported.
  amended->quantity = sent_quantity(body, "newSz", record_.listing.now()->rows, request.quantity);
  amended->is_reduce_only = request.reduce_only;
  co_return std::move(*amended);
}

// The caller has already checked and built the elements; this step only sends them and reads the
// reply one element at a time.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::ReplaceBatchOrderResult>>>> Client::amend_batch(
    json::Array elements, std::string description) const {
  co_return co_await send_batch<records::ReplaceBatchOrderResult>(record_, "/api/v5/trade/amend-batch-orders",
                                                                 std::move(elements), std::move(description),
                                                                 "replace_batch_order", kOrderParseError);
}

// ---- Account and market data ---------------------------------------------------------------

awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  std::optional<std::string> id;
  // Without a pair the id stays empty, and the query is built from the instrument type and the
  // extras alone.
  if (pair) {
    auto named = instrument_id(*pair, extra);
    if (!named) co_return std::unexpected(std::move(named.error()));
    id = std::move(*named);
  }
  auto query = orders::open_orders_query(inst_type(record_.market.api), id, extra);
  if (!query) co_return std::unexpected(std::move(query.error()));
  // OKX answers at most "limit" orders a page (100 unless asked), newest first; the older ones
  // follow with "after" = the last order id of a full page. A caller's "before" asks for one
  // window: that page alone.
  using Row = records::GetOrderResult;
  // A limit of "50" gives 50 and one that is not a number counts as 100. The value only decides
  // when a page counts as full; what is sent is the query's own text.
  const std::size_t page_size =
      query->contains("limit") ? qz_core::utils::deserializer::parse_u64(query->at("limit")).value_or(100) : 100;
  const bool one_page = query->contains("before");
  // The lambda captures the query, the page size and the flag by reference. They live in this
  // coroutine's frame, so the walk has to be awaited here and must not outlive the call.
  pager::FetchPage<Row> fetch = [&](std::optional<std::string> cursor) -> awaitable<Expected<pager::Page<Row>>> {
    // Each page starts from a fresh copy, so the cursor replaces "after" for that page only and
    // the other filters stay the same throughout the walk.
    Query page_query = *query;
    if (cursor) page_query["after"] = *cursor;
    auto call = get("/api/v5/trade/orders-pending", std::move(page_query), "Get all order", "get_open_orders");
    auto sent = co_await kit::send(record_.endpoint, std::move(call));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    auto reply = kit::read_reply<records::Response<Row>>(*sent, kOrderParseError);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // The page as sent: a row left out as unreadable still fills the page and may carry the walk.
    const auto extent = page_extent(sent->content);
    pager::Page<Row> page{std::move(reply->result), extent.last_id};
    // The raw row count decides, not the readable one. With a page size of 100, a page of 100 rows
    // of which 98 could be read is still full and the walk goes on after the hundredth id; a page
    // of 40 ends it. Exactly 200 open orders take a third request, whose empty page is the last.
    page.last = one_page || extent.rows < page_size;
    co_return page;
  };
  const pager::Listing listing{.too_long = "Open orders exceed"};
  auto walk = pager::collect(std::move(fetch), listing);
  auto rows = co_await std::move(walk);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  records::Response<Row> all;
  all.result = std::move(*rows);
  // For these kinds the sizes in the reply need no conversion, so the instrument listing is not
  // consulted.
  if (!record_.market.counts_contracts)
    co_return records::into_unified(all, record_.market.exchange, record_.market.reports_reduce_only);
  // A swap's sizes are contracts: each counted in the unified unit with its instrument, the other
  // swap market's (which OKX lists too) in theirs. The listing is read first again for an
  // instrument it lacks (a contract listed since); a row whose instrument it still lacks, or whose
  // contract is unknown, is left out with a WARN (its size cannot be told).
  auto instruments = record_.listing.for_reply(all.result, &Row::instrument_id, "get_open_orders");
  auto listed = co_await std::move(instruments);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto& account = record_.endpoint.transport->account();
  // This runs before the conversion below, which looks up each remaining row's instrument and
  // contract size without testing for either. Dropping this step would make at() throw or read an
  // empty optional.
  std::erase_if(all.result, [&](const Row& row) {
    const auto it = (*listed)->rows.find(row.instrument_id);
    const bool lacked = it == (*listed)->rows.end();
    if (!lacked && contract_size(it->second)) return false;
    QZ_WARN(record_.market.log_target, "[get_open_orders] Left out the order {} of {}: {}", account.shown(row.order_id),
            account.shown(row.instrument_id),
            lacked ? "the instrument list, read again, lacks it" : "its contract size is unknown");
    return true;
  });
  auto orders = records::into_unified(all, record_.market.exchange, record_.market.reports_reduce_only);
  // The raw size is taken from the order's original row and counted in the instrument's unit: 5
  // contracts of 0.01 become 0.05.
  for (auto& order : orders)
    order.quantity = qz_core::utils::precision::contract_quantity(
        order.orig.size, *contract_size((*listed)->rows.at(order.orig.instrument_id)));
  co_return orders;
}

// No contract size is known at this level. With counts_contracts set and this answer,
// get_open_orders would leave out its rows and sent_quantity would report the quantity asked for.
std::optional<double> Client::contract_size(const records::SymbolInfoResult&) const { return std::nullopt; }

// Turns the contract count in the body back into the unified quantity, with "sz" for a placement
// and "newSz" for an amendment. Wherever a piece is missing, be it the member, the instrument's
// row, its contract size or a readable number, the asked quantity is returned, so this step cannot
// fail an order that has already been accepted.
double Client::sent_quantity(const Body& body, std::string_view member, const records::Instruments& rows,
                             double asked) const {
  if (!record_.market.counts_contracts) return asked;
  const auto sent = body.find(std::string(member));
  const auto id = body.find("instId");
  if (sent == body.end() || id == body.end() || !sent->second.is_string() || !id->second.is_string()) return asked;
  const auto row = rows.find(id->second.as_string());
  if (row == rows.end()) return asked;
  const auto size = contract_size(row->second);
  const auto count = qz_core::utils::deserializer::parse_f64(sent->second.as_string());
  if (!size || !count) return asked;
  return qz_core::utils::precision::contract_quantity(*count, *size);
}

// Not offered (Market::no_positions).
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  // The kind's own wording is used when its market row has one; otherwise a general refusal names
  // the exchange. Either way nothing is sent.
  if (!record_.market.no_positions.empty()) co_return make_unsupported(std::string(record_.market.no_positions));
  co_return make_unsupported(ent::to_string(record_.market.exchange) + " API does not support get open positions yet!");
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params>) const {
  auto call = get("/api/v5/account/balance", orders::balance_query(coins), "Get Balance", "get_account_balance");
  auto reply = co_await kit::fetch<records::Response<records::GetBalanceResult>>(record_.endpoint, std::move(call),
                                                                               "Unable to parse balance: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(*reply, record_.market.exchange);
}

// From the listing, by the instrument id the pair (and extras) name.
awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params> extra) const {
  // Without a pair the whole symbol map is returned and the extras play no part.
  if (!pair) co_return *record_.listing.symbols();
  auto key = instrument_id(*pair, extra);
  if (!key) co_return std::unexpected(std::move(key.error()));
  co_return co_await record_.listing.lookup(std::move(*key));
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::order_book(ent::CurrencyPair pair) const {
  constexpr std::string_view kPrefix = "Unable to parse ob_data: ";
  // The id comes straight from the pair, so a kind's own id function is not consulted here.
  Query query{{"instId", pair.symbol_by_exchange(record_.market.exchange)}, {"sz", "25"}};
  auto call = get("/api/v5/market/books", std::move(query), "Get order book snapshot", "get_order_book_snapshot");
  auto reply =
      co_await kit::fetch<records::Response<records::OrderBookSnapShotData>>(record_.endpoint, std::move(call), kPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The book is the first element of the reply's list; a reply without one ends as an error.
  auto first = records::first_record(*reply, kPrefix);
  if (!first) co_return std::unexpected(std::move(first.error()));
  co_return records::into_unified(**first, std::move(pair), record_.market.exchange);
}

}  // namespace qz_exchanges::okx::market

// ---- The venue -----------------------------------------------------------------------------

namespace qz_exchanges::okx::market {

namespace {

namespace rows = qz_exchanges::client::rows;

using Hosts = venue::ByApi<Market, &base_url, &to_string, &get_cache_key, EndpointKind::Rest>;

// The key and the passphrase are moved out of keys, so the caller must not read them there
// afterwards. The finished builder is held as a shared pointer to const, so its holders share one
// object they cannot change through it.
Expected<venue::Signer> signer(const Market& market, venue::Keys& keys, Environment environment) {
  auto built = signer::HeadersBuilderOkx::create(market.api, std::move(keys.api_key), keys.api_secret,
                                                 std::move(keys.api_passphrase), environment);
  if (!built) return std::unexpected(std::move(built.error()));
  return venue::Signer{std::make_shared<const signer::HeadersBuilderOkx>(std::move(*built))};
}

// The market is ignored because the kinds share one code table and one reply check.
std::shared_ptr<const qz_core::client::error_handler::ErrorHandler> errors(const Market&) {
  return std::make_shared<const error::ErrorHandlerOkx>();
}

using Listeners = venue::Listeners<&ws::positions::create_listener>;

// Each row ties an exchange value to the client class built for it and to its position listener;
// the two spot kinds have none. A new kind needs a row here to appear in factory_rows.
constexpr rows::Row kRows[] = {
    venue::row<linear::client::Client>(Exchange::OkxLinear, Listeners::of<&ws::positions::kLinear>),
    venue::row<inverse::client::Client>(Exchange::OkxInverse, Listeners::of<&ws::positions::kInverse>),
    venue::row<option::client::Client>(Exchange::OkxOption, Listeners::of<&ws::positions::kOption>),
    venue::row<spot::client::Client>(Exchange::OkxSpot, rows::kSpotHasNoListener),
    venue::row<spotmargin::client::Client>(Exchange::OkxSpotMargin, rows::kSpotHasNoListener),
};

}  // namespace

// Joins the address and naming functions, the signer, the error handler and the rows into the one
// descriptor that build loads through.
const venue::Descriptor<Market> kOkx = Hosts::descriptor("OKX", &signer, &errors, kRows, true);

}  // namespace qz_exchanges::okx::market

namespace qz_exchanges::okx {

// The span refers to static data, so a caller may keep it.
std::span<const client::rows::Row> factory_rows() { return market::kOkx.rows; }

}  // namespace qz_exchanges::okx
