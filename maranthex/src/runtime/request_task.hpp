// The strategy-request task: the one place where a run's strategy (and through it the run's
// trader) is used once the run is built.
//
// It takes requests from the run's queue one at a time, in arrival order, runs the strategy
// operation each one names to completion (awaits included) and answers it. A Shutdown request,
// or the end of the queue (every handle to the request function gone), makes it raise the
// run's shutdown signal and stop; requests still queued then are dropped, so their callers end
// with "channel closed" at once.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "maranthex/src/runtime/request.hpp"
#include "maranthex/src/strategy/mod.hpp"

namespace maranthex::runtime::request_task {

using request::StrategyRequest;
using request::StrategyRequestReceiver;
using request::StrategyResponse;

// Raises the run's shutdown signal (its outcome is the caller's business).
using ShutdownSignal = std::function<void()>;

// What the task's owner may know of it: whether it still holds its strategy. Read and written
// on the task's executor only. While the task holds the strategy and the request function has
// nothing unanswered, the task is waiting for its next request, so code on the same
// single-threaded executor may use the strategy directly in between, exactly as a request
// handled at that moment would.
struct TaskState {
  bool holds_strategy = true;
  strategy::StatefulStrategy* strategy = nullptr;  // while it holds it
};

// The answer to one request other than Shutdown; a failed operation's error travels as its
// display text.
boost::asio::awaitable<StrategyResponse> handle_strategy_request(strategy::StatefulStrategy& strategy,
                                                                 StrategyRequest request);

// The task's body; owns the receiver and the strategy until it stops.
boost::asio::awaitable<void> strategy_request_task(StrategyRequestReceiver receiver,
                                                   std::unique_ptr<strategy::StatefulStrategy> strategy,
                                                   ShutdownSignal shutdown,
                                                   std::shared_ptr<TaskState> state = nullptr);

// Starts the task, detached, on `ex` (the run's own context in a run).
std::shared_ptr<const TaskState> spawn_strategy_request_task(boost::asio::any_io_executor ex,
                                                             StrategyRequestReceiver receiver,
                                                             std::unique_ptr<strategy::StatefulStrategy> strategy,
                                                             ShutdownSignal shutdown);

}  // namespace maranthex::runtime::request_task
