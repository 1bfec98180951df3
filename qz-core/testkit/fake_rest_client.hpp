// An in-process fake of `UnifiedRestClient`, for tests of the code that drives the unified
// clients (the exchange trader) without any network.
//
//   FakeRestClients fakes;                                   // one fake per exchange kind
//   fakes.state(Exchange::BybitLinear)->set_symbol_info({{"BTCUSDT", info}});
//   fakes.state(Exchange::BybitLinear)->fail_next(FakeOp::CreateOrder, "Insufficient balance");
//   auto trader = ExchangeTrader::create(creds, params, cache, fakes.factory());
//   fakes.state(Exchange::BybitLinear)->order_requests();    // what the trader sent
//
// Each call is recorded (operation and arguments) and answered from the operation's queue of
// scripted results, front first; when the queue is empty the default answer is given: an
// OrderResponse with a fresh exchange order id and the request's client order id for order
// calls, the configured lists for queries (empty unless set), success for cancel-all.
// `factory()` is the seam the code under test builds its clients with; building a kind can be
// refused with `refuse_build`. States live as long as any fake or the FakeRestClients.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"

namespace qz_core::testkit {

namespace rc = domain::exchanges::rest_caller;
namespace ent = domain::exchanges::entities;

enum class FakeOp : std::uint8_t {
  CreateOrder,
  CancelOrder,
  CancelAllOrders,
  OpenOrders,
  OpenPositions,
  WalletBalance,
  SymbolInfo,
};

struct FakeCall {
  FakeOp op;
  std::optional<ent::CurrencyPair> symbol;
  std::optional<ent::Params> params;
  std::optional<std::vector<std::string>> coins;  // WalletBalance
};

class FakeRestState {
 public:
  explicit FakeRestState(ent::Exchange exchange) : exchange_(exchange) {}

  ent::Exchange exchange() const { return exchange_; }

  // ---- Script ------------------------------------------------------------------------------
  void set_symbol_info(ent::SymbolInfoMap infos);
  void set_wallet(std::vector<ent::UnifiedBalance> balances);
  void set_open_orders(std::vector<ent::UnifiedGetOrder> orders);
  void set_open_positions(std::vector<ent::UnifiedPosition> positions);
  // The next call of `op` fails with an exchange error of this text (queued, front first).
  void fail_next(FakeOp op, std::string message);
  // Every call of `op` fails from now on (until `succeed`).
  void fail_always(FakeOp op, std::string message);
  void succeed(FakeOp op);
  // The symbol-information calls made from now on wait, unanswered (a venue whose list read does
  // not answer), until `release_symbol_info`; `held_symbol_info` counts those waiting.
  void hold_symbol_info();
  void release_symbol_info();
  std::size_t held_symbol_info() const;
  // The next order call (create or cancel) answers with this response.
  void reply_next(FakeOp op, rc::OrderResponse response);

  // ---- Record ------------------------------------------------------------------------------
  std::vector<FakeCall> calls() const;
  std::size_t count(FakeOp op) const;
  std::vector<ent::OrderRequest> order_requests() const;
  std::vector<ent::CancelOrderRequest> cancel_requests() const;
  std::vector<ent::CancelAllOrdersRequest> cancel_all_requests() const;

  // ---- Used by the fake client -------------------------------------------------------------
  rc::UnifiedResult<rc::OrderResponse> create_order(ent::OrderRequest request);
  rc::UnifiedResult<rc::OrderResponse> cancel_order(ent::CancelOrderRequest request);
  rc::UnifiedResult<void> cancel_all(ent::CancelAllOrdersRequest request);
  rc::UnifiedResult<std::vector<ent::UnifiedGetOrder>> open_orders(FakeCall call);
  rc::UnifiedResult<std::vector<ent::UnifiedPosition>> open_positions(FakeCall call);
  rc::UnifiedResult<std::vector<ent::UnifiedBalance>> wallet(FakeCall call);
  rc::UnifiedResult<ent::SymbolInfoMap> symbol_info(FakeCall call);

 private:
  friend class FakeRestClient;
  bool holds_symbol_info() const;
  void count_held(int step);
  // Records the call and takes its scripted failure, if any.
  std::optional<rc::UnifiedRestClientError> record(FakeCall call);
  // The next scripted order reply of `op`, if any.
  std::optional<rc::OrderResponse> take_reply(FakeOp op);

  const ent::Exchange exchange_;
  mutable std::mutex mutex_;
  std::vector<FakeCall> calls_;
  std::vector<ent::OrderRequest> order_requests_;
  std::vector<ent::CancelOrderRequest> cancel_requests_;
  std::vector<ent::CancelAllOrdersRequest> cancel_all_requests_;
  std::map<FakeOp, std::deque<std::string>> failures_;
  std::map<FakeOp, std::string> always_;
  std::map<FakeOp, std::deque<rc::OrderResponse>> replies_;
  ent::SymbolInfoMap symbol_info_;
  bool hold_ = false;
  std::size_t held_ = 0;
  std::vector<ent::UnifiedBalance> wallet_;
  std::vector<ent::UnifiedGetOrder> open_orders_;
  std::vector<ent::UnifiedPosition> open_positions_;
  std::uint64_t next_id_ = 1;
};

class FakeRestClient final : public rc::UnifiedRestClient {
 public:
  explicit FakeRestClient(std::shared_ptr<FakeRestState> state) : state_(std::move(state)) {}
  const std::shared_ptr<FakeRestState>& state() const { return state_; }

  boost::asio::awaitable<std::string> base_url() const override;
  std::string client_id() const override { return "fake"; }
  ent::Exchange exchange() const override { return state_->exchange(); }
  std::string debug() const override;

  rc::UnifiedTask<rc::OrderResponse> unified_create_order(ent::OrderRequest request) override;
  rc::UnifiedTask<rc::OrderResponse> unified_replace_order(ent::ReplaceOrderRequest request) override;
  rc::UnifiedTask<rc::OrderResponse> unified_cancel_order(ent::CancelOrderRequest request) override;
  rc::UnifiedTask<void> unified_cancel_all_orders(ent::CancelAllOrdersRequest request) override;
  rc::UnifiedTask<std::vector<ent::UnifiedGetOrder>> unified_get_open_orders(
      std::optional<ent::CurrencyPair> symbol, std::optional<ent::Params> params) override;
  rc::UnifiedTask<std::vector<ent::UnifiedPosition>> unified_get_open_positions(
      std::optional<ent::CurrencyPair> symbol, std::optional<ent::Params> params) override;
  rc::UnifiedTask<std::vector<ent::UnifiedBalance>> unified_get_wallet_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> params) override;
  rc::UnifiedTask<ent::SymbolInfoMap> unified_symbol_info(std::optional<ent::CurrencyPair> symbol,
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

 private:
  std::shared_ptr<FakeRestState> state_;
};

// The factory seam's signature: credentials and the shared cache in, a client out.
using FakeRestFactory = std::function<boost::asio::awaitable<utils::Expected<std::unique_ptr<rc::UnifiedRestClient>>>(
    ent::ExchangeCredentials, cache::SharedTextCache)>;

class FakeRestClients {
 public:
  FakeRestClients();
  // The state of a kind's fakes (made on first use, shared by every fake of the kind).
  std::shared_ptr<FakeRestState> state(ent::Exchange exchange) const;
  // Building a client of the kind fails with this text.
  void refuse_build(ent::Exchange exchange, std::string message);
  // The credentials the factory was asked to build clients for, in order.
  std::vector<ent::ExchangeCredentials> built() const;
  FakeRestFactory factory() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qz_core::testkit
