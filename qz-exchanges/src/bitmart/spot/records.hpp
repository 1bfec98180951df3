// Bitmart spot replies and their conversions: the symbol list, the order replies, the open
// orders and the wallet. Order ids are texts. The order book is the shared record
// (bitmart/records.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-exchanges/src/bitmart/records.hpp"

namespace qz_exchanges::bitmart::spot::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
namespace bmr = qz_exchanges::bitmart::records;
using qz_core::utils::Expected;

// One symbol of GET /spot/v1/symbols/details. `quote_increment` is the size step (Bitmart's
// name notwithstanding), `base_min_size` the least size, `price_max_precision` the decimals a
// price may carry.
struct SymbolInfoResult {
  std::string symbol;
  std::optional<std::string> status;
  std::string base_asset;
  std::string quote_asset;
  double quote_increment = 0;
  double base_min_size = 0;
  double price_max_precision = 0;
  std::optional<double> price_min_precision;
  std::optional<double> min_buy_amount;
  std::optional<double> min_sell_amount;
  std::optional<std::string> expiration;
};

struct SymbolInfoResultData {
  std::vector<SymbolInfoResult> symbols;
};

using SymbolList = bmr::Response<SymbolInfoResultData>;

// The unified symbol information by symbol (BTC_USDT): the size step's decimals, the tick
// 10^-price_max_precision and its decimals, the least size and buy amount, no upper bounds. A
// symbol without a positive size step or with a price precision outside 0 to 18 is left out with
// a WARN under `log_target`.
ent::SymbolInfoMap unify_symbols(const SymbolList& list, std::string_view log_target);

// data of POST /spot/v2/submit_order: {"order_id": "1223181"}.
struct CreateOrderResult {
  std::string order_id;
};

// data of POST /spot/v3/cancel_order: {"result": true}; an order id it carries is the order's
// (as of the futures' reply).
struct CancelOrderResult {
  std::optional<bool> result;
  std::optional<std::string> order_id;
  std::optional<std::string> client_order_id;
};

// One row of POST /spot/v4/query/open-orders (Bitmart's keys are camelCase).
struct GetOrderResult {
  std::string order_id;
  std::optional<std::string> client_order_id;
  std::string symbol;
  std::string side;
  std::optional<std::string> order_mode;
  std::optional<std::string> type;
  std::optional<std::string> state;
  std::optional<double> price;
  std::optional<double> price_avg;
  std::optional<double> size;
  std::optional<double> filled_size;
  std::optional<double> notional;
  std::optional<double> filled_notional;
  std::optional<std::uint64_t> create_time;
  std::optional<std::uint64_t> update_time;
};

// One coin of GET /spot/v1/wallet.
struct WalletRow {
  std::string id;
  std::optional<std::string> name;
  double available = 0;
  std::optional<double> frozen;
  std::optional<double> total;
};

struct WalletData {
  std::vector<WalletRow> wallet;
};

// What a placement sent, for its unified order.
struct Placed {
  std::string symbol;
  double quantity = 0;
  std::optional<double> price;
  ent::TimeInForce time_in_force = ent::TimeInForce::GTC;
};

ent::UnifiedOrder<CreateOrderResult> placed_order(CreateOrderResult reply, const ent::OrderRequest& order,
                                                  const Placed& sent);
ent::UnifiedOrder<CancelOrderResult> cancelled_order(CancelOrderResult reply, const ent::CancelOrderRequest& request,
                                                     std::string symbol);
// "limit" GTC, "ioc" IOC, "limit_maker" LimitMaker, "market"; the side "buy" / "sell" (else the
// row does not convert).
Expected<ent::UnifiedOrder<GetOrderResult>> open_order(GetOrderResult row);
// One balance per coin: available as sent, the wallet its total (else available + frozen).
std::vector<ent::UnifiedBalance> balances(const std::vector<WalletRow>& rows);

}  // namespace qz_exchanges::bitmart::spot::records

namespace qz_core::utils::json {

namespace bsr = qz_exchanges::bitmart::spot::records;

template <>
struct RecordInfo<bsr::SymbolInfoResult> {
  using T = bsr::SymbolInfoResult;
  using Number = qz_exchanges::bitmart::records::Number;
  using OptNumber = qz_exchanges::bitmart::records::OptNumber;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &T::symbol), field("status", &T::status, Opt::SkipNone).also("trade_status"),
      field("base_asset", &T::base_asset).also("base_currency"),
      field("quote_asset", &T::quote_asset).also("quote_currency"),
      field<Number>("quote_increment", &T::quote_increment), field<Number>("base_min_size", &T::base_min_size),
      field<Number>("price_max_precision", &T::price_max_precision),
      field<OptNumber>("price_min_precision", &T::price_min_precision, Opt::SkipNone),
      field<OptNumber>("min_buy_amount", &T::min_buy_amount, Opt::SkipNone),
      field<OptNumber>("min_sell_amount", &T::min_sell_amount, Opt::SkipNone),
      field("expiration", &T::expiration, Opt::SkipNone));
};

template <>
struct RecordInfo<bsr::SymbolInfoResultData> {
  using T = bsr::SymbolInfoResultData;
  static constexpr std::string_view type_name = "SymbolInfoResultData";
  static constexpr auto fields =
      std::make_tuple(field<SkipUnreadableRows<bsr::SymbolInfoResult>>("symbols", &T::symbols));
};

template <>
struct RecordInfo<bsr::CreateOrderResult> {
  using T = bsr::CreateOrderResult;
  static constexpr std::string_view type_name = "CreateOrderResult";
  static constexpr auto fields = std::make_tuple(field<qz_exchanges::bitmart::records::IdText>("order_id", &T::order_id));
};

template <>
struct RecordInfo<bsr::CancelOrderResult> {
  using T = bsr::CancelOrderResult;
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields =
      std::make_tuple(field("result", &T::result, Opt::SkipNone),
                      field<qz_exchanges::bitmart::records::OptId>("order_id", &T::order_id, Opt::SkipNone),
                      field("client_order_id", &T::client_order_id, Opt::SkipNone));
};

template <>
struct RecordInfo<bsr::GetOrderResult> {
  using T = bsr::GetOrderResult;
  using OptNumber = qz_exchanges::bitmart::records::OptNumber;
  using OptTime = qz_exchanges::bitmart::records::OptTime;
  static constexpr std::string_view type_name = "GetOrderResult";
  static constexpr auto fields = std::make_tuple(
      field<qz_exchanges::bitmart::records::IdText>("order_id", &T::order_id, Opt::Key).also("orderId"),
      field("client_order_id", &T::client_order_id).also("clientOrderId"), field("symbol", &T::symbol, Opt::Key),
      field("side", &T::side, Opt::Key), field("order_mode", &T::order_mode).also("orderMode"),
      field("type", &T::type), field("state", &T::state), field<OptNumber>("price", &T::price),
      field<OptNumber>("price_avg", &T::price_avg).also("priceAvg"), field<OptNumber>("size", &T::size, Opt::Key),
      field<OptNumber>("filled_size", &T::filled_size).also("filledSize"),
      field<OptNumber>("notional", &T::notional),
      field<OptNumber>("filled_notional", &T::filled_notional).also("filledNotional"),
      field<OptTime>("create_time", &T::create_time).also("createTime"),
      field<OptTime>("update_time", &T::update_time).also("updateTime"));
};

template <>
struct RecordInfo<bsr::WalletRow> {
  using T = bsr::WalletRow;
  using Number = qz_exchanges::bitmart::records::Number;
  using OptNumber = qz_exchanges::bitmart::records::OptNumber;
  static constexpr std::string_view type_name = "WalletRow";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id).also("currency"), field("name", &T::name),
                      field<Number>("available", &T::available), field<OptNumber>("frozen", &T::frozen),
                      field<OptNumber>("total", &T::total));
};

template <>
struct RecordInfo<bsr::WalletData> {
  using T = bsr::WalletData;
  static constexpr std::string_view type_name = "WalletData";
  static constexpr auto fields = std::make_tuple(field<SkipUnreadableRows<bsr::WalletRow>>("wallet", &T::wallet));
};

}  // namespace qz_core::utils::json
