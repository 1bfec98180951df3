/*
 * Converts records read from Gate.io replies into unified records, and holds the codecs that read
 * some of their numbers. A Contract comes first: its UnifiedSymbolInfo stores the effective
 * multiplier, and the order, position and order book conversions look such an entry up in the
 * symbol map to turn contract counts into base units. Funding rates and account balances need no
 * symbol map. A conversion that lacks a value it needs, or meets a time out of range, returns an
 * error instead of a partial record; the balance conversions have no error path.
 */
#include "qz-exchanges/src/gateio/records.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/text.hpp"
#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::gateio::records {

namespace deser = qz_core::utils::deserializer;
using qz_core::utils::make_error;

json::Result<std::optional<double>> OptNumber::read(const json::Value& v) {
  return deser::string_or_float_opt::deserialize(v);
}
json::Value OptNumber::write(const std::optional<double>& d) { return d ? json::Value(*d) : json::Value(); }

json::Result<double> LeverageNumber::read(const json::Value& v) {
  auto n = deser::string_or_float::deserialize(v);
  if (!n) return n;
  // Failing here is what lets Leverage read such a number as absent. A -1 let through would come
  // out of the position conversion as Isolated margin with leverage -1.
  if (!std::isfinite(*n) || *n < 0) return json::fail("no leverage: " + json::number::debug(*n));
  return *n;
}

json::Result<std::optional<std::uint64_t>> OptCount::read(const json::Value& v) {
  return deser::string_or_u64_opt::deserialize(v);
}
json::Value OptCount::write(const std::optional<std::uint64_t>& n) { return n ? json::Value(*n) : json::Value(); }

// ---- Contracts -----------------------------------------------------------------------------

double effective_multiplier(double quanto_multiplier) { return quanto_multiplier > 0 ? quanto_multiplier : 1.0; }

// A contract minimum of 0 gives 1. signed_count relies on this floor to keep a size of 0 from
// being sent.
double min_contracts(const Contract& c) { return std::max(c.order_size_min, 1.0); }

// Applying the rule again to a multiplier that the Contract conversion stored changes nothing (10
// stays 10); it matters for symbol entries that carry none, or one of 0 or less.
double multiplier_of(const ent::UnifiedSymbolInfo& info) {
  return effective_multiplier(info.quanto_multiplier.value_or(1.0));
}

Expected<ent::UnifiedSymbolInfo> into_unified(const Contract& c, Exchange exchange) {
  const auto split = c.name.find('_');
  if (split == std::string::npos) return make_error("unable to find quote in symbol");
  // The quote is the part between the first and second "_": "BTC_USDT_X" gives USDT. For
  // "BTC_USDT" the second find returns npos, which keeps the whole rest.
  auto quote = std::string_view(c.name).substr(split + 1);
  quote = quote.substr(0, quote.find('_'));
  const double m = effective_multiplier(c.quanto_multiplier);
  // Tested before the decimal places are taken and narrowed to 8 bits. A NaN multiplier has
  // already become 1 in effective_multiplier, so for m this catches infinity; the price step is
  // tested as read, NaN included.
  if (!std::isfinite(m) || !std::isfinite(c.order_price_round))
    return make_error("The contract " + c.name + " has no finite multiplier or price step");
  ent::UnifiedSymbolInfo info;
  info.symbol = ent::CurrencyPair(c.name.substr(0, split), std::string(quote));
  // A multiplier of 0.0001 gives 4 decimal places for quantities, since a quantity moves in steps
  // of one contract.
  info.quantity_precision = static_cast<std::uint8_t>(qz_core::utils::precision::get_decimal_place(m));
  info.price_precision = static_cast<std::uint8_t>(qz_core::utils::precision::get_decimal_place(c.order_price_round));
  info.exchange = exchange;
  // The fixed BTC tick does not touch price_precision: with a price step of 0.1 the precision is 1
  // and the tick 0.5.
  info.tick_size = qz_core::utils::text::to_lower(info.symbol.base) == "btc" ? 0.5 : c.order_price_round;
  // Amounts count contracts, quantities count base units: with multiplier 10, minimum 1 and
  // maximum 1000, min_qty is 10 and max_qty is 10000.
  info.min_amount = min_contracts(c);
  info.max_amount = c.order_size_max;
  info.min_qty = qz_core::utils::precision::contract_quantity(info.min_amount, m);
  info.max_qty = qz_core::utils::precision::contract_quantity(info.max_amount, m);
  // The effective value is stored, not the contract's own, so a BTC-settled contract's 0 reaches
  // the later conversions as 1.
  info.quanto_multiplier = m;
  return info;
}

// ---- Orders --------------------------------------------------------------------------------

ent::CancelState order_cancel_state(const std::optional<std::string>& status,
                                    const std::optional<std::string>& finish_as) {
  static constexpr std::array<std::string_view, 1> kCancelled{"cancelled"};
  static constexpr std::array<std::string_view, 1> kFilled{"filled"};
  // The kind is first taken from finish_as alone. The status then adds its word to the text and
  // changes the kind only when it is "open": "open" with "cancelled" ends as Other, while
  // "finished" leaves the kind as it was.
  auto state = venue::cancel_state_of(finish_as, kCancelled, kFilled, "finish_as");
  if (status) {
    state.status = "status " + json::debug::str(*status) + ", " + state.status;
    if (*status == "open") state.kind = ent::CancelState::Kind::Other;
  }
  return state;
}

namespace {

// Returns a pointer into the caller's map, or null when the key is absent; each caller turns null
// into its own error.
const ent::UnifiedSymbolInfo* find(const ent::SymbolInfoMap& symbols, const std::string& key) {
  auto it = symbols.find(key);
  return it == symbols.end() ? nullptr : &it->second;
}

std::string not_found(std::string_view contract, Exchange exchange) {
  return "Cannot find symbol info for " + std::string(contract) + " in exchange " + ent::to_string(exchange);
}

}  // namespace

template <class R>
Expected<ent::UnifiedOrder<R>> order_of(const R& record, const ent::SymbolInfoMap& symbols, Exchange exchange,
                                        std::optional<ent::OrderSide> request_side, bool unsided_ok) {
  // Taken first so that the errors for a missing contract or size can name the order.
  const std::string id = std::to_string(record.id);
  if (!record.contract) return make_error("The Gate.io order " + id + " names no contract");
  if (!record.size) return make_error("The Gate.io order " + id + " has no size");
  const auto* info = find(symbols, *record.contract);
  if (!info) return make_error(not_found(*record.contract, exchange));
  const double size = *record.size;
  // The sign of the size decides, even against request_side, which is consulted only when the size
  // gives no direction. This must be settled from the signed size, because the unified quantity
  // below drops the sign.
  std::optional<ent::OrderSide> side;
  if (size > 0) side = ent::OrderSide::Buy;
  else if (size < 0) side = ent::OrderSide::Sell;
  else if (request_side) side = request_side;
  else if (!unsided_ok) return make_error("order side can't be determine if is a close order where size is 0");

  ent::UnifiedOrder<R> o;
  o.exchange_order_id = ent::ExchangeOrderId(id);
  o.client_order_id = ent::ClientOrderId(record.text.value_or(""));
  o.symbol = info->symbol.symbol("_");
  o.time_in_force = record.tif;
  o.side = side;
  // Without a price, GTC and PostOnly mean a limit order and every other time in force, UNKNOWN
  // included, means market. With neither price nor time in force, order_type keeps its initial
  // value.
  if (record.price) {
    o.order_type = *record.price == 0 ? ent::OrderType::market() : ent::OrderType::limit();
  } else if (record.tif) {
    const bool resting = *record.tif == ent::TimeInForce::GTC || *record.tif == ent::TimeInForce::PostOnly;
    o.order_type = resting ? ent::OrderType::limit() : ent::OrderType::market();
  }
  o.exchange = exchange;
  o.price = record.price;
  // A size of -3 at multiplier 10 becomes 30; the direction is then found in side alone.
  o.quantity = std::abs(qz_core::utils::precision::contract_quantity(size, multiplier_of(*info)));
  // Tests whether is_reduce_only was sent, not whether it is true: a sent false wins over a
  // reduce_only of true.
  o.is_reduce_only = record.is_reduce_only ? record.is_reduce_only : record.reduce_only;
  o.orig = record;
  return o;
}

// The template's body is visible only in this source file, so each record type needs its
// instantiation here; a new one without it fails at link time.
template Expected<ent::UnifiedOrder<CreateOrderResult>> order_of(const CreateOrderResult&, const ent::SymbolInfoMap&,
                                                                 Exchange, std::optional<ent::OrderSide>, bool);
template Expected<ent::UnifiedOrder<ReplaceOrderResult>> order_of(const ReplaceOrderResult&,
                                                                  const ent::SymbolInfoMap&, Exchange,
                                                                  std::optional<ent::OrderSide>, bool);
template Expected<ent::UnifiedOrder<CancelOrderResult>> order_of(const CancelOrderResult&, const ent::SymbolInfoMap&,
                                                                 Exchange, std::optional<ent::OrderSide>, bool);
template Expected<ent::UnifiedOrder<GetOrderResult>> order_of(const GetOrderResult&, const ent::SymbolInfoMap&,
                                                              Exchange, std::optional<ent::OrderSide>, bool);

// ---- Positions -----------------------------------------------------------------------------

Expected<ent::UnifiedPosition> into_unified(const Position& p, const ent::SymbolInfoMap& symbols, Exchange exchange) {
  // Without the symbol entry neither the pair nor the multiplier is known, so an unlisted contract
  // is an error.
  const auto* info = find(symbols, p.contract);
  if (!info) return make_error(not_found(p.contract, exchange));
  ent::UnifiedPosition out;
  // A hedge leg (dual_long, dual_short) is named by its leg whatever its size; a one-way position
  // is long or short by its sign and closed at 0, as on every venue.
  if (p.mode == "single")
    out.position_side = p.size > 0   ? ent::PositionSide::OneWayLong
                        : p.size < 0 ? ent::PositionSide::OneWayShort
                                     : ent::PositionSide::Closed;
  else if (p.mode == "dual_long")
    out.position_side = ent::PositionSide::HedgeLong;
  else if (p.mode == "dual_short")
    out.position_side = ent::PositionSide::HedgeShort;
  else
    return make_error("Unknown position mode: " + p.mode);
  out.symbol = info->symbol;
  // A size of -500 at multiplier 0.0001 becomes 0.05; a short is told by position_side, not by a
  // negative quantity.
  out.quantity = std::abs(qz_core::utils::precision::contract_quantity(p.size, multiplier_of(*info)));
  out.entry_price = p.entry_price.value_or(0.0);
  // Uses the two fields set just above: 0.05 at an entry price of 60000 gives 3000, and a missing
  // entry price gives 0.
  out.value = out.quantity * out.entry_price;
  // Handed over as read: an absent value is not replaced by 0 here, unlike the figures around it.
  out.cumulative_realized_pnl = p.realised_pnl;
  out.unrealized_pnl = p.unrealised_pnl.value_or(0.0);
  out.liquidation_price = p.liq_price.value_or(0.0);
  // Both tests are for presence, not for a nonzero value: a sent leverage of 0 is used and means
  // Cross, even if lever holds another number.
  if (const auto leverage = p.leverage ? p.leverage : p.lever) {
    out.leverage = *leverage;
    out.margin = *leverage == 0 ? ent::PositionMargin::Cross : ent::PositionMargin::Isolated;
  } else {
    // Cross margin also has leverage 0, so only the empty margin marks the leverage as unknown;
    // code reading the position has to look at margin to tell them apart.
    out.leverage = 0;
    out.margin = std::nullopt;
    QZ_DEBUG("qz_exchanges::gateio::records",
             "The position of {} carries no leverage: its leverage and margin mode are unknown", p.contract);
  }
  out.initial_margin = p.margin.value_or(0.0);
  out.exchange = exchange;
  return out;
}

// ---- Order book ----------------------------------------------------------------------------

namespace {

// Seconds (with a fraction) as whole milliseconds, clamped to the time type's range.
std::int64_t seconds_to_millis(double seconds) {
  // NaN would slip past both range tests below, and converting it to an integer is undefined.
  if (std::isnan(seconds)) return 0;
  // Cuts toward zero: 1.2349 seconds become 1234 ms.
  const double ms = std::trunc(seconds * 1000.0);
  // Slightly below the largest 64-bit integer, so that the casts stay in range; converting a
  // larger double would be undefined.
  constexpr double kMax = 9.2e18;
  if (ms >= kMax) return static_cast<std::int64_t>(kMax);
  if (ms <= -kMax) return static_cast<std::int64_t>(-kMax);
  return static_cast<std::int64_t>(ms);
}

// Keeps the order and number of the levels: nothing is sorted, merged or dropped, not even a level
// of size 0. With multiplier 10, a level of 7 contracts becomes 70.
std::vector<ent::Level> levels(const std::vector<BookLevel>& in, double m) {
  std::vector<ent::Level> out;
  out.reserve(in.size());
  for (const auto& l : in)
    out.push_back(ent::Level{l.p, qz_core::utils::precision::contract_quantity(l.s, m), ent::LevelAction::Update});
  return out;
}

}  // namespace

Expected<ent::UnifiedOrderBook> into_unified(const OrderBook& book, const ent::CurrencyPair& pair,
                                             const ent::SymbolInfoMap& symbols, Exchange exchange) {
  // The key is the pair's symbol as this exchange writes it, while orders and positions are looked
  // up by the contract name in the reply; the map's keys have to match both.
  const auto* info = find(symbols, pair.symbol_by_exchange(exchange));
  if (!info) return make_error("cannot find symbol info for symbol: " + pair.to_string());
  const double m = multiplier_of(*info);
  ent::UnifiedOrderBook out;
  out.symbol = pair;
  out.bids = levels(book.bids, m);
  out.asks = levels(book.asks, m);
  // Only update sets the timestamp; current is not used in its place, and without update the field
  // keeps its initial value.
  if (book.update) {
    auto t = qz_core::utils::time::get_datetime_from_millis(seconds_to_millis(*book.update));
    if (!t) return make_error("The order book of " + pair.to_string() + " has a time out of range");
    out.timestamp = *t;
  }
  out.data_type = ent::OrderBookDataType::Snapshot;
  out.exchange = exchange;
  return out;
}

// ---- Funding -------------------------------------------------------------------------------

Expected<ent::UnifiedFundingRate> funding_of(const Contract& c, ent::CurrencyPair pair, Exchange exchange) {
  // Both values are required because a rate without its time, or a time without its rate, would
  // leave the unified record half filled.
  if (!c.funding_rate || !c.funding_next_apply)
    return make_error("The contract " + c.name + " carries no funding rate and next funding time");
  // Guards the multiplication by 1000 below: a larger count of seconds would overflow the signed
  // 64-bit milliseconds. A count that passes may still be refused by the time conversion, hence
  // the second check.
  if (*c.funding_next_apply > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000))
    return make_error("The contract " + c.name + " has a next funding time out of range");
  auto next = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(*c.funding_next_apply) * 1000);
  if (!next) return make_error("The contract " + c.name + " has a next funding time out of range");
  ent::UnifiedFundingRate out;
  out.symbol = std::move(pair);
  out.mark_price = c.mark_price;
  out.index_price = c.index_price;
  out.funding_rate = *c.funding_rate;
  out.next_funding_time = *next;
  out.exchange = exchange;
  return out;
}

// ---- Accounts ------------------------------------------------------------------------------

std::vector<ent::UnifiedBalance> into_unified(const CrossMarginAccount& account, Exchange exchange) {
  std::vector<ent::UnifiedBalance> out;
  out.reserve(account.balances.size());
  // An account without balances gives an empty list.
  for (const auto& [coin, b] : account.balances) {
    ent::UnifiedBalance u;
    u.exchange = exchange;
    u.coin = coin;
    u.available_balance = b.available.value_or(0.0);
    // Available 70 and freeze 30 give a wallet of 100; borrowed and interest are not subtracted.
    u.wallet_balance = u.available_balance + b.freeze.value_or(0.0);
    // These three figures belong to the whole account and are repeated on every coin, so adding
    // them up over the list would count them once per coin.
    u.initial_margin = account.total_initial_margin;
    u.margin_balance = account.total_available_margin;
    u.maintenance_margin = account.total_maintenance_margin;
    out.push_back(std::move(u));
  }
  return out;
}

std::vector<ent::UnifiedBalance> into_unified(const FuturesAccount& account, Exchange exchange) {
  ent::UnifiedBalance u;
  u.exchange = exchange;
  u.coin = account.currency;
  u.wallet_balance = account.total.value_or(0.0);
  u.available_balance = account.available.value_or(0.0);
  // A missing part counts as 0: a position margin of 8 without an order margin gives 8.
  u.initial_margin = account.position_margin.value_or(0.0) + account.order_margin.value_or(0.0);
  // A total of 100 with an unrealised loss of 5 gives 95. It reads wallet_balance, so that has to
  // be set first.
  u.margin_balance = u.wallet_balance + account.unrealised_pnl.value_or(0.0);
  return {std::move(u)};
}

}  // namespace qz_exchanges::gateio::records
