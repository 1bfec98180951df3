// The unified exchange client factory: one credential and the shared symbol-information
// cache in, the REST client of the credential's exchange-and-market kind out, behind
// `UnifiedRestClient` — or its private position listener, behind `UnifiedPositionListener`.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/client/ws_config.hpp"

namespace qz_exchanges::client {

class Client {
 public:
  // Dispatches on the credential's kind alone, through the kind's row (rows.hpp; the venues of
  // the build register theirs, venues.def): the row's construction builds the client (its
  // instrument list through `cache`), or the row's refusal is the error (BitmartSpotMargin: "This
  // exchange is has no support yet"); a kind no venue of this build serves fails with "<Kind> is
  // not available yet: its connector is not built". A construction's error is returned unchanged.
  static boost::asio::awaitable<
      qz_core::utils::Expected<std::unique_ptr<qz_core::domain::exchanges::rest_caller::UnifiedRestClient>>>
  unified_rest_client(qz_core::domain::exchanges::entities::ExchangeCredentials credentials,
                      qz_core::cache::SharedTextCache cache);

  // Dispatches on the credential's kind alone, through the kind's row, and builds the kind's
  // private client, connected and logged in, with its instrument map (through `cache`). A kind
  // without a listener fails with the row's refusal as Unknown (a spot or spot-margin kind: "Spot
  // market does not support position listener"; BybitCopyTrade and the Zoomex, Bitmart and MEXC
  // futures: "This exchange is has no support yet"), a kind whose listener is not part of this
  // build with Unknown "<Kind> position listener is not available yet: its connector is not
  // built". An environment without a stream host (Bybit Demo, OKX Testnet) fails in the
  // construction (InitialBaseUrl) before any connection. A construction's error is returned
  // unchanged.
  static boost::asio::awaitable<std::expected<
      std::unique_ptr<qz_core::domain::exchanges::position_aggregator::UnifiedPositionListener>,
      qz_core::domain::exchanges::common::WebsocketError>>
  unified_position_listener(
      qz_core::domain::exchanges::entities::ExchangeCredentials credentials, qz_core::cache::SharedTextCache cache,
      ws_config::WsConnectionSettings settings = ws_config::WsConnectionSettings::listener(),
      std::optional<std::string> client_id = std::nullopt,
      qz_core::client::ws::models::ReconnectOptions reconnect_options =
          qz_core::client::ws::models::ReconnectOptions::defaults());
};

}  // namespace qz_exchanges::client
