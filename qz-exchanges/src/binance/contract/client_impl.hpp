// The definitions of contract::Client<R>; a market's client.cpp includes this file and
// instantiates the template for its records.
#pragma once

#include <cmath>

#include "qz-core/src/client/rest/batch.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/binance/contract/client.hpp"
#include "qz-exchanges/src/binance/contract/orders.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::binance::contract {

namespace detail {

// Whether the market's conversion of a record T looks its symbol up in the symbol information.
template <class R, class T>
concept ReadsSymbols =
    requires(T record, const ent::SymbolInfoMap& symbols) { into_unified(std::move(record), R::kMarket.exchange, symbols); };

// The unified order of a venue record: the market's conversion, which may look the record's
// symbol up in the client's symbol information.
template <class R, class T>
Expected<ent::UnifiedOrder<T>> unified(T record, const ent::SymbolInfoMap& symbols) {
  // Just the branch that fits is instantiated, so a market whose conversion takes no symbol map
  // still compiles. An error from the conversion goes back to the caller unchanged.
  if constexpr (ReadsSymbols<R, T>)
    return into_unified(std::move(record), R::kMarket.exchange, symbols);
  else
    return into_unified(std::move(record), R::kMarket.exchange);
}

// Matches the venue's answers to the orders by position: entry i belongs to asked[i], so the
// caller must fill asked in the order in which it wrote the batch. An entry with a record becomes
// a full unified order. An entry without one gets the exchange, the symbol and the client order
// id, which tell the caller which order it was. The result has one element per entry, in the same
// order.
template <class R, class T>
Expected<std::vector<BatchOrder<T>>> batch_orders(std::vector<records::BatchEntry<T>> entries,
                                                  const std::vector<Asked>& asked, const ent::SymbolInfoMap& symbols) {
  std::vector<BatchOrder<T>> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    BatchOrder<T> o;
    if (entries[i].record) {
      // The record is copied here and not moved, because the whole entry goes into orig further
      // down and must still hold it.
      auto u = unified<R>(*entries[i].record, symbols);
      // One record that cannot be converted fails the whole batch: the orders converted so far are
      // dropped and the caller gets just the error.
      if (!u) return std::unexpected(std::move(u.error()));
      // Assigning through the base reference copies the base part alone, so price, quantity and
      // is_reduce_only have to follow one by one.
      static_cast<ent::order::UnifiedOrderBase&>(o) = *u;
      o.price = u->price;
      o.quantity = u->quantity;
      o.is_reduce_only = u->is_reduce_only;
    } else {
      o.exchange = R::kMarket.exchange;
      // Without this bound, a reply with more entries than orders would read past the end of
      // asked. With 3 entries for 2 orders, entry 2 without a record keeps just the exchange.
      if (i < asked.size()) {
        o.symbol = asked[i].symbol;
        o.client_order_id = ent::ClientOrderId(asked[i].client_order_id);
      }
    }
    // Must come after the last use of entries[i], since the entry is moved away. Rejected orders
    // keep their raw entry too, so the caller can read what the venue answered.
    o.orig = std::move(entries[i]);
    out.push_back(std::move(o));
  }
  return out;
}

// Joins the debug() text of the items with commas, for the descriptions of batch calls; an empty
// list gives [].
template <class T>
std::string list_debug(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].debug();
  return out + "]";
}

}  // namespace detail

namespace detail {
// The market's conversion of its exchange information (found by lookup).
template <class R>
Expected<ent::SymbolInfoMap> unify_contracts(const typename R::SymbolInfoResult& info) {
  // Gives the overloaded into_unified one fixed signature, so that build can pass it as a template
  // argument. The overload is picked by the type of info when the template is instantiated.
  return into_unified(info);
}
}  // namespace detail

template <class R>
awaitable<Expected<Record<R>>> Client<R>::build(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                Environment environment) {
  return binance::market::build<typename R::SymbolInfoResult, &detail::unify_contracts<R>>(
      R::kMarket, std::move(config), environment, &R::SymbolInfoResult::symbols);
}

template <class R>
template <class T>
Expected<ent::UnifiedOrder<T>> Client<R>::unified(T record, const ent::SymbolInfoMap& symbols) {
  // The detail:: prefix is needed: an unqualified call would find this member again instead of the
  // free function.
  return detail::unified<R>(std::move(record), symbols);
}

// Works in two steps: get symbol information for the rows' symbols, then convert the rows against
// it. If the first step fails, no row is converted and its error is returned.
template <class R>
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client<R>::unified_positions(
    std::vector<records::PositionRisk> rows) const {
  // The rows must still be whole here, because their symbols decide what the listing is asked for.
  // They are moved only after the await has succeeded.
  auto listing = record_.listing.symbols_for(record_.listing.lacking_named(rows, &records::PositionRisk::symbol),
                                             "get_open_positions");
  auto symbols = co_await std::move(listing);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  // The lambda borrows symbols by reference, so symbols must stay in this frame until the
  // conversion is done. The double dereference goes through the Expected and then through the
  // pointer it holds.
  co_return venue::convert_symbol_rows(
      std::move(rows),
      [&symbols](records::PositionRisk&& row) { return records::into_unified(row, R::kMarket.exchange, **symbols); },
      "position row", record_.market.log_target, record_.endpoint.transport->account());
}

// The rows are keyed by the venue's symbol, so the pair is translated first. An unlisted contract
// gives nullopt, which is no error yet: contract::orders::order_params refuses an order without
// rules as an invalid pair.
template <class R>
std::optional<records::FuturesRules> Client<R>::rules(const Listed& listed, const ent::CurrencyPair& pair) {
  auto it = listed.rows.find(pair.symbol_by_exchange(R::kMarket.exchange));
  if (it == listed.rows.end()) return std::nullopt;
  return records::futures_rules(it->second.symbol_filters);
}

// Builds the parameters of one order, for place_order and for the orders of place_batch_order. The
// price for the value check comes from the order if it has one, else, in markets that value market
// orders, from the book. listed is a reference held across an await, so the caller must keep the
// listing alive until this finishes.
template <class R>
awaitable<Expected<binance::market::Query>> Client<R>::order_query(const Listed& listed,
                                                                 const ent::OrderRequest& order) const {
  auto contract = rules(listed, order.currency_pair);
  auto value_price = contract::orders::own_value_price(order);
  // A market order without a price is valued at the book (for a contract the client knows).
  if (R::kValuedMarketOrders && !value_price && contract) {
    // Runs once per unpriced market order, so a batch with three of them awaits three reference
    // prices, one after another, before it is sent.
    auto task = binance::market::reference_price(record_, R::kPaths.depth, order.currency_pair, order.side);
    value_price = co_await std::move(task);
    // A missing reference price does not stop the order: value_price stays empty and the
    // parameters are built without it.
    if (!value_price)
      QZ_WARN(R::kMarket.log_target, "The order value of a market order for {} is not checked: no reference price",
              order.currency_pair.to_string());
  }
  co_return R::order_params(contract, order, value_price);
}

// The order of steps matters: get the listing, build the parameters, send, convert the reply. A
// failure in the first two returns before the order is sent; an error after that does not tell
// whether the venue took the order.
template <class R>
awaitable<Expected<ent::UnifiedOrder<typename R::CreateOrderResult>>> Client<R>::place_order(ent::OrderRequest order) const {
  std::string description = "Place order for " + order.debug();
  auto listing =
      record_.listing.for_request({order.currency_pair.symbol_by_exchange(R::kMarket.exchange)}, "place_order");
  // The same listing supplies the filters for the parameters and the symbol map for the reply, so
  // listed has to live until the last statement.
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto query = co_await order_query(**listed, order);
  if (!query) co_return std::unexpected(std::move(query.error()));
  // COIN-M shows what it places (before the time stamp and signature are added).
  if constexpr (R::kMarket.exchange == ent::Exchange::BinanceInverse)
    QZ_INFO(R::kMarket.log_target, "Create order for {}", qz_core::utils::json::debug::map(*query));
  // The query is moved into the call here, so code that reads it, such as the log line above, must
  // come before.
  binance::market::Call call{.method = HTTPMethod::POST, .path = R::kPaths.order, .query = std::move(*query),
                           .description = std::move(description), .operation = "place_order"};
  auto reply = co_await binance::market::fetch_order<typename R::CreateOrderResult>(record_, std::move(call),
                                                                           "Unable to parse order: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return unified(std::move(*reply), (*listed)->unified);
}

template <class R>
awaitable<Expected<ent::UnifiedOrder<typename R::CancelOrderResult>>> Client<R>::cancel_order(
    ent::CancelOrderRequest request) const {
  // The pair is optional in a cancel request and is dereferenced for the symbol below, so this
  // check has to come first.
  if (!request.currency_pair) co_return qz_core::utils::make_error("Symbol is required!");
  binance::market::Call call{
      .method = HTTPMethod::DELETE,
      .path = R::kPaths.order,
      .query = binance::market::cancel_params(request.currency_pair->symbol_by_exchange(R::kMarket.exchange), request.order_id),
      .description = "Cancel order",
      .operation = "cancel_order"};
  auto reply = co_await binance::market::fetch_order<typename R::CancelOrderResult>(record_, std::move(call),
                                                                           "Unable to parse order: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The conversion below gets an empty symbol map. This stops the build for a market whose cancel
  // record needs symbols, instead of letting its lookups find nothing at run time.
  static_assert(!detail::ReadsSymbols<R, typename R::CancelOrderResult>);
  co_return unified(std::move(*reply), {});
}

template <class R>
awaitable<Expected<void>> Client<R>::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  binance::market::Call call{.method = HTTPMethod::DELETE, .path = R::kPaths.all_open_orders,
                           .description = "Cancel all order", .operation = "cancel_all_orders"};
  // Unlike in get_open_orders, the symbol is always set, so one call is limited to the orders of
  // one contract.
  call.query["symbol"] = request.currency_pair.symbol_by_exchange(R::kMarket.exchange);
  // Done on the futures markets' confirmation {"code": 200, "msg": "The operation of cancel all
  // open order is done."}; any other reply is an unknown outcome.
  co_return co_await venue::confirmed(binance::market::send(record_, std::move(call)),
                                      venue::SuccessReply::code_of("code", 200), "cancel_all_orders");
}

template <class R>
awaitable<Expected<std::vector<ent::UnifiedOrder<typename R::GetOrderResult>>>> Client<R>::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  binance::market::Call call{.path = R::kPaths.open_orders, .description = "Get open orders", .operation = "get_open_orders"};
  // Without a pair the query names no symbol, and the request is not limited to one contract.
  if (pair) call.query["symbol"] = pair->symbol_by_exchange(R::kMarket.exchange);
  // A market without filters drops this block, and extra is then ignored. Otherwise a refusal of
  // extra returns before the request is sent.
  if constexpr (!R::kOpenOrderFilters.empty()) {
    auto filtered = binance::market::open_order_filters(call.query, extra, R::kOpenOrderFilters);
    if (!filtered) co_return std::unexpected(std::move(filtered.error()));
  }
  using Row = typename R::GetOrderResult;
  // The branches use different overloads of list_orders: for a record that needs symbols the
  // listing is passed along, and the converter receives a symbol map as its second argument.
  if constexpr (detail::ReadsSymbols<R, Row>) {
    // convert lives in this coroutine's frame, and the task is awaited before the frame ends. It
    // needs no capture because unified is a static member.
    const auto convert = [](Row&& row, const ent::SymbolInfoMap& symbols) { return unified(std::move(row), symbols); };
    auto task = binance::market::list_orders<Row>(record_, std::move(call), record_.listing, convert);
    co_return co_await std::move(task);
  } else {
    // The empty map is never read: this branch is taken just for records whose conversion takes no
    // symbols.
    const auto convert = [](Row&& row) { return unified(std::move(row), {}); };
    auto task = binance::market::list_orders<Row>(record_, std::move(call), convert);
    co_return co_await std::move(task);
  }
}

// Unlike place_order, this neither gets the listing nor compares the request with the contract's
// filters; price and quantity are sent as given.
template <class R>
awaitable<Expected<ent::UnifiedOrder<typename R::ReplaceOrderResult>>> Client<R>::replace_order(
    ent::ReplaceOrderRequest request) const {
  binance::market::Call call{.method = HTTPMethod::PUT, .path = R::kPaths.order,
                           .query = contract::orders::modify_params(request, R::kMarket.exchange),
                           .description = "Replace order for " + request.debug(), .operation = "replace_order"};
  auto reply = co_await binance::market::fetch_order<typename R::ReplaceOrderResult>(record_, std::move(call),
                                                                            "Unable to parse order: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Guards the empty symbol map below, as in cancel_order.
  static_assert(!detail::ReadsSymbols<R, typename R::ReplaceOrderResult>);
  co_return unified(std::move(*reply), {});
}

// Returns the venue's rows unconverted; get_open_positions adds the conversion. The symbol is sent
// exactly as the caller wrote it.
template <class R>
awaitable<Expected<std::vector<records::PositionRisk>>> Client<R>::position_information(
    std::optional<std::string> symbol) const {
  binance::market::Call call{.path = R::kPaths.position_risk,
                           .description = "Position information for '" +
                                          json::debug::opt(symbol, [](const std::string& s) {
                                            return json::debug::str(s);
                                          }) + "'",
                           .operation = "position_information"};
  // An absent symbol leaves the parameter out instead of sending an empty one.
  if (symbol) call.query["symbol"] = *symbol;
  auto r = co_await binance::market::send(record_, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return kit::read_rows<records::PositionRisk>(*r, "Unable to parse positions: ");
}

template <class R>
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client<R>::get_open_positions(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params>) const {
  std::optional<std::string> symbol;
  if (pair) symbol = pair->symbol();
  // The rows have to come first, because unified_positions takes from them the symbols it needs.
  // The unnamed Params argument is not used.
  auto rows = co_await position_information(std::move(symbol));
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  co_return co_await unified_positions(std::move(*rows));
}

template <class R>
awaitable<Expected<ent::SymbolInfoMap>> Client<R>::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                   std::optional<ent::Params>) const {
  // Works from the client's listing; the unnamed Params argument is ignored, whereas
  // get_order_book_snapshot passes its own on.
  co_return co_await binance::market::symbol_info(record_.listing, std::move(pair), R::kMarket.exchange);
}

template <class R>
awaitable<Expected<ent::UnifiedOrderBook>> Client<R>::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                              std::optional<ent::Params> extra) const {
  co_return co_await binance::market::order_book(record_, R::kPaths.depth, std::move(pair), std::move(extra),
                                               record_.listing);
}

// The common tail of the three batch calls: send, parse, match the entries to their orders, log
// the rejections. asked must run parallel to the orders written into call. symbols is a reference
// held across an await, so its owner has to outlive the whole operation.
template <class R>
template <class T>
awaitable<Expected<std::vector<BatchOrder<T>>>> Client<R>::send_batch(binance::market::Call call,
                                                                      std::vector<Asked> asked,
                                                                      const ent::SymbolInfoMap& symbols) const {
  // Read before the next statement moves call away, since the warning at the end still needs it.
  const std::string_view operation = call.operation;
  auto sent = co_await binance::market::send(record_, std::move(call));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<std::vector<records::BatchEntry<T>>>(*sent, "Unable to parse order: ");
  // Failures up to here concern the whole batch. A single order without a record is no failure: it
  // stays in the result as its own element.
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto out = detail::batch_orders<R>(std::move(*reply), asked, symbols);
  if (!out) co_return std::unexpected(std::move(out.error()));
  qz_core::client::rest::batch::warn_rejections(R::kMarket.log_target, operation, *out, sent->withheld);
  co_return out;
}

template <class R>
awaitable<Expected<std::vector<BatchOrder<typename R::CreateOrderResult>>>> Client<R>::place_batch_order(
    std::vector<ent::OrderRequest> orders) const {
  binance::market::Call call{.method = HTTPMethod::POST, .path = R::kPaths.batch_orders,
                           .description = "Place order for " + detail::list_debug(orders),
                           .operation = "place_batch_order"};
  // The symbols are collected first, so one listing serves the whole batch. Repeats are kept: two
  // orders for one contract add its name twice.
  std::vector<std::string> named;
  for (const auto& order : orders) named.push_back(order.currency_pair.symbol_by_exchange(R::kMarket.exchange));
  auto listing = record_.listing.for_request(std::move(named), "place_batch_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::vector<binance::market::Query> objects;
  std::vector<Asked> asked;
  // The parameters of the whole batch are built before it is sent, and the first refusal ends the
  // call: if order 3 of 5 is refused, orders 1 and 2 are not placed either.
  for (const auto& order : orders) {
    auto query = co_await order_query(**listed, order);
    if (!query) co_return std::unexpected(std::move(query.error()));
    // objects and asked grow together: index i must mean the same order in both, because
    // batch_orders uses it to name an entry without a record.
    objects.push_back(std::move(*query));
    asked.push_back({order.currency_pair.symbol_by_exchange(R::kMarket.exchange),
                     order.client_order_id ? order.client_order_id->value : std::string()});
  }
  call.query["batchOrders"] = contract::orders::batch_text(objects);
  // listed stays in this frame until the await ends, which keeps the symbol map behind the
  // reference alive.
  co_return co_await send_batch<typename R::CreateOrderResult>(std::move(call), std::move(asked), (*listed)->unified);
}

template <class R>
awaitable<Expected<std::vector<BatchOrder<typename R::CancelOrderResult>>>> Client<R>::cancel_batch_order(
    std::vector<ent::CancelOrderRequest> requests) const {
  // Has to run before the loop: it refuses a request without a pair, and the loop dereferences
  // currency_pair without a test of its own.
  auto params = contract::orders::cancel_batch_params(requests, R::kMarket.exchange, R::kMarket.log_target);
  if (!params) co_return std::unexpected(std::move(params.error()));
  std::vector<Asked> asked;
  for (const auto& r : requests) {
    // The pointer is null when the order is not named by a client id. asked then holds an empty
    // id, and a rejected entry can be told by its position and symbol.
    const auto* c = r.order_id.client_id();
    asked.push_back({r.currency_pair->symbol_by_exchange(R::kMarket.exchange), c ? c->value : std::string()});
  }
  binance::market::Call call{.method = HTTPMethod::DELETE, .path = R::kPaths.batch_orders, .query = std::move(*params),
                           .description = "Cancel batch order", .operation = "cancel_batch_order"};
  static_assert(!detail::ReadsSymbols<R, typename R::CancelOrderResult>);
  // The empty map is a temporary that lives until the end of this statement, so past the co_await.
  // Storing the task and awaiting it later would leave send_batch with a dangling reference.
  co_return co_await send_batch<typename R::CancelOrderResult>(std::move(call), std::move(asked), {});
}

template <class R>
awaitable<Expected<std::vector<BatchOrder<typename R::ReplaceOrderResult>>>> Client<R>::replace_batch_order(
    std::vector<ent::ReplaceOrderRequest> requests) const {
  binance::market::Call call{.method = HTTPMethod::PUT, .path = R::kPaths.batch_orders,
                           .description = "Replace batch order for " + detail::list_debug(requests),
                           .operation = "replace_batch_order"};
  std::vector<binance::market::Query> objects;
  std::vector<Asked> asked;
  // Uses the same modify_params as replace_order, so a change carries the same keys alone or in a
  // batch. As there, no filters are consulted.
  for (const auto& r : requests) {
    objects.push_back(contract::orders::modify_params(r, R::kMarket.exchange));
    asked.push_back({r.currency_pair.symbol_by_exchange(R::kMarket.exchange),
                     r.client_order_id ? r.client_order_id->value : std::string()});
  }
  call.query["batchOrders"] = contract::orders::batch_text(objects);
  static_assert(!detail::ReadsSymbols<R, typename R::ReplaceOrderResult>);
  co_return co_await send_batch<typename R::ReplaceOrderResult>(std::move(call), std::move(asked), {});
}

}  // namespace qz_exchanges::binance::contract
