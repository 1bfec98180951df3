/*
 * Turns order requests into the query and JSON body pieces of Gate.io spot calls, refusing bad
 * input before a body exists. pair_of finds the listed pair, and place_body measures the order
 * against that record: quantity first, then value, then price and extras. amend and the two list
 * queries build on cancel_query, so pair and account are named the same way throughout. The
 * functions keep no state; a refusal travels back as the error side of Expected, and place_body
 * never hands out a half-filled body.
 */
#include "qz-exchanges/src/gateio/spot/orders.hpp"

#include <cmath>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/text.hpp"

namespace qz_exchanges::gateio::spot::orders {

using qz_core::domain::exchanges::common::invalid_order;

namespace json = qz_core::utils::json;
namespace precision = qz_core::utils::precision;
namespace checks = qz_core::client::rest::order_checks;
using gateio::orders::contract_text;
using qz_core::utils::make_error;
using Kind = ent::OrderType::Kind;

// The lookup key is the same contract_text that place_body sends as "currency_pair". The pointer
// leads into the caller's map and owns nothing, so it must not outlive that map or the entry.
Expected<const records::Pair*> pair_of(const Pairs& pairs, const ent::CurrencyPair& pair) {
  auto it = pairs.find(contract_text(pair));
  if (it == pairs.end()) return ent::invalid_pair(pair);
  return &it->second;
}

// With amount_precision 2, a listed base minimum of 5 and a quote minimum of 3 give 5, while a
// missing quote minimum reads as 1 and gives 1 / 10^2 = 0.01. The result also sets how many
// decimals place_body keeps.
double min_quantity(const records::Pair& pair) {
  const double base = pair.min_base_amount.value_or(1.0);
  const double quote = pair.min_quote_amount.value_or(1.0);
  if (base == 1.0 || quote == 1.0) return 1.0 / std::pow(10.0, static_cast<double>(pair.amount_precision));
  return base;
}

namespace {

// An extra that Gate.io takes as a boolean.
Expected<bool> flag(const std::string& key, const std::string& text) {
  // Case does not matter, so "TRUE" and "1" both give true, while "yes" or an empty text is an
  // error that quotes the text as it was given.
  const auto t = qz_core::utils::text::to_lower(text);
  if (t == "true" || t == "1") return true;
  if (t == "false" || t == "0") return false;
  return make_error("The extra parameter " + key + " must be true or false: " + text);
}

}  // namespace

Expected<Body> place_body(const ent::OrderRequest& order, const records::Pair& pair, bool borrow) {
  const auto kind = order.order_type.kind;
  if (kind != Kind::Market && kind != Kind::Limit && kind != Kind::LimitMaker)
    return make_error("Gate.io spot orders are market, limit or limit-maker orders, not " +
                      order.order_type.to_string());
  const double min_qty = min_quantity(pair);
  // The comparisons are written as !(a >= b) so that a NaN, for which every ordering is false, is
  // refused instead of slipping through.
  if (!(order.quantity >= min_qty))
    return std::unexpected(invalid_order("The quantity is invalid: " + json::number::debug(order.quantity) +
                                         ", quantity must be greater: " + json::number::debug(min_qty)));
  // The largest order the pair lists; where it lists none, as many steps of its last amount
  // decimal as a double counts.
  if (pair.max_base_amount && !(order.quantity <= *pair.max_base_amount))
    return std::unexpected(checks::invalid("quantity", order.quantity, "at most", *pair.max_base_amount));
  if (!pair.max_base_amount) {
    const double step = std::pow(10.0, -static_cast<double>(pair.amount_precision));
    if (auto ok = checks::unlisted_maximum("quantity", order.quantity, min_qty, step); !ok)
      return std::unexpected(ok.error());
  }
  // The minimum's decimals decide the cut: with a minimum of 0.01, a quantity of 1.239 becomes
  // 1.23. The value check below uses this cut quantity.
  const double rounded = precision::round_with_precision(precision::get_decimal_place(min_qty), order.quantity);
  const bool market = kind == Kind::Market;
  const bool market_buy = market && order.side == ent::OrderSide::Buy;
  const double value = rounded * order.price;
  const double min_value = pair.min_quote_amount.value_or(1.0);
  // Market orders pass through here too, so they need a usable price: a price of 0 gives a value
  // of 0, which fails the default minimum of 1.
  if (!(value >= min_value))
    return std::unexpected(
        invalid_order("The quote amount is invalid: " + json::number::debug(value) +
                      ", quote amount must be greater: " +
                      json::debug::opt(pair.min_quote_amount, [](double d) { return json::number::debug(d); })));
  // The largest value the pair lists, of what is sent (a market buy sends its value as given).
  const double sent_value = market_buy ? order.quantity * order.price : value;
  // With quantity 1.239 cut to 1.23 at price 2, a market buy is held to 2.478 and any other order
  // to 2.46, matching the "amount" written below.
  if (pair.max_quote_amount && !(sent_value <= *pair.max_quote_amount))
    return std::unexpected(checks::invalid("quote amount", sent_value, "at most", *pair.max_quote_amount));

  Body body;
  body["currency_pair"] = contract_text(order.currency_pair);
  body["amount"] = json::number::plain(market_buy ? order.quantity * order.price : rounded);
  body["account"] = std::string(kAccount);
  if (!market) {
    auto price = gateio::orders::price_text(order.price);
    if (!price) return std::unexpected(std::move(price.error()));
    body["price"] = std::move(*price);
  }
  body["side"] = order.side == ent::OrderSide::Buy ? "buy" : "sell";
  body["type"] = market ? "market" : "limit";
  body["time_in_force"] = std::string(gateio::orders::tif_of(order));
  if (order.client_order_id) body["text"] = order.client_order_id->to_string();
  // This must come before the extras: a caller's "auto_borrow" of "false" then overwrites the
  // default.
  if (borrow) body["auto_borrow"] = true;
  if (order.extra_params) {
    const auto& extra = *order.extra_params;
    if (auto it = extra.find("iceberg"); it != extra.end()) body["iceberg"] = it->second;
    for (const char* key : {"auto_borrow", "auto_repay"})
      if (auto it = extra.find(key); it != extra.end()) {
        // Text that is no boolean refuses the whole order rather than dropping the extra.
        auto on = flag(key, it->second);
        if (!on) return std::unexpected(std::move(on.error()));
        body[key] = *on;
      }
  }
  return body;
}

Expected<std::pair<Query, Body>> amend(const ent::ReplaceOrderRequest& request) {
  // The price is turned into text first, so a refused price returns before any query is built.
  auto price = gateio::orders::price_text(request.price);
  if (!price) return std::unexpected(std::move(price.error()));
  return std::pair<Query, Body>{cancel_query(request.currency_pair), Body{{"price", std::move(*price)}}};
}

Query cancel_query(const ent::CurrencyPair& pair) {
  return Query{{"currency_pair", contract_text(pair)}, {"account", std::string(kAccount)}};
}

Query cancel_all_query(const ent::CancelAllOrdersRequest& request) {
  // Without the extra "side" the query carries just the pair and the account.
  Query query = cancel_query(request.currency_pair);
  if (request.extra_params)
    if (auto it = request.extra_params->find("side"); it != request.extra_params->end()) query["side"] = it->second;
  return query;
}

Query open_orders_query(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra) {
  Query query = cancel_query(pair);
  query["status"] = "open";
  // Extras are copied from a fixed list of keys. Since "status", "currency_pair" and "account" are
  // not in it, a caller's extras cannot replace the values set above.
  if (extra)
    for (const char* key : {"page", "limit", "from", "to", "side"})
      if (auto it = extra->find(key); it != extra->end()) query[key] = it->second;
  return query;
}

}  // namespace qz_exchanges::gateio::spot::orders
