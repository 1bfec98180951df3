#include "qz-exchanges/src/okx/option/orders.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"
#include "qz-core/src/utils/precision.hpp"

namespace qz_exchanges::okx::option::orders {

namespace num = qz_core::utils::json::number;
namespace option_symbol = qz_core::domain::exchanges::entities::option_symbol;
using okx::orders::text;
using qz_core::utils::make_error;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr okx::orders::PassedExtra kExtras[] = {
    {"tgtCcy", "tgtCcy"}, {"banAmend", "banAmend"}, {"quickMgnType", "quickMgnType"}, {"tradeMode", "tdMode"}};

Expected<double> within_bounds(const records::SymbolInfoResult& row, double count, double quantity) {
  const double value = row.contract_value.value_or(kNaN);
  if (!(count >= row.min_size.value_or(kNaN) && count <= row.max_limit_size.value_or(kNaN) &&
        count <= row.max_market_size.value_or(kNaN)))
    return make_error(
        fmt::format("The quantity is invalid: {}, one contract value is: {}, so quantity must be greater than: {}",
                    num::debug(quantity), num::debug(value), num::debug(value)));
  return count;
}

}  // namespace

Expected<std::string> instrument_id(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra) {
  auto parts = option_symbol::read_parts(extra, ent::Exchange::OkxOption);
  if (!parts) return std::unexpected(std::move(parts.error()));
  return pair.symbol_by_exchange(ent::Exchange::OkxOption) + "-" + parts->expiry + "-" + parts->strike + "-" +
         parts->type;
}

Expected<double> place_contracts(const records::SymbolInfoResult& row, double quantity) {
  const double value = row.contract_value.value_or(kNaN);
  double count = qz_core::utils::precision::contract_count(quantity, value);
  if (value != 1.0) count /= row.contract_multiplier.value_or(kNaN);
  return within_bounds(row, count, quantity);
}

Expected<double> amend_contracts(const records::SymbolInfoResult& row, double quantity) {
  const double value = row.contract_value.value_or(kNaN);
  double count = qz_core::utils::precision::contract_count(quantity, row.contract_multiplier.value_or(kNaN));
  if (value != 1.0) count /= value;
  return within_bounds(row, count, quantity);
}

Expected<Body> place_body(const records::Instruments& instruments, const ent::OrderRequest& order, double price) {
  auto id = instrument_id(order.currency_pair, order.extra_params);
  if (!id) return std::unexpected(std::move(id.error()));
  auto row = okx::orders::instrument(instruments, *id, order.currency_pair);
  if (!row) return std::unexpected(std::move(row.error()));
  auto count = place_contracts(**row, order.quantity);
  if (!count) return std::unexpected(std::move(count.error()));
  Body body;
  body["instId"] = text(*id);
  const bool market_buy = order.order_type.kind == ent::OrderType::Kind::Market && order.side == ent::OrderSide::Buy;
  if (market_buy) {
    const double notional = qz_core::utils::precision::contract_quantity(order.quantity, price);
    if (!(notional >= 1.0))
      return make_error(
          fmt::format("The quantity is invalid: {}, in market order the quantity multiply market price must be "
                      "more than: {}",
                      num::debug(order.quantity), num::debug((*row)->lot_size.value_or(kNaN))));
    body["sz"] = text(num::plain(std::trunc(notional)));
  } else {
    body["sz"] = text(num::plain(*count));
  }
  if (order.client_order_id) body["clOrdId"] = text(order.client_order_id->value);
  if (order.order_type.kind == ent::OrderType::Kind::Limit) body["px"] = text(num::plain(order.price));
  body["side"] = text(ent::order::to_exchange_format(order.side, ent::Exchange::OkxOption));
  body["ordType"] = text(order.post_only ? "post_only" : order.order_type.to_exchange_format(ent::Exchange::OkxOption));
  if (order.reduce_only && !order.hedge_mode) body["reduceOnly"] = qz_core::utils::json::Value(true);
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
