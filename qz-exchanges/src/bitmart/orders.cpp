/*
 * Turns unified order requests into Bitmart request bodies without any I/O, refusing what the
 * venue or the symbol's limits do not allow. A placement runs in a fixed order: the order kind is
 * checked, the quantity is bounded and truncated, and then the body is filled together with a
 * record of the values really sent. Futures and spot share the small helpers but size their orders
 * differently. A futures body may come back without a leverage, which the caller then takes from
 * `leverage_for`, and a spot market buy needs a reference price from the caller.
 */
#include "qz-exchanges/src/bitmart/orders.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/precision.hpp"

namespace qz_exchanges::bitmart::orders {

using qz_core::domain::exchanges::common::invalid_order;

namespace json = qz_core::utils::json;
namespace checks = qz_core::client::rest::order_checks;
namespace precision = qz_core::utils::precision;
using qz_core::utils::make_error;
using Kind = ent::OrderType::Kind;

namespace {

// One of the three markers is enough, so placements test this before the time in force: a
// LimitMaker order marked GTC still goes as maker only.
bool makes_only(const ent::OrderRequest& order) {
  return order.order_type.kind == Kind::LimitMaker || order.post_only ||
         order.time_in_force == ent::TimeInForce::PostOnly;
}

checks::LotSize lot_of(const ent::UnifiedSymbolInfo& info) {
  return checks::LotSize{info.min_qty, info.max_qty, info.quantity_precision};
}

// The tick of a symbol, or its decimal places as a step where the tick is missing.
double tick_of(const ent::UnifiedSymbolInfo& info) {
  // With no tick, a price_precision of 2 gives a step of 0.01.
  return info.tick_size > 0 ? info.tick_size : std::pow(10.0, -static_cast<double>(info.price_precision));
}

}  // namespace

Expected<void> offered(const ent::OrderRequest& order, ent::Exchange kind) {
  switch (order.order_type.kind) {
    case Kind::Market:
    case Kind::Limit:
    case Kind::LimitMaker:
      return {};
    default:
      return make_error(fmt::format("{} does not support {} orders", ent::exchange_name(kind),
                                    ent::order::order_type_kind_name(order.order_type.kind)));
  }
}

// ---- Futures -------------------------------------------------------------------------------

Expected<FuturesPlacement> futures_placement(const ent::OrderRequest& order, const std::string& symbol,
                                             const ent::UnifiedSymbolInfo& info, ent::Exchange kind) {
  if (auto ok = offered(order, kind); !ok) return std::unexpected(std::move(ok.error()));
  auto base = checks::quantity(lot_of(info), order.quantity);
  if (!base) return std::unexpected(std::move(base.error()));
  const double contract_size = info.quanto_multiplier.value_or(1.0);
  // A quantity of 0.0157 with a precision of 3 is cut to 0.015, which at a contract size of 0.001
  // makes 15 contracts.
  const double contracts = precision::contract_count(*base, contract_size);
  // Written as a negated test so that NaN fails it as well; the integer cast below is undefined
  // for NaN and infinity.
  if (!(contracts >= 1 && std::isfinite(contracts)))
    return std::unexpected(
        invalid_order(fmt::format("The quantity is invalid: {}, it is less than one contract of {}",
                                  json::number::debug(order.quantity), json::number::debug(contract_size))));
  FuturesPlacement out;
  Body& body = out.body;
  body["symbol"] = json::Value(symbol);
  body["side"] = json::Value(records::side_code(order.side, order.reduce_only));
  body["size"] = json::Value(static_cast<std::int64_t>(contracts));
  if (order.client_order_id) body["client_order_id"] = json::Value(order.client_order_id->to_string());
  out.sent.symbol = symbol;
  // Records what the whole contracts amount to, not what was asked: 0.057 at a contract size and
  // step of 0.01 goes as 5 contracts and is kept as 0.05.
  out.sent.quantity = precision::round_with_precision(info.quantity_precision, contracts * contract_size);
  if (order.order_type.kind == Kind::Market) {
    body["type"] = json::Value("market");
  } else {
    body["type"] = json::Value("limit");
    const std::string price = checks::price_text(order.price, tick_of(info));
    body["price"] = json::Value(price);
    // Read back from the text, so the record holds the truncated price the venue gets.
    out.sent.price = json::number::parse_decimal(price);
    std::optional<std::int64_t> mode;
    if (makes_only(order)) mode = 4;
    else if (order.time_in_force == ent::TimeInForce::GTC) mode = 1;
    else if (order.time_in_force == ent::TimeInForce::FOK) mode = 2;
    else if (order.time_in_force == ent::TimeInForce::IOC) mode = 3;
    // A limit order whose time in force matched none of the above goes without a mode.
    if (mode) body["mode"] = json::Value(*mode);
  }
  if (order.extra_params)
    for (std::string_view key : kFuturesExtras)
      if (auto it = order.extra_params->find(std::string(key)); it != order.extra_params->end())
        body[std::string(key)] = json::Value(it->second);
  // Has to follow the extras: try_emplace adds cross only where they set no open_type.
  body.try_emplace("open_type", json::Value(kDefaultOpenType));
  return out;
}

std::string leverage_for(const std::vector<records::PositionRisk>& positions, const std::string& symbol,
                         const ent::OrderRequest& order) {
  // 1 is the long position and 2 the short one. A reduce-only sell gives false != true, so 1; a
  // reduce-only buy gives true != true, so 2.
  const std::int64_t acted_on = (order.side == ent::OrderSide::Buy) != order.reduce_only ? 1 : 2;
  std::optional<double> any;
  for (const auto& p : positions) {
    if (p.symbol != symbol || !p.leverage || !(*p.leverage > 0) || !std::isfinite(*p.leverage)) continue;
    if (p.position_type == acted_on) return json::number::plain(*p.leverage);
    // Remembers the first usable leverage but keeps looking, since a later row may be the position
    // acted on.
    if (!any) any = p.leverage;
  }
  return any ? json::number::plain(*any) : std::string(kDefaultLeverage);
}

// ---- Spot ----------------------------------------------------------------------------------

bool spot_sizes_in_quote(const ent::OrderRequest& order) {
  return order.order_type.kind == Kind::Market && order.side == ent::OrderSide::Buy;
}

Expected<SpotPlacement> spot_placement(const ent::OrderRequest& order, const std::string& symbol,
                                       const ent::UnifiedSymbolInfo& info, std::optional<double> reference_price) {
  constexpr auto kSpot = ent::Exchange::BitmartSpot;
  if (auto ok = offered(order, kSpot); !ok) return std::unexpected(std::move(ok.error()));
  // Bitmart's spot list names no largest order: as many steps of the size's last decimal as a
  // double counts.
  if (!(info.max_qty < std::numeric_limits<double>::max())) {
    const double step = std::pow(10.0, -static_cast<double>(info.quantity_precision));
    if (auto ok = checks::unlisted_maximum("quantity", order.quantity, info.min_qty, step); !ok)
      return std::unexpected(std::move(ok.error()));
  }
  auto size = checks::quantity(lot_of(info), order.quantity);
  if (!size) return std::unexpected(std::move(size.error()));
  SpotPlacement out;
  out.quantity = *size;
  Body& body = out.body;
  body["symbol"] = json::Value(symbol);
  body["side"] = json::Value(ent::order::to_exchange_format(order.side, kSpot));
  if (order.client_order_id) body["client_order_id"] = json::Value(order.client_order_id->to_string());
  const double tick = tick_of(info);
  if (order.order_type.kind == Kind::Market) {
    body["type"] = json::Value("market");
    // The body carries no time in force for a market order; IOC is only noted in the returned
    // placement.
    out.time_in_force = ent::TimeInForce::IOC;
    if (!spot_sizes_in_quote(order)) {
      body["size"] = json::Value(json::number::plain(*size));
      return out;
    }
    // The negated comparison also refuses a NaN price, which would otherwise end up in the
    // notional.
    if (!reference_price || !(*reference_price > 0))
      return make_error("A market buy on BitmartSpot needs a price to value it: the order has none and the book "
                        "has no ask");
    // Values the already truncated size: 0.5 at 20000.5 with a tick of 0.01 gives a notional of
    // 10000.25.
    body["notional"] = json::Value(checks::price_text(*size * *reference_price, tick));
    return out;
  }
  // Maker only is tested first, so post_only wins over an IOC or FOK time in force.
  if (makes_only(order)) {
    body["type"] = json::Value("limit_maker");
    out.time_in_force = ent::TimeInForce::PostOnly;
  } else if (order.time_in_force == ent::TimeInForce::IOC) {
    body["type"] = json::Value("ioc");
    out.time_in_force = ent::TimeInForce::IOC;
  } else if (order.time_in_force == ent::TimeInForce::FOK) {
    return make_error("BitmartSpot does not support FOK orders");
  } else {
    body["type"] = json::Value("limit");
    out.time_in_force = ent::TimeInForce::GTC;
  }
  body["size"] = json::Value(json::number::plain(*size));
  const std::string price = checks::price_text(order.price, tick);
  body["price"] = json::Value(price);
  out.price = json::number::parse_decimal(price);
  return out;
}

// ---- Both ----------------------------------------------------------------------------------

void put_order_id(Body& body, const ent::OrderId& id) {
  // The exchange id wins; an id with neither leaves the body as it was.
  if (const auto* e = id.exchange_id()) body["order_id"] = json::Value(e->to_string());
  else if (const auto* c = id.client_id()) body["client_order_id"] = json::Value(c->to_string());
}

Expected<Body> spot_open_orders_query(const std::optional<std::string>& symbol,
                                      const std::optional<ent::Params>& extra) {
  Body body;
  body["orderMode"] = json::Value("spot");
  if (symbol) body["symbol"] = json::Value(*symbol);
  if (!extra) return body;
  for (const auto& [key, value] : *extra) {
    // Other extra keys are dropped without an error, so they cannot replace the orderMode or
    // symbol set above.
    if (key != "limit" && key != "startTime" && key != "endTime") continue;
    auto n = qz_core::utils::deserializer::parse_u64(value);
    if (!n)
      return make_error(fmt::format("Unable to parse {} value: {}, error: {}", key, json::debug::str(value),
                                    n.error().message));
    // 1 and 1000 pass, 0 and 1001 do not; the two times get no range check here.
    if (key == "limit" && (*n < 1 || *n > 1000))
      return make_error("Invalid limit request params input, only 1 to 1000 are valid!");
    body[key] = json::Value(*n);
  }
  return body;
}

}  // namespace qz_exchanges::bitmart::orders
