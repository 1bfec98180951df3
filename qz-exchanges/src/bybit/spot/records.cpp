/*
 * Turns the venue's collateral rows into unified spot-margin records and picks out those a caller
 * asked for. select_assets drives the work and converts each match with into_unified.
 */
#include "qz-exchanges/src/bybit/spot/records.hpp"

namespace qz_exchanges::bybit::spot::records {

ent::UnifiedSpotMarginInfo into_unified(const bybit::records::GetCollateralInfo& row, ent::Exchange exchange) {
  ent::UnifiedSpotMarginInfo info;
  info.coin = row.currency;
  info.max_borrowable = row.max_borrowing_amount;
  info.min_borrowable = 0.0;
  info.borrowed = row.borrow_amount;
  info.net_asset = row.max_borrowing_amount;
  info.hourly_interest_rate = row.hourly_borrow_rate;
  info.is_borrowable = row.borrowable;
  info.exchange = exchange;
  return info;
}

std::vector<ent::UnifiedSpotMarginInfo> select_assets(const bybit::records::CollateralInfoList& list,
                                                      const std::vector<std::string>& assets, ent::Exchange exchange,
                                                      std::vector<std::string>* missing) {
  std::vector<ent::UnifiedSpotMarginInfo> out;
  out.reserve(assets.size());
  for (const auto& asset : assets) {
    const bybit::records::GetCollateralInfo* found = nullptr;
    // The first row whose currency equals the asset exactly wins, and `found` points into `list`,
    // so no row is copied.
    for (const auto& row : list.list)
      if (row.currency == asset) {
        found = &row;
        break;
      }
    // With a null `missing`, an absent asset is dropped silently. For BTC, XYZ, BTC and a list
    // with only BTC, `out` has two records.
    if (found) out.push_back(into_unified(*found, exchange));
    else if (missing) missing->push_back(asset);
  }
  return out;
}

}  // namespace qz_exchanges::bybit::spot::records
