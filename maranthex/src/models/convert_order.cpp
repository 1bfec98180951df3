#include "maranthex/src/models/convert_order.hpp"

namespace maranthex::models {

Symbol to_symbol(const engine::CurrencyPair& pair) { return Symbol{pair.base, pair.quote}; }

engine::CurrencyPair to_currency_pair(const Symbol& s) { return engine::CurrencyPair(s.base, s.quote); }

Converted<Order> order_from(engine::UnifiedGetOrder o) {
  Order r;
  r.exchange_order_id = std::move(o.exchange_order_id.value);
  r.client_order_id = std::move(o.client_order_id.value);
  r.symbol = std::move(o.symbol);
  // A resting order is listed whatever its venue calls it: a time in force without a Python
  // name is left out, a LimitMaker order shows as a post-only limit order.
  if (o.time_in_force) {
    if (auto t = from_engine(*o.time_in_force)) r.time_in_force = *t;
  }
  if (o.side) r.side = from_engine(*o.side);
  if (o.order_type) {
    r.order_type = from_engine(*o.order_type);
    if (is_post_only(*o.order_type)) r.time_in_force = TimeInForce::PostOnly;
  }
  auto ex = from_engine(o.exchange);
  if (!ex) return std::unexpected(ex.error());
  r.exchange = *ex;
  r.price = o.price;
  r.quantity = o.quantity;
  r.is_reduce_only = o.is_reduce_only;
  return r;
}

}  // namespace maranthex::models
