#include "maranthex/src/runtime/request_fn.hpp"

#include <variant>

namespace maranthex::runtime::request_fn {

namespace {

using request::new_request_id;
using request::StrategyRequest;
using request::StrategyResponse;

// Sends `req` and extracts the payload of the answering variant `R` with `get`.
template <class R, class T, class Get>
boost::asio::awaitable<OpResult<T>> ask(SendRequest send, StrategyRequest req, Get get) {
  auto res = co_await (*send)(std::move(req));
  if (!res) co_return std::unexpected(OpError{true, res.error().display()});
  auto* r = std::get_if<R>(&res->value);
  if (!r) co_return std::unexpected(OpError{false, "unexpected response " + std::string(res->name())});
  auto&& outcome = get(*r);
  if (!outcome) co_return std::unexpected(OpError{false, outcome.error()});
  if constexpr (std::is_void_v<T>) {
    co_return OpResult<void>{};
  } else {
    co_return T(std::move(*outcome));
  }
}

}  // namespace

boost::asio::awaitable<OpResult<OrderResponse>> open(SendRequest send, Exchange exchange, CurrencyPair symbol,
                                                     OrderSide side, double quantity, std::optional<double> limit,
                                                     std::optional<double> take_profit,
                                                     std::optional<double> stop_loss) {
  StrategyRequest req{StrategyRequest::Open{new_request_id(), side, quantity, limit, take_profit, stop_loss,
                                            std::move(symbol), exchange}};
  co_return co_await ask<StrategyResponse::Open, OrderResponse>(std::move(send), std::move(req),
                                                                [](auto& r) -> auto& { return r.result; });
}

boost::asio::awaitable<OpResult<OrderResponse>> order(SendRequest send, StrategyOrderParams params) {
  StrategyRequest req{StrategyRequest::Order{new_request_id(), std::move(params)}};
  co_return co_await ask<StrategyResponse::Order, OrderResponse>(std::move(send), std::move(req),
                                                                 [](auto& r) -> auto& { return r.result; });
}

boost::asio::awaitable<OpResult<OrderResponse>> cancel(SendRequest send, Exchange exchange, CurrencyPair symbol,
                                                       std::string order_id) {
  StrategyRequest req{StrategyRequest::Cancel{new_request_id(), std::move(order_id), exchange, std::move(symbol)}};
  co_return co_await ask<StrategyResponse::Cancel, OrderResponse>(std::move(send), std::move(req),
                                                                  [](auto& r) -> auto& { return r.result; });
}

boost::asio::awaitable<OpResult<void>> close(SendRequest send, Exchange exchange, CurrencyPair symbol, OrderSide side,
                                             double quantity) {
  StrategyRequest req{StrategyRequest::Close{new_request_id(), side, quantity, exchange, std::move(symbol)}};
  co_return co_await ask<StrategyResponse::Close, void>(std::move(send), std::move(req),
                                                        [](auto& r) -> auto& { return r.result; });
}

boost::asio::awaitable<OpResult<double>> get_current_available_balance(SendRequest send, Exchange exchange,
                                                                       CurrencyPair symbol) {
  StrategyRequest req{StrategyRequest::GetCurrentAvailableBalance{new_request_id(), exchange, std::move(symbol)}};
  co_return co_await ask<StrategyResponse::GetCurrentAvailableBalance, double>(
      std::move(send), std::move(req), [](auto& r) -> auto& { return r.result; });
}

boost::asio::awaitable<OpResult<double>> get_current_price(SendRequest send, Exchange exchange, CurrencyPair symbol) {
  StrategyRequest req{StrategyRequest::GetCurrentPrice{new_request_id(), exchange, std::move(symbol)}};
  co_return co_await ask<StrategyResponse::GetCurrentPrice, double>(std::move(send), std::move(req),
                                                                    [](auto& r) -> auto& { return r.price; });
}

boost::asio::awaitable<OpResult<models::Position>> position(SendRequest send, Exchange exchange, CurrencyPair symbol) {
  StrategyRequest req{StrategyRequest::Position{new_request_id(), exchange, std::move(symbol)}};
  co_return co_await ask<StrategyResponse::Position, models::Position>(std::move(send), std::move(req),
                                                                       [](auto& r) -> auto& { return r.position; });
}

}  // namespace maranthex::runtime::request_fn
