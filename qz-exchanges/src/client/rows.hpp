// The factory as a table: each venue registers one row per kind it serves (its REST
// construction or the refusal, its position listener or the refusal), and lists itself once in
// venues.def. The factory (factory.cpp) reads the rows; a kind no venue registers is "not
// available yet".
//
//   // <venue>/market.cpp
//   constexpr client::rows::Row kRows[] = {
//       {.kind = Exchange::GateIoLinear, .rest = &venue::rest<linear::client::Client>,
//        .listener = &ws::positions::create_linear},
//       {.kind = Exchange::GateIoSpot, .rest = &venue::rest<spot::client::Client>,
//        .listener_refusal = client::rows::kSpotHasNoListener},
//   };
#pragma once

#include <span>
#include <string_view>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/client/ws_config.hpp"

namespace qz_exchanges::client::rows {

// A kind's REST client behind the unified interface, from the configuration the factory fills
// from the credential (key, secret, passphrase, cache) and the credential's environment.
using RestConstruction = config::UnifiedConstruction (*)(config::RestConfigCachedWithAPI config,
                                                        qz_core::domain::exchanges::entities::Environment environment);
// A kind's position listener behind the unified interface.
using ListenerConstruction = ws_config::ListenerConstruction (*)(ws_config::WebsocketConfigCachedWithAPI config);

// The refusals the factory gives (the system's own texts).
inline constexpr std::string_view kNoSupportYet = "This exchange is has no support yet";
inline constexpr std::string_view kSpotHasNoListener = "Spot market does not support position listener";

struct Row {
  qz_core::domain::exchanges::entities::Exchange kind;
  // The REST construction; none: `rest_refusal` (or, empty, "<Kind> is not available yet: its
  // connector is not built").
  RestConstruction rest = nullptr;
  std::string_view rest_refusal{};
  // The position-listener construction; none: `listener_refusal` (an Unknown WebsocketError),
  // or, empty, "<Kind> position listener is not available yet: its connector is not built".
  ListenerConstruction listener = nullptr;
  std::string_view listener_refusal{};
};

// The row of a kind in this build: its venue's (venues.def), or null when no venue of the build
// serves the kind.
const Row* row_of(qz_core::domain::exchanges::entities::Exchange kind);

}  // namespace qz_exchanges::client::rows
