// The Zoomex USDT-contract (linear) client: the instrument list from the shared cache or the
// venue at construction, placements checked against it.
#pragma once

#include <optional>

#include "qz-exchanges/src/venue/operations.hpp"
#include "qz-exchanges/src/zoomex/market.hpp"

namespace qz_exchanges::zoomex::linear::client {

inline constexpr market::Market kLinear{.api = zoomex::API::LinearContract,
                                        .exchange = ent::Exchange::ZoomexLinear,
                                        .log_target = "qz_exchanges::zoomex::linear::rest::client",
                                        .create_path = "/private/v1/order/create/usdt",
                                        .cancel_path = "/private/v1/order/cancel/usdt",
                                        .list_path = "/private/v1/order/list/usdt",
                                        .cancel_all_refusal = "not implemented"};

class Client : public market::Client {
 public:
  // Its refusals name the kind by its display text: "zoomex_linear does not support replace_order".
  static constexpr auto kRefusalKindText = qz_core::domain::exchanges::rest_caller::KindText::Display;
  using market::Client::Client;

  // Connects (Demo and every environment without a host refused first), then reads the
  // instrument list from the shared cache or fetches and stores it.
  static venue::operation::Create<Client> create;

  venue::operation::SymbolInfo get_symbol_info;
};

}  // namespace qz_exchanges::zoomex::linear::client
