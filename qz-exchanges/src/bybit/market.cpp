/*
 * Turns unified order, position, balance and order book requests into Bybit V5 HTTP calls and
 * converts the replies back into unified records. A Market value steers the operations: it
 * supplies the category, the exchange kind and the flags that change signing, error reading and
 * paging. An operation builds a JSON body or a query, sends it through kit, returns an error as
 * soon as one arises, and hands the parsed reply to a converter in records. Listings run through
 * pager::collect, which calls a page-fetching lambda that borrows the locals of the coroutine
 * awaiting it. The kBybit descriptor joins hosts, signer, error handler and factory rows, and the
 * raw order listing at the end connects through it with credentials of its own.
 */
#include "qz-exchanges/src/bybit/market.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/bybit/error.hpp"
#include "qz-exchanges/src/bybit/signer.hpp"
#include "qz-exchanges/src/bybit/order_rows.hpp"
#include "qz-exchanges/src/bybit/orders.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"
#include "qz-exchanges/src/bybit/copy_trade/client.hpp"
#include "qz-exchanges/src/bybit/inverse/client.hpp"
#include "qz-exchanges/src/bybit/linear/client.hpp"
#include "qz-exchanges/src/bybit/option/client.hpp"
#include "qz-exchanges/src/bybit/spot/client.hpp"
#include "qz-exchanges/src/bybit/spotmargin/client.hpp"
#include "qz-exchanges/src/bybit/ws/positions.hpp"
#include "qz-exchanges/src/venue/market_rows.hpp"

namespace qz_exchanges::bybit::market {

namespace dbg = qz_core::utils::json::debug;
namespace pager = qz_core::client::rest::pager;
using qz_core::client::error_handler::ExchangeErrorHandler;
using qz_core::client::rest::exchange_client::ExchangeClient;

namespace {
// Also written out as a literal in read_created and send_batch in the header, so a change made
// here alone would give order parse failures two different wordings.
constexpr std::string_view kOrderParseError = "Unable to parse order: ";
// The order listing's page size when none is asked for: a full-pages market goes on only after
// a page of at least this many rows.
constexpr std::size_t kOrderPageSize = 20;
}  // namespace

// ---- The venue -----------------------------------------------------------------------------

namespace {

namespace rows = qz_exchanges::client::rows;
using ent::Exchange;

using Hosts = venue::ByApi<Market, &base_url, &to_string, &get_cache_key, EndpointKind::Rest>;

// A receive window from the configuration wins over the market's own, so keys without one sign
// with market.recv_window (15000 unless the market sets another). The API key is moved out of
// `keys`, which callers must not read for it afterwards. The environment is ignored: signing is
// the same on every network.
Expected<venue::Signer> signer(const Market& market, venue::Keys& keys, Environment) {
  return venue::Signer{std::make_shared<const signer::HeadersBuilderBybit>(
      market.api, std::move(keys.api_key), keys.api_secret, keys.recv_window.value_or(market.recv_window))};
}

// The choice hangs on the trait and not on the category: a market of category "spot" with
// plain_errors false still gets the handler with the code table.
std::shared_ptr<const qz_core::client::error_handler::ErrorHandler> errors(const Market& market) {
  if (market.plain_errors) return std::make_shared<const error::ErrorHandlerBybitSpot>();
  return std::make_shared<const error::ErrorHandlerBybit>();
}

using Listeners = venue::Listeners<&ws::positions::create_listener>;

// Ties each exchange kind to the client class that serves it and to its position listener. The two
// spot kinds and copy trading carry a marker from `rows` in place of a listener. A new kind needs
// a row here to show up in factory_rows().
constexpr rows::Row kRows[] = {
    venue::row<linear::client::Client>(Exchange::BybitLinear, Listeners::of<&ws::positions::kLinear>),
    venue::row<inverse::client::Client>(Exchange::BybitInverse, Listeners::of<&ws::positions::kInverse>),
    venue::row<option::client::Client>(Exchange::BybitOption, Listeners::of<&ws::positions::kOption>),
    venue::row<spot::client::Client>(Exchange::BybitSpot, rows::kSpotHasNoListener),
    venue::row<spotmargin::client::Client>(Exchange::BybitSpotMargin, rows::kSpotHasNoListener),
    venue::row<copy_trade::client::Client>(Exchange::BybitCopyTrade, rows::kNoSupportYet),
};

}  // namespace

// The signer and error functions have internal linkage and are reached through this descriptor,
// which both the header's `build` and order_rows::realtime pass to the venue helpers.
const venue::Descriptor<Market> kBybit = Hosts::descriptor("Bybit", &signer, &errors, kRows);

// ---- Bodies --------------------------------------------------------------------------------

Expected<void> apply_extras(kit::Body& body, const std::optional<ent::Params>& extra, const ExtraRules& rules,
                            std::optional<ExtraHeaders>* headers, std::initializer_list<std::string_view> protected_keys) {
  // No extra parameters is a success that leaves body and headers as they were.
  if (!extra) return {};
  // Only the exact lower-case words pass; "True" or "1" is refused. The name in the message is the
  // caller's choice, which lets the borrow keys report under the name that is sent.
  auto flag = [](std::string_view name, const std::string& v) -> Expected<bool> {
    if (v != "true" && v != "false")
      return make_error(fmt::format("Unable to parse {} value: {}, error: ParseBoolError", name, dbg::str(v)));
    return v == "true";
  };
  // Values are written as they are met, so a refusal part way leaves the earlier extras in the
  // body. A caller that gets an error must drop the body and not send it.
  for (const auto& [k, v] : *extra) {
    // Tested ahead of every branch, so a protected key is refused even where it has a typed form,
    // such as "stopLoss". With the default empty list nothing is refused here.
    if (std::find(protected_keys.begin(), protected_keys.end(), k) != protected_keys.end())
      return make_error(fmt::format("The extra parameter {} cannot replace the checked order", dbg::str(k)));
    // Has to come before the typed branches: with typed_flags off these three keys go out as the
    // given strings, with no check of their values.
    if (!rules.typed_flags && (k == "mmp" || k == "closeOnTrigger" || k == "triggerDirection")) {
      body[k] = json::Value(v);
    } else if (k == "mmp") {
      auto b = flag(k, v);
      if (!b) return std::unexpected(std::move(b.error()));
      body[k] = json::Value(*b);
    } else if (k == "closeOnTrigger") {
      auto b = flag(k, v);
      if (!b) return std::unexpected(std::move(b.error()));
      // The text is checked in both modes; the rule only picks the JSON type. An input of "true"
      // is sent as the boolean true or as the string "true".
      body[k] = rules.close_on_trigger_as_bool ? json::Value(*b) : json::Value(v);
    } else if (rules.borrow_flags && (k == "auto_borrow" || k == "auto_repay")) {
      // Both keys write the single entry "isLeverage", so when both are given the one visited
      // later decides. "true" becomes 1 and "false" becomes 0. Without borrow_flags the keys fall
      // through to the last branch and are sent under their own names.
      auto b = flag("isLeverage", v);
      if (!b) return std::unexpected(std::move(b.error()));
      body["isLeverage"] = json::Value(*b ? 1 : 0);
    } else if (k == "Referer" && rules.referer_header && headers) {
      // The header map is created only when a Referer is present, so a placement without one
      // leaves the caller's optional empty; headers already in it are kept.
      if (!*headers) headers->emplace();
      (**headers)["Referer"] = json::Value(v);
    } else if (k == "stopLoss" || k == "takeProfit") {
      // The value sent is written anew from the parsed number instead of passing the caller's text
      // through, so text that is no number stops here and never reaches the venue.
      auto d = codecs::parse_f64_text(v);
      if (!d)
        return make_error(fmt::format("Unable to parse {} value: {}, error: {}", k, dbg::str(v),
                                      orders::parse_float_error_debug(d.error())));
      body[k] = json::Value(json::number::plain(*d));
    } else if (k == "triggerDirection") {
      // Two gates with separate messages: the text must parse as a small unsigned integer, and the
      // number must then be 1 or 2. "x" fails the first, "3" the second.
      auto n = orders::parse_u8(v);
      if (!n) return std::unexpected(orders::unparsable_int("triggerDirection", v, n.error()));
      if (*n != 1 && *n != 2)
        return make_error(fmt::format("Unable to parse triggerDirection value: {}, error: {}", *n,
                                      dbg::str("value must be 1 or 2")));
      body[k] = json::Value(static_cast<int>(*n));
    } else {
      // Also takes the keys whose special rule is off or cannot apply, such as "Referer" when the
      // caller passes no header slot. Assignment overwrites, so an extra wins over a value
      // computed earlier.
      body[k] = json::Value(v);
    }
  }
  return {};
}

Expected<std::string> quantity_text(double min_qty, double max_qty, double quantity, std::string_view symbol) {
  // A failure to find the decimal places is held back, and 0 stands in so that the range check can
  // still run: a quantity out of range is reported first. For a minimum of 0.001 the places are 3,
  // and a quantity of 0.0129 within the range becomes 0.012.
  auto places = records::decimal_places(min_qty, "minOrderQty", symbol);
  auto text = qz_core::client::rest::order_checks::quantity_text({min_qty, max_qty, places.value_or(0)}, quantity);
  if (!text) return text;
  // Reached when the quantity is in range but the minimum has no decimal form. The text was then
  // cut at 0 places and must not be used.
  if (!places) return std::unexpected(std::move(places.error()));
  return text;
}

// The result names the side of the position, not of the order: "1" is the buy side of a hedged
// position and "2" the sell side. An order that does not qualify for hedging gets "0", the one-way
// position.
std::string position_idx(const Market& market, const ent::OrderRequest& order) {
  if (!market.hedge_position || !order.hedge_mode) return "0";
  const bool buy = order.side == ent::OrderSide::Buy;
  // The inequality works as an exclusive or, since a reducing order acts on the opposite side's
  // position. Buy and open: true != false, "1". Sell and reduce: false != true, "1". Buy and
  // reduce, or sell and open: both operands are equal, "2".
  return buy != order.reduce_only ? "1" : "2";
}

ent::TimeInForce time_in_force(const ent::OrderRequest& order) {
  using K = ent::OrderType::Kind;
  // The type is tested together with the flag, so a market order marked post-only is not sent as
  // PostOnly but falls to the next line and goes out as IOC.
  if (order.post_only && order.order_type.kind == K::Limit) return ent::TimeInForce::PostOnly;
  if (order.order_type.kind == K::Market) return ent::TimeInForce::IOC;
  return order.time_in_force;
}

// At most one id is written, the client id being looked at first. An id that holds neither leaves
// the body unchanged.
void put_order_id(kit::Body& body, const ent::OrderId& id) {
  if (const auto* c = id.client_id()) body["orderLinkId"] = json::Value(c->value);
  else if (const auto* e = id.exchange_id()) body["orderId"] = json::Value(e->value);
}

// The body is only read here, so the caller still has it after the call is built; create_order
// depends on that when it judges the reply.
kit::Call post_call(std::string_view path, const kit::Body& body, std::string description, std::string_view operation,
                    std::optional<ExtraHeaders> extra_headers) {
  return kit::post_call(path, kit::body_value(body), std::move(description), operation, std::move(extra_headers));
}

// ---- Operations ----------------------------------------------------------------------------

awaitable<Expected<records::Response<records::CreateOrderResult>>> create_order(const Market& market,
                                                                             const kit::Endpoint& endpoint,
                                                                             kit::Body body, std::string description,
                                                                             std::optional<ExtraHeaders> headers) {
  // try_emplace keeps a "category" that an extra parameter already put in the body. Plain
  // assignment would overwrite it.
  body.try_emplace("category", json::Value(std::string(market.category)));
  auto task = kit::send(endpoint, post_call("/v5/order/create", body, std::move(description), "place_order",
                                            std::move(headers)));
  auto sent = co_await std::move(task);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // The body goes along because read_created compares the "orderLinkId" that was sent with the one
  // in the reply before it accepts a reply that reads only in part.
  co_return read_created<records::Response<records::CreateOrderResult>>(*sent, body, market.log_target);
}

awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(const Market& market,
                                                                              const kit::Endpoint& endpoint,
                                                                              std::string symbol, const ent::OrderId& id,
                                                                              kit::Body more) {
  // The additional entries form the base and the computed ones are assigned over them, so `more`
  // cannot change the category or the symbol. This is the reverse of create_order, where a
  // category already present stays.
  kit::Body body = std::move(more);
  body["category"] = json::Value(std::string(market.category));
  body["symbol"] = json::Value(std::move(symbol));
  put_order_id(body, id);
  auto task = kit::fetch<records::Response<records::CancelOrderResult>>(
      endpoint, post_call("/v5/order/cancel", body, "Cancel order", "cancel_order"), kOrderParseError);
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Both ids are in every reply: an order id that names no order ("") names none by its client id.
  co_return venue::named_cancelled(records::cancel_into_unified(*reply, market.exchange), id, reply->result.order_id,
                                   reply->result.order_link_id);
}

// Bybit's confirmation of a cancel-all: {"retCode": 0, "result": {"list": [{"orderId", "orderLinkId"},
// ...], "success": "1"}} ("success" "0" when it failed; not every reply carries it).
namespace {
// Every part that is missing or has the wrong shape gives false, meaning "not confirmed" and not
// "nothing was cancelled". The checks run from the outside in, so each lookup happens on a value
// already known to be present.
bool cancel_all_done(const json::Value& reply) {
  namespace de = qz_core::utils::deserializer;
  if (!reply.is_object()) return false;
  const json::Value* code = reply.find("retCode");
  if (!code) return false;
  // The same reader serves "retCode", which comes as a number, and "success", which comes as text.
  // A code that cannot be read counts as no confirmation.
  auto number = de::string_or_i64::deserialize(*code);
  if (!number || *number != 0) return false;
  const json::Value* result = reply.find("result");
  if (!result || !result->is_object()) return false;
  const json::Value* list = result->find("list");
  if (!list || !venue::all_order_objects(*list)) return false;
  const json::Value* success = result->find("success");
  // Absence is accepted only because the code and the list have already passed. When the field is
  // present it must read as 1: "0" or an unreadable value makes the whole reply unconfirmed.
  if (!success) return true;
  auto flag = de::string_or_i64::deserialize(*success);
  return flag && *flag == 1;
}
}  // namespace

awaitable<Expected<void>> cancel_all_orders(const Market& market, const kit::Endpoint& endpoint, std::string symbol,
                                            const std::optional<ent::Params>& extra) {
  kit::Body body;
  body["category"] = json::Value(std::string(market.category));
  body["symbol"] = json::Value(std::move(symbol));
  // Only these three extras are forwarded; other keys are dropped without an error, unlike in
  // apply_extras, which forwards unknown ones.
  for (const char* key : {"baseCoin", "settleCoin", "orderFilter"})
    if (const auto* v = orders::find(extra, key)) body[key] = json::Value(*v);
  auto task = kit::send(endpoint, post_call("/v5/order/cancel-all", body, "Cancel all order", "cancel_all_orders"));
  static constexpr auto kDone = venue::SuccessReply::custom(
      &cancel_all_done, "\"retCode\": 0 with a result listing the cancelled orders, \"success\": \"1\" where given");
  // The reply is not inspected in this function: the pending call is handed over, and `confirmed`
  // judges its outcome by kDone.
  co_return co_await venue::confirmed(std::move(task), kDone, "cancel_all_orders");
}

awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderData>>>> get_open_orders(
    const Market& market, const kit::Endpoint& endpoint, std::optional<std::string> symbol,
    const std::optional<ent::Params>& extra) {
  // Must match the page size the venue will use, since a page with fewer rows counts as short.
  // With the default of 20, a page of 19 rows is short; with "limit" 50, so is one of 30.
  std::uint64_t page_size = kOrderPageSize;
  if (const auto* limit = orders::find(extra, "limit")) {
    auto n = orders::parse_u64(*limit);
    if (!n) co_return std::unexpected(orders::unparsable_int("limit", *limit, n.error()));
    page_size = *n;
  }
  kit::Query query{{"category", std::string(market.category)}};
  if (symbol) query["symbol"] = std::move(*symbol);
  // Works as an allow list: keys not named below are left out of the query silently. The accepted
  // values are forwarded as the caller's text, and the numbers parsed from them serve only for
  // checking.
  if (extra) {
    for (const auto& [k, v] : *extra) {
      if (k == "baseCoin" || k == "settleCoin" || k == "orderId" || k == "orderLinkId" || k == "orderFilter" ||
          k == "cursor") {
        query[k] = v;
      } else if (k == "openOnly") {
        auto n = orders::parse_u8(v);
        if (!n) co_return std::unexpected(orders::unparsable_int("openOnly", v, n.error()));
        if (*n > 2) co_return make_error("Invalid openOnly request params input, only 0,1,2 are valid!");
        query[k] = v;
      } else if (k == "limit") {
        // The earlier parse only needed a number for the page size; the permitted range is
        // enforced here, before the first request goes out.
        if (auto e = orders::check_limit(v)) co_return std::unexpected(std::move(*e));
        query[k] = v;
      }
    }
  }
  // The category of the listing (a reply without one lists the market's).
  std::string category;
  // The lambda borrows query, page_size and category from this coroutine's frame. The walk
  // therefore has to be awaited in this function; returning it unawaited would leave those
  // references dangling.
  pager::FetchPage<records::GetOrderData> fetch =
      [&](std::optional<std::string> cursor) -> awaitable<Expected<pager::Page<records::GetOrderData>>> {
    kit::Call call{.path = "/v5/order/realtime", .query = query, .description = "Get open orders",
                   .operation = "get_open_orders"};
    // Each page starts from a copy of the same query. A "cursor" given by the caller thus sets
    // where the walk begins, and the pager's cursor replaces it on later pages.
    if (cursor) call.query["cursor"] = *cursor;
    auto task = kit::fetch<records::Response<records::GetOrderResult>>(endpoint, std::move(call), kOrderParseError);
    auto reply = co_await std::move(task);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // Overwritten by each page, so the last page's category is the one given to the joined list;
    // if that is empty, the market's is used.
    category = reply->result.category;
    // The size has to be taken before the list is moved into the page below. A short page ends the
    // walk only for a market with full_pages_only; for the others the cursor decides.
    const bool short_page = reply->result.list.size() < page_size;
    co_return pager::Page<records::GetOrderData>{std::move(reply->result.list), reply->result.next_page_cursor,
                                                market.full_pages_only && short_page};
  };
  // Gives the pager the identity of a row, so that an order shifting between pages while the
  // listing is read does not appear twice.
  pager::RowKey<records::GetOrderData> order_id = [](const records::GetOrderData& row) { return row.order_id; };
  auto walk = pager::collect(std::move(fetch), pager::Listing{.too_long = "Open orders exceed"}, std::move(order_id));
  auto rows = co_await std::move(walk);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  records::GetOrderResult all;
  all.category = category.empty() ? std::string(market.category) : category;
  all.list = std::move(*rows);
  co_return records::into_unified(all);
}

namespace {

// GET /v5/position/list with `query`, every page, its rows read as `Row`.
template <class Row>
awaitable<Expected<std::vector<Row>>> position_pages(const kit::Endpoint& endpoint, kit::Query query) {
  // Shared by the typed and the raw position listings, which differ only in `Row`. No row key is
  // passed to the pager, so positions are not compared across pages. `query` is a by-value
  // parameter and lives in this frame as long as the lambda that refers to it.
  pager::FetchPage<Row> fetch = [&](std::optional<std::string> cursor) -> awaitable<Expected<pager::Page<Row>>> {
    kit::Call call{.path = "/v5/position/list",
                   .query = query,
                   .description = "Get open positions",
                   .operation = "get_open_positions"};
    if (cursor) call.query["cursor"] = *cursor;
    auto task = kit::fetch<records::Response<records::CursorPage<"GetPositionResult", Row>>>(
        endpoint, std::move(call), "Unable to parse positions: ");
    auto reply = co_await std::move(task);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return pager::Page<Row>{std::move(reply->result.list), reply->result.next_page_cursor};
  };
  auto walk = pager::collect(std::move(fetch), pager::Listing{.too_long = "Positions exceed"});
  co_return co_await std::move(walk);
}

}  // namespace

awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(const Market& market,
                                                                          const kit::Endpoint& endpoint,
                                                                          std::optional<std::string> symbol,
                                                                          const std::optional<ent::Params>& extra,
                                                                          const qz_exchanges::venue::SymbolListing& listing) {
  kit::Query query{{"category", std::string(market.category)}};
  if (symbol) query["symbol"] = std::move(*symbol);
  for (const char* key : {"limit", "cursor", "baseCoin", "settleCoin"})
    if (const auto* v = orders::find(extra, key)) query[key] = *v;
  auto walk = position_pages<records::PositionInfo>(endpoint, std::move(query));
  auto rows = co_await std::move(walk);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  // The rows are read first because they tell which symbols are needed. If the symbol lookup
  // itself fails, the whole call fails; only the conversion of a single row is forgiven below.
  auto listed = listing.symbols_for(listing.lacking_named(*rows, &records::PositionInfo::symbol), "get_open_positions");
  auto symbols = co_await std::move(listed);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  // A row that does not convert (a symbol the venue does not list, an unknown position index) is
  // left out with a WARN; the others still reach the caller.
  std::vector<ent::UnifiedPosition> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto p = records::into_unified(row, market.exchange, **symbols);
    if (p) out.push_back(std::move(*p));
    else
      QZ_WARN(market.log_target, "Skipped the position of {}: {}", endpoint.transport->account().shown(row.symbol),
              endpoint.transport->account().shown(p.error().display()));
  }
  co_return out;
}

// Not a coroutine itself: it returns the unstarted walk. The query moves into that walk, but
// `endpoint` stays a reference and must outlive the awaiting of the result.
awaitable<Expected<std::vector<json::Value>>> position_values(const Market& market, const kit::Endpoint& endpoint,
                                                              std::optional<std::string> settle_coin) {
  kit::Query query{{"category", std::string(market.category)}};
  if (settle_coin) query["settleCoin"] = std::move(*settle_coin);
  return position_pages<json::Value>(endpoint, std::move(query));
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
    const Market& market, const kit::Endpoint& endpoint, const std::optional<std::vector<std::string>>& coins,
    const std::optional<ent::Params>& extra) {
  kit::Query query;
  // A missing list and an empty one mean the same: no "coin" entry is sent.
  if (coins && !coins->empty()) {
    std::string joined;
    // The separator goes before every item but the first, so "BTC" and "ETH" give "BTC,ETH" with
    // no trailing comma.
    for (std::size_t i = 0; i < coins->size(); ++i) joined += (i ? "," : "") + (*coins)[i];
    query["coin"] = joined;
  }
  // The account type is checked before anything is sent. The comparison is exact, so "unified" in
  // lower case is refused, and no other extra parameter is read.
  const auto* account = orders::find(extra, "account_type");
  if (!account) co_return make_error("Account type is required!");
  if (*account != "UNIFIED" && *account != "CONTRACT")
    co_return make_error("Invalid account type, only UNIFIED or CONTRACT are valid!");
  query["accountType"] = *account;
  kit::Call call{.path = "/v5/account/wallet-balance", .query = std::move(query), .description = "Get wallet balance",
                 .operation = "get_account_balance"};
  auto task = kit::fetch<records::Response<records::GetBalanceResult>>(endpoint, std::move(call),
                                                                     "Unable to parse balance: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(reply->result, market.exchange);
}

// `parse_prefix` is only a view, used when a reply does not parse; its text must stay alive until
// the operation has finished.
awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(const Market& market, const kit::Endpoint& endpoint,
                                                                   std::string symbol,
                                                                   const qz_exchanges::venue::SymbolListing& listing,
                                                                   std::string_view parse_prefix) {
  kit::Call call{.path = "/v5/market/orderbook",
                 .query = {{"category", std::string(market.category)}, {"symbol", std::move(symbol)}},
                 .description = "Retrieving order book snapshot",
                 .operation = "get_order_book_snapshot"};
  auto task = kit::fetch<records::Response<records::OrderBookSnapShotData>>(endpoint, std::move(call), parse_prefix);
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The lookup uses the symbol the reply names, not the one requested, because the conversion maps
  // the reply's own symbol.
  auto listed = listing.symbols_for(listing.lacking({reply->result.s}), "get_order_book_snapshot");
  auto symbols = co_await std::move(listed);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  // The converter takes the whole envelope here, not just the result as in the balance call.
  co_return records::into_unified(*reply, market.exchange, **symbols);
}

}  // namespace qz_exchanges::bybit::market

namespace qz_exchanges::bybit::order_rows {

namespace json = qz_core::utils::json;
namespace pager = qz_core::client::rest::pager;
using market::Market;

// Works from bare credentials without a built client: it opens a connection for this one listing
// and returns the rows as JSON, so fields that the typed records do not model survive.
awaitable<Expected<std::vector<json::Value>>> realtime(ent::ExchangeCredentials credential,
                                                       std::map<std::string, std::string> query) {
  const Market* kind = nullptr;
  // Picks the traits whose exchange equals the credential's. A kind not among these four leaves
  // `kind` null and is refused before any connection is set up.
  for (const Market* m : {&contract::kLinear, &contract::kInverse, &spot::twin::kSpot.market, &option::client::kOption})
    if (m->exchange == credential.exchange()) kind = m;
  if (!kind) co_return make_error(fmt::format("{} has no private order listing", credential.exchange()));
  // Only the two keys are filled in; everything else keeps the configuration's defaults.
  qz_exchanges::client::config::RestConfigCachedWithAPI config;
  config.api_key = credential.api_key();
  config.api_secret = credential.api_secret();
  auto connection = qz_exchanges::venue::connect(market::kBybit, *kind, config, credential.environment());
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  // Set after the caller's entries, so the category always follows the credential's exchange. The
  // other entries are sent as given, without the allow list of get_open_orders.
  query["category"] = std::string(kind->category);
  // Refers into `connection`, a local of this coroutine, which therefore has to stay alive until
  // the walk has been awaited.
  const kit::Endpoint& endpoint = connection->signed_endpoint;
  pager::FetchPage<json::Value> fetch =
      [&](std::optional<std::string> cursor) -> awaitable<Expected<pager::Page<json::Value>>> {
    kit::Call call{.path = "/v5/order/realtime", .query = query, .description = "Get open orders",
                   .operation = "get_open_orders"};
    if (cursor) call.query["cursor"] = *cursor;
    auto sending = kit::send(endpoint, std::move(call));
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    auto doc = json::parse(sent->content);
    if (!doc) co_return std::unexpected(kit::parsing_error(market::kOrderParseError, doc.error()));
    const json::Value* result = doc->find("result");
    const json::Value* list = result ? result->find("list") : nullptr;
    // A reply without an order array is an error and not an empty listing, so a caller cannot
    // mistake an unexpected reply for "no open orders".
    if (!list || list->kind() != json::Kind::Array)
      co_return make_error(std::string(market::kOrderParseError) + "the reply holds no order list");
    std::string category(kind->category);
    if (const json::Value* c = result->find("category"); c && c->is_string() && !c->as_string().empty())
      category = c->as_string();
    pager::Page<json::Value> page;
    // Counts the rows the venue listed, not those kept below. A page of 20 with one entry that is
    // no object keeps 19 rows but still counts as full, and the walk goes on.
    page.last = kind->full_pages_only && list->as_array().size() < market::kOrderPageSize;
    for (const json::Value& row : list->as_array()) {
      if (row.kind() != json::Kind::Object) {
        QZ_WARN(kind->log_target, "Skipped a listed order: {} is no JSON object", json::serialize(row));
        continue;
      }
      json::Value out = row;
      // The venue gives the category once per reply. Writing it into a copy of each row lets the
      // row be read alone after the pages are joined, and it replaces any entry of that name in
      // the row.
      out["category"] = json::Value(category);
      page.rows.push_back(std::move(out));
    }
    // A missing cursor, or one that is not a string, leaves the page's default in place.
    if (const json::Value* next = result->find("nextPageCursor"); next && next->is_string())
      page.next_cursor = next->as_string();
    co_return page;
  };
  // Reads the same "orderId" that the typed listing uses as its key; a row without a string id
  // yields an empty key.
  pager::RowKey<json::Value> order_id = [](const json::Value& row) {
    const json::Value* id = row.find("orderId");
    return id && id->is_string() ? id->as_string() : std::string();
  };
  const pager::Listing listing{.too_long = "Open orders exceed"};
  auto walk = pager::collect(std::move(fetch), listing, std::move(order_id));
  co_return co_await std::move(walk);
}

}  // namespace qz_exchanges::bybit::order_rows

namespace qz_exchanges::bybit {

// The span refers to rows held by the namespace-level descriptor, so callers may keep it without
// owning anything.
std::span<const qz_exchanges::client::rows::Row> factory_rows() { return market::kBybit.rows; }

}  // namespace qz_exchanges::bybit
