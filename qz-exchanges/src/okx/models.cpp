/*
 * Turns parsed OKX replies into the unified records the rest of the program uses: instruments,
 * open orders, balances, funding rates and order books, plus the errors for refused or empty
 * replies. Each conversion is a free function that reads its input, keeps no state between calls
 * and builds a new result. One link ties them together: the instrument map, keyed by instrument
 * id, is the shape the funding rate conversion needs to find a pair. Bad data is handled by kind:
 * an unusable instrument row is logged and left out, while a time out of range fails the whole
 * conversion.
 */
#include "qz-exchanges/src/okx/models.hpp"

#include <cmath>

#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/text.hpp"
#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/okx/error.hpp"

namespace qz_exchanges::okx::models {

using ent::UnifiedSymbolInfo;
using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;
using qz_core::utils::make_error;

// The prefix is joined to the text as it is, so it must bring its own separator, such as a
// trailing colon and space.
qz_core::utils::Error no_record_error(std::string_view parse_prefix) {
  return ExchangeError(ExchangeErrorType::Kind::ParsingError, std::string(parse_prefix) + "the reply holds no record")
      .boxed();
}

// A code that does not parse as an integer is reported as 0, so the message is then the only thing
// that tells what happened.
qz_core::client::rest::batch::EntryRejection ElementStatus::rejection() const {
  auto n = qz_core::utils::deserializer::parse_i64(code);
  return {n ? *n : 0, msg};
}

// Three outcomes: text that is no number gives Unknown without a code, "0" gives Unknown with code
// 0, and anything else goes through the code table. Zero must be taken out first, because the
// table's result is dereferenced unchecked and so has to hold a value for every code passed to it.
ExchangeError ElementStatus::error() const {
  auto n = qz_core::utils::deserializer::parse_i64(code);
  if (!n) return ExchangeError(ExchangeErrorType::Kind::Unknown, msg);
  if (*n == 0) return ExchangeError(ExchangeErrorType::Kind::Unknown, msg, 0);
  return *error::map_code(*n, msg);
}

// ---- Instruments ---------------------------------------------------------------------------

bool usable(const SymbolInfoResult& row) { return std::isfinite(row.contract_value) && std::isfinite(row.tick_size); }

// An empty reply returns an empty map before the exchange is looked at, so an unsupported exchange
// is an error only when there are rows to convert.
Expected<ent::SymbolInfoMap> into_unified(const Response<SymbolInfoResult>& reply, Exchange exchange) {
  ent::SymbolInfoMap out;
  if (reply.result.empty()) return out;
  if (exchange != Exchange::OkxSpot && exchange != Exchange::OkxLinear && exchange != Exchange::OkxInverse)
    return make_error("Unsupported exchange: " + std::string(ent::exchange_name(exchange)));
  namespace precision = qz_core::utils::precision;
  for (const auto& row : reply.result) {
    if (!usable(row)) {
      QZ_WARN(kLogTarget, "Left out instrument {}: contract value {} or tick size {} is not a finite number",
              row.instrument_id, json::number::debug(row.contract_value), json::number::debug(row.tick_size));
      // One bad row costs only its own instrument; later lookups by its id will not find it.
      continue;
    }
    UnifiedSymbolInfo info;
    // The pair is put together so that the base comes first. A linear BTC-USDT swap has its
    // contract value in BTC and settles in USDT; an inverse BTC-USD swap has its value in USD and
    // settles in BTC, so the two fields trade places. The check above leaves only linear for the
    // default case.
    switch (exchange) {
      case Exchange::OkxSpot:
        info.symbol = ent::CurrencyPair(row.base_currency, row.quote_currency);
        break;
      case Exchange::OkxInverse:
        info.symbol = ent::CurrencyPair(row.settle_currency, row.contract_value_currency);
        break;
      default:
        info.symbol = ent::CurrencyPair(row.contract_value_currency, row.settle_currency);
        break;
    }
    info.quantity_precision = static_cast<std::uint8_t>(precision::get_decimal_place(row.contract_value));
    info.price_precision = static_cast<std::uint8_t>(precision::get_decimal_place(row.tick_size));
    info.exchange = exchange;
    info.tick_size = row.tick_size;
    if (exchange == Exchange::OkxInverse) {
      info.max_qty = row.max_market_size / row.contract_value;
      info.min_qty = row.min_size / row.contract_value;
    } else {
      // Listed sizes are scaled by the contract value: with a contract value of 0.01 and a minimum
      // size of 1, the smallest quantity is 0.01.
      info.max_qty = row.max_market_size * row.contract_value;
      info.min_qty = row.contract_value * row.min_size;
    }
    info.max_amount = row.max_market_size;
    info.min_amount = 1.0;
    info.quanto_multiplier = row.contract_value;
    // If an instrument id is repeated, the last row wins.
    out.insert_or_assign(row.instrument_id, std::move(info));
  }
  return out;
}

// ---- Open orders ---------------------------------------------------------------------------

std::pair<ent::OrderType, ent::TimeInForce> order_type_of(std::string_view okx_type) {
  using K = ent::OrderType::Kind;
  using Tif = ent::TimeInForce;
  // Matching ignores case. Text that matches none of the names below, "limit" included, ends as a
  // Limit order with GTC.
  const std::string t = qz_core::utils::text::to_lower(okx_type);
  if (t == "market") return {ent::OrderType(K::Market), Tif::GTC};
  if (t == "post_only") return {ent::OrderType(K::LimitMaker), Tif::PostOnly};
  if (t == "fok") return {ent::OrderType(K::Limit), Tif::FOK};
  if (t == "ioc") return {ent::OrderType(K::Limit), Tif::IOC};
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
    auto [type, tif] = order_type_of(row.order_type);
    o.order_type = type;
    o.time_in_force = tif;
    o.side = row.side;
    o.exchange = exchange;
    o.price = row.price;
    // The size is passed on as the row states it; no contract value is applied here, so for swaps
    // it is still a count of contracts.
    o.quantity = row.size;
    // Without the flag the field keeps its default, whatever the row says.
    if (with_reduce_only) o.is_reduce_only = row.reduce_only;
    o.orig = row;
    out.push_back(std::move(o));
  }
  return out;
}

// ---- Balance -------------------------------------------------------------------------------

std::vector<ent::UnifiedBalance> into_unified(const Response<GetBalanceResult>& reply, Exchange exchange) {
  // Accounts are flattened into one list without merging: a coin held in two accounts gives two
  // entries.
  std::vector<ent::UnifiedBalance> out;
  for (const auto& account : reply.result)
    for (const auto& row : account.details)
      out.push_back(ent::UnifiedBalance{.exchange = exchange,
                                        .coin = row.currency,
                                        .wallet_balance = row.cash_balance,
                                        .available_balance = row.available_balance});
  return out;
}

// ---- Market data ---------------------------------------------------------------------------

namespace {

Expected<ent::market::DateTime> time_of(std::uint64_t ms, std::string_view what) {
  std::optional<ent::market::DateTime> t;
  // The bound is checked before the cast, since a larger unsigned value would turn negative and
  // could pass as a date before 1970.
  if (ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    t = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(ms));
  if (!t) return make_error(std::string(what) + " " + std::to_string(ms) + " ms is outside the calendar's range");
  return *t;
}

}  // namespace

Expected<ent::UnifiedFundingRate> into_unified(const FundingRateData& row, const ent::SymbolInfoMap& symbols,
                                               double mark_price, Exchange exchange) {
  auto it = symbols.find(row.inst_id);
  // An instrument left out of the map, for example for an unusable tick size, fails here by its
  // id.
  if (it == symbols.end()) return make_error("cannot find symbol info for symbol: " + row.inst_id);
  auto time = time_of(row.funding_time, "The funding time");
  if (!time) return std::unexpected(time.error());
  ent::UnifiedFundingRate out;
  out.symbol = it->second.symbol;
  out.mark_price = mark_price;
  out.funding_rate = row.funding_rate;
  out.next_funding_time = *time;
  out.exchange = exchange;
  return out;
}

// The pair comes from the caller and is not checked against the book. Levels keep the order they
// were sent in, and an empty side stays empty.
Expected<ent::UnifiedOrderBook> into_unified(const OrderBookSnapShotData& book, ent::CurrencyPair pair,
                                             Exchange exchange) {
  auto time = time_of(book.ts, "The order book time");
  if (!time) return std::unexpected(time.error());
  ent::UnifiedOrderBook out;
  out.symbol = std::move(pair);
  out.timestamp = *time;
  out.bids.reserve(book.bids.size());
  for (const auto& l : book.bids) out.bids.push_back(ent::Level{l.price, l.quantity, ent::LevelAction::Update});
  out.asks.reserve(book.asks.size());
  for (const auto& l : book.asks) out.asks.push_back(ent::Level{l.price, l.quantity, ent::LevelAction::Update});
  out.data_type = ent::OrderBookDataType::Snapshot;
  out.exchange = exchange;
  return out;
}

}  // namespace qz_exchanges::okx::models
