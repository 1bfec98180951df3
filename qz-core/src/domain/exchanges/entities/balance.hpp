// The unified wallet-balance record (one coin).
#pragma once

#include <optional>
#include <string>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"

namespace qz_core::domain::exchanges::entities::balance {

// An empty margin figure differs from one holding 0.0, both for readers and under the comparison
// below, so a connector can leave out what its venue does not report.
struct UnifiedBalance {
  Exchange exchange = Exchange::BybitLinear;
  std::string coin{};
  double wallet_balance = 0.0;
  double available_balance = 0.0;
  std::optional<double> initial_margin{};
  std::optional<double> margin_balance{};
  std::optional<double> maintenance_margin{};

  // Compares the doubles exactly, with no tolerance; a NaN figure makes a record unequal even to
  // itself.
  bool operator==(const UnifiedBalance&) const = default;
};

}  // namespace qz_core::domain::exchanges::entities::balance

namespace qz_core::domain::exchanges::entities {
using balance::UnifiedBalance;
}
