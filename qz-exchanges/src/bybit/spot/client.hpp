// The Bybit V5 spot REST client (BybitSpot): the twin operations (spot/twin) and the
// order book snapshot. Spot-margin information, funding rates and batches are not implemented.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "qz-exchanges/src/bybit/spot/twin.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::bybit::spot::client {

class Client final : public spot::twin::Client {
 public:
  explicit Client(spot::twin::Record record) : spot::twin::Client(spot::twin::kSpot, std::move(record)) {}
  static venue::operation::Create<Client> create;

  // The order book snapshot of a pair (the extra parameters are not read).
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params>) const {
    return order_book(std::move(pair));
  }
};

}  // namespace qz_exchanges::bybit::spot::client
