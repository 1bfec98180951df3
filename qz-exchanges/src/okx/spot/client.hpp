// The OKX REST client of spot trading (OkxSpot): the spot operations (okx/spot/orders.hpp) and
// the order-book snapshot; OKX spot offers no amendment here. Built once; its operations may run
// concurrently.
#pragma once

#include <array>
#include <optional>

#include "qz-exchanges/src/okx/spot/orders.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::okx::spot::client {

namespace rc = qz_core::domain::exchanges::rest_caller;

class Client final : public spot::Client {
 public:
  static constexpr std::array kUnsupported{rc::Operation::ReplaceOrder};
  using spot::Client::Client;
  static venue::operation::Create<Client> create;

  venue::operation::OrderBook get_order_book_snapshot;
};

}  // namespace qz_exchanges::okx::spot::client
