// The Bybit V5 REST client of inverse (coin-settled) contracts (category "inverse"): the
// contract operations. Placements always send positionIdx "0"; the open-order listing follows
// every cursor. The venue offers no amendments and no order book snapshot here; batches and
// spot-margin information are not implemented.
#pragma once

#include <array>
#include <string_view>

#include "qz-exchanges/src/bybit/contract/client.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::bybit::inverse::client {

class Client final : public contract::Client {
 public:
  using Operation = qz_core::domain::exchanges::rest_caller::Operation;
  static constexpr std::array kUnsupported{Operation::ReplaceOrder, Operation::GetOrderBookSnapshot};
  using contract::Client::Client;
  static venue::operation::Create<Client> create;
};

}  // namespace qz_exchanges::bybit::inverse::client
