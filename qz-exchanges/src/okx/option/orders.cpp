/*
 * Turns an option order or amendment into an OKX request body. place_body and amend_body follow
 * the same path: build the instrument id, find its row, convert the quantity to a size within the
 * row's limits, then fill in the members, so identity and size are settled before the first member
 * is written. Row numbers that are absent are read as NaN, which makes the comparisons they enter
 * false.
 */
#include "qz-exchanges/src/okx/option/orders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"
#include "qz-core/src/utils/precision.hpp"

namespace qz_exchanges::okx::option::orders {

namespace num = qz_core::utils::json::number;
namespace option_symbol = qz_core::domain::exchanges::entities::option_symbol;
using okx::orders::text;
using qz_core::domain::exchanges::common::invalid_order;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr okx::orders::PassedExtra kExtras[] = {
    {"tgtCcy", "tgtCcy"}, {"banAmend", "banAmend"}, {"quickMgnType", "quickMgnType"}, {"tradeMode", "tdMode"}};

// The count within [minSz, min(maxLmtSz, maxMktSz)], else an InvalidOrder naming the quantity as
// given and the bound it broke in its unit (`per_contract` of it a contract): "The quantity is
// invalid: 0.005, one contract value is: 0.01, so quantity must be greater than: 0.01" (minSz
// contracts), "... must be at most: ..." above a maximum.
Expected<double> within_bounds(const records::SymbolInfoResult& row, double count, double quantity,
                               double per_contract) {
  const double limit = row.max_limit_size.value_or(kNaN), market = row.max_market_size.value_or(kNaN);
  // A missing minimum or maximum therefore refuses the count instead of lifting the limit.
  if (count >= row.min_size.value_or(kNaN) && count <= limit && count <= market) return count;
  const auto head = fmt::format("The quantity is invalid: {}, one contract value is: {}, so quantity must be ",
                                num::debug(quantity), num::debug(row.contract_value.value_or(kNaN)));
  const auto in_quantity = [&](double contracts) {
    return num::debug(qz_core::utils::precision::contract_quantity(contracts, per_contract));
  };
  // With both maxima broken the limit-order one is named: against maxima of 100 (limit) and 50
  // (market), a count of 70 is told 50 and a count of 120 is told 100.
  if (count > limit || count > market)
    return std::unexpected(invalid_order(head + "at most: " + in_quantity(count > limit ? limit : market)));
  return std::unexpected(invalid_order(head + "greater than: " + in_quantity(row.min_size.value_or(kNaN))));
}

}  // namespace

Expected<std::string> instrument_id(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra) {
  auto parts = option_symbol::read_parts(extra, ent::Exchange::OkxOption);
  if (!parts) return std::unexpected(std::move(parts.error()));
  // The rows are looked up by this exact text, for example BTC-USD-250328-60000-C, so a strike
  // written as 60000.0 makes a different key.
  return pair.symbol_by_exchange(ent::Exchange::OkxOption) + "-" + parts->expiry + "-" + parts->strike + "-" +
         parts->type;
}

Expected<double> place_contracts(const records::SymbolInfoResult& row, double quantity) {
  namespace precision = qz_core::utils::precision;
  const double value = row.contract_value.value_or(kNaN);
  const double multiplier = row.contract_multiplier.value_or(kNaN);
  // Truncation comes before the second division: quantity 0.57 with contract value 0.1 and
  // multiplier 0.5 gives trunc(5.7) = 5, then 5 / 0.5 = 10 contracts.
  double count = precision::contract_count(quantity, value);
  if (value != 1.0) count /= multiplier;
  // The quantity of one contract must follow the same branch as the count, or the bound in the
  // message would be in the wrong unit: 0.1 x 0.5 = 0.05 in the example above.
  return within_bounds(row, count, quantity, value != 1.0 ? precision::contract_quantity(value, multiplier) : value);
}

Expected<double> market_buy_size(const records::SymbolInfoResult& row, double quantity, double price) {
  const double notional = qz_core::utils::precision::contract_quantity(quantity, price);
  // The fraction is dropped: 3 at a price of 2.5 is 7.5 and is sent as 7.
  const double size = std::trunc(notional);
  // What is sent is held to the bounds a count is: from 1 (and minSz) to maxLmtSz and maxMktSz.
  constexpr std::string_view kProduct = "in market order the quantity multiply market price must be";
  const double least = std::max(1.0, row.min_size.value_or(kNaN));
  // The test is written as a negation so that a NaN product or a missing minimum is refused too.
  if (!(notional >= 1.0 && size >= row.min_size.value_or(kNaN)))
    return std::unexpected(invalid_order(fmt::format("The quantity is invalid: {}, {} more than: {}",
                                                     num::debug(quantity), kProduct, num::debug(least))));
  const double most = std::min(row.max_limit_size.value_or(kNaN), row.max_market_size.value_or(kNaN));
  if (!(size <= most))
    return std::unexpected(invalid_order(
        fmt::format("The quantity is invalid: {}, {} at most: {}", num::debug(quantity), kProduct, num::debug(most))));
  return size;
}

Expected<double> amend_contracts(const records::SymbolInfoResult& row, double quantity) {
  namespace precision = qz_core::utils::precision;
  const double value = row.contract_value.value_or(kNaN);
  const double multiplier = row.contract_multiplier.value_or(kNaN);
  // Here the truncation is against the multiplier, the reverse of place_contracts, so the two are
  // not interchangeable: quantity 1.3 with multiplier 0.5 and contract value 0.1 gives trunc(2.6)
  // = 2, then 2 / 0.1 = 20.
  double count = precision::contract_count(quantity, multiplier);
  if (value != 1.0) count /= value;
  return within_bounds(row, count, quantity,
                       value != 1.0 ? precision::contract_quantity(multiplier, value) : multiplier);
}

Expected<Body> place_body(const records::Instruments& instruments, const ent::OrderRequest& order, double price) {
  auto id = instrument_id(order.currency_pair, order.extra_params);
  if (!id) return std::unexpected(std::move(id.error()));
  auto row = okx::orders::instrument(instruments, *id, order.currency_pair);
  if (!row) return std::unexpected(std::move(row.error()));
  // Only a market buy is sized by value, which is why it needs `price`; market sells and the other
  // order types are sized in contracts.
  const bool market_buy = order.order_type.kind == ent::OrderType::Kind::Market && order.side == ent::OrderSide::Buy;
  auto size = market_buy ? market_buy_size(**row, order.quantity, price) : place_contracts(**row, order.quantity);
  if (!size) return std::unexpected(std::move(size.error()));
  Body body;
  body["instId"] = text(*id);
  body["sz"] = text(num::plain(*size));
  if (order.client_order_id) body["clOrdId"] = text(order.client_order_id->value);
  // The limit price sent is the order's own; the `price` parameter serves only to size market buys
  // and to check the triggers.
  if (order.order_type.kind == ent::OrderType::Kind::Limit) body["px"] = text(num::plain(order.price));
  body["side"] = text(ent::order::to_exchange_format(order.side, ent::Exchange::OkxOption));
  // The post-only flag wins over whatever order type the request carries.
  body["ordType"] = text(order.post_only ? "post_only" : order.order_type.to_exchange_format(ent::Exchange::OkxOption));
  // In hedge mode the flag is left out without an error.
  if (order.reduce_only && !order.hedge_mode) body["reduceOnly"] = qz_core::utils::json::Value(true);
  // The extras write none of the keys set above, so running them last cannot overwrite the size,
  // side or price.
  if (auto ok = okx::orders::put_extras(body, order, kExtras, price, true); !ok) return std::unexpected(ok.error());
  return body;
}

Expected<Body> amend_body(const records::Instruments& instruments, const ent::ReplaceOrderRequest& request) {
  auto id = instrument_id(request.currency_pair, request.extra_params);
  if (!id) return std::unexpected(std::move(id.error()));
  auto row = okx::orders::instrument(instruments, *id, request.currency_pair);
  if (!row) return std::unexpected(std::move(row.error()));
  auto count = amend_contracts(**row, request.quantity);
  if (!count) return std::unexpected(std::move(count.error()));
  Body body;
  body["instId"] = text(*id);
  body["newSz"] = text(num::plain(*count));
  okx::orders::put_order_id(body, request.order_id);
  body["newPx"] = text(num::plain(request.price));
  return body;
}

}  // namespace qz_exchanges::okx::option::orders
