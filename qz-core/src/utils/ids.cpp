/*
 * Hands out random UUIDs, as values or as text, from a generator that threads do not share.
 */
#include "qz-core/src/utils/ids.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace qz_core::utils::ids {

boost::uuids::uuid random_uuid() {
  thread_local boost::uuids::random_generator_mt19937 gen;
  return gen();
}

std::string random_uuid_text() { return boost::uuids::to_string(random_uuid()); }

}  // namespace qz_core::utils::ids
