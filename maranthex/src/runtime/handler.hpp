// The strategy's handlers as the engine sees them.
//
// `RuntimeHandler` holds the nine handler wrappers of the user's strategy object (the Python
// binding makes them). Each call returns an awaitable that yields success or an error whose
// text follows the handler protocol: the handler's prefix and the Python error text when the
// strategy's coroutine raised (already logged at ERROR by the wrapper), the bare Python error
// text when the method is missing or the call itself failed.
//
// `on_candle_closed` and `on_datasource_interval` take the cut-off of the call: when it passes
// first, the result says so (`timed_out`) and the strategy's coroutine is left to finish on its
// own, its outcome discarded. The wrapper arms the cut-off only when the coroutine does not
// finish at once, so a handler that completes synchronously costs no timer. The arguments are
// converted when the call is made; the caller's values may change afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "maranthex/src/models/records.hpp"
#include "maranthex/src/runtime/request_fn.hpp"
#include "maranthex/src/runtime/ring_buffer.hpp"
#include "maranthex/src/trader/active_order.hpp"
#include "maranthex/src/trader/trade.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/utils/error.hpp"

namespace maranthex::runtime::handler {

using qz_core::utils::Error;
using qz_core::utils::Expected;
using Row = ring_buffer::Row;
// The handlers' data map: exactly one entry, the topic (or topic key) with the rows of its
// ring buffer, oldest first. The rows are read in place while the call converts its arguments
// (before its first suspension), so the buffer is not copied for every call.
//
// `buffer_id` names the ring buffer (unique in the process) and `version` counts the pushes into
// it; a wrapper may keep converted rows between calls and refresh only what changed.
struct DataMap {
  std::string_view key;
  const ring_buffer::RowBuffer* rows = nullptr;
  std::uint64_t buffer_id = 0;
  std::uint64_t version = 0;
};
using qz_core::domain::exchanges::entities::CurrencyPair;
using qz_core::domain::exchanges::entities::market::UnifiedOrderUpdate;
using request_fn::SendRequest;

struct TimedResult {
  Expected<void> result;
  bool timed_out = false;
};

// One handler call. Making the call starts the strategy's coroutine at once; most coroutines
// finish in that first step, and then `done` holds the outcome and nothing needs awaiting (no
// native coroutine is made for the call). Otherwise awaiting `rest` finishes it.
struct Call {
  std::optional<TimedResult> done;
  boost::asio::awaitable<TimedResult> rest{};
};

// Awaits a call to its end (for callers that need no fast path).
boost::asio::awaitable<TimedResult> finish(Call call);

// Awaits a call of a handler that has no cut-off (the trader-event handlers) to its end; while
// it is still running `warn_after` after it started, one WARN names it ("on_trade is still
// running 60s after it started"). A call that ends in its first step costs no timer.
boost::asio::awaitable<TimedResult> finish_watched(Call call, const char* handler, std::chrono::nanoseconds warn_after);

// The failures of one run's handler calls, counted per handler. The first failure of each kind
// (the Python error's type) of a handler is the one worth a log line; the run's end reports how
// often each handler failed, so a handler that fails on every candle costs two lines, not one
// per candle. Used on the run's context only.
class FailureTally {
 public:
  // Counts a failure of `handler` of the kind `kind`; true when it is the first of that kind.
  bool count(std::string_view handler, std::string_view kind);
  // One WARN per handler that failed ("on_candle_closed failed 4,318 times"), in the order of
  // their first failures, under `target`; then starts over.
  void report(std::string_view target);
  void reset() { entries_.clear(); }
  std::uint64_t failures(std::string_view handler) const;

 private:
  struct Entry {
    std::string handler;
    std::uint64_t count = 0;
    std::vector<std::string> kinds;
  };
  std::vector<Entry> entries_;
};

// "4,318": a count with a comma between groups of three digits.
std::string grouped(std::uint64_t n);

class RuntimeHandler {
 public:
  virtual ~RuntimeHandler() = default;
  using Cutoff = std::optional<std::chrono::nanoseconds>;

  // A run starts and ends (by itself, a failure, a stop or a cancellation): the failures of the
  // handler calls of one run are reported at its end.
  virtual void run_started() {}
  virtual void run_ended() {}

  virtual Call on_init(const SendRequest& send) = 0;
  virtual Call on_order_update(const SendRequest& send, UnifiedOrderUpdate update) = 0;
  virtual Call on_backtest_complete(const SendRequest& send) = 0;
  virtual Call on_trade(const SendRequest& send, const trader::Trade& trade) = 0;
  virtual Call on_market_update(const SendRequest& send, models::FloatWithTime a, models::FloatWithTime b) = 0;
  virtual Call on_active_order_interval(const SendRequest& send, std::vector<trader::ActiveOrder> orders) = 0;
  virtual Call on_datasource_interval(const SendRequest& send, const std::string& topic, const DataMap& data,
                                      Cutoff cutoff) = 0;
  virtual Call on_candle_closed(const SendRequest& send, const std::string& topic, const CurrencyPair& symbol,
                                const DataMap& data, Cutoff cutoff) = 0;
  virtual Call set_param(const std::string& identifier, const std::string& value) = 0;
};

}  // namespace maranthex::runtime::handler
