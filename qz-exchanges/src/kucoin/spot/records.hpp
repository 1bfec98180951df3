// The KuCoin spot and margin REST records (the spot and spot-margin clients read the same
// replies), in the envelope and with the field codecs of records.hpp.
//
// Each field answers to its snake_case name (the system's own written form: the cached symbol
// list and the `orig` of an order response) and to KuCoin's key. A reader requires only what its
// conversion uses or what identifies the row; every other field is held when sent and absent
// otherwise; numbers read from JSON numbers or number texts, a blank one is absent. Lists of
// outside rows (open orders, balances, batch results, margin rows) leave an unreadable row out
// with a WARN.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qz-exchanges/src/kucoin/records.hpp"

namespace qz_exchanges::kucoin::spot::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
using kucoin::records::Level;
using kucoin::records::Response;

// One symbol of GET /api/v2/symbols.
struct SymbolInfoResult {
  // The same text keys the Symbols map of orders.hpp, so it has to keep the form symbol_of builds
  // from a pair: base, a dash, quote.
  std::string symbol;  // "BTC-USDT"
  std::optional<std::string> name;
  std::string base_currency;
  std::string quote_currency;
  std::optional<std::string> market;
  // By the rule of size_text this value does two jobs: it is the smallest size accepted, and its
  // decimals say where a quantity is cut. With 0.001 a quantity of 1.23456 is sent as 1.234, and
  // 0.0004 is refused.
  double base_min_size = 0.0;
  double quote_min_size = 0.0;
  double base_max_size = 0.0;
  double quote_max_size = 0.0;
  double base_increment = 0.0;
  std::optional<double> quote_increment;
  // Order prices are sent as given, so a price that is off this step is not rounded to it by the
  // order builders.
  double price_increment = 0.0;
  std::optional<std::string> fee_currency;
  std::optional<bool> enable_trading;
  std::optional<bool> is_margin_enabled;
  std::optional<std::string> price_limit_rate;
  std::optional<std::string> min_funds;
  // The defaulted comparison covers each member, so a field added to the struct joins it without
  // further work. Doubles compare exactly, and an absent optional differs from one that holds zero
  // or an empty text.
  bool operator==(const SymbolInfoResult&) const = default;
};

// The placement reply {"orderId"} (a margin order may add "borrowSize" and "loanApplyId").
struct CreateOrderResult {
  std::string order_id;
  // This and loan_apply_id are optional so that one record reads both the plain spot reply and the
  // margin reply; absent means KuCoin did not report a loan, not that the loan was zero.
  std::optional<double> borrow_size;
  std::optional<std::string> loan_apply_id;
  bool operator==(const CreateOrderResult&) const = default;
};

// The cancellation reply: by order id {"cancelledOrderIds": [...]}, by client order id
// {"cancelledOrderId": "...", "clientOid": "..."}.
struct CancelOrderResult {
  // The form of the cancellation decides which fields are filled: this list after a cancel by
  // order id, the next two after a cancel by client order id. Code that wants the cancelled id has
  // to look at both forms.
  std::optional<std::vector<std::string>> cancelled_order_ids;
  std::optional<std::string> cancelled_order_id;
  std::optional<std::string> client_order_id;
  bool operator==(const CancelOrderResult&) const = default;
};

// One order of GET /api/v1/orders.
struct GetOrderResult {
  std::string id;
  std::string symbol;  // "BTC-USDT"
  std::optional<std::string> op_type;
  // The codec for this field wraps the enum reader in OrNone, so an order type the enum does not
  // know leaves the field empty and the rest of the order stays readable. Users must handle the
  // empty case rather than assume a limit order.
  std::optional<ent::OrderType> order_type;  // "type": "limit" / "market"; none: a type without a name
  ent::OrderSide side;
  std::optional<double> price;  // "0" for a market order
  // This is the amount first ordered, not what is still open. The filled part is in deal_size, so
  // an order of 2.0 with a deal_size of 0.5 has 1.5 left to fill or cancel.
  double size = 0.0;            // base units ordered
  std::optional<double> funds;
  std::optional<double> deal_funds;
  std::optional<double> deal_size;
  std::optional<double> fee;
  std::optional<std::string> fee_currency;
  std::optional<std::string> stp;
  std::optional<std::string> stop;  // "loss" / "entry" / ""
  std::optional<bool> stop_triggered;
  std::optional<double> stop_price;
  std::optional<ent::TimeInForce> time_in_force;
  std::optional<bool> post_only;
  std::optional<bool> hidden;
  std::optional<bool> iceberg;
  std::optional<double> visible_size;
  std::optional<std::uint64_t> cancel_after;
  std::optional<std::string> channel;
  std::optional<std::string> client_order_id;  // "clientOid"
  std::optional<std::string> remark;
  std::optional<std::string> tags;
  std::optional<bool> is_active;
  std::optional<bool> cancel_exist;
  std::optional<std::uint64_t> created_at;
  std::optional<std::string> trade_type;  // "TRADE", "MARGIN_TRADE"
  bool operator==(const GetOrderResult&) const = default;
};

// One page of orders.
using GetOrderResultData = kucoin::records::OrderPage<GetOrderResult>;

// One account of GET /api/v1/accounts.
struct GetBalanceResult {
  std::optional<std::string> id;
  std::string currency;
  // KuCoin lists a currency once per account type, so currency alone does not identify a row.
  // Summing or looking up by currency without checking this field mixes the trade, main and margin
  // accounts.
  std::optional<std::string> account_type;  // "type": "trade", "main", "margin"
  double balance = 0.0;
  // The part of balance that is free to use; the remainder is on hold. A balance of 10 with 3 held
  // shows 7 here. The three numbers are stored as sent, and nothing in the record checks that they
  // add up.
  double available = 0.0;
  std::optional<double> holds;
};

// GET /api/v3/market/orderbook/level2: levels [price, size] in base units.
struct OrderBookSnapshot {
  std::optional<std::uint64_t> sequence;
  std::optional<std::uint64_t> time;
  // Both sides are read as plain lists, without the SkipUnreadableRows codec that the batch and
  // margin lists use. A level left out quietly would give a book that looks complete but
  // understates the depth.
  std::vector<Level> bids;
  std::vector<Level> asks;
};

// One order of the batch reply of POST /api/v1/orders/multi; "status" "fail" with "failMsg"
// for an order KuCoin refused.
struct CreateBatchOrderResult {
  // The one member of this record that is not optional. An entry KuCoin refused may carry little
  // more than the symbol and the failure text, and it still has to be readable so that the refusal
  // reaches the caller.
  std::string symbol;
  // Read without the OrNone wrapper that GetOrderResult uses, so an order type the enum does not
  // know is not turned into an empty value here.
  std::optional<ent::OrderType> order_type;
  std::optional<ent::OrderSide> side;
  std::optional<double> price;
  std::optional<double> size;
  std::optional<double> funds;
  std::optional<std::string> stp;
  std::optional<std::string> stop;
  std::optional<double> stop_price;
  std::optional<ent::TimeInForce> time_in_force;
  std::optional<std::uint64_t> cancel_after;
  std::optional<bool> post_only;
  std::optional<bool> hidden;
  // Holds the member spelled "iceberge", while the next field holds "iceberg". The two spellings
  // are mapped separately and never merged, so code that needs the flag has to check both.
  std::optional<bool> iceberge;
  std::optional<bool> iceberg;
  std::optional<double> visible_size;
  std::optional<std::string> channel;
  std::optional<std::string> id;
  // The outcome is per entry: a reply that reads well as a whole can still contain orders that
  // were refused. Check this before relying on id, which may be absent.
  std::optional<std::string> status;  // "success" / "fail"
  std::optional<std::string> fail_msg;
  std::optional<std::string> client_order_id;
  bool operator==(const CreateBatchOrderResult&) const = default;
};

// The batch reply's data: the list, which KuCoin sends inside {"data": [...]} (the bare list is
// read too).
struct BatchOrders {
  // Unreadable entries are dropped on reading, so positions need not match the orders sent. If the
  // second of three entries is unreadable, rows[1] is the reply to the third order; pair entries
  // with orders by client_order_id instead.
  std::vector<CreateBatchOrderResult> rows;
};

// One currency of the margin account (GET /api/v1/margin/account).
struct MarginInfo {
  std::string currency;
  std::optional<double> total_balance;
  std::optional<double> available_balance;
  std::optional<double> hold_balance;
  // Optional, and get_spot_margin_info counts an absent value as a debt of 0.
  std::optional<double> liability;
  // Not optional, because get_spot_margin_info derives three results from it: the borrowable
  // maximum, the net asset and whether the asset can be borrowed at all.
  double max_borrow_size = 0.0;
};

// The margin account as a whole. The rows are searched by currency, and a currency without a row
// is treated as one the account lacks.
struct MarginAccountInfo {
  std::vector<MarginInfo> accounts;
  // Kept as text, so a caller that wants to compare it with a limit has to convert it first.
  std::optional<std::string> debt_ratio;
};

// One currency of the lending market (GET /api/v3/project/list).
struct InterestRateData {
  std::string currency;
  std::optional<bool> purchase_enable;
  std::optional<bool> redeem_enable;
  std::optional<double> increment;
  std::optional<double> min_purchase_size;
  std::optional<double> min_interest_rate;
  std::optional<double> max_interest_rate;
  std::optional<double> interest_increment;
  std::optional<double> max_purchase_size;
  // A fraction and not a percentage: 0.05 stands for five percent a year. The margin client
  // divides it by the hours of a year, so storing a percentage here would make its hourly rate a
  // hundred times too large.
  double market_interest_rate = 0.0;  // a yearly fraction
  std::optional<bool> auto_purchase_enable;
};

}  // namespace qz_exchanges::kucoin::spot::records

namespace qz_core::utils::json {

namespace kucoin_spot = qz_exchanges::kucoin::spot::records;

// Ties JSON keys to struct members. A member added to the struct but not to this tuple is never
// filled from a reply. The specialization has to be in this namespace and be declared before the
// first use that would instantiate the codec for the record, which is why it sits in the same
// header as the struct.
template <>
struct RecordInfo<kucoin_spot::SymbolInfoResult> {
  using R = kucoin_spot::SymbolInfoResult;
  using Text = qz_exchanges::kucoin::records::LooseText;
  using Num = qz_exchanges::kucoin::records::StringOrFloatOpt;
  using ReqNum = qz_exchanges::kucoin::records::StringOrFloat;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  // The codec has to suit the member's type: ReqNum fills the plain doubles, Num the optional
  // ones. Making a number optional, or the reverse, means changing both the struct and its entry
  // here.
  static constexpr auto fields = std::make_tuple(
      field("symbol", &R::symbol), field<Text>("name", &R::name),
      field("base_currency", &R::base_currency).also("baseCurrency"),
      field("quote_currency", &R::quote_currency).also("quoteCurrency"), field<Text>("market", &R::market),
      field<ReqNum>("base_min_size", &R::base_min_size).also("baseMinSize"),
      field<ReqNum>("quote_min_size", &R::quote_min_size).also("quoteMinSize"),
      field<ReqNum>("base_max_size", &R::base_max_size).also("baseMaxSize"),
      field<ReqNum>("quote_max_size", &R::quote_max_size).also("quoteMaxSize"),
      field<ReqNum>("base_increment", &R::base_increment).also("baseIncrement"),
      field<Num>("quote_increment", &R::quote_increment).also("quoteIncrement"),
      field<ReqNum>("price_increment", &R::price_increment).also("priceIncrement"),
      field<Text>("fee_currency", &R::fee_currency).also("feeCurrency"),
      field("enable_trading", &R::enable_trading).also("enableTrading"),
      field("is_margin_enabled", &R::is_margin_enabled).also("isMarginEnabled"),
      field<Text>("price_limit_rate", &R::price_limit_rate).also("priceLimitRate"),
      field<Text>("min_funds", &R::min_funds).also("minFunds"));
};

// Only order_id is required. The loan fields use the tolerant optional codecs, so a spot reply
// that lacks them is still read.
template <>
struct RecordInfo<kucoin_spot::CreateOrderResult> {
  using R = kucoin_spot::CreateOrderResult;
  static constexpr std::string_view type_name = "CreateOrderResult";
  static constexpr auto fields = std::make_tuple(
      field("order_id", &R::order_id).also("orderId"),
      field<qz_exchanges::kucoin::records::StringOrFloatOpt>("borrow_size", &R::borrow_size).also("borrowSize"),
      field<qz_exchanges::kucoin::records::LooseText>("loan_apply_id", &R::loan_apply_id).also("loanApplyId"));
};

// None of the keys is required on its own, since each form of the reply sends only some of them.
template <>
struct RecordInfo<kucoin_spot::CancelOrderResult> {
  using R = kucoin_spot::CancelOrderResult;
  static constexpr std::string_view type_name = "CancelOrderResult";
  static constexpr auto fields = std::make_tuple(
      field("cancelled_order_ids", &R::cancelled_order_ids, Opt::SkipNone).also("cancelledOrderIds"),
      field("cancelled_order_id", &R::cancelled_order_id, Opt::SkipNone).also("cancelledOrderId"),
      field("client_order_id", &R::client_order_id, Opt::SkipNone).also("clientOid"));
};

template <>
struct RecordInfo<kucoin_spot::GetOrderResult> {
  using R = kucoin_spot::GetOrderResult;
  using Text = qz_exchanges::kucoin::records::LooseText;
  using Num = qz_exchanges::kucoin::records::StringOrFloatOpt;
  using U64 = qz_exchanges::kucoin::records::StringOrU64Opt;
  static constexpr std::string_view type_name = "GetOrderResult";
  // Opt::Key marks id, symbol, side and size, the four members the struct holds without an
  // optional. The key "type" means the order type here, while in GetBalanceResult the same key
  // means the account type.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id, Opt::Key), field("symbol", &R::symbol, Opt::Key),
      field<Text>("op_type", &R::op_type).also("opType"),
      field<deserializer::OrNone<Codec<domain::exchanges::entities::OrderType>>>("order_type", &R::order_type,
                                                                                 Opt::Default)
          .also("type"),
      field("side", &R::side, Opt::Key), field<Num>("price", &R::price),
      field<qz_exchanges::kucoin::records::StringOrFloat>("size", &R::size, Opt::Key),
      field<Num>("funds", &R::funds),
      field<Num>("deal_funds", &R::deal_funds).also("dealFunds"),
      field<Num>("deal_size", &R::deal_size).also("dealSize"), field<Num>("fee", &R::fee),
      field<Text>("fee_currency", &R::fee_currency).also("feeCurrency"), field<Text>("stp", &R::stp),
      field<Text>("stop", &R::stop), field("stop_triggered", &R::stop_triggered).also("stopTriggered"),
      field<Num>("stop_price", &R::stop_price).also("stopPrice"),
      field<qz_exchanges::kucoin::records::LooseTimeInForce>("time_in_force", &R::time_in_force).also("timeInForce"),
      field("post_only", &R::post_only).also("postOnly"), field("hidden", &R::hidden), field("iceberg", &R::iceberg),
      field<Num>("visible_size", &R::visible_size).also("visibleSize"),
      field<U64>("cancel_after", &R::cancel_after).also("cancelAfter"), field<Text>("channel", &R::channel),
      field<Text>("client_order_id", &R::client_order_id).also("clientOid"), field<Text>("remark", &R::remark),
      field<Text>("tags", &R::tags), field("is_active", &R::is_active).also("isActive"),
      field("cancel_exist", &R::cancel_exist).also("cancelExist"),
      field<U64>("created_at", &R::created_at).also("createdAt"),
      field<Text>("trade_type", &R::trade_type).also("tradeType"));
};

// Both currency and the two plain numbers are needed for a usable balance row, while id, account
// type and holds may be missing.
template <>
struct RecordInfo<kucoin_spot::GetBalanceResult> {
  using R = kucoin_spot::GetBalanceResult;
  using Text = qz_exchanges::kucoin::records::LooseText;
  using ReqNum = qz_exchanges::kucoin::records::StringOrFloat;
  static constexpr std::string_view type_name = "GetBalanceResult";
  static constexpr auto fields = std::make_tuple(
      field<Text>("id", &R::id), field("currency", &R::currency),
      field<Text>("account_type", &R::account_type).also("type"), field<ReqNum>("balance", &R::balance),
      field<ReqNum>("available", &R::available),
      field<qz_exchanges::kucoin::records::StringOrFloatOpt>("holds", &R::holds));
};

template <>
struct RecordInfo<kucoin_spot::OrderBookSnapshot> {
  using R = kucoin_spot::OrderBookSnapshot;
  using U64 = qz_exchanges::kucoin::records::StringOrU64Opt;
  static constexpr std::string_view type_name = "OrderBookSnapshot";
  // The sequence and time go through the optional integer codec, so a book without them still
  // reads; ordering this snapshot against stream updates needs the sequence, so check that it is
  // present.
  static constexpr auto fields = std::make_tuple(field<U64>("sequence", &R::sequence), field<U64>("time", &R::time),
                                                 field("bids", &R::bids), field("asks", &R::asks));
};

template <>
struct RecordInfo<kucoin_spot::CreateBatchOrderResult> {
  using R = kucoin_spot::CreateBatchOrderResult;
  using Text = qz_exchanges::kucoin::records::LooseText;
  using Num = qz_exchanges::kucoin::records::StringOrFloatOpt;
  using U64 = qz_exchanges::kucoin::records::StringOrU64Opt;
  static constexpr std::string_view type_name = "CreateBatchOrderResult";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &R::symbol), field("order_type", &R::order_type).also("type"), field("side", &R::side),
      field<Num>("price", &R::price), field<Num>("size", &R::size), field<Num>("funds", &R::funds),
      field<Text>("stp", &R::stp), field<Text>("stop", &R::stop),
      field<Num>("stop_price", &R::stop_price).also("stopPrice"),
      field<qz_exchanges::kucoin::records::LooseTimeInForce>("time_in_force", &R::time_in_force).also("timeInForce"),
      field<U64>("cancel_after", &R::cancel_after).also("cancelAfter"),
      field("post_only", &R::post_only).also("postOnly"), field("hidden", &R::hidden),
      field("iceberge", &R::iceberge), field("iceberg", &R::iceberg),
      field<Num>("visible_size", &R::visible_size).also("visibleSize"), field<Text>("channel", &R::channel),
      field<Text>("id", &R::id), field<Text>("status", &R::status),
      field<Text>("fail_msg", &R::fail_msg).also("failMsg"),
      field<Text>("client_order_id", &R::client_order_id).also("clientOid"));
};

// A hand-written Codec instead of a RecordInfo, because the type accepts two JSON shapes and
// stands for a list rather than for an object with named members.
template <>
struct Codec<kucoin_spot::BatchOrders> {
  using L = kucoin_spot::BatchOrders;
  static Result<L> read(const Value& v) {
    // Points into the value passed in and copies nothing, so it is valid only while v lives, which
    // covers the whole read.
    const Value* list = &v;
    // An object must hold the list under "data". Any other value, including a bare array, goes on
    // unchanged and is judged by the row reader below.
    if (v.is_object()) {
      list = v.find("data");
      if (!list) return missing_field("data");
    }
    // Drops single entries that cannot be read and keeps the others; an error here therefore
    // concerns the list itself and fails the whole read.
    auto rows = SkipUnreadableRows<kucoin_spot::CreateBatchOrderResult>::read(*list);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return L{std::move(*rows)};
  }
  // Writes the bare list without the "data" wrapper. The read above accepts that shape too, so
  // written text can be read back.
  static Value write(const L& l) { return Codec<std::vector<kucoin_spot::CreateBatchOrderResult>>::write(l.rows); }
};

template <>
struct RecordInfo<kucoin_spot::MarginInfo> {
  using R = kucoin_spot::MarginInfo;
  using Num = qz_exchanges::kucoin::records::StringOrFloatOpt;
  static constexpr std::string_view type_name = "MarginInfo";
  static constexpr auto fields = std::make_tuple(
      field("currency", &R::currency), field<Num>("total_balance", &R::total_balance).also("totalBalance"),
      field<Num>("available_balance", &R::available_balance).also("availableBalance"),
      field<Num>("hold_balance", &R::hold_balance).also("holdBalance"), field<Num>("liability", &R::liability),
      field<qz_exchanges::kucoin::records::StringOrFloat>("max_borrow_size", &R::max_borrow_size)
          .also("maxBorrowSize"));
};

// The accounts are read row by row: a currency row that cannot be read is left out and the others
// stay. get_spot_margin_info then reports that currency as not found, just as if the account
// lacked it.
template <>
struct RecordInfo<kucoin_spot::MarginAccountInfo> {
  using R = kucoin_spot::MarginAccountInfo;
  static constexpr std::string_view type_name = "MarginAccountInfo";
  static constexpr auto fields =
      std::make_tuple(field<SkipUnreadableRows<kucoin_spot::MarginInfo>>("accounts", &R::accounts),
                      field<qz_exchanges::kucoin::records::LooseText>("debt_ratio", &R::debt_ratio).also("debtRatio"));
};

// The currency and the market rate are the members held without an optional. A row lacking its
// rate is left out by get_currency_infomation, after which get_spot_margin_info uses an hourly
// rate of 0 for that asset.
template <>
struct RecordInfo<kucoin_spot::InterestRateData> {
  using R = kucoin_spot::InterestRateData;
  using Num = qz_exchanges::kucoin::records::StringOrFloatOpt;
  static constexpr std::string_view type_name = "InterestRateData";
  static constexpr auto fields = std::make_tuple(
      field("currency", &R::currency), field("purchase_enable", &R::purchase_enable).also("purchaseEnable"),
      field("redeem_enable", &R::redeem_enable).also("redeemEnable"), field<Num>("increment", &R::increment),
      field<Num>("min_purchase_size", &R::min_purchase_size).also("minPurchaseSize"),
      field<Num>("min_interest_rate", &R::min_interest_rate).also("minInterestRate"),
      field<Num>("max_interest_rate", &R::max_interest_rate).also("maxInterestRate"),
      field<Num>("interest_increment", &R::interest_increment).also("interestIncrement"),
      field<Num>("max_purchase_size", &R::max_purchase_size).also("maxPurchaseSize"),
      field<qz_exchanges::kucoin::records::StringOrFloat>("market_interest_rate", &R::market_interest_rate)
          .also("marketInterestRate"),
      field("auto_purchase_enable", &R::auto_purchase_enable).also("autoPurchaseEnable"));
};

}  // namespace qz_core::utils::json
