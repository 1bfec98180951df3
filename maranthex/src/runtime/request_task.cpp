/*
 * Runs the single loop that owns a run's strategy and works through its requests one at a time.
 * Spawning moves the receiver and the strategy into a coroutine and returns a shared state that
 * outlives it. The loop takes an envelope, has the handler turn its request into a response of the
 * matching kind, and sends that through the envelope's reply before taking the next. It ends on a
 * Shutdown request or when the queue has no senders left, and both ways close the receiver before
 * the strategy is destroyed.
 */
#include "maranthex/src/runtime/request_task.hpp"

#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "qz-core/src/utils/log.hpp"

namespace maranthex::runtime::request_task {

namespace {

using request::Outcome;
using request::RequestId;
using qz_core::utils::Expected;

// Keeps both the display text and the original error, so a caller can still tell what kind of
// failure it was.
template <class T>
Outcome<T> outcome(Expected<T> r) {
  if (r) {
    if constexpr (std::is_void_v<T>) return Outcome<void>{};
    else return Outcome<T>(std::move(*r));
  }
  return std::unexpected(request::Failure(std::move(r.error())));
}

// The answer of the request's kind carrying `text` as its failure.
StrategyResponse failed(std::size_t kind, RequestId id, const std::string& text) {
  using R = StrategyResponse;
  auto err = std::unexpected(request::Failure(text));
  // The numbers follow the order of StrategyRequest::Value, not that of StrategyResponse::Value,
  // where the price and balance entries are swapped: index 6 is the balance request, but the price
  // response. Reordering the request variant means changing these cases too.
  switch (kind) {
    case 0: return R::Update{id, err};
    case 1: return R::HandleOrderUpdate{id, err};
    case 2: return R::Open{id, err};
    case 3: return R::Order{id, err};
    case 4: return R::Cancel{id, err};
    case 5: return R::Close{id, err};
    case 6: return R::GetCurrentAvailableBalance{id, err};
    case 7: return R::GetCurrentPrice{id, err};
    case 8: return R::Position{id, err};
    // Takes index 9, and also 10, the Shutdown index.
    default: return R::WriteBacktestResult{id, err};
  }
}

}  // namespace

boost::asio::awaitable<StrategyResponse> handle_strategy_request(strategy::StatefulStrategy& s,
                                                                 StrategyRequest request) {
  using Q = StrategyRequest;
  using R = StrategyResponse;
  // A strategy operation that throws answers its request with the failure instead of taking
  // the task (and with it every later request) down.
  const RequestId id = request.id();
  // Read before the branches below move fields out of the request, so a failure can still be
  // answered with the right kind and id.
  const std::size_t kind = request.value.index();
  std::string failure;
  try {
    // In each branch the id stays readable after the call because only the other fields are moved
    // from.
    if (auto* r = std::get_if<Q::Update>(&request.value)) {
      auto res = co_await s.update(std::move(r->update), r->exchange, std::move(r->symbol));
      R out = R::Update{r->id, outcome(std::move(res))};
      co_return out;
    }
    if (auto* r = std::get_if<Q::HandleOrderUpdate>(&request.value)) {
      auto res = co_await s.handle_order_update(std::move(r->update));
      R out = R::HandleOrderUpdate{r->id, outcome(std::move(res))};
      co_return out;
    }
    if (auto* r = std::get_if<Q::Open>(&request.value)) {
      // The strategy takes its arguments in a different order from the request's fields; cancel
      // and close below differ too.
      auto res = co_await s.open(r->exchange, std::move(r->symbol), r->side, r->quantity, r->limit, r->take_profit,
                                 r->stop_loss);
      R out = R::Open{r->id, outcome(std::move(res))};
      co_return out;
    }
    if (auto* r = std::get_if<Q::Order>(&request.value)) {
      auto res = co_await s.order(std::move(r->params));
      R out = R::Order{r->id, outcome(std::move(res))};
      co_return out;
    }
    if (auto* r = std::get_if<Q::Cancel>(&request.value)) {
      auto res = co_await s.cancel(std::move(r->order_id), r->exchange, std::move(r->symbol));
      R out = R::Cancel{r->id, outcome(std::move(res))};
      co_return out;
    }
    if (auto* r = std::get_if<Q::Close>(&request.value)) {
      auto res = co_await s.close(r->order_side, r->exchange, std::move(r->symbol), r->quantity);
      R out = R::Close{r->id, outcome(std::move(res))};
      co_return out;
    }
    if (auto* r = std::get_if<Q::GetCurrentAvailableBalance>(&request.value)) {
      auto res = co_await s.get_current_available_balance(r->exchange, std::move(r->symbol));
      R out = R::GetCurrentAvailableBalance{r->id, outcome(std::move(res))};
      co_return out;
    }
    if (auto* r = std::get_if<Q::GetCurrentPrice>(&request.value)) {
      // Price, position and backtest result are plain calls without an await, so the task does not
      // suspend between taking the request and building its answer.
      R out = R::GetCurrentPrice{r->id, outcome(s.get_current_price(r->exchange, r->symbol))};
      co_return out;
    }
    if (auto* r = std::get_if<Q::Position>(&request.value)) {
      R out = R::Position{r->id, outcome(s.position(r->exchange, r->symbol))};
      co_return out;
    }
    if (auto* r = std::get_if<Q::WriteBacktestResult>(&request.value)) {
      R out = R::WriteBacktestResult{r->id, outcome(s.write_backtest_result())};
      co_return out;
    }
    // Shutdown is handled by the task itself and never reaches here.
    failure = "Shutdown is not answered";
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  // Reached only when no branch returned. A thrown exception arrives here as text alone, while an
  // error returned by the strategy keeps its cause through `outcome`.
  co_return failed(kind, id, failure);
}

boost::asio::awaitable<void> strategy_request_task(StrategyRequestReceiver receiver,
                                                   std::unique_ptr<strategy::StatefulStrategy> strategy,
                                                   ShutdownSignal shutdown, std::shared_ptr<TaskState> state) {
  constexpr const char* kTarget = request::kTarget;
  // Clears the raw pointer in the shared state before destroying the strategy, so the state is not
  // left pointing at a dead object. The state may be null.
  auto release_strategy = [&] {
    if (state) {
      state->holds_strategy = false;
      state->strategy = nullptr;
    }
    strategy.reset();
  };
  for (;;) {
    auto envelope = co_await receiver.next();
    // Empty only when every sender is gone and the queue is drained, so requests sent earlier have
    // been handled by then.
    if (!envelope) {
      QZ_INFO(kTarget, "Strategy request channel closed, shutting down...");  // the run is over
      if (shutdown) shutdown();
      break;
    }
    if (envelope->request.is_shutdown()) {
      QZ_WARN(kTarget, "Strategy shutting down...");
      if (shutdown) shutdown();
      // Stop: drop what is still queued, release the strategy and its trader, and only then
      // the Shutdown request itself, so its caller's "channel closed" means the task is gone.
      receiver.close();
      release_strategy();
      // Destroying the envelope closes the unsent reply and also takes the Shutdown request off
      // the unanswered count.
      envelope.reset();
      co_return;
    }
    // Only the request is moved out. The envelope keeps its reply and its count until the end of
    // this pass, so `try_now` declines while the strategy is busy and a new request cannot
    // overtake this one.
    auto response = co_await handle_strategy_request(*strategy, std::move(envelope->request));
    envelope->reply.send(std::move(response));
  }
  receiver.close();
  release_strategy();
}

std::shared_ptr<const TaskState> spawn_strategy_request_task(boost::asio::any_io_executor ex,
                                                             StrategyRequestReceiver receiver,
                                                             std::unique_ptr<strategy::StatefulStrategy> strategy,
                                                             ShutdownSignal shutdown) {
  auto state = std::make_shared<TaskState>();
  // Must come before the spawn, which moves the pointer away; `strategy.get()` would give null
  // afterwards.
  state->strategy = strategy.get();
  boost::asio::co_spawn(
      ex, strategy_request_task(std::move(receiver), std::move(strategy), std::move(shutdown), state),
      boost::asio::detached);
  return state;
}

}  // namespace maranthex::runtime::request_task
