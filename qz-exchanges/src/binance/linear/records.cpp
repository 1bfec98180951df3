/*
 * Holds the USD-M conversions from decoded replies to unified entities, and the reader for the
 * venue's order type text. Reading folds several conditional types into two stop kinds, so
 * with_trigger later goes back to the record's original type text to recover the trigger's
 * direction. The symbol conversion builds the kind of map that the funding-rate conversion
 * searches.
 */
#include "qz-exchanges/src/binance/linear/records.hpp"

namespace qz_exchanges::binance::linear::records {

using qz_core::utils::make_error;

json::Result<ent::OrderType> FuturesOrderTypeText::read(const json::Value& v) {
  using K = ent::OrderType::Kind;
  if (v.is_string()) {
    const std::string& text = v.as_string();
    if (text == "STOP_MARKET" || text == "TAKE_PROFIT_MARKET" || text == "TRAILING_STOP_MARKET")
      return ent::OrderType(K::StopMarket);
    if (text == "STOP" || text == "TAKE_PROFIT") return ent::OrderType(K::StopLimit);
  }
  // Plain kinds, unmatched text and values that are not strings are all left to the general codec,
  // which decides whether they are errors.
  return json::Codec<ent::OrderType>::read(v);
}

json::Value FuturesOrderTypeText::write(const ent::OrderType& t) { return json::Codec<ent::OrderType>::write(t); }

std::optional<ent::OrderType> with_trigger(const OrderFields& r) {
  if (!r.order_type) return std::nullopt;
  ent::OrderType t = *r.order_type;
  if (!t.is_stop()) return t;
  const auto price = qz_core::utils::deserializer::parse_f64(r.stop_price);
  t.trigger_price = price ? *price : 0.0;
  // The prefix test also covers TAKE_PROFIT_MARKET. The kind cannot tell a take-profit from a
  // stop, since read maps both to the same one.
  const bool take_profit = r.orig_type.starts_with("TAKE_PROFIT");
  const bool buying = r.side == ent::OrderSide::Buy;
  // A selling STOP has buying false and take_profit false, which are equal, so Down; a selling
  // TAKE_PROFIT has false and true, which differ, so Up.
  t.trigger_direction = buying != take_profit ? ent::Direction::Up : ent::Direction::Down;
  return t;
}

Expected<ent::SymbolInfoMap> into_unified(const SymbolInfoResult& info) {
  ent::SymbolInfoMap out;
  for (const auto& s : info.symbols) {
    auto u = bm::futures_symbol_info(bm::futures_rules(s.symbol_filters), ent::CurrencyPair(s.base_asset, s.quote_asset),
                                     ent::Exchange::BinanceLinear);
    if (!u) return std::unexpected(u.error());
    // A repeated symbol overwrites the earlier entry.
    out.insert_or_assign(s.symbol, std::move(*u));
  }
  return out;
}

std::vector<ent::UnifiedBalance> into_unified(const GetBalanceResult& account, ent::Exchange exchange) {
  std::vector<ent::UnifiedBalance> out;
  out.reserve(account.assets.size());
  for (const auto& a : account.assets) {
    ent::UnifiedBalance b;
    b.exchange = exchange;
    b.coin = a.asset;
    b.wallet_balance = a.wallet_balance;
    b.available_balance = a.available_balance;
    out.push_back(std::move(b));
  }
  return out;
}

Expected<ent::UnifiedFundingRate> into_unified(const FundingRateData& row, ent::Exchange exchange,
                                               const ent::SymbolInfoMap& symbols) {
  auto it = symbols.find(row.symbol);
  if (it == symbols.end()) return make_error("cannot find symbol info for symbol: " + row.symbol);
  auto next = bm::datetime_of(row.next_funding_time, "next funding time");
  if (!next) return std::unexpected(next.error());
  ent::UnifiedFundingRate r;
  r.symbol = it->second.symbol;
  r.mark_price = row.mark_price;
  r.index_price = row.index_price;
  // A blank rate is an error here rather than a rate of 0, which would look like a real value.
  if (!row.last_funding_rate) return make_error("The venue gives no funding rate for " + row.symbol);
  r.funding_rate = *row.last_funding_rate;
  r.next_funding_time = *next;
  r.exchange = exchange;
  return r;
}

}  // namespace qz_exchanges::binance::linear::records
