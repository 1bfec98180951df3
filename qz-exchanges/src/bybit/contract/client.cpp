/*
 * Turns unified orders, cancellations, position queries and funding-rate queries into Bybit V5
 * contract calls, for whichever market the client's record describes. Placement first obtains the
 * instrument listing, builds a body against it and then hands that body to the shared market
 * functions. Cancellation and positions go straight to those functions, while the funding rate is
 * fetched here and then matched with symbol data. Failures travel back as the error side of
 * Expected, so each step is checked before the next one uses its value.
 */
#include "qz-exchanges/src/bybit/contract/client.hpp"


namespace qz_exchanges::bybit::contract {

using kit::Call;

namespace {

// Supplies the key of the row map. quantity_text searches that map with pair.symbol(), so the two
// spellings must agree or every lookup misses.
std::string by_symbol(const records::GetFuturesSymbolData& row) { return row.symbol; }

}  // namespace

// `market` is held by reference across the suspension, so it must outlive the awaited result;
// kLinear and kInverse do, being namespace-scope constants.
awaitable<Expected<Record>> build(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  Environment environment) {
  auto task = market::build<records::GetFuturesSymbolResult>(market, std::move(config), environment, &by_symbol);
  co_return co_await std::move(task);
}

// ---- Bodies --------------------------------------------------------------------------------

Expected<std::string> Client::quantity_text(const Listed& listed, const ent::CurrencyPair& pair, double quantity) {
  // A pair absent from the listing ends here with an error, since without its row there are no lot
  // limits to check the quantity against.
  auto it = listed.rows.find(pair.symbol());
  if (it == listed.rows.end()) return ent::invalid_pair(pair);
  const auto& lot = it->second.lot_size_filter;
  return market::quantity_text(lot.min_order_qty, lot.max_order_qty, quantity, it->first);
}

// Fails on an unsupported order type or a rejected quantity, and the caller then gets no partial
// body.
Expected<kit::Body> Client::order_body(const Listed& listed, const ent::OrderRequest& order,
                                       std::optional<ExtraHeaders>* extra_headers) const {
  using K = ent::OrderType::Kind;
  const ent::Exchange exchange = record_.market.exchange;
  kit::Body body;
  body["symbol"] = json::Value(order.currency_pair.symbol());
  body["reduceOnly"] = json::Value(order.reduce_only);
  body["side"] = json::Value(ent::order::to_exchange_format(order.side, exchange));
  const K kind = order.order_type.kind;
  // Stop kinds share the order type of their plain counterparts; what sets them apart is the
  // trigger fields added further down.
  if (kind == K::Market || kind == K::StopMarket) body["orderType"] = json::Value("Market");
  else if (kind == K::Limit || kind == K::StopLimit) body["orderType"] = json::Value("Limit");
  else return make_error("Invalid order type: " + order.order_type.debug());

  auto qty = quantity_text(listed, order.currency_pair, order.quantity);
  if (!qty) return std::unexpected(std::move(qty.error()));
  body["qty"] = json::Value(*qty);

  body["positionIdx"] = json::Value(market::position_idx(record_.market, order));
  body["timeInForce"] = json::Value(ent::order::to_exchange_format(market::time_in_force(order), exchange));

  // A price set on a market or stop-market order is ignored, not sent.
  if (kind == K::Limit || kind == K::StopLimit) body["price"] = json::Value(json::number::plain(order.price));
  // For example, a StopLimit with price 100, trigger price 105 and direction Up yields orderType
  // "Limit", both prices, and triggerDirection 1 (fires on a rise); any other direction gives 2.
  if (kind == K::StopMarket || kind == K::StopLimit) {
    body["triggerPrice"] = json::Value(json::number::plain(order.order_type.trigger_price));
    body["triggerDirection"] = json::Value(order.order_type.trigger_direction == ent::Direction::Up ? 1 : 2);
  }
  if (order.client_order_id) body["orderLinkId"] = json::Value(order.client_order_id->value);

  // Runs last, so the caller's extra parameters meet a body that already holds the fields set
  // above.
  auto applied = market::apply_extras(body, order.extra_params, {}, extra_headers);
  if (!applied) return std::unexpected(std::move(applied.error()));
  return body;
}

// Quantity and price are both written every time, so a request that changes just one must still
// carry the other's current value.
Expected<kit::Body> Client::replace_body(const Listed& listed, const ent::ReplaceOrderRequest& request) const {
  kit::Body body;
  body["symbol"] = json::Value(request.currency_pair.symbol());
  auto qty = quantity_text(listed, request.currency_pair, request.quantity);
  if (!qty) return std::unexpected(std::move(qty.error()));
  body["qty"] = json::Value(*qty);
  market::put_order_id(body, request.order_id);
  body["price"] = json::Value(json::number::plain(request.price));
  return body;
}

// ---- Operations ----------------------------------------------------------------------------

awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  std::string description = "Place order for " + order.debug();
  auto listing = record_.listing.for_request({order.currency_pair.symbol()}, "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::optional<ExtraHeaders> extra;
  // `order` is passed by reference and must stay intact, because the conversion of the reply reads
  // it again at the end.
  auto body = order_body(**listed, order, &extra);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto task = market::create_order(record_.market, record_.endpoint, std::move(*body), std::move(description),
                               std::move(extra));
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(*reply, order, record_.market.exchange);
}

awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  // The pair is optional in the request type but needed here, so its absence is reported before
  // anything is sent.
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  auto task = market::cancel_order(record_.market, record_.endpoint, request.currency_pair->symbol(), request.order_id);
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  // Stays empty when no pair is given, which passes the query on without a symbol.
  std::optional<std::string> symbol;
  if (pair) symbol = pair->symbol();
  auto task = market::get_open_positions(record_.market, record_.endpoint, std::move(symbol), extra, record_.listing);
  co_return co_await std::move(task);
}

awaitable<Expected<ent::UnifiedFundingRate>> Client::get_funding_rate(ent::CurrencyPair pair) const {
  const ent::Exchange exchange = record_.market.exchange;
  Call call{.path = "/v5/market/tickers",
            .query = {{"category", std::string(record_.market.category)}, {"symbol", pair.symbol_by_exchange(exchange)}},
            .description = "Recent Funding rate for '" + pair.to_string() + "'",
            .operation = "get_funding_rate"};
  auto reply = co_await kit::fetch<records::Response<records::GetFundingRateResult>>(
      record_.endpoint, std::move(call), "Unable to parse funding rate: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Calling front() on an empty list would be undefined behaviour, so an empty reply becomes an
  // error naming the symbol.
  if (reply->result.list.empty())
    co_return make_error("No ticker in the funding rate reply for " + pair.symbol_by_exchange(exchange));
  const auto& ticker = reply->result.list.front();
  // Looks up the symbol the ticker itself reports, so this step has to follow the fetch.
  auto listing = record_.listing.symbols_for(record_.listing.lacking({ticker.symbol}), "get_funding_rate");
  auto symbols = co_await std::move(listing);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  co_return records::into_unified(ticker, exchange, **symbols);
}

}  // namespace qz_exchanges::bybit::contract
