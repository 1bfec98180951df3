#include "qz-exchanges/src/bitmart/spot/records.hpp"

#include <cmath>
#include <limits>

#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::bitmart::spot::records {

namespace precision = qz_core::utils::precision;
using qz_core::utils::make_error;

ent::SymbolInfoMap unify_symbols(const SymbolList& list, std::string_view log_target) {
  constexpr double kNoBound = std::numeric_limits<double>::max();
  ent::SymbolInfoMap out;
  out.reserve(list.data.symbols.size());
  for (const auto& row : list.data.symbols) {
    const double places = row.price_max_precision;
    if (!(std::isfinite(row.quote_increment) && row.quote_increment > 0) || !(places >= 0 && places <= 18) ||
        places != std::floor(places)) {
      QZ_WARN(log_target, "Left out the symbol {}: its size step {} or price precision {} is not usable", row.symbol,
              json::number::debug(row.quote_increment), json::number::debug(row.price_max_precision));
      continue;
    }
    ent::UnifiedSymbolInfo info;
    info.symbol = ent::CurrencyPair(row.base_asset, row.quote_asset);
    info.quantity_precision = static_cast<std::uint8_t>(precision::get_decimal_place(row.quote_increment));
    info.price_precision = static_cast<std::uint8_t>(places);
    info.exchange = ent::Exchange::BitmartSpot;
    auto tick = precision::Decimal96::make(false, 1, static_cast<std::uint32_t>(places));
    info.tick_size = tick ? tick->to_double() : std::pow(10.0, -places);
    info.min_qty = row.base_min_size;
    info.max_qty = kNoBound;
    info.min_amount = row.min_buy_amount.value_or(0.0);
    info.max_amount = kNoBound;
    out.insert_or_assign(row.symbol, std::move(info));
  }
  return out;
}

ent::UnifiedOrder<CreateOrderResult> placed_order(CreateOrderResult reply, const ent::OrderRequest& order,
                                                  const Placed& sent) {
  ent::UnifiedOrder<CreateOrderResult> out;
  out.exchange_order_id = ent::ExchangeOrderId(reply.order_id);
  if (order.client_order_id) out.client_order_id = *order.client_order_id;
  out.symbol = sent.symbol;
  out.time_in_force = sent.time_in_force;
  out.side = order.side;
  out.order_type = order.order_type;
  out.exchange = ent::Exchange::BitmartSpot;
  out.price = sent.price;
  out.quantity = sent.quantity;
  out.orig = std::move(reply);
  return out;
}

ent::UnifiedOrder<CancelOrderResult> cancelled_order(CancelOrderResult reply, const ent::CancelOrderRequest& request,
                                                     std::string symbol) {
  ent::UnifiedOrder<CancelOrderResult> out;
  auto ids = venue::cancelled_ids(request.order_id, reply.order_id, reply.client_order_id);
  out.exchange_order_id = std::move(ids.exchange);
  out.client_order_id = std::move(ids.client);
  out.symbol = std::move(symbol);
  out.exchange = ent::Exchange::BitmartSpot;
  out.orig = std::move(reply);
  return out;
}

Expected<ent::UnifiedOrder<GetOrderResult>> open_order(GetOrderResult row) {
  ent::UnifiedOrder<GetOrderResult> out;
  if (row.side == "buy") out.side = ent::OrderSide::Buy;
  else if (row.side == "sell") out.side = ent::OrderSide::Sell;
  else return make_error("Unknown order side: " + row.side);
  if (row.type == "limit") {
    out.order_type = ent::OrderType::limit();
    out.time_in_force = ent::TimeInForce::GTC;
  } else if (row.type == "ioc") {
    out.order_type = ent::OrderType::limit();
    out.time_in_force = ent::TimeInForce::IOC;
  } else if (row.type == "limit_maker") {
    out.order_type = ent::OrderType(ent::OrderType::Kind::LimitMaker);
    out.time_in_force = ent::TimeInForce::PostOnly;
  } else if (row.type == "market") {
    out.order_type = ent::OrderType::market();
    out.time_in_force = ent::TimeInForce::IOC;
  }
  out.exchange_order_id = ent::ExchangeOrderId(row.order_id);
  if (row.client_order_id) out.client_order_id = ent::ClientOrderId(*row.client_order_id);
  out.symbol = row.symbol;
  out.exchange = ent::Exchange::BitmartSpot;
  out.price = row.price;
  out.quantity = row.size;
  out.orig = std::move(row);
  return out;
}

std::vector<ent::UnifiedBalance> balances(const std::vector<WalletRow>& rows) {
  std::vector<ent::UnifiedBalance> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    ent::UnifiedBalance b;
    b.exchange = ent::Exchange::BitmartSpot;
    b.coin = row.id;
    b.available_balance = row.available;
    b.wallet_balance = row.total ? *row.total : row.available + row.frozen.value_or(0.0);
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace qz_exchanges::bitmart::spot::records
