/*
 * Converts Zoomex replies already read into records to the unified ones, and reads the wallet
 * object coin by coin. Order rows pass one at a time through the header's single-row conversion.
 * An instrument or coin that cannot be used is logged and skipped, so it does not cost the caller
 * the others.
 */
#include "qz-exchanges/src/zoomex/records.hpp"

#include <cmath>
#include <limits>

#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::zoomex::records {

ent::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult result, const ent::CancelOrderRequest& request,
                                                  ent::Exchange exchange) {
  ent::UnifiedOrder<CancelOrderResult> out;
  // The ids are worked out while `result` is still whole; it is moved into `orig` only at the end.
  auto ids = venue::cancelled_ids(request.order_id, result.order_id, result.order_link_id);
  out.exchange_order_id = std::move(ids.exchange);
  out.client_order_id = std::move(ids.client);
  out.exchange = exchange;
  out.orig = std::move(result);
  return out;
}

std::vector<ent::UnifiedOrder<GetOrderResultData>> into_unified(GetOrderResult result, ent::Exchange exchange) {
  std::vector<ent::UnifiedOrder<GetOrderResultData>> out;
  out.reserve(result.data.size());
  // Each row is moved out, which is fine because `result` is this function's own copy.
  for (auto& row : result.data) out.push_back(into_unified(std::move(row), exchange));
  return out;
}

std::vector<ent::UnifiedBalance> into_unified(const Wallet& wallet, ent::Exchange exchange) {
  std::vector<ent::UnifiedBalance> out;
  out.reserve(wallet.coins.size());
  // The map yields coins in name order, and a coin with zero balances still gets its entry.
  for (const auto& [coin, b] : wallet.coins) {
    ent::UnifiedBalance balance;
    balance.exchange = exchange;
    balance.coin = coin;
    balance.wallet_balance = b.wallet_balance;
    balance.available_balance = b.available_balance;
    out.push_back(std::move(balance));
  }
  return out;
}

ent::SymbolInfoMap into_unified(const SymbolList& list, ent::Exchange exchange, std::string_view log_target) {
  using qz_core::utils::precision::get_decimal_place;
  constexpr double kLargest = std::numeric_limits<double>::max();
  ent::SymbolInfoMap out;
  out.reserve(list.rows.size());
  for (const auto& row : list.rows) {
    const double min_qty = row.lot_size_filter.min_trading_quantity;
    const double tick = row.price_filter.tick_size;
    // Checked before the precisions are derived, since a NaN or infinite value has no decimal
    // count to narrow to eight bits.
    if (!std::isfinite(min_qty) || !std::isfinite(tick)) {
      QZ_WARN(log_target, "Instrument {} left out: its smallest quantity {} or tick size {} has no decimal places",
              row.name, json::number::debug(min_qty), json::number::debug(tick));
      continue;
    }
    ent::UnifiedSymbolInfo info;
    info.symbol = ent::CurrencyPair(row.base_currency, row.quote_currency);
    info.quantity_precision = static_cast<std::uint8_t>(get_decimal_place(min_qty));
    info.price_precision = static_cast<std::uint8_t>(get_decimal_place(tick));
    info.exchange = exchange;
    info.tick_size = tick;
    // The row's own quantity bounds are not carried over, so these values cannot be used to reject
    // a size; Client::quantity_text checks against the listing instead.
    info.max_qty = kLargest;
    info.min_qty = 0;
    info.max_amount = kLargest;
    info.min_amount = 1;
    // Keyed by the venue's instrument name, not by the pair built from the two currencies.
    out.insert_or_assign(row.name, std::move(info));
  }
  return out;
}

}  // namespace qz_exchanges::zoomex::records

namespace qz_core::utils::json {

Result<qz_exchanges::zoomex::records::Wallet> Codec<qz_exchanges::zoomex::records::Wallet>::read(const Value& v) {
  // Only a value that is not an object fails the whole read; an empty object gives an empty
  // wallet.
  if (!v.is_object()) return invalid_type(v, "a map");
  qz_exchanges::zoomex::records::Wallet out;
  for (const auto& [coin, e] : v.as_object()) {
    auto r = qz_core::utils::json::read<qz_exchanges::zoomex::records::GetBalanceResult>(e);
    if (!r) {
      QZ_WARN("qz_core::utils::json", "Wallet coin {} left out: {}", coin, r.error().within(coin).display());
      // A skipped coin is simply missing from the result, so a missing coin does not prove a zero
      // balance.
      continue;
    }
    out.coins.insert_or_assign(coin, std::move(*r));
  }
  return out;
}

}  // namespace qz_core::utils::json
