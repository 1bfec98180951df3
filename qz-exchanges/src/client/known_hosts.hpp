// Every host this library calls, by venue: what each key of MARANTHEX_ENDPOINTS must name. Built
// once from the venues' host tables (every family, network and endpoint kind their `base_url`
// serves) and the stream servers KuCoin's token replies name.
#pragma once

#include <string_view>

#include "qz-core/src/client/endpoints.hpp"

namespace qz_exchanges::client {

const qz_core::client::endpoints::KnownHosts& known_hosts();

// The check a venue's client makes of the setting before it calls `address` (a host, or a URL):
// every key names one of `known_hosts()`, else the error names the hosts of `address`'s venue.
qz_core::client::endpoints::HostCheck host_check(std::string_view address);

}  // namespace qz_exchanges::client
