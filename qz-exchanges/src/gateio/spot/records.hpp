// The Gate.io spot records: currency pairs, the spot order (place, amend, cancel, open orders)
// and the order book, declared once, and their conversions into unified records. The
// cross-margin account the spot client reads its balances from is the one of records.hpp.
//
// What Gate.io sends: numbers as texts (precisions and start times included, as the recorded
// pair list shows), so every number reads as a JSON number or a text and a blank reads as
// absent. A reader requires only what its conversion uses or what identifies the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-exchanges/src/gateio/records.hpp"

namespace qz_exchanges::gateio::spot::records {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using ent::Exchange;
using gateio::records::Count;
using gateio::records::Number;
using gateio::records::OptCount;
using gateio::records::OptNumber;
using json::RecordName;
using qz_core::utils::Expected;

// ---- Currency pairs ------------------------------------------------------------------------

// One currency pair of GET /spot/currency_pairs.
struct Pair {
  std::string id;  // BTC_USDT
  std::string base;
  std::string quote;
  std::optional<std::string> fee;
  std::optional<double> min_base_amount;   // smallest order in the base currency
  std::optional<double> min_quote_amount;  // smallest order value in the quote currency
  std::optional<double> max_base_amount;   // largest order in the base currency (none: no limit)
  std::optional<double> max_quote_amount;  // largest order value in the quote currency (none: no limit)
  std::uint64_t amount_precision = 0;      // decimals of an order amount
  std::uint64_t precision = 0;             // decimals of a price
  std::optional<std::string> trade_status;  // tradable, untradable, buyable, sellable
  std::optional<std::uint64_t> sell_start;
  std::optional<std::uint64_t> buy_start;
  bool operator==(const Pair&) const = default;
};

// The unified symbol information of `exchange` (GateIoSpot, GateIoSpotMargin): pair BASE/QUOTE,
// precisions, tick 10^-precision, minimum quantity `min_base_amount` (0 when absent), minimum
// value `min_quote_amount` (1 when absent), no maximum. A precision above 18 decimals is no
// pair a client can trade: an error.
Expected<ent::UnifiedSymbolInfo> into_unified(const Pair& p, Exchange exchange);

// ---- Orders --------------------------------------------------------------------------------

// The spot order object (place and amend replies, cancel reply, open orders). Required: the id
// and the pair (the conversion's key), and for an open order its side and amount; the rest is
// carried as sent.
template <RecordName Name>
struct Order {
  std::string id;
  std::optional<std::string> text;  // the client order id ("t-..."), or "apiv4", ...
  std::optional<std::string> amend_text;
  std::optional<double> create_time;
  std::optional<double> update_time;
  std::optional<std::uint64_t> create_time_ms;
  std::optional<std::uint64_t> update_time_ms;
  std::optional<std::string> status;  // open, closed, cancelled
  std::string currency_pair;
  std::optional<std::string> type;  // limit, market ("order_type" in some replies)
  std::optional<std::string> account;
  std::optional<ent::OrderSide> side;
  std::optional<double> amount;  // base units; a market buy's is the quote amount
  std::optional<double> price;   // "0" for a market order
  std::optional<ent::TimeInForce> time_in_force;  // gtc, ioc, poc, fok (UNKNOWN: a value without a name)
  std::optional<double> iceberg;
  std::optional<double> left;
  std::optional<double> filled_amount;
  std::optional<double> filled_total;
  std::optional<double> fill_price;
  std::optional<double> avg_deal_price;
  std::optional<double> fee;
  std::optional<std::string> fee_currency;
  std::optional<double> point_fee;
  std::optional<double> gt_fee;
  std::optional<bool> gt_discount;
  std::optional<double> rebated_fee;
  std::optional<std::string> rebated_fee_currency;
  std::optional<std::string> finish_as;  // open, filled, cancelled, ioc, stp, ...
  bool operator==(const Order&) const = default;
};
using CreateOrderResult = Order<"CreateOrderResult">;
using GetOrderResult = Order<"GetOrderResult">;
using CancelOrderResult = Order<"CancelOrderResult">;
// The order's state in a cancellation's reply (gateio::records::order_cancel_state).
inline ent::CancelState cancel_state(const CancelOrderResult& r) {
  return gateio::records::order_cancel_state(r.status, r.finish_as);
}

// The unified order of a reply record, looked up by its pair in `symbols` ("Cannot find symbol
// info for <pair> in exchange gate_io_spot"; the kind is `exchange`): ids, symbol BASE_QUOTE, time in force, side, order
// type from "type" (by the time in force where a reply has none: gtc and poc rest, Limit; ioc
// and fok, Market), price, quantity in the base currency. A market buy's amount is a quote
// amount: its quantity is that amount divided by the average fill price, else by the price; with
// neither above 0 (an unfilled market buy reports price "0") the quantity is absent.
template <class R>
Expected<ent::UnifiedOrder<R>> order_of(const R& record, const ent::SymbolInfoMap& symbols, Exchange exchange);

// A batch placement's element: the placed order, or Gate.io's refusal of it.
using CreateBatchOrderResult = gateio::records::BatchEntry<CreateOrderResult>;

// One entry of a batch cancellation's reply: the order id, its pair, and whether Gate.io
// cancelled it (when not, its label and message). `rejection` is not read: the client fills it
// from a refused or unreadable entry.
struct CancelBatchOrderResult {
  std::string id;
  std::string currency_pair;
  bool succeeded = false;
  std::optional<std::string> label;
  std::optional<std::string> message;
  std::optional<std::string> account;
  std::optional<qz_core::client::rest::batch::EntryRejection> rejection;
};

// The entry of one element as sent: a refused entry carries "LABEL: message" as its verdict, an
// element that does not read carries the reader's error (reading never fails).
CancelBatchOrderResult cancel_entry_of(const json::Value& element);

// The unified order of a cancelled entry: its id as exchange and client order id, its symbol
// from `symbols` (absent, with a WARN, for a pair the map lacks). A refused entry has no exchange
// order id (its client order id is the id the request named).
ent::UnifiedOrder<CancelBatchOrderResult> cancel_of(CancelBatchOrderResult entry, const ent::SymbolInfoMap& symbols,
                                                    Exchange exchange);

// ---- Cross-margin currencies ---------------------------------------------------------------

// One currency of GET /margin/cross/currencies: what the account may borrow of it.
struct MarginCurrency {
  std::string name;
  double rate = 0;
  double min_borrow_amount = 0;
  double user_max_borrow_amount = 0;
  std::uint64_t status = 0;  // 1: borrowable
  std::optional<double> prec;
  std::optional<double> discount;
  std::optional<double> total_max_borrow_amount;
  std::optional<double> price;
  std::optional<bool> loanable;
};

// The borrowing information of `c` for `exchange`, with what the account holds and owes of the
// currency (`account`'s balance of it; 0 where it has none).
ent::UnifiedSpotMarginInfo into_unified(const MarginCurrency& c, const gateio::records::CrossMarginAccount& account,
                                        Exchange exchange);

// ---- Order book ----------------------------------------------------------------------------

// One level: ["price", "size"] (two numbers, as texts or numbers).
struct Level {
  double price = 0;
  double size = 0;
  bool operator==(const Level&) const = default;
};

struct OrderBook {
  std::optional<std::uint64_t> id;
  std::optional<std::uint64_t> current;  // milliseconds
  std::optional<std::uint64_t> update;   // milliseconds
  std::vector<Level> asks;
  std::vector<Level> bids;
  bool operator==(const OrderBook&) const = default;
};

// The unified book of `pair`: levels in reply order, the book's id as the update id, the time
// of `update` (else of `current`, else of the conversion).
Expected<ent::UnifiedOrderBook> into_unified(const OrderBook& book, ent::CurrencyPair pair, Exchange exchange);

}  // namespace qz_exchanges::gateio::spot::records

// ---- JSON declarations ---------------------------------------------------------------------
namespace qz_core::utils::json {

namespace gsp = qz_exchanges::gateio::spot::records;

template <>
struct RecordInfo<gsp::Pair> {
  using R = gsp::Pair;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("base", &R::base), field("quote", &R::quote), field("fee", &R::fee),
      field<gsp::OptNumber>("min_base_amount", &R::min_base_amount),
      field<gsp::OptNumber>("min_quote_amount", &R::min_quote_amount),
      field<gsp::OptNumber>("max_base_amount", &R::max_base_amount),
      field<gsp::OptNumber>("max_quote_amount", &R::max_quote_amount),
      field<gsp::Count>("amount_precision", &R::amount_precision), field<gsp::Count>("precision", &R::precision),
      field("trade_status", &R::trade_status), field<gsp::OptCount>("sell_start", &R::sell_start),
      field<gsp::OptCount>("buy_start", &R::buy_start));
};

template <gsp::RecordName Name>
struct RecordInfo<gsp::Order<Name>> {
  using R = gsp::Order<Name>;
  using N = gsp::OptNumber;
  using F = qz_core::utils::deserializer::StringOrFloatOpt;  // written as a decimal text
  static constexpr std::string_view type_name = Name.view();
  // An open order is a row of a list: what identifies it is required, the rest reads as unknown
  // when it does not read.
  static constexpr Opt K = type_name == "GetOrderResult" ? Opt::Key : Opt::None;
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id, K), field("text", &R::text), field("amend_text", &R::amend_text),
      field<N>("create_time", &R::create_time), field<N>("update_time", &R::update_time),
      field<gsp::OptCount>("create_time_ms", &R::create_time_ms),
      field<gsp::OptCount>("update_time_ms", &R::update_time_ms), field("status", &R::status),
      field("currency_pair", &R::currency_pair, K), field("type", &R::type).also("order_type"),
      field("account", &R::account), field("side", &R::side, K), field<F>("amount", &R::amount, K),
      field<F>("price", &R::price),
      field<qz_core::utils::deserializer::Maybe<domain::exchanges::entities::order::TimeInForceOrUnknown>>(
          "time_in_force", &R::time_in_force),
      field<N>("iceberg", &R::iceberg), field<N>("left", &R::left), field<N>("filled_amount", &R::filled_amount),
      field<N>("filled_total", &R::filled_total), field<N>("fill_price", &R::fill_price),
      field<N>("avg_deal_price", &R::avg_deal_price), field<N>("fee", &R::fee), field("fee_currency", &R::fee_currency),
      field<N>("point_fee", &R::point_fee), field<N>("gt_fee", &R::gt_fee), field("gt_discount", &R::gt_discount),
      field<N>("rebated_fee", &R::rebated_fee), field("rebated_fee_currency", &R::rebated_fee_currency),
      field("finish_as", &R::finish_as));
};

template <>
struct RecordInfo<gsp::CancelBatchOrderResult> {
  using R = gsp::CancelBatchOrderResult;
  static constexpr std::string_view type_name = "CancelBatchOrderResult";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("currency_pair", &R::currency_pair), field("succeeded", &R::succeeded),
                      field("label", &R::label), field("message", &R::message), field("account", &R::account));
};

template <>
struct RecordInfo<gsp::MarginCurrency> {
  using R = gsp::MarginCurrency;
  using N = gsp::OptNumber;
  static constexpr std::string_view type_name = "CrossMarginCurrencyDetails";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field<gsp::Number>("rate", &R::rate),
      field<gsp::Number>("min_borrow_amount", &R::min_borrow_amount),
      field<gsp::Number>("user_max_borrow_amount", &R::user_max_borrow_amount),
      field<gsp::Count>("status", &R::status), field<N>("prec", &R::prec), field<N>("discount", &R::discount),
      field<N>("total_max_borrow_amount", &R::total_max_borrow_amount), field<N>("price", &R::price),
      field("loanable", &R::loanable));
};

template <>
struct Codec<gsp::Level> {
  static Result<gsp::Level> read(const Value& v);
  static Value write(const gsp::Level& l);
};

template <>
struct RecordInfo<gsp::OrderBook> {
  using R = gsp::OrderBook;
  static constexpr std::string_view type_name = "OrderBookSnapshot";
  static constexpr auto fields =
      std::make_tuple(field<gsp::OptCount>("id", &R::id), field<gsp::OptCount>("current", &R::current),
                      field<gsp::OptCount>("update", &R::update), field("asks", &R::asks), field("bids", &R::bids));
};

}  // namespace qz_core::utils::json
