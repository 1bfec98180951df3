/*
 * Turns decoded COIN-M replies into the unified entities. Each order overload settles on one price
 * and passes the reply to a shared helper, which adds the trigger through lm::with_trigger and
 * writes that price onto the result. Placement and open-order replies are first checked against
 * the symbol map, while cancellations and modifications convert unconditionally. The symbol
 * conversion works through bm and can fail as a whole; the balance conversion has no failure path.
 */
#include "qz-exchanges/src/binance/inverse/records.hpp"

namespace qz_exchanges::binance::inverse::records {

using qz_core::utils::make_error;

namespace {

// The unified order of a record; `price` is what the record says the order's price is.
template <class R>
ent::UnifiedOrder<R> unified_order(R r, ent::Exchange exchange, double price) {
  // Copied, not referenced: r is moved in the bm::unified_order call, which would leave a
  // reference to a moved-from string.
  std::string id = r.client_order_id;
  const double qty = r.orig_qty;
  const auto reduce_only = r.reduce_only;
  // Reads the stop_price, orig_type and side of r, so it has to run before the move.
  const auto type = lm::with_trigger(r);
  auto o = bm::unified_order(std::move(r), exchange, std::move(id), qty, reduce_only);
  o.order_type = type;
  o.price = price;
  return o;
}

qz_core::utils::Error unknown_symbol(const std::string& symbol, ent::Exchange exchange) {
  return qz_core::utils::Error("Cannot find symbol info for " + symbol + " in exchange " +
                               std::string(ent::exchange_name(exchange)));
}

}  // namespace

Expected<ent::SymbolInfoMap> into_unified(const SymbolInfoResult& info) {
  ent::SymbolInfoMap out;
  for (const auto& s : info.symbols) {
    auto u = bm::futures_symbol_info(bm::futures_rules(s.symbol_filters), ent::CurrencyPair(s.base_asset, s.quote_asset),
                                     ent::Exchange::BinanceInverse);
    if (!u) return std::unexpected(u.error());
    // Orders are counted in contracts: the order-size bounds are the quantity bounds.
    u->min_amount = u->min_qty;
    u->max_amount = u->max_qty;
    // Widened from an integer to double, so a size of 100 becomes a multiplier of 100.0.
    u->quanto_multiplier = static_cast<double>(s.contract_size);
    // A symbol listed twice keeps its later entry.
    out.insert_or_assign(s.symbol, std::move(*u));
  }
  return out;
}

Expected<ent::UnifiedOrder<CreateOrderResult>> into_unified(CreateOrderResult r, ent::Exchange exchange,
                                                            const ent::SymbolInfoMap& symbols) {
  if (!symbols.contains(r.symbol)) return std::unexpected(unknown_symbol(r.symbol, exchange));
  const double price = r.price;
  return unified_order(std::move(r), exchange, price);
}

Expected<ent::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResult r, ent::Exchange exchange,
                                                         const ent::SymbolInfoMap& symbols) {
  if (!symbols.contains(r.symbol)) return std::unexpected(unknown_symbol(r.symbol, exchange));
  // With price 60000 and an average of 0 the result is 60000; with an average of 60010.5 it is
  // 60010.5. A reply without an average keeps the field's initial 0 and so also falls back to
  // price.
  const double price = r.avg_price_number == 0.0 ? r.price : r.avg_price_number;
  return unified_order(std::move(r), exchange, price);
}

ent::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult r, ent::Exchange exchange) {
  const double price = r.price;
  return unified_order(std::move(r), exchange, price);
}

ent::UnifiedOrder<ReplaceOrderResult> into_unified(ReplaceOrderResult r, ent::Exchange exchange) {
  const double price = r.price;
  return unified_order(std::move(r), exchange, price);
}

std::vector<ent::UnifiedBalance> into_unified(const GetBalanceResult& account) {
  std::vector<ent::UnifiedBalance> out;
  for (const auto& a : account.assets)
    out.push_back({.exchange = ent::Exchange::BinanceInverse, .coin = a.asset, .wallet_balance = a.wallet_balance,
                   .available_balance = a.available_balance});
  return out;
}

}  // namespace qz_exchanges::binance::inverse::records
