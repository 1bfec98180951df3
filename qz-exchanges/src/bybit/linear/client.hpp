// The Bybit V5 REST client of linear contracts (category "linear"): the contract operations
// plus amendments, the order book snapshot and batches. Built once (instrument list from the
// shared cache or the venue); its operations may run concurrently.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "qz-exchanges/src/bybit/contract/client.hpp"

namespace qz_exchanges::bybit::linear::client {

namespace ent = qz_core::domain::exchanges::entities;
namespace records = bybit::records;
using boost::asio::awaitable;
using qz_core::utils::Expected;

class Client final : public contract::Client {
 public:
  using contract::Client::Client;
  static awaitable<Expected<Client>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                            Environment environment);

  awaitable<Expected<ent::UnifiedOrder<records::ReplaceOrderResult>>> replace_order(ent::ReplaceOrderRequest request) const;
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const;
  // Batches: one unified order per entry in reply order; an entry the venue refused has no
  // exchange order id, carries the verdict and is logged (WARN).
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::CreateBatchOrderResult>>>> place_batch_order(
      std::vector<ent::OrderRequest> orders) const;
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::CancelBatchOrderResult>>>> cancel_batch_order(
      std::vector<ent::CancelOrderRequest> requests) const;
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::ReplaceBatchOrderResult>>>> replace_batch_order(
      std::vector<ent::ReplaceOrderRequest> requests) const;
};

}  // namespace qz_exchanges::bybit::linear::client
