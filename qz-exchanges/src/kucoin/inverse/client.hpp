// The KuCoin REST client of coin-margined futures (KucoinInverse): the futures operations;
// orders are counted in whole contracts. It offers no order book.
#pragma once

#include <array>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/kucoin/contract/client.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::kucoin::inverse::client {

extern const market::Market kMarket;

class Client final : public contract::Client {
 public:
  // "KucoinInverse does not support replace_order" / "... get_order_book_snapshot".
  static constexpr std::array kUnsupported = {qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder,
                                              qz_core::domain::exchanges::rest_caller::Operation::GetOrderBookSnapshot};

  using contract::Client::Client;
  static venue::operation::Create<Client> create;
};

}  // namespace qz_exchanges::kucoin::inverse::client
