/*
 * Converts parsed OKX replies into the exchange-neutral records and builds the errors for replies
 * that cannot be taken at face value. Instrument rows go through need_sizes before unified_row
 * dereferences their optional numbers, and a row that fails is logged and left out rather than
 * failing the listing. The resulting map is keyed by instrument id, which is how the funding-rate
 * conversion later finds its symbol. Times in milliseconds are range-checked before they become
 * calendar times.
 */
#include "qz-exchanges/src/okx/records.hpp"

#include <cmath>

#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/text.hpp"
#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/okx/error.hpp"

namespace qz_exchanges::okx::records {

using ent::UnifiedSymbolInfo;
using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;
using qz_core::utils::make_error;

qz_core::utils::Error no_record_error(std::string_view parse_prefix) {
  return ExchangeError(ExchangeErrorType::Kind::ParsingError, std::string(parse_prefix) + "the reply holds no record")
      .boxed();
}

// A success code without an order record neither confirms nor denies the order, so it is reported
// as an unknown answer and not as a rejection.
qz_core::utils::Error no_order_error(std::string_view operation) {
  return qz_core::domain::exchanges::common::unknown_answer(operation, "code 0 without a record of the order").boxed();
}

// The envelope reports a failure while the order's own status reports success, so neither is
// believed and the outcome is reported as unknown. A missing message leaves the parentheses empty,
// as in "code 1 () with the order's sCode 0".
qz_core::utils::Error failed_envelope_error(std::string_view operation, std::int64_t code,
                                            const std::optional<std::string>& msg) {
  return qz_core::domain::exchanges::common::unknown_answer(
             operation, "code " + std::to_string(code) + " (" + msg.value_or("") + ") with the order's sCode 0")
      .boxed();
}

qz_core::client::rest::batch::EntryRejection ElementStatus::rejection() const {
  auto n = qz_core::utils::deserializer::parse_i64(code);
  // A code that is not an integer becomes 0 here; the message is kept either way.
  return {n ? *n : 0, msg};
}

ExchangeError ElementStatus::error() const {
  auto n = qz_core::utils::deserializer::parse_i64(code);
  // An unreadable code yields an Unknown error without a number, which keeps it distinct from a
  // code of 0 just below.
  if (!n) return ExchangeError(ExchangeErrorType::Kind::Unknown, msg);
  if (*n == 0) return ExchangeError(ExchangeErrorType::Kind::Unknown, msg, 0);
  // The dereference needs map_code to return an error for the code it is given; 0 has already been
  // answered above.
  return *error::map_code(*n, msg);
}

// ---- Instruments ---------------------------------------------------------------------------

namespace {

namespace precision = qz_core::utils::precision;

// The step must be finite. need_sizes demands that for each step unified_row passes in: tick size,
// lot size for spot, multiplier for options and contract value for the other contracts.
std::uint8_t places(double step) { return static_cast<std::uint8_t>(precision::get_decimal_place(step)); }

// Presence is enough by default, so an infinite maximum passes; `finite_step` is for numbers that
// a precision is derived from.
Expected<void> need(std::string_view what, const std::optional<double>& x, bool finite_step = false) {
  if (x && (!finite_step || std::isfinite(*x))) return {};
  return make_error(std::string(what) +
                    (x ? " " + json::number::debug(*x) + " is not a finite number" : " is missing"));
}

// The numbers a kind sizes and checks orders with; the steps of its precisions finite.
Expected<void> need_sizes(const SymbolInfoResult& row, Exchange exchange) {
  const bool spot = exchange == Exchange::OkxSpot || exchange == Exchange::OkxSpotMargin;
  const bool option = exchange == Exchange::OkxOption;
  // All checks in the list are evaluated before the loop starts, and the first failure in list
  // order is the one returned.
  for (auto ok : {need("the tick size", row.tick_size, true), need("the minimum size", row.min_size),
                  need("the maximum limit size", row.max_limit_size)})
    if (!ok) return ok;
  // Spot rows stop here: contract value and multiplier are not required of them, nor is a maximum
  // market size, for which unified_row has a fallback.
  if (spot) return need("the lot size", row.lot_size, true);
  // The finite requirement moves with the precision step: options take theirs from the multiplier,
  // other contracts from the contract value.
  for (auto ok : {need("the contract value", row.contract_value, !option),
                  need("the contract multiplier", row.contract_multiplier, option),
                  need("the maximum market size", row.max_market_size)})
    if (!ok) return ok;
  return {};
}

Expected<ent::UnifiedOptionInfo> option_info(const SymbolInfoResult& row) {
  ent::UnifiedOptionInfo info;
  auto strike = qz_core::utils::deserializer::string_or_float::deserialize(json::Value(row.strike_price));
  if (!strike) return make_error("strike " + json::debug::str(row.strike_price) + " is not a number");
  auto ms = qz_core::utils::deserializer::parse_i64(row.expiry_time);
  std::optional<ent::market::DateTime> expiry;
  if (ms) expiry = qz_core::utils::time::get_datetime_from_millis(*ms);
  // Text that is not an integer and a time out of range both leave `expiry` empty, so one message
  // covers the two.
  if (!expiry) return make_error("expiry " + json::debug::str(row.expiry_time) + " is not a time in milliseconds");
  info.price = *strike;
  info.settle_coin = row.settle_currency;
  // Whatever is not "c" in either letter case becomes a put, empty text included.
  info.option_type =
      qz_core::utils::text::to_lower(row.option_type) == "c" ? ent::OptionType::Call : ent::OptionType::Put;
  info.delivery_time = *expiry;
  return info;
}

}  // namespace

Expected<UnifiedSymbolInfo> unified_row(const SymbolInfoResult& row, Exchange exchange) {
  // The dereferences of optional numbers below rely on this check having passed for the same
  // exchange.
  if (auto ok = need_sizes(row, exchange); !ok) return std::unexpected(ok.error());
  UnifiedSymbolInfo info;
  info.exchange = exchange;
  info.tick_size = *row.tick_size;
  info.price_precision = places(*row.tick_size);
  info.min_amount = 1.0;
  switch (exchange) {
    case Exchange::OkxSpot:
    case Exchange::OkxSpotMargin:
      info.symbol = ent::CurrencyPair(row.base_currency, row.quote_currency);
      info.quantity_precision = places(*row.lot_size);
      // The maximum market size is optional for spot, so the maximum limit size, which is
      // required, stands in for it.
      info.max_qty = row.max_market_size.value_or(*row.max_limit_size);
      info.min_qty = *row.min_size;
      info.max_amount = info.max_qty;
      info.quanto_multiplier = row.contract_multiplier;
      return info;
    case Exchange::OkxOption: {
      auto pair = ent::CurrencyPair::construct(row.underlying, {"-"});
      if (!pair) return std::unexpected(pair.error());
      auto option = option_info(row);
      if (!option) return std::unexpected(option.error());
      const double multiplier = *row.contract_multiplier;
      info.symbol = std::move(*pair);
      info.option_info = std::move(*option);
      info.quantity_precision = places(multiplier);
      // Quantities are contracts times the multiplier, while max_amount stays in contracts: a
      // maximum of 500 and a multiplier of 0.01 give max_qty 5 and max_amount 500.
      info.max_qty = precision::contract_quantity(*row.max_market_size, multiplier);
      info.min_qty = precision::contract_quantity(*row.min_size, multiplier);
      info.max_amount = *row.max_market_size;
      info.quanto_multiplier = multiplier;
      return info;
    }
    default:
      break;
  }
  const double value = *row.contract_value;
  const double max_market = *row.max_market_size;
  // An inverse contract is worth a fixed amount of the quote currency, so the roles swap: the
  // settlement currency is the base and the contract value's currency the quote. Sizes are divided
  // by the value instead of multiplied: 1000 contracts of value 100 give max_qty 10.
  if (exchange == Exchange::OkxInverse) {
    info.symbol = ent::CurrencyPair(row.settle_currency, row.contract_value_currency);
    info.max_qty = max_market / value;
    info.min_qty = *row.min_size / value;
  } else {
    info.symbol = ent::CurrencyPair(row.contract_value_currency, row.settle_currency);
    // For these contracts the value is an amount of the base currency, so 1000 contracts of value
    // 0.01 give max_qty 10.
    info.max_qty = precision::contract_quantity(max_market, value);
    info.min_qty = precision::contract_quantity(*row.min_size, value);
  }
  info.quantity_precision = places(value);
  info.max_amount = max_market;
  info.quanto_multiplier = value;
  return info;
}

// Runs the full conversion and discards the result, so for a supported exchange a row is usable
// exactly when into_unified would keep it.
bool usable(const SymbolInfoResult& row, Exchange exchange) { return unified_row(row, exchange).has_value(); }

Expected<ent::SymbolInfoMap> into_unified(const Response<SymbolInfoResult>& reply, Exchange exchange) {
  ent::SymbolInfoMap out;
  // An empty reply returns before the exchange is checked, so it gives an empty map even for an
  // exchange refused below.
  if (reply.result.empty()) return out;
  switch (exchange) {
    case Exchange::OkxSpot:
    case Exchange::OkxSpotMargin:
    case Exchange::OkxLinear:
    case Exchange::OkxInverse:
    case Exchange::OkxOption:
      break;
    // unified_row would treat an exchange it does not know like a linear contract, so other
    // exchanges have to be stopped here.
    default:
      return make_error("Unsupported exchange: " + std::string(ent::exchange_name(exchange)));
  }
  for (const auto& row : reply.result) {
    auto info = unified_row(row, exchange);
    if (!info) {
      QZ_WARN(kLogTarget, "Left out instrument {}: {}", row.instrument_id, info.error().display());
      continue;
    }
    // If an instrument id occurs twice, the later row replaces the earlier one.
    out.insert_or_assign(row.instrument_id, std::move(*info));
  }
  return out;
}

// ---- Open orders ---------------------------------------------------------------------------

std::pair<ent::OrderType, ent::TimeInForce> order_type_of(std::string_view okx_type) {
  using K = ent::OrderType::Kind;
  using Tif = ent::TimeInForce;
  const std::string t = qz_core::utils::text::to_lower(okx_type);
  if (t == "market") return {ent::OrderType(K::Market), Tif::GTC};
  if (t == "post_only") return {ent::OrderType(K::LimitMaker), Tif::PostOnly};
  if (t == "fok") return {ent::OrderType(K::Limit), Tif::FOK};
  if (t == "ioc") return {ent::OrderType(K::Limit), Tif::IOC};
  // "limit" and any type not named above end up as a good-till-cancelled limit order.
  return {ent::OrderType(K::Limit), Tif::GTC};
}

std::vector<ent::UnifiedOrder<GetOrderResult>> into_unified(const Response<GetOrderResult>& reply, Exchange exchange,
                                                            bool with_reduce_only) {
  std::vector<ent::UnifiedOrder<GetOrderResult>> out;
  out.reserve(reply.result.size());
  for (const auto& row : reply.result) {
    ent::UnifiedOrder<GetOrderResult> o;
    o.exchange_order_id = ent::ExchangeOrderId(row.order_id);
    o.client_order_id = ent::ClientOrderId(row.order_link_id);
    o.symbol = row.instrument_id;
    // An empty type leaves the order type and time in force at their defaults; order_type_of would
    // have reported a limit order.
    if (!row.order_type.empty()) {
      auto [type, tif] = order_type_of(row.order_type);
      o.order_type = type;
      o.time_in_force = tif;
    }
    o.side = row.side;
    o.exchange = exchange;
    o.price = row.price;
    o.quantity = row.size;
    // Without the flag the field stays unset, which a caller can tell apart from a row that says
    // false only if the default differs.
    if (with_reduce_only) o.is_reduce_only = row.reduce_only;
    o.orig = row;
    out.push_back(std::move(o));
  }
  return out;
}

// ---- Balance -------------------------------------------------------------------------------

std::vector<ent::UnifiedBalance> into_unified(const Response<GetBalanceResult>& reply, Exchange exchange) {
  std::vector<ent::UnifiedBalance> out;
  // The accounts are flattened into one list without summing, so a coin held in two accounts
  // appears twice.
  for (const auto& account : reply.result)
    for (const auto& row : account.details)
      out.push_back(ent::UnifiedBalance{.exchange = exchange,
                                        .coin = row.currency,
                                        .wallet_balance = row.cash_balance,
                                        .available_balance = row.available_balance});
  return out;
}

// ---- Loan quota ----------------------------------------------------------------------------

std::vector<ent::UnifiedSpotMarginInfo> into_unified(const BorrowInfo& info, const std::vector<std::string>& assets,
                                                     Exchange exchange) {
  std::vector<ent::UnifiedSpotMarginInfo> out;
  // The result follows the order of the quota rows, not of `assets`. A requested asset without a
  // row gives no entry, and one requested twice gives two.
  for (const auto& row : info.basic)
    for (const auto& asset : assets)
      if (asset == row.ccy)
        out.push_back(ent::UnifiedSpotMarginInfo{.coin = row.ccy,
                                                 .max_borrowable = row.quota,
                                                 .hourly_interest_rate = row.rate / 24,
                                                 .is_borrowable = row.quota != 0,
                                                 .exchange = exchange});
  return out;
}

// ---- Market data ---------------------------------------------------------------------------

namespace {

Expected<ent::market::DateTime> time_of(std::uint64_t ms, std::string_view what) {
  std::optional<ent::market::DateTime> t;
  // The bound is tested before the cast, since a larger value would turn negative as a signed
  // number and could pass for a date before 1970.
  if (ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    t = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(ms));
  if (!t) return make_error(std::string(what) + " " + std::to_string(ms) + " ms is outside the calendar's range");
  return *t;
}

}  // namespace

Expected<ent::UnifiedFundingRate> into_unified(const FundingRateData& row, const ent::SymbolInfoMap& symbols,
                                               double mark_price, Exchange exchange) {
  // `symbols` must be keyed by instrument id, as the instrument conversion above builds it; an
  // instrument left out there is an error here.
  auto it = symbols.find(row.inst_id);
  if (it == symbols.end()) return make_error("cannot find symbol info for symbol: " + row.inst_id);
  auto time = time_of(row.funding_time, "The funding time");
  if (!time) return std::unexpected(time.error());
  ent::UnifiedFundingRate out;
  out.symbol = it->second.symbol;
  // The mark price is not part of the funding row, so the caller supplies it.
  out.mark_price = mark_price;
  out.funding_rate = row.funding_rate;
  out.next_funding_time = *time;
  out.exchange = exchange;
  return out;
}

Expected<ent::UnifiedOrderBook> into_unified(const OrderBookSnapShotData& book, ent::CurrencyPair pair,
                                             Exchange exchange) {
  // The time is checked first, so a bad timestamp returns before any level is copied.
  auto time = time_of(book.ts, "The order book time");
  if (!time) return std::unexpected(time.error());
  ent::UnifiedOrderBook out;
  out.symbol = std::move(pair);
  out.timestamp = *time;
  out.bids.reserve(book.bids.size());
  // Levels keep the order of the reply. Each is marked Update even though the book as a whole is
  // marked Snapshot below.
  for (const auto& l : book.bids) out.bids.push_back(ent::Level{l.price, l.quantity, ent::LevelAction::Update});
  out.asks.reserve(book.asks.size());
  for (const auto& l : book.asks) out.asks.push_back(ent::Level{l.price, l.quantity, ent::LevelAction::Update});
  out.data_type = ent::OrderBookDataType::Snapshot;
  out.exchange = exchange;
  return out;
}

}  // namespace qz_exchanges::okx::records
