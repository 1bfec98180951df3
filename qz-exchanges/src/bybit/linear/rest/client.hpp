// The Bybit V5 REST client of linear contracts (category "linear"), behind the unified client
// interface. The client is built once (instrument list loaded from the shared cache or the
// venue) and never changes; its operations may run concurrently.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "qz-exchanges/src/bybit/rest_client.hpp"

namespace qz_exchanges::bybit::linear::rest::client {

namespace ent = qz_core::domain::exchanges::entities;
namespace models = bybit::models;
using boost::asio::awaitable;
using qz_core::utils::Expected;

inline constexpr std::string_view kLogTarget = "qz_exchanges::bybit::linear::rest::client";

class Client final : public rest_client::ClientBase {
 public:
  static awaitable<Expected<std::unique_ptr<Client>>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                             Environment environment);

  // The venue operations only this kind offers.
  awaitable<Expected<ent::UnifiedOrder<models::ReplaceOrderResult>>> replace_order(
      ent::ReplaceOrderRequest request) const override;
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const override;
  awaitable<Expected<std::vector<ent::UnifiedOrder<models::CreateBatchOrderResult>>>> place_batch_order(
      std::vector<ent::OrderRequest> orders) const override;
  awaitable<Expected<std::vector<ent::UnifiedOrder<models::CancelBatchOrderResult>>>> cancel_batch_order(
      std::vector<ent::CancelOrderRequest> requests) const override;
  awaitable<Expected<std::vector<ent::UnifiedOrder<models::ReplaceBatchOrderResult>>>> replace_batch_order(
      std::vector<ent::ReplaceOrderRequest> requests) const override;

 private:
  friend class rest_client::ClientBase;
  explicit Client(rest_common::Core core) : ClientBase(std::move(core)) {}
};

// The traits of this client kind.
const rest_common::Kind& kind();

}  // namespace qz_exchanges::bybit::linear::rest::client
