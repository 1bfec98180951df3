// Random identifiers: the one generator of ids that must be unique but need not be secret
// (request ids, simulated order ids, run ids).
#pragma once

#include <string>

#include <boost/uuid/uuid.hpp>

namespace qz_core::utils::ids {

// A random version-4 UUID from a per-thread generator seeded once from the system: no system
// call per id.
boost::uuids::uuid random_uuid();
// Its hyphenated lower-case text.
std::string random_uuid_text();

}  // namespace qz_core::utils::ids
