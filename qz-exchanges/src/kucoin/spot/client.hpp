// The KuCoin spot REST client (KucoinSpot): the spot operations, orders on the spot route or,
// when their extra parameters ask for borrowing or repayment ("auto_borrow", "auto_repay"), on
// the margin route, and batches of one symbol's orders.
#pragma once

#include <array>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/kucoin/spot/market.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::kucoin::spot::client {

extern const market::Market kMarket;

class Client final : public market::Client {
 public:
  // "KucoinSpot does not support replace_order".
  static constexpr std::array kUnsupported = {qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};

  using market::Client::Client;
  static venue::operation::Create<Client> create;

  venue::operation::PlaceOrder<records::CreateOrderResult> place_order;
  venue::operation::PlaceBatch<records::CreateBatchOrderResult> place_batch_order;

  // POST /api/v1/margin/order with the order's "auto_borrow" / "auto_repay".
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_margin_order(ent::OrderRequest order) const;
};

}  // namespace qz_exchanges::kucoin::spot::client
