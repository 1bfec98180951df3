/*
 * Builds a WebSocket client's id and address from a host-table row, failing on a refused row or on
 * unreadable endpoint overrides.
 */
#include "qz-exchanges/src/venue/stream_client.hpp"

#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/client/known_hosts.hpp"

namespace qz_exchanges::venue {

qz_core::utils::Expected<StreamClient> StreamClient::at(std::string client_id,
                                                        qz_core::utils::Expected<std::string> row) {
  if (!row) return std::unexpected(std::move(row.error()));
  // The host check takes the bare row, while apply_url takes the row with its scheme, so the
  // prefix is added only after the overrides were read.
  auto overrides = qz_core::client::endpoints::EndpointOverrides::from_env(client::host_check(*row));
  if (!overrides) return qz_core::utils::make_error("Invalid configuration: " + overrides.error().display());
  return StreamClient(std::move(client_id), overrides->apply_url("wss://" + *row));
}

std::string StreamClient::debug() const {
  return "Client { endpoint: " + qz_core::utils::json::debug::str(endpoint_) + " }";
}

}  // namespace qz_exchanges::venue
