/*
 * Converts parsed MEXC spot replies into the exchange-neutral symbol, order and balance records.
 * The symbol conversion settles its quantity decimals first, and a failure there or in the price
 * precision ends it before any field is filled. The three order conversions share one helper that
 * maps the side and type texts, and each moves the whole reply into `orig` as its last step,
 * because the fields before it are still read from that reply. Nothing is kept between calls.
 */
#include "qz-exchanges/src/mexc/spot/records.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::mexc::spot::records {

namespace precision = qz_core::utils::precision;
using qz_core::utils::make_error;

namespace {

// The text is wrapped as a JSON value so that the enum's own reader decides which spellings count;
// its error is replaced by one that names the text.
Expected<ent::OrderSide> side_of(std::string_view text) {
  auto side = json::read<ent::OrderSide>(json::Value(text));
  if (!side) return make_error("Unknown MEXC order side: " + std::string(text));
  return *side;
}

// The side, type and time in force a reply states, over what the order had (a type without a
// name here leaves them as they were).
Expected<void> take_terms(ent::order::UnifiedOrderBase& o, const std::optional<std::string>& side,
                          const std::optional<std::string>& type) {
  // The side is strict and the type below is lenient: an unreadable side fails the whole
  // conversion. It is written before the type is looked at, so it stays set even when the type is
  // unknown.
  if (side) {
    auto s = side_of(*side);
    if (!s) return std::unexpected(std::move(s.error()));
    o.side = *s;
  }
  if (type) {
    auto t = order_type_of(*type);
    if (!t) {
      qz_core::utils::deserializer::debug_unnamed("MEXC order type", *type, "none");
      return {};
    }
    // Both parts are replaced together: "IMMEDIATE_OR_CANCEL" gives Limit with IOC, and "MARKET"
    // clears a time in force copied from the request.
    o.order_type = t->first;
    o.time_in_force = t->second;
  }
  return {};
}

}  // namespace

std::string SymbolData::debug() const { return json::debug::record(*this); }

Expected<std::uint32_t> quantity_decimals(const SymbolData& row) {
  const double step = row.base_size_precision;
  // The finite test is needed for NaN, which `step < 0` alone would let through.
  if (!std::isfinite(step) || step < 0)
    return make_error(fmt::format("The quantity step of {} is not a number of zero or more: {}", row.symbol,
                                  json::number::debug(step)));
  // A step of 0.001 gives 3 places. A step of 0 falls through to the base asset's precision, where
  // a missing one counts as 0, meaning whole units.
  if (step > 0) return precision::get_decimal_place(step);
  const auto places = row.base_asset_precision.value_or(0);
  if (places < 0 || places > 28)
    return make_error(fmt::format("The base precision of {} is out of range: {}", row.symbol, places));
  return static_cast<std::uint32_t>(places);
}

Expected<ent::UnifiedSymbolInfo> into_unified(const SymbolData& row) {
  auto decimals = quantity_decimals(row);
  if (!decimals) return std::unexpected(std::move(decimals.error()));
  // Checked before the narrowing cast below, which would wrap a negative number and turn 256 into
  // 0.
  if (row.quote_asset_precision < 0 || row.quote_asset_precision > 28)
    return make_error(
        fmt::format("The price precision of {} is out of range: {}", row.symbol, row.quote_asset_precision));
  ent::UnifiedSymbolInfo info;
  info.symbol = ent::CurrencyPair(row.base_asset, row.quote_asset);
  info.quantity_precision = static_cast<std::uint8_t>(*decimals);
  info.price_precision = static_cast<std::uint8_t>(row.quote_asset_precision);
  info.exchange = ent::Exchange::MexcSpot;
  // A precision of 2 gives a tick of 1 / 100 = 0.01.
  info.tick_size = 1.0 / std::pow(10.0, static_cast<double>(row.quote_asset_precision));
  info.max_qty = std::numeric_limits<double>::max();
  // This is the step as stated, so it is 0 for a row whose decimals came from the base precision.
  info.min_qty = row.base_size_precision;
  // With no market bound and a limit bound of 2000000 this is 2000000; with neither, the largest
  // double stands for no bound.
  info.max_amount =
      row.max_quote_amount_market.value_or(row.max_quote_amount.value_or(std::numeric_limits<double>::max()));
  info.min_amount = row.quote_amount_precision_market.value_or(row.quote_amount_precision.value_or(0));
  return info;
}

// The match is exact and case-sensitive, so "limit" is an error.
Expected<mxr::OrderTerms> order_type_of(std::string_view type) {
  using K = ent::OrderType::Kind;
  using Tif = ent::TimeInForce;
  if (type == "LIMIT") return mxr::terms(K::Limit, Tif::GTC);
  if (type == "MARKET") return mxr::terms(K::Market, std::nullopt);
  if (type == "LIMIT_MAKER") return mxr::terms(K::LimitMaker, Tif::PostOnly);
  if (type == "IMMEDIATE_OR_CANCEL") return mxr::terms(K::Limit, Tif::IOC);
  if (type == "FILL_OR_KILL") return mxr::terms(K::Limit, Tif::FOK);
  return make_error("Unknown MEXC order type: " + std::string(type));
}

Expected<ent::UnifiedOrder<CreateOrderResult>> into_unified(CreateOrderResult reply, const ent::OrderRequest& order) {
  ent::UnifiedOrder<CreateOrderResult> o;
  o.exchange_order_id = ent::ExchangeOrderId(reply.order_id);
  // The reply's client id wins, then the request's, then an empty one.
  o.client_order_id = reply.client_order_id ? ent::ClientOrderId(*reply.client_order_id)
                                            : order.client_order_id.value_or(ent::ClientOrderId());
  o.symbol = reply.symbol.value_or(order.currency_pair.symbol());
  // The request's terms go in before take_terms, which overwrites just what the reply states; in
  // the other order they would hide the venue's answer.
  o.side = order.side;
  o.order_type = order.order_type;
  o.time_in_force = order.time_in_force;
  if (auto taken = take_terms(o, reply.side, reply.order_type); !taken)
    return std::unexpected(std::move(taken.error()));
  o.exchange = ent::Exchange::MexcSpot;
  // Price and quantity come from the reply alone and stay empty when it lacks them; the request's
  // values are not substituted.
  o.price = reply.price;
  o.quantity = reply.orig_quantity;
  o.orig = std::move(reply);
  return o;
}

Expected<ent::UnifiedOrder<CancelOrderResult>> into_unified(CancelOrderResult reply,
                                                            const ent::CancelOrderRequest& request) {
  ent::UnifiedOrder<CancelOrderResult> o;
  auto ids = venue::cancelled_ids(request.order_id, reply.order_id, reply.orig_client_order_id.value_or(""));
  o.exchange_order_id = std::move(ids.exchange);
  o.client_order_id = std::move(ids.client);
  o.symbol = reply.symbol;
  // No request terms are copied in beforehand, so a reply without a side or type leaves the
  // defaults of a new unified order.
  if (auto taken = take_terms(o, reply.side, reply.order_type); !taken)
    return std::unexpected(std::move(taken.error()));
  o.exchange = ent::Exchange::MexcSpot;
  o.price = reply.price;
  o.quantity = reply.orig_quantity;
  o.orig = std::move(reply);
  return o;
}

ent::CancelState cancel_state(const CancelOrderResult& reply) {
  static constexpr std::array<std::string_view, 2> kCancelled{"CANCELED", "PARTIALLY_CANCELED"};
  static constexpr std::array<std::string_view, 1> kFilled{"FILLED"};
  return venue::cancel_state_of(reply.status, kCancelled, kFilled);
}

Expected<ent::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResult row) {
  ent::UnifiedOrder<GetOrderResult> o;
  // Both texts are plain strings here and so count as stated: an unknown side fails the row, an
  // unknown type does not.
  if (auto taken = take_terms(o, row.side, row.order_type); !taken) return std::unexpected(std::move(taken.error()));
  o.exchange_order_id = ent::ExchangeOrderId(row.order_id);
  o.client_order_id = ent::ClientOrderId(row.client_order_id.value_or(""));
  o.symbol = row.symbol;
  o.exchange = ent::Exchange::MexcSpot;
  o.price = row.price;
  o.quantity = row.orig_quantity;
  o.orig = std::move(row);
  return o;
}

ent::UnifiedBalance into_unified(const Balance& row) {
  ent::UnifiedBalance b;
  b.exchange = ent::Exchange::MexcSpot;
  b.coin = row.asset;
  // 1.5 free and 0.5 locked give a wallet balance of 2 with 1.5 available.
  b.wallet_balance = row.free + row.locked;
  b.available_balance = row.free;
  return b;
}

}  // namespace qz_exchanges::mexc::spot::records
