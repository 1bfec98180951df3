/*
 * Turns a unified order, pair or order id into the pieces of a KuCoin futures request, without
 * sending anything or keeping state. A caller looks up the contract with find_contract, then hands
 * it to placement, which sizes the order through lots before it builds the body. Refusals come
 * back as errors inside Expected. The open-orders query and the cancellation path need no
 * contract.
 */
#include "qz-exchanges/src/kucoin/orders.hpp"

#include <cmath>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/client/uri_builder.hpp"

namespace qz_exchanges::kucoin::orders {

using qz_core::domain::exchanges::common::invalid_order;

namespace json = qz_core::utils::json;
namespace checks = qz_core::client::rest::order_checks;
using qz_core::utils::make_error;

// Tries the venue symbol first and the joined texts second, so the mapped symbol wins if both are
// listed. The pointer refers to an entry of `contracts`, so it must not outlive that entry or the
// map.
const SymbolInfoResult* find_contract(const Contracts& contracts, const ent::CurrencyPair& pair, ent::Exchange kind) {
  if (auto it = contracts.find(pair.symbol_by_exchange(kind)); it != contracts.end()) return &it->second;
  if (auto it = contracts.find(pair.base + pair.quote); it != contracts.end()) return &it->second;
  return nullptr;
}

std::string contract_symbol(const Contracts& contracts, const ent::CurrencyPair& pair, ent::Exchange kind) {
  if (const auto* c = find_contract(contracts, pair, kind)) return c->symbol;
  return pair.symbol_by_exchange(kind);
}

// Takes the error straight out of the result, which relies on invalid_pair always holding one.
qz_core::utils::Error unknown_pair(const ent::CurrencyPair& pair) {
  return ent::invalid_pair(pair).error();
}

Expected<std::int64_t> lots(const SymbolInfoResult& contract, double quantity, Sizing sizing) {
  namespace precision = qz_core::utils::precision;
  // A count outside the bounds, told by the quantity as given and the bound it broke in the
  // quantity's unit (a lot is `multiplier` base units on BaseUnits, a contract on Contracts).
  const auto bounds = [&](std::string_view what, double count, double unit) -> Expected<std::int64_t> {
    // Written as a negation so that a NaN count, which fails every comparison, is reported against
    // the lower bound.
    const bool below = !(contract.lot_size <= count);
    const double bound = precision::contract_quantity(below ? contract.lot_size : contract.max_order_qty, unit);
    return std::unexpected(checks::invalid(what, quantity, below ? "greater" : "at most", bound));
  };
  double count = 0;
  if (sizing == Sizing::BaseUnits) {
    const double m = contract.multiplier;
    // Also refuses a multiplier that is zero, negative or NaN, so an inverse contract (-1) can't
    // be sized in base units. With a multiplier of 0.001, a quantity of 0.0125 passes and makes 12
    // lots.
    if (!(std::isfinite(quantity) && m > 0 && quantity >= m))
      return std::unexpected(checks::invalid("quantity", quantity, "greater", m));
    count = precision::contract_count(quantity, m);
    if (!(contract.lot_size <= count && count <= contract.max_order_qty)) return bounds("quantity", count, m);
  } else {
    // Infinity and NaN stop here: plus infinity is reported against the maximum, NaN and minus
    // infinity against the minimum.
    if (!std::isfinite(quantity)) return bounds("CONT amount", quantity, 1.0);
    // Truncation comes before the range check, so 0.5 becomes 0 and fails a lot size of 1, while
    // the message still shows 0.5.
    count = std::trunc(quantity);
    if (!(contract.lot_size <= count && count <= contract.max_order_qty)) return bounds("CONT amount", count, 1.0);
  }
  // NaN and out-of-bounds counts have been refused by now; converting a NaN to an integer would be
  // undefined.
  return static_cast<std::int64_t>(count);
}

// The way back from lots, without the part truncated there: 0.0125 at 0.001 per lot went out as 12
// lots and reads back as 0.012. Contracts ignores the multiplier, since -1 would flip the sign.
double quantity_of_lots(double lots, double multiplier, Sizing sizing) {
  return sizing == Sizing::BaseUnits ? qz_core::utils::precision::contract_quantity(lots, multiplier) : lots;
}

namespace {

// The match is exact and case-sensitive, so "True" or "1" is an error that names the key.
Expected<bool> flag_of(std::string_view key, const std::string& value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return make_error("Unable to parse " + std::string(key) + " value: " + json::debug::str(value) +
                    ", error: ParseBoolError");
}

}  // namespace

Expected<Body> placement(const ent::OrderRequest& order, const SymbolInfoResult& contract, Sizing sizing,
                         const std::string& client_oid, ent::Exchange kind) {
  // Sizing runs first, so a bad quantity is reported before missing extra parameters.
  auto count = lots(contract, order.quantity, sizing);
  if (!count) return std::unexpected(std::move(count.error()));

  if (!order.extra_params) return make_error(std::string(kNoLeverage));
  const ent::Params& extra = *order.extra_params;
  auto leverage = extra.find("leverage");

  Body body;
  body["symbol"] = json::Value(contract.symbol);
  body["clientOid"] = json::Value(client_oid);
  body["size"] = json::Value(*count);
  body["side"] = json::Value(ent::order::to_exchange_format(order.side, kind));
  body["type"] = json::Value(order.order_type.to_exchange_format(kind));
  using Kind = ent::OrderType::Kind;
  const auto type = order.order_type.kind;
  if (type == Kind::Limit || type == Kind::StopLimit) body["price"] = json::Value(order.price);
  if (order.order_type.is_stop()) {
    body["stop"] = json::Value(order.order_type.trigger_direction == ent::order::Direction::Up ? "up" : "down");
    body["stopPrice"] = json::Value(order.order_type.trigger_price);
    body["stopPriceType"] = json::Value(type == Kind::StopMarket ? "MP" : "IP");
  }
  if (order.reduce_only) body["reduceOnly"] = json::Value(true);
  // Either form of post-only takes this branch, and the body then carries no timeInForce.
  if (order.post_only || order.time_in_force == ent::TimeInForce::PostOnly) {
    body["postOnly"] = json::Value(true);
  } else {
    body["timeInForce"] = json::Value(order.time_in_force == ent::TimeInForce::IOC ? "IOC" : "GTC");
  }
  if (leverage != extra.end()) body["leverage"] = json::Value(leverage->second);

  // Must run after the order type's fields are set, so that the caller's stop values overwrite
  // them. Extras go out as the texts given, except the two flags, which become booleans. A key not
  // handled here is dropped without an error.
  for (const auto& [key, value] : extra) {
    if (key == "stop") {
      if (value != "up" && value != "down")
        return make_error("Either down or up. Requires stopPrice and stopPriceType to be defined ");
      body["stop"] = json::Value(value);
    } else if (key == "stopPrice") {
      body["stopPrice"] = json::Value(value);
    } else if (key == "stopPriceType") {
      if (value != "TP" && value != "IP" && value != "MP")
        return make_error("Either TP, IP or MP, Need to be defined if stop is specified.");
      body["stopPriceType"] = json::Value(value);
    } else if (key == "remark") {
      body["remark"] = json::Value(value);
    } else if (key == "forceHold" || key == "closeOrder") {
      auto flag = flag_of(key, value);
      if (!flag) return std::unexpected(std::move(flag.error()));
      body[key] = json::Value(*flag);
    }
  }
  return body;
}

Query open_orders_query(std::optional<std::string> symbol, const std::optional<ent::Params>& extra) {
  Query query{{"status", "active"}};
  if (symbol) query["symbol"] = std::move(*symbol);
  if (extra) {
    // Copying only these keys keeps the extras from replacing status or symbol: {"side": "buy",
    // "status": "done"} still asks for active orders, with side "buy" added.
    for (const char* key : {"side", "type", "startAt", "endAt"})
      if (auto it = extra->find(key); it != extra->end()) query[key] = it->second;
  }
  return query;
}

std::string cancel_path(const ent::OrderId& id) {
  // Encoding keeps the id within one path segment, so a slash in a client order id can't change
  // the route.
  const auto segment = qz_core::client::uri_builder::encode_path_segment(id.to_string());
  if (id.is_client()) return "/api/v1/orders/client-order/" + segment;
  return "/api/v1/orders/" + segment;
}

}  // namespace qz_exchanges::kucoin::orders
