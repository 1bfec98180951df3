// The Bybit V5 REST client of linear contracts (category "linear"): the contract operations
// plus amendments, the order book snapshot and batches. Built once (instrument list from the
// shared cache or the venue); its operations may run concurrently.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "qz-exchanges/src/bybit/contract/client.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::bybit::linear::client {

namespace records = bybit::records;

class Client final : public contract::Client {
 public:
  using contract::Client::Client;
  static venue::operation::Create<Client> create;

  venue::operation::ReplaceOrder<records::ReplaceOrderResult> replace_order;
  venue::operation::OrderBook get_order_book_snapshot;
  venue::operation::PlaceBatch<records::CreateBatchOrderResult> place_batch_order;
  venue::operation::CancelBatch<records::CancelBatchOrderResult> cancel_batch_order;
  venue::operation::ReplaceBatch<records::ReplaceBatchOrderResult> replace_batch_order;
};

}  // namespace qz_exchanges::bybit::linear::client
