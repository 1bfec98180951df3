/*
 * Turns a family into its texts through the `EnumInfo` table in the header, and builds client
 * names and cache keys from them.
 */
#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::venue {

std::string_view family_debug(Family family) { return qz_core::utils::json::enum_name(family); }

std::string_view family_text(Family family) { return qz_core::utils::json::enum_text(family); }

std::string family_name(std::string_view venue, Family family) {
  // Takes the lower-case text, so changing it in the `EnumInfo` table also changes the default
  // client ids.
  return qz_core::client::endpoints::family_name(venue, family_text(family));
}

qz_core::utils::Expected<std::string> listing_key(std::string_view listing,
                                                  qz_core::client::endpoints::EndpointKind kind,
                                                  qz_core::domain::exchanges::entities::Environment environment,
                                                  qz_core::utils::Expected<std::string> host, std::string_view suffix) {
  // Must come before `*host` is read below; the host's own error is passed on unchanged.
  if (!host) return std::unexpected(std::move(host.error()));
  namespace endpoints = qz_core::client::endpoints;
  // Environment and host are both parts of the key, so lists that differ in either get different
  // parts.
  return endpoints::cache_key({endpoints::endpoint_name(listing, kind),
                               qz_core::domain::exchanges::entities::environment_text(environment), *host, suffix});
}

}  // namespace qz_exchanges::venue
