// The unified exchange client factory: one credential and the shared symbol-information
// cache in, the REST client of the credential's exchange-and-market kind out, behind
// `UnifiedRestClient`.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_exchanges::client {

class Client {
 public:
  // Dispatches on the credential's kind alone. The Binance kinds (spot, spot margin, linear,
  // inverse, option), the Bybit kinds (linear, inverse, option, spot, spot margin, copy trading)
  // and the OKX swaps are built here (their instrument
  // lists go through `cache`); BitmartSpotMargin has no client ("This exchange is has no support
  // yet"); a kind whose connector is not part of this build fails with "<Kind> is not available
  // yet: its connector is not built". A construction's error is returned unchanged.
  static boost::asio::awaitable<
      qz_core::utils::Expected<std::unique_ptr<qz_core::domain::exchanges::rest_caller::UnifiedRestClient>>>
  unified_rest_client(qz_core::domain::exchanges::entities::ExchangeCredentials credentials,
                      qz_core::cache::SharedTextCache cache);
};

}  // namespace qz_exchanges::client
