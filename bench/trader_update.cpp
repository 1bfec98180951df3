// Cost of the simulated trader's work: one candle update with 0, 10 and 100 resting orders and
// with a long trade history (netted incrementally after the first update); many orders placed
// at one candle, as one handler places them (a placement's cost must not grow with the orders
// already resting); and an order and its fill as a run sees them, published events received by
// the run's three subscriptions on one single-threaded context: a market order (placed and
// filled at once: a Created update, a fill update and a trade), a limit order's placement (its
// Created update) and its fill by the next candle (the update and trade, beyond the candle
// update itself); and cancellations among 1,000 and 40,000 resting orders (a cancellation's
// cost must not grow with the orders resting either).
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bench/trader_kit.hpp"
#include "qz-core/src/utils/log.hpp"

using namespace bench_kit;
using local_trader::LocalTrader;
using Clock = std::chrono::steady_clock;

namespace {

const CurrencyPair kPair("BTC", "USDT");

std::unique_ptr<LocalTrader> make() { return make_trader(kPair); }

Candle candle(std::int64_t i) {
  double close = 100.0 + (i % 7) * 0.1;
  auto f = [](double v) { return qz_core::utils::json::number::plain(v); };
  return Candle{{"start", std::to_string(60000 * (i + 1))}, {"open", f(close)}, {"high", f(close + 1)},
                {"low", f(close - 1)}, {"close", f(close)}, {"volume", "10"}};
}

// Mean microseconds per update over `n` updates starting at candle index `from`, all run in one
// task so that only the trader's own work is measured.
double time_updates(LocalTrader& t, std::int64_t from, int n) {
  std::vector<Candle> candles;
  for (int i = 0; i < n; ++i) candles.push_back(candle(from + i));
  return run([&]() -> asio::awaitable<double> {
    auto start = Clock::now();
    for (auto& c : candles) {
      auto r = co_await t.update(Exchange::BybitLinear, kPair, std::move(c));
      if (!r) {
        std::fprintf(stderr, "update failed: %s\n", r.error().display().c_str());
        std::exit(1);
      }
    }
    co_return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
  }());
}

void resting(int orders) {
  auto t = make();
  (void)time_updates(*t, 0, 1);
  for (int i = 0; i < orders; ++i) {
    OrderRequest r;
    r.currency_pair = kPair;
    r.side = OrderSide::Buy;
    r.order_type = entities::order::OrderType::limit();
    r.quantity = 1;
    r.price = 50.0 + i * 0.01;  // far below the market: they rest
    r.extra_params = entities::order::Params{};
    if (!run(t->place_order(Exchange::BybitLinear, r))) std::exit(1);
  }
  std::printf("resting orders %4d: %9.2f us per candle update\n", orders, time_updates(*t, 1, 2000));
}

void history(int n_trades) {
  auto t = make();
  (void)time_updates(*t, 0, 1);
  auto& list = t->state_mut(Exchange::BybitLinear).trades[kPair];
  for (int i = 0; i < n_trades; ++i)
    list.push_back(Trade{0.001 * (1 + i % 5), i % 3 == 2 ? OrderSide::Sell : OrderSide::Buy, 100.0 + (i % 11) * 0.1,
                         60000 + i, TradeType::Open});
  auto first = time_updates(*t, 1, 1);
  auto steady = time_updates(*t, 2, 2000);
  auto start = Clock::now();
  auto net = trade::condense_trades(list);
  auto full = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  std::printf("trade history %6d: first update %10.2f us, then %9.2f us per candle update "
              "(one full fold: %10.2f us, net %.3f @ %.4f)\n",
              n_trades, first, steady, full, net ? (*net)[0].quantity : 0.0, net ? (*net)[0].entry_price : 0.0);
}

// The run's side of the trader's events: its three subscriptions, drained as they come.
struct Subscriber {
  broadcast::Sender<Shutdown> shutdown_tx;
  Subscription<UnifiedOrderUpdate> updates;
  Subscription<Trade> trades;
  Subscription<std::vector<ActiveOrder>> snapshots;

  static asio::awaitable<Subscriber> make(LocalTrader& t) {
    auto [tx, rx] = broadcast::channel<Shutdown>(1);
    Subscriber s{std::move(tx), {}, {}, {}};
    s.updates = std::move(*co_await t.subscribe_order_update(rx.resubscribe()));
    s.trades = std::move(*co_await t.subscribe_trades(rx.resubscribe()));
    s.snapshots = std::move(*co_await t.subscribe_active_order_interval(rx.resubscribe()));
    co_return s;
  }
  // Takes `n_updates` order updates and `n_trades` trades (and any active-order list), letting
  // the context run what it has queued while they are not there yet.
  asio::awaitable<void> take(int n_updates, int n_trades) {
    for (;;) {
      while (n_updates > 0 && updates.try_recv()) --n_updates;
      while (n_trades > 0 && trades.try_recv()) --n_trades;
      while (snapshots.try_recv()) {
      }
      if (n_updates == 0 && n_trades == 0) co_return;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  }
};

OrderRequest order(OrderSide side, entities::order::OrderType type, double quantity, double price) {
  return bench_kit::order(kPair, side, type, quantity, price);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Market orders, buy and sell in turn (the position swings between flat and 0.001), each
// received whole by the subscriptions before the next; a candle (volume 10) every thousand
// orders, outside the time measured, since a candle's volume is shared by all its fills.
asio::awaitable<void> market_orders(LocalTrader& t, int n) {
  auto sub = co_await Subscriber::make(t);
  Clock::duration spent{};
  for (int i = 0; i < n; ++i) {
    if (i % 1000 == 0) {
      check(t.apply_candle(Exchange::BybitLinear, kPair, market::CandleRow::from(candle(i / 1000))).has_value(),
            "candle");
      co_await sub.take(0, 0);
    }
    auto start = Clock::now();
    auto placed = co_await t.place_order(Exchange::BybitLinear,
                                         order(i % 2 ? OrderSide::Sell : OrderSide::Buy,
                                               entities::order::OrderType::market(), 0.001, 0.0));
    check(placed.has_value(), "market order");
    co_await sub.take(2, 1);
    spent += Clock::now() - start;
  }
  std::printf("market order placed and filled: %9.2f us per order (its 2 updates and trade received)\n",
              micros(spent) / n);
}

// Per round: a candle update alone, a limit buy at the close (it rests: never filled by the
// candle it was placed at), then the next candle, whose range holds the price, fills it.
asio::awaitable<void> limit_orders(LocalTrader& t, int n) {
  auto sub = co_await Subscriber::make(t);
  std::vector<market::CandleRow> rows;
  for (int i = 0; i < 2 * n + 1; ++i) rows.push_back(market::CandleRow::from(candle(i)));
  check(t.apply_candle(Exchange::BybitLinear, kPair, rows[0]).has_value(), "candle");
  co_await sub.take(0, 0);
  Clock::duration plain{}, placing{}, filling{};
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    check(t.apply_candle(Exchange::BybitLinear, kPair, rows[2 * i + 1]).has_value(), "candle");
    co_await sub.take(0, 0);
    auto placed_at = Clock::now();
    const double close = t.state(Exchange::BybitLinear).market.at(kPair).last_price;
    auto placed = co_await t.place_order(
        Exchange::BybitLinear,
        order(i % 2 ? OrderSide::Sell : OrderSide::Buy, entities::order::OrderType::limit(), 0.001, close));
    check(placed.has_value(), "limit order");
    co_await sub.take(1, 0);
    auto filled_at = Clock::now();
    check(t.apply_candle(Exchange::BybitLinear, kPair, rows[2 * i + 2]).has_value(), "candle");
    co_await sub.take(1, 1);
    check(t.order_pools().at(kPair).empty(), "limit fill");
    auto end = Clock::now();
    plain += placed_at - start;
    placing += filled_at - placed_at;
    filling += end - filled_at;
  }
  std::printf("limit order: %9.2f us placement (its update received), %9.2f us candle update with its fill "
              "(fill, update and trade received), %9.2f us candle update alone\n",
              micros(placing) / n, micros(filling) / n, micros(plain) / n);
}

// `n` limit orders placed at one candle, far below the market (they rest), as one handler
// places them, then market orders among them: microseconds per placement, for the first and
// the last thousand limits (a placement touches its own order only, so they cost the same).
asio::awaitable<void> placements(LocalTrader& t, int n) {
  auto sub = co_await Subscriber::make(t);
  check(t.apply_candle(Exchange::BybitLinear, kPair, market::CandleRow::from(candle(0))).has_value(), "candle");
  co_await sub.take(0, 0);
  const int tail = std::min(n, 1000);
  Clock::duration first{}, last{};
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    auto placed = co_await t.place_order(
        Exchange::BybitLinear, order(OrderSide::Buy, entities::order::OrderType::limit(), 0.001, 50.0 + i * 0.0001));
    check(placed.has_value(), "limit order");
    co_await sub.take(1, 0);
    if (i < tail) first += Clock::now() - start;
    if (i >= n - tail) last += Clock::now() - start;
  }
  auto start = Clock::now();
  for (int i = 0; i < 100; ++i) {
    const OrderSide side = i % 2 ? OrderSide::Sell : OrderSide::Buy;
    auto placed =
        co_await t.place_order(Exchange::BybitLinear, order(side, entities::order::OrderType::market(), 0.001, 0.0));
    check(placed.has_value(), "market order");
    co_await sub.take(2, 1);
  }
  std::printf("limit orders placed at one candle %6d: %6.2f us per placement (first %d), %6.2f us (last %d); "
              "a market order among them: %6.2f us\n",
              n, micros(first) / tail, tail, micros(last) / tail, tail, micros(Clock::now() - start) / 100);
}

// `n` limit orders resting far below the market, each recorded as an active order as the
// strategy layer records them, then a ladder replaced: 1,000 of them, spread over the book,
// cancelled one by one (each cancellation's update received) and placed again. Microseconds per
// cancellation: a cancellation touches its own order only, so it costs the same however many
// orders rest.
asio::awaitable<void> cancels(LocalTrader& t, int n) {
  auto sub = co_await Subscriber::make(t);
  check(t.apply_candle(Exchange::BybitLinear, kPair, market::CandleRow::from(candle(0))).has_value(), "candle");
  co_await sub.take(0, 0);
  std::vector<std::string> ids;
  auto rest = [&](int i) -> asio::awaitable<std::string> {
    auto placed = co_await t.place_order(
        Exchange::BybitLinear, order(OrderSide::Buy, entities::order::OrderType::limit(), 0.001, 50.0 + i * 0.0001));
    check(placed.has_value(), "limit order");
    co_await sub.take(1, 0);
    auto& active = *t.state_mut(Exchange::BybitLinear).active_orders;
    std::unique_lock lock(active.mutex);
    active.add(ActiveOrder{{0.001, std::nullopt, std::nullopt, OrderSide::Buy}, placed->client_order_id.value});
    co_return placed->client_order_id.value;
  };
  for (int i = 0; i < n; ++i) ids.push_back(co_await rest(i));
  constexpr int kCancels = 1000;
  Clock::duration spent{};
  for (int k = 0; k < kCancels; ++k) {
    const std::size_t at = static_cast<std::size_t>(k) * ids.size() / kCancels;
    CancelOrderRequest request{kPair, entities::order::OrderId(ClientOrderId(ids[at])), std::nullopt};
    auto start = Clock::now();
    auto cancelled = co_await t.cancel_order(Exchange::BybitLinear, request);
    check(cancelled.has_value(), "cancellation");
    co_await sub.take(1, 0);
    spent += Clock::now() - start;
    ids[at] = co_await rest(n + k);
  }
  std::printf("cancellations among %6d resting orders: %6.2f us per cancellation (its update received)\n", n,
              micros(spent) / kCancels);
}

}  // namespace

int main() {
  qz_core::utils::log::set_default_level(qz_core::utils::log::Level::Warn);
  qz_core::utils::log::set_target_level("maranthex", qz_core::utils::log::Level::Warn);
  HEDGE_MODE = false;
  for (int n : {0, 10, 100}) resting(n);
  for (int n : {1000, 100000}) history(n);
  for (int n : {1000, 20000}) {
    auto t = make();
    on_own_context([&] { return placements(*t, n); });
  }
  for (int n : {1000, 40000}) {
    auto t = make();
    on_own_context([&] { return cancels(*t, n); });
  }
  for (int round = 0; round < 3; ++round) {
    auto t = make();
    on_own_context([&] { return market_orders(*t, 20000); });
    auto u = make();
    on_own_context([&] { return limit_orders(*u, 20000); });
  }
  qz_core::utils::runtime::shutdown();
  return 0;
}
