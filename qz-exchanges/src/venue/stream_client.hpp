// The client of a venue's WebSocket endpoint that nothing in the system connects yet: data only,
// its id and the endpoint's address. A venue names the type where its stream client lives:
//
//   namespace qz_exchanges::mexc::inverse::ws::public_::client {
//   using Client = qz_exchanges::venue::StreamClient;
//   }
//   auto c = Client::at("mexc-inverse_contract", mexc::base_url(api, env, EndpointKind::WebsocketPublic));
#pragma once

#include <string>
#include <string_view>

#include "qz-core/src/utils/error.hpp"

namespace qz_exchanges::venue {

class StreamClient {
 public:
  StreamClient(std::string client_id, std::string endpoint)
      : client_id_(std::move(client_id)), endpoint_(std::move(endpoint)) {}

  // From a row of the venue's host table (host and path, no scheme): "wss://" and the row, with
  // the endpoint-override setting (MARANTHEX_ENDPOINTS) applied. A refused row (an environment
  // the venue does not serve) is the error.
  static qz_core::utils::Expected<StreamClient> at(std::string client_id,
                                                   qz_core::utils::Expected<std::string> row);

  std::string client_id() const { return client_id_; }
  const std::string& endpoint() const { return endpoint_; }
  // Client { endpoint: "wss://..." }
  std::string debug() const;

 private:
  std::string client_id_;
  std::string endpoint_;
};

}  // namespace qz_exchanges::venue
