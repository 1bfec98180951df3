// The OKX REST client of coin-margined perpetual swaps (OkxInverse): the swap operations; OKX
// offers this client no single amendment and no order-book snapshot. Built once (instrument
// list from the shared cache or OKX); its operations may run concurrently.
#pragma once

#include <array>

#include "qz-exchanges/src/okx/contract/client.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::okx::inverse::client {

namespace rc = qz_core::domain::exchanges::rest_caller;

class Client final : public contract::Client {
 public:
  static constexpr std::array kUnsupported{rc::Operation::ReplaceOrder, rc::Operation::GetOrderBookSnapshot};
  using contract::Client::Client;
  static venue::operation::Create<Client> create;
};

}  // namespace qz_exchanges::okx::inverse::client
