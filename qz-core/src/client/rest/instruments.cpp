/*
 * Joins the exchange text, the environment text and the listing into one cache key, as
 * "<exchange>-<environment>_<listing>", so lists differing in one part stay apart.
 */
#include "qz-core/src/client/rest/instruments.hpp"

namespace qz_core::client::rest::instruments {

std::string cache_key(Exchange kind, Environment environment, std::string_view listing) {
  return std::string(domain::exchanges::entities::exchange_text(kind)) + "-" +
         std::string(domain::exchanges::entities::environment_text(environment)) + "_" + std::string(listing);
}

}  // namespace qz_core::client::rest::instruments
