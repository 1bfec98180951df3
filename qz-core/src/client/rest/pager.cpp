/*
 * Words the error `collect` returns when a listing needs more pages than its cap.
 */
#include "qz-core/src/client/rest/pager.hpp"

#include <fmt/format.h>

namespace qz_core::client::rest::pager {

std::string too_many_pages(const Listing& listing) {
  return fmt::format("{} {} pages; refusing a partial list", listing.too_long, listing.max_pages);
}

}  // namespace qz_core::client::rest::pager
