/*
 * Implements the spot operations behind the twin clients, whose differences come from a Rules
 * value: market, extra-parameter table and leverage flag. build makes the Record with market,
 * endpoint and instrument listing that the client methods read. A placement has two halves:
 * prepare checks the order against the listing and builds the body, then send posts it and joins
 * the reply with the order. place_order runs them back to back, while replace_order puts the
 * cancellation of the old order between them. Failures come back as the error side of Expected.
 */
#include "qz-exchanges/src/bybit/spot/twin.hpp"

#include <cctype>

#include <fmt/format.h>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/bybit/orders.hpp"
#include "qz-exchanges/src/bybit/spot/records.hpp"

namespace qz_exchanges::bybit::spot::twin {

namespace num = qz_core::utils::json::number;

namespace {

// The key of an instrument row, "BTC" and "USDT" giving "BTCUSDT". prepare looks rows up by the
// pair's symbol(), so both texts must have the same form.
std::string by_pair(const records::GetSpotSymbolData& row) { return row.base_coin + row.quote_coin; }

// "The quantity is invalid: 0.0001, limit quantity must be within: 0.001, and: 100.0 or market
// quantity must be within: 10.0, and: 1000000.0 "
qz_core::utils::Error invalid_quantity(double quantity, const records::GetSpotLotSizeFilter& lot) {
  return qz_core::domain::exchanges::common::invalid_order(fmt::format(
      "The quantity is invalid: {}, limit quantity must be within: {}, and: {} or market quantity must be within: {}, "
      "and: {} ",
      num::debug(quantity), num::debug(lot.min_order_qty), num::debug(lot.max_order_qty), num::debug(lot.min_order_amt),
      num::debug(lot.max_order_amt)));
}

// The "qty" of a placement: a market buy's quote amount, else the base quantity.
Expected<std::string> qty_text(const ent::OrderRequest& order, const records::GetSpotSymbolData& row) {
  // Only a market buy is sized in quote currency. Limit orders and market sells take the first
  // branch and are sized in base currency.
  const auto& lot = row.lot_size_filter;
  const bool market_buy = order.order_type.kind == ent::OrderType::Kind::Market && order.side == ent::OrderSide::Buy;
  if (!market_buy) {
    // Both bounds are inclusive and apply to the quantity before rounding. Written as a negated
    // range, the test also refuses NaN, for which every comparison is false.
    if (!(lot.min_order_qty <= order.quantity && order.quantity <= lot.max_order_qty))
      return std::unexpected(invalid_quantity(order.quantity, lot));
    // The step is taken from the minimum quantity's decimals, and num::plain writes the result as
    // the text the body carries.
    auto places = records::decimal_places(lot.min_order_qty, "minOrderQty", row.symbol);
    if (!places) return std::unexpected(std::move(places.error()));
    return num::plain(qz_core::utils::precision::round_with_precision(*places, order.quantity));
  }
  auto places = records::decimal_places(lot.quote_precision, "quotePrecision", row.symbol);
  if (!places) return std::unexpected(std::move(places.error()));
  // A market buy therefore needs a price in the order, although the price itself is not sent:
  // quantity 0.5 at 20000 becomes an amount of 10000.
  const double product = order.quantity * order.price;
  // Refuses a product that Decimal96 cannot represent before it reaches the rounding.
  if (!qz_core::utils::precision::Decimal96::from_double(product))
    return std::unexpected(invalid_quantity(order.quantity, lot));
  const double amount = qz_core::utils::precision::round_with_precision(*places, product);
  // Here the limits are checked after rounding, on the very amount that is sent. The error still
  // reports the order's base quantity, not this amount.
  if (!(lot.min_order_amt <= amount && amount <= lot.max_order_amt))
    return std::unexpected(invalid_quantity(order.quantity, lot));
  return num::plain(amount);
}

}  // namespace

Expected<kit::Query> instruments_query(const std::optional<ent::CurrencyPair>& pair,
                                       const std::optional<ent::Params>& extra) {
  // The category is set first and cannot be replaced by the caller, since the loop lets through
  // only "limit", "baseCoin" and "cursor". Extras of cursor "abc" and category "linear" give
  // category "spot" and cursor "abc".
  kit::Query query{{"category", "spot"}};
  if (pair) query["symbol"] = pair->symbol();
  if (!extra) return query;
  for (const auto& [key, value] : *extra) {
    if (key == "limit") {
      // A refused limit fails the whole query, whereas an unknown key is just skipped.
      if (auto refused = orders::check_limit(value)) return std::unexpected(std::move(*refused));
    } else if (key != "baseCoin" && key != "cursor") {
      continue;
    }
    query[key] = value;
  }
  return query;
}

awaitable<Expected<SymbolPage>> get_symbol_info(const kit::Endpoint& endpoint, std::optional<ent::CurrencyPair> pair,
                                                std::optional<ent::Params> extra) {
  auto query = instruments_query(pair, extra);
  // A bad extra parameter ends the call here, before any request is made.
  if (!query) co_return std::unexpected(std::move(query.error()));
  auto task = market::instruments_page<SymbolPage>(endpoint, std::move(*query));
  co_return co_await std::move(task);
}

awaitable<Expected<Record>> build(const Rules& twin, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  Environment environment) {
  // by_pair tells the shared builder how to key each instrument row.
  auto task = market::build<records::GetSpotSymbolResult>(twin.market, std::move(config), environment, &by_pair);
  co_return co_await std::move(task);
}

// Spot has no positions to list, so the answer is the same error whatever the arguments, and no
// request is sent.
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  co_return make_unsupported("Rest API does not support get open positions!");
}

// ---- Placement -----------------------------------------------------------------------------

awaitable<Expected<Client::Placement>> Client::prepare(const ent::OrderRequest& order,
                                                     std::string_view operation) const {
  // Takes the listing through for_request with this order's symbol, and so must run before
  // anything that depends on the instrument's limits.
  auto listing = record_.listing.for_request({order.currency_pair.symbol()}, operation);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto it = (*listed)->rows.find(order.currency_pair.symbol());
  // A pair without a row cannot be sized, so it is refused here. The iterator refers to rows
  // reached through `listed`, which must stay alive until qty_text has read the row.
  if (it == (*listed)->rows.end()) co_return ent::invalid_pair(order.currency_pair);
  auto qty = qty_text(order, it->second);
  if (!qty) co_return std::unexpected(std::move(qty.error()));
  const ent::Exchange exchange = record_.market.exchange;
  const auto kind = order.order_type.kind;
  Placement p;
  kit::Body& body = p.body;
  body["symbol"] = json::Value(order.currency_pair.symbol());
  body["qty"] = json::Value(*qty);
  body["reduceOnly"] = json::Value("false");
  body["positionIdx"] = json::Value("0");
  if (kind != ent::OrderType::Kind::Market) {
    // post_only wins over the order's own time in force: GTC with post_only set is sent as
    // PostOnly. Market orders carry no timeInForce at all.
    const auto tif = order.post_only ? ent::TimeInForce::PostOnly : order.time_in_force;
    body["timeInForce"] = json::Value(ent::order::to_exchange_format(tif, exchange));
  }
  // Only a plain limit order sends its price. For a market buy the price has already gone into
  // qty.
  if (kind == ent::OrderType::Kind::Limit) body["price"] = json::Value(num::plain(order.price));
  body["side"] = json::Value(ent::order::to_exchange_format(order.side, exchange));
  body["orderType"] = json::Value(order.order_type.to_exchange_format(exchange));
  body["category"] = json::Value(std::string(record_.market.category));
  if (order.client_order_id) body["orderLinkId"] = json::Value(order.client_order_id->value);
  // Sent as a number, unlike the text values above, and left out entirely when the rules do not
  // ask for it.
  if (twin_->always_leverage) body["isLeverage"] = json::Value(1);
  // Extras are applied once the standard fields are in place. They are handed the headers too, so
  // an extra can end up outside the body, and a refusal here stops the order before it is sent.
  auto applied = market::apply_extras(body, order.extra_params, twin_->extras, &p.headers);
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  co_return p;
}

awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::send(Placement placement,
                                                                              const ent::OrderRequest& order) const {
  // The placement is used up here, body and headers both moved out, so each send needs its own
  // prepare.
  auto task = market::create_order(record_.market, record_.endpoint, std::move(placement.body),
                               "Place order for " + order.debug(), std::move(placement.headers));
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The reply is combined with the order that was asked for, so `order` must outlive the wait
  // above.
  co_return records::into_unified(*reply, order, record_.market.exchange);
}

awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  // `order` is held by value in this coroutine, which keeps the references given to prepare and
  // send valid across both waits.
  auto preparing = prepare(order, "place_order");
  auto placement = co_await std::move(preparing);
  if (!placement) co_return std::unexpected(std::move(placement.error()));
  auto task = send(std::move(*placement), order);
  co_return co_await std::move(task);
}

awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::replace_order(
    ent::ReplaceOrderRequest request) const {
  // The new id is demanded before anything else, so a request without one leaves the old order
  // alone.
  const auto* new_id = orders::find(request.extra_params, "new_client_order_id");
  if (!new_id) co_return make_error("new_client_order_id is required!");
  std::string type;
  if (const auto* t = orders::find(request.extra_params, "order_type")) type = *t;
  // Lower-casing lets "Market" and "MARKET" match below. The cast to unsigned char is needed
  // because std::tolower is undefined for negative char values.
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  ent::OrderRequest order;
  order.currency_pair = request.currency_pair;
  order.side = request.side;
  // Any text other than "market", or none, gives a limit order.
  order.order_type = type == "market" ? ent::OrderType::market() : ent::OrderType::limit();
  order.time_in_force = request.time_in_force.value_or(ent::TimeInForce::GTC);
  order.quantity = request.quantity;
  order.client_order_id = ent::ClientOrderId(*new_id);
  order.price = request.price;
  order.reduce_only = request.reduce_only;
  order.post_only = request.post_only.value_or(false);
  order.hedge_mode = request.hedge_mode;
  order.extra_params = request.extra_params;
  // The new order is checked before the old one goes.
  auto preparing = prepare(order, "replace_order");
  auto placement = co_await std::move(preparing);
  // Returning here leaves the old order untouched, because no cancellation has been sent yet.
  if (!placement) co_return std::unexpected(std::move(placement.error()));

  ent::CancelOrderRequest cancel;
  cancel.currency_pair = request.currency_pair;
  cancel.order_id = request.order_id;
  auto cancelling = cancel_order(std::move(cancel));
  auto cancelled = co_await std::move(cancelling);
  // After a failed cancellation the new order is not sent, so this call cannot leave both orders
  // standing.
  if (!cancelled) co_return std::unexpected(std::move(cancelled.error()));
  // The new order goes only once the venue's reply names the old one cancelled.
  if (!request.order_id.named_by(cancelled->exchange_order_id, cancelled->client_order_id))
    co_return std::unexpected(qz_core::domain::exchanges::common::unknown_answer(
        "replace_order", "its cancellation without naming the order " + request.order_id.to_string() + ": " +
                             json::serialize(json::write(cancelled->orig))).boxed());

  // From here on the old order is gone, and a failure can no longer be undone by this method.
  auto placing = send(std::move(*placement), order);
  auto placed = co_await std::move(placing);
  if (!placed) {
    auto e = std::move(placed.error());
    // The caller must learn that neither order stands, so the placement error is wrapped with that
    // fact. The text is built before `e` is moved from on the next line.
    const std::string text = "Order " + request.order_id.debug() + " was cancelled and not replaced: " + e.display();
    co_return std::unexpected(std::move(e).context(text));
  }
  co_return std::move(*placed);
}

// ---- Cancellation, listings and balance ----------------------------------------------------

awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  // The pair is optional in the request type, but the shared cancellation needs its symbol.
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  kit::Body more;
  // Of the extra parameters only "orderFilter" is passed on; the others are ignored.
  if (const auto* filter = orders::find(request.extra_params, "orderFilter")) more["orderFilter"] = json::Value(*filter);
  auto task = market::cancel_order(record_.market, record_.endpoint, request.currency_pair->symbol(), request.order_id,
                               std::move(more));
  co_return co_await std::move(task);
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::order_book(ent::CurrencyPair pair) const {
  // The listing goes along with the symbol, as the shared snapshot code takes both.
  auto task = market::get_order_book_snapshot(record_.market, record_.endpoint, pair.symbol(), record_.listing,
                                              "Unable to parse fee rate from Bybit: ");
  co_return co_await std::move(task);
}

awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> Client::collateral(std::vector<std::string> assets) const {
  // The request names no coin; the choice of assets is made afterwards on the returned list. An
  // empty `assets` therefore still costs one request and gives an empty result.
  kit::Call call{.path = "/v5/account/collateral-info",
                 .description = "Collateral info for bybit",
                 .operation = "get_spot_margin_info"};
  auto task = kit::fetch<records::Response<records::CollateralInfoList>>(record_.endpoint, std::move(call),
                                                                       "Unable to parse collaterral info: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::vector<std::string> missing;
  auto out = spot::records::select_assets(reply->result, assets, record_.market.exchange, &missing);
  // An asset the venue does not list is logged, not treated as a failure. The result can be
  // shorter than `assets`, so match records by coin and not by position.
  for (const auto& asset : missing)
    QZ_ERROR(record_.market.log_target, "Cant find this asset: {} in spot margin info", asset);
  co_return out;
}

}  // namespace qz_exchanges::bybit::spot::twin
