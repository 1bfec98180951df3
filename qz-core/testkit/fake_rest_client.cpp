/*
 * Stands in for exchange REST clients without any network. FakeRestClient's coroutines pass each
 * supported request to a FakeRestState, which records it, applies any failure set for that
 * operation and then returns prepared data or a made-up reply. FakeRestClients keeps one such
 * state per exchange and hands out a factory whose clients share it, so a test can steer and
 * inspect a client through the state. Each state guards its members with its own mutex; record()
 * and take_reply() expect the caller to hold it.
 */
#include "qz-core/testkit/fake_rest_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

namespace qz_core::testkit {

namespace {
// Every failure the fake client reports is made here, so they all have the same error kind and
// differ only in their message.
rc::UnifiedRestClientError exchange_error(std::string message) {
  return rc::UnifiedRestClientError::exchange(utils::Error(std::move(message)));
}
}  // namespace

// ---- State ---------------------------------------------------------------------------------

void FakeRestState::set_symbol_info(ent::SymbolInfoMap infos) {
  std::lock_guard lock(mutex_);
  symbol_info_ = std::move(infos);
}
void FakeRestState::set_wallet(std::vector<ent::UnifiedBalance> balances) {
  std::lock_guard lock(mutex_);
  wallet_ = std::move(balances);
}
// The list is a fixed snapshot: create_order(), cancel_order() and cancel_all() do not change it,
// so a test that wants to see their effect must set it again.
void FakeRestState::set_open_orders(std::vector<ent::UnifiedGetOrder> orders) {
  std::lock_guard lock(mutex_);
  open_orders_ = std::move(orders);
}
void FakeRestState::set_open_positions(std::vector<ent::UnifiedPosition> positions) {
  std::lock_guard lock(mutex_);
  open_positions_ = std::move(positions);
}
// Failures queue up per operation: two calls make the next two requests fail, in the order given.
void FakeRestState::fail_next(FakeOp op, std::string message) {
  std::lock_guard lock(mutex_);
  failures_[op].push_back(std::move(message));
}
// Holds one message per operation, and a later call replaces it. It applies once the queue of
// fail_next() is empty.
void FakeRestState::fail_always(FakeOp op, std::string message) {
  std::lock_guard lock(mutex_);
  always_[op] = std::move(message);
}
void FakeRestState::hold_symbol_info() {
  std::lock_guard lock(mutex_);
  hold_ = true;
}
// Waiting calls poll the flag, so they go on at their next check, not at once. Setting the hold
// again before that check keeps them waiting.
void FakeRestState::release_symbol_info() {
  std::lock_guard lock(mutex_);
  hold_ = false;
}
// Counts calls waiting at this moment, not all that ever waited; a test can poll it to know that a
// request has reached the hold.
std::size_t FakeRestState::held_symbol_info() const {
  std::lock_guard lock(mutex_);
  return held_;
}
bool FakeRestState::holds_symbol_info() const {
  std::lock_guard lock(mutex_);
  return hold_;
}
void FakeRestState::count_held(int step) {
  std::lock_guard lock(mutex_);
  // The sum is done in signed arithmetic so that a step of -1 works: 2 held and a step of -1 leave
  // 1. Each -1 must follow its own +1, or the count would wrap around.
  held_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(held_) + step);
}
// Drops both the standing failure and the queued ones. Scripted replies and the recorded calls
// stay.
void FakeRestState::succeed(FakeOp op) {
  std::lock_guard lock(mutex_);
  always_.erase(op);
  failures_.erase(op);
}
// The queue is read by create_order() and cancel_order(), one reply per request that does not
// fail.
void FakeRestState::reply_next(FakeOp op, rc::OrderResponse response) {
  std::lock_guard lock(mutex_);
  replies_[op].push_back(std::move(response));
}

std::vector<FakeCall> FakeRestState::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
// Includes calls that were made to fail, since record() notes a call before it looks for failures.
std::size_t FakeRestState::count(FakeOp op) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [op](const FakeCall& c) { return c.op == op; }));
}
std::vector<ent::OrderRequest> FakeRestState::order_requests() const {
  std::lock_guard lock(mutex_);
  return order_requests_;
}
std::vector<ent::CancelOrderRequest> FakeRestState::cancel_requests() const {
  std::lock_guard lock(mutex_);
  return cancel_requests_;
}
std::vector<ent::CancelAllOrdersRequest> FakeRestState::cancel_all_requests() const {
  std::lock_guard lock(mutex_);
  return cancel_all_requests_;
}

// The caller must hold mutex_. A queued failure is used up before the standing one is looked at:
// with fail_always "down" and fail_next "once", three calls report "once", "down", "down".
std::optional<rc::UnifiedRestClientError> FakeRestState::record(FakeCall call) {
  // Copied first because the call is moved into the record on the next line.
  const FakeOp op = call.op;
  calls_.push_back(std::move(call));
  if (auto it = failures_.find(op); it != failures_.end() && !it->second.empty()) {
    auto message = std::move(it->second.front());
    it->second.pop_front();
    return exchange_error(std::move(message));
  }
  if (auto it = always_.find(op); it != always_.end()) return exchange_error(it->second);
  return std::nullopt;
}

std::optional<rc::OrderResponse> FakeRestState::take_reply(FakeOp op) {
  // Looking up an operation without replies leaves an empty queue in the map, which counts as
  // nothing scripted.
  auto& q = replies_[op];
  if (q.empty()) return std::nullopt;
  auto r = std::move(q.front());
  q.pop_front();
  return r;
}

rc::UnifiedResult<rc::OrderResponse> FakeRestState::create_order(ent::OrderRequest request) {
  std::lock_guard lock(mutex_);
  // Stored before the failure check, so order_requests() also shows orders that were made to fail.
  // It is a copy because the request is still read below.
  order_requests_.push_back(request);
  if (auto e = record(FakeCall{FakeOp::CreateOrder, request.currency_pair, request.extra_params, std::nullopt}))
    return std::unexpected(std::move(*e));
  // Reached only when no failure applied, so a scripted reply survives failed attempts and goes to
  // the next request that gets through.
  if (auto scripted = take_reply(FakeOp::CreateOrder)) return std::move(*scripted);
  rc::OrderResponse r;
  r.exchange = exchange_;
  // The number advances only for replies made here; failed and scripted orders do not use one up.
  r.exchange_order_id = ent::ExchangeOrderId("ex-" + std::to_string(next_id_++));
  r.client_order_id = request.client_order_id.value_or(ent::ClientOrderId());
  r.orig = utils::json::Value::object();
  return r;
}

// Any order can be cancelled, known or not: the default reply repeats the id the request carries,
// exchange or client, and leaves the other at its default.
rc::UnifiedResult<rc::OrderResponse> FakeRestState::cancel_order(ent::CancelOrderRequest request) {
  std::lock_guard lock(mutex_);
  cancel_requests_.push_back(request);
  if (auto e = record(FakeCall{FakeOp::CancelOrder, request.currency_pair, request.extra_params, std::nullopt}))
    return std::unexpected(std::move(*e));
  if (auto scripted = take_reply(FakeOp::CancelOrder)) return std::move(*scripted);
  rc::OrderResponse r;
  r.exchange = exchange_;
  if (auto* ex = request.order_id.exchange_id()) r.exchange_order_id = *ex;
  if (auto* cl = request.order_id.client_id()) r.client_order_id = *cl;
  r.orig = utils::json::Value::object();
  return r;
}

// Without a failure this succeeds at once; scripted replies are not looked at.
rc::UnifiedResult<void> FakeRestState::cancel_all(ent::CancelAllOrdersRequest request) {
  std::lock_guard lock(mutex_);
  cancel_all_requests_.push_back(request);
  if (auto e = record(FakeCall{FakeOp::CancelAllOrders, request.currency_pair, request.extra_params, std::nullopt}))
    return std::unexpected(std::move(*e));
  return {};
}

// The symbol in the call is recorded but does not filter: the whole stored list comes back. The
// position, wallet and symbol queries below work the same way with their arguments.
rc::UnifiedResult<std::vector<ent::UnifiedGetOrder>> FakeRestState::open_orders(FakeCall call) {
  std::lock_guard lock(mutex_);
  if (auto e = record(std::move(call))) return std::unexpected(std::move(*e));
  return open_orders_;
}

rc::UnifiedResult<std::vector<ent::UnifiedPosition>> FakeRestState::open_positions(FakeCall call) {
  std::lock_guard lock(mutex_);
  if (auto e = record(std::move(call))) return std::unexpected(std::move(*e));
  return open_positions_;
}

rc::UnifiedResult<std::vector<ent::UnifiedBalance>> FakeRestState::wallet(FakeCall call) {
  std::lock_guard lock(mutex_);
  if (auto e = record(std::move(call))) return std::unexpected(std::move(*e));
  return wallet_;
}

rc::UnifiedResult<ent::SymbolInfoMap> FakeRestState::symbol_info(FakeCall call) {
  std::lock_guard lock(mutex_);
  if (auto e = record(std::move(call))) return std::unexpected(std::move(*e));
  return symbol_info_;
}

// ---- Client --------------------------------------------------------------------------------

boost::asio::awaitable<std::string> FakeRestClient::base_url() const { co_return std::string("fake://") + ent::to_string(exchange()); }

std::string FakeRestClient::debug() const { return fmt::format("FakeRestClient({})", ent::debug(exchange())); }

// The request is taken by value, so it lives in the coroutine itself and does not depend on the
// caller's copy while the task waits to run.
rc::UnifiedTask<rc::OrderResponse> FakeRestClient::unified_create_order(ent::OrderRequest request) {
  co_return state_->create_order(std::move(request));
}
// Refused without reaching the state, so the attempt does not show up in calls(). The same goes
// for the other unsupported operations below.
rc::UnifiedTask<rc::OrderResponse> FakeRestClient::unified_replace_order(ent::ReplaceOrderRequest) {
  co_return std::unexpected(exchange_error("the fake does not replace orders"));
}
rc::UnifiedTask<rc::OrderResponse> FakeRestClient::unified_cancel_order(ent::CancelOrderRequest request) {
  co_return state_->cancel_order(std::move(request));
}
rc::UnifiedTask<void> FakeRestClient::unified_cancel_all_orders(ent::CancelAllOrdersRequest request) {
  co_return state_->cancel_all(std::move(request));
}
rc::UnifiedTask<std::vector<ent::UnifiedGetOrder>> FakeRestClient::unified_get_open_orders(
    std::optional<ent::CurrencyPair> symbol, std::optional<ent::Params> params) {
  co_return state_->open_orders(FakeCall{FakeOp::OpenOrders, std::move(symbol), std::move(params), std::nullopt});
}
rc::UnifiedTask<std::vector<ent::UnifiedPosition>> FakeRestClient::unified_get_open_positions(
    std::optional<ent::CurrencyPair> symbol, std::optional<ent::Params> params) {
  co_return state_->open_positions(FakeCall{FakeOp::OpenPositions, std::move(symbol), std::move(params), std::nullopt});
}
rc::UnifiedTask<std::vector<ent::UnifiedBalance>> FakeRestClient::unified_get_wallet_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params> params) {
  co_return state_->wallet(FakeCall{FakeOp::WalletBalance, std::nullopt, std::move(params), std::move(coins)});
}
rc::UnifiedTask<ent::SymbolInfoMap> FakeRestClient::unified_symbol_info(std::optional<ent::CurrencyPair> symbol,
                                                                        std::optional<ent::Params> params) {
  // While the hold is on, the call waits here before it is recorded, so held_symbol_info() shows
  // it but calls() does not yet.
  if (state_->holds_symbol_info()) {
    state_->count_held(1);
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    // Each check takes and releases the state's mutex, so no lock is held while the coroutine is
    // suspended and another thread can release the hold.
    while (state_->holds_symbol_info()) {
      pause.expires_after(std::chrono::milliseconds(2));
      // as_tuple returns the timer's error as a value instead of throwing it. The value is ignored
      // because the loop reads the flag again anyway.
      co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    state_->count_held(-1);
  }
  co_return state_->symbol_info(FakeCall{FakeOp::SymbolInfo, std::move(symbol), std::move(params), std::nullopt});
}
rc::UnifiedTask<ent::UnifiedOrderBook> FakeRestClient::unified_order_book_snapshot(ent::CurrencyPair,
                                                                                   std::optional<ent::Params>) {
  co_return std::unexpected(exchange_error("the fake has no order book"));
}
rc::UnifiedTask<ent::UnifiedFundingRate> FakeRestClient::unified_funding_rate(ent::CurrencyPair) {
  co_return std::unexpected(exchange_error("the fake has no funding rate"));
}
rc::UnifiedTask<std::vector<rc::OrderResponse>> FakeRestClient::unified_batch_create_order(std::vector<ent::OrderRequest>) {
  co_return std::unexpected(exchange_error("the fake has no batch orders"));
}
rc::UnifiedTask<std::vector<rc::OrderResponse>> FakeRestClient::unified_batch_replace_order(
    std::vector<ent::ReplaceOrderRequest>) {
  co_return std::unexpected(exchange_error("the fake has no batch orders"));
}
rc::UnifiedTask<std::vector<rc::OrderResponse>> FakeRestClient::unified_batch_cancel_order(
    std::vector<ent::CancelOrderRequest>) {
  co_return std::unexpected(exchange_error("the fake has no batch orders"));
}
rc::UnifiedTask<std::vector<ent::UnifiedSpotMarginInfo>> FakeRestClient::unified_get_spot_margin_info(
    std::vector<std::string>) {
  co_return std::unexpected(exchange_error("the fake has no spot margin"));
}

// ---- Factory -------------------------------------------------------------------------------

struct FakeRestClients::Impl {
  mutable std::mutex mutex;
  // Mutable because state() is const yet creates an exchange's state when it is first asked for.
  mutable std::map<ent::Exchange, std::shared_ptr<FakeRestState>> states;
  std::map<ent::Exchange, std::string> refused;
  std::vector<ent::ExchangeCredentials> built;

  // Takes the mutex itself, so it must not be called with it held. Asking twice for an exchange
  // gives the same object, which lets a test set up the state before or after the client is built.
  std::shared_ptr<FakeRestState> state(ent::Exchange e) const {
    std::lock_guard lock(mutex);
    auto& s = states[e];
    if (!s) s = std::make_shared<FakeRestState>(e);
    return s;
  }
};

FakeRestClients::FakeRestClients() : impl_(std::make_shared<Impl>()) {}

std::shared_ptr<FakeRestState> FakeRestClients::state(ent::Exchange exchange) const { return impl_->state(exchange); }

// The refusal stays in force for every later build for this exchange; another call replaces its
// message.
void FakeRestClients::refuse_build(ent::Exchange exchange, std::string message) {
  std::lock_guard lock(impl_->mutex);
  impl_->refused[exchange] = std::move(message);
}

std::vector<ent::ExchangeCredentials> FakeRestClients::built() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->built;
}

FakeRestFactory FakeRestClients::factory() const {
  // The function captures this shared pointer and not the object, so it can outlive the
  // FakeRestClients it came from.
  auto impl = impl_;
  return [impl](ent::ExchangeCredentials credentials,
                cache::SharedTextCache) -> boost::asio::awaitable<utils::Expected<std::unique_ptr<rc::UnifiedRestClient>>> {
    using Result = utils::Expected<std::unique_ptr<rc::UnifiedRestClient>>;
    const auto kind = credentials.exchange();
    std::optional<std::string> refusal;
    {
      // This block must end before impl->state() is called below: that locks the same mutex, which
      // is not recursive, and would deadlock. The refusal is copied out for use after the unlock.
      std::lock_guard lock(impl->mutex);
      // Noted before the refusal is looked up, so built() lists refused attempts too.
      impl->built.push_back(credentials);
      if (auto it = impl->refused.find(kind); it != impl->refused.end()) refusal = it->second;
    }
    if (refusal) co_return Result(utils::make_error(*refusal));
    // Each build makes a new client, but clients for one exchange share its state and thus its
    // failures, replies and recorded calls.
    co_return Result(std::make_unique<FakeRestClient>(impl->state(kind)));
  };
}

}  // namespace qz_core::testkit
