/*
 * Implements what the spot and spot-margin clients share: loading the symbol list, placing and
 * cancelling orders, and reading orders, balances, symbols and the book. The operations work on
 * the record held by the client: its listing resolves symbols, its endpoint sends the calls, and
 * its market tells the two kinds apart by exchange and trade type. Bodies, paths and order queries
 * come from the orders namespace. Failures travel back as the error side of Expected, and a reply
 * is converted to a unified type with the venue's own data kept in orig for orders.
 */
#include "qz-exchanges/src/kucoin/spot/market.hpp"

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/ids.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/kucoin/error.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::kucoin::spot::market {

using kucoin::records::Response;

namespace {

// Serves both a spot placement and the listing of open orders, so the two report an unreadable
// reply with the same prefix.
constexpr std::string_view kSpotOrderParse = "Unable to parse order: ";
constexpr std::string_view kSpotCancelParse = "Unable to parse cancel order: ";

// Takes no body; place, which needs one, sets it on the returned call.
kit::Call spot_call(HTTPMethod method, std::string_view path, kit::Query query, std::string description,
                    std::string_view operation) {
  return kit::make_call(method, path, std::move(description), operation, std::move(query));
}

// Turns an increment into a count of decimals, so a step of 0.001 gives 3, narrowed to eight bits.
std::uint8_t places(double step) {
  return static_cast<std::uint8_t>(qz_core::utils::precision::get_decimal_place(step));
}

}  // namespace

// The exchange is taken from the market and not from the row, so the same KuCoin row yields a
// different record for each of the two clients.
ent::UnifiedSymbolInfo unified_row(const records::SymbolInfoResult& row, const Market& market) {
  ent::UnifiedSymbolInfo out;
  out.symbol = ent::CurrencyPair(row.base_currency, row.quote_currency);
  out.quantity_precision = places(row.base_increment);
  out.price_precision = places(row.price_increment);
  out.exchange = market.exchange;
  out.tick_size = row.price_increment;
  out.max_qty = row.base_max_size;
  out.min_qty = row.base_min_size;
  out.max_amount = row.quote_max_size;
  out.min_amount = row.quote_min_size;
  return out;
}

// An error of the request is passed on unchanged, and the rows are wrapped as a SymbolList, the
// form build_listed expects from its fetch function.
awaitable<Expected<SymbolList>> fetch_symbols(const venue::Connection<Market>& connection) {
  auto fetching = kucoin::market::fetch_rows<records::SymbolInfoResult>(connection.endpoint, "/api/v2/symbols",
                                                                        "Unable to parse symbol info result: ");
  auto rows = co_await std::move(fetching);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  co_return SymbolList{std::move(*rows)};
}

awaitable<Expected<Record>> build(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  ent::Environment environment) {
  // The conversion is fixed as a template argument while the fetch is passed as a function, which
  // leaves it to build_listed to decide when symbols are fetched.
  return kucoin::market::build_listed<records::SymbolInfoResult, &unified_row>(market, std::move(config), environment,
                                                                               &fetch_symbols);
}

// ---- Orders --------------------------------------------------------------------------------

awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place(ent::OrderRequest order,
                                                                                orders::Route route,
                                                                                bool always_borrow) const {
  // The route alone picks path, description and parse prefix. The operation name also depends on
  // always_borrow: a margin order that always borrows is reported as "place_order", because for
  // such a client this is its ordinary placement.
  const bool margin = route == orders::Route::Margin;
  std::string description = (margin ? "Place margin order for " : "Place order for ") + order.debug();
  auto listing = record_.listing.for_request({orders::symbol_of(order.currency_pair)},
                                             margin && !always_borrow ? "place_margin_order" : "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // The pointer found here leads into the rows owned by the listing, so `listed` has to stay alive
  // until order_body has used it.
  auto symbol = orders::find_symbol((*listed)->rows, order.currency_pair);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  // Settled once and kept in a local, because the same id must go into the body and into the
  // returned order. Generating it twice would return an id KuCoin never received.
  const std::string client_oid =
      order.client_order_id ? order.client_order_id->to_string() : qz_core::utils::ids::random_uuid_text();
  // Type, quantity and extras are checked while the body is built, so a refused order ends here
  // and nothing is sent.
  auto body = orders::order_body(order, **symbol, client_oid, route, always_borrow);
  if (!body) co_return std::unexpected(std::move(body.error()));
  kit::Call call = spot_call(HTTPMethod::POST, margin ? "/api/v1/margin/order" : "/api/v1/orders", {},
                             std::move(description), margin && !always_borrow ? "place_margin_order" : "place_order");
  call.body = kit::body_value(*body);
  auto sending = kit::fetch<Response<records::CreateOrderResult>>(
      record_.endpoint, std::move(call), margin ? "Unable to parse margin order: " : kSpotOrderParse);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The id is copied out first because the result is moved in the call below, and the order in
  // which arguments are evaluated is not fixed.
  std::string id = reply->result.order_id;
  co_return kucoin::market::placed_order(order, client_oid, record_.market.exchange, std::move(id),
                                         std::move(reply->result));
}

// By exchange order id (DELETE /api/v1/orders/<id>) or by client order id
// (DELETE /api/v1/order/client-order/<id>); a reply naming no cancelled order is an unknown outcome.
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  // Held in a local because spot_call takes the path as a view; the coroutine frame keeps the text
  // alive while the request is awaited.
  const std::string path = orders::cancel_path(request.order_id);
  auto sending = kit::fetch<Response<records::CancelOrderResult>>(
      record_.endpoint, spot_call(HTTPMethod::DELETE, path, {}, "Cancel order", "cancel_order"), kSpotCancelParse);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto& result = reply->result;
  std::string id;
  // The reply may name the order in a list or in a single field. The list is preferred, and an
  // empty list or empty text counts as absent. With an empty list and a single id of "X", the id
  // is "X"; with both empty, the unknown outcome is returned.
  if (result.cancelled_order_ids && !result.cancelled_order_ids->empty())
    id = venue::cancelled_among(*result.cancelled_order_ids, request.order_id);
  else if (result.cancelled_order_id && !result.cancelled_order_id->empty()) id = *result.cancelled_order_id;
  else
    co_return std::unexpected(qz_core::domain::exchanges::common::unknown_answer(
        "cancel_order", "naming no cancelled order").boxed());
  // The client route's reply carries the client id (none where it is missing).
  auto ids = venue::cancelled_ids(request.order_id, std::move(id),
                                  request.order_id.is_client() ? std::optional(result.client_order_id.value_or(""))
                                                               : result.client_order_id);
  ent::UnifiedOrder<records::CancelOrderResult> out;
  out.exchange_order_id = std::move(ids.exchange);
  out.client_order_id = std::move(ids.client);
  out.exchange = record_.market.exchange;
  // Moved last, since `result` refers into the reply and its client order id is read above.
  out.orig = std::move(result);
  co_return out;
}

// DELETE /api/v1/orders?symbol=BTC-USDT, of the trade type the extra parameter "tradeType"
// names, else the market's (spot margin: "MARGIN_TRADE"; without one KuCoin cancels the spot
// orders only). Done on KuCoin's success code; any other reply is an unknown outcome.
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  // The symbol is always part of the query, so the cancellation is confined to one pair.
  kit::Query query{{"symbol", orders::symbol_of(request.currency_pair)}};
  if (request.extra_params)
    if (auto it = request.extra_params->find("tradeType"); it != request.extra_params->end())
      query.emplace("tradeType", it->second);
  // Must follow the caller's choice: try_emplace adds the market's trade type only where the key
  // is still free, so a "tradeType" from the extras wins.
  if (!record_.market.trade_type.empty()) query.try_emplace("tradeType", record_.market.trade_type);
  auto sending = kit::send(record_.endpoint, spot_call(HTTPMethod::DELETE, "/api/v1/orders", std::move(query),
                                                       "Cancel all order", "cancel_all_orders"));
  // The send is not awaited here but handed to confirmed together with the success code, which
  // turns the reply into done or an error.
  co_return co_await venue::confirmed(std::move(sending), kucoin::error::kSuccess, "cancel_all_orders");
}

// ---- Account and market data ---------------------------------------------------------------

// Every page of the account's active orders (at most 100 pages), of the market's trade type
// unless the extras name one (spot margin: "MARGIN_TRADE").
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  // The query already holds a "tradeType" if the extras named one, and the try_emplace below then
  // leaves it alone.
  auto query = orders::open_orders_query(pair, extra);
  // Margin orders are listed only under their trade type (KuCoin's default lists spot orders).
  if (!record_.market.trade_type.empty()) query.try_emplace("tradeType", record_.market.trade_type);
  auto reading = kucoin::market::every_order_page<records::GetOrderResultData>(
      record_.endpoint, std::move(query), "/api/v1/orders", "Get all open order", "get_open_orders",
      kSpotOrderParse);
  auto rows = co_await std::move(reading);
  // An error while paging gives no partial list: the orders are returned only when the whole
  // reading succeeded.
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  using Row = records::GetOrderResult;
  std::vector<ent::UnifiedOrder<Row>> out;
  out.reserve(rows->size());
  for (auto& row : *rows) out.push_back(listed_order(std::move(row), record_.market.exchange));
  co_return out;
}

// "Rest API does not support get open positions!"
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  // Answers at once without sending a request; pair and extras are ignored.
  co_return make_unsupported("Rest API does not support get open positions!");
}

// GET /api/v1/accounts of the market's account ("trade" for spot, "margin" for spot margin),
// once or once per asked currency.
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params>) const {
  // Chosen by exchange, not by trade type: KucoinSpotMargin reads "margin", and every other
  // exchange value reads "trade".
  const std::string account = record_.market.exchange == ent::Exchange::KucoinSpotMargin ? "margin" : "trade";
  std::vector<std::optional<std::string>> asked;
  // An entry without a value stands for one request with no currency filter. Coins "BTC" and
  // "USDT" make two requests, no coins argument makes one, and a list that is given but empty
  // makes none and returns an empty result.
  if (coins) asked.assign(coins->begin(), coins->end());
  else asked.emplace_back(std::nullopt);
  std::vector<ent::UnifiedBalance> out;
  // The requests run one after another, and a failure in any of them returns its error and drops
  // the balances collected so far.
  for (const auto& coin : asked) {
    kit::Query query{{"type", account}};
    if (coin) query["currency"] = *coin;
    // Fetched as plain JSON so that the rows can be read in a second step with SkipUnreadableRows;
    // reading them as part of the reply would let a single bad row fail the whole answer.
    auto sending = kit::fetch<Response<json::Value>>(
        record_.endpoint,
        spot_call(HTTPMethod::GET, "/api/v1/accounts", std::move(query), "Get Balance", "get_account_balance"),
        "Unable to parse balance: ");
    auto reply = co_await std::move(sending);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto rows = json::SkipUnreadableRows<records::GetBalanceResult>::read(reply->result);
    if (!rows) co_return std::unexpected(kit::parsing_error("Unable to parse balance: ", rows.error()));
    for (const auto& r : *rows) {
      ent::UnifiedBalance balance;
      balance.exchange = record_.market.exchange;
      balance.coin = r.currency;
      balance.wallet_balance = r.balance;
      balance.available_balance = r.available;
      out.push_back(std::move(balance));
    }
  }
  co_return out;
}

// From the listing: all, or the pair's ("BTC-USDT").
awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params>) const {
  // Without a pair the whole map of the listing is the answer, and the lookup below is skipped.
  if (!pair) co_return *record_.listing.symbols();
  const std::string symbol = orders::symbol_of(*pair);
  // The listing is asked about the symbol through lacking, so that only what it does not yet hold
  // is requested.
  auto listing = record_.listing.symbols_for(record_.listing.lacking({symbol}), "get_symbol_info",
                                             qz_exchanges::venue::Named::Request, qz_exchanges::venue::Recall::Fresh);
  auto symbols = co_await std::move(listing);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  // Takes KuCoin's text for the lookup and also the pair's own symbol, which is a different
  // spelling from the dashed one.
  co_return qz_exchanges::venue::symbol_entry(**symbols, symbol, symbol, pair->symbol());
}

// GET /api/v3/market/orderbook/level2 of the pair: the whole book.
awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  kit::Query query{{"symbol", orders::symbol_of(pair)}};
  auto sending = kit::fetch<Response<records::OrderBookSnapshot>>(
      record_.endpoint,
      spot_call(HTTPMethod::GET, "/api/v3/market/orderbook/level2", std::move(query),
                "Order book for '" + pair.symbol("/") + "'", "get_order_book_snapshot"),
      "Unable to parse order book: ");
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The pair is moved only here, after the query and the description have read it.
  co_return kucoin::records::book_of(reply->result.bids, reply->result.asks, reply->result.sequence, std::move(pair),
                                     record_.market.exchange, 1.0);
}

}  // namespace qz_exchanges::kucoin::spot::market
