/*
 * Turns a unified order into the query pairs of a spot order, using the symbol's listed precisions
 * and limits. The order type, price, quantity and order value are checked in that order, and the
 * first failure is returned before any pair is written. The quantity is rounded before its value
 * is computed, so the limits apply to what is really ordered.
 */
#include "qz-exchanges/src/mexc/spot/orders.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/binance/spot/orders.hpp"

namespace qz_exchanges::mexc::spot::orders {

using qz_core::domain::exchanges::common::invalid_order;

namespace json = qz_core::utils::json;
namespace precision = qz_core::utils::precision;
namespace checks = qz_core::client::rest::order_checks;
using qz_core::utils::make_error;

namespace {

using Kind = ent::OrderType::Kind;

// MEXC's type text also carries the time in force, so IOC and FOK limits become types of their
// own. post_only is tested first and wins: a limit order with post_only and IOC gives LIMIT_MAKER.
Expected<std::string> type_text(const ent::OrderRequest& order) {
  switch (order.order_type.kind) {
    case Kind::Market:
      return std::string("MARKET");
    case Kind::LimitMaker:
      return std::string("LIMIT_MAKER");
    case Kind::Limit:
      if (order.post_only) return std::string("LIMIT_MAKER");
      switch (order.time_in_force) {
        case ent::TimeInForce::GTC:
          return std::string("LIMIT");
        case ent::TimeInForce::PostOnly:
          return std::string("LIMIT_MAKER");
        case ent::TimeInForce::IOC:
          return std::string("IMMEDIATE_OR_CANCEL");
        case ent::TimeInForce::FOK:
          return std::string("FILL_OR_KILL");
        case ent::TimeInForce::UNKNOWN:
          break;
      }
      return make_error("MexcSpot does not take the time in force UNKNOWN");
    default:
      return make_error("MexcSpot does not take " + order.order_type.to_string() + " orders");
  }
}

// False for NaN, infinity, zero and negative prices.
bool usable(double price) { return std::isfinite(price) && price > 0; }

}  // namespace

Expected<Query> order_query(const records::SymbolData& symbol, const ent::OrderRequest& order) {
  auto type = type_text(order);
  if (!type) return std::unexpected(std::move(type.error()));
  const bool market = order.order_type.kind == Kind::Market;
  // A market order may come without a usable price; the value check below is then skipped.
  if (!market && !usable(order.price)) return std::unexpected(checks::invalid("price", order.price));

  auto decimals = records::quantity_decimals(symbol);
  if (!decimals) return std::unexpected(std::move(decimals.error()));
  // At least the symbol's step, and at least one unit of its last decimal (a step of "0" names
  // none): less would be cut to nothing.
  const double least = std::max(symbol.base_size_precision, std::pow(10.0, -static_cast<double>(*decimals)));
  // With 2 decimals and a step of 0, least is 0.01; with a step of 0.05 it is 0.05. The negated
  // comparison also rejects a NaN quantity, which "quantity < least" would let through.
  if (!(order.quantity >= least))
    return std::unexpected(invalid_order(fmt::format("The quantity is invalid: {}, quantity must be within: {}",
                                                     json::number::debug(order.quantity), json::number::debug(least))));
  const double quantity = precision::round_with_precision(*decimals, order.quantity);

  // The order value within the bounds of its kind (either bound may be unlisted).
  const bool valued = usable(order.price);
  // Meaningful only when valued is true; both later uses are guarded by it.
  const double value = quantity * order.price;
  if (valued) {
    const auto low = market ? symbol.quote_amount_precision_market : symbol.quote_amount_precision;
    const auto high = market ? symbol.max_quote_amount_market : symbol.max_quote_amount;
    // Both bounds are inclusive, and an unlisted one becomes 0 or infinity. Quantity 2 at price 3
    // is worth 6: it passes a minimum of 5 with no maximum and fails a minimum of 10.
    if (!(value >= low.value_or(0) && value <= high.value_or(std::numeric_limits<double>::infinity())))
      return std::unexpected(
          invalid_order(fmt::format("The order value is invalid: {}, order value must be within: {}, and: {}",
                                    json::number::debug(value), json::number::debug(low.value_or(0)),
                                    json::number::debug(high.value_or(std::numeric_limits<double>::infinity())))));
  }

  Query q;
  if (order.client_order_id) q["newClientOrderId"] = order.client_order_id->to_string();
  q["symbol"] = order.currency_pair.symbol();
  q["side"] = order.side == ent::OrderSide::Buy ? "BUY" : "SELL";
  q["type"] = *type;
  // A market buy with a price states the amount to spend: quantity 2 at price 3 sends
  // quoteOrderQty 6 and no quantity. Market sells, market buys without a price and all other types
  // send the quantity.
  if (market && order.side == ent::OrderSide::Buy && valued) {
    // Clamped while still signed: a precision of -1 becomes 0, where a direct cast to unsigned
    // would give a huge number of places.
    const auto places = static_cast<std::uint32_t>(std::clamp<std::int64_t>(symbol.quote_asset_precision, 0, 28));
    q["quoteOrderQty"] = json::number::plain(precision::round_with_precision(places, value));
  } else {
    q["quantity"] = json::number::plain(quantity);
  }
  if (!market) q["price"] = json::number::plain(order.price);
  // Extras come last, so one that shares a name with a pair above replaces it. Keys outside
  // kExtraKeys are dropped without an error.
  if (order.extra_params)
    for (auto key : binance::spot::orders::kExtraKeys)
      if (auto e = order.extra_params->find(std::string(key)); e != order.extra_params->end())
        q[std::string(key)] = e->second;
  return q;
}

}  // namespace qz_exchanges::mexc::spot::orders
