// What the Bybit spot and spot-margin clients read beyond the shared V5 records: the
// collateral rows as unified spot-margin records.
#pragma once

#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-exchanges/src/bybit/records.hpp"

namespace qz_exchanges::bybit::spot::records {

namespace ent = qz_core::domain::exchanges::entities;

// One collateral row: the coin, its borrowing limit (also its net asset, which the venue does
// not report here), no minimum, the amount borrowed, the hourly rate and whether it can be
// borrowed.
ent::UnifiedSpotMarginInfo into_unified(const bybit::records::GetCollateralInfo& row, ent::Exchange exchange);

// The records of the asked assets in the asked order (an asset asked twice comes twice); an
// asset the list lacks is left out and named in `missing`.
std::vector<ent::UnifiedSpotMarginInfo> select_assets(const bybit::records::CollateralInfoList& list,
                                                      const std::vector<std::string>& assets, ent::Exchange exchange,
                                                      std::vector<std::string>* missing);

}  // namespace qz_exchanges::bybit::spot::records
