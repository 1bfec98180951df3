// The run's request function as the handlers and the Python `StrategyTrader` see it.
//
// `SendRequest` is a shared handle to the run's request function (the strategy-request task's
// queue). The operations below build one strategy request each and send it: answered at once
// when the task can take it directly (`now`), else awaiting `rest` waits for the answer. Their
// failures say whether the request function failed (timeout, closed channel) or the strategy
// reported an error, because `StrategyTrader` prefixes the two differently.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "maranthex/src/models/records.hpp"
#include "maranthex/src/runtime/request.hpp"
#include "maranthex/src/strategy/common.hpp"
#include "maranthex/src/trader/performance.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"

namespace maranthex::runtime::request_fn {

using SendRequest = request::SendStrategyRequest;

using qz_core::domain::exchanges::entities::CurrencyPair;
using qz_core::domain::exchanges::entities::Exchange;
using qz_core::domain::exchanges::entities::order::OrderSide;
using qz_core::domain::exchanges::rest_caller::OrderResponse;

struct OpError {
  bool request_failed = false;  // true: the request function failed; false: the strategy's error
  std::string text;
  qz_core::utils::Error cause;  // what failed (its payload says what kind of failure it was)
};
template <class T>
using OpResult = std::expected<T, OpError>;
template <class T>
struct Pending {
  std::optional<OpResult<T>> now;
  boost::asio::awaitable<OpResult<T>> rest;
};

// The strategy layer's order record, as converted from the Python `OrderParams`.
using StrategyOrderParams = strategy::common::OrderParams;

Pending<OrderResponse> open(SendRequest send, Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                            std::optional<double> limit, std::optional<double> take_profit,
                            std::optional<double> stop_loss);
Pending<OrderResponse> order(SendRequest send, StrategyOrderParams params);
Pending<OrderResponse> cancel(SendRequest send, Exchange exchange, CurrencyPair symbol, std::string order_id);
Pending<void> close(SendRequest send, Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity);
Pending<double> get_current_available_balance(SendRequest send, Exchange exchange, CurrencyPair symbol);
Pending<double> get_current_price(SendRequest send, Exchange exchange, CurrencyPair symbol);
Pending<models::Position> position(SendRequest send, Exchange exchange, CurrencyPair symbol);

}  // namespace maranthex::runtime::request_fn
