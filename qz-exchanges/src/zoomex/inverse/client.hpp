// The Zoomex inverse-contract client: built without a request; a placement reads the instrument
// list when it names a symbol the client has not read (the listing, read again for a symbol it
// lacks) and checks its quantity against the instrument's bounds, as the linear client does. Its
// symbol information is fetched on each call.
#pragma once

#include <optional>

#include "qz-exchanges/src/venue/operations.hpp"
#include "qz-exchanges/src/zoomex/market.hpp"

namespace qz_exchanges::zoomex::inverse::client {

inline constexpr market::Market kInverse{.api = zoomex::API::InverseContract,
                                         .exchange = ent::Exchange::ZoomexInverse,
                                         .log_target = "qz_exchanges::zoomex::inverse::rest::client",
                                         .create_path = "/private/v1/order/create/inverse",
                                         .cancel_path = "/private/v1/order/cancel/inverse",
                                         .list_path = "/private/v1/order/list/inverse",
                                         .cancel_all_refusal = "not yet implemented",
                                         .placeholder_keys = true};

class Client : public market::Client {
 public:
  using market::Client::Client;

  // Connects (Demo and every environment without a host refused); sends nothing and leaves the
  // shared cache alone. A configuration without a key or secret signs with the placeholders
  // "MISSING API KEY" / "MISSING API SECRET".
  static venue::operation::Create<Client> create;

  venue::operation::SymbolInfo get_symbol_info;
};

}  // namespace qz_exchanges::zoomex::inverse::client
