// The Bybit V5 REST client of linear contracts (category "linear"), behind the unified client
// interface. The client is built once (instrument list loaded from the shared cache or the
// venue) and never changes; its operations may run concurrently.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/bybit/rest_common.hpp"

namespace qz_exchanges::bybit::linear::rest::client {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace models = bybit::models;
using boost::asio::awaitable;
using qz_core::utils::Expected;

inline constexpr std::string_view kLogTarget = "qz_exchanges::bybit::linear::rest::client";

class Client final : public rc::UnifiedRestClient {
 public:
  static awaitable<Expected<std::unique_ptr<Client>>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                             Environment environment);

  // BaseClient
  awaitable<std::string> base_url() const override;
  std::string client_id() const override { return core_.client_id; }
  ent::Exchange exchange() const override { return ent::Exchange::BybitLinear; }
  std::string debug() const override { return core_.debug(); }

  // The venue operations.
  awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> cancel_order(ent::CancelOrderRequest request) const;
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  awaitable<Expected<models::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                             std::optional<ent::Params> extra) const;
  awaitable<Expected<ent::UnifiedOrder<models::ReplaceOrderResult>>> replace_order(
      ent::ReplaceOrderRequest request) const;
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const;
  awaitable<Expected<ent::UnifiedFundingRate>> get_funding_rate(ent::CurrencyPair pair) const;
  awaitable<Expected<std::vector<ent::UnifiedOrder<models::CreateBatchOrderResult>>>> place_batch_order(
      std::vector<ent::OrderRequest> orders) const;
  awaitable<Expected<std::vector<ent::UnifiedOrder<models::CancelBatchOrderResult>>>> cancel_batch_order(
      std::vector<ent::CancelOrderRequest> requests) const;
  awaitable<Expected<std::vector<ent::UnifiedOrder<models::ReplaceBatchOrderResult>>>> replace_batch_order(
      std::vector<ent::ReplaceOrderRequest> requests) const;
  awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> get_spot_margin_info(
      std::vector<std::string> coins) const;

  // The unified interface.
  rc::UnifiedTask<rc::OrderResponse> unified_create_order(ent::OrderRequest request) override;
  rc::UnifiedTask<rc::OrderResponse> unified_replace_order(ent::ReplaceOrderRequest request) override;
  rc::UnifiedTask<rc::OrderResponse> unified_cancel_order(ent::CancelOrderRequest request) override;
  rc::UnifiedTask<void> unified_cancel_all_orders(ent::CancelAllOrdersRequest request) override;
  rc::UnifiedTask<std::vector<ent::UnifiedGetOrder>> unified_get_open_orders(std::optional<ent::CurrencyPair> symbol,
                                                                             std::optional<ent::Params> params) override;
  rc::UnifiedTask<std::vector<ent::UnifiedPosition>> unified_get_open_positions(
      std::optional<ent::CurrencyPair> symbol, std::optional<ent::Params> params) override;
  rc::UnifiedTask<std::vector<ent::UnifiedBalance>> unified_get_wallet_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> params) override;
  rc::UnifiedTask<models::SymbolInfoMap> unified_symbol_info(std::optional<ent::CurrencyPair> symbol,
                                                             std::optional<ent::Params> params) override;
  rc::UnifiedTask<ent::UnifiedOrderBook> unified_order_book_snapshot(ent::CurrencyPair symbol,
                                                                     std::optional<ent::Params> params) override;
  rc::UnifiedTask<ent::UnifiedFundingRate> unified_funding_rate(ent::CurrencyPair symbol) override;
  rc::UnifiedTask<std::vector<rc::OrderResponse>> unified_batch_create_order(
      std::vector<ent::OrderRequest> requests) override;
  rc::UnifiedTask<std::vector<rc::OrderResponse>> unified_batch_replace_order(
      std::vector<ent::ReplaceOrderRequest> requests) override;
  rc::UnifiedTask<std::vector<rc::OrderResponse>> unified_batch_cancel_order(
      std::vector<ent::CancelOrderRequest> requests) override;
  rc::UnifiedTask<std::vector<ent::UnifiedSpotMarginInfo>> unified_get_spot_margin_info(
      std::vector<std::string> coins) override;

  const rest_common::Core& core() const { return core_; }

 private:
  explicit Client(rest_common::Core core) : core_(std::move(core)) {}
  rest_common::Core core_;
};

// The traits of this client kind.
const rest_common::Kind& kind();

}  // namespace qz_exchanges::bybit::linear::rest::client
