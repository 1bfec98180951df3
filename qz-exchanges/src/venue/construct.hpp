// A market client's REST construction behind the unified interface: the function its factory
// row names (`.rest = &venue::rest<Client>`). Declared here, where the rows are written; defined
// in adapt.hpp, which only the market's client.cpp includes and instantiates it once, at global
// scope:
//
//   QZ_VENUE_REST(qz_exchanges::gateio::linear::client::Client);
//
// `C::create(config, environment)` builds the client (awaitable<Expected<C>>); the one adapter
// (rest_caller::adapt) turns it into a UnifiedRestClient.
#pragma once

#include <utility>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/client/ws_config.hpp"

namespace qz_exchanges::venue {

template <class C>
client::config::UnifiedConstruction rest(client::config::RestConfigCachedWithAPI config,
                                         qz_core::domain::exchanges::entities::Environment environment);

// A position-listener construction over one of a venue's market values, for a factory row:
// `.listener = &venue::listener<&ws::positions::create_listener, &ws::positions::kLinear>` with
// `create_listener(const Market&, WebsocketConfigCachedWithAPI)`.
template <auto Create, auto Market>
client::ws_config::ListenerConstruction listener(client::ws_config::WebsocketConfigCachedWithAPI config) {
  return Create(*Market, std::move(config));
}

}  // namespace qz_exchanges::venue
