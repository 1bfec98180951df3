/*
 * Converts Binance position rows, order book snapshots and symbol filters into the unified types,
 * and also reads order ids and classifies cancel statuses. Positions and books are matched against
 * a symbol map keyed by the venue's symbol, and a symbol that is not in it is an error. Small
 * helpers guard timestamps and decimal counts, so that values which cannot be represented come
 * back as errors instead of bad numbers. The functions keep no state between calls.
 */
#include "qz-exchanges/src/binance/records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::binance::records {

using qz_core::utils::make_error;
namespace ds = qz_core::utils::deserializer;

namespace {

// Appends to one shared string and calls itself for nested values, so an object whose key a holds
// the array of 1 and null reads { a: [1, None] }. Keys are written without quotes.
void debug_into(std::string& out, const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: out += "None"; break;
    case json::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case json::Kind::Number: out += v.number_text(); break;
    case json::Kind::String: out += json::debug::str(v.as_string()); break;
    case json::Kind::Array: {
      out += "[";
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        debug_into(out, e);
      }
      out += "]";
      break;
    }
    case json::Kind::Object: {
      out += "{ ";
      bool first = true;
      for (const auto& [k, e] : v.as_object()) {
        if (!first) out += ", ";
        first = false;
        out += k + ": ";
        debug_into(out, e);
      }
      // The opening brace already brought a space, so an empty object closes as { } without a
      // second one.
      out += first ? "}" : " }";
      break;
    }
  }
}

}  // namespace

Expected<qz_core::utils::time::DateTime> datetime_of(std::uint64_t ms, std::string_view what) {
  std::optional<qz_core::utils::time::DateTime> t;
  // A value above the signed 64-bit maximum, 9223372036854775807, would turn negative in the cast.
  // Skipping the conversion leaves t empty, which gives the same error as a date the time helper
  // refuses.
  if (ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    t = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(ms));
  if (!t) return make_error("The " + std::string(what) + " " + std::to_string(ms) + " is out of the date range");
  return *t;
}

std::string value_debug(std::string_view name, const json::Value& v) {
  std::string out(name);
  out += " ";
  debug_into(out, v);
  return out;
}

// NaN and infinity have no decimal places, so they are refused before counting. The filter and
// field names serve only the error text.
Expected<std::uint8_t> decimal_places_of(std::string_view filter, std::string_view field, double value) {
  if (!std::isfinite(value))
    return make_error("The " + std::string(field) + " of " + std::string(filter) + " is not a finite number: " +
                      json::number::debug(value));
  return static_cast<std::uint8_t>(qz_core::utils::precision::get_decimal_place(value));
}

// The lot and price rules are mandatory, while the market lot and minimum notional are optional
// and have fallbacks.
Expected<ent::UnifiedSymbolInfo> futures_symbol_info(const FuturesRules& rules, ent::CurrencyPair pair,
                                                     ent::Exchange exchange) {
  if (!rules.lot) return make_error("Unable to find 'minQty' in SymbolFilters");
  if (!rules.price) return make_error("Unable to find 'minPrice' in SymbolFilters");
  // Precision is the number of decimals in the minimum, so a minimum of 0.001 gives 3.
  auto qty_places = decimal_places_of("LOT_SIZE", "minQty", rules.lot->min_qty);
  if (!qty_places) return std::unexpected(qty_places.error());
  auto price_places = decimal_places_of("PRICE_FILTER", "minPrice", rules.price->min_price);
  if (!price_places) return std::unexpected(price_places.error());
  ent::UnifiedSymbolInfo info;
  info.symbol = std::move(pair);
  info.quantity_precision = *qty_places;
  info.price_precision = *price_places;
  info.exchange = exchange;
  info.tick_size = rules.price->tick_size;
  // The market lot is preferred when present. Both bounds test the same condition, so the maximum
  // and minimum always come from the same filter.
  info.max_qty = rules.market_lot ? rules.market_lot->max_qty : rules.lot->max_qty;
  info.min_qty = rules.market_lot ? rules.market_lot->min_qty : rules.lot->min_qty;
  // No upper amount is read from the rules, so the largest double stands for no limit; a missing
  // minimum notional becomes 1.0.
  info.max_amount = std::numeric_limits<double>::max();
  info.min_amount = rules.min_notional ? rules.min_notional->notional : 1.0;
  return info;
}

Expected<ent::UnifiedPosition> into_unified(const PositionRisk& row, ent::Exchange exchange,
                                            const ent::SymbolInfoMap& symbols) {
  auto it = symbols.find(row.symbol);
  if (it == symbols.end()) return make_error("Symbol " + row.symbol + " not found");
  // Leverage is parsed from its own field, and its error is rewrapped because the parser's error
  // type differs from the one returned here.
  auto leverage = ds::parse_f64(row.leverage);
  if (!leverage) return make_error(leverage.error().message);
  const double amount = row.position_amount;
  // A hedge leg is named by its positionSide whatever its amount (a closed leg reads 0, the
  // other leg stays as it is); a one-way row (BOTH) of 0 is closed.
  ent::PositionSide side;
  // The position side is tested before the sign, so the amount matters only for one-way rows. The
  // last branch is reached by a NaN amount, which fails all three comparisons.
  if (row.position_side == EventPositionSide::Long) side = ent::PositionSide::HedgeLong;
  else if (row.position_side == EventPositionSide::Short) side = ent::PositionSide::HedgeShort;
  else if (amount == 0.0) side = ent::PositionSide::Closed;
  else if (amount > 0.0) side = ent::PositionSide::OneWayLong;
  else if (amount < 0.0) side = ent::PositionSide::OneWayShort;
  else return make_error("Unable to determine position side");
  ent::PositionMargin margin;
  // The match is exact and case-sensitive; any other text fails the whole row instead of picking a
  // default.
  if (row.margin_type == "cross") margin = ent::PositionMargin::Cross;
  else if (row.margin_type == "isolated") margin = ent::PositionMargin::Isolated;
  else return make_error("Unknown margin type: " + row.margin_type);
  auto updated = datetime_of(row.update_time, "update time");
  if (!updated) return std::unexpected(updated.error());

  ent::UnifiedPosition p;
  p.symbol = it->second.symbol;
  // The direction lives in the side, so the quantity is unsigned. An amount of -2 at entry price
  // 100 gives quantity 2 and value 200, and leverage 10 then gives an initial margin of 20. The
  // value follows the entry price, not the current one.
  p.quantity = std::fabs(amount);
  p.value = p.quantity * row.entry_price;
  p.entry_price = row.entry_price;
  p.unrealized_pnl = row.unrealized_profit;
  p.liquidation_price = row.liquidation_price;
  p.position_side = side;
  p.margin = margin;
  p.initial_margin = p.value / *leverage;
  p.leverage = *leverage;
  p.exchange = exchange;
  p.updated_time = *updated;
  return p;
}

Expected<ent::UnifiedOrderBook> into_unified(const OrderBookSnapshot& snapshot, const ent::SymbolInfoMap& symbols,
                                             ent::Exchange exchange) {
  // The symbol is optional in a snapshot, and a missing one gives the same error as one the map
  // does not hold.
  if (!snapshot.symbol) return make_error("Symbol not found");
  auto it = symbols.find(*snapshot.symbol);
  if (it == symbols.end()) return make_error("Symbol not found");
  auto timestamp = datetime_of(snapshot.transaction_time, "transaction time");
  if (!timestamp) return std::unexpected(timestamp.error());
  // Copies the levels in the order received. Each is tagged Update even though the book as a whole
  // is marked Snapshot.
  auto levels = [](const std::vector<Level>& in) {
    std::vector<ent::Level> out;
    out.reserve(in.size());
    for (const auto& l : in) out.push_back(ent::Level{l.price, l.quantity, ent::LevelAction::Update});
    return out;
  };
  ent::UnifiedOrderBook book;
  book.update_id = snapshot.last_update_id;
  book.symbol = it->second.symbol;
  book.bids = levels(snapshot.bids);
  book.asks = levels(snapshot.asks);
  book.timestamp = *timestamp;
  book.data_type = ent::OrderBookDataType::Snapshot;
  book.exchange = exchange;
  return book;
}

// Accepts an id as a number or as digit text. Text has to be in canonical form, so that printing
// the number gives the same text back: "42" and "0" pass, while "042", "+42" and "" fail. Whether
// the digits fit 64 bits is left to the deserializer.
json::Result<std::uint64_t> OrderIdNumber::read(const json::Value& v) {
  if (v.is_string()) {
    const std::string& t = v.as_string();
    // The emptiness test must stay first, because front() on an empty string is undefined.
    const bool canonical = !t.empty() && std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; }) &&
                           (t.size() == 1 || t.front() != '0');
    if (!canonical) return json::fail("invalid order id text " + json::debug::str(t) + ", expected a number");
  }
  return ds::string_or_u64::deserialize(v);
}

namespace {
// Shared by both classifiers below, so that futures and options agree on what counts as filled.
constexpr std::array<std::string_view, 1> kFilledStatus{"FILLED"};
}  // namespace

// Only one spelling counts as cancelled here; the option variant has a wider list.
ent::CancelState order_cancel_state(const std::string& status) {
  static constexpr std::array<std::string_view, 1> kCancelled{"CANCELED"};
  return qz_exchanges::venue::cancel_state_of(status, kCancelled, kFilledStatus);
}

// For options, "ACCEPTED" counts as cancelled as well, and so do both spellings of the word. Use
// this for option replies only, since the other classifier does not list "ACCEPTED" as a cancel.
ent::CancelState option_cancel_state(const std::string& status) {
  static constexpr std::array<std::string_view, 3> kCancelled{"ACCEPTED", "CANCELLED", "CANCELED"};
  return qz_exchanges::venue::cancel_state_of(status, kCancelled, kFilledStatus);
}

}  // namespace qz_exchanges::binance::records
