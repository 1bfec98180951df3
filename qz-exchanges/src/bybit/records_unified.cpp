// Conversions of the Bybit V5 records into the unified records, and the writers of the
// records that unified results carry.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/bybit/records.hpp"

namespace qz_exchanges::bybit::records {

namespace ent = qz_core::domain::exchanges::entities;
namespace option_symbol = qz_core::domain::exchanges::entities::option_symbol;
using qz_core::utils::Error;
using qz_core::utils::make_error;
using qz_core::utils::precision::get_decimal_place;
using qz_core::utils::time::DateTime;

namespace {

// Stands for "no upper limit" on an order's amount. Futures and option listings get it as
// max_amount, while spot rows bring a limit of their own.
constexpr double kMaxAmount = std::numeric_limits<double>::max();

// An instant the date type cannot hold becomes an error here, never a clamped date.
// datetime_of_millis and the option listing both end in this helper, so they report a bad time
// with the same text.
Expected<DateTime> datetime_from_millis(std::int64_t ms) {
  auto t = qz_core::utils::time::get_datetime_from_millis(ms);
  if (!t) return make_error(fmt::format("Timestamp out of range: {}", ms));
  return *t;
}

// A float count of milliseconds as i64: fraction dropped toward zero, NaN 0, saturated.
std::int64_t millis_of(double ms) {
  // NaN has to be caught first: it compares false with everything, so it would pass both range
  // checks and reach the cast, which is undefined for it.
  if (std::isnan(ms)) return 0;
  // The literal has no exact double and rounds to 2^63, one more than the largest int64. That is
  // why the test is >= and not >: a value of exactly 2^63 would overflow the cast. The next
  // smaller double, 2^63 - 1024, still fits. Positive infinity also ends here.
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// Unified form of a request's pair ("BTC/USDT"), or the option symbol named by the request's
// extra parameters (which the placement has already checked), or by its pair where no parameter
// names a part of it (a position's symbol, BTC/30JUN25-100000-C).
std::string request_symbol(const CurrencyPair& pair, const std::optional<ent::Params>& extra, Exchange exchange) {
  // Outside options the extra parameters play no part in the symbol; the pair alone decides it.
  if (exchange != Exchange::BybitOption) return pair.symbol("/");
  // Parameters win over the pair: the quote is read as an option only if no parameter names a part
  // of one and the quote itself has an option's form.
  if (!option_symbol::names_parts(extra) && option_symbol::names_option(pair.quote))
    return pair.symbol_by_exchange(Exchange::BybitOption);
  // This function returns a plain string and cannot report an error, so parameters that build no
  // option fall back to the pair's own text.
  auto option = option_symbol::option_pair(pair.base, extra, Exchange::BybitOption);
  return option ? option->symbol_by_exchange(Exchange::BybitOption) : pair.symbol_by_exchange(Exchange::BybitOption);
}

// An acknowledged order with the terms of the request that placed or amended it.
template <class R, class Request>
UnifiedOrder<R> order_from_request(const R& r, const Request& request, Exchange exchange) {
  // Only this call reads the reply. The fields set after it echo the request, so they are the
  // terms that were asked for, not terms confirmed by the exchange or amounts filled.
  auto o = ids_into_unified(r, exchange);
  o.symbol = request_symbol(request.currency_pair, request.extra_params, exchange);
  o.side = request.side;
  o.is_reduce_only = request.reduce_only;
  o.price = request.price;
  o.quantity = request.quantity;
  return o;
}

// Entry appears only in the return type, so it cannot be deduced and each caller names it. The
// result has one element per row of the reply, in the same order and with rejected entries
// included, so a caller can match results to its requests by index.
template <class Entry, class Info>
std::vector<UnifiedOrder<Entry>> batch_into_unified(const Response<Info>& reply, Exchange exchange) {
  // The outcome of each entry is not in its row but in the reply's extra info, and the two lists
  // are paired purely by position.
  const auto statuses = batch_entry_statuses(reply.ret_ext_info);
  std::vector<UnifiedOrder<Entry>> out;
  out.reserve(reply.result.list.size());
  for (std::size_t i = 0; i < reply.result.list.size(); ++i) {
    // A copy, because the reply is const and the rejection is written into the entry.
    Entry e = reply.result.list[i];
    // The index check allows for a status list shorter than the rows. With three rows and status
    // codes 0 and 7, the second entry gets a rejection, while the first and third keep the one
    // they came with, if any.
    if (i < statuses.size() && statuses[i].code != 0) e.rejection = statuses[i];
    UnifiedOrder<Entry> o;
    // A rejected entry gets an empty exchange id even if its row carries one. The client id is
    // still passed on, so the caller can tell which order was refused.
    o.exchange_order_id = ent::ExchangeOrderId(e.rejection ? std::string() : e.order_id);
    o.client_order_id = ent::ClientOrderId(e.order_link_id);
    o.symbol = e.symbol;
    o.exchange = exchange;
    // The move must stay after the lines that read the ids, the symbol and the rejection from e,
    // since it leaves e emptied.
    o.orig = std::move(e);
    out.push_back(std::move(o));
  }
  return out;
}

// A hedge leg is named by its index (1 the buy leg, 2 the sell leg), also once closed: Bybit
// writes a closed leg with size "0" and no side, and the other leg stays as it is.
Expected<ent::PositionSide> position_side(std::uint8_t idx, const std::string& side) {
  using PS = ent::PositionSide;
  // Without a side only the index can tell the legs apart: index 2 with an empty side gives
  // HedgeShort, index 0 gives Closed.
  if (side.empty() || side == "None") {
    if (idx == 1 || idx == 2) return idx == 1 ? PS::HedgeLong : PS::HedgeShort;
    return PS::Closed;
  }
  if (side == "Buy" || side == "Sell") {
    const bool buy = side == "Buy";
    // Here the index selects the mode and the side selects the direction: "Sell" gives OneWayShort
    // at index 0 and HedgeShort at index 1 or 2.
    if (idx == 0) return buy ? PS::OneWayLong : PS::OneWayShort;
    if (idx == 1 || idx == 2) return buy ? PS::HedgeLong : PS::HedgeShort;
  }
  // Reached by "Buy" or "Sell" with an index above 2, and by any side text not handled above.
  return make_error(fmt::format("invalid position index: {}", idx));
}

// An unknown mode is an error, not a default, and it fails the conversion of the whole position.
Expected<ent::PositionMargin> margin_mode(std::uint8_t trade_mode) {
  if (trade_mode == 0) return ent::PositionMargin::Cross;
  if (trade_mode == 1) return ent::PositionMargin::Isolated;
  return make_error(fmt::format("invalid trade mode: {}", trade_mode));
}

}  // namespace

Expected<std::uint8_t> decimal_places(double step, std::string_view what, std::string_view symbol) {
  // Steps that Decimal96 cannot hold are refused before counting, as the count itself is used
  // without any error check. A step of 0.01 counts as 2 places. The other two arguments serve only
  // the error text.
  if (!qz_core::utils::precision::Decimal96::from_double(step))
    return make_error(fmt::format("Unable to count the decimal places of {} {} of {}", what,
                                  json::number::debug(step), symbol));
  return static_cast<std::uint8_t>(get_decimal_place(step));
}

Expected<DateTime> datetime_of_millis(std::uint64_t ms) {
  // The check must precede the cast: a larger value would turn negative and pass as a date before
  // 1970. For example, 2^64 - 1 would become -1, one millisecond before the epoch.
  if (ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return make_error(fmt::format("Timestamp out of range: {}", ms));
  return datetime_from_millis(static_cast<std::int64_t>(ms));
}

// ---- Option texts --------------------------------------------------------------------------

std::string option_quote(const ent::UnifiedOptionInfo& info) {
  // Builds expiry, strike and type without the coin, such as "30JUN25-100000-C" for a call. Order
  // books and positions both use it as the quote of their pair, so a change of format here changes
  // both, and they keep matching each other.
  return option_symbol::expiry_text(info.delivery_time, option_symbol::ExpiryFormat::DayMonthYear) + "-" +
         json::number::plain(info.price) + "-" + (info.option_type == ent::OptionType::Call ? "C" : "P");
}

// ---- Instruments ---------------------------------------------------------------------------

Expected<SymbolInfoMap> into_unified(const GetFuturesSymbolResult& r) {
  // Left unset on purpose until the category is known; the last branch returns before anything
  // reads it. The category belongs to the reply, so all its rows get the same exchange.
  Exchange exchange;
  if (r.category == "linear") exchange = Exchange::BybitLinear;
  else if (r.category == "inverse") exchange = Exchange::BybitInverse;
  else return make_error("Unknown category: " + r.category);
  SymbolInfoMap out;
  out.reserve(r.list.size());
  for (const auto& row : r.list) {
    // Futures take the quantity's precision from the smallest order quantity, spot from the base
    // precision and options from the quantity step. A row that fails here fails the whole listing,
    // so a caller never gets a partial map.
    auto qp = decimal_places(row.lot_size_filter.min_order_qty, "minOrderQty", row.symbol);
    if (!qp) return std::unexpected(qp.error());
    auto pp = decimal_places(row.price_filter.tick_size, "tickSize", row.symbol);
    if (!pp) return std::unexpected(pp.error());
    UnifiedSymbolInfo info;
    info.symbol = CurrencyPair(row.base_coin, row.quote_coin);
    info.quantity_precision = *qp;
    info.price_precision = *pp;
    // Without a tick size ("0") the price's decimal places are the listing's price scale.
    constexpr double kMaxPlaces = qz_core::utils::precision::Decimal96::kMaxScale;
    // The negated comparison also accepts a NaN tick size. The bounds and the floor test let only
    // whole scales that fit the cast through: with tick size 0, a scale of 4 gives precision 4,
    // while 2.5 leaves the places counted from the tick size.
    if (const double scale = row.price_scale;
        !(row.price_filter.tick_size > 0.0) && scale >= 0.0 && scale <= kMaxPlaces && scale == std::floor(scale))
      info.price_precision = static_cast<std::uint8_t>(scale);
    info.exchange = exchange;
    info.tick_size = row.price_filter.tick_size;
    info.max_qty = row.lot_size_filter.max_order_qty;
    info.min_qty = row.lot_size_filter.min_order_qty;
    // The amount limits of futures are fixed here, not read from the row.
    info.max_amount = kMaxAmount;
    info.min_amount = 1.0;
    // The key is the exchange's own symbol text, by which the funding, order book and position
    // conversions look instruments up. If a symbol is listed twice, the later row wins.
    out.insert_or_assign(row.symbol, std::move(info));
  }
  return out;
}

Expected<SymbolInfoMap> into_unified(const GetSpotSymbolResult& r) {
  SymbolInfoMap out;
  out.reserve(r.list.size());
  for (const auto& row : r.list) {
    // Spot has no price scale to fall back on, so both precisions come straight from the row's
    // steps.
    auto qp = decimal_places(row.lot_size_filter.base_precision, "basePrecision", row.symbol);
    if (!qp) return std::unexpected(qp.error());
    auto pp = decimal_places(row.price_filter.tick_size, "tickSize", row.symbol);
    if (!pp) return std::unexpected(pp.error());
    UnifiedSymbolInfo info;
    info.symbol = CurrencyPair(row.base_coin, row.quote_coin);
    info.quantity_precision = *qp;
    info.price_precision = *pp;
    info.exchange = Exchange::BybitSpot;
    info.tick_size = row.price_filter.tick_size;
    info.max_qty = row.lot_size_filter.max_order_qty;
    info.min_qty = row.lot_size_filter.min_order_qty;
    // Unlike futures and options, spot rows state both amount limits themselves.
    info.max_amount = row.lot_size_filter.max_order_amt;
    info.min_amount = row.lot_size_filter.min_order_amt;
    out.insert_or_assign(row.symbol, std::move(info));
  }
  return out;
}

Expected<UnifiedSymbolInfo> into_unified(const GetOptionSymbolData& row) {
  // base-expiry-strike-type; the last part keeps any further '-'.
  std::vector<std::string_view> parts;
  // The parts are views into row.symbol, so nothing is copied and they are valid only as long as
  // the row is.
  std::string_view rest = row.symbol;
  // Three cuts leave the remainder as the fourth part: "BTC-30JUN25-100000-C-USDT" gives "BTC",
  // "30JUN25", "100000" and "C-USDT". A symbol with fewer than three dashes is an error.
  for (int i = 0; i < 3; ++i) {
    auto dash = rest.find('-');
    if (dash == std::string_view::npos)
      return make_error("Failed to extract option info from symbol " + row.symbol);
    parts.push_back(rest.substr(0, dash));
    rest = rest.substr(dash + 1);
  }
  parts.push_back(rest);
  auto qp = decimal_places(row.lot_size_filter.qty_step, "qtyStep", row.symbol);
  if (!qp) return std::unexpected(qp.error());
  auto pp = decimal_places(row.price_filter.tick_size, "tickSize", row.symbol);
  if (!pp) return std::unexpected(pp.error());
  // Only the strike is taken from the symbol's text. The expiry comes from the delivery time and
  // the type from the options type field.
  auto strike = codecs::parse_f64_text(parts[2]);
  if (!strike) return make_error(strike.error().message);
  std::string lower = row.options_type;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The delivery time is a floating-point number, so millis_of first makes it a valid integer, and
  // the date helper then decides whether it is in range.
  auto delivery = datetime_from_millis(millis_of(row.delivery_time));
  if (!delivery) return std::unexpected(delivery.error());

  UnifiedSymbolInfo info;
  // This pair holds only the two coins and is the same for every strike and expiry. What tells one
  // option from another is in option_info, from which option_quote builds the full name.
  info.symbol = CurrencyPair(row.base_coin, row.quote_coin);
  info.quantity_precision = *qp;
  info.price_precision = *pp;
  info.option_info = ent::UnifiedOptionInfo{*strike, row.settle_coin,
                                            lower == "call" ? ent::OptionType::Call : ent::OptionType::Put, *delivery};
  info.exchange = Exchange::BybitOption;
  info.tick_size = row.price_filter.tick_size;
  info.max_qty = row.lot_size_filter.max_order_qty;
  info.min_qty = row.lot_size_filter.min_order_qty;
  info.max_amount = kMaxAmount;
  info.min_amount = 1.0;
  return info;
}

Expected<SymbolInfoMap> into_unified(const GetOptionSymbolResult& r) {
  SymbolInfoMap out;
  out.reserve(r.list.size());
  for (const auto& row : r.list) {
    // Calls the single-row overload above; its first error ends the whole listing.
    auto info = into_unified(row);
    if (!info) return std::unexpected(info.error());
    out.insert_or_assign(row.symbol, std::move(*info));
  }
  return out;
}

// ---- Order replies -------------------------------------------------------------------------

UnifiedOrder<CreateOrderResult> placed_into_unified(const CreateOrderResult& result, const OrderRequest& request,
                                                    Exchange exchange) {
  auto o = order_from_request(result, request, exchange);
  // These two are set here and not in the shared helper because that helper also serves
  // amendments, for which they are not filled in.
  o.order_type = request.order_type;
  o.time_in_force = request.time_in_force;
  return o;
}

UnifiedOrder<ReplaceOrderResult> replaced_into_unified(const ReplaceOrderResult& result,
                                                       const ReplaceOrderRequest& request, Exchange exchange) {
  return order_from_request(result, request, exchange);
}

UnifiedOrder<CancelOrderResult> cancelled_into_unified(const CancelOrderResult& result, Exchange exchange) {
  // No request is at hand here, so the record has only what ids_into_unified takes from the reply,
  // without side, price or quantity from the order.
  return ids_into_unified(result, exchange);
}

// ---- Funding rate --------------------------------------------------------------------------

Expected<UnifiedFundingRate> into_unified(const RecentFundingRate& row, Exchange exchange,
                                          const SymbolInfoMap& symbols) {
  // The pair has to come from the map, since a joined symbol such as BTCUSDT does not show where
  // the base ends. The caller must pass the map of the same exchange, and an unlisted symbol is an
  // error.
  auto it = symbols.find(row.symbol);
  if (it == symbols.end()) return make_error("cannot find symbol info for symbol: " + row.symbol);
  auto next = datetime_of_millis(row.next_funding_time);
  if (!next) return std::unexpected(next.error());
  UnifiedFundingRate out;
  out.symbol = it->second.symbol;
  out.funding_rate = row.funding_rate;
  out.next_funding_time = *next;
  out.mark_price = row.mark_price;
  out.index_price = row.index_price;
  out.exchange = exchange;
  return out;
}

// ---- Open orders ---------------------------------------------------------------------------

Expected<std::vector<UnifiedOrder<GetOrderData>>> into_unified(const GetOrderResult& r) {
  Exchange exchange;
  if (r.category == "spot") exchange = Exchange::BybitSpot;
  else if (r.category == "linear") exchange = Exchange::BybitLinear;
  else if (r.category == "inverse") exchange = Exchange::BybitInverse;
  else if (r.category == "option") exchange = Exchange::BybitOption;
  else return make_error("Unknown category: " + json::debug::str(r.category));
  std::vector<UnifiedOrder<GetOrderData>> out;
  out.reserve(r.list.size());
  for (const auto& row : r.list) {
    UnifiedOrder<GetOrderData> o;
    o.exchange_order_id = ent::ExchangeOrderId(row.order_id);
    o.client_order_id = ent::ClientOrderId(row.order_link_id);
    // The exchange's own text is kept as it came, whereas a placed order outside options carries
    // the form with a slash, "BTC/USDT".
    o.symbol = row.symbol;
    o.time_in_force = row.time_in_force;
    o.side = row.side;
    o.order_type = row.order_type;
    o.exchange = exchange;
    o.price = row.price;
    o.quantity = row.qty;
    o.is_reduce_only = row.reduce_only;
    // The full row is copied along, so fields without a unified counterpart stay available to the
    // caller.
    o.orig = row;
    out.push_back(std::move(o));
  }
  return out;
}

// ---- Order book ----------------------------------------------------------------------------

Expected<UnifiedOrderBook> into_unified(const Response<OrderBookSnapShotData>& reply, Exchange exchange,
                                        const SymbolInfoMap& symbols) {
  const auto& d = reply.result;
  auto it = symbols.find(d.s);
  if (it == symbols.end()) return make_error("cannot find symbol info for symbol: " + d.s);
  const UnifiedSymbolInfo info = it->second;
  UnifiedOrderBook book;
  if (exchange == Exchange::BybitOption) {
    // Options need their own name here, because info.symbol would give all options on the same
    // coins one and the same book symbol.
    if (!info.option_info) return make_error("invalid option info: " + info.debug());
    book.symbol = CurrencyPair(info.symbol.base, option_quote(*info.option_info));
  } else {
    book.symbol = info.symbol;
  }
  auto ts = datetime_of_millis(d.ts);
  if (!ts) return std::unexpected(ts.error());
  book.timestamp = *ts;
  book.bids.reserve(d.b.size());
  // Levels keep the order of the reply; nothing is sorted, merged or dropped. Each is marked
  // Update, and it is the book's data type, set to Snapshot below, that tells a full book from a
  // change.
  for (const auto& l : d.b) book.bids.push_back(ent::Level{l.price, l.size, ent::LevelAction::Update});
  book.asks.reserve(d.a.size());
  for (const auto& l : d.a) book.asks.push_back(ent::Level{l.price, l.size, ent::LevelAction::Update});
  book.update_id = d.u;
  book.data_type = ent::OrderBookDataType::Snapshot;
  book.exchange = exchange;
  return book;
}

// ---- Batch replies -------------------------------------------------------------------------

std::vector<UnifiedOrder<CreateBatchOrderResult>> into_unified(const Response<CreateBatchOrderInfo>& reply,
                                                                Exchange exchange) {
  return batch_into_unified<CreateBatchOrderResult>(reply, exchange);
}
std::vector<UnifiedOrder<ReplaceBatchOrderResult>> replace_into_unified(const Response<ReplaceBatchOrderInfo>& reply,
                                                                        Exchange exchange) {
  return batch_into_unified<ReplaceBatchOrderResult>(reply, exchange);
}
std::vector<UnifiedOrder<CancelBatchOrderResult>> cancel_into_unified(const Response<CancelBatchOrderInfo>& reply,
                                                                      Exchange exchange) {
  return batch_into_unified<CancelBatchOrderResult>(reply, exchange);
}

// ---- Positions -----------------------------------------------------------------------------

namespace {
// A position's unified symbol, the same in a read's row and a push's: its contract's pair, or for
// an option the coin and the option's parameters ("BTC/30JUN25-100000-C"), as its order book's.
Expected<CurrencyPair> position_symbol(const ent::UnifiedSymbolInfo& info, Exchange exchange,
                                       const SymbolInfoMap& symbols) {
  if (exchange != Exchange::BybitOption) return info.symbol;
  // The option listing fills option_info for every row, so an empty one means the map came from
  // another kind of listing. The error text prints the entire map, which can be long.
  if (!info.option_info) return make_error("invalid option info: " + json::debug::map(symbols));
  return CurrencyPair(info.symbol.base, option_quote(*info.option_info));
}
}  // namespace

Expected<UnifiedPosition> into_unified(const Position& row, Exchange exchange, const SymbolInfoMap& symbols) {
  // The checks run before the record is filled, and the first failure returns, so a caller never
  // sees a half-filled position.
  auto it = symbols.find(row.symbol);
  if (it == symbols.end())
    return make_error("Cannot find symbol info for " + row.symbol + " in exchange " + ent::to_string(exchange));
  auto side = position_side(row.position_idx, row.side);
  if (!side) return std::unexpected(side.error());
  auto margin = margin_mode(row.trade_mode);
  if (!margin) return std::unexpected(margin.error());
  // A position without leverage counts as 1x, which also keeps the division below defined for a
  // missing value.
  const double leverage = row.leverage.value_or(1.0);
  auto symbol = position_symbol(it->second, exchange, symbols);
  if (!symbol) return std::unexpected(symbol.error());
  auto updated = datetime_of_millis(row.updated_time);
  if (!updated) return std::unexpected(updated.error());
  UnifiedPosition p;
  p.symbol = std::move(*symbol);
  p.quantity = row.size;
  p.value = row.position_value;
  p.entry_price = row.entry_price;
  p.cumulative_realized_pnl = row.cum_realised_pnl;
  p.unrealized_pnl = row.unrealised_pnl;
  // Zero stands for "no liquidation price" here, so readers must not take it for a real price
  // level.
  p.liquidation_price = row.liquidation_price.value_or(0.0);
  // Computed from the entry price, not taken from the row: size 0.5 at 60000 with leverage 10
  // gives 3000, and without leverage the full 30000.
  p.initial_margin = row.size * row.entry_price / leverage;
  p.leverage = leverage;
  p.margin = *margin;
  p.position_side = *side;
  p.exchange = exchange;
  p.updated_time = *updated;
  return p;
}

Expected<UnifiedPosition> into_unified(const PositionInfo& row, Exchange exchange, const SymbolInfoMap& symbols) {
  // Side and margin are checked before the symbol lookup here, the reverse of the other position
  // overload, so a row with several faults reports a different error.
  auto side = position_side(row.position_idx, row.side);
  if (!side) return std::unexpected(side.error());
  auto margin = margin_mode(row.trade_mode);
  if (!margin) return std::unexpected(margin.error());
  const double leverage = row.leverage.value_or(1.0);
  auto it = symbols.find(row.symbol);
  if (it == symbols.end()) return make_error("cannot find symbol info for symbol: " + row.symbol);
  auto symbol = position_symbol(it->second, exchange, symbols);
  if (!symbol) return std::unexpected(symbol.error());
  std::optional<DateTime> updated;
  // A missing time stays empty in the result, but one that is present and out of range still fails
  // the conversion.
  if (row.updated_time) {
    auto t = datetime_of_millis(*row.updated_time);
    if (!t) return std::unexpected(t.error());
    updated = *t;
  }
  // A missing entry price becomes 0, and so the initial margin computed from it is 0 as well.
  const double entry = row.average_entry_price.value_or(0.0);
  UnifiedPosition p;
  p.symbol = std::move(*symbol);
  p.quantity = row.size;
  p.value = row.position_value.value_or(0.0);
  p.entry_price = entry;
  // Here absence is kept as an empty value, while the position value, unrealized profit and
  // liquidation price turn into 0 when missing.
  p.cumulative_realized_pnl = row.cum_realised_pnl.opt();
  p.unrealized_pnl = row.unrealised_pnl.value_or(0.0);
  p.liquidation_price = row.liquidation_price.value_or(0.0);
  p.initial_margin = row.size * entry / leverage;
  p.leverage = leverage;
  p.margin = *margin;
  p.position_side = *side;
  p.exchange = exchange;
  p.updated_time = updated;
  return p;
}

// ---- Wallet balance ------------------------------------------------------------------------

std::vector<UnifiedBalance> into_unified(const GetBalanceFullData& account, Exchange exchange) {
  std::vector<UnifiedBalance> out;
  out.reserve(account.coin.size());
  for (const auto& c : account.coin) {
    UnifiedBalance b;
    b.exchange = exchange;
    b.coin = c.coin;
    // A missing coin balance reads as 0, so the result does not tell "not reported" from "nothing
    // held".
    b.wallet_balance = c.wallet_balance.value_or(0.0);
    b.available_balance = c.available_to_withdraw.value_or(0.0);
    // The three margins are totals of the account, repeated on each of its coins, and must not be
    // added up: with three coins and an initial margin of 500, each row shows 500, not a share of
    // it.
    b.initial_margin = account.total_initial_margin.opt();
    b.margin_balance = account.total_margin_balance.opt();
    b.maintenance_margin = account.total_maintenance_margin.opt();
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<UnifiedBalance> into_unified(const GetBalanceResult& r, Exchange exchange) {
  std::vector<UnifiedBalance> out;
  for (const auto& account : r.list) {
    auto rows = into_unified(account, exchange);
    // Accounts are strung together without merging, so a coin held in two accounts appears twice.
    // Moving the rows is fine because the temporary vector is dropped right after.
    out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  return out;
}

}  // namespace qz_exchanges::bybit::records
