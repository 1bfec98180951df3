/*
 * Turns a unified order into the JSON body of a contract placement, and an order id into a
 * cancellation body, without any I/O. contract_order first settles the type code, then the price,
 * then the count of contracts, and builds the body only once these hold; margin_terms adds its
 * fields last and can still refuse. The returned quantity is converted back from the rounded
 * count, so it can be smaller than the one requested.
 */
#include "qz-exchanges/src/mexc/orders.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/precision.hpp"

namespace qz_exchanges::mexc::orders {

using qz_core::domain::exchanges::common::invalid_order;

namespace precision = qz_core::utils::precision;
using qz_core::utils::make_error;

// Wraps finished text instead of the double, so that the notation is fixed here and not left to
// the JSON writer.
json::Value plain_number(double x) { return json::Value(json::NumberText{json::number::plain(x)}); }

namespace {

using Kind = ent::OrderType::Kind;

// The "type" code of an order, or its refusal.
Expected<int> type_code(const ent::OrderRequest& order, ent::Exchange exchange) {
  // The kind decides first: LimitMaker gives 2 whatever its time in force. For a Limit, post_only
  // outranks the time in force, so post_only with IOC also gives 2.
  switch (order.order_type.kind) {
    case Kind::Market:
      return 5;
    case Kind::LimitMaker:
      return 2;
    case Kind::Limit:
      if (order.post_only) return 2;
      switch (order.time_in_force) {
        case ent::TimeInForce::GTC:
          return 1;
        case ent::TimeInForce::PostOnly:
          return 2;
        case ent::TimeInForce::IOC:
          return 3;
        case ent::TimeInForce::FOK:
          return 4;
        case ent::TimeInForce::UNKNOWN:
          break;
      }
      // Reached by the break of UNKNOWN; the known values have returned above.
      return make_error(std::string(ent::exchange_name(exchange)) + " does not take the time in force UNKNOWN");
    default:
      return make_error(std::string(ent::exchange_name(exchange)) + " does not take " + order.order_type.to_string() +
                        " orders");
  }
}

// openType and leverage from the extra parameters (cross, no leverage by default).
Expected<void> margin_terms(json::Value& body, const ent::OrderRequest& order) {
  // Stays 2 when there are no extra parameters or they lack openType.
  int open_type = 2;
  std::optional<std::uint64_t> leverage;
  if (order.extra_params) {
    if (auto it = order.extra_params->find("openType"); it != order.extra_params->end()) {
      if (it->second == "1" || it->second == "isolated") open_type = 1;
      else if (it->second == "2" || it->second == "cross") open_type = 2;
      else
        return make_error("The extra parameter openType must be 1 (isolated) or 2 (cross): " +
                          json::debug::str(it->second));
    }
    if (auto it = order.extra_params->find("leverage"); it != order.extra_params->end()) {
      auto n = qz_core::utils::deserializer::parse_u64(it->second);
      // Text that does not parse and a plain 0 are refused alike, so a leverage that reaches the
      // body is at least 1.
      if (!n || *n == 0)
        return make_error("The extra parameter leverage must be a whole number above 0: " +
                          json::debug::str(it->second));
      leverage = *n;
    }
  }
  // Checked after both parameters are read, as the rule joins them. Leverage without openType is
  // accepted and goes out with a cross order.
  if (open_type == 1 && !leverage)
    return make_error("An isolated order (openType 1) needs the extra parameter leverage");
  body["openType"] = json::Value(open_type);
  if (leverage) body["leverage"] = json::Value(*leverage);
  return {};
}

}  // namespace

Expected<Placement> contract_order(const records::SymbolInfoResult& contract, const ent::OrderRequest& order,
                                   const records::Contracts& market) {
  auto type = type_code(order, market.exchange);
  if (!type) return std::unexpected(std::move(type.error()));
  // Code 5 is the market order, the one type that may come without a usable price.
  const bool priced = *type != 5;
  if (priced && !(std::isfinite(order.price) && order.price > 0))
    return std::unexpected(qz_core::client::rest::order_checks::invalid("price", order.price));

  // The size must be proven positive and finite before it serves as the scale of the count and of
  // the bounds below.
  auto size = records::positive(contract.contract_size, "The contract size", contract.symbol);
  if (!size) return std::unexpected(std::move(size.error()));
  // A missing volume unit counts as 1, but one that is present and 0 is refused.
  auto unit = records::positive(contract.vol_unit.value_or(1), "The volume unit", contract.symbol);
  if (!unit) return std::unexpected(std::move(unit.error()));
  // Units per contract. Linear with size 0.0001: a quantity of 0.00025 is 2.5 contracts, which a
  // unit of 1 rounds to 2. Inverse quantities are contracts already, hence 1.
  const double scale = market.inverse ? 1.0 : *size;
  // The venue takes any multiple of the contract's volume unit (whole contracts in every listing
  // seen): the count rounds toward zero to one.
  const double vol = precision::lot_count(order.quantity, scale, *unit);
  // Written as a negated conjunction so that a NaN count fails too. The test vol > 0 matters when
  // min_vol is 0, where a quantity rounded down to nothing would otherwise pass. The message
  // multiplies the bounds by scale to show them in the caller's units.
  if (!(vol >= contract.min_vol && vol <= contract.max_vol && vol > 0))
    return std::unexpected(
        invalid_order(fmt::format("The quantity is invalid: {}, quantity must be within: {}, and: {}",
                                  json::number::debug(order.quantity), json::number::debug(contract.min_vol * scale),
                                  json::number::debug(contract.max_vol * scale))));

  json::Value body = json::Value::object();
  body["symbol"] = json::Value(contract.symbol);
  // Only a market order can get here without a positive finite price; it sends 0. A market order
  // that has one sends it along.
  body["price"] = plain_number(std::isfinite(order.price) && order.price > 0 ? order.price : 0.0);
  body["vol"] = plain_number(vol);
  // Buying with reduce_only closes a short (2) and selling with it closes a long (4); without it
  // they open a long (1) or a short (3).
  body["side"] =
      json::Value(order.side == ent::OrderSide::Buy ? (order.reduce_only ? 2 : 1) : (order.reduce_only ? 4 : 3));
  body["type"] = json::Value(*type);
  if (auto terms = margin_terms(body, order); !terms) return std::unexpected(std::move(terms.error()));
  if (order.client_order_id) body["externalOid"] = json::Value(order.client_order_id->to_string());
  // The quantity really sent: in the example above 2 contracts x 0.0001 = 0.0002, not the 0.00025
  // asked for.
  return Placement{std::move(body), vol * scale};
}

Expected<json::Value> cancel_ids(const ent::ExchangeOrderId& id) {
  const std::string& text = id.to_string();
  // The digit test rules out signs, spaces and decimal points; the parse then bounds the size, as
  // 99999999999999999999 is all digits yet does not fit 64 bits.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }) ||
      !qz_core::utils::deserializer::parse_u64(text))
    return make_error("Not a MEXC contract order id: " + json::debug::str(text));
  // The id goes out as its own text. Ids above 2^53 could change their last digits on the way
  // through a double.
  return json::Value(json::Array{json::Value(json::NumberText{text})});
}

}  // namespace qz_exchanges::mexc::orders
