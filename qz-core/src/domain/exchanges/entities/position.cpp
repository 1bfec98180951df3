/*
 * Names the position enums through the shared JSON enum helper, for which the header supplies the
 * `EnumInfo` tables.
 */
#include "qz-core/src/domain/exchanges/entities/position.hpp"

namespace qz_core::domain::exchanges::entities::position {

std::string_view position_side_name(PositionSide s) { return utils::json::enum_name(s); }
std::string_view position_margin_name(PositionMargin m) { return utils::json::enum_name(m); }

}  // namespace qz_core::domain::exchanges::entities::position
