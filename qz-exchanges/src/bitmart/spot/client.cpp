/*
 * Implements Bitmart's spot trading and account calls over REST. Each method builds a call, sends
 * it with the access it needs (public, keyed or signed), and converts the reply into unified
 * records, passing an error on as soon as a step fails. `create` gives the shared setup the symbol
 * list fetch and its conversion, and `place_order` later looks up its symbol's information before
 * sizing the order. Symbols are derived from the currency pair for this exchange on each call.
 */
#include "qz-exchanges/src/bitmart/spot/client.hpp"

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-exchanges/src/bitmart/orders.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::bitmart::spot::client {

namespace bmr = qz_exchanges::bitmart::records;
using market::Access;

namespace {

// Used for the wallet reply as well as for order replies, so a change of this text also changes
// the balance errors.
constexpr std::string_view kOrderPrefix = "Unable to parse order: ";
constexpr std::string_view kBookPrefix = "Unable to parse order book: ";

// The coroutine keeps `connection` by reference across its suspension, so the caller must keep
// that object alive until the awaited result is there.
awaitable<Expected<records::SymbolList>> fetch_symbols(const market::Connection& connection) {
  kit::Call call{.path = "/spot/v1/symbols/details", .description = "Get Exchange Info", .operation = "get_symbol_info"};
  auto fetching = kit::fetch<records::SymbolList>(connection.endpoint, std::move(call), "Unable to parse symbol info: ");
  co_return co_await std::move(fetching);
}

// Gives the conversion the (list, market) shape that `market::create` is handed; of the market
// only the log target is used.
Expected<ent::SymbolInfoMap> unify_symbols(const records::SymbolList& list, const market::Market& market) {
  return records::unify_symbols(list, market.log_target);
}

kit::Call post(std::string_view path, const orders::Body& body, std::string description, std::string_view operation) {
  return kit::post_call(path, kit::body_value(body), std::move(description), operation);
}

}  // namespace

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  // Returned without co_await: this function is not a coroutine itself, and the caller awaits the
  // shared setup directly.
  return market::create<Client, records::SymbolList>(kMarket, std::move(config), environment, &fetch_symbols,
                                                     &unify_symbols);
}

// Has three outcomes: an error when the book cannot be fetched, an empty optional when it has no
// asks, else the price of the first ask received. One level is requested, as no other is used.
awaitable<Expected<std::optional<double>>> Client::best_ask(const std::string& symbol) const {
  kit::Call call{.path = "/spot/quotation/v3/books", .query = {{"limit", "1"}, {"symbol", symbol}},
                 .description = "Reference price for '" + symbol + "'", .operation = "get_order_book_snapshot"};
  auto book = co_await fetch<bmr::OrderBookSnapshot>(std::move(call), Access::Public, kBookPrefix);
  if (!book) co_return std::unexpected(std::move(book.error()));
  if (book->asks.empty()) co_return std::optional<double>{};
  co_return std::optional<double>(book->asks.front().price);
}

awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  const std::string symbol = order.currency_pair.symbol_by_exchange(exchange());
  // Comes first because the sizing below needs the symbol's information; a failure here ends the
  // call before any order is sent.
  auto info = co_await info_of(symbol, "place_order");
  if (!info) co_return std::unexpected(std::move(info.error()));
  if (auto ok = orders::offered(order, exchange()); !ok) co_return std::unexpected(std::move(ok.error()));
  std::optional<double> reference;
  // Such an order needs a price to convert between base and quote amounts. A positive order price
  // is taken as it is: 25000 gives reference 25000 and no extra request. With price 0 the best ask
  // is fetched instead. If the book has no asks, `reference` stays empty and `spot_placement` gets
  // it that way.
  if (orders::spot_sizes_in_quote(order)) {
    if (order.price > 0) {
      reference = order.price;
    } else {
      // The order itself must be signed, which needs a memo, so this refuses before spending a
      // book request on a price that could not be used.
      if (!has_memo_) co_return make_error(market::no_memo_text(exchange(), "place_order"));
      auto ask = co_await best_ask(symbol);
      if (!ask) co_return std::unexpected(std::move(ask.error()));
      reference = *ask;
    }
  }
  auto placement = orders::spot_placement(order, symbol, *info, reference);
  if (!placement) co_return std::unexpected(std::move(placement.error()));
  auto call = post("/spot/v2/submit_order", placement->body, "Place order for " + order.debug(), "place_order");
  auto reply = co_await fetch<records::CreateOrderResult>(std::move(call), Access::Signed, kOrderPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Quantity, price and time in force come from the placement rather than the request, so the
  // unified order reports what was put into the body.
  records::Placed sent{symbol, placement->quantity, placement->price, placement->time_in_force};
  co_return records::placed_order(std::move(*reply), order, sent);
}

// "Symbol is required!" without a pair. Done on Bitmart's success reply, `data {"result": true}`
// (it names no order); a result of false is the venue's refusal (an ExchangeError of kind
// Unknown), any other reply an unknown outcome.
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  std::string symbol = request.currency_pair->symbol_by_exchange(exchange());
  orders::Body body{{"symbol", json::Value(symbol)}};
  orders::put_order_id(body, request.order_id);
  // Sent and read in two steps, unlike the calls that use `fetch`, because the raw reply in `sent`
  // is needed again below if it does not confirm the cancellation.
  auto sent = co_await send_call(post("/spot/v3/cancel_order", body, "Cancel order", "cancel_order"), Access::Signed);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<bmr::Response<records::CancelOrderResult>>(*sent, kOrderPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The venue's word that it did not cancel the order, whatever the reason (it gives none).
  if (reply->data.result == false)
    co_return std::unexpected(qz_core::domain::exchanges::common::ExchangeError(
                                  qz_core::domain::exchanges::common::ExchangeErrorType::Kind::Unknown,
                                  "Bitmart did not cancel the order " + request.order_id.to_string() + " of " +
                                      symbol + " (result: false)")
                                  .boxed());
  // Reached when the result was not false, so this catches a reply that parsed but gave no
  // verdict. The order may or may not be gone; returning a cancelled order here would let a caller
  // drop one that can still fill.
  if (reply->data.result != true)
    co_return std::unexpected(
        venue::unconfirmed(*sent, "cancel_order", "without its success reply (\"result\": true)"));
  // `symbol` is moved only here, after the body took its copy and the refusal text had its chance
  // to use it.
  co_return records::cancelled_order(std::move(reply->data), request, std::move(symbol));
}

awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  // The pair is mandatory in this request, so the call is always limited to one symbol. The caller
  // learns success or failure, not which orders were cancelled.
  orders::Body body{{"symbol", json::Value(request.currency_pair.symbol_by_exchange(exchange()))}};
  co_return co_await confirm_call(post("/spot/v4/cancel_all", body, "Cancel all order", "cancel_all_orders"),
                                  Access::Signed);
}

// Extra parameters "startTime", "endTime", "limit" (orders.hpp); a row that does not read or
// convert is left out with a WARN. A read though sent as a POST: a reply that does not read is a
// ParsingError, and a lost one is asked again.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  std::optional<std::string> symbol;
  // Without a pair `symbol` stays empty and is handed on like that, leaving the body's form to
  // `spot_open_orders_query`, which can also reject the extra parameters.
  if (pair) symbol = pair->symbol_by_exchange(exchange());
  auto body = orders::spot_open_orders_query(symbol, extra);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto call = post("/spot/v4/query/open-orders", *body, "Get open orders", "get_open_orders");
  // Must be set before `call` is moved into `fetch`; it marks this POST as a read.
  call.effect = qz_core::client::rest::exchange_client::Effect::NoOrderChange;
  // Rows are dropped in two stages: unreadable ones here, unconvertible ones in `convert_rows`. Of
  // three rows with one of each kind, one order is returned and the call still succeeds, so an
  // order absent from the result is not proof that it is closed.
  auto rows = co_await fetch<std::vector<records::GetOrderResult>, json::SkipUnreadableRows<records::GetOrderResult>>(
      std::move(call), Access::Signed, kOrderPrefix);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  co_return market::convert_rows<ent::UnifiedOrder<records::GetOrderResult>>(
      std::move(*rows), [](records::GetOrderResult&& row) { return records::open_order(std::move(row)); },
      record_.market.log_target, "get_open_orders", record_.endpoint.transport->account());
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  // Fails at once without a request, whatever the arguments.
  co_return make_unsupported("Rest API does not support get open positions!");
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<ent::Params>) const {
  // Both arguments are ignored: a caller asking for certain currencies still gets the balances of
  // the whole wallet and must filter them itself. Keyed access sends no signature, so this call
  // works without a memo.
  kit::Call call{.path = "/spot/v1/wallet", .description = "Get wallet balance", .operation = "get_account_balance"};
  auto wallet = co_await fetch<records::WalletData>(std::move(call), Access::Keyed, kOrderPrefix);
  if (!wallet) co_return std::unexpected(std::move(wallet.error()));
  co_return records::balances(wallet->wallet);
}

// Extra parameter "limit" (default 50) sent as given.
awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params> extra) const {
  // Kept as text and not checked here, so a bad limit shows only in the venue's answer.
  std::string limit = "50";
  if (extra)
    if (auto it = extra->find("limit"); it != extra->end()) limit = it->second;
  kit::Call call{.path = "/spot/quotation/v3/books",
                 .query = {{"limit", std::move(limit)}, {"symbol", pair.symbol_by_exchange(exchange())}},
                 .description = "Order book for '" + pair.to_string() + "'",
                 .operation = "get_order_book_snapshot"};
  auto book = co_await fetch<bmr::OrderBookSnapshot>(std::move(call), Access::Public, kBookPrefix);
  if (!book) co_return std::unexpected(std::move(book.error()));
  // The factor 1.0 leaves sizes unchanged, since spot levels are not counted in contracts: a level
  // of 2.5 stays 2.5.
  co_return bmr::order_book(*book, pair, 1.0, exchange());
}

}  // namespace qz_exchanges::bitmart::spot::client

QZ_VENUE_REST(qz_exchanges::bitmart::spot::client::Client);
