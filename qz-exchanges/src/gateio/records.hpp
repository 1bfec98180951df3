// The Gate.io futures records (USDT- and BTC-settled alike): contracts, orders, positions,
// order books, accounts, the batch entries and the position push of the private streams, each
// declared once, and their conversions into unified records.
//
// What Gate.io sends, as its replies show: numbers come as JSON numbers or as texts (contract
// counts, ids and times included), so every number reads either way and a blank text reads as
// absent; contract lists carry "type" and "contract_type" side by side; order ids exceed 2^53
// and stay integers end to end. A reader requires only what its conversion uses or what
// identifies the row; the rest is carried as sent (or absent).
//
// A contract is `quanto_multiplier` units of its base currency (10 DOGE for DOGE_USDT); a
// BTC-settled contract, whose multiplier Gate.io gives as 0, is one USD. One rule serves both:
// the effective multiplier is the contract's, or 1 where it is 0 or less, and every unified
// quantity is a contract count times it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/client/rest/batch.hpp"
#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::gateio::records {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using ent::Exchange;
using json::RecordName;
using qz_core::utils::Expected;

// ---- Field codecs --------------------------------------------------------------------------

// A number given as a JSON number or a text; a blank text (and null) is absent. Written as a
// JSON number.
struct OptNumber {
  static json::Result<std::optional<double>> read(const json::Value& v);
  static json::Value write(const std::optional<double>& d);
};
// The same for unsigned integers ("402052804778" or 402052804778).
struct OptCount {
  static json::Result<std::optional<std::uint64_t>> read(const json::Value& v);
  static json::Value write(const std::optional<std::uint64_t>& n);
};
// A required number of either form; a blank text is no number.
using Number = qz_core::utils::deserializer::StringOrFloat;
// A leverage: a finite number of either form, not negative (0: cross margin).
struct LeverageNumber {
  static json::Result<double> read(const json::Value& v);
  static json::Value write(double d) { return json::Value(d); }
};
// A position's leverage ("leverage" or "lever", in replies and pushes alike): anything but a
// leverage (null, a blank, a text without a number, NaN, an infinite or negative number) reads
// as none, an unknown leverage, never as a row that does not read.
using Leverage = qz_core::utils::deserializer::OrNone<LeverageNumber>;
using Count = qz_core::utils::deserializer::StringOrU64;

// ---- Contracts -----------------------------------------------------------------------------

// One futures contract (GET /futures/{settle}/contracts and .../contracts/{name}).
struct Contract {
  std::string name;              // BTC_USDT
  double quanto_multiplier = 0;  // base units per contract; 0 for BTC-settled contracts
  double order_price_round = 0;  // price step
  double order_size_min = 0;     // contracts
  double order_size_max = 0;     // contracts
  std::optional<double> mark_price;
  std::optional<double> index_price;
  std::optional<double> funding_rate;
  std::optional<std::uint64_t> funding_next_apply;  // Unix seconds
  std::optional<bool> in_delisting;
  bool operator==(const Contract&) const = default;
};

// The multiplier every size of the contract is counted with: its own, or 1 where it is 0 or
// less (a BTC-settled contract is one USD).
double effective_multiplier(double quanto_multiplier);
// The smallest order in contracts: the contract's minimum, and never below one contract (a size
// of 0 closes a position on Gate.io; counts are whole numbers).
double min_contracts(const Contract& c);

// The unified symbol information: the name split at "_" into base and quote (a name without
// "_" fails with "unable to find quote in symbol"), precisions from the decimal places of the
// effective multiplier and the price step (a step that is no finite number fails), the tick
// (0.5 for a base of "btc" in any case), quantities in base units (contracts times the
// multiplier), amounts in contracts.
Expected<ent::UnifiedSymbolInfo> into_unified(const Contract& c, Exchange exchange);
// The effective multiplier of a unified record (1 where it has none).
double multiplier_of(const ent::UnifiedSymbolInfo& info);

// ---- Orders --------------------------------------------------------------------------------

// The futures order object, as the order replies carry it (place, amend, cancel, open orders,
// batch entries). Only `id` is required: a price-triggered placement answers {"id": ...}, and a
// row without contract or size fails its conversion, not its reading.
template <RecordName Name>
struct Order {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> user;
  std::optional<std::string> contract;
  std::optional<double> create_time;
  std::optional<double> size;  // signed contracts: positive buys, negative sells, 0 closes
  std::optional<double> iceberg;
  std::optional<double> left;
  std::optional<double> price;
  std::optional<double> fill_price;
  std::optional<std::string> mkfr;
  std::optional<std::string> tkfr;
  std::optional<ent::TimeInForce> tif;  // gtc, ioc, poc, fok (UNKNOWN: a value without a name)
  std::optional<std::uint64_t> refu;
  std::optional<bool> is_reduce_only;
  std::optional<bool> reduce_only;
  std::optional<bool> close;
  std::optional<bool> is_close;
  std::optional<bool> is_liq;
  std::optional<std::string> text;    // the client order id ("t-..."), or "api", "web", ...
  std::optional<std::string> status;  // open, finished (also read as "order_status")
  std::optional<double> finish_time;
  std::optional<std::string> finish_as;  // filled, cancelled, liquidated, ioc, auto_deleveraged, ...
  std::optional<std::string> auto_size;
  bool operator==(const Order&) const = default;
};
using CreateOrderResult = Order<"CreateOrderResult">;
using ReplaceOrderResult = Order<"ReplaceOrderResult">;
using CancelOrderResult = Order<"CancelOrderResult">;
using GetOrderResult = Order<"GetOrderResult">;

// The state a cancellation's reply gives the order (every Gate.io kind): finished as cancelled
// ("finish_as" "cancelled") is cancelled, as filled filled; an order still open ("status"
// "open"), finished otherwise (liquidated, ioc, ...) or without "finish_as" leaves the outcome
// open. The status word of a finished order differs by kind ("finished", spot "closed" or
// "cancelled"): "finish_as" tells.
ent::CancelState order_cancel_state(const std::optional<std::string>& status,
                                    const std::optional<std::string>& finish_as);
inline ent::CancelState cancel_state(const CancelOrderResult& r) { return order_cancel_state(r.status, r.finish_as); }

// The unified order of a reply record, looked up by its contract in `symbols` (the client's
// unified map): ids ("text" is the client order id), symbol BASE_QUOTE, time in force, side from
// the size's sign (a size of 0, a close order, takes `request_side`; without one the side stays
// absent when `unsided_ok`, else the conversion fails with "order side can't be determine if is
// a close order where size is 0"), order type
// (Market for a price of 0, Gate.io's market form, else Limit; without a price by the time in
// force), price, quantity (|size| times the multiplier), reduce-only flag. Errors: a row without
// contract or size, "Cannot find symbol info for <contract> in exchange <kind text>".
template <class R>
Expected<ent::UnifiedOrder<R>> order_of(const R& record, const ent::SymbolInfoMap& symbols, Exchange exchange,
                                        std::optional<ent::OrderSide> request_side = std::nullopt,
                                        bool unsided_ok = false);

// One element of a batch reply: the placed order, or Gate.io's refusal of it
// ({"succeeded": false, "label": ..., "detail"/"message": ...}; "LABEL: detail" as the verdict),
// or the reader's error of an element that does not read. Reading an element never fails.
template <class T>
struct BatchEntry {
  std::optional<T> record;
  std::optional<qz_core::client::rest::batch::EntryRejection> rejection;
  bool operator==(const BatchEntry&) const = default;
};
using CreateBatchOrderResult = BatchEntry<CreateOrderResult>;

// ---- Positions -----------------------------------------------------------------------------

// One position of GET /futures/{settle}/positions.
struct Position {
  std::string contract;
  double size = 0;   // signed contracts
  std::string mode;  // single, dual_long, dual_short
  std::optional<double> entry_price;
  std::optional<double> leverage;  // 0: cross margin; none when absent or no number
  std::optional<double> lever;     // the same, under the key of the venue's newer replies
  std::optional<double> liq_price;
  std::optional<double> margin;
  std::optional<double> realised_pnl;
  std::optional<double> unrealised_pnl;
  std::optional<double> value;
  std::optional<double> mark_price;
  std::optional<std::uint64_t> user;
  bool operator==(const Position&) const = default;
};

// The unified position: pair from the contract's symbol information, quantity |size| times the
// multiplier, value = quantity x entry price, side from the mode ("single": long above 0, short
// below, Closed at 0; "dual_long", "dual_short" whatever the size; another mode fails with
// "Unknown position mode: <mode>"). The leverage is the reply's "leverage", else its "lever":
// Cross margin where it is 0, else Isolated; a reply with neither (each absent, null, blank, no
// number or no leverage) leaves them unknown: leverage 0 and no margin, with a DEBUG line. Any
// other missing number reads as 0. A push converts through the same reader.
Expected<ent::UnifiedPosition> into_unified(const Position& p, const ent::SymbolInfoMap& symbols, Exchange exchange);

// One position of the private position stream (futures.positions), USDT- and BTC-settled alike.
struct PositionPush {
  std::string contract;
  double size = 0;
  std::string mode;
  std::optional<double> cross_leverage_limit;
  std::optional<double> entry_price;
  std::optional<double> history_pnl;
  std::optional<double> history_point;
  std::optional<double> last_close_pnl;
  std::optional<double> leverage;
  std::optional<double> lever;  // the documented name of the leverage; read as the REST reply's
  std::optional<double> leverage_max;
  std::optional<double> liq_price;
  std::optional<double> maintenance_rate;
  std::optional<double> margin;
  std::optional<double> realised_pnl;
  std::optional<double> realised_point;
  std::optional<double> risk_limit;
  std::optional<double> unrealised_pnl;
  std::optional<std::uint64_t> time;
  std::optional<std::uint64_t> time_ms;
  std::optional<std::string> user;  // sent as a text; a number reads as its text
  std::optional<std::uint64_t> update_id;  // the position's update number
  bool operator==(const PositionPush&) const = default;
};

// ---- Order book ----------------------------------------------------------------------------

struct BookLevel {
  double p = 0;  // price
  double s = 0;  // size in contracts
  bool operator==(const BookLevel&) const = default;
};

struct OrderBook {
  std::optional<std::uint64_t> id;
  std::optional<double> current;  // Unix seconds
  std::optional<double> update;   // Unix seconds
  std::vector<BookLevel> asks;
  std::vector<BookLevel> bids;
  bool operator==(const OrderBook&) const = default;
};

// The unified book of `pair` ("cannot find symbol info for symbol: BASE/QUOTE" when the map
// lacks it): levels in reply order, sizes times the multiplier, the time of `update`.
Expected<ent::UnifiedOrderBook> into_unified(const OrderBook& book, const ent::CurrencyPair& pair,
                                             const ent::SymbolInfoMap& symbols, Exchange exchange);

// ---- Funding -------------------------------------------------------------------------------

// The funding rate of `pair` from its contract (which must carry a rate and its next time).
Expected<ent::UnifiedFundingRate> funding_of(const Contract& c, ent::CurrencyPair pair, Exchange exchange);

// ---- Accounts ------------------------------------------------------------------------------

// One currency of the cross-margin account.
struct CrossBalance {
  std::optional<double> available;
  std::optional<double> freeze;
  std::optional<double> borrowed;
  std::optional<double> interest;
  std::optional<double> equity;
  bool operator==(const CrossBalance&) const = default;
};

// GET /margin/cross/accounts (the spot host).
struct CrossMarginAccount {
  std::map<std::string, CrossBalance> balances;
  std::optional<bool> account_is_locked;  // also "locked"
  std::optional<double> total_value;      // also "total"
  std::optional<double> borrowed_value;   // also "borrowed"
  std::optional<double> interest_value;   // also "interest"
  std::optional<double> risk_rate;        // also "risk"
  std::optional<double> total_initial_margin;
  std::optional<double> total_margin_balance;
  std::optional<double> total_maintenance_margin;
  std::optional<double> total_initial_margin_rate;
  std::optional<double> total_maintenance_margin_rate;
  std::optional<double> total_available_margin;
  bool operator==(const CrossMarginAccount&) const = default;
};

// One balance per currency (in key order): wallet = available + freeze, available, and the
// account-wide initial, available and maintenance margins on each.
std::vector<ent::UnifiedBalance> into_unified(const CrossMarginAccount& account, Exchange exchange);

// GET /futures/{settle}/accounts: the futures account of the settle currency.
struct FuturesAccount {
  std::string currency;
  std::optional<double> total;
  std::optional<double> available;
  std::optional<double> unrealised_pnl;
  std::optional<double> position_margin;
  std::optional<double> order_margin;
  std::optional<double> point;
  std::optional<double> bonus;
  std::optional<bool> in_dual_mode;
  std::optional<std::uint64_t> user;
  bool operator==(const FuturesAccount&) const = default;
};

// One balance: wallet = total, available, initial margin = position + order margin, margin
// balance = total + unrealised profit and loss.
std::vector<ent::UnifiedBalance> into_unified(const FuturesAccount& account, Exchange exchange);

}  // namespace qz_exchanges::gateio::records

// ---- JSON declarations ---------------------------------------------------------------------
namespace qz_core::utils::json {

namespace gio = qz_exchanges::gateio::records;

template <>
struct RecordInfo<gio::Contract> {
  using R = gio::Contract;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field<gio::Number>("quanto_multiplier", &R::quanto_multiplier),
      field<gio::Number>("order_price_round", &R::order_price_round),
      field<gio::Number>("order_size_min", &R::order_size_min), field<gio::Number>("order_size_max", &R::order_size_max),
      field<gio::OptNumber>("mark_price", &R::mark_price), field<gio::OptNumber>("index_price", &R::index_price),
      field<gio::OptNumber>("funding_rate", &R::funding_rate),
      field<gio::OptCount>("funding_next_apply", &R::funding_next_apply), field("in_delisting", &R::in_delisting));
};

template <gio::RecordName Name>
struct RecordInfo<gio::Order<Name>> {
  using R = gio::Order<Name>;
  using F = qz_core::utils::deserializer::StringOrFloatOpt;  // written as a decimal text
  static constexpr std::string_view type_name = Name.view();
  // Placement and amendment records name the state "order_status", cancellations and listed
  // orders "status"; either key reads, and each writes its own.
  static constexpr bool kOrderStatus = type_name == "CreateOrderResult" || type_name == "ReplaceOrderResult";
  static constexpr std::string_view kStatusKey = kOrderStatus ? "order_status" : "status";
  static constexpr std::string_view kStatusAlias = kOrderStatus ? "status" : "order_status";
  // A listed order is a row of a list: what identifies it (the size tells the side) is
  // required, the rest reads as unknown when it does not read.
  static constexpr Opt K = type_name == "GetOrderResult" ? Opt::Key : Opt::None;
  static constexpr auto fields = std::make_tuple(
      field<gio::Count>("id", &R::id, K), field<gio::OptCount>("user", &R::user), field("contract", &R::contract, K),
      field<gio::OptNumber>("create_time", &R::create_time), field<gio::OptNumber>("size", &R::size, K),
      field<gio::OptNumber>("iceberg", &R::iceberg), field<gio::OptNumber>("left", &R::left),
      field<F>("price", &R::price), field<F>("fill_price", &R::fill_price), field("mkfr", &R::mkfr),
      field("tkfr", &R::tkfr),
      field<deserializer::Maybe<domain::exchanges::entities::order::TimeInForceOrUnknown>>("tif", &R::tif),
      field<gio::OptCount>("refu", &R::refu), field("is_reduce_only", &R::is_reduce_only),
      field("reduce_only", &R::reduce_only), field("close", &R::close), field("is_close", &R::is_close),
      field("is_liq", &R::is_liq), field("text", &R::text), field(kStatusKey, &R::status).also(kStatusAlias),
      field<F>("finish_time", &R::finish_time), field("finish_as", &R::finish_as), field("auto_size", &R::auto_size));
};

template <>
struct RecordInfo<gio::Position> {
  using R = gio::Position;
  static constexpr std::string_view type_name = "Position";
  static constexpr auto fields = std::make_tuple(
      field("contract", &R::contract), field<gio::Number>("size", &R::size), field("mode", &R::mode),
      field<gio::OptNumber>("entry_price", &R::entry_price), field<gio::Leverage>("leverage", &R::leverage),
      field<gio::Leverage>("lever", &R::lever), field<gio::OptNumber>("liq_price", &R::liq_price),
      field<gio::OptNumber>("margin", &R::margin), field<gio::OptNumber>("realised_pnl", &R::realised_pnl),
      field<gio::OptNumber>("unrealised_pnl", &R::unrealised_pnl), field<gio::OptNumber>("value", &R::value),
      field<gio::OptNumber>("mark_price", &R::mark_price), field<gio::OptCount>("user", &R::user));
};

template <>
struct RecordInfo<gio::PositionPush> {
  using R = gio::PositionPush;
  static constexpr std::string_view type_name = "Position";
  static constexpr auto fields = std::make_tuple(
      field("contract", &R::contract), field<gio::Number>("size", &R::size), field("mode", &R::mode),
      field<gio::OptNumber>("cross_leverage_limit", &R::cross_leverage_limit),
      field<gio::OptNumber>("entry_price", &R::entry_price), field<gio::OptNumber>("history_pnl", &R::history_pnl),
      field<gio::OptNumber>("history_point", &R::history_point),
      field<gio::OptNumber>("last_close_pnl", &R::last_close_pnl), field<gio::Leverage>("leverage", &R::leverage),
      field<gio::Leverage>("lever", &R::lever), field<gio::OptNumber>("leverage_max", &R::leverage_max),
      field<gio::OptNumber>("liq_price", &R::liq_price),
      field<gio::OptNumber>("maintenance_rate", &R::maintenance_rate), field<gio::OptNumber>("margin", &R::margin),
      field<gio::OptNumber>("realised_pnl", &R::realised_pnl),
      field<gio::OptNumber>("realised_point", &R::realised_point), field<gio::OptNumber>("risk_limit", &R::risk_limit),
      field<gio::OptNumber>("unrealised_pnl", &R::unrealised_pnl), field<gio::OptCount>("time", &R::time),
      field<gio::OptCount>("time_ms", &R::time_ms), field<deserializer::OptIdText>("user", &R::user),
      field<gio::OptCount>("update_id", &R::update_id));
};

template <>
struct RecordInfo<gio::BookLevel> {
  using R = gio::BookLevel;
  static constexpr std::string_view type_name = "Level";
  static constexpr auto fields = std::make_tuple(field<gio::Number>("p", &R::p), field<gio::Number>("s", &R::s));
};

template <>
struct RecordInfo<gio::OrderBook> {
  using R = gio::OrderBook;
  static constexpr std::string_view type_name = "OrderBookSnapShotData";
  static constexpr auto fields =
      std::make_tuple(field<gio::OptCount>("id", &R::id), field<gio::OptNumber>("current", &R::current),
                      field<gio::OptNumber>("update", &R::update), field("asks", &R::asks), field("bids", &R::bids));
};

template <>
struct RecordInfo<gio::CrossBalance> {
  using R = gio::CrossBalance;
  static constexpr std::string_view type_name = "BalanceInfoResult";
  static constexpr auto fields = std::make_tuple(
      field<gio::OptNumber>("available", &R::available), field<gio::OptNumber>("freeze", &R::freeze),
      field<gio::OptNumber>("borrowed", &R::borrowed), field<gio::OptNumber>("interest", &R::interest),
      field<gio::OptNumber>("equity", &R::equity));
};

template <>
struct RecordInfo<gio::CrossMarginAccount> {
  using R = gio::CrossMarginAccount;
  static constexpr std::string_view type_name = "MarginAccountBalanceResultResponse";
  static constexpr auto fields = std::make_tuple(
      field("balances", &R::balances), field("account_is_locked", &R::account_is_locked).also("locked"),
      field<gio::OptNumber>("total_value", &R::total_value).also("total"),
      field<gio::OptNumber>("borrowed_value", &R::borrowed_value).also("borrowed"),
      field<gio::OptNumber>("interest_value", &R::interest_value).also("interest"),
      field<gio::OptNumber>("risk_rate", &R::risk_rate).also("risk"),
      field<gio::OptNumber>("total_initial_margin", &R::total_initial_margin),
      field<gio::OptNumber>("total_margin_balance", &R::total_margin_balance),
      field<gio::OptNumber>("total_maintenance_margin", &R::total_maintenance_margin),
      field<gio::OptNumber>("total_initial_margin_rate", &R::total_initial_margin_rate),
      field<gio::OptNumber>("total_maintenance_margin_rate", &R::total_maintenance_margin_rate),
      field<gio::OptNumber>("total_available_margin", &R::total_available_margin));
};

template <>
struct RecordInfo<gio::FuturesAccount> {
  using R = gio::FuturesAccount;
  static constexpr std::string_view type_name = "BalanceResultResponse";
  static constexpr auto fields = std::make_tuple(
      field("currency", &R::currency), field<gio::OptNumber>("total", &R::total),
      field<gio::OptNumber>("available", &R::available), field<gio::OptNumber>("unrealised_pnl", &R::unrealised_pnl),
      field<gio::OptNumber>("position_margin", &R::position_margin),
      field<gio::OptNumber>("order_margin", &R::order_margin), field<gio::OptNumber>("point", &R::point),
      field<gio::OptNumber>("bonus", &R::bonus), field("in_dual_mode", &R::in_dual_mode),
      field<gio::OptCount>("user", &R::user));
};

template <class T>
struct Codec<gio::BatchEntry<T>> {
  static Result<gio::BatchEntry<T>> read(const Value& v) {
    if (v.is_object()) {
      const Value* ok = v.find("succeeded");
      if (ok && ok->is_bool() && !ok->as_bool()) {
        std::string verdict;
        if (const Value* label = v.find("label"); label && label->is_string()) verdict = label->as_string();
        for (const char* key : {"detail", "message"})
          if (const Value* m = v.find(key); m && m->is_string() && !m->as_string().empty()) {
            verdict += (verdict.empty() ? "" : ": ") + m->as_string();
            break;
          }
        return gio::BatchEntry<T>{std::nullopt, qz_core::client::rest::batch::EntryRejection{0, std::move(verdict)}};
      }
    }
    auto r = Codec<T>::read(v);
    if (!r)
      return gio::BatchEntry<T>{std::nullopt,
                                qz_core::client::rest::batch::EntryRejection{0, "unreadable entry: " + r.error().display()}};
    return gio::BatchEntry<T>{std::move(*r), std::nullopt};
  }
  static Value write(const gio::BatchEntry<T>& e) {
    if (e.record) return Codec<T>::write(*e.record);
    Object o;
    o.emplace_back("succeeded", Value(false));
    o.emplace_back("message", Value(e.rejection ? e.rejection->msg : std::string()));
    return Value(std::move(o));
  }
};

}  // namespace qz_core::utils::json
