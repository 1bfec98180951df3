/*
 * Checks unified order, amendment and query requests and builds the bodies and queries that a
 * Gate.io futures client sends for them. Bodies are built against a Contract record, which
 * contract_of finds under the pair's text. Quantities pass through signed_count and request prices
 * through price_text; the first refusal is returned as it is, so no builder hands out a partial
 * body. plain_body and trigger_body divide the order kinds between them, while the two query
 * builders check nothing and copy only a fixed set of extra parameters. No state is kept between
 * calls.
 */
#include "qz-exchanges/src/gateio/orders.hpp"

#include <cmath>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/precision.hpp"

namespace qz_exchanges::gateio::orders {

using qz_core::domain::exchanges::common::invalid_order;

namespace json = qz_core::utils::json;
namespace checks = qz_core::client::rest::order_checks;
using qz_core::utils::make_error;
using Kind = ent::OrderType::Kind;

// The same text is the lookup key in contract_of and the "contract" of both queries, so a pair
// stored in another case than the map's keys finds nothing.
std::string contract_text(const ent::CurrencyPair& pair) { return pair.base + "_" + pair.quote; }

Expected<const records::Contract*> contract_of(const Contracts& contracts, const ent::CurrencyPair& pair) {
  auto it = contracts.find(contract_text(pair));
  if (it == contracts.end()) return ent::invalid_pair(pair);
  // The pointer leads into the caller's map and holds only while that entry stays there.
  return &it->second;
}

Expected<std::int64_t> signed_count(const records::Contract& contract, double quantity, ent::OrderSide side,
                                    const Terms& terms) {
  namespace precision = qz_core::utils::precision;
  const double m = records::effective_multiplier(contract.quanto_multiplier);
  // The comparisons here are written negated so that a NaN, which fails every comparison, is
  // refused too.
  if (terms.quantity_floor && !(quantity >= m))
    return std::unexpected(checks::invalid("quantity", quantity, "greater", m));
  // With a multiplier of 10, a quantity of 25 gives 2 contracts and a quantity of 5 gives 0, which
  // the minimum then refuses.
  const double count = precision::contract_count(quantity, m);
  const double min = records::min_contracts(contract);
  // A count outside the bounds, told by the quantity as given and the bound in its unit.
  if (!(count >= min))
    return std::unexpected(checks::invalid("quantity", quantity, "greater", precision::contract_quantity(min, m)));
  if (!(count <= contract.order_size_max))
    return std::unexpected(
        checks::invalid("quantity", quantity, "at most", precision::contract_quantity(contract.order_size_max, m)));
  // Converted only after both bounds: NaN and negative counts are gone and min is at least 1, so n
  // is never 0 and its sign can always carry the side.
  const auto n = static_cast<std::int64_t>(count);
  return side == ent::OrderSide::Sell ? -n : n;
}

Expected<std::string> price_text(double price) {
  if (!std::isfinite(price)) return std::unexpected(checks::invalid("price", price));
  return json::number::plain(price);
}

std::string_view tif_of(const ent::OrderRequest& order) {
  // The order of the tests matters: a market order is "ioc" even with post_only set, and post_only
  // outranks the time in force, so a post-only IOC order goes out as "poc".
  if (order.order_type.kind == Kind::Market) return "ioc";
  if (order.post_only || order.order_type.kind == Kind::LimitMaker) return "poc";
  switch (order.time_in_force) {
    case ent::TimeInForce::IOC: return "ioc";
    case ent::TimeInForce::FOK: return "fok";
    case ent::TimeInForce::PostOnly: return "poc";
    case ent::TimeInForce::GTC:
    case ent::TimeInForce::UNKNOWN: break;
  }
  return "gtc";
}

namespace {

// Decides only whether a kind may travel as a plain order. Stop kinds get a message of their own
// because trigger_body can build them; block trades have no builder here.
Expected<void> plain_kind(const ent::OrderRequest& order) {
  switch (order.order_type.kind) {
    case Kind::Market:
    case Kind::Limit:
    case Kind::LimitMaker:
      return {};
    case Kind::StopMarket:
    case Kind::StopLimit:
      return make_error("Gate.io takes a " + order.order_type.to_string() + " order for " +
                        contract_text(order.currency_pair) +
                        " as a price-triggered order only, never in a batch: place it on its own");
    case Kind::BlockTrade:
    case Kind::BlockTradeLimit:
      break;
  }
  return make_error("Gate.io futures do not offer " + order.order_type.to_string() + " orders");
}

}  // namespace

Expected<Body> plain_body(const ent::OrderRequest& order, const records::Contract& contract, const Terms& terms) {
  // The kind is tested first, so a stop order is turned away before its size or price is looked
  // at.
  if (auto kind = plain_kind(order); !kind) return std::unexpected(std::move(kind.error()));
  auto count = signed_count(contract, order.quantity, order.side, terms);
  if (!count) return std::unexpected(std::move(count.error()));
  // A market order keeps this "0": its own price field is never read, so even a NaN there does not
  // refuse it.
  std::string price = "0";
  if (order.order_type.kind == Kind::Limit || order.order_type.kind == Kind::LimitMaker) {
    auto text = price_text(order.price);
    if (!text) return std::unexpected(std::move(text.error()));
    price = std::move(*text);
  }
  Body body;
  body["contract"] = contract.name;
  body["size"] = *count;
  body["price"] = std::move(price);
  body["settle"] = terms.settle;
  body["tif"] = tif_of(order);
  body["reduce_only"] = order.reduce_only;
  if (order.reduce_only) body["close"] = false;
  if (order.client_order_id) body["text"] = order.client_order_id->to_string();
  return body;
}

// The kind is not tested here: whatever is not StopLimit gets the market price "0", so this must
// be given stop orders only. The request's time in force, post_only flag and client order id are
// not read.
Expected<Body> trigger_body(const ent::OrderRequest& order, const records::Contract& contract, const Terms& terms) {
  auto count = signed_count(contract, order.quantity, order.side, terms);
  if (!count) return std::unexpected(std::move(count.error()));
  auto trigger_price = price_text(order.order_type.trigger_price);
  if (!trigger_price) return std::unexpected(std::move(trigger_price.error()));
  std::string price = "0";
  if (order.order_type.kind == Kind::StopLimit) {
    auto text = price_text(order.price);
    if (!text) return std::unexpected(std::move(text.error()));
    price = std::move(*text);
  }
  Body initial;
  initial["contract"] = contract.name;
  initial["size"] = *count;
  initial["price"] = std::move(price);
  initial["tif"] = "ioc";
  // Left out when false, whereas plain_body sends the flag either way.
  if (order.reduce_only) initial["reduce_only"] = true;
  Body trigger;
  trigger["strategy_type"] = 0;
  trigger["price_type"] = 2;
  trigger["price"] = std::move(*trigger_price);
  trigger["rule"] = order.order_type.trigger_direction == ent::Direction::Up ? 1 : 2;
  Body body;
  body["initial"] = qz_core::client::rest::request::body_value(initial);
  body["trigger"] = qz_core::client::rest::request::body_value(trigger);
  return body;
}

// Size and price are both checked and both sent, so the request must carry both even if only one
// changes. The side supplies the sign: a sell of 30 at multiplier 10 becomes size -3, so
// request.side has to be the side of the order being amended.
Expected<Body> amend_body(const ent::ReplaceOrderRequest& request, const records::Contract& contract,
                          const Terms& terms) {
  auto count = signed_count(contract, request.quantity, request.side, terms);
  if (!count) return std::unexpected(std::move(count.error()));
  auto price = price_text(request.price);
  if (!price) return std::unexpected(std::move(price.error()));
  Body body;
  body["size"] = *count;
  body["price"] = std::move(*price);
  return body;
}

Query cancel_all_query(const ent::CancelAllOrdersRequest& request, const Terms& terms) {
  // The contract is always named, so the cancellation stays within one pair; without an extra
  // "side" the query names no side.
  Query query{{"contract", contract_text(request.currency_pair)}, {"settle", std::string(terms.settle)}};
  if (request.extra_params)
    if (auto it = request.extra_params->find("side"); it != request.extra_params->end()) query["side"] = it->second;
  return query;
}

Query open_orders_query(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra) {
  // "status" is not among the keys copied below, so the extras cannot replace "open"; keys outside
  // that list are dropped without an error.
  Query query{{"contract", contract_text(pair)}, {"status", "open"}};
  if (extra)
    for (const char* key : {"limit", "offset", "last_id", "page"})
      if (auto it = extra->find(key); it != extra->end()) query[key] = it->second;
  return query;
}

}  // namespace qz_exchanges::gateio::orders
