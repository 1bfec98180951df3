/*
 * Converts Bitmart's records to the unified ones and maps its numeric codes both ways.
 * `unify_contracts` comes first in the flow: it builds the symbol map that `open_order` and
 * `position` later need to turn contract counts into base quantities, so a contract left out there
 * makes their rows fail as not found. The side codes written for a placement are the ones read
 * back from open orders. Converters that keep the venue's own record in `orig` move it there last,
 * after its fields have been read.
 */
#include "qz-exchanges/src/bitmart/records.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/text.hpp"
#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"
#include "qz-exchanges/src/venue/contracts.hpp"

namespace qz_exchanges::bitmart::records {

namespace precision = qz_core::utils::precision;
using qz_core::utils::make_error;

namespace {

// False for zero, negatives, NaN and both infinities, so one test covers every unusable number.
bool positive(double x) { return std::isfinite(x) && x > 0; }


// The pointer refers into `symbols` and is good only while that map lives and keeps the entry;
// null means the symbol is not listed.
const ent::UnifiedSymbolInfo* contract_of(const ent::SymbolInfoMap& symbols, const std::string& symbol) {
  auto it = symbols.find(symbol);
  return it == symbols.end() ? nullptr : &it->second;
}

// Without a multiplier one contract counts as one unit of the base asset.
double contract_size_of(const ent::UnifiedSymbolInfo& info) { return info.quanto_multiplier.value_or(1.0); }

}  // namespace

// Has to stay the same text that `unify_contracts` files a row under, or lookups by this key would
// miss.
std::string contract_key(const SymbolInfoResult& row) { return row.symbol; }

// Decides from the quote asset alone. Both futures markets read one listing, and this test splits
// it between them.
bool coin_margined(const SymbolInfoResult& row) {
  return qz_exchanges::venue::coin_margined(row.quote_asset, std::nullopt);
}

ent::SymbolInfoMap unify_contracts(const ContractList& list, ent::Exchange exchange, bool inverse,
                                   std::string_view log_target) {
  ent::SymbolInfoMap out;
  out.reserve(list.data.symbols.size());
  for (const auto& row : list.data.symbols) {
    // A row of the other futures market is no error, so it is skipped without a warning.
    if (coin_margined(row) != inverse) continue;
    // The size step is listed in contracts: a vol_precision of 1 at a contract size of 0.001 gives
    // a base step of 0.001, hence a quantity_precision of 3 below.
    const double step = precision::contract_quantity(row.vol_precision, row.contract_size);
    // A contract size of zero would make every quantity zero and break the division in order
    // sizing, so such a row is left out while the rest of the list stays usable.
    if (!positive(row.contract_size) || !positive(step) || !positive(row.price_precision)) {
      QZ_WARN(log_target, "Left out the contract {}: its contract size {}, size step {} or tick {} is not positive",
              row.symbol, json::number::debug(row.contract_size), json::number::debug(row.vol_precision),
              json::number::debug(row.price_precision));
      continue;
    }
    ent::UnifiedSymbolInfo info;
    info.symbol = ent::CurrencyPair(row.base_asset, row.quote_asset);
    info.quantity_precision = static_cast<std::uint8_t>(precision::get_decimal_place(step));
    info.price_precision = static_cast<std::uint8_t>(precision::get_decimal_place(row.price_precision));
    info.exchange = exchange;
    info.tick_size = row.price_precision;
    info.min_qty = precision::contract_quantity(row.min_volume, row.contract_size);
    info.max_qty = precision::contract_quantity(row.max_volume, row.contract_size);
    // These two keep the bounds in contracts, while min_qty and max_qty hold them in the base
    // asset: a min_volume of 1 at size 0.001 is a min_amount of 1 and a min_qty of 0.001.
    info.min_amount = row.min_volume;
    info.max_amount = row.max_volume;
    info.quanto_multiplier = row.contract_size;
    // If a symbol is listed twice, the later row wins.
    out.insert_or_assign(row.symbol, std::move(info));
  }
  return out;
}

// ---- Sides and terms -----------------------------------------------------------------------

std::int64_t side_code(ent::OrderSide side, bool reduce_only) {
  // 1 opens a long, 2 closes a short, 3 closes a long and 4 opens a short, so reduce-only picks
  // the lower code for a sell but the higher one for a buy.
  if (side == ent::OrderSide::Buy) return reduce_only ? 2 : 1;
  return reduce_only ? 3 : 4;
}

// The exact inverse of `side_code`: a reduce-only sell is written as 3, and 3 reads back as a
// reduce-only sell. Other codes give nothing, which `open_order` turns into an error rather than
// guessing a direction.
std::optional<SideOf> side_of(std::int64_t code) {
  switch (code) {
    case 1:
      return SideOf{ent::OrderSide::Buy, false};
    case 2:
      return SideOf{ent::OrderSide::Buy, true};
    case 3:
      return SideOf{ent::OrderSide::Sell, true};
    case 4:
      return SideOf{ent::OrderSide::Sell, false};
    default:
      return std::nullopt;
  }
}

// Must agree with the modes `futures_placement` writes; an unknown mode gives nothing.
std::optional<ent::TimeInForce> time_in_force_of(std::int64_t mode) {
  switch (mode) {
    case 1:
      return ent::TimeInForce::GTC;
    case 2:
      return ent::TimeInForce::FOK;
    case 3:
      return ent::TimeInForce::IOC;
    case 4:
      return ent::TimeInForce::PostOnly;
    default:
      return std::nullopt;
  }
}

// Forced closings (liquidate, bankruptcy, adl) count as market orders. The match is
// case-sensitive, and an unknown text leaves the order without a type instead of failing it.
std::optional<ent::OrderType> futures_order_type(std::string_view type) {
  if (type == "limit") return ent::OrderType::limit();
  if (type == "market" || type == "liquidate" || type == "bankruptcy" || type == "adl") return ent::OrderType::market();
  return std::nullopt;
}

// ---- Futures orders ------------------------------------------------------------------------

ent::UnifiedOrder<CreateOrderResult> placed_order(CreateOrderResult reply, const ent::OrderRequest& order,
                                                  const Placed& sent, ent::Exchange exchange) {
  ent::UnifiedOrder<CreateOrderResult> out;
  out.exchange_order_id = ent::ExchangeOrderId(reply.order_id);
  if (order.client_order_id) out.client_order_id = *order.client_order_id;
  out.symbol = sent.symbol;
  out.time_in_force = order.time_in_force;
  out.side = order.side;
  out.order_type = order.order_type;
  out.exchange = exchange;
  // The venue's price is preferred; the sent one fills in where the reply has none.
  out.price = reply.price ? reply.price : sent.price;
  // The quantity after rounding to whole contracts, which can be below the one in the request.
  out.quantity = sent.quantity;
  out.is_reduce_only = order.reduce_only;
  out.orig = std::move(reply);
  return out;
}

ent::UnifiedOrder<CancelOrderResult> cancelled_order(CancelOrderResult reply, const ent::CancelOrderRequest& request,
                                                     std::string symbol, ent::Exchange exchange) {
  ent::UnifiedOrder<CancelOrderResult> out;
  // Works out the ids from both the request and the reply, since either may name the order.
  auto ids = venue::cancelled_ids(request.order_id, reply.order_id, reply.client_order_id);
  out.exchange_order_id = std::move(ids.exchange);
  out.client_order_id = std::move(ids.client);
  out.symbol = std::move(symbol);
  out.exchange = exchange;
  out.orig = std::move(reply);
  return out;
}

Expected<ent::UnifiedOrder<GetOrderResult>> open_order(GetOrderResult row, const ent::SymbolInfoMap& symbols,
                                                       ent::Exchange exchange) {
  const auto* info = contract_of(symbols, row.symbol);
  // Without the contract its size is unknown, and the row's contract count could not be converted.
  if (!info) return make_error("Symbol " + row.symbol + " not found");
  auto side = side_of(row.side);
  if (!side) return make_error(fmt::format("Unknown order side: {}", row.side));
  const double contract_size = contract_size_of(*info);
  ent::UnifiedOrder<GetOrderResult> out;
  out.exchange_order_id = ent::ExchangeOrderId(row.order_id);
  if (row.client_order_id) out.client_order_id = ent::ClientOrderId(*row.client_order_id);
  out.symbol = row.symbol;
  if (row.mode) out.time_in_force = time_in_force_of(*row.mode);
  out.side = side->side;
  if (row.type) out.order_type = futures_order_type(*row.type);
  // The venue has no maker type of its own: a LimitMaker order is sent as "limit" with mode 4, so
  // that pair is read back as LimitMaker. A plain limit order sent with post_only therefore comes
  // back as LimitMaker too.
  if (out.time_in_force == ent::TimeInForce::PostOnly && out.order_type &&
      out.order_type->kind == ent::OrderType::Kind::Limit)
    out.order_type = ent::OrderType(ent::OrderType::Kind::LimitMaker);
  out.exchange = exchange;
  out.price = row.price;
  // A size of 15 contracts at 0.001 each is a quantity of 0.015.
  if (row.size) out.quantity = precision::contract_quantity(*row.size, contract_size);
  out.is_reduce_only = side->reduce_only;
  out.orig = std::move(row);
  return out;
}

// ---- Futures positions and assets ----------------------------------------------------------

Expected<ent::UnifiedPosition> position(const PositionRisk& row, const ent::SymbolInfoMap& symbols,
                                        ent::Exchange exchange) {
  const auto* info = contract_of(symbols, row.symbol);
  if (!info) return make_error("Symbol " + row.symbol + " not found");
  const bool one_way = row.position_mode == "one_way_mode";
  // A hedge leg is named by its position_type also once closed (the other leg stays as it is); a
  // one-way position of 0 is closed.
  ent::PositionSide side;
  if (row.current_amount == 0 && one_way) side = ent::PositionSide::Closed;
  else if (row.position_type == 1) side = one_way ? ent::PositionSide::OneWayLong : ent::PositionSide::HedgeLong;
  else if (row.position_type == 2) side = one_way ? ent::PositionSide::OneWayShort : ent::PositionSide::HedgeShort;
  else return make_error("Unable to determine position side");
  ent::PositionMargin margin = ent::PositionMargin::Cross;
  // margin_type is read first and open_type only in its absence; with neither, the margin stays
  // Cross. An unknown text is refused, not taken as cross.
  if (const auto& text = row.margin_type ? row.margin_type : row.open_type) {
    if (qz_core::utils::text::iequals(*text, "cross")) margin = ent::PositionMargin::Cross;
    else if (qz_core::utils::text::iequals(*text, "isolated")) margin = ent::PositionMargin::Isolated;
    else return make_error("Unknown margin type: " + *text);
  }
  ent::UnifiedPosition out;
  out.symbol = info->symbol;
  // The sign is dropped here because the direction is carried by position_side alone.
  out.quantity = precision::contract_quantity(std::abs(row.current_amount), contract_size_of(*info));
  out.entry_price = row.entry_price.value_or(row.open_avg_price.value_or(0.0));
  // Valued at the entry price, not at a current market price.
  out.value = out.quantity * out.entry_price;
  out.unrealized_pnl = row.unrealized_value.value_or(0.0);
  out.liquidation_price = row.liquidation_price.value_or(0.0);
  out.position_side = side;
  out.margin = margin;
  out.leverage = row.leverage.value_or(0.0);
  // The test avoids a division by zero when the leverage is missing: a value of 1000 at leverage
  // 10 needs 100, without a leverage 0 is reported.
  out.initial_margin = out.leverage > 0 ? out.value / out.leverage : 0.0;
  out.exchange = exchange;
  if (row.timestamp)
    out.updated_time = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(*row.timestamp));
  return out;
}

std::vector<ent::UnifiedBalance> futures_balances(const std::vector<AssetData>& rows, ent::Exchange exchange) {
  std::vector<ent::UnifiedBalance> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    ent::UnifiedBalance b;
    b.exchange = exchange;
    b.coin = row.currency;
    b.available_balance = row.available_balance;
    // The wallet balance adds back what is tied up: 100 available, 20 frozen and 30 in position
    // deposits make 150. A missing part counts as 0.
    b.wallet_balance =
        row.available_balance + row.frozen_balance.value_or(0.0) + row.position_deposit.value_or(0.0);
    out.push_back(std::move(b));
  }
  return out;
}

// ---- Order books ---------------------------------------------------------------------------

ent::UnifiedOrderBook order_book(const OrderBookSnapshot& book, const ent::CurrencyPair& pair, double size_factor,
                                 ent::Exchange exchange) {
  // Futures books quote contracts, so `size_factor` is the contract size: 12 contracts at 0.001
  // become 0.012. A factor of exactly 1.0 passes sizes through unconverted. Levels keep the order
  // of the reply.
  auto levels = [size_factor](const std::vector<Level>& side) {
    std::vector<ent::market::Level> out;
    out.reserve(side.size());
    for (const auto& l : side)
      out.push_back(ent::market::Level{l.price, size_factor == 1.0 ? l.quantity : precision::contract_quantity(l.quantity, size_factor),
                                       ent::market::LevelAction::Update});
    return out;
  };
  ent::UnifiedOrderBook out;
  out.symbol = pair;
  out.bids = levels(book.bids);
  out.asks = levels(book.asks);
  std::optional<ent::market::DateTime> at;
  if (book.timestamp) at = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(*book.timestamp));
  // A book without a timestamp gets the local clock's time, which says when it was converted, not
  // when the venue made it.
  out.timestamp = at ? *at : std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  out.data_type = ent::market::OrderBookDataType::Snapshot;
  out.exchange = exchange;
  return out;
}

}  // namespace qz_exchanges::bitmart::records

namespace qz_core::utils::json {

Result<bmr::Level> Codec<bmr::Level>::read(const Value& v) {
  if (!v.is_array()) return invalid_type(v, "a price level [price, size]");
  const auto& a = v.as_array();
  // Elements after the second are ignored, so longer levels still read; a shorter one is an error.
  if (a.size() < 2) return invalid_length(a.size(), "a price level with at least 2 elements");
  auto price = deserializer::string_or_float::deserialize(a[0]);
  if (!price) return std::unexpected(price.error());
  auto quantity = deserializer::string_or_float::deserialize(a[1]);
  if (!quantity) return std::unexpected(quantity.error());
  return bmr::Level{*price, *quantity};
}

// Writes both numbers as texts, a form `read` accepts again.
Value Codec<bmr::Level>::write(const bmr::Level& l) {
  return Value(Array{Value(number::plain(l.price)), Value(number::plain(l.quantity))});
}

}  // namespace qz_core::utils::json
