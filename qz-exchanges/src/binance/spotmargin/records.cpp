/*
 * Turns parsed margin replies into the exchange-neutral records that the client returns. The order
 * overloads pick which client order id to carry, then share one template that stamps the exchange.
 * The margin-terms overload joins three separately fetched lists by asset name. Nothing here keeps
 * state or does I/O.
 */
#include "qz-exchanges/src/binance/spotmargin/records.hpp"

#include <algorithm>
#include <limits>

namespace qz_exchanges::binance::spotmargin::records {

namespace {

constexpr auto kExchange = ent::Exchange::BinanceSpotMargin;

template <class R>
ent::UnifiedOrder<R> unified_order(R r, std::string client_order_id) {
  const double qty = r.orig_quantity;
  return bm::unified_order(std::move(r), kExchange, std::move(client_order_id), qty, std::nullopt);
}

// The first row of `rows` whose asset is `asset`.
template <class Row>
const Row* first_of(const std::vector<Row>& rows, const std::string& asset) {
  auto it = std::ranges::find(rows, asset, &Row::asset);
  // The pointer refers into the caller's vector, so it holds only while that vector lives
  // unchanged; null means no match.
  return it == rows.end() ? nullptr : &*it;
}

}  // namespace

Expected<ent::SymbolInfoMap> into_unified(const SymbolInfoResult& info) {
  auto unified = sm::into_unified(info);
  // Entries are restamped in place; an error from the spot conversion passes through untouched.
  if (unified)
    for (auto& [symbol, u] : *unified) u.exchange = kExchange;
  return unified;
}

ent::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult r) {
  // Copied before the move: argument evaluation order is unspecified, so reading the id inside the
  // call could find an already emptied string.
  std::string id = r.client_order_id;
  return unified_order(std::move(r), std::move(id));
}

ent::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult r) {
  std::string id = r.orig_client_order_id;
  return unified_order(std::move(r), std::move(id));
}

ent::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult r) {
  std::string id = r.client_order_id;
  return unified_order(std::move(r), std::move(id));
}

ent::UnifiedSpotMarginInfo into_unified(const MarginAssetInfo& row, const std::vector<UserAsset>& account,
                                        ent::Exchange exchange, const std::vector<HourlyInterestRate>& rates) {
  const UserAsset* held = first_of(account, row.asset_name);
  const HourlyInterestRate* rate = first_of(rates, row.asset_name);
  // A missing row and a true zero look alike here: with a rate of 0.00001 but no account row,
  // borrowed and net_asset are 0.0 and the rate stays 0.00001.
  return ent::UnifiedSpotMarginInfo{.coin = row.asset_name,
                                    .max_borrowable = std::numeric_limits<double>::max(),
                                    .min_borrowable = row.user_min_borrow,
                                    .borrowed = held ? held->borrowed : 0.0,
                                    .net_asset = held ? held->net_asset : 0.0,
                                    .hourly_interest_rate = rate ? rate->next_hourly_interest_rate : 0.0,
                                    .is_borrowable = row.is_borrowable,
                                    .exchange = exchange};
}

}  // namespace qz_exchanges::binance::spotmargin::records
