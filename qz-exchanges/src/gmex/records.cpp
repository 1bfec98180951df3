/*
 * Converts GMEX spot records into the unified ones: markets, placement and cancellation replies,
 * and open orders. The two id readers look into a reply's untyped "data", and both order reply
 * conversions build on them. A reply ends up in the unified order's `orig`, moved there only after
 * its ids have been read. cancel_state judges the outcome of a cancellation separately, from the
 * same "data".
 */
#include "qz-exchanges/src/gmex/records.hpp"

#include <limits>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::gmex::records {

using qz_core::utils::make_error;

std::string Market::debug() const { return json::debug::record(*this); }

Expected<MarketList> markets_of(MarketListReply reply) {
  // front() on an empty vector is undefined, so this check must come first. An entry whose own
  // market list is empty passes and gives an empty list.
  if (reply.data.empty())
    return std::unexpected(qz_core::domain::exchanges::common::ExchangeError(
                               qz_core::domain::exchanges::common::ExchangeErrorType::Kind::ParsingError,
                               "Unable to parse symbol info: the reply lists no market")
                               .boxed());
  return MarketList{std::move(reply.data.front().markets)};
}

Expected<ent::UnifiedSymbolInfo> into_unified(const Market& market) {
  auto pair = ent::CurrencyPair::construct(market.pair_name, {"/"});
  if (!pair) return std::unexpected(std::move(pair.error()));
  ent::UnifiedSymbolInfo info;
  info.symbol = std::move(*pair);
  info.quantity_precision = static_cast<std::uint8_t>(market.qty_decimals);
  info.price_precision = static_cast<std::uint8_t>(market.price_decimals);
  info.exchange = ent::Exchange::GmexSpot;
  info.tick_size = market.tick_size;
  // The market record carries no upper limits, so the largest double stands for "unbounded" here
  // and for the amount below.
  info.max_qty = std::numeric_limits<double>::max();
  info.min_qty = market.min_qty;
  info.max_amount = std::numeric_limits<double>::max();
  // With a last price of 50000 and a min_qty of 0.0001 the minimum amount is 5. `min_total` plays
  // no part in it.
  info.min_amount = market.last_price.value_or(0) * market.min_qty;
  return info;
}

std::string order_id_of(const OrderReply& reply) {
  if (!reply.data.is_object()) return "";
  // The order of the keys is their priority. A value that does not read as an id, such as null,
  // does not end the search; the next key is tried.
  for (const char* key : {"id", "entrust_id", "OrdId"})
    if (const json::Value* v = reply.data.find(key))
      if (auto id = IdText::read(*v)) return *id;
  return "";
}

std::optional<std::string> client_order_id_of(const OrderReply& reply) {
  const json::Value* v = reply.data.is_object() ? reply.data.find("COrdId") : nullptr;
  // A missing key and an unreadable value must stay distinct: the placement conversion falls back
  // to another id only for the missing one.
  if (!v) return std::nullopt;
  auto id = IdText::read(*v);
  return id ? std::optional<std::string>(std::move(*id)) : std::optional<std::string>("");
}

ent::UnifiedOrder<OrderReply> into_unified(OrderReply reply, const ent::OrderRequest& order,
                                           const std::string& client_order_id) {
  ent::UnifiedOrder<OrderReply> out;
  out.exchange_order_id = ent::ExchangeOrderId(order_id_of(reply));
  // A caller's own client order id is the order's only where the reply names it; the one made here
  // for a caller who gave none is the order's unless the reply names another.
  out.client_order_id =
      ent::ClientOrderId(client_order_id_of(reply).value_or(order.client_order_id ? "" : client_order_id));
  out.symbol = order.currency_pair.symbol_by_exchange(ent::Exchange::GmexSpot);
  out.time_in_force = order.time_in_force;
  out.side = order.side;
  out.order_type = order.order_type;
  out.exchange = ent::Exchange::GmexSpot;
  out.price = order.price;
  out.quantity = order.quantity;
  out.is_reduce_only = order.reduce_only;
  // Must stay after the id lookups above, which still need the reply's "data".
  out.orig = std::move(reply);
  return out;
}

ent::UnifiedOrder<OrderReply> into_unified(OrderReply reply, const ent::CancelOrderRequest& request) {
  ent::UnifiedOrder<OrderReply> out;
  // The requested id and those found in the reply are settled together here, before the reply is
  // moved away below.
  auto ids = venue::cancelled_ids(request.order_id, order_id_of(reply), client_order_id_of(reply).value_or(""));
  out.exchange_order_id = std::move(ids.exchange);
  out.client_order_id = std::move(ids.client);
  out.exchange = ent::Exchange::GmexSpot;
  out.orig = std::move(reply);
  return out;
}

ent::CancelState cancel_state(const OrderReply& reply) {
  const json::Value* status = reply.data.is_object() ? reply.data.find("Status") : nullptr;
  const json::Value* error = reply.data.is_object() ? reply.data.find("ErrTxt") : nullptr;
  // The words are put together for every outcome, so an unclear one can be explained, for example
  // "Status 2, no ErrTxt".
  std::string words = status ? "Status " + json::serialize(*status) : "no Status";
  words += error ? ", ErrTxt " + json::serialize(*error) : ", no ErrTxt";
  // Only a JSON number counts: Status 4 with ErrTxt "NOERROR" gives Cancelled, while the text "4"
  // gives Other.
  const bool closed = status && status->is_number() && status->to_i64() == 4;
  const bool no_error = error && error->is_string() && error->as_string() == "NOERROR";
  return {closed && no_error ? ent::CancelState::Kind::Cancelled : ent::CancelState::Kind::Other, std::move(words)};
}

// An unknown side fails the whole order, but an unknown type does not: entrust_type 3 is an error,
// whereas type 5 is logged and leaves the order type empty.
Expected<ent::UnifiedOrder<OpenOrder>> into_unified(const OpenOrder& order) {
  ent::OrderSide side;
  if (order.entrust_type == 1) side = ent::OrderSide::Buy;
  else if (order.entrust_type == 2) side = ent::OrderSide::Sell;
  else return make_error("Invalid order side from gmex-wsserver: " + std::to_string(order.entrust_type));
  std::optional<ent::OrderType> type;
  // Type 0 is the field's default and matches no branch, so an order that does not tell its type
  // stays without one and logs nothing.
  if (order.type == 1 || order.type == 3 || order.type == 4) type = ent::OrderType::limit();
  else if (order.type == 2) type = ent::OrderType::market();
  else if (order.type != 0)
    qz_core::utils::deserializer::debug_unnamed("GMEX order type", std::to_string(order.type), "none");
  ent::UnifiedOrder<OpenOrder> out;
  out.exchange_order_id = ent::ExchangeOrderId(order.id);
  out.client_order_id = ent::ClientOrderId(order.client_order_id.value_or(""));
  out.symbol = order.symbol;
  out.side = side;
  out.order_type = type;
  out.exchange = ent::Exchange::GmexSpot;
  out.price = order.entrust_price;
  out.quantity = order.amount;
  // Copied rather than moved, since the caller's order is const.
  out.orig = order;
  return out;
}

}  // namespace qz_exchanges::gmex::records
