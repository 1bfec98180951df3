/*
 * Converts Gate.io spot replies into the unified records: pairs, orders, batch cancellations,
 * borrowing data and order books. Orders and cancelled entries take their symbol from the caller's
 * symbol map, keyed by the reply's pair text; a miss is an error for an order but just a warning
 * for a cancelled entry. A batch cancellation goes through two steps, cancel_entry_of to read an
 * element and settle its rejection, then cancel_of, which relies on that rejection. The
 * conversions share no mutable state.
 */
#include "qz-exchanges/src/gateio/spot/records.hpp"

#include <cmath>
#include <limits>

#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_core::utils::json {

// The array must hold exactly two elements, price first; a third element or an unreadable number
// fails the level instead of being skipped.
Result<gsp::Level> Codec<gsp::Level>::read(const Value& v) {
  if (!v.is_array() || v.as_array().size() != 2) return invalid_type(v, "a [price, size] pair");
  const auto& a = v.as_array();
  auto price = qz_core::utils::deserializer::StringOrFloat::read(a[0]);
  if (!price) return std::unexpected(std::move(price.error()));
  auto size = qz_core::utils::deserializer::StringOrFloat::read(a[1]);
  if (!size) return std::unexpected(std::move(size.error()));
  return gsp::Level{*price, *size};
}

// Keeps the order that read expects, price and then size.
Value Codec<gsp::Level>::write(const gsp::Level& l) {
  Array a;
  a.emplace_back(qz_core::utils::deserializer::string_or_float_opt::serialize(l.price));
  a.emplace_back(qz_core::utils::deserializer::string_or_float_opt::serialize(l.size));
  return Value(std::move(a));
}

}  // namespace qz_core::utils::json

namespace qz_exchanges::gateio::spot::records {

using qz_core::utils::make_error;

namespace {
constexpr std::uint64_t kMostDecimals = 18;
}  // namespace

// ---- Currency pairs ------------------------------------------------------------------------

Expected<ent::UnifiedSymbolInfo> into_unified(const Pair& p, Exchange exchange) {
  // Both precisions are checked before they are narrowed to eight bits below; unchecked, 256 would
  // wrap to 0 and pass for a pair without decimals.
  if (p.precision > kMostDecimals || p.amount_precision > kMostDecimals)
    return make_error("The currency pair " + p.id + " has a precision beyond " + std::to_string(kMostDecimals) +
                      " decimals");
  ent::UnifiedSymbolInfo info;
  info.symbol = ent::CurrencyPair(p.base, p.quote);
  info.quantity_precision = static_cast<std::uint8_t>(p.amount_precision);
  info.price_precision = static_cast<std::uint8_t>(p.precision);
  info.exchange = exchange;
  // A price precision of 2 gives a tick of 1 / 10^2 = 0.01.
  info.tick_size = 1.0 / std::pow(10.0, static_cast<double>(p.precision));
  // The pair's own max_base_amount and max_quote_amount are not carried into this record;
  // place_body checks them from the Pair itself.
  info.max_qty = std::numeric_limits<double>::max();
  // A missing minimum shows as 0 here, whereas orders::min_quantity asks for one unit of the last
  // amount decimal.
  info.min_qty = p.min_base_amount.value_or(0.0);
  info.max_amount = std::numeric_limits<double>::max();
  info.min_amount = p.min_quote_amount.value_or(1.0);
  return info;
}

// ---- Orders --------------------------------------------------------------------------------

namespace {

// The average fill price is tried first, then the order price. An amount of 100 with no average
// and a price of 50 gives 2. The test for above 0 skips a "0" price, which would otherwise divide
// by zero, and also a NaN.
std::optional<double> market_buy_quantity(double amount, std::optional<double> avg, std::optional<double> price) {
  for (auto divisor : {avg, price})
    if (divisor && *divisor > 0) return std::abs(amount) / *divisor;
  return std::nullopt;
}

}  // namespace

// The record's pair text is the key into `symbols`, and a pair missing there fails the conversion
// before anything is filled. A missing text becomes an empty client order id, and the untouched
// record is kept in `orig`.
template <class R>
Expected<ent::UnifiedOrder<R>> order_of(const R& record, const ent::SymbolInfoMap& symbols, Exchange exchange) {
  auto it = symbols.find(record.currency_pair);
  if (it == symbols.end())
    return make_error("Cannot find symbol info for " + record.currency_pair + " in exchange " +
                      ent::to_string(exchange));
  ent::UnifiedOrder<R> o;
  o.exchange_order_id = ent::ExchangeOrderId(record.id);
  o.client_order_id = ent::ClientOrderId(record.text.value_or(""));
  o.symbol = it->second.symbol.symbol("_");
  o.time_in_force = record.time_in_force;
  o.side = record.side;
  // A type that is present wins over the time in force, and any text other than "market" counts as
  // a limit order. When neither is present, order_type keeps its default.
  if (record.type && !record.type->empty()) {
    o.order_type = *record.type == "market" ? ent::OrderType::market() : ent::OrderType::limit();
  } else if (record.time_in_force) {
    const auto tif = *record.time_in_force;
    // Whatever is not GTC or PostOnly falls to market, including a time in force read as unknown.
    const bool resting = tif == ent::TimeInForce::GTC || tif == ent::TimeInForce::PostOnly;
    o.order_type = resting ? ent::OrderType::limit() : ent::OrderType::market();
  }
  o.exchange = exchange;
  o.price = record.price;
  const bool market_buy = record.type == "market" && record.side == ent::OrderSide::Buy;
  // Without an amount the quantity stays unset, so an absent number is not mistaken for zero.
  if (record.amount)
    o.quantity = market_buy ? market_buy_quantity(*record.amount, record.avg_deal_price, record.price)
                            : std::optional(*record.amount);
  o.orig = record;
  return o;
}

// The template's body lives in this source file, so other sources can link only against the record
// types instantiated here. A new record type passed to order_of needs its own line.
template Expected<ent::UnifiedOrder<CreateOrderResult>> order_of(const CreateOrderResult&, const ent::SymbolInfoMap&, Exchange);
template Expected<ent::UnifiedOrder<GetOrderResult>> order_of(const GetOrderResult&, const ent::SymbolInfoMap&, Exchange);
template Expected<ent::UnifiedOrder<CancelOrderResult>> order_of(const CancelOrderResult&, const ent::SymbolInfoMap&, Exchange);

// Every element yields an entry, so one unreadable element does not lose the results of the others
// in the batch.
CancelBatchOrderResult cancel_entry_of(const json::Value& element) {
  auto read = json::Codec<CancelBatchOrderResult>::read(element);
  if (!read) {
    CancelBatchOrderResult unreadable;
    // The id is saved from an element that fails to read when it is still a text, so the refusal
    // can be matched to its order; otherwise the id stays empty.
    if (const auto* id = element.is_object() ? element.find("id") : nullptr; id && id->is_string())
      unreadable.id = id->as_string();
    unreadable.rejection = qz_core::client::rest::batch::EntryRejection{0, "unreadable entry: " + read.error().display()};
    return unreadable;
  }
  if (!read->succeeded) {
    // Label "A" and message "b" give "A: b", and a message alone stands without the colon. With
    // neither, the verdict is empty but the rejection is still set, and cancel_of goes by its
    // presence, not its text.
    std::string verdict = read->label.value_or("");
    if (read->message && !read->message->empty()) verdict += (verdict.empty() ? "" : ": ") + *read->message;
    read->rejection = qz_core::client::rest::batch::EntryRejection{0, std::move(verdict)};
  }
  return std::move(*read);
}

ent::UnifiedOrder<CancelBatchOrderResult> cancel_of(CancelBatchOrderResult entry, const ent::SymbolInfoMap& symbols,
                                                    Exchange exchange) {
  ent::UnifiedOrder<CancelBatchOrderResult> o;
  o.exchange = exchange;
  if (!entry.rejection) o.exchange_order_id = ent::ExchangeOrderId(entry.id);
  o.client_order_id = ent::ClientOrderId(entry.id);
  // An entry without a pair, such as one that did not read, gets no symbol and causes no warning;
  // a pair that is named but unknown is logged, and the entry is still returned.
  if (auto it = symbols.find(entry.currency_pair); it != symbols.end()) {
    o.symbol = it->second.symbol.symbol("_");
  } else if (!entry.currency_pair.empty()) {
    QZ_WARN("qz_exchanges::gateio::spot::rest::client", "[cancel_batch_order] the order {}: Cannot find symbol info for {} in exchange {}",
            entry.id, entry.currency_pair, ent::to_string(exchange));
  }
  // The move comes last because the ids, the lookup and the warning above all read from `entry`.
  o.orig = std::move(entry);
  return o;
}

// ---- Cross-margin currencies ---------------------------------------------------------------

ent::UnifiedSpotMarginInfo into_unified(const MarginCurrency& c, const gateio::records::CrossMarginAccount& account,
                                        Exchange exchange) {
  ent::UnifiedSpotMarginInfo out;
  out.coin = c.name;
  out.max_borrowable = c.user_max_borrow_amount;
  out.min_borrowable = c.min_borrow_amount;
  // A currency the account has no balance for skips this block and leaves both fields at their
  // defaults, while a balance lacking one of the numbers sets that field to 0.
  if (auto it = account.balances.find(c.name); it != account.balances.end()) {
    out.borrowed = it->second.borrowed.value_or(0.0);
    out.net_asset = it->second.available.value_or(0.0);
  }
  out.hourly_interest_rate = c.rate;
  // Any status other than 1, including the record's default of 0, reads as not borrowable.
  out.is_borrowable = c.status == 1;
  out.exchange = exchange;
  return out;
}

// ---- Order book ----------------------------------------------------------------------------

namespace {

// Levels are copied in the order received, without sorting or dropping any, and each is marked
// Update even though the book itself is a Snapshot.
std::vector<ent::Level> unified_levels(const std::vector<Level>& in) {
  std::vector<ent::Level> out;
  out.reserve(in.size());
  for (const auto& l : in) out.push_back(ent::Level{l.price, l.size, ent::LevelAction::Update});
  return out;
}

}  // namespace

Expected<ent::UnifiedOrderBook> into_unified(const OrderBook& book, ent::CurrencyPair pair, Exchange exchange) {
  ent::UnifiedOrderBook out;
  out.update_id = book.id;
  // `update` wins over `current`, and the local clock serves only when the reply has neither.
  const std::uint64_t ms = book.update.value_or(book.current.value_or(qz_core::utils::time::get_current_milliseconds()));
  // The bound is tested before the cast to a signed number, since a larger value would turn into a
  // negative time.
  if (ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return make_error("The order book of " + pair.to_string() + " has a time out of range");
  auto t = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(ms));
  // A value that fits the signed type can still fail to convert to a date, hence the second check.
  if (!t) return make_error("The order book of " + pair.to_string() + " has a time out of range");
  out.timestamp = *t;
  // `pair` is moved only after the error returns above, which still print it.
  out.symbol = std::move(pair);
  out.bids = unified_levels(book.bids);
  out.asks = unified_levels(book.asks);
  out.data_type = ent::OrderBookDataType::Snapshot;
  out.exchange = exchange;
  return out;
}

}  // namespace qz_exchanges::gateio::spot::records
