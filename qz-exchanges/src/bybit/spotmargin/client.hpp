// The Bybit V5 spot-margin REST client (BybitSpotMargin): the twin operations (spot/twin),
// every placement borrowing, and the collateral information. The venue offers no order book
// snapshot to this client; funding rates and batches are not implemented.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "qz-exchanges/src/bybit/spot/twin.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::bybit::spotmargin::client {

class Client final : public spot::twin::Client {
 public:
  using Operation = qz_core::domain::exchanges::rest_caller::Operation;
  static constexpr std::array kUnsupported{Operation::GetOrderBookSnapshot};
  explicit Client(spot::twin::Record record) : spot::twin::Client(spot::twin::kSpotMargin, std::move(record)) {}
  static venue::operation::Create<Client> create;

  // The collateral terms of the asked assets, in the asked order (an asset the venue does not
  // list is left out and logged at ERROR).
  awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> get_spot_margin_info(std::vector<std::string> assets) const {
    return collateral(std::move(assets));
  }
};

}  // namespace qz_exchanges::bybit::spotmargin::client
