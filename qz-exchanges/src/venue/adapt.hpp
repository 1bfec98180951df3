// The definition of venue::rest<C> (construct.hpp): include it only in the market's client.cpp,
// which instantiates it once; it brings the unified interface with it.
#pragma once

#include <utility>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/venue/construct.hpp"

namespace qz_exchanges::venue {

template <class C>
client::config::UnifiedConstruction rest(client::config::RestConfigCachedWithAPI config,
                                         qz_core::domain::exchanges::entities::Environment environment) {
  // The account's credentials: no error of the client shows them, whatever the venue quotes.
  qz_core::utils::withheld::Withheld secrets;
  for (const auto* value : {&config.api_key, &config.api_secret, &config.api_passphrase}) secrets.add(*value);
  auto built = co_await C::create(std::move(config), environment);
  co_return qz_core::domain::exchanges::rest_caller::adapt(std::move(built), std::move(secrets));
}

}  // namespace qz_exchanges::venue

// The one instantiation of a market client's construction (at global scope in its client.cpp).
#define QZ_VENUE_REST(Client)                                                                     \
  template qz_exchanges::client::config::UnifiedConstruction qz_exchanges::venue::rest<Client>( \
      qz_exchanges::client::config::RestConfigCachedWithAPI, qz_core::domain::exchanges::entities::Environment)

