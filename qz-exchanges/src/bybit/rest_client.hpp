// The base of the Bybit V5 linear and inverse REST clients: the client record, the identity,
// the venue operations both kinds answer the same way (each kind's traits come from its
// rest_common::Kind) and the whole unified client interface over them. A kind overrides the
// venue operations it answers differently; an operation a kind does not offer answers
// `not_supported` or `not_implemented` here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/bybit/rest_common.hpp"

namespace qz_exchanges::bybit::rest_client {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace models = bybit::models;
using boost::asio::awaitable;
using qz_core::utils::Expected;

class ClientBase : public rc::UnifiedRestClient {
 public:
  // BaseClient
  awaitable<std::string> base_url() const override;
  std::string client_id() const override { return core_.client_id; }
  ent::Exchange exchange() const override { return core_.kind.exchange; }
  std::string debug() const override { return core_.debug(); }

  // The venue operations.
  virtual awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  virtual awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> cancel_order(
      ent::CancelOrderRequest request) const;
  virtual awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  virtual awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  virtual awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  virtual awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  virtual awaitable<Expected<models::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                     std::optional<ent::Params> extra) const;
  virtual awaitable<Expected<ent::UnifiedOrder<models::ReplaceOrderResult>>> replace_order(
      ent::ReplaceOrderRequest request) const;
  virtual awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                             std::optional<ent::Params> extra) const;
  virtual awaitable<Expected<ent::UnifiedFundingRate>> get_funding_rate(ent::CurrencyPair pair) const;
  virtual awaitable<Expected<std::vector<ent::UnifiedOrder<models::CreateBatchOrderResult>>>> place_batch_order(
      std::vector<ent::OrderRequest> orders) const;
  virtual awaitable<Expected<std::vector<ent::UnifiedOrder<models::CancelBatchOrderResult>>>> cancel_batch_order(
      std::vector<ent::CancelOrderRequest> requests) const;
  virtual awaitable<Expected<std::vector<ent::UnifiedOrder<models::ReplaceBatchOrderResult>>>> replace_batch_order(
      std::vector<ent::ReplaceOrderRequest> requests) const;
  virtual awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> get_spot_margin_info(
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

 protected:
  explicit ClientBase(rest_common::Core core) : core_(std::move(core)) {}

  // Builds the record of `kind` (see rest_common::build) and the client of type C over it.
  template <class C>
  static awaitable<Expected<std::unique_ptr<C>>> create_as(const rest_common::Kind& kind,
                                                           qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                           Environment environment) {
    auto core = co_await rest_common::build(kind, std::move(config), environment);
    if (!core) co_return std::unexpected(core.error());
    co_return std::unique_ptr<C>(new C(std::move(*core)));
  }

  rest_common::Core core_;
};

}  // namespace qz_exchanges::bybit::rest_client
