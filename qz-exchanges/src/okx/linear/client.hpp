// The OKX REST client of USDT-margined perpetual swaps (OkxLinear): the swap operations plus the
// single amendment and the order-book snapshot. Built once (instrument list from the shared
// cache or OKX); its operations may run concurrently.
#pragma once

#include <optional>

#include "qz-exchanges/src/okx/contract/client.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::okx::linear::client {

namespace records = okx::records;

class Client final : public contract::Client {
 public:
  using contract::Client::Client;
  static venue::operation::Create<Client> create;

  venue::operation::ReplaceOrder<records::ReplaceOrderResult> replace_order;
  venue::operation::OrderBook get_order_book_snapshot;
};

}  // namespace qz_exchanges::okx::linear::client
