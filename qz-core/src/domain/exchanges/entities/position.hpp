// The unified open-position record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_core::domain::exchanges::entities::position {

// The position mode is part of the side: a test for any long position must accept both OneWayLong
// and HedgeLong, and the same goes for shorts.
enum class PositionSide : std::uint8_t { Closed, OneWayLong, OneWayShort, HedgeLong, HedgeShort };
enum class PositionMargin : std::uint8_t { Cross, Isolated };

// A default record is a closed, zero-sized cross position on BybitLinear, so a conversion that
// leaves `exchange` or `margin` unset still yields a plausible-looking value.
struct UnifiedPosition {
  CurrencyPair symbol;
  double quantity = 0.0;
  double value = 0.0;
  double entry_price = 0.0;
  // None is distinct from 0.0: it leaves the figure absent instead of claiming that nothing was
  // realized.
  std::optional<double> cumulative_realized_pnl;
  double unrealized_pnl = 0.0;
  double liquidation_price = 0.0;
  PositionSide position_side = PositionSide::Closed;
  // The default is Cross, not none, so an unknown margin has to be assigned explicitly.
  std::optional<PositionMargin> margin = PositionMargin::Cross;  // none: unknown (the venue did not say)
  double initial_margin = 0.0;
  double leverage = 0.0;
  Exchange exchange = Exchange::BybitLinear;
  std::optional<utils::time::DateTime> updated_time;

  // Compares member by member, with doubles exact and `updated_time` included: two records of an
  // unchanged position with different update times are unequal.
  bool operator==(const UnifiedPosition&) const = default;
};

}  // namespace qz_core::domain::exchanges::entities::position

namespace qz_core::domain::exchanges::entities {
using position::PositionMargin;
using position::PositionSide;
using position::UnifiedPosition;
}  // namespace qz_core::domain::exchanges::entities

namespace qz_core::utils::json {
template <>
struct EnumInfo<domain::exchanges::entities::position::PositionSide> {
  using E = domain::exchanges::entities::position::PositionSide;
  static constexpr std::string_view type_name = "PositionSide";
  // The array's size is deduced from its entries, not from the enum, so a new side needs its own
  // entry here.
  static constexpr std::array variants = {
      Variant<E>{E::Closed, "Closed", "Closed", {}}, Variant<E>{E::OneWayLong, "OneWayLong", "OneWayLong", {}},
      Variant<E>{E::OneWayShort, "OneWayShort", "OneWayShort", {}},
      Variant<E>{E::HedgeLong, "HedgeLong", "HedgeLong", {}}, Variant<E>{E::HedgeShort, "HedgeShort", "HedgeShort", {}}};
};
template <>
struct EnumInfo<domain::exchanges::entities::position::PositionMargin> {
  using E = domain::exchanges::entities::position::PositionMargin;
  static constexpr std::string_view type_name = "PositionMargin";
  static constexpr std::array variants = {Variant<E>{E::Cross, "Cross", "Cross", {}},
                                          Variant<E>{E::Isolated, "Isolated", "Isolated", {}}};
};
}  // namespace qz_core::utils::json
