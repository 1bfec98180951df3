// The KuCoin REST client of USDT-margined futures (KucoinLinear): the futures operations and
// the order book. Orders are sized in base units (lots of the contract's multiplier).
#pragma once

#include <array>
#include <optional>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/kucoin/contract/client.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::kucoin::linear::client {

extern const market::Market kMarket;

class Client final : public contract::Client {
 public:
  // "KucoinLinear does not support replace_order".
  static constexpr std::array kUnsupported = {qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};

  using contract::Client::Client;
  static venue::operation::Create<Client> create;

  venue::operation::OrderBook get_order_book_snapshot;
};

}  // namespace qz_exchanges::kucoin::linear::client
