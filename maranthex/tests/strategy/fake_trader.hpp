// A small in-memory trader for strategy tests: it records what it is asked, answers orders
// with fresh client order ids (or with a chosen failure) and exposes its state for setup.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "maranthex/src/strategy/mod.hpp"
#include "maranthex/src/trader/common.hpp"

namespace maranthex::strategy::testing {

namespace entities = qz_core::domain::exchanges::entities;
using entities::CancelOrderRequest;
using entities::OrderRequest;
using qz_core::utils::make_error;

// Stands in for the trader behind a strategy and keeps its state in public fields that tests set
// and read directly. An order passes through place_order, which records it and then either defers
// to on_place or makes up a response and, in local mode, adds the order to the pool that withdraw
// erases from. Candles pass through update into a mutex-guarded list and then into the market
// state. That list and the two in-flight counters are synchronized; the other fields are not, so
// set them up before the work starts.
class FakeTrader final : public trader::StatefulTrader {
 public:
  struct Placed {
    Exchange exchange;
    OrderRequest request;
  };

  // Switches between a simulated trader and a venue: when false, local_states and withdraw return
  // errors and place_order adds nothing to the pools.
  bool local = true;
  trader::TraderState st;
  trader::OrderPools pools;
  trader::StopOrders stops;
  statistics::Performance perf;
  double balance = 1000.0;

  using Update = std::tuple<Exchange, CurrencyPair, Candle>;
  std::vector<Placed> placed;
  std::vector<std::pair<Exchange, CancelOrderRequest>> cancels;
  // Answers place_order when set; otherwise success with client order id "cid-<n>".
  std::function<Expected<OrderResponse>(const OrderRequest&)> on_place;
  // When set, update fails with this text after recording the candle, leaving the market state as
  // it was.
  std::optional<std::string> update_error;
  // Makes each update take this long (to show that requests are handled one at a time).
  std::chrono::milliseconds update_delay{0};
  std::atomic<int> in_flight{0};
  // The highest number of updates seen running together; it stays at 1 if the caller handles them
  // one by one.
  std::atomic<int> max_in_flight{0};
  std::function<void()> on_destroy;

  ~FakeTrader() override {
    // Runs while the fields are still alive, since members are destroyed after the destructor
    // body.
    if (on_destroy) on_destroy();
  }

  // A trader that knows `symbols`, each at `price` and without trades.
  explicit FakeTrader(std::vector<CurrencyPair> symbols = {}, double price = 100.0) {
    for (auto& s : symbols) {
      st.symbols.push_back(s);
      st.trades[s] = {};
      trader::MarketData md;
      md.last_price = price;
      // Candle values are texts, so a price of 100 is stored as a close of "100.000000".
      md.candle = trader::market::CandleRow::from(Candle{{"start", "0"}, {"close", std::to_string(price)}});
      st.market[s] = md;
      // The index expression is there for its side effect: it gives the symbol an empty pool
      // before the first order.
      pools[s];
    }
  }

  std::string debug() const override { return "FakeTrader"; }

  boost::asio::awaitable<Expected<void>> update(Exchange exchange, CurrencyPair symbol, Candle candle) override {
    int now = ++in_flight;
    int seen = max_in_flight.load();
    // Raises the maximum without losing a concurrent raise: a failed exchange reloads seen, and
    // the loop ends once the stored value is at least now. With now at 2 and seen at 1 it stores
    // 2; if another thread stored 3 first, nothing is written.
    while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
    }
    if (update_delay.count() > 0) {
      // The wait suspends the coroutine instead of blocking the thread, so a second update could
      // start meanwhile and show up in max_in_flight.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, update_delay);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    {
      std::lock_guard lock(updates_mutex_);
      updates_.emplace_back(exchange, symbol, candle);
    }
    --in_flight;
    if (update_error) co_return make_error(*update_error);
    auto it = candle.find("close");
    // A candle without a close keeps the former last price, yet still replaces the candle row
    // below.
    if (it != candle.end()) st.market[symbol].last_price = std::stod(it->second);
    st.market[symbol].candle = trader::market::CandleRow::from(candle);
    co_return Expected<void>{};
  }
  boost::asio::awaitable<Expected<OrderResponse>> place_order(Exchange exchange, OrderRequest order) override {
    // Recorded before the answer is known, so refused orders count too. The size is read after the
    // push, which makes the first made-up id "cid-1".
    placed.push_back(Placed{exchange, order});
    // This returns before the pool is touched; a callback that wants its order to rest in the pool
    // must insert it itself.
    if (on_place) co_return on_place(order);
    OrderResponse r;
    r.exchange = exchange;
    r.exchange_order_id = entities::ExchangeOrderId("x-" + std::to_string(placed.size()));
    r.client_order_id = entities::ClientOrderId("cid-" + std::to_string(placed.size()));
    if (local) {
      trader::OrderState os;
      os.associated_order_param = order;
      // Keyed by client order id, the same id that withdraw takes.
      pools[order.currency_pair].insert_or_assign(r.client_order_id.value, os);
    }
    co_return r;
  }
  boost::asio::awaitable<Expected<OrderResponse>> cancel_order(Exchange exchange, CancelOrderRequest request) override {
    cancels.emplace_back(exchange, request);
    OrderResponse r;
    r.exchange = exchange;
    // The id is echoed back and the pools stay unchanged, so an order remains in its pool after a
    // cancel.
    r.client_order_id = entities::ClientOrderId(request.order_id.to_string());
    co_return r;
  }
  boost::asio::awaitable<Expected<trader::Subscription<UnifiedOrderUpdate>>> subscribe_order_update(
      trader::ShutdownReceiver) override {
    co_return make_error("not supported by the fake");
  }
  boost::asio::awaitable<Expected<trader::Subscription<trader::Trade>>> subscribe_trades(
      trader::ShutdownReceiver) override {
    co_return make_error("not supported by the fake");
  }
  boost::asio::awaitable<Expected<trader::Subscription<std::vector<trader::ActiveOrder>>>>
  subscribe_active_order_interval(trader::ShutdownReceiver) override {
    co_return make_error("not supported by the fake");
  }
  boost::asio::awaitable<Expected<double>> get_current_available_balance(Exchange, CurrencyPair) override {
    co_return balance;
  }
  Expected<models::Position> position(Exchange, CurrencyPair symbol) override {
    return trader::common::position(st, symbol);
  }
  // One state serves every exchange; the argument is ignored.
  const trader::TraderState& state(const Exchange&) const override { return st; }
  trader::TraderState& state_mut(const Exchange&) override { return st; }
  Expected<trader::LocalStates> local_states() override {
    if (!local) return make_error("not a simulated trader");
    return trader::LocalStates{pools, stops, st, perf};
  }
  bool is_local() const override { return local; }
  Expected<void> withdraw(Exchange, const CurrencyPair& symbol, const std::string& id,
                          const std::string&) override {
    if (!local) return make_error("not a simulated trader");
    pools[symbol].erase(id);
    // Noted even when the pool held no such id, so tests can check the withdrawals asked for, in
    // order.
    withdrawn.push_back(id);
    return {};
  }
  std::vector<std::string> withdrawn;

  // The updates received so far (read from any thread while the task runs).
  std::vector<Update> updates() const {
    std::lock_guard lock(updates_mutex_);
    // Returns a copy made under the lock, so the caller can go through it while more updates
    // arrive.
    return updates_;
  }

 private:
  mutable std::mutex updates_mutex_;
  std::vector<Update> updates_;
};

// Runs one awaitable to completion on a private io_context.
template <class T>
T run(boost::asio::awaitable<T> a) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(a)); },
      [](std::exception_ptr e) {
        // Rethrown out of io.run(), so a coroutine that throws reaches the caller before the empty
        // result is read.
        if (e) std::rethrow_exception(e);
      });
  // Blocks until the coroutine has finished, which keeps the locals captured by reference valid
  // throughout.
  io.run();
  return std::move(*out);
}

// The trade type keeps its default; a test that needs a closing trade sets it afterwards.
// Successive trades are given rising times, such as 1 and 2.
inline trader::Trade trade(double qty, OrderSide side, double price, std::int64_t t = 1) {
  trader::Trade x;
  x.quantity = qty;
  x.side = side;
  x.entry_price = price;
  x.entry_time = t;
  return x;
}

}  // namespace maranthex::strategy::testing
