/*
 * Converts what the spot venue replies into the unified records, and reads and writes the two JSON
 * values that need their own codec. The order type codec keeps the venue's text beside the kind,
 * because unified_type later needs that text to find the trigger direction. order_rules reduces a
 * symbol's filter list to the few rules that matter, and serves both the symbol information here
 * and the order checks before a placement.
 */
#include "qz-exchanges/src/binance/spot/records.hpp"

#include <limits>

namespace qz_exchanges::binance::spot::records {

using qz_core::utils::make_error;

std::optional<ent::OrderType> unified_type(const OrderFields& r) {
  if (!r.order_type.kind) return std::nullopt;
  ent::OrderType t = *r.order_type.kind;
  if (!t.is_stop()) return t;
  // A stop price that is missing or no number becomes a trigger of 0; the order is still
  // converted.
  const auto price = qz_core::utils::deserializer::parse_f64(r.stop_price);
  t.trigger_price = price ? *price : 0.0;
  // The kind alone can't tell a stop-loss from a take-profit, since both read as StopMarket or
  // StopLimit; the venue's text can.
  const bool take_profit = r.order_type.text.starts_with("TAKE_PROFIT");
  const bool buying = r.side == ent::OrderSide::Buy;
  // Buying stop-loss: true != false, so Up. Buying take-profit: true != true, so Down. Selling
  // reverses both.
  t.trigger_direction = buying != take_profit ? ent::Direction::Up : ent::Direction::Down;
  return t;
}

OrderRules order_rules(const std::vector<SymbolFilters>& filters) {
  OrderRules rules;
  // Held apart until the loop ends, so that NOTIONAL wins wherever it stands in the list.
  std::optional<MinNotional> min_notional;
  for (const auto& f : filters) {
    if (const auto* x = std::get_if<bm::PriceFilter>(&f)) rules.price = *x;
    else if (const auto* x = std::get_if<bm::LotSize>(&f)) rules.lot = *x;
    else if (const auto* x = std::get_if<bm::MarketLotSize>(&f)) rules.market_lot = *x;
    else if (const auto* x = std::get_if<Notional>(&f)) rules.notional = *x;
    else if (const auto* x = std::get_if<MinNotional>(&f)) min_notional = *x;
  }
  // A symbol that lists only the older MIN_NOTIONAL filter: its minimum, no maximum.
  if (!rules.notional && min_notional)
    rules.notional = Notional{.min_notional = min_notional->min_notional,
                              .apply_min_to_market = min_notional->apply_to_market,
                              .max_notional = std::numeric_limits<double>::max(),
                              .avg_price_mins = min_notional->avg_price_mins};
  return rules;
}

Expected<ent::SymbolInfoMap> into_unified(const SymbolInfoResult& info) {
  ent::SymbolInfoMap out;
  for (const auto& s : info.symbols) {
    const OrderRules rules = order_rules(s.symbol_filters);
    if (!rules.lot) return make_error("Unable to find 'minQty' in SymbolFilters");
    if (!rules.price) return make_error("Unable to find 'minPrice' in SymbolFilters");
    // The precision is derived from the smallest quantity, not from the asset precision fields the
    // venue also lists.
    auto qty_places = bm::decimal_places_of("LOT_SIZE", "minQty", rules.lot->min_qty);
    if (!qty_places) return std::unexpected(qty_places.error());
    auto price_places = bm::decimal_places_of("PRICE_FILTER", "minPrice", rules.price->min_price);
    if (!price_places) return std::unexpected(price_places.error());
    ent::UnifiedSymbolInfo u;
    u.symbol = ent::CurrencyPair(s.base_asset, s.quote_asset);
    u.quantity_precision = *qty_places;
    u.price_precision = *price_places;
    u.exchange = ent::Exchange::BinanceSpot;
    u.tick_size = rules.price->tick_size;
    // The market lot's bounds are reported when there is one, else the lot's. order_query is
    // stricter: it applies the tighter of the two.
    u.max_qty = rules.market_lot ? rules.market_lot->max_qty : rules.lot->max_qty;
    u.min_qty = rules.market_lot ? rules.market_lot->min_qty : rules.lot->min_qty;
    u.max_amount = rules.notional ? rules.notional->max_notional : std::numeric_limits<double>::max();
    // Without a notional filter the minimum falls back to 1 and the maximum is unbounded;
    // order_query refuses such a symbol instead.
    u.min_amount = rules.notional ? rules.notional->min_notional : 1.0;
    // Keyed by the venue's symbol; a repeated symbol replaces the earlier entry.
    out.insert_or_assign(s.symbol, std::move(u));
  }
  return out;
}

std::vector<ent::UnifiedBalance> into_unified(const BalanceResultResponse& coins) {
  std::vector<ent::UnifiedBalance> out;
  out.reserve(coins.size());
  for (const auto& c : coins) {
    ent::UnifiedBalance b;
    // A default: coin_balances overwrites it with its connection's exchange, as spot margin shares
    // this conversion.
    b.exchange = ent::Exchange::BinanceSpot;
    b.coin = c.coin;
    b.wallet_balance = c.free + c.locked;
    b.available_balance = c.free;
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace qz_exchanges::binance::spot::records

namespace qz_core::utils::json {

Result<bsm::SpotOrderType> Codec<bsm::SpotOrderType>::read(const Value& v) {
  using K = bsm::ent::OrderType::Kind;
  if (v.is_string()) {
    const std::string& text = v.as_string();
    // Four venue names share two kinds, so they are matched here and their text kept, before the
    // general reader is tried.
    if (text == "STOP_LOSS" || text == "TAKE_PROFIT")
      return bsm::SpotOrderType{bsm::ent::OrderType(K::StopMarket), text};
    if (text == "STOP_LOSS_LIMIT" || text == "TAKE_PROFIT_LIMIT")
      return bsm::SpotOrderType{bsm::ent::OrderType(K::StopLimit), text};
  }
  // Dereferenced unchecked below, so this relies on OrNone giving an empty kind, not an error, for
  // an unknown type.
  auto kind = deserializer::OrNone<Codec<bsm::ent::OrderType>>::read(v);
  return bsm::SpotOrderType{*kind, v.is_string() ? v.as_string() : std::string()};
}

Result<bsm::u128> Codec<bsm::u128>::read(const Value& v) {
  if (!v.is_number()) return invalid_type(v, "u128");
  const std::string& text = v.number_text();
  if (!text.empty() && text.front() == '-') return invalid_value(text, "u128");
  bsm::u128 out = 0;
  constexpr bsm::u128 kMax = ~bsm::u128(0);
  for (char c : text) {
    if (c < '0' || c > '9') return invalid_type(v, "u128");
    const auto digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. Scaled down to a
    // maximum of 255: at 25, digit 5 passes (25 > 25 is false), digit 6 is refused (25 > 24).
    if (out > (kMax - digit) / 10) return invalid_value(text, "u128");
    out = out * 10 + digit;
  }
  return out;
}

Value Codec<bsm::u128>::write(bsm::u128 x) {
  std::string digits;
  // The body runs once even for zero, giving "0". Digits come out lowest first and go in front:
  // 120 builds "0", "20", "120".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(x % 10)));
    x /= 10;
  } while (x != 0);
  return Value(NumberText{std::move(digits)});
}

}  // namespace qz_core::utils::json
