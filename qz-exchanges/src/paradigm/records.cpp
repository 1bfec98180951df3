/*
 * Turns Paradigm records into unified ones and unified order terms into the venue's texts, without
 * any network call. Orders arrive by two routes: the reply to a placement or replacement borrows
 * its terms from the request, while an open order must supply its own. A missing or unknown value
 * becomes an error where the result would mislead without it, and otherwise stays empty or
 * UNKNOWN.
 */
#include "qz-exchanges/src/paradigm/records.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "qz-core/src/utils/precision.hpp"

namespace qz_exchanges::paradigm::records {

namespace precision = qz_core::utils::precision;
using qz_core::utils::make_error;

namespace {

constexpr auto kExchange = ent::Exchange::ParadigmFutureSpreadDashboard;

// Zero passes. The finite test is what stops positive infinity, since NaN already fails the
// comparison.
bool is_size(double x) { return std::isfinite(x) && x >= 0; }

Expected<ent::OrderSide> side_of(const std::optional<std::string>& text) {
  if (!text) return make_error("The order has no side");
  // The text is wrapped as a JSON value so that the shared enum reader decides which spellings
  // count.
  auto side = json::read<ent::OrderSide>(json::Value(*text));
  if (!side) return make_error("Unknown Paradigm order side: " + *text);
  return *side;
}

// The order's type; none when it names none or one without a name here.
std::optional<ent::OrderType> order_type_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "LIMIT") return ent::OrderType::limit();
  if (*text == "MARKET") return ent::OrderType::market();
  // An unfamiliar type does not fail the order, whereas an unknown side does.
  qz_core::utils::deserializer::debug_unnamed("Paradigm order type", *text, "none");
  return std::nullopt;
}

// The order's time in force; UNKNOWN for one without a name here.
std::optional<ent::TimeInForce> time_in_force_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "GOOD_TILL_CANCELED") return ent::TimeInForce::GTC;
  if (*text == "IMMEDIATE_OR_CANCEL") return ent::TimeInForce::IOC;
  qz_core::utils::deserializer::debug_unnamed("Paradigm time in force", *text, "UNKNOWN");
  // Absent and unfamiliar stay distinct: no text gives none, "FILL_OR_KILL" gives UNKNOWN.
  return ent::TimeInForce::UNKNOWN;
}

std::vector<ent::Level> levels_of(const std::vector<BookLevel>& in) {
  std::vector<ent::Level> out;
  out.reserve(in.size());
  for (const auto& l : in) {
    // Update holds for an absent action and for any text not matched below.
    ent::LevelAction action = ent::LevelAction::Update;
    if (l.action) {
      if (*l.action == "ADD" || *l.action == "Add") action = ent::LevelAction::Add;
      else if (*l.action == "REMOVE" || *l.action == "Remove") action = ent::LevelAction::Remove;
    }
    out.push_back(ent::Level{l.price, l.amount_decimal, action});
  }
  return out;
}

}  // namespace

std::string Strategy::debug() const { return json::debug::record(*this); }

Expected<ent::UnifiedSymbolInfo> into_unified(const Strategy& strategy) {
  // Must come before the call to front(), which is undefined on an empty vector.
  if (strategy.legs.empty()) return make_error("The strategy " + strategy.name + " has no legs");
  // Checked before the precisions are derived, so get_decimal_place sees only finite values of
  // zero or more.
  if (!is_size(strategy.min_tick_size) || !is_size(strategy.min_order_size) || !is_size(strategy.min_block_size))
    return make_error("The strategy " + strategy.name + " has a size that is not a number of zero or more");
  // The first leg alone names the pair; the currencies of the other legs are not compared with it.
  const Leg& first = strategy.legs.front();
  ent::UnifiedSymbolInfo info;
  info.symbol = ent::CurrencyPair(first.base_currency, first.quote_currency);
  info.quantity_precision = static_cast<std::uint8_t>(precision::get_decimal_place(strategy.min_order_size));
  info.price_precision = static_cast<std::uint8_t>(precision::get_decimal_place(strategy.min_tick_size));
  info.exchange = kExchange;
  info.tick_size = strategy.min_tick_size;
  // The largest double stands for "no upper limit", here and in max_amount.
  info.max_qty = std::numeric_limits<double>::max();
  // The smallest quantity is the block size, not the order size. With min_order_size 0.1 and
  // min_block_size 25 this is 25, yet the client's place_order accepts 0.1, as it checks
  // min_order_size itself.
  info.min_qty = strategy.min_block_size;
  info.max_amount = std::numeric_limits<double>::max();
  info.min_amount = 1.0;
  return info;
}

Expected<ent::OrderStatus> status_of(const Order& order) {
  if (!order.state) return make_error("The order " + order.id + " has no state");
  if (*order.state == "OPEN") return ent::OrderStatus::Created;
  if (*order.state == "CLOSED") {
    // A missing filled amount counts as zero, so such a closed order reads as Cancelled.
    const double filled = order.filled_amount_decimal.value_or(0);
    // Of an amount of 10, a fill of 10 is Filled and a fill of 4 is Cancelled. The test for more
    // than zero keeps an order of amount 0 with no fill from passing as Filled; a missing amount
    // is Cancelled too.
    const bool whole = order.amount_decimal && filled > 0 && filled >= *order.amount_decimal;
    return whole ? ent::OrderStatus::Filled : ent::OrderStatus::Cancelled;
  }
  auto status = json::read<ent::OrderStatus>(json::Value(*order.state));
  if (!status) return make_error("Unknown Paradigm order state: " + *order.state);
  return *status;
}

namespace {

// The reply's id and label (else `client_order_id`) with the request's side, price, quantity and
// reduce-only flag.
template <class Request>
ent::UnifiedOrder<Order> reply_order(Order reply, const Request& order, const std::string& client_order_id) {
  ent::UnifiedOrder<Order> out;
  out.exchange_order_id = ent::ExchangeOrderId(reply.id);
  // A label that is present wins even when it is blank; the fallback serves only an absent one.
  out.client_order_id = ent::ClientOrderId(reply.label.value_or(client_order_id));
  out.side = order.side;
  out.exchange = kExchange;
  out.price = order.price;
  out.quantity = order.quantity;
  out.is_reduce_only = order.reduce_only;
  // The move comes last because the id and label above are read from `reply`.
  out.orig = std::move(reply);
  return out;
}

}  // namespace

ent::UnifiedOrder<Order> into_unified(Order reply, const ent::OrderRequest& order) {
  auto out = reply_order(std::move(reply), order, order.client_order_id ? order.client_order_id->to_string() : "");
  // Set here and not in reply_order, so the conversion of a replacement leaves the time in force
  // and order type at their defaults.
  out.time_in_force = order.time_in_force;
  out.order_type = order.order_type;
  return out;
}

ent::UnifiedOrder<Order> into_unified(Order reply, const ent::ReplaceOrderRequest& order) {
  return reply_order(std::move(reply), order, "");
}

ent::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult result) {
  ent::UnifiedOrder<CancelOrderResult> out;
  out.exchange_order_id = ent::ExchangeOrderId(result.order_id);
  out.client_order_id = ent::ClientOrderId(result.order_link_id);
  out.exchange = kExchange;
  // Moved only after both ids have been copied out. Side, price and quantity stay unset, as a
  // cancellation carries none.
  out.orig = std::move(result);
  return out;
}

Expected<ent::UnifiedOrder<Order>> into_unified(const Order& order) {
  auto side = side_of(order.side);
  if (!side) return std::unexpected(std::move(side.error()));
  // The amount is required but the price is not: an order without one converts with no price.
  if (!order.amount_decimal) return make_error("The order " + order.id + " has no amount");
  ent::UnifiedOrder<Order> out;
  out.exchange_order_id = ent::ExchangeOrderId(order.id);
  out.client_order_id = ent::ClientOrderId(order.label.value_or(""));
  out.time_in_force = time_in_force_of(order.time_in_force);
  out.side = *side;
  out.order_type = order_type_of(order.type);
  out.exchange = kExchange;
  out.price = order.price;
  // This is the whole amount, not what is left: 10 ordered with 4 filled gives 10.
  out.quantity = order.amount_decimal;
  out.orig = order;
  return out;
}

Expected<std::string> type_text(const ent::OrderType& type) {
  if (type.kind == ent::OrderType::Kind::Limit) return std::string("LIMIT");
  if (type.kind == ent::OrderType::Kind::Market) return std::string("MARKET");
  return make_error("Paradigm takes LIMIT and MARKET orders only, not " + type.to_string());
}

Expected<std::string> time_in_force_text(ent::TimeInForce tif) {
  // PostOnly shares GTC's text and so reads back as GTC; post-only itself travels in the separate
  // post_only field, which place_order fills from the request.
  if (tif == ent::TimeInForce::GTC || tif == ent::TimeInForce::PostOnly) return std::string("GOOD_TILL_CANCELED");
  if (tif == ent::TimeInForce::IOC) return std::string("IMMEDIATE_OR_CANCEL");
  return make_error("Paradigm takes GOOD_TILL_CANCELED and IMMEDIATE_OR_CANCEL only, not " + ent::order::to_string(tif));
}

Expected<ent::UnifiedOrderBook> into_unified(const OrderBook& book, ent::CurrencyPair pair) {
  ent::UnifiedOrderBook out;
  // Chosen by presence, not value, so an id of 0 still wins over seq_id. With neither, the update
  // id is none.
  out.update_id = book.id ? book.id : book.seq_id;
  // The book names no pair of its own, so the caller's is taken as given.
  out.symbol = std::move(pair);
  out.bids = levels_of(book.bids);
  out.asks = levels_of(book.asks);
  // The local clock at conversion, not a venue time; a "timestamp" key in the reply is read into
  // seq_id.
  out.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  out.exchange = kExchange;
  return out;
}

}  // namespace qz_exchanges::paradigm::records
