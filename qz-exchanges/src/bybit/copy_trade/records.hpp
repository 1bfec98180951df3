// The records of Bybit's older V3 copy-trading interface: its reply envelope, the contract
// list, the order, position and balance records, and their conversions into unified records.
//
// Records are declared once with the JSON layer; readers match keys exactly, require every
// listed key, refuse a key given twice, skip other keys and also accept the positional (array)
// form. An open order is a row of a list: it requires only its id, symbol, side and quantity,
// and reads its other keys as unknown when they are missing or do not read. Where a shape is the
// one of a V5 record (the order ids, the price filter, a list of rows) the V5 declaration is
// reused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/bybit/codecs.hpp"
#include "qz-exchanges/src/bybit/records.hpp"

namespace qz_exchanges::bybit::copy_trade::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
namespace v5 = qz_exchanges::bybit::records;
using codecs::Blank;
using qz_core::utils::Expected;

// ---- Envelope ------------------------------------------------------------------------------

// {"retCode", "retMsg", "result", "retExtInfo", "time"}: the last two may be absent or null.
template <class T>
using Response = v5::Envelope<T, std::optional>;

// ---- Contract list -------------------------------------------------------------------------

struct GetLinearLeverageFilter {
  double min_leverage = 0;
  double max_leverage = 0;
  bool operator==(const GetLinearLeverageFilter&) const = default;
  std::string debug() const;
};

using GetLinearPriceFilter = v5::GetLinearPriceFilter;

struct GetLinearLotSizeFilter : v5::LotFields {
  bool operator==(const GetLinearLotSizeFilter&) const = default;
  std::string debug() const;
};

struct GetFuturesSymbolData {
  std::string symbol;
  std::string base_currency;
  std::string quote_currency;
  double price_scale = 0;
  std::string taker_fee;
  std::string maker_fee;
  GetLinearLeverageFilter leverage_filter;
  GetLinearPriceFilter price_filter;
  GetLinearLotSizeFilter lot_size_filter;
  std::string funding_interval;
  bool operator==(const GetFuturesSymbolData&) const = default;
  std::string debug() const;
};

using GetFuturesSymbolResult = v5::RowList<"GetFuturesSymbolResult", GetFuturesSymbolData>;

// ---- Orders --------------------------------------------------------------------------------

using CreateOrderResult = v5::CreateOrderResult;
using CancelOrderResult = v5::CancelOrderResult;
using CloseOrderResult = v5::OrderIds<"CloseOrderResult">;

// CloseOrderResult { order_id: "1", order_link_id: "x" }
std::string debug(const CloseOrderResult& r);

struct GetOrderData {
  std::string order_id;
  std::string order_link_id;
  std::string symbol;
  double price = 0;
  double qty = 0;
  std::string side;
  bool is_isolated = false;
  Blank<std::string> leverage;
  Blank<double> leaves_qty;
  Blank<double> leaves_value;
  Blank<double> cum_exec_value;
  Blank<double> cum_exec_fee;
  ent::TimeInForce time_in_force = ent::TimeInForce::UNKNOWN;  // UNKNOWN: absent, or a value without a name
  std::string copy_trade_order_status;
  Blank<double> take_profit;
  Blank<double> stop_loss;
  std::string tp_trigger_by;
  std::string sl_trigger_by;
  std::uint64_t created_time = 0;
  std::uint64_t updated_time = 0;
};

// The listing's rows are read one by one: a row that does not read is left out with a WARN.
using GetOrderResult = v5::CursorPage<"GetOrderResult", GetOrderData>;

// The status of a filled opening order, compared without regard to letter case.
inline constexpr std::string_view kOpenOrderFilled = "OpenOrderFilled";
bool is_open_order_filled(const GetOrderData& row);

// ---- Positions and balance -----------------------------------------------------------------

// The fields under their first spellings; `PositionInfo` also reads "positionIdx", "liqPrice"
// and "bustPrice" (a key given in both spellings is a duplicate).
struct PositionInfoFields {
  std::uint64_t position_index = 0;
  double position_value = 0;
  std::string symbol;
  std::string side;
  double size = 0;
  double mark_price = 0;
  double entry_price = 0;
  Blank<double> leverage;
  bool is_isolated = false;
  Blank<double> position_margin;
  Blank<double> occ_closing_fee;
  double occ_funding_fee = 0;
  double free_qty = 0;
  double cum_realised_pnl = 0;
  std::uint64_t created_time = 0;
  std::uint64_t updated_time = 0;
  Blank<double> liquidation_price;
  Blank<double> bankruptcy_price;
};
struct PositionInfo : PositionInfoFields {};

using GetPositionResult = v5::RowList<"GetPositionResult", PositionInfo>;

struct GetBalanceResult {
  double available_balance = 0;
  Blank<double> used_margin;
  Blank<double> order_margin;
  Blank<double> position_margin;
  Blank<double> wallet_balance;
  Blank<double> realised_pnl;
  Blank<double> unrealised_pnl;
  Blank<double> cum_realised_pnl;
  Blank<double> equity;
  std::string coin;
};

// ---- Conversions ---------------------------------------------------------------------------

// The contract list: one entry per contract under its symbol text (a later one replaces an
// earlier one), all of kind BybitLinear. A minimum quantity or tick size without a decimal
// form (infinite, NaN, beyond the decimal range) is an error naming the contract.
Expected<ent::SymbolInfoMap> into_unified(const GetFuturesSymbolResult& r);

// Placed and cancelled orders convert as the V5 ones do.
using v5::cancel_into_unified;
using v5::into_unified;
// A closed order on the given pair.
ent::UnifiedOrder<CloseOrderResult> into_unified(const Response<CloseOrderResult>& reply,
                                                 const ent::CurrencyPair& pair, ent::Exchange exchange);
// The placement's report when it placed nothing because closing filled orders covered the
// whole request: both ids "ClosePosition", empty ids in `orig`.
ent::UnifiedOrder<CreateOrderResult> close_position_report(ent::Exchange exchange);

// Open orders: one unified order per row (kind BybitLinear), each holding its own row. A row
// whose side is other than buy or sell (any letter case) is left out with a WARN ("Unknown
// order side: <side debug>").
std::vector<ent::UnifiedOrder<GetOrderData>> into_unified(const GetOrderResult& r);

// UnifiedOrder { exchange_order_id: ..., ..., orig: CloseOrderResult { ... } }
std::string debug(const ent::UnifiedOrder<CloseOrderResult>& o);

// One position; the symbol must be in the map. Fails with "invalid position index: <n>" for a
// position index and side that name no side, "cannot find symbol info for symbol: <symbol>",
// or an update time out of the date range.
Expected<ent::UnifiedPosition> into_unified(const PositionInfo& row, ent::Exchange exchange,
                                            const ent::SymbolInfoMap& symbols);

// The wallet balance as a list of one balance.
std::vector<ent::UnifiedBalance> into_unified(const GetBalanceResult& r, ent::Exchange exchange);

}  // namespace qz_exchanges::bybit::copy_trade::records

// ---- Declarations for the JSON layer --------------------------------------------------------
namespace qz_core::utils::json {

namespace ctm = qz_exchanges::bybit::copy_trade::records;
namespace bc = qz_exchanges::bybit::codecs;

template <>
struct RecordInfo<ctm::GetLinearLeverageFilter> {
  using R = ctm::GetLinearLeverageFilter;
  static constexpr std::string_view type_name = "GetLinearLeverageFilter";
  static constexpr auto fields = std::make_tuple(field<bc::StringOrFloat>("minLeverage", &R::min_leverage),
                                                 field<bc::StringOrFloat>("maxLeverage", &R::max_leverage));
};
template <>
struct RecordInfo<ctm::GetLinearLotSizeFilter> {
  static constexpr std::string_view type_name = "GetLinearLotSizeFilter";
  static constexpr auto fields = detail::lot_fields();
};
template <>
struct RecordInfo<ctm::GetFuturesSymbolData> {
  using R = ctm::GetFuturesSymbolData;
  static constexpr std::string_view type_name = "GetFuturesSymbolData";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &R::symbol), field("baseCurrency", &R::base_currency),
      field("quoteCurrency", &R::quote_currency), field<bc::StringOrFloat>("priceScale", &R::price_scale),
      field("takerFee", &R::taker_fee), field("makerFee", &R::maker_fee), field("leverageFilter", &R::leverage_filter),
      field("priceFilter", &R::price_filter), field("lotSizeFilter", &R::lot_size_filter),
      field("fundingInterval", &R::funding_interval));
};

template <>
struct RecordInfo<ctm::GetOrderData> {
  using R = ctm::GetOrderData;
  using F = bc::StringOrFloat;
  using U = bc::StringOrU64;
  using B = bc::DeStrBlankF64;
  static constexpr std::string_view type_name = "GetOrderData";
  static constexpr auto fields = std::make_tuple(
      field("orderId", &R::order_id, Opt::Key), field("orderLinkId", &R::order_link_id),
      field("symbol", &R::symbol, Opt::Key), field<F>("price", &R::price), field<F>("qty", &R::qty, Opt::Key),
      field("side", &R::side, Opt::Key),
      field("isIsolated", &R::is_isolated),
      field<deserializer::DeStrAcceptBlank<std::string>>("leverage", &R::leverage),
      field<B>("leavesQty", &R::leaves_qty), field<B>("leavesValue", &R::leaves_value),
      field<B>("cumExecValue", &R::cum_exec_value), field<B>("cumExecFee", &R::cum_exec_fee),
      field<domain::exchanges::entities::order::TimeInForceOrUnknown>("timeInForce", &R::time_in_force, Opt::Default),
      field("copyTradeOrderStatus", &R::copy_trade_order_status), field<B>("takeProfit", &R::take_profit),
      field<B>("stopLoss", &R::stop_loss), field("tpTriggerBy", &R::tp_trigger_by),
      field("slTriggerBy", &R::sl_trigger_by), field<U>("createdTime", &R::created_time),
      field<U>("updatedTime", &R::updated_time));
};

template <>
struct RecordInfo<ctm::PositionInfoFields> {
  using R = ctm::PositionInfoFields;
  using S = bc::DeStrF64;
  using B = bc::DeStrBlankF64;
  static constexpr std::string_view type_name = "PositionInfo";
  static constexpr auto fields = std::make_tuple(
      field<bc::StringOrU64>("positionIndex", &R::position_index), field<S>("positionValue", &R::position_value),
      field("symbol", &R::symbol), field("side", &R::side), field<S>("size", &R::size),
      field<S>("markPrice", &R::mark_price), field<S>("entryPrice", &R::entry_price), field<B>("leverage", &R::leverage),
      field("isIsolated", &R::is_isolated), field<B>("positionMargin", &R::position_margin),
      field<B>("occClosingFee", &R::occ_closing_fee), field<S>("occFundingFee", &R::occ_funding_fee),
      field<S>("freeQty", &R::free_qty), field<S>("cumRealisedPnl", &R::cum_realised_pnl),
      field<bc::DeStrU64>("createdTime", &R::created_time), field<bc::DeStrU64>("updatedTime", &R::updated_time),
      field<B>("liquidationPrice", &R::liquidation_price), field<B>("bankruptcyPrice", &R::bankruptcy_price));
};

template <>
struct Codec<ctm::PositionInfo> {
  static Result<ctm::PositionInfo> read(const Value& v);
  static Value write(const ctm::PositionInfo& p) { return Codec<ctm::PositionInfoFields>::write(p); }
};

template <>
struct RecordInfo<ctm::GetBalanceResult> {
  using R = ctm::GetBalanceResult;
  using O = bc::StringOrFloatOpt;
  static constexpr std::string_view type_name = "GetBalanceResult";
  static constexpr auto fields = std::make_tuple(
      field<bc::StringOrFloat>("availableBalance", &R::available_balance), field<O>("usedMargin", &R::used_margin),
      field<O>("orderMargin", &R::order_margin), field<O>("positionMargin", &R::position_margin),
      field<O>("walletBalance", &R::wallet_balance), field<O>("realisedPnl", &R::realised_pnl),
      field<O>("unrealisedPnl", &R::unrealised_pnl), field<O>("cumRealisedPnl", &R::cum_realised_pnl),
      field<O>("equity", &R::equity), field("coin", &R::coin));
};

}  // namespace qz_core::utils::json
