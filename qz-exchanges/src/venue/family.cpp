#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::venue {

std::string_view family_debug(Family family) { return qz_core::utils::json::enum_name(family); }

std::string_view family_text(Family family) { return qz_core::utils::json::enum_text(family); }

std::string family_name(std::string_view venue, Family family) {
  return qz_core::client::endpoints::family_name(venue, family_text(family));
}

}  // namespace qz_exchanges::venue
