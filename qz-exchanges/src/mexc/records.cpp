/*
 * Converts the contract interface's rows into unified symbols, orders, balances, positions and
 * books, and reads and writes the two records whose JSON shape is irregular. The Contracts value
 * passed along decides the units: unified_quantity leaves inverse volumes in contracts and scales
 * linear ones by the contract size. Orders and positions therefore need the contract row of their
 * own symbol. Codes are mapped by side_of and order_type_of, and failures travel back as Expected
 * errors instead of exceptions.
 */
#include "qz-exchanges/src/mexc/records.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/venue/contracts.hpp"

namespace qz_exchanges::mexc::records {

namespace precision = qz_core::utils::precision;
using qz_core::utils::make_error;

std::string symbol_of(const SymbolInfoResult& row) { return row.symbol; }

bool owns(const Contracts& market, const SymbolInfoResult& row) {
  // One test serves both markets: its result is compared with the market's flag, so a row belongs
  // to exactly one of them.
  return qz_exchanges::venue::coin_margined(row.quote_asset, row.settle_coin) == market.inverse;
}

std::string SymbolInfoResult::debug() const { return json::debug::record(*this); }

Expected<double> positive(double x, std::string_view what, std::string_view symbol) {
  // The finite test is there for infinity, which would pass x > 0; NaN fails either way.
  if (std::isfinite(x) && x > 0) return x;
  return make_error(fmt::format("{} of {} is not a positive number: {}", what, symbol, json::number::debug(x)));
}

Expected<qz_core::utils::time::DateTime> time_of(std::uint64_t ms, std::string_view what) {
  // The range test must precede the cast: a value above the signed 64-bit maximum would turn
  // negative and give a time before 1970 instead of an error.
  if (ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    if (auto t = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(ms))) return *t;
  return make_error(fmt::format("The {} {} is beyond the representable time range", what, ms));
}

Expected<ent::UnifiedSymbolInfo> into_unified(const SymbolInfoResult& row, const Contracts& market) {
  // Checked before the decimals are counted below, since the precision of a linear quantity is
  // taken from this size.
  auto size = positive(row.contract_size, "The contract size", row.symbol);
  if (!size) return std::unexpected(std::move(size.error()));
  // Looser than the size check: a price unit of 0 is accepted here.
  if (!std::isfinite(row.price_unit) || row.price_unit < 0)
    return make_error(
        fmt::format("The price unit of {} is not a number: {}", row.symbol, json::number::debug(row.price_unit)));
  ent::UnifiedSymbolInfo info;
  info.symbol = ent::CurrencyPair(row.base_asset, row.quote_asset);
  // A size of 0.0001 gives 4 decimals; the price precision comes from the tick in the same way.
  info.quantity_precision = static_cast<std::uint8_t>(precision::get_decimal_place(*size));
  info.price_precision = static_cast<std::uint8_t>(precision::get_decimal_place(row.price_unit));
  info.exchange = market.exchange;
  info.tick_size = row.price_unit;
  // These two bounds are contract counts in both markets, unlike max_qty and min_qty below.
  info.max_amount = row.max_vol;
  info.min_amount = row.min_vol;
  if (market.inverse) {
    info.max_qty = row.max_vol;
    info.min_qty = row.min_vol;
    info.quanto_multiplier = *size;
  } else {
    // The linear quantity has no upper bound here; contract_order checks the contract's own
    // min_vol and max_vol when an order is placed.
    info.max_qty = std::numeric_limits<double>::max();
    info.min_qty = *size;
  }
  return info;
}

double unified_quantity(const SymbolInfoResult& contract, double vol, const Contracts& market) {
  // With a contract size of 0.0001, 25 contracts are 0.0025 in a linear market and stay 25 in an
  // inverse one.
  return market.inverse ? vol : precision::contract_quantity(vol, contract.contract_size);
}

Expected<SideCode> side_of(std::int64_t code) {
  // The reverse of the side codes contract_order writes: odd codes open a position, even ones
  // reduce it. Closing a short is a buy, so code 2 is Buy with reduce_only.
  switch (code) {
    case 1:
      return SideCode{ent::OrderSide::Buy, false};  // open long
    case 2:
      return SideCode{ent::OrderSide::Buy, true};  // close short
    case 3:
      return SideCode{ent::OrderSide::Sell, false};  // open short
    case 4:
      return SideCode{ent::OrderSide::Sell, true};  // close long
    default:
      return make_error("Unknown MEXC order side: " + std::to_string(code));
  }
}

OrderTerms terms(ent::OrderType::Kind kind, std::optional<ent::TimeInForce> time_in_force) {
  return {ent::OrderType(kind), time_in_force};
}

Expected<OrderTerms> order_type_of(std::int64_t code) {
  using K = ent::OrderType::Kind;
  using Tif = ent::TimeInForce;
  switch (code) {
    case 1:
      return terms(K::Limit, Tif::GTC);
    case 2:
      // Read as LimitMaker, not as Limit with a flag; type_code turns either form back into 2.
      return terms(K::LimitMaker, Tif::PostOnly);
    case 3:
      return terms(K::Limit, Tif::IOC);
    case 4:
      return terms(K::Limit, Tif::FOK);
    case 5:
    // Code 6 is read as a market order too, though type_code never sends it. For an open order the
    // difference survives only in the row kept as orig.
    case 6:
      return terms(K::Market, std::nullopt);
    default:
      return make_error("Unknown MEXC order type: " + std::to_string(code));
  }
}

Expected<ent::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResult row, const SymbolInfoResult& contract,
                                                         const Contracts& market) {
  // An unknown side fails the whole order, because its direction could not be told; an unknown
  // type below is only logged.
  auto side = side_of(row.side);
  if (!side) return std::unexpected(std::move(side.error()));
  // A type without a name here leaves the order's type and time in force unknown.
  auto type = order_type_of(row.order_type);
  if (!type) qz_core::utils::deserializer::debug_unnamed("MEXC order type", std::to_string(row.order_type), "none");
  ent::UnifiedOrder<GetOrderResult> o;
  o.exchange_order_id = ent::ExchangeOrderId(row.order_id);
  // An order placed without a client id gets an empty one here, not an absent one.
  o.client_order_id = ent::ClientOrderId(row.external_oid.value_or(""));
  o.symbol = row.symbol;
  o.side = side->side;
  o.is_reduce_only = side->reduce_only;
  if (type) {
    o.order_type = type->first;
    o.time_in_force = type->second;
  }
  o.exchange = market.exchange;
  o.price = row.price;
  // The full order volume, not the filled part; deal_vol stays available in orig.
  o.quantity = unified_quantity(contract, row.vol, market);
  // Must come after every read of row, since the move empties its strings.
  o.orig = std::move(row);
  return o;
}

// The row does not name its venue, so the caller supplies the exchange. Margin, cash, frozen and
// unrealized amounts are not carried over.
ent::UnifiedBalance into_unified(const AssetData& row, ent::Exchange exchange) {
  ent::UnifiedBalance b;
  b.exchange = exchange;
  b.coin = row.currency;
  b.wallet_balance = row.equity;
  b.available_balance = row.available_balance;
  return b;
}

Expected<ent::UnifiedPosition> into_unified(const PositionRisk& row, const ent::UnifiedSymbolInfo& info,
                                            const SymbolInfoResult& contract, const Contracts& market) {
  using Side = ent::PositionSide;
  ent::UnifiedPosition p;
  p.symbol = info.symbol;
  p.quantity = unified_quantity(contract, row.hold_vol, market);
  // Inverse: 10 contracts with a face value of 100 are worth 1000, whatever the price. Linear:
  // 0.0025 at an average entry of 60000 is 150, so the value follows the entry price and not the
  // current one.
  p.value = market.inverse ? row.hold_vol * contract.contract_size : p.quantity * row.hold_avg_price;
  p.entry_price = row.hold_avg_price;
  p.cumulative_realized_pnl = row.realised;
  p.unrealized_pnl = 0;
  // A missing liquidation price becomes 0, as do a missing initial margin and leverage below: a 0
  // in these fields may mean that the venue sent none.
  p.liquidation_price = row.liquidate_price.value_or(0);
  // This check has to come before the side is chosen, where any code but 1 would pass for a short.
  if (row.position_type != 1 && row.position_type != 2)
    return make_error("Unknown MEXC position type: " + std::to_string(row.position_type));
  // Each position is a leg named by its positionType, also once closed (holdVol 0): the other leg
  // stays as it is.
  p.position_side = row.position_type == 1 ? Side::HedgeLong : Side::HedgeShort;
  if (row.open_type == 1) p.margin = ent::PositionMargin::Isolated;
  else if (row.open_type == 2) p.margin = ent::PositionMargin::Cross;
  else return make_error("Unknown margin type: " + std::to_string(row.open_type));
  p.initial_margin = row.im.value_or(0);
  p.leverage = row.leverage.value_or(0);
  p.exchange = market.exchange;
  // Without an update time the field keeps its default value; the conversion time is not put in
  // its place.
  if (row.update_time) {
    auto t = time_of(*row.update_time, "update time");
    if (!t) return std::unexpected(std::move(t.error()));
    p.updated_time = *t;
  }
  return p;
}

Expected<ent::UnifiedOrderBook> book_of(BookLevels levels, std::optional<std::uint64_t> update_id,
                                        std::optional<std::uint64_t> timestamp_ms, ent::CurrencyPair pair,
                                        ent::Exchange exchange) {
  ent::UnifiedOrderBook book;
  // A time the venue sent but that cannot be represented is an error; the local clock is used only
  // when none was sent.
  if (timestamp_ms) {
    auto t = time_of(*timestamp_ms, "book time");
    if (!t) return std::unexpected(std::move(t.error()));
    book.timestamp = *t;
  } else {
    // The tick of system_clock depends on the platform, so the time is cast to nanoseconds
    // explicitly.
    book.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  book.update_id = update_id;
  book.symbol = std::move(pair);
  // The levels are moved in unsorted and unscaled: the caller must already have turned contract
  // counts into the market's units.
  book.bids = std::move(levels.bids);
  book.asks = std::move(levels.asks);
  book.data_type = ent::OrderBookDataType::Snapshot;
  book.exchange = exchange;
  return book;
}

}  // namespace qz_exchanges::mexc::records

namespace qz_core::utils::json {

Result<mxr::CreateOrderResult> Codec<mxr::CreateOrderResult>::read(const Value& v) {
  mxr::CreateOrderResult r;
  // Anything but an object is taken for the bare order id, and ts then stays absent.
  if (!v.is_object()) {
    auto id = mxr::IdText::read(v);
    if (!id) return std::unexpected(std::move(id.error().in_field("CreateOrderResult", "orderId")));
    r.order_id = std::move(*id);
    return r;
  }
  const Value* id = v.find("orderId");
  // Falls back to the key that write uses, so a written record can be read again; orderId wins
  // when both are present.
  if (!id) id = v.find("order_id");
  if (!id) return missing_field("orderId");
  auto text = mxr::IdText::read(*id);
  // The error names the record and field and adds the key to its path. It says "orderId" even if
  // the value came from order_id.
  if (!text) return std::unexpected(std::move(text.error().in_field("CreateOrderResult", "orderId").within("orderId")));
  r.order_id = std::move(*text);
  if (const Value* ts = v.find("ts")) {
    auto t = deserializer::string_or_u64_opt::deserialize(*ts);
    if (!t) return std::unexpected(std::move(t.error().in_field("CreateOrderResult", "ts").within("ts")));
    r.ts = *t;
  }
  return r;
}

Value Codec<mxr::CreateOrderResult>::write(const mxr::CreateOrderResult& r) {
  Value out = Value::object();
  out["order_id"] = Value(r.order_id);
  // An absent time is written as an empty JSON value, so the ts key is present either way.
  out["ts"] = r.ts ? Value(*r.ts) : Value();
  return out;
}

Result<mxr::ContractLevel> Codec<mxr::ContractLevel>::read(const Value& v) {
  // The length must be checked before the first two elements are read. A third one, the count of
  // orders, is accepted and ignored.
  if (!v.is_array() || v.as_array().size() < 2) return invalid_type(v, "a level [price, contracts(, orders)]");
  const auto& a = v.as_array();
  auto price = mxr::Number::read(a[0]);
  if (!price) return std::unexpected(std::move(price.error().within(std::size_t{0})));
  auto vol = mxr::Number::read(a[1]);
  if (!vol) return std::unexpected(std::move(vol.error().within(std::size_t{1})));
  return mxr::ContractLevel{*price, *vol};
}

Value Codec<mxr::ContractLevel>::write(const mxr::ContractLevel& l) {
  // Two elements only, the least that read accepts; an order count in the venue's level is not
  // written back.
  return Value(Array{Value(l.price), Value(l.vol)});
}

}  // namespace qz_core::utils::json
