#include "qz-exchanges/src/gmex/spot/client.hpp"

#include <cmath>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/ids.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/text.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"
#include "qz-exchanges/src/venue/convert.hpp"

namespace qz_exchanges::gmex::spot::client {

using qz_core::domain::exchanges::common::invalid_order;

namespace precision = qz_core::utils::precision;
namespace checks = qz_core::client::rest::order_checks;

namespace {

constexpr std::string_view kOrderParseError = "Unable to parse order: ";

awaitable<Expected<records::MarketList>> fetch_markets(const market::Connection& connection) {
  kit::Call call{.path = "/api/open/exchange/getMarketList",
                 .description = "Get symbol info",
                 .operation = "get_symbol_info"};
  auto reply = co_await kit::fetch<records::MarketListReply>(connection.endpoint, std::move(call),
                                                             "Unable to parse symbol info: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::markets_of(std::move(*reply));
}

// The unified markets by pair name; a market that does not convert (a name without "/") is
// left out with a WARN.
Expected<ent::SymbolInfoMap> unify_markets(const records::MarketList& list, const market::Market& market) {
  const auto convert = [](const records::Market& row) { return records::into_unified(row); };
  return venue::unify_rows(list.markets, &records::Market::pair_name, convert, "market", market.log_target);
}

std::string pair_name_of(const records::Market& row) { return row.pair_name; }

// GMEX's "type": 2 market, 1 limit, 4 post-only limit.
Expected<int> type_code(const ent::OrderRequest& order) {
  using K = ent::OrderType::Kind;
  if (order.order_type.kind == K::Market) return 2;
  if (order.order_type.kind == K::Limit) return order.post_only ? 4 : 1;
  return make_error("not implemented: unimplemented order type in gmex spot");
}

// The amount to send, truncated to min_qty's decimal places, each an InvalidOrder where refused: a
// market buy spends quantity x price of the quote currency (a quantity above nothing, a value of
// at least one unit of those places: "The order value is invalid: 1e-7, order value must be at
// least: 0.0001"); every other order sends its quantity, at least min_qty ("The quantity is
// invalid: 0.5, limit quantity must be larger than: 1.0"; a quantity that is no finite number is
// refused alike). GMEX lists no largest order: either is at most 2^52 units of those places,
// as far as a double counts them (`order_checks::unlisted_maximum`).
Expected<std::string> amount_text(const records::Market& row, const ent::OrderRequest& order) {
  const auto decimals = precision::get_decimal_place(row.min_qty);
  const double step = std::pow(10.0, -static_cast<double>(decimals));
  if (order.order_type.kind == ent::OrderType::Kind::Market && order.side == ent::OrderSide::Buy) {
    if (!(order.quantity > 0)) return std::unexpected(checks::invalid("quantity", order.quantity, "greater than", 0.0));
    const double value = order.quantity * order.price;
    if (auto ok = checks::unlisted_maximum("order value", value, step, step); !ok) return std::unexpected(ok.error());
    return json::number::plain(precision::round_with_precision(decimals, value));
  }
  if (!(order.quantity >= row.min_qty) || !std::isfinite(order.quantity))
    return std::unexpected(invalid_order("The quantity is invalid: " + json::number::debug(order.quantity) +
                                         ", limit quantity must be larger than: " + json::number::debug(row.min_qty)));
  if (auto ok = checks::unlisted_maximum("quantity", order.quantity, row.min_qty, step); !ok)
    return std::unexpected(ok.error());
  return json::number::plain(precision::round_with_precision(decimals, order.quantity));
}

// "entrust_type" of a cancellation by exchange order id: 1 buy, 2 sell, from the extra
// parameter "side" (any case). Without it the order's side is unknown: refused before sending, an
// invalid order.
Expected<int> side_code(const std::optional<ent::Params>& extra) {
  using qz_core::domain::exchanges::common::invalid_order;
  const auto it = extra ? extra->find("side") : ent::Params::const_iterator{};
  if (!extra || it == extra->end())
    return std::unexpected(
        invalid_order("A cancellation by exchange order id needs the extra parameter \"side\" (buy or sell)"));
  const std::string side = qz_core::utils::text::to_lower(it->second);
  if (side == "buy") return 1;
  if (side == "sell") return 2;
  return std::unexpected(invalid_order("The extra parameter \"side\" must be buy or sell: " + it->second));
}

}  // namespace

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto loading = qz_exchanges::venue::load<records::MarketList>(market::kGmex, kSpot, std::move(config), environment,
                                                                &fetch_markets, &unify_markets);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return Client(qz_exchanges::venue::record_of(std::move(*loaded), &records::MarketList::markets, &pair_name_of));
}

// POST /api/open/exchange/storeEntrust: quantity checked against the market's min_qty and
// truncated to its decimals (a market buy sends the quote amount, quantity x price); Market,
// Limit and post-only Limit only. The reply's order id and client order id come back; a reply
// that names no order (`{}`, an id "", blank, 0 or below), or not under the client order id the
// caller gave (another id, or none), says nothing of the order, which may have been placed: an
// unknown outcome.
awaitable<Expected<ent::UnifiedOrder<records::OrderReply>>> Client::place_order(ent::OrderRequest order) const {
  const std::string symbol = order.currency_pair.symbol_by_exchange(ent::Exchange::GmexSpot);
  auto listing = record_.listing.for_request({symbol}, "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto row = (*listed)->rows.find(symbol);
  if (row == (*listed)->rows.end()) co_return ent::invalid_pair(order.currency_pair);
  if (!std::isfinite(order.price)) co_return std::unexpected(checks::invalid("price", order.price));
  auto amount = amount_text(row->second, order);
  if (!amount) co_return std::unexpected(std::move(amount.error()));
  auto type = type_code(order);
  if (!type) co_return std::unexpected(std::move(type.error()));
  const std::string client_order_id =
      order.client_order_id
          ? order.client_order_id->to_string()
          : ent::ClientOrderId::construct(qz_core::utils::ids::random_uuid(), ent::Exchange::GmexSpot).to_string();
  const std::string price = json::number::plain(order.price);
  json::Value body(json::Object{
      {"trigger_price", json::Value(price)},
      {"entrust_price", json::Value(price)},
      {"amount", json::Value(*amount)},
      {"direction", json::Value(order.side == ent::OrderSide::Buy ? "buy" : "sell")},
      {"total", json::Value(*amount)},
      {"symbol", json::Value(symbol)},
      {"type", json::Value(*type)},
      {"client_order_id", json::Value(client_order_id)},
  });
  kit::Call call{.method = HTTPMethod::POST,
                 .path = "/api/open/exchange/storeEntrust",
                 .body = std::move(body),
                 .description = "Place order for " + order.debug(),
                 .operation = "place_order"};
  auto reply = co_await kit::fetch<records::OrderReply>(record_.endpoint, std::move(call), kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(std::move(*reply), order, client_order_id);
}

// POST /api/open/exchange/cancelEntrust: by client order id, or by exchange order id with the
// pair and the extra parameter "side" (buy or sell), which are then required (refused before
// sending without them, an invalid order).
awaitable<Expected<ent::UnifiedOrder<records::OrderReply>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  json::Value body;
  if (const auto* client = request.order_id.client_id()) {
    body = json::Value(json::Object{{"client_order_id", json::Value(client->to_string())}});
  } else {
    if (!request.currency_pair)
      co_return std::unexpected(qz_core::domain::exchanges::common::invalid_order(
          "A cancellation by exchange order id needs the currency pair: " + request.order_id.to_string()));
    auto side = side_code(request.extra_params);
    if (!side) co_return std::unexpected(std::move(side.error()));
    body = json::Value(json::Object{
        {"entrust_id", json::Value(request.order_id.to_string())},
        {"entrust_type", json::Value(*side)},
        {"symbol", json::Value(request.currency_pair->symbol_by_exchange(ent::Exchange::GmexSpot))},
    });
  }
  kit::Call call{.method = HTTPMethod::POST,
                 .path = "/api/open/exchange/cancelEntrust",
                 .body = std::move(body),
                 .description = "Cancel order for " + request.debug(),
                 .operation = "cancel_order"};
  auto sent = co_await kit::send(record_.endpoint, std::move(call));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<records::OrderReply>(*sent, kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The venue's word that it cancelled is code 0 with the order: a reply without them (an
  // empty object, a bare code) leaves the outcome open.
  if (!reply->code || !ent::ExchangeOrderId(records::order_id_of(*reply)).names_an_order())
    co_return std::unexpected(venue::unconfirmed(*sent, "cancel_order", "without its code 0 and the order"));
  co_return records::into_unified(std::move(*reply), request);
}

// GET /api/open/exchange/getCurrentEntrust (the pair's orders, or all); one page.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::OpenOrder>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params>) const {
  kit::Call call{.path = "/api/open/exchange/getCurrentEntrust",
                 .description = "Get open orders",
                 .operation = "get_open_orders"};
  if (pair) call.query["symbol"] = pair->symbol_by_exchange(ent::Exchange::GmexSpot);
  auto reply = co_await kit::fetch<records::OpenOrderReply>(record_.endpoint, std::move(call), kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return venue::convert_id_rows(
      std::move(reply->data.data), [](const records::OpenOrder& row) { return records::into_unified(row); },
      "open order", kSpot.log_target, record_.endpoint.transport->account());
}

awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params>) const {
  co_return co_await record_.listing.lookup(std::move(pair), ent::Exchange::GmexSpot);
}

}  // namespace qz_exchanges::gmex::spot::client

QZ_VENUE_REST(qz_exchanges::gmex::spot::client::Client);
