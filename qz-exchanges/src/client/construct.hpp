// The construction function of a market client behind the unified interface, for the kinds'
// unified.cpp files (what the factory awaits): `C::create(config, environment)`, then the one
// adapter. Include it only in .cpp files: it brings the unified interface with it.
#pragma once

#include <utility>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/client/config.hpp"

namespace qz_exchanges::client {

template <class C>
config::UnifiedConstruction construct(config::RestConfigCachedWithAPI config,
                                      qz_core::domain::exchanges::entities::Environment environment) {
  auto built = co_await C::create(std::move(config), environment);
  co_return qz_core::domain::exchanges::rest_caller::adapt(std::move(built));
}

}  // namespace qz_exchanges::client
