// The KuCoin futures REST records (linear and inverse read the same replies), the reply
// envelope every KuCoin REST interface uses, and the field codecs the KuCoin records share.
//
// Every record is declared once with the JSON layer (RecordInfo). Each field answers to its own
// snake_case name (the key of the system's own written form: the cached contract list and the
// `orig` of an order response) and to the venue's key; the two given together are a duplicate.
// Unknown keys are skipped; a record may also come as an array of its values.
//
// A reader requires only what its conversion uses or what identifies the row; every other field
// is held when sent and absent otherwise. Numbers are read as JSON numbers or as number texts
// (KuCoin sends some of each, and documents some numbers as texts it sends as numbers); a blank
// number text reads as absent. Lists of outside rows (open orders) leave an unreadable row out
// with a WARN; the contract list is read whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/json_tuple.hpp"

namespace qz_exchanges::kucoin::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::deserializer::StringOrFloat;
using qz_core::utils::deserializer::StringOrFloatOpt;
using qz_core::utils::deserializer::StringOrI64;
using qz_core::utils::deserializer::StringOrU64Opt;

// The code of a successful KuCoin reply.
inline constexpr std::int64_t kSuccessCode = 200000;

// ---- Field codecs --------------------------------------------------------------------------

// A text KuCoin may also send as a number or a boolean (kept as its JSON text); null and ""
// are absent. Written as a string.
struct LooseText {
  static json::Result<std::optional<std::string>> read(const json::Value& v);
  static json::Value write(const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); }
};

// A time in force; "" and null are absent, a text KuCoin does not document reads as UNKNOWN.
struct LooseTimeInForce {
  static json::Result<std::optional<ent::TimeInForce>> read(const json::Value& v);
  static json::Value write(const std::optional<ent::TimeInForce>& t);
};

// ---- Envelope ------------------------------------------------------------------------------

// {"code": "200000", "data": ...}; the system's own form {"ret_code", "result"}. A "msg" is
// skipped: error replies are turned into errors before a reply is read (error.hpp).
template <class T>
struct Response {
  std::int64_t ret_code = 0;
  T result{};
};

// ---- Contracts -----------------------------------------------------------------------------

// One futures contract of GET /api/v1/contracts/active (a list) and /api/v1/contracts/{symbol}
// (one). Identity, pair and the sizing numbers are required; the rest is held as sent.
struct SymbolInfoResult {
  std::string symbol;  // "XBTUSDTM"
  std::optional<std::string> root_symbol;
  std::optional<std::string> contact_type;  // "type": "FFWCSX"
  std::optional<std::uint64_t> first_open_date;
  std::optional<std::uint64_t> expire_date;
  std::optional<std::uint64_t> settle_date;
  std::string base_currency;   // "XBT" for bitcoin
  std::string quote_currency;  // "USDT", "USD"
  std::optional<std::string> settle_currency;
  double max_order_qty = 0.0;  // lots
  std::optional<double> max_price;
  double lot_size = 0.0;  // lots
  double tick_size = 0.0;
  std::optional<double> index_price_tick_size;
  double multiplier = 0.0;  // base units per lot (linear); -1 for a contract worth 1 USD (inverse)
  std::optional<double> initial_margin;
  std::optional<double> maintain_margin;
  std::optional<double> max_risk_limit;
  std::optional<double> min_risk_limit;
  std::optional<double> risk_step;
  std::optional<double> maker_fee_rate;
  std::optional<double> taker_fee_rate;
  std::optional<double> taker_fix_fee;
  std::optional<double> maker_fix_fee;
  std::optional<double> settlement_fee;
  std::optional<bool> is_deleverage;
  std::optional<bool> is_quanto;
  std::optional<bool> is_inverse;
  std::optional<std::string> mark_method;
  std::optional<std::string> fair_method;
  std::optional<std::string> funding_base_symbol;
  std::optional<std::string> funding_quote_symbol;
  std::optional<std::string> funding_rate_symbol;
  std::optional<std::string> index_symbol;
  std::optional<std::string> settlement_symbol;
  std::optional<std::string> status;
  std::optional<double> funding_fee_rate;
  std::optional<double> predicted_funding_fee_rate;
  std::optional<std::string> open_interest;
  std::optional<double> turnover_of24h;
  std::optional<double> volume_of24h;
  std::optional<double> mark_price;
  std::optional<double> index_price;
  std::optional<double> last_trade_price;
  // Milliseconds until the next funding (a countdown, not a point in time).
  std::optional<std::uint64_t> next_funding_rate_time;
  std::optional<std::uint64_t> max_leverage;
  std::optional<std::vector<std::string>> source_exchanges;
  std::optional<std::string> premiums_symbol1m;
  std::optional<std::string> premiums_symbol8h;
  std::optional<std::string> funding_base_symbol1m;
  std::optional<std::string> funding_quote_symbol1m;
  std::optional<double> low_price;
  std::optional<double> high_price;
  std::optional<double> price_chg_pct;
  std::optional<double> price_chg;

  // Coin-margined: the venue's flag, or, when it sends none, a negative multiplier.
  bool inverse() const { return is_inverse.value_or(multiplier < 0); }
  bool operator==(const SymbolInfoResult&) const = default;
};

// Contract symbol -> contract record: what a client sizes and checks orders with.
using Contracts = std::unordered_map<std::string, SymbolInfoResult>;

// ---- Orders --------------------------------------------------------------------------------

// The placement reply {"orderId", "clientOid"}; written {"order_id"} into an order response.
struct CreateOrderResult {
  std::string order_id;
  bool operator==(const CreateOrderResult&) const = default;
};

// The cancellation reply: by order id {"cancelledOrderIds": [...]}, by client order id
// {"clientOid": "..."}. Written {"cancelled_order_ids": [...]} (and "client_oid" when sent).
struct CancelOrderResult {
  std::optional<std::vector<std::string>> cancelled_order_ids;
  std::optional<std::string> client_oid;
  bool operator==(const CancelOrderResult&) const = default;
};

// One order of GET /api/v1/orders.
struct GetOrderResult {
  std::string id;
  std::string symbol;
  // "type": "limit" / "market" (a stop order: stop and stopPrice); none: a type without a name
  std::optional<ent::OrderType> order_type;
  ent::OrderSide side;
  std::optional<double> price;  // absent or 0 for a market order
  double size = 0.0;            // lots ordered
  std::optional<double> value;
  std::optional<double> deal_value;
  std::optional<double> deal_size;  // lots filled
  std::optional<std::string> stp;
  std::optional<std::string> stop;  // "up" / "down" / ""
  std::optional<std::string> stop_price_type;
  std::optional<bool> stop_triggered;
  std::optional<double> stop_price;
  std::optional<ent::TimeInForce> time_in_force;
  std::optional<bool> post_only;
  std::optional<bool> hidden;
  std::optional<bool> iceberg;
  std::optional<std::string> leverage;
  std::optional<bool> force_hold;
  std::optional<bool> close_order;
  std::optional<std::string> visible_size;
  std::optional<std::string> client_order_id;  // "clientOid"
  std::optional<std::string> remark;
  std::optional<std::string> tags;
  std::optional<bool> is_active;
  std::optional<bool> cancel_exist;
  std::optional<std::uint64_t> created_at;
  std::optional<std::uint64_t> updated_at;
  std::optional<std::uint64_t> end_at;
  std::optional<std::uint64_t> order_time;  // nanoseconds
  std::optional<std::string> settle_currency;
  std::optional<std::string> status;  // "open" / "done"
  std::optional<double> filled_value;
  std::optional<double> filled_size;
  std::optional<bool> reduce_only;
  bool operator==(const GetOrderResult&) const = default;
};

// One page of orders of a market (`Order`: the futures or the spot order); an unreadable order
// is left out with a WARN.
template <class Order>
struct OrderPage {
  std::optional<std::uint64_t> current_page;
  std::optional<std::uint64_t> page_size;
  std::optional<std::uint64_t> total_num;
  std::optional<std::uint64_t> total_page;
  std::vector<Order> items;
};

// One page of open orders.
using GetOrderResultData = OrderPage<GetOrderResult>;

// ---- Account and market data ---------------------------------------------------------------

// GET /api/v1/account-overview: one currency's futures account.
struct GetBalanceResult {
  std::optional<double> account_equity;
  std::string currency;
  std::optional<double> unrealised_pnl;
  double margin_balance = 0.0;
  std::optional<double> position_margin;
  std::optional<double> order_margin;
  std::optional<double> frozen_funds;
  double available_balance = 0.0;
};

// One level of a book: [price, size in lots].
struct Level {
  double price = 0.0;
  double size = 0.0;
};

// GET /api/v1/level2/snapshot.
struct OrderBookSnapshot {
  std::vector<Level> bids;
  std::vector<Level> asks;
  std::optional<std::uint64_t> sequence;
};

// The unified snapshot of a book's levels (futures and spot alike), taken now: each level's size
// times `unit` (a futures contract's base units per lot; 1 where sizes are sent as they count).
ent::UnifiedOrderBook book_of(const std::vector<Level>& bids, const std::vector<Level>& asks,
                              std::optional<std::uint64_t> sequence, ent::CurrencyPair pair, ent::Exchange exchange,
                              double unit);

}  // namespace qz_exchanges::kucoin::records

namespace qz_core::utils::json {

namespace kucoin_records = qz_exchanges::kucoin::records;

template <class T>
struct RecordInfo<kucoin_records::Response<T>> {
  using R = kucoin_records::Response<T>;
  static constexpr std::string_view type_name = "Response";
  static constexpr auto fields = std::make_tuple(field<kucoin_records::StringOrI64>("ret_code", &R::ret_code).also("code"),
                                                 field("result", &R::result).also("data"));
};

template <>
struct RecordInfo<kucoin_records::SymbolInfoResult> {
  using R = kucoin_records::SymbolInfoResult;
  using Text = kucoin_records::LooseText;
  using Num = kucoin_records::StringOrFloatOpt;
  using ReqNum = kucoin_records::StringOrFloat;
  using U64 = kucoin_records::StringOrU64Opt;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &R::symbol), field<Text>("root_symbol", &R::root_symbol).also("rootSymbol"),
      field<Text>("contact_type", &R::contact_type).also("type"),
      field<U64>("first_open_date", &R::first_open_date).also("firstOpenDate"),
      field<U64>("expire_date", &R::expire_date).also("expireDate"),
      field<U64>("settle_date", &R::settle_date).also("settleDate"),
      field("base_currency", &R::base_currency).also("baseCurrency"),
      field("quote_currency", &R::quote_currency).also("quoteCurrency"),
      field<Text>("settle_currency", &R::settle_currency).also("settleCurrency"),
      field<ReqNum>("max_order_qty", &R::max_order_qty).also("maxOrderQty"),
      field<Num>("max_price", &R::max_price).also("maxPrice"), field<ReqNum>("lot_size", &R::lot_size).also("lotSize"),
      field<ReqNum>("tick_size", &R::tick_size).also("tickSize"),
      field<Num>("index_price_tick_size", &R::index_price_tick_size).also("indexPriceTickSize"),
      field<ReqNum>("multiplier", &R::multiplier),
      field<Num>("initial_margin", &R::initial_margin).also("initialMargin"),
      field<Num>("maintain_margin", &R::maintain_margin).also("maintainMargin"),
      field<Num>("max_risk_limit", &R::max_risk_limit).also("maxRiskLimit"),
      field<Num>("min_risk_limit", &R::min_risk_limit).also("minRiskLimit"),
      field<Num>("risk_step", &R::risk_step).also("riskStep"),
      field<Num>("maker_fee_rate", &R::maker_fee_rate).also("makerFeeRate"),
      field<Num>("taker_fee_rate", &R::taker_fee_rate).also("takerFeeRate"),
      field<Num>("taker_fix_fee", &R::taker_fix_fee).also("takerFixFee"),
      field<Num>("maker_fix_fee", &R::maker_fix_fee).also("makerFixFee"),
      field<Num>("settlement_fee", &R::settlement_fee).also("settlementFee"),
      field("is_deleverage", &R::is_deleverage).also("isDeleverage"), field("is_quanto", &R::is_quanto).also("isQuanto"),
      field("is_inverse", &R::is_inverse).also("isInverse"),
      field<Text>("mark_method", &R::mark_method).also("markMethod"),
      field<Text>("fair_method", &R::fair_method).also("fairMethod"),
      field<Text>("funding_base_symbol", &R::funding_base_symbol).also("fundingBaseSymbol"),
      field<Text>("funding_quote_symbol", &R::funding_quote_symbol).also("fundingQuoteSymbol"),
      field<Text>("funding_rate_symbol", &R::funding_rate_symbol).also("fundingRateSymbol"),
      field<Text>("index_symbol", &R::index_symbol).also("indexSymbol"),
      field<Text>("settlement_symbol", &R::settlement_symbol).also("settlementSymbol"),
      field<Text>("status", &R::status), field<Num>("funding_fee_rate", &R::funding_fee_rate).also("fundingFeeRate"),
      field<Num>("predicted_funding_fee_rate", &R::predicted_funding_fee_rate).also("predictedFundingFeeRate"),
      field<Text>("open_interest", &R::open_interest).also("openInterest"),
      field<Num>("turnover_of24h", &R::turnover_of24h).also("turnoverOf24h"),
      field<Num>("volume_of24h", &R::volume_of24h).also("volumeOf24h"),
      field<Num>("mark_price", &R::mark_price).also("markPrice"),
      field<Num>("index_price", &R::index_price).also("indexPrice"),
      field<Num>("last_trade_price", &R::last_trade_price).also("lastTradePrice"),
      field<U64>("next_funding_rate_time", &R::next_funding_rate_time).also("nextFundingRateTime"),
      field<U64>("max_leverage", &R::max_leverage).also("maxLeverage"),
      field("source_exchanges", &R::source_exchanges).also("sourceExchanges"),
      field<Text>("premiums_symbol1m", &R::premiums_symbol1m).also("premiumsSymbol1M"),
      field<Text>("premiums_symbol8h", &R::premiums_symbol8h).also("premiumsSymbol8H"),
      field<Text>("funding_base_symbol1m", &R::funding_base_symbol1m).also("fundingBaseSymbol1M"),
      field<Text>("funding_quote_symbol1m", &R::funding_quote_symbol1m).also("fundingQuoteSymbol1M"),
      field<Num>("low_price", &R::low_price).also("lowPrice"), field<Num>("high_price", &R::high_price).also("highPrice"),
      field<Num>("price_chg_pct", &R::price_chg_pct).also("priceChgPct"),
      field<Num>("price_chg", &R::price_chg).also("priceChg"));
};

template <>
struct RecordInfo<kucoin_records::CreateOrderResult> {
  using R = kucoin_records::CreateOrderResult;
  static constexpr std::string_view type_name = "CreateOrderResult";
  static constexpr auto fields = std::make_tuple(field("order_id", &R::order_id).also("orderId"));
};

template <>
struct RecordInfo<kucoin_records::CancelOrderResult> {
  using R = kucoin_records::CancelOrderResult;
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields =
      std::make_tuple(field("cancelled_order_ids", &R::cancelled_order_ids, Opt::SkipNone).also("cancelledOrderIds"),
                      field("client_oid", &R::client_oid, Opt::SkipNone).also("clientOid"));
};

template <>
struct RecordInfo<kucoin_records::GetOrderResult> {
  using R = kucoin_records::GetOrderResult;
  using Text = kucoin_records::LooseText;
  using Num = kucoin_records::StringOrFloatOpt;
  using U64 = kucoin_records::StringOrU64Opt;
  static constexpr std::string_view type_name = "GetOrderResult";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id, Opt::Key), field("symbol", &R::symbol, Opt::Key),
      field<deserializer::OrNone<Codec<domain::exchanges::entities::OrderType>>>("order_type", &R::order_type,
                                                                                 Opt::Default)
          .also("type"),
      field("side", &R::side, Opt::Key), field<Num>("price", &R::price),
      field<kucoin_records::StringOrFloat>("size", &R::size, Opt::Key),
      field<Num>("value", &R::value), field<Num>("deal_value", &R::deal_value).also("dealValue"),
      field<Num>("deal_size", &R::deal_size).also("dealSize"), field<Text>("stp", &R::stp),
      field<Text>("stop", &R::stop), field<Text>("stop_price_type", &R::stop_price_type).also("stopPriceType"),
      field("stop_triggered", &R::stop_triggered).also("stopTriggered"),
      field<Num>("stop_price", &R::stop_price).also("stopPrice"),
      field<kucoin_records::LooseTimeInForce>("time_in_force", &R::time_in_force).also("timeInForce"),
      field("post_only", &R::post_only).also("postOnly"), field("hidden", &R::hidden), field("iceberg", &R::iceberg),
      field<Text>("leverage", &R::leverage), field("force_hold", &R::force_hold).also("forceHold"),
      field("close_order", &R::close_order).also("closeOrder"),
      field<Text>("visible_size", &R::visible_size).also("visibleSize"),
      field<Text>("client_order_id", &R::client_order_id).also("clientOid"), field<Text>("remark", &R::remark),
      field<Text>("tags", &R::tags), field("is_active", &R::is_active).also("isActive"),
      field("cancel_exist", &R::cancel_exist).also("cancelExist"),
      field<U64>("created_at", &R::created_at).also("createdAt"),
      field<U64>("updated_at", &R::updated_at).also("updatedAt"), field<U64>("end_at", &R::end_at).also("endAt"),
      field<U64>("order_time", &R::order_time).also("orderTime"),
      field<Text>("settle_currency", &R::settle_currency).also("settleCurrency"), field<Text>("status", &R::status),
      field<Num>("filled_value", &R::filled_value).also("filledValue"),
      field<Num>("filled_size", &R::filled_size).also("filledSize"),
      field("reduce_only", &R::reduce_only).also("reduceOnly"));
};

template <class Order>
struct RecordInfo<kucoin_records::OrderPage<Order>> {
  using R = kucoin_records::OrderPage<Order>;
  using U64 = kucoin_records::StringOrU64Opt;
  static constexpr std::string_view type_name = "GetOrderResultData";
  static constexpr auto fields =
      std::make_tuple(field<U64>("current_page", &R::current_page).also("currentPage"),
                      field<U64>("page_size", &R::page_size).also("pageSize"),
                      field<U64>("total_num", &R::total_num).also("totalNum"),
                      field<U64>("total_page", &R::total_page).also("totalPage"),
                      field<SkipUnreadableRows<Order>>("items", &R::items));
};

template <>
struct RecordInfo<kucoin_records::GetBalanceResult> {
  using R = kucoin_records::GetBalanceResult;
  using Num = kucoin_records::StringOrFloatOpt;
  using ReqNum = kucoin_records::StringOrFloat;
  static constexpr std::string_view type_name = "GetBalanceResult";
  static constexpr auto fields = std::make_tuple(
      field<Num>("account_equity", &R::account_equity).also("accountEquity"), field("currency", &R::currency),
      field<Num>("unrealised_pnl", &R::unrealised_pnl).also("unrealisedPNL"),
      field<ReqNum>("margin_balance", &R::margin_balance).also("marginBalance"),
      field<Num>("position_margin", &R::position_margin).also("positionMargin"),
      field<Num>("order_margin", &R::order_margin).also("orderMargin"),
      field<Num>("frozen_funds", &R::frozen_funds).also("frozenFunds"),
      field<ReqNum>("available_balance", &R::available_balance).also("availableBalance"));
};

template <>
struct TupleInfo<kucoin_records::Level> {
  using R = kucoin_records::Level;
  static constexpr std::string_view type_name = "Level";
  static constexpr auto fields = std::make_tuple(field<kucoin_records::StringOrFloat>("price", &R::price),
                                                 field<kucoin_records::StringOrFloat>("size", &R::size));
};

template <>
struct RecordInfo<kucoin_records::OrderBookSnapshot> {
  using R = kucoin_records::OrderBookSnapshot;
  static constexpr std::string_view type_name = "OrderBookSnapshot";
  static constexpr auto fields = std::make_tuple(field("bids", &R::bids), field("asks", &R::asks),
                                                 field<kucoin_records::StringOrU64Opt>("sequence", &R::sequence));
};

}  // namespace qz_core::utils::json
