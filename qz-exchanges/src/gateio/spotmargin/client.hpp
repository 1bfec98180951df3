// The Gate.io cross-margin REST client (GateIoSpotMargin): the spot client's operations on the
// cross-margin account (spot/client.hpp, under the margin row of its rules: orders borrow what
// the account lacks) and the borrowing information per currency. Batches are not offered
// ("GateIoSpotMargin has yet to implement place_batch_order").
#pragma once

#include <string>
#include <vector>

#include "qz-exchanges/src/gateio/spot/client.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::gateio::spotmargin::client {

using spot::client::Environment;

class Client final : public spot::client::Shared {
 public:
  using Shared::Shared;
  static venue::operation::Create<Client> create;

  venue::operation::SpotMarginInfo get_spot_margin_info;
};

}  // namespace qz_exchanges::gateio::spotmargin::client
