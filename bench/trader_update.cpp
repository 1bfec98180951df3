// Cost of one candle update of the simulated trader: with 0, 10 and 100 resting orders, and
// with a long trade history (netted incrementally after the first update).
#include <chrono>
#include <cstdio>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "maranthex/src/trader/local_trader.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"

namespace asio = boost::asio;
using namespace maranthex::trader;
using local_trader::LocalTrader;
using Clock = std::chrono::steady_clock;

namespace {

template <class T>
T run(asio::awaitable<T> op) {
  return asio::co_spawn(qz_core::utils::runtime::executor(), std::move(op), asio::use_future).get();
}

const CurrencyPair kPair("BTC", "USDT");

std::unique_ptr<LocalTrader> make() {
  local_trader::LocalTraderParams p;
  p.candle_topics = {"bybit_linear-1m-BTC/USDT"};
  p.initial_capital = 1e9;
  p.start_date = DateTime{};
  auto source = [](CurrencyPair pair) -> asio::awaitable<Expected<entities::market::SymbolInfoMap>> {
    UnifiedSymbolInfo info;
    info.symbol = pair;
    info.quantity_precision = 3;
    info.price_precision = 2;
    entities::market::SymbolInfoMap m;
    m.emplace(pair.symbol_by_exchange(Exchange::BybitLinear), info);
    co_return m;
  };
  auto t = run(LocalTrader::create(std::move(p), source));
  if (!t) {
    std::fprintf(stderr, "construction failed: %s\n", t.error().display().c_str());
    std::exit(1);
  }
  return std::move(*t);
}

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

}  // namespace

int main() {
  qz_core::utils::log::set_default_level(qz_core::utils::log::Level::Warn);
  qz_core::utils::log::set_target_level("maranthex", qz_core::utils::log::Level::Warn);
  HEDGE_MODE = false;
  for (int n : {0, 10, 100}) resting(n);
  for (int n : {1000, 100000}) history(n);
  qz_core::utils::runtime::shutdown();
  return 0;
}
