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
// finish at once, so a handler that completes synchronously costs no timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
  std::string key;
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

class RuntimeHandler {
 public:
  virtual ~RuntimeHandler() = default;
  using Cutoff = std::optional<std::chrono::nanoseconds>;

  virtual boost::asio::awaitable<Expected<void>> on_init(SendRequest send) = 0;
  virtual boost::asio::awaitable<Expected<void>> on_order_update(SendRequest send, UnifiedOrderUpdate update) = 0;
  virtual boost::asio::awaitable<Expected<void>> on_backtest_complete(SendRequest send) = 0;
  virtual boost::asio::awaitable<Expected<void>> on_trade(SendRequest send, trader::Trade trade) = 0;
  virtual boost::asio::awaitable<Expected<void>> on_market_update(SendRequest send, models::FloatWithTime a,
                                                                  models::FloatWithTime b) = 0;
  virtual boost::asio::awaitable<Expected<void>> on_active_order_interval(SendRequest send,
                                                                          std::vector<trader::ActiveOrder> orders) = 0;
  virtual boost::asio::awaitable<TimedResult> on_datasource_interval(SendRequest send, std::string topic,
                                                                     const DataMap& data, Cutoff cutoff) = 0;
  virtual boost::asio::awaitable<TimedResult> on_candle_closed(SendRequest send, std::string topic,
                                                               CurrencyPair symbol, const DataMap& data,
                                                               Cutoff cutoff) = 0;
  virtual boost::asio::awaitable<Expected<void>> set_param(std::string identifier, std::string value) = 0;
};

}  // namespace maranthex::runtime::handler
