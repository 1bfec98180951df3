/*
 * Turns typed strategy operations into requests and hands back a result that is either ready at
 * once or still to be awaited. Each public function builds a request with a fresh id and passes it
 * to the shared helper, together with the response type it expects and a getter for that
 * response's result field. The helper tries the direct path first and falls back to the queue.
 * Both paths end in the same unpacking step, so a failed payload looks the same whichever way the
 * answer came.
 */
#include "maranthex/src/runtime/request_fn.hpp"

#include <variant>

namespace maranthex::runtime::request_fn {

namespace {

using request::new_request_id;
using request::StrategyRequest;
using request::StrategyResponse;

// The payload of the answering variant `R`, taken with `get`.
template <class R, class T, class Get>
OpResult<T> payload(StrategyResponse res, Get get) {
  auto* r = std::get_if<R>(&res.value);
  // A response of another kind becomes a strategy-side error rather than a bad read: expecting
  // Open and receiving Close fails with "unexpected response " followed by that response's name().
  if (!r) {
    std::string text = "unexpected response " + std::string(res.name());
    return std::unexpected(OpError{false, text, qz_core::utils::Error(text)});
  }
  // The getter returns a reference into `res`, which this function owns, so the value below is
  // moved out of the response, not copied.
  auto&& outcome = get(*r);
  if (!outcome) return std::unexpected(OpError{false, outcome.error().text, outcome.error().cause});
  if constexpr (std::is_void_v<T>) {
    return OpResult<void>{};
  } else {
    return T(std::move(*outcome));
  }
}

// The handle and the request are taken by value so that they live in the coroutine frame, since
// `ask` has returned by the time this runs. Nothing is sent until the awaitable is awaited.
template <class R, class T, class Get>
boost::asio::awaitable<OpResult<T>> queued(SendRequest send, StrategyRequest req, Get get) {
  auto res = co_await (*send)(std::move(req));
  // The one place that sets `request_failed` to true: no response arrived at all, so there is no
  // payload to unpack.
  if (!res) co_return std::unexpected(OpError{true, res.error().display(), res.error()});
  co_return payload<R, T>(std::move(*res), get);
}

// The direct path yields a plain response, so no timeout or closed channel is reported here.
template <class R, class T, class Get>
boost::asio::awaitable<OpResult<T>> answered_later(boost::asio::awaitable<StrategyResponse> rest, Get get) {
  auto res = co_await std::move(rest);
  co_return payload<R, T>(std::move(res), get);
}

// Sends `req`: answered at once when the task takes it directly, else through the queue.
template <class R, class T, class Get>
Pending<T> ask(SendRequest send, StrategyRequest req, Get get) {
  if (auto direct = send->try_now(req)) {
    // `rest` is left empty here, so callers must check `now` before awaiting.
    if (direct->now) return Pending<T>{payload<R, T>(std::move(*direct->now), get), {}};
    return Pending<T>{std::nullopt, answered_later<R, T>(std::move(direct->rest), get)};
  }
  // Moving `req` is still valid here because `try_now` leaves it untouched when it declines.
  return Pending<T>{std::nullopt, queued<R, T>(std::move(send), std::move(req), get)};
}

}  // namespace

Pending<OrderResponse> open(SendRequest send, Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                            std::optional<double> limit, std::optional<double> take_profit,
                            std::optional<double> stop_loss) {
  // The fields are filled by position, and three neighbours are all optional doubles, so a swapped
  // limit and stop loss would still compile.
  StrategyRequest req{StrategyRequest::Open{new_request_id(), side, quantity, limit, take_profit, stop_loss,
                                            std::move(symbol), exchange}};
  return ask<StrategyResponse::Open, OrderResponse>(std::move(send), std::move(req),
                                                    [](auto& r) -> auto& { return r.result; });
}

Pending<OrderResponse> order(SendRequest send, StrategyOrderParams params) {
  StrategyRequest req{StrategyRequest::Order{new_request_id(), std::move(params)}};
  return ask<StrategyResponse::Order, OrderResponse>(std::move(send), std::move(req),
                                                     [](auto& r) -> auto& { return r.result; });
}

Pending<OrderResponse> cancel(SendRequest send, Exchange exchange, CurrencyPair symbol, std::string order_id) {
  StrategyRequest req{StrategyRequest::Cancel{new_request_id(), std::move(order_id), exchange, std::move(symbol)}};
  return ask<StrategyResponse::Cancel, OrderResponse>(std::move(send), std::move(req),
                                                      [](auto& r) -> auto& { return r.result; });
}

Pending<void> close(SendRequest send, Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity) {
  StrategyRequest req{StrategyRequest::Close{new_request_id(), side, quantity, exchange, std::move(symbol)}};
  return ask<StrategyResponse::Close, void>(std::move(send), std::move(req), [](auto& r) -> auto& { return r.result; });
}

Pending<double> get_current_available_balance(SendRequest send, Exchange exchange, CurrencyPair symbol) {
  StrategyRequest req{StrategyRequest::GetCurrentAvailableBalance{new_request_id(), exchange, std::move(symbol)}};
  return ask<StrategyResponse::GetCurrentAvailableBalance, double>(std::move(send), std::move(req),
                                                                   [](auto& r) -> auto& { return r.result; });
}

Pending<double> get_current_price(SendRequest send, Exchange exchange, CurrencyPair symbol) {
  StrategyRequest req{StrategyRequest::GetCurrentPrice{new_request_id(), exchange, std::move(symbol)}};
  // The result field is `price` here, not `result` as in most responses; `position` below differs
  // likewise.
  return ask<StrategyResponse::GetCurrentPrice, double>(std::move(send), std::move(req),
                                                        [](auto& r) -> auto& { return r.price; });
}

Pending<models::Position> position(SendRequest send, Exchange exchange, CurrencyPair symbol) {
  StrategyRequest req{StrategyRequest::Position{new_request_id(), exchange, std::move(symbol)}};
  return ask<StrategyResponse::Position, models::Position>(std::move(send), std::move(req),
                                                           [](auto& r) -> auto& { return r.position; });
}

}  // namespace maranthex::runtime::request_fn
