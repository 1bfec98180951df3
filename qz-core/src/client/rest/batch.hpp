// Per-entry verdicts of batch replies: a venue that answers a batch entry by entry (Bybit's
// "retExtInfo" list, OKX's sCode/sMsg, Binance's {code, msg} elements) marks each refused
// entry's reply record with its verdict; the unified order of such an entry has no exchange
// order id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/withheld.hpp"

namespace qz_core::client::rest::batch {

// The venue's verdict on one refused entry.
struct EntryRejection {
  std::int64_t code = 0;
  std::string msg;
  bool operator==(const EntryRejection&) const = default;
};

// WARN "[<operation>] entry <i> (<symbol> <client order id>) was rejected: code <code>, <msg>"
// under `log_target` for each order whose reply record (`orig.rejection`) holds a verdict; the
// venue's words without the request's credentials (`withheld`: the reply's).
template <class Entry>
void warn_rejections(std::string_view log_target, std::string_view operation,
                     const std::vector<domain::exchanges::entities::UnifiedOrder<Entry>>& orders,
                     const utils::withheld::Withheld& withheld) {
  for (std::size_t i = 0; i < orders.size(); ++i)
    if (const auto& r = orders[i].orig.rejection)
      QZ_WARN(log_target, "{}",
              withheld.shown(fmt::format("[{}] entry {} ({} {}) was rejected: code {}, {}", operation, i,
                                         orders[i].symbol.value_or(""), orders[i].client_order_id.value, r->code,
                                         r->msg)));
}

}  // namespace qz_core::client::rest::batch
