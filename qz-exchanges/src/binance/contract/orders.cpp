/*
 * Turns futures order requests into the string parameters the venue takes, for placing, modifying
 * and batch cancelling. For a placement, own_value_price gives the price to value the order at, a
 * caller may fill in one for a market order, and order_params checks quantity and value against
 * the contract's filters before it writes the keys of the order type. A batch builds one parameter
 * map per order, and batch_text joins them into one JSON text. The functions keep no state and
 * send nothing; input they refuse comes back as an error.
 */
#include "qz-exchanges/src/binance/contract/orders.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"

namespace qz_exchanges::binance::contract::orders {

namespace json = qz_core::utils::json;
namespace precision = qz_core::utils::precision;
namespace checks = qz_core::client::rest::order_checks;
using qz_core::utils::make_error;
using K = ent::OrderType::Kind;

namespace {
// The debug text of a list of ids: [12, 34] or ["a", "b"].
std::string ids_debug(const json::Array& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i)
    out += (i ? ", " : "") + (ids[i].is_string() ? json::debug::str(ids[i].as_string()) : json::serialize(ids[i]));
  return out + "]";
}
}  // namespace

// A limit order's zero, negative or NaN price is returned as it stands. Its presence makes
// order_params run the value check, which it fails against a positive minimum, whereas nullopt
// would skip the check.
std::optional<double> own_value_price(const ent::OrderRequest& order) {
  if (std::isfinite(order.price) && order.price > 0) return order.price;
  // Comes after the price test, so a stop-market order with a usable price is valued at that price
  // and not at its trigger.
  if (order.order_type.kind == K::StopMarket) return order.order_type.trigger_price;
  if (order.order_type.kind == K::Market) return std::nullopt;
  return order.price;
}

qz_core::utils::Expected<Query> order_params(const std::optional<records::FuturesRules>& rules,
                                             const ent::OrderRequest& order, std::optional<double> value_price,
                                             ent::Exchange exchange) {
  Query p;
  if (order.client_order_id) p["newClientOrderId"] = order.client_order_id->to_string();
  p["symbol"] = order.currency_pair.base + order.currency_pair.quote;
  if (!rules) return ent::invalid_pair(order.currency_pair);
  // A missing filter refuses the order instead of skipping its check, and the dereferences below
  // rely on these tests.
  if (!rules->price) return make_error("no min_price");
  if (!rules->market_lot) return make_error("no market_min_qty");
  if (!rules->lot) return make_error("no min_qty");
  if (!rules->min_notional) return make_error("no min_notional");

  // The allowed range is the overlap of both lots: 0.001 to 1000 and 0.01 to 120 leave 0.01 to
  // 120. The decimals come from the ordinary lot's min_qty alone, so 0.001 gives 3.
  const double q = order.quantity;
  // Both lots bound every order: the refusal names the bounds the two leave.
  const checks::LotSize lot{.min_qty = std::max(rules->lot->min_qty, rules->market_lot->min_qty),
                            .max_qty = std::min(rules->lot->max_qty, rules->market_lot->max_qty),
                            .decimals = static_cast<std::uint32_t>(precision::get_decimal_place(rules->lot->min_qty)),
                            .and_text = " and: "};
  auto checked = checks::quantity(lot, q);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const double rq = *checked;
  // The value of the quantity sent: a limit and a stop-limit order send it as given, the others
  // truncated to the lot's decimals.
  const bool as_given = order.order_type.kind == K::Limit || order.order_type.kind == K::StopLimit;
  // Take q 0.0019, rq 0.001, a price of 50000 and a minimum of 60: a limit order is worth 95 and
  // passes, a market order is worth 50 and is refused.
  const double notional = rules->min_notional->notional;
  const double value = value_price ? (as_given ? q : rq) * *value_price : 0;
  // The negated comparison also refuses a NaN value, which a plain less-than would let through. A
  // value equal to the minimum passes.
  if (value_price && !(value >= notional))
    return std::unexpected(checks::invalid("order value", value, "greater than", notional));

  switch (order.order_type.kind) {
    case K::Market: p["quantity"] = json::number::plain(rq); break;
    case K::Limit:
      p["price"] = json::number::plain(order.price);
      p["quantity"] = json::number::plain(q);
      // post_only wins over the time in force the request names.
      p["timeInForce"] =
          ent::order::to_exchange_format(order.post_only ? ent::TimeInForce::PostOnly : order.time_in_force, exchange);
      break;
    case K::StopMarket:
      // The venue closes the whole position at the trigger, whatever quantity was asked.
      p["closePosition"] = "true";
      // No quantity is sent, yet it had to pass the checks above like that of the other types.
      p["stopPrice"] = json::number::plain(order.order_type.trigger_price);
      break;
    case K::StopLimit:
      p["stopPrice"] = json::number::plain(order.order_type.trigger_price);
      p["quantity"] = json::number::plain(q);
      p["price"] = json::number::plain(order.price);
      break;
    case K::LimitMaker:
    case K::BlockTrade:
    case K::BlockTradeLimit: break;
  }
  // In hedge mode reduceOnly is left out, and positionSide together with side expresses the
  // reduction.
  if (order.reduce_only && !order.hedge_mode) p["reduceOnly"] = "true";
  const bool buy = order.side == ent::OrderSide::Buy;
  // In hedge mode, a buy that opens is LONG and one that reduces is SHORT; a sell that opens is
  // SHORT and one that reduces is LONG.
  p["positionSide"] = !order.hedge_mode ? "BOTH" : (buy != order.reduce_only ? "LONG" : "SHORT");
  p["side"] = ent::order::to_exchange_format(order.side, exchange);
  p["type"] = order.order_type.to_exchange_format(exchange);
  // Has to come after the other writes, so that an extra stopPrice replaces the trigger price set
  // above. Keys outside kExtraKeys are ignored, and the values are copied unchecked.
  if (order.extra_params)
    for (auto key : kExtraKeys)
      if (auto e = order.extra_params->find(std::string(key)); e != order.extra_params->end()) p[std::string(key)] = e->second;
  return p;
}

Query modify_params(const ent::ReplaceOrderRequest& request, ent::Exchange exchange) {
  Query p;
  if (request.client_order_id) p["origClientOrderId"] = request.client_order_id->to_string();
  else p["orderId"] = request.order_id.to_string();
  p["symbol"] = request.currency_pair.symbol_by_exchange(exchange);
  p["side"] = ent::order::to_exchange_format(request.side, exchange);
  // No contract rules reach this function, so the quantity is not truncated as it may be in
  // order_params.
  p["quantity"] = json::number::plain(request.quantity);
  p["price"] = json::number::plain(request.price);
  return p;
}

std::string batch_text(const std::vector<Query>& objects) {
  json::Array out;
  out.reserve(objects.size());
  // Keeps the order of the input, which matters because the replies are matched to the orders by
  // position.
  for (const auto& o : objects) out.push_back(json::write(o));
  return json::serialize(json::Value(std::move(out)));
}

qz_core::utils::Expected<Query> cancel_batch_params(const std::vector<ent::CancelOrderRequest>& requests,
                                                    ent::Exchange exchange, std::string_view log_target) {
  // front() below needs a non-empty list.
  if (requests.empty()) return make_error("A batch cancel needs at least one order");
  json::Array exchange_ids;
  json::Array client_ids;
  // Bound before the pair is known to exist. The loop's first pass tests this same request, so
  // *first is not read before that.
  const auto& first = requests.front().currency_pair;
  for (const auto& r : requests) {
    if (!r.currency_pair) return make_error("Symbol is required!");
    if (*r.currency_pair != *first)
      return make_error("A batch cancel takes the orders of one currency pair: " + first->to_string() + " and " +
                        r.currency_pair->to_string() + " need one batch each");
    if (const auto* e = r.order_id.exchange_id()) {
      auto id = qz_core::utils::deserializer::parse_u64(e->value);
      if (!id)
        return std::unexpected(
            qz_core::domain::exchanges::common::ExchangeError(
                qz_core::domain::exchanges::common::ExchangeErrorType::Kind::ParsingError,
                "Unable to parse batch cancel exchange order id to u64: " + json::debug::str(e->value) + ": " +
                    id.error().message)
                .boxed());
      // The parsed number goes into the list, not its text, while client ids stay strings.
      exchange_ids.push_back(json::Value(*id));
    } else if (const auto* c = r.order_id.client_id()) {
      client_ids.push_back(json::Value(c->value));
    }
  }
  // Logged before the refusal below, so the ids of a batch that mixes both kinds still show up.
  if (!log_target.empty())
    QZ_DEBUG(log_target, "order_req_arr_clientorderid: {}, order_req_arr_orderid: {}", ids_debug(client_ids),
             ids_debug(exchange_ids));
  if (!exchange_ids.empty() && !client_ids.empty())
    return make_error("A batch cancel takes either exchange order ids or client order ids: the two kinds need one batch each");
  Query p;
  p["symbol"] = first->symbol_by_exchange(exchange);
  if (!exchange_ids.empty()) p["orderIdList"] = json::serialize(json::Value(std::move(exchange_ids)));
  else p["origClientOrderIdList"] = json::serialize(json::Value(std::move(client_ids)));
  return p;
}

}  // namespace qz_exchanges::binance::contract::orders
