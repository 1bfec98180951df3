/*
 * Runs the spot operations as coroutines over the record that create loads. A typical operation
 * checks its arguments, builds a Call, sends it through the market helpers with record_ and
 * converts the reply into the unified types. Order placement also needs the symbol's row from the
 * listing, since its limits shape the query. A failed step ends the operation and hands its error
 * to the caller through Expected.
 */
#include "qz-exchanges/src/mexc/spot/client.hpp"

#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/binance/market.hpp"
#include "qz-exchanges/src/binance/records.hpp"
#include "qz-exchanges/src/mexc/spot/orders.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::mexc::spot::client {

namespace binance_market = qz_exchanges::binance::market;
using market::Call;

namespace {

constexpr std::string_view kOrderParseError = "Unable to parse order: ";
// The extra parameters that filter the open-order listing.
constexpr std::array<std::string_view, 4> kOpenOrderFilters = {"orderId", "startTime", "endTime", "orderLinkId"};

// Handed to venue::load by create, which pairs it with the function that fetches the raw listing.
// The symbol text is the key of the resulting map, and the market supplies the log target.
Expected<ent::SymbolInfoMap> unify_info(const records::SymbolInfoResult& info, const market::Market& market) {
  const auto convert = [](const records::SymbolData& row) { return records::into_unified(row); };
  return venue::unify_rows(info.symbols, &records::SymbolData::symbol, convert, "symbol", market.log_target);
}

// Gives record_of the key for the raw rows. place_order finds a row by currency_pair.symbol(), so
// both texts must have the same form.
std::string symbol_of(const records::SymbolData& row) { return row.symbol; }

}  // namespace

// Clients come from here because the operations rely on a loaded record. The raw SymbolData rows
// are kept for orders, as order_query reads their precisions and value limits.
awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto loading = qz_exchanges::venue::load<records::SymbolInfoResult>(
      market::kMexc, kSpot, std::move(config), environment, &market::fetch_listing<records::SymbolInfoResult>,
      &unify_info);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return Client(qz_exchanges::venue::record_of(std::move(*loaded), &records::SymbolInfoResult::symbols, &symbol_of));
}

// POST /api/v3/order (a market buy with a price by value: quoteOrderQty).
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  // The listing is obtained for this symbol first, yet the pair may still be absent from it, so
  // the find below is checked before its row is used. The iterator points into the rows that
  // listed refers to, so listed must stay alive until order_query has read the row.
  auto listing = record_.listing.for_request({order.currency_pair.symbol()}, "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto symbol = (*listed)->rows.find(order.currency_pair.symbol());
  if (symbol == (*listed)->rows.end()) co_return ent::invalid_pair(order.currency_pair);
  // An order that breaks a symbol limit stops here, before a request is sent.
  auto query = orders::order_query(symbol->second, order);
  if (!query) co_return std::unexpected(std::move(query.error()));
  Call call{.method = HTTPMethod::POST,
            .path = "/api/v3/order",
            .query = std::move(*query),
            .description = "Place order for " + order.debug(),
            .operation = "place_order"};
  auto reply = co_await market::fetch<records::CreateOrderResult>(record_, std::move(call), kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The order is still needed here, after the reply, so no earlier step may move from it.
  co_return records::into_unified(std::move(*reply), order);
}

// DELETE /api/v3/order by orderId or origClientOrderId; a currency pair is required.
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  // Must come before the Call below, which dereferences the optional pair.
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  Call call{.method = HTTPMethod::DELETE,
            .path = "/api/v3/order",
            .query = binance_market::cancel_params(request.currency_pair->symbol(), request.order_id),
            .description = "Cancel order",
            .operation = "cancel_order"};
  auto reply = co_await market::fetch<records::CancelOrderResult>(record_, std::move(call), kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(std::move(*reply), request);
}

// DELETE /api/v3/openOrders for the pair.
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  Call call{.method = HTTPMethod::DELETE,
            .path = "/api/v3/openOrders",
            .query = {{"symbol", request.currency_pair.symbol()}},
            .description = "Cancel all order",
            .operation = "cancel_all_orders"};
  // Only success or an error comes back: the caller does not learn from this result which orders
  // were cancelled.
  co_return co_await market::confirm(record_, std::move(call));
}

// GET /api/v3/openOrders: the venue lists one symbol at a time, so a pair is required.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  if (!pair) co_return make_error("Symbol is required!");
  Call call{.path = "/api/v3/openOrders",
            .query = {{"symbol", pair->symbol()}},
            .description = "Get open orders",
            .operation = "get_open_orders"};
  // The filters go into call.query, and the returned value is only checked for an error. This has
  // to happen before the call is moved into send.
  auto filtered = binance_market::open_order_filters(call.query, extra, kOpenOrderFilters);
  if (!filtered) co_return std::unexpected(std::move(filtered.error()));
  // Uses send and read_rows instead of fetch because the reply object is needed twice: for its
  // rows and, at the end, for its withheld member, which the row conversion takes.
  auto sent = co_await market::send(record_, std::move(call));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto rows = qz_core::client::rest::request::read_rows<records::GetOrderResult>(*sent, kOrderParseError);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  const auto convert = [](records::GetOrderResult&& row) { return records::into_unified(std::move(row)); };
  co_return venue::convert_symbol_rows(std::move(*rows), convert, "open order", record_.market.log_target,
                                       sent->withheld);
}

// Spot holds no positions: "Rest API does not support get open positions!".
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  // Fails without sending a request, whatever pair or parameters are given.
  co_return make_unsupported(std::string(binance_market::kNoPositions));
}

// GET /api/v3/account: one balance per asset.
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<ent::Params>) const {
  // The asset list and the extra parameters are unnamed and have no effect, so a caller that wants
  // certain assets must pick them from the full result.
  Call call{.path = "/api/v3/account", .description = "Get wallet balance", .operation = "get_account_balance"};
  auto account = co_await market::fetch<records::AccountInfo>(record_, std::move(call), kOrderParseError);
  if (!account) co_return std::unexpected(std::move(account.error()));
  std::vector<ent::UnifiedBalance> out;
  out.reserve(account->balances.size());
  // Rows keep the venue's order and none is filtered out; an account without balances gives an
  // empty vector, not an error.
  for (const auto& row : account->balances) out.push_back(records::into_unified(row));
  co_return out;
}

awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params>) const {
  // Goes through the held listing instead of building a Call of its own; the extra parameters are
  // ignored.
  co_return co_await record_.listing.lookup(std::move(pair), exchange());
}

// GET /api/v3/depth (the extra "limit", else 20).
awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params> extra) const {
  // The limit is settled first, so an unusable one ends the operation before a request is built.
  auto limit = market::depth_limit(ent::Exchange::MexcSpot, extra);
  if (!limit) co_return std::unexpected(std::move(limit.error()));
  // Market data needs no key, so the call is marked as not private.
  Call call{.path = "/api/v3/depth",
            .query = {{"limit", *limit}, {"symbol", pair.symbol_by_exchange(ent::Exchange::MexcSpot)}},
            .description = "Order book for '" + pair.to_string() + "'",
            .operation = "get_order_book_snapshot",
            .private_call = false};
  auto snapshot = co_await market::fetch<binance::records::OrderBookSnapshot>(record_, std::move(call),
                                                                             "Unable to parse order book: ");
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  // Serves both sides of the book: price, quantity and order of the levels stay as received, and
  // each level is tagged Update.
  const auto levels = [](const std::vector<binance::records::Level>& in) {
    std::vector<ent::Level> out;
    out.reserve(in.size());
    for (const auto& l : in) out.push_back(ent::Level{l.price, l.quantity, ent::LevelAction::Update});
    return out;
  };
  // Bids go first and asks second in the braced pair; swapping them would still compile. The pair
  // is moved only here, after the query and the description have read it.
  co_return mexc::records::book_of({levels(snapshot->bids), levels(snapshot->asks)}, snapshot->last_update_id,
                                   std::nullopt, std::move(pair), ent::Exchange::MexcSpot);
}

}  // namespace qz_exchanges::mexc::spot::client

// Stands at global scope, hence the fully qualified class name.
QZ_VENUE_REST(qz_exchanges::mexc::spot::client::Client);
