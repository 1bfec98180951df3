// The OKX REST client of margin trading on spot instruments (OkxSpotMargin): cross-margin
// orders with automatic borrowing (okx/spot/orders.hpp) and the borrowing quota of assets; OKX
// offers it no amendment and no order-book snapshot here. Built once; its operations may run
// concurrently.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "qz-exchanges/src/okx/spot/orders.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::okx::spotmargin::client {

namespace rc = qz_core::domain::exchanges::rest_caller;

class Client final : public spot::Client {
 public:
  static constexpr std::array kUnsupported{rc::Operation::ReplaceOrder, rc::Operation::GetOrderBookSnapshot};
  using spot::Client::Client;
  static venue::operation::Create<Client> create;

  venue::operation::SpotMarginInfo get_spot_margin_info;
};

}  // namespace qz_exchanges::okx::spotmargin::client
